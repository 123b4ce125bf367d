// Conformance against the web-platform-tests URL data set carried in tests/data/url. The folder
// comes from URL_TESTDATA_DIR, else from the build's default, so the same test runs on any data
// set of this format.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "src/net/url.hpp"

namespace {

using tessary::parse_url;
using tessary::Url;
using Json = nlohmann::json;

// Cases we do not run, each with its reason. Matched on (file, input).
struct Skip {
  const char* file;
  const char* input;
  const char* reason;
};
constexpr const char* kNewerThanIcu =
    "U+32931 / U+32B9A are CJK Extension J ideographs, added in Unicode 17; ICU 72 (Unicode 15) has them "
    "unassigned, so they are rejected";
constexpr Skip kSkips[] = {
    {"IdnaTestV2.json",
     "\U00032931"
     "20.\u97f3.\ua866"
     "1.",
     kNewerThanIcu},
    {"IdnaTestV2.json",
     "\U00032B9A"
     "9\ua369\u17d3.ss",
     kNewerThanIcu},
    {"IdnaTestV2.json",
     "\U00032B9A"
     "9\ua369\u17d3.SS",
     kNewerThanIcu},
};

const char* skip_reason(std::string_view file, std::string_view input) {
  for (const auto& s : kSkips) {
    if (file == s.file && input == s.input) return s.reason;
  }
  return nullptr;
}

std::string data_dir() {
  if (const char* env = std::getenv("URL_TESTDATA_DIR"); env && *env) return env;
  return URL_TESTDATA_DEFAULT_DIR;
}

// The data is part of the repository: a missing folder is a failure, never a skip.
class UrlConformance : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::is_directory(data_dir())) << "no URL test data at " << data_dir();
  }
};

// JSON text may hold lone surrogates (\ud900). A browser hands such a string
// to the URL parser with each one replaced by U+FFFD; do the same here so the
// JSON reader accepts it.
std::string replace_lone_surrogates(const std::string& text) {
  auto read_escape = [&](std::size_t i) -> int {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    return static_cast<int>(std::strtol(text.substr(i + 2, 4).c_str(), nullptr, 16));
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\') {
      out.push_back(text[i++]);
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] != 'u') {
      out.append(text, i, 2);
      i += 2;
      continue;
    }
    const int unit = read_escape(i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int next = read_escape(i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(text, i, 12);
        i += 12;
        continue;
      }
      out += "\\uFFFD";
      i += 6;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += "\\uFFFD";
      i += 6;
    } else {
      out.append(text, i, 6);
      i += 6;
    }
  }
  return out;
}

std::optional<Json> load(const std::string& name) {
  const std::string path = data_dir() + "/" + name;
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    ADD_FAILURE() << "cannot open " << path << " (set URL_TESTDATA_DIR)";
    return std::nullopt;
  }
  std::stringstream ss;
  ss << f.rdbuf();
  Json j = Json::parse(replace_lone_surrogates(ss.str()), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_array()) {
    ADD_FAILURE() << name << " is not a JSON array";
    return std::nullopt;
  }
  return j;
}

std::string str(const Json& j, const char* key) { return j.contains(key) ? j[key].get<std::string>() : std::string(); }

// The accessors as the web exposes them, for comparison with the data.
struct WebView {
  std::string href, protocol, username, password, host, hostname, port, pathname, search, hash;
};
WebView web_view(const Url& u) {
  WebView w;
  w.href = u.href();
  w.protocol = std::string(u.scheme()) + ":";
  w.username = u.username();
  w.password = u.password();
  w.hostname = u.host().value_or("");
  w.port = u.port() ? std::to_string(*u.port()) : "";
  w.host = w.hostname + (u.port() ? ":" + w.port : "");
  w.pathname = u.path();
  const auto q = u.query().value_or("");
  w.search = q.empty() ? "" : "?" + std::string(q);
  const auto f = u.fragment().value_or("");
  w.hash = f.empty() ? "" : "#" + std::string(f);
  return w;
}

// Parsing a serialization again must give it back unchanged.
void expect_stable(const Url& u, const std::string& context) {
  const auto again = parse_url(u.href());
  ASSERT_TRUE(again.ok()) << context << ": reparse of " << u.href() << " failed";
  EXPECT_EQ(again->href(), u.href()) << context;
}

