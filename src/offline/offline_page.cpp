/*
 * Produces the text of the built-in error page and the timing of its retries, keeping nothing
 * between calls. Both render functions build the same nine named fields, escape the outside text
 * and pass them to fill(), which puts them into the template. OfflinePage::load_failed() uses
 * retry_address() to decide whether a retry is possible, render_page() for what to show and
 * retry_delay() for when to try again.
 */
#include "src/offline/offline_page.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "support/url/url.hpp"
#include "support/utf8/utf8.hpp"

namespace velvix::offline {

using fw::LoadFailureKind;
using namespace std::chrono_literals;

// Repair comes first so that the loop can work byte by byte: in well-formed UTF-8 the bytes of the
// replaced characters never occur inside a longer sequence. The reserve leaves an eighth extra for
// the longer references and is only a hint, as the string still grows when needed.
std::string html_escape(std::string_view text) {
  const std::string whole = support::utf8::repair(text);
  std::string out;
  out.reserve(whole.size() + whole.size() / 8);
  for (char c : whole) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '\0': out += "\xEF\xBF\xBD"; break;
      default: out += c;
    }
  }
  return out;
}

// The switch has no default, so a compiler that warns about unhandled enumerators points out a new
// kind. Until it gets a text of its own, it falls through to the general sentence at the end.
std::string_view reason_text(LoadFailureKind kind) {
  switch (kind) {
    case LoadFailureKind::offline: return "Your computer is not connected to a network.";
    case LoadFailureKind::name_not_resolved: return "The workspace's server cannot be found.";
    case LoadFailureKind::no_answer: return "The workspace's server did not answer.";
    case LoadFailureKind::tls: return "A secure connection to the workspace could not be made.";
    case LoadFailureKind::other: break;
  }
  return "The workspace could not be loaded.";
}

std::string_view hint_text(LoadFailureKind kind) {
  switch (kind) {
    case LoadFailureKind::offline: return "Check your network connection. Velvix tries again as soon as it is back.";
    case LoadFailureKind::name_not_resolved:
      return "Check your network connection, or whether the workspace's address has changed.";
    case LoadFailureKind::no_answer: return "The server may be down or busy. Velvix keeps trying in the background.";
    case LoadFailureKind::tls:
      return "The server's identity could not be confirmed, so Velvix did not open the workspace. Check the "
             "computer's date and time, or ask your administrator.";
    case LoadFailureKind::other: break;
  }
  return "Velvix keeps trying in the background.";
}

// OfflinePage compares this normal form with the stored one to count failures in a row, so two
// spellings with the same normal form count as one address.
std::optional<std::string> retry_address(std::string_view uri) {
  auto url = support::url::parse(uri);
  if (!url || (url->scheme() != "http" && url->scheme() != "https")) return std::nullopt;
  return url->href();
}

namespace {

using Field = std::pair<std::string_view, std::string>;

// Fields are replaced in one pass: a text that holds "{{…}}" stays as it is.
std::string fill(std::string_view page, std::span<const Field> fields) {
  // Traced on "a{{X}}b" with X set to "1": open is 1, close is 4, the name is "X", "a1" is written
  // and at moves to 6. The final append then adds "b".
  std::string out;
  out.reserve(page.size() + 512);
  std::size_t at = 0;
  while (at < page.size()) {
    const std::size_t open = page.find("{{", at);
    if (open == std::string_view::npos) break;
    const std::size_t close = page.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    const std::string_view name = page.substr(open + 2, close - open - 2);
    auto field = std::ranges::find(fields, name, &Field::first);
    out.append(page.substr(at, open - at));
    if (field != fields.end()) {
      out += field->second;
      at = close + 2;
    } else {
      out += "{{";  // not a field: kept, and the search goes on after it
      // Only the two braces are skipped, not the whole span, so a real field inside it is still
      // found. In "{{ {{TITLE}}" the first name read is " {{TITLE", which is unknown; the search
      // resumes at 2 and then finds TITLE.
      at = open + 2;
    }
  }
  // Copies what follows the last field, including an opening "{{" that is never closed. The min
  // keeps substr within its allowed range.
  out.append(page.substr(std::min(at, page.size())));
  return out;
}

}  // namespace

// RETRY and RETRY_HIDDEN come from the same optional, so they cannot disagree: an ftp address
// gives an empty link and " hidden". Fixed texts skip html_escape only where they hold no special
// character; the apostrophe in the heading is why that one goes through it. The array size must
// match the rows, since a missing row would leave a field with an empty name.
std::string render_page(std::string_view page, const fw::LoadFailure& failure) {
  const std::optional<std::string> retry = retry_address(failure.uri);
  const std::array<Field, 9> fields{{
      {"TITLE", "Workspace unreachable"},
      {"HEADING", html_escape("Can't reach the workspace")},
      {"RETRY_LABEL", "Try again"},
      {"REASON", html_escape(reason_text(failure.kind))},
      {"HINT", html_escape(hint_text(failure.kind))},
      {"ADDRESS", html_escape(failure.uri)},
      {"DETAIL", html_escape(failure.message)},
      {"RETRY", retry ? html_escape(*retry) : std::string()},
      {"RETRY_HIDDEN", retry ? std::string() : std::string(" hidden")},
  }};
  return fill(page, fields);
}

// Uses the same field names as render_page(), so one template serves both. A field added to the
// template has to be added in both functions, or its braces show on the page.
std::string render_stopped_page(std::string_view page, std::string_view uri, bool out_of_memory,
                                std::string_view detail) {
  const std::optional<std::string> retry = retry_address(uri);
  const std::array<Field, 9> fields{{
      {"TITLE", "Page stopped working"},
      {"HEADING", "This page stopped working"},
      {"RETRY_LABEL", "Reload"},
      {"REASON", html_escape(out_of_memory ? "The page used too much memory and was stopped."
                                           : "The page stopped unexpectedly, twice in a short time.")},
      {"HINT", html_escape("Reload the page to go on. Anything you had not saved on it may be lost.")},
      {"ADDRESS", html_escape(uri)},
      {"DETAIL", html_escape(detail)},
      {"RETRY", retry ? html_escape(*retry) : std::string()},
      {"RETRY_HIDDEN", retry ? std::string() : std::string(" hidden")},
  }};
  return fill(page, fields);
}

// Failures 1 to 4 give 5, 10, 20 and 40 s; the fifth doubles to 80 and is cut to 60. Zero gives 5
// s, as the loop does not run. The loop also stops once the delay reaches 60 s, so a very large
// count can neither overflow it nor take long.
std::chrono::milliseconds retry_delay(unsigned failures) {
  std::chrono::milliseconds delay = 5s;
  for (unsigned i = 1; i < failures && delay < 60s; ++i) delay *= 2;
  return std::min<std::chrono::milliseconds>(delay, 60s);
}

}  // namespace velvix::offline
