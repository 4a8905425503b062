#include "framework/core/bridge.hpp"

#include <sys/random.h>

#include <array>
#include <cstdio>


namespace fw {
extern const std::string_view bridge_page_js;
extern const std::string_view bridge_private_js;
}  // namespace fw

namespace fw::bridge {
namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// The framework's internal app address, in its http and https forms; it serves no page unless an
// application compiles assets in, but pages on it are the application's own.
constexpr std::string_view internal_host = "app.localhost";
constexpr std::array<std::string_view, 2> internal_protocols = {"ipc", "asset"};

}  // namespace

std::string_view page_script() { return bridge_page_js; }

std::string private_script(std::string_view call_key) {
  std::string s(bridge_private_js);
  replace_all(s, "@KEY@", call_key);
  replace_all(s, "@HANDLER@", handler_name);
  return s;
}

std::pair<std::string_view, std::string_view> split_plugin_key(std::string_view key) {
  std::string_view rest = key.substr(std::string_view("plugin:").size());
  const std::size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return {rest, {}};
  return {rest.substr(0, bar), rest.substr(bar + 1)};
}

std::string key_mismatch_line(std::string_view expected, std::string_view received) {
  auto shown = [](std::string_view k) {
    std::string out;
    for (char c : k.substr(0, 4)) out += ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) ? c : '?';
    return out + "\u2026";
  };
  return "bridge call dropped: call key mismatch (expected " + shown(expected) + ", received " + shown(received) + ")";
}

std::string new_call_key() {
  std::array<unsigned char, 16> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  std::string hex;
  for (unsigned char b : bytes) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02x", b);
    hex += buf;
  }
  return hex;
}

CallOrigin classify_origin(std::string_view page_url, const support::url::Url* front,
                           std::optional<std::string_view> security_origin) {
  CallOrigin remote{CallOrigin::Kind::remote, std::string(page_url)};
  auto page = support::url::parse(page_url);
  if (!page) return remote;
  // A frame is judged by its security origin as well as its address: a sandboxed frame has an
  // opaque one ("null") whatever its address says, and an address that disagrees with the origin
  // is not to be trusted either.
  if (security_origin && (*security_origin == "null" || *security_origin != page->origin())) return remote;
  // Only the front end counts. The internal "*.localhost" addresses are served by nothing here, and
  // the system resolver sends them to the loopback address, where any local process may listen.
  if (front && page->scheme() == front->scheme() && page->hostname() == front->hostname() &&
      page->port_or_default() == front->port_or_default())
    return {CallOrigin::Kind::local, std::string(page_url)};
  return remote;
}

CallOrigin classify_origin(std::string_view page_url, std::string_view frontend_url,
                           std::optional<std::string_view> security_origin) {
  const auto front = support::url::parse(frontend_url);
  return classify_origin(page_url, front ? &*front : nullptr, security_origin);
}

bool is_internal_address(std::string_view url) {
  auto u = support::url::parse(url);
  if (!u || (u->scheme() != "http" && u->scheme() != "https")) return false;
  const std::string host = u->hostname();
  if (host == internal_host) return true;
  for (std::string_view p : internal_protocols)
    if (host == std::string(p) + ".localhost") return true;
  return false;
}

}  // namespace fw::bridge
