/*
 * Turns the JSON arguments of a `notify` call into a NotificationRecord, or into the reason they
 * are refused. Small readers fetch one member each and differ in how they treat absence and null;
 * the schedule, attachment and record decoders chain them and stop at the first failure, so the
 * order of the steps decides which error is reported. A separate pass over the raw text looks for
 * repeated names, which a parsed object can no longer show, and therefore runs before parsing. The
 * decoders return bare reasons, and the two argument-level functions wrap them into the full page
 * text. No state is kept between calls.
 */
#include "src/services/notification_record.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "support/url/url.hpp"

namespace velvix::services {

namespace {

using nlohmann::json;
using support::fail;
using support::Result;
namespace ja = support::json_args;

// ---- reading members --------------------------------------------------------------------------

// One value: the argument reader's decoders, and 0..255 as the reader names it ("u8"), which it
// leaves out with the character types.
template <class T>
Result<T> decode(const json& value) {
  return ja::Decode<T>::from(value);
}

// Decodes through a signed 64-bit integer and then narrows, so 256 and -1 are both readable and
// fail the range check as invalid values, while 255 passes.
template <>
Result<std::uint8_t> decode<std::uint8_t>(const json& value) {
  auto wide = ja::Decode<std::int64_t>::from(value);
  // A non-negative integer too large for 64 signed bits is still an integer, so it is reported as
  // a bad value; other failures are reported as a wrong type.
  if (!wide && value.is_number_unsigned()) return fail(ja::invalid_value(value, "u8"));
  if (!wide) return fail(ja::invalid_type(value, "u8"));
  if (*wide < 0 || *wide > 255) return fail(ja::invalid_value(value, "u8"));
  return static_cast<std::uint8_t>(*wide);
}

// A member whose absence means "none": absent or null leaves `out` empty.
template <class T>
Result<void> read_optional(const json& object, const char* name, std::optional<T>& out) {
  // json::find yields end() on a value that is not an object, so callers run expect_map first;
  // without it a number or array would read as an object with every member absent.
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return {};
  SUPPORT_TRY_ASSIGN(auto value, decode<T>(*it));
  // Assigned only after a successful decode, so a failure leaves `out` untouched.
  out = std::move(value);
  return {};
}

// A member with a default: absent leaves `out` as it is; present, it must have its type.
template <class T>
Result<void> read_default(const json& object, const char* name, T& out) {
  // Null is not singled out here as it is in read_optional: it goes to the decoder like any other
  // value, so {"silent": null} is refused and does not fall back to the default.
  const auto it = object.find(name);
  if (it == object.end()) return {};
  SUPPORT_TRY_ASSIGN(auto value, decode<T>(*it));
  out = std::move(value);
  return {};
}

// A member whose absence has a meaning of its own (the "id"): absent leaves `out` empty; present,
// null included, it must have its type.
template <class T>
Result<void> read_present(const json& object, const char* name, std::optional<T>& out) {
  const auto it = object.find(name);
  if (it == object.end()) return {};
  SUPPORT_TRY_ASSIGN(auto value, decode<T>(*it));
  out = std::move(value);
  return {};
}

// The pointer refers into `object` and is good only while that object lives unchanged. Null counts
// as present, so {"date": null} ends in a type error, not in "missing field".
Result<const json*> require(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end()) return fail(std::string("missing field `") + name + "`");
  return &*it;
}

template <class T>
Result<void> read_required(const json& object, const char* name, T& out) {
  SUPPORT_TRY_ASSIGN(auto found, require(object, name));
  SUPPORT_TRY_ASSIGN(auto value, decode<T>(*found));
  out = std::move(value);
  return {};
}

Result<void> expect_map(const json& value) {
  if (!value.is_object()) return fail(ja::invalid_type(value, "a map"));
  return {};
}

// Runs each step in turn and stops at the first failure.
template <class... Steps>
Result<void> all(Steps&&... steps) {
  // Starts as success, which is also the answer for no steps. The fold assigns each outcome to
  // `result` and && ends it at the first failure, so later steps are never called and `result`
  // holds that failure.
  Result<void> result;
  (void)((result = steps(), result.has_value()) && ...);
  return result;
}

// ---- schedule ---------------------------------------------------------------------------------

constexpr std::string_view date_expected = "a date and time with offset in ISO 8601 form";

Result<ScheduleAt> decode_at(const json& value) {
  SUPPORT_TRY(expect_map(value));
  ScheduleAt at;
  SUPPORT_TRY_ASSIGN(auto date, require(value, "date"));
  // get_ref throws on a value of another type, so the string check has to come before it.
  if (!date->is_string()) return fail(ja::invalid_type(*date, date_expected));
  auto parsed = support::rfc3339::parse(date->get_ref<const std::string&>());
  // The date parser's own error is dropped in favour of the fixed expectation text.
  if (!parsed) return fail(ja::invalid_value(*date, date_expected));
  at.date = *parsed;
  SUPPORT_TRY(all([&] { return read_default(value, "repeating", at.repeating); },
                  [&] { return read_default(value, "allowWhileIdle", at.allow_while_idle); }));
  return at;
}

Result<ScheduleInterval> decode_interval(const json& value) {
  SUPPORT_TRY(expect_map(value));
  ScheduleInterval form;
  // `fields` points into `value`, so `f` is read in place without a copy.
  SUPPORT_TRY_ASSIGN(auto fields, require(value, "interval"));
  const json& f = *fields;
  auto& i = form.interval;
  // Two levels are read here: the seven numbers come from the inner object `f`, "allowWhileIdle"
  // from the outer `value`. The check that `f` is an object must stay first, or {"interval": 5}
  // would pass as an interval with no fields.
  SUPPORT_TRY(all([&] { return expect_map(f); },
                [&] { return read_optional(f, "year", i.year); },
                [&] { return read_optional(f, "month", i.month); },
                [&] { return read_optional(f, "day", i.day); },
                [&] { return read_optional(f, "weekday", i.weekday); },
                [&] { return read_optional(f, "hour", i.hour); },
                [&] { return read_optional(f, "minute", i.minute); },
                [&] { return read_optional(f, "second", i.second); },
                [&] { return read_default(value, "allowWhileIdle", form.allow_while_idle); }));
  return form;
}

// The page's spellings, matched exactly and with case; "twoweeks" is one word here although the
// enumerator is two_weeks.
constexpr std::array<std::pair<std::string_view, EveryKind>, 8> every_kinds{{
    {"year", EveryKind::year},
    {"month", EveryKind::month},
    {"twoweeks", EveryKind::two_weeks},
    {"week", EveryKind::week},
    {"day", EveryKind::day},
    {"hour", EveryKind::hour},
    {"minute", EveryKind::minute},
    {"second", EveryKind::second},
}};

Result<ScheduleEvery> decode_every(const json& value) {
  SUPPORT_TRY(expect_map(value));
  ScheduleEvery form;
  std::string kind;
  SUPPORT_TRY(all([&] { return read_required(value, "interval", kind); },
                [&] { return read_required(value, "count", form.count); },
                [&] { return read_default(value, "allowWhileIdle", form.allow_while_idle); }));
  // The kind is looked up only after all members have decoded, so {"interval": "fortnight"}
  // without a count reports the missing `count`, not the unknown kind.
  const auto it = std::ranges::find(every_kinds, std::string_view(kind), &std::pair<std::string_view, EveryKind>::first);
  if (it == every_kinds.end()) return fail("unknown every kind '" + kind + "'");
  form.interval = it->second;
  return form;
}

// Lifts one form's result into the variant, passing a failure on, so that decode_schedule can
// return each form in one line.
template <class Form>
Result<Schedule> as_schedule(Result<Form> form) {
  SUPPORT_TRY_ASSIGN(auto value, std::move(form));
  return Schedule{std::move(value)};
}

Result<Schedule> decode_schedule(const json& value) {
  constexpr std::string_view single = "a map with a single key";
  // Must precede the size test: size() is 1 for a plain number or string, and key() below throws
  // unless the iterator belongs to an object.
  if (!value.is_object()) return fail(ja::invalid_type(value, single));
  // Unknown names count here, unlike in the record: {"at": {...}, "note": 1} has size 2 and is
  // refused. Exactly one member also makes begin() valid to dereference.
  if (value.size() != 1) return fail(ja::invalid_value(value, single));
  const auto member = value.begin();
  const std::string& name = member.key();
  const json& form = member.value();
  if (name == "at") return as_schedule(decode_at(form));
  if (name == "interval") return as_schedule(decode_interval(form));
  if (name == "every") return as_schedule(decode_every(form));
  return fail("unknown variant `" + name + "`, expected one of `at`, `interval`, `every`");
}

// ---- attachments ------------------------------------------------------------------------------

Result<Attachment> decode_attachment(const json& value) {
  SUPPORT_TRY(expect_map(value));
  Attachment attachment;
  SUPPORT_TRY(all([&] { return read_required(value, "id", attachment.id); },
                [&] { return read_required(value, "url", attachment.url); }));
  // The parse result serves only as a check; the text is kept as given. Dereferencing find("url")
  // is fine because read_required has already found that member.
  if (auto url = support::url::parse(attachment.url); !url) return fail(ja::invalid_value(*value.find("url"), url.error().text));
  return attachment;
}

// One bad element refuses the whole list, and with it the record.
Result<std::vector<Attachment>> decode_attachments(const json& value) {
  if (!value.is_array()) return fail(ja::invalid_type(value, "a sequence"));
  std::vector<Attachment> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    SUPPORT_TRY_ASSIGN(auto attachment, decode_attachment(element));
    out.push_back(std::move(attachment));
  }
  return out;
}

