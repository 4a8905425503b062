// velvix-bundle-mark: the packaging step's view of an executable's bundle-type marker.
//   velvix-bundle-mark FILE TYPE   rewrites the marker of FILE to TYPE ("deb", "appimage", ...)
//   velvix-bundle-mark FILE        prints the marker's value
// Exit status 0 on success, 1 with one line on stderr on failure, 2 on a usage error.
#include <cstdio>
#include <memory>
#include <string>

#include "support/bundle/bundle_type.hpp"

namespace {

int failed(const std::string& text) {
  std::fprintf(stderr, "velvix-bundle-mark: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3) {
    const auto r = support::bundle::patch_file(argv[1], argv[2]);
    return r ? 0 : failed(r.error().text);
  }
  if (argc == 2) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(argv[1], "rb"), std::fclose);
    if (!in) return failed(std::string("cannot read ") + argv[1]);
    std::string image;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, in.get())) > 0;) image.append(buf, n);
    if (std::ferror(in.get())) return failed(std::string("cannot read ") + argv[1]);
    const auto value = support::bundle::marker_value(image);
    if (!value) return failed(value.error().text);
    std::printf("%s\n", value->c_str());
    return 0;
  }
  std::fputs("usage: velvix-bundle-mark FILE [TYPE]\n", stderr);
  return 2;
}
