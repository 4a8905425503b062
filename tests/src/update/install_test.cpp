// Installation: the pure rules as tables, then the Linux and Windows flows on real files in a
// temporary folder with a recording System.
#include "src/update/install.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "tests/common/files.hpp"
#include "tests/common/temp_dir.hpp"
#include "tests/src/update/recording_system.hpp"
#include "tests/support/zip/zip_builder.hpp"

namespace {

using velvix::testing::read_file;

namespace fs = std::filesystem;
using namespace velvix::update;
using velvix::testing::make_zip;
using velvix::testing::RecordingSystem;
using velvix::testing::TempDir;
using velvix::testing::ZipItem;

// A view, not a copy: the text must outlive the span. A temporary passed straight into a call
// lives until that call is over.
std::span<const unsigned char> bytes_of(std::string_view s) { return {reinterpret_cast<const unsigned char*>(s.data()), s.size()}; }

// The stream closes at the end of its statement, and the mode is then set on the existing file.
// The umask applies only at creation, so the file ends up with exactly the bits asked for.
void write_file(const fs::path& p, std::string_view text, mode_t mode = 0644) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(p, static_cast<fs::perms>(mode));
}

// As a string, an archive can go through run() in the same way as the other installers.
std::string zip_text(const std::vector<ZipItem>& items) {
  const auto zip = make_zip(items);
  return {zip.begin(), zip.end()};
}

// Drops the file type and keeps the permission bits with setuid, setgid and sticky: 0100751
// becomes 0751. If stat fails, the zeroed struct gives 0.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Directory iteration has no fixed order, so the names are sorted to be compared with a written
// list.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

const std::string kElf = std::string("\x7F" "ELF\x02\x01\x01", 7) + "new program";
// The archive magic alone is not enough for a Debian package: the first member must be
// debian-binary, as two cases in the table below show.
const std::string kDeb = "!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n";
const std::string kMsi = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "msi body";

TEST(InstallRules, KindsByFirstBytes) {
  using K = InstallerKind;
  // Each kind is paired with near misses: one byte short, a wrong member name, or a related
  // signature. After a "PK00" marker only the PK\x03\x04 header counts, not PK\x05\x06. Inputs
  // shorter than a signature, down to the empty one, must give no kind.
  const std::vector<std::pair<std::string, std::optional<K>>> cases = {
      {std::string("PK\x03\x04rest", 8), K::zip},
      {std::string("PK\x05\x06", 4), K::zip},
      {std::string("PK\x07\x08", 4), K::zip},
      {std::string("PK00PK\x03\x04", 8), K::zip},
      {std::string("PK00PK\x05\x06", 8), std::nullopt},
      {"PK", std::nullopt},
      {std::string("PK\x01\x02", 4), std::nullopt},
      {"MZ", K::nsis},
      {"MZ\x90", K::nsis},
      {kMsi, K::msi},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7), std::nullopt},
      {kElf, K::elf},
      {std::string("\x7F" "EL", 3), std::nullopt},
      {kDeb, K::deb},
      {"!<arch>\n", std::nullopt},
      {"!<arch>\ndata.tar.gz     ", std::nullopt},
      {"%PDF-1.7", std::nullopt},
      {"M", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [data, kind] : cases) EXPECT_EQ(detect_kind(bytes_of(data)), kind) << data;
}

// The folder prefix ends in a dash because random characters are appended to it. The version goes
// in as it stands, so a pre-release tag such as -rc.1 stays in the file name.
TEST(InstallRules, Names) {
  EXPECT_EQ(update_folder_prefix("Velvix", "0.1.7"), "Velvix-0.1.7-updater-");
  EXPECT_EQ(installer_file_name("Velvix", "0.1.7", ".exe"), "Velvix-0.1.7-installer.exe");
  EXPECT_EQ(installer_file_name("Velvix", "0.1.7", ".msi"), "Velvix-0.1.7-installer.msi");
  EXPECT_EQ(installer_file_name("Velvix", "0.1.7-rc.1", ".deb"), "Velvix-0.1.7-rc.1-installer.deb");
}

