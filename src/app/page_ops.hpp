#pragma once
// The page's `platform:` operations: the window, the application's identity, event
// registrations, deep links, dialogs, start at login and the key-value store files. A table like
// the command table: name, arguments (decoded by the command decoder) and body. Only operations
// the configuration grants are answered.
#include <array>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "src/base/json.hpp"
#include "src/channel/dispatcher.hpp"
#include "src/channel/services.hpp"

namespace tessary {

// The event names the current page listens to, each with its number of registrations. Events
// nobody listens to are not sent to the page. A new document starts with none.
class PageEventRegistry {
 public:
  void listen(const std::string& name) { ++counts_[name]; }
  void unlisten(const std::string& name);
  bool wanted(const std::string& name) const { return counts_.contains(name); }
  void clear() { counts_.clear(); }

 private:
  std::map<std::string, unsigned, std::less<>> counts_;
};

// What an operation reaches. A null service answers with an error text naming it.
struct PageContext {
  const AppConfig& config;
  const Services& services;
  PageEventRegistry& events;
};

// Answers exactly once through the responder, possibly later (dialogs).
using PageBody = void (*)(const PageContext&, const CommandArgs&, Responder);

struct PageOpSpec {
  std::string_view name;
  std::array<ArgSpec, 3> args{};
  size_t arg_count = 0;
  PageBody body = nullptr;

  std::span<const ArgSpec> arguments() const { return {args.data(), arg_count}; }
};

inline constexpr std::string_view kPageOpPrefix = "platform:";
inline bool is_page_op(std::string_view name) { return name.starts_with(kPageOpPrefix); }

// Every operation the page may be granted.
std::span<const PageOpSpec> page_operations();

// Answers the call exactly once through `responder`, possibly later (dialogs). Main thread only.
void handle_page_op(const PageContext& context, const std::string& name, const json& args, Responder responder);

}  // namespace tessary
