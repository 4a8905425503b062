#include "framework/plugins/image.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "framework/plugins/path.hpp"
#include "support/fs/confine.hpp"
#include "support/glib/owned.hpp"

namespace fw::plugins {
namespace images {
namespace {

namespace fs = std::filesystem;
using support::fail;

std::string dims(std::uint64_t w, std::uint64_t h) { return std::to_string(w) + "x" + std::to_string(h); }

support::Result<void> check_size(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return fail("image width and height must be at least 1");
  // Each side is checked first, so the product cannot overflow.
  if (width > max_side || height > max_side || width * height > max_pixels)
    return fail("image of " + dims(width, height) + " pixels is too large (at most " + std::to_string(max_pixels) +
                " pixels and " + std::to_string(max_side) + " on a side)");
  return {};
}

std::string quoted(const std::string& s) { return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

using support::fs::normal;
using support::fs::within;

struct Prepared {
  bool too_large = false;
  std::string error;
  int rows = 0;  // how far down the decoder has written pixels
};

void on_area_updated(GdkPixbufLoader* /*loader*/, gint /*x*/, gint y, gint /*width*/, gint height, gpointer data) {
  auto& p = *static_cast<Prepared*>(data);
  p.rows = std::max(p.rows, y + height);
}

void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
  auto& p = *static_cast<Prepared*>(data);
  auto ok = check_size(static_cast<std::uint64_t>(std::max(width, 0)), static_cast<std::uint64_t>(std::max(height, 0)));
  if (ok) return;
  p.too_large = true;
  p.error = ok.error().text;
  // A size of zero makes the decoders stop with an error instead of taking the pixel memory.
  gdk_pixbuf_loader_set_size(loader, 0, 0);
}

// The pixbuf's pixels as tight RGBA rows.
Image to_image(GdkPixbuf* pixbuf) {
  Image out;
  out.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf));
  out.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf));
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  out.rgba.resize(std::size_t{out.width} * out.height * 4);
  std::uint8_t* dst = out.rgba.data();
  for (std::uint32_t y = 0; y < out.height; ++y) {
    const guint8* row = pixels + stride * y;
    for (std::uint32_t x = 0; x < out.width; ++x) {
      const guint8* px = row + static_cast<std::size_t>(x) * static_cast<std::size_t>(channels);
      *dst++ = px[0];
      *dst++ = px[1];
      *dst++ = px[2];
      *dst++ = alpha ? px[3] : 255;
    }
  }
  return out;
}

// Some decoders take memory for what a header declares before they report the image's size (or
// take the whole image first): a BMP's info header and the gap before its pixels, an icon's image
// and palette (also as an animated cursor's frame), an XPM's colours and pixels. Declared sizes
// the data cannot hold are refused before decoding. Pixel rows that are not run-length encoded
// must all be in the data; encoded ones are bounded by the pixel limit.
std::uint32_t le(std::span<const std::uint8_t> b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
  return v;
}

bool bmp_declares_more_than_given(std::span<const std::uint8_t> b) {
  if (b.size() < 18 || b[0] != 'B' || b[1] != 'M') return false;
  const std::uint64_t info = le(b, 14, 4), pixels_at = le(b, 10, 4);
  if (14 + info > b.size() || pixels_at > b.size()) return true;
  // Headers of other sizes the decoder refuses itself.
  if (info != 12 && info != 40 && info != 52 && info != 56 && info != 64 && info != 108 && info != 124) return false;
  const bool os2 = info == 12;
  const std::int64_t width = os2 ? static_cast<std::int16_t>(le(b, 18, 2)) : static_cast<std::int32_t>(le(b, 18, 4));
  const std::int64_t height = os2 ? static_cast<std::int16_t>(le(b, 20, 2)) : static_cast<std::int32_t>(le(b, 22, 4));
  const std::uint32_t depth = le(b, os2 ? 24 : 28, 2), compression = os2 ? 0 : le(b, 30, 4);
  // The palette of a depth up to 8: the decoder takes four bytes for each colour the header says
  // it uses (32-bit arithmetic there: 0xbbbbbbbb colours ask for 4 GB) before reading any of them.
  const std::uint64_t colours = os2 || depth > 8 ? 0 : le(b, 46, 4);
  if (colours * 4 > b.size() - 14 - info) return true;
  if (width <= 0 || height == 0 || depth == 0 || depth > 32 || (compression != 0 && compression != 3)) return false;
  const std::uint64_t row = (static_cast<std::uint64_t>(width) * depth + 31) / 32 * 4;
  const auto rows = static_cast<std::uint64_t>(height < 0 ? -height : height);
  return rows > (b.size() - 14 - info) / row;
}

