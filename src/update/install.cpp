// Installation flows: the update folder, the files, and starting what was installed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "src/update/install.hpp"
#include "support/common/unique_fd.hpp"
#include "support/fs/atomic_file.hpp"
#include "support/zip/zip.hpp"

namespace velvix::update {
namespace {

namespace fs = std::filesystem;
using support::fail;
using support::Result;

// The view shares the caller's memory and copies nothing, so it is valid only while the viewed
// buffer lives.
std::string_view as_chars(std::span<const unsigned char> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::span<const unsigned char> as_bytes(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// A fresh update folder, removed again when dropped unless kept.
class UpdateFolder {
 public:
  static Result<UpdateFolder> make(const fs::path& temp, std::string_view product, std::string_view version) {
    std::string pattern = (temp / (update_folder_prefix(product, version) + "XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) return support::fs::os_failure(errno);
    return UpdateFolder(pattern);
  }
  UpdateFolder(UpdateFolder&& other) noexcept : path_(std::move(other.path_)), keep_(other.keep_) { other.keep_ = true; }
  UpdateFolder& operator=(UpdateFolder&&) = delete;
  ~UpdateFolder() { discard(); }
  const fs::path& path() const { return path_; }
  void keep() { keep_ = true; }
  // Removes the folder now (the process may end before the destructor would run).
  void discard() {
    if (keep_) return;
    keep_ = true;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }

 private:
  explicit UpdateFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
  bool keep_ = false;
};


Result<std::string> read_all(int fd) {
  std::string data;
  char buffer[1 << 16];
  for (off_t offset = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return support::fs::os_failure(errno);
    if (n == 0) return data;
    data.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
}

// The first bytes of a file, enough to tell its kind.
Result<std::string> head_of(const fs::path& path) {
  support::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return support::fs::os_failure(errno);
  char buffer[32];
  ssize_t n;
  do {
    n = ::read(fd.get(), buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return support::fs::os_failure(errno);
  return std::string(buffer, static_cast<std::size_t>(n));
}

// The file calls of `inner`, except that a file it creates gets exactly `mode`, whatever the
// process umask takes away (an executable keeps its bits when it is replaced).
class ExactModeOs final : public support::fs::Os {
 public:
  ExactModeOs(support::fs::Os& inner, mode_t mode) : inner_(inner), mode_(mode) {}
  int open(const char* path, int flags, mode_t mode) override {
    // Only a call with O_CREAT gets the exact mode. For example, mode 0755 under umask 077 would
    // create the file as 0700, and the fchmod below brings it back to 0755.
    const int fd = inner_.open(path, flags, mode);
    if (fd < 0 || (flags & O_CREAT) == 0) return fd;
    if (::fchmod(fd, mode_) != 0) {
      // close and unlink may overwrite errno, so the fchmod error is saved first and put back for
      // the caller, who sees an ordinary failed open and no leftover file.
      const int error = errno;
      inner_.close(fd);
      inner_.unlink(path);
      errno = error;
      return -1;
    }
    return fd;
  }
  ssize_t read(int fd, void* buffer, std::size_t size) override { return inner_.read(fd, buffer, size); }
  ssize_t write(int fd, const void* data, std::size_t size) override { return inner_.write(fd, data, size); }
  int fsync(int fd) override { return inner_.fsync(fd); }
  int close(int fd) override { return inner_.close(fd); }
  int rename(const char* from, const char* to) override { return inner_.rename(from, to); }
  int unlink(const char* path) override { return inner_.unlink(path); }
  int mkdir(const char* path, mode_t mode) override { return inner_.mkdir(path, mode); }
  int stat(const char* path, struct stat* out) override { return inner_.stat(path, out); }

 private:
  support::fs::Os& inner_;
  mode_t mode_;
};

// Replaces the executable at `target` with `bytes` and starts it; puts the old one back when
// the start fails.
Result<void> replace_and_start(std::span<const unsigned char> bytes, const fs::path& target,
                               const std::vector<std::string>& args, support::fs::Os& os, System& system,
                               const std::function<void()>& pre_exit) {
  // The old program stays readable through this descriptor after its name is taken over.
  support::UniqueFd old(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
  if (old.get() < 0) return support::fs::os_failure(errno);
  struct stat st {};
  if (::fstat(old.get(), &st) != 0) return support::fs::os_failure(errno);
  const mode_t mode = st.st_mode & 0777;
  ExactModeOs exact(os, mode);

  if (auto written = support::fs::write_file(target, as_chars(bytes), {.file_mode = mode}, exact); !written) return written;
  if (pre_exit) pre_exit();
  auto started = system.spawn_detached(target, args);
  if (started) {
    system.exit_process(0);
    return {};
  }
  auto old_bytes = read_all(old.get());
  if (old_bytes) {
    if (auto restored = support::fs::write_file(target, *old_bytes, {.file_mode = mode}, exact); !restored) {
      return fail("could not start the new program: " + started.error().text +
                  "; the old program could not be put back: " + restored.error().text);
    }
  }
  return fail("could not start the new program: " + started.error().text);
}

// Installs the Debian package at `package` (inside `folder`) and starts the installed program.
Result<void> install_package(const fs::path& package, UpdateFolder& folder, const InstallEnvironment& env,
                             const std::vector<std::string>& args, System& system, const std::function<void()>& pre_exit) {
  const fs::path installer = env.privileged_installer;
  auto status = system.run(installer, {env.package_manager, "-i", package.string()});
  // The package is not needed after the run, whatever its outcome. Removing the folder here also
  // covers the success path, where the process ends and no destructor runs. `package` names a file
  // in that folder and must not be used from here on.
  folder.discard();
  // Two failures are told apart: the installer gave no status at all, or it ran and ended with a
  // non-zero one. Status 1 from /usr/bin/pkexec reads "pkexec exited with status 1".
  if (!status) return fail("package installation failed: " + status.error().text);
  if (*status != 0) {
    return fail("package installation failed: " + installer.filename().string() + " exited with status " + std::to_string(*status));
  }
  if (pre_exit) pre_exit();
  auto started = system.spawn_detached(env.executable, args);
  if (!started) return fail("the update was installed but the program could not be started: " + started.error().text);
  system.exit_process(0);
  return {};
}

// Chooses the flow by kind. ELF bytes go straight to replace_and_start(), while the other two
// kinds work in an update folder whose local owner removes it on each early error return. The
// Windows kinds leave the switch and end in the invalid format error.
Result<void> install_linux(const UpdateDescription& update, std::span<const unsigned char> bytes, InstallerKind kind,
                           const InstallEnvironment& env, System& system, const std::function<void()>& pre_exit) {
  const InstallInputs& in = update.install;
  support::fs::Os& os = env.files != nullptr ? *env.files : support::fs::system_os();
  switch (kind) {
    case InstallerKind::elf:
      return replace_and_start(bytes, env.replace_target, in.program_args, os, system, pre_exit);
    case InstallerKind::deb: {
      SUPPORT_TRY_ASSIGN(auto folder, UpdateFolder::make(env.temp_folder, in.product_name, update.version));
      const fs::path package = folder.path() / installer_file_name(in.product_name, update.version, ".deb");
      if (auto written = support::fs::write_file(package, as_chars(bytes), {}, os); !written) return written;
      return install_package(package, folder, env, in.program_args, system, pre_exit);
    }
    case InstallerKind::zip: {
      SUPPORT_TRY_ASSIGN(auto folder, UpdateFolder::make(env.temp_folder, in.product_name, update.version));
      if (auto extracted = support::zip::extract(bytes, folder.path()); !extracted) return extracted;
      SUPPORT_TRY_ASSIGN(auto entries, list_top_level(folder.path()));
      for (const auto& entry : entries) {
        // Folders, symbolic links and entries whose type could not be read are passed over, so
        // only real files in the archive are candidates.
        if (!entry.regular_file) continue;
        const fs::path file = folder.path() / entry.name;
        // A file that can't be opened or read fails the whole installation; the search does not
        // move on to the next entry. A readable file of another kind, such as a nested ZIP, is
        // skipped.
        SUPPORT_TRY_ASSIGN(auto head, head_of(file));
        const auto inner = detect_kind(as_bytes(head));
        if (inner == InstallerKind::deb) return install_package(file, folder, env, in.program_args, system, pre_exit);
        if (inner == InstallerKind::elf) {
          // The program is loaded into memory before its folder is deleted, and
          // replace_and_start() works from that copy. Discarding after the start would be too
          // late, because a successful start ends the process.
          SUPPORT_TRY_ASSIGN(auto program, support::fs::read_file(file, os));
          folder.discard();
          return replace_and_start(as_bytes(program), env.replace_target, in.program_args, os, system, pre_exit);
        }
      }
      return fail(std::string(kNotInArchive));
    }
    case InstallerKind::nsis:
    case InstallerKind::msi:
      break;
  }
  return fail(std::string(kInvalidFormat));
}

Result<void> install_windows(const UpdateDescription& update, std::span<const unsigned char> bytes, InstallerKind kind,
                             const InstallEnvironment& env, System& system, const std::function<void()>& pre_exit) {
  const InstallInputs& in = update.install;
  support::fs::Os& os = env.files != nullptr ? *env.files : support::fs::system_os();
  // Checked before the folder is made, so an ELF or Debian file is refused without touching the
  // disk.
  if (kind != InstallerKind::zip && kind != InstallerKind::nsis && kind != InstallerKind::msi) {
    return fail(std::string(kInvalidFormat));
  }
  SUPPORT_TRY_ASSIGN(auto folder, UpdateFolder::make(env.temp_folder, in.product_name, update.version));

  fs::path installer;
  if (kind == InstallerKind::zip) {
    if (auto extracted = support::zip::extract(bytes, folder.path()); !extracted) return extracted;
    SUPPORT_TRY_ASSIGN(auto entries, list_top_level(folder.path()));
    const auto found = find_windows_installer(entries);
    if (!found) return fail(std::string(kNotInArchive));
    installer = folder.path() / found->first;
    // `kind` changes from zip to that of the installer found inside, and the choice of command
    // below relies on it being nsis or msi by then.
    kind = found->second;
  } else {
    installer = folder.path() / installer_file_name(in.product_name, update.version, kind == InstallerKind::nsis ? ".exe" : ".msi");
    if (auto written = support::fs::write_file(installer, as_chars(bytes), {}, os); !written) return written;
  }

  const Command command = kind == InstallerKind::nsis
                              ? nsis_command(installer.string(), in.install_mode, in.program_args, in.installer_args)
                              : msi_command(env.systemroot, installer.string(), in.install_mode, in.program_args, in.installer_args);
  if (pre_exit) pre_exit();
  // If the shell can't start the installer, the folder has not been marked as kept and is removed
  // on return.
  if (auto opened = system.shell_open(command.program, command.parameters); !opened) return opened;
  folder.keep();  // the installer runs from it
  system.exit_process(0);
  return {};
}

}  // namespace

Result<std::vector<ArchiveEntry>> list_top_level(const fs::path& folder) {
  std::vector<ArchiveEntry> entries;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    const bool regular = it->symlink_status(type_ec).type() == fs::file_type::regular;
    entries.push_back({it->path().filename().string(), regular && !type_ec});
  }
  if (ec) return support::fs::os_failure(ec.value());
  return entries;
}

Result<void> install(const UpdateDescription& update, std::span<const unsigned char> bytes, const InstallEnvironment& environment,
                     System& system, const std::function<void()>& pre_exit) {
  const auto kind = detect_kind(bytes);
  if (!kind) return fail(std::string(kInvalidFormat));
  // Only the exact text "windows" selects the Windows flow; any other value is handled as Linux.
  if (environment.os == "windows") return install_windows(update, bytes, *kind, environment, system, pre_exit);
  return install_linux(update, bytes, *kind, environment, system, pre_exit);
}

}  // namespace velvix::update
