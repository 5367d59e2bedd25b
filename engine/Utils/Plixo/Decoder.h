// Plixo::Decoder reads a Plixo record (layout in PlixoFormat.h) from a byte array in place,
// forward only: the caller asks for the same types in the order they were written.
//
// Reads past the end of the data do not fail: numbers give 0, bool false, texts and byte
// arrays null, collections and optional values read as absent. Input that cannot be a
// record raises std::runtime_error instead: a length longer than the bytes that remain
// (or than the collection around it), a varint of more than 10 bytes, a byte run cut by the
// end, collection items that read no bytes or more bytes than the collection holds. Every
// loop is bounded by the input's length and nothing is allocated beyond it.
//
// Collections: the displaced first bytes of an open collection are handed out before any
// later byte, always from the innermost collection that still holds some, so collections
// nested as the first item of a long collection read back in their written order.
//
// The bytes must outlive the decoder. One thread at a time.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "quarnel/Bytes.h"
#include "quarnel/BytesProcessing.h"
#include "quarnel/DateTime.h"
#include "quarnel/Decimal.h"
#include "quarnel/Guid.h"
#include "Utils/Plixo/PlixoFormat.h"

namespace quarnel::Plixo {

class Decoder {
 public:
  explicit Decoder(NByteSpan encoded);

  // One varint; none at the end of the data.
  std::optional<uint64_t> GetDigit();
  // The next `length` raw bytes; null when no byte is left; empty for 0. Throws when the
  // run starts inside the data and runs past its end.
  NBytes Read(size_t length);
  // Reads a marker: false (present) only for 0; true for any other value and at the end.
  bool CheckNull();

  int64_t GetLong();
  int32_t GetInt();
  int16_t GetShort();
  uint64_t GetULong();
  uint32_t GetUInt();
  uint16_t GetUShort();
  bool GetBool();
  uint8_t GetByte();
  int8_t GetSByte();
  float GetFloat();
  double GetDouble();
  // Throws std::invalid_argument for flags outside the scale and sign fields or a scale
  // above 28.
  Decimal GetDecimal();
  // Kind unspecified; throws std::out_of_range for ticks outside the date-time range.
  DateTime GetDateTime();
  std::optional<std::string> GetString();
  // The first UTF-16 code unit of the text; 0 for a null or empty text.
  char16_t GetChar();
  NBytes GetByteArray();
  // Throws std::invalid_argument unless the stored byte array has exactly 16 bytes.
  Guid GetGuid();

  std::optional<int64_t> GetLong_NULL();
  std::optional<int32_t> GetInt_NULL();
  std::optional<int16_t> GetShort_NULL();
  std::optional<uint64_t> GetULong_NULL();
  std::optional<uint32_t> GetUInt_NULL();
  std::optional<uint16_t> GetUShort_NULL();
  std::optional<bool> GetBool_NULL();
  std::optional<uint8_t> GetByte_NULL();
  std::optional<int8_t> GetSByte_NULL();
  std::optional<float> GetFloat_NULL();
  std::optional<double> GetDouble_NULL();
  std::optional<Decimal> GetDecimal_NULL();
  std::optional<DateTime> GetDateTime_NULL();
  std::optional<char16_t> GetChar_NULL();
  std::optional<Guid> GetGuid_NULL();

  // ---- JS forms ------------------------------------------------------------------------
  // Zigzag varint; 0 at the end of the data.
  int64_t JSGetLong();
  // 1970-01-01 universal time plus the stored milliseconds, universal kind; that instant at
  // the end of the data. Throws std::out_of_range outside the date-time range.
  DateTime JSGetDate();
  // Nine raw bytes (0 when none is left): when the first is not 0 the other eight are read
  // most significant first, otherwise least significant first.
  double JSGetDouble();
  // Null for a marker other than 0 or at the end; otherwise UTF-16 code units as items.
  std::optional<std::string> JSGetString();
  // True when the byte is 1, and at the end of the data.
  bool JSGetBool();
  // A positive zigzag length and that many bytes; null for 0, negative or the end.
  NBytes JSGetByteArray();

