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

constexpr std::string_view date_expected = "a date and time with offset in ISO 8601 form";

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

// The "every" form as the page writes it: the kind is still its name.
struct EveryForm {
  std::string interval;
  std::uint8_t count = 0;
  bool allow_while_idle = false;
  static constexpr auto fields = std::tuple{ja::field("interval", &EveryForm::interval),
                                            ja::field("count", &EveryForm::count),
                                            ja::defaulted("allowWhileIdle", &EveryForm::allow_while_idle)};
};

template <class Form>
Result<Schedule> as_schedule(const json& value) {
  SUPPORT_TRY_ASSIGN(auto form, ja::Decode<Form>::from(value));
  return Schedule{std::move(form)};
}

}  // namespace

Result<support::rfc3339::DateTime> ScheduleAt::read_date(const json& value) {
  if (!value.is_string()) return fail(ja::invalid_type(value, date_expected));
  auto parsed = support::rfc3339::parse(value.get_ref<const std::string&>());
  if (!parsed) return fail(ja::invalid_value(value, date_expected));
  return *parsed;
}

Result<std::string> Attachment::read_url(const json& value) {
  SUPPORT_TRY_ASSIGN(auto text, ja::Decode<std::string>::from(value));
  if (auto url = support::url::parse(text); !url) return fail(ja::invalid_value(value, url.error().text));
  return text;
}

Result<NotificationRecord> decode_notification_record(const json& record) {
  return ja::Decode<NotificationRecord>::from(record);
}

Result<NotificationRecord> decode_notify_args(const json& args) {
  return ja::required<NotificationRecord>(args, notify_command, notify_options_key);
}

}  // namespace velvix::services

namespace sv = velvix::services;

support::Result<sv::ScheduleEvery> support::json_args::Decode<sv::ScheduleEvery>::from(const nlohmann::json& value) {
  SUPPORT_TRY_ASSIGN(auto form, Decode<sv::EveryForm>::from(value));
  const auto it = std::ranges::find(sv::every_kinds, std::string_view(form.interval),
                                    &std::pair<std::string_view, sv::EveryKind>::first);
  if (it == sv::every_kinds.end()) return fail("unknown every kind '" + form.interval + "'");
  return sv::ScheduleEvery{it->second, form.count, form.allow_while_idle};
}

support::Result<sv::Schedule> support::json_args::Decode<sv::Schedule>::from(const nlohmann::json& value) {
  constexpr std::string_view single = "a map with a single key";
  if (!value.is_object()) return fail(invalid_type(value, single));
  if (value.size() != 1) return fail(invalid_value(value, single));
  const auto member = value.begin();
  const std::string& name = member.key();
  const nlohmann::json& form = member.value();
  if (name == "at") return sv::as_schedule<sv::ScheduleAt>(form);
  if (name == "interval") return sv::as_schedule<sv::ScheduleInterval>(form);
  if (name == "every") return sv::as_schedule<sv::ScheduleEvery>(form);
  return fail("unknown variant `" + name + "`, expected one of `at`, `interval`, `every`");
}
