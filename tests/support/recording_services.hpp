#pragma once
// Platform services for headless tests that write down what the core asked of them.
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/notifications.hpp"
#include "platform/opener.hpp"
#include "platform/tray.hpp"
#include "platform/window.hpp"

namespace tessary::testing {

class RecordingOpener : public platform::Opener {
 public:
  Status<> open(std::string_view uri) override {
    std::lock_guard lock(mutex_);
    opened_.emplace_back(uri);
    if (failure_) return err(*failure_);
    return ok_unit;
  }
  // Every later open fails with this text (after being written down).
  void fail_with(std::string text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(opened_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> opened_;
  std::optional<std::string> failure_;
};

class RecordingNotifier : public platform::Notifier {
 public:
  void show(const std::string& title, const std::string& body) override {
    std::lock_guard lock(mutex_);
    shown_.emplace_back(title, body);
  }
  std::vector<std::pair<std::string, std::string>> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(shown_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> shown_;
};

// A tray that keeps every look it was given, and whether it was given on the main thread.
class RecordingTray : public platform::Tray {
 public:
  explicit RecordingTray(const platform::MainThread& main) : main_(main) {}
  Status<> apply(const platform::TrayLook& look) override {
    std::lock_guard lock(mutex_);
    looks_.push_back(look);
    on_main_.push_back(main_.is_current());
    return ok_unit;
  }
  std::vector<platform::TrayLook> looks() {
    std::lock_guard lock(mutex_);
    return looks_;
  }
  std::vector<bool> on_main() {
    std::lock_guard lock(mutex_);
    return on_main_;
  }

 private:
  const platform::MainThread& main_;
  std::mutex mutex_;
  std::vector<platform::TrayLook> looks_;
  std::vector<bool> on_main_;
};

class RecordingTrayHost : public platform::TrayHost {
 public:
  explicit RecordingTrayHost(const platform::MainThread& main) : main_(main) {}
  // The first look counts as the tray's first apply.
  Result<platform::Tray*> create_tray(const std::string& id, const platform::TrayLook& look,
                                      MenuHandler on_menu_event) override {
    if (tray_) return err("a tray exists");
    created_on_main = main_.is_current();
    id_ = id;
    handler = std::move(on_menu_event);
    tray_.emplace(main_);
    (void)tray_->apply(look);
    return &*tray_;
  }
  platform::Tray* tray_by_id(const std::string& id) override { return tray_ && id == id_ ? &*tray_ : nullptr; }
  bool trays_shown() const override { return shown_; }
  void on_trays_shown_changed(std::function<void(bool)> listener) override { on_shown_changed_ = std::move(listener); }

  // The desktop starts or stops showing trays.
  void set_shown(bool shown) {
    shown_ = shown;
    if (on_shown_changed_) on_shown_changed_(shown);
  }

  RecordingTray* tray() { return tray_ ? &*tray_ : nullptr; }
  MenuHandler handler;
  bool created_on_main = false;

 private:
  const platform::MainThread& main_;
  std::string id_;
  std::optional<RecordingTray> tray_;
  bool shown_ = true;
  std::function<void(bool)> on_shown_changed_;
};

struct RecordingWindow : platform::Window {
  std::vector<std::string> calls;
  bool visible = true;
  std::string_view label() const override { return "main"; }
  Status<> show() override { return record("show", true); }
  Status<> hide() override { return record("hide", false); }
  Status<> set_focus() override { return record("focus", visible); }
  Status<> minimize() override { return record("minimize", visible); }
  Status<> toggle_maximize() override { return record("toggle_maximize", visible); }
  Status<> request_close() override { return record("request_close", visible); }
  Status<> start_dragging() override { return record("start_dragging", visible); }
  bool is_visible() const override { return visible; }
  Status<> record(const char* what, bool now_visible) {
    calls.emplace_back(what);
    visible = now_visible;
    return ok_unit;
  }
};

}  // namespace tessary::testing
