// A throw-away certificate authority made at test time with the openssl tool: ca.pem, and a
// server certificate server.pem / server.key for the name "localhost" only (so 127.0.0.1 does
// not match it).
#pragma once

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tests/support/http/child_process.hpp"

namespace velvix::testing {

struct TestCa {
  std::filesystem::path ca_pem;
  std::filesystem::path server_pem;
  std::filesystem::path server_key;
};

inline TestCa make_test_ca(const std::filesystem::path& dir) {
  const auto p = [&](const char* name) { return (dir / name).string(); };
  {
    std::ofstream ext(p("server.ext"));
    ext << "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"
           "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n";
  }
  const std::vector<std::vector<std::string>> steps = {
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       p("ca.key"), "-out", p("ca.pem"), "-days", "2", "-subj", "/CN=Velvix Test CA"},
      {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       p("server.key"), "-out", p("server.csr"), "-subj", "/CN=localhost"},
      {"openssl", "x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
       "-CAcreateserial", "-out", p("server.pem"), "-days", "2", "-extfile", p("server.ext")},
  };
  for (const auto& step : steps) {
    if (run_tool(step) != 0) throw std::runtime_error("openssl failed");
  }
  return {dir / "ca.pem", dir / "server.pem", dir / "server.key"};
}

}  // namespace velvix::testing
