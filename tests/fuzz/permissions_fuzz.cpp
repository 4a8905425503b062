// The file of remembered permission answers. Input: the file's text.
//   - text that reads gives answers that write and read back to the same text (a restart never
//     drifts), and every answer read is one of the asked kinds, granted or denied.
#include "src/web/permission_memory.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace web = velvix::web;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto memory = web::PermissionMemory::parse(fuzz::text(data, size));
  if (!memory) {
    FUZZ_CHECK(!memory.error().text.empty(), "");
    return 0;
  }
  const std::string text = memory->text();
  auto again = web::PermissionMemory::parse(text);
  FUZZ_CHECK(again.has_value(), text);
  FUZZ_CHECK(again->text() == text, text);
  FUZZ_CHECK(text.find("\"media-keys\"") == std::string::npos, text);
  FUZZ_CHECK(text.find("\"notifications\"") == std::string::npos, text);
  return 0;
}
