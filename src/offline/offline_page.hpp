// The built-in page a window shows when its workspace page cannot be reached: the page's text,
// made safe for HTML, and the schedule of the quiet retries. Pure functions, no GUI.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/load_failure.hpp"

namespace velvix::offline {

// `text` for HTML text and quoted attribute values: & < > " ' become character references,
// ill-formed UTF-8 becomes U+FFFD, NUL becomes U+FFFD. Nothing else changes.
std::string html_escape(std::string_view text);

// The reason in plain words, and what the user can do about it, for each kind of failure:
//   offline            "Your computer is not connected to a network."
//   name_not_resolved  "The workspace's server cannot be found."
//   no_answer          "The workspace's server did not answer."
//   tls                "A secure connection to the workspace could not be made."
//   other              "The workspace could not be loaded."
std::string_view reason_text(fw::LoadFailureKind kind);
std::string_view hint_text(fw::LoadFailureKind kind);

// The address "Try again" goes to: `uri` in normal form when it is an http or https address,
// otherwise nullopt (nothing else is retried from the page).
std::optional<std::string> retry_address(std::string_view uri);

// `page` (the template) with its fields filled in, each outside text escaped:
//   {{TITLE}}            "Workspace unreachable"
//   {{HEADING}}          "Can't reach the workspace"
//   {{RETRY_LABEL}}      "Try again"
//   {{REASON}} {{HINT}}  the texts above for failure.kind
//   {{ADDRESS}}          failure.uri
//   {{DETAIL}}           failure.message (the engine's words)
//   {{RETRY}}            retry_address(failure.uri), or "" when there is none
//   {{RETRY_HIDDEN}}     "" when there is a retry address, " hidden" when not
// Fields are replaced in one pass: a text that holds "{{…}}" stays as it is. An unknown field is
// left as it stands.
std::string render_page(std::string_view page, const fw::LoadFailure& failure);

// The same page for a page whose web process ended twice in a short time: TITLE "Page stopped
// working", HEADING "This page stopped working", REASON the reason in plain words, HINT what the
// user can do, ADDRESS `uri`, DETAIL `detail`, RETRY_LABEL "Reload", RETRY as above.
std::string render_stopped_page(std::string_view page, std::string_view uri, bool out_of_memory,
                                std::string_view detail);

// The wait before the quiet retry after `failures` failed attempts in a row (1 for the first):
// 5 s, doubling each time, at most 60 s.
std::chrono::milliseconds retry_delay(unsigned failures);

}  // namespace velvix::offline
