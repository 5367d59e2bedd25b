// The option and result types of the typed point operations and the conversions of the
// collection forms, shared by Transaction and NestedTableHandle.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "quarnel/Bytes.h"
#include "quarnel/DataTypesConvertor.h"
#include "quarnel/ValueRef.h"

namespace quarnel {

// Reads of a table this transaction writes see its own uncommitted changes unless they ask
// for the committed view.
struct ReadScope {
  bool asReadVisibilityScope = false;
};
inline constexpr ReadScope AsReadVisibilityScope{true};

struct InsertOptions {
  bool dontUpdateIfExists = false;
};
inline constexpr InsertOptions DontUpdateIfExists{true};
struct RemoveOptions {
  bool retrieveDeletedValue = false;
};
inline constexpr RemoveOptions RetrieveDeletedValue{true};

struct InsertResult {
  std::optional<ValueRef> ref;  // the key's record
  bool wasUpdated = false;      // the key existed before
};
struct RemoveResult {
  bool wasRemoved = false;
  NBytes deletedValue;  // the old stored bytes, with RetrieveDeletedValue only
};
struct ChangeKeyResult {
  std::optional<ValueRef> ptrToNewKey;
  bool wasChanged = false;
};

// How the scans of a transaction and of a nested table describe a walk before it starts.
namespace scan_detail {
enum class eScan : uint8_t { All, StartFrom, FromTo, Skip, SkipFrom, StartsWith, Closest };
struct ScanBounds {
  NBytes start;  // start key or prefix
  NBytes stop;
};
struct ScanArgs {
  bool ascending = true;
  eScan kind = eScan::All;
  bool asReadVisibilityScope = false;
  bool includeStart = false;
  bool includeStop = false;
  uint64_t skip = 0;
  int64_t leading = 0;
  std::function<ScanBounds()> convert;  // none: no bound keys
  static ScanArgs Of(bool ascending, eScan kind, ReadScope scope) {
    ScanArgs a;
    a.ascending = ascending;
    a.kind = kind;
    a.asReadVisibilityScope = scope.asReadVisibilityScope;
    return a;
  }
};
}  // namespace scan_detail

namespace typed_detail {
// Whether a key is none without converting it: the nullable references (optional classes),
// null C strings and the text wrappers holding no text.
template <class K>
bool IsNoneKey(const K& key) {
  using namespace datatypes_detail;
  if constexpr (IsOptional<K>) {
    if (!key.has_value()) return true;
    if constexpr (IsNullableReference<K>) return IsNoneKey(*key);
    return false;
  } else if constexpr (std::is_pointer_v<K>) {
    return key == nullptr;
  } else if constexpr (IsTextWrapper<K>) {
    return !key.Get().has_value();
  } else {
    return false;
  }
}
}  // namespace typed_detail

// The collection forms: every entry converted (stored key, stored value) before any row changes.
namespace collection_detail {
using Entries = std::vector<std::pair<NBytes, NBytes>>;
// `refuse(operation)` raises the caller's error for a key of none.
template <class Refuse, class K>
NBytes StoredKey(const K& key, Refuse refuse, const char* operation) {
  if (typed_detail::IsNoneKey(key)) refuse(operation);
  NBytes k = DataTypesConvertor::ConvertKey(key);
  if (!k) refuse(operation);
  return k;
}
template <class Map, class Refuse>
Entries DictionaryEntries(const Map& value, Refuse refuse) {
  Entries out;
  out.reserve(value.size());
  for (const auto& [k, v] : value) {
    out.emplace_back(StoredKey(k, refuse, "InsertDictionary"), DataTypesConvertor::ConvertValue(v));
  }
  return out;
}
template <class Set, class Refuse>
Entries SetEntries(const Set& value, Refuse refuse) {
  Entries out;
  out.reserve(value.size());
  for (const auto& k : value) out.emplace_back(StoredKey(k, refuse, "InsertHashSet"), std::nullopt);
  return out;
}
template <class Map>
Map DictionaryOf(const Entries& entries) {
  Map out;
  for (const auto& [k, v] : entries) {
    out.emplace(DataTypesConvertor::ConvertBack<typename Map::key_type>(NByteSpan(k)),
                DataTypesConvertor::ConvertBack<typename Map::mapped_type>(NByteSpan(v)));
  }
  return out;
}
template <class Set>
Set SetOf(const Entries& entries) {
  Set out;
  for (const auto& e : entries) {
    out.insert(DataTypesConvertor::ConvertBack<typename Set::key_type>(NByteSpan(e.first)));
  }
  return out;
}
}  // namespace collection_detail

}  // namespace quarnel
