// One page call: its command key, JSON arguments, the calling window and web view, its origin
// and the grants that applied. A call is answered exactly once: the first resolve/reject wins,
// later ones are ignored, and a call dropped unanswered is rejected on destruction.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/core/acl.hpp"
#include "framework/core/app.hpp"
#include "framework/core/reply.hpp"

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
  ReplyFn fn_;
  mutable std::mutex mutex_;
  bool done_ = false;
};

class Invoke {
 public:
  Invoke(App app, std::string command, nlohmann::json args, std::string window, std::string webview,
         CallOrigin origin, ReplyFn reply);

  // The full command key ("plugin:store|set", "open_settings").
  const std::string& command() const { return command_; }
  // The command within its facility ("set") for "plugin:" keys; the key itself otherwise.
  const std::string& name() const { return name_.empty() ? command_ : name_; }
  void set_name(std::string name) { name_ = std::move(name); }
  const nlohmann::json& args() const { return args_; }
  const std::string& window_label() const { return window_; }
  const std::string& webview_label() const { return webview_; }
  const CallOrigin& origin() const { return origin_; }
  const std::vector<Grant>& grants() const { return grants_; }
  void set_grants(std::vector<Grant> g) { grants_ = std::move(g); }
  App& app() { return app_; }
  // The calling document: an id its bridge script chose at random when the page loaded, and
  // whether it is the window's top-level document (not a frame inside it).
  const std::string& document() const { return document_; }
  bool top_frame() const { return top_frame_; }
  void set_document(std::string id, bool top) {
    document_ = std::move(id);
    top_frame_ = top;
  }

  void resolve(nlohmann::json value = nullptr) const { responder_->send({true, std::move(value)}); }
  void reject(std::string error) const { responder_->send({false, nlohmann::json(std::move(error))}); }
  bool answered() const { return responder_->answered(); }

 private:
  App app_;
  std::string command_;
  std::string name_;
  nlohmann::json args_;
  std::string window_, webview_;
  CallOrigin origin_;
  std::vector<Grant> grants_;
  std::string document_;
  bool top_frame_ = false;
  std::shared_ptr<Responder> responder_;  // shared by copies: an async command may carry one off
};

}  // namespace fw