bool ico_declares_more_than_given(std::span<const std::uint8_t> b) {
  if (b.size() < 6 || le(b, 0, 2) != 0 || (le(b, 2, 2) != 1 && le(b, 2, 2) != 2)) return false;
  const std::size_t count = le(b, 4, 2);
  for (std::size_t i = 0; i < count && 6 + 16 * (i + 1) <= b.size(); ++i) {
    const std::uint64_t at = le(b, 6 + 16 * i + 12, 4);
    if (at + 40 > b.size()) return true;
    const auto dib = static_cast<std::size_t>(at);
    if (le(b, dib + 16, 4) != 0) continue;  // compressed: the decoder skips it
    // The image's rows (half the height: the mask follows) after its palette.
    const std::uint64_t palette = std::uint64_t{le(b, dib + 32, 4)} * 4, depth = le(b, dib + 14, 2);
    const auto width = static_cast<std::uint64_t>(std::abs(std::int64_t{static_cast<std::int32_t>(le(b, dib + 4, 4))}));
    const auto height = static_cast<std::uint64_t>(std::abs(std::int64_t{static_cast<std::int32_t>(le(b, dib + 8, 4))}) / 2);
    const std::uint64_t row = depth == 0 || depth > 32 ? 0 : ((width == 0 ? 256 : width) * depth + 31) / 32 * 4;
    if (at + 40 + palette > b.size() || (row != 0 && (height == 0 ? 256 : height) > (b.size() - at - 40 - palette) / row))
      return true;
  }
  return false;
}

// An animated cursor's frames are icons, each decoded as one. Every "icon" chunk header the data
// holds is looked at, wherever it is: the decoder's walk through the chunks is its own.
bool ani_declares_more_than_given(std::span<const std::uint8_t> b) {
  const std::string_view text(reinterpret_cast<const char*>(b.data()), b.size());
  if (b.size() < 12 || !text.starts_with("RIFF") || text.substr(8, 4) != "ACON") return false;
  for (std::size_t at = text.find("icon", 12); at != std::string_view::npos; at = text.find("icon", at + 1)) {
    if (at + 8 > b.size()) break;
    const std::size_t size = std::min<std::size_t>(le(b, at + 4, 4), b.size() - at - 8);
    if (ico_declares_more_than_given(b.subspan(at + 8, size))) return true;
  }
  return false;
}

// The header string as the XPM decoder finds it: after the word XPM, the first string after the
// opening brace, outside comments (a '/' not starting a comment takes the next character with it,
// as there). Its numbers, read as by sscanf, are width, height, colours and characters a pixel.
bool xpm_declares_more_than_given(std::span<const std::uint8_t> b) {
  const std::string_view text(reinterpret_cast<const char*>(b.data()), b.size());
  if (!text.starts_with("/* XPM */")) return false;
  std::size_t at = 6;
  auto seek = [&](char c) {
    while (at < text.size()) {
      const char got = text[at++];
      if (got == c) return true;
      if (got != '/') continue;
      if (at == text.size()) return false;
      if (text[at++] != '*') continue;
      at = text.find("*/", at);
      if (at == std::string_view::npos) return false;
      at += 2;
    }
    return false;
  };
  if (!seek('{') || !seek('"')) return false;
  std::uint64_t v[4] = {};
  for (auto& n : v) {
    while (at < text.size() && std::string_view(" \t\n\v\f\r").find(text[at]) != std::string_view::npos) ++at;
    if (at < text.size() && text[at] == '+') ++at;
    const auto [next, error] = std::from_chars(text.data() + at, text.data() + text.size(), n);
    if (error == std::errc::result_out_of_range) return true;
    if (error != std::errc{} || n == 0) return false;  // the decoder refuses it
    at = static_cast<std::size_t>(next - text.data());
  }
  const auto [width, height, colours, chars] = v;
  if (width > b.size() || colours > b.size() || chars > b.size()) return true;
  return colours * chars > b.size() || height > b.size() / (width * chars);
}

