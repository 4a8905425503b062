// The "new version" the end-to-end update tests install: it writes, as one JSON object, the
// arguments it was started with and the path it runs from to the file that
// VELVIX_UPDATE_STUB_REPORT names (replaced whole: written beside it, then renamed), and ends.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace {

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  const char* report = std::getenv("VELVIX_UPDATE_STUB_REPORT");
  if (report == nullptr) return 2;
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::string text = "{\"exe\": " + json_string(exe.string()) + ", \"args\": [";
  for (int i = 1; i < argc; ++i) text += (i > 1 ? ", " : "") + json_string(argv[i]);
  text += "], \"pid\": " + std::to_string(getpid()) + "}\n";
  const std::string part = std::string(report) + ".part";
  {
    std::ofstream out(part, std::ios::binary);
    out << text;
    if (!out.flush()) return 3;
  }
  std::filesystem::rename(part, report, ec);
  return ec ? 4 : 0;
}
