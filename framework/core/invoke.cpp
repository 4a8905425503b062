#include "framework/core/invoke.hpp"


namespace fw {

Responder::~Responder() { send({false, nlohmann::json("the command ended without an answer")}); }

bool Responder::send(Reply reply) {
  if (!open_.end()) return false;
  ReplyFn fn = std::move(fn_);
  if (fn) fn(std::move(reply));
  return true;
}

bool Responder::answered() const { return !open_.alive(); }

Invoke::Invoke(App app, CallInfo call, ReplyFn reply)
    : app_(std::move(app)), call_(std::move(call)), responder_(std::make_shared<Responder>(std::move(reply))) {}

}  // namespace fw
