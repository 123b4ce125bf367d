#pragma once
#include <string>

namespace tessary::platform {

// Desktop notifications under the application identifier. show() returns at once; the hand-over
// to the notification server happens in the background and its failures are dropped.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual void show(const std::string& title, const std::string& body) = 0;
};

}  // namespace tessary::platform
