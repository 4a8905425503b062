/*
 * Forwards the URL parser's UTF-8 prefix check and repair to the shared UTF-8 helpers.
 */
#include "support/url/encode.hpp"

#include "support/utf8/utf8.hpp"

namespace support::url::detail {
std::size_t valid_utf8_prefix(std::string_view in) { return support::utf8::valid_prefix(in); }

std::string repair_utf8(std::string_view in) { return support::utf8::repair(in); }

}  // namespace support::url::detail