TEST(InstallRules, NsisQuoting) {
  // An argument is quoted if it is empty or holds a space, a tab, a slash or a quote. Backslashes
  // are doubled only before a quote, including the closing one: in the "two" case the pair in the
  // middle stays a pair, while the pair at the end becomes four. A backslash before an inner quote
  // becomes three, two for itself and one for the quote. Each invalid UTF-8 byte in these cases
  // turns into U+FFFD.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"--flag", "--flag"},
      {"plain", "plain"},
      {"", R"("")"},
      {"C:\\Program Files\\Velvix", R"("C:\Program Files\Velvix")"},
      {"a/b", R"("a/b")"},
      {"tab\there", "\"tab\there\""},
      {"C:\\dir with space\\", R"("C:\dir with space\\")"},
      {"C:\\two\\\\ end\\\\", R"("C:\two\\ end\\\\")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\\\"b c", R"("a\\\"b c")"},
      {"x\\\\\"/", R"("x\\\\\"/")"},
      {"quote\"only", R"("quote\"only")"},  // bare, the quote would be lost when the line is split
      {"back\\slash", "back\\slash"},
      {"bad\xff utf8", "\"bad\xEF\xBF\xBD utf8\""},
      {"cut\xC3", "cut\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a lone surrogate's encoding
  };
  for (const auto& [arg, quoted] : cases) EXPECT_EQ(quote_windows_argument(arg), quoted) << arg;
}

TEST(InstallRules, NsisCommands) {
  const std::string exe = R"(C:\Temp\Velvix-0.1.7-updater-a1B2c3\Velvix-0.1.7-installer.exe)";
  // The columns are the mode, the program's arguments, the installer's own arguments and the
  // expected parameters. The program's arguments are quoted one by one after /ARGS; the
  // installer's come last and are passed as they are, so "/D=C:\x y" keeps its bare space.
  const std::vector<std::tuple<InstallMode, std::vector<std::string>, std::vector<std::string>, std::string>> cases = {
      {InstallMode::passive, {}, {}, "/P /R /UPDATE /ARGS"},
      {InstallMode::quiet, {}, {}, "/S /R /UPDATE /ARGS"},
      {InstallMode::basic_ui, {}, {}, "/UPDATE /ARGS"},
      {InstallMode::passive, {"--flag", "C:\\My Files\\doc.txt"}, {}, R"(/P /R /UPDATE /ARGS --flag "C:\My Files\doc.txt")"},
      {InstallMode::passive, {"a/b", "ab"}, {"/D=C:\\x y", "/NCRC"}, R"(/P /R /UPDATE /ARGS "a/b" ab /D=C:\x y /NCRC)"},
  };
  for (const auto& [mode, args, installer_args, parameters] : cases) {
    EXPECT_EQ(nsis_command(exe, mode, args, installer_args), (Command{exe, parameters})) << parameters;
  }
}

