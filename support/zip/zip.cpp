#include "support/zip/zip.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>

namespace support::zip {
namespace {

struct ReaderDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderDeleter>;
using Writer = std::unique_ptr<archive, WriterDeleter>;

constexpr int kSecureFlags =
    ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS;

std::unexpected<Error> archive_failure(archive* a, std::string_view fallback) {
  const char* text = archive_error_string(a);
  return fail(text != nullptr && *text != '\0' ? std::string(text) : std::string(fallback));
}

Result<Reader> open_reader(std::span<const unsigned char> data) {
  Reader reader(archive_read_new());
  if (!reader) return fail("out of memory");
  archive_read_support_format_zip(reader.get());
  if (archive_read_open_memory(reader.get(), data.data(), data.size()) != ARCHIVE_OK) {
    return archive_failure(reader.get(), "the archive could not be opened");
  }
  return reader;
}

EntryType type_of(archive_entry* entry) {
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG: return EntryType::file;
    case AE_IFDIR: return EntryType::directory;
    case AE_IFLNK: return EntryType::symlink;
    default: return EntryType::other;
  }
}

// Copies one entry's data from the reader to the disk writer.
Result<void> copy_data(archive* reader, archive* writer) {
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int r = archive_read_data_block(reader, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return {};
    if (r < ARCHIVE_WARN) return archive_failure(reader, "the archive could not be read");
    if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN) {
      return archive_failure(writer, "a file could not be written");
    }
  }
}

// The extraction itself; relative paths are resolved against the current working directory.
Result<void> extract_here(std::span<const unsigned char> data) {
  SUPPORT_TRY_ASSIGN(auto reader, open_reader(data));
  Writer writer(archive_write_disk_new());
  if (!writer) return fail("out of memory");
  archive_write_disk_set_options(writer.get(), kSecureFlags);

  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return archive_failure(reader.get(), "the archive could not be read");
    if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) {
      return archive_failure(writer.get(), "an entry could not be extracted");
    }
    if (archive_entry_size(entry) > 0 || !archive_entry_size_is_set(entry)) {
      if (auto copied = copy_data(reader.get(), writer.get()); !copied) return copied;
    }
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
      return archive_failure(writer.get(), "an entry could not be finished");
    }
  }
  if (archive_write_close(writer.get()) < ARCHIVE_WARN) return archive_failure(writer.get(), "the extraction could not be finished");
  return {};
}

}  // namespace

Result<std::vector<Entry>> list(std::span<const unsigned char> archive) {
  SUPPORT_TRY_ASSIGN(auto reader, open_reader(archive));
  std::vector<Entry> entries;
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return archive_failure(reader.get(), "the archive could not be read");
    Entry e;
    const char* path = archive_entry_pathname(entry);
    e.path = path != nullptr ? path : "";
    e.type = type_of(entry);
    e.size = archive_entry_size_is_set(entry) ? static_cast<std::uint64_t>(archive_entry_size(entry)) : 0;
    if (e.type == EntryType::symlink) {
      const char* target = archive_entry_symlink(entry);
      e.link_target = target != nullptr ? target : "";
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

Result<void> extract(std::span<const unsigned char> archive, const std::filesystem::path& folder) {
  Result<void> result = fail("the extraction did not run");
  const auto work = [&] {
    try {
      // A private working directory for this thread only.
      if (unshare(CLONE_FS) != 0 || chdir(folder.c_str()) != 0) {
        result = fail(std::strerror(errno));
        return;
      }
      result = extract_here(archive);
    } catch (const std::exception& e) {
      result = fail(e.what());
    }
  };
  try {
    std::thread(work).join();
  } catch (const std::system_error& e) {  // no thread to be had
    return fail(e.what());
  }
  return result;
}

}  // namespace support::zip
