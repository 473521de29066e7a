/*
 * Turns pointer and key input on a panel into tag writes, scripts, slider drags, web addresses and
 * value entry. A press hit-tests the view's touch targets, looks up the object's animation record
 * and starts what that asks for; the release tests the point again and finishes or drops it. In
 * between, the state lives in the view's press_ and deferred press fields and in the host's touch
 * hold, which keeps out further presses and keys until it is cleared. Keys share
 * PerformTouchAction and OpenValueEntry with the pointer. An entry left with Tab places the
 * pointer on the next field, where the next typed character goes.
 */
#include "hmi/panels/panel_window_input.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "hmi/base/hmi_messages.h"
#include "hmi/dialogs/in_place_entry.h"
#include "hmi/dialogs/keypads.h"
#include "hmi/expressions/expr_language.h"
#include "hmi/objects/control_objects.h"
#include "hmi/objects/graphic_object.h"
#include "hmi/objects/group_object.h"
#include "hmi/panels/animation_record.h"
#include "hmi/panels/panel.h"
#include "hmi/panels/panel_helpers.h"
#include "hmi/panels/panel_view.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/panelsys/panel_sys.h"
#include "platform/process/process.h"
#include "platform/text/ustring.h"
#include "platform/text/utf.h"

namespace hmi {

// Named, not anonymous: the folder is built in unity batches.
namespace panel_input_detail {

// The hook is made on first use, so it can be set even while other files' static objects are still
// being constructed.
BeeperHook& Beeper() {
  static BeeperHook hook;
  return hook;
}

PointerPlacementHook& Placement() {
  static PointerPlacementHook hook;
  return hook;
}

// One value for all panels. An accepted press clears it and a pressed button sets it; the release
// leaves it, so it can still be read afterwards.
int32_t g_pressedButtonCode = 0;

// The tag id and sub-field code of an expression's first token when it names a tag; (-1, 0) otherwise.
std::pair<int32_t, int32_t> FirstTagOf(const CExpression& expression) {
  // Only the first token counts: an expression that starts with a constant yields (-1, 0) even if
  // a tag follows.
  if (!expression.IsCompiled() || expression.GetTokenCount() < 1) return {-1, 0};
  const ExprToken& token = expression.GetTokens()[0];
  if (token.tokenClass != kExprTokenTag) return {-1, 0};
  return {token.value.First(), token.value.Second()};
}

// Null goes in and comes out as null, so callers can pass a hit or press object without testing
// it.
CButtonObject* AsButton(CGraphicObject* object) {
  if (object == nullptr || object->GetType() != type_id::kButton) return nullptr;
  return dynamic_cast<CButtonObject*>(object);
}

// The rectangle of an object, corners ordered.
void OrderedBounds(const CGraphicObject& object, int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) {
  *left = std::min(object.GetLeft(), object.GetRight());
  *right = std::max(object.GetLeft(), object.GetRight());
  *top = std::min(object.GetTop(), object.GetBottom());
  *bottom = std::max(object.GetTop(), object.GetBottom());
}

double PowerOfTen(int32_t decimals) { return std::pow(10.0, decimals); }

}  // namespace panel_input_detail

using namespace panel_input_detail;

// ---------------------------------------------------------------------------------------------------
// Hooks, keys and addresses

BeeperHook SetBeeperHook(BeeperHook hook) { return std::exchange(Beeper(), std::move(hook)); }

void ActivateBeeper(int32_t duration) {
  // With a hook set, the platform's beeper is not used at all.
  if (Beeper()) {
    Beeper()(duration);
  } else {
    // A negative duration becomes 0; cast directly, -1 would turn into 4294967295.
    platform::activateBeeper(0, duration > 0 ? static_cast<uint32_t>(duration) : 0u);  // the panel's beeper
  }
}

// An empty hook only stops the call. PlacePointer still records the point, and OnPanelKey still
// uses it.
PointerPlacementHook SetPointerPlacementHook(PointerPlacementHook hook) {
  return std::exchange(Placement(), std::move(hook));
}

int32_t CurrentPressedButtonCode() { return g_pressedButtonCode; }

char16_t PanelKeyCharacter(int32_t keyCode) {
  // The mask lets bits 0 to 16 through: the key in the low 16 bits and one modifier bit above
  // them.
  if ((keyCode & ~0x1FFFF) != 0) return 0;  // Ctrl, Alt or anything above
  const bool shift = (keyCode & kPanelKeyShift) != 0;
  const int32_t key = keyCode & 0xFFFF;
  // Keys 12 to 21 are the digits 0 to 9. Key 14 gives '2', and with Shift the entry at index 2,
  // '@'.
  if (key >= 12 && key <= 21) {
    static constexpr char16_t kShifted[] = u")!@#$%^&*(";
    return shift ? kShifted[key - 12] : static_cast<char16_t>(u'0' + (key - 12));
  }
  // Keys 22 to 47 are the 26 letters in order: key 24 gives 'c', or 'C' with Shift.
  if (key >= 22 && key <= 47) return static_cast<char16_t>((shift ? u'A' : u'a') + (key - 22));
  // Keys 48 .. 64: without Shift / with Shift.
  static constexpr char16_t kPlain[] = u"-.+*/[];'`\\,.=-./";
  // Both tables need one character for each of the 17 keys, in the same order. Key 55 reads index
  // 7: ';' without Shift and ':' with it.
  static constexpr char16_t kShift[] = u"-.+*/{}:\"~|<>+_>?";
  if (key >= 48 && key <= 64) return shift ? kShift[key - 48] : kPlain[key - 48];
  return 0;
}

bool IsAcceptedWebAddress(std::u16string_view address) {
  for (std::u16string_view scheme : {u"http://", u"https://", u"file://"}) {
    // The case of the scheme does not matter. The address must be longer than the scheme, so a
    // scheme with nothing after it is refused.
    if (address.size() > scheme.size() && platform::startsWithNoCase(address, scheme)) {
      return true;
    }
  }
  return false;
}

const char* BrowserProgram() {
  const char* program = std::getenv("QZ_BROWSER");
  // A variable that is set but empty counts as not set.
  return program != nullptr && *program != 0 ? program : "xdg-open";
}

// ---------------------------------------------------------------------------------------------------
// Construction

CPanelInput::CPanelInput(CPanelView& view) : view_(view) { view_.input_ = this; }

CPanelInput::~CPanelInput() {
  // Another input object may have taken this one's place in the view; its registration is then
  // left alone.
  if (view_.input_ == this) view_.input_ = nullptr;
}

platform::Point CPanelInput::ToScreen(int32_t x, int32_t y) const {
  return platform::clientToScreen(view_.Window().Handle(), platform::Point{x, y});
}

void CPanelInput::RepaintAll() {
  // Invalidating alone would leave the painting to a later message; Update has it done now.
  view_.Window().Invalidate(nullptr, true);
  view_.Window().Update();
}

void CPanelInput::PlacePointer(platform::Point screenPoint) {
  // Recorded even without a hook: until the next accepted press, OnPanelKey takes this point
  // instead of the real pointer position.
  placed_ = true;
  placedPoint_ = screenPoint;
  if (Placement()) Placement()(view_.Window().Handle(), screenPoint);
}

// ---------------------------------------------------------------------------------------------------
// Writes and scripts

void CPanelInput::WritePressTag(double value) {
  // The target comes from press_, so press_.tag and press_.subField must be set before the call.
  CPanelView::PressState& press = view_.press_;
  CTag* tag = view_.tags_ ? view_.tags_->GetTag(press.tag) : nullptr;
  if (tag == nullptr) return;
  // A sub-field is written as an analog value whatever the tag's type. Only the main value of a
  // tag that is not analog goes out as an integer, cut off at the decimal point.
  if (press.subField != 0 || tag->GetDataType() == kTagTypeAnalog) {
    view_.host_.WriteTagAnalog(press.tag, press.subField, value);
  } else {
    view_.host_.WriteTagDiscrete(press.tag, press.subField, static_cast<int32_t>(value));
  }
}

void CPanelInput::StartScript(int32_t startFlag) {
  CPanelView::PressState& press = view_.press_;
  // Needs press_.script, which EndTouchHold clears, so it has to be called before that.
  if (press.script != nullptr && view_.scripts_ != nullptr) view_.scripts_->Start(*press.script, view_.tags_, startFlag);
}

void CPanelInput::StopPressScript() {
  CPanelView::PressState& press = view_.press_;
  if (press.script != nullptr && view_.scripts_ != nullptr) view_.scripts_->Stop(*press.script);
}

// ---------------------------------------------------------------------------------------------------
// Buttons

void CPanelInput::SetReleaseTag(CGraphicObject& object, double value) {
  CButtonObject* button = AsButton(&object);
  // Callers need not check the object first: anything but a momentary button is passed over. They
  // give 1.0 at the press and 0.0 at the release.
  if (button == nullptr || button->GetMomentary() == 0 || view_.tags_ == nullptr) return;
  const char16_t* name = button->GetMomentaryTagName();
  if (name == nullptr) return;
  // Sets the tag object itself instead of going through the host's write calls. A name that
  // matches no tag is ignored.
  if (CTag* tag = view_.tags_->FindExact(name)) tag->SetValue(value, kFieldValue);
}

void CPanelInput::PressButtonLook(CGraphicObject& object, bool pressed, bool* repaintAll) {
  CButtonObject* button = AsButton(&object);
  if (button == nullptr) return;
  button->SetPressed(pressed ? 1 : 0);
  // The object's bounds are panel coordinates and do not fit a zoomed window. The caller then
  // repaints everything once at its end. The flag is only set here, not cleared, so an earlier
  // request survives.
  if (view_.IsZoomed()) {
    *repaintAll = true;
    return;
  }
  view_.UpdateObject(object.GetObjectId());
  int32_t left, top, right, bottom;
  OrderedBounds(object, &left, &top, &right, &bottom);
  // The bounds include their last pixel while a rectangle's right and bottom lie outside it: an
  // object from 10 to 20 needs 10 to 21.
  const platform::Rect area{left, top, right + 1, bottom + 1};
  view_.Window().Invalidate(&area, false);
  view_.FlushRedraw();
  // Painted at once, so the new look shows before a script starts or a dialog opens.
  view_.Window().Update();
}

// ---------------------------------------------------------------------------------------------------
// Touch actions

int32_t CPanelInput::PerformTouchAction(CAnimationRecord& record, CGraphicObject* object, bool fromKey) {
  IPanelViewHost& host = view_.host_;
  // While a hold runs nothing new starts. The 1 tells Release that a hold is active, so it goes on
  // to end it.
  if (host.GetTouchHold().GetFlag() != 0) return 1;
  CPanelView::PressState& press = view_.press_;
  CAnimationData& data = record.data;
  const int32_t action = data.touchAction.action & 0xFF;
  press.action = action;
  // This range test works only while the tag-writing action codes stay next to each other.
  if (action >= kTouchWriteOneHold && action <= kTouchWriteZero) {
    const auto [tagId, subField] = FirstTagOf(data.Expression(kAnimTouchAction));
    CTag* tag = view_.tags_ && tagId >= 0 ? view_.tags_->GetTag(tagId) : nullptr;
    // Without a tag nothing was written and no hold began. The 0 makes Release give up the capture
    // and stop there.
    if (tag == nullptr) return 0;
    press.tag = tagId;
    press.subField = subField;
    switch (action) {
      case kTouchWriteOneHold:
        WritePressTag(1.0);
        press.touchHold = 1;
        break;
      case kTouchWriteZeroHold:
        WritePressTag(0.0);
        press.touchHold = 1;
        break;
      case kTouchToggle: {
        // The value is cut to an integer and its parity decides: 0 writes 1, 1 writes 0, and 7.9
        // becomes 7, which is odd, and writes 0.
        const int32_t v = static_cast<int32_t>(tag->GetValue(subField));
        WritePressTag(1.0 - (v % 2));
        // EndTouchHold has no end action for a toggle. The hold keeps a repeating key from
        // toggling again before it is let go.
        press.touchHold = 1;
        break;
      }
      case kTouchWriteOne:
        WritePressTag(1.0);
        break;
      default:
        WritePressTag(0.0);
        break;
    }
  } else if (action == kTouchWebAddress) {
    OpenWebAddress(record);
  } else {
    press.tag = -1;
    if (data.touchScript != nullptr) {
      if (action == kTouchRunScript) {
        // The capture is given up before the script starts, so the script does not run with the
        // pointer tied to this window.
        platform::releaseCapture();
        if (CButtonObject* button = AsButton(object)) g_pressedButtonCode = button->GetPressCode();
      }
      // A script meant for the release is only remembered here; EndTouchHold starts it.
      if (action != kTouchScriptAtRelease && view_.scripts_ != nullptr) {
        view_.scripts_->Start(*data.touchScript, view_.tags_, 1);
      }
      if (action == kTouchRunScriptHold || action == kTouchScriptAtRelease) {
        press.touchHold = 1;
        // Borrowed from the animation record, so the pointer is good only while the record lives.
        press.script = data.touchScript.get();
      }
    }
  }
  // For a key, OnPanelKey sets the host's hold itself, because only it knows the key code that the
  // key's release is matched with.
  if (press.touchHold != 0 && !fromKey) host.SetTouchHold(1, kTouchHoldByTouch);
  return press.touchHold;
}

void CPanelInput::OpenWebAddress(CAnimationRecord& record) {
  const char16_t* text = record.data.Expression(kAnimTouchAction).GetText();
  std::u16string address = text ? text : u"";
  // If the expression's text names a tag, the tag's text is the address, so it can change at run
  // time. Otherwise the text itself is the address.
  if (CTag* tag = view_.tags_ && !address.empty() ? view_.tags_->FindTag(address) : nullptr) {
    const char16_t* value = tag->GetText();
    address = value ? value : u"";
  } else if (address.size() > 2) {
    // A literal address is usually written in quotes. Each end is checked separately, so a text
    // with only one quote loses just that one.
    if (address.front() == u'"') address.erase(0, 1);
    if (!address.empty() && address.back() == u'"') address.pop_back();
  }
  if (address.empty()) return;
  IPanelViewHost& host = view_.host_;
  auto log = [&host](const std::u16string& line) {
    host.SendToMain(WMR_LOGEVENT, 999, reinterpret_cast<platform::LParam>(line.c_str()));
  };
  // The address is one argument of the browser, never an option or a command: only web and file
  // addresses go.
  if (!IsAcceptedWebAddress(address)) {
    log(u"Web address refused (not http, https or file): " + address);
    return;
  }
  // Browsers started before that have ended are collected now (they would stay behind as zombies).
  static std::vector<platform::ProcessId> started;
  std::erase_if(started, [](platform::ProcessId pid) {
    // A wait of 0 ms only polls. An id whose wait fails leaves the list too, so it is not asked
    // about again.
    return platform::waitForProcess(pid, std::chrono::milliseconds(0)) != platform::ProcessStatus::kTimedOut;
  });
  std::string error;
  const platform::ProcessId pid =
      platform::startProcessWithArguments(BrowserProgram(), {platform::toUtf8(address)}, {}, &error);
  if (pid == 0) {
    log(u"Web address not opened: " + platform::fromUtf8(error));
  } else {
    // Kept so that a later call can collect the process once it has ended.
    started.push_back(pid);
  }
}

void CPanelInput::EndTouchHold(bool fromKey) {
  IPanelViewHost& host = view_.host_;
  CPanelView::PressState& press = view_.press_;
  if (press.touchHold != 0) {
    // A hold begun by a key is not ended from elsewhere when its object is a button that is not
    // pressed and the action code is above 1.
    if (!fromKey && host.GetTouchHold().GetKey() != kTouchHoldByTouch) {
      CButtonObject* button = AsButton(press.object);
      if (button != nullptr && button->IsPressed() == 0 && press.action > 1) return;
    }
    // The end action undoes the press: a hold that wrote 1 now writes 0, and one that wrote 0
    // writes 1. These steps read press_.tag and press_.script, which is why both are cleared only
    // after the switch.
    switch (press.action) {
      case kTouchWriteOneHold:
        WritePressTag(0.0);
        break;
      case kTouchWriteZeroHold:
        WritePressTag(1.0);
        StopPressScript();
        break;
      case kTouchRunScriptHold:
        StopPressScript();
        break;
      case kTouchScriptAtRelease:
        StartScript(0);
        break;
      default:
        break;
    }
  }
  // Reached also when the press had no hold of its own, so the host's flag is cleared in that case
  // too.
  host.SetTouchHold(0, 0);
  press.touchHold = 0;
  press.tag = -1;
  press.script = nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Pointer

bool CPanelInput::PanelGone() const {
  // Asked after calls that may run a modal dialog, during which the panel can close. The view
  // object itself must still exist, as it is read here.
  return view_.IsClosed() != 0 || view_.Window().Handle() == platform::kNoWindow;
}

void CPanelInput::OnLButtonDown(uint32_t flags, int32_t x, int32_t y) {
  CPanelView& v = view_;
  IPanelViewHost& host = v.host_;
  // A replayed press carries a point that is in panel coordinates already; converting it a second
  // time would miss the object.
  if (v.IsZoomed() && v.deferredPressStored_ == 0) {
    const int32_t px = v.WindowToPanelX(x);
    y = v.WindowToPanelY(y);
    x = px;
  }
  if ((flags & platform::kMouseRight) != 0 || host.IsEntryDialogOpen() || IsPressGuardSet() ||
      host.GetTouchHold().GetFlag() != 0) {
    return;
  }
  // Dialogs opened further down handle messages while they run, so another press could enter here.
  // The guard turns it away, and the scope object clears it on every return.
  SetPressGuard();
  placed_ = false;  // from now on the press's point is where the pointer is
  struct GuardScope {
    ~GuardScope() { ClearPressGuard(); }
  } guard;

  g_pressedButtonCode = 0;
  host.SendToMain(WMR_ACTIVITY, 0, 0);
  CPanelView::PressState& press = v.press_;
  const CGraphicPoint point(x, y);
  // Kept until the release, which acts only if it hits this same object.
  press.object = v.touchTargets_ ? v.touchTargets_->HitTestChild(&point) : nullptr;
  CGraphicObject* object = press.object;
  if (object == nullptr) {
    v.deferredPressStored_ = 0;
    return;
  }
  v.lastPressPoint_ = point;
  CAnimationRecord* record = v.animations_ ? v.animations_->FindRecord(object->GetObjectId()) : nullptr;
  if (record == nullptr) return;
  CAnimationData& data = record->data;
  const bool positionKinds = data.IsOn(kAnimVerticalPosition) || data.IsOn(kAnimHorizontalPosition);
  // In a zoomed view the press is only stored. Release replays it together with its release.
  // Sliders are exempt because they need the moves in between.
  if (v.IsZoomed() && v.deferredPressStored_ == 0 && !positionKinds) {
    v.deferredPressPending_ = 1;
    v.deferredPressStored_ = 1;
    v.deferredPressFlags_ = flags;
    v.deferredPressPoint_ = point;
    return;
  }
  // A value other than 0 switches off both the beep and the touch action; value entry and sliders
  // still respond.
  const int32_t quiet = data.touchAction.quiet;
  if (host.IsTouchBeepEnabled() && quiet == 0) ActivateBeeper(kTouchBeepDuration);
  const std::u16string name = record->name.value_or(std::u16string());
  host.SendToMain(WMR_SETLASTEDIT, 0, reinterpret_cast<platform::LParam>(name.c_str()));

  const platform::WindowId self = v.Window().Handle();
  bool repaintAll = false;
  if (data.IsOn(kAnimTouchAction) && quiet == 0) {
    const int32_t action = data.touchAction.action & 0xFF;
    if (data.touchAction.alarmBrowser != 0) {
      // The alarm displays whose browser area holds the point open their browser, one after the other. A
      // browser is modal, and the panel may close while it is open (Runtime's close, a panel change): then
      // its displays and their list are gone and nothing more of the panel is touched.
      for (size_t i = 0;; ++i) {
        // Fetched anew on each pass, because the browser opened in the pass before may have
        // changed the list. The index is tested against the new size.
        std::vector<WindowObjectEntry>& displays = v.Panel().WindowObjects(kAlarmDisplayList);
        if (i >= displays.size()) break;
        IRuntimeChildWindow* display = displays[i].window.get();
        if (display == nullptr || !display->HitsBrowserArea(x, y)) continue;
        display->OpenAlarmBrowser();
        if (PanelGone()) return;
      }
      v.deferredPressStored_ = 0;
      return;
    }
    CButtonObject* button = AsButton(object);
    if (button == nullptr) {
      // With the capture the release arrives here even when the pointer has left the window. It is
      // taken before the action, because a script action gives it up again.
      platform::setCapture(self);
      PerformTouchAction(*record, object, false);
      v.deferredPressStored_ = 0;
      return;
    }
    // While the view prints, the button's look and its momentary tag stay untouched.
    if (v.printing_ == 0) {
      v.buttonPressed_ = 1;
      SetReleaseTag(*object, 1.0);
      g_pressedButtonCode = button->GetPressCode();
      PressButtonLook(*object, true, &repaintAll);
      platform::setCapture(self);
    }
    press.action = action;
    // A button's script starts at the press. Toggles, plain writes and web addresses wait for
    // Release, so sliding off the button before letting go cancels them.
    if (data.touchScript != nullptr && action != kTouchScriptAtRelease && v.scripts_ != nullptr) {
      v.scripts_->Start(*data.touchScript, v.tags_, 1);
      if (action == kTouchRunScript) {
        SetReleaseTag(*object, 1.0);
        button->SetPressed(0);
      }
    }
    if (action == kTouchRunScriptHold || action == kTouchScriptAtRelease) {
      // The same three settings that PerformTouchAction makes for these kinds. With the host's
      // hold set, its call from Release returns at once and the script is not started twice.
      press.touchHold = 1;
      host.SetTouchHold(1, kTouchHoldByTouch);
      press.script = data.touchScript.get();
    }
    // The tag has to hold its value for as long as the button is down, so these writes cannot wait
    // for the release.
    if (action == kTouchWriteOneHold || action == kTouchWriteZeroHold) {
      PerformTouchAction(*record, object, false);
      v.deferredPressStored_ = 0;
      if (press.touchHold != 0) host.SetTouchHold(1, kTouchHoldByTouch);
      if (repaintAll) RepaintAll();
      return;
    }
  }
  if (data.IsOn(kAnimValueDisplay) && data.valueDisplay.entry != 0 &&
      host.CurrentAccessLevel() >= data.valueDisplay.entryAccessLevel) {
    int32_t left = object->GetLeft();
    int32_t top = object->GetTop();
    // A line can run upwards, with its top value larger than its bottom; the smaller one is its
    // upper edge.
    if (object->GetType() == type_id::kLine) top = std::min(object->GetTop(), object->GetBottom());
    const int32_t width = object->GetWidth();
    const int32_t height = object->GetHeight();
    // The entry is placed in window coordinates, so the object's corner is converted back.
    if (v.IsZoomed()) {
      left = v.PanelToWindowX(left);
      top = v.PanelToWindowY(top);
    }
    v.deferredPressStored_ = 0;
    OpenValueEntry(*record, left + width / 2, top + height / 2, nullptr, true, object);
    return;
  }
  if (positionKinds) {
    // The press only begins the drag: OnMouseMove carries it on and Release ends it.
    BeginSliderDrag(*record, *object, x, y);
    v.deferredPressStored_ = 0;
    return;
  }
  v.deferredPressStored_ = 0;
  if (repaintAll) RepaintAll();
}

void CPanelInput::OnLButtonUp(uint32_t flags, int32_t x, int32_t y) { Release(flags, x, y, false); }

void CPanelInput::Release(uint32_t flags, int32_t x, int32_t y, bool panelPoint) {
  CPanelView& v = view_;
  IPanelViewHost& host = v.host_;
  if (v.IsZoomed() && v.deferredPressStored_ != 0) {
    if (v.deferredPressPending_ != 0) {
      const uint32_t pressFlags = v.deferredPressFlags_;
      const int32_t px = v.deferredPressPoint_.GetX();
      const int32_t py = v.deferredPressPoint_.GetY();
      // The stored flag is still 1 here. It tells OnLButtonDown that the point is a panel point
      // and that this press must not be stored again.
      OnLButtonDown(pressFlags, px, py);
      if (PanelGone()) return;
      v.deferredPressPoint_ = CGraphicPoint(-1, -1);
      // Cleared before the nested release: if the replay left the stored flag set, that call then
      // returns instead of replaying once more.
      v.deferredPressPending_ = 0;
      // The replayed press's point is in panel coordinates already: its release tests that point.
      Release(pressFlags, px, py, true);
    }
    return;
  }
  if (v.IsZoomed() && !panelPoint) {
    const int32_t px = v.WindowToPanelX(x);
    y = v.WindowToPanelY(y);
    x = px;
  }
  const TouchHold& hold = host.GetTouchHold();
  // A hold begun by a key ends with that key, not with a pointer release.
  if (hold.GetFlag() != 0 && hold.GetKey() != kTouchHoldByTouch) return;
  CPanelView::PressState& press = v.press_;
  const CGraphicPoint point(x, y);
  CGraphicObject* hit = v.touchTargets_ ? v.touchTargets_->HitTestChild(&point) : nullptr;
  CGraphicObject* pressed = press.object;
  bool repaintAll = false;
  if (hit == nullptr || pressed == nullptr || hit != pressed) {
    if (pressed != nullptr) {
      CAnimationRecord* record = v.animations_ ? v.animations_->FindRecord(pressed->GetObjectId()) : nullptr;
      if (record == nullptr) {
        platform::releaseCapture();
        return;
      }
      press.action = record->data.touchAction.action & 0xFF;
      // The tag holds and the running script are left out here: they must be undone wherever the
      // pointer is let go, and EndTouchHold does that below. A script waiting for the release is
      // dropped instead.
      if (hit != pressed && press.action != kTouchWriteOneHold && press.action != kTouchWriteZeroHold &&
          press.action != kTouchRunScriptHold && press.touchHold != 0) {
        // The hold ends without its end action; the main window's hold goes with it, or every panel
        // would ignore presses from now on.
        press.touchHold = 0;
        press.script = nullptr;
        press.tag = -1;
        host.SetTouchHold(0, 0);
      }
      if (AsButton(pressed) != nullptr) {
        // The button comes up and its momentary tag returns to 0 even when the release misses it.
        SetReleaseTag(*pressed, 0.0);
        v.buttonPressed_ = 0;
        PressButtonLook(*pressed, false, &repaintAll);
      }
    }
  } else if (v.buttonPressed_ != 0 && AsButton(pressed) != nullptr) {
    if (v.printing_ == 0) {
      SetReleaseTag(*pressed, 0.0);
      v.buttonPressed_ = 0;
      PressButtonLook(*pressed, false, &repaintAll);
    }
    CAnimationRecord* record = v.animations_ ? v.animations_->FindRecord(pressed->GetObjectId()) : nullptr;
    if (record == nullptr) {
      platform::releaseCapture();
      return;
    }
    CAnimationData& data = record->data;
    press.action = data.touchAction.action & 0xFF;
    // These actions already ran at the press and must not run a second time now.
    const bool doneAtPress = press.action == kTouchWriteOneHold || press.action == kTouchWriteZeroHold ||
                             (press.action == kTouchRunScript && data.touchScript != nullptr);
    if (!doneAtPress) {
      // For the script holds this returns 1 at once, as the host's hold is set. The actions not
      // yet done run now, because the release hit the pressed button.
      const int32_t r = PerformTouchAction(*record, pressed, false);
      if (r == 0) {
        platform::releaseCapture();
        if (press.touchHold == 0) {
          v.buttonPressed_ = 0;
          if (repaintAll) RepaintAll();
          return;
        }
      }
    }
    v.buttonPressed_ = 0;
  }
  if (v.sliderDrag_ != 0) {
    // The drag takes the release point as its last position, in panel coordinates.
    EndSliderDrag(x, y);
    if (v.IsZoomed()) repaintAll = true;
  }
  platform::releaseCapture();
  if (press.touchHold != 0) EndTouchHold(false);
  if (repaintAll) RepaintAll();
}

void CPanelInput::OnMouseMove(uint32_t flags, int32_t x, int32_t y, bool moreQueued) {
  CPanelView& v = view_;
  if (v.IsZoomed()) {
    const int32_t px = v.WindowToPanelX(x);
    y = v.WindowToPanelY(y);
    x = px;
  }
  if (v.sliderDrag_ == 0) return;
  // Noted even when the position itself is skipped below, so the view knows that the pointer
  // moved.
  v.SetSliderMoved(true);
  // With more moves waiting only the newest position matters; skipping the older ones keeps the
  // slider close to the pointer.
  if (!moreQueued) DragSlider(x, y, false);
}

// ---------------------------------------------------------------------------------------------------
// Sliders

// The view keeps the drag (panel_view_sliders.cpp): the press on `object` at (x, y) is its press object
// and last press point already.
void CPanelInput::BeginSliderDrag(CAnimationRecord& record, CGraphicObject& object, int32_t x, int32_t y) {
  view_.press_.object = &object;
  view_.SetLastPressPoint({x, y});
  view_.BeginSliderDrag(record);
}

void CPanelInput::DragSlider(int32_t x, int32_t y, bool final) { view_.DragSlider({x, y}, final); }

void CPanelInput::EndSliderDrag(int32_t x, int32_t y) { view_.EndSliderDrag({x, y}); }

// ---------------------------------------------------------------------------------------------------
// Keys

bool CPanelInput::OnPanelKey(int32_t keyCode, bool isUp) {
  CPanelView& v = view_;
  IPanelViewHost& host = v.host_;
  const TouchHold& hold = host.GetTouchHold();
  if (isUp) {
    // Modifiers are left out of the comparison, since Shift may be let go before the key itself;
    // the hold would then not end.
    if (v.press_.touchHold != 0 && hold.GetFlag() != 0 &&
        (hold.GetKey() & ~kPanelKeyModifiers) == (keyCode & ~kPanelKeyModifiers)) {
      EndTouchHold(true);
    }
    return true;
  }
  // Swallows the repeats of a held key, and other keys too, until the hold ends.
  if (hold.GetFlag() != 0) return true;
  CObjectList* targets = v.touchTargets_;
  if (targets != nullptr && v.animations_ != nullptr) {
    for (int32_t i = 0; i < targets->GetCount(); ++i) {
      CGraphicObject* object = targets->GetAt(i);
      if (object == nullptr) continue;
      CAnimationRecord* record = v.animations_->FindRecord(object->GetObjectId());
      if (record == nullptr) continue;
      CAnimationData& data = record->data;
      // Here the modifiers do count: a binding with Shift does not answer to the plain key.
      if (data.touchAction.keyBinding == 0 || data.touchAction.keyCode != keyCode) continue;
      // Objects whose left or top lies below kParkedBelow do not take keys.
      if (object->GetLeft() <= kParkedBelow - 1 || object->GetTop() <= kParkedBelow - 1) continue;
      if (data.IsOn(kAnimValueDisplay) && data.valueDisplay.entry != 0 &&
          host.CurrentAccessLevel() >= data.valueDisplay.entryAccessLevel) {
        OpenValueEntry(*record, object->GetLeft() + object->GetWidth() / 2,
                       object->GetTop() + object->GetHeight() / 2, nullptr, false, nullptr);
        return true;
      }
      if (data.IsOn(kAnimTouchAction)) {
        PerformTouchAction(*record, object, true);
        // The key code goes into the hold so that the key-up branch above can recognise the key
        // that began it.
        if (v.press_.touchHold != 0) host.SetTouchHold(1, keyCode);
        return true;
      }
    }
  }
  const char16_t character = PanelKeyCharacter(keyCode);
  if (character == 0) return false;
  // The panel shows no pointer: the field that navigation or the selection by name placed the pointer on
  // since the last press stands in for it, else the pointer's last position. The entry object there takes
  // the character.
  const platform::WindowId self = v.Window().Handle();
  // A placed point counts only until the next accepted press, which clears placed_.
  const platform::Point screen = placed_ ? placedPoint_ : platform::cursorPosition();
  // The key goes unused when another window covers the point, so typing does not reach a field
  // hidden behind it.
  if (self == platform::kNoWindow || platform::windowFromPoint(screen) != self) return false;
  const platform::Point client = platform::screenToClient(self, screen);
  const CGraphicPoint point(client.x, client.y);
  CGraphicObject* object = targets ? targets->HitTestChild(&point) : nullptr;
  if (object == nullptr && targets != nullptr) {
    // Second try with a square reaching one pixel to each side, for a point just beside a thin or
    // small object. The first target that touches it is taken.
    const CGraphicRect square(client.x - 1, client.y - 1, client.x + 1, client.y + 1);
    for (int32_t i = 0; i < targets->GetCount() && object == nullptr; ++i) {
      CGraphicObject* candidate = targets->GetAt(i);
      if (candidate != nullptr && candidate->Intersects(&square) != 0) object = candidate;
    }
  }
  if (object == nullptr || v.animations_ == nullptr) return false;
  CAnimationRecord* record = v.animations_->FindRecord(object->GetObjectId());
  if (record == nullptr) return false;
  CAnimationData& data = record->data;
  // Only number (1) and text (2) displays with in-place entry can start with a typed character; a
  // keypad takes none.
  if (data.IsOn(kAnimValueDisplay) && (data.valueDisplay.formatKind == 1 || data.valueDisplay.formatKind == 2) &&
      data.valueDisplay.inPlaceEntry != 0) {
    host.FocusMainWindow();
    if (data.valueDisplay.entry != 0 && host.CurrentAccessLevel() >= data.valueDisplay.entryAccessLevel) {
      // The entry opens with this character as its first text. The array is local, which is enough
      // because the entry is modal.
      const char16_t text[2] = {character, 0};
      OpenValueEntry(*record, client.x, client.y, text, false, object);
    }
  }
  return false;
}

// ---------------------------------------------------------------------------------------------------
// Value entry

void CPanelInput::WriteEntryValue(CTag& tag, int32_t subField, double value) {
  IPanelViewHost& host = view_.host_;
  const int32_t id = tag.GetId();
  // The main value of a tag that is neither analog nor digital is not written at all.
  if (subField != 0 || tag.GetDataType() == kTagTypeAnalog) {
    host.WriteTagAnalog(id, subField, value);
  } else if (tag.GetDataType() == kTagTypeDigital) {
    host.WriteTagDiscrete(id, subField, static_cast<int32_t>(value));
  }
}

void CPanelInput::OpenValueEntry(CAnimationRecord& record, int32_t x, int32_t y, const char16_t* initialText,
                                 bool openedByTouch, CGraphicObject* object) {
  CAnimationData& data = record.data;
  ValueDisplayParams& display = data.valueDisplay;
  if (display.entry == 0) return;
  // The entry writes the tag that the display expression begins with. If it begins with something
  // else, no entry opens.
  const auto [tagId, subField] = FirstTagOf(data.Expression(kAnimValueDisplay));
  CTag* tag = view_.tags_ && tagId >= 0 ? view_.tags_->GetTag(tagId) : nullptr;
  if (tag == nullptr) return;
  IPanelViewHost& host = view_.host_;
  double value = tag->GetValue(subField);

  std::u16string prompt;
  if (display.entryPrompt.has_value() && !display.entryPrompt->empty()) {
    prompt = *display.entryPrompt;
  } else {
    prompt = tag->GetName() ? tag->GetName() : u"";
    // A sub-field's name is joined to the tag's with a colon, so the prompt shows which part is
    // being edited.
    if (subField >= 1 && subField <= 45) {
      if (const char16_t* suffix = view_.tags_->GetSubFieldName(subField)) prompt += u":" + std::u16string(suffix);
    }
  }
  const platform::WindowId owner = view_.Window().Handle();
  // Only the in-place entries can change this. After a keypad it is still Enter, and no move to
  // the next field follows.
  int32_t exitKey = kEntryExitEnter;
  bool entered = false;
  const int32_t base = display.format >> 4;
  // The bits above the low four select the radix. 0 to 2 pass through and anything else becomes 3:
  // format 0x21 gives 2, format 0x50 gives 5 and so 3.
  const int32_t radix = base >= 0 && base <= 2 ? base : 3;
  const bool implied = display.impliedDecimals != 0 && display.decimals != 0;

  if (display.formatKind == 0) {
    if (display.inPlaceEntry != 0) {
      // In-place entry of a Boolean asks nothing: 0 becomes 1 and 1 becomes 0.
      value = 1.0 - value;
    } else {
      const std::u16string on = display.onText.value_or(std::u16string());
      const std::u16string off = display.offText.value_or(std::u16string());
      CBooleanEntryDialog dialog(owner, prompt.c_str(), on.c_str(), off.c_str(), &value);
      if (dialog.DoModal() != platform::kIdOk) return;
    }
    if (tag->GetDataType() != kTagTypeText) WriteEntryValue(*tag, subField, value);
  } else if (display.formatKind == 1) {
    // With implied decimals the tag holds a scaled number: 1234 with 2 decimals is edited as 12.34
    // and multiplied by 100 again after OK.
    if (implied) value /= PowerOfTen(display.decimals);
    intptr_t result = 0;
    if (display.inPlaceEntry != 0) {
      const platform::Point screen = ToScreen(x, y);
      // The field's length counts the digits, the decimals and the point: width 5 with 2 decimals
      // allows 8 characters.
      CInPlaceNumberEntry dialog(owner, &value, display.entryMinimum, display.entryMaximum,
                                 display.width + display.decimals + 1, screen.x, screen.y, radix, initialText,
                                 &exitKey);
      // After a touch the old value is selected, so typing replaces it. After a key the typed
      // character is already the initial text.
      dialog.SetSelectAll(openedByTouch ? 1 : 0);
      result = dialog.DoModal();
    } else {
      CNumericKeypadDialog dialog(owner, prompt.c_str(), &value, display.entryMinimum, display.entryMaximum, radix);
      result = dialog.DoModal();
    }
    if (result == platform::kIdOk) {
      if (implied) {
        value *= PowerOfTen(display.decimals);
        // The stored value keeps the display's decimals (the text is as long as the number needs: up to
        // 309 digits, the point and 255 decimals).
        const int width = display.width;
        const int decimals = display.decimals;
        // The first call only measures; the extra byte is for the terminating zero.
        std::vector<char> text(static_cast<size_t>(std::snprintf(nullptr, 0, "%0*.*f", width, decimals, value)) + 1);
        std::snprintf(text.data(), text.size(), "%0*.*f", width, decimals, value);
        // Going through text removes the error of the multiplication: 4.35 * 100 gives
        // 434.99999999999994, which prints as 435.00 and is read back as 435.
        value = std::strtod(text.data(), nullptr);
      }
      host.WriteTagAnalog(tagId, subField, value);
      entered = true;
    }
  } else if (display.formatKind == 2) {
    const int32_t length = std::max<int32_t>(tag->GetStringLength(), 0);
    // One character longer than the tag's text and filled with zeros, so the copy below always
    // stays terminated.
    std::u16string buffer(static_cast<size_t>(length) + 1, u'\0');
    const char16_t* current = tag->GetText();
    for (int32_t i = 0; current != nullptr && current[i] != 0 && i < length; ++i) buffer[i] = current[i];
    intptr_t result = 0;
    if (display.inPlaceEntry != 0) {
      const platform::Point screen = ToScreen(x, y);
      // The limit cannot exceed the buffer: width 20 with a tag length of 8 gives 9, the buffer's
      // full size.
      CInPlaceTextEntry dialog(owner, buffer.data(), std::min<int32_t>(display.width, length) + 1, screen.x,
                               screen.y, initialText, &exitKey);
      dialog.SetSelectAll(openedByTouch ? 1 : 0);
      result = dialog.DoModal();
    } else {
      CAlphaKeypadDialog dialog(owner, prompt.c_str(), buffer.data(), length + 1);
      result = dialog.DoModal();
    }
    if (result == platform::kIdOk) {
      // Taken up to the first zero, so the filling behind a shorter text is not written.
      host.WriteTagText(tagId, 0, std::u16string_view(buffer.c_str()));
      entered = true;
    }
  }
  // Tab moves on only after an accepted entry; a cancelled one stays where it is. The search
  // starts at the point where this entry was opened.
  if (entered && exitKey == kEntryExitTab) OnNextEntryField(kEntryExitTab, ToScreen(x, y));
}

const char16_t* CPanelInput::OnNextEntryField(int32_t key, platform::Point screenPoint) {
  CPanelView& v = view_;
  const std::u16string* tabOut = v.animations_ ? &v.animations_->GetTabOutText() : nullptr;
  // The text to return when the order is left, or null when none is set. It points into the
  // animation data and is not a copy.
  const char16_t* leave = tabOut && !tabOut->empty() ? tabOut->c_str() : nullptr;
  CObjectList* order = v.touchOrder_;
  if (order == nullptr || order->GetCount() == 0) return leave;
  const platform::WindowId self = v.Window().Handle();
  const platform::Point client = platform::screenToClient(self, screenPoint);
  const CGraphicPoint point(client.x, client.y);
  // The high bit of the key state means that the key is down now.
  const bool shift = (platform::keyState(platform::kKeyShift) & 0x8000) != 0;
  const int32_t count = order->GetCount();
  CGraphicObject* current = order->HitTestChild(&point);
  int32_t start = 0;
  if (current == nullptr) {
    if (!shift) {
      start = 0;
    } else {
      CObjectList* targets = v.touchTargets_;
      // Going backwards from an empty spot, the search starts at the last touch target if the
      // order contains it, else at the end of the order.
      CGraphicObject* last = targets && targets->GetCount() > 0 ? targets->GetAt(targets->GetCount() - 1) : nullptr;
      start = last ? order->IndexOf(last) : -1;
      if (start < 0) start = count - 1;
    }
  } else {
    // Enter moves on only from a number or text field with in-place entry; on other objects the
    // pointer stays and null comes back.
    if (key == kEntryExitEnter) {
      CAnimationRecord* record = v.animations_ ? v.animations_->FindRecord(current->GetObjectId()) : nullptr;
      if (record == nullptr || !record->data.IsOn(kAnimValueDisplay) ||
          record->data.valueDisplay.inPlaceEntry == 0 || record->data.valueDisplay.formatKind == 0) {
        return nullptr;
      }
    }
    const int32_t i = order->IndexOf(current);
    if (!shift) {
      // With 5 fields, forward from index 4 returns the leaving text if there is one and otherwise
      // wraps to 0. Backward from index 0 always wraps to 4.
      if (i < count - 1) {
        start = i + 1;
      } else {
        if (leave != nullptr) return leave;
        start = 0;
      }
    } else {
      start = i < 1 ? count - 1 : i - 1;
    }
  }
  const platform::Rect area = v.Window().ClientRect();
  const int32_t width = area.width();
  const int32_t height = area.height();
  for (int32_t step = 0; step < count; ++step) {
    // The remainder of a negative number is negative, so count is added before the second
    // remainder: start 1, step 3, count 5 gives -2, then 3.
    const int32_t index = shift ? ((start - step) % count + count) % count : (start + step) % count;
    CGraphicObject* candidate = order->GetAt(index);
    if (candidate == nullptr) continue;
    int32_t left, top, right, bottom;
    OrderedBounds(*candidate, &left, &top, &right, &bottom);
    const int32_t cx = left + (right - left) / 2;
    const int32_t cy = top + (bottom - top) / 2;
    // Fields whose centre lies outside the client area are skipped, because the pointer could not
    // be placed on them within the window.
    if (cx >= 0 && cx <= width && cy >= 0 && cy <= height) {
      PlacePointer(ToScreen(cx, cy));
      return nullptr;
    }
  }
  // Every field was tried once, including the current one, and none has its centre in view.
  return leave;
}

bool CPanelInput::SelectObjectByName(std::u16string_view name) {
  CPanelView& v = view_;
  CObjectList* targets = v.touchTargets_;
  if (targets == nullptr || v.animations_ == nullptr) return false;
  for (int32_t i = 0; i < targets->GetCount(); ++i) {
    CGraphicObject* object = targets->GetAt(i);
    if (object == nullptr) continue;
    CAnimationRecord* record = v.animations_->FindRecord(object->GetObjectId());
    // The name must match exactly, case included. If several objects share it, the first in the
    // list is taken.
    if (record == nullptr || !record->name.has_value() || *record->name != name) continue;
    int32_t left, top, right, bottom;
    OrderedBounds(*object, &left, &top, &right, &bottom);
    // Placing the pointer on the centre makes this the field that the next typed character goes
    // to. Unlike OnNextEntryField, this does not test whether the centre is in view.
    PlacePointer(ToScreen(left + (right - left) / 2, top + (bottom - top) / 2));
    return true;
  }
  return false;
}

}  // namespace hmi