TEST_F(UrlConformance, UrlTestData) {
  const auto data = load("urltestdata.json");
  if (!data) return;
  int cases = 0, skipped = 0;
  for (const auto& t : *data) {
    if (!t.is_object()) continue;  // comments
    const std::string input = t["input"].get<std::string>();
    if (const char* why = skip_reason("urltestdata.json", input)) {
      ++skipped;
      std::printf("skipped urltestdata.json %s: %s\n", Json(input).dump().c_str(), why);
      continue;
    }
    ++cases;
    const std::string ctx = "input " + Json(input).dump() + " base " + t["base"].dump();

    std::optional<tessary::Result<Url, tessary::UrlError>> result;
    if (t["base"].is_null()) {
      result.emplace(parse_url(input));
    } else {
      const auto base = parse_url(t["base"].get<std::string>());
      ASSERT_TRUE(base.ok()) << ctx << ": base does not parse";
      result.emplace(parse_url(input, *base));
    }

    if (t.value("failure", false)) {
      EXPECT_FALSE(result->ok()) << ctx << ": expected failure, got " << (*result)->href();
      continue;
    }
    if (!result->ok()) {
      ADD_FAILURE() << ctx << ": failed with \"" << tessary::url_error_text(result->error()) << "\"";
      continue;
    }
    const Url& u = result->value();
    const WebView w = web_view(u);
    EXPECT_EQ(w.href, str(t, "href")) << ctx;
    EXPECT_EQ(w.protocol, str(t, "protocol")) << ctx;
    EXPECT_EQ(w.username, str(t, "username")) << ctx;
    EXPECT_EQ(w.password, str(t, "password")) << ctx;
    EXPECT_EQ(w.host, str(t, "host")) << ctx;
    EXPECT_EQ(w.hostname, str(t, "hostname")) << ctx;
    EXPECT_EQ(w.port, str(t, "port")) << ctx;
    EXPECT_EQ(w.pathname, str(t, "pathname")) << ctx;
    EXPECT_EQ(w.search, str(t, "search")) << ctx;
    EXPECT_EQ(w.hash, str(t, "hash")) << ctx;
    if (t.contains("searchParams")) {
      EXPECT_EQ(tessary::serialize_form_urlencoded(u.query_pairs()), str(t, "searchParams")) << ctx;
    }
    expect_stable(u, ctx);
  }
  std::printf("urltestdata.json: %d cases run, %d skipped\n", cases, skipped);
  EXPECT_GT(cases, 0);
}

// Each host case is checked through the parser and through set_hostname(),
// which must leave the host alone when the new one is invalid.
void check_host_cases(const char* file) {
  const auto data = load(file);
  if (!data) return;
  int cases = 0, skipped = 0;
  for (const auto& t : *data) {
    if (!t.is_object()) continue;
    const std::string input = t["input"].get<std::string>();
    const char* why = skip_reason(file, input);
    // An empty host cannot be written into a URL and read back as such.
    if (!why && input.empty()) why = "an empty host cannot be expressed inside a URL";
    if (why) {
      ++skipped;
      std::printf("skipped %s %s: %s\n", file, Json(input).dump().c_str(), why);
      continue;
    }
    ++cases;
    const std::string ctx = std::string(file) + " input " + Json(input).dump();
    const auto result = parse_url("https://" + input + "/x");
    auto target = parse_url("https://x/x");
    ASSERT_TRUE(target.ok());
    const auto set = target->set_hostname(input);
    if (t["output"].is_null()) {
      EXPECT_FALSE(result.ok()) << ctx << ": expected failure, got " << result->href();
      EXPECT_FALSE(set.ok()) << ctx;
      EXPECT_EQ(target->host().value_or(""), "x") << ctx;
      continue;
    }
    const std::string output = t["output"].get<std::string>();
    if (!result.ok()) {
      ADD_FAILURE() << ctx << ": failed with \"" << tessary::url_error_text(result.error()) << "\"";
      continue;
    }
    EXPECT_EQ(result->host().value_or(""), output) << ctx;
    EXPECT_EQ(result->path(), "/x") << ctx;
    EXPECT_EQ(result->href(), "https://" + output + "/x") << ctx;
    EXPECT_TRUE(set.ok()) << ctx;
    EXPECT_EQ(target->host().value_or(""), output) << ctx;
    expect_stable(*result, ctx);
  }
  std::printf("%s: %d cases run, %d skipped\n", file, cases, skipped);
  EXPECT_GT(cases, 0);
}

TEST_F(UrlConformance, ToAscii) { check_host_cases("toascii.json"); }

TEST_F(UrlConformance, IdnaTestV2) { check_host_cases("IdnaTestV2.json"); }

// The fragment is always UTF-8 encoded. The query takes the document's
// encoding; we only ever produce UTF-8, so only that column applies to it.
TEST_F(UrlConformance, PercentEncoding) {
  const auto data = load("percent-encoding.json");
  if (!data) return;
  int cases = 0;
  for (const auto& t : *data) {
    if (!t.is_object()) continue;
    const std::string input = t["input"].get<std::string>();
    const auto& output = t["output"];
    for (const auto& [encoding, expected] : output.items()) {
      if (encoding != "utf-8") {
        std::printf("skipped percent-encoding.json %s query in %s: only UTF-8 queries are produced\n",
                    Json(input).dump().c_str(), encoding.c_str());
      }
    }
    ASSERT_TRUE(output.contains("utf-8"));
    ++cases;
    const std::string utf8 = output["utf-8"].get<std::string>();
    const auto u = parse_url("https://doesnotmatter.invalid/?" + input + "#" + input);
    ASSERT_TRUE(u.ok()) << Json(input).dump();
    EXPECT_EQ(u->query().value_or(""), utf8) << Json(input).dump();
    EXPECT_EQ(u->fragment().value_or(""), utf8) << Json(input).dump();
  }
  EXPECT_GT(cases, 0);
}

}  // namespace
