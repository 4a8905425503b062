// The error text of a failed system call as a page receives it: "<description> (os error <code>)",
// e.g. "No such file or directory (os error 2)".
#pragma once

#include <string>
#include <string_view>

namespace velvix::services {

std::string os_error_text(std::string_view description, int code);

// os_error_text with the C library's description of the errno value `code`.
std::string errno_text(int code);

}  // namespace velvix::services
