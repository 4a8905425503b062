/*
 * Finds the download folder by reading the desktop's folder settings as plain text; no shell is
 * run. downloads_folder takes the home and configuration paths from the environment and passes the
 * file's text to user_dir_from_text, which tries value_of_line on each line. The parsing helpers
 * shorten a string_view from the front, so each step starts where the previous one stopped.
 */
#include "support/fs/user_dirs.hpp"

#include <cstdlib>

#include "support/fs/atomic_file.hpp"
#include "support/fs/confine.hpp"

namespace support::fs {
namespace {

constexpr std::string_view kHome = "$HOME";

void skip_blanks(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

bool consume(std::string_view& s, std::string_view prefix) {
  if (!s.starts_with(prefix)) return false;
  s.remove_prefix(prefix.size());
  return true;
}

// The folder one line sets for `key`, or nothing when the line is of another form.
std::optional<std::string> value_of_line(std::string_view line, std::string_view key, std::string_view home) {
  skip_blanks(line);
  if (!consume(line, key)) return std::nullopt;
  skip_blanks(line);
  // The "=" test also rejects longer keys with the same beginning: for XDG_DOWNLOAD_DIR, a line
  // setting XDG_DOWNLOAD_DIR2 still has "2" in front here.
  if (!consume(line, "=")) return std::nullopt;
  skip_blanks(line);
  if (!consume(line, "\"")) return std::nullopt;

  std::string folder;
  if (consume(line, kHome)) {
    if (!line.starts_with('/') && !line.starts_with('"')) return std::nullopt;  // "$HOMEWORK/..."
    // The home folder loses its trailing slashes because the rest of the value brings its own:
    // "/home/ann/" with "$HOME/Files" gives "/home/ann/Files", and home "/" becomes empty and
    // gives "/Files".
    folder = home;
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
  } else if (!line.starts_with('/')) {
    return std::nullopt;
  }

  bool closed = false;
  while (!line.empty()) {
    char c = line.front();
    line.remove_prefix(1);
    if (c == '"') {
      closed = true;
      break;
    }
    // Tested after the closing quote, so the character behind a backslash goes straight into the
    // folder and an escaped quote does not end the value.
    if (c == '\\') {
      if (line.empty()) return std::nullopt;
      c = line.front();
      line.remove_prefix(1);
    }
    if (c == '\0') return std::nullopt;
    folder.push_back(c);
  }
  if (!closed) return std::nullopt;
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\r')) line.remove_prefix(1);
  if (!line.empty() && line.front() != '#') return std::nullopt;

  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty()) folder = "/";  // "$HOME" with the home folder "/"
  return folder;
}

}  // namespace

std::optional<std::string> user_dir_from_text(std::string_view text, std::string_view key, std::string_view home) {
  std::optional<std::string> found;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // A later line that is invalid leaves an earlier valid result in place.
    if (auto folder = value_of_line(line, key, home)) found = std::move(folder);
  }
  return found;
}

Result<std::filesystem::path> downloads_folder() {
  const char* home_variable = std::getenv("HOME");
  if (home_variable == nullptr || home_variable[0] != '/') return fail("the home directory is unknown");
  const std::filesystem::path home = normal(home_variable);

  const char* config_variable = std::getenv("XDG_CONFIG_HOME");
  // Relative values are invalid and to be ignored (XDG Base Directory).
  const std::filesystem::path config = config_variable != nullptr && config_variable[0] == '/'
                                           ? std::filesystem::path(config_variable)
                                           : home / ".config";

  if (auto text = read_file(config / "user-dirs.dirs")) {
    if (auto folder = user_dir_from_text(*text, "XDG_DOWNLOAD_DIR", home.native())) {
      std::filesystem::path downloads = normal(*folder);
      if (downloads != home) return downloads;
    }
  }
  return home / "Downloads";
}

}  // namespace support::fs
