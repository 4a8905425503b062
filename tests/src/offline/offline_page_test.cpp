// The built-in page's text and the retry schedule: every outside text escaped, the reasons in
// plain words, only web addresses retried, a back-off that settles at a minute.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "src/offline/offline_page.hpp"

namespace velvix::offline {
extern const std::string_view page_html;

namespace {

using fw::LoadFailure;
using fw::LoadFailureKind;
using namespace std::chrono_literals;

// Everything a page could be made to run or a tag or attribute it could be made to hold.
bool holds_markup(const std::string& s) {
  return s.find('<') != std::string::npos || s.find('>') != std::string::npos || s.find('"') != std::string::npos ||
         s.find('\'') != std::string::npos;
}

TEST(OfflinePage, EscapeTable) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text", "plain text"},
      {"", ""},
      {"a & b", "a &amp; b"},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"\" onmouseover='x'", "&quot; onmouseover=&#39;x&#39;"},
      {"&amp;", "&amp;amp;"},  // already escaped text is escaped again: it is text, not markup
      {"caf\xC3\xA9 \xE2\x9C\x93", "caf\xC3\xA9 \xE2\x9C\x93"},  // well-formed UTF-8 untouched
      {"cut \xE2\x9C", "cut \xEF\xBF\xBD"},                     // cut sequence
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a lone surrogate, byte by byte
      {std::string("nul\0here", 8), "nul\xEF\xBF\xBDhere"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(html_escape(in), out) << in;
}

TEST(OfflinePage, AddressWithMarkupStaysText) {
  const LoadFailure f{"http://localhost:3000/api/go/<script>alert('x')</script>?q=\"><img src=x onerror=alert(1)>",
                      LoadFailureKind::no_answer, "Could not connect to <b>server</b> \"x\" {{RETRY}}"};
  const std::string tmpl = "<a href=\"{{RETRY}}\">{{ADDRESS}}</a><p>{{DETAIL}}</p>";
  const std::string page = render_page(tmpl, f);
  // The only markup is the template's own.
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  const std::string href = page.substr(9, page.find('"', 9) - 9);
  EXPECT_FALSE(holds_markup(href)) << href;
  // The URL parser's normal form escapes what an address may not hold; the rest is escaped here.
  EXPECT_TRUE(href.starts_with("http://localhost:3000/api/go/%3Cscript%3E")) << href;
  // A field name inside an outside text is not filled in.
  EXPECT_NE(page.find("&quot;x&quot; {{RETRY}}</p>"), std::string::npos) << page;
}

TEST(OfflinePage, FieldsFilledInOnePassAndUnknownOnesKept) {
  const LoadFailure f{"https://velvix.korvane.ai/api/go/dashboard", LoadFailureKind::tls, "bad cert"};
  EXPECT_EQ(render_page("{{REASON}}|{{RETRY}}|{{RETRY_HIDDEN}}|{{NOPE}}|{{", f),
            "A secure connection to the workspace could not be made.|https://velvix.korvane.ai/api/go/dashboard||"
            "{{NOPE}}|{{");
  EXPECT_EQ(render_page("", f), "");
  EXPECT_EQ(render_page("{{{{ADDRESS}}}}", f), "{{https://velvix.korvane.ai/api/go/dashboard}}");
}

TEST(OfflinePage, OnlyWebAddressesAreRetried) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"http://localhost:3000/api/go/dashboard", "http://localhost:3000/api/go/dashboard"},
      {"HTTPS://Velvix.Korvane.AI/api/go/inbox", "https://velvix.korvane.ai/api/go/inbox"},
      {"javascript:alert(1)", std::nullopt},
      {"data:text/html,<script>alert(1)</script>", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"about:blank", std::nullopt},
      {"", std::nullopt},
      {"not an address", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(retry_address(in), out) << in;
  const LoadFailure f{"javascript:alert(1)", LoadFailureKind::other, ""};
  EXPECT_EQ(render_page("<a href=\"{{RETRY}}\"{{RETRY_HIDDEN}}>", f), "<a href=\"\" hidden>");
}

TEST(OfflinePage, ReasonsInPlainWords) {
  const std::pair<LoadFailureKind, const char*> cases[] = {
      {LoadFailureKind::offline, "Your computer is not connected to a network."},
      {LoadFailureKind::name_not_resolved, "The workspace's server cannot be found."},
      {LoadFailureKind::no_answer, "The workspace's server did not answer."},
      {LoadFailureKind::tls, "A secure connection to the workspace could not be made."},
      {LoadFailureKind::other, "The workspace could not be loaded."},
  };
  for (const auto& [kind, text] : cases) {
    EXPECT_EQ(reason_text(kind), text);
    EXPECT_FALSE(hint_text(kind).empty());
  }
}

TEST(OfflinePage, BackOffDoublesToAMinute) {
  const std::pair<unsigned, std::chrono::milliseconds> cases[] = {
      {0, 5s}, {1, 5s}, {2, 10s}, {3, 20s}, {4, 40s}, {5, 60s}, {6, 60s}, {1000, 60s}, {~0u, 60s},
  };
  for (const auto& [failures, delay] : cases) EXPECT_EQ(retry_delay(failures), delay) << failures;
}

// The page the program ships: every field present, nothing that runs, nothing it may load.
TEST(OfflinePage, ShippedPageRunsNothingAndLoadsNothing) {
  const std::string page(page_html);
  for (const char* field : {"{{REASON}}", "{{HINT}}", "{{ADDRESS}}", "{{DETAIL}}", "{{RETRY}}", "{{RETRY_HIDDEN}}"})
    EXPECT_NE(page.find(field), std::string::npos) << field;
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_FALSE(std::regex_search(page, std::regex(R"(\son[a-z]+\s*=)", std::regex::icase)));  // no handlers
  EXPECT_EQ(page.find("javascript:"), std::string::npos);
  EXPECT_NE(page.find("Content-Security-Policy\" content=\"default-src 'none';"), std::string::npos);
  EXPECT_NE(page.find("prefers-color-scheme: dark"), std::string::npos);
  EXPECT_NE(page.find(">{{RETRY_LABEL}}</a>"), std::string::npos);
  EXPECT_NE(render_page(page, LoadFailure{}).find(">Try again</a>"), std::string::npos);
  // Filled in for a hostile address, the page holds no markup of it.
  const LoadFailure f{"http://h/\"><script>x()</script>", LoadFailureKind::no_answer, "<script>y()</script>"};
  EXPECT_EQ(render_page(page, f).find("<script"), std::string::npos);
}

}  // namespace
}  // namespace velvix::offline
