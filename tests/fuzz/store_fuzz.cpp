// The store file. Input: the file's text, read by a store as it opens.
//   - the store opens with an object, nested no deeper than the limit, whatever the file holds;
//   - what it saves reads back, as a new store and through reload, to the same contents.
#include <fstream>

#include <nlohmann/json.hpp>

#include "src/persistence/store.hpp"
#include "tests/common/temp_dir.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace ps = velvix::persistence;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static velvix::testing::TempDir folder("velvix-fuzz-store");
  const std::filesystem::path file = folder.path() / "store.json";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  ps::LoadOptions options;
  options.auto_save = std::nullopt;
  nlohmann::json contents;
  {
    auto store = ps::Store::open(file, options, {});
    contents = store->contents();
    FUZZ_CHECK(contents.is_object(), contents.type_name());
    FUZZ_CHECK(support::json_text::depth_beyond(contents) == 0, "too deep");
    FUZZ_CHECK(store->length() == contents.size(), "");
    if (!contents.empty()) {
      auto again = store->reload(false);
      FUZZ_CHECK(again.has_value(), again ? "" : again.error().text);
      FUZZ_CHECK(store->contents() == contents, "reload");
    }
    auto saved = store->save();
    FUZZ_CHECK(saved.has_value(), saved ? "" : saved.error().text);
  }
  auto reopened = ps::Store::open(file, options, {});
  FUZZ_CHECK(reopened->contents() == contents, "saved contents read back differently");
  return 0;
}
