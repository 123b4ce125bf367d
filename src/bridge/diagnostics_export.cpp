#include "src/bridge/diagnostics_export.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "src/base/posix/files.hpp"

namespace tessary {

namespace {

constexpr const char* kExportVersion = "0.1.0";
// Writing the file descends once per level on the worker's stack: deeper payloads are refused
// instead of overflowing it.
constexpr std::size_t kMaxNesting = 10000;

// Where the text first opens more than kMaxNesting arrays and objects, if it does. Brackets
// inside strings do not count.
std::optional<std::size_t> too_deep_at(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

// Keeps the first fault only; builds nothing, the value is parsed again once it is known good.
class FaultFinder : public nlohmann::json_sax<json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
    position_ = position;
    kind_ = fault_kind(e);
    return false;
  }

  bool failed() const { return kind_.has_value(); }
  std::size_t position() const { return position_; }
  const std::string& kind() const { return *kind_; }

 private:
  // The reader's message without its position prefix and without the input it quotes
  // ("; last read: '...'", "number overflow parsing '...'"): the payload may hold secrets.
  static std::string fault_kind(const nlohmann::detail::exception& e) {
    if (e.id == 406) return "number out of range";
    std::string_view text = e.what();
    const auto colon = text.find(": ");
    if (e.id != 101 || colon == std::string_view::npos) return "invalid JSON";
    text.remove_prefix(colon + 2);
    const auto quoted = text.find("; last read: '");
    if (quoted == std::string_view::npos) return std::string(text);
    std::string kind(text.substr(0, quoted));
    // After the quoted input only a fixed "; expected <token>" may follow.
    for (int t = 0; t <= static_cast<int>(nlohmann::detail::lexer_base<json>::token_type::literal_or_value); ++t) {
      const std::string expected =
          std::string("; expected ") + nlohmann::detail::lexer_base<json>::token_type_name(
                                           static_cast<nlohmann::detail::lexer_base<json>::token_type>(t));
      if (text.ends_with(expected)) return kind + expected;
    }
    return kind;
  }

  std::size_t position_ = 0;
  std::optional<std::string> kind_;
};

// Lines from 1, columns as bytes after the last line feed, as the reader counts them.
std::string at_line_column(std::string_view text, std::size_t position) {
  const auto before = text.substr(0, std::min(position, text.size()));
  const auto line = 1 + std::count(before.begin(), before.end(), '\n');
  const auto last_lf = before.rfind('\n');
  const auto column = last_lf == std::string_view::npos ? before.size() : before.size() - last_lf - 1;
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Creates the file or truncates the one there, then writes `text` whole.
Status<> write_whole_file(const std::string& path, const std::string& text) {
  auto fd = posix::open(path, posix::kWriteOnly | posix::kCreate | posix::kTruncate, 0666);
  if (!fd) return err(std::strerror(fd.error()));
  if (auto written = posix::write_all(fd->get(), text); !written) return err(std::strerror(written.error()));
  if (auto closed = posix::close(std::move(*fd)); !closed) return err(std::strerror(closed.error()));
  return ok_unit;
}

}  // namespace

Result<std::string> diagnostics_file_text(std::string_view payload_json) {
  FaultFinder finder;
  json::sax_parse(payload_json, &finder);
  if (finder.failed())
    return err("invalid diagnostics payload: " + finder.kind() + at_line_column(payload_json, finder.position()));
  if (const auto deep = too_deep_at(payload_json))
    return err("invalid diagnostics payload: nesting deeper than " + std::to_string(kMaxNesting) + " levels" +
               at_line_column(payload_json, *deep + 1));
  // json keeps object keys in a std::map: byte-wise order, and a repeated key's last value wins.
  const json file = {{"appVersion", kExportVersion}, {"diagnostics", json::parse(payload_json)}};
  return dump_json(file, 2);
}

Task<Outcome> export_diagnostics(App&, ExportDiagnosticsArgs args) {
  auto text = diagnostics_file_text(args.payload_json);
  if (!text) co_return err(std::move(text).error());
  std::string path = std::move(args.path);
  auto write = [path, text = std::move(*text)] { return write_whole_file(path, text); };
  const auto written = co_await run_blocking(std::move(write));
  if (!written) co_return err("failed to write diagnostics: " + written.error());
  co_return json(std::move(path));
}

}  // namespace tessary
