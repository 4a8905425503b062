// The framework's path plugin ("plugin:path|…"): lexical operations on POSIX paths and the
// per-user base directories. Nothing here touches the file system except `resolve` (the working
// directory).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/plugin.hpp"
#include "support/common/result.hpp"

namespace fw::plugins {

namespace paths {
// "a//b/./c/.." -> "a/b"; "" -> "."; a trailing "/" is dropped (except for "/").
std::string normalize(std::string_view path);
// Joins the parts (an absolute part starts over), then normalizes.
std::string join(const std::vector<std::string>& parts);
// join() on top of `cwd`.
std::string resolve(std::string_view cwd, const std::vector<std::string>& parts);
support::Result<std::string> dirname(std::string_view path);
support::Result<std::string> basename(std::string_view path, const std::optional<std::string>& ext);
support::Result<std::string> extname(std::string_view path);
bool is_absolute(std::string_view path);
// A base directory by name ("home", "config", "data", "localData", "cache", "temp", "appConfig",
// "appData", "appLocalData", "appCache", "appLog", "resource"), from the XDG variables.
support::Result<std::string> base_directory(std::string_view name, std::string_view identifier);
// The web engine's own folders inside the application's ("appData"/webkit, "appCache"/webkit):
// its site data and its cache, kept apart from the application's files there. Empty when the home
// directory is unknown.
struct EngineDirectories {
  std::string data;
  std::string cache;
};
support::Result<EngineDirectories> engine_directories(std::string_view identifier);
}  // namespace paths

std::unique_ptr<Plugin> make_path();

}  // namespace fw::plugins
