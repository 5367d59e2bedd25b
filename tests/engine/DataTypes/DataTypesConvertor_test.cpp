/*
 * Pins the exact bytes that DataTypesConvertor gives for keys and values, the way back from those
 * bytes, and the types it refuses. Fixed cases are compared as hex text, round trips send the
 * output of ConvertValue through ConvertBack, and refusals go through ExpectUnsupported. The
 * serializer hooks are shared by the whole process, so the tests that install them run on the
 * Hooks fixture, which clears them afterwards. The last test covers ToIndex and ToBytes, which
 * join key forms into one byte string.
 */
#include "quarnel/DataTypesConvertor.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <limits>

#include "quarnel/DbCustomSerializer.h"

namespace quarnel {
namespace {

using DTC = DataTypesConvertor;

// Null gives the word null and an empty array gives an empty string, so the tables can tell the
// two apart.
std::string Hex(const NBytes& b) { return b ? BytesProcessing::ToBytesString(*b, " ") : "null"; }

// Stored in the two-byte form of its uint16_t, so Red becomes 00 07.
enum class Colour : uint16_t { Red = 7 };
// Built on char, which has no key form, so a key of this type is refused as well.
enum class Tiny : char { A = 'a' };
// With no fixed underlying type the compiler picks one. The expected 00 00 00 01 is the unsigned
// form; a signed 1 would start with 80.
enum Plain { kPlainOne = 1 };
// Has no built-in form: its values need the byte array hooks, and its keys are refused even when
// those are set.
struct UserThing {
  int id = 0;
};
// The deserializer hook answers with an int for this type, which provokes the std::bad_cast.
struct OtherThing {};

// A wrapper with a reserved name of this system's convertor.
template <class T>
struct DbXML : IDBConvertable {
  // A fixed byte, so that AB in a result shows the wrapper itself produced it.
  NBytes GetBytes() const override { return Bytes{0xAB}; }
  void SetBytes(NByteSpan bt) override { got = bt.ToNBytes(); }
  NBytes got;
};
template <class T>
struct DbMJSON {};  // reserved name, but does not store itself
// Begins with a reserved name without being one, so a convertor that matched prefixes would fail
// the test.
template <class A, class B>
struct DbCustomSerializer2 {};

// Passes only if the call throws a QuarnelException of the unsupported kind, with no inner error
// and with the type's name in the message. Any other exception type is not caught here and fails
// the calling test.
void ExpectUnsupported(const std::function<void()>& call, const std::string& nameFragment) {
  try {
    call();
    ADD_FAILURE() << "accepted; expected a refusal naming " << nameFragment;
  } catch (const QuarnelException& e) {
    EXPECT_EQ(e.kind(), eQuarnelExceptions::UNSUPPORTED_DATATYPE);
    EXPECT_FALSE(e.innerException());
    std::string what = e.what();
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(what.rfind("Unsupported data type \"", 0), 0u) << what;
    EXPECT_NE(what.find(nameFragment), std::string::npos) << what;
  }
}

class Hooks : public ::testing::Test {
 protected:
  // Runs even when a test has failed, so a hook cannot leak into later tests that expect a
  // refusal.
  void TearDown() override {
    CustomSerializator::ByteArraySerializator.Clear();
    CustomSerializator::ByteArrayDeSerializator.Clear();
    CustomSerializator::Serializator.Clear();
    CustomSerializator::Deserializator.Clear();
  }
};

// Each of these types has the same form as key and as value. Signed integers are big-endian with
// the sign bit flipped: -5 is FF FF FF FB in two's complement and becomes 7F FF FF FB, while 3
// becomes 80 00 00 03. Unsigned ones are plain big-endian, so 3u is 00 00 00 03.
TEST(DataTypesConvertor, KeyFormsOfEveryKeyType) {
  // The first three groups are stored with their bytes reversed and the last eight bytes in order,
  // so 00112233 becomes 33 22 11 00 while 8899 stays 88 99.
  Guid g = Guid::Parse("00112233-4455-6677-8899-AABBCCDDEEFF");
  // The conversions run while the table is being built, so one that throws ends the test before
  // any row is compared.
  struct Case {
    const char* what;
    NBytes key;
    NBytes value;
    const char* want;
  } cases[] = {
      {"int -5", DTC::ConvertKey(-5), DTC::ConvertValue(-5), "7F FF FF FB"},
      {"int 3", DTC::ConvertKey(3), DTC::ConvertValue(3), "80 00 00 03"},
      {"uint", DTC::ConvertKey(3u), DTC::ConvertValue(3u), "00 00 00 03"},
      {"byte", DTC::ConvertKey(uint8_t{7}), DTC::ConvertValue(uint8_t{7}), "07"},
      {"sbyte", DTC::ConvertKey(int8_t{-1}), DTC::ConvertValue(int8_t{-1}), "7F"},
      {"short", DTC::ConvertKey(int16_t{-2}), DTC::ConvertValue(int16_t{-2}), "7F FE"},
      {"ushort", DTC::ConvertKey(uint16_t{7}), DTC::ConvertValue(uint16_t{7}), "00 07"},
      {"enum over ushort", DTC::ConvertKey(Colour::Red), DTC::ConvertValue(Colour::Red), "00 07"},
      {"plain enum", DTC::ConvertKey(kPlainOne), DTC::ConvertValue(kPlainOne), "00 00 00 01"},
      {"long", DTC::ConvertKey(int64_t{-1}), DTC::ConvertValue(int64_t{-1}),
       "7F FF FF FF FF FF FF FF"},
      {"long long", DTC::ConvertKey(-1LL), DTC::ConvertValue(-1LL), "7F FF FF FF FF FF FF FF"},
      {"ulong", DTC::ConvertKey(258ULL), DTC::ConvertValue(uint64_t{258}),
       "00 00 00 00 00 00 01 02"},
      {"float", DTC::ConvertKey(1.5f), DTC::ConvertValue(1.5f), "AD 16 E3 60"},
      {"double", DTC::ConvertKey(1.5), DTC::ConvertValue(1.5), "81 44 05 54 3D F7 29 C0 00"},
      {"decimal", DTC::ConvertKey(Decimal(1)), DTC::ConvertValue(Decimal(1)),
       "DE 03 3B 2E 3C 9F D0 80 3C E8 00 00 00 00 01"},
      {"date-time", DTC::ConvertKey(DateTime(2020, 1, 1)), DTC::ConvertValue(DateTime(2020, 1, 1)),
       "08 D7 8E 4D 8B 7C 00 00"},
      {"char", DTC::ConvertKey(u'A'), DTC::ConvertValue(u'A'), "41 00"},
      {"guid", DTC::ConvertKey(g), DTC::ConvertValue(g),
       "33 22 11 00 55 44 77 66 88 99 AA BB CC DD EE FF"},
      {"text", DTC::ConvertKey(std::string("ab")), DTC::ConvertValue(std::string("ab")), "61 62"},
      {"text literal", DTC::ConvertKey("ab"), DTC::ConvertValue(std::string_view("ab")), "61 62"},
      {"empty text", DTC::ConvertKey(std::string()), DTC::ConvertValue(std::string()), ""},
      {"DbUTF8", DTC::ConvertKey(DbUTF8("AB")), DTC::ConvertValue(DbUTF8("AB")), "41 42"},
      {"DbAscii", DTC::ConvertKey(DbAscii("\xC3\xA9")), DTC::ConvertValue(DbAscii("\xC3\xA9")),
       "3F"},
      {"DbUnicode", DTC::ConvertKey(DbUnicode("AB")), DTC::ConvertValue(DbUnicode("AB")),
       "41 00 42 00"},
      {"bytes", DTC::ConvertKey(Bytes{1, 2}), DTC::ConvertValue(Bytes{1, 2}), "01 02"},
      {"empty bytes", DTC::ConvertKey(Bytes{}), DTC::ConvertValue(Bytes{}), ""},
      {"null bytes", DTC::ConvertKey(NBytes()), DTC::ConvertValue(NBytes()), "null"},
      {"null text", DTC::ConvertKey(std::optional<std::string>()),
       DTC::ConvertValue(std::optional<std::string>()), "null"},
      {"present optional text", DTC::ConvertKey(std::optional<std::string>("a")),
       DTC::ConvertValue(std::optional<std::string>("a")), "61"},
      {"null C string", DTC::ConvertKey(static_cast<const char*>(nullptr)),
       DTC::ConvertValue(static_cast<const char*>(nullptr)), "null"},
      {"DbUTF8 of null", DTC::ConvertKey(DbUTF8(std::nullopt)),
       DTC::ConvertValue(DbUTF8(std::nullopt)), "null"},
      {"empty optional key", DTC::ConvertKey(std::optional<int>()),
       DTC::ConvertValue(std::optional<int>()), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(c.key), c.want) << c.what;
    EXPECT_EQ(Hex(c.value), c.want) << c.what << " (value)";
  }
  // Byte-wise order has to follow numeric order. Here 7F sorts before 80; without the flipped sign
  // bit -5 would start with FF and sort after 3.
  EXPECT_TRUE(BytesProcessing::IfStringArraySmallerThen(*DTC::ConvertKey(-5), *DTC::ConvertKey(3)));
}

// Several of these are fine as values but not as keys. An optional<int> that holds a number is
// refused here, although an empty one gives a null key.
TEST(DataTypesConvertor, RefusedKeys) {
  ExpectUnsupported([] { DTC::ConvertKey(std::optional<int>(5)); }, "optional<int>");
  ExpectUnsupported([] { DTC::ConvertKey(true); }, "bool");
  ExpectUnsupported([] { DTC::ConvertKey(std::optional<bool>(true)); }, "optional<bool>");
  ExpectUnsupported([] { DTC::ConvertKey(std::any(1)); }, "any");
  ExpectUnsupported([] { DTC::ConvertKey(UserThing{}); }, "UserThing");
  ExpectUnsupported([] { DTC::ConvertKey(std::optional<UserThing>(UserThing{})); }, "UserThing");
  ExpectUnsupported([] { DTC::ConvertKey(DbCustomSerializer<int>()); }, "DbCustomSerializer<int>");
  // Enumerations are converted as their underlying type, but the message has to name the
  // enumeration and not char.
  ExpectUnsupported([] { DTC::ConvertKey(Tiny::A); }, "Tiny");
  // Plain char is a distinct type from int8_t and uint8_t, which are both accepted as keys, and
  // from char16_t.
  ExpectUnsupported([] { DTC::ConvertKey('a'); }, "char");
}

// A present optional number is a 01 byte followed by the plain form: optional<int>(5) gives 01 and
// then 80 00 00 05. An optional bool has no such marker and is just 00 or 01. An empty optional
// gives null instead of a marker byte.
TEST(DataTypesConvertor, ValueOnlyFormsAndNullValues) {
  struct Case {
    const char* what;
    NBytes value;
    const char* want;
  } cases[] = {
      {"bool", DTC::ConvertValue(true), "01"},
      {"optional bool", DTC::ConvertValue(std::optional<bool>(false)), "00"},
      {"optional bool null", DTC::ConvertValue(std::optional<bool>()), "null"},  // not 02
      {"optional int", DTC::ConvertValue(std::optional<int>(5)), "01 80 00 00 05"},
      {"optional int null", DTC::ConvertValue(std::optional<int>()), "null"},
      {"optional long long", DTC::ConvertValue(std::optional<long long>(1)),
       "01 80 00 00 00 00 00 00 01"},
      {"optional byte", DTC::ConvertValue(std::optional<uint8_t>(7)), "01 07"},
      {"optional sbyte", DTC::ConvertValue(std::optional<int8_t>(0)), "01 80"},
      {"optional short", DTC::ConvertValue(std::optional<int16_t>(1)), "01 80 01"},
      {"optional ushort", DTC::ConvertValue(std::optional<uint16_t>(1)), "01 00 01"},
      {"optional uint", DTC::ConvertValue(std::optional<uint32_t>(1)), "01 00 00 00 01"},
      {"optional ulong", DTC::ConvertValue(std::optional<uint64_t>(1)),
       "01 00 00 00 00 00 00 00 01"},
      {"optional float", DTC::ConvertValue(std::optional<float>(1.5f)), "01 AD 16 E3 60"},
      {"optional double", DTC::ConvertValue(std::optional<double>(0.0)),
       "01 81 44 00 00 00 00 00 00 00"},
      {"optional decimal", DTC::ConvertValue(std::optional<Decimal>(Decimal(1))),
       "01 DE 03 3B 2E 3C 9F D0 80 3C E8 00 00 00 00 01"},
      {"optional date-time", DTC::ConvertValue(std::optional<DateTime>(DateTime(0))),
       "01 00 00 00 00 00 00 00 00"},
      {"optional char", DTC::ConvertValue(std::optional<char16_t>(u'A')), "01 41 00"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(c.value), c.want) << c.what;
}

// Compares with ==, so a value that is not equal to itself, such as NaN, could not be used here.
template <class T>
void ExpectRoundTrips(std::initializer_list<T> values) {
  for (const T& v : values) {
    // Kept as a named variable and passed on as an lvalue, because ConvertBack may take over the
    // buffer of an rvalue and the bytes are needed again below.
    NBytes stored = DTC::ConvertValue(v);
    T back = DTC::ConvertBack<T>(stored);
    EXPECT_TRUE(back == v) << typeid(T).name() << " " << Hex(stored);
    // ConvertKey refuses bool and optionals that hold a number, so the check that key and value
    // forms agree leaves these types out.
    if constexpr (!datatypes_detail::IsOptional<T> && !std::is_same_v<T, bool>) {
      EXPECT_EQ(Hex(DTC::ConvertKey(v)), Hex(stored));
    }
  }
}

TEST(DataTypesConvertor, EveryTypeRoundTripsWithItsBoundaries) {
  ExpectRoundTrips<uint8_t>({0, 1, 255});
  ExpectRoundTrips<int8_t>({-128, -1, 0, 127});
  ExpectRoundTrips<int16_t>({INT16_MIN, -1, 0, INT16_MAX});
  ExpectRoundTrips<uint16_t>({0, UINT16_MAX});
  // The limits map to the ends of the byte range: INT32_MIN becomes 00 00 00 00 and INT32_MAX
  // becomes FF FF FF FF.
  ExpectRoundTrips<int32_t>({INT32_MIN, -1, 0, INT32_MAX});
  ExpectRoundTrips<uint32_t>({0, UINT32_MAX});
  ExpectRoundTrips<int64_t>({INT64_MIN, -1, 0, INT64_MAX});
  // On some platforms int64_t is long, which makes long long a different C++ type that the
  // convertor has to recognise separately. The same goes for the unsigned pair.
  ExpectRoundTrips<long long>({LLONG_MIN, 0, LLONG_MAX});
  ExpectRoundTrips<uint64_t>({0, UINT64_MAX});
  ExpectRoundTrips<unsigned long long>({0, ULLONG_MAX});
  ExpectRoundTrips<bool>({true, false});
  // Floats and doubles keep 7 and 15 digits; these values survive exactly.
  ExpectRoundTrips<float>({0.0f, 1.5f, -2.0f, 123.456f, 0.001f, 3.402823e38f,
                           std::numeric_limits<float>::denorm_min()});
  // Rounded to 15 digits, DBL_MAX is 1.79769313486232e308, slightly above the largest double. The
  // case holds only if decoding gives back DBL_MAX and not infinity.
  ExpectRoundTrips<double>(
      {0.0, 0.1, -1e300, DBL_MAX, -DBL_MAX, std::numeric_limits<double>::denorm_min()});
  ExpectRoundTrips<Decimal>({Decimal(0), Decimal::Parse("-79228162514264337593543950335"),
                             Decimal::Parse("79228162514264337593543950335"),
                             Decimal::Parse("0.0000000000000000000000000001")});
  ExpectRoundTrips<DateTime>({DateTime::MinValue(), DateTime::MaxValue(), DateTime(2020, 1, 1)});
  // The zero character is a real value and must not be confused with null.
  ExpectRoundTrips<char16_t>({u'A', u'\u20AC', char16_t{0xFFFD}, char16_t{0}});
  ExpectRoundTrips<Guid>({Guid(), Guid::Parse("00112233-4455-6677-8899-AABBCCDDEEFF")});
  // The last text mixes one-byte, two-byte and four-byte UTF-8 sequences.
  ExpectRoundTrips<std::string>({"", "ab", "a\xC3\xA9\xF0\x9F\x98\x80"});
  ExpectRoundTrips<Bytes>({Bytes{}, Bytes{0, 0xFF}});
  // Null and empty compare as different, so this fails if either one turns into the other. The
  // optional text below is held to the same rule.
  ExpectRoundTrips<NBytes>({NBytes(), NBytes(Bytes{}), NBytes(Bytes{1})});
  ExpectRoundTrips<std::optional<std::string>>({std::nullopt, std::string(), std::string("x")});
  // INT32_MIN is stored as 01 00 00 00 00. Only the leading 01 sets it apart from five zero bytes,
  // which decode as null.
  ExpectRoundTrips<std::optional<int>>({std::nullopt, INT32_MIN, 0});
  ExpectRoundTrips<std::optional<bool>>({std::nullopt, true, false});
  ExpectRoundTrips<std::optional<uint8_t>>({std::nullopt, 0, 255});
  ExpectRoundTrips<std::optional<int8_t>>({std::nullopt, -128});
  ExpectRoundTrips<std::optional<int16_t>>({std::nullopt, INT16_MIN});
  ExpectRoundTrips<std::optional<uint16_t>>({std::nullopt, UINT16_MAX});
  ExpectRoundTrips<std::optional<uint32_t>>({std::nullopt, UINT32_MAX});
  ExpectRoundTrips<std::optional<int64_t>>({std::nullopt, INT64_MIN});
  ExpectRoundTrips<std::optional<uint64_t>>({std::nullopt, UINT64_MAX});
  ExpectRoundTrips<std::optional<float>>({std::nullopt, -2.0f});
  ExpectRoundTrips<std::optional<double>>({std::nullopt, DBL_MAX});
  ExpectRoundTrips<std::optional<Decimal>>({std::nullopt, Decimal(-5)});
  ExpectRoundTrips<std::optional<DateTime>>({std::nullopt, DateTime::MaxValue()});
  ExpectRoundTrips<std::optional<char16_t>>({std::nullopt, u'z'});
  // Neither 0 nor 65535 has an enumerator; the conversion works on the number and does not check
  // for names.
  ExpectRoundTrips<Colour>({Colour::Red, Colour{0}, Colour{65535}});
  ExpectRoundTrips<Plain>({kPlainOne});

  // The wrappers are compared through the text they hold, which also lets a null text match a null
  // text.
  auto wrapped = [](auto w) {
    using W = decltype(w);
    W back = DTC::ConvertBack<W>(DTC::ConvertValue(w));
    EXPECT_EQ(back.Get(), w.Get()) << typeid(W).name();
  };
  wrapped(DbUTF8("a\xC3\xA9"));
  // Plain ASCII only, because other characters are stored as a question mark and would not come
  // back.
  wrapped(DbAscii("ab"));
  wrapped(DbUnicode("a\xF0\x9F\x98\x80"));
  wrapped(DbUTF8(std::nullopt));
  wrapped(DbUnicode(""));
}

TEST(DataTypesConvertor, DecodingNullEmptyAndMalformedBytes) {
  // Null decodes to the default of a plain type, such as 0 or an empty text, and to an empty
  // optional where the type can express null.
  const NBytes null;
  EXPECT_EQ(DTC::ConvertBack<int>(null), 0);
  EXPECT_EQ(DTC::ConvertBack<std::string>(null), "");
  EXPECT_EQ(DTC::ConvertBack<std::optional<std::string>>(null), std::nullopt);
  EXPECT_EQ(DTC::ConvertBack<NBytes>(null), std::nullopt);
  EXPECT_EQ(DTC::ConvertBack<Bytes>(null), Bytes());
  EXPECT_EQ(DTC::ConvertBack<std::optional<int>>(null), std::nullopt);
  EXPECT_EQ(DTC::ConvertBack<Colour>(null), Colour{0});
  EXPECT_EQ(DTC::ConvertBack<DbUTF8>(null).Get(), std::nullopt);
  EXPECT_EQ(DTC::ConvertBack<UserThing>(null).id, 0);  // no hook needed for null

  // Empty bytes are a present but empty value for types that can be null, unlike the null input
  // above.
  EXPECT_EQ(DTC::ConvertBack<std::optional<std::string>>(Bytes{}), std::string());
  EXPECT_EQ(DTC::ConvertBack<NBytes>(Bytes{}), Bytes{});
  // A first byte of 0 marks null, whatever follows it.
  EXPECT_EQ(DTC::ConvertBack<std::optional<int>>(Bytes{0, 0, 0, 0, 0}), std::nullopt);
  // The marker says present, but only three of the four number bytes follow. An optional reads
  // such short input as null, while the plain int below throws.
  EXPECT_EQ(DTC::ConvertBack<std::optional<int>>(Bytes{1, 0x80, 0, 0}), std::nullopt);
  EXPECT_THROW(DTC::ConvertBack<int>(Bytes{0x80, 0}), std::out_of_range);
  // A Guid needs exactly 16 bytes, so one fewer and one more are both refused.
  EXPECT_THROW(DTC::ConvertBack<Guid>(Bytes(15)), std::invalid_argument);
  EXPECT_THROW(DTC::ConvertBack<Guid>(Bytes(17)), std::invalid_argument);
  // FF can never occur in UTF-8, so it is replaced by U+FFFD, which is EF BF BD, and the rest of
  // the text is kept.
  EXPECT_EQ(DTC::ConvertBack<std::string>(Bytes{0x61, 0xFF}), "a\xEF\xBF\xBD");

  // Bytes handed over as rvalues move through without a copy.
  Bytes big(1000, 7);
  // The address is taken before the move. Finding it again in the result proves that the buffer
  // itself was handed over.
  const uint8_t* data = big.data();
  Bytes back = DTC::ConvertBack<Bytes>(std::move(big));
  EXPECT_EQ(back.data(), data);
  NBytes nbig(Bytes(10, 1));
  const uint8_t* ndata = nbig->data();
  EXPECT_EQ(DTC::ConvertBack<NBytes>(std::move(nbig))->data(), ndata);

  DTC::InitDict();
  DTC::InitDict();  // a second call changes nothing
  EXPECT_EQ(Hex(DTC::ConvertKey(3)), "80 00 00 03");
  // Which of the two types stands behind int64_t depends on the platform, so either is accepted.
  EXPECT_TRUE(DTC::TYPE_LONG == typeid(long long) || DTC::TYPE_LONG == typeid(long));
  EXPECT_TRUE(DTC::TYPE_INT_NULL == typeid(std::optional<int>));
}

TEST_F(Hooks, UserTypesGoThroughTheByteArrayHooks) {
  // Must run before the hooks are set: without them a user type is refused in both directions.
  ExpectUnsupported([] { DTC::ConvertValue(UserThing{3}); }, "UserThing");
  ExpectUnsupported([] { DTC::ConvertBack<UserThing>(Bytes{3}); }, "UserThing");

  // Tries the known types one after another. The final throw matters too, since the long double
  // case below expects that very exception to come through.
  CustomSerializator::ByteArraySerializator.Set([](const ObjectRef& o) -> NBytes {
    if (auto* u = o.As<UserThing>()) return Bytes{static_cast<uint8_t>(u->id)};
    if (auto* g = o.As<Guid>()) return g->ToByteArray();
    if (auto* c = o.As<Colour>()) return Bytes{0xC0, static_cast<uint8_t>(*c)};
    throw std::runtime_error("hook: unknown type");
  });
  // The hook gets the wanted type and must return a std::any holding exactly that type; the 42 for
  // OtherThing breaks this on purpose.
  CustomSerializator::ByteArrayDeSerializator.Set([](ByteSpan b, std::type_index t) -> std::any {
    if (t == typeid(UserThing)) return UserThing{b[0]};
    if (t == typeid(std::optional<Colour>)) return std::optional<Colour>(Colour{b[1]});
    if (t == typeid(OtherThing)) return 42;  // a result of another type
    throw std::logic_error("hook: cannot read");
  });

  EXPECT_EQ(Hex(DTC::ConvertValue(UserThing{9})), "09");
  EXPECT_EQ(DTC::ConvertBack<UserThing>(Bytes{9}).id, 9);
  // An optional enumeration is not an enumeration: as a value it goes to the hooks.
  EXPECT_EQ(Hex(DTC::ConvertValue(std::optional<Colour>(Colour::Red))), "C0 07");
  // Writing hands the hook the Colour inside the optional, but reading asks for optional<Colour>,
  // so the two hooks test for different types. The value sits in the second byte, after C0.
  EXPECT_EQ(DTC::ConvertBack<std::optional<Colour>>(Bytes{0xC0, 7}), Colour::Red);
  // As a plain value a Guid has a built-in form; in an optional it goes to the hook, so the result
  // is 16 bare bytes with no 01 marker.
  EXPECT_EQ(Hex(DTC::ConvertValue(std::optional<Guid>(Guid()))),
            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  // The universal object type is refused even with both hooks set.
  ExpectUnsupported([] { DTC::ConvertValue(std::any(UserThing{})); }, "any");
  ExpectUnsupported([] { DTC::ConvertBack<std::any>(Bytes{1}); }, "any");
  // A hook's own failure reaches the caller as it is; a result of another type fails.
  EXPECT_THROW(DTC::ConvertValue(1.5L), std::runtime_error);
  EXPECT_THROW(DTC::ConvertBack<std::optional<long double>>(Bytes{1}), std::logic_error);
  EXPECT_THROW(DTC::ConvertBack<int*>(Bytes{1}), std::logic_error);
  EXPECT_THROW(DTC::ConvertBack<OtherThing>(Bytes{1}), std::bad_cast);
  // The hook has no branch for optional<UserThing>, so this works only because it is asked for
  // UserThing itself, unlike the optional enumeration above.
  EXPECT_EQ(DTC::ConvertBack<std::optional<UserThing>>(Bytes{4})->id, 4);
  // Keys never reach the hooks.
  ExpectUnsupported([] { DTC::ConvertKey(UserThing{}); }, "UserThing");
}

// Reserved wrappers are recognised by template name, whatever the type argument is, and then write
// and read their own bytes through GetBytes and SetBytes. No byte array hook is set in this test.
TEST_F(Hooks, ReservedWrappersStoreThemselves) {
  EXPECT_TRUE(DTC::IsReservedWrapperName(typeid(DbCustomSerializer<UserThing>)));
  EXPECT_TRUE(DTC::IsReservedWrapperName(typeid(DbXML<int>)));
  EXPECT_FALSE(DTC::IsReservedWrapperName(typeid(DbCustomSerializer2<int, int>)));
  EXPECT_FALSE(DTC::IsReservedWrapperName(typeid(DbUTF8)));

  EXPECT_EQ(Hex(DTC::ConvertValue(DbXML<UserThing>())), "AB");
  EXPECT_EQ(DTC::ConvertBack<DbXML<UserThing>>(Bytes{1, 2}).got, (Bytes{1, 2}));
  // A reserved name on a type that does not store itself is a type mismatch.
  EXPECT_THROW(DTC::ConvertValue(DbMJSON<int>()), std::bad_cast);
  EXPECT_THROW(DTC::ConvertBack<DbMJSON<int>>(Bytes{1}), std::bad_cast);

  CustomSerializator::Serializator.Set(
      [](const ObjectRef& o) { return "id=" + std::to_string(o.As<UserThing>()->id); });
  int reads = 0;
  // Counts its calls, which is how the test sees when reading happens. The prefix "id=" is three
  // characters long, so substr(3) leaves "12".
  CustomSerializator::Deserializator.Set(
      [&reads](std::string_view s, std::type_index t) -> std::any {
        ++reads;
        if (t != typeid(UserThing)) return std::string("wrong");
        return UserThing{std::stoi(std::string(s.substr(3)))};
      });
  // Building the wrapper from an object already calls the Serializator, so that hook has to be set
  // first.
  DbCustomSerializer<UserThing> w = UserThing{12};
  NBytes stored = DTC::ConvertValue(w);
  EXPECT_EQ(Hex(stored), "69 64 3D 31 32");  // "id=12"
  auto back = DTC::ConvertBack<DbCustomSerializer<UserThing>>(stored);
  EXPECT_EQ(reads, 0);  // nothing is read until Get
  // The stored text can be looked at without running the Deserializator.
  EXPECT_EQ(back.SerializedObject(), "id=12");
  EXPECT_EQ(back.Get().id, 12);
  EXPECT_EQ(back.Get().id, 12);
  EXPECT_EQ(reads, 2);  // and nothing is cached
}

// A composite key is one region byte followed by the key form of each part. Parts are looser than
// single keys: an optional<int> holding 7 is accepted here, though ConvertKey refuses it.
TEST(DataTypesConvertor, CompositeKeys) {
  EXPECT_EQ(Hex(BytesProcessing::ToIndex(2, 7)), "02 80 00 00 07");
  EXPECT_EQ(Hex(BytesProcessing::ToIndex(2)), "02");
  EXPECT_EQ(Hex(BytesProcessing::ToIndex(uint8_t{255})), "FF");
  // The parts are joined with no lengths or separators: 01 for the region, eight bytes for -1, 61
  // for the text, then 01 02.
  EXPECT_EQ(Hex(BytesProcessing::ToIndex(1, int64_t{-1}, std::string("a"), Bytes{1, 2})),
            "01 7F FF FF FF FF FF FF FF 61 01 02");
  // An optional part counts as the value it holds.
  EXPECT_EQ(Hex(BytesProcessing::ToIndex(3, std::optional<int>(7))), "03 80 00 00 07");
  // The nearest values outside 1 to 255 and a negative one. Cutting the number down to a byte
  // first would let 256 pass as 0 and -1 as 255.
  for (int bad : {0, 256, -1}) {
    try {
      BytesProcessing::ToIndex(bad, 1);
      ADD_FAILURE() << bad;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "QuarnelIndex: 1-255 is an allowed index region!");
    }
  }
  EXPECT_THROW(BytesProcessing::ToIndex(uint8_t{0}), std::runtime_error);
  // A null part has no bytes to add, so it is refused instead of being skipped.
  EXPECT_THROW(BytesProcessing::ToIndex(1, std::optional<int>()), std::invalid_argument);
  EXPECT_THROW(BytesProcessing::ToIndex(1, NBytes()), std::invalid_argument);
  ExpectUnsupported([] { BytesProcessing::ToIndex(1, UserThing{}); }, "UserThing");

  // There is no region byte here, so the leading 5 is an ordinary four-byte int.
  EXPECT_EQ(Hex(BytesProcessing::ToBytes(5, "ab")), "80 00 00 05 61 62");
  // A null first part makes the whole result null, even though a 5 follows. A null in a later
  // place throws, as the last check shows.
  EXPECT_EQ(Hex(BytesProcessing::ToBytes(std::optional<int>(), 5)), "null");
  EXPECT_EQ(Hex(BytesProcessing::ToBytes()), "null");
  EXPECT_THROW(BytesProcessing::ToBytes(1, std::optional<int>()), std::invalid_argument);
}

}  // namespace
}  // namespace quarnel
