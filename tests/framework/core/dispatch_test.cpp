// Check and dispatch order of one bridge call, with the exact texts a page receives.
#include <gtest/gtest.h>

#include <stdexcept>

#include "fixture.hpp"
#include "support/url/url.hpp"

namespace fw::testing {
namespace {

// A plugin "demo" that knows "echo" (answers its args), "boom" (throws), and "add" and "name",
// which are its own member functions.
class Demo final : public Plugin {
 public:
  std::string_view name() const override { return "demo"; }
  CommandTable commands() override {
    return {
        command("echo", [](Invoke& call) -> CommandResult {
          return nlohmann::json{{"args", call.args()}, {"local", call.origin().is_local()}, {"grants", call.grants().size()}};
        }),
        command("boom", [](Invoke&) -> CommandResult { throw std::runtime_error("it broke"); }),
        command("add", method(this, &Demo::add)),
        command("name", method(this, &Demo::own_name)),
    };
  }

 private:
  struct AddArgs {
    int a = 0;
    static constexpr auto fields = std::tuple{arg("a", &AddArgs::a)};
  };
  CommandResult add(Invoke&, AddArgs args) { return total_ += args.a; }
  CommandResult own_name(Invoke&) const { return std::string(name()) + " at " + std::to_string(total_); }
  int total_ = 40;
};

std::vector<std::unique_ptr<Plugin>> demo() {
  std::vector<std::unique_ptr<Plugin>> v;
  v.push_back(std::make_unique<Demo>());
  return v;
}

CommandTable app_handler() {
  return {command("hello", [](Invoke& call) -> CommandResult { return "hi " + call.origin().url; })};
}

TEST(Dispatch, OrderAndTexts) {
  Fixture f({"plugin:demo|echo", "plugin:demo|missing", "plugin:demo|boom", "plugin:demo|add", "plugin:demo|name",
             "plugin:nothing|here"},
            app_handler(), demo());
  struct Case {
    const char* cmd;
    const char* url;
    const char* window;
    std::string expected;
  };
  const Case cases[] = {
      {"plugin:demo|echo", workspace_page, "main", R"(ok {"args":{"a":1},"grants":1,"local":true})"},
      {"plugin:demo|echo", workspace_page, "settings", R"(ok {"args":{"a":1},"grants":1,"local":true})"},
      // refused: wrong origin, not granted, no "|", unknown plugin
      {"plugin:demo|echo", other_page, "main", "error Command plugin:demo|echo not allowed by ACL"},
      {"plugin:demo|other", workspace_page, "main", "error Command plugin:demo|other not allowed by ACL"},
      {"plugin:demo", workspace_page, "main", "error Command plugin:demo not allowed by ACL"},
      {"plugin:ghost|x", workspace_page, "main", "error Command plugin:ghost|x not allowed by ACL"},
      // granted, but nobody handles it: the command name alone
      {"plugin:demo|missing", workspace_page, "main", "error Command missing not found"},
      {"plugin:nothing|here", workspace_page, "main", "error Command here not found"},
      // the application's own commands: open to every page, "Command <key> not found" otherwise
      {"hello", other_page, "main", std::string("ok \"hi ") + other_page + "\""},
      {"Hello", workspace_page, "main", "error Command Hello not found"},
      {"plugin", workspace_page, "main", "error Command plugin not found"},
      // a command that throws is answered with its description
      {"plugin:demo|boom", workspace_page, "main", "error it broke"},
      // member functions as handlers, with decoded arguments and without, on the plugin's own state
      {"plugin:demo|add", workspace_page, "main", "ok 41"},
      {"plugin:demo|add", workspace_page, "settings", "ok 42"},
      {"plugin:demo|name", workspace_page, "main", R"(ok "demo at 42")"},
      // the channel fetch needs no grant, not even from another origin; it finds nothing here
      {"plugin:__channel__|fetch", other_page, "main", "error invalid args `channel` for command `fetch`: command fetch missing required key channel"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcome(f.call(c.cmd, {{"a", 1}}, c.url, c.window)), c.expected) << c.cmd << " from " << c.url;
}

TEST(Dispatch, WrongKeyIsDroppedWithALine) {
  Fixture f({"plugin:demo|echo"}, app_handler(), demo());
  const std::string key = f.key();
  const std::string bodies[] = {
      nlohmann::json({{"key", "ffffffffffffffffffffffffffffffff"}, {"cmd", "hello"}, {"url", workspace_page}}).dump(),
      nlohmann::json({{"cmd", "hello"}, {"url", workspace_page}}).dump(),
      nlohmann::json({{"key", 12}, {"cmd", "hello"}}).dump(),
      "not json",
      "[]",
  };
  for (const std::string& body : bodies) {
    ::testing::internal::CaptureStderr();
    auto r = f.raw("main", body);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(r.has_value()) << body;
    EXPECT_TRUE(err.starts_with("bridge call dropped: call key mismatch (expected " + key.substr(0, 4) + "\u2026, received "))
        << err;
    EXPECT_EQ(err.find(key), std::string::npos) << "the whole key was logged";
    EXPECT_EQ(std::ranges::count(err, '\n'), 1) << err;
  }
  // With the right key but no command name, the call is answered.
  auto r = f.raw("main", nlohmann::json({{"key", key}, {"cmd", 5}}).dump());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(outcome(*r), "error malformed bridge call");
}

TEST(Dispatch, WellKeyedButUnreadableIsAnsweredNotTakenForAWrongKey) {
  Fixture f({"plugin:demo|echo"}, app_handler(), demo());
  const std::string body = R"({"key":")" + f.key() + R"(","cmd":"plugin:demo|echo","args":{"a":)";  // cut short
  ::testing::internal::CaptureStderr();
  auto r = f.raw("main", body);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(outcome(*r), "error malformed bridge call");
}

TEST(Dispatch, LoneSurrogatesReachCommandsAsReplacementCharacters) {
  Fixture f({"plugin:demo|echo"}, app_handler(), demo());
  // What JSON.stringify makes of text cut inside an emoji, and of an emoji whole.
  const std::string body = R"({"key":")" + f.key() +
                           R"(","cmd":"plugin:demo|echo","url":"http://localhost:3000/","args":{"cut":"a\ud83d","whole":"\ud83d\ude00","text":"\\ud83d"}})";
  ::testing::internal::CaptureStderr();
  auto r = f.raw("main", body);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(r->ok) << outcome(*r);
  EXPECT_EQ(r->value["args"]["cut"], "a\uFFFD");
  EXPECT_EQ(r->value["args"]["whole"], "\U0001F600");
  EXPECT_EQ(r->value["args"]["text"], "\\ud83d");
}

