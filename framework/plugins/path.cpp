/*
 * Works on POSIX paths as text, finds the user's and the application's base directories, and
 * offers both to pages as the "path" plugin's commands. join(), dirname(), basename() and
 * extname() all use normalize(), so they agree on trailing slashes and dot segments. The base
 * directories come from the environment, read anew on each call. Nothing here creates a directory
 * or checks that a resulting path exists.
 */
#include "framework/plugins/path.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "framework/core/plugin.hpp"

namespace fw::plugins {
namespace paths {
namespace {

namespace fs = std::filesystem;

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  // Unset, empty and relative values all give the fallback, so XDG_CACHE_HOME=cache is ignored.
  return v && *v == '/' ? std::string(v) : fallback;
}

}  // namespace

std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  // Purely lexical: symbolic links are not followed. "a/./b/../c/" becomes "a/c/" here and the
  // loop below cuts the slash, while "/" stays whole.
  std::string s = fs::path(path).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "." : s;
}

std::string join(const std::vector<std::string>& parts) {
  fs::path p;
  // An absolute part replaces all before it: "a", "/b", "c" give "/b/c". No parts leave p empty,
  // which normalize() turns into ".".
  for (const std::string& part : parts) p /= part;
  return normalize(p.string());
}

std::string resolve(std::string_view cwd, const std::vector<std::string>& parts) {
  // The working directory goes first, so it counts only while no part is absolute: "/w" with "a",
  // "../b" gives "/w/b".
  std::vector<std::string> all{std::string(cwd)};
  all.insert(all.end(), parts.begin(), parts.end());
  return join(all);
}

support::Result<std::string> dirname(std::string_view path) {
  const std::string n = normalize(path);
  // The empty path is tested by itself because normalize() has made it ".". "/a/b/" gives "/a",
  // and a bare "b" gives ".".
  if (n == "/" || path.empty()) return support::fail("path `" + std::string(path) + "` has no parent");
  const std::string parent = fs::path(n).parent_path().string();
  return parent.empty() ? "." : parent;
}

support::Result<std::string> basename(std::string_view path, const std::optional<std::string>& ext) {
  const std::string n = normalize(path);
  std::string name = fs::path(n).filename().string();
  if (name.empty() || name == "." || name == "..")
    return support::fail("path `" + std::string(path) + "` has no file name");
  if (ext && !ext->empty()) {
    const std::string suffix = ext->front() == '.' ? *ext : "." + *ext;
    // The strict size comparison keeps a name that is nothing but the suffix: ext "txt" cuts
    // "notes.txt" to "notes" but leaves ".txt" alone.
    if (name.size() > suffix.size() && name.ends_with(suffix)) name.resize(name.size() - suffix.size());
  }
  return name;
}

support::Result<std::string> extname(std::string_view path) {
  const std::string n = normalize(path);
  const std::string e = fs::path(n).extension().string();
  // Covers names without an extension, such as ".profile", whose leading dot belongs to the name,
  // and a bare final dot as in "a.". "x.tar.gz" gives "gz".
  if (e.size() < 2) return support::fail("path `" + std::string(path) + "` has no extension");
  return e.substr(1);
}

bool is_absolute(std::string_view path) { return path.starts_with('/'); }

support::Result<std::string> base_directory(std::string_view name, std::string_view identifier) {
  const char* home_env = std::getenv("HOME");
  // Comes before the name is looked at, so every directory, "temp" included, needs an absolute
  // HOME.
  if (!home_env || *home_env != '/') return support::fail("the home directory is unknown");
  const std::string home = home_env;
  const std::string config = env_or("XDG_CONFIG_HOME", home + "/.config");
  const std::string data = env_or("XDG_DATA_HOME", home + "/.local/share");
  const std::string cache = env_or("XDG_CACHE_HOME", home + "/.cache");
  const std::string id(identifier);
  if (name == "home") return home;
  if (name == "config") return config;
  if (name == "data" || name == "localData") return data;
  if (name == "cache") return cache;
  if (name == "temp") return env_or("TMPDIR", "/tmp");
  if (name == "appConfig") return config + "/" + id;
  if (name == "appData" || name == "appLocalData") return data + "/" + id;
  if (name == "appCache") return cache + "/" + id;
  if (name == "appLog") return data + "/" + id + "/logs";
  if (name == "resource") {
    std::error_code ec;
    // The link names the running executable itself, so the answer does not depend on the working
    // directory.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return support::fail("the program's directory is unknown: " + ec.message());
    return exe.parent_path().string();
  }
  return support::fail("unknown directory `" + std::string(name) + "`");
}

support::Result<EngineDirectories> engine_directories(std::string_view identifier) {
  SUPPORT_TRY_ASSIGN(auto data, base_directory("appData", identifier));
  SUPPORT_TRY_ASSIGN(auto cache, base_directory("appCache", identifier));
  // Both lie in the application's own directories, which keeps the engine data of applications
  // with different identifiers apart.
  return EngineDirectories{data + "/webkit", cache + "/webkit"};
}

}  // namespace paths

namespace {

struct PathArgs {
  std::string path;
  static constexpr auto fields = std::tuple{arg("path", &PathArgs::path)};
};
struct BasenameArgs {
  std::string path;
  std::optional<std::string> ext;
  static constexpr auto fields = std::tuple{arg("path", &BasenameArgs::path), arg("ext", &BasenameArgs::ext)};
};
struct PartsArgs {
  std::vector<std::string> paths;
  static constexpr auto fields = std::tuple{arg("paths", &PartsArgs::paths)};
};
struct DirectoryArgs {
  std::string directory;
  std::optional<std::string> path;
  static constexpr auto fields = std::tuple{arg("directory", &DirectoryArgs::directory), arg("path", &DirectoryArgs::path)};
};

CommandResult text(const support::Result<std::string>& r) {
  SUPPORT_TRY(r);
  return *r;
}

class PathPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "path"; }

  CommandTable commands() override {
    return {
        command("normalize", [](Invoke&, PathArgs a) -> CommandResult { return paths::normalize(a.path); }),
        command("dirname", [](Invoke&, PathArgs a) { return text(paths::dirname(a.path)); }),
        command("extname", [](Invoke&, PathArgs a) { return text(paths::extname(a.path)); }),
        command("is_absolute", [](Invoke&, PathArgs a) -> CommandResult { return paths::is_absolute(a.path); }),
        command("basename", [](Invoke&, BasenameArgs a) { return text(paths::basename(a.path, a.ext)); }),
        command("join", [](Invoke&, PartsArgs a) -> CommandResult { return paths::join(a.paths); }),
        command("resolve", [](Invoke&, PartsArgs a) -> CommandResult {
          // With an error code, a failed lookup becomes the command's error instead of an
          // exception.
          std::error_code ec;
          const std::string cwd = std::filesystem::current_path(ec).string();
          if (ec) return support::fail("the working directory is unknown: " + ec.message());
          return paths::resolve(cwd, a.paths);
        }),
        command("resolve_directory", [](Invoke& call, DirectoryArgs a) -> CommandResult {
          SUPPORT_TRY_ASSIGN(auto base, paths::base_directory(a.directory, call.app().context().identifier));
          // Without a path the base goes back as it is; with one, "appConfig" and "a/../b.json"
          // give b.json in the application's configuration directory.
          return a.path ? paths::join({base, *a.path}) : base;
        }),
    };
  }
};

}  // namespace

std::unique_ptr<Plugin> make_path() { return std::make_unique<PathPlugin>(); }

}  // namespace fw::plugins
