// The built-in offline page. Input: the failed address, 0xFF, the engine's message (and the first
// byte also picks the kind of failure).
//   - no markup from the inputs survives: the page has exactly the template's < > " ' characters;
//   - escaped text is valid UTF-8 and unescapes to the input (ill-formed UTF-8 and NUL as U+FFFD);
//   - the retry address is an http(s) address in normal form, or there is none.
#include <algorithm>

#include "src/offline/offline_page.hpp"
#include "support/url/url.hpp"
#include "support/utf8/utf8.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace velvix::offline {
extern const std::string_view page_html;
}

namespace {

std::string unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    const auto end = text.find(';', i);
    FUZZ_CHECK(end != std::string_view::npos, std::string(text));
    const std::string_view ref = text.substr(i, end - i + 1);
    if (ref == "&amp;") out += '&';
    else if (ref == "&lt;") out += '<';
    else if (ref == "&gt;") out += '>';
    else if (ref == "&quot;" || ref == "&#34;") out += '"';
    else if (ref == "&#39;" || ref == "&#x27;" || ref == "&apos;") out += '\'';
    else fuzz::fail(__FILE__, __LINE__, "unknown character reference", ref);
    i = end;
  }
  return out;
}

std::size_t markup(std::string_view page) {
  return static_cast<std::size_t>(std::count_if(page.begin(), page.end(), [](char c) {
    return c == '<' || c == '>' || c == '"' || c == '\'';
  }));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::split_ff(fuzz::text(data, size));
  for (const std::string_view text : {parts.first, parts.second}) {
    const std::string escaped = velvix::offline::html_escape(text);
    FUZZ_CHECK(support::utf8::is_valid(escaped), escaped);
    FUZZ_CHECK(markup(escaped) == 0, escaped);
    std::string expected = support::utf8::repair(text);
    std::string nul_free;
    for (const char c : expected) nul_free += c == '\0' ? std::string("\xEF\xBF\xBD") : std::string(1, c);
    FUZZ_CHECK(unescape(escaped) == nul_free, escaped);
  }

  const auto kind = static_cast<fw::LoadFailureKind>(size == 0 ? 0 : data[0] % 5);
  const fw::LoadFailure failure{std::string(parts.first), kind, std::string(parts.second)};
  const fw::LoadFailure plain{"http://localhost/", kind, "plain"};
  const std::string page = velvix::offline::render_page(velvix::offline::page_html, failure);
  const std::string plain_page = velvix::offline::render_page(velvix::offline::page_html, plain);
  FUZZ_CHECK(markup(page) == markup(plain_page), page);
  FUZZ_CHECK(support::utf8::is_valid(page), page);

  if (auto retry = velvix::offline::retry_address(parts.first)) {
    auto u = support::url::parse(*retry);
    FUZZ_CHECK(u.has_value() && u->href() == *retry, *retry);
    FUZZ_CHECK(u->scheme() == "http" || u->scheme() == "https", *retry);
  }
  return 0;
}
