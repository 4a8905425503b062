// The updater's download over loopback: our download + verification (the `download` command's
// work, from request to verified bytes) against `curl -s -o FILE URL` followed by
// `minisign -Vm FILE` on the same installer (pre-hashed signature), interleaved rounds in one run.
// Also the peak resident memory of this process, which must stay within the installer's size
// plus 64 MiB.
//
//   bench_update_download [ROUNDS=7] [MIB=200]
//
// The installer is served by a child process with sendfile, so neither side pays for the server.
// The last line is the median ratio ours / (curl + minisign) (target: at most 0.75).
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/run_tool.hpp"
#include "src/update/download.hpp"
#include "support/base64/base64.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using velvix::testing::run_tool;

// Ends the whole process, so a failed step never yields a ratio. It is declared noreturn, so
// callers can go on to use a value as checked right after the call.
[[noreturn]] void die(const std::string& text) {
  std::fprintf(stderr, "bench_update_download: %s\n", text.c_str());
  std::exit(1);
}

// Reads the file whole and in binary mode. A file that cannot be opened gives an empty string
// rather than an error. Used here only for the small minisign key and signature files, never for
// the installer.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string base64_of(const std::string& s) {
  return support::base64::encode(std::span(reinterpret_cast<const unsigned char*>(s.data()), s.size()));
}

