// Whole-dictionary codecs of Plixo: a dictionary (or list) of a fixed shape as one byte
// array of its entries one after another, in the dictionary's insertion order, with no
// markers, count or total length; the decoders read entries until the bytes end.
// varint(x) is the unsigned base-128 varint of PlixoFormat.h; the decoders read at most
// five bytes per varint and keep the low 32 bits.
//
//   UINT_BYTEARRAY          per entry: varint(key) varint(value length) value
//                           (length 0 for a null or empty value, which reads back as null)
//                           {1: AA BB, 300: null} -> 01 02 AA BB AC 02 00
//   STRING_UINTHASHSET      per entry: varint(UTF-8 key length) key varint(member count)
//                           varint(member)...     {"ab": {1, 200}} -> 02 61 62 02 01 C8 01
//   STRING_BYTEARRAYHASHSET per entry: varint(key length) key varint(element count), then
//                           per element varint(length) bytes (0 for null or empty)
//                           {"k": [01, null]} -> 01 6B 02 01 01 00
//   PROTO_ListByteArray     per element: 0A varint(length) bytes (a protocol-buffers
//                           repeated bytes field 1)     [01 02, null] -> 0A 02 01 02 0A 00
//
// With eCompressionMethod::Gzip the whole form is gzipped. Encoders give null for an
// empty dictionary. Decoders add to the dictionary they are given: null or empty input,
// and a gzip stream of an empty payload, add nothing; an entry cut short by the end of
// the input (a length running past it included) is not added; a key present already
// throws std::invalid_argument; a varint of six bytes throws "Byte array is too large.";
// gzip errors and the decompression cap (Compression.h) raise std::runtime_error.
// Pure functions; the dictionary passed to a decoder must not be shared while it fills.
#pragma once

#include <string>
#include <vector>

#include "Utils/Containers/OrderedDictionary.h"
#include "Utils/Encoding/Compression.h"
#include "quarnel/Bytes.h"
#include "quarnel/BytesProcessing.h"

namespace quarnel::Plixo {

using DictUintByteArray = OrderedDictionary<uint32_t, NBytes>;
using UintHashSet = OrderedSet<uint32_t>;
using DictStringUintHashSet = OrderedDictionary<std::string, UintHashSet>;
using DictStringByteArrayList = OrderedDictionary<std::string, std::vector<NBytes>>;

NBytes Encode_DICT_PROTO_UINT_BYTEARRAY(const DictUintByteArray& d,
                                        Compression::eCompressionMethod compression);
void Decode_DICT_PROTO_UINT_BYTEARRAY(
    NByteSpan encB, DictUintByteArray& retD, Compression::eCompressionMethod compression,
    size_t maxDecompressedSize = Compression::DefaultMaxDecompressedSize);

NBytes Encode_DICT_PROTO_STRING_UINTHASHSET(const DictStringUintHashSet& d,
                                            Compression::eCompressionMethod compression);
void Decode_DICT_PROTO_STRING_UINTHASHSET(
    NByteSpan encB, DictStringUintHashSet& retD, Compression::eCompressionMethod compression,
    size_t maxDecompressedSize = Compression::DefaultMaxDecompressedSize);

NBytes Encode_DICT_PROTO_STRING_BYTEARRAYHASHSET(const DictStringByteArrayList& d,
                                                 Compression::eCompressionMethod compression);
// An element of length 0 reads back as an empty array, or as null when its length is the
// very last byte of the input.
void Decode_DICT_PROTO_STRING_BYTEARRAYHASHSET(
    NByteSpan encB, DictStringByteArrayList& retD, Compression::eCompressionMethod compression,
    size_t maxDecompressedSize = Compression::DefaultMaxDecompressedSize);

// An empty array (not null) for an empty list.
Bytes Encode_PROTO_ListByteArray(const std::vector<NBytes>& d);
// Null for null input, an empty list for empty input; the tag byte is not checked; an
// element of length 0 is an empty array; an element whose length runs past the input
// is taken up to the input's end (unlike the dictionaries, which drop a cut entry).
std::optional<std::vector<Bytes>> Decode_PROTO_ListByteArray(NByteSpan encB);

}  // namespace quarnel::Plixo
