// The shared parsed lines: which generations an entry serves around in-place rewrites and
// publications, other file sets, the byte bound, and the cache turned off.
#include "VessaTrie/OTrieNodeCache.h"

#include <gtest/gtest.h>

#include <memory>

namespace quarnel {
namespace {

std::shared_ptr<const OTrieNodeCache::Line> LineWith(uint64_t valueKid) {
  auto line = std::make_shared<OTrieNodeCache::Line>(5);
  line->kids.AddKid(256, valueKid);
  line->none = false;
  return line;
}

uint64_t ValueOf(const std::shared_ptr<const OTrieNodeCache::Line>& line) {
  return line ? line->kids.PtrToValue : 0;
}

constexpr uint64_t kAt = 4096, kFiles = 1;

TEST(OTrieNodeCache, ServesEachGenerationOnlyTheLineItHas) {
  OTrieNodeCache cache(1 << 20);
  cache.Published(5);
  cache.File(kAt, 5, kFiles, LineWith(100));
  // Open ahead: later commits keep the line until one rewrites it.
  EXPECT_EQ(ValueOf(cache.Find(kAt, 5, kFiles)), 100u);
  EXPECT_EQ(ValueOf(cache.Find(kAt, 9, kFiles)), 100u);
  EXPECT_EQ(cache.Find(kAt, 4, kFiles), nullptr);      // before it was known
  EXPECT_EQ(cache.Find(kAt, 5, kFiles + 1), nullptr);  // other files
  EXPECT_EQ(cache.Find(kAt + 1, 5, kFiles), nullptr);

  // The writer rewrote it; the commit making 6 is under way.
  cache.Rewritten(kAt, 6);
  EXPECT_EQ(ValueOf(cache.Find(kAt, 5, kFiles)), 100u);
  EXPECT_EQ(cache.Find(kAt, 6, kFiles), nullptr);
  // A reader of 5 files it again: it stops before 6.
  cache.File(kAt, 5, kFiles, LineWith(100));
  EXPECT_EQ(cache.Find(kAt, 6, kFiles), nullptr);
  // A reader of 6 (published in the storage, not yet here) files the new line.
  cache.File(kAt, 6, kFiles, LineWith(200));
  EXPECT_EQ(ValueOf(cache.Find(kAt, 6, kFiles)), 200u);
  EXPECT_EQ(cache.Find(kAt, 5, kFiles), nullptr);

  // Once 6 is published, a reader of 5 files nothing: it cannot know how long its line lasts.
  cache.Published(6);
  cache.File(kAt, 5, kFiles, LineWith(100));
  EXPECT_EQ(ValueOf(cache.Find(kAt, 6, kFiles)), 200u);
  EXPECT_EQ(cache.Find(kAt, 5, kFiles), nullptr);
  // The mark went with the publication: a line filed at 6 lasts.
  cache.File(kAt, 6, kFiles, LineWith(200));
  EXPECT_EQ(ValueOf(cache.Find(kAt, 7, kFiles)), 200u);
}

TEST(OTrieNodeCache, StaysWithinItsBytesAndKeepsUsedLines) {
  const int64_t capacity = 64 * 1024;
  OTrieNodeCache cache(capacity);
  cache.Published(1);
  for (uint64_t i = 1; i <= 5000; ++i) {
    cache.File(i * 64, 1, kFiles, LineWith(i));
    EXPECT_LE(cache.Bytes(), capacity);
    // One line read between every filing never goes.
    ASSERT_EQ(ValueOf(cache.Find(64, 1, kFiles)), 1u) << "after " << i << " lines";
  }
  EXPECT_GT(cache.Bytes(), capacity / 2);
  cache.Clear();
  EXPECT_EQ(cache.Bytes(), 0);
  EXPECT_EQ(cache.Find(64, 1, kFiles), nullptr);
}

TEST(OTrieNodeCache, OffKeepsNothing) {
  OTrieNodeCache cache(0);
  EXPECT_FALSE(cache.Enabled());
  cache.File(kAt, 1, kFiles, LineWith(1));
  cache.Rewritten(kAt, 2);
  cache.Published(2);
  EXPECT_EQ(cache.Find(kAt, 1, kFiles), nullptr);
  EXPECT_EQ(cache.Bytes(), 0);
}

}  // namespace
}  // namespace quarnel
