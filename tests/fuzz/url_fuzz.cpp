// The URL parser, with and without a base. Input: the address, then optionally 0xFF and a base.
//   - a parsed URL's serialisation is ASCII and parses again to the same serialisation, also
//     against the base (an absolute address ignores its base);
//   - the serialisation is the concatenation of the getters (an empty query or fragment aside);
//   - a special URL's origin is its scheme and host.
#include <algorithm>

#include "support/url/url.hpp"
#include "support/utf8/utf8.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

namespace url = support::url;

void check_url(const url::Url& u, const url::Url* base) {
  const std::string href = u.href();
  FUZZ_CHECK(std::all_of(href.begin(), href.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }), href);

  auto again = url::parse(href);
  FUZZ_CHECK(again.has_value(), href + " -> " + (again ? "" : again.error().text));
  FUZZ_CHECK(again->href() == href, href + " -> " + again->href());
  if (base) {
    auto against_base = url::parse(href, base);
    FUZZ_CHECK(against_base.has_value() && against_base->href() == href, href);
  }

  std::string joined = u.protocol();
  if (u.has_host()) {
    joined += "//";
    if (!u.username().empty() || !u.password().empty()) {
      joined += u.username();
      if (!u.password().empty()) joined += ":" + u.password();
      joined += "@";
    }
    joined += u.host();
  } else if (!u.has_opaque_path() && u.pathname().starts_with("//")) {
    joined += "/.";
  }
  joined += u.pathname();
  // The getters leave out an empty query's "?" and an empty fragment's "#"; the serialisation keeps them.
  bool parts_match = false;
  for (const std::string& search : {u.search(), u.search().empty() ? std::string("?") : u.search()})
    for (const std::string& hash : {u.hash(), u.hash().empty() ? std::string("#") : u.hash()})
      parts_match = parts_match || joined + search + hash == href;
  FUZZ_CHECK(parts_match, joined + u.search() + u.hash() + " vs " + href);

  if (u.is_special() && u.scheme() != "file") FUZZ_CHECK(u.origin() == u.protocol() + "//" + u.host(), href);
  FUZZ_CHECK(u.search() != "?" && u.hash() != "#", href);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::split_ff(fuzz::text(data, size));
  if (!parts.has_second) {
    if (auto u = url::parse(parts.first)) check_url(*u, nullptr);
    return 0;
  }
  auto base = url::parse(parts.second);
  auto by_text = url::parse(parts.first, parts.second);
  if (!base) {
    FUZZ_CHECK(!by_text.has_value(), std::string(parts.second));
    return 0;
  }
  check_url(*base, nullptr);
  auto u = url::parse(parts.first, &*base);
  FUZZ_CHECK(u.has_value() == by_text.has_value(), std::string(parts.first));
  if (u) {
    FUZZ_CHECK(u->href() == by_text->href(), u->href());
    check_url(*u, &*base);
  }
  return 0;
}
