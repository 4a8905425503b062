// The image, menu and tray plugins on the headless backend: argument tables and texts, resource
// lifetimes, the page's own id space for items and trays, refusal of paths outside the
// application's folders, and hostile images.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdlib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>

#include "fixture.hpp"
#include "framework/core/channel.hpp"
#include "framework/plugins/image.hpp"
#include "framework/plugins/menu.hpp"
#include "framework/plugins/tray.hpp"
#include "support/glib/owned.hpp"
#include "tests/common/temp_dir.hpp"

namespace fw::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The bridge keys the tests below call, each as "plugin:<plugin>|<command>". Fixture turns the
// list into grants for the local pages of "main" and "settings", so a test that calls a further
// command over the bridge needs its key added here; otherwise the call goes out without a grant.
std::vector<std::string> all_keys() {
  std::vector<std::string> keys;
  for (const char* c : {"new", "from_bytes", "from_path", "rgba", "size"}) keys.push_back(std::string("plugin:image|") + c);
  for (const char* c : {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "text",
                        "set_text", "is_enabled", "set_enabled", "is_checked", "set_checked", "set_accelerator",
                        "set_icon", "popup", "create_default", "set_as_app_menu", "set_as_window_menu",
                        "set_as_help_menu_for_nsapp", "set_as_windows_menu_for_nsapp"})
    keys.push_back(std::string("plugin:menu|") + c);
  for (const char* c : {"new", "get_by_id", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
                        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"})
    keys.push_back(std::string("plugin:tray|") + c);
  // Menus, trays and other resources are closed through this one key, whatever plugin made them.
  keys.push_back("plugin:resources|close");
  return keys;
}

// A home of its own, so the application's folders are temporary ones.
struct Home {
  velvix::testing::TempDir dir{"fw-menus"};
  // The name and former value of each variable the constructor replaces, for the destructor to put
  // back.
  std::array<std::pair<const char*, std::string>, 4> saved{};
  Home() {
    const std::array<std::pair<const char*, std::string>, 4> vars{{{"HOME", dir.path().string()},
                                                                   {"XDG_DATA_HOME", (dir.path() / "data").string()},
                                                                   {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                                                                   {"XDG_CACHE_HOME", (dir.path() / "cache").string()}}};
    for (std::size_t i = 0; i < vars.size(); ++i) {
      // setenv may invalidate the text getenv points to, so the old value is copied into `saved`
      // before the variable is replaced. An unset variable gives null, which a std::string cannot
      // be built from, so it is kept as empty text.
      const char* old = std::getenv(vars[i].first);
      saved[i] = {vars[i].first, old ? old : ""};
      setenv(vars[i].first, vars[i].second.c_str(), 1);
    }
    fs::create_directories(data());
  }
  ~Home() {
    for (auto& [k, v] : saved) setenv(k, v.c_str(), 1);
  }
  // XDG_DATA_HOME followed by the identifier from test_context(). The two must agree: with another
  // identifier there, the files the tests place here would lie outside the application's folders.
  fs::path data() const { return dir.path() / "data" / "com.example.app"; }
};

// Tests of page calls share one temporary home and one application with the keys above granted.
// The member order matters: `home` is built first, so the environment points at the temporary
// folders while the application is set up, and destroyed last, so the application is gone before
// the old environment returns.
struct Menus : ::testing::Test {
  Home home;
  Fixture f{all_keys()};

  // A call whose answer may come from the runtime: waits for it.
  Reply call_and_wait(const std::string& cmd, json args, const std::string& label = "main") {
    // The promise is shared because a lambda holding a shared_ptr can be copied, while one holding
    // the promise itself could not. This function keeps its own reference too, so a reply callback
    // that is dropped unused leaves the future waiting and the loop below running: use it for
    // commands that do answer.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    json body = {{"key", f.key()}, {"cmd", cmd}, {"args", std::move(args)}, {"doc", "doc-1"}, {"top", true}, {"url", workspace_page}};
    // Fixture::raw pumps once and gives up; here the main thread goes on pumping in steps of 5 ms,
    // because an answer worked out on the runtime still has to be handed over by the main loop.
    // Blocking on the future instead would keep that loop from turning.
    f.backend->page_call(label, body.dump(), [promise](Reply r) { promise->set_value(std::move(r)); });
    while (future.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) f.backend->pump();
    return future.get();
  }

  // Takes both shapes a reply may have: an object with a "rid", or the bare number. A failed call
  // is reported but does not stop the test; its error text is neither shape, so the result is 0.
  ResourceId rid_of(const Reply& r) {
    EXPECT_TRUE(r.ok) << r.value.dump();
    if (r.value.is_object()) return r.value.value("rid", ResourceId{0});
    return r.value.is_number() ? r.value.get<ResourceId>() : 0;
  }

  // The message channel `id` of document doc-1 in `label` received, as the page's script gets it.
  std::string delivered(std::uint32_t id, const json& message) {
    // The whole script is built and compared, so document, channel and message must all match.
    // JSON objects keep their keys sorted, which is why a test may list a message's fields in
    // another order than the plugin does.
    return bridge::delivery_script("doc-1", id, bridge::to_json_text(message));
  }
  // Searches the scripts evaluated since the last clear_requests(). Messages are delivered by the
  // main loop, so pump before asking, and clear first when an earlier message of the same text
  // could answer for a new one.
  bool got(std::uint32_t id, const json& message, const std::string& label = "main") {
    for (const auto& e : f.evals(label))
      if (e == delivered(id, message)) return true;
    return false;
  }
};

// --- images ---

std::vector<std::uint8_t> encode(const char* type, int w, int h) {
  // Draws a w × h image with a known colour at each pixel and encodes it as `type`. Red grows by
  // 10 per column and green by 10 per row, so swapped axes or channels show up in a comparison;
  // from column or row 26 on the value wraps (260 becomes 4).
  const auto pixbuf = support::glib::Object<GdkPixbuf>::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h));
  guchar* px = gdk_pixbuf_get_pixels(pixbuf.get());
  // Rows may be padded, so a row starts at y * stride and not at y * w * 4.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      guchar* q = px + y * stride + x * 4;
      q[0] = static_cast<guchar>(x * 10), q[1] = static_cast<guchar>(y * 10), q[2] = 200, q[3] = 255;
    }
  support::glib::OutPtr<char> buffer;
  gsize size = 0;
  // The first null asks for no error details, the second ends the list of encoder options.
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf.get(), buffer.out(), &size, type, nullptr, nullptr));
  return std::vector<std::uint8_t>(buffer.get(), buffer.get() + size);
}

// The CRC-32 that ends a PNG chunk, computed bit by bit. The claimed sizes must reach the size
// check, and a header with a wrong checksum would be turned down for that instead.
std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xffffffffu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // The lowest bit becomes a mask: 0 - 1 is all ones and lets the polynomial through, 0 - 0 is
    // zero and leaves just the shift.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// A PNG whose header claims width × height, followed by no pixel data worth the name.
std::vector<std::uint8_t> png_header(std::uint32_t w, std::uint32_t h) {
  // After the signature comes the length of the header's data, 13: four bytes of width, four of
  // height and the five added below. The chunk's name is not counted in the length, but the
  // checksum covers it, which is why `chunk` starts with the name and is summed as a whole.
  std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13};
  std::vector<std::uint8_t> chunk{'I', 'H', 'D', 'R'};
  // PNG numbers have their highest byte first: 5000 is 0x1388 and becomes 00 00 13 88.
  for (std::uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) chunk.push_back(static_cast<std::uint8_t>(v >> s));
  for (std::uint8_t b : {8, 6, 0, 0, 0}) chunk.push_back(b);
  out.insert(out.end(), chunk.begin(), chunk.end());
  const std::uint32_t c = crc32(chunk.data(), chunk.size());
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(c >> s));
  // The start of the pixel data: the decoder reports the size when it reaches it.
  const std::vector<std::uint8_t> idat{0, 0, 0x10, 0, 'I', 'D', 'A', 'T', 0x78, 0x9c, 0, 0, 0, 0, 0, 0};
  out.insert(out.end(), idat.begin(), idat.end());
  return out;
}

