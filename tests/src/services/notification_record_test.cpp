/*
 * Feeds JSON argument text to the `notify` decoders and compares the decoded record, or the exact
 * refusal text, with what is expected. Tables of records go through `check`, which runs each row
 * through both the parsed and the raw-text decoder. Single records go through `decoded`, which
 * takes the raw-text route and returns the record. Tests of the arguments object itself, of
 * repeated names or of broken JSON call the raw-text decoder directly.
 */
#include "src/services/notification_record.hpp"
#include "tests/src/services/notification_record_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nlohmann::json;
using velvix::services::Attachment;
using velvix::services::decode_notify_args;
using velvix::services::decode_notify_args_text;
using velvix::services::EveryKind;
using velvix::services::NotificationRecord;
using velvix::services::ScheduleAt;
using velvix::services::ScheduleEvery;
using velvix::services::ScheduleInterval;

constexpr std::string_view prefix = "invalid args `options` for command `notify`: ";

// A record as JSON text and the reason it is refused, or nullptr when it is accepted.
struct Row {
  // The value to put under "options", not the whole arguments object. It has to be valid JSON,
  // since `check` parses it outside the decoder, where bad text throws.
  std::string record;
  const char* reason;
};

// Returns void because ASSERT_FALSE leaves the function with a bare return. A record accepted
// against its row therefore ends the whole table, while a wrong text is reported and the next row
// still runs.
void check(const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.record);
    const std::string args = R"({"options": )" + row.record + "}";
    // The parsed form and the raw-text form agree on every record without duplicates.
    for (const auto& got : {decode_notify_args(json::parse(args)), decode_notify_args_text(args)}) {
      if (row.reason == nullptr) {
        // The streamed part is evaluated only when the expectation fails, so error() is read only
        // when there is an error.
        EXPECT_TRUE(got.has_value()) << got.error().text;
      } else {
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().text, std::string(prefix) + row.reason);
      }
    }
  }
}

// Uses EXPECT_TRUE because a function that returns a value cannot hold a fatal assertion. On a
// refusal the test is marked failed and the caller goes on with a default record.
NotificationRecord decoded(const std::string& record) {
  auto got = decode_notify_args_text(R"({"options": )" + record + "}");
  EXPECT_TRUE(got.has_value()) << got.error().text;
  return got.value_or(NotificationRecord{});
}

TEST(NotificationRecord, EveryMemberAbsentGivesTheDefaults) {
  EXPECT_EQ(decoded("{}"), NotificationRecord{});
}

TEST(NotificationRecord, EveryMemberRead) {
  const auto r = decoded(R"({
    "id": -7, "channelId": "c", "title": "T", "body": "B", "largeBody": "LB", "summary": "S",
    "actionTypeId": "A", "group": "G", "groupSummary": true, "sound": "Mail", "inboxLines": ["1", "2"],
    "icon": "i", "largeIcon": "li", "iconColor": "#fff",
    "attachments": [{"id": "a1", "url": "https://example.com/a.png"}],
    "extra": {"k": [1, {"x": null}]}, "ongoing": true, "autoCancel": true, "silent": true,
    "schedule": {"every": {"interval": "twoweeks", "count": 3, "allowWhileIdle": true}}})");
  // Starts from the defaults, so the lines below name just what the input changes. The input has
  // "extra" too, but `want` has no line for it: its contents play no part in the equality.
  NotificationRecord want;
  want.id = -7;
  want.channel_id = "c";
  want.title = "T";
  want.body = "B";
  want.large_body = "LB";
  want.summary = "S";
  want.action_type_id = "A";
  want.group = "G";
  want.group_summary = true;
  want.sound = "Mail";
  want.inbox_lines = {"1", "2"};
  want.icon = "i";
  want.large_icon = "li";
  want.icon_color = "#fff";
  want.attachments = {Attachment{"a1", "https://example.com/a.png"}};
  want.ongoing = want.auto_cancel = want.silent = true;
  want.schedule = ScheduleEvery{EveryKind::two_weeks, 3, true};
  EXPECT_EQ(r, want);
}

