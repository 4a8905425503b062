// URL parsing and serialisation after the WHATWG URL Standard: the basic URL parser for special
// and non-special schemes, resolution against a base, IPv4/IPv6/opaque hosts, IDNA through
// libidn2, and the getters of the URL API.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/common/result.hpp"

namespace support::url {

namespace detail {
class Parser;
}

// A parsed URL record. Values are immutable; build them with parse().
class Url {
 public:
  // URL Standard getters
  std::string href() const;        // full serialisation
  std::string origin() const;      // serialised origin, "null" for opaque
  std::string protocol() const;    // scheme + ":"
  std::string username() const;
  std::string password() const;
  std::string host() const;        // hostname + ":port" when port set
  std::string hostname() const;
  std::string port() const;        // "" when absent/default
  std::string pathname() const;
  std::string search() const;      // "" or "?..."
  std::string hash() const;        // "" or "#..."

  // raw record access for code that compares origins
  const std::string& scheme() const { return scheme_; }  // without ":"
  bool has_host() const { return has_host_; }
  std::optional<std::uint16_t> port_number() const { return port_; }  // explicit non-default port
  // port_number() or the scheme's default (http 80, https 443, ws 80, wss 443, ftp 21)
  std::optional<std::uint16_t> port_or_default() const;
  bool is_special() const;
  bool has_opaque_path() const { return opaque_path_; }

  friend bool operator==(const Url& a, const Url& b) { return a.href() == b.href(); }

 private:
  friend class detail::Parser;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::string host_;  // serialised host; meaningful when has_host_
  bool has_host_ = false;
  std::optional<std::uint16_t> port_;
  // The path: an opaque path as it is, or a list of segments kept in serialised form, each
  // segment preceded by "/" ("" is the empty list, "/" a list with one empty segment).
  std::string path_;
  bool opaque_path_ = false;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Parses `input` as an absolute URL, or relative to `base` when one is given.
support::Result<Url> parse(std::string_view input, const Url* base = nullptr);

// Parses `base` first; a base that fails fails the call with its error.
support::Result<Url> parse(std::string_view input, std::string_view base);

}  // namespace support::url
