/*
 * Decodes JSON command arguments into C++ values and compares each result, or the whole error
 * text, with what is expected. Tables of rows go through check_required, which parses the JSON
 * text and calls ja::required; single cases use value_of for a success or read error().text for a
 * failure. The later tests add decoders of their own: a Decode specialization for Theme, field
 * tables inside Point and OpenArgs, and the reader read_absolute. Each of these has to be declared
 * before the first test that uses it. The tests share no state, so their order does not matter.
 */
#include "support/json_args/json_args.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace ja = support::json_args;
using nlohmann::json;

namespace {

// One row: the arguments object as JSON text, and either the decoded value or the whole error text.
template <class T>
struct Row {
  // Kept as text so that the parser takes part in the row, which matters for numbers past u64 and
  // repeated keys. It also labels a failing row.
  const char* args;
  // Error rows write {} here, which leaves it empty. A row without an error must fill it, because
  // check_required then dereferences it unchecked.
  std::optional<T> value;
  // Null marks a success row, so such rows can simply leave out the third initializer.
  const char* error = nullptr;
};

// The caller has to name T, since it cannot be deduced from a braced list of rows. T needs
// operator== for the comparison. A failed ASSERT returns from this helper only: the remaining rows
// of that table are skipped, but the calling test goes on with its next table.
template <class T>
void check_required(std::string_view command, std::string_view key, const std::vector<Row<T>>& rows) {
  for (const auto& row : rows) {
    // Declared inside the loop so that the label lasts for one row and does not pile up over the
    // following ones.
    SCOPED_TRACE(row.args);
    const auto got = ja::required<T>(json::parse(row.args), command, key);
    if (row.error == nullptr) {
      // Fatal, because the next line dereferences the result. The streamed error text is evaluated
      // only when the check fails, so error() is not called on a success.
      ASSERT_TRUE(got.has_value()) << got.error().text;
      EXPECT_EQ(*got, *row.value);
    } else {
      ASSERT_FALSE(got.has_value());
      // The full text is compared, not a part of it, so quoting, punctuation and the order of the
      // message parts are all fixed by the rows.
      EXPECT_EQ(got.error().text, row.error);
    }
  }
}

// The decoded value; a failed decode fails the test with the error text.
template <class T>
T value_of(const support::Result<T>& result) {
  // ASSERT_TRUE needs a function that returns void, so this check cannot stop the caller. A failed
  // decode is recorded and the function still has to return something.
  EXPECT_TRUE(result.has_value()) << result.error().text;
  // The fallback requires T to be default constructible. After a failed decode the caller's own
  // comparison runs against this empty value.
  return result.has_value() ? *result : T{};
}

constexpr std::string_view kBadge = "set_badge_count";

TEST(JsonArgsU32, BadgeCountTable) {
  // The largest u32, 4294967295, passes, and one more is an "invalid value", since it is still an
  // integer. A number written with a fraction or exponent is an "invalid type" even when it is
  // whole, so 3.0 and 3e0 are refused and both are reported as 3.0. Null counts as a wrong type,
  // not as a missing key. The last row shows that unrelated keys are ignored.
  check_required<std::uint32_t>(kBadge, "count", {
      {R"({"count": 0})", 0u},
      {R"({"count": 4294967295})", 4294967295u},
      {R"({"count": 4294967296})", {},
       "invalid args `count` for command `set_badge_count`: invalid value: integer `4294967296`, expected u32"},
      {R"({"count": -1})", {},
       "invalid args `count` for command `set_badge_count`: invalid value: integer `-1`, expected u32"},
      {R"({"count": 3.5})", {},
       "invalid args `count` for command `set_badge_count`: invalid type: floating point `3.5`, expected u32"},
      {R"({"count": 3.0})", {},
       "invalid args `count` for command `set_badge_count`: invalid type: floating point `3.0`, expected u32"},
      {R"({"count": 3e0})", {},
       "invalid args `count` for command `set_badge_count`: invalid type: floating point `3.0`, expected u32"},
      {R"({"count": "3"})", {},
       "invalid args `count` for command `set_badge_count`: invalid type: string \"3\", expected u32"},
      {R"({"count": true})", {},
       "invalid args `count` for command `set_badge_count`: invalid type: boolean `true`, expected u32"},
      {R"({"count": null})", {},
       "invalid args `count` for command `set_badge_count`: invalid type: null, expected u32"},
      {R"({"count": []})", {},
       "invalid args `count` for command `set_badge_count`: invalid type: sequence, expected u32"},
      {R"({"count": {}})", {},
       "invalid args `count` for command `set_badge_count`: invalid type: map, expected u32"},
      {R"({})", {},
       "invalid args `count` for command `set_badge_count`: command set_badge_count missing required key count"},
      {R"({"count": 7, "label": "x", "Count": 1})", 7u},
  });
}

TEST(JsonArgsKeys, LookupIsExactAndCaseSensitive) {
  // "Count" and "count " with a trailing space both give the missing key message, so names are
  // neither folded nor trimmed. In the repeated key row the first value, "x", would fail as a u32,
  // so the success proves that it was replaced.
  check_required<std::uint32_t>(kBadge, "count", {
      {R"({"Count": 5})", {},
       "invalid args `count` for command `set_badge_count`: command set_badge_count missing required key count"},
      {R"({"count ": 5})", {},
       "invalid args `count` for command `set_badge_count`: command set_badge_count missing required key count"},
      // a repeated key: the last one read wins, as everywhere else in the program's JSON
      {R"({"count": "x", "count": 9})", 9u},
  });
}

TEST(JsonArgsKeys, ArgumentsThatAreNotAnObject) {
  // null means "no arguments"; anything else cannot hold named arguments at all
  check_required<std::uint32_t>(kBadge, "count", {
      {"null", {},
       "invalid args `count` for command `set_badge_count`: command set_badge_count missing required key count"},
      {"[5]", {},
       "invalid args `count` for command `set_badge_count`: invalid type: sequence, expected a map"},
      {"5", {},
       "invalid args `count` for command `set_badge_count`: invalid type: integer `5`, expected a map"},
      {R"("count")", {},
       "invalid args `count` for command `set_badge_count`: invalid type: string \"count\", expected a map"},
  });
  // An optional argument forgives a missing key, so null arguments give nullopt. It does not
  // forgive arguments of the wrong shape: the empty array below is still an error, although it
  // holds no key either.
  EXPECT_EQ(value_of(ja::optional<std::uint32_t>(json::parse("null"), kBadge, "count")), std::nullopt);
  EXPECT_EQ(ja::optional<std::uint32_t>(json::parse("[]"), kBadge, "count").error().text,
            "invalid args `count` for command `set_badge_count`: invalid type: sequence, expected a map");
}

TEST(JsonArgsIntegers, BoundsOfEachWidth) {
  // The top row is 2^64 - 1, the largest integer the reader keeps exact. One more turns into a
  // float, so the refusal changes from "invalid value" to "invalid type".
  check_required<std::uint64_t>("c", "n", {
      {R"({"n": 18446744073709551615})", UINT64_MAX},
      {R"({"n": 0})", 0u},
      {R"({"n": -1})", {}, "invalid args `n` for command `c`: invalid value: integer `-1`, expected u64"},
      // past u64 the JSON reader has only a float left
      {R"({"n": 18446744073709551616})", {},
       "invalid args `n` for command `c`: invalid type: floating point `1.8446744073709552e19`, expected u64"},
  });
  // Both limits pass and one step beyond either is a range error that quotes the number unchanged.
  // So the value must be compared with the limits before it is narrowed; a wrapped 2147483648
  // would show up as -2147483648.
  check_required<std::int32_t>("c", "n", {
      {R"({"n": -2147483648})", INT32_MIN},
      {R"({"n": 2147483647})", INT32_MAX},
      {R"({"n": 2147483648})", {}, "invalid args `n` for command `c`: invalid value: integer `2147483648`, expected i32"},
      {R"({"n": -2147483649})", {}, "invalid args `n` for command `c`: invalid value: integer `-2147483649`, expected i32"},
      {R"({"n": -0.5})", {}, "invalid args `n` for command `c`: invalid type: floating point `-0.5`, expected i32"},
  });
  // 9223372036854775808 is 2^63: too large for i64 but within u64, so the reader still holds it as
  // an integer and the message says "invalid value: integer" rather than naming a float.
  check_required<std::int64_t>("c", "n", {
      {R"({"n": -9223372036854775808})", INT64_MIN},
      {R"({"n": 9223372036854775807})", INT64_MAX},
      {R"({"n": 9223372036854775808})", {},
       "invalid args `n` for command `c`: invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"n": false})", {}, "invalid args `n` for command `c`: invalid type: boolean `false`, expected i64"},
  });
  check_required<std::uint16_t>("c", "n", {
      {R"({"n": 65535})", std::uint16_t{65535}},
      {R"({"n": 65536})", {}, "invalid args `n` for command `c`: invalid value: integer `65536`, expected u16"},
  });
}

TEST(JsonArgsIntegers, ValuesBuiltInCodeAsSignedStillRead) {
  // json(5) built from an int is a signed integer, not an unsigned one as the parser would make it
  json args;
  // Indexing a null json by a key turns it into an object, so args needs no other setup.
  args["n"] = 5;
  EXPECT_EQ(value_of(ja::required<std::uint32_t>(args, "c", "n")), 5u);
  // The same signed storage with a negative number must be refused, not converted to 4294967291.
  args["n"] = -5;
  EXPECT_EQ(ja::required<std::uint32_t>(args, "c", "n").error().text,
            "invalid args `n` for command `c`: invalid value: integer `-5`, expected u32");
}

TEST(JsonArgsFloat, AcceptsEveryNumber) {
  // Integers of either sign widen to double, so 3 reads as 3.0. There is no conversion from text:
  // "1.5" stays a string and is refused, as is null.
  check_required<double>("c", "x", {
      {R"({"x": 3.5})", 3.5},
      {R"({"x": 3})", 3.0},
      {R"({"x": -7})", -7.0},
      {R"({"x": 1e300})", 1e300},
      {R"({"x": "1.5"})", {}, "invalid args `x` for command `c`: invalid type: string \"1.5\", expected f64"},
      {R"({"x": null})", {}, "invalid args `x` for command `c`: invalid type: null, expected f64"},
  });
}

TEST(JsonArgsScalars, BoolAndString) {
  // Only the two JSON booleans count. There is no truthiness, so 1 and "true" are both type
  // errors.
  check_required<bool>("c", "on", {
      {R"({"on": true})", true},
      {R"({"on": false})", false},
      {R"({"on": 1})", {}, "invalid args `on` for command `c`: invalid type: integer `1`, expected a boolean"},
      {R"({"on": "true"})", {}, "invalid args `on` for command `c`: invalid type: string \"true\", expected a boolean"},
  });
  check_required<std::string>("c", "s", {
      {R"({"s": ""})", std::string{}},
      {R"({"s": "a\"b\\c\u00e9"})", std::string("a\"b\\c\xc3\xa9")},
      {R"({"s": 5})", {}, "invalid args `s` for command `c`: invalid type: integer `5`, expected a string"},
      {R"({"s": ["a"]})", {}, "invalid args `s` for command `c`: invalid type: sequence, expected a string"},
  });
}