// ---- duplicate members in the raw text ---------------------------------------------------------

// What an object or array of the arguments text is, as far as the duplicate check cares.
enum class Role { args, record, schedule, at, interval, interval_fields, every, attachments, attachment, other };

// These lists must keep step with the names the decoders read: a name missing here could be
// repeated unnoticed, with the last value winning. "extra" is listed because it may not itself
// appear twice, although names inside it may.
constexpr std::array record_members{"id", "channelId", "title", "body", "schedule", "largeBody", "summary",
                                    "actionTypeId", "group", "groupSummary", "sound", "inboxLines", "icon",
                                    "largeIcon", "iconColor", "attachments", "extra", "ongoing", "autoCancel",
                                    "silent"};
constexpr std::array schedule_members{"at", "interval", "every"};
constexpr std::array at_members{"date", "repeating", "allowWhileIdle"};
constexpr std::array interval_members{"interval", "allowWhileIdle"};
constexpr std::array interval_field_members{"year", "month", "day", "weekday", "hour", "minute", "second"};
constexpr std::array every_members{"interval", "count", "allowWhileIdle"};
constexpr std::array attachment_members{"id", "url"};

template <std::size_t N>
bool contains(const std::array<const char*, N>& names, const std::string& name) {
  return std::ranges::any_of(names, [&](const char* n) { return name == n; });
}

