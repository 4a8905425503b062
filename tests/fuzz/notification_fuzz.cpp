// The notification record (`notify`'s options). Input: the raw JSON text of the call's arguments.
//   - the raw-text reading and the parsed reading agree, unless the text names a member twice;
//   - failures have the page's shape; a record that decodes was an object under "options".
#include <nlohmann/json.hpp>

#include "src/services/notification_record.hpp"
#include "tests/src/services/notification_record_text.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace sv = velvix::services;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text(data, size);
  auto from_text = sv::decode_notify_args_text(text);
  if (!from_text)
    FUZZ_CHECK(from_text.error().text.starts_with("invalid args `options` for command `notify`: "), from_text.error().text);

  const nlohmann::json args = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (args.is_discarded()) {
    FUZZ_CHECK(!from_text.has_value(), std::string(text));
    return 0;
  }
  auto parsed = sv::decode_notify_args(args);
  if (!parsed) {
    FUZZ_CHECK(parsed.error().text.starts_with("invalid args `options` for command `notify`: "), parsed.error().text);
    FUZZ_CHECK(!from_text.has_value(), std::string(text));
    return 0;
  }
  FUZZ_CHECK(args.contains("options") && args.at("options").is_object(), args.dump());
  const bool duplicate = !sv::check_duplicate_members(text).has_value();
  FUZZ_CHECK(from_text.has_value() == !duplicate, std::string(text));
  return 0;
}
