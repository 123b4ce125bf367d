// Prints the launcher's side of its contract with the page as JSON: the command and page-operation
// tables (every call's name and its arguments: key, kind, whether it may be left out), in table
// order, and the names of the events it sends. The front end's tests compare their own call and
// event tables with it, so a renamed or dropped key, a changed kind or a renamed event fails there.
#include <cstdio>

#include "src/app/commands.hpp"
#include "src/app/page_ops.hpp"

namespace tessary {
namespace {

const char* kind_key(ArgKind kind) {
  switch (kind) {
    case ArgKind::Text: return "text";
    case ArgKind::U64: return "u64";
    case ArgKind::U16: return "u16";
    case ArgKind::Count: return "count";
    case ArgKind::Proxy: return "proxy";
    case ArgKind::Bool: return "bool";
    case ArgKind::Any: return "any";
    case ArgKind::FileFilters: return "fileFilters";
  }
  return "?";
}

template <class Row>
ordered_json rows_json(std::span<const Row> rows) {
  ordered_json out = ordered_json::array();
  for (const auto& row : rows) {
    ordered_json args = ordered_json::array();
    for (const auto& a : row.args)
      args.push_back({{"key", a.key}, {"kind", kind_key(a.kind)}, {"optional", a.optional}});
    out.push_back({{"name", row.name}, {"args", std::move(args)}});
  }
  return out;
}

ordered_json names_json(std::span<const std::string_view> names) {
  ordered_json out = ordered_json::array();
  for (const auto name : names) out.push_back(name);
  return out;
}

}  // namespace
}  // namespace tessary

int main() {
  using namespace tessary;
  const ordered_json tables = {{"commands", rows_json(launcher_commands())},
                               {"pageOperations", rows_json(page_operations())},
                               {"events", names_json(launcher_events())}};
  std::puts(dump_json(tables, 2).c_str());
  return 0;
}