bool declares_more_than_given(std::span<const std::uint8_t> b) {
  return bmp_declares_more_than_given(b) || ico_declares_more_than_given(b) || ani_declares_more_than_given(b) ||
         xpm_declares_more_than_given(b);
}

}  // namespace

support::Result<Image> from_rgba(std::vector<std::uint8_t> rgba, std::uint64_t width, std::uint64_t height) {
  SUPPORT_TRY(check_size(width, height));
  const std::uint64_t expected = width * height * 4;
  if (rgba.size() != expected)
    return fail("expected " + std::to_string(expected) + " bytes of RGBA for a " + dims(width, height) + " image, got " +
                std::to_string(rgba.size()));
  return Image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), std::move(rgba)};
}

support::Result<Image> decode(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return fail("image data is empty");
  if (bytes.size() > max_encoded_bytes)
    return fail("image data is larger than " + std::to_string(max_encoded_bytes) + " bytes");
  if (declares_more_than_given(bytes)) return fail("cannot decode image: the data ends early");
  const auto loader = support::glib::Object<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
  Prepared prepared;
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &prepared);
  g_signal_connect(loader.get(), "area-updated", G_CALLBACK(on_area_updated), &prepared);
  support::glib::OutPtr<GError> error;
  // In pieces, so a refused size stops the decoder at the next piece at the latest.
  constexpr std::size_t piece = 64 * 1024;
  bool ok = true;
  for (std::size_t at = 0; ok && at < bytes.size() && !prepared.too_large; at += piece)
    ok = gdk_pixbuf_loader_write(loader.get(), bytes.data() + at, std::min(piece, bytes.size() - at), error.out());
  if (ok && !prepared.too_large) ok = gdk_pixbuf_loader_close(loader.get(), error.out());
  std::string reason = error ? error->message : "";
  g_signal_handlers_disconnect_by_data(loader.get(), &prepared);
  if (!ok || prepared.too_large) gdk_pixbuf_loader_close(loader.get(), nullptr);  // one dropped open warns
  if (prepared.too_large) return fail(prepared.error);
  if (!ok) return fail("cannot decode image: " + (reason.empty() ? std::string("not an image") : reason));
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pixbuf) return fail("cannot decode image: not an image");
  SUPPORT_TRY(check_size(static_cast<std::uint64_t>(gdk_pixbuf_get_width(pixbuf)),
                         static_cast<std::uint64_t>(gdk_pixbuf_get_height(pixbuf))));
  // Some decoders accept data that ends early and leave the rest of the image blank.
  if (prepared.rows < gdk_pixbuf_get_height(pixbuf)) return fail("cannot decode image: the data ends early");
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || gdk_pixbuf_get_n_channels(pixbuf) < 3)
    return fail("cannot decode image: unsupported pixel format");
  return to_image(pixbuf);
}

support::Result<fs::path> confine(const std::string& given, const std::vector<fs::path>& roots) {
  const fs::path raw(given);
  if (given.find('\0') != std::string::npos || !raw.is_absolute())
    return fail("image path " + quoted(given) + " is not absolute");
  const fs::path candidate = raw.lexically_normal();
  std::vector<fs::path> normal_roots;
  for (const auto& r : roots) normal_roots.push_back(normal(r));
  if (std::ranges::none_of(normal_roots, [&](const fs::path& r) { return within(candidate, r); }))
    return fail("image path " + quoted(given) + " is outside the application's folders");
  const auto inside = support::fs::within_after_links(candidate, normal_roots);
  if (!inside) return fail("cannot read image " + quoted(given) + ": " + inside.error().text);
  if (!*inside)
    return fail("image path " + quoted(given) + " leads outside the application's folders through a symbolic link");
  std::error_code error;
  const fs::path real = fs::weakly_canonical(candidate, error);
  if (error) return fail("cannot read image " + quoted(given) + ": " + error.message());
  return real;
}

