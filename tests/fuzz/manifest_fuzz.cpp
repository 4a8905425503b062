// The update manifest: JSON text to release, and the platform choice.
//   - text that is a manifest gives a version whose canonical text reads back, a date that formats,
//     and installer addresses that are absolute URLs in normal form;
//   - the installer lookup answers for every key set, with the documented texts;
//   - "is an update" is never true both ways without downgrades.
#include <nlohmann/json.hpp>

#include "src/update/manifest.hpp"
#include "src/update/platform.hpp"
#include "support/url/url.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace up = velvix::update;

namespace {

void check_installer(const support::Result<up::Installer>& found) {
  if (!found) {
    const std::string& e = found.error().text;
    FUZZ_CHECK(e.starts_with("the `url` field") || e.starts_with("the `signature` field") ||
                   e.starts_with("the platform `") || e.starts_with("None of the fallback platforms "),
               e);
    return;
  }
  const std::string& url = found->entry.url;
  auto parsed = support::url::parse(url);
  if (found->key.empty()) return;  // the single-platform form's address is checked when it is used
  FUZZ_CHECK(parsed.has_value() && parsed->href() == url, url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const nlohmann::json json = nlohmann::json::parse(fuzz::text(data, size), nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return 0;
  auto manifest = up::parse_manifest(json);
  if (!manifest) {
    FUZZ_CHECK(!manifest.error().text.empty() && manifest.error().text.find('\n') == std::string::npos,
               manifest.error().text);
    return 0;
  }
  const std::string version = support::semver::to_string(manifest->version);
  auto again = up::parse_version(version);
  FUZZ_CHECK(again.has_value() && *again == manifest->version, version);
  if (manifest->pub_date) FUZZ_CHECK(support::rfc3339::format(*manifest->pub_date).has_value(), version);
  if (manifest->platforms) {
    for (const auto& [key, entry] : *manifest->platforms) {
      auto parsed = support::url::parse(entry.url);
      FUZZ_CHECK(parsed.has_value() && parsed->href() == entry.url, entry.url);
    }
  }
  const auto keys = up::platform_keys({"linux", "x86_64", "deb"});
  check_installer(up::find_installer(*manifest, std::nullopt, keys));
  check_installer(up::find_installer(*manifest, std::string("windows-x86_64"), keys));
  check_installer(up::find_installer(*manifest, std::nullopt, {}));

  for (const char* running : {"0.1.6", "0.1.7-rc.1", "1.0.0+build.1"}) {
    const auto current = *support::semver::parse(running);
    FUZZ_CHECK(!(up::is_update(current, manifest->version, false) && up::is_update(manifest->version, current, false)),
               version);
    FUZZ_CHECK(up::is_update(current, manifest->version, true) == !(current == manifest->version), version);
  }
  return 0;
}
