// The server side of the remote protocol over a real folder: registrations and
// ids, file operations, and the reply to every malformed or unsafe request.
#include "Storage/RemoteInstance/RemoteTablesHandler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/engine/SimulatedDisk.h"
#include "support/common/TempDir.h"

namespace quarnel {
namespace {

namespace fs = std::filesystem;

// Appends the low `width` bytes of v, lowest first: 0x0102 with width 4 gives 02 01 00 00.
void Le(Bytes& out, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Reads eight bytes starting at `at`. The checked access throws if the reply is too short instead
// of reading past it.
uint64_t GetLe(const Bytes& in, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | in.at(at + static_cast<size_t>(i));
  return v;
}

Bytes OpenReq(const std::string& name) {
  Bytes r{1, 1};
  Le(r, name.size(), 4);
  r.insert(r.end(), name.begin(), name.end());
  return r;
}
Bytes IdReq(uint8_t command, uint64_t id) {
  Bytes r{1, command};
  Le(r, id, 8);
  return r;
}
// The position is cast to unsigned, so a negative one can be sent on purpose: -1 goes out as eight
// 0xFF bytes.
Bytes WriteReq(uint8_t command, uint64_t id, int64_t pos, uint8_t flag, const Bytes& data) {
  Bytes r = IdReq(command, id);
  Le(r, static_cast<uint64_t>(pos), 8);
  r.push_back(flag);
  r.insert(r.end(), data.begin(), data.end());
  return r;
}
// Unlike the position, the count is four bytes wide. It is signed too, so the tests can ask for -1
// bytes.
Bytes ReadReq(uint8_t command, uint64_t id, int64_t pos, int32_t count) {
  Bytes r = IdReq(command, id);
  Le(r, static_cast<uint64_t>(pos), 8);
  Le(r, static_cast<uint32_t>(count), 4);
  return r;
}
Bytes FileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

const Bytes kFailed{0xFF};
const Bytes kOk{0x01};

// The lengths stand in reply order: data file, rollback file (.rol), rollback helper file (.rhp).
struct Opened {
  uint64_t id;
  int64_t lengths[3];
};
Opened Open(RemoteTablesHandler& h, const std::string& name) {
  NBytes reply = h.ParseProtocol(OpenReq(name));
  EXPECT_TRUE(reply && reply->size() == 33 && (*reply)[0] == 1) << name;
  // The check above does not stop the test, so a bad reply yields id 0 and zero lengths here
  // instead of a read outside the reply.
  if (!reply || reply->size() != 33) return {};
  return {GetLe(*reply, 1),
          {static_cast<int64_t>(GetLe(*reply, 9)), static_cast<int64_t>(GetLe(*reply, 17)),
           static_cast<int64_t>(GetLe(*reply, 25))}};
}

// The member order matters: folder is built from dir and h from folder, and destruction runs
// backwards, so the handler goes before the temporary directory. The served folder is one level
// down, which lets a test notice files created beside it.
class RemoteTablesHandlerTest : public ::testing::Test {
 protected:
  qvtest::TempDir dir;
  fs::path folder = dir.Path() / "served";
  RemoteTablesHandler h{folder.string()};
};

TEST_F(RemoteTablesHandlerTest, IdsStartAtOneAndReopeningANameKeepsItsId) {
  Opened t1 = Open(h, "t1");
  EXPECT_EQ(t1.id, 1u);
  EXPECT_EQ(t1.lengths[0] + t1.lengths[1] + t1.lengths[2], 0);
  for (const char* suffix : {"", ".rol", ".rhp"}) {
    EXPECT_TRUE(fs::exists(folder / (std::string("t1") + suffix))) << suffix;
  }
  EXPECT_EQ(Open(h, "t2").id, 2u);
  // Command 4 writes the data file, 5 the rollback file and 6 the helper file. The reply is the
  // status and the new length, 0x40 = 64.
  EXPECT_EQ(*h.ParseProtocol(WriteReq(4, 1, 0, 0, Bytes(64, 0))),
            (Bytes{1, 0x40, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(*h.ParseProtocol(WriteReq(6, 1, 0, 1, Bytes(8, 0x80))),
            (Bytes{1, 8, 0, 0, 0, 0, 0, 0, 0}));
  Opened again = Open(h, "t1");
  EXPECT_EQ(again.id, 1u);
  // The lengths in a reopen reply come from the files as they are now, not from the first open.
  EXPECT_EQ(again.lengths[0], 64);
  EXPECT_EQ(again.lengths[2], 8);
  // A name that normalises to the same file is the same table.
  EXPECT_EQ(Open(h, "./t1").id, 1u);
}

TEST_F(RemoteTablesHandlerTest, CloseKeepsTheRegistrationAndDeleteEndsIt) {
  uint64_t id = Open(h, "7").id;
  ASSERT_EQ(*h.ParseProtocol(WriteReq(4, id, 0, 0, Bytes{1, 2, 3})), (Bytes{1, 3, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(*h.ParseProtocol(IdReq(2, id)), kOk);
  EXPECT_EQ(*h.ParseProtocol(ReadReq(7, id, 0, 3)), kFailed);  // files closed
  EXPECT_EQ(*h.ParseProtocol(IdReq(10, id)), kFailed);
  // Closing left the id known but unusable; opening the name again makes the same id work.
  Opened reopened = Open(h, "7");
  EXPECT_EQ(reopened.id, id);
  EXPECT_EQ(reopened.lengths[0], 3);
  EXPECT_EQ(*h.ParseProtocol(ReadReq(7, id, 0, 3)), (Bytes{1, 1, 2, 3}));

  EXPECT_EQ(*h.ParseProtocol(IdReq(3, id)), kOk);
  for (const char* suffix : {"", ".rol", ".rhp"}) {
    EXPECT_FALSE(fs::exists(folder / (std::string("7") + suffix))) << suffix;
  }
  EXPECT_EQ(*h.ParseProtocol(ReadReq(7, id, 0, 3)), kFailed);  // the old id is gone
  EXPECT_EQ(*h.ParseProtocol(IdReq(3, id)), kFailed);
  Opened fresh = Open(h, "7");
  // The deleted id is not given out again, so a client still holding it cannot reach the new table
  // by mistake.
  EXPECT_EQ(fresh.id, id + 1);
  EXPECT_EQ(fresh.lengths[0], 0);
}

TEST_F(RemoteTablesHandlerTest, ReadsPastTheEndAreZeroFilledAndWritesPastItExtend) {
  uint64_t id = Open(h, "1").id;
  // Two bytes at offset 10 make the file 12 long, and the gap in front of them reads as zeros.
  EXPECT_EQ(*h.ParseProtocol(WriteReq(5, id, 10, 0, Bytes{9, 9})), (Bytes{1, 12, 0, 0, 0, 0, 0, 0, 0}));
  Bytes expect{1};
  // One status byte, ten zeros for the gap, the two written bytes, and three zeros for offsets 12
  // to 14 past the end: 16 bytes for a read of 15.
  expect.resize(1 + 10, 0);
  expect.insert(expect.end(), {9, 9, 0, 0, 0});
  EXPECT_EQ(*h.ParseProtocol(ReadReq(8, id, 0, 15)), expect);
  EXPECT_EQ(*h.ParseProtocol(ReadReq(8, id, 1000, 4)), (Bytes{1, 0, 0, 0, 0}));
  EXPECT_EQ(*h.ParseProtocol(ReadReq(9, id, 0, 0)), kOk);
  // Read straight from the file: still 12 bytes, so the zero-filled reads past the end did not
  // make it grow.
  EXPECT_EQ(FileBytes(folder / "1.rol"), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 9}));

  // Recreating the rollback file empties it; the others stay.
  ASSERT_EQ(*h.ParseProtocol(WriteReq(4, id, 0, 0, Bytes{5})), (Bytes{1, 1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(*h.ParseProtocol(IdReq(12, id)), kOk);
  Opened now = Open(h, "1");
  EXPECT_EQ(now.lengths[0], 1);
  EXPECT_EQ(now.lengths[1], 0);
  EXPECT_EQ(*h.ParseProtocol(IdReq(11, id)), kOk);
  EXPECT_EQ(*h.ParseProtocol(IdReq(10, id)), kOk);
}

TEST_F(RemoteTablesHandlerTest, OnlyFlagOneFlushes) {
  auto disk = std::make_shared<test::SimulatedDisk>();
  RemoteTablesHandler sim("/srv", disk);
  uint64_t id = Open(sim, "1").id;
  for (uint8_t flag : {0, 1, 2, 0xFF}) {
    // The counter covers the open as well, so it is the difference across a single write that is
    // checked.
    uint64_t before = disk->MutatingCalls();
    ASSERT_EQ((*sim.ParseProtocol(WriteReq(4, id, 0, flag, Bytes{1})))[0], 1);
    // One call for the write, one more for the sync.
    EXPECT_EQ(disk->MutatingCalls() - before, flag == 1 ? 2u : 1u) << int(flag);
  }
}

// A delete the peer has answered is durable: no power loss brings the files back.
TEST(RemoteTablesHandlerPowerLoss, AnsweredDeleteStaysDone) {
  auto disk = std::make_shared<test::SimulatedDisk>();
  {
    RemoteTablesHandler sim("/srv", disk);
    uint64_t id = Open(sim, "1").id;
    // Flag 1 syncs each of the three files, so there is durable content that a half-finished
    // delete could bring back.
    for (uint8_t file : {4, 5, 6})
      ASSERT_EQ((*sim.ParseProtocol(WriteReq(file, id, 0, 1, Bytes{7})))[0], 1);
    ASSERT_EQ(*sim.ParseProtocol(IdReq(3, id)), kOk);
  }
  std::mt19937_64 rng(1);
  // A power loss may keep any number of the folder changes still pending, so each count from none
  // to all is tried. Each try works on a clone, because PowerLoss changes the disk it is called
  // on.
  for (size_t kept = 0; kept <= disk->PendingFolderChanges(); ++kept) {
    auto image = disk->Clone();
    image->PowerLoss(rng, kept);
    for (const char* suffix : {"", ".rol", ".rhp"}) {
      EXPECT_FALSE(image->Exists(std::string("/srv/1") + suffix))
          << "/srv/1" << suffix << " with " << kept << " folder changes kept";
    }
  }
}

TEST_F(RemoteTablesHandlerTest, MalformedRequestsGetTheirReply) {
  uint64_t id = Open(h, "1").id;
  auto withVersion = [](Bytes r, uint8_t v) {
    r[0] = v;
    return r;
  };
  Bytes longName = OpenReq("2");
  longName[2] = 9;  // says 9 name bytes, carries 1: the rest of the request is the name
  Bytes negativeName = OpenReq("3");
  // Byte 5 is the top byte of the four-byte name length, so 0x80 there makes the length negative.
  negativeName[5] = 0x80;
  // Two kinds of refusal are expected. A wrong version, or an unknown command on a known id, gets
  // no reply at all; other bad requests get 0xFF. Command 200 with id 99 gets 0xFF, so the unknown
  // id decides before the unknown command does.
  struct Case {
    const char* what;
    Bytes request;
    NBytes reply;
  } cases[] = {
      {"empty request", {}, kFailed},
      {"version only", {1}, kFailed},
      {"other version", withVersion(IdReq(2, id), 2), std::nullopt},
      {"version 0", withVersion(OpenReq("x"), 0), std::nullopt},
      {"command 0, known id", IdReq(0, id), std::nullopt},
      {"command 13, known id", IdReq(13, id), std::nullopt},
      {"command 200, unknown id", IdReq(200, 99), kFailed},
      {"unknown id", IdReq(10, 99), kFailed},
      {"id cut short", Bytes{1, 10, 1, 0, 0}, kFailed},
      {"close with trailing bytes", [&] { Bytes r = IdReq(2, id); r.push_back(0); return r; }(), kFailed},
      {"write without bytes", WriteReq(4, id, 0, 0, {}), kFailed},
      {"write with a cut header", IdReq(4, id), kFailed},
      {"write at a negative position", WriteReq(4, id, -1, 0, Bytes{1}), kFailed},
      {"read cut short", [&] { Bytes r = ReadReq(7, id, 0, 1); r.pop_back(); return r; }(), kFailed},
      {"read with trailing bytes", [&] { Bytes r = ReadReq(7, id, 0, 1); r.push_back(0); return r; }(), kFailed},
      {"read of a negative count", ReadReq(7, id, 0, -1), kFailed},
      {"read of more than 64 MiB", ReadReq(7, id, 0, (64 << 20) + 1), kFailed},
      {"read at a negative position", ReadReq(8, id, -5, 1), kFailed},
      {"open without a name length", Bytes{1, 1, 2, 0}, kFailed},
      {"open with a negative name length", negativeName, kFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NBytes got = h.ParseProtocol(c.request);
    // Whether there is a reply is compared first, since a missing one must not be dereferenced.
    EXPECT_EQ(got.has_value(), c.reply.has_value());
    if (got && c.reply) {
      EXPECT_EQ(*got, *c.reply);
    }
  }
  Opened cut = Open(h, std::string(reinterpret_cast<const char*>(longName.data() + 6), 1));
  // Both opens must reach table "2": the oversized length was cut to the one byte present. Index 1
  // is the low byte of the id.
  EXPECT_EQ(h.ParseProtocol(longName)->at(1), cut.id);
  // The table still works after all that.
  EXPECT_EQ(*h.ParseProtocol(ReadReq(7, id, 0, 0)), kOk);
}

TEST_F(RemoteTablesHandlerTest, NamesThatCouldLeaveTheFolderAreRefused) {
  // The subfolder really exists, so the names going through it are not refused merely because a
  // path is missing.
  fs::create_directories(folder / "sub");
  // The list covers empty, absolute, parent and backslash forms, and names that end at a folder.
  // The explicit length 3 keeps the zero byte inside "x\0y"; without it the string would end after
  // "x".
  const std::string refused[] = {"",      "/etc/passwd", "..",       "../x",       "sub/../../x",
                                 "sub/..", "a\\..\\..\\x", "..\\x", std::string("x\0y", 3), ".",
                                 "sub/",  "//x"};
  for (const auto& name : refused) {
    SCOPED_TRACE("name '" + name + "'");
    EXPECT_EQ(*h.ParseProtocol(OpenReq(name)), kFailed);
  }
  EXPECT_EQ(Open(h, "sub/ok").id, 1u);  // ids were not spent on refused names
  EXPECT_EQ(Open(h, "x..y").id, 2u);   // dots inside a name are fine
  // Nothing was created outside the served folder.
  std::vector<std::string> outside;
  for (const auto& e : fs::directory_iterator(dir.Path())) outside.push_back(e.path().filename());
  // The served folder must be the sole entry of its parent; a file created through "../x" would
  // appear beside it.
  EXPECT_EQ(outside, std::vector<std::string>{"served"});
}

TEST_F(RemoteTablesHandlerTest, EveryNewTableGetsItsFolder) {
  EXPECT_EQ(Open(h, "a/1").id, 1u);
  EXPECT_EQ(Open(h, "b/c/2").id, 2u);  // another folder, created as well
  EXPECT_TRUE(fs::exists(folder / "b" / "c" / "2.rhp"));
}

TEST_F(RemoteTablesHandlerTest, AFailedOpenKeepsTheRegistration) {
  fs::create_directories(folder / "busy");  // a folder where the data file should be
  // A folder cannot be opened as the data file, so the open fails after the name has passed its
  // checks.
  EXPECT_EQ(*h.ParseProtocol(OpenReq("busy")), kFailed);
  EXPECT_EQ(*h.ParseProtocol(IdReq(10, 1)), kFailed);  // registered, files not open
  fs::remove(folder / "busy");
  // With the obstacle gone, the same name opens under id 1; the failed attempt did not cost a
  // second id.
  EXPECT_EQ(Open(h, "busy").id, 1u);
}

TEST_F(RemoteTablesHandlerTest, DisposeClosesEverythingAndIdsKeepCounting) {
  uint64_t id = Open(h, "1").id;
  h.Dispose();
  // Dispose drops the registrations as well as the files, so the old id is unknown from here on.
  EXPECT_EQ(*h.ParseProtocol(IdReq(10, id)), kFailed);
  // The files were released: another server can take them.
  RemoteTablesHandler other(folder.string());
  EXPECT_EQ(Open(other, "1").id, 1u);
  // Needed before h opens the table again, because two servers cannot hold the same files at once.
  other.Dispose();
  // The counter outlives Dispose, so h moves on to 2, while the other server counted from 1 on its
  // own.
  EXPECT_EQ(Open(h, "1").id, 2u);
}

TEST_F(RemoteTablesHandlerTest, TwoServersCannotShareATablesFiles) {
  Open(h, "1");
  RemoteTablesHandler other(folder.string());
  // The first handler still has the files open, so the second one's open is answered with 0xFF.
  EXPECT_EQ(*other.ParseProtocol(OpenReq("1")), kFailed);
}

}  // namespace
}  // namespace quarnel
