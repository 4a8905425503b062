// Draws the Velvix icon at build time: a rounded square with a violet gradient and a white "V".
//   icongen RGBA_INC OUT_DIR         the 32x32 window icon as raw RGBA (a C++ array include) and
//                                    OUT_DIR/32x32.png, 128x128.png, 128x128@2x.png
//   icongen --hicolor NAME OUT_DIR   a hicolor icon-theme tree for the desktop entry:
//                                    OUT_DIR/<n>x<n>/apps/NAME.png for n in 16 24 32 48 64 128 256 512,
//                                    and OUT_DIR/scalable/apps/NAME.svg (the same drawing as vectors)
#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

// Draws one icon, a rounded square with a V on it, and writes it as PNG files, an SVG file or a
// text list of pixel values. The drawing code takes its measures as fractions of the size and
// serves both the raster and the vector surfaces, so the outputs share one geometry. The entry
// point either builds the icon-theme tree or writes three PNGs and then the pixel list, and
// returns 2 for wrong usage and 1 when an output cannot be written.
void draw(cairo_t* cr, double size) {
  const double r = size * 0.22;
  // Starts without a current point, so no stray line leads into the first arc. Cairo joins each
  // further arc to the last with a straight edge; y grows downwards, so -M_PI / 2 points up and
  // the corners run clockwise from the top right.
  cairo_new_sub_path(cr);
  cairo_arc(cr, size - r, r, r, -M_PI / 2, 0);
  cairo_arc(cr, size - r, size - r, r, 0, M_PI / 2);
  cairo_arc(cr, r, size - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_pattern_t* grad = cairo_pattern_create_linear(0, 0, size, size);
  cairo_pattern_add_color_stop_rgb(grad, 0, 0.55, 0.36, 0.96);  // #8b5cf6
  cairo_pattern_add_color_stop_rgb(grad, 1, 0.31, 0.27, 0.90);  // #4f46e5
  cairo_set_source(cr, grad);
  cairo_fill(cr);
  // The context holds its own reference to the pattern, so this releases only the one held here.
  cairo_pattern_destroy(grad);

  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, size * 0.13);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  // At size 32 the V runs from (8.64, 9.6) down to (16, 23.04) and up to (23.36, 9.6), with a
  // stroke 4.16 wide.
  cairo_move_to(cr, size * 0.27, size * 0.30);
  cairo_line_to(cr, size * 0.50, size * 0.72);
  cairo_line_to(cr, size * 0.73, size * 0.30);
  cairo_stroke(cr);
}

// The caller owns the returned surface and must destroy it. The flush completes pending drawing
// before the pixels are read directly.
cairo_surface_t* render(int size) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(s);
  draw(cr, size);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  return s;
}

bool write_png(int size, const std::filesystem::path& path) {
  cairo_surface_t* s = render(size);
  const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

bool write_svg(double size, const std::filesystem::path& path) {
  cairo_surface_t* s = cairo_svg_surface_create(path.c_str(), size, size);
  cairo_svg_surface_set_document_unit(s, CAIRO_SVG_UNIT_PX);
  cairo_t* cr = cairo_create(s);
  draw(cr, size);
  cairo_destroy(cr);
  // Finishing writes the rest of the document, so the status is read after it and before the
  // surface is destroyed.
  cairo_surface_finish(s);
  const bool ok = cairo_surface_status(s) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

int hicolor(const std::string& name, const std::filesystem::path& root) {
  // A directory error is not reported here; it shows up when the write into that directory fails.
  const auto dir = [&](const std::string& size) {
    const auto d = root / size / "apps";
    std::error_code ec;
    std::filesystem::create_directories(d, ec);
    return d;
  };
  for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
    const std::string n = std::to_string(size);
    const auto path = dir(n + "x" + n) / (name + ".png");
    if (!write_png(size, path)) {
      std::fprintf(stderr, "icongen: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  const auto svg = dir("scalable") / (name + ".svg");
  if (!write_svg(512, svg)) {
    std::fprintf(stderr, "icongen: cannot write %s\n", svg.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--hicolor") return hicolor(argv[2], argv[3]);
  if (argc != 3) {
    std::fputs("usage: icongen RGBA_INC OUT_DIR | icongen --hicolor NAME OUT_DIR\n", stderr);
    return 2;
  }
  const std::string dir = argv[2];
  // The @2x file is the 128-point icon at double density, hence 256 pixels. OUT_DIR must already
  // exist in this mode.
  for (auto [size, name] : {std::pair{32, "32x32.png"}, {128, "128x128.png"}, {256, "128x128@2x.png"}}) {
    cairo_surface_t* s = render(size);
    const bool ok = cairo_surface_write_to_png(s, (dir + "/" + name).c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    if (!ok) return 1;
  }

  // Cairo keeps premultiplied native-endian ARGB; the window icon is straight RGBA bytes.
  cairo_surface_t* s = render(32);
  const unsigned char* data = cairo_image_surface_get_data(s);
  // Rows can be padded, so they are stepped by the stride rather than by 32 * 4.
  const int stride = cairo_image_surface_get_stride(s);
  std::FILE* out = std::fopen(argv[1], "w");
  if (!out) return 1;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      std::uint32_t px;
      // Loading the pixel as a native integer makes the shifts below independent of byte order.
      std::memcpy(&px, data + y * stride + x * 4, 4);
      const unsigned a = px >> 24;
      // Undoes the premultiplication, rounding to nearest: c = 64 with a = 128 gives (16320 + 64)
      // / 128 = 128. Zero alpha is handled first to avoid dividing by zero.
      auto un = [a](unsigned c) { return a == 0 ? 0u : std::min(255u, (c * 255 + a / 2) / a); };
      std::fprintf(out, "%u,%u,%u,%u,", un((px >> 16) & 0xff), un((px >> 8) & 0xff), un(px & 0xff), a);
    }
    std::fputc('\n', out);
  }
  cairo_surface_destroy(s);
  // Buffered text may reach the disk only on closing, so a late write error is caught here.
  return std::fclose(out) == 0 ? 0 : 1;
}
