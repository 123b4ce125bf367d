#pragma once
// The deep-link service: finds links of the configured schemes among a start's arguments and
// announces them to subscribers as a JSON array of URL texts.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "src/base/json.hpp"

namespace tessary {

class DeepLinks {
 public:
  using Handler = std::function<void(const json& urls)>;

  explicit DeepLinks(std::vector<std::string> schemes);

  // Treat an argument list as a start's command line: the first argument that parses as a URL of
  // a configured scheme becomes the current link and is announced. Other arguments, the
  // program's path first of all, are passed over.
  void handle_args(const std::vector<std::string>& args);

  // A link noted before anyone subscribed is handed to the first subscriber.
  void subscribe(Handler handler);

  std::optional<std::vector<std::string>> current() const;

 private:
  const std::vector<std::string> schemes_;
  mutable std::mutex mutex_;
  std::optional<std::vector<std::string>> current_;
  std::optional<json> undelivered_;
  std::vector<Handler> handlers_;
};

}  // namespace tessary
