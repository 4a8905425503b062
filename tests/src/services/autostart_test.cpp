// Launch at login: the XDG autostart entry on Linux and the registry values of Windows.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "src/services/autostart.hpp"
#include "src/services/autostart_windows.hpp"
#include "src/services/os_error.hpp"
#include "support/glib/owned.hpp"
#include "tests/common/temp_dir.hpp"

namespace {

using namespace velvix::services;
namespace fs = std::filesystem;
namespace glib = support::glib;
using velvix::testing::TempDir;

// Gives the file's bytes unchanged. A path that can't be opened yields an empty string instead of
// an error, so a missing entry shows up as a text mismatch in the test that compares it.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the whole file, following a symlink if there is one. The parent folder must already
// exist, and a failed open is silent. The stream closes on return, so the next read sees the full
// text.
void write(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The words of an Exec value as GLib reads a desktop file: the string value unescaped by the key
// file reader, %% made %, then split by the shell rules.
std::vector<std::string> exec_words(const fs::path& entry) {
  // Any step that fails here (loading the file, finding the key, splitting the line) leaves the
  // list empty, which can't match an expected path.
  const glib::Unique<GKeyFile> file(g_key_file_new());
  std::vector<std::string> words;
  if (g_key_file_load_from_file(file.get(), entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
    const glib::Unique<char> exec(g_key_file_get_string(file.get(), "Desktop Entry", "Exec", nullptr));
    std::string line;
    // Copies one character and, when it starts a %% pair, skips the second: "/opt/100%%/velvix"
    // becomes "/opt/100%/velvix". A lone % stays as it is. A missing Exec key gives a null pointer
    // and ends the loop at once.
    for (const char* c = exec.get(); c != nullptr && *c != '\0'; ++c) {
      line += *c;
      if (*c == '%' && c[1] == '%') ++c;
    }
    glib::OutPtr<char*> argv;
    // An empty line or an unclosed quote makes the split fail, and argv is then not walked.
    if (g_shell_parse_argv(line.c_str(), nullptr, argv.out(), nullptr))
      for (gchar** a = argv.get(); *a != nullptr; ++a) words.emplace_back(*a);
  }
  return words;
}

// desktop-file-validate's verdict: its exit status and whatever it printed.
std::pair<int, std::string> validate(const fs::path& entry) {
  // GLib finds the end of the arguments by the closing nullptr. No shell is involved, so the
  // entry's path needs no quoting here.
  const gchar* argv[] = {"desktop-file-validate", entry.c_str(), nullptr};
  glib::OutPtr<char> out;
  glib::OutPtr<char> err;
  gint status = -1;
  glib::OutPtr<GError> error;
  // Waits for the program to exit and looks for it on PATH. A false result means it could not be
  // run at all; a complaint about the entry comes back through status and the two outputs instead.
  const gboolean ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                    out.out(), err.out(), &status, error.out());
  // The outputs are read only after a successful start and the error only after a failed one, as
  // each is filled in just that case.
  std::string said =
      ran ? std::string(out.get()) + err.get() : std::string("could not run desktop-file-validate: ") + error->message;
  // The raw wait status is reduced to 0 for a normal exit with code 0 and 1 for anything else, a
  // program that never started included.
  return {ran && g_spawn_check_wait_status(status, nullptr) ? 0 : 1, said};
}

// ---- Exec quoting -------------------------------------------------------------------------------

struct QuoteRow {
  std::string path;
  // Quoted only when a character in the path calls for it; % is doubled either way.
  std::string word;   // desktop_exec_word
  // The path as the program to start is quoted in every row, then escaped once more as a
  // desktop-file string.
  std::string value;  // what follows "Exec=" in the file
};

// Two layers of escaping pile up, and each row pins both. One backslash in a path is two in the
// quoted word and four in the file; $ becomes \$ and then \\$. A percent sign is doubled in the
// first layer only, so it stays %% in the file. A tab or line break is left raw in the word and
// turns into \t or \n in the value.
const std::vector<QuoteRow>& quote_rows() {
  static const std::vector<QuoteRow> rows = {
      {"/usr/bin/velvix", "/usr/bin/velvix", R"("/usr/bin/velvix")"},
      {"/opt/My Apps/velvix", R"("/opt/My Apps/velvix")", R"("/opt/My Apps/velvix")"},
      {R"(/opt/say "hi"/velvix)", R"("/opt/say \"hi\"/velvix")", R"("/opt/say \\"hi\\"/velvix")"},
      {R"(/opt/back\slash/velvix)", R"("/opt/back\\slash/velvix")", R"("/opt/back\\\\slash/velvix")"},
      {"/opt/$HOME/velvix", R"("/opt/\$HOME/velvix")", R"("/opt/\\$HOME/velvix")"},
      {"/opt/`id`/velvix", R"("/opt/\`id\`/velvix")", R"("/opt/\\`id\\`/velvix")"},
      {"/opt/100%/velvix", "/opt/100%%/velvix", R"("/opt/100%%/velvix")"},
      {"/opt/%f %u/velvix", R"("/opt/%%f %%u/velvix")", R"("/opt/%%f %%u/velvix")"},
      {"/opt/it's/velvix", R"("/opt/it's/velvix")", R"("/opt/it's/velvix")"},
      {"/opt/a;b&c|d/velvix", R"("/opt/a;b&c|d/velvix")", R"("/opt/a;b&c|d/velvix")"},
      {"/opt/<x>/*?#~()/velvix", R"("/opt/<x>/*?#~()/velvix")", R"("/opt/<x>/*?#~()/velvix")"},
      {"/opt/tab\there/velvix", "\"/opt/tab\there/velvix\"", R"("/opt/tab\there/velvix")"},
      {"/opt/new\nline/velvix", "\"/opt/new\nline/velvix\"", R"("/opt/new\nline/velvix")"},
      {"/opt/carriage\rreturn/velvix", "\"/opt/carriage\rreturn/velvix\"", R"("/opt/carriage\rreturn/velvix")"},
      {"/opt/ünïcødé/velvix", "/opt/ünïcødé/velvix", R"("/opt/ünïcødé/velvix")"},
      {"/opt/a=b,c/velvix", "/opt/a=b,c/velvix", R"("/opt/a=b,c/velvix")"},
      {R"(/opt/all "`$\%/velvix)", R"("/opt/all \"\`\$\\%%/velvix")", R"("/opt/all \\"\\`\\$\\\\%%/velvix")"},
  };
  return rows;
}

TEST(AutostartExec, QuotingTable) {
  for (const auto& row : quote_rows()) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(desktop_exec_word(row.path), row.word);
    EXPECT_EQ(desktop_exec_value(row.path, {}), row.value);
  }
  // Without the quotes an empty word would vanish when the line is split.
  EXPECT_EQ(desktop_exec_word(""), R"("")");
  const std::vector<std::string> arguments{"--hidden", "two words", ""};
  // Only the program's path is quoted regardless; arguments follow the rule for words, so --hidden
  // stays bare while the one with a space and the empty one get quotes.
  EXPECT_EQ(desktop_exec_value("/usr/bin/velvix", arguments), R"("/usr/bin/velvix" --hidden "two words" "")");
}

// The round trip through a real reader: whatever escaping the table expects, GLib must end up with
// exactly one word, equal to the original path. All rows write the same entry file, each replacing
// the one before.
TEST(AutostartExec, GLibReadsBackThePath) {
  const TempDir dir;
  for (const auto& row : quote_rows()) {
    SCOPED_TRACE(row.path);
    const LinuxAutostart autostart(dir.path(), "Velvix", row.path);
    ASSERT_TRUE(autostart.enable().has_value());
    EXPECT_EQ(exec_words(autostart.entry_path()), std::vector<std::string>{row.path});
  }
}

// Needs desktop-file-validate on PATH; without it each row fails with the reason in the message.
// The output must be empty as well as the status 0, so mere warnings and hints fail too.
TEST(AutostartExec, DesktopFileValidateAcceptsTheEntry) {
  const TempDir dir;
  for (const auto& row : quote_rows()) {
    SCOPED_TRACE(row.path);
    const LinuxAutostart autostart(dir.path(), "Velvix", row.path);
    ASSERT_TRUE(autostart.enable().has_value());
    const auto [status, said] = validate(autostart.entry_path());
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(said, "");
  }
}

TEST(AutostartExec, AWordTheEntryCannotHold) {
  const TempDir dir;
  const std::string eilseq = "Invalid or incomplete multibyte or wide character (os error 84)";
  // In turn: a byte that is never valid in UTF-8, two control characters without an escape in the
  // format, and an encoded surrogate, which UTF-8 forbids. Tab, newline and carriage return are
  // control characters too but pass, since they can be written as \t, \n and \r.
  for (const std::string path : {"/opt/\xFF/velvix", "/opt/\x01/velvix", "/opt/\x7F/velvix", "/opt/\xED\xA0\x80/v"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(desktop_exec_value(path, {}), support::fail(eilseq));
    const LinuxAutostart autostart(dir.path(), "Velvix", path);
    EXPECT_EQ(autostart.enable(), support::fail(eilseq));
    // The refusal comes before anything takes the entry's place.
    EXPECT_FALSE(fs::exists(autostart.entry_path()));
  }
  // Arguments are held to the same rule as the path.
  const std::vector<std::string> bad_argument{"\x02"};
  EXPECT_EQ(desktop_exec_value("/usr/bin/velvix", bad_argument), support::fail(eilseq));
}

TEST(AutostartExec, StringValueEscapes) {
  // Key file readers drop blanks after the equals sign, so a leading space must be written \s to
  // survive. Spaces further in are kept as they are, as the next line shows.
  EXPECT_EQ(desktop_string_value(" lead"), R"(\slead)");
  EXPECT_EQ(desktop_string_value("a b\\c\nd\te\rf"), R"(a b\\c\nd\te\rf)");
}

// ---- the entry's life -------------------------------------------------------------------------

class Autostart : public ::testing::Test {
 protected:
  // The order of these members matters: folder is built from home, and autostart from folder.
  TempDir home;
  fs::path folder = home.path() / "config" / "autostart";  // neither folder exists yet
  LinuxAutostart autostart{folder, "Velvix", "/opt/Velvix App/velvix"};

  // Swaps the approval line for other text, which brings its own line breaks: two lines add a key,
  // an empty string removes the key. The entry must hold the line exactly as enable writes it;
  // otherwise find returns npos and replace throws.
  void switch_off(const std::string& line) {
    std::string text = read(autostart.entry_path());
    const std::string on = "X-GNOME-Autostart-enabled=true\n";
    text.replace(text.find(on), on.size(), line);
    write(autostart.entry_path(), text);
  }
};

TEST_F(Autostart, EnableWritesTheWholeEntry) {
  // No entry yet is a plain "off", not an error.
  EXPECT_EQ(autostart.is_enabled(), false);
  ASSERT_EQ(autostart.enable(), support::Result<void>{});
  EXPECT_EQ(autostart.entry_path(), folder / "Velvix.desktop");
  EXPECT_EQ(read(autostart.entry_path()),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Velvix\n"
            "Exec=\"/opt/Velvix App/velvix\"\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  EXPECT_EQ(autostart.is_enabled(), true);
  // The folders made on the way are private, as the base-directory rules ask (the umask applies).
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // The expected modes follow the umask of whoever runs the tests: with 022 the entry is 0644,
  // with 077 it is 0600, and the folders are 0700 under both.
  EXPECT_EQ(fs::status(autostart.entry_path()).permissions(), fs::perms(0644 & ~mask));
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms(0700 & ~mask));
  EXPECT_EQ(fs::status(folder.parent_path()).permissions(), fs::perms(0700 & ~mask));
  // Nothing else is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(Autostart, SwitchedOffAndBackOn) {
  ASSERT_TRUE(autostart.enable().has_value());
  // An entry counts as on unless Hidden is true or the approval key is present with a value other
  // than true or 1. Leaving the key out means on, and blanks around the equals sign don't matter.
  const std::pair<const char*, bool> rows[] = {
      {"X-GNOME-Autostart-enabled=false\n", false},
      {"X-GNOME-Autostart-enabled = false\n", false},
      {"X-GNOME-Autostart-enabled=0\n", false},
      {"X-GNOME-Autostart-enabled=maybe\n", false},  // present and not true: the session skips it
      {"X-GNOME-Autostart-enabled=true\nHidden=true\n", false},
      {"Hidden=true\n", false},
      {"X-GNOME-Autostart-enabled=1\n", true},
      {"Hidden=false\n", true},
      {"", true},
  };
  for (const auto& [line, enabled] : rows) {
    SCOPED_TRACE(line);
    // Each row starts from a fresh entry because switch_off has to find the original approval
    // line.
    ASSERT_TRUE(autostart.enable().has_value());
    switch_off(line);
    EXPECT_EQ(autostart.is_enabled(), enabled);
    // enable approves it again
    ASSERT_TRUE(autostart.enable().has_value());
    // The entry is rewritten as a whole, so an added Hidden=true is gone as well.
    EXPECT_EQ(autostart.is_enabled(), true);
  }
}

TEST_F(Autostart, EntriesThatAreNotEntries) {
  fs::create_directories(folder);
  // What can't be read as a desktop entry is off, without an error. Only keys of the [Desktop
  // Entry] group count: Hidden=false under [X] doesn't undo the earlier Hidden=true. A repeated
  // group is merged with the first, so its Hidden=true switches the entry off.
  const std::pair<std::string, bool> rows[] = {
      {"", false},
      {"garbage without a group\n", false},
      {"[Other Group]\nExec=x\n", false},
      {"[Desktop Entry]\nExec=x\n", true},
      {"[Desktop Entry]\nExec=x\n[Desktop Entry]\nHidden=true\n", false},
      {"[Desktop Entry]\nHidden=true\n[X]\nHidden=false\n", false},
      {"[Desktop Entry]\nHidden[de]=true\n", true},  // a translation is not the key
      {"[Desktop Entry]\n\xFF\n", false},
  };
  for (const auto& [text, enabled] : rows) {
    SCOPED_TRACE(text);
    write(autostart.entry_path(), text);
    EXPECT_EQ(autostart.is_enabled(), enabled);
  }
}

TEST_F(Autostart, DisableTwice) {
  ASSERT_TRUE(autostart.enable().has_value());
  EXPECT_EQ(autostart.disable(), support::Result<void>{});
  EXPECT_FALSE(fs::exists(autostart.entry_path()));
  EXPECT_EQ(autostart.is_enabled(), false);
  // Removing an absent entry is reported, not passed over; the add-on hands this same text to the
  // page.
  EXPECT_EQ(autostart.disable(), support::fail("No such file or directory (os error 2)"));
}

// Three obstacles in turn on the same paths, so each stage has to clear away what the one before
// left. Asking for the state answers "off" in all of them, while the commands that change
// something return the system's error.
TEST_F(Autostart, ThePlacesAroundTheEntry) {
  // No folder at all.
  EXPECT_EQ(autostart.is_enabled(), false);
  EXPECT_EQ(autostart.disable(), support::fail("No such file or directory (os error 2)"));
  // The autostart "folder" is a file.
  fs::create_directories(folder.parent_path());
  write(folder, "not a folder");
  EXPECT_EQ(autostart.is_enabled(), false);
  EXPECT_EQ(autostart.enable(), support::fail("Not a directory (os error 20)"));
  // The file must go first, or the folders for the next stage could not be created in its place.
  fs::remove(folder);
  // The entry is a folder.
  fs::create_directories(autostart.entry_path());
  EXPECT_EQ(autostart.is_enabled(), false);
  EXPECT_EQ(autostart.enable(), support::fail("Is a directory (os error 21)"));
  EXPECT_EQ(autostart.disable(), support::fail("Is a directory (os error 21)"));
}

// The new entry takes over the name in the folder, so the link itself is replaced. Writing through
// it would have changed the target, whose text is checked below.
TEST_F(Autostart, ASymlinkedEntryIsReplacedNotFollowed) {
  fs::create_directories(folder);
  const fs::path target = home.path() / "elsewhere.desktop";
  write(target, "[Desktop Entry]\nHidden=true\n");
  fs::create_symlink(target, autostart.entry_path());
  EXPECT_EQ(autostart.is_enabled(), false);  // read through the link, as the session does
  ASSERT_TRUE(autostart.enable().has_value());
  EXPECT_FALSE(fs::is_symlink(autostart.entry_path()));
  EXPECT_EQ(read(target), "[Desktop Entry]\nHidden=true\n");
  EXPECT_EQ(autostart.is_enabled(), true);
}

TEST_F(Autostart, AnUnreadableEntry) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  ASSERT_TRUE(autostart.enable().has_value());
  fs::permissions(autostart.entry_path(), fs::perms::none);
  // Unlike a missing or malformed entry, one that exists but can't be opened gives an error: its
  // state is unknown, not off.
  EXPECT_EQ(autostart.is_enabled(), support::fail("Permission denied (os error 13)"));
}

// A full disk, a failed flush and a failing rename, through the file library's seam: the error is
// the os error text, the old entry survives and no temporary file is left behind.
struct FailingOs : support::fs::Os {
  // The one call that fails; the other two go on to the real system, so the steps before the
  // failure really happen on disk.
  enum class Call { write, fsync, rename } call;
  int error;
  FailingOs(Call c, int e) : call(c), error(e) {}
  ssize_t write(int fd, const void* data, std::size_t size) override {
    if (call != Call::write) return Os::write(fd, data, size);
    // The error text is made from errno, so it has to be set before the -1 is returned.
    errno = error;
    return -1;
  }
  int fsync(int fd) override {
    if (call != Call::fsync) return Os::fsync(fd);
    errno = error;
    return -1;
  }
  int rename(const char* from, const char* to) override {
    if (call != Call::rename) return Os::rename(from, to);
    errno = error;
    return -1;
  }
};

TEST_F(Autostart, WriteFailures) {
  ASSERT_TRUE(autostart.enable().has_value());
  // Starting from a switched-off entry makes a partial success visible: had the failing enable got
  // through, both the text and the state would differ. The other program path serves the same end.
  switch_off("X-GNOME-Autostart-enabled=false\n");
  const std::string before = read(autostart.entry_path());
  using Call = FailingOs::Call;
  // One failure for each stage of replacing a file: filling the temporary file, flushing it and
  // moving it over the entry.
  const std::tuple<Call, int, const char*> rows[] = {
      {Call::write, ENOSPC, "No space left on device (os error 28)"},
      {Call::fsync, EIO, "Input/output error (os error 5)"},
      {Call::rename, EXDEV, "Invalid cross-device link (os error 18)"},
  };
  for (const auto& [call, error, text] : rows) {
    SCOPED_TRACE(text);
    FailingOs os(call, error);
    const LinuxAutostart failing(folder, "Velvix", "/opt/new/velvix", {}, os);
    EXPECT_EQ(failing.enable(), support::fail(text));
    EXPECT_EQ(read(autostart.entry_path()), before);
    // The single file is the old entry; a temporary file left behind would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    EXPECT_EQ(autostart.is_enabled(), false);
  }
}

// ---- where the entry goes and what it starts ------------------------------------------------------

TEST(AutostartPlaces, Folder) {
  // The arguments stand for XDG_CONFIG_HOME and HOME, in that order. The first wins if it is an
  // absolute path; null, empty or relative, it is ignored and .config under the home folder is
  // used. With no absolute home either, there is no folder to name.
  EXPECT_EQ(autostart_folder("/x/config", "/home/u"), fs::path("/x/config/autostart"));
  EXPECT_EQ(autostart_folder(nullptr, "/home/u"), fs::path("/home/u/.config/autostart"));
  EXPECT_EQ(autostart_folder("", "/home/u"), fs::path("/home/u/.config/autostart"));
  EXPECT_EQ(autostart_folder("relative/config", "/home/u"), fs::path("/home/u/.config/autostart"));
  EXPECT_EQ(autostart_folder(nullptr, nullptr), support::fail("no home folder"));
  EXPECT_EQ(autostart_folder("", "relative"), support::fail("no home folder"));
}

TEST(AutostartPlaces, LaunchTarget) {
  const char* const image = "/home/u/Apps/Velvix.AppImage";
  const std::string mounted = "/tmp/.mount_VelvixAb12/usr/bin/velvix";
  struct Case {
    std::string executable;
    const char* appimage;
    const char* appdir;
    std::string expected;
  };
  // The image is chosen only when APPIMAGE is absolute and APPDIR is an absolute folder above the
  // executable. Folders are compared by whole names: /tmp/.mount_Velvix begins the text of the
  // mounted path but is not one of its folders, so the executable stays. A slash at the end of
  // APPDIR changes nothing.
  const Case cases[] = {
      {"/usr/bin/velvix", nullptr, nullptr, "/usr/bin/velvix"},
      {"/usr/bin/velvix", "", "", "/usr/bin/velvix"},
      {mounted, "Velvix.AppImage", "/tmp/.mount_VelvixAb12", mounted},  // not an absolute path
      {mounted, image, "/tmp/.mount_VelvixAb12", image},
      {mounted, image, "/tmp/.mount_VelvixAb12/", image},
      {mounted, image, "/tmp/.mount_VelvixAb12/usr", image},
      // Inherited from an AppImage that started this program (a terminal, a launcher):
      {"/usr/bin/velvix", image, "/tmp/.mount_Other9z", "/usr/bin/velvix"},
      {"/usr/bin/velvix", image, nullptr, "/usr/bin/velvix"},
      {mounted, image, nullptr, mounted},
      {mounted, image, "tmp/.mount_VelvixAb12", mounted},          // APPDIR not absolute
      {mounted, image, "/tmp/.mount_Velvix", mounted},             // a prefix, not a folder of the path
      {"/tmp/.mount_VelvixAb12", image, "/tmp/.mount_VelvixAb12", "/tmp/.mount_VelvixAb12"},  // the folder itself
  };
  for (const Case& c : cases)
    EXPECT_EQ(launch_target(c.executable, c.appimage, c.appdir), c.expected)
        << c.executable << " APPIMAGE=" << (c.appimage ? c.appimage : "(unset)")
        << " APPDIR=" << (c.appdir ? c.appdir : "(unset)");
}

TEST(AutostartPlaces, CurrentExecutable) {
  const auto path = current_executable();
  ASSERT_TRUE(path.has_value()) << path.error().text;
  // The result is the real file with links resolved, here the test program itself.
  EXPECT_EQ(fs::path(*path), fs::canonical("/proc/self/exe"));
  EXPECT_TRUE(fs::path(*path).is_absolute());
}

// ---- Windows: the registry values -------------------------------------------------------------

TEST(AutostartRegistry, RunValueData) {
  const std::vector<std::string> none, one{"--minimized"}, two{"--a", "b c"};
  // The space after the quoted path is there even when no arguments follow.
  EXPECT_EQ(run_value_data(R"(C:\Program Files\Velvix\Velvix.exe)", none), R"("C:\Program Files\Velvix\Velvix.exe" )");
  EXPECT_EQ(run_value_data(R"(C:\Velvix.exe)", one), R"("C:\Velvix.exe" --minimized)");
  EXPECT_EQ(run_value_data(R"(C:\Velvix.exe)", two), R"("C:\Velvix.exe" --a b c)");
  // Both keys are given without a root such as HKEY_CURRENT_USER, which is not part of the text.
  EXPECT_EQ(registry_run_key, R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Run)");
  EXPECT_EQ(registry_approved_key, R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run)");
}

TEST(AutostartRegistry, ApprovalBytes) {
  // The last eight bytes are zero, which the rule tested next reads as allowed.
  EXPECT_EQ(approval_bytes, (std::array<std::uint8_t, 12>{0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(AutostartRegistry, IsEnabledRule) {
  using Bytes = std::vector<std::uint8_t>;
  struct Row {
    const char* what;
    std::optional<Bytes> approval;
    bool allows;
  };
  // Only the last eight bytes decide: one non-zero byte among them means off. Fewer than eight
  // bytes, or no value, allow the start. The row of thirteen bytes shows that the eight are
  // counted from the end: its fifth byte is 9, yet the tail is all zero, so it is allowed.
  const Row rows[] = {
      {"no approval value", std::nullopt, true},
      {"empty", Bytes{}, true},
      {"seven non-zero bytes", Bytes{3, 1, 1, 1, 1, 1, 1}, true},
      {"the approval record", Bytes(approval_bytes.begin(), approval_bytes.end()), true},
      {"eight zero bytes", Bytes(8, 0), true},
      {"switched off with a time stamp", Bytes{3, 0, 0, 0, 0x10, 0x2f, 0x8a, 0x61, 0x4c, 0x9d, 0xd9, 0x01}, false},
      {"only the last byte set", Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false},
      {"only the first of the last eight set", Bytes{2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, false},
      {"a non-zero head, zero tail", Bytes{9, 9, 9, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0}, true},
      {"eight bytes, one set", Bytes{0, 0, 0, 0, 0, 0, 0, 5}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Keeps "no value" apart from "an empty value". The span only points into the row, which
    // outlives it.
    std::optional<std::span<const std::uint8_t>> span;
    if (row.approval) span = std::span<const std::uint8_t>(*row.approval);
    EXPECT_EQ(approval_allows(span), row.allows);
    EXPECT_EQ(enabled_by_registry(true, span), row.allows);
    EXPECT_FALSE(enabled_by_registry(false, span));  // no text Run value: off, whatever the approval
  }
}

TEST(AutostartRegistry, ErrorText) {
  // The system's message is passed in as text, so the Windows wording can be checked on any
  // platform.
  EXPECT_EQ(os_error_text("The system cannot find the file specified.", 2),
            "The system cannot find the file specified. (os error 2)");
  EXPECT_EQ(os_error_text("Access is denied.", 5), "Access is denied. (os error 5)");
}

}  // namespace
