#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessary::platform {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
  bool operator==(const FileFilter&) const = default;
};

// Native file and message dialogs. Main thread only; each answers once through its callback
// (the chosen path, or nothing when cancelled).
class Dialogs {
 public:
  using PathCallback = std::function<void(std::optional<std::string> path)>;
  // One existing file; never several, never a folder.
  struct OpenOptions {
    std::string title;
  };
  struct SaveOptions {
    std::string title;
    // The name suggested, a bare file name (never a folder: the dialog starts in the user's
    // downloads folder, whatever the caller's text says); empty for none.
    std::string file_name;
    std::vector<FileFilter> filters;
  };
  enum class MessageKind { Info, Warning, Error };

  virtual ~Dialogs() = default;
  virtual void open_file(const OpenOptions& options, PathCallback done) = 0;
  virtual void save_file(const SaveOptions& options, PathCallback done) = 0;
  virtual void message(const std::string& title, const std::string& text, MessageKind kind,
                       std::function<void()> done) = 0;
};

}  // namespace tessary::platform
