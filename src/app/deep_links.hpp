#pragma once
// The deep-link service: finds links of the configured schemes among a start's arguments and
// announces them to subscribers as a JSON array of URL texts.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "src/base/json.hpp"
#include "src/channel/services.hpp"

namespace tessary {

class DeepLinks final : public DeepLinkService {
 public:
  explicit DeepLinks(std::vector<std::string> schemes);

  // Treat an argument list as a start's command line: the first argument that parses as a URL of
  // a configured scheme becomes the current link and is announced. Other arguments, the
  // program's path first of all, are passed over.
  void handle_args(const std::vector<std::string>& args) override;

  // A link noted before anyone subscribed is handed to the first subscriber.
  void subscribe(Handler handler) override;

  std::optional<std::vector<std::string>> current() const override;

 private:
  const std::vector<std::string> schemes_;
  mutable std::mutex mutex_;
  std::optional<std::vector<std::string>> current_;
  std::optional<json> undelivered_;
  std::vector<Handler> handlers_;
};

}  // namespace tessary
