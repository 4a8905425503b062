// The installer's command-line quoting for Windows. Input: arguments separated by NUL bytes (a
// command line cannot hold NUL).
//   - the arguments quoted and joined after the installer's path, then split again by the rules
//     CommandLineToArgvW documents (written out below), give the arguments back (text that is not
//     UTF-8 with U+FFFD for each bad byte, as the quoting repairs it).
#include <vector>

#include "src/update/install.hpp"
#include "support/utf8/utf8.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

// CommandLineToArgvW: arguments are separated by spaces and tabs. The first argument, the
// program, ends at the next blank, or, when it starts with a quote, at the next quote; it knows
// no escapes. In the others: text between quotes may hold blanks; 2n backslashes followed by a
// quote give n backslashes and the quote opens or closes quoting; 2n+1 backslashes followed by a
// quote give n backslashes and a literal quote; backslashes not followed by a quote are literal;
// inside quotes a doubled quote ("") gives one literal quote.
std::vector<std::string> command_line_to_argv(std::string_view line) {
  std::vector<std::string> argv;
  std::size_t i = 0;
  std::string program;
  if (!line.empty() && line[0] == '"') {
    const auto end = line.find('"', 1);
    program = std::string(line.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
    i = end == std::string_view::npos ? line.size() : end + 1;
  } else {
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') program += line[i++];
  }
  argv.push_back(program);
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < line.size()) {
      const char c = line[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        std::size_t n = 0;
        while (i < line.size() && line[i] == '\\') ++n, ++i;
        if (i < line.size() && line[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(n, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += c;
      ++i;
    }
    argv.push_back(std::move(arg));
  }
  return argv;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  std::string_view rest = fuzz::text(data, size);
  while (!rest.empty()) {
    const auto nul = rest.find('\0');
    args.emplace_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  std::string line = "\"C:\\Users\\Ann Lee\\AppData\\Local\\Temp\\Velvix-0.1.7-installer.exe\"";
  std::vector<std::string> expected = {"C:\\Users\\Ann Lee\\AppData\\Local\\Temp\\Velvix-0.1.7-installer.exe"};
  for (const auto& a : args) {
    line += " " + velvix::update::quote_windows_argument(a);
    expected.push_back(support::utf8::repair_each_byte(a));
  }
  FUZZ_CHECK(command_line_to_argv(line) == expected, line);
  return 0;
}