// Whether a member of this name counts in an object of this role (other names are ignored, so
// they may repeat).
bool counts(Role role, const std::string& name) {
  switch (role) {
    case Role::record: return contains(record_members, name);
    case Role::schedule: return contains(schedule_members, name);
    case Role::at: return contains(at_members, name);
    case Role::interval: return contains(interval_members, name);
    case Role::interval_fields: return contains(interval_field_members, name);
    case Role::every: return contains(every_members, name);
    case Role::attachment: return contains(attachment_members, name);
    default: return false;
  }
}

// Walks the text as parser events, with a stack of frames that mirrors the nesting. For
// {"options": {"title": "a", "title": "b"}} the outer object gets Role::args, the object under
// "options" gets Role::record, the first "title" is stored in its `seen`, and the second sets
// `duplicate` and ends the parse.
class DuplicateFinder final : public json::json_sax_t {
 public:
  std::optional<std::string> duplicate;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }

  bool start_object(std::size_t) override {
    // The role is worked out while the enclosing frame is still on top, since child_role reads
    // that frame's role and key. The new frame starts with no names seen, so two attachments may
    // each have an "id".
    frames_.push_back({child_role(true), {}, {}});
    return true;
  }
  bool key(string_t& name) override {
    Frame& frame = frames_.back();
    // Stored even for names that do not count, because a nested object takes its role from it; a
    // stale key would give the object under an ignored name the role of the member before it.
    frame.key = name;
    if (!counts(frame.role, name)) return true;
    // A linear search is enough: only counted names are stored, once each, so a record's list
    // never exceeds twenty entries.
    if (std::ranges::find(frame.seen, name) != frame.seen.end()) {
      duplicate = name;
      return false;  // stop: the first duplicate is the answer
    }
    frame.seen.push_back(name);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    frames_.push_back({child_role(false), {}, {}});
    return true;
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  struct Frame {
    Role role;
    std::string key;                // the member being read, in an object
    std::vector<std::string> seen;  // the counted names met so far
  };

  // Plain values hold no names and open no frame, so parsing just goes on.
  bool value() { return true; }
  bool close() {
    // Uncovers the enclosing frame with its `seen` intact, so a second "schedule" is noticed after
    // the first one's object has closed.
    frames_.pop_back();
    return true;
  }

  // The role of an object (or array) that starts as the current value of the innermost frame.
  Role child_role(bool object) const {
    // Only an outermost object can lead to a record. Role::other passes to everything below it
    // through the default case, which is how names at any depth inside "extra" stay uncounted.
    if (frames_.empty()) return object ? Role::args : Role::other;
    const Frame& parent = frames_.back();
    switch (parent.role) {
      case Role::args:
        return object && parent.key == notify_options_key ? Role::record : Role::other;
      case Role::record:
        // Shape matters as well as name: a "schedule" given as an array gets Role::other here and
        // is left for the decoder to refuse.
        if (object && parent.key == "schedule") return Role::schedule;
        if (!object && parent.key == "attachments") return Role::attachments;
        return Role::other;
      case Role::schedule:
        if (!object) return Role::other;
        if (parent.key == "at") return Role::at;
        if (parent.key == "interval") return Role::interval;
        if (parent.key == "every") return Role::every;
        return Role::other;
      case Role::interval:
        // The same name means two things by depth: "interval" in the schedule opens the form, and
        // "interval" inside that form opens its fields.
        return object && parent.key == "interval" ? Role::interval_fields : Role::other;
      case Role::attachments:
        // Array elements have no key of their own, so the shape alone decides.
        return object ? Role::attachment : Role::other;
      default:
        return Role::other;
    }
  }

  std::vector<Frame> frames_;
};

}  // namespace

