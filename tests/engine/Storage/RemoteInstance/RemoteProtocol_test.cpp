// The client side of the remote protocol: byte-exact requests, reply decoding,
// and clean errors for failure, absent, foreign and malformed replies.
#include <gtest/gtest.h>

#include <deque>

#include "Storage/RemoteInstance/RemoteInstanceCommander.h"
#include "Storage/RemoteInstance/RemoteTablesHandler.h"
#include "support/common/TempDir.h"

namespace quarnel {
namespace {

Bytes Hex(std::initializer_list<int> v) {
  Bytes out;
  for (int x : v) out.push_back(static_cast<uint8_t>(x));
  return out;
}
// The first argument is taken by value, so it is the local copy that grows and is returned; the
// caller's arrays stay as they were.
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Records every request and answers with queued replies.
class ScriptedPeer final : public IRemoteInstanceCommunicator {
 public:
  // The request is recorded before the queue is checked, so a send that throws still shows up in
  // requests. Replies are handed out in the order they were queued, one per request.
  NBytes Send(ByteSpan data) override {
    requests.emplace_back(data.begin(), data.end());
    if (replies.empty()) throw std::runtime_error("ScriptedPeer: no reply queued");
    NBytes r = replies.front();
    replies.pop_front();
    return r;
  }
  std::vector<Bytes> requests;
  // A queued nullopt means the peer answered with nothing, which the commander reports itself. An
  // empty queue is a different case: Send throws, standing in for a broken transport.
  std::deque<NBytes> replies;
};

// A real server behind the commander, requests and replies recorded.
class RecordingPeer final : public IRemoteInstanceCommunicator {
 public:
  explicit RecordingPeer(const std::string& folder) : handler(folder) {}
  NBytes Send(ByteSpan data) override {
    requests.emplace_back(data.begin(), data.end());
    // One reply is stored per recorded request, so replies[i] belongs to requests[i] as long as
    // the handler does not throw.
    replies.push_back(handler.ParseProtocol(data));
    return replies.back();
  }
  RemoteTablesHandler handler;
  std::vector<Bytes> requests;
  std::vector<NBytes> replies;
};

// Start of the error texts checked below; the operation name, a colon and the reason follow it.
const char* kPrefix = "Quarnel.Storage.RemoteInstance.RemoteInstanceCommander.";

// Requests are checked by index, so the order of the calls matters. Setting a position sends
// nothing, which is why the read further down is requests[2].
TEST(RemoteProtocol, WorkedExampleIsByteExactAgainstARealServer) {
  qvtest::TempDir dir;
  auto peer = std::make_shared<RecordingPeer>(dir.Path().string());
  RemoteInstanceCommander ric(peer);

  ric.OpenRemoteTable("t1");
  // Version 1, command 1, the name length 2 as four little-endian bytes, then the two characters
  // of "t1".
  EXPECT_EQ(peer->requests[0], Hex({0x01, 0x01, 0x02, 0, 0, 0, 0x74, 0x31}));
  // 33 bytes: status 1, the table id 1 in eight little-endian bytes, then three 8-byte file
  // lengths, all zero for a new table.
  EXPECT_EQ(*peer->replies[0], Cat(Hex({0x01, 0x01, 0, 0, 0, 0, 0, 0, 0}), Bytes(24, 0)));
  EXPECT_EQ(ric.TableId(), 1u);

  ric.DataFileWrite(Bytes(64, 0), 0, 64, false);
  // The header is 19 bytes: version, command 4, eight bytes of id, eight of position and one flush
  // flag. With 64 data bytes that makes the 83 checked below.
  EXPECT_EQ(peer->requests[1],
            Cat(Hex({0x01, 0x04, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
                Bytes(64, 0)));
  EXPECT_EQ(peer->requests[1].size(), 83u);
  // A write is answered with the file's new length, here 0x40 = 64, and the commander takes its
  // own length from that.
  EXPECT_EQ(*peer->replies[1], Hex({0x01, 0x40, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ric.DataFileLength(), 64);

  // Filled with 0xEE so that the zeros expected afterwards can only come from the reply.
  Bytes eight(8, 0xEE);
  ric.DataFilePosition(16);
  EXPECT_EQ(ric.DataFileRead(eight, 0, 8), 8);
  // Position 0x10 = 16 takes eight bytes, but the count 8 takes four, so a read request is 2 + 8 +
  // 8 + 4 = 22 bytes.
  EXPECT_EQ(peer->requests[2], Hex({0x01, 0x07, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0,
                                    0, 0x08, 0, 0, 0}));
  EXPECT_EQ(*peer->replies[2], Cat(Hex({0x01}), Bytes(8, 0)));
  EXPECT_EQ(eight, Bytes(8, 0));

  // The id-only commands are 10 bytes: version, command, id.
  struct Case {
    void (RemoteInstanceCommander::*op)();
    uint8_t command;
  } cases[] = {{&RemoteInstanceCommander::DataFileFlush, 10},
               {&RemoteInstanceCommander::RollbackFileFlush, 11},
               {&RemoteInstanceCommander::RollbackFileRecreate, 12},
               {&RemoteInstanceCommander::CloseRemoteTable, 2},
               {&RemoteInstanceCommander::DeleteRemoteTable, 3}};
  // The order of the cases matters: delete ends the registration, so it has to come last, while
  // close keeps the id valid and delete can still follow it.
  for (const auto& c : cases) {
    (ric.*c.op)();
    EXPECT_EQ(peer->requests.back(), Hex({0x01, c.command, 0x01, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(*peer->replies.back(), Hex({0x01}));
  }
}

TEST(RemoteProtocol, PositionsStayWhereTheCallerPutThem) {
  qvtest::TempDir dir;
  auto peer = std::make_shared<RecordingPeer>(dir.Path().string());
  RemoteInstanceCommander ric(peer);
  ric.OpenRemoteTable("5");
  ric.RollbackFilePosition(3);
  ric.RollbackFileWrite(Bytes{1, 2}, 0, 2, false);
  ric.RollbackFileWrite(Bytes{7, 8, 9, 10}, 1, 2, true);  // array[1, 3) at the same place
  // Writes do not advance the position. If the first one did, the second would land at offset 5
  // and the length below would be 7 instead of 5.
  EXPECT_EQ(ric.RollbackFilePosition(), 3);
  EXPECT_EQ(ric.RollbackFileLength(), 5);
  Bytes got(5, 0xAA);
  ric.RollbackFilePosition(0);
  EXPECT_EQ(ric.RollbackFileRead(got, 0, 5), 5);
  // The first write left 0, 0, 0, 1, 2 in the file, the gap before offset 3 being zeros; the
  // second then replaced 1, 2 with 8, 9.
  EXPECT_EQ(got, (Bytes{0, 0, 0, 8, 9}));
  EXPECT_EQ(ric.RollbackFilePosition(), 0);
  // requests[0] is the open, so [2] is the second write. Its flag sits at index 18, after version,
  // command, id and position (1 + 1 + 8 + 8).
  EXPECT_EQ(peer->requests[2][18], 1);  // the flush flag

  // Past the end of the file: the full count, zeros where the file ended.
  Bytes tail(6, 0xAA);
  ric.RollbackFilePosition(3);
  // The file holds 5 bytes, so from position 3 two are real and the other four are filled with
  // zeros.
  ric.RollbackFileRead(tail, 0, 6);
  EXPECT_EQ(tail, (Bytes{8, 9, 0, 0, 0, 0}));

  // Zero bytes: the status byte alone, the array untouched.
  Bytes untouched{4, 4};
  // The expected result is 2, the size of the array, even though the count is 0.
  EXPECT_EQ(ric.DataFileRead(untouched, 0, 0), 2);
  EXPECT_EQ(peer->replies.back()->size(), 1u);
  EXPECT_EQ(untouched, (Bytes{4, 4}));

  // A second table gets the next id; the first reopens under its own with its lengths.
  RemoteInstanceCommander other(peer);
  other.OpenRemoteTable("6");
  EXPECT_EQ(other.TableId(), 2u);
  RemoteInstanceCommander again(peer);
  again.OpenRemoteTable("5");
  // The server finds the table by name, so a new commander gets the old id, and its length of 5
  // comes from the open reply alone.
  EXPECT_EQ(again.TableId(), 1u);
  EXPECT_EQ(again.RollbackFileLength(), 5);
}

// One commander call with the size of its good reply, status byte included: 33 = 1 + 4 * 8 for an
// open, 9 = 1 + 8 for a write, 5 = 1 + the 4 bytes asked for in a read, and 1 for the rest. The
// bad replies below are derived from that size.
struct Operation {
  const char* name;
  std::function<void(RemoteInstanceCommander&)> call;
  size_t okReplySize;
};

std::vector<Operation> Operations() {
  // Shared and captured by value in the read lambdas, so the buffer lives on after this function
  // returns.
  auto buf = std::make_shared<Bytes>(4, 0);
  return {
      {"OpenRemoteTable", [](auto& r) { r.OpenRemoteTable("9"); }, 33},
      {"CloseRemoteTable", [](auto& r) { r.CloseRemoteTable(); }, 1},
      {"DeleteRemoteTable", [](auto& r) { r.DeleteRemoteTable(); }, 1},
      {"DataFileWrite", [](auto& r) { r.DataFileWrite(Bytes{1}, 0, 1, false); }, 9},
      {"RollbackFileWrite", [](auto& r) { r.RollbackFileWrite(Bytes{1}, 0, 1, false); }, 9},
      {"RollbackHelperFileWrite", [](auto& r) { r.RollbackHelperFileWrite(Bytes{1}, 0, 1, true); },
       9},
      {"DataFileRead", [buf](auto& r) { r.DataFileRead(*buf, 0, 4); }, 5},
      {"RollbackFileRead", [buf](auto& r) { r.RollbackFileRead(*buf, 0, 4); }, 5},
      {"RollbackHelperFileRead", [buf](auto& r) { r.RollbackHelperFileRead(*buf, 0, 4); }, 5},
      {"DataFileFlush", [](auto& r) { r.DataFileFlush(); }, 1},
      {"RollbackFileFlush", [](auto& r) { r.RollbackFileFlush(); }, 1},
      {"RollbackFileRecreate", [](auto& r) { r.RollbackFileRecreate(); }, 1},
  };
}

// A commander with id 7 and lengths 100, 200, 8 from an open reply.
RemoteInstanceCommander Opened(std::shared_ptr<ScriptedPeer> peer) {
  RemoteInstanceCommander ric(peer);
  Bytes reply{1};
  for (uint64_t v : {7ull, 100ull, 200ull, 8ull}) {
    // Each number goes out low byte first: 100 becomes 0x64 and seven zeros.
    for (int i = 0; i < 8; ++i) reply.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  // Queued before the open, which consumes it. A reply the test queues afterwards therefore
  // answers the next operation, and requests already holds one entry.
  peer->replies.push_back(reply);
  ric.OpenRemoteTable("1");
  return ric;
}

// Each operation meets each bad reply on a fresh peer and commander, so one failure cannot colour
// the next case.
TEST(RemoteProtocol, BadRepliesRaiseTheOperationsErrorAndChangeNothing) {
  struct Bad {
    NBytes reply;
    const char* what;
  };
  for (const auto& op : Operations()) {
    // The last entry is one byte too short and starts with the good status 1. For operations whose
    // good reply is a single byte, one less would be empty and count as "no reply", so two bytes
    // are sent instead.
    const Bad bads[] = {
        {Hex({0xFF}), "remote exception"},
        {std::nullopt, "no reply"},
        {Bytes{}, "no reply"},
        {Hex({0x02}), "unexpected reply"},
        {Hex({0x00, 0, 0, 0, 0, 0, 0, 0, 0}), "unexpected reply"},
        {Cat(Hex({0x01}), Bytes(op.okReplySize, 0)), "malformed reply"},  // one byte too many
        {Bytes(op.okReplySize - 1 == 0 ? 2 : op.okReplySize - 1, 1), "malformed reply"},
    };
    for (const auto& bad : bads) {
      SCOPED_TRACE(std::string(op.name) + " -> " + bad.what);
      auto peer = std::make_shared<ScriptedPeer>();
      RemoteInstanceCommander ric = Opened(peer);
      peer->replies.push_back(bad.reply);
      try {
        op.call(ric);
        ADD_FAILURE() << "no error";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), std::string(kPrefix) + op.name + ": " + bad.what);
      }
      // These are the values set by Opened. A reply has to be checked in full before any field is
      // updated, or a failed operation would leave the commander half changed.
      EXPECT_EQ(ric.TableId(), 7u);
      EXPECT_EQ(ric.DataFileLength(), 100);
      EXPECT_EQ(ric.RollbackFileLength(), 200);  // RollbackFileRecreate included
      EXPECT_EQ(ric.RollbackHelperFileLength(), 8);
    }
  }
}

TEST(RemoteProtocol, NegativeLengthsInRepliesAreRefused) {
  auto peer = std::make_shared<ScriptedPeer>();
  RemoteInstanceCommander ric = Opened(peer);
  // Status 1 followed by eight 0xFF bytes, which is -1 as a signed 64-bit length.
  peer->replies.push_back(Hex({1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_THROW(ric.DataFileWrite(Bytes{1}, 0, 1, false), std::runtime_error);
  EXPECT_EQ(ric.DataFileLength(), 100);
  Bytes open = Cat(Hex({1}), Bytes(32, 0));
  // Byte 0 is the status, 1 to 8 the id, 9 to 16 the data length and 17 to 24 the rollback length.
  // Setting the top bit of byte 24 makes that length negative while the other fields stay zero.
  open[24] = 0x80;  // the rollback length's top byte
  peer->replies.push_back(open);
  EXPECT_THROW(ric.OpenRemoteTable("2"), std::runtime_error);
  // The refused reply carried id 0, so 7 shows that the id was not taken over before the lengths
  // were checked.
  EXPECT_EQ(ric.TableId(), 7u);
}

TEST(RemoteProtocol, TransportErrorsPassThroughUnchanged) {
  auto peer = std::make_shared<ScriptedPeer>();  // nothing queued: Send throws
  RemoteInstanceCommander ric(peer);
  try {
    ric.OpenRemoteTable("1");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    // The text has no commander prefix: an exception from Send is neither wrapped nor reworded.
    EXPECT_STREQ(e.what(), "ScriptedPeer: no reply queued");
  }
}

TEST(RemoteProtocol, CallerArgumentsOutsideTheArrayAreRefusedBeforeSending) {
  auto peer = std::make_shared<ScriptedPeer>();
  RemoteInstanceCommander ric = Opened(peer);
  // Taken after the open done by Opened, so that request does not count. An unchanged number at
  // the end proves that the refusals happened locally.
  size_t sent = peer->requests.size();
  Bytes four(4);
  // Offset 2 plus count 3 reaches 5, one past the four bytes.
  EXPECT_THROW(ric.DataFileWrite(four, 2, 3, false), std::invalid_argument);
  EXPECT_THROW(ric.DataFileWrite(four, -1, 1, false), std::invalid_argument);
  EXPECT_THROW(ric.DataFileRead(four, 0, 5), std::invalid_argument);
  // Refused although 2 + 1 fits in four bytes, so for reads the array bounds are not the whole
  // rule.
  EXPECT_THROW(ric.DataFileRead(four, 2, 1), std::invalid_argument);
  EXPECT_EQ(peer->requests.size(), sent);
}

// The constructor itself throws, so a commander without a communicator cannot exist. The text
// names no operation because none was called.
TEST(RemoteProtocol, AMissingCommunicatorFailsAtConstruction) {
  try {
    RemoteInstanceCommander ric(nullptr);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "Quarnel.Storage.RemoteInstance.RemoteInstanceCommander supplied "
                 "IRemoteInstanceCommunicator is null");
  }
}

}  // namespace
}  // namespace quarnel
