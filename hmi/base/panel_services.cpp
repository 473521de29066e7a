// The panel record's order, below the main window: the panels library derives its panels from it.
#include "hmi/base/services/panel_services.h"

#include <algorithm>

#include "hmi/base/text_compare.h"

namespace hmi {
namespace panel_services_detail {

// Case first decides only where the names are otherwise equal: "main" sorts before "Main", and both
// before "Mask".
int ComparePanelNames(std::u16string_view a, std::u16string_view b) {
  const int folded = CompareNoCase(a, b);
  if (folded != 0) return folded;
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    const bool aLower = a[i] >= u'a' && a[i] <= u'z';
    const bool bLower = b[i] >= u'a' && b[i] <= u'z';
    if (aLower != bLower) return aLower ? -1 : 1;
    return a[i] < b[i] ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

}  // namespace panel_services_detail

bool IPanel::IsLess(const CSortableItem& other) const {
  return panel_services_detail::ComparePanelNames(name, static_cast<const IPanel&>(other).name) < 0;
}

}  // namespace hmi
