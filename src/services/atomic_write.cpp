/*
 * A failing step up to the rename returns the text of its errno at once, and destructors tidy up:
 * the guard unlinks the temporary name and the descriptor closes itself. Flushing and closing come
 * before the rename so that unwritten data cannot take the final name.
 */
#include "src/services/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "src/services/os_error.hpp"

namespace velvix::services {

support::Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view text, mode_t mode,
                                            const FileCalls& calls) {
  // mkostemp overwrites the six X characters in place, so this string then holds the real name.
  std::string temporary = path.string() + ".XXXXXX";
  FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.get() < 0) return support::fail(errno_text(errno));

  bool keep = false;
  struct Remove {
    const std::string& name;
    const bool& keep;
    ~Remove() {
      if (!keep) ::unlink(name.c_str());
    }
  } remove{temporary, keep};

  // mkostemp creates the file with mode 0600; fchmod sets the requested bits without applying the
  // umask.
  if (::fchmod(fd.get(), mode) != 0) return support::fail(errno_text(errno));
  // A write may take only part: if 60 of 100 bytes go out, the next round starts at offset 60.
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = calls.write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return support::fail(errno_text(errno));
    }
    if (n == 0) return support::fail(errno_text(EIO));  // no progress: never loop on it
    done += static_cast<std::size_t>(n);
  }
  if (calls.fsync(fd.get()) != 0) return support::fail(errno_text(errno));
  if (fd.close() != 0) return support::fail(errno_text(errno));
  if (calls.rename(temporary.c_str(), path.c_str()) != 0) return support::fail(errno_text(errno));
  keep = true;

  // The rename itself reaches the disk with the folder; a failure here loses nothing already written.
  const FileDescriptor folder(::open(path.parent_path().empty() ? "." : path.parent_path().c_str(),
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) ::fsync(folder.get());
  return {};
}

}  // namespace velvix::services
