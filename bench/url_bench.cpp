// Parses every input of urltestdata.json (with its base, where it has one)
// over and over and prints the mean time per URL. bench/url-bench runs this
// next to the same loop over Node's URL.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "src/net/url.hpp"

namespace {

struct Case {
  std::string input;
  std::optional<std::string> base;
};

std::vector<Case> load_cases(const std::string& dir) {
  std::ifstream f(dir + "/urltestdata.json", std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "url_bench: cannot open %s/urltestdata.json\n", dir.c_str());
    std::exit(2);
  }
  std::stringstream ss;
  ss << f.rdbuf();
  const auto data = nlohmann::json::parse(ss.str(), nullptr, /*allow_exceptions=*/false);
  std::vector<Case> cases;
  if (!data.is_array()) return cases;
  for (const auto& t : data) {
    if (!t.is_object()) continue;
    Case c{t["input"].get<std::string>(), std::nullopt};
    if (t["base"].is_string()) c.base = t["base"].get<std::string>();
    cases.push_back(std::move(c));
  }
  return cases;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = URL_TESTDATA_DEFAULT_DIR;
  if (const char* env = std::getenv("URL_TESTDATA_DIR"); env && *env) dir = env;
  if (argc > 1) dir = argv[1];
  const auto cases = load_cases(dir);
  if (cases.empty()) {
    std::fprintf(stderr, "url_bench: no cases\n");
    return 2;
  }

  std::size_t sink = 0;
  auto run_once = [&] {
    for (const auto& c : cases) {
      if (c.base) {
        // Like `new URL(input, base)`: the base string is parsed too.
        const auto base = tessary::parse_url(*c.base);
        if (!base.ok()) continue;
        const auto u = tessary::parse_url(c.input, *base);
        sink += u.ok() ? u->href().size() : 1;
      } else {
        const auto u = tessary::parse_url(c.input);
        sink += u.ok() ? u->href().size() : 1;
      }
    }
  };

  for (int i = 0; i < 50; ++i) run_once();  // warm up
  // Best of several half-second trials: the least disturbed by other load.
  using Clock = std::chrono::steady_clock;
  double best = 1e300;
  std::size_t total_rounds = 0;
  for (int trial = 0; trial < 7; ++trial) {
    std::size_t rounds = 0;
    const auto start = Clock::now();
    auto elapsed = Clock::duration::zero();
    while (elapsed < std::chrono::milliseconds(500)) {
      for (int i = 0; i < 10; ++i) run_once();
      rounds += 10;
      elapsed = Clock::now() - start;
    }
    total_rounds += rounds;
    best = std::min(best, std::chrono::duration<double, std::nano>(elapsed).count() / double(rounds * cases.size()));
  }
  std::printf("tessary parse_url: %.1f ns/URL (best of 7 trials, %zu URLs x %zu rounds, check %zu)\n", best,
              cases.size(), total_rounds, sink % 997);
  return 0;
}
