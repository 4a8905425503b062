// The user-dirs.dirs text. Input: the text, then optionally a 0xFF byte and the home folder (after
// a '/', without NUL and line feeds; "/home/ann" when there is none). For XDG_DOWNLOAD_DIR:
//   - a folder found starts with '/', holds no NUL or line feed, and ends in no '/' unless it is "/";
//   - written back as xdg-user-dirs-update escapes it, absolute and, under the home folder, as
//     "$HOME/...", it reads back the same;
//   - a comment or another key's line after the text changes nothing, a line of the key after it
//     wins, and one before it counts only when the text sets none.
#include <optional>
#include <string>

#include "support/fs/user_dirs.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace sfs = support::fs;

namespace {

constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR";

std::string escaped(std::string_view s) {
  std::string out;
  for (const char c : s) {
    if (c == '"' || c == '\\' || c == '$' || c == '`') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string line(std::string_view value) { return std::string(kKey) + "=\"" + std::string(value) + "\""; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto split = fuzz::split_ff(fuzz::text(data, size));
  const std::string text(split.first);
  std::string home = "/home/ann";
  if (split.has_second) {
    home = "/";  // as an environment variable holds it: no NUL, and one line
    for (const char c : split.second)
      if (c != '\0' && c != '\n') home.push_back(c);
  }
  const auto read = [&](const std::string& t) { return sfs::user_dir_from_text(t, kKey, home); };

  const std::optional<std::string> folder = read(text);
  if (folder) {
    FUZZ_CHECK(folder->starts_with('/'), *folder);
    FUZZ_CHECK(folder->find('\0') == std::string::npos && folder->find('\n') == std::string::npos, *folder);
    FUZZ_CHECK(*folder == "/" || !folder->ends_with('/'), *folder);
    FUZZ_CHECK(read(line(escaped(*folder))) == folder, *folder);
    std::string home_stripped = home;
    while (!home_stripped.empty() && home_stripped.back() == '/') home_stripped.pop_back();
    if (folder->starts_with(home_stripped + "/") && folder->size() > home_stripped.size() + 1) {
      const std::string relative = "$HOME/" + escaped(folder->substr(home_stripped.size() + 1));
      FUZZ_CHECK(read(line(relative)) == folder, relative);
    }
  }

  FUZZ_CHECK(read(text + "\n# " + line("/commented")) == folder, "comment after");
  FUZZ_CHECK(read(text + "\nXDG_MUSIC_DIR=\"/music\"") == folder, "other key after");
  FUZZ_CHECK(read(text + "\n" + line("/last")) == "/last", "line after");
  FUZZ_CHECK(read(line("/first") + "\n" + text) == folder.value_or("/first"), "line before");
  return 0;
}