std::vector<fs::path> allowed_folders(std::string_view identifier) {
  std::vector<fs::path> out;
  for (const char* name : {"appData", "appConfig", "appCache", "resource"})
    if (auto folder = paths::base_directory(name, identifier)) out.emplace_back(*folder);
  return out;
}

}  // namespace images

namespace {

using nlohmann::json;

struct NewArgs {
  images::Bytes rgba;
  std::uint64_t width = 0, height = 0;
  static constexpr auto fields =
      std::tuple{arg("rgba", &NewArgs::rgba), arg("width", &NewArgs::width), arg("height", &NewArgs::height)};
};
struct BytesArgs {
  images::Bytes bytes;
  static constexpr auto fields = std::tuple{arg("bytes", &BytesArgs::bytes)};
};
struct PathArgs {
  std::string path;
  static constexpr auto fields = std::tuple{arg("path", &PathArgs::path)};
};
struct RidArgs {
  ResourceId rid = 0;
  static constexpr auto fields = std::tuple{arg("rid", &RidArgs::rid)};
};

CommandResult keep(Invoke& call, support::Result<Image> image) {
  SUPPORT_TRY(image);
  return call.app().resources(call.window_label())->add(std::make_shared<ImageResource>(std::move(*image)));
}

// The whole file, refused beyond the size limit without reading it all.
support::Result<std::vector<std::uint8_t>> read_limited(const std::filesystem::path& path, const std::string& given) {
  auto failed = [&](int err) {
    return support::fail("cannot read image " + images::quoted(given) + ": " + std::strerror(err));
  };
  // `path` has no symbolic links left in it: one put in its place meanwhile is not followed.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return failed(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return failed(errno);
  if (!S_ISREG(st.st_mode)) return failed(EISDIR);
  std::vector<std::uint8_t> out;
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno);
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > images::max_encoded_bytes)
      return support::fail("image data is larger than " + std::to_string(images::max_encoded_bytes) + " bytes");
    out.insert(out.end(), buffer, buffer + n);
  }
  return out;
}

class ImagePlugin final : public Plugin {
 public:
  std::string_view name() const override { return "image"; }

  CommandTable commands() override {
    return {
        command("new", [](Invoke& call, NewArgs a) -> CommandResult {
          return keep(call, images::from_rgba(std::move(a.rgba.data), a.width, a.height));
        }),
        runtime_command("from_bytes", [](Invoke& call, BytesArgs a) -> CommandResult {
          return keep(call, images::decode(a.bytes.data));
        }),
        runtime_command("from_path", [](Invoke& call, PathArgs a) -> CommandResult {
          SUPPORT_TRY_ASSIGN(auto path, images::confine(a.path, images::allowed_folders(call.app().context().identifier)));
          SUPPORT_TRY_ASSIGN(auto bytes, read_limited(path, a.path));
          return keep(call, images::decode(bytes));
        }),
        command("rgba", [](Invoke& call, RidArgs a) -> CommandResult {
          SUPPORT_TRY_ASSIGN(auto image, image_of(call, a.rid));
          return json(image.rgba);
        }),
        command("size", [](Invoke& call, RidArgs a) -> CommandResult {
          SUPPORT_TRY_ASSIGN(auto image, image_of(call, a.rid));
          return json{{"width", image.width}, {"height", image.height}};
        }),
    };
  }
};

}  // namespace

support::Result<Image> image_of(Invoke& call, ResourceId rid) {
  SUPPORT_TRY_ASSIGN(auto resource, call.app().resources(call.window_label())->get_as<ImageResource>(rid));
  return resource->image();
}

std::unique_ptr<Plugin> make_image() { return std::make_unique<ImagePlugin>(); }

}  // namespace fw::plugins

support::Result<fw::plugins::images::Bytes> support::json_args::Decode<fw::plugins::images::Bytes>::from(
    const nlohmann::json& value) {
  if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
  fw::plugins::images::Bytes out;
  out.data.reserve(value.size());
  for (const auto& element : value) {
    if (element.is_number_unsigned() && element.get<std::uint64_t>() <= 255) {
      out.data.push_back(static_cast<std::uint8_t>(element.get<std::uint64_t>()));
      continue;
    }
    if (element.is_number_integer()) return fail(invalid_value(element, "u8"));
    return fail(invalid_type(element, "u8"));
  }
  return out;
}
