// For the tests whose child process plays the other program: reads the published tag list and writes
// it into a file as "name<TAB>type" lines (UTF-8), or one "error: ..." line.
#pragma once

#include <fstream>
#include <string>

#include "hmi/tags/published_tags.h"
#include "platform/text/utf.h"

namespace hmi::testing {

// The child's exit code: 0 written, 1 the list could not be read, 3 the file could not be written.
inline int WritePublishedTags(const std::string& path) {
  auto read = ReadPublishedTags();
  std::ofstream out(path, std::ios::binary);
  if (!read.ok()) {
    out << "error: " << PublishedReadErrorText(read.error) << "\n";
    return 1;
  }
  for (const auto& t : read.tags) out << platform::toUtf8(t.name) << '\t' << t.type << '\n';
  return out ? 0 : 3;
}

}  // namespace hmi::testing