TEST(JsonArgsAny, PassesAnyValueThroughNullIncluded) {
  // With json as the target a present null is a value, whereas the other types tested here refuse
  // it unless they are optional. Only an absent key is an error, so the two cases must not be
  // merged in the lookup.
  check_required<json>("c", "v", {
      {R"({"v": null})", json(nullptr)},
      {R"({"v": {"a": [1, 2.5, "x"]}})", json::parse(R"({"a": [1, 2.5, "x"]})")},
      {R"({})", {}, "invalid args `v` for command `c`: command c missing required key v"},
  });
}

TEST(JsonArgsContainers, VectorOfStrings) {
  using V = std::vector<std::string>;
  // A lone string is not promoted to a list of one. The message for a bad element still names the
  // argument `l` and carries no index, so in ["a", 2] only the quoted 2 tells which element
  // failed.
  check_required<V>("c", "l", {
      {R"({"l": []})", V{}},
      {R"({"l": ["a", "b"]})", V{"a", "b"}},
      {R"({"l": "a"})", {}, "invalid args `l` for command `c`: invalid type: string \"a\", expected a sequence"},
      {R"({"l": {"a": "b"}})", {}, "invalid args `l` for command `c`: invalid type: map, expected a sequence"},
      // an element's error names the element that was found
      {R"({"l": ["a", 2]})", {}, "invalid args `l` for command `c`: invalid type: integer `2`, expected a string"},
      {R"({"l": [null]})", {}, "invalid args `l` for command `c`: invalid type: null, expected a string"},
  });
}