TEST(NotificationRecord, StringMembers) {
  std::vector<Row> rows;
  for (const char* member : {"channelId", "title", "body", "largeBody", "summary", "actionTypeId", "group", "sound",
                             "icon", "largeIcon", "iconColor"}) {
    const std::string m = std::string("\"") + member + "\": ";
    rows.push_back({"{" + m + R"("x"})", nullptr});
    rows.push_back({"{" + m + "null}", nullptr});  // null is "none"
    rows.push_back({"{" + m + "5}", "invalid type: integer `5`, expected a string"});
    rows.push_back({"{" + m + "true}", "invalid type: boolean `true`, expected a string"});
    rows.push_back({"{" + m + "[]}", "invalid type: sequence, expected a string"});
    rows.push_back({"{" + m + "{}}", "invalid type: map, expected a string"});
  }
  check(rows);
  // The table shows only that null is accepted; this shows that it decodes to no title, not to an
  // empty string.
  EXPECT_EQ(decoded(R"({"title": null, "body": "b"})").title, std::nullopt);
}

// Covers both ends of the range and one step past each. Out of range is an "invalid value", while
// a fraction, a string or null is an "invalid type".
TEST(NotificationRecord, IdIsASigned32BitInteger) {
  check({
      {R"({"id": 2147483647})", nullptr},
      {R"({"id": -2147483648})", nullptr},
      {R"({"id": 2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"id": -2147483649})", "invalid value: integer `-2147483649`, expected i32"},
      {R"({"id": 1.5})", "invalid type: floating point `1.5`, expected i32"},
      {R"({"id": "1"})", "invalid type: string \"1\", expected i32"},
      {R"({"id": null})", "invalid type: null, expected i32"},  // absent means "pick one", null means nothing
  });
  EXPECT_EQ(decoded(R"({"id": -2147483648})").id, -2147483648);
}

// Nothing is converted: 1 and "true" are refused by type. Null does not stand for the default
// either; the member has to be left out.
TEST(NotificationRecord, BooleanMembersHaveADefaultAndRefuseNull) {
  std::vector<Row> rows;
  for (const char* member : {"groupSummary", "ongoing", "autoCancel", "silent"}) {
    const std::string m = std::string("\"") + member + "\": ";
    rows.push_back({"{" + m + "false}", nullptr});
    rows.push_back({"{" + m + "1}", "invalid type: integer `1`, expected a boolean"});
    rows.push_back({"{" + m + R"("true"})", "invalid type: string \"true\", expected a boolean"});
    rows.push_back({"{" + m + "null}", "invalid type: null, expected a boolean"});
  }
  check(rows);
}

// A bad element is reported with the reason for its own type and without its position: in ["a", 1]
// the 1 gives "expected a string". Unlike the string members, a list refuses null.
TEST(NotificationRecord, ListsAndMaps) {
  check({
      {R"({"inboxLines": []})", nullptr},
      {R"({"inboxLines": "a"})", "invalid type: string \"a\", expected a sequence"},
      {R"({"inboxLines": ["a", 1]})", "invalid type: integer `1`, expected a string"},
      {R"({"inboxLines": null})", "invalid type: null, expected a sequence"},
      {R"({"extra": {}})", nullptr},
      {R"({"extra": []})", "invalid type: sequence, expected a map"},
      {R"({"extra": "x"})", "invalid type: string \"x\", expected a map"},
  });
}

