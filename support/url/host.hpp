// Host parsing of the URL parser: domains (through IDNA), IPv4 and IPv6 addresses, opaque hosts.
#pragma once

#include <string>
#include <string_view>

#include "support/common/result.hpp"

namespace support::url::detail {

// Parses a host and returns its serialisation. `input` is valid UTF-8; `is_opaque` is true for
// the hosts of non-special URLs. Errors are the parser's short texts ("invalid IPv6 address", ...).
Result<std::string> parse_host(std::string_view input, bool is_opaque);

}  // namespace support::url::detail