TEST(InstallRules, MsiCommands) {
  const std::string msi = R"(C:\Temp\u\Velvix-0.1.7-installer.msi)";
  // Without a system root the program is the bare name. LAUNCHAPPARGS is still written, with an
  // empty value, when there are no arguments.
  EXPECT_EQ(msi_command(std::nullopt, msi, InstallMode::passive, {}, {}),
            (Command{"msiexec.exe", R"(/i "C:\Temp\u\Velvix-0.1.7-installer.msi" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")"}));
  EXPECT_EQ(msi_command(std::string("C:\\Windows"), msi, InstallMode::quiet, {}, {}).program, "C:\\Windows\\System32\\msiexec.exe");
  // A system root that is not valid UTF-8 is not used for a path; the command falls back to the
  // bare name.
  EXPECT_EQ(msi_command(std::string("C:\\Win\xff"), msi, InstallMode::quiet, {}, {}).program, "msiexec.exe");
  EXPECT_EQ(msi_command(std::string("C:\\Windows"), msi, InstallMode::quiet, {}, {}).parameters,
            R"(/i "C:\Temp\u\Velvix-0.1.7-installer.msi" /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")");
  // The installer's own properties come before AUTOLAUNCHAPP. The launch arguments share one
  // quoted value, so the quotes around "John Smith" are doubled and the empty argument becomes
  // four quotes, which stand for one empty pair.
  EXPECT_EQ(msi_command(std::nullopt, msi, InstallMode::basic_ui, {"--name=John Smith", "", "plain"}, {"TARGETDIR=C:\\x"}).parameters,
            R"(/i "C:\Temp\u\Velvix-0.1.7-installer.msi" /qb+ /promptrestart TARGETDIR=C:\x AUTOLAUNCHAPP=True )"
            R"(LAUNCHAPPARGS="--name=""John Smith"" """" plain")");

  // The result is placed inside a quoted property value, so a wrapping quote is written twice and
  // a quote within the argument four times. Thus a"b becomes two quotes, a, four quotes, b, two
  // quotes. An argument that starts with a dash is split at its first equals sign and only the
  // value is wrapped: --a=b=c d keeps --a= outside. Without an equals sign the whole argument is
  // wrapped.
  const std::vector<std::pair<std::string, std::string>> escapes = {
      {"--name=John Smith", R"(--name=""John Smith"")"},
      {"", R"("""")"},
      {"plain", "plain"},
      {"a=b", "a=b"},
      {"two words", R"(""two words"")"},
      {"say \"hi\"", R"(""say """"hi"""""")"},
      {"a\"b", R"(""a""""b"")"},
      {"-x=\"q\"", R"(-x=""""""q"""""")"},
      {"-novalue with space", R"(""-novalue with space"")"},
      {"--a=b=c d", R"(--a=""b=c d"")"},
  };
  for (const auto& [arg, escaped] : escapes) EXPECT_EQ(escape_launch_argument(arg), escaped) << arg;
}

TEST(InstallRules, WindowsInstallerInAnArchive) {
  using E = ArchiveEntry;
  // The flag says whether the entry is a regular file. The extension is matched in lower case only
  // and needs a name before it, so SETUP.EXE and a bare .exe do not count.
  const std::vector<std::pair<std::vector<E>, std::optional<std::pair<std::string, InstallerKind>>>> cases = {
      {{{"readme.txt", true}, {"setup.exe", true}}, std::pair{std::string("setup.exe"), InstallerKind::nsis}},
      {{{"Velvix.msi", true}, {"setup.exe", true}}, std::pair{std::string("Velvix.msi"), InstallerKind::msi}},
      {{{"SETUP.EXE", true}}, std::nullopt},
      {{{"setup.exe", false}}, std::nullopt},  // a folder or a link with that name
      {{{"setup.exe.txt", true}, {".exe", true}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& [entries, found] : cases) EXPECT_EQ(find_windows_installer(entries), found);
}

TEST(InstallRules, ReplacementTarget) {
  // A mounted AppImage runs from a temporary mount point, so the file to replace is the image
  // itself and not this path.
  const fs::path exe = "/tmp/.mount_VelvixAbc/usr/bin/velvix";
  EXPECT_EQ(replacement_target(exe, "/home/u/Velvix.AppImage", "/tmp/.mount_VelvixAbc"), "/home/u/Velvix.AppImage");
  // The two variables can be inherited from another AppImage that started this program. The
  // executable is not under that mount, so the image must be left alone.
  EXPECT_EQ(replacement_target("/usr/bin/velvix", "/home/u/Other.AppImage", "/tmp/.mount_OtherX"), "/usr/bin/velvix");
  EXPECT_EQ(replacement_target("/usr/bin/velvix", std::nullopt, std::nullopt), "/usr/bin/velvix");
  // An empty image path counts as none, and below a missing mount folder does too: the running
  // executable is then the target.
  EXPECT_EQ(replacement_target(exe, "", "/tmp/.mount_VelvixAbc"), exe);
  EXPECT_EQ(replacement_target(exe, "/home/u/Velvix.AppImage", std::nullopt), exe);
}

// The flows, on files in a temporary folder.
class InstallFlow : public ::testing::Test {
 protected:
  // Mode 0751 is unlike what a newly created file would normally get, so a mode that was not
  // carried over shows up. The argument "a b" shows whether arguments stay separate on their way
  // to the new process.
  void SetUp() override {
    fs::create_directory(temp_);
    fs::create_directory(app_);
    write_file(exe_, kOld, 0751);
    update_.version = "0.1.7";
    update_.install.product_name = "Velvix";
    update_.install.program_args = {"--flag", "a b"};
    update_.install.installer_args = {};
    env_.temp_folder = temp_;
    env_.executable = exe_;
    env_.replace_target = exe_;
    env_.privileged_installer = "/usr/bin/pkexec";
  }

  // The pre-exit callback is recorded in the same list as the System's calls, so kinds() shows its
  // place among them. It also keeps the content the program file had at that moment.
  support::Result<void> run(std::string_view bytes) {
    return install(update_, bytes_of(bytes), env_, system_, [this] { system_.calls.push_back({"pre_exit", "", {}, read_file(exe_)}); });
  }

  const std::string kOld = std::string("\x7F" "ELF", 4) + "old program";
  // Must be declared before the paths below: members are initialised in this order, and the paths
  // are built from it.
  TempDir dir_;
  fs::path temp_ = dir_.path() / "tmp";
  fs::path app_ = dir_.path() / "app";
  fs::path exe_ = app_ / "velvix";
  UpdateDescription update_;
  InstallEnvironment env_;
  RecordingSystem system_;
};

TEST_F(InstallFlow, AnElfUpdateReplacesTheProgramAndStartsIt) {
  auto r = run(kElf);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(system_.kinds(), (std::vector<std::string>{"pre_exit", "spawn", "exit"}));
  // Call 0 is the pre-exit callback, so the start is call 1 and the exit call 2.
  EXPECT_EQ(system_.calls[1].program, exe_.string());
  EXPECT_EQ(system_.calls[1].args, (std::vector<std::string>{"--flag", "a b"}));
  EXPECT_EQ(system_.calls[1].program_bytes, kElf);  // the new program was in place when started
  // For an exit, the recorder keeps the status as text in the program field.
  EXPECT_EQ(system_.calls[2].program, "0");
  EXPECT_EQ(read_file(exe_), kElf);
  EXPECT_EQ(mode_of(exe_), 0751u);
  // A helper file left beside the program, such as a backup or a partly written copy, would appear
  // here.
  EXPECT_EQ(names_in(app_), std::vector<std::string>{"velvix"});
  EXPECT_TRUE(fs::is_empty(temp_));
}

// The umask takes bits from new files; a replaced program keeps exactly the bits it had, also
// when an old program is put back after a failed start.
TEST_F(InstallFlow, TheReplacedProgramKeepsItsExactBitsWhateverTheUmask) {
  // This umask would turn 0755 and 0775 into 0750 and 0707 into 0700, so bits that merely come
  // from creating a file cannot pass.
  const mode_t saved = ::umask(027);
  for (const mode_t bits : {mode_t{0755}, mode_t{0775}, mode_t{0707}}) {
    write_file(exe_, kOld, bits);
    system_.calls.clear();
    // The second half of the previous round left a start error set.
    system_.spawn_error.reset();
    auto r = run(kElf);
    // EXPECT and not ASSERT throughout the loop: leaving early would skip the restore at the end,
    // and the umask holds for the whole process.
    EXPECT_TRUE(r) << r.error().text;
    EXPECT_EQ(mode_of(exe_), bits);

    write_file(exe_, kOld, bits);
    // The same bits again, this time for the old program that is put back.
    system_.spawn_error = "Exec format error (os error 8)";
    EXPECT_FALSE(run(kElf));
    EXPECT_EQ(read_file(exe_), kOld);
    EXPECT_EQ(mode_of(exe_), bits);
  }
  ::umask(saved);
}

TEST_F(InstallFlow, AFailedStartPutsTheOldProgramBackAndEndsNothing) {
  system_.spawn_error = "Exec format error (os error 8)";
  auto r = run(kElf);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "could not start the new program: Exec format error (os error 8)");
  // The pre-exit callback has already run when the start fails, but there is no exit call: the
  // running program goes on.
  EXPECT_EQ(system_.kinds(), (std::vector<std::string>{"pre_exit", "spawn"}));
  EXPECT_EQ(read_file(exe_), kOld);
  EXPECT_EQ(mode_of(exe_), 0751u);
  EXPECT_EQ(names_in(app_), std::vector<std::string>{"velvix"});
}

// Fails one call of the file seam, as a full disk would.
class FullDisk : public support::fs::Os {
 public:
  // Reports failure as the system call does, with -1 and errno, which install() turns into the
  // error text.
  ssize_t write(int, const void*, std::size_t) override {
    errno = ENOSPC;
    return -1;
  }
};

TEST_F(InstallFlow, AFullDiskLeavesTheProgramAsItWas) {
  FullDisk full;
  env_.files = &full;
  // The ELF program and the package are both tried, so a failed write must clean up whether it
  // happened beside the program or in the temporary folder.
  for (const std::string& bytes : {kElf, kDeb}) {
    system_.calls.clear();
    auto r = run(bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "No space left on device (os error 28)");
    // The pre-exit callback is recorded here too, so an empty list shows that the failure comes
    // before it.
    EXPECT_TRUE(system_.calls.empty());
    EXPECT_EQ(read_file(exe_), kOld);
    EXPECT_EQ(names_in(app_), std::vector<std::string>{"velvix"});
    EXPECT_TRUE(fs::is_empty(temp_));
  }
}

TEST_F(InstallFlow, AMissingProgramIsAnError) {
  // The target has to exist already: an update must not create a program where there was none.
  env_.replace_target = app_ / "gone";
  auto r = run(kElf);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(app_ / "gone"));
}

TEST_F(InstallFlow, ADebianPackageGoesThroughThePrivilegedInstaller) {
  fs::path package;
  // Runs while the recorded installer call is in progress, the only time the package can be looked
  // at, since its folder is gone when install() returns. The path found here is compared with the
  // recorded argument below.
  system_.during_run = [&] {
    ASSERT_EQ(names_in(temp_).size(), 1u);
    const std::string folder = names_in(temp_)[0];
    EXPECT_TRUE(folder.starts_with("Velvix-0.1.7-updater-")) << folder;
    // Six random characters follow the prefix.
    EXPECT_EQ(folder.size(), std::string("Velvix-0.1.7-updater-").size() + 6);
    package = temp_ / folder / "Velvix-0.1.7-installer.deb";
  };
  auto r = run(kDeb);
  ASSERT_TRUE(r) << r.error().text;
  // The installer runs first and the pre-exit callback only after it has succeeded, so a refused
  // installation does not trigger it.
  EXPECT_EQ(system_.kinds(), (std::vector<std::string>{"run", "pre_exit", "spawn", "exit"}));
  EXPECT_EQ(system_.calls[0].program, "/usr/bin/pkexec");
  EXPECT_EQ(system_.calls[0].args, (std::vector<std::string>{"/usr/bin/dpkg", "-i", package.string()}));
  // For this call the recorded bytes are those of the package, so it was complete on disk when the
  // installer was called.
  EXPECT_EQ(system_.calls[0].program_bytes, kDeb);
  EXPECT_EQ(system_.calls[2].program, exe_.string());
  EXPECT_EQ(system_.calls[2].args, (std::vector<std::string>{"--flag", "a b"}));
  EXPECT_TRUE(fs::is_empty(temp_)) << "the package is gone before the process ends";
}

TEST_F(InstallFlow, ARefusedOrFailedPackageInstallationEndsNothing) {
  // The result holds either an exit status or an error. A non-zero status is worded here with the
  // installer's name; an error's own text is passed on behind the same prefix.
  const std::vector<std::pair<support::Result<int>, std::string>> cases = {
      {126, "package installation failed: pkexec exited with status 126"},
      {1, "package installation failed: pkexec exited with status 1"},
      {support::fail("pkexec was ended by signal 9"), "package installation failed: pkexec was ended by signal 9"},
      {support::fail("No such file or directory (os error 2)"), "package installation failed: No such file or directory (os error 2)"},
  };
  for (const auto& [result, text] : cases) {
    system_.calls.clear();
    system_.run_result = result;
    auto r = run(kDeb);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, text);
    // Neither the callback nor a start follows a failed installation.
    EXPECT_EQ(system_.kinds(), std::vector<std::string>{"run"});
    EXPECT_TRUE(fs::is_empty(temp_));
  }
  system_.calls.clear();
  // Now the installation succeeds and only the start fails. The message must say that the update
  // is in place, since a package, unlike a replaced program file, is not rolled back.
  system_.run_result = 0;
  system_.spawn_error = "Permission denied (os error 13)";
  auto r = run(kDeb);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "the update was installed but the program could not be started: Permission denied (os error 13)");
  EXPECT_EQ(system_.kinds(), (std::vector<std::string>{"run", "pre_exit", "spawn"}));
}

TEST_F(InstallFlow, ZipArchivesOnLinux) {
  // The first top-level regular file that is an ELF program or a Debian package.
  auto r = run(zip_text({{"README", "text"}, {"docs/", "", ZipItem::Kind::directory}, {"velvix", kElf}}));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(read_file(exe_), kElf);
  EXPECT_EQ(system_.kinds(), (std::vector<std::string>{"pre_exit", "spawn", "exit"}));
  EXPECT_TRUE(fs::is_empty(temp_));

  // The first part replaced the program, so the old one is put back for the check at the end of
  // the package part.
  write_file(exe_, kOld, 0751);
  system_.calls.clear();
  r = run(zip_text({{"velvix.deb", kDeb}}));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(system_.kinds(), (std::vector<std::string>{"run", "pre_exit", "spawn", "exit"}));
  // A package taken out of an archive keeps its own name instead of getting the installer name.
  EXPECT_TRUE(system_.calls[0].args[2].ends_with("/velvix.deb")) << system_.calls[0].args[2];
  EXPECT_EQ(system_.calls[0].program_bytes, kDeb);
  // A package leaves the program file to the package manager, which is only recorded here, so the
  // old content must still be there.
  EXPECT_EQ(read_file(exe_), kOld);

  // No candidate at all, a program below the top level, a link with the right name, and a program
  // for the other system.
  const std::vector<std::vector<ZipItem>> without = {
      {{"README", "text"}},
      {{"bin/", "", ZipItem::Kind::directory}, {"bin/velvix", kElf}},
      {{"velvix", "/usr/bin/true", ZipItem::Kind::symlink}},
      {{"setup.exe", "MZ windows"}},
  };
  for (const auto& items : without) {
    system_.calls.clear();
    r = run(zip_text(items));
    ASSERT_FALSE(r) << items[0].path;
    EXPECT_EQ(r.error().text, "binary for the current target not found in the archive");
    EXPECT_TRUE(system_.calls.empty());
    EXPECT_TRUE(fs::is_empty(temp_));
  }
}

TEST_F(InstallFlow, AZipSlipArchiveWritesNothingOutside) {
  // The second path, taken from a folder inside tmp, climbs two levels and lands exactly on the
  // program file. The valid program ahead of it does not help: one bad path refuses the whole
  // archive before anything is installed.
  auto r = run(zip_text({{"velvix", kElf}, {"../../app/velvix", "overwritten"}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Path contains '..'");
  EXPECT_EQ(read_file(exe_), kOld);
  EXPECT_TRUE(system_.calls.empty());
  EXPECT_TRUE(fs::is_empty(temp_));
}

TEST_F(InstallFlow, WindowsKindsAreRefusedOnLinuxAndNothingIsWritten) {
  // The first string is given its length because it holds a zero byte, at which a plain literal
  // would end.
  for (const std::string& bytes : {std::string("MZ\x90\x00", 4), kMsi, std::string("%PDF-1.7"), std::string("M")}) {
    auto r = run(bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "invalid updater binary format");
    EXPECT_TRUE(fs::is_empty(temp_));
    EXPECT_EQ(read_file(exe_), kOld);
  }
  EXPECT_TRUE(system_.calls.empty());
}

TEST_F(InstallFlow, WindowsNsisMsiAndZip) {
  // The flow is chosen by this field and not by the platform of the build, so the Windows side
  // runs here too, with the recorder in place of the shell.
  env_.os = "windows";
  update_.install.program_args = {};

  auto r = run("MZ nsis installer");
  ASSERT_TRUE(r) << r.error().text;
  ASSERT_EQ(system_.kinds(), (std::vector<std::string>{"pre_exit", "shell", "exit"}));
  // Unlike on Linux, the folder stays after success: the installer is a separate process that
  // still runs from it. Each part therefore removes its folder by hand, so that the next finds
  // only its own.
  const auto folders = names_in(temp_);
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_TRUE(folders[0].starts_with("Velvix-0.1.7-updater-"));
  EXPECT_EQ(system_.calls[1].program, (temp_ / folders[0] / "Velvix-0.1.7-installer.exe").string());
  EXPECT_EQ(system_.calls[1].args, std::vector<std::string>{"/P /R /UPDATE /ARGS"});
  EXPECT_EQ(system_.calls[1].program_bytes, "MZ nsis installer");
  fs::remove_all(temp_ / folders[0]);

  system_.calls.clear();
  // The path to msiexec is joined with backslashes even though this runs on Linux.
  env_.systemroot = "C:\\Windows";
  r = run(kMsi);
  ASSERT_TRUE(r) << r.error().text;
  const auto msi_folder = names_in(temp_).at(0);
  EXPECT_EQ(system_.calls[1].program, "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(system_.calls[1].args[0], "/i \"" + (temp_ / msi_folder / "Velvix-0.1.7-installer.msi").string() +
                                          "\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
  fs::remove_all(temp_ / msi_folder);

  system_.calls.clear();
  r = run(zip_text({{"readme.txt", "read me"}, {"setup.exe", "MZ from zip"}}));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_TRUE(system_.calls[1].program.ends_with("/setup.exe")) << system_.calls[1].program;
  EXPECT_EQ(system_.calls[1].program_bytes, "MZ from zip");
  fs::remove_all(temp_ / names_in(temp_).at(0));

  // The same rules as in the table for archive entries, here through a real archive: an upper-case
  // extension and a nested installer are both not found, and the unpacked files are removed.
  for (const auto& items : std::vector<std::vector<ZipItem>>{{{"SETUP.EXE", "MZ"}}, {{"dir/", "", ZipItem::Kind::directory}, {"dir/setup.exe", "MZ"}}}) {
    system_.calls.clear();
    r = run(zip_text(items));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "binary for the current target not found in the archive");
    EXPECT_TRUE(system_.calls.empty());
    EXPECT_TRUE(fs::is_empty(temp_));
  }

  system_.calls.clear();
  system_.shell_error = "the installer could not be started";
  r = run("MZ nsis installer");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "the installer could not be started");
  EXPECT_EQ(system_.kinds(), (std::vector<std::string>{"pre_exit", "shell"}));
  // With no installer running, nothing needs the folder any more, so here it is removed.
  EXPECT_TRUE(fs::is_empty(temp_));

  // The shell error is still set, but the kind is refused first, so the format message is the one
  // returned.
  for (const std::string& bytes : {kElf, kDeb, std::string("M")}) {
    r = run(bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "invalid updater binary format");
  }
}

TEST_F(InstallFlow, AnUnusableTemporaryFolderIsTheSystemsError) {
  // The temporary folder itself is not created when it is missing; the error arrives before the
  // installer or the callback is reached.
  env_.temp_folder = dir_.path() / "missing";
  auto r = run(kDeb);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "No such file or directory (os error 2)");
  EXPECT_TRUE(system_.calls.empty());
}

// The real System, with a stand-in for the privileged installer that records its arguments.
TEST(RealSystem, SpawnsRunsAndReports) {
  TempDir dir;
  const fs::path record = dir.path() / "record";
  const fs::path stand_in = dir.path() / "pkexec";
  // Writes one argument per line, so a path with a space that had been split would take two lines
  // in the record.
  write_file(stand_in, "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + record.string() + "\nexit 126\n", 0755);
  auto status = real_system().run(stand_in, {"/usr/bin/dpkg", "-i", "/tmp/x y.deb"});
  ASSERT_TRUE(status) << status.error().text;
  // A non-zero exit is a value and not an error; judging it is left to install().
  EXPECT_EQ(*status, 126);
  EXPECT_EQ(read_file(record), "/usr/bin/dpkg\n-i\n/tmp/x y.deb\n");

  const fs::path killer = dir.path() / "killer";
  write_file(killer, "#!/bin/sh\nkill -9 $$\n", 0755);
  auto killed = real_system().run(killer, {});
  ASSERT_FALSE(killed);
  // A process ended by a signal has no exit status, so this is an error, which names the program
  // by its file name alone.
  EXPECT_EQ(killed.error().text, "killer was ended by signal 9");

  const fs::path broken = dir.path() / "broken";
  // Starts with the ELF magic but has no valid header, so the system refuses to execute it. The
  // caller must learn of that even though the child is detached, because install() puts the old
  // program back on such an error.
  write_file(broken, std::string("\x7F" "ELF", 4) + "not really a program", 0755);
  auto not_started = real_system().spawn_detached(broken, {});
  ASSERT_FALSE(not_started);
  EXPECT_EQ(not_started.error().text, "Exec format error (os error 8)");
  auto missing = real_system().run(dir.path() / "missing", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");

  // Never looked up on PATH.
  EXPECT_FALSE(real_system().run("sh", {"-c", "exit 0"}));

  const fs::path marker = dir.path() / "started";
  const fs::path starter = dir.path() / "starter";
  // The text is written under another name and then moved, so the marker appears only once its
  // content is complete. Waiting for a file written in place could read it while still empty.
  write_file(starter, "#!/bin/sh\necho \"$1\" > " + marker.string() + ".tmp && mv " + marker.string() + ".tmp " + marker.string() + "\n", 0755);
  ASSERT_TRUE(real_system().spawn_detached(starter, {"hello"}));
  // The detached child is not ours to wait for; wait for its mark instead.
  while (!fs::exists(marker)) std::this_thread::yield();
  EXPECT_EQ(read_file(marker), "hello\n");
}

TEST(RealSystem, AStandInInstallerThatRefusesKeepsTheProgramRunning) {
  TempDir dir;
  const fs::path record = dir.path() / "record";
  const fs::path stand_in = dir.path() / "pkexec";
  write_file(stand_in, "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + record.string() + "\nexit 127\n", 0755);
  fs::create_directory(dir.path() / "tmp");
  UpdateDescription update;
  update.version = "0.1.7";
  update.install.product_name = "Velvix";
  InstallEnvironment env;
  env.temp_folder = dir.path() / "tmp";
  // A path that should not exist: if the refusal were ignored, starting it would give a different
  // error from the one expected below.
  env.executable = "/usr/bin/velvix-not-started";
  env.privileged_installer = stand_in.string();
  // The real System and the whole package flow together. The callback fails the test if it is
  // reached, since the installer's refusal must end the flow before it.
  auto r = install(update, bytes_of(kDeb), env, real_system(), [] { FAIL() << "no pre-exit save on a refusal"; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "package installation failed: pkexec exited with status 127");
  const std::string recorded = read_file(record);
  // The random part of the folder name is unknown, so the record is checked by its start and its
  // end.
  EXPECT_TRUE(recorded.starts_with("/usr/bin/dpkg\n-i\n" + (dir.path() / "tmp").string() + "/Velvix-0.1.7-updater-")) << recorded;
  EXPECT_TRUE(recorded.ends_with("/Velvix-0.1.7-installer.deb\n")) << recorded;
  // The package folder is removed after a refusal too.
  EXPECT_TRUE(fs::is_empty(dir.path() / "tmp"));
}

}  // namespace
