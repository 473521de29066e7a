// Tests of the alarm system's project files: a file of one item a line with one line damaged.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace hmi::alarm_testing {

// Writes `lines` (each ending in CR LF) to `path`, line `line` (from 1) replaced by `damaged`.
inline void WriteDamagedLines(const std::filesystem::path& path, std::vector<std::string> lines, size_t line,
                              const std::string& damaged) {
  lines.at(line - 1) = damaged;
  std::string text;
  for (const std::string& item : lines) text += item + "\r\n";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace hmi::alarm_testing
