// The build-time description of an application, handed to the framework when it is built.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/core/acl.hpp"
#include "framework/core/types.hpp"

namespace fw {

struct PackageInfo {
  std::string name;
  std::string version;  // semantic version text
  std::string authors;
  std::string description;
  std::string crate_name;  // the package name that prefixes log lines
};

struct Context {
  // identity
  std::string identifier;    // reverse-domain; names the per-user folders
  std::string product_name;
  std::string version;
  PackageInfo package;

  std::vector<WindowConfig> windows;
  std::string frontend_url;  // absolute address app-relative window addresses resolve against (with trailing slash)

  std::map<std::string, nlohmann::json> plugin_config;  // plugin name -> settings
  Image default_window_icon;
  AccessTables acl;
};

}  // namespace fw
