// libarchive, loaded the first time an archive is read. A program that never extracts one (the
// common case: an update arrives as a ZIP rarely) does not map it at start, nor what it brings
// along (nettle, acl, the compressors WebKit does not already use).
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include "support/common/result.hpp"

namespace support::zip {

// The functions used here, each named without its "archive_" prefix.
#define SUPPORT_ZIP_LIBARCHIVE_FUNCTIONS(X)                                                     \
  X(error_string) X(read_new) X(read_free) X(read_support_format_zip) X(read_open_memory)     \
  X(read_next_header) X(read_data_block) X(write_disk_new) X(write_disk_set_options)           \
  X(write_header) X(write_data_block) X(write_finish_entry) X(write_close) X(write_free)        \
  X(entry_filetype) X(entry_pathname) X(entry_size) X(entry_size_is_set) X(entry_symlink)

struct LibArchive {
#define SUPPORT_ZIP_MEMBER(name) decltype(&::archive_##name) name = nullptr;
  SUPPORT_ZIP_LIBARCHIVE_FUNCTIONS(SUPPORT_ZIP_MEMBER)
#undef SUPPORT_ZIP_MEMBER
};

// The loaded library (any thread; loaded once and kept for the process's life), or why it could
// not be: "cannot load libarchive: " and the loader's text.
Result<const LibArchive*> libarchive();

}  // namespace support::zip
