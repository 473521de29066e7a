// Reading what `ipcq read` prints, for tests that run ipcq against a controller.
#pragma once

#include <map>
#include <sstream>
#include <string>

namespace ipcq {

// The "NAME = VALUE" lines of `ipcq read` as a map from name to value text; other lines are passed over.
inline std::map<std::string, std::string> ParseReadValues(const std::string& out) {
  std::map<std::string, std::string> values;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find(" = ");
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 3);
  }
  return values;
}

}  // namespace ipcq
