// The kind of package this executable was installed from ("deb", "appimage", ...), recorded in the
// executable itself.
//
// A program that calls `bundle_type()` carries one marker area in its data: the text
//
//   VELVIX_BUNDLE_TYPE=<value>
//
// where <value> sits in a field of `marker_field_size` bytes, padded with NUL bytes. The build
// writes "unknown" there; the packaging step rewrites the field in the packaged copy of the
// executable (`patch_file`, or the velvix-bundle-mark tool around it), so one build serves every
// kind of package. `strings velvix-desktop | grep VELVIX_BUNDLE_TYPE=` shows the value.
//
// The marker, not the environment, is the only source: `$APPIMAGE` is inherited by every process
// an AppImage starts, so a program installed from a Debian package and started from inside an
// AppImage would otherwise take itself for that AppImage. An AppImage build is patched to
// "appimage" like a Debian package is patched to "deb".
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "support/common/result.hpp"

namespace support::bundle {

// Bytes of the value field after the marker's prefix: at most 15 characters and a NUL.
inline constexpr std::size_t marker_field_size = 16;

// The bundle types a marker may hold. `bundle_type()` answers one of them.
inline constexpr std::string_view known_types[] = {"deb", "rpm", "appimage", "msi", "nsis", "unknown"};

// This executable's bundle type, read from its marker: "deb", "rpm", "appimage", "msi", "nsis",
// or "unknown" when the marker holds anything else (the unpatched build says "unknown").
std::string_view bundle_type();

// The value of the one marker in `image` (the bytes of an executable), as written there.
// Errors: "no bundle-type marker in the file", "more than one bundle-type marker in the file".
// A marker is the prefix followed by a field of 1 to 15 characters from [a-z0-9_-] and then only
// NUL bytes; the prefix text anywhere else does not count.
support::Result<std::string> marker_value(std::string_view image);

// Rewrites the value of the one marker in `image` to `type`.
// Errors: "unknown bundle type `{type}`" (not one of `known_types`), and those of `marker_value`.
support::Result<void> set_marker(std::string& image, std::string_view type);

// The write call `patch_file` uses: ::write, or a stand-in in tests (a full disk, a short write).
using WriteFn = ssize_t (*)(int fd, const void* data, std::size_t size);

// Rewrites the marker of the executable at `path` to `type`. The file is replaced atomically (a
// temporary file beside it, written, flushed and renamed over it) and keeps its permission bits;
// on any failure the file is left as it was and the temporary file is removed.
// Errors: those of `set_marker`, "cannot read {path}: {reason}", "cannot write {path}: {reason}",
// where {reason} is the system's description of the failure (strerror).
support::Result<void> patch_file(const std::filesystem::path& path, std::string_view type,
                                 WriteFn write_fn = nullptr);

}  // namespace support::bundle
