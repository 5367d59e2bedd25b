// Worked examples reproduced byte for byte in the data, rollback and helper files
// of the real file storage. The expected files are built here from the layouts
// (independently of the engine's encoders); the 18-byte root marker is masked.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "support/common/TempDir.h"
#include "support/engine/FileTrie.h"
#include "support/engine/TrieTestKit.h"

namespace quarnel {
namespace {

using test::B;
using test::Hex;

// Bytes plus the positions of root markers inside them.
struct Piece {
  Bytes bytes;
  std::vector<size_t> markers;
};

// Appends the low n bytes of v, most significant first: 73 in 5 bytes becomes 00 00 00 00 49.
// Higher bytes are dropped.
void PutBE(Bytes& b, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}

// The fixed part is 2 + 5 + 8 = 15 bytes, so the marker starts at 15. Its bytes can stay zero
// here, since both sides are masked before they are compared.
Piece Root(uint64_t zeroNode, uint64_t count) {
  Piece p;
  p.bytes = {1, 1};
  PutBE(p.bytes, zeroNode, 5);
  PutBE(p.bytes, count, 8);
  p.bytes.resize(64, 0);  // marker at [15, 33), then zeros
  p.markers = {15};
  return p;
}
Piece ZeroRoot() { return Piece{Bytes(64, 0), {}}; }

// A null value sets only the top bit of the length and adds no bytes; an empty one has length 0.
// The record takes 7 bytes plus key and value, so "a" with "1" takes 9.
Piece Rec0(const std::string& key, const NBytes& value) {
  Piece p;
  p.bytes = {0};
  PutBE(p.bytes, key.size(), 2);
  PutBE(p.bytes, value ? value->size() : 0x80000000u, 4);
  p.bytes.insert(p.bytes.end(), key.begin(), key.end());
  if (value) p.bytes.insert(p.bytes.end(), value->begin(), value->end());
  return p;
}

// Unused room is not padded: the piece ends with the value. Written over an older record, it
// therefore leaves the old bytes in the rest of the room, as the expected files need.
Piece Rec1(const std::string& key, const Bytes& value, uint32_t capacity) {
  Piece p;
  p.bytes = {1};
  PutBE(p.bytes, key.size(), 2);
  PutBE(p.bytes, value.size(), 4);
  PutBE(p.bytes, capacity, 4);
  p.bytes.insert(p.bytes.end(), key.begin(), key.end());
  p.bytes.insert(p.bytes.end(), value.begin(), value.end());
  return p;
}

struct Slot {
  uint8_t key, kind;
  uint64_t ptr;
};
// The length prefix counts what follows it, not itself: one slot gives 5 + 7 = 12, or 00 0C, and a
// piece of 14 bytes. A valuePtr of 0 means that no key ends at this node. Reservations add zeroed
// slots after the filled ones and count toward the length.
Piece Line(uint64_t valuePtr, const std::vector<Slot>& slots, int reservations = 0) {
  Bytes kids;
  PutBE(kids, valuePtr, 5);
  for (const Slot& s : slots) {
    kids.push_back(s.key);
    kids.push_back(s.kind);
    PutBE(kids, s.ptr, 5);
  }
  kids.resize(kids.size() + size_t(reservations) * 7, 0);
  Piece p;
  PutBE(p.bytes, kids.size(), 2);
  p.bytes.insert(p.bytes.end(), kids.begin(), kids.end());
  return p;
}

// A file's expected bytes, written piece by piece at positions.
struct Image {
  Bytes bytes;
  std::vector<size_t> markers;

