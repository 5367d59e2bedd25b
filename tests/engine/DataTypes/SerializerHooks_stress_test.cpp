// Hooks are read by converting threads while another thread keeps replacing them.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "quarnel/DataTypesConvertor.h"

namespace quarnel {
namespace {

struct Note {
  uint8_t tag = 0;
};

// Two hooks that differ only in their mark are swapped under load. A reader may see either mark,
// but always with its own tag behind it.
TEST(SerializerHooksStress, ReadersSeeAWholeHookWhileItIsReplaced) {
  auto hookGiving = [](uint8_t mark) {
    return [mark](const ObjectRef& o) -> NBytes { return Bytes{mark, o.As<Note>()->tag}; };
  };
  // Set before any reader starts, since converting a Note without a hook throws and an exception
  // leaving a thread ends the process.
  CustomSerializator::ByteArraySerializator.Set(hookGiving(1));

  constexpr int kReaders = 4;
  constexpr int kConversions = 5000;
  // Counts the main thread too, so that replacing and reading begin together.
  std::latch start(kReaders + 1);
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      start.arrive_and_wait();
      for (int i = 0; i < kConversions; ++i) {
        NBytes b = DataTypesConvertor::ConvertValue(Note{static_cast<uint8_t>(r)});
        if (!b || b->size() != 2 || ((*b)[0] != 1 && (*b)[0] != 2) || (*b)[1] != r) ++bad;
      }
    });
  }
  start.arrive_and_wait();
  for (int i = 0; i < 2000; ++i) {
    CustomSerializator::ByteArraySerializator.Set(hookGiving(static_cast<uint8_t>(1 + i % 2)));
  }
  for (auto& t : readers) t.join();
  // Only after the joins, for the same reason as the first Set.
  CustomSerializator::ByteArraySerializator.Clear();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace quarnel