// Both fields are required. The url has to be absolute: "pic.png" has no scheme and is refused as
// relative, while file: is accepted just as https: is. Errors inside an element carry no index.
TEST(NotificationRecord, Attachments) {
  check({
      {R"({"attachments": [{"id": "a", "url": "file:///tmp/a.png"}, {"id": "b", "url": "https://x.test/b"}]})",
       nullptr},
      {R"({"attachments": {}})", "invalid type: map, expected a sequence"},
      {R"({"attachments": [1]})", "invalid type: integer `1`, expected a map"},
      {R"({"attachments": [{"url": "https://x.test/"}]})", "missing field `id`"},
      {R"({"attachments": [{"id": "a"}]})", "missing field `url`"},
      {R"({"attachments": [{"id": 1, "url": "https://x.test/"}]})", "invalid type: integer `1`, expected a string"},
      {R"({"attachments": [{"id": "a", "url": null}]})", "invalid type: null, expected a string"},
      {R"({"attachments": [{"id": "a", "url": "pic.png"}]})",
       "invalid value: string \"pic.png\", expected relative URL without a base"},
      {R"({"attachments": [{"id": "a", "url": "https://exa mple.com/"}]})",
       "invalid value: string \"https://exa mple.com/\", expected invalid domain character"},
  });
}

TEST(NotificationRecord, TheThreeScheduleForms) {
  const auto at = decoded(R"({"schedule": {"at": {"date": "2024-05-01T10:00:00.5+02:00", "repeating": true}}})");
  ASSERT_TRUE(at.schedule.has_value());
  // std::get throws if the decoder picked another form, which fails the test. The reference points
  // into `at`, so `at` has to outlive it.
  const auto& a = std::get<ScheduleAt>(*at.schedule);
  // 10:00:00.5 at +02:00 is 08:00:00.5 UTC. Midnight UTC of that day is 1714521600, and 8 hours
  // add 28800, which gives 1714550400; the half second does not show in the whole seconds.
  EXPECT_EQ(a.date.unix_seconds, 1714550400);
  EXPECT_EQ(a.date.offset_minutes, 120);
  EXPECT_TRUE(a.repeating);
  EXPECT_FALSE(a.allow_while_idle);

  // The outer "interval" picks the form and the inner one holds the fields. A null day equals a
  // day left out. Weekday 255 passes because the range is that of a u8, not that of a calendar.
  const auto interval =
      decoded(R"({"schedule": {"interval": {"interval": {"hour": 9, "minute": 0, "day": null, "weekday": 255}}}})");
  ScheduleInterval want_interval;
  want_interval.interval.hour = 9;
  want_interval.interval.minute = 0;
  want_interval.interval.weekday = 255;
  EXPECT_EQ(interval.schedule, std::optional(velvix::services::Schedule{want_interval}));

  const std::pair<const char*, EveryKind> kinds[] = {
      {"year", EveryKind::year}, {"month", EveryKind::month}, {"twoweeks", EveryKind::two_weeks},
      {"week", EveryKind::week}, {"day", EveryKind::day},     {"hour", EveryKind::hour},
      {"minute", EveryKind::minute}, {"second", EveryKind::second}};
  for (const auto& [name, kind] : kinds) {
    SCOPED_TRACE(name);
    // For "year" the pieces join to {"schedule": {"every": {"interval": "year", "count": 255}}}.
    // The count 255 is the highest a u8 holds; 256 is refused in the next test.
    const auto every = decoded(std::string(R"({"schedule": {"every": {"interval": ")") + name + R"(", "count": 255}}})");
    EXPECT_EQ(every.schedule, std::optional(velvix::services::Schedule{ScheduleEvery{kind, 255, false}}));
  }
}

// A null schedule is the one accepted row. Otherwise it has to be an object with exactly one key,
// so {} and one with both "at" and "every" get the same reason. In the u8 fields 256 and -1 are an
// "invalid value", while "1" and 1.0 are an "invalid type". The day 18446744073709551615 is the
// largest unsigned 64-bit number; read as signed it would be printed as -1.
TEST(NotificationRecord, BadSchedules) {
  check({
      {R"({"schedule": null})", nullptr},
      {R"({"schedule": "soon"})", "invalid type: string \"soon\", expected a map with a single key"},
      {R"({"schedule": {}})", "invalid value: map, expected a map with a single key"},
      {R"({"schedule": {"at": {"date": "2024-01-01T00:00:00Z"}, "every": {"interval": "day", "count": 1}}})",
       "invalid value: map, expected a map with a single key"},
      {R"({"schedule": {"later": {}}})", "unknown variant `later`, expected one of `at`, `interval`, `every`"},
      // at
      {R"({"schedule": {"at": null}})", "invalid type: null, expected a map"},
      {R"({"schedule": {"at": {}}})", "missing field `date`"},
      {R"({"schedule": {"at": {"date": "tomorrow"}}})",
       "invalid value: string \"tomorrow\", expected a date and time with offset in ISO 8601 form"},
      {R"({"schedule": {"at": {"date": "2024-01-01T00:00:00"}}})",
       "invalid value: string \"2024-01-01T00:00:00\", expected a date and time with offset in ISO 8601 form"},
      {R"({"schedule": {"at": {"date": 1700000000}}})",
       "invalid type: integer `1700000000`, expected a date and time with offset in ISO 8601 form"},
      {R"({"schedule": {"at": {"date": "2024-01-01T00:00:00Z", "repeating": "no"}}})",
       "invalid type: string \"no\", expected a boolean"},
      {R"({"schedule": {"at": {"date": "2024-01-01T00:00:00Z", "allowWhileIdle": null}}})",
       "invalid type: null, expected a boolean"},
      // interval
      {R"({"schedule": {"interval": {}}})", "missing field `interval`"},
      {R"({"schedule": {"interval": {"interval": []}}})", "invalid type: sequence, expected a map"},
      {R"({"schedule": {"interval": {"interval": {"hour": 256}}}})", "invalid value: integer `256`, expected u8"},
      {R"({"schedule": {"interval": {"interval": {"second": -1}}}})", "invalid value: integer `-1`, expected u8"},
      {R"({"schedule": {"interval": {"interval": {"month": "1"}}}})", "invalid type: string \"1\", expected u8"},
      {R"({"schedule": {"interval": {"interval": {"year": 1.0}}}})", "invalid type: floating point `1.0`, expected u8"},
      {R"({"schedule": {"interval": {"interval": {"day": 18446744073709551615}}}})",
       "invalid value: integer `18446744073709551615`, expected u8"},
      // every
      {R"({"schedule": {"every": {"interval": "fortnight", "count": 1}}})", "unknown every kind 'fortnight'"},
      {R"({"schedule": {"every": {"interval": "Day", "count": 1}}})", "unknown every kind 'Day'"},
      {R"({"schedule": {"every": {"interval": "", "count": 1}}})", "unknown every kind ''"},
      {R"({"schedule": {"every": {"interval": 7, "count": 1}}})", "invalid type: integer `7`, expected a string"},
      {R"({"schedule": {"every": {"interval": "day"}}})", "missing field `count`"},
      {R"({"schedule": {"every": {"count": 1}}})", "missing field `interval`"},
      {R"({"schedule": {"every": {"interval": "day", "count": 256}}})", "invalid value: integer `256`, expected u8"},
  });
}

// These rows are whole arguments objects, so they bypass `check` and spell out the prefix. A
// missing "options" and a null one have different reasons.
TEST(NotificationRecord, TheArgumentItself) {
  const std::pair<const char*, std::string> rows[] = {
      {R"({})", std::string(prefix) + "command notify missing required key options"},
      {R"({"options": null})", std::string(prefix) + "invalid type: null, expected a map"},
      {R"({"options": "hi"})", std::string(prefix) + "invalid type: string \"hi\", expected a map"},
      {R"({"options": [1]})", std::string(prefix) + "invalid type: sequence, expected a map"},
      {R"([])", std::string(prefix) + "invalid type: sequence, expected a map"},
  };
  for (const auto& [args, error] : rows) {
    SCOPED_TRACE(args);
    const auto got = decode_notify_args_text(args);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text, error);
  }
  // One closing brace short: the record is closed, the arguments object is not. The duplicate
  // check finds nothing and leaves the error to the parser.
  const auto bad = decode_notify_args_text(R"({"options": {"title": "x"})");
  ASSERT_FALSE(bad.has_value());
  // Compares the start alone, because the rest is the JSON library's own description, which may
  // change with its version.
  EXPECT_TRUE(bad.error().text.starts_with(std::string(prefix) + "invalid JSON: ")) << bad.error().text;
}

// Names match by exact case. "Title" with the number 5 is an unknown member; were it taken for
// "title", the result could not be "A".
TEST(NotificationRecord, UnknownMembersAreIgnored) {
  const auto r = decoded(R"({"title": "A", "tag": 5, "requireInteraction": true, "data": {"deep": [1, 2]},
                             "vibrate": [200, 100], "Title": 5})");
  EXPECT_EQ(r.title, "A");
}

// The check looks at names, not values, so two equal titles are refused too. It also runs before
// decoding: {"body": 1, "body": 2} is reported as a duplicate, not as an integer where a string
// belongs.
TEST(NotificationRecord, AMemberGivenTwiceIsRefusedInTheRawText) {
  const std::pair<const char*, const char*> refused[] = {
      {R"({"options": {"title": "a", "body": "b", "title": "a"}})", "duplicate field `title`"},
      {R"({"options": {"silent": true, "silent": true}})", "duplicate field `silent`"},
      {R"({"options": {"schedule": {"at": {"date": "2024-01-01T00:00:00Z", "date": "x"}}}})", "duplicate field `date`"},
      {R"({"options": {"schedule": {"every": {"interval": "day", "count": 1, "count": 2}}}})", "duplicate field `count`"},
      {R"({"options": {"schedule": {"interval": {"interval": {"hour": 1, "hour": 2}}}}})", "duplicate field `hour`"},
      {R"({"options": {"schedule": {"at": {"date": "2024-01-01T00:00:00Z"}, "at": {}}}})", "duplicate field `at`"},
      {R"({"options": {"attachments": [{"id": "a", "url": "https://x.test/"}, {"id": "b", "id": "c"}]}})",
       "duplicate field `id`"},
      // the first duplicate in the text is the one named
      {R"({"options": {"body": 1, "body": 2, "title": 1, "title": 2}})", "duplicate field `body`"},
  };
  for (const auto& [args, reason] : refused) {
    SCOPED_TRACE(args);
    const auto got = decode_notify_args_text(args);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text, std::string(prefix) + reason);
  }
  // Names that may repeat: unknown members, anything inside "extra" or inside an ignored member, the
  // same name in two different objects, and the arguments object itself.
  const char* accepted[] = {
      R"({"options": {"tag": 1, "tag": 2}})",
      R"({"options": {"extra": {"k": 1, "k": 2}}})",
      R"({"options": {"data": {"title": 1, "title": 2}}})",
      R"({"options": {"title": "a", "schedule": {"at": {"date": "2024-01-01T00:00:00Z", "title": 1, "title": 2}}}})",
      R"({"options": {"attachments": [{"id": "a", "url": "https://x.test/"}, {"id": "b", "url": "https://x.test/"}]}})",
      R"({"options": {"id": 1}, "options": {"id": 2}})",
  };
  // Only acceptance is checked, not which value wins. In the row with "title" twice inside "at",
  // the name counts in the record but not in "at", so it may repeat there.
  for (const char* args : accepted) {
    SCOPED_TRACE(args);
    const auto got = decode_notify_args_text(args);
    EXPECT_TRUE(got.has_value()) << got.error().text;
  }
}

