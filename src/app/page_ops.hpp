#pragma once
// The page's `platform:` operations: the window, the application's identity, event
// registrations, deep links, dialogs, start at login and the key-value store files. Only
// operations the configuration grants are answered.
#include <map>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "src/dispatcher.hpp"
#include "src/json.hpp"

namespace tessary::platform {

class Autostart;
class DeepLinks;
class Dialogs;
class KvStoreFiles;
class Window;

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

// What the operations reach. A null service answers with an error text naming it.
struct PageServices {
  Window* window = nullptr;
  PageEventRegistry* events = nullptr;
  DeepLinks* deep_links = nullptr;
  Dialogs* dialogs = nullptr;
  Autostart* autostart = nullptr;
  KvStoreFiles* stores = nullptr;
};

inline constexpr std::string_view kPageOpPrefix = "platform:";
inline bool is_page_op(std::string_view name) { return name.starts_with(kPageOpPrefix); }

// Answers the call exactly once through `responder`, possibly later (dialogs). Main thread only.
void handle_page_op(const AppConfig& config, const PageServices& services, const std::string& name,
                    const json& args, Responder responder);

}  // namespace tessary::platform
