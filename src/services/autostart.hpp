// Launch at login on a Linux desktop: an XDG autostart entry, <autostart folder>/<entry name>.desktop,
// which the desktop session runs when the user logs in.
//
//   enable      writes the whole entry (replacing one the user switched off), atomically; creates the
//               autostart folder when it is missing (missing folders get mode 0700)
//   disable     deletes the entry; "No such file or directory (os error 2)" when there is none
//   is_enabled  false without an entry, false when it is switched off (X-GNOME-Autostart-enabled is
//               present and not true, which is how session settings switch an entry off; or
//               Hidden=true) or is not a readable desktop entry; true otherwise
//
// Every failure is an os error text, "<description> (os error <code>)" (support::fs::os_error_text:
// the C library's English description, whatever the locale). Files are written and read through
// support/fs, whose `Os` seam lets tests inject failures. A program path the entry
// cannot hold (ill-formed UTF-8, a control character other than tab, line feed, carriage return)
// fails enable with "Invalid or incomplete multibyte or wide character (os error 84)".
//
// The entry:
//   [Desktop Entry]
//   Type=Application
//   Name=<entry name>
//   Exec=<program and arguments, quoted by the Desktop Entry rules>
//   Terminal=false
//   X-GNOME-Autostart-enabled=true
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/fs/atomic_file.hpp"
#include "support/common/result.hpp"

namespace velvix::services {

// $XDG_CONFIG_HOME/autostart, or $HOME/.config/autostart when XDG_CONFIG_HOME is unset, empty or
// not absolute (the base-directory rule). Fails with "no home folder" when HOME is not absolute either.
support::Result<std::filesystem::path> autostart_folder(const char* xdg_config_home, const char* home);

// What the entry starts: `appimage` (the value of $APPIMAGE) when the program runs as that AppImage,
// since its executable lives under a mount point that changes every run; otherwise the executable
// itself. It runs as the AppImage only when $APPIMAGE is an absolute path and the executable lies
// inside $APPDIR (the image's mount point): both variables are inherited by every program an
// AppImage starts (a terminal, a launcher), which must not write the image into its own entry.
std::string launch_target(std::string_view executable, const char* appimage, const char* appdir);

// The running executable's full path, read once when the plugin starts; an os error text when it
// cannot be read.
support::Result<std::string> current_executable();

// One word of an Exec line, as it stands before the value is written into the file: quoted in
// "…" when `always_quote` is set, when it is empty or when it holds a reserved character (space,
// tab, newline, carriage return, " ' \ > < ~ | & ; $ * ? # ( ) `), with " ` $ \ inside the quotes
// preceded by a backslash; every % written as %%.
std::string desktop_exec_word(std::string_view word, bool always_quote = false);

// A value of type string as written in the file: \ as \\, newline, tab and carriage return as
// \n \t \r, a leading space as \s.
std::string desktop_string_value(std::string_view value);

// The text after "Exec=": the words joined with single spaces, escaped as a string value; the
// program's word is always quoted.
// Fails (os error 84, see above) for a word the entry cannot hold.
support::Result<std::string> desktop_exec_value(std::string_view program, std::span<const std::string> arguments);

// The whole entry.
support::Result<std::string> autostart_entry(std::string_view name, std::string_view program,
                                             std::span<const std::string> arguments);

class LinuxAutostart {
 public:
  LinuxAutostart(std::filesystem::path folder, std::string entry_name, std::string program,
                 std::vector<std::string> arguments = {}, support::fs::Os& os = support::fs::system_os());

  const std::filesystem::path& entry_path() const { return path_; }

  support::Result<void> enable() const;
  support::Result<void> disable() const;
  support::Result<bool> is_enabled() const;

 private:
  std::filesystem::path folder_;
  std::filesystem::path path_;
  std::string name_;
  std::string program_;
  std::vector<std::string> arguments_;
  support::fs::Os& os_;
};

}  // namespace velvix::services
