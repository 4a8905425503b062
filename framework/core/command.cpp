#include "framework/core/command.hpp"

namespace fw::detail {

void answer(const Invoke& invoke, CommandResult result) {
  if (result) invoke.resolve(std::move(*result));
  else invoke.reject(std::move(result.error().text));
}

Runtime& runtime_of(Invoke& invoke) { return invoke.app().runtime(); }

}  // namespace fw::detail
