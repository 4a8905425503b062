// The user's folders as the desktop configures them: xdg-user-dirs' user-dirs.dirs, a file of
// shell assignments that xdg-user-dirs-update writes and the user may edit:
//
//   # comment
//   XDG_DOWNLOAD_DIR="$HOME/Downloads"
//   XDG_MUSIC_DIR="/srv/music"
//
// A value is "$HOME/..." (relative to the home folder; "$HOME" alone is the home folder) or an
// absolute "/...", in double quotes, with a backslash taking the next character as it is
// (xdg-user-dirs-update writes \" \\ \$ \` that way). The last valid line of a key counts; a line
// of another form is ignored, as xdg-user-dir does.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/common/result.hpp"

namespace support::fs {

// The folder that the user-dirs.dirs text `text` sets for `key` (e.g. "XDG_DOWNLOAD_DIR"), with
// "$HOME" replaced by `home` and trailing slashes dropped ("/" stays); nothing when no line sets
// it. A valid line: optional spaces or tabs, the key, optional spaces or tabs, '=', optional spaces
// or tabs, the quoted value, then only spaces, tabs or a CR (of a CRLF line end) and an optional
// "# comment". A value holding NUL, or whose closing quote is missing, makes its line invalid.
std::optional<std::string> user_dir_from_text(std::string_view text, std::string_view key, std::string_view home);

// The folder downloads go to: XDG_DOWNLOAD_DIR of $XDG_CONFIG_HOME/user-dirs.dirs ($XDG_CONFIG_HOME
// when set and absolute, else $HOME/.config), lexically normalised, or $HOME/Downloads when the
// file is missing or unreadable, or sets none, or sets the home folder itself: xdg-user-dirs-update
// points a folder that was removed at the home folder, and users disable one that way, so such a
// value means no Downloads folder, and downloads still go to a folder of their own rather than
// among the files of the home folder. The folder is not created here.
// Error: HOME unset, empty or not absolute: "the home directory is unknown".
Result<std::filesystem::path> downloads_folder();

}  // namespace support::fs
