/*
 * Lists or extracts a ZIP archive held in memory, calling libarchive through the function table
 * that libarchive() returns. Both entry points take headers one by one from a reader made by
 * open_reader; extract also passes each entry to a disk writer, on a short-lived thread that works
 * inside the target folder. Warnings from libarchive are let through, and anything worse ends the
 * work with an error.
 */
#include "support/zip/zip.hpp"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>

#include "support/zip/libarchive.hpp"

namespace support::zip {
namespace {

// A reader or disk writer, freed with its own function.
using Handle = std::unique_ptr<archive, int (*)(archive*)>;

// The writer refuses entries whose path contains "..", is absolute, or would be redirected by a
// symlink on disk. Paths are therefore taken as relative to the working directory that extract
// sets.
constexpr int kSecureFlags =
    ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS;

// Pass the handle whose call failed, since the text belongs to it; it is copied here because the
// caller's Handle frees that archive on return.
std::unexpected<Error> archive_failure(const LibArchive& la, archive* a, std::string_view fallback) {
  const char* text = la.error_string(a);
  return fail(text != nullptr && *text != '\0' ? std::string(text) : std::string(fallback));
}

Result<Handle> open_reader(const LibArchive& la, std::span<const unsigned char> data) {
  Handle reader(la.read_new(), la.read_free);
  if (!reader) return fail("out of memory");
  la.read_support_format_zip(reader.get());
  // libarchive reads from this memory without copying it, so data must outlive the reader.
  if (la.read_open_memory(reader.get(), data.data(), data.size()) != ARCHIVE_OK) {
    return archive_failure(la, reader.get(), "the archive could not be opened");
  }
  return reader;
}

EntryType type_of(const LibArchive& la, archive_entry* entry) {
  switch (la.entry_filetype(entry)) {
    case AE_IFREG: return EntryType::file;
    case AE_IFDIR: return EntryType::directory;
    case AE_IFLNK: return EntryType::symlink;
    default: return EntryType::other;
  }
}

// Copies one entry's data from the reader to the disk writer.
Result<void> copy_data(const LibArchive& la, archive* reader, archive* writer) {
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int r = la.read_data_block(reader, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return {};
    // Result codes fall with severity: ARCHIVE_WARN is -20, ARCHIVE_FAILED -25 and ARCHIVE_FATAL
    // -30, so this comparison passes warnings and stops at real failures.
    if (r < ARCHIVE_WARN) return archive_failure(la, reader, "the archive could not be read");
    if (la.write_data_block(writer, block, size, offset) < ARCHIVE_WARN) {
      return archive_failure(la, writer, "a file could not be written");
    }
  }
}

// The extraction itself; relative paths are resolved against the current working directory.
Result<void> extract_here(const LibArchive& la, std::span<const unsigned char> data) {
  SUPPORT_TRY_ASSIGN(auto reader, open_reader(la, data));
  Handle writer(la.write_disk_new(), la.write_free);
  if (!writer) return fail("out of memory");
  la.write_disk_set_options(writer.get(), kSecureFlags);

  for (;;) {
    archive_entry* entry = nullptr;
    const int r = la.read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return archive_failure(la, reader.get(), "the archive could not be read");
    if (la.write_header(writer.get(), entry) < ARCHIVE_WARN) {
      return archive_failure(la, writer.get(), "an entry could not be extracted");
    }
    // A size may be unset when the header does not give it, so such an entry is still read for
    // data; only a known size of 0 skips the copy.
    if (la.entry_size(entry) > 0 || !la.entry_size_is_set(entry)) {
      if (auto copied = copy_data(la, reader.get(), writer.get()); !copied) return copied;
    }
    if (la.write_finish_entry(writer.get()) < ARCHIVE_WARN) {
      return archive_failure(la, writer.get(), "an entry could not be finished");
    }
  }
  // Closed explicitly because libarchive applies postponed directory attributes here, and the
  // deleter would drop an error. A failure at any point leaves the entries already written on
  // disk.
  if (la.write_close(writer.get()) < ARCHIVE_WARN) return archive_failure(la, writer.get(), "the extraction could not be finished");
  return {};
}

}  // namespace

Result<std::vector<Entry>> list(std::span<const unsigned char> archive) {
  SUPPORT_TRY_ASSIGN(const LibArchive* la_loaded, libarchive());
  const LibArchive& la = *la_loaded;
  SUPPORT_TRY_ASSIGN(auto reader, open_reader(la, archive));
  std::vector<Entry> entries;
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = la.read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return archive_failure(la, reader.get(), "the archive could not be read");
    Entry e;
    const char* path = la.entry_pathname(entry);
    e.path = path != nullptr ? path : "";
    e.type = type_of(la, entry);
    // An unknown size is reported as 0, so 0 does not prove that an entry is empty.
    e.size = la.entry_size_is_set(entry) ? static_cast<std::uint64_t>(la.entry_size(entry)) : 0;
    if (e.type == EntryType::symlink) {
      const char* target = la.entry_symlink(entry);
      e.link_target = target != nullptr ? target : "";
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

Result<void> extract(std::span<const unsigned char> archive, const std::filesystem::path& folder) {
  SUPPORT_TRY_ASSIGN(const LibArchive* la, libarchive());
  // Written by the worker and read only after join, so it needs no lock.
  Result<void> result = fail("the extraction did not run");
  const auto work = [&] {
    // An exception that left the thread's function would end the process through std::terminate.
    try {
      // A private working directory for this thread only.
      if (unshare(CLONE_FS) != 0 || chdir(folder.c_str()) != 0) {
        // The || stops at the first failing call, so errno is that call's. chdir runs only after
        // unshare succeeds; otherwise it would move the whole process.
        result = fail(std::strerror(errno));
        return;
      }
      result = extract_here(*la, archive);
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
