/*
 * Turns login start on and off by writing, deleting and reading a desktop entry in the user's
 * autostart folder. The free functions work out the inputs: the folder, the running executable,
 * and whether the entry should name that executable or the AppImage around it. Text then passes
 * through three stages, a check that the format can hold it, quoting for the Exec line, and
 * escaping as a key file string, before `enable` writes it. `is_enabled` keeps no state of its
 * own: it reads the file afresh on each call, so edits made by other programs count.
 */
#include "src/services/autostart.hpp"

#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <cerrno>

#include "src/services/text.hpp"
#include "support/glib/owned.hpp"

namespace velvix::services {

namespace {

// Handed to GLib through `data()`, which needs the null byte a string literal ends with.
constexpr std::string_view group = "Desktop Entry";

// Characters that force quotes around an Exec word. The percent sign is absent because it is
// doubled whether or not the word is quoted.
bool is_reserved(char c) {
  constexpr std::string_view reserved = " \t\n\r\"'\\><~|&;$*?#()`";
  return reserved.find(c) != std::string_view::npos;
}

// Whether a desktop entry can hold `word`: well-formed UTF-8 without control characters other than
// tab, line feed and carriage return (those are written as escapes).
bool representable(std::string_view word) {
  if (well_formed_text(word) != word) return false;
  for (const char c : word) {
    // Where `char` is signed, the bytes of a multi-byte UTF-8 character are negative and would
    // pass for control characters below 0x20.
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t' && c != '\n' && c != '\r') || u == 0x7F) return false;
  }
  return true;
}

// A boolean key as GLib reads it: present and true, present and something else, or absent.
enum class Flag { absent, is_true, not_true };

// GLib returns FALSE both for a real false and for a value it cannot parse; either gives
// `not_true`, and only a missing key gives `absent`.
Flag read_flag(GKeyFile* file, const char* key) {
  if (!g_key_file_has_key(file, group.data(), key, nullptr)) return Flag::absent;
  support::glib::OutPtr<GError> error;
  const bool value = g_key_file_get_boolean(file, group.data(), key, error.out()) != FALSE;
  return !error && value ? Flag::is_true : Flag::not_true;
}

}  // namespace

// A relative or empty variable counts as unset: "cfg" with home "/home/u" gives
// "/home/u/.config/autostart".
support::Result<std::filesystem::path> autostart_folder(const char* xdg_config_home, const char* home) {
  if (xdg_config_home != nullptr && xdg_config_home[0] == '/') return std::filesystem::path(xdg_config_home) / "autostart";
  if (home != nullptr && home[0] == '/') return std::filesystem::path(home) / ".config" / "autostart";
  return support::fail("no home folder");
}

// An AppImage's mount goes away when the program ends, so an entry must name the image file
// instead. With the folder "/tmp/m/", "/tmp/m/bin/app" is inside, while "/tmp/mx/app" is not,
// because "x" stands where the slash has to be.
std::string launch_target(std::string_view executable, const char* appimage, const char* appdir) {
  if (appimage == nullptr || appimage[0] != '/' || appdir == nullptr || appdir[0] != '/') return std::string(executable);
  std::string_view folder(appdir);
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  // Inside the image's mount: the executable, then "/", below the folder (never the folder itself).
  const bool inside = executable.size() > folder.size() + 1 && executable.starts_with(folder) &&
                      (folder == "/" || executable[folder.size()] == '/');
  return inside ? std::string(appimage) : std::string(executable);
}

support::Result<std::string> current_executable() {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return support::fs::os_failure(errno);
    // `readlink` cuts silently and adds no null byte, so a result that fills the buffer exactly
    // may be incomplete; only a shorter one is accepted.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);  // possibly cut: try again with more room
  }
}

// For example, `a b$5%` becomes `"a b\$5%%"`. An empty word gets quotes too, or it would vanish
// from the command line.
std::string desktop_exec_word(std::string_view word, bool always_quote) {
  const bool quote = always_quote || word.empty() || std::ranges::any_of(word, is_reserved);
  std::string out;
  out.reserve(word.size() + 2);
  if (quote) out += '"';
  for (const char c : word) {
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

std::string desktop_string_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    switch (const char c = value[i]) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      // Readers drop blanks after the equals sign, so only a leading space needs its escape.
      case ' ': out += i == 0 ? "\\s" : " "; break;
      default: out += c;
    }
  }
  return out;
}

