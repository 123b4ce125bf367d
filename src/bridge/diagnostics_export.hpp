#pragma once
// export_diagnostics: the support file the user chose, written from the page's payload.
#include <string>
#include <string_view>

#include "src/base/result.hpp"
#include "src/channel/dispatcher.hpp"

namespace tessary {

// The file's text: {"appVersion": "0.1.0", "diagnostics": <payload>} with keys sorted byte-wise
// at every level, two-space indent, no final newline. A payload that is not JSON gives
// "invalid diagnostics payload: <kind of fault> at line L column C"; the payload's text is never
// quoted in it.
Result<std::string> diagnostics_file_text(std::string_view payload_json);

// Command export_diagnostics {payloadJson, path}: writes the file, replacing any file at `path`
// whole and only once the new text is complete; the folder must exist. Answers `path` as given.
struct ExportDiagnosticsArgs {
  std::string payload_json;
  std::string path;
  static constexpr auto fields() {
    return std::tuple{arg<ArgKind::Text>("payloadJson", &ExportDiagnosticsArgs::payload_json),
                      arg<ArgKind::Text>("path", &ExportDiagnosticsArgs::path)};
  }
};
Task<Outcome> export_diagnostics(App& app, ExportDiagnosticsArgs args);

}  // namespace tessary
