/*
 * Keeps panels as raw pointers in the sorted base array and owns them: Add takes ownership, Clone
 * fills a second list through Add, and the destructor deletes through DeleteAll.
 */
#include "hmi/base/panel_list.h"

#include <vector>

#include "hmi/base/text_compare.h"

namespace hmi {

CPanelArray::CPanelArray() : CSortedArray(31, 0, 8) {}

CPanelArray::~CPanelArray() { DeleteAll(); }

int32_t CPanelArray::Add(std::unique_ptr<IPanel> panel) {
  if (!panel) return -1;
  return Insert(panel.release());
}

IPanel* CPanelArray::FindByName(std::u16string_view name, int32_t* position) const {
  for (int32_t i = 0; i < GetCount(); ++i) {
    IPanel* panel = At(i);
    if (EqualNoCase(panel->name, name)) {
      if (position) *position = i;
      return panel;
    }
  }
  return nullptr;
}

std::unique_ptr<CPanelArray> CPanelArray::Clone() const {
  auto copy = std::make_unique<CPanelArray>();
  for (int32_t i = 0; i < GetCount(); ++i) copy->Add(At(i)->Clone());
  return copy;
}

void CPanelArray::DeleteAll() {
  // Swapped out first, so the list is already empty while the windows and panels are being
  // destroyed.
  std::vector<CSortableItem*> items;
  items.swap(items_);
  for (CSortableItem* item : items) {
    IPanel* panel = static_cast<IPanel*>(item);
    panel->window.reset();
    delete panel;
  }
}

}  // namespace hmi
