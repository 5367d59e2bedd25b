// Keys of the largest length sharing all but their last byte: a path of 65535
// nodes. Walked without recursion on an ordinary thread stack, with memory that
// grows with the number of nodes only (sparse kids, offset-keyed old lines).
// This program counts the live bytes of every operator new to bound the peak.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <new>
#include <thread>

#include "support/common/TempDir.h"
#include "support/engine/FileTrie.h"
#include "support/engine/TrieTestKit.h"

namespace {
std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};
constexpr size_t kHeader = 16;

void* Allocate(size_t n) {
  void* p = std::malloc(n + kHeader);
  if (p == nullptr) throw std::bad_alloc();
  *static_cast<size_t*>(p) = n;
  const int64_t now = g_live.fetch_add(int64_t(n)) + int64_t(n);
  int64_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  return static_cast<char*>(p) + kHeader;
}
void Release(void* p) noexcept {
  if (p == nullptr) return;
  char* base = static_cast<char*>(p) - kHeader;
  g_live.fetch_sub(int64_t(*reinterpret_cast<size_t*>(base)));
  std::free(base);
}
}  // namespace

void* operator new(size_t n) { return Allocate(n); }
void* operator new[](size_t n) { return Allocate(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }

namespace quarnel {
namespace {

using test::B;

TEST(OTrieLongKeys, TwoLongestKeysSharingAllButOneByteLiveOnAPathOf65535Nodes) {
  qvtest::TempDir dir;
  const std::string path = dir.File("1");
  Bytes k1(65535, 'q');
  Bytes k2 = k1;
  k2.back() = 'r';
  const Bytes k3(65534, 'q');  // a prefix of both: the value kid of the deepest node

  // An ordinary thread with the default stack: nothing recurses per key byte.
  std::thread worker([&] {
    const int64_t base = g_live.load();
    g_peak.store(base);
    {
      auto trie = test::OpenFileTrie(path);
      trie->Add(k1, B("one"));
      trie->Add(k2, B("two"));
      EXPECT_EQ(trie->GetKey(k1, TrieView::Writer(), ValuesLoading::Eager).GetFullValue(false),
                B("one"));
      EXPECT_EQ(trie->GetKey(k2, TrieView::Writer(), ValuesLoading::Lazy).GetFullValue(false),
                B("two"));
      EXPECT_FALSE(trie->GetKey(k3, TrieView::Writer(), ValuesLoading::Lazy).Exists());
      trie->Commit();
      EXPECT_EQ(trie->Count(TrieView::Committed()), 2u);
      auto reader = trie->GetTrieReadNode();
      EXPECT_EQ(
          trie->GetKey(k1, TrieView::At(reader.root), ValuesLoading::Eager).GetFullValue(true),
          B("one"));
      EXPECT_EQ(
          trie->GetKey(k2, TrieView::At(reader.root), ValuesLoading::Eager).GetFullValue(true),
          B("two"));
      // Rewrite the deepest node in place while a reader still holds the old one.
      trie->Add(k3, B("three"));
      trie->SaveGenerationMap();
      EXPECT_FALSE(trie->GetKey(k3, TrieView::At(reader.root), ValuesLoading::Lazy).Exists());
      trie->Commit();
    }
    {
      auto trie = test::OpenFileTrie(path);
      EXPECT_EQ(trie->Count(TrieView::Committed()), 3u);
      EXPECT_EQ(trie->GetKey(k1, TrieView::Committed(), ValuesLoading::Eager).GetFullValue(true),
                B("one"));
      EXPECT_EQ(trie->GetKey(k2, TrieView::Committed(), ValuesLoading::Eager).GetFullValue(true),
                B("two"));
      EXPECT_EQ(trie->GetKey(k3, TrieView::Writer(), ValuesLoading::Eager).GetFullValue(false),
                B("three"));
      trie->Remove(k1);
      trie->Commit();
      EXPECT_FALSE(trie->GetKey(k1, TrieView::Committed(), ValuesLoading::Lazy).Exists());
      EXPECT_TRUE(trie->GetKey(k2, TrieView::Committed(), ValuesLoading::Lazy).Exists());
    }
    const int64_t peak = g_peak.load() - base;
    std::cout << "peak heap: " << peak / (1 << 20) << " MiB" << std::endl;
    // A dense 257-entry table per node alone would take 65535 x 1.8 KB = 118 MB per root.
    EXPECT_LT(peak, int64_t{40} << 20);
  });
  worker.join();
}

}  // namespace
}  // namespace quarnel