// The cases fix which fault is reported when several are present. A 16384x16384 image keeps to the
// side limit but has 268435456 pixels, over the 16777216 allowed, and is refused for its size
// although its data is empty. An element of 256 is reported as such, before the array's length of
// two is compared with the four bytes needed.
TEST_F(Menus, ImageFromRgbaChecksItsLength) {
  struct Case {
    json args;
    std::string outcome;
  } cases[] = {
      {{{"rgba", json::array({1, 2, 3})}, {"width", 1}, {"height", 1}}, "error expected 4 bytes of RGBA for a 1x1 image, got 3"},
      {{{"rgba", json::array()}, {"width", 0}, {"height", 5}}, "error image width and height must be at least 1"},
      // Would overflow 64 bits as width × height × 4 without the side check.
      {{{"rgba", json::array()}, {"width", 1ull << 40}, {"height", 1ull << 40}},
       "error image of 1099511627776x1099511627776 pixels is too large (at most 16777216 pixels and 16384 on a side)"},
      {{{"rgba", json::array()}, {"width", 16384}, {"height", 16384}},
       "error image of 16384x16384 pixels is too large (at most 16777216 pixels and 16384 on a side)"},
      {{{"rgba", json::array({1, 256})}, {"width", 1}, {"height", 1}},
       "error invalid args `rgba` for command `new`: invalid value: integer `256`, expected u8"},
      {{{"rgba", "AAAA"}, {"width", 1}, {"height", 1}},
       "error invalid args `rgba` for command `new`: invalid type: string \"AAAA\", expected a sequence"},
      {{{"rgba", json::array({1, 2, 3, 4})}, {"width", -1}, {"height", 1}},
       "error invalid args `width` for command `new`: invalid value: integer `-1`, expected u64"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(f.call("plugin:image|new", c.args)), c.outcome) << c.args.dump();

  // Two pixels of four bytes each, so 2 × 1 × 4 = 8 values. They differ from one another, so the
  // comparison below would also notice a changed order.
  const json pixels = json::array({1, 2, 3, 4, 5, 6, 7, 8});
  const ResourceId rid = rid_of(f.call("plugin:image|new", {{"rgba", pixels}, {"width", 2}, {"height", 1}}));
  EXPECT_EQ(outcome(f.call("plugin:image|size", {{"rid", rid}})), R"(ok {"height":1,"width":2})");
  EXPECT_EQ(f.call("plugin:image|rgba", {{"rid", rid}}).value, pixels);
  // Images are resources of the window that made them.
  EXPECT_EQ(outcome(f.call("plugin:image|size", {{"rid", rid}}, workspace_page, "settings")),
            "error resource id " + std::to_string(rid) + " is invalid");
}

// Decoding may be done on the runtime, hence call_and_wait for from_bytes, while size and rgba of
// the finished image are answered to a plain call.
TEST_F(Menus, ImageFromBytesDecodesPngJpegIco) {
  for (const char* type : {"png", "jpeg", "ico"}) {
    const auto bytes = encode(type, 16, 8);
    const ResourceId rid = rid_of(call_and_wait("plugin:image|from_bytes", {{"bytes", bytes}}));
    EXPECT_EQ(outcome(f.call("plugin:image|size", {{"rid", rid}})), R"(ok {"height":8,"width":16})") << type;
    const auto rgba = f.call("plugin:image|rgba", {{"rid", rid}}).value;
    ASSERT_EQ(rgba.size(), 16u * 8 * 4) << type;
    // JPEG is lossy, so exact colours are asked of the PNG alone; the others are checked by size
    // and data length. The pixel's index is 2 × 16 + 3 = 35 and its first byte 140.
    if (std::string(type) == "png") {
      // Pixel (3, 2): red 30, green 20, blue 200, opaque.
      const std::size_t at = (2 * 16 + 3) * 4;
      EXPECT_EQ(rgba[at], 30);
      EXPECT_EQ(rgba[at + 1], 20);
      EXPECT_EQ(rgba[at + 2], 200);
      EXPECT_EQ(rgba[at + 3], 255);
    }
  }
}

// Two kinds of refusal are told apart. 100000 breaks the side limit, and 5000x5000 keeps to it but
// has 25000000 pixels, so both get the size text. The 4x4 header is within the limits and fails in
// decoding, for want of pixel data, as the cut file and the garbage do.
TEST_F(Menus, HostileImagesAreRefusedWithoutACrash) {
  const auto png = encode("png", 64, 64);
  std::vector<std::uint8_t> truncated(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2));
  std::vector<std::uint8_t> garbage(300, 0x5a);

  EXPECT_EQ(outcome(call_and_wait("plugin:image|from_bytes", {{"bytes", png_header(100000, 100000)}})),
            "error image of 100000x100000 pixels is too large (at most 16777216 pixels and 16384 on a side)");
  EXPECT_EQ(outcome(call_and_wait("plugin:image|from_bytes", {{"bytes", png_header(5000, 5000)}})),
            "error image of 5000x5000 pixels is too large (at most 16777216 pixels and 16384 on a side)");
  EXPECT_EQ(outcome(call_and_wait("plugin:image|from_bytes", {{"bytes", json::array()}})), "error image data is empty");
  for (const auto& bad : {truncated, garbage, png_header(4, 4)}) {
    const Reply r = call_and_wait("plugin:image|from_bytes", {{"bytes", bad}});
    ASSERT_FALSE(r.ok) << bad.size();
    // The prefix is the plugin's own wording; what follows it is left open.
    EXPECT_TRUE(r.value.get<std::string>().starts_with("cannot decode image: ")) << r.value.dump();
  }
  // Every call in this test failed, so the window's resource table must still be empty: a refused
  // image may not leave an entry behind.
  EXPECT_EQ(f.app->resources("main")->size(), 0u);
}

// The largest single allocation while decoding, seen through the sanitizer's allocation hooks
// (the decoders are not instrumented, their allocations pass through its malloc all the same).
#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                         void (*)(const volatile void*));
// Atomic because the hook runs on whichever thread allocates, and decoding need not stay on the
// test's thread.
std::atomic<std::size_t> largest_allocation{0};
struct LargestAllocation {
  LargestAllocation() {
    // The static makes the first object install the hooks and later ones skip it. Installed anew
    // by each object, they would pile up, as one object is made per case.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(
        [](const volatile void*, std::size_t n) {
          std::size_t seen = largest_allocation.load();
          // Raises the recorded maximum to n unless it is that large already. When another thread
          // gets in between, the exchange fails and reloads `seen`: with n = 300 and a new maximum
          // of 500 the loop ends, with a new maximum of 200 it tries again.
          while (n > seen && !largest_allocation.compare_exchange_weak(seen, n)) {
          }
        },
        [](const volatile void*) {});
    (void)installed;
    // Starts the measurement over, so an object must be made right before the decoding it is to
    // measure.
    largest_allocation = 0;
  }
  std::optional<std::size_t> bytes() const { return largest_allocation.load(); }
};
#else
// Without the sanitizer nothing can be measured. nullopt makes the test skip its limit on memory
// and still check the outcomes.
struct LargestAllocation {
  std::optional<std::size_t> bytes() const { return std::nullopt; }
};
#endif

