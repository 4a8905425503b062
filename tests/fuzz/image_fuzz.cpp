// Image decoding through the image plugin's limits. Input: encoded image bytes; the first
// eight bytes also a width and height for raw RGBA made of the rest.
//   - a decoded image has a size within the limits and exactly four bytes a pixel;
//   - raw RGBA is taken exactly when its length is width x height x 4 within the limits.
#include <cstring>

#include "framework/plugins/image.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace img = fw::plugins::images;

namespace {

void check(const fw::Image& image) {
  FUZZ_CHECK(image.width >= 1 && image.height >= 1, "empty image");
  FUZZ_CHECK(image.width <= img::max_side && image.height <= img::max_side, "side too long");
  FUZZ_CHECK(std::uint64_t{image.width} * image.height <= img::max_pixels, "too many pixels");
  FUZZ_CHECK(image.rgba.size() == std::uint64_t{image.width} * image.height * 4, "wrong RGBA length");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (auto image = img::decode({data, size})) check(*image);
  else FUZZ_CHECK(!image.error().text.empty(), "");

  if (size >= 8) {
    std::uint32_t w = 0, h = 0;
    std::memcpy(&w, data, 4);
    std::memcpy(&h, data + 4, 4);
    w %= 70000;
    h %= 70000;
    std::vector<std::uint8_t> rgba(data + 8, data + size);
    const std::size_t length = rgba.size();
    auto image = img::from_rgba(std::move(rgba), w, h);
    const bool fits = w >= 1 && h >= 1 && w <= img::max_side && h <= img::max_side &&
                      std::uint64_t{w} * h <= img::max_pixels && std::uint64_t{w} * h * 4 == length;
    FUZZ_CHECK(image.has_value() == fits, image ? "" : image.error().text);
    if (image) check(*image);
  }
  return 0;
}
