// The owning handles under ASan, with GLib's slice allocator bypassed (G_SLICE=always-malloc, set
// by the test's CMake file): a second unref or free is a use after free, a missing one a leak.
#include "support/glib/owned.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

namespace glib = support::glib;

// A plain GObject that notes its own finalization.
struct Watched {
  GObject* object = nullptr;
  bool finalized = false;

  explicit Watched(GType type = G_TYPE_OBJECT) : object(static_cast<GObject*>(g_object_new(type, nullptr))) {
    g_object_weak_ref(object, [](gpointer data, GObject*) { *static_cast<bool*>(data) = true; }, &finalized);
  }
  guint refs() const { return finalized ? 0 : g_atomic_int_get(&object->ref_count); }
};

TEST(GlibObject, AdoptTakesOverTheCallersReference) {
  Watched w;
  {
    auto owner = glib::Object<GObject>::adopt(w.object);
    EXPECT_EQ(owner.get(), w.object);
    EXPECT_EQ(w.refs(), 1u);
  }
  EXPECT_TRUE(w.finalized);
}

TEST(GlibObject, RefTakesAReferenceOfItsOwn) {
  Watched w;
  {
    auto owner = glib::Object<GObject>::ref(w.object);
    EXPECT_EQ(w.refs(), 2u);
  }
  EXPECT_EQ(w.refs(), 1u);
  g_object_unref(w.object);
  EXPECT_TRUE(w.finalized);
}

TEST(GlibObject, RefSinkOwnsAFloatingObjectAndRefsAnyOther) {
  Watched floating(G_TYPE_INITIALLY_UNOWNED);
  ASSERT_TRUE(g_object_is_floating(floating.object));
  {
    auto owner = glib::Object<GObject>::ref_sink(floating.object);
    EXPECT_FALSE(g_object_is_floating(floating.object));
    EXPECT_EQ(floating.refs(), 1u);
  }
  EXPECT_TRUE(floating.finalized);

  Watched plain;
  {
    auto owner = glib::Object<GObject>::ref_sink(plain.object);
    EXPECT_EQ(plain.refs(), 2u);
  }
  EXPECT_EQ(plain.refs(), 1u);
  g_object_unref(plain.object);
  EXPECT_TRUE(plain.finalized);
}

TEST(GlibObject, CopiesShareMovesTransferAndAssignmentDropsTheOld) {
  Watched first, second;
  auto a = glib::Object<GObject>::adopt(first.object);
  {
    glib::Object<GObject> copy = a;
    EXPECT_EQ(first.refs(), 2u);
    glib::Object<GObject> moved = std::move(copy);
    EXPECT_FALSE(copy);  // NOLINT(bugprone-use-after-move): a moved-from handle is empty
    EXPECT_EQ(moved.get(), first.object);
    EXPECT_EQ(first.refs(), 2u);
  }
  EXPECT_EQ(first.refs(), 1u);

  a = glib::Object<GObject>::adopt(second.object);
  EXPECT_TRUE(first.finalized);
  EXPECT_EQ(second.refs(), 1u);
  auto& same = a;
  a = same;  // self-assignment keeps the one reference
  EXPECT_EQ(second.refs(), 1u);
  a = nullptr;
  EXPECT_TRUE(second.finalized);
}

TEST(GlibObject, ReleaseHandsTheReferenceOverAndResetDropsIt) {
  Watched w;
  auto owner = glib::Object<GObject>::adopt(w.object);
  GObject* raw = owner.release();
  EXPECT_FALSE(owner);
  EXPECT_EQ(w.refs(), 1u);
  owner = glib::Object<GObject>::adopt(raw);
  owner.reset();
  owner.reset();  // a second reset has nothing to drop
  EXPECT_TRUE(w.finalized);
  EXPECT_FALSE(glib::Object<GObject>::ref(nullptr));
  EXPECT_FALSE(glib::Object<GObject>::ref_sink(nullptr));
}

TEST(GlibObject, StrongFromAWeakReferenceWhileTheObjectLives) {
  Watched w;
  GWeakRef weak;
  g_weak_ref_init(&weak, w.object);
  {
    auto held = glib::strong<GObject>(&weak);
    EXPECT_EQ(held.get(), w.object);
    EXPECT_EQ(w.refs(), 2u);
  }
  g_object_unref(w.object);
  EXPECT_TRUE(w.finalized);
  EXPECT_FALSE(glib::strong<GObject>(&weak));
  g_weak_ref_clear(&weak);
}

