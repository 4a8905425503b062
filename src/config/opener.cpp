#include "src/config/opener.hpp"

namespace velvix::config {

support::Result<void> Opener::open_url(fw::App& app, std::string_view url, const std::optional<std::string>& with) {
  // Only the system's default handler is available on this desktop; "inAppBrowser" means the same.
  if (with && *with != "inAppBrowser") return support::fail("opening with a named application is not supported: " + *with);
  return app.backend().open_uri(url);
}

}  // namespace velvix::config
