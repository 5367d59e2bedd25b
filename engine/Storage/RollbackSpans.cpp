/*
 * Tracks which parts of the data file are already saved. For [100, 200) with spans [120, 130) and
 * [150, 250), Uncovered returns 20 bytes at 100 and 20 at 130; the cursor ends at 250, so no tail
 * follows.
 */
#include "Storage/RollbackSpans.h"

#include <algorithm>

namespace quarnel {

std::vector<RollbackSpans::Range> RollbackSpans::Uncovered(int64_t offset, int64_t length) const {
  std::vector<Range> out;
  int64_t cursor = offset;
  int64_t end = offset + length;
  ForEachOverlap(offset, length, [&](int64_t spanOffset, const Span& span) {
    if (spanOffset > cursor) out.push_back({cursor, spanOffset - cursor});
    cursor = std::max(cursor, spanOffset + span.length);
  });
  if (cursor < end) out.push_back({cursor, end - cursor});
  return out;
}

void RollbackSpans::Add(int64_t offset, int64_t length, int64_t savedAt) {
  if (length > 0) spans_.emplace(offset, Span{length, savedAt});
}

}  // namespace quarnel
