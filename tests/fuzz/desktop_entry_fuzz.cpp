// Desktop entries. Input: an autostart entry's text, then optionally 0xFF and the words of a
// command line, one a line.
//   - reading any entry answers without harm (true, false, or an OS error text);
//   - an entry written for a command line reads as enabled, and its Exec line, read back by
//     GLib's key-file and shell-word rules, gives the same words.
#include <fstream>
#include <vector>

#include <glib.h>

#include "src/services/autostart.hpp"
#include "support/glib/owned.hpp"
#include "tests/common/temp_dir.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace sv = velvix::services;

namespace {

std::string undouble_percent(std::string_view word) {
  std::string out;
  for (std::size_t i = 0; i < word.size(); ++i) {
    out += word[i];
    if (word[i] == '%' && i + 1 < word.size() && word[i + 1] == '%') ++i;
  }
  return out;
}

void write(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static velvix::testing::TempDir folder("velvix-fuzz-autostart");
  const auto parts = fuzz::split_ff(fuzz::text(data, size));
  const sv::LinuxAutostart entry(folder.path(), "velvix", "/usr/bin/velvix-desktop");
  write(entry.entry_path(), parts.first);
  (void)entry.is_enabled();
  if (!parts.has_second) return 0;

  std::vector<std::string> words;
  std::string_view rest = parts.second;
  while (true) {
    const auto nl = rest.find('\n');
    words.emplace_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  if (words.front().empty()) return 0;  // the program: an executable's path is never empty
  const std::vector<std::string> arguments(words.begin() + 1, words.end());
  auto text = sv::autostart_entry("velvix", words.front(), arguments);
  if (!text) {
    FUZZ_CHECK(text.error().text == "Invalid or incomplete multibyte or wide character (os error 84)", text.error().text);
    return 0;
  }
  write(entry.entry_path(), *text);
  auto enabled = entry.is_enabled();
  FUZZ_CHECK(enabled.has_value() && *enabled, *text);

  const support::glib::Unique<GKeyFile> file(g_key_file_new());
  FUZZ_CHECK(g_key_file_load_from_data(file.get(), text->data(), text->size(), G_KEY_FILE_NONE, nullptr), *text);
  const support::glib::Unique<char> exec(g_key_file_get_string(file.get(), "Desktop Entry", "Exec", nullptr));
  FUZZ_CHECK(exec != nullptr, *text);
  gint argc = 0;
  support::glib::OutPtr<char*> argv;
  const bool split = g_shell_parse_argv(exec.get(), &argc, argv.out(), nullptr);
  const std::string exec_text = exec.get();
  FUZZ_CHECK(split, exec_text);
  std::vector<std::string> back;
  for (gint i = 0; i < argc; ++i) back.push_back(undouble_percent(argv.get()[i]));
  FUZZ_CHECK(back == words, exec_text);
  return 0;
}
