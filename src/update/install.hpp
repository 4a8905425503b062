// Installing verified installer bytes.
//
// Kinds, by the first bytes:
//   ZIP   "PK" then 03 04, 05 06 or 07 08; or the spanned form 50 4B 30 30 50 4B 03 04
//   NSIS  "MZ" (a Windows executable)
//   MSI   D0 CF 11 E0 A1 B1 1A E1 (at least these 8 bytes)
//   ELF   7F 45 4C 46 (a Linux executable)
//   DEB   "!<arch>\n" followed by "debian-binary" (a Debian package)
// Anything else, or fewer than 2 bytes, and any kind the platform cannot install: "invalid
// updater binary format".
//
// Temporary locations, under the temporary folder: an update folder "{product}-{version}-updater-"
// plus 6 random characters (made with mkdtemp, mode 0700); a bare installer inside it is named
// "{product}-{version}-installer.{exe|msi|deb}".
//
// Windows (install_windows): NSIS and MSI are written to the update folder, a ZIP is extracted
// into it and its first top-level entry, in the order the file system lists them, that is a
// regular file with the extension exactly ".exe" (NSIS) or ".msi" (MSI) is taken ("binary for the
// current target not found in the archive" when there is none); the command is built as below,
// the pre-exit hook runs, the shell starts the command, and the process ends with status 0.
//
// Linux (install_linux):
//   ELF  replaces the program in place: the bytes go to a temporary file in the target's folder,
//        are flushed, get exactly the old file's permission bits (whatever the umask) and are
//        renamed over it (atomic); the pre-exit hook runs; the new program is started with the
//        running program's arguments,
//        detached; the process ends with status 0. If the new program cannot be started, the old
//        program is put back in place (from the still-open old file) and the error returned.
//   DEB  is written as "{product}-{version}-installer.deb" in an update folder and installed by
//        `{privileged installer} /usr/bin/dpkg -i {file}`, waited for; exit status 0 means
//        installed: the pre-exit hook runs, the installed program (the running executable's path)
//        is started with the same arguments, and the process ends with status 0. Any other
//        status fails with "package installation failed: {installer} exited with status {n}".
//   ZIP  is extracted into an update folder; the first top-level regular file, in file-system
//        order, whose own first bytes are an ELF executable or a Debian package is installed as
//        above; nothing below the top level is looked at.
// On every failure nothing is ended: the caller gets the text and the program runs on, with the
// executable unchanged. Update folders are removed once they are no longer needed (a started
// Windows installer keeps its folder). The pre-exit hook is a save, not a shutdown: when a start
// fails after it ran, the program runs on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/update/system.hpp"
#include "src/update/updater.hpp"
#include "support/fs/atomic_file.hpp"
#include "support/common/result.hpp"

namespace velvix::update {

inline constexpr std::string_view kInvalidFormat = "invalid updater binary format";
inline constexpr std::string_view kNotInArchive = "binary for the current target not found in the archive";
inline constexpr std::string_view kDpkg = "/usr/bin/dpkg";

enum class InstallerKind { zip, nsis, msi, elf, deb };

// nullopt: "invalid updater binary format".
std::optional<InstallerKind> detect_kind(std::span<const unsigned char> bytes);

// "Velvix-0.1.7-updater-" (mkdtemp adds the 6 random characters).
std::string update_folder_prefix(std::string_view product, std::string_view version);

// "Velvix-0.1.7-installer" + extension (".exe", ".msi", ".deb").
std::string installer_file_name(std::string_view product, std::string_view version, std::string_view extension);

// An argument for the NSIS command line: text (invalid UTF-8 replaced by U+FFFD), enclosed in
// double quotes when empty or holding a space, a tab, "/" or a double quote, with \" for a quote
// inside and each run of backslashes before a quote or the closing quote doubled; otherwise
// unchanged.
std::string quote_windows_argument(std::string_view argument);

// An argument inside LAUNCHAPPARGS: empty -> """" ; no space and no quote -> unchanged;
// otherwise each " becomes """" and then "-name=value" -> -name=""value"", anything else ""arg"".
std::string escape_launch_argument(std::string_view argument);

// The NSIS arguments: mode ("quiet": /S /R, "passive": /P /R, "basicUi": none), /UPDATE, /ARGS,
// the quoted program arguments, the installer arguments unchanged.
std::vector<std::string> nsis_arguments(InstallMode mode, const std::vector<std::string>& program_args,
                                        const std::vector<std::string>& installer_args);

struct Command {
  std::string program;
  std::string parameters;  // one string, arguments joined by single spaces
  friend bool operator==(const Command&, const Command&) = default;
};

Command nsis_command(const std::string& installer, InstallMode mode, const std::vector<std::string>& program_args,
                     const std::vector<std::string>& installer_args);

// msiexec: "{SYSTEMROOT}\System32\msiexec.exe" when `systemroot` is set and valid UTF-8, else
// "msiexec.exe"; arguments /i, the quoted package, the mode ("basicUi": /qb+, "quiet": /quiet,
// "passive": /passive), /promptrestart, the installer arguments, AUTOLAUNCHAPP=True and
// LAUNCHAPPARGS="..." with the escaped program arguments joined by spaces.
Command msi_command(const std::optional<std::string>& systemroot, const std::string& package, InstallMode mode,
                    const std::vector<std::string>& program_args, const std::vector<std::string>& installer_args);

// A top-level entry of an extracted archive, in the order the file system listed it.
struct ArchiveEntry {
  std::string name;
  bool regular_file = false;
};

// The ZIP rule of Windows: the first regular file named "*.exe" (NSIS) or "*.msi" (MSI), exact
// case. nullopt when there is none.
std::optional<std::pair<std::string, InstallerKind>> find_windows_installer(const std::vector<ArchiveEntry>& entries);

// The top level of `folder` in file-system order.
support::Result<std::vector<ArchiveEntry>> list_top_level(const std::filesystem::path& folder);

// Where installation runs.
struct InstallEnvironment {
  std::string os = "linux";             // which installation: "linux" or "windows"
  std::filesystem::path temp_folder{};  // where update folders are made
  std::filesystem::path executable{};   // the running executable, resolved at start
  // The file an ELF update replaces: the AppImage file when running from one, else `executable`
  // (see replacement_target).
  std::filesystem::path replace_target{};
  std::string privileged_installer{};           // absolute path, e.g. /usr/bin/pkexec
  std::string package_manager{kDpkg};           // absolute path of dpkg
  std::optional<std::string> systemroot{};      // Windows: the SYSTEMROOT variable
  support::fs::Os* files = nullptr;             // file calls; nullptr = the real ones (tests inject faults)
};

// The file an ELF update replaces: `appimage` ($APPIMAGE) when it is set and the running
// executable lies inside `appdir` ($APPDIR, the AppImage's mount), so a program that merely
// inherited the variables from an AppImage that started it never replaces that AppImage;
// otherwise the running executable.
std::filesystem::path replacement_target(const std::filesystem::path& executable, const std::optional<std::string>& appimage,
                                         const std::optional<std::string>& appdir);

// Installs `bytes` (verified) for `update`. Returns only on failure, or after a stand-in
// System's exit_process returned.
support::Result<void> install(const UpdateDescription& update, std::span<const unsigned char> bytes,
                              const InstallEnvironment& environment, System& system,
                              const std::function<void()>& pre_exit);

}  // namespace velvix::update
