// Page text made fit for peers that accept only well-formed text: the notification server (D-Bus
// strings are UTF-8 without NUL) and the Windows toast (an XML document).
#pragma once

#include <string>
#include <string_view>

namespace velvix::services {

// `text` with every ill-formed UTF-8 sequence (a stray or truncated byte, an overlong form, an
// encoded surrogate, a code point past U+10FFFF) and every NUL replaced by U+FFFD, one U+FFFD per
// offending byte. With `for_xml`, the characters XML 1.0 cannot carry are replaced too: the
// control characters other than tab, line feed and carriage return, and U+FFFE, U+FFFF.
std::string well_formed_text(std::string_view text, bool for_xml = false);

// Character data and attribute values for XML: well_formed_text(text, true) with & < > " '
// written as entities. Other characters, non-ASCII included, stay as they are (UTF-8).
std::string xml_escape(std::string_view text);

// The body of a notification for a server that reads markup in it: & < > written as entities,
// so the page's text is shown as it is and never read as markup (links, images).
std::string markup_escape(std::string_view text);

}  // namespace velvix::services
