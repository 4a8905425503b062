// Names for downloaded files, and putting a finished download under its name without ever
// replacing a file.
//
// A download is written to a hidden partial file beside its final place (`partial_name`, opened
// with O_CREAT | O_EXCL) and, once complete, renamed to the first free name of "report.csv",
// "report (1).csv", "report (2).csv", ... (`claim_final_name`). The rename never replaces: a name
// that appears meanwhile, even by a download of the same name on another thread or in another
// process, is skipped, never overwritten.
//
// The extension of a name, which cutting and numbering keep, is its last dot (not the first
// character) and what follows, when that is 1 to 31 bytes without a space; "archive.tar.gz" has
// the extension ".tar.gz" (so do .tar.bz2, .tar.xz and .tar.zst, in any case), so it is numbered
// "archive (1).tar.gz". "v1.2.3" has ".3"; "Mr. Smith report" and "file." have none.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/common/result.hpp"
#include "support/fs/atomic_file.hpp"

namespace support::fs {

// Longest name a file system takes (NAME_MAX), in bytes.
inline constexpr std::size_t kMaxNameBytes = 255;
// claim_final_name tries the name itself and then the numbers 1 to this one.
inline constexpr unsigned kMaxNameNumber = 9999;

// A file name made from what a server or page suggests, safe to create in a folder: invalid UTF-8
// becomes U+FFFD; only the last part that is not empty is kept, splitting on '/' and '\' ("a/b/"
// gives "b", "../" nothing); control characters (U+0000-U+001F, U+007F, U+0080-U+009F), the
// bidirectional formatting characters that can disguise an extension (U+061C, U+200E, U+200F,
// U+202A-U+202E, U+2066-U+2069) and the line and paragraph separators (U+2028, U+2029) are
// dropped; leading dots and spaces and trailing spaces are dropped ("." and ".." give nothing);
// past 255 bytes the part before the extension is cut on a character boundary. "download" when
// nothing is left. The result is never empty, never starts with '.', is valid UTF-8 and is its
// own safe name.
std::string safe_download_name(std::string_view suggested);

// `name` (a safe name) with " (n)" before its extension: ("report.csv", 1) -> "report (1).csv",
// ("archive.tar.gz", 2) -> "archive (2).tar.gz", ("notes", 3) -> "notes (3)". The part before the
// extension is cut on a character boundary to keep the result within 255 bytes (by one character
// more when the cut name would come out unchanged: "{247 bytes} (1).pdf" numbered 1). Numbered
// names differ from the name and from each other; n = 0 gives the name itself.
std::string numbered_name(std::string_view name, unsigned n);

// A hidden name for the partial file of a download named `name` (a safe name), beside its final
// place: ".{name cut to 200 bytes on a character boundary}.{16 hex digits}.part", at most 223
// bytes. The digits come from the kernel's random source (getrandom), so two calls, threads or
// processes do not pick the same name; the caller still creates the file with O_EXCL.
std::string partial_name(std::string_view name);

// Renames the finished file `partial` to `folder / name`, or when that name is taken to the first
// free one of numbered_name(name, 1), (name, 2), ... (name, kMaxNameNumber), with
// Os::rename_noreplace: an existing file (or folder, or symbolic link) is never replaced and a
// name taken meanwhile is skipped. Returns the path the file now has. `partial` must lie on the
// same file system as `folder` (beside the final place). Nothing is flushed to disk here: the
// writer fsyncs the partial file first when the bytes must survive a power cut.
// Errors: `name` not a single file name ("", ".", "..", with '/' or NUL):
//   not a file name: "a/b"
// every name taken:
//   "report.csv" and "report (1).csv" to "report (9999).csv" are all taken in /home/ann/Downloads
// any other failure: its os_error_text ("No space left on device (os error 28)"), with the
// partial file left where it was.
Result<std::filesystem::path> claim_final_name(const std::filesystem::path& partial,
                                               const std::filesystem::path& folder, std::string_view name,
                                               Os& os = system_os());

}  // namespace support::fs
