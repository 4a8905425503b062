// A scripted stand-in for the HTTP client: answers by URL, records every request and the options
// of every client built, and keeps to the Sink contract of support/http.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/http/http.hpp"

namespace velvix::testing {

struct Reply {
  int status = 200;
  std::vector<support::http::Header> headers{};
  std::vector<std::string> chunks{};        // the body, piece by piece
  std::optional<std::string> error{};       // a send failure instead of an answer
  std::optional<std::string> broken_after{};  // a transfer failure after the chunks
};

inline Reply json_reply(std::string body, int status = 200) { return Reply{status, {}, {std::move(body)}}; }
inline Reply status_reply(int status) { return Reply{status, {}, {}}; }
inline Reply send_error(std::string text) { return Reply{0, {}, {}, std::move(text)}; }

class ScriptedHttp {
 public:
  struct Seen {
    support::http::ClientOptions options;
    support::http::Request request;
  };

  std::map<std::string, Reply> replies;  // by URL; an unknown URL is a send failure
  std::optional<std::string> factory_error;  // clients cannot be built
  std::vector<Seen> seen;

  support::http::ClientFactory factory() {
    return [this](const support::http::ClientOptions& options) -> support::Result<std::unique_ptr<support::http::Client>> {
      if (factory_error) return support::fail(*factory_error);
      return std::unique_ptr<support::http::Client>(new Client(*this, options));
    };
  }

  std::vector<std::string> urls() const {
    std::vector<std::string> out;
    for (const auto& s : seen) out.push_back(s.request.url);
    return out;
  }

 private:
  class Client final : public support::http::Client {
   public:
    Client(ScriptedHttp& owner, support::http::ClientOptions options) : owner_(owner), options_(std::move(options)) {}

    support::Result<support::http::ResponseHead> get(const support::http::Request& request,
                                                     support::http::Sink& sink) override {
      owner_.seen.push_back({options_, request});
      const auto it = owner_.replies.find(request.url);
      if (it == owner_.replies.end()) return support::fail("Could not resolve host: " + request.url);
      const Reply& reply = it->second;
      if (reply.error) return support::fail(*reply.error);
      support::http::ResponseHead head{reply.status, reply.headers, std::nullopt};
      if (const auto length = head.header("Content-Length")) head.content_length = support::http::parse_content_length(*length);
      if (sink.on_head && !sink.on_head(head)) return head;
      for (const auto& chunk : reply.chunks) {
        if (request.cancel != nullptr && request.cancel->load()) return support::fail("request cancelled");
        if (chunk.empty()) continue;
        if (sink.on_chunk) {
          auto ok = sink.on_chunk(std::span(reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size()));
          if (!ok) return std::unexpected(ok.error());
        }
      }
      if (reply.broken_after) return support::fail(*reply.broken_after);
      if (sink.on_finish) sink.on_finish();
      return head;
    }

   private:
    ScriptedHttp& owner_;
    support::http::ClientOptions options_;
  };
};

}  // namespace velvix::testing
