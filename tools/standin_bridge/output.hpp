#pragma once
// The stand-in's own log lines: a UTC time stamp, a severity word, the text. INFO goes to standard
// output, WARN and ERROR to standard error, one write per line.
#include <string>
#include <string_view>

namespace standin {

enum class Severity { Info, Warn, Error };

void log(Severity severity, std::string_view text);

// Now, as "2026-05-01T10:00:00.123Z".
std::string utc_time_stamp();
// Now plus `offset_seconds`, as "2026-05-01T10:00:00Z": the form the bridge's answers use.
std::string utc_now_seconds(long offset_seconds = 0);

// `text` with every byte outside printable ASCII as %XX: request lines and paths are
// printed this way so a peer cannot forge log lines or send terminal escapes.
std::string printable(std::string_view text);

}  // namespace standin
