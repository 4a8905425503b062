// Page commands as a table: a plugin declares each command once, as a name and a handler.
//
// A handler takes its arguments already decoded into a plain struct that lists its fields:
//
//   struct SetArgs {
//     ResourceId rid;
//     std::string key;
//     nlohmann::json value;
//     std::optional<bool> quiet;  // optional: absent or null -> nullopt
//     static constexpr auto fields = std::tuple{fw::arg("rid", &SetArgs::rid), fw::arg("key", &SetArgs::key),
//                                               fw::arg("value", &SetArgs::value), fw::arg("quiet", &SetArgs::quiet)};
//   };
//
//   CommandTable commands() override {
//     return {
//         command("set", [this](Invoke& call, SetArgs a) -> CommandResult { ...; return nullptr; }),
//         async_command("download", [this](Invoke call, DownloadArgs a) { ...answer later... }),
//         runtime_command("save", [this](Invoke& call, RidArgs a) -> CommandResult { ... }),
//         command("get", method(this, &Store::get)),  // CommandResult Store::get(Invoke&, GetArgs)
//     };
//   }
//
// The `fields` table is support/json_args's (`fw::arg` is its `field`; its `defaulted` and
// `checked` entries work here too). Fields are read in the order listed, so the page sees its
// exact texts ("invalid args `rid` for command `set`: …"); a field of type std::optional<T> is
// optional, any other is required, and a field whose type has a table of its own is read from an
// object. A command without arguments takes `NoArgs`, or no argument struct at all.
//
// The dispatcher decodes, calls and answers: a CommandResult resolves with its value or rejects
// with its error text. `async_command` hands the handler its own copy of the call to answer later,
// from any thread; `runtime_command` runs a synchronous handler on the application's runtime
// instead of the main thread.
#pragma once

#include <concepts>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/core/invoke.hpp"
#include "framework/core/runtime.hpp"
#include "support/common/result.hpp"
#include "support/json_args/json_args.hpp"

namespace fw {

using CommandResult = support::Result<nlohmann::json>;

// One named field of an argument struct.
template <class S, class T>
using Arg = support::json_args::Field<S, T>;
template <class S, class T>
constexpr Arg<S, T> arg(std::string_view key, T S::*member) {
  return support::json_args::field(key, member);
}

struct NoArgs {
  static constexpr std::tuple<> fields{};
};

struct Command {
  std::string name;
  std::function<void(Invoke&)> run;  // decodes, calls, answers
};
using CommandTable = std::vector<Command>;

namespace detail {

// The argument struct a handler's second parameter names (NoArgs for a handler of one parameter).
template <class F>
struct handler_traits : handler_traits<decltype(&F::operator())> {};
template <class C, class R, class I>
struct handler_traits<R (C::*)(I) const> {
  using args = NoArgs;
  static constexpr bool takes_args = false;
};
template <class C, class R, class I, class A>
struct handler_traits<R (C::*)(I, A) const> {
  using args = std::remove_cvref_t<A>;
  static constexpr bool takes_args = true;
};
template <class C, class R, class I>
struct handler_traits<R (C::*)(I)> : handler_traits<R (C::*)(I) const> {};
template <class C, class R, class I, class A>
struct handler_traits<R (C::*)(I, A)> : handler_traits<R (C::*)(I, A) const> {};

template <class F, class Call>
auto call_handler(F& f, Call&& call, typename handler_traits<F>::args&& a) {
  if constexpr (handler_traits<F>::takes_args) return f(std::forward<Call>(call), std::move(a));
  else return f(std::forward<Call>(call));
}

// A member function bound to its object, callable as a handler (see `method`).
template <class C, class M>
struct Method;
template <class C, class R, class I, class... A>
  requires(sizeof...(A) <= 1)
struct Method<C, R (C::*)(I, A...)> {
  C* self;
  R (C::*fn)(I, A...);
  R operator()(I call, A... a) const { return (self->*fn)(std::forward<I>(call), std::forward<A>(a)...); }
};
template <class C, class R, class I, class... A>
  requires(sizeof...(A) <= 1)
struct Method<C, R (C::*)(I, A...) const> {
  const C* self;
  R (C::*fn)(I, A...) const;
  R operator()(I call, A... a) const { return (self->*fn)(std::forward<I>(call), std::forward<A>(a)...); }
};

void answer(const Invoke& invoke, CommandResult result);
Runtime& runtime_of(Invoke& invoke);

}  // namespace detail

// Decodes the arguments of `command` into `Args`; the error is the page's argument text.
template <class Args>
support::Result<Args> decode_args(const nlohmann::json& args, std::string_view command) {
  return support::json_args::decode_fields<Args>(args, command);
}

// A member function of `self` as a handler, for a plugin whose commands are its own functions:
//   command("append", method(this, &MenuPlugin::append))
template <class C, class M>
  requires std::is_member_function_pointer_v<M>
detail::Method<C, M> method(C* self, M fn) {
  return {self, fn};
}

// A synchronous command: `handler(Invoke&, Args) -> CommandResult`, on the main thread.
template <class F>
Command command(std::string name, F handler) {
  return {std::move(name), [f = std::move(handler)](Invoke& invoke) mutable {
            using A = typename detail::handler_traits<F>::args;
            auto a = decode_args<A>(invoke.args(), invoke.command());
            if (!a) return invoke.reject(std::move(a.error().text));
            detail::answer(invoke, detail::call_handler(f, invoke, std::move(*a)));
          }};
}

// An asynchronous command: `handler(Invoke, Args)` keeps the call and answers it later (any thread).
template <class F>
Command async_command(std::string name, F handler) {
  return {std::move(name), [f = std::move(handler)](Invoke& invoke) mutable {
            using A = typename detail::handler_traits<F>::args;
            auto a = decode_args<A>(invoke.args(), invoke.command());
            if (!a) return invoke.reject(std::move(a.error().text));
            detail::call_handler(f, Invoke(invoke), std::move(*a));
          }};
}

// A synchronous handler run on the application's runtime; arguments are decoded before it goes.
template <class F>
Command runtime_command(std::string name, F handler) {
  auto shared = std::make_shared<F>(std::move(handler));
  return {std::move(name), [shared](Invoke& invoke) {
            using A = typename detail::handler_traits<F>::args;
            auto a = decode_args<A>(invoke.args(), invoke.command());
            if (!a) return invoke.reject(std::move(a.error().text));
            detail::runtime_of(invoke).spawn([shared, call = Invoke(invoke), args = std::move(*a)]() mutable {
              detail::answer(call, detail::call_handler(*shared, call, std::move(args)));
            });
          }};
}

}  // namespace fw
