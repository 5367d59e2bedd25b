#include "SchemeInternal/DbUserTables.h"

#include <algorithm>

#include "quarnel/QuarnelException.h"
#include "unicode/Utf.h"

namespace quarnel {

namespace {

constexpr size_t npos = std::string_view::npos;

// The text as the rules compare it: character by character, an invalid UTF-8 sequence
// being the replacement character (as the catalogue stores it). All special characters are
// ASCII and never occur inside a multi-byte sequence, so well-formed UTF-8 can be walked
// byte by byte with the same results.
class RuleText {
 public:
  explicit RuleText(std::string_view text) : view_(text) {
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) {
      own_ = utf::SanitizeUtf8(text);
      view_ = own_;
    }
  }
  std::string_view view() const { return view_; }

 private:
  std::string own_;
  std::string_view view_;
};

bool IsReserved(std::string_view name) {
  // U+00B4 (acute accent) is C2 B4 in UTF-8; C2 is a lead byte, so the pair is always it.
  return name.find_first_of("#$*@\\^~") != npos || name.find("\xC2\xB4") != npos;
}

// Control characters (U+0000-U+001F, U+007F): the journal keeps table names one per line,
// so a name holding a line feed would not come back from a commit record at recovery.
bool HasControlCharacter(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

// `seg` sits on a "#" (one segment); `other` sits on a literal character at `io`. The segment
// absorbs `other` up to its next "/", unless a "*" comes first, which can supply any rest;
// a "$" (or no "/" at all) leaves no "/" for the one that must follow the "#".
enum class SegmentStep { Intersect, Disjoint, Continue };
SegmentStep AbsorbSegment(std::string_view other, size_t& io) {
  const size_t stop = other.find_first_of("/*$", io);
  if (stop == npos || other[stop] == '$') return SegmentStep::Disjoint;
  if (other[stop] == '*') return SegmentStep::Intersect;
  io = stop;
  return SegmentStep::Continue;
}

bool Intersect(std::string_view p1, std::string_view p2) {
  if (p1.empty() || p2.empty()) return p1.empty() && p2.empty();
  size_t i1 = 0;
  size_t i2 = 0;
  for (;;) {
    const char c1 = p1[i1];
    const char c2 = p2[i2];
    if (c1 == '#') {
      if (c2 == '#') {
        i1 = p1.find('/', i1);
        i2 = p2.find('/', i2);
        if (i1 == npos || i2 == npos) return false;  // a "#" without its "/"
      } else if (c2 == '$' || c2 == '/') {
        return false;
      } else if (c2 == '*') {
        return true;
      } else {
        const SegmentStep step = AbsorbSegment(p2, i2);
        if (step != SegmentStep::Continue) return step == SegmentStep::Intersect;
        ++i1;
      }
    } else if (c1 == '$') {
      return c2 == '*' || p2.find('/', i2) == npos;
    } else if (c1 == '*') {
      return true;
    } else if (c1 == '/') {
      if (c2 == '*') return true;
      if (c2 != '/') return false;
      ++i1;
      ++i2;
    } else if (c2 == '#') {
      const SegmentStep step = AbsorbSegment(p1, i1);
      if (step != SegmentStep::Continue) return step == SegmentStep::Intersect;
      ++i2;
    } else if (c2 == '$') {
      return p1.find('/', i1) == npos;
    } else if (c2 == '*') {
      return true;
    } else {
      if (c1 != c2) return false;
      ++i1;
      ++i2;
    }
    if (i1 >= p1.size() || i2 >= p2.size()) return i1 >= p1.size() && i2 >= p2.size();
  }
}

}  // namespace

void DbUserTables::UserTableNameIsOk(std::string_view tableName) {
  if (tableName.empty()) {
    throw QuarnelException::Throw(eQuarnelExceptions::TABLE_NAMES_TABLENAMECANTBEEMPTY);
  }
  if (IsReserved(tableName) || HasControlCharacter(tableName)) {
    throw QuarnelException::Throw(
        eQuarnelExceptions::TABLE_NAMES_TABLENAMECANT_CONTAINRESERVEDSYMBOLS);
  }
}

std::string DbUserTables::UserTablePatternIsOk(std::string_view tableName) {
  if (tableName.empty()) {
    throw QuarnelException::Throw(eQuarnelExceptions::TABLE_PATTERN_CANTBEEMPTY);
  }
  const RuleText text(tableName);
  const std::string_view p = text.view();
  for (size_t i = 0; i < p.size(); ++i) {
    switch (p[i]) {
      case '#':
        // "/" and at least one more character must follow.
        if (i + 2 >= p.size() || p[i + 1] != '/') {
          throw QuarnelException::Throw(eQuarnelExceptions::TABLE_PATTERN_SYMBOLS_AFTER_SHARP);
        }
        break;
      case '$':
      case '*':
        return std::string(p.substr(0, i + 1));
      default:
        break;
    }
  }
  return std::string(p);
}

bool DbUserTables::PatternsIntersect(std::string_view p1, std::string_view p2) {
  const RuleText t1(p1);
  const RuleText t2(p2);
  return Intersect(t1.view(), t2.view());
}

bool DbUserTables::TableNamesIntersect(std::span<const std::string> list1,
                                       std::span<const std::string> list2) {
  // The shorter list outside; each pair is still asked in the order (list1, list2).
  const bool secondOutside = list2.size() < list1.size();
  const auto outer = secondOutside ? list2 : list1;
  const auto inner = secondOutside ? list1 : list2;
  for (const std::string& a : outer) {
    for (const std::string& b : inner) {
      if (secondOutside ? PatternsIntersect(b, a) : PatternsIntersect(a, b)) return true;
    }
  }
  return false;
}

bool DbUserTables::TableNamesContains(std::span<const std::string> list1,
                                      std::string_view tableName) {
  return std::any_of(list1.begin(), list1.end(), [tableName](const std::string& pattern) {
    return PatternsIntersect(pattern, tableName);
  });
}

}  // namespace quarnel
