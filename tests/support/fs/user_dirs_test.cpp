// The user's Downloads folder from xdg-user-dirs' user-dirs.dirs.
#include "support/fs/user_dirs.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/common/files.hpp"
#include "tests/common/temp_dir.hpp"

namespace sfs = support::fs;
namespace stdfs = std::filesystem;
using velvix::testing::TempDir;
using velvix::testing::write_file;

namespace {

// $HOME stands here literally, as in the real file; the parser replaces it. Three keys are
// present, so a lookup has to choose by name and not take the first value.
constexpr const char* kWritten =
    "# This file is written by xdg-user-dirs-update\n"
    "# If you want to change or add directories, just edit the line you're\n"
    "# interested in. All local changes will be retained on the next run.\n"
    "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
    "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
    "XDG_TEMPLATES_DIR=\"$HOME/Templates\"\n";

TEST(UserDirFromText, Values) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> folder;
  };
  // $HOME counts only at the start of the value and only before a slash or the closing quote:
  // "$HOMEDIR/x" is refused, while a later "$USER" stays as text. A backslash yields the character
  // after it, so "\a" becomes "a" and "\$HOME" is not replaced. A malformed line is skipped and
  // does not clear an earlier value: after "/first", "/second" and a broken line, the second
  // stands. Quotes must close on the same line. The NUL row needs its length of 29, or the text
  // would end at the NUL.
  const std::vector<Case> cases = {
      {"as xdg-user-dirs-update writes it", kWritten, "/home/ann/Downloads"},
      {"absolute", "XDG_DOWNLOAD_DIR=\"/srv/incoming\"\n", "/srv/incoming"},
      {"absolute root", "XDG_DOWNLOAD_DIR=\"/\"", "/"},
      {"non-ASCII, no line end", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"", "/home/ann/Téléchargements"},
      {"trailing slashes dropped", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads//\"\n", "/home/ann/Downloads"},
      {"the home folder, as a reset folder is written", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "/home/ann"},
      {"the home folder without slash", "XDG_DOWNLOAD_DIR=\"$HOME\"\n", "/home/ann"},
      {"blanks around the parts", " \t XDG_DOWNLOAD_DIR \t= \t\"$HOME/x\" \t\n", "/home/ann/x"},
      {"CRLF line ends", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\r\nXDG_DOWNLOAD_DIR=\"$HOME/d\"\r\n", "/home/ann/d"},
      {"a comment after the value", "XDG_DOWNLOAD_DIR=\"$HOME/x\" # moved\n", "/home/ann/x"},
      {"escapes", R"(XDG_DOWNLOAD_DIR="$HOME/My \"Files\" \\ \$HOME \`x\` \a")",
       R"(/home/ann/My "Files" \ $HOME `x` a)"},
      {"an unescaped $ is taken as it is", "XDG_DOWNLOAD_DIR=\"$HOME/$USER\"", "/home/ann/$USER"},
      {"the last valid line counts",
       "XDG_DOWNLOAD_DIR=\"$HOME/first\"\nXDG_DOWNLOAD_DIR=\"/second\"\nXDG_DOWNLOAD_DIR=broken\n", "/second"},
      // Comments, other keys and lines of other forms set nothing.
      {"empty", "", std::nullopt},
      {"commented out", "# XDG_DOWNLOAD_DIR=\"$HOME/x\"\n#XDG_DOWNLOAD_DIR=\"$HOME/y\"", std::nullopt},
      {"other keys only", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_MUSIC_DIR=\"/music\"\n", std::nullopt},
      {"a longer key", "XDG_DOWNLOAD_DIRS=\"$HOME/x\"\n", std::nullopt},
      {"a key with a prefix", "MY_XDG_DOWNLOAD_DIR=\"$HOME/x\"\n", std::nullopt},
      {"export", "export XDG_DOWNLOAD_DIR=\"$HOME/x\"\n", std::nullopt},
      {"lower case", "xdg_download_dir=\"$HOME/x\"\n", std::nullopt},
      {"no quotes", "XDG_DOWNLOAD_DIR=$HOME/x\n", std::nullopt},
      {"single quotes", "XDG_DOWNLOAD_DIR='$HOME/x'\n", std::nullopt},
      {"no equals sign", "XDG_DOWNLOAD_DIR \"$HOME/x\"\n", std::nullopt},
      {"relative", "XDG_DOWNLOAD_DIR=\"Downloads\"\n", std::nullopt},
      {"a tilde", "XDG_DOWNLOAD_DIR=\"~/Downloads\"\n", std::nullopt},
      {"empty value", "XDG_DOWNLOAD_DIR=\"\"\n", std::nullopt},
      {"another variable", "XDG_DOWNLOAD_DIR=\"$HOMEDIR/x\"\n", std::nullopt},
      {"braces", "XDG_DOWNLOAD_DIR=\"${HOME}/x\"\n", std::nullopt},
      {"no closing quote", "XDG_DOWNLOAD_DIR=\"$HOME/x\n\"\n", std::nullopt},
      {"an escaped closing quote", "XDG_DOWNLOAD_DIR=\"$HOME/x\\\"\n", std::nullopt},
      {"a backslash ends the text", "XDG_DOWNLOAD_DIR=\"$HOME/x\\", std::nullopt},
      {"more after the quote", "XDG_DOWNLOAD_DIR=\"$HOME/x\"y\n", std::nullopt},
      {"a second value", "XDG_DOWNLOAD_DIR=\"$HOME/x\" \"/y\"\n", std::nullopt},
      {"NUL in the value", std::string("XDG_DOWNLOAD_DIR=\"$HOME/a\0b\"\n", 29), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sfs::user_dir_from_text(c.text, "XDG_DOWNLOAD_DIR", "/home/ann"), c.folder);
  }
}