TEST(JsonArgsContainers, VectorOfStringPairs) {
  using V = std::vector<std::pair<std::string, std::string>>;
  // Each pair is a JSON array of exactly two strings. The length is checked and reported, so one
  // and three elements both fail with the number found. An object is refused in both places, with
  // different texts: as the list it is not a sequence, as an element it is not a tuple of size 2.
  check_required<V>("c", "h", {
      {R"({"h": []})", V{}},
      {R"({"h": [["Accept", "text/html"], ["X-A", ""]]})", V{{"Accept", "text/html"}, {"X-A", ""}}},
      {R"({"h": [["a", "b", "c"]]})", {}, "invalid args `h` for command `c`: invalid length 3, expected a tuple of size 2"},
      {R"({"h": [["a"]]})", {}, "invalid args `h` for command `c`: invalid length 1, expected a tuple of size 2"},
      {R"({"h": [{"a": "b"}]})", {}, "invalid args `h` for command `c`: invalid type: map, expected a tuple of size 2"},
      {R"({"h": [["a", 1]]})", {}, "invalid args `h` for command `c`: invalid type: integer `1`, expected a string"},
      {R"({"h": {"a": "b"}})", {}, "invalid args `h` for command `c`: invalid type: map, expected a sequence"},
  });
}

TEST(JsonArgsContainers, MapOfStrings) {
  using M = std::map<std::string, std::string>;
  // The second row lists "b" before "a" in the text, yet compares equal, because std::map orders
  // by key. An array of pairs, the form accepted for a vector of pairs, is not accepted as a map.
  check_required<M>("c", "m", {
      {R"({"m": {}})", M{}},
      {R"({"m": {"b": "2", "a": "1"}})", M{{"a", "1"}, {"b", "2"}}},
      {R"({"m": {"a": true}})", {}, "invalid args `m` for command `c`: invalid type: boolean `true`, expected a string"},
      {R"({"m": [["a", "1"]]})", {}, "invalid args `m` for command `c`: invalid type: sequence, expected a map"},
  });
}

