// The remembered permission answers: the file's text read leniently and written back, and the
// words of the question.
#include <gtest/gtest.h>

#include "src/web/permission_memory.hpp"

namespace velvix::web {
namespace {

using fw::Permission;
using fw::PermissionState;

// Each answer is kept under its origin and kind, so the four calls leave three entries. Comparing
// the two texts checks the whole content at once, and the states then show what each entry reads
// as.
TEST(PermissionMemory, ReadsWhatItWroteAndSkipsWhatMeansNothing) {
  PermissionMemory m;
  m.remember("http://localhost:3000", Permission::microphone, true);
  m.remember("http://localhost:3000", Permission::camera, false);
  m.remember("https://example.com", Permission::geolocation, true);
  m.remember("http://localhost:3000", Permission::microphone, false);  // a later answer replaces it
  auto back = PermissionMemory::parse(m.text());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->text(), m.text());
  EXPECT_EQ(back->state("http://localhost:3000", Permission::microphone), PermissionState::denied);
  EXPECT_EQ(back->state("http://localhost:3000", Permission::camera), PermissionState::denied);
  EXPECT_EQ(back->state("https://example.com", Permission::geolocation), PermissionState::granted);
  // Another port is another origin; a kind never asked is still to be asked.
  EXPECT_EQ(back->state("http://localhost:3001", Permission::microphone), PermissionState::prompt);
  EXPECT_EQ(back->state("https://example.com", Permission::camera), PermissionState::prompt);

  auto odd = PermissionMemory::parse(R"({"http://a": {"microphone": "granted", "camera": "maybe", "teleport": "granted",
                                      "geolocation": true, "media-keys": "granted"}, "http://b": [1, 2],
                                      "http://c": "granted"})");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->state("http://a", Permission::microphone), PermissionState::granted);
  EXPECT_EQ(odd->state("http://a", Permission::camera), PermissionState::prompt);
  EXPECT_EQ(odd->state("http://a", Permission::geolocation), PermissionState::prompt);
  // Kinds that are never asked are never remembered as granted either.
  EXPECT_EQ(odd->state("http://a", Permission::media_keys), PermissionState::prompt);
  // What was skipped is not written back, and an origin left with no answers disappears with it.
  EXPECT_EQ(odd->text(), "{\n  \"http://a\": {\n    \"microphone\": \"granted\"\n  }\n}\n");
}

TEST(PermissionMemory, RefusesTextThatIsNoObject) {
  // "[]", "\"x\"" and "null" are valid JSON but not objects, so being well formed is not enough.
  // The last text is not valid UTF-8.
  for (const char* text : {"", "[]", "\"x\"", "{", "{\"a\":", "null", "\xff\xfe"}) EXPECT_FALSE(PermissionMemory::parse(text)) << text;
  std::string deep;
  // Half a million characters of objects nested 100,000 deep and never closed. A parser that
  // recursed for each level could run out of stack, and the test needs a plain refusal instead of
  // a crash.
  for (int i = 0; i < 100000; ++i) deep += "{\"a\":";
  EXPECT_FALSE(PermissionMemory::parse(deep));
}

TEST(PermissionWords, QuestionTexts) {
  struct Case {
    std::vector<Permission> wants;
    const char* text;
  };
  // The pair is listed in both orders because the sentence must not depend on the order in which
  // the page named the kinds.
  const Case cases[] = {
      {{Permission::microphone}, "use your microphone"},
      {{Permission::camera}, "use your camera"},
      {{Permission::microphone, Permission::camera}, "use your microphone and camera"},
      {{Permission::camera, Permission::microphone}, "use your microphone and camera"},
      {{Permission::display_capture}, "share your screen"},
      {{Permission::geolocation}, "know your location"},
      {{Permission::clipboard_read}, "see what you copy to the clipboard"},
      {{Permission::pointer_lock}, "lock and hide your mouse pointer"},
      {{Permission::device_info}, "see the names of your cameras and microphones"},
  };
  for (const Case& c : cases) EXPECT_EQ(wanted_text(c.wants), c.text);
  EXPECT_EQ(origin_text("http://localhost:3000"), "localhost:3000");
  EXPECT_EQ(origin_text("https://example.com"), "example.com");
  // "null" is how browsers write an origin that has no scheme or host, so there is no name to
  // show.
  EXPECT_EQ(origin_text("null"), "This page");
  EXPECT_EQ(origin_text(""), "This page");
  // No question exists for these kinds, so a caller has to check asked_about before it builds a
  // sentence.
  for (Permission p : {Permission::media_keys, Permission::notifications, Permission::website_data, Permission::other})
    EXPECT_FALSE(asked_about(p)) << fw::to_string(p);
}

}  // namespace
}  // namespace velvix::web