Result<NotificationRecord> decode_notification_record(const json& record) {
  SUPPORT_TRY(expect_map(record));
  NotificationRecord r;
  // With {"title": 5, "id": "x"} the error names the "id" problem, because steps run in this order
  // and not in the order of the text.
  SUPPORT_TRY(all([&] { return read_present(record, "id", r.id); },
                [&] { return read_optional(record, "channelId", r.channel_id); },
                [&] { return read_optional(record, "title", r.title); },
                [&] { return read_optional(record, "body", r.body); },
                [&]() -> Result<void> {
                  const auto it = record.find("schedule");
                  // Repeats read_optional's rule by hand, since a schedule is read by
                  // decode_schedule and not by decode<T>.
                  if (it == record.end() || it->is_null()) return Result<void>{};
                  SUPPORT_TRY_ASSIGN(r.schedule, decode_schedule(*it));
                  return Result<void>{};
                },
                [&] { return read_optional(record, "largeBody", r.large_body); },
                [&] { return read_optional(record, "summary", r.summary); },
                [&] { return read_optional(record, "actionTypeId", r.action_type_id); },
                [&] { return read_optional(record, "group", r.group); },
                [&] { return read_default(record, "groupSummary", r.group_summary); },
                [&] { return read_optional(record, "sound", r.sound); },
                [&] { return read_default(record, "inboxLines", r.inbox_lines); },
                [&] { return read_optional(record, "icon", r.icon); },
                [&] { return read_optional(record, "largeIcon", r.large_icon); },
                [&] { return read_optional(record, "iconColor", r.icon_color); },
                [&]() -> Result<void> {
                  const auto it = record.find("attachments");
                  // Only absence is skipped; null goes on to decode_attachments and is refused as
                  // not being a sequence.
                  if (it == record.end()) return Result<void>{};
                  SUPPORT_TRY_ASSIGN(r.attachments, decode_attachments(*it));
                  return Result<void>{};
                },
                [&] {
                  const auto it = record.find("extra");
                  if (it == record.end()) return Result<void>{};
                  return expect_map(*it);
                },
                [&] { return read_default(record, "ongoing", r.ongoing); },
                [&] { return read_default(record, "autoCancel", r.auto_cancel); },
                [&] { return read_default(record, "silent", r.silent); }));
  return r;
}

Result<NotificationRecord> decode_notify_args(const json& args) {
  return ja::required<NotificationRecord>(args, notify_command, notify_options_key);
}

Result<void> check_duplicate_members(std::string_view args_text) {
  DuplicateFinder finder;
  try {
    json::sax_parse(args_text, &finder);
  } catch (const json::exception&) {
    // Not JSON: the decoder reports it.
  }
  // A name repeated before a syntax error is still reported: {"options": {"id": 1, "id" gives the
  // duplicate `id`, although the text is not JSON.
  if (finder.duplicate) return fail("duplicate field `" + *finder.duplicate + "`");
  return {};
}

Result<NotificationRecord> decode_notify_args_text(std::string_view args_text) {
  // check_duplicate_members gives only the reason, so it is wrapped here: {"options": {"id": 1,
  // "id": 2}} yields "invalid args `options` for command `notify`: duplicate field `id`".
  if (auto unique = check_duplicate_members(args_text); !unique)
    return fail(ja::args_error(notify_command, notify_options_key, unique.error().text));
  json args;
  try {
    args = json::parse(args_text);
  } catch (const json::exception& e) {
    return fail(ja::args_error(notify_command, notify_options_key, std::string("invalid JSON: ") + e.what()));
  }
  // Errors from here already carry the full page text and must not be wrapped a second time.
  return decode_notify_args(args);
}

}  // namespace velvix::services
