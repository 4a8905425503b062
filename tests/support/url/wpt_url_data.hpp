// Loader for web-platform-tests' urltestdata.json, shared by the URL tests and the URL benchmark.
// The including target defines VELVIX_URL_DATA_DIR, the folder of the repository's copy.
#pragma once

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/json_args/json_text.hpp"

#include "support/common/result.hpp"

namespace velvix::testdata {

struct WptUrlCase {
  std::size_t index = 0;  // position in the file's top-level array
  std::string input;
  std::optional<std::string> base;
  bool failure = false;
  std::string relative_to;  // "", "non-opaque-path-base" or "any-base"
  std::optional<std::string> origin;
  std::string href, protocol, username, password, host, hostname, port, pathname, search, hash;
};

// The copy kept in the repository (tests/data/url, with its source and licence).
inline std::string url_test_data_path() { return std::string(VELVIX_URL_DATA_DIR) + "/urltestdata.json"; }

// The data holds its strings as JavaScript sees them, so a \uXXXX escape may be a lone UTF-16
// surrogate; support::json_text repairs them as the URL API would (U+FFFD).
using support::json_text::replace_lone_surrogates;

inline support::Result<std::vector<WptUrlCase>> load_url_test_data(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return support::fail("cannot open " + path);
  std::ostringstream text;
  text << file.rdbuf();
  try {
    const nlohmann::json data = nlohmann::json::parse(replace_lone_surrogates(text.str()));
    std::vector<WptUrlCase> cases;
    for (std::size_t i = 0; i < data.size(); ++i) {
      const nlohmann::json& entry = data[i];
      if (entry.is_string()) continue;  // a comment
      WptUrlCase c;
      c.index = i;
      c.input = entry.at("input").get<std::string>();
      if (!entry.at("base").is_null()) c.base = entry.at("base").get<std::string>();
      c.failure = entry.value("failure", false);
      c.relative_to = entry.value("relativeTo", "");
      if (!c.failure) {
        if (entry.contains("origin")) c.origin = entry.at("origin").get<std::string>();
        c.href = entry.at("href").get<std::string>();
        c.protocol = entry.at("protocol").get<std::string>();
        c.username = entry.at("username").get<std::string>();
        c.password = entry.at("password").get<std::string>();
        c.host = entry.at("host").get<std::string>();
        c.hostname = entry.at("hostname").get<std::string>();
        c.port = entry.at("port").get<std::string>();
        c.pathname = entry.at("pathname").get<std::string>();
        c.search = entry.at("search").get<std::string>();
        c.hash = entry.at("hash").get<std::string>();
      }
      cases.push_back(std::move(c));
    }
    return cases;
  } catch (const nlohmann::json::exception& e) {
    return support::fail(path + ": " + e.what());
  }
}

}  // namespace velvix::testdata
