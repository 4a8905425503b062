// The framework's image plugin ("plugin:image|…"): images a page keeps as resources, as RGBA
// pixels, for menu item icons and tray icons.
//
//   new        {rgba: [u8…], width, height}  -> rid     raw RGBA, length checked
//   from_bytes {bytes: [u8…]}                -> rid     PNG, JPEG, ICO … (what gdk-pixbuf reads)
//   from_path  {path}                        -> rid     a file in the application's own folders
//   rgba       {rid}                         -> [u8…]
//   size       {rid}                         -> {width, height}
//
// Error texts (besides the argument texts of support/json_args):
//   "image width and height must be at least 1"
//   "image of {w}x{h} pixels is too large (at most 16777216 pixels and 16384 on a side)"
//   "expected {n} bytes of RGBA for a {w}x{h} image, got {m}"
//   "image data is empty"
//   "image data is larger than 67108864 bytes"
//   "cannot decode image: {decoder's text}"
//   "image path {path} is not absolute"
//   "image path {path} is outside the application's folders"
//   "image path {path} leads outside the application's folders through a symbolic link"
//   "cannot read image {path}: {OS text}"
// and the resource table's "resource id {rid} is invalid" for an id that names no image.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "framework/core/command.hpp"
#include "framework/core/plugin.hpp"
#include "framework/core/resources.hpp"
#include "framework/core/types.hpp"
#include "support/common/result.hpp"

namespace fw::plugins {

namespace images {

inline constexpr std::uint64_t max_pixels = 16u * 1024 * 1024;  // 64 MiB of RGBA
inline constexpr std::uint64_t max_side = 16384;
inline constexpr std::size_t max_encoded_bytes = 64u * 1024 * 1024;

// An image from raw RGBA rows; width × height × 4 must be the length (computed without overflow).
support::Result<Image> from_rgba(std::vector<std::uint8_t> rgba, std::uint64_t width, std::uint64_t height);

// Decodes an encoded image. The size is checked as soon as the decoder has read it, before any
// pixel memory is taken; data that ends early or is not an image is refused.
support::Result<Image> decode(std::span<const std::uint8_t> bytes);

// `given` when it is an absolute path inside one of `roots`, also after following symbolic links
// (of the part that exists); the texts above name the path as given.
support::Result<std::filesystem::path> confine(const std::string& given, const std::vector<std::filesystem::path>& roots);

// The folders from_path reads from: the identifier's data, config and cache folders and the
// program's resource folder (those that can be named).
std::vector<std::filesystem::path> allowed_folders(std::string_view identifier);

}  // namespace images

// An image kept for a page.
class ImageResource final : public Resource {
 public:
  explicit ImageResource(Image image) : image_(std::move(image)) {}
  const Image& image() const { return image_; }

 private:
  Image image_;
};

// The image resource `rid` of the calling window.
support::Result<Image> image_of(Invoke& call, ResourceId rid);

std::unique_ptr<Plugin> make_image();

}  // namespace fw::plugins

// Bytes as a page sends them: an array of integers 0…255.
namespace fw::plugins::images {
struct Bytes {
  std::vector<std::uint8_t> data;
};
}  // namespace fw::plugins::images

template <>
struct support::json_args::Decode<fw::plugins::images::Bytes> {
  static support::Result<fw::plugins::images::Bytes> from(const nlohmann::json& value);
};
