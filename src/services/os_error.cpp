/*
 * Builds the text from its arguments alone; the description is copied in unchanged.
 */
#include "src/services/os_error.hpp"


namespace velvix::services {

std::string os_error_text(std::string_view description, int code) {
  std::string text(description);
  text += " (os error ";
  text += std::to_string(code);
  text += ')';
  return text;
}

}  // namespace velvix::services
