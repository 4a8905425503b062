// What goes back to a page for one call: a JSON value, or an error text.
#pragma once

#include <functional>

#include <nlohmann/json.hpp>

namespace fw {

struct Reply {
  bool ok = true;
  nlohmann::json value;  // the result when ok, the error text (a JSON string) otherwise
};

using ReplyFn = std::function<void(Reply)>;

}  // namespace fw
