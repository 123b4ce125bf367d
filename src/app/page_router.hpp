#pragma once
// The page's one way in: every message the web view receives comes here as text. Only the script
// we injected knows the nonce, and only pages of the app origin get it; a message from anything
// else is refused. `platform:` names go to the page operations, every other name to the command
// dispatcher. The web view passes text in and answers out, nothing more.
#include <string>
#include <string_view>

#include "src/channel/dispatcher.hpp"
#include "src/channel/page_dispatcher.hpp"

namespace tessary {

class App;

inline constexpr const char* kChannelRefused = "the command channel is not available to this page";

class PageRouter {
 public:
  // Makes a fresh random nonce for this page channel.
  explicit PageRouter(App& app);
  PageRouter(const PageRouter&) = delete;
  PageRouter& operator=(const PageRouter&) = delete;

  // The secret the injected script sends with every message.
  const std::string& nonce() const { return nonce_; }

  // Routes one message ({nonce, cmd, args} as JSON text). `from_app_origin` says whether the
  // view shows a page of the app origin. Answers exactly once through `complete`, on the main
  // thread, possibly later. Main thread only.
  void route(std::string_view message, bool from_app_origin, Responder::Complete complete);

  // Whether the current page listens to an event of this name.
  bool wants_event(const std::string& name) const { return events_.wanted(name); }
  // A new document starts without listeners.
  void new_document() { events_.clear(); }

 private:
  App& app_;
  std::string nonce_;
  PageEventRegistry events_;
};

}  // namespace tessary