TEST(Dispatch, DeeplyNestedArgumentsAreRefusedBeforeAnythingRecursesOnThem) {
  Fixture f({"plugin:event|emit"}, app_handler(), demo());
  auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  for (const char* cmd : {"plugin:event|emit", "hello"}) {
    const std::string body = R"({"key":")" + f.key() + R"(","cmd":")" + cmd +
                             R"(","url":"http://localhost:3000/","args":{"event":"e","payload":)" + nested(20000) + "}}";
    auto r = f.raw("main", body);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(outcome(*r), std::string("error invalid args for command ") + cmd + ": nested deeper than 512 levels");
  }
  // At the limit it is fine: the arguments object is level 1.
  const std::string body = R"({"key":")" + f.key() +
                           R"(","cmd":"plugin:event|emit","url":"http://localhost:3000/","args":{"event":"e","payload":)" +
                           nested(511) + "}}";
  EXPECT_EQ(outcome(*f.raw("main", body)), "ok null");
}

TEST(Dispatch, MissingUrlOrArgsCountAsRemoteAndEmpty) {
  Fixture f({"plugin:demo|echo"}, app_handler(), demo());
  auto r = f.raw("main", nlohmann::json({{"key", f.key()}, {"cmd", "plugin:demo|echo"}}).dump());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(outcome(*r), "error Command plugin:demo|echo not allowed by ACL");
  r = f.raw("main", nlohmann::json({{"key", f.key()}, {"cmd", "plugin:demo|echo"}, {"url", workspace_page}}).dump());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(outcome(*r), R"(ok {"args":{},"grants":1,"local":true})");
}

// The private half puts its members after the page's text: of two members of one name the later
// counts, so a page that writes its own key, address, origin or frame flag gains nothing by it.
TEST(Dispatch, TheBridgesOwnMembersOutrankThoseThePageWrote) {
  Fixture f({"plugin:demo|echo"}, app_handler(), demo());
  auto ours = [&](const std::string& key, const std::string& url) {
    return R"(,"key":")" + key + R"(","top":false,"url":")" + url + R"(","origin":")" +
           support::url::parse(url)->origin() + R"("})";
  };
  const std::string page_text = R"({"id":7,"cmd":"plugin:demo|echo","args":{},"doc":"d",)"
                                R"("key":"ffffffffffffffffffffffffffffffff","top":true,"url":")" +
                                std::string(workspace_page) + R"(","origin":"http://localhost:3000")";
  // The page claimed the workspace's address: the call is judged by the address we added.
  auto r = f.raw("main", page_text + ours(f.key(), other_page));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(outcome(*r), "error Command plugin:demo|echo not allowed by ACL");
  // The page wrote a wrong key: ours is the one read.
  r = f.raw("main", page_text + ours(f.key(), workspace_page));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(outcome(*r), R"(ok {"args":{},"grants":1,"local":true})");
  // And a page's right-looking key before a wrong one of ours is no call of ours.
  const std::string keyed = R"({"id":7,"cmd":"plugin:demo|echo","key":")" + f.key() + "\"";
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(f.raw("main", keyed + ours("0000", workspace_page)).has_value());
  EXPECT_TRUE(::testing::internal::GetCapturedStderr().starts_with("bridge call dropped: call key mismatch"));
}

}  // namespace
}  // namespace fw::testing