  // ---- collections ---------------------------------------------------------------------
  // `isNullChecked`: the caller has read the collection's marker already (CheckNull).

  // Reads items with fk() (one item per call, through this decoder) into `lst`.
  template <class F, class T, class A>
  void GetCollection(F&& fk, std::vector<T, A>& lst, bool isNullChecked = false) {
    if (!BeginCollection(isNullChecked)) return;
    do lst.push_back(fk());
    while (NextItem());
  }
  // The same into a set (a repeated item is dropped, as a set does).
  template <class F, class Set>
  requires requires(Set& s, F& f) { s.insert(f()); }
  void GetCollection(F&& fk, Set& set, bool isNullChecked = false) {
    if (!BeginCollection(isNullChecked)) return;
    do set.insert(fk());
    while (NextItem());
  }
  // Each item a key read by fk() and a value read by fv(); a repeated key throws
  // std::invalid_argument.
  template <class FK, class FV, class Map>
  requires requires(Map& m, FK& k, FV& v) { m.try_emplace(k(), v()); }
  void GetCollection(FK&& fk, FV&& fv, Map& dict, bool isNullChecked = false) {
    if (!BeginCollection(isNullChecked)) return;
    do {
      auto key = fk();
      auto value = fv();
      if (!dict.try_emplace(std::move(key), std::move(value)).second)
        throw std::invalid_argument("An item with the same key has already been added.");
    } while (NextItem());
  }

  // A single-pass range that yields this decoder once per item; the loop body reads
  // exactly one item:   for (Decoder& d : dec.GetCollection()) v.push_back(d.GetLong());
  class CollectionRange;
  CollectionRange GetCollection(bool isNullChecked = false);

  // The steps under the forms above. BeginCollection reads the marker (unless checked) and
  // the length and opens the collection; false when there are no items. NextItem, called
  // after each item, tells whether another follows and closes the collection at its end.
  bool BeginCollection(bool isNullChecked);
  bool NextItem();

 private:
  struct Frame {
    uint64_t length = 0;    // byte length of the items
    uint64_t start = 0;     // taken_ when the items began
    uint64_t excluded = 0;  // bytes in taken_ since then that belong to inner displaced runs
    uint64_t itemStart = 0;
    uint8_t shift = 0;   // displaced bytes
    uint8_t passed = 0;  // of them handed out
    uint8_t buffer[MaxVarintLength] = {};
  };

  std::optional<uint8_t> Fetch();
  uint64_t Available() const { return pending_ + (data_.size() - next_); }
  uint8_t PeekAhead(uint64_t offset) const;
  uint64_t Consumed(const Frame& f) const { return taken_ - f.start - f.excluded; }
  std::optional<uint64_t> GetPresentMarker();
  [[noreturn]] static void Malformed(const char* what);

  ByteSpan data_;
  size_t next_ = 0;       // index of the next byte of data_ to take
  uint64_t taken_ = 0;    // bytes handed out so far, from data_ and displaced runs alike
  uint64_t pending_ = 0;  // displaced bytes of open collections not yet handed out
  uint8_t qb_ = 0;        // bytes the last varint took
  std::vector<Frame> frames_;
};

class Decoder::CollectionRange {
 public:
  class iterator {
   public:
    using difference_type = std::ptrdiff_t;
    using value_type = Decoder;
    iterator() = default;
    iterator(Decoder* d, bool done) : d_(d), done_(done) {}
    Decoder& operator*() const { return *d_; }
    iterator& operator++() {
      if (!d_->NextItem()) done_ = true;
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(std::default_sentinel_t) const { return done_; }

   private:
    Decoder* d_ = nullptr;
    bool done_ = true;
  };

  CollectionRange(Decoder& d, bool isNullChecked) : d_(&d), isNullChecked_(isNullChecked) {}
  iterator begin() { return iterator(d_, !d_->BeginCollection(isNullChecked_)); }
  std::default_sentinel_t end() const { return {}; }

 private:
  Decoder* d_;
  bool isNullChecked_;
};

inline Decoder::CollectionRange Decoder::GetCollection(bool isNullChecked) {
  return CollectionRange(*this, isNullChecked);
}

}  // namespace quarnel::Plixo