TEST(JsonArgsOptional, AbsentOrNullIsNothingElseIsDecoded) {
  const auto args = json::parse(R"({"a": null, "b": 4, "c": "4"})");
  // An explicit null and a missing key give the same result, so a caller cannot tell them apart.
  EXPECT_EQ(value_of(ja::optional<std::uint32_t>(args, "cmd", "a")), std::nullopt);
  EXPECT_EQ(value_of(ja::optional<std::uint32_t>(args, "cmd", "missing")), std::nullopt);
  EXPECT_EQ(value_of(ja::optional<std::uint32_t>(args, "cmd", "b")), std::optional<std::uint32_t>{4u});
  // A present value of the wrong type is an error and does not fall back to nullopt.
  EXPECT_EQ(ja::optional<std::uint32_t>(args, "cmd", "c").error().text,
            "invalid args `c` for command `cmd`: invalid type: string \"4\", expected u32");
  // null inside a list of optionals is an empty slot, not an error
  EXPECT_EQ(value_of(ja::required<std::vector<std::optional<std::uint32_t>>>(json::parse(R"({"l": [1, null]})"), "cmd", "l")),
            (std::vector<std::optional<std::uint32_t>>{1u, std::nullopt}));
}

TEST(JsonArgsDescribe, FloatsInTheReadersNotation) {
  // The rows fix where the notation changes. Plain decimals run from 0.00001 up to below 1e16,
  // with ".0" added to whole numbers: 1e15 is written out in full, while 1e16 keeps its exponent.
  // On the small side 0.000001 becomes 1e-6. The digits are the shortest that read back to the
  // same double, tested out to 5e-324 and 1.7976931348623157e308.
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"3.0", "floating point `3.0`"},
      {"3e0", "floating point `3.0`"},
      {"3.5", "floating point `3.5`"},
      {"-0.0", "floating point `-0.0`"},
      {"0.1", "floating point `0.1`"},
      {"123456.789e3", "floating point `123456789.0`"},
      {"1e15", "floating point `1000000000000000.0`"},
      {"1e16", "floating point `1e16`"},
      {"1.5e300", "floating point `1.5e300`"},
      {"0.00001", "floating point `0.00001`"},
      {"0.000001", "floating point `1e-6`"},
      {"1.25e-7", "floating point `1.25e-7`"},
      {"5e-324", "floating point `5e-324`"},
      {"1.7976931348623157e308", "floating point `1.7976931348623157e308`"},
      {"4294967296.5", "floating point `4294967296.5`"},
  };
  // describe sees only the parsed double, not its spelling, which is why 3.0 and 3e0 must give the
  // same text.
  for (const auto& [text, described] : rows) EXPECT_EQ(ja::describe(json::parse(text)), described) << text;
}

