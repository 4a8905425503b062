// One page call: its command key, JSON arguments, the calling window and web view, its origin
// and the grants that applied. A call is answered exactly once: the first resolve/reject wins,
// later ones are ignored, and a call dropped unanswered is rejected on destruction.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/core/acl.hpp"
#include "framework/core/app.hpp"
#include "framework/core/reply.hpp"
#include "support/common/lifetime.hpp"

namespace fw {

class Responder {
 public:
  explicit Responder(ReplyFn fn) : fn_(std::move(fn)) {}
  ~Responder();
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  // Returns false when the call had already been answered.
  bool send(Reply reply);
  bool answered() const;

 private:
  ReplyFn fn_;       // touched only by the one send() that ends `open_`
  support::Lifetime open_;  // the call, until answered
};

// Everything about one call but its answer.
struct CallInfo {
  std::string key;                // the whole command key: "plugin:store|set", "open_settings"
  std::string command;            // the command within its plugin ("set"); the key itself for the application's own
  nlohmann::json args = nlohmann::json::object();
  std::string window, webview;    // the calling window and web view
  CallOrigin origin;
  std::vector<Grant> grants;      // the grants that applied (empty for commands not subject to them)
  std::string document;           // the calling document's id, chosen at random by its bridge script
  bool top_frame = false;         // whether that document is the window's top-level one
};

class Invoke {
 public:
  Invoke(App app, CallInfo call, ReplyFn reply);

  // The whole command key ("plugin:store|set", "open_settings").
  const std::string& key() const { return call_.key; }
  // The command within its plugin ("set"); the key itself for the application's own commands.
  const std::string& command() const { return call_.command; }
  const nlohmann::json& args() const { return call_.args; }
  const std::string& window_label() const { return call_.window; }
  const std::string& webview_label() const { return call_.webview; }
  const CallOrigin& origin() const { return call_.origin; }
  const std::vector<Grant>& grants() const { return call_.grants; }
  const std::string& document() const { return call_.document; }
  bool top_frame() const { return call_.top_frame; }
  App& app() { return app_; }
  const App& app() const { return app_; }

  void resolve(nlohmann::json value = nullptr) const { responder_->send({true, std::move(value)}); }
  void reject(std::string error) const { responder_->send({false, nlohmann::json(std::move(error))}); }
  bool answered() const { return responder_->answered(); }

 private:
  App app_;
  CallInfo call_;
  std::shared_ptr<Responder> responder_;  // shared by copies: an async command may carry one off
};

}  // namespace fw