  size_t Append(const Piece& p) {
    const size_t at = bytes.size();
    Write(at, p);
    return at;
  }
  void Write(size_t at, const Piece& p) {
    if (bytes.size() < at + p.bytes.size()) bytes.resize(at + p.bytes.size(), 0);
    std::copy(p.bytes.begin(), p.bytes.end(), bytes.begin() + at);
    // Drops each old marker whose 18 bytes overlap the written range before the piece's own are
    // added; in the other order the new ones would be erased too. A stale marker would hide real
    // differences from the comparison.
    std::erase_if(markers, [&](size_t m) { return m + 18 > at && m < at + p.bytes.size(); });
    for (size_t m : p.markers) markers.push_back(at + m);
  }
  // The span must lie inside the image. A marker is kept only when it lies wholly in the span, and
  // its offset is then counted from the span's start.
  Piece Slice(size_t at, size_t n) const {
    Piece p{Bytes(bytes.begin() + at, bytes.begin() + at + n), {}};
    for (size_t m : markers) {
      if (m >= at && m + 18 <= at + n) p.markers.push_back(m - at);
    }
    return p;
  }
};

// A rollback record: protocol 1, the offset, the count of old bytes, the old bytes.
Piece Undo(uint64_t offset, const Piece& old) {
  Piece p;
  p.bytes = {1};
  PutBE(p.bytes, offset, 5);
  PutBE(p.bytes, old.bytes.size(), 4);
  p.bytes.insert(p.bytes.end(), old.bytes.begin(), old.bytes.end());
  // The 1 + 5 + 4 header bytes come before the old bytes, so a root's marker moves from 15 to 25.
  for (size_t m : old.markers) p.markers.push_back(m + 10);
  return p;
}

// One commit cycle's records, written from the start of the rollback file over
// whatever earlier cycles left there.
void Cycle(Image& rollback, const Image& dataBefore,
           const std::vector<std::pair<size_t, size_t>>& spans) {
  // Records lie back to back in the order of spans: {0, 64} then {73, 14} gives 74 + 24 = 98
  // bytes. dataBefore must be the image from before the cycle's changes, since the records hold
  // the old bytes.
  size_t at = 0;
  for (auto [offset, n] : spans) {
    const Piece rec = Undo(offset, dataBefore.Slice(offset, n));
    rollback.Write(at, rec);
    at += rec.bytes.size();
  }
}

Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

Bytes Masked(Bytes b, const std::vector<size_t>& markers) {
  for (size_t m : markers) {
    for (size_t i = m; i < m + 18 && i < b.size(); ++i) b[i] = '?';
  }
  return b;
}

const Bytes kHelperZero = Hex("80 00 00 00 00 00 00 00");

// Members are built in this order and destroyed in reverse, so path can use dir, trie can use
// path, and the fixture lets go of trie before dir. Tests make the same change to trie and to the
// expected images, then compare them through ExpectFiles.
struct Golden : ::testing::Test {
  qvtest::TempDir dir;
  std::string path = dir.File("7");
  std::shared_ptr<OTrie> trie = test::OpenFileTrie(path);
  Image data, rollback;

  // The table starts as 64 zero bytes, which the root later fills, so the first Append lands at
  // 64.
  Golden() { data.Write(0, ZeroRoot()); }