TEST(GlibUnique, EachTypeIsReleasedByItsOwnFunction) {
  // Under ASan each of these leaks when not freed and fails when freed with the wrong function.
  glib::Unique<char> text(g_strdup("text"));
  glib::Unique<char*> words(g_strsplit("a b c", " ", -1));
  glib::Unique<GError> error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "failed"));
  glib::Unique<GKeyFile> file(g_key_file_new());
  glib::Unique<GBytes> bytes(g_bytes_new("abc", 3));
  glib::Unique<GUri> uri(g_uri_parse("https://example.com/", G_URI_FLAGS_NONE, nullptr));
  glib::Unique<GMainContext> context(g_main_context_new());
  glib::Unique<GMainLoop> loop(g_main_loop_new(context.get(), FALSE));
  glib::Unique<GDBusNodeInfo> node(g_dbus_node_info_new_for_xml("<node><interface name='a.b'/></node>", nullptr));
  glib::Variant list = glib::sink(g_variant_new_parsed("['x', 'y']"));
  glib::Unique<GVariantIter> items(g_variant_iter_new(list.get()));
  int links[2] = {1, 2};
  glib::Unique<GList> chain(g_list_prepend(g_list_prepend(nullptr, &links[0]), &links[1]));
  ASSERT_TRUE(text && words && error && file && bytes && uri && context && loop && node && list && items && chain);
  EXPECT_STREQ(words.get()[2], "c");
  EXPECT_EQ(g_variant_iter_n_children(items.get()), 2u);
  EXPECT_EQ(g_list_length(chain.get()), 2u);
}

TEST(GlibVariant, SinkOwnsAFloatingValueAndAdoptTakesAFullReference) {
  GVariant* fresh = g_variant_new_string("floating");
  ASSERT_TRUE(g_variant_is_floating(fresh));
  glib::Variant sunk = glib::sink(fresh);
  EXPECT_FALSE(g_variant_is_floating(sunk.get()));

  // A full reference (what a finished D-Bus call returns) is adopted as it is: sinking it again
  // would take a second reference, which ASan reports as a leak.
  glib::Variant adopted(g_variant_ref(sunk.get()));
  EXPECT_EQ(adopted.get(), sunk.get());

  glib::Variant of_other = glib::sink(sunk.get());  // not floating: a reference of its own
  sunk.reset();
  adopted.reset();
  EXPECT_STREQ(g_variant_get_string(of_other.get(), nullptr), "floating");
  EXPECT_FALSE(glib::sink(nullptr));
}

TEST(GlibOutPtr, OwnsWhatTheCallFilledIn) {
  glib::OutPtr<GError> error;
  glib::OutPtr<char> contents;
  EXPECT_FALSE(g_file_get_contents("/nonexistent/velvix-test", contents.out(), nullptr, error.out()));
  ASSERT_TRUE(error);
  EXPECT_TRUE(g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT));
  EXPECT_FALSE(contents);

  // Used again: the first error is freed before the slot is handed out (GLib would warn of an
  // error set over another, and the first would leak).
  EXPECT_FALSE(g_file_get_contents("/nonexistent/velvix-other", contents.out(), nullptr, error.out()));
  ASSERT_TRUE(error);
  EXPECT_NE(std::string(error->message).find("velvix-other"), std::string::npos);

  EXPECT_TRUE(g_file_get_contents("/proc/self/stat", contents.out(), nullptr, error.out()));
  EXPECT_FALSE(error);
  EXPECT_TRUE(contents);
}

TEST(GlibOutPtr, TakeMovesTheValueIntoAnOwner) {
  glib::OutPtr<char*> argv;
  glib::OutPtr<GError> error;
  ASSERT_TRUE(g_shell_parse_argv("one 'two three'", nullptr, argv.out(), error.out()));
  glib::Unique<char*> words = argv.take();
  EXPECT_FALSE(argv);
  ASSERT_TRUE(words);
  std::vector<std::string> seen;
  for (char** w = words.get(); *w != nullptr; ++w) seen.emplace_back(*w);
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two three"}));

  EXPECT_FALSE(g_shell_parse_argv("'unclosed", nullptr, argv.out(), error.out()));
  glib::Unique<GError> kept = error.take();
  ASSERT_TRUE(kept);
  EXPECT_FALSE(error);
  EXPECT_TRUE(g_error_matches(kept.get(), G_SHELL_ERROR, G_SHELL_ERROR_BAD_QUOTING));
}

TEST(GlibSignalConnection, DisconnectsWhenItGoesOrIsReset) {
  Watched w;
  auto owner = glib::Object<GObject>::adopt(w.object);
  int calls = 0;
  const auto notified = G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) { ++*static_cast<int*>(data); });
  glib::SignalConnection first(w.object, "notify", notified, &calls);
  g_signal_emit_by_name(w.object, "notify", nullptr);
  EXPECT_EQ(calls, 1);
  glib::SignalConnection moved = std::move(first);
  first.reset();  // NOLINT(bugprone-use-after-move): the moved-from handle holds nothing
  g_signal_emit_by_name(w.object, "notify", nullptr);
  EXPECT_EQ(calls, 2);
  moved.reset();
  g_signal_emit_by_name(w.object, "notify", nullptr);
  EXPECT_EQ(calls, 2);
  {
    glib::SignalConnection scoped(w.object, "notify", notified, &calls);
  }
  g_signal_emit_by_name(w.object, "notify", nullptr);
  EXPECT_EQ(calls, 2);
}

}  // namespace
