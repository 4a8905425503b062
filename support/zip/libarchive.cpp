#include "support/zip/libarchive.hpp"

#include <dlfcn.h>

#include <string>

namespace support::zip {
namespace {

// libarchive 3 has kept this soname since 3.0.
static_assert(ARCHIVE_VERSION_NUMBER >= 3000000 && ARCHIVE_VERSION_NUMBER < 4000000);
constexpr const char* kSoname = "libarchive.so.13";

Result<LibArchive> load() {
  const auto failure = [] {
    const char* why = dlerror();
    return fail(std::string("cannot load libarchive: ") + (why != nullptr ? why : "unknown error"));
  };
  // Never closed: the functions stay valid for as long as anything may call them.
  void* handle = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return failure();
  LibArchive lib;
#define SUPPORT_ZIP_BIND(name)                                                      \
  lib.name = reinterpret_cast<decltype(lib.name)>(dlsym(handle, "archive_" #name)); \
  if (lib.name == nullptr) return failure();
  SUPPORT_ZIP_LIBARCHIVE_FUNCTIONS(SUPPORT_ZIP_BIND)
#undef SUPPORT_ZIP_BIND
  return lib;
}

}  // namespace

Result<const LibArchive*> libarchive() {
  static const Result<LibArchive> loaded = load();  // thread-safe, once
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace support::zip
