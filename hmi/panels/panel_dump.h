// The text form of a loaded panel that qzpaneldump prints: header, body version, objects left in the root
// group, the window-object lists (object ids), links, tab-out text, animation count, binding table size,
// every binding and the touch order. tools/projgen/panels.py writes the expected form of its samples.
#pragma once

#include <string>

namespace hmi {

class CPanel;

std::string DescribePanel(const CPanel& panel);

}  // namespace hmi
