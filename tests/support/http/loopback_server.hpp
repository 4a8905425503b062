// A scripted HTTP/1.1 server on 127.0.0.1 for tests and benchmarks: one thread, one connection
// at a time, one request per connection. The handler writes the raw response bytes itself, so a
// test can send anything a faulty server might (a truncated body, a stall, odd headers).
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace velvix::testing {

struct HttpRequest {
  std::string method;
  std::string target;
  // In order of arrival, with the spelling and any repeats kept as sent.
  std::vector<std::pair<std::string, std::string>> headers;

  // First header of that name, compared case-insensitively.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      // The sizes are compared first because std::equal reads as many characters from name as n
      // has.
      if (n.size() == name.size() &&
          std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
        return v;
      }
    }
    return std::nullopt;
  }
};

// Borrows both descriptors: the server closes the socket once the handler returns, so a handler
// must not keep the connection.
class HttpConnection {
 public:
  HttpConnection(int fd, int stop_fd) : fd_(fd), stop_fd_(stop_fd) {}

  // False once the peer is gone.
  bool write(std::string_view bytes) {
    // send may take only part of the bytes, so the loop drops what was sent and goes on with the
    // rest. Empty input succeeds without a call.
    while (!bytes.empty()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE could
      // end the whole test process.
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // A whole response with Content-Length and "Connection: close".
  bool respond(int status, std::string_view reason, std::string_view body,
               const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    for (const auto& [n, v] : headers) head += n + ": " + v + "\r\n";
    // The length is taken from the body, so a test that needs a false or missing length has to use
    // write directly.
    head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    return write(head) && write(body);
  }

  // Blocks until the peer closes the connection or the server stops.
  void wait_for_close() {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    char buffer[4096];
    for (;;) {
      if (::poll(fds, 2, -1) < 0) return;
      // The stop byte is left unread, so the pipe stays readable and serve's own poll sees it too
      // once the handler returns.
      if (fds[1].revents != 0) return;
      // Data that arrives is thrown away; only an end of stream (0) or an error (-1) ends the
      // wait.
      if (fds[0].revents != 0 && ::recv(fd_, buffer, sizeof buffer, 0) <= 0) return;
    }
  }

 private:
  int fd_;
  int stop_fd_;
};

// The handler runs on the server's thread, so whatever it captures by reference must outlive the
// server, and state shared with the test thread needs its own synchronisation.
class LoopbackHttpServer {
 public:
  using Handler = std::function<void(const HttpRequest&, HttpConnection&)>;

  explicit LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0 || ::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is still 0, so the kernel picks a free one and getsockname reads it back.
    // Tests running side by side don't collide.
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("bind");
    }
    port_ = ntohs(addr.sin_port);
    // Started last, when the socket is listening and every member exists, including those declared
    // after thread_. Clients may connect as soon as the constructor returns.
    thread_ = std::thread([this] { serve(); });
  }

  ~LoopbackHttpServer() {
    // One byte wakes both serve and a handler blocked in wait_for_close. A handler that loops on
    // its own must end by itself, or the join below never returns.
    const char byte = 0;
    static_cast<void>(::write(stop_pipe_[1], &byte, 1));
    // The thread must be gone before the descriptors it polls are closed.
    thread_.join();
    ::close(listen_fd_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
  }

  // The thread holds a pointer to this object, and the destructor closes its descriptors, so it
  // can't be copied.
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }

  std::vector<HttpRequest> requests() const {
    // Returns a copy made under the lock, as the server thread may be adding to the list.
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) continue;
      // Checked before accept, so a stop wins over connections still waiting in the queue.
      if (fds[1].revents != 0) return;
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // A connection that closes early or sends no usable request line is dropped without being
      // recorded or reaching the handler.
      if (auto request = read_request(fd)) {
        {
          // The lock is released before the handler runs, so requests() doesn't block while a
          // handler stalls.
          std::lock_guard lock(mutex_);
          requests_.push_back(*request);
        }
        HttpConnection connection(fd, stop_pipe_[0]);
        handler_(*request, connection);
      }
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    }
  }

  static std::optional<HttpRequest> read_request(int fd) {
    std::string data;
    char buffer[4096];
    // Reads up to the blank line that ends the headers, which may take several recv calls. A
    // request body is not parsed.
    while (data.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      // The size is tested before the append, so the data can pass 1 MiB by at most one buffer
      // before the request is given up.
      if (n <= 0 || data.size() > (1 << 20)) return std::nullopt;
      data.append(buffer, static_cast<std::size_t>(n));
    }
    HttpRequest request;
    std::size_t pos = data.find("\r\n");
    const std::string line = data.substr(0, pos);
    const auto sp1 = line.find(' ');
    const auto sp2 = line.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return std::nullopt;
    request.method = line.substr(0, sp1);
    // For "GET /file?x=1 HTTP/1.1" the spaces are at 3 and 13, so the target is the 9 characters
    // from position 4.
    request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    for (pos += 2;;) {
      const auto end = data.find("\r\n", pos);
      // A line end right at pos is the empty line that closes the header block.
      if (end == pos || end == std::string::npos) break;
      const std::string header = data.substr(pos, end - pos);
      const auto colon = header.find(':');
      if (colon != std::string::npos) {
        // With an empty value such as "X-Empty: " v ends at header.size(), where substr still
        // gives an empty string, so the header is kept.
        std::size_t v = colon + 1;
        while (v < header.size() && header[v] == ' ') ++v;
        request.headers.emplace_back(header.substr(0, colon), header.substr(v));
      }
      pos = end + 2;
    }
    return request;
  }

  Handler handler_;
  int listen_fd_ = -1;
  // Index 0 is the end that is polled, index 1 the end the destructor writes to.
  int stop_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::thread thread_;
  // Guards requests_ only; mutable so that the const requests() can lock it.
  mutable std::mutex mutex_;
  std::vector<HttpRequest> requests_;
};

}  // namespace velvix::testing
