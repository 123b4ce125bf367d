#pragma once
// Peak resident memory of this process, for the benchmarks' memory figures.
#include <cstdlib>
#include <fstream>
#include <string>

// VmHWM in KiB since the start or the last reset_peak_rss(); -1 when it cannot be read.
inline long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

inline void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }
