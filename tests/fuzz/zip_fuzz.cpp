// ZIP extraction. Input: an archive.
//   - listing and extracting answer without harm;
//   - nothing is created outside the target folder: its parent holds only the target and an
//     untouched neighbour, and everything inside the target, links not followed, lies inside it.
#include <filesystem>

#include "support/zip/zip.hpp"
#include "tests/common/temp_dir.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static velvix::testing::TempDir parent("velvix-fuzz-zip");
  const std::span<const unsigned char> archive(data, size);
  (void)support::zip::list(archive);

  const fs::path target = parent.path() / "target";
  const fs::path neighbour = parent.path() / "neighbour";
  std::error_code ec;
  fs::remove_all(target, ec);
  fs::create_directories(target);
  fs::create_directories(neighbour);
  (void)support::zip::extract(archive, target);

  for (const auto& e : fs::directory_iterator(parent.path()))
    FUZZ_CHECK(e.path() == target || e.path() == neighbour, e.path().string());
  FUZZ_CHECK(fs::is_empty(neighbour), "written into the neighbour folder");
  for (auto it = fs::recursive_directory_iterator(target); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path rel = it->path().lexically_relative(target);
    FUZZ_CHECK(!rel.empty() && *rel.begin() != "..", it->path().string());
    if (it->is_symlink()) it.disable_recursion_pending();
  }
  fs::remove_all(target, ec);
  return 0;
}
