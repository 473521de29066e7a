// The panel list: the project's panels sorted by name, as the main window keeps them and the panel list
// dialog shows them, and the name of the test panel that the engineering tool reloads.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "hmi/base/services/panel_services.h"
#include "hmi/base/sorted_array.h"

namespace hmi {

inline constexpr std::u16string_view kTestPanelName = u"_TestPanel";

// The panel list: the project's panels sorted by name. Owns its panels.
class CPanelArray : public CSortedArray {
 public:
  CPanelArray();
  ~CPanelArray() override;

  IPanel* At(int32_t index) const { return static_cast<IPanel*>(items_[static_cast<size_t>(index)]); }
  // Takes the panel; returns its index.
  int32_t Add(std::unique_ptr<IPanel> panel);
  // The first panel in list order whose name equals `name` without regard to case, with its index;
  // null when none does.
  IPanel* FindByName(std::u16string_view name, int32_t* position = nullptr) const;
  // A new list with a copy of every panel.
  std::unique_ptr<CPanelArray> Clone() const;
  // Deletes every panel (its window object first) and empties the list.
  void DeleteAll();
};

}  // namespace hmi
