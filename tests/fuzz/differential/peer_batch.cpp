// Our side of the differential checks, for many inputs in one run: one JSON array a line on
// standard input, one JSON answer a line on standard output.
//   url       [input, base or null] -> {"href": ..., "origin": ...} or {"failure": reason}
//   semver    [a, b]                -> "<", "=", ">" or {"failure": reason}
//   minisign  [data file, signature file, public-key file] -> "ok" or {"failure": reason}
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/minisign/minisign.hpp"
#include "support/semver/semver.hpp"
#include "support/url/url.hpp"

namespace {

nlohmann::json failure(const std::string& reason) { return {{"failure", reason}}; }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

nlohmann::json url(const nlohmann::json& q) {
  const std::string input = q.at(0).get<std::string>();
  const auto parsed = q.at(1).is_null() ? support::url::parse(input) : support::url::parse(input, q.at(1).get<std::string>());
  if (!parsed) return failure(parsed.error().text);
  return {{"href", parsed->href()}, {"origin", parsed->origin()}};
}

nlohmann::json semver(const nlohmann::json& q) {
  const auto a = support::semver::parse(q.at(0).get<std::string>());
  if (!a) return failure(a.error().text);
  const auto b = support::semver::parse(q.at(1).get<std::string>());
  if (!b) return failure(b.error().text);
  const auto order = *a <=> *b;
  return order < 0 ? "<" : order > 0 ? ">" : "=";
}

nlohmann::json minisign(const nlohmann::json& q) {
  const std::string data = read_file(q.at(0).get<std::string>());
  const auto sig = support::minisign::parse_signature(read_file(q.at(1).get<std::string>()));
  if (!sig) return failure(sig.error().text);
  const auto key = support::minisign::parse_public_key(read_file(q.at(2).get<std::string>()));
  if (!key) return failure(key.error().text);
  const auto ok = support::minisign::verify(*key, *sig, {reinterpret_cast<const unsigned char*>(data.data()), data.size()});
  if (!ok) return failure(ok.error().text);
  return "ok";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: peer_batch url|semver|minisign\n";
    return 2;
  }
  const std::string mode = argv[1];
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto q = nlohmann::json::parse(line);
    const nlohmann::json answer = mode == "url" ? url(q) : mode == "semver" ? semver(q) : minisign(q);
    std::cout << answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  }
  return 0;
}
