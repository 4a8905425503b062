#include "src/services/os_error.hpp"

#include <system_error>

namespace velvix::services {

std::string os_error_text(std::string_view description, int code) {
  std::string text(description);
  text += " (os error ";
  text += std::to_string(code);
  text += ')';
  return text;
}

std::string errno_text(int code) { return os_error_text(std::generic_category().message(code), code); }

}  // namespace velvix::services