TEST(JsonArgsDescribe, StringsAreQuotedAndEscaped) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"abc", R"(string "abc")"},
      {"say \"hi\"", R"(string "say \"hi\"")"},
      {"a\\b", R"(string "a\\b")"},
      {"l1\nl2\r\t", R"(string "l1\nl2\r\t")"},
      {std::string("nul\0x", 5), R"(string "nul\0x")"},
      {"\x01\x1f\x7f", R"(string "\u{1}\u{1f}\u{7f}")"},
      {"\xc2\x85", R"(string "\u{85}")"},                 // a C1 control character
      {"it's \xc3\xa9\xe2\x82\xac", "string \"it's \xc3\xa9\xe2\x82\xac\""},  // printable text as it is
  };
  // The label is the expected form, since the raw text may hold a nul or control characters.
  for (const auto& [text, described] : rows) EXPECT_EQ(ja::describe(json(text)), described) << described;
}

// A type of a later command: adding it is one specialization, and it composes with the containers.
enum class Theme { light, dark };

}  // namespace

// The unnamed namespace is closed above because a specialization must be declared in a namespace
// that encloses its template. It also has to come before the first use of Decode<Theme>, which
// would otherwise instantiate the general template.
template <>
struct support::json_args::Decode<Theme> {
  // The type is checked first so that the two kinds of failure get different texts: 1 is an
  // invalid type, "blue" an invalid value. invalid_type and invalid_value need no prefix, as a
  // member of this specialization looks names up in support::json_args.
  static support::Result<Theme> from(const json& value) {
    if (!value.is_string()) return support::fail(invalid_type(value, "a theme"));
    if (value == "light") return Theme::light;
    if (value == "dark") return Theme::dark;
    // Reached by any string other than the two exact lower-case names, so "Dark" would end here
    // too.
    return support::fail(invalid_value(value, "`light` or `dark`"));
  }
};

namespace {

TEST(JsonArgsExtension, OneSpecializationAddsAType) {
  const auto args = json::parse(R"({"theme": "dark", "themes": ["light", "blue"], "n": 1})");
  EXPECT_EQ(value_of(ja::required<Theme>(args, "c", "theme")), Theme::dark);
  // Nothing was written for a vector of Theme, yet the element's own message comes through with
  // the argument's name in front.
  EXPECT_EQ(ja::required<std::vector<Theme>>(args, "c", "themes").error().text,
            "invalid args `themes` for command `c`: invalid value: string \"blue\", expected `light` or `dark`");
  EXPECT_EQ(ja::optional<Theme>(args, "c", "n").error().text,
            "invalid args `n` for command `c`: invalid type: integer `1`, expected a theme");
}

}  // namespace

