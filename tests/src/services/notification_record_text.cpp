/*
 * Checks raw argument text in two passes: a streaming pass that looks for a repeated name, then a
 * full parse whose result goes to `decode_notify_args`. The first pass is needed because the
 * parsed form keeps one value per name. It holds a stack with one frame per open object or array;
 * the role of a frame follows from its parent's role and key, and tells which names may not
 * repeat. A repeated name met before a syntax error is what gets reported.
 */
#include "tests/src/services/notification_record_text.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velvix::services {

namespace {

using nlohmann::json;
using support::fail;
using support::Result;
namespace ja = support::json_args;

// What an object or array of the arguments text is, as far as the duplicate check cares.
enum class Role { args, record, schedule, at, interval, interval_fields, every, attachments, attachment, other };

// Has to keep step with the names the decoder reads: a name left out here may repeat unnoticed.
// "extra" itself counts, though the names inside it do not.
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
    // `args`, `attachments` and `other` end here: no name counts in them, so "options" itself may
    // repeat.
    default: return false;
  }
}

// A callback that returns false ends the parse, so `duplicate` is set at most once. One object
// serves one parse.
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
    // The role is worked out before the push, while the top frame is still the parent.
    frames_.push_back({child_role(true), {}, {}});
    return true;
  }
  bool key(string_t& name) override {
    Frame& frame = frames_.back();
    // Stored before the test below, because `child_role` needs uncounted names too, such as the
    // options key in `args`.
    frame.key = name;
    if (!counts(frame.role, name)) return true;
    if (std::ranges::find(frame.seen, name) != frame.seen.end()) {
      duplicate = name;
      return false;  // stop: the first duplicate is the answer
    }
    frame.seen.push_back(name);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    // Arrays get a frame too, so that an object in "attachments" sees its array as parent and
    // `end_array` has one to remove.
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

  bool value() { return true; }
  bool close() {
    frames_.pop_back();
    return true;
  }

  // The role of an object (or array) that starts as the current value of the innermost frame.
  Role child_role(bool object) const {
    if (frames_.empty()) return object ? Role::args : Role::other;
    const Frame& parent = frames_.back();
    // For {"options": {"schedule": {"every": {}}}} the roles are args, record, schedule and every,
    // from the outside in.
    switch (parent.role) {
      case Role::args:
        return object && parent.key == notify_options_key ? Role::record : Role::other;
      case Role::record:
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
        return object && parent.key == "interval" ? Role::interval_fields : Role::other;
      case Role::attachments:
        return object ? Role::attachment : Role::other;
      default:
        // Below `other` everything stays `other`, which is why names may repeat at any depth under
        // "extra".
        return Role::other;
    }
  }

  // Grows on the heap, so deep nesting costs memory and not call stack.
  std::vector<Frame> frames_;
};

}  // namespace

Result<void> check_duplicate_members(std::string_view args_text) {
  DuplicateFinder finder;
  try {
    // The result is ignored, as it is false for a repeated name and for a syntax error alike;
    // `duplicate` tells them apart.
    json::sax_parse(args_text, &finder);
  } catch (const json::exception&) {
    // Not JSON: the decoder reports it.
  }
  if (finder.duplicate) return fail("duplicate field `" + *finder.duplicate + "`");
  return {};
}

Result<NotificationRecord> decode_notify_args_text(std::string_view args_text) {
  if (auto unique = check_duplicate_members(args_text); !unique)
    return fail(ja::args_error(notify_command, notify_options_key, unique.error().text));
  json args;
  try {
    args = json::parse(args_text);
  } catch (const json::exception& e) {
    return fail(ja::args_error(notify_command, notify_options_key, std::string("invalid JSON: ") + e.what()));
  }
  return decode_notify_args(args);
}

}  // namespace velvix::services