// Takes the view's full length, zero bytes included. Data with zeros in it must come with an
// explicit length, as the GIF below does, since a view of a bare literal ends at the first zero.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Writes the low n bytes of v, lowest first: 1000 (0x3e8) in four bytes is e8 03 00 00. Higher
// bytes are dropped without notice, and n may be at most 8, the width of v.
void put_le(std::vector<std::uint8_t>& out, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A BMP file header and a 40-byte info header, followed by `rest`.
std::vector<std::uint8_t> bmp(std::int32_t w, std::int32_t h, int depth, int compression, std::uint32_t pixels_at,
                              std::size_t rest, std::uint32_t info = 40) {
  // The first four writes make 14 bytes and the info header 40, so `rest` starts at byte 54.
  // `pixels_at` and `info` are written as given and not checked against the real layout, which
  // lets a case claim a position or a header size the file does not have.
  std::vector<std::uint8_t> out{'B', 'M'};
  put_le(out, 54 + rest, 4);
  put_le(out, 0, 4);
  put_le(out, pixels_at, 4);
  put_le(out, info, 4);
  put_le(out, static_cast<std::uint32_t>(w), 4);
  // A negative height, for rows stored from the top down, keeps its bit pattern: -4000 is written
  // as 0xfffff060.
  put_le(out, static_cast<std::uint32_t>(h), 4);
  put_le(out, 1, 2);
  put_le(out, static_cast<std::uint32_t>(depth), 2);
  put_le(out, static_cast<std::uint32_t>(compression), 4);
  // Five fields at bytes 34, 38, 42, 46 and 50. The one at 46 is the palette count that
  // with_colours overwrites in the test below; left at zero it means the full palette of the
  // depth.
  for (int i = 0; i < 5; ++i) put_le(out, 0, 4);
  out.resize(out.size() + rest);
  return out;
}

// An icon directory of one 16x16 entry whose image is at `image_at`, followed by a 32-bit
// 16x16 info header declaring `colours` palette entries and 64 more bytes.
std::vector<std::uint8_t> ico(std::uint32_t image_at, std::uint32_t colours) {
  // The directory takes 6 bytes and its entry 16, so the info header starts at byte 22. With
  // `image_at` 22 the entry points at it; a larger value points elsewhere, up to far beyond the
  // data.
  std::vector<std::uint8_t> out;
  for (std::uint32_t v : {0u, 1u, 1u}) put_le(out, v, 2);
  for (std::uint8_t v : {16, 16, 0, 0}) out.push_back(v);
  put_le(out, 1, 2);
  put_le(out, 8, 2);
  put_le(out, 1000, 4);
  put_le(out, image_at, 4);
  // The height is 32 for an icon of 16 rows because an icon's info header counts the colour rows
  // and the mask rows together.
  for (std::uint32_t v : {40u, 16u, 32u}) put_le(out, v, 4);
  put_le(out, 1, 2);
  put_le(out, 8, 2);
  // `colours` is the fifth of these, at byte 54, which is 32 bytes into the info header. The depth
  // written before them is 8 bits; a case that needs another one changes the finished bytes.
  for (std::uint32_t v : {0u, 0u, 0u, 0u, colours, 0u}) put_le(out, v, 4);
  out.resize(out.size() + 64);
  return out;
}

// An animated cursor of one frame, `icon`.
std::vector<std::uint8_t> ani(const std::vector<std::uint8_t>& icon) {
  // The nine numbers of the header chunk take 36 bytes, which is the length written before them. A
  // chunk's length leaves out its own name and length field.
  std::vector<std::uint8_t> body = bytes_of("ACONanih");
  put_le(body, 36, 4);
  for (std::uint32_t v : {36u, 1u, 1u, 16u, 16u, 32u, 1u, 10u, 1u}) put_le(body, v, 4);
  body.insert(body.end(), {'L', 'I', 'S', 'T'});
  // The list's length counts what follows it: four bytes for "fram", eight for the name and length
  // of the icon chunk, then the icon itself.
  put_le(body, 4 + 8 + icon.size(), 4);
  body.insert(body.end(), {'f', 'r', 'a', 'm', 'i', 'c', 'o', 'n'});
  put_le(body, icon.size(), 4);
  body.insert(body.end(), icon.begin(), icon.end());
  std::vector<std::uint8_t> out = bytes_of("RIFF");
  put_le(out, body.size(), 4);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// `values` becomes the first string of the picture, its header; `before` goes between the equals
// sign and the brace, where a decoder looking for the start might trip. The strings after it hold
// one colour and two rows of two pixels, so "2 2 1 1" describes the data truthfully and larger
// numbers overstate it.
std::vector<std::uint8_t> xpm(std::string_view values, std::string_view before = "") {
  return bytes_of("/* XPM */\nstatic char *x[] = " + std::string(before) + "{\n\"" + std::string(values) +
                  "\",\n\"a c #ff0000\",\n\"aa\",\n\"aa\"\n};\n");
}

// decode() is called directly with files whose headers promise more than they hold. Both the text
// and, under the sanitizer, the largest allocation are checked: a refusal that came after the
// memory was taken would have the right text and still fail. Some intact files are among the
// cases, so that checks which are too strict show as well.
TEST(ImageDecode, DeclaredSizesTheDataCannotHoldAreRefusedBeforeDecoding) {
  const std::string ends_early = "cannot decode image: the data ends early";
  const std::string too_large = " pixels is too large (at most 16777216 pixels and 16384 on a side)";
  auto truncated = [](std::vector<std::uint8_t> v, std::size_t cut) { return v.resize(v.size() - cut), v; };
  // The fuzzer's find: an info header of 0xa7a7a7a7 bytes in a 272-byte file.
  auto info_huge = bmp(2, 2, 24, 0, 54, 218);
  // Bytes 14 to 17 are the info header's length field. The file has 54 + 218 = 272 bytes in all.
  info_huge[14] = info_huge[15] = info_huge[16] = info_huge[17] = 0xa7;
  // A full palette of 256 colours takes 1024 bytes, so the pixel data starts at 1078, exactly
  // where the two bytes added below land. Run-length data may stand for a million pixels in two
  // bytes, so its length says nothing about the size, and the pixel limit has to bound it.
  std::vector<std::uint8_t> rle = bmp(1000, 1000, 8, 1, 54 + 1024, 1024);
  rle.insert(rle.end(), {0, 1});  // end of bitmap: a transparent image
  // The header's count of palette colours (0: as many as the depth allows), at byte 46.
  auto with_colours = [](std::vector<std::uint8_t> v, std::uint32_t colours) {
    for (int i = 0; i < 4; ++i) v[46 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(colours >> (8 * i));
    return v;
  };
  // Two colours take 8 bytes, so the pixel data starts at 62, where the end mark is added. If the
  // count were ignored, the 1024 bytes of a full palette would reach past this small file and the
  // image would be refused.
  std::vector<std::uint8_t> two_colours = with_colours(bmp(2, 2, 8, 1, 54 + 8, 8), 2);
  two_colours.insert(two_colours.end(), {0, 1});

  // Sizes are chosen so that the intended check answers. A 4000x4000 bitmap has 16000000 pixels,
  // under the limit, but needs 48000000 bytes at 24 bits where 100 are given. The short bitmap
  // lacks 48 bytes, one row of 16 × 3. An XPM of 16384x16384 breaks the pixel limit too, and the
  // expected text shows that its data is looked at first.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string outcome;  // an error text, or "WxH"
  } cases[] = {
      {"bmp info header larger than the data", info_huge, ends_early},
      {"bmp pixels beyond the data", bmp(2, 2, 24, 0, 0xf0000000u, 16), ends_early},
      {"bmp rows the data cannot hold", bmp(4000, 4000, 24, 0, 54, 100), ends_early},
      {"bmp top-down rows the data cannot hold", bmp(4000, -4000, 32, 3, 54, 100), ends_early},
      {"bmp one row short", truncated(encode("bmp", 16, 8), 48), ends_early},
      {"bmp", encode("bmp", 16, 8), "16x8"},
      {"bmp run-length encoded, bounded by the pixel limit", rle, "1000x1000"},
      // The fuzzer's find: 0xbbbbbbbb colours, four bytes each in 32 bits, made the decoder ask for 4 GB.
      {"bmp palette beyond the data, run-length encoded", with_colours(rle, 0xbbbbbbbbu), ends_early},
      {"bmp palette beyond the data", with_colours(bmp(16, 8, 8, 0, 54, 4096), 0x10000000u), ends_early},
      {"bmp with a palette of two colours", two_colours, "2x2"},
      {"bmp run-length encoded beyond the pixel limit", bmp(5000, 5000, 8, 1, 54, 100), "image of 5000x5000" + too_large},
      {"ico image beyond the data", ico(0x7fff0000u, 0), ends_early},
      {"ico palette beyond the data", ico(22, 0x10000000u), ends_early},
      {"ico rows beyond the data", [] {
         auto v = ico(22, 0);
         // The height at 22 + 8 becomes 0x0200 = 512, twice 256 for colour and mask rows. At 32
         // bits the colour rows alone need 256 × 256 × 4 = 262144 bytes, and the helper adds 64.
         v[6] = v[7] = 0, v[22 + 4] = 0, v[22 + 8] = 0, v[22 + 9] = 2, v[22 + 14] = 32;  // 256x256, 32 bits
         return v;
       }(),
       ends_early},
      {"ico", encode("ico", 16, 8), "16x8"},
      {"animated cursor whose icon is beyond the data", ani(ico(0x7fff0000u, 0)), ends_early},
      {"animated cursor", ani(encode("ico", 16, 8)), "16x8"},
      {"xpm pixels beyond the data", xpm("16384 16384 1 1"), ends_early},
      {"xpm read as sscanf reads it", xpm("\n+16384\t+16384 1 1"), ends_early},
      {"xpm header behind a stray slash", xpm("16384 16384 1 1", "/{ \"2 2 1 1\" "), ends_early},
      {"xpm header behind the comment's slash",
       bytes_of("/* XPM */{ \"2 2 1 1\" {\n\"16384 16384 1 1\",\n\"a c #ff0000\",\n\"aa\",\n\"aa\"\n};\n"), ends_early},
      {"xpm colours beyond the data", xpm("2 2 80000000 1"), ends_early},
      {"xpm number beyond 64 bits", xpm("2 2 1 99999999999999999999"), ends_early},
      {"xpm", xpm("2 2 1 1"), "2x2"},
      // Decoders that report the size before taking memory: the pixel limit stops them.
      {"gif", bytes_of(std::string("GIF89a\xff\xff\xff\xff\0\0\0,\0\0\0\0\xff\xff\xff\xff\0\x02\x02\x44\x01\0;", 29)),
       "image of 65535x65535" + too_large},
      {"tga", [] {
         std::vector<std::uint8_t> t{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 32, 8};
         // The 18 header bytes and 64 more: there is some data, though nothing near 65535 rows of
         // it.
         t.resize(82);
         return t;
       }(),
       "image of 65535x65535" + too_large},
      {"pnm", bytes_of("P6\n16384 16384\n255\n" + std::string(64, '\0')), "image of 16384x16384" + too_large},
  };
  for (const auto& c : cases) {
    // Made inside the loop and before decode(), so that the maximum starts at zero for this case
    // and does not carry over from the one before.
    LargestAllocation largest;
    auto image = fw::plugins::images::decode(c.bytes);
    const std::string got = image ? std::to_string(image->width) + "x" + std::to_string(image->height) : image.error().text;
    EXPECT_EQ(got, c.outcome) << c.name;
    // Nothing near the declared sizes is taken; the run-length encoded image is within the limit.
    if (auto bytes = largest.bytes()) {
      // A refused file may cost 1 MiB in one piece, an accepted one 16 MiB. The largest accepted
      // image here, 1000x1000 at four bytes a pixel, comes to 4000000 bytes.
      EXPECT_LE(*bytes, image ? 16u << 20 : 1u << 20) << c.name;
    }
  }
}

// The refused files outside are real and readable or, for the missing one and the folder, inside
// the permitted place. That keeps the two kinds of error apart: a refused location is named as
// such, and an error of the file system is passed on for permitted paths.
TEST_F(Menus, ImageFromPathOnlyInsideTheApplicationsFolders) {
  const auto png = encode("png", 4, 4);
  const fs::path inside = home.data() / "icons" / "a.png";
  fs::create_directories(inside.parent_path());
  std::ofstream(inside, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  const fs::path outside = home.dir.path() / "elsewhere.png";
  // A copy of the valid image, so a refusal can be due to its place and not its content.
  fs::copy_file(inside, outside);
  fs::create_symlink(outside, home.data() / "link.png");

  const ResourceId rid = rid_of(call_and_wait("plugin:image|from_path", {{"path", inside.string()}}));
  EXPECT_EQ(outcome(f.call("plugin:image|size", {{"rid", rid}})), R"(ok {"height":4,"width":4})");

  auto refused = [&](const std::string& path) { return outcome(call_and_wait("plugin:image|from_path", {{"path", path}})); };
  EXPECT_EQ(refused(outside.string()), "error image path \"" + outside.string() + "\" is outside the application's folders");
  EXPECT_EQ(refused("/etc/passwd"), "error image path \"/etc/passwd\" is outside the application's folders");
  // Starts with the permitted folder, then climbs from <home>/data/com.example.app to <home> and
  // names the copy there. A mere comparison of the path's beginning would let it through.
  const std::string climb = (home.data() / ".." / ".." / "elsewhere.png").string();
  EXPECT_EQ(refused(climb), "error image path \"" + climb + "\" is outside the application's folders");
  EXPECT_EQ(refused("icons/a.png"), "error image path \"icons/a.png\" is not absolute");
  // The link itself lies inside and its target outside, so the path has to be resolved before the
  // decision. Its own text tells it from a path that is outside as written.
  const std::string link = (home.data() / "link.png").string();
  EXPECT_EQ(refused(link),
            "error image path \"" + link + "\" leads outside the application's folders through a symbolic link");
  const std::string missing = (home.data() / "missing.png").string();
  EXPECT_EQ(refused(missing), "error cannot read image \"" + missing + "\": No such file or directory");
  const std::string folder = (home.data() / "icons").string();
  EXPECT_EQ(refused(folder), "error cannot read image \"" + folder + "\": Is a directory");
}

// --- menus ---

TEST_F(Menus, MenuItemsAsResourcesWithTheirTexts) {
  // The descriptors leave out "kind" where other fields settle it: "items" makes a submenu, "item"
  // a standard item, and text alone a normal one. The calls below build on each other, and the
  // positions and counts they expect depend on this order.
  const Reply made = f.call("plugin:menu|new", {{"items", json::array({
      {{"id", "open"}, {"text", "&Open"}, {"accelerator", "CmdOrCtrl+O"}},
      {{"kind", "check"}, {"id", "wrap"}, {"text", "Wrap"}, {"checked", true}},
      {{"kind", "separator"}},
      {{"item", "selectAll"}},
      {{"id", "more"}, {"text", "More"}, {"items", json::array({{{"id", "deep"}, {"text", "Deep"}}})}},
  })}});
  const ResourceId menu = rid_of(made);
  const json items = f.call("plugin:menu|items", {{"rid", menu}}).value;
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0]["kind"], "normal");
  EXPECT_EQ(items[0]["accelerator"], "CmdOrCtrl+O");
  EXPECT_EQ(items[1]["kind"], "check");
  EXPECT_EQ(items[2]["kind"], "predefined");
  EXPECT_EQ(items[2]["item"], "separator");
  // The name was given as "selectAll" and comes back in the spelling of the program's side, with a
  // text the descriptor did not supply.
  EXPECT_EQ(items[3]["item"], "select_all");
  EXPECT_EQ(items[3]["text"], "Select All");
  EXPECT_EQ(items[4]["kind"], "submenu");

  const ResourceId open = items[0]["rid"], wrap = items[1]["rid"];
  EXPECT_EQ(outcome(f.call("plugin:menu|text", {{"rid", open}})), R"(ok "&Open")");
  EXPECT_EQ(outcome(f.call("plugin:menu|set_text", {{"rid", open}, {"text", "Open…"}})), "ok null");
  EXPECT_EQ(outcome(f.call("plugin:menu|text", {{"rid", open}})), R"(ok "Open…")");
  EXPECT_EQ(outcome(f.call("plugin:menu|set_enabled", {{"rid", open}, {"enabled", false}})), "ok null");
  EXPECT_EQ(outcome(f.call("plugin:menu|is_enabled", {{"rid", open}})), "ok false");
  EXPECT_EQ(outcome(f.call("plugin:menu|is_checked", {{"rid", wrap}})), "ok true");
  EXPECT_EQ(outcome(f.call("plugin:menu|is_checked", {{"rid", open}})),
            "error menu item " + std::to_string(open) + " is not a check item");
  EXPECT_EQ(outcome(f.call("plugin:menu|set_accelerator", {{"rid", open}, {"accelerator", "Hyper+X"}})),
            "error invalid args `accelerator` for command `set_accelerator`: invalid accelerator `Hyper+X`: unknown "
            "modifier Hyper");
  // "deep" sits in the submenu "more", so the search goes below the top level; an id found nowhere
  // gives null and no error.
  EXPECT_EQ(f.call("plugin:menu|get", {{"rid", menu}, {"id", "deep"}}).value["id"], "deep");
  EXPECT_EQ(outcome(f.call("plugin:menu|get", {{"rid", menu}, {"id", "nothing"}})), "ok null");
  // Five items become four here and three with the removal of `open`. The removed item stays a
  // valid resource, so it can be put back by its rid at position 0, which makes four again: the
  // count in the error for position 9.
  EXPECT_EQ(f.call("plugin:menu|remove_at", {{"rid", menu}, {"position", 2}}).value["item"], "separator");
  EXPECT_EQ(outcome(f.call("plugin:menu|remove", {{"rid", menu}, {"item", open}})), "ok null");
  EXPECT_EQ(outcome(f.call("plugin:menu|remove", {{"rid", menu}, {"item", open}})),
            "error menu item " + std::to_string(open) + " is not in menu " + std::to_string(menu));
  EXPECT_EQ(outcome(f.call("plugin:menu|insert", {{"rid", menu}, {"items", json::array({{{"rid", open}}})}, {"position", 0}})),
            "ok null");
  EXPECT_EQ(f.call("plugin:menu|items", {{"rid", menu}}).value[0]["id"], "open");
  // The insertion below fails for its position although its descriptor is good. The table must
  // have the same size afterwards, so an item made for it may not stay behind.
  const std::size_t kept = f.app->resources("main")->size();
  EXPECT_EQ(outcome(f.call("plugin:menu|insert", {{"rid", menu}, {"items", {{"text", "x"}}}, {"position", 9}})),
            "error position 9 is past the end of the menu (4 items)");
  EXPECT_EQ(f.app->resources("main")->size(), kept);
  EXPECT_EQ(outcome(f.call("plugin:menu|append", {{"rid", open}, {"items", json::array()}})),
            "error resource " + std::to_string(open) + " is not a menu");
}

// A closed menu takes the items its descriptors made with it, at every depth, so a page that makes
// and closes a context menu per right-click leaves nothing behind; an item put in by {rid}, or one
// another menu holds too, stays the page's. A descriptor refused half-way leaves nothing either.
TEST_F(Menus, AClosedMenuTakesTheItemsItMadeWithIt) {
  const auto table = f.app->resources("main");
  const std::size_t before = table->size();
  // A standalone item, made by the page itself and lent to each menu below by its rid. It is the
  // one entry expected to be left at the end.
  const ResourceId own = rid_of(f.call("plugin:menu|new", {{"id", "mine"}, {"text", "Mine"}}));
  for (int i = 0; i < 20; ++i) {
    // Each round describes five items on three levels and appends a sixth later, so both ways of
    // adding are covered. If a close missed even one item per round, twenty rounds would leave
    // twenty entries.
    const ResourceId menu = rid_of(f.call("plugin:menu|new", {{"items", json::array({
        {{"id", "copy"}, {"text", "Copy"}},
        {{"kind", "separator"}},
        {{"text", "More"}, {"items", json::array({{{"text", "Deep"}, {"items", json::array({{{"text", "Deeper"}}})}}})}},
        {{"rid", own}},
    })}}));
    ASSERT_EQ(outcome(f.call("plugin:menu|append", {{"rid", menu}, {"items", {{"text", "Later"}}}})), "ok null");
    ASSERT_EQ(outcome(f.call("plugin:menu|popup", {{"rid", menu}})), "ok null");
    ASSERT_EQ(outcome(f.call("plugin:resources|close", {{"rid", menu}})), "ok null");
  }
  EXPECT_EQ(table->size(), before + 1);
  EXPECT_EQ(outcome(f.call("plugin:menu|text", {{"rid", own}})), R"(ok "Mine")");

  // Made in one menu and put into a second: it stays while the second holds it.
  const ResourceId first = rid_of(f.call("plugin:menu|new", {{"items", {{"id", "shared"}, {"text", "Shared"}}}}));
  const ResourceId shared = f.call("plugin:menu|items", {{"rid", first}}).value.at(0).at("rid");
  const ResourceId second = rid_of(f.call("plugin:menu|new", {{"items", {{"rid", shared}}}}));
  ASSERT_EQ(outcome(f.call("plugin:resources|close", {{"rid", first}})), "ok null");
  EXPECT_EQ(outcome(f.call("plugin:menu|text", {{"rid", shared}})), R"(ok "Shared")");
  EXPECT_EQ(f.call("plugin:menu|items", {{"rid", second}}).value.at(0).at("id"), "shared");
  // Taken out of its menu, an item is the page's own: the menu's close leaves it.
  const ResourceId third = rid_of(f.call("plugin:menu|new", {{"items", {{"id", "taken"}, {"text", "Taken"}}}}));
  const ResourceId taken = f.call("plugin:menu|remove_at", {{"rid", third}, {"position", 0}}).value.at("rid");
  ASSERT_EQ(outcome(f.call("plugin:resources|close", {{"rid", third}})), "ok null");
  EXPECT_EQ(outcome(f.call("plugin:menu|text", {{"rid", taken}})), R"(ok "Taken")");

  // Refused half-way through the descriptor: the items made before the fault are gone again.
  const std::size_t kept = table->size();
  // The fault is in the second item's submenu, after "a" was accepted. In the append below, "c" is
  // good and the second element would put the menu into itself. Both calls must be undone as a
  // whole.
  EXPECT_FALSE(f.call("plugin:menu|new", {{"items", json::array({{{"text", "a"}},
                                                                  {{"text", "b"}, {"items", {{"kind", "radio"}}}}})}})
                   .ok);
  EXPECT_FALSE(f.call("plugin:menu|append", {{"rid", second}, {"items", json::array({{{"text", "c"}}, {{"rid", second}}})}})
                   .ok);
  EXPECT_EQ(table->size(), kept);
}

// The expected texts name the argument and, within a descriptor, the field at fault. An unknown
// icon id is different: the descriptor is well formed, so the error is about the resource and not
// about the arguments.
TEST_F(Menus, BadDescriptorsAndShapesAreRefused) {
  struct Case {
    json args;
    std::string outcome;
  } cases[] = {
      {{{"items", json::array({{{"kind", "radio"}}})}},
       "error invalid args `items` for command `new`: unknown item kind string \"radio\""},
      {{{"items", json::array({{{"text", 5}}})}},
       "error invalid args `items` for command `new`: `text`: invalid type: integer `5`, expected a string"},
      {{{"items", json::array({{{"item", "launch_rockets"}}})}},
       "error invalid args `items` for command `new`: `item`: unknown standard item string \"launch_rockets\""},
      {{{"items", json::array({{{"kind", "menu"}}})}},
       "error invalid args `items` for command `new`: unknown item kind string \"menu\""},
      {{{"items", json::array({{{"icon", 999999}}})}}, "error resource id 999999 is invalid"},
      {{{"items", 7}},
       "error invalid args `items` for command `new`: invalid type: integer `7`, expected an item descriptor or a sequence of them"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(f.call("plugin:menu|new", c.args)), c.outcome) << c.args.dump();

  // Nesting beyond the limit, in one descriptor and by appending a menu into itself.
  json deep = {{"id", "leaf"}, {"text", "leaf"}};
  // Wraps the leaf in 40 submenus, from the inside out, to pass the limit of 32.
  for (int i = 0; i < 40; ++i) deep = {{"text", "s"}, {"items", json::array({deep})}};
  EXPECT_EQ(outcome(f.call("plugin:menu|new", {{"items", json::array({deep})}})),
            "error invalid args `items` for command `new`: menus nest deeper than 32 levels");
  const ResourceId sub = rid_of(f.call("plugin:menu|new", {{"kind", "submenu"}, {"text", "S"}}));
  EXPECT_EQ(outcome(f.call("plugin:menu|append", {{"rid", sub}, {"items", {{"rid", sub}}}})),
            "error a menu cannot be put inside itself");
  // Both keys are granted in all_keys(), so the answer comes from the commands themselves and not
  // from a missing grant.
  for (const char* mac : {"set_as_help_menu_for_nsapp", "set_as_windows_menu_for_nsapp"})
    EXPECT_EQ(outcome(f.call(std::string("plugin:menu|") + mac, {{"rid", sub}})),
              std::string("error `") + mac + "` is not supported on this platform");
}

TEST_F(Menus, APageItemNamedLikeTheProgramsReachesOnlyThePage) {
  std::vector<std::string> program_heard;
  auto sub = f.app->on_menu_event([&](App&, const std::string& id) { program_heard.push_back(id); });
  // The program's item and the page's below share the id "menu_quit". Only the native id, which
  // the plugin gives to page items, can tell a choice of one from a choice of the other.
  ASSERT_TRUE(f.app->set_menu({MenuEntry::submenu("&File", {MenuEntry::item("menu_quit", "Quit")})}).has_value());

  const ResourceId menu = rid_of(f.call("plugin:menu|new", {{"onEvent", "__CHANNEL__:7"},
                                                              {"items", json::array({{{"id", "menu_quit"}, {"text", "Quit?"}},
                                                                                     {{"id", "menu_settings"}, {"text", "S"}}})}}));
  ASSERT_EQ(outcome(f.call("plugin:menu|popup", {{"rid", menu}, {"at", {{"x", 10}, {"y", 20}}}})), "ok null");
  const auto* shown = f.backend->window("main")->popup ? &*f.backend->window("main")->popup : nullptr;
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(f.backend->window("main")->popup_position, "10,20");
  ASSERT_EQ(shown->size(), 2u);
  // Tests choose an item by the id the backend was handed, as a user's click would; the page's own
  // id appears again only in the message it receives.
  const std::string native = (*shown)[0].id;
  EXPECT_TRUE(native.starts_with(page_item_prefix));
  EXPECT_EQ((*shown)[0].label, "Quit?");

  // The choice is made at once, but the message to the page goes out through the main loop, hence
  // the pump before looking.
  f.backend->choose_menu_item(native);
  f.backend->pump();
  EXPECT_TRUE(got(7, {{"id", "menu_quit"}}));
  EXPECT_TRUE(program_heard.empty());
  EXPECT_FALSE(f.backend->quit_called());

  // The program's own item still reaches the program, and never the page.
  f.backend->clear_requests();
  f.backend->choose_menu_item("menu_quit");
  EXPECT_EQ(program_heard, std::vector<std::string>{"menu_quit"});
  EXPECT_TRUE(f.evals().empty());
  // An id that looks like a page's but names nothing is dropped.
  f.backend->choose_menu_item(std::string(page_item_prefix) + "999999");
  EXPECT_TRUE(f.evals().empty());
  // The listener refers to `program_heard`, a local, while the application belongs to the fixture
  // and outlives this function. The subscription therefore ends here.
  sub.end();
}

// The menu reports on channel 1 and its second item on channel 2. The item's own channel replaces
// the menu's for that item, so one choice gives one message and channel 1 must not hear of "own".
TEST_F(Menus, CheckItemsFlipAndItemChannelsComeFirst) {
  const ResourceId menu = rid_of(f.call("plugin:menu|new", {{"onEvent", "__CHANNEL__:1"},
                                                              {"items", json::array({{{"kind", "check"}, {"id", "c"}, {"text", "C"}},
                                                                                     {{"id", "own"}, {"text", "Own"}, {"onEvent", "__CHANNEL__:2"}}})}}));
  ASSERT_EQ(outcome(f.call("plugin:menu|popup", {{"rid", menu}})), "ok null");
  EXPECT_EQ(f.backend->window("main")->popup_position, "pointer");
  // A copy of what was shown, taken before the choice: the check mark is still off in it, and the
  // ids stay usable whatever the backend holds later. The flip is read back from the item's
  // resource.
  const auto shown = *f.backend->window("main")->popup;
  EXPECT_EQ(shown[0].checked, std::optional<bool>(false));
  f.backend->choose_menu_item(shown[0].id);
  f.backend->choose_menu_item(shown[1].id);
  f.backend->pump();
  EXPECT_TRUE(got(1, {{"id", "c"}}));
  EXPECT_TRUE(got(2, {{"id", "own"}}));
  EXPECT_FALSE(got(1, {{"id", "own"}}));
  const ResourceId check = f.call("plugin:menu|items", {{"rid", menu}}).value[0]["rid"];
  EXPECT_EQ(outcome(f.call("plugin:menu|is_checked", {{"rid", check}})), "ok true");
}

// Where a context menu opens: {x, y} inside the window (fractions dropped), else at the pointer.
TEST_F(Menus, PopupPositionsAndTheirTexts) {
  const ResourceId menu = rid_of(f.call("plugin:menu|new", {{"items", json::array({{{"id", "a"}, {"text", "A"}}})}}));
  const std::string type = "error invalid args `at` for command `popup`: invalid type: ";
  const std::string value = "error invalid args `at` for command `popup`: invalid value: ";
  // Fractions are cut towards zero, so 1.9 gives 1 and -3.7 gives -3. The bounds belong to the
  // permitted range: ±1000000 is accepted and 1000001 refused. Fields other than x and y are
  // ignored, and a null `at` counts as none.
  struct Case {
    json at;
    std::string outcome, position;
  } cases[] = {
      {nullptr, "ok null", "pointer"},
      {{{"x", 10}, {"y", 20}}, "ok null", "10,20"},
      {{{"x", 1.9}, {"y", -3.7}, {"z", "ignored"}}, "ok null", "1,-3"},
      {{{"x", -1e6}, {"y", 1e6}}, "ok null", "-1000000,1000000"},
      {5, type + "integer `5`, expected a position {x, y}", ""},
      {json::array({1, 2}), type + "sequence, expected a position {x, y}", ""},
      {{{"x", 1}}, type + "map, expected a position {x, y}", ""},
      {{{"x", "1"}, {"y", 2}}, type + "map, expected a position {x, y}", ""},
      {{{"x", 1}, {"y", nullptr}}, type + "map, expected a position {x, y}", ""},
      {{{"x", 1e6 + 1}, {"y", 0}}, value + "map, expected a position inside the window", ""},
      {{{"x", 0}, {"y", -2e9}}, value + "map, expected a position inside the window", ""},
  };
  for (const auto& c : cases) {
    // Emptied before each call, so that a refused popup, which must not reach the window, leaves
    // the empty text expected for it and not the position of the case before.
    f.backend->window("main")->popup_position.clear();
    EXPECT_EQ(outcome(f.call("plugin:menu|popup", {{"rid", menu}, {"at", c.at}})), c.outcome) << c.at.dump();
    EXPECT_EQ(f.backend->window("main")->popup_position, c.position) << c.at.dump();
  }
}

TEST_F(Menus, WindowAndAppMenusFollowChangesAndGoWithTheirResource) {
  // The program's menu has to be in place first: it is what must come back once the page's menu is
  // closed.
  ASSERT_TRUE(f.app->set_menu({MenuEntry::submenu("&File", {MenuEntry::item("menu_quit", "Quit")})}).has_value());
  const ResourceId menu = rid_of(f.call("plugin:menu|new", {{"items", json::array({{{"text", "Page"}, {"items", json::array({{{"id", "a"}, {"text", "A"}}})}}})}}));
  ASSERT_EQ(outcome(f.call("plugin:menu|set_as_window_menu", {{"rid", menu}})), "ok null");
  ASSERT_TRUE(f.backend->window("main")->own_menu);
  EXPECT_EQ(f.backend->window("main")->own_menu->at(0).children.at(0).label, "A");
  EXPECT_FALSE(f.backend->window("settings")->own_menu);

  // A change to a shown menu shows at once.
  const json sub = f.call("plugin:menu|items", {{"rid", menu}}).value[0];
  const json a = f.call("plugin:menu|items", {{"rid", sub["rid"]}}).value[0];
  ASSERT_EQ(outcome(f.call("plugin:menu|set_text", {{"rid", a["rid"]}, {"text", "B"}})), "ok null");
  EXPECT_EQ(f.backend->window("main")->own_menu->at(0).children.at(0).label, "B");

  // The same menu is now shown at two places, as the bar of "main" and as the application's menu,
  // so the one close below has to clear both.
  ASSERT_EQ(outcome(f.call("plugin:menu|set_as_app_menu", {{"rid", menu}})), "ok null");
  EXPECT_EQ(f.backend->app_menu().at(0).label, "Page");
  // Closed: the window gets the application menu back, and the application its own menu.
  ASSERT_EQ(outcome(f.call("plugin:resources|close", {{"rid", menu}})), "ok null");
  EXPECT_FALSE(f.backend->window("main")->own_menu);
  EXPECT_EQ(f.backend->app_menu().at(0).label, "&File");

  const ResourceId def = rid_of(f.call("plugin:menu|create_default"));
  const json top = f.call("plugin:menu|items", {{"rid", def}}).value;
  // Stops the test when there are fewer than two entries, since indexing a const JSON array past
  // its end is undefined.
  ASSERT_GE(top.size(), 2u);
  EXPECT_EQ(top[1]["text"], "&Edit");
}

// --- where menus are shown ---

std::shared_ptr<plugins::MenuNode> node(plugins::MenuNode::Kind kind, std::string id,
                                           std::vector<std::shared_ptr<plugins::MenuNode>> items = {},
                                           std::optional<Channel> channel = std::nullopt) {
  auto n = std::make_shared<plugins::MenuNode>();
  n->kind = kind;
  // `id` is copied here and moved on the next line, in that order; the text is the same as the id.
  n->id = id;
  n->text = std::move(id);
  n->items = std::move(items);
  n->channel = std::move(channel);
  return n;
}

Channel channel(std::uint32_t id) { return Channel("main", "doc-1", id); }

// An apply that keeps what it was handed (nullopt: taken away) and fails while `refuse` is set.
struct Applied {
  // Every call in order, the refused ones included: an entry is recorded before the refusal, so a
  // test can look up the ids that were handed out in a failed show.
  std::vector<std::optional<std::vector<MenuEntry>>> calls;
  bool refuse = false;
  plugins::MenuPlacements::Apply apply() {
    // The function refers to this object, so an Applied must stay where it is, neither moved nor
    // destroyed, while the placements may still call it.
    return [this](const std::optional<std::vector<MenuEntry>>& entries) -> support::Result<void> {
      calls.push_back(entries);
      if (refuse) return support::fail("refused");
      return {};
    };
  }
  // Needs at least one call, and the latest must have brought entries and not taken the menu away.
  const std::vector<MenuEntry>& last() const { return *calls.back(); }
};

// The page's id and channel a native id stands for ("none" when it stands for nothing).
std::string target(const plugins::MenuPlacements& placements, const std::string& native) {
  // Gives the page's id, followed by "@" and the channel's number when there is one: "own@2" for
  // the item `own` on channel 2, "a" for an item without a channel anywhere above it.
  const auto item = placements.item(native);
  if (!item) return "none";
  return item->node->id + (item->channel ? "@" + std::to_string(item->channel->id()) : "");
}

TEST(MenuPlacements, ItemsAnswerWithTheirNearestChannelUntilTheirPlaceIsShownAgain) {
  using Kind = plugins::MenuNode::Kind;
  // `plain` has no channel and answers on the root's, 1. `own` has 2 itself. `deep` has none but
  // sits in a submenu with 3, which is nearer than the root.
  auto plain = node(Kind::normal, "plain");
  auto own = node(Kind::check, "own", {}, channel(2));
  auto deep = node(Kind::icon, "deep");
  auto about = node(Kind::predefined, "");
  about->item = StandardItem::about;
  auto root = node(Kind::menu, "root",
                   {plain, own, node(Kind::separator, ""), node(Kind::submenu, "sub", {deep}, channel(3)), about},
                   channel(1));
  plugins::MenuPlacements placements;
  // Set before the menu is shown, because the entries handed over carry a copy: the item `about`
  // names neither program nor version itself.
  placements.set_about("Velvix", "1.2.3");
  Applied bar;
  ASSERT_TRUE(placements.show("window:main", root, bar.apply()));
  ASSERT_EQ(bar.calls.size(), 1u);
  const auto first = bar.last();
  ASSERT_EQ(first.size(), 5u);
  EXPECT_EQ(first[4].about.name, std::optional<std::string>("Velvix"));
  EXPECT_EQ(first[4].about.version, std::optional<std::string>("1.2.3"));
  const std::vector<std::string> shown{first[0].id, first[1].id, first[3].children.at(0).id};
  EXPECT_EQ(target(placements, shown[0]), "plain@1");
  EXPECT_EQ(target(placements, shown[1]), "own@2");
  EXPECT_EQ(target(placements, shown[2]), "deep@3");

  // Shown once elsewhere: ids of its own; shown again at its place: the place's old ids name nothing.
  const auto popup = placements.show_once("popup:main", root);
  placements.refresh();
  ASSERT_EQ(bar.calls.size(), 2u);
  for (const auto& id : shown) EXPECT_EQ(target(placements, id), "none") << id;
  EXPECT_EQ(target(placements, bar.last()[0].id), "plain@1");
  EXPECT_EQ(target(placements, popup.at(0).id), "plain@1");
  // An item that has gone answers no more; a forgotten place's items neither.
  root->items.erase(root->items.begin());
  plain.reset();
  EXPECT_EQ(target(placements, popup.at(0).id), "none");
  EXPECT_EQ(target(placements, popup.at(1).id), "own@2");
  placements.forget("popup:main");
  EXPECT_EQ(target(placements, popup.at(1).id), "none");
  EXPECT_EQ(target(placements, bar.last()[1].id), "own@2");
}

// A failed show is final for its place: the new menu does not take hold and the one before it is
// gone as well, so neither set of ids answers. A failed refresh is not: the place stays registered
// and the next refresh tries again.
TEST(MenuPlacements, AFailedShowLeavesNothingAtItsPlaceAndAFailedRefreshKeepsThePlace) {
  using Kind = plugins::MenuNode::Kind;
  auto before = node(Kind::menu, "before", {node(Kind::normal, "b")});
  auto root = node(Kind::menu, "root", {node(Kind::normal, "a")});
  plugins::MenuPlacements placements;
  Applied earlier, refused, app;
  ASSERT_TRUE(placements.show("tray:t", before, earlier.apply()));
  refused.refuse = true;
  const auto shown = placements.show("tray:t", root, refused.apply());
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().text, "refused");
  EXPECT_EQ(target(placements, refused.last().at(0).id), "none");
  EXPECT_EQ(target(placements, earlier.last().at(0).id), "none");

  ASSERT_TRUE(placements.show("app", root, app.apply()));
  app.refuse = true;
  // The second of three calls of app's function, refused; the third, from the next refresh,
  // succeeds, and its ids are the ones that answer.
  placements.refresh();
  app.refuse = false;
  placements.refresh();
  EXPECT_EQ(app.calls.size(), 3u);
  EXPECT_EQ(target(placements, app.last().at(0).id), "a");
  // Neither the replaced menu nor the refused one is shown again.
  EXPECT_EQ(earlier.calls.size(), 1u);
  EXPECT_EQ(refused.calls.size(), 1u);
}

TEST(MenuPlacements, AClosedRootIsTakenAwayFromEveryPlaceShowingItAndNowhereElse) {
  using Kind = plugins::MenuNode::Kind;
  auto root = node(Kind::menu, "root", {node(Kind::normal, "a")});
  auto other = node(Kind::menu, "other", {node(Kind::normal, "b")});
  plugins::MenuPlacements placements;
  Applied bar, app, tray;
  ASSERT_TRUE(placements.show("window:main", root, bar.apply()));
  ASSERT_TRUE(placements.show("app", root, app.apply()));
  ASSERT_TRUE(placements.show("tray:t", other, tray.apply()));
  const auto popup = placements.show_once("popup:main", root);

  // The root is recognised as an object, not by its id. Both places showing it get a second call,
  // without entries, and the popup has nothing to call but loses its ids too. The tray shows
  // another root and is left alone; the refresh below brings it its second call.
  placements.closed(*root);
  for (const Applied* gone : {&bar, &app}) {
    ASSERT_EQ(gone->calls.size(), 2u);
    EXPECT_FALSE(gone->calls.back().has_value());
  }
  for (const auto& id : {bar.calls.front()->at(0).id, app.calls.front()->at(0).id, popup.at(0).id})
    EXPECT_EQ(target(placements, id), "none");
  EXPECT_EQ(target(placements, tray.last().at(0).id), "b");
  placements.refresh();
  EXPECT_EQ(bar.calls.size(), 2u);
  EXPECT_EQ(app.calls.size(), 2u);
  EXPECT_EQ(tray.calls.size(), 2u);
}

// Deeper levels than a menu may nest are left out when it is shown.
TEST(MenuPlacements, ADeepMenuIsShownToItsDepthLimit) {
  using Kind = plugins::MenuNode::Kind;
  auto deepest = node(Kind::normal, "leaf");
  auto level = deepest;
  for (int i = 0; i < 40; ++i) level = node(Kind::submenu, "s", {level});
  plugins::MenuPlacements placements;
  const auto entries = placements.entries("popup:main", *node(Kind::menu, "root", {level}));
  std::size_t depth = 0;
  // Goes down through the first child and counts the lists that are not empty. Uncut, there would
  // be 41: the root's list, one for each of the 39 submenus below the first, and the leaf's.
  for (const auto* e = &entries; !e->empty(); e = &e->at(0).children) ++depth;
  EXPECT_EQ(depth, plugins::max_menu_depth);
}

// --- trays ---

TEST_F(Menus, PageTraysLiveInTheirOwnSpace) {
  // A tray of the program under a plain id. The page can neither find nor remove it, yet cannot
  // take its id for a tray of its own either.
  TrayConfig program;
  program.id = "velvix-tray";
  program.tooltip = "Velvix tray";
  ASSERT_TRUE(f.app->create_tray(program, {}, {}).has_value());
  EXPECT_EQ(outcome(f.call("plugin:tray|get_by_id", {{"id", "velvix-tray"}})), "ok null");
  EXPECT_EQ(outcome(f.call("plugin:tray|remove_by_id", {{"id", "velvix-tray"}})), "error tray icon `velvix-tray` not found");
  EXPECT_EQ(outcome(f.call("plugin:tray|new", {{"id", "velvix-tray"}})), "error a tray icon with id `velvix-tray` already exists");
  EXPECT_EQ(f.backend->trays().size(), 1u);
  EXPECT_EQ(f.backend->trays().at("velvix-tray").tooltip, "Velvix tray");

  const ResourceId icon = rid_of(f.call("plugin:image|new", {{"rgba", json::array({9, 9, 9, 255})}, {"width", 1}, {"height", 1}}));
  const ResourceId menu = rid_of(f.call("plugin:menu|new", {{"onEvent", "__CHANNEL__:4"}, {"items", json::array({{{"id", "tray_quit"}, {"text", "Hi"}}})}}));
  const Reply made = f.call("plugin:tray|new", {{"id", "mine"}, {"icon", icon}, {"menu", menu}, {"tooltip", "Mine"}, {"onEvent", "__CHANNEL__:3"}});
  // The first twelve characters are compared because the reply goes on with a resource id, whose
  // number the test does not fix. "id" comes first since the keys are sorted.
  ASSERT_EQ(outcome(made).substr(0, 12), "ok {\"id\":\"mi");
  const ResourceId tray = made.value["rid"];
  // The native id is the page's with "page-tray:" in front, which keeps it apart from the
  // program's ids in the backend's table.
  const TrayConfig& native = f.backend->trays().at("page-tray:mine");
  EXPECT_EQ(native.tooltip, "Mine");
  EXPECT_EQ(native.icon.rgba, (std::vector<std::uint8_t>{9, 9, 9, 255}));
  ASSERT_EQ(native.menu.size(), 1u);
  EXPECT_TRUE(native.menu[0].id.starts_with(page_item_prefix));

  EXPECT_EQ(f.call("plugin:tray|get_by_id", {{"id", "mine"}}).value["rid"], tray);
  EXPECT_EQ(outcome(f.call("plugin:tray|get_by_id", {{"id", "mine"}}, workspace_page, "settings")), "ok null");
  EXPECT_EQ(outcome(f.call("plugin:tray|set_tooltip", {{"rid", tray}, {"tooltip", "Changed"}})), "ok null");
  EXPECT_EQ(outcome(f.call("plugin:tray|set_visible", {{"rid", tray}, {"visible", false}})), "ok null");
  EXPECT_EQ(f.backend->trays().at("page-tray:mine").tooltip, "Changed");
  EXPECT_FALSE(f.backend->trays().at("page-tray:mine").visible);
  // A change of the menu reaches the tray.
  const ResourceId item = f.call("plugin:menu|items", {{"rid", menu}}).value[0]["rid"];
  ASSERT_EQ(outcome(f.call("plugin:menu|set_text", {{"rid", item}, {"text", "Hello"}})), "ok null");
  EXPECT_EQ(f.backend->trays().at("page-tray:mine").menu.at(0).label, "Hello");

  f.backend->tray_event("page-tray:mine", TrayEvent{TrayEvent::Kind::click, TrayEvent::Button::left, TrayEvent::State::up, {5, 6}});
  // The item's id is read from the tray at this moment. Changing the text showed the menu again,
  // and ids from an earlier showing no longer name anything.
  f.backend->choose_tray_item("page-tray:mine", f.backend->trays().at("page-tray:mine").menu.at(0).id);
  f.backend->pump();
  EXPECT_TRUE(got(3, {{"type", "click"}, {"id", "mine"}, {"button", "left"}, {"buttonState", "up"}, {"position", {{"x", 5}, {"y", 6}}}}));
  EXPECT_TRUE(got(4, {{"id", "tray_quit"}}));
  EXPECT_FALSE(f.backend->quit_called());

  // The program's tray is untouched by all of it; the page's goes with its window.
  EXPECT_EQ(f.backend->trays().at("velvix-tray").tooltip, "Velvix tray");
  // The tray belongs to the window whose page made it and goes with it, although "settings" is
  // still open and the application runs on.
  f.backend->user_close("main");
  EXPECT_FALSE(f.backend->trays().contains("page-tray:mine"));
  EXPECT_TRUE(f.backend->trays().contains("velvix-tray"));
}

// Both ways of removal must end in the same state: the native tray gone, its resource id invalid
// and its name free. A name that stayed taken would make the second "new" fail.
TEST_F(Menus, TrayRemovedByIdOrCloseAndItsIdFreedAgain) {
  const ResourceId tray = rid_of(f.call("plugin:tray|new", {{"id", "t"}}));
  EXPECT_EQ(outcome(f.call("plugin:tray|new", {{"id", "t"}})), "error a tray icon with id `t` already exists");
  EXPECT_EQ(outcome(f.call("plugin:tray|remove_by_id", {{"id", "t"}})), "ok null");
  EXPECT_FALSE(f.backend->trays().contains("page-tray:t"));
  EXPECT_EQ(outcome(f.call("plugin:tray|set_title", {{"rid", tray}, {"title", "x"}})),
            "error resource id " + std::to_string(tray) + " is invalid");
  const ResourceId again = rid_of(f.call("plugin:tray|new", {{"id", "t"}, {"title", "T"}}));
  EXPECT_EQ(f.backend->trays().at("page-tray:t").title, "T");
  EXPECT_EQ(outcome(f.call("plugin:resources|close", {{"rid", again}})), "ok null");
  EXPECT_TRUE(f.backend->trays().empty());
  EXPECT_EQ(outcome(f.call("plugin:tray|new", {{"onEvent", "nope"}})),
            "error invalid args `onEvent` for command `new`: invalid value: string \"nope\", expected a channel (\"__CHANNEL__:<id>\")");
}

// An application whose only plugin is the tray: no menu plugin. Calls reach the tray's
// commands directly, as calls of window "main".
struct TrayAlone {
  // Both pointers are taken before ownership moves into the builder and then the application, so
  // they are valid as long as `app` holds its state.
  headless::HeadlessBackend* backend = nullptr;
  Plugin* tray = nullptr;
  std::optional<App> app;

  TrayAlone() {
    auto b = std::make_unique<headless::HeadlessBackend>();
    backend = b.get();
    auto t = plugins::make_tray();
    tray = t.get();
    // A bare builder, unlike the default one in Fixture, which brings the other plugins along.
    Builder builder(std::move(b));
    builder.plugin(std::move(t));
    auto built = std::move(builder).build(test_context());
    EXPECT_TRUE(built.has_value());
    app = *built;
    EXPECT_TRUE(app->run().has_value());
  }

  std::string call(const std::string& command, json args) {
    // Takes the place of the bridge: the call is described by hand, so no key or grant is
    // involved, and the resources belong to "main".
    CallInfo info;
    info.key = "plugin:tray|" + command;
    info.command = command;
    info.args = std::move(args);
    info.window = info.webview = "main";
    std::optional<Reply> got;
    for (Command& c : tray->commands())
      if (c.name == command) {
        // The reply function refers to the local `got`, and nothing is pumped here. The commands
        // used must therefore answer before run() returns; an unknown name, or a command that does
        // not answer, gives "no answer".
        Invoke invoke(*app, info, [&](Reply r) { got = std::move(r); });
        c.run(invoke);
      }
    return got ? outcome(*got) : "no answer";
  }
};

TEST(TrayWithoutMenus, CommandsThatNeedMenusSaySoAndTheRestWork) {
  TrayAlone t;
  const std::string missing = "error the menu plugin is not installed";
  // The number 1 names no menu, but the missing plugin is reported first. The tray must not have
  // been made by then, which the next line checks.
  EXPECT_EQ(t.call("new", {{"id", "m"}, {"menu", 1}}), missing);
  EXPECT_FALSE(t.backend->trays().contains("page-tray:m"));

  const std::string made = t.call("new", {{"id", "t"}});
  ASSERT_EQ(made.substr(0, 3), "ok ") << made;
  const ResourceId tray = json::parse(made.substr(3))["rid"];
  // Taking a menu away with null needs the menu plugin as much as setting one.
  for (const json& menu : {json(1), json(nullptr)})
    EXPECT_EQ(t.call("set_menu", {{"rid", tray}, {"menu", menu}}), missing) << menu;
  // An unknown tray is reported before the missing plugin; tray + 1 is an id that was not given
  // out.
  EXPECT_EQ(t.call("set_menu", {{"rid", tray + 1}, {"menu", nullptr}}),
            "error resource id " + std::to_string(tray + 1) + " is invalid");

  EXPECT_EQ(t.call("set_title", {{"rid", tray}, {"title", "T"}}), "ok null");
  EXPECT_EQ(t.backend->trays().at("page-tray:t").title, "T");
  // Removed without a menu plugin to tell, and its id free again.
  EXPECT_EQ(t.call("remove_by_id", {{"id", "t"}}), "ok null");
  EXPECT_TRUE(t.backend->trays().empty());
  EXPECT_EQ(t.call("new", {{"id", "t"}}).substr(0, 3), "ok ");
}

}  // namespace
}  // namespace fw::testing
