/*
 * Builds the text of one panel by appending lines to a string in a fixed order, reading the panel
 * through a const reference. A missing root group, animation set or touch order is written as zero
 * or as empty text, so its line still appears. The lines for links and bindings vary in number
 * with the panel's content.
 */
#include "hmi/panels/panel_dump.h"

#include "hmi/objects/graphic_object.h"
#include "hmi/objects/group_object.h"
#include "hmi/panels/panel.h"
#include "hmi/panels/panel_animation_seam.h"
#include "platform/text/utf.h"

namespace hmi {

namespace {

// Indexed by the WindowObjectList value, so the order must follow that enum. A larger count
// without a new name still compiles, but leaves a null pointer that the string append below cannot
// take.
constexpr const char* kListNames[kWindowObjectListCount] = {"trend", "alarm-display", "control", "activex",
                                                            "historical-trend"};

std::string num(int64_t v) { return std::to_string(v); }

}  // namespace

std::string DescribePanel(const CPanel& p) {
  std::string out;
  out += "panel " + platform::toUtf8(p.name) + "\n";
  out += "header left=" + num(p.x) + " top=" + num(p.y) + " height=" + num(p.height) + " width=" +
         num(p.width) + " title-bar=" + num(p.titleBar) + " system-menu=" + num(p.systemMenu) +
         " border=" + num(p.border) + " resizable=" + num(p.resizableFrame) + " option-a=" +
         num(p.titleOptionA) + " option-b=" + num(p.titleOptionB) + " startup=" + num(p.startup) +
         " blocked=" + num(p.noWindow) + " kind=" + num(p.kind) + " access=" + num(p.accessLevel) + "\n";
  out += "body-version " + num(p.BodyVersion()) + "\n";
  out += "objects " + num(p.RootGroup() != nullptr ? p.RootGroup()->GetCount() : 0) + "\n";
  for (int32_t k = 0; k < kWindowObjectListCount; ++k) {
    const auto& list = p.WindowObjects(static_cast<WindowObjectList>(k));
    out += std::string("list ") + kListNames[k] + " count=" + num(static_cast<int64_t>(list.size())) + " ids=";
    // The comma goes before each id but the first: ids 4 and 9 give "ids=4,9", and an empty list
    // ends at "ids=".
    for (size_t i = 0; i < list.size(); ++i) {
      if (i != 0) out += ",";
      out += num(list[i].object->GetObjectId());
    }
    out += "\n";
  }
  out += "links " + num(static_cast<int64_t>(p.Links().size())) + "\n";
  for (const AnimationLink& link : p.Links()) {
    out += "link index=" + num(link.objectIndex) + " linked=";
    for (size_t i = 0; i < link.linked.size(); ++i) {
      if (i != 0) out += ",";
      out += num(link.linked[i]);
    }
    out += "\n";
  }
  // The set may be null; the output then equals that of a set with empty text and no animations.
  const CAnimationSet* set = p.Animations();
  out += "tab-out \"" + platform::toUtf8(set != nullptr ? set->GetTabOutText() : std::u16string()) + "\"\n";
  out += "animations " + num(set != nullptr ? set->Count() : 0) + "\n";
  out += "binding-table " + num(p.BindingTableSize()) + "\n";
  for (int32_t id = 0; id < p.BindingTableSize(); ++id) {
    const AnimatedObjectBinding* b = p.Binding(id);
    // Ids without a record are skipped, so there can be fewer binding lines than the table size
    // printed above.
    if (b->record == nullptr) continue;
    out += "binding id=" + num(id) + " bound=" + num(b->bound) + " linked=" +
           num(b->linked != nullptr ? b->linked->GetCount() : 0) + " input=" +
           num(panel_records::RecordTakesInput(*b->record) ? 1 : 0) + "\n";
  }
  out += "touch-order ";
  if (p.TouchOrder() != nullptr) {
    for (int32_t i = 0; i < p.TouchOrder()->GetCount(); ++i) {
      if (i != 0) out += ",";
      out += num(p.TouchOrder()->GetAt(i)->GetObjectId());
    }
  }
  out += "\n";
  return out;
}

}  // namespace hmi
