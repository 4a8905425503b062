/*
 * Turns the updater's JSON value into typed settings and stops at the first bad value. Most keys
 * go through read, which picks the spelling with find and then decodes the type, while
 * read_windows handles the nested object. The flags are read before the endpoints are examined,
 * because one of them decides which URL schemes are accepted.
 */
#include "src/update/settings.hpp"

#include <optional>

#include "support/json_args/json_args.hpp"

namespace velvix::update {
namespace {

namespace args = support::json_args;

support::Error settings_error(std::string_view key, std::string_view reason) {
  return {"invalid updater settings: `" + std::string(key) + "`: " + std::string(reason)};
}

// The value under `camel`, else under `kebab`; nullptr when neither is present (null counts as
// absent).
const nlohmann::json* find(const nlohmann::json& object, std::string_view camel, std::string_view kebab) {
  // A null under the camel-case key does not hide the other spelling: {"installMode": null,
  // "install-mode": "quiet"} reads "quiet". The pointer returned points into `object`, so it must
  // not outlive it.
  for (const std::string_view key : {camel, kebab}) {
    const auto it = object.find(key);
    if (it != object.end() && !it->is_null()) return &*it;
  }
  return nullptr;
}

// Absence is not an error: it gives a successful result holding an empty optional, and the caller
// then leaves its default in place. A value that does not decode is reported under the camel-case
// key even when the kebab-case one was read.
template <class T>
support::Result<std::optional<T>> read(const nlohmann::json& object, std::string_view camel, std::string_view kebab) {
  const nlohmann::json* value = find(object, camel, kebab);
  if (value == nullptr) return std::optional<T>{};
  auto decoded = args::Decode<T>::from(*value);
  if (!decoded) return std::unexpected(settings_error(camel, decoded.error().text));
  return std::optional<T>{std::move(*decoded)};
}

support::Result<WindowsSettings> read_windows(const nlohmann::json& value) {
  WindowsSettings windows;
  if (!value.is_object()) return std::unexpected(settings_error("windows", args::invalid_type(value, "a map")));
  if (const nlohmann::json* mode = find(value, "installMode", "install-mode")) {
    constexpr std::string_view kModes = "one of `basicUi`, `quiet`, `passive`";
    if (!mode->is_string()) return std::unexpected(settings_error("installMode", args::invalid_type(*mode, kModes)));
    const auto& text = mode->get_ref<const std::string&>();
    if (text == "basicUi") {
      windows.install_mode = InstallMode::basic_ui;
    } else if (text == "quiet") {
      windows.install_mode = InstallMode::quiet;
    } else if (text == "passive") {
      windows.install_mode = InstallMode::passive;
    } else {
      // A string that names no mode is an invalid value; anything but a string was already turned
      // away above as an invalid type.
      return std::unexpected(settings_error("installMode", args::invalid_value(*mode, kModes)));
    }
  }
  SUPPORT_TRY_ASSIGN(auto installer_args, read<std::vector<std::string>>(value, "installerArgs", "installer-args"));
  if (installer_args) windows.installer_args = std::move(*installer_args);
  return windows;
}

}  // namespace

support::Result<UpdaterSettings> parse_settings(const nlohmann::json& value) {
  UpdaterSettings settings;
  if (value.is_null()) return settings;
  if (!value.is_object()) return std::unexpected(settings_error("updater", args::invalid_type(value, "a map")));

  SUPPORT_TRY_ASSIGN(auto endpoints, read<std::vector<std::string>>(value, "endpoints", "endpoints"));
  SUPPORT_TRY_ASSIGN(auto pubkey, read<std::string>(value, "pubkey", "pubkey"));
  if (pubkey) settings.pubkey = std::move(*pubkey);

  // Each row ties the two spellings of a flag to the field it sets. The pointers refer to the
  // local `settings`, so the table is usable only within this call.
  const std::pair<std::pair<std::string_view, std::string_view>, bool*> flags[] = {
      {{"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol"},
       &settings.dangerous_insecure_transport_protocol},
      {{"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs"}, &settings.dangerous_accept_invalid_certs},
      {{"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames"},
       &settings.dangerous_accept_invalid_hostnames},
  };
  for (const auto& [keys, target] : flags) {
    SUPPORT_TRY_ASSIGN(auto flag, read<bool>(value, keys.first, keys.second));
    if (flag) *target = *flag;
  }

  if (const nlohmann::json* windows = find(value, "windows", "windows")) {
    SUPPORT_TRY_ASSIGN(auto read_back, read_windows(*windows));
    settings.windows = std::move(read_back);
  }

  // One bad endpoint rejects the whole settings value. With the insecure-transport flag false, an
  // `http` URL fails with kInsecureEndpoint as it stands, without the "invalid updater settings"
  // prefix; with the flag true it is kept.
  for (const auto& text : endpoints.value_or(std::vector<std::string>{})) {
    auto url = support::url::parse(text);
    if (!url) return std::unexpected(settings_error("endpoints", url.error().text));
    if (url->scheme() != "https" && !settings.dangerous_insecure_transport_protocol) {
      return support::fail(std::string(kInsecureEndpoint));
    }
    settings.endpoints.push_back(std::move(*url));
  }
  return settings;
}

}  // namespace velvix::update
