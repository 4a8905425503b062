// The sound table, the freedesktop display request, the Windows toast and the text clean-up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/services/display_request.hpp"
#include "src/services/sound.hpp"
#include "src/services/text.hpp"
#include "src/services/toast.hpp"

namespace {

using namespace velvix::services;

// Leaving out the sound gives an absent one, which the sound table classes as silent. A record
// built from two arguments therefore expects the suppress-sound hint or the silent audio element.
NotificationRecord record(std::optional<std::string> title, std::optional<std::string> body,
                          std::optional<std::string> sound = std::nullopt) {
  NotificationRecord r;
  r.title = std::move(title);
  r.body = std::move(body);
  r.sound = std::move(sound);
  return r;
}

// ---- sound ------------------------------------------------------------------------------------

struct SoundRow {
  // Absent and empty are separate inputs, although both end up silent.
  std::optional<std::string> sound;
  Sound::Kind kind;
  // Null for the silent rows and for the system default alike, so the kind has to be consulted to
  // tell those two apart.
  const char* freedesktop;  // the sound-name hint, nullptr for none
  const char* audio;        // the toast's audio element
};

// Shared by the classification test and the hint test, so a row added here is checked against the
// sound kind, the freedesktop name, the toast audio and the full hint list at once.
const std::vector<SoundRow>& sound_rows() {
  using K = Sound::Kind;
  // Names match exactly: "Mail" is an event, while "Mail " with a trailing space and "im" in lower
  // case fall back to silent. The numbered loops are probed at their edges: 2, 9 and 10 are
  // accepted, while 0, 1, 11, 100 and the zero-padded 01 are silent.
  static const std::vector<SoundRow> rows = {
      {std::nullopt, K::silent, nullptr, R"(<audio silent="true"/>)"},
      {"Default", K::system_default, nullptr, ""},
      {"default", K::silent, nullptr, R"(<audio silent="true"/>)"},
      {"DEFAULT", K::silent, nullptr, R"(<audio silent="true"/>)"},
      {"", K::silent, nullptr, R"(<audio silent="true"/>)"},
      {"IM", K::event, "message-new-instant", R"(<audio src="ms-winsoundevent:Notification.IM"/>)"},
      {"Mail", K::event, "message-new-email", R"(<audio src="ms-winsoundevent:Notification.Mail"/>)"},
      {"Reminder", K::event, "alarm-clock-elapsed", R"(<audio src="ms-winsoundevent:Notification.Reminder"/>)"},
      {"SMS", K::event, "message-new-instant", R"(<audio src="ms-winsoundevent:Notification.SMS"/>)"},
      {"im", K::silent, nullptr, R"(<audio silent="true"/>)"},
      {"Mail ", K::silent, nullptr, R"(<audio silent="true"/>)"},
      {"Alarm", K::looping, "alarm-clock-elapsed",
       R"(<audio src="ms-winsoundevent:Notification.Looping.Alarm" loop="false"/>)"},
      {"Alarm2", K::looping, "alarm-clock-elapsed",
       R"(<audio src="ms-winsoundevent:Notification.Looping.Alarm2" loop="false"/>)"},
      {"Alarm9", K::looping, "alarm-clock-elapsed",
       R"(<audio src="ms-winsoundevent:Notification.Looping.Alarm9" loop="false"/>)"},
      {"Alarm10", K::looping, "alarm-clock-elapsed",
       R"(<audio src="ms-winsoundevent:Notification.Looping.Alarm10" loop="false"/>)"},
      {"Call", K::looping, "phone-incoming-call",
       R"(<audio src="ms-winsoundevent:Notification.Looping.Call" loop="false"/>)"},
      {"Call7", K::looping, "phone-incoming-call",
       R"(<audio src="ms-winsoundevent:Notification.Looping.Call7" loop="false"/>)"},
      {"Call10", K::looping, "phone-incoming-call",
       R"(<audio src="ms-winsoundevent:Notification.Looping.Call10" loop="false"/>)"},
      {"Alarm1", K::silent, nullptr, R"(<audio silent="true"/>)"},
      {"Alarm11", K::silent, nullptr, R"(<audio silent="true"/>)"},
      {"Alarm01", K::silent, nullptr, R"(<audio silent="true"/>)"},
      {"Call0", K::silent, nullptr, R"(<audio silent="true"/>)"},
      {"Call100", K::silent, nullptr, R"(<audio silent="true"/>)"},
      {"Looping.Alarm", K::silent, nullptr, R"(<audio silent="true"/>)"},
  };
  return rows;
}

TEST(NotificationSound, Table) {
  for (const auto& row : sound_rows()) {
    SCOPED_TRACE(row.sound.value_or("(absent)"));
    const Sound sound = classify_sound(row.sound);
    EXPECT_EQ(sound.kind, row.kind);
    const auto name = freedesktop_sound_name(sound);
    // The null case needs its own branch, because the comparison below would read the pointer as a
    // C string.
    if (row.freedesktop == nullptr) {
      EXPECT_EQ(name, std::nullopt);
    } else {
      EXPECT_EQ(name, row.freedesktop);
    }
    // For the system default the expected text is empty: the toast then carries no audio element,
    // which differs from the explicit silent one.
    EXPECT_EQ(toast_audio_element(sound), row.audio);
  }
}

// ---- the freedesktop request ------------------------------------------------------------------

TEST(DisplayRequest, TitleAndBody) {
  const DisplayRequest r = display_request(record("A", "B"));
  DisplayRequest want;
  want.app_name = "Velvix";
  want.app_icon = "ai.korvane.velvix";
  want.summary = "A";
  want.body = "B";
  want.actions = {"default", "Open"};
  // Order counts, since the hints are compared as a sequence: desktop-entry first, then the sound
  // hint. The values mix text and bool, so the text is built explicitly as a string.
  want.hints = {{"desktop-entry", std::string("ai.korvane.velvix")}, {"suppress-sound", true}};
  want.expire_timeout = -1;
  EXPECT_EQ(r, want);
}

TEST(DisplayRequest, AbsentTitleIsTheProductNameAndAbsentBodyIsEmpty) {
  EXPECT_EQ(display_request(record(std::nullopt, "only a body")).summary, "Velvix");
  EXPECT_EQ(display_request(record("Hi", std::nullopt)).body, "");
  EXPECT_EQ(display_request(record("", "x")).summary, "");  // an empty title is a title
  // In the default identity the desktop entry and the icon have the same value; three different
  // values here show which one lands in which field.
  const DisplayIdentity other{"Other", "org.example.other", "other-icon"};
  const DisplayRequest r = display_request(record(std::nullopt, std::nullopt), other);
  EXPECT_EQ(r.summary, "Other");
  EXPECT_EQ(r.app_name, "Other");
  EXPECT_EQ(r.app_icon, "other-icon");
  EXPECT_EQ(r.hints.front(), (DisplayHint{"desktop-entry", std::string("org.example.other")}));
}

TEST(DisplayRequest, SoundHints) {
  for (const auto& row : sound_rows()) {
    SCOPED_TRACE(row.sound.value_or("(absent)"));
    const DisplayRequest r = display_request(record("t", "b", row.sound));
    // Builds the expected list in the order the request uses. A silent row adds suppress-sound, a
    // named sound adds sound-name, and "Default" adds neither, leaving a single hint.
    std::vector<DisplayHint> want{{"desktop-entry", std::string("ai.korvane.velvix")}};
    if (row.kind == Sound::Kind::silent) want.push_back({"suppress-sound", true});
    if (row.freedesktop != nullptr) want.push_back({"sound-name", std::string(row.freedesktop)});
    EXPECT_EQ(r.hints, want);
  }
}

TEST(DisplayRequest, TextsAreMadeWellFormed) {
  // The byte C3 opens a two-byte sequence but a space follows, so only C3 is replaced and the
  // space survives. The length 8 (3 + 1 + 4) is needed because construction from a plain literal
  // would stop at the NUL.
  const DisplayRequest r = display_request(record(std::string("bad \xC3 title"), std::string("nul\0body", 8)));
  EXPECT_EQ(r.summary, "bad \xEF\xBF\xBD title");
  // The literal is split before "body" because b is a hex digit and would otherwise be read as
  // part of the preceding escape.
  EXPECT_EQ(r.body, "nul\xEF\xBF\xBD" "body");
  // Markup is left to the sender, which knows whether the server reads it.
  EXPECT_EQ(display_request(record("<b>", "a < b & c")).body, "a < b & c");
}

// ---- the Windows toast ------------------------------------------------------------------------

TEST(Toast, TitleAndBodySilent) {
  EXPECT_EQ(toast_xml(toast_description(record("A", "B"), "Velvix")),
            R"(<toast duration="short"><visual><binding template="ToastGeneric">)"
            R"(<text id="1">A</text><text id="2"></text><text id="3">B</text>)"
            R"(</binding></visual><audio silent="true"/></toast>)");
}

TEST(Toast, AbsentTitleAndBody) {
  // The fallback to the application name happens in the description, before any XML is written.
  const ToastDescription only_body = toast_description(record(std::nullopt, "B"), "Velvix");
  EXPECT_EQ(only_body.title, "Velvix");
  const std::string xml = toast_xml(toast_description(record("Hi", std::nullopt, "Default"), "Velvix"));
  EXPECT_EQ(xml, R"(<toast duration="short"><visual><binding template="ToastGeneric">)"
                 R"(<text id="1">Hi</text><text id="2"></text><text id="3"></text>)"
                 R"(</binding></visual></toast>)");
}

TEST(Toast, TextsAreEscaped) {
  // Ampersands are escaped even in text that already looks escaped, so "&amp;" gains a second
  // level and is displayed as typed. A cut sequence yields one replacement character per leftover
  // byte: E2 82 gives two.
  const std::pair<std::string, std::string> rows[] = {
      {"a < b", "a &lt; b"},
      {"Tom & Jerry", "Tom &amp; Jerry"},
      {R"(say "hi")", "say &quot;hi&quot;"},
      {"it's", "it&apos;s"},
      {"</text><text>x", "&lt;/text&gt;&lt;text&gt;x"},
      {"&amp;", "&amp;amp;"},
      {"Grüße — 日本 😀", "Grüße — 日本 😀"},  // non-ASCII stays as it is
      {"tab\tline\ncr\r", "tab\tline\ncr\r"},
      {"bell\x07", "bell\xEF\xBF\xBD"},         // XML 1.0 has no way to carry it
      {"\xEF\xBF\xBE", "\xEF\xBF\xBD"},          // U+FFFE
      {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& [text, escaped] : rows) {
    SCOPED_TRACE(text);
    // The same text serves as title and body, so both slots are checked. Searching with the
    // opening and closing tags included proves that the slot holds the escaped text and nothing
    // more.
    const std::string xml = toast_xml({text, text, Sound{}});
    EXPECT_NE(xml.find(R"(<text id="1">)" + escaped + "</text>"), std::string::npos) << xml;
    EXPECT_NE(xml.find(R"(<text id="3">)" + escaped + "</text>"), std::string::npos) << xml;
  }
}

TEST(Toast, Identity) {
  // A path counts when the program sits directly in a src folder whose parent is a known build
  // folder name; a build folder above that is not required. Both slash styles work, and SRC in
  // capitals matches. An extra bin level, a missing src, or src with no parent does not count.
  const std::pair<const char*, bool> rows[] = {
      {R"(C:\Program Files\Velvix\Velvix.exe)", false},
      {R"(C:\Users\me\AppData\Local\Velvix\Velvix.exe)", false},
      {R"(C:\work\velvix\build\dev\src\velvix-desktop.exe)", true},
      {R"(C:\work\velvix\build\Release\SRC\velvix-desktop.exe)", true},
      {"/work/main/build/test/src/velvix-desktop", true},
      {"/work/main/build/bench/src/velvix-desktop", true},
      {"build/release/src/velvix-desktop", true},
      {"dev/src/velvix-desktop", true},
      {"/work/main/build/h-services/src/velvix-desktop", false},
      {"/work/main/build/dev/velvix-desktop", false},
      {"/work/main/build/dev/src/bin/velvix-desktop", false},
      {"/opt/devsrc/velvix", false},
      {"src/velvix-desktop", false},
      {R"(C:\target\debug\Velvix.exe)", false},
      {"velvix-desktop", false},
      {"", false},
  };
  for (const auto& [path, development] : rows) {
    SCOPED_TRACE(path);
    EXPECT_EQ(is_development_build_folder(path), development);
    EXPECT_EQ(toast_app_id("ai.korvane.velvix", path),
              development ? std::string(powershell_app_id) : std::string("ai.korvane.velvix"));
  }
  // The loop compares against the constant itself and would pass whatever its value, so the
  // literal is pinned here.
  EXPECT_EQ(powershell_app_id, R"({1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\WindowsPowerShell\v1.0\powershell.exe)");
}

// ---- text -------------------------------------------------------------------------------------

TEST(WellFormedText, Table) {
  const std::string x = "\xEF\xBF\xBD";  // U+FFFD
  struct Row {
    // Expected results for the default call and for the call with the XML flag set.
    std::string in, plain, xml;
  };
  // Replacement goes byte by byte in malformed input: F4 90 80 80 gives four replacement
  // characters, while C3 followed by a parenthesis gives one and keeps the parenthesis. The two
  // modes part only on characters XML 1.0 excludes: 01 and 1F are replaced there, but 7F, tab and
  // line breaks stay. NUL is replaced in both.
  const Row rows[] = {
      {"plain", "plain", "plain"},
      {"é日😀", "é日😀", "é日😀"},
      {"\xC3", x, x},                                       // cut
      {"\xC3(", x + "(", x + "("},                          // bad continuation
      {"\xC0\x80", x + x, x + x},                            // overlong NUL
      {"\xE0\x80\xAF", x + x + x, x + x + x},                 // overlong "/"
      {"\xED\xA0\x80", x + x + x, x + x + x},                 // a surrogate, U+D800
      {"\xF4\x90\x80\x80", x + x + x + x, x + x + x + x},      // past U+10FFFF
      {"\xF8\x88\x80\x80\x80", x + x + x + x + x, x + x + x + x + x},
      {"\x80", x, x},
      {std::string("a\0b", 3), "a" + x + "b", "a" + x + "b"},  // NUL ends a D-Bus string
      {"\x01\x1F\x7F", "\x01\x1F\x7F", x + x + "\x7F"},       // controls are text, but not XML
      {"\t\n\r", "\t\n\r", "\t\n\r"},
      {"\xEF\xBF\xBE\xEF\xBF\xBF", "\xEF\xBF\xBE\xEF\xBF\xBF", x + x},  // U+FFFE, U+FFFF
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(well_formed_text(row.in), row.plain);
    EXPECT_EQ(well_formed_text(row.in, true), row.xml);
  }
}

TEST(MarkupEscape, OnlyTheMarkupCharacters) {
  // Double quotes are escaped but apostrophes stay, unlike in the toast text, where an apostrophe
  // becomes an entity.
  EXPECT_EQ(markup_escape(R"(<a href="x">Tom & 'Jerry'</a>)"), R"(&lt;a href="x"&gt;Tom &amp; 'Jerry'&lt;/a&gt;)");
  // Escaping twice changes the text again, so it must be applied exactly once to raw text.
  EXPECT_EQ(markup_escape("&amp;"), "&amp;amp;");
}

}  // namespace
