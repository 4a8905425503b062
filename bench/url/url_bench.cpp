// URL parsing throughput over every input of web-platform-tests' urltestdata.json, each parsed
// against its own base (bases are parsed once, outside the timed loop).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "support/url/url.hpp"
#include "tests/support/url/wpt_url_data.hpp"

namespace {

// One test case made ready for the timed loop. An empty base means that the case names none or
// that its base did not parse; the input is then parsed without one.
struct Input {
  std::string text;
  std::optional<support::url::Url> base;
};

// Loads the data on the first call and keeps it for the process, so both benchmarks share one
// list. Unreadable data ends the program with status 1.
const std::vector<Input>& inputs() {
  static const std::vector<Input> all = [] {
    std::vector<Input> out;
    const auto cases = velvix::testdata::load_url_test_data(velvix::testdata::url_test_data_path());
    if (!cases) {
      std::cerr << "bench_url: " << cases.error().text << "\n";
      std::exit(1);
    }
    for (const auto& c : *cases) {
      Input in{c.input, std::nullopt};
      if (c.base) {
        auto base = support::url::parse(*c.base);
        if (base) in.base = std::move(*base);
      }
      out.push_back(std::move(in));
    }
    return out;
  }();
  return all;
}

// Counts the input texts only; bases are left out because they are not parsed in the timed loop.
std::int64_t total_bytes() {
  std::int64_t n = 0;
  for (const Input& in : inputs()) n += static_cast<std::int64_t>(in.text.size());
  return n;
}

void BM_ParseWptInputs(benchmark::State& state) {
  const auto& all = inputs();
  for (auto _ : state) {
    for (const Input& in : all) {
      // Inputs that fail to parse are timed and counted too, since rejecting them is part of the
      // work.
      auto url = support::url::parse(in.text, in.base ? &*in.base : nullptr);
      benchmark::DoNotOptimize(url);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(all.size()));
  state.SetBytesProcessed(state.iterations() * total_bytes());
}
BENCHMARK(BM_ParseWptInputs);

// Adds href() to the parse, so the gap to the benchmark above is the cost of serialising. Failed
// inputs contribute only their parse, yet still count as items and bytes.
void BM_ParseAndSerialiseWptInputs(benchmark::State& state) {
  const auto& all = inputs();
  for (auto _ : state) {
    for (const Input& in : all) {
      auto url = support::url::parse(in.text, in.base ? &*in.base : nullptr);
      if (url) {
        std::string href = url->href();
        benchmark::DoNotOptimize(href);
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(all.size()));
  state.SetBytesProcessed(state.iterations() * total_bytes());
}
BENCHMARK(BM_ParseAndSerialiseWptInputs);

}  // namespace