  void ExpectFiles(const char* step) {
    const Bytes d = ReadFile(path);
    EXPECT_EQ(test::ToHex(Masked(d, data.markers)), test::ToHex(Masked(data.bytes, data.markers)))
        << step << ": data file";
    const Bytes r = ReadFile(path + ".rol");
    EXPECT_EQ(test::ToHex(Masked(r, rollback.markers)),
              test::ToHex(Masked(rollback.bytes, rollback.markers)))
        << step << ": rollback file";
    EXPECT_EQ(ReadFile(path + ".rhp"), kHelperZero) << step << ": helper file";
    // The marker itself is ours: the same 18 ASCII bytes in every root record.
    EXPECT_EQ(std::string(d.begin() + 15, d.begin() + 33), "QUARNEL-TABLE-ROOT") << step;
  }
};

TEST_F(Golden, AFreshTableAfterOneKey) {
  trie->Add(B("a"), B("1"));
  trie->Commit();
  const Bytes d = ReadFile(path);
  EXPECT_EQ(test::ToHex(Bytes(d.begin(), d.begin() + 15)),
            "01 01 00 00 00 00 49 00 00 00 00 00 00 00 01");
  EXPECT_EQ(Bytes(d.begin() + 33, d.begin() + 64), Bytes(31, 0));
  EXPECT_EQ(test::ToHex(Bytes(d.begin() + 64, d.end())),
            "00 00 01 00 00 00 01 61 31 "                  // record "a" -> "1" at 0x40
            "00 0C 00 00 00 00 00 61 01 00 00 00 00 40");  // zero node at 0x49
  data.Write(0, Root(73, 1));
  data.Append(Rec0("a", B("1")));
  data.Append(Line(0, {{'a', 1, 64}}));
  Cycle(rollback, Image{Bytes(64, 0), {}}, {{0, 64}});
  ExpectFiles("one key");
  EXPECT_EQ(ReadFile(path + ".rol").size(), 74u);
}

TEST_F(Golden, AAndAbInsertedTogetherInBothOrders) {
  // Both orders give 9 + 10 = 19 bytes of records, so the nodes land at 83 and 97 either way. The
  // child line comes before the zero node that points to it, and no line from between the two adds
  // is in the file.
  for (bool aFirst : {true, false}) {
    qvtest::TempDir here;
    const std::string p = here.File("1");
    auto t = test::OpenFileTrie(p);
    if (aFirst) {
      t->Add(B("a"), B("1"));
      t->Add(B("ab"), B("2"));
    } else {
      t->Add(B("ab"), B("2"));
      t->Add(B("a"), B("1"));
    }
    t->Commit();
    Image img;
    img.Write(0, Root(97, 2));
    if (aFirst) {
      img.Append(Rec0("a", B("1")));         // 64
      img.Append(Rec0("ab", B("2")));        // 73
      img.Append(Line(64, {{'b', 1, 73}}));  // 83: "a" ends here, "ab" below 'b'
    } else {
      img.Append(Rec0("ab", B("2")));        // 64
      img.Append(Rec0("a", B("1")));         // 74
      img.Append(Line(74, {{'b', 1, 64}}));  // 83
    }
    img.Append(Line(0, {{'a', 0, 83}}));  // 97: zero node, node kid 'a'
    const Bytes d = ReadFile(p);
    EXPECT_EQ(test::ToHex(Masked(d, img.markers)), test::ToHex(Masked(img.bytes, img.markers)))
        << (aFirst ? "a first" : "ab first");
  }
}

TEST_F(Golden, AbAddedToACommittedARewritesTheZeroNodeInPlace) {
  trie->Add(B("a"), B("1"));
  trie->Commit();
  data.Write(0, Root(73, 1));
  data.Append(Rec0("a", B("1")));
  data.Append(Line(0, {{'a', 1, 64}}));
  Cycle(rollback, Image{Bytes(64, 0), {}}, {{0, 64}});
  ExpectFiles("a");

  trie->Add(B("ab"), B("2"));
  trie->Commit();
  const Image before = data;
  data.Append(Rec0("ab", B("2")));          // 87
  data.Append(Line(64, {{'b', 1, 87}}));    // 97
  data.Write(73, Line(0, {{'a', 0, 97}}));  // same slot count: in place
  data.Write(0, Root(73, 2));
  // Only spans that held bytes before the cycle get undo records: the root and the 14-byte zero
  // node. The record and child line appended at 87 and 97 have none.
  Cycle(rollback, before, {{0, 64}, {73, 14}});
  ExpectFiles("ab");
}

TEST_F(Golden, ANodeGrowsFromOneToTwoToFourSlotsThenIsRewrittenInPlace) {
  // a: zero node of 1 slot at 73
  trie->Add(B("a"), B("A"));
  trie->Commit();
  data.Write(0, Root(73, 1));
  data.Append(Rec0("a", B("A")));        // 64
  data.Append(Line(0, {{'a', 1, 64}}));  // 73
  Cycle(rollback, Image{Bytes(64, 0), {}}, {{0, 64}});
  ExpectFiles("1 slot");

  // b: 2 kids outgrow 1 slot, the line moves with 2 slots
  Image before = data;
  trie->Add(B("b"), B("B"));
  trie->Commit();
  data.Append(Rec0("b", B("B")));                      // 87
  data.Append(Line(0, {{'a', 1, 64}, {'b', 1, 87}}));  // 96
  data.Write(0, Root(96, 2));
  // The new line is appended and the old one at 73 stays as it was, so only the root is
  // overwritten.
  Cycle(rollback, before, {{0, 64}});
  ExpectFiles("2 slots");

  // c: 3 kids need the class of 4: moves again, one reservation slot
  before = data;
  trie->Add(B("c"), B("C"));
  trie->Commit();
  data.Append(Rec0("c", B("C")));                                        // 117
  data.Append(Line(0, {{'a', 1, 64}, {'b', 1, 87}, {'c', 1, 117}}, 1));  // 126
  data.Write(0, Root(126, 3));
  Cycle(rollback, before, {{0, 64}});
  ExpectFiles("4 slots");

  // d: fits the reservation slot: rewritten in place
  before = data;
  trie->Add(B("d"), B("D"));
  trie->Commit();
  data.Append(Rec0("d", B("D")));  // 161
  data.Write(126, Line(0, {{'a', 1, 64}, {'b', 1, 87}, {'c', 1, 117}, {'d', 1, 161}}));
  data.Write(0, Root(126, 4));
  // 35 is the whole line, 2 + 5 + 4 * 7, though only its last slot changes.
  Cycle(rollback, before, {{0, 64}, {126, 35}});
  ExpectFiles("in place");
  EXPECT_EQ(ReadFile(path).size(), 170u);
}

TEST_F(Golden, AValueIsRewrittenInPlaceThenMovesThenShrinksInItsRoom) {
  trie->Add(B("k"), Bytes(20, 'x'));
  trie->Commit();
  data.Write(0, Root(92, 1));
  data.Append(Rec0("k", Bytes(20, 'x')));  // 64, 28 bytes
  data.Append(Line(0, {{'k', 1, 64}}));    // 92
  Cycle(rollback, Image{Bytes(64, 0), {}}, {{0, 64}});
  ExpectFiles("20 bytes");

  // 16 bytes: 4 shorter, so the record becomes protocol 1 with room 16, in place
  Image before = data;
  trie->Add(B("k"), Bytes(16, 'y'));
  trie->Commit();
  data.Write(64, Rec1("k", Bytes(16, 'y'), 16));
  data.Write(0, Root(92, 1));
  // The zero node at 92 is saved too, although its pointer to 64, and so its bytes, stay the same.
  Cycle(rollback, before, {{0, 64}, {64, 28}, {92, 14}});
  ExpectFiles("16 bytes in place");

  // 17 bytes exceed the room: a new protocol 1 record at the end
  before = data;
  trie->Add(B("k"), Bytes(17, 'z'));
  trie->Commit();
  data.Append(Rec1("k", Bytes(17, 'z'), 17));  // 106
  data.Write(92, Line(0, {{'k', 1, 106}}));
  data.Write(0, Root(92, 1));
  // These records take 74 + 24 = 98 bytes, while the cycle before wrote 74 + 38 + 24 = 136; its
  // last 38 bytes stay in the rollback image.
  Cycle(rollback, before, {{0, 64}, {92, 14}});
  ExpectFiles("17 bytes moved");

  // 5 bytes fit the room: in place, the rest of the room keeps its old bytes
  before = data;
  trie->Add(B("k"), Bytes(5, 'w'));
  trie->Commit();
  data.Write(106, Rec1("k", Bytes(5, 'w'), 17));
  data.Write(0, Root(92, 1));
  // The span of 17 is 11 + 1 + 5, the bytes written, and not the whole record with its room, which
  // takes 29.
  Cycle(rollback, before, {{0, 64}, {92, 14}, {106, 17}});
  ExpectFiles("5 bytes in the room");
  EXPECT_EQ(trie->GetKey(B("k"), TrieView::Committed(), ValuesLoading::Eager).GetFullValue(true),
            Bytes(5, 'w'));
}

TEST_F(Golden, DataBlocksAreAppendedRewrittenInPlaceAndMoved) {
  // A reference is 16 bytes: the position in 8, the room in 4 and the length in 4, here 0x40, 10
  // and 10.
  const Bytes ref1 = trie->InsertDataBlock(std::nullopt, Bytes(10, 'a'));
  EXPECT_EQ(test::ToHex(ref1), "00 00 00 00 00 00 00 40 00 00 00 0A 00 00 00 0A");
  trie->Add(B("d"), ref1);
  trie->Commit();
  data.Write(0, Root(98, 1));
  data.Append(Piece{Bytes(10, 'a'), {}});  // 64
  data.Append(Rec0("d", ref1));            // 74
  data.Append(Line(0, {{'d', 1, 74}}));    // 98
  Cycle(rollback, Image{Bytes(64, 0), {}}, {{0, 64}});
  ExpectFiles("block appended");

  Image before = data;
  const Bytes ref2 = trie->InsertDataBlock(ref1, Bytes(6, 'b'));
  EXPECT_EQ(test::ToHex(ref2), "00 00 00 00 00 00 00 40 00 00 00 0A 00 00 00 06");
  trie->Add(B("d"), ref2);
  trie->Commit();
  data.Write(64, Piece{Bytes(6, 'b'), {}});
  data.Write(74, Rec0("d", ref2));
  data.Write(0, Root(98, 1));
  // The block's undo record holds the 6 bytes overwritten, not its room of 10; the last four keep
  // their 'a'.
  Cycle(rollback, before, {{0, 64}, {64, 6}, {74, 24}, {98, 14}});
  ExpectFiles("block in place");
  EXPECT_EQ(trie->SelectDataBlock(ref2, TrieView::Committed()), Bytes(6, 'b'));

  before = data;
  // 11 bytes exceed the room of 10, so the block goes to the file's end, 98 + 14 = 112 or 0x70.
  const Bytes ref3 = trie->InsertDataBlock(ref2, Bytes(11, 'c'));
  EXPECT_EQ(test::ToHex(ref3), "00 00 00 00 00 00 00 70 00 00 00 0B 00 00 00 0B");
  trie->Add(B("d"), ref3);
  trie->Commit();
  data.Append(Piece{Bytes(11, 'c'), {}});  // 112
  data.Write(74, Rec0("d", ref3));
  data.Write(0, Root(98, 1));
  Cycle(rollback, before, {{0, 64}, {74, 24}, {98, 14}});
  ExpectFiles("block moved");

  // The first entry is null, the second an empty value. Both keep position and room in the
  // reference; null is marked by the top bit of the length, as in a record.
  for (const NBytes& block : {NBytes{}, NBytes{Bytes{}}}) {
    before = data;
    const Bytes ref = trie->InsertDataBlock(ref3, block);
    EXPECT_EQ(test::ToHex(ref), block ? "00 00 00 00 00 00 00 70 00 00 00 0B 00 00 00 00"
                                      : "00 00 00 00 00 00 00 70 00 00 00 0B 80 00 00 00");
    trie->Add(B("d"), ref);
    trie->Commit();
    data.Write(74, Rec0("d", ref));  // the block's bytes stay untouched
    data.Write(0, Root(98, 1));
    Cycle(rollback, before, {{0, 64}, {74, 24}, {98, 14}});
    ExpectFiles(block ? "empty block" : "null block");
    EXPECT_EQ(trie->SelectDataBlock(ref, TrieView::Committed()), block);
  }
}

}  // namespace
}  // namespace quarnel