// Serves `file` to every GET on 127.0.0.1 until killed; writes the port to `port_fd` first.
[[noreturn]] void serve(const fs::path& file, int port_fd) {
  // Ties the child to its parent: when the benchmark ends early through die(), the kernel sends
  // SIGTERM and no server is left running.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so the kernel picks a free one at bind; getsockname then reads it back into
  // the same struct.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 8) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // _exit and not exit: this is a forked copy, which must not run the parent's exit handlers or
    // flush its stdio buffers a second time.
    _exit(1);
  }
  // Sent only after listen() succeeded, so a client may connect as soon as it knows the port. The
  // newline tells the reader that the number is complete.
  const std::string port = std::to_string(ntohs(addr.sin_port)) + "\n";
  if (write(port_fd, port.data(), port.size()) < 0) _exit(1);
  close(port_fd);
  const auto size = fs::file_size(file);
  for (;;) {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    std::string request;
    char buffer[4096];
    // A request can arrive in pieces, so reading goes on to the blank line that ends the headers,
    // or until the peer closes. The method and path are not looked at.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\nConnection: close\r\n\r\n";
    if (send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size())) {
      const int in = open(file.c_str(), O_RDONLY);
      off_t offset = 0;
      // One sendfile call may send less than asked. It advances offset itself, so the loop resumes
      // where the last call stopped, and an error or a zero return ends it.
      while (static_cast<std::uintmax_t>(offset) < size && sendfile(fd, in, &offset, size - static_cast<std::size_t>(offset)) > 0) {
      }
      close(in);
    }
    // Closing with unread input could reset the connection and cost the client the tail of the
    // body. Ending only the sending side and then reading until the client closes avoids that.
    shutdown(fd, SHUT_WR);
    while (recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    close(fd);
  }
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  const std::uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 200;
  const std::uint64_t size = mib << 20;

  char tmpl[] = "/tmp/velvix-bench-update-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) die("mkdtemp");
  const fs::path dir = tmpl;
  // Removes the key pair, installer and signature when main returns. The error_code overload keeps
  // a failed removal from throwing out of the destructor.
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{dir};

  // The installer, written in pieces so this process never holds it before the download.
  {
    // The block scope closes the stream, and so flushes the file, before minisign signs it.
    std::ofstream out(dir / "installer", std::ios::binary);
    // The fixed seed gives the same installer bytes for a given size on every run.
    std::mt19937_64 random(42);
    // 131072 words of 8 bytes make pieces of 1 MiB, so the default 200 MiB takes 200 writes.
    std::vector<std::uint64_t> block(1 << 17);
    for (std::uint64_t written = 0; written < size; written += block.size() * 8) {
      for (auto& w : block) w = random();
      out.write(reinterpret_cast<const char*>(block.data()),
                static_cast<std::streamsize>(std::min<std::uint64_t>(block.size() * 8, size - written)));
    }
  }
  // -W makes a key without a password, so neither this call nor the signing below stops at a
  // prompt.
  if (run_tool({"minisign", "-G", "-W", "-p", (dir / "key.pub").string(), "-s", (dir / "key.sec").string()}) != 0) die("minisign -G");
  if (run_tool({"minisign", "-S", "-s", (dir / "key.sec").string(), "-m", (dir / "installer").string()}) != 0) die("minisign -S");

  int port_pipe[2];
  if (pipe(port_pipe) != 0) die("pipe");
  const pid_t server = fork();
  // serve() never returns, so the child cannot fall through into the measurements or run the
  // directory cleanup.
  if (server == 0) {
    close(port_pipe[0]);
    serve(dir / "installer", port_pipe[1]);
  }
  // The parent must drop its copy of the write end: otherwise, if the child exited before sending
  // a port, the read below would wait forever instead of seeing end of file.
  close(port_pipe[1]);
  std::string port;
  for (char c; read(port_pipe[0], &c, 1) == 1 && c != '\n';) port.push_back(c);
  close(port_pipe[0]);
  const std::string url = "http://127.0.0.1:" + port + "/installer";

  velvix::update::UpdateDescription update;
  update.current_version = "0.1.6";
  update.version = "0.1.7";
  update.download_url = url;
  // Both fields take the entire minisign file as base64, comment lines included, not just the
  // encoded line inside it.
  update.signature = base64_of(read_file(dir / "installer.minisig"));
  update.pubkey = base64_of(read_file(dir / "key.pub"));
  const auto clients = support::http::default_factory();

  // The clock stops before the checks and before the buffer is freed. The buffer goes away on
  // return, so one round's installer is not still held when the next begins.
  const auto ours = [&] {
    const auto start = Clock::now();
    auto bytes = velvix::update::download(update, {}, clients);
    const auto took = Clock::now() - start;
    if (!bytes) die("our download: " + bytes.error().text);
    if (bytes->size() != size) die("our download: wrong size");
    return took;
  };
  // The time includes starting both tools. The signature is named with -x because it lies beside
  // the installer, not the copy. The copy is removed after the clock stops, so each call writes a
  // new file.
  const auto theirs = [&] {
    const auto start = Clock::now();
    if (run_tool({"curl", "-s", "-o", (dir / "copy").string(), url}) != 0) die("curl");
    if (run_tool({"minisign", "-V", "-q", "-p", (dir / "key.pub").string(), "-x", (dir / "installer.minisig").string(), "-m",
             (dir / "copy").string()}) != 0) {
      die("minisign -V");
    }
    const auto took = Clock::now() - start;
    fs::remove(dir / "copy");
    return took;
  };

  ours();  // warm-up: page cache, connections, libraries
  theirs();
  std::vector<double> ratios;
  for (int i = 0; i < rounds; ++i) {
    Clock::duration a, b;
    // The side that goes first alternates, so an advantage from running first or second does not
    // always favour the same one.
    if (i % 2 == 0) {
      a = ours();
      b = theirs();
    } else {
      b = theirs();
      a = ours();
    }
    // Each ratio pairs two neighbouring runs, so slow drift of the machine largely cancels: 150 ms
    // against 200 ms gives 0.75.
    ratios.push_back(ms(a) / ms(b));
    std::printf("round %d: ours %.1f ms, curl + minisign %.1f ms, ratio %.3f\n", i + 1, ms(a), ms(b), ratios.back());
  }
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);

  rusage usage{};
  // RUSAGE_SELF leaves out the server, curl and minisign. The value is the high-water mark of the
  // whole run, in KiB on Linux: 270336 is 264 MiB, the limit for a 200 MiB installer.
  getrusage(RUSAGE_SELF, &usage);
  const double peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  std::printf("peak RSS %.1f MiB (limit: installer %llu MiB + 64 MiB = %llu MiB): %s\n", peak_mib,
              static_cast<unsigned long long>(mib), static_cast<unsigned long long>(mib + 64),
              peak_mib <= static_cast<double>(mib + 64) ? "within" : "OVER");
  std::sort(ratios.begin(), ratios.end());
  // With 7 rounds this is the element at index 3; with 6 it is the mean of those at 2 and 3.
  const double median = ratios.size() % 2 ? ratios[ratios.size() / 2]
                                          : (ratios[ratios.size() / 2 - 1] + ratios[ratios.size() / 2]) / 2;
  std::printf("median ratio ours/(curl + minisign): %.2f\n", median);
  return 0;
}