namespace {

TEST(JsonArgsIntegers, EightBitIntegersAreNumbers) {
  // std::uint8_t is normally a character type, so it could be mistaken for text. Here 255 must
  // read as a number, and the one-letter string "a" must be refused instead of becoming 97.
  check_required<std::uint8_t>("c", "n", {
      {R"({"n": 255})", std::uint8_t{255}},
      {R"({"n": 0})", std::uint8_t{0}},
      {R"({"n": 256})", {}, "invalid args `n` for command `c`: invalid value: integer `256`, expected u8"},
      {R"({"n": -1})", {}, "invalid args `n` for command `c`: invalid value: integer `-1`, expected u8"},
      {R"({"n": "a"})", {}, "invalid args `n` for command `c`: invalid type: string \"a\", expected u8"},
  });
  // The signed range is -128 to 127. 1.0 is refused as a float even though its value would fit.
  check_required<std::int8_t>("c", "n", {
      {R"({"n": -128})", std::int8_t{-128}},
      {R"({"n": 127})", std::int8_t{127}},
      {R"({"n": 128})", {}, "invalid args `n` for command `c`: invalid value: integer `128`, expected i8"},
      {R"({"n": 1.0})", {}, "invalid args `n` for command `c`: invalid type: floating point `1.0`, expected i8"},
  });
}

// A struct with a table of its own, read from an object inside an argument.
struct Point {
  // Listed with ja::field and not optional, so it must be present; null is a type error.
  std::int32_t x = 0;
  // Listed with ja::field but optional, so both absence and null give nullopt.
  std::optional<std::int32_t> y;
  // Listed with ja::defaulted: absence keeps false, but null is refused as not a boolean.
  bool z = false;
  // The order of the entries is the order of decoding, and the first failure is the one reported.
  // Moving an entry changes the error for input with several faults.
  static constexpr auto fields =
      std::tuple{ja::field("x", &Point::x), ja::field("y", &Point::y), ja::defaulted("z", &Point::z)};
  // EXPECT_EQ in check_required needs this comparison, also for a vector of points. Being
  // defaulted, it covers members added later.
  friend bool operator==(const Point&, const Point&) = default;
};

TEST(JsonArgsTables, AnObjectInsideAnArgument) {
  // Errors from inside the object keep the outer argument's name, so a bad y is reported under
  // `at`. A member that is absent gives "missing field", while an absent argument gives "missing
  // required key". Unknown members such as w are ignored.
  check_required<Point>("draw", "at", {
      {R"({"at": {"x": 1}})", Point{1, std::nullopt, false}},
      {R"({"at": {"x": -1, "y": null, "z": true, "w": "ignored"}})", Point{-1, std::nullopt, true}},
      {R"({"at": {"x": 1, "y": 2}})", Point{1, 2, false}},
      {R"({"at": 5})", {}, "invalid args `at` for command `draw`: invalid type: integer `5`, expected a map"},
      {R"({"at": null})", {}, "invalid args `at` for command `draw`: invalid type: null, expected a map"},
      {R"({"at": {}})", {}, "invalid args `at` for command `draw`: missing field `x`"},
      {R"({"at": {"x": null}})", {}, "invalid args `at` for command `draw`: invalid type: null, expected i32"},
      {R"({"at": {"x": 1, "y": "2"}})", {},
       "invalid args `at` for command `draw`: invalid type: string \"2\", expected i32"},
      {R"({"at": {"x": 1, "z": null}})", {}, "invalid args `at` for command `draw`: invalid type: null, expected a boolean"},
      // the first member in the table's order is the one reported, wherever the text has it
      {R"({"at": {"z": 1, "y": "2"}})", {}, "invalid args `at` for command `draw`: missing field `x`"},
      {R"({"at": {"z": 1, "x": 1, "y": "2"}})", {},
       "invalid args `at` for command `draw`: invalid type: string \"2\", expected i32"},
      {R"({})", {}, "invalid args `at` for command `draw`: command draw missing required key at"},
  });
  // The table also works for the elements of a list. The second row fails at its second element,
  // [2], which is a sequence where a map is expected.
  check_required<std::vector<Point>>("draw", "line", {
      {R"({"line": [{"x": 1}, {"x": 2, "z": true}]})", std::vector<Point>{{1, std::nullopt, false}, {2, std::nullopt, true}}},
      {R"({"line": [{"x": 1}, [2]]})", {}, "invalid args `line` for command `draw`: invalid type: sequence, expected a map"},
  });
}

// A reader for one field, passed as the third argument of ja::field. It decodes as a plain string
// first, so 1 gives the ordinary type error, and only then tests the content, so "a" gives an
// invalid value.
support::Result<std::string> read_absolute(const json& value) {
  auto text = ja::Decode<std::string>::from(value);
  // The first test lets a failed decode fall through and be returned unchanged. An empty string
  // does not start with a slash, so it is refused as well.
  if (text && !text->starts_with('/')) return support::fail(ja::invalid_value(value, "an absolute path"));
  return text;
}

struct OpenArgs {
  // Optional but listed as defaulted: absence leaves it nullopt, whereas an explicit null is an
  // i32 type error. With ja::field, null would be accepted.
  std::optional<std::int32_t> id;
  std::uint8_t level = 0;
  std::string path;
  // Starts with a value so that the test can show an absent optional field being overwritten with
  // nullopt.
  std::optional<std::string> label = "initial";
  std::optional<Point> at;
  std::uint32_t retries = 3;
  // The entry "extra" has no member behind it: its value is only checked to be a map and is not
  // stored, and it may be absent. id comes first and level second, which decides the argument
  // named in several of the refusals below.
  static constexpr auto fields = std::tuple{
      ja::defaulted("id", &OpenArgs::id),          ja::field("level", &OpenArgs::level),
      ja::field("path", &OpenArgs::path, &read_absolute), ja::field("label", &OpenArgs::label),
      ja::field("at", &OpenArgs::at),              ja::checked("extra", &ja::expect_map),
      ja::defaulted("retries", &OpenArgs::retries)};
};

TEST(JsonArgsTables, TheArgumentsOfACommand) {
  // Holds just the two required fields, at the upper limit of level, so every other member shows
  // what absence does to it.
  const auto fewest = value_of(ja::decode_fields<OpenArgs>(json::parse(R"({"level": 255, "path": "/a"})"), "open"));
  EXPECT_EQ(fewest.id, std::nullopt);
  EXPECT_EQ(fewest.level, 255);
  EXPECT_EQ(fewest.path, "/a");
  EXPECT_EQ(fewest.label, std::nullopt);  // an optional field's absence is nullopt, whatever it started as
  EXPECT_EQ(fewest.at, std::nullopt);
  EXPECT_EQ(fewest.retries, 3u);  // a defaulted one keeps its initial value

  // Every key is present. The zeros matter: retries must become 0 and not fall back to its default
  // of 3.
  const auto all = value_of(ja::decode_fields<OpenArgs>(
      json::parse(R"({"id": -1, "level": 0, "path": "/", "label": null, "at": {"x": 3}, "extra": {"k": [1]}, "retries": 0})"),
      "open"));
  EXPECT_EQ(all.id, -1);
  EXPECT_EQ(all.label, std::nullopt);
  EXPECT_EQ(all.at, (Point{3, std::nullopt, false}));
  EXPECT_EQ(all.retries, 0u);

  // With null arguments id is skipped, as it may be absent, so level is the first to complain.
  // With [] even id fails, because the arguments are no map to look in. When level and path are
  // both wrong, level is named, as it comes earlier in the table.
  const std::pair<const char*, const char*> refused[] = {
      {"null", "invalid args `level` for command `open`: command open missing required key level"},
      {"[]", "invalid args `id` for command `open`: invalid type: sequence, expected a map"},
      {R"({"id": null, "level": 1, "path": "/"})", "invalid args `id` for command `open`: invalid type: null, expected i32"},
      {R"({"level": 256, "path": "/"})", "invalid args `level` for command `open`: invalid value: integer `256`, expected u8"},
      {R"({"level": "x", "path": 1})", "invalid args `level` for command `open`: invalid type: string \"x\", expected u8"},
      {R"({"level": 1})", "invalid args `path` for command `open`: command open missing required key path"},
      {R"({"level": 1, "path": "a"})",
       "invalid args `path` for command `open`: invalid value: string \"a\", expected an absolute path"},
      {R"({"level": 1, "path": 1})", "invalid args `path` for command `open`: invalid type: integer `1`, expected a string"},
      {R"({"level": 1, "path": "/", "label": 2})",
       "invalid args `label` for command `open`: invalid type: integer `2`, expected a string"},
      {R"({"level": 1, "path": "/", "at": {"y": 1}})", "invalid args `at` for command `open`: missing field `x`"},
      {R"({"level": 1, "path": "/", "extra": null})", "invalid args `extra` for command `open`: invalid type: null, expected a map"},
      {R"({"level": 1, "path": "/", "retries": null})",
       "invalid args `retries` for command `open`: invalid type: null, expected u32"},
  };
  for (const auto& [args, error] : refused) {
    SCOPED_TRACE(args);
    const auto got = ja::decode_fields<OpenArgs>(json::parse(args), "open");
    // This is the test body itself, so a failure here ends the whole test, unlike the ASSERTs in
    // check_required.
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text, error);
  }
}

}  // namespace
