// The notification record: the `options` argument of the page command `notify`.
//
// A JSON object with up to twenty members, every one optional; members with other names are
// ignored. Members whose absence means "none" also take null as absent; members with a default
// (`id`: a random value, `groupSummary`, `inboxLines`, `attachments`, `extra`, `ongoing`,
// `autoCancel`, `silent`) must have their JSON type when present, so null is refused for them.
// Integers 0..255 are named "u8" in the reasons, as the argument reader names its integer types.
//
//   id            integer, signed 32-bit       channelId, title, body, largeBody, summary,
//   schedule      see below                    actionTypeId, group, sound, icon, largeIcon,
//   groupSummary  boolean                      iconColor     strings
//   inboxLines    array of strings             attachments   array of {"id": string, "url": absolute URL}
//   extra         object of any JSON values    ongoing, autoCancel, silent   booleans
//
// "extra" is checked to be an object but not kept: nothing reads it, and copying a value of any
// depth is not worth a deep recursion.
//
// The schedule is an object with exactly one member:
//   "at":       {"date": RFC 3339 date-time (required), "repeating": bool, "allowWhileIdle": bool}
//   "interval": {"interval": {"year", "month", "day", "weekday", "hour", "minute", "second": each
//                0..255 or null, all optional} (required), "allowWhileIdle": bool}
//   "every":    {"interval": "year" | "month" | "twoweeks" | "week" | "day" | "hour" | "minute" |
//                "second" (required), "count": 0..255 (required), "allowWhileIdle": bool}
//
// Errors are the page bridge's argument errors,
//   invalid args `options` for command `notify`: {reason}
// with the reasons of support/json_args for type and range mismatches ("invalid type: integer `5`,
// expected a string", "invalid value: integer `2147483648`, expected i32", "invalid type: string
// \"x\", expected a map", ...) and for a required member of a schedule or attachment ("missing
// field `{name}`"), and these of its own:
//   unknown variant `{name}`, expected one of `at`, `interval`, `every`
//   invalid value: map, expected a map with a single key     a schedule with no member or several
//   invalid type: {found}, expected a map with a single key  a schedule that is no object
//   unknown every kind '{kind}'                              a bad "every" interval
//   invalid value: string "{text}", expected a date and time with offset in ISO 8601 form
//                                                            (RFC 3339: what Date.toISOString writes;
//                                                            "invalid type: …" for a non-string)
//   invalid value: string "{text}", expected {URL parser's reason}   e.g. "relative URL without a base"
//
// The record and its objects are read as support/json_args tables (the `fields` below, in the
// order listed: the first member that fails is the one reported). Where a member's rule is its
// own, its reader is named in the table (`read_date`, `read_url`) or its type has a Decode of its
// own (the schedule, the "every" form: see the end of this file).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/common/result.hpp"
#include "support/json_args/json_args.hpp"
#include "support/rfc3339/rfc3339.hpp"

namespace velvix::services {

inline constexpr std::string_view notify_command = "notify";
inline constexpr std::string_view notify_options_key = "options";

struct ScheduleAt {
  support::rfc3339::DateTime date;
  bool repeating = false;
  bool allow_while_idle = false;

  // An RFC 3339 string; else "invalid type/value: {found}, expected a date and time with offset in ISO 8601 form".
  static support::Result<support::rfc3339::DateTime> read_date(const nlohmann::json& value);
  static constexpr auto fields = std::tuple{support::json_args::field("date", &ScheduleAt::date, &ScheduleAt::read_date),
                                            support::json_args::defaulted("repeating", &ScheduleAt::repeating),
                                            support::json_args::defaulted("allowWhileIdle", &ScheduleAt::allow_while_idle)};
  friend bool operator==(const ScheduleAt&, const ScheduleAt&) = default;
};

struct ScheduleInterval {
  struct Fields {
    std::optional<std::uint8_t> year, month, day, weekday, hour, minute, second;
    static constexpr auto fields = std::tuple{
        support::json_args::field("year", &Fields::year),     support::json_args::field("month", &Fields::month),
        support::json_args::field("day", &Fields::day),       support::json_args::field("weekday", &Fields::weekday),
        support::json_args::field("hour", &Fields::hour),     support::json_args::field("minute", &Fields::minute),
        support::json_args::field("second", &Fields::second)};
    friend bool operator==(const Fields&, const Fields&) = default;
  };
  Fields interval;
  bool allow_while_idle = false;

