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
// \"x\", expected a map", ...) and these of its own:
//   missing field `{name}`                                   a required member of a schedule or attachment
//   duplicate field `{name}`                                 a member given twice (raw text only, below)
//   unknown variant `{name}`, expected one of `at`, `interval`, `every`
//   invalid value: map, expected a map with a single key     a schedule with no member or several
//   invalid type: {found}, expected a map with a single key  a schedule that is no object
//   unknown every kind '{kind}'                              a bad "every" interval
//   invalid value: string "{text}", expected a date and time with offset in ISO 8601 form
//                                                            (RFC 3339: what Date.toISOString writes;
//                                                            "invalid type: …" for a non-string)
//   invalid value: string "{text}", expected {URL parser's reason}   e.g. "relative URL without a base"
//
// Duplicates: a parsed nlohmann::json keeps only the last of two equal names, so a member given
// twice is seen only in the raw text. `decode_notify_args_text` checks the raw text of the call's
// arguments (the whole arguments object, {"options": {...}}) for a member given twice in the record
// or in one of its fixed-shape objects (the schedule and its forms, each attachment); names inside
// "extra" and inside ignored members may repeat, as in any JSON map. A page's bridge call is
// JSON.stringify'd from a script object, which cannot hold a name twice, so through the page
// bridge the check only matters for text that reaches native code by another way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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
  friend bool operator==(const ScheduleAt&, const ScheduleAt&) = default;
};

struct ScheduleInterval {
  struct Fields {
    std::optional<std::uint8_t> year, month, day, weekday, hour, minute, second;
    friend bool operator==(const Fields&, const Fields&) = default;
  };
  Fields interval;
  bool allow_while_idle = false;
  friend bool operator==(const ScheduleInterval&, const ScheduleInterval&) = default;
};

enum class EveryKind { year, month, two_weeks, week, day, hour, minute, second };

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
  friend bool operator==(const NotificationRecord&, const NotificationRecord&) = default;
};

// The reason (not the whole text) why `record` is not a notification record.
support::Result<NotificationRecord> decode_notification_record(const nlohmann::json& record);

// Reads "options" from the parsed arguments of `notify`; the error is the whole page text
// ("invalid args `options` for command `notify`: …", "… command notify missing required key options").
support::Result<NotificationRecord> decode_notify_args(const nlohmann::json& args);

// The same from the raw JSON text of the arguments object, with the duplicate-member check.
// Text that is not JSON fails with the reason "invalid JSON: {parser's description}".
support::Result<NotificationRecord> decode_notify_args_text(std::string_view args_text);

// The reason "duplicate field `{name}`" for the first member given twice in the record found under
// "options" in `args_text`; success when there is none or the text is not JSON (decoding reports that).
support::Result<void> check_duplicate_members(std::string_view args_text);

}  // namespace velvix::services

// The record as an argument type of page-command tables: `fw::arg("options", &Args::options)`.
template <>
struct support::json_args::Decode<velvix::services::NotificationRecord> {
  static support::Result<velvix::services::NotificationRecord> from(const nlohmann::json& value) {
    return velvix::services::decode_notification_record(value);
  }
};