TEST(NotificationRecord, HostileInput) {
  // Deep nesting where the record allows any value: nothing on the way recurses per level (a
  // recursive copy would run out of stack long before this depth).
  const std::size_t depth = 100000;
  // The text is 100000 opening and 100000 closing brackets around nothing; the last three braces
  // close "extra", the record and the arguments.
  const std::string deep = R"({"options": {"extra": {"a": )" + std::string(depth, '[') + std::string(depth, ']') + "}}}";
  const auto nested = decode_notify_args_text(deep);
  EXPECT_TRUE(nested.has_value()) << nested.error().text;
  // A lone surrogate escape is not JSON text; cut UTF-8 is not either.
  for (const std::string& args : {std::string(R"({"options": {"title": "\ud800"}})"),
                                 std::string("{\"options\": {\"title\": \"\xE2\x82\"}}")}) {
    // The first text is a raw string, so the parser sees the escape spelled out. The second is an
    // ordinary literal and holds the real bytes E2 82, the first two of a three-byte sequence that
    // the quote cuts short.
    const auto got = decode_notify_args_text(args);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().text.starts_with(std::string(prefix) + "invalid JSON: ")) << got.error().text;
  }
  // A big title passes whole.
  const std::string big(4 << 20, 'x');
  // 4 << 20 is 4194304 characters, and the whole string is compared, so a cut or a changed
  // character would show.
  EXPECT_EQ(decoded(R"({"title": ")" + big + R"("})").title, big);
}

}  // namespace
