// Test support of the data log's tests: UTC seconds of a calendar moment, and an export file read through
// iconv.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/time/calendar.h"

namespace hmi::testing_support {

inline int64_t UtcSeconds(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  platform::SystemTime t;
  t.year = static_cast<uint16_t>(year);
  t.month = static_cast<uint16_t>(month);
  t.day = static_cast<uint16_t>(day);
  t.hour = static_cast<uint16_t>(hour);
  t.minute = static_cast<uint16_t>(minute);
  t.second = static_cast<uint16_t>(second);
  return platform::fileTimeToTimeT(*platform::systemTimeToFileTime(t));
}

// The file converted from UTF-16LE to UTF-8 by iconv.
inline std::string Utf16LeThroughIconv(const std::filesystem::path& path) {
  const std::string command = "iconv -f UTF-16LE -t UTF-8 '" + path.string() + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  if (!pipe) return out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) out.append(buffer, n);
  return out;
}

}  // namespace hmi::testing_support
