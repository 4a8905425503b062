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
// surrogate, which has no UTF-8 form (nlohmann-json rejects it). The URL API converts its
// arguments to USVString first, replacing each lone surrogate with U+FFFD; this does the same
// on the JSON text. Escaped backslashes ("\\uD800" is text, not an escape) are kept as they are.
inline std::string replace_lone_surrogates(std::string_view json) {
  const auto code_unit_at = [&](std::size_t pos) -> long {
    if (pos + 6 > json.size() || json[pos] != '\\' || json[pos + 1] != 'u') return -1;
    long value = 0;
    for (std::size_t i = pos + 2; i < pos + 6; ++i) {
      const char c = json[i];
      int digit = 0;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return -1;
      }
      value = value * 16 + digit;
    }
    return value;
  };
  const auto is_high = [](long u) { return u >= 0xD800 && u <= 0xDBFF; };
  const auto is_low = [](long u) { return u >= 0xDC00 && u <= 0xDFFF; };

  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size();) {
    if (json[i] != '\\' || i + 1 >= json.size()) {
      out.push_back(json[i++]);
      continue;
    }
    const long unit = code_unit_at(i);
    if (unit < 0) {  // some other escape, copied whole
      out.append(json.substr(i, 2));
      i += 2;
      continue;
    }
    if (is_high(unit) && is_low(code_unit_at(i + 6))) {
      out.append(json.substr(i, 12));
      i += 12;
    } else if (is_high(unit) || is_low(unit)) {
      out.append("\\uFFFD");
      i += 6;
    } else {
      out.append(json.substr(i, 6));
      i += 6;
    }
  }
  return out;
}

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
