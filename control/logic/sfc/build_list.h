// The SFC build list ("BUILD.INC" beside the run file): one chart per line,
//
//   <chart file name> <number>, <enable variable id>, <revision>
//
// read as the engineering tool writes it: the name is the first word of the line (a comma written right
// after it belongs to the word and is dropped from the name), the three numbers are decimal with an
// optional sign, each comma follows its number directly, and any white space (line ends included) may
// stand between the items. Reading ends at the first line that does not have all four items; the charts
// before it count. The first number is not used by the runtime.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "control/base/error_record.h"

namespace control {

class ProgramStore;

struct BuildListEntry {
  std::u16string name;  // the chart's file name (8-bit text taken as Latin-1), at most kMaxNameLength
  int32_t first = 0;
  int32_t variableId = 0;
  int32_t revision = 0;
};

inline constexpr size_t kBuildListMaxNameLength = 259;

// The entries of the list, in order, up to the first line that does not match.
std::vector<BuildListEntry> ParseBuildList(std::string_view text);

// Chart files lie beside the run file: a name with a folder part ('/', '\\', ':' or "..") is refused.
// Empty for a usable name, otherwise why it is not one.
std::u16string ChartNameProblem(std::u16string_view name);

// Loads the charts of a build list into the store, in order: for each entry the next chart slot gets a
// new chart (CreateSfcChart) with the store's chart heap, the entry's enable-variable id and revision,
// and loads the file `folder` + name (`folder` ends with a separator). The first failure (a name that is
// not a file name, a full chart table, a chart that reports an error) stops the load with `error` set.
// Runs under the compile binding of the store being loaded.
bool LoadBuildListCharts(ProgramStore& store, std::string_view listText, const std::u16string& folder,
                         ErrorRecord* error);

}  // namespace control
