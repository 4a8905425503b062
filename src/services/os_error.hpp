// The error text of a failed system call as a page receives it: "<description> (os error <code>)",
// e.g. "The system cannot find the file specified. (os error 2)" from a Windows description.
#pragma once

#include <string>
#include <string_view>

namespace velvix::services {

std::string os_error_text(std::string_view description, int code);

// For an errno value, support::fs::os_error_text(code) gives the same form with the C library's
// English description.

}  // namespace velvix::services
