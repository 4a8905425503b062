#include "framework/core/invoke.hpp"


namespace fw {

Responder::~Responder() { send({false, nlohmann::json("the command ended without an answer")}); }

bool Responder::send(Reply reply) {
  ReplyFn fn;
  {
    std::lock_guard lock(mutex_);
    if (done_) return false;
    done_ = true;
    fn = std::move(fn_);
  }
  if (fn) fn(std::move(reply));
  return true;
}

bool Responder::answered() const {
  std::lock_guard lock(mutex_);
  return done_;
}

Invoke::Invoke(App app, CallInfo call, ReplyFn reply)
    : app_(std::move(app)), call_(std::move(call)), responder_(std::make_shared<Responder>(std::move(reply))) {}

}  // namespace fw