TEST(UserDirFromText, HomeWithTrailingSlashOrRoot) {
  // The slash ending the home folder must not be doubled in the result. For "/" it is the whole
  // path, so dropping it would leave "$HOME" empty.
  EXPECT_EQ(sfs::user_dir_from_text(kWritten, "XDG_DOWNLOAD_DIR", "/home/ann/"), "/home/ann/Downloads");
  EXPECT_EQ(sfs::user_dir_from_text(kWritten, "XDG_DOWNLOAD_DIR", "/"), "/Downloads");
  EXPECT_EQ(sfs::user_dir_from_text("XDG_DOWNLOAD_DIR=\"$HOME\"", "XDG_DOWNLOAD_DIR", "/"), "/");
  EXPECT_EQ(sfs::user_dir_from_text(kWritten, "XDG_TEMPLATES_DIR", "/home/ann"), "/home/ann/Templates");
}

// Sets or unsets an environment variable for one test and restores it.
class ScopedEnv {
 public:
  // Only the pointer to the name is kept, so the string has to outlive the object; the tests pass
  // literals.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied, because setenv() may invalidate what getenv() returned. An empty
    // value is kept as such, apart from an unset one.
    if (const char* old = ::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_ ? old_->c_str() : nullptr); }
  // A copy would restore the variable a second time, at the end of its own life.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // nullptr removes the variable and "" sets it empty, two states the tests tell apart.
  void set(const char* value) {
    if (value != nullptr) {
      ::setenv(name_, value, 1);
    } else {
      ::unsetenv(name_);
    }
  }

  const char* name_;
  std::optional<std::string> old_;
};

TEST(DownloadsFolder, FromTheConfigurationOrHomeDownloads) {
  TempDir dir;
  const stdfs::path home = dir.path() / "home";
  const stdfs::path config = dir.path() / "config";
  stdfs::create_directories(home / ".config");
  stdfs::create_directories(config);
  struct Case {
    const char* what;
    const char* config_home;  // XDG_CONFIG_HOME; nullptr: unset
    stdfs::path file;         // where user-dirs.dirs is written; empty: nowhere
    std::string text;
    stdfs::path folder;
  };
  // "$HOME/" and the home folder written with "/." both normalise to the home folder itself, which
  // is not taken as a downloads folder: "Downloads" below it is used. An empty or relative
  // XDG_CONFIG_HOME counts as unset, so HOME/.config is read. The pointer from config.c_str()
  // stays valid because config outlives the table.
  const std::vector<Case> cases = {
      {"no file", nullptr, {}, "", home / "Downloads"},
      {"HOME/.config", nullptr, home / ".config", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n",
       home / "Téléchargements"},
      {"XDG_CONFIG_HOME", config.c_str(), config, "XDG_DOWNLOAD_DIR=\"/srv/dl/\"\n", "/srv/dl"},
      {"XDG_CONFIG_HOME empty", "", home / ".config", "XDG_DOWNLOAD_DIR=\"$HOME/a\"\n", home / "a"},
      {"XDG_CONFIG_HOME relative is ignored", "config", home / ".config", "XDG_DOWNLOAD_DIR=\"$HOME/b\"\n", home / "b"},
      {"the file sets none", nullptr, home / ".config", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", home / "Downloads"},
      {"a reset folder ($HOME/)", nullptr, home / ".config", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", home / "Downloads"},
      {"the home folder written out", nullptr, home / ".config", "XDG_DOWNLOAD_DIR=\"" + home.string() + "/.\"\n",
       home / "Downloads"},
      {"normalised", nullptr, home / ".config", "XDG_DOWNLOAD_DIR=\"$HOME/a/../dl\"\n", home / "dl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared inside the loop, so both variables are restored before the next row sets its own.
    ScopedEnv home_env("HOME", home.c_str());
    ScopedEnv config_env("XDG_CONFIG_HOME", c.config_home);
    // Both places are cleared, or the file of an earlier row could answer for this one. remove()
    // accepts a file that is not there.
    stdfs::remove(home / ".config" / "user-dirs.dirs");
    stdfs::remove(config / "user-dirs.dirs");
    if (!c.file.empty()) write_file(c.file / "user-dirs.dirs", c.text);
    const auto folder = sfs::downloads_folder();
    ASSERT_TRUE(folder.has_value()) << folder.error().text;
    EXPECT_EQ(*folder, c.folder);
    EXPECT_FALSE(stdfs::exists(*folder));  // not created
  }

  // A user-dirs.dirs that cannot be read counts as none.
  ScopedEnv home_env("HOME", (home.string() + "/").c_str());
  ScopedEnv config_env("XDG_CONFIG_HOME", nullptr);
  // The last row left a file by this name, and create_directory() would fail on it.
  stdfs::remove(home / ".config" / "user-dirs.dirs");
  // A folder in the file's place cannot be read as text whatever the user's rights, whereas
  // removed permissions would not stop root.
  stdfs::create_directory(home / ".config" / "user-dirs.dirs");
  EXPECT_EQ(sfs::downloads_folder(), home / "Downloads");
}

TEST(DownloadsFolder, UnknownHome) {
  // The cast gives the list one element type; a bare nullptr beside string literals would not
  // compile. A relative home and "~" count as unknown as much as none at all: neither is expanded
  // or resolved against the working directory.
  for (const char* home : {static_cast<const char*>(nullptr), "", "home/ann", "~"}) {
    SCOPED_TRACE(home == nullptr ? "unset" : home);
    ScopedEnv home_env("HOME", home);
    const auto folder = sfs::downloads_folder();
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().text, "the home directory is unknown");
  }
}

}  // namespace
