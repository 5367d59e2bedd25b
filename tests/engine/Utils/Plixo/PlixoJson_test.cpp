/*
 * Checks the JSON writer and reader against each other and against fixed texts. A JsonEncoder
 * collects named properties, with callbacks writing the unnamed values inside lists and
 * dictionaries, and GetJSON turns them into text. A JsonDecoder then walks that text with one
 * moving position: GetDictionary yields a name, and the loop body takes the value before the next
 * name is read. Date tests give both sides the same JsonSettings, since the date style decides how
 * a value is written and read. Random and damaged texts extend the fixed cases, and the fixture
 * pins the time zone that local dates depend on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <random>
#include <vector>

#include "Utils/Plixo/JsonDecoder.h"
#include "Utils/Plixo/JsonEncoder.h"
#include "support/engine/Seeds.h"

namespace quarnel::Plixo {
namespace {

using Style = JsonSettings::DateTimeStyle;
using Actions = std::vector<JsonEncoder::Action>;
using ActionDict = OrderedDictionary<std::string, JsonEncoder::Action>;

// Local time two and a half hours ahead of universal time, all year.
class PlixoJson : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    hadTz_ = tz != nullptr;
    if (hadTz_) saved_ = tz;
    // In POSIX form the minus sign means east of Greenwich, so 02:30 local is midnight universal.
    // The expected date texts below rely on this.
    setenv("TZ", "QVT-02:30", 1);
    tzset();
  }
  void TearDown() override {
    // TearDown restores the earlier state exactly: a TZ that was not set is removed again, not
    // left as an empty text.
    if (hadTz_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string saved_;
  bool hadTz_ = false;
};

// Returns a new object on each call. GetJSON can change the settings it shares, so one object used
// for several cases could carry a layout from one to the next.
std::shared_ptr<JsonSettings> Dates(Style style) {
  auto s = std::make_shared<JsonSettings>();
  s->DateFormat = style;
  return s;
}

const DateTime k2020Utc(2020, 1, 1, 0, 0, 0, 0, DateTime::Kind::Utc);

TEST_F(PlixoJson, EncoderWritesEachCase) {
  struct Case {
    const char* name;
    std::function<void(JsonEncoder&)> add;
    std::string json;
    Style dates = Style::Default;
  };
  const Guid g = Guid::Parse("00112233-4455-6677-8899-aabbccddeeff");
  const std::vector<Case> cases = {
      {"empty", [](JsonEncoder&) {}, "{}"},
      {"two properties", [](JsonEncoder& e) { e.Add("a", 1).Add("b", "x"); }, R"({"a":1,"b":"x"})"},
      {"null text left out",
       [](JsonEncoder& e) { e.Add("s", std::optional<std::string>()).Add("n", 2); }, R"({"n":2})"},
      {"null pointers left out",
       [](JsonEncoder& e) {
         // The casts and typed empties choose the overload under test. Each of these named values
         // vanishes together with its name.
         e.Add("p", static_cast<const char*>(nullptr))
             .Add("b", NBytes())
             .Add("o", std::optional<int>());
         e.Add("k", true);
       },
       R"({"k":true})"},
      {"smallest date named is left out, unnamed is written",
       [](JsonEncoder& e) {
         e.Add("d", DateTime::MinValue());
         // An action writes one unnamed value when the encoder runs it. An element cannot be
         // dropped as a named property can, so tick 0 is written, as its distance in ticks from
         // 1970.
         e.Add("l", Actions{[&] { e.Add(DateTime::MinValue()); }});
       },
       R"({"l":[-621355968000000000]})", Style::EpochTime},
      {"escapes only backslash and quote", [](JsonEncoder& e) { e.Add("t", "q\"b\\n\nz"); },
       "{\"t\":\"q\\\"b\\\\n\nz\"}"},
      {"named list of actions, empty list, null list",
       [](JsonEncoder& e) {
         e.Add("l", Actions{[&] { e.Add(1); }, [&] { e.Add(2); }});
         e.Add("e", Actions{});
         // A null list as an element becomes the word null, whereas an empty list under a name
         // stays as [].
         e.Add("z", Actions{[&] { e.Add(static_cast<const Actions*>(nullptr)); }});
       },
       R"({"l":[1,2],"e":[],"z":[null]})"},
      {"named dictionary of actions",
       [](JsonEncoder& e) {
         e.Add("d", ActionDict{{"x", [&] { e.Add(1); }}, {"y", [&] { e.Add(2); }}});
       },
       R"({"d":{"x":1,"y":2}})"},
      {"generic sequence and dictionary",
       [](JsonEncoder& e) {
         std::vector<int> v{3, 4};
         // The callback writes each element through the same encoder. For the dictionary below,
         // the integer keys become quoted names, 7 giving "7".
         e.Add("v", v, [&](int x) { e.Add(x); });
         OrderedDictionary<int, std::string> m{{7, "a"}, {-1, "b"}};
         e.Add("m", m, [&](const std::string& x) { e.Add(x); });
       },
       R"({"v":[3,4],"m":{"7":"a","-1":"b"}})"},
      {"numbers",
       [](JsonEncoder& e) {
         // An int8_t has to come out as a number, not as a character. The other two are the
         // largest unsigned and the smallest signed 64-bit values.
         e.Add("i", int8_t{-5})
             .Add("u", uint64_t{18446744073709551615u})
             .Add("l", int64_t{INT64_MIN});
         // The float gives 0.1, not the longer digits it would show when widened to double, and
         // the decimal keeps its trailing zero.
         e.Add("f", 0.1f).Add("d", 0.1).Add("m", Decimal::Parse("1.50")).Add("n", -2.5e-300);
       },
       R"({"i":-5,"u":18446744073709551615,"l":-9223372036854775808,"f":0.1,"d":0.1,"m":1.50,"n":-2.5e-300})"},
      {"texts of other types",
       [g](JsonEncoder& e) {
         // The character is written as UTF-8 and the bytes as base64. FB FF 00 splits into the
         // six-bit values 62, 63, 60 and 0, which are "+/8A".
         e.Add("c", u'\u00E9').Add("g", g).Add("b", Bytes{0xFB, 0xFF, 0x00});
         // One day, three hours and five ticks, negated. A tick is 100 ns, so the fraction is
         // .0000005. The 90 minutes below show that the day and fraction parts are left out when
         // they are zero.
         e.Add("t", TimeSpan(-(TimeSpan::TicksPerDay + 3 * TimeSpan::TicksPerHour + 5)));
         e.Add("z", TimeSpan::FromMinutes(90));
       },
       "{\"c\":\"\xC3\xA9\",\"g\":\"00112233-4455-6677-8899-aabbccddeeff\",\"b\":\"+/8A\","
       "\"t\":\"-1.03:00:00.0000005\",\"z\":\"01:30:00\"}"},
      {"date default", [](JsonEncoder& e) { e.Add("d", k2020Utc); },
       R"({"d":"\/Date(15778368000000000)\/"})"},
      {"date epoch", [](JsonEncoder& e) { e.Add("d", k2020Utc); }, R"({"d":15778368000000000})",
       Style::EpochTime},
      {"local date epoch",
       [](JsonEncoder& e) { e.Add("d", DateTime(2020, 1, 1, 2, 30, 0, 0, DateTime::Kind::Local)); },
       R"({"d":15778368000000000})", Style::EpochTime},
      {"date iso of each kind",
       [](JsonEncoder& e) {
         // The extra tick shows that all seven decimals are kept. The ending tells the kinds
         // apart: Z for universal, an offset for local, none for unspecified.
         e.Add("u", DateTime(k2020Utc.Ticks() + 1, DateTime::Kind::Utc));
         e.Add("l", DateTime(2020, 1, 1, 2, 30, 0, 0, DateTime::Kind::Local));
         e.Add("n", DateTime(2020, 1, 1, 2, 30, 0, 0, DateTime::Kind::Unspecified));
       },
       R"({"u":"2020-01-01T00:00:00.0000001Z","l":"2020-01-01T02:30:00.0000000+02:30","n":"2020-01-01T02:30:00.0000000"})",
       Style::ISO},
      {"date javascript",
       [](JsonEncoder& e) { e.Add("l", DateTime(2020, 1, 1, 2, 30, 0, 0, DateTime::Kind::Local)); },
       R"({"l":"2020-01-01T00:00:00.0000000Z"})", Style::Javascript},
  };
  for (const auto& c : cases) {
    JsonEncoder e(Dates(c.dates));
    c.add(e);
    EXPECT_EQ(e.GetJSON(), c.json) << c.name;
  }
}

// Adds properties without opening a brace itself. Passed to the constructor, they go straight into
// the outermost object; passed to Add, they are wrapped in an object of their own.
struct Inner : IJsonEncoder {
  void PlixoJsonEncode(JsonEncoder& e) const override { e.Add("x", 1).Add("y", "z"); }
};

TEST_F(PlixoJson, ObjectsNestAndTheTextFreezesAtTheFirstGetJSON) {
  Inner inner;
  JsonEncoder e(&inner);
  e.Add("o", &inner).Add("none", static_cast<const IJsonEncoder*>(nullptr));
  e.Add("arr",
        Actions{[&] { e.Add(inner); }, [&] { e.Add(static_cast<const IJsonEncoder*>(nullptr)); }});
  const std::string first = e.GetJSON();
  EXPECT_EQ(first, R"({"x":1,"y":"z","o":{"x":1,"y":"z"},"arr":[{"x":1,"y":"z"},null]})");
  // This property comes after the text was built, so the second GetJSON returns the same text
  // without it.
  e.Add("late", 1);
  EXPECT_EQ(e.GetJSON(), first);
}

TEST_F(PlixoJson, PrettifyPutsEveryPropertyAndElementOnItsOwnLine) {
  auto settings = std::make_shared<JsonSettings>();
  JsonEncoder e(settings);
  e.Add("a", 1).Add("b", Actions{[&] { e.Add(1); }, [&] { e.Add(2); }});
  EXPECT_EQ(e.GetJSON(JsonSettings::JsonStringStyle::Prettify),
            "{\n\t\"a\":1,\n\t\"b\":\n\t[\n\t\t1,\n\t\t2\n\t]\n}");
  // Asking for a style stores it in the caller's settings object. The next call shows that the
  // layout can still change after the first GetJSON, although the content is fixed.
  EXPECT_EQ(settings->JsonStringFormat, JsonSettings::JsonStringStyle::Prettify);  // shared
  EXPECT_EQ(e.GetJSON(JsonSettings::JsonStringStyle::Default), R"({"a":1,"b":[1,2]})");

  // A string ending in a backslash keeps the spaces of the strings after it.
  JsonEncoder s;
  s.Add("p", "c:\\").Add("q", "a b");
  EXPECT_EQ(s.Prettify(), "{\n\t\"p\":\"c:\\\\\",\n\t\"q\":\"a b\"\n}");
}

TEST_F(PlixoJson, DecoderWalksWhatTheEncoderWrote) {
  JsonEncoder e;
  e.Add("a", 1).Add("b", "x\"y\\z").Add("n", std::optional<int>());
  e.Add("arr", Actions{[&] { e.Add(1); }, [&] { e.Add(2); }, [&] { e.Add(3); }});
  // The brackets and the quote inside the first element are plain text. SkipValue has to ignore
  // them and still match the nested list's brackets to find the end of the value.
  e.Add("skip", Actions{[&] { e.Add("]}\"["); }, [&] { e.Add(Actions{[&] { e.Add(4); }}); }});
  e.Add("empty", Actions{}).Add("eo", ActionDict{}).Add("last", true);
  std::string text = e.GetJSON();
  std::string unnamedNull = R"({"v":null,"w":5})";

  JsonDecoder d(text);
  std::vector<std::string> names;
  std::vector<int64_t> items;
  int emptyItems = 0;
  // The range and the getters move the same position in d. Every name that appears has a branch
  // that takes its value, which leaves d at the next name.
  for (const std::string& name : d.GetDictionary<std::string>(false)) {
    names.push_back(name);
    if (name == "a") {
      EXPECT_EQ(d.GetInt(), 1);
    }
    if (name == "b") {
      EXPECT_EQ(d.GetString(), "x\"y\\z");
    }
    if (name == "arr")
      for (int one : d.GetList(false)) items.push_back(d.GetLong() * one);
    if (name == "skip") d.SkipValue();
    if (name == "empty")
      for (int one : d.GetList(false)) emptyItems += one;
    if (name == "eo") {
      for (const std::string& n : d.GetDictionary<std::string>(false)) ADD_FAILURE() << n;
    }
    if (name == "last") {
      EXPECT_TRUE(d.GetBool());
    }
  }
  // "n" is missing because the encoder leaves out a named null.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "arr", "skip", "empty", "eo", "last"}));
  EXPECT_EQ(items, (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(emptyItems, 0);

  // Written by hand, since the encoder would not produce a named null. Reading "v" has to consume
  // the word null, or "w" would not be found after it.
  JsonDecoder n(unnamedNull);
  names.clear();
  for (const std::string& name : n.GetDictionary<std::string>(false)) {
    names.push_back(name);
    if (name == "v") {
      EXPECT_EQ(n.GetInt_NULL(), std::nullopt);
    }
    if (name == "w") {
      EXPECT_EQ(n.GetInt_NULL(), 5);
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"v", "w"}));
}

TEST_F(PlixoJson, DatesReadBackInEachStyle) {
  struct Case {
    Style style;
    DateTime value;
    DateTime expect;
  };
  const DateTime local(2020, 1, 1, 2, 30, 0, 0, DateTime::Kind::Local);
  // 1,234,567 ticks are 123.4567 ms. The default style cuts this to 123 ms, or 1,230,000 ticks,
  // while ISO keeps every tick.
  const DateTime fine(k2020Utc.Ticks() + 1234567, DateTime::Kind::Utc);
  const Case cases[] = {
      {Style::Default, k2020Utc, k2020Utc},
      {Style::Default, fine, DateTime(k2020Utc.Ticks() + 1230000)},  // whole milliseconds
      {Style::EpochTime, local, k2020Utc},
      {Style::ISO, fine, fine},
      {Style::ISO, local, local},
      {Style::ISO, DateTime(5, DateTime::Kind::Unspecified), DateTime(5)},
      {Style::Javascript, local, k2020Utc},
  };
  for (const auto& c : cases) {
    auto settings = Dates(c.style);
    JsonEncoder e(settings);
    // "z" uses tick 1 because tick 0 is the smallest date and would be left out. It is there to be
    // skipped, so two dates are counted at the end.
    e.Add("d", c.value).Add("o", std::optional<DateTime>(c.value)).Add("z", DateTime(1));
    JsonDecoder d(e.GetJSON(), settings);
    int seen = 0;
    for (const std::string& name : d.GetDictionary<std::string>(false)) {
      if (name == "z") {
        d.SkipValue();
        continue;
      }
      DateTime back = name == "d" ? d.GetDateTime() : *d.GetDateTime_NULL();
      ++seen;
      EXPECT_EQ(back.Ticks(), c.expect.Ticks()) << e.GetJSON();
      // Only the ISO text carries the kind, through its ending. The other styles write universal
      // time and read back as such.
      DateTime::Kind kind = c.style == Style::ISO ? c.value.GetKind() : DateTime::Kind::Utc;
      EXPECT_EQ(back.GetKind(), kind) << e.GetJSON();
    }
    // Without this count, a decoder that yielded no names would pass unnoticed.
    EXPECT_EQ(seen, 2);
  }
}

TEST_F(PlixoJson, NumberTextsInEveryStyle) {
  struct Case {
    const char* text;
    double value;
  };
  // Parentheses and a trailing minus both mean negative, and commas may group digits. The currency
  // sign is a separate literal from its 5 because a hex escape would otherwise take in the digit.
  const Case ok[] = {{" -1.5e3 ", -1500},
                     {"(12)", -12},
                     {"12-", -12},
                     {"1,234.5", 1234.5},
                     {"\xC2\xA4"
                      "5",
                      5},
                     {"+.5", 0.5},
                     {"1E-2", 0.01},
                     {"Infinity", HUGE_VAL}};
  for (const auto& c : ok) {
    EXPECT_EQ(JsonText::ParseDouble(c.text), c.value) << c.text;
    // Decimal has no infinity, so that row is checked as a double alone.
    if (std::isfinite(c.value)) {
      EXPECT_EQ(JsonText::ParseDecimal(c.text), Decimal::Parse(std::to_string(c.value))) << c.text;
    }
  }
  for (const char* bad : {"", "1..2", "--1", "(1", "1e", "abc", "1 2"}) {
    EXPECT_THROW(JsonText::ParseDouble(bad), std::invalid_argument) << bad;
    EXPECT_THROW(JsonText::ParseDecimal(bad), std::invalid_argument) << bad;
  }
  EXPECT_EQ(JsonText::ParseDecimal("1.00000000000000000000000000005").ToString(),
            "1.0000000000000000000000000000");  // 28 places, half to even
  // This is 2^96 - 1, the largest Decimal. One more is out of range rather than malformed, and the
  // two failures have different exception types.
  EXPECT_EQ(JsonText::ParseDecimal("79228162514264337593543950335").ToString(),
            "79228162514264337593543950335");
  EXPECT_THROW(JsonText::ParseDecimal("79228162514264337593543950336"), std::out_of_range);
  // The bounds are inclusive and spaces around the number are accepted.
  EXPECT_EQ(JsonText::ParseSigned(" -128 ", -128, 127), -128);
  EXPECT_THROW(JsonText::ParseSigned("128", -128, 127), std::out_of_range);
  EXPECT_THROW(JsonText::ParseSigned("1.0", -128, 127), std::invalid_argument);
  // "-1" is a well-formed whole number, so it fails on range, while "1.0" above fails on its form.
  EXPECT_THROW(JsonText::ParseUnsigned("-1", 255), std::out_of_range);
  EXPECT_EQ(JsonText::ParseUnsigned("18446744073709551615", UINT64_MAX), UINT64_MAX);
  EXPECT_THROW(JsonText::ParseUnsigned("18446744073709551616", UINT64_MAX), std::out_of_range);
}

TEST_F(PlixoJson, BoolReadsTrueInAnyCase) {
  // Words other than true, and the number 1, read as false without raising. Each is still
  // consumed, so all six names are reached.
  JsonDecoder d(R"({"a":TRUE,"b":True,"c":true,"d":false,"e":yes,"f":1})");
  std::vector<bool> got;
  for (const std::string& name : d.GetDictionary<std::string>(false)) {
    (void)name;
    got.push_back(d.GetBool());
  }
  EXPECT_EQ(got, (std::vector<bool>{true, true, true, false, false, false}));
}

// Random objects of typed properties, written in a random style and read back.
TEST_F(PlixoJson, RandomObjectsRoundTrip) {
  for (uint64_t seed : test::Seeds(3)) {
    // The seed is printed so that a failing run can be repeated.
    test::PrintSeed("json objects", seed);
    std::mt19937_64 rng(seed);
    for (int round = 0; round < 60; ++round) {
      // Draws the values 0 to 3, so a style with a higher number would not be reached here.
      auto settings = Dates(static_cast<Style>(rng() % 4));
      struct Prop {
        int kind;
        int64_t i;
        double d;
        std::string s;
        Bytes b;
        std::vector<int64_t> list;
      };
      std::vector<Prop> props(rng() % 12);
      JsonEncoder e(settings);
      for (size_t p = 0; p < props.size(); ++p) {
        Prop& pr = props[p];
        pr.kind = static_cast<int>(rng() % 6);
        // The random shift spreads the sizes and keeps the sign. A shift of 60, for example,
        // leaves -8 to 7.
        pr.i = static_cast<int64_t>(rng()) >> (rng() % 64);
        // Scaling an integer by 2^-100 to 2^99 covers a wide range without producing NaN or
        // infinity, as arbitrary double bits could.
        pr.d = std::ldexp(static_cast<double>(static_cast<int64_t>(rng())),
                          static_cast<int>(rng() % 200) - 100);
        const char* pieces[] = {"a", "\"", "\\", "{", "}",        "[",
                                "]", ",",  ":",  " ", "\xC3\xA9", "n"};
        // Most pieces are characters with a meaning in JSON, so the texts test escaping and, in
        // the indented layout, the tracking of quotes. The 12 must match the length of the array.
        for (size_t n = rng() % 8; n > 0; --n) pr.s += pieces[rng() % 12];
        pr.b.resize(rng() % 10);
        for (auto& x : pr.b) x = static_cast<uint8_t>(rng());
        pr.list.resize(rng() % 5);
        for (auto& x : pr.list) x = static_cast<int64_t>(rng() % 1000) - 500;
        // Names carry their index, so the reading loop can check the order as well as the values.
        std::string name = "p" + std::to_string(p);
        switch (pr.kind) {
          case 0:
            e.Add(name, pr.i);
            break;
          case 1:
            e.Add(name, pr.d);
            break;
          case 2:
            e.Add(name, pr.s);
            break;
          case 3:
            e.Add(name, pr.b);
            break;
          case 4:
            e.Add(name, pr.list, [&](int64_t x) { e.Add(x); });
            break;
          default:
            // Brings the ticks into 1 to MaxTicks. Zero must not occur, as the smallest date would
            // be left out and the properties would no longer line up. The result is stored in pr.i
            // for the comparison later.
            pr.i = 1 + static_cast<int64_t>(static_cast<uint64_t>(pr.i) % DateTime::MaxTicks);
            e.Add(name, DateTime(pr.i, DateTime::Kind::Utc));
            break;
        }
      }
      std::string text = e.GetJSON(rng() % 2 ? JsonSettings::JsonStringStyle::Prettify
                                             : JsonSettings::JsonStringStyle::Default);
      JsonDecoder d(text, settings);
      size_t p = 0;
      for (const std::string& name : d.GetDictionary<std::string>(false)) {
        ASSERT_LT(p, props.size()) << text;
        EXPECT_EQ(name, "p" + std::to_string(p)) << text;
        const Prop& pr = props[p++];
        switch (pr.kind) {
          case 0:
            EXPECT_EQ(d.GetLong(), pr.i) << text;
            break;
          case 1:
            EXPECT_EQ(d.GetDouble(), pr.d) << text;
            break;
          case 2:
            EXPECT_EQ(d.GetString(), pr.s) << text;
            break;
          case 3:
            EXPECT_EQ(d.GetByteArray(), pr.b) << text;
            break;
          case 4: {
            std::vector<int64_t> back;
            for (int one : d.GetList(false)) back.push_back(d.GetLong() * one);
            EXPECT_EQ(back, pr.list) << text;
            break;
          }
          default: {
            int64_t expect = pr.i;
            // These two styles keep whole milliseconds counted from 1970. The division cuts toward
            // zero, so an earlier date moves later: 15,000 ticks before 1970 becomes 10,000
            // before. The other two styles keep all ticks.
            if (settings->DateFormat == Style::Default || settings->DateFormat == Style::EpochTime)
              expect =
                  DateTime::UnixEpochTicks + (pr.i - DateTime::UnixEpochTicks) / 10'000 * 10'000;
            DateTime back = d.GetDateTime();
            EXPECT_EQ(back.Ticks(), expect) << text;
            EXPECT_EQ(back.GetKind(), DateTime::Kind::Utc) << text;
          }
        }
      }
      // Catches properties missing from the end, which the checks inside the loop would not see.
      EXPECT_EQ(p, props.size()) << text;
    }
  }
}

TEST_F(PlixoJson, DamagedTextReturnsOrRaises) {
  for (uint64_t seed : test::Seeds(3)) {
    test::PrintSeed("json fuzz", seed);
    std::mt19937_64 rng(seed);
    JsonEncoder e;
    e.Add("a", 1).Add("b", "x\\\"").Add("c", Actions{[&] { e.Add(2.5); }, [&] { e.Add("]"); }});
    const std::string good = e.GetJSON();
    for (int round = 0; round < 500; ++round) {
      // Keeps a random prefix, from nothing up to the whole text, then overwrites up to two
      // characters with ones that mostly matter to the syntax. The empty check avoids a remainder
      // by zero.
      std::string t = good.substr(0, rng() % (good.size() + 1));
      for (int f = rng() % 3; f > 0 && !t.empty(); --f)
        t[rng() % t.size()] = "{}[],:\"\\nx1"[rng() % 11];
      JsonDecoder d(t);
      // The getter is drawn without regard to the value, so wrong types are tried too. Any
      // std::exception is accepted; what counts is that each walk ends.
      try {
        for (const std::string& name : d.GetDictionary<std::string>(rng() % 2)) {
          switch (rng() % 6) {
            case 0:
              d.GetInt_NULL();
              break;
            case 1:
              d.GetString();
              break;
            case 2:
              d.SkipValue();
              break;
            case 3:
              for (int one : d.GetList(true)) (void)one, d.SkipValue();
              break;
            case 4:
              d.GetDateTime_NULL();
              break;
            default:
              d.GetByteArray();
              break;
          }
          (void)name;
        }
      } catch (const std::exception&) {
      }
    }
  }
  // A decoder without text is not the same as one holding null: CheckNull is false and GetString
  // gives an empty text.
  JsonDecoder empty(std::nullopt);
  EXPECT_FALSE(empty.CheckNull());
  EXPECT_EQ(empty.GetString(), "");
  int n = 0;
  for (const std::string& name : empty.GetDictionary<std::string>(false))
    n += static_cast<int>(name.size()) + 1;
  EXPECT_EQ(n, 0);
}

}  // namespace
}  // namespace quarnel::Plixo