support::Result<std::string> desktop_exec_value(std::string_view program, std::span<const std::string> arguments) {
  if (!representable(program)) return support::fs::os_failure(EILSEQ);
  std::string line = desktop_exec_word(program, true);
  for (const auto& argument : arguments) {
    if (!representable(argument)) return support::fs::os_failure(EILSEQ);
    line += ' ';
    line += desktop_exec_word(argument);
  }
  // Escaping comes after quoting because a reader undoes them in reverse: the `\$` of a quoted
  // word is stored as `\\$`.
  return desktop_string_value(line);
}

support::Result<std::string> autostart_entry(std::string_view name, std::string_view program,
                                             std::span<const std::string> arguments) {
  if (!representable(name)) return support::fs::os_failure(EILSEQ);
  auto exec = desktop_exec_value(program, arguments);
  if (!exec) return std::unexpected(std::move(exec.error()));
  std::string entry = "[Desktop Entry]\n";
  entry += "Type=Application\n";
  // Line feeds in the name become escapes, so it cannot begin another key; percent signs stay
  // single, as field codes belong to Exec.
  entry += "Name=" + desktop_string_value(name) + "\n";
  entry += "Exec=" + *exec + "\n";
  entry += "Terminal=false\n";
  entry += "X-GNOME-Autostart-enabled=true\n";
  return entry;
}

// Members are initialised in the order the class declares them: `path_` must come after `folder_`,
// which it reads, and before `name_`, which empties `entry_name`.
LinuxAutostart::LinuxAutostart(std::filesystem::path folder, std::string entry_name, std::string program,
                               std::vector<std::string> arguments, support::fs::Os& os)
    : folder_(std::move(folder)),
      path_(folder_ / (entry_name + ".desktop")),
      name_(std::move(entry_name)),
      program_(std::move(program)),
      arguments_(std::move(arguments)),
      os_(os) {}

support::Result<void> LinuxAutostart::enable() const {
  // Built before the disk is touched, so a name or argument that cannot be represented leaves no
  // folder behind.
  auto entry = autostart_entry(name_, program_, arguments_);
  if (!entry) return std::unexpected(std::move(entry.error()));
  // Folders made on the way are private, as the base-directory rules ask.
  if (auto made = support::fs::create_folders(folder_, 0700, os_); !made) return made;
  return support::fs::write_file(path_, *entry, {.file_mode = 0644, .folder_mode = 0700}, os_);
}

support::Result<void> LinuxAutostart::disable() const {
  // Removing an entry that does not exist is reported as a failure, with ENOENT.
  if (os_.unlink(path_.c_str()) != 0) return support::fs::os_failure(errno);
  return {};
}

support::Result<bool> LinuxAutostart::is_enabled() const {
  auto text = support::fs::read_file(path_, os_);
  if (!text) {
    // No entry, no autostart folder, or a folder where the entry would be: nothing the session starts.
    for (const int missing : {ENOENT, ENOTDIR, EISDIR})
      if (text.error().kind == support::ErrorKind::os && text.error().os_code == missing) return false;
    // Other errors, such as a denied read, go to the caller rather than passing for "off".
    return std::unexpected(std::move(text.error()));
  }
  const support::glib::Unique<GKeyFile> file(g_key_file_new());
  if (!g_key_file_load_from_data(file.get(), text->data(), text->size(), G_KEY_FILE_NONE, nullptr)) return false;
  if (!g_key_file_has_group(file.get(), group.data())) return false;
  if (read_flag(file.get(), "Hidden") == Flag::is_true) return false;
  // Unlike `Hidden`, which disables only when true, this key disables whenever it is present and
  // not true; without it the entry counts as enabled.
  if (read_flag(file.get(), "X-GNOME-Autostart-enabled") == Flag::not_true) return false;
  return true;
}

}  // namespace velvix::services