  static constexpr auto fields =
      std::tuple{support::json_args::field("interval", &ScheduleInterval::interval),
                 support::json_args::defaulted("allowWhileIdle", &ScheduleInterval::allow_while_idle)};
  friend bool operator==(const ScheduleInterval&, const ScheduleInterval&) = default;
};

enum class EveryKind { year, month, two_weeks, week, day, hour, minute, second };

// Read by a Decode of its own: the kind's name is checked after every member has been read.
struct ScheduleEvery {
  EveryKind interval = EveryKind::day;
  std::uint8_t count = 0;
  bool allow_while_idle = false;
  friend bool operator==(const ScheduleEvery&, const ScheduleEvery&) = default;
};

using Schedule = std::variant<ScheduleAt, ScheduleInterval, ScheduleEvery>;

struct Attachment {
  std::string id;
  std::string url;  // as the page gave it; checked to be an absolute URL

  // A string that parses as an absolute URL; else "invalid value: {found}, expected {URL parser's reason}".
  static support::Result<std::string> read_url(const nlohmann::json& value);
  static constexpr auto fields = std::tuple{support::json_args::field("id", &Attachment::id),
                                            support::json_args::field("url", &Attachment::url, &Attachment::read_url)};
  friend bool operator==(const Attachment&, const Attachment&) = default;
};

struct NotificationRecord {
  std::optional<std::int32_t> id;  // absent: the caller picks a random value if it needs one
  std::optional<std::string> channel_id;
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::optional<Schedule> schedule;
  std::optional<std::string> large_body;
  std::optional<std::string> summary;
  std::optional<std::string> action_type_id;
  std::optional<std::string> group;
  bool group_summary = false;
  std::optional<std::string> sound;
  std::vector<std::string> inbox_lines;
  std::optional<std::string> icon;
  std::optional<std::string> large_icon;
  std::optional<std::string> icon_color;
  std::vector<Attachment> attachments;
  bool ongoing = false;
  bool auto_cancel = false;
  bool silent = false;

  // The record as an argument type of page-command tables: `fw::arg("options", &Args::options)`.
  static constexpr auto fields = std::tuple{
      support::json_args::defaulted("id", &NotificationRecord::id),
      support::json_args::field("channelId", &NotificationRecord::channel_id),
      support::json_args::field("title", &NotificationRecord::title),
      support::json_args::field("body", &NotificationRecord::body),
      support::json_args::field("schedule", &NotificationRecord::schedule),
      support::json_args::field("largeBody", &NotificationRecord::large_body),
      support::json_args::field("summary", &NotificationRecord::summary),
      support::json_args::field("actionTypeId", &NotificationRecord::action_type_id),
      support::json_args::field("group", &NotificationRecord::group),
      support::json_args::defaulted("groupSummary", &NotificationRecord::group_summary),
      support::json_args::field("sound", &NotificationRecord::sound),
      support::json_args::defaulted("inboxLines", &NotificationRecord::inbox_lines),
      support::json_args::field("icon", &NotificationRecord::icon),
      support::json_args::field("largeIcon", &NotificationRecord::large_icon),
      support::json_args::field("iconColor", &NotificationRecord::icon_color),
      support::json_args::defaulted("attachments", &NotificationRecord::attachments),
      support::json_args::checked("extra", &support::json_args::expect_map),
      support::json_args::defaulted("ongoing", &NotificationRecord::ongoing),
      support::json_args::defaulted("autoCancel", &NotificationRecord::auto_cancel),
      support::json_args::defaulted("silent", &NotificationRecord::silent),
  };
  friend bool operator==(const NotificationRecord&, const NotificationRecord&) = default;
};

// The reason (not the whole text) why `record` is not a notification record.
support::Result<NotificationRecord> decode_notification_record(const nlohmann::json& record);

// Reads "options" from the parsed arguments of `notify`; the error is the whole page text
// ("invalid args `options` for command `notify`: …", "… command notify missing required key options").
support::Result<NotificationRecord> decode_notify_args(const nlohmann::json& args);

}  // namespace velvix::services

// The schedule: an object with exactly one member, "at", "interval" or "every".
template <>
struct support::json_args::Decode<velvix::services::Schedule> {
  static support::Result<velvix::services::Schedule> from(const nlohmann::json& value);
};

// The "every" form: its members as a table, then the kind's name ("unknown every kind '{kind}'").
template <>
struct support::json_args::Decode<velvix::services::ScheduleEvery> {
  static support::Result<velvix::services::ScheduleEvery> from(const nlohmann::json& value);
};
