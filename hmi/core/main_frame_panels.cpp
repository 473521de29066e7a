/*
 * Routes the main window's mouse input to the panels and moves between panels by the project's
 * page order. Wheel and gesture messages go on to open panel windows, while a click on the bare
 * main window offers a choice of panels. RebuildPanelMaps turns the numbered names into two maps
 * that OpenMappedPanel follows, so it must run again whenever the numbered list changes. The panel
 * list must be set before a handler runs.
 */
#include "hmi/core/main_frame_panels.h"

#include <set>

#include "hmi/core/main_frame.h"
#include "hmi/core/string_table.h"
#include "platform/controls/dialog.h"

namespace hmi {

void PanelModule::Init(CMainFrame&) {
  nextPanelMap.clear();
  previousPanelMap.clear();
  numberedPanelNames.clear();
  lastMouseWheelTime = 0;
  lastEditFieldTag = -1;
  testPanelReloadRequested = keypadActive = heldButton = heldButtonKey = 0;
}

// Leaves the maps, the numbered names and the wheel time as they are; Init is what clears those.
void PanelModule::CleanUp(CMainFrame&) {
  lastEditFieldTag = -1;
  testPanelReloadRequested = keypadActive = heldButton = heldButtonKey = 0;
}

void PanelModule::RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map) {
  using platform::LParam;
  using platform::LResult;
  using platform::WParam;
  // The handlers keep `this` and a reference to the frame, so both must outlive their use by the
  // map.
  map.Add(platform::kMsgMouseWheel, [this, &frame](WParam w, LParam l) -> LResult { return OnMouseWheel(frame, w, l); });
  map.Add(platform::kMsgGesture, [this, &frame](WParam w, LParam l) -> LResult { return OnGesture(frame, w, l); });
  map.Add(platform::kMsgLButtonDown,
          [this, &frame](WParam w, LParam l) -> LResult { return OnLeftButtonDown(frame, w, l); });
}

platform::LResult PanelModule::OnMouseWheel(CMainFrame& frame, platform::WParam wParam, platform::LParam) {
  // One wheel event per calendar second reaches the panels.
  const int64_t now = frame.Now();
  if (now == lastMouseWheelTime) return 1;
  // Stored before the checks below, so an event with delta 0, or with no panel open, also uses up
  // its second.
  lastMouseWheelTime = now;
  const int delta = platform::highWordSigned(static_cast<intptr_t>(wParam));
  if (delta == 0) return 1;
  // Only a delta of exactly 120 gives 1; -120 and 240 both give 3.
  const platform::WParam amount = delta == 120 ? 1 : 3;
  for (size_t i = 0; i < panels->Count(); ++i) {
    const platform::WindowId window = panels->Window(i);
    if (!panels->IsOpen(i) || window == platform::kNoWindow) continue;
    platform::sendMessage(window, platform::kMsgMouseWheel, amount, static_cast<platform::LParam>(amount));
    // Only the first open panel with a window gets the event.
    break;
  }
  return 1;
}

platform::LResult PanelModule::OnGesture(CMainFrame&, platform::WParam wParam, platform::LParam lParam) {
  for (size_t i = 0; i < panels->Count(); ++i) {
    const platform::WindowId window = panels->Window(i);
    if (!panels->IsOpen(i) || window == platform::kNoWindow || !panels->GesturesEnabled(i)) continue;
    platform::GestureInfo gesture;
    if (!platform::gestureInfo(lParam, &gesture)) continue;
    if (gesture.id != platform::kGestureFlick && gesture.id != platform::kGestureHold) continue;
    // A reply of 0 ends the search; any other reply offers the gesture to the next open panel that
    // has gestures enabled.
    if (platform::sendMessage(window, platform::kMsgGesture, wParam, lParam) == 0) break;
  }
  return 1;
}

platform::LResult PanelModule::OnLeftButtonDown(CMainFrame& frame, platform::WParam, platform::LParam) {
  if (!frame.IsStarted()) return 0;
  // Comes before the modal and open-panel checks, so a click that opens nothing still counts as
  // activity.
  frame.Session().ReportUserActivity();
  if (frame.modal != 0 || panels->AnyOpen()) return 0;
  if (panels->Count() < 2) {
    frame.MessageBoxIds(kTextNoPanelToChoose, kTextMessageCaption, platform::kMessageBoxIconExclamation, false);
    return 0;
  }
  const std::u16string chosen = panels->SelectPanel(frame.CurrentAccessLevel());
  if (!chosen.empty()) panels->OpenPanel(chosen);
  return 0;
}

void PanelModule::OpenMappedPanel(CMainFrame& frame, std::u16string_view name, int32_t kind) {
  const std::map<std::u16string, std::u16string>* map = nullptr;
  if (kind == kMappedPanelNext || kind == kMappedPanelNextAlt) {
    map = &nextPanelMap;
  } else if (kind == kMappedPanelPrevious || kind == kMappedPanelPreviousAlt) {
    map = &previousPanelMap;
  } else {
    return;
  }
  std::set<std::u16string> passed;
  std::u16string current(name);
  for (;;) {
    auto it = map->find(current);
    if (it == map->end() || it->second.empty()) return;
    // A copy, because `current` is the search key and changes while the chain is followed.
    const std::u16string target = it->second;
    // A chain that comes back to a panel it passed ends there.
    if (!passed.insert(target).second) return;
    const ptrdiff_t index = panels->Find(target);
    if (index < 0) return;
    const size_t at = static_cast<size_t>(index);
    if (panels->IsOpen(at) || frame.CurrentAccessLevel() < panels->AccessLevel(at)) {
      current = target;
      continue;
    }
    panels->OpenPanel(target);
    return;
  }
}

void PanelModule::RebuildPanelMaps() {
  nextPanelMap.clear();
  previousPanelMap.clear();
  const std::vector<std::u16string>& names = numberedPanelNames;
  // Writing i + 1 < size keeps an empty list from wrapping around, as size() - 1 would. A gap
  // breaks the chain: with A, empty, B neither A nor the gap gets a next panel.
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    if (!names[i].empty() && !names[i + 1].empty()) nextPanelMap[names[i]] = names[i + 1];
  }
  // Runs downwards, so a name listed twice keeps the predecessor of its lowest position, while the
  // loop above keeps the successor of its last usable one. For A, B, A, C the next of A is C, and
  // the previous of A stays B because index 0 is not visited.
  for (size_t i = names.size(); i-- > 1;) {
    // The predecessor may be an empty name after a gap; OpenMappedPanel stops at such an entry.
    if (!names[i].empty()) previousPanelMap[names[i]] = names[i - 1];
  }
}

}  // namespace hmi
