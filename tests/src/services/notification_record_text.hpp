// The notification record from the raw JSON text of `notify`'s arguments, with a check the parsed
// form cannot make: a member given twice. For the record's tests and its fuzz harness.
//
// A parsed nlohmann::json keeps only the last of two equal names, so a member given twice is seen
// only in the raw text. `decode_notify_args_text` checks the raw text of the call's arguments (the
// whole arguments object, {"options": {...}}) for a member given twice in the record or in one of
// its fixed-shape objects (the schedule and its forms, each attachment); names inside "extra" and
// inside ignored members may repeat, as in any JSON map. The reason is
//   duplicate field `{name}`
// in the page's argument text ("invalid args `options` for command `notify`: duplicate field …").
// A page's bridge call is JSON.stringify'd from a script object, which cannot hold a name twice,
// so the program itself only ever reads the parsed form (decode_notify_args).
#pragma once

#include <string_view>

#include "src/services/notification_record.hpp"
#include "support/common/result.hpp"

namespace velvix::services {

// decode_notify_args from the raw JSON text of the arguments object, with the duplicate-member
// check. Text that is not JSON fails with the reason "invalid JSON: {parser's description}".
support::Result<NotificationRecord> decode_notify_args_text(std::string_view args_text);

// The reason "duplicate field `{name}`" for the first member given twice in the record found under
// "options" in `args_text`; success when there is none or the text is not JSON (decoding reports that).
support::Result<void> check_duplicate_members(std::string_view args_text);

}  // namespace velvix::services
