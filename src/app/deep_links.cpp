/*
 * Keeps the latest deep link taken from a start's arguments and hands it to subscribers, holding
 * it until the first one subscribes. Handlers run outside the lock.
 */
#include "src/app/deep_links.hpp"

#include <algorithm>

#include "src/net/url.hpp"

namespace tessary {

DeepLinks::DeepLinks(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {}

void DeepLinks::handle_args(const std::vector<std::string>& args) {
  std::optional<std::string> link;
  for (const auto& arg : args) {
    auto url = parse_url(arg);
    if (!url.ok()) continue;
    if (std::find(schemes_.begin(), schemes_.end(), url->scheme()) == schemes_.end()) continue;
    link = url->href();
    break;
  }
  if (!link) return;

  // Handlers are copied so they run after the lock is released and may call subscribe or current
  // without deadlocking. With no subscriber yet, a newer link replaces an undelivered one.
  const json urls = json::array({*link});
  std::vector<Handler> handlers;
  {
    std::lock_guard lock(mutex_);
    current_ = std::vector<std::string>{*link};
    if (handlers_.empty()) {
      undelivered_ = urls;
      return;
    }
    handlers = handlers_;
  }
  for (auto& h : handlers) h(urls);
}

void DeepLinks::subscribe(Handler handler) {
  std::optional<json> pending;
  {
    std::lock_guard lock(mutex_);
    handlers_.push_back(handler);
    // The swap empties the held link, so only the first subscriber receives it.
    pending.swap(undelivered_);
  }
  if (pending) handler(*pending);
}

std::optional<std::vector<std::string>> DeepLinks::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

}  // namespace tessary
