// Typed decoding of page-command arguments, for every kind of field the command tables use.
// Input: JSON text of the arguments (null, an object, or anything else a page may send).
//   - decoding never throws, and either fills the struct or fails with the page's exact shape:
//     "invalid args `{key}` for command `{command}`: {reason}", one line;
//   - what decodes holds what the JSON held (numbers in range, same strings and lengths), objects
//     inside the arguments included.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/core/command.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

// Keys and members are paired by pointer, so a new number width needs both a member and a table
// entry. No member is optional, and the harness looks keys up with at(), which throws if a decode
// succeeds without one.
struct Numbers {
  std::uint16_t u16;
  std::int16_t i16;
  std::uint32_t u32;
  std::int64_t i64;
  std::uint64_t u64;
  double f64;
  float f32;
  static constexpr auto fields = std::tuple{fw::arg("u16", &Numbers::u16), fw::arg("i16", &Numbers::i16),
                                            fw::arg("u32", &Numbers::u32), fw::arg("i64", &Numbers::i64),
                                            fw::arg("u64", &Numbers::u64), fw::arg("f64", &Numbers::f64),
                                            fw::arg("f32", &Numbers::f32)};
};

// Covers text, an optional flag, containers nested in containers, and raw JSON passed through as
// it came.
struct Shapes {
  std::string label;
  std::optional<bool> flag;
  std::vector<std::uint16_t> bytes;
  std::optional<std::pair<std::int32_t, std::string>> pair;
  std::map<std::string, std::vector<std::optional<double>>> map;
  nlohmann::json value;
  static constexpr auto fields = std::tuple{fw::arg("label", &Shapes::label), fw::arg("flag", &Shapes::flag),
                                            fw::arg("bytes", &Shapes::bytes), fw::arg("pair", &Shapes::pair),
                                            fw::arg("map", &Shapes::map), fw::arg("value", &Shapes::value)};
};

// With every field optional, null arguments are allowed to decode as well as an object.
struct Optional {
  std::optional<std::uint32_t> rid;
  std::optional<std::string> path;
  std::optional<std::vector<std::string>> list;
  static constexpr auto fields = std::tuple{fw::arg("rid", &Optional::rid), fw::arg("path", &Optional::path),
                                            fw::arg("list", &Optional::list)};
};

// Objects inside the arguments, read by their own tables.
struct Inner {
  std::uint8_t n = 0;
  std::optional<std::string> s;
  bool on = false;
  static constexpr auto fields = std::tuple{support::json_args::field("n", &Inner::n), support::json_args::field("s", &Inner::s),
                                            support::json_args::defaulted("on", &Inner::on)};
};

struct Nested {
  Inner inner;
  std::optional<std::vector<Inner>> list;
  // The "extra" entry names no member: it ties the key to a check, and the struct stores nothing
  // for it.
  static constexpr auto fields = std::tuple{fw::arg("inner", &Nested::inner), fw::arg("list", &Nested::list),
                                            support::json_args::checked("extra", &support::json_args::expect_map)};
};

// The key between the first pair of backquotes is left open, since any field may be the one that
// fails. "invalid args `u16` for command `numbers`: ..." passes for the command "numbers".
void check_error(const support::Error& e, std::string_view command) {
  FUZZ_CHECK(e.text.starts_with("invalid args `"), e.text);
  FUZZ_CHECK(e.text.find("` for command `" + std::string(command) + "`: ") != std::string::npos, e.text);
  FUZZ_CHECK(e.text.find('\n') == std::string::npos, e.text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // With exceptions off, malformed text gives a discarded value instead of a throw, and the run
  // ends before any decode.
  const nlohmann::json args = nlohmann::json::parse(fuzz::text(data, size), nullptr, /*allow_exceptions=*/false);
  if (args.is_discarded()) return 0;

  if (auto n = fw::decode_args<Numbers>(args, "numbers")) {
    // The type test is needed because nlohmann's == compares across number types: 1.0 equals 1, so
    // equality alone would let a float through.
    FUZZ_CHECK(args.at("u16").is_number_integer() && args.at("u16") == n->u16, args.dump());
    FUZZ_CHECK(args.at("i64") == n->i64 && args.at("u64") == n->u64, args.dump());
  } else {
    check_error(n.error(), "numbers");
  }

  if (auto s = fw::decode_args<Shapes>(args, "shapes")) {
    FUZZ_CHECK(args.at("label") == s->label, args.dump());
    FUZZ_CHECK(args.at("bytes").size() == s->bytes.size(), args.dump());
    // A key repeated in the JSON text is already merged by the parser, so both sides count
    // distinct keys.
    FUZZ_CHECK(args.at("map").size() == s->map.size(), args.dump());
    FUZZ_CHECK(args.at("value") == s->value, args.dump());
    // Absent and null both mean no value, while false is a value: {"flag": false} must give a
    // filled optional.
    FUZZ_CHECK(s->flag.has_value() == (args.contains("flag") && !args.at("flag").is_null()), args.dump());
  } else {
    check_error(s.error(), "shapes");
  }

  if (auto o = fw::decode_args<Optional>(args, "optional")) {
    FUZZ_CHECK(args.is_null() || args.is_object(), args.dump());
    // The guard matters: for null arguments or a missing key, at("rid") would throw.
    if (o->rid) FUZZ_CHECK(args.at("rid") == *o->rid, args.dump());
  } else {
    check_error(o.error(), "optional");
  }
  if (auto t = fw::decode_args<Nested>(args, "nested")) {
    const auto& inner = args.at("inner");
    // is_object() comes first so that at("n") is not reached on a non-object, where it would
    // throw.
    FUZZ_CHECK(inner.is_object() && inner.at("n") == t->inner.n, args.dump());
    // An absent key must leave the flag false, and a JSON 1 does not equal true here.
    FUZZ_CHECK(t->inner.on == (inner.contains("on") && inner.at("on") == true), args.dump());
    if (t->list) FUZZ_CHECK(args.at("list").size() == t->list->size(), args.dump());
  } else {
    check_error(t.error(), "nested");
  }
  return 0;
}
