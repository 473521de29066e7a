// The panel shot of qzpanelshot (the program, its options, its input script and what it prints:
// hmi/app/qzpanelshot_main.cpp): a main window made as the Runtime program makes it, a panel opened through
// its panel list in a real panel window, the input script played, the picture written to PNG.
#include "hmi/panel_shot/panel_shot.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hmi/alarms/alarm_manager.h"
#include "hmi/alarm_display/alarm_display_window.h"
#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_tick.h"
#include "hmi/app/panel_system.h"
#include "hmi/base/app_settings.h"
#include "hmi/base/gui_thread.h"
#include "hmi/base/paths.h"
#include "hmi/base/string_table.h"
#include "hmi/base/window_list.h"
#include "hmi/datalog/data_log_database.h"
#include "hmi/datalog/log_settings.h"
#include "hmi/objects/graphic_object.h"
#include "hmi/objects/render_tool.h"
#include "hmi/panels/list_box_window_factory.h"
#include "hmi/panels/panel.h"
#include "hmi/panels/panel_view.h"
#include "hmi/panels/panel_window.h"
#include "hmi/panels/panel_window_input.h"
#include "hmi/panels/touch_script.h"
#include "hmi/base/hmi_messages.h"
#include "platform/controls/control_constants.h"
#include "platform/controls/responder.h"
#include "platform/time/ticks.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_alarm.h"
#include "hmi/tags/tag_database.h"
#include "platform/text/ustring.h"
#include "platform/text/utf.h"
#include "platform/time/calendar.h"
#include "platform/time/clock.h"
#include "platform/window/screen.h"
#include "platform/window/window.h"

namespace {

using Options = hmi::PanelShotOptions;

// Handles the messages that wait (paints included) until none is left.
void Pump() {
  platform::Message message;
  while (platform::peekMessage(&message)) {
    platform::translateMessage(message);
    platform::dispatchMessage(message);
  }
}

// Repaints the whole window at once.
void Repaint(hmi::CPanelView& view) {
  // Marks everything for repainting and has it painted now; the pump then handles the messages
  // that this leaves waiting, so the picture is not taken ahead of them.
  view.Window().Invalidate(nullptr, true);
  view.Window().Update();
  Pump();
}

// Walks the ids up from 0 and ends at the first id without a tag. Values are printed with 17
// significant digits, enough to read the same double back.
void DescribeTags(const hmi::CTagDatabase& tags) {
  for (int32_t id = 0; const hmi::CTag* tag = tags.GetTag(id); ++id) {
    std::printf("tag %s %.17g\n", platform::toUtf8(tag->GetName()).c_str(), tag->GetValue());
  }
}

// Prints the zoom, the scroll offset, one rectangle per bound object and then the tags. Binding
// table entries without a bound object are skipped but keep their number, so the printed ids can
// have gaps.
void Describe(hmi::CPanelWnd& window, const hmi::CTagDatabase& tags) {
  hmi::CPanelView& view = window.View();
  const platform::Point offset = view.GetScrollOffset();
  std::printf("zoom %.17g\noffset %d %d\n", view.GetZoom(), offset.x, offset.y);
  hmi::CPanel& panel = window.Panel();
  for (int32_t id = 0; id < panel.BindingTableSize(); ++id) {
    const hmi::AnimatedObjectBinding* binding = panel.Binding(id);
    if (!binding || !binding->bound || !binding->object) continue;
    const hmi::CGraphicObject& o = *binding->object;
    std::printf("rect %d %d %d %d %d\n", id, o.GetLeft(), o.GetTop(), o.GetRight(), o.GetBottom());
  }
  DescribeTags(tags);
}

// ---- The input script ----------------------------------------------------------------------------------

std::string Number(double v) {
  // 17 significant digits bring back the same double: 0.1 prints as 0.10000000000000001. The
  // longest result (sign, 17 digits, point, three-digit exponent) is 24 characters, well within
  // the buffer.
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// Flushes after each line, so a reader on a pipe sees it as it happens and the lines already
// printed survive a run that ends badly.
void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Prints the scripts the panel starts and stops.
class ScriptRecorder : public hmi::IPanelScriptEngine {
 public:
  // Only prints: the script is not run, so nothing it would do to the tags happens during a shot.
  // The form without a flag reports flag 1.
  void Start(hmi::CScript& script, hmi::CTagDatabase* tags) override { Start(script, tags, 1); }
  void Start(hmi::CScript& script, hmi::CTagDatabase*, int32_t startFlag) override {
    Say("script start " + std::to_string(startFlag) + " " + platform::toUtf8(script.GetText()));
  }
  void Stop(hmi::CScript& script) override { Say("script stop " + platform::toUtf8(script.GetText())); }
};

// Prints the events the main window logs.
class EventRecorder : public hmi::IRunTimeServices, public hmi::IAlarmServices {
 public:
  // One object serves as both services. ShootPanel passes it as the run-time service whenever a
  // script is played, and as the alarm service only when the alarms option is off.
  void LogEvent(std::u16string_view text, double, int32_t) override { Say("event " + platform::toUtf8(text)); }
};

// One planned answer: the keys are clicked first, then the texts are filled in and the button
// closes the dialog. Without a "press" in the script the button is OK.
struct DialogAnswerPlan {
  int templateId = 0;
  std::u16string keys;
  std::vector<platform::FieldValue> texts;
  int button = platform::kIdOk;
};

// Answers the dialogs in the order the script planned them.
class DialogPlans {
 public:
  // Installs itself as the dialog responder and keeps the one before it for the destructor. The
  // lambda holds this object's address, so the object must stay where it is while installed;
  // ShootPanel therefore builds it in place.
  DialogPlans() {
    previous_ = platform::setDialogResponder(
        [this](const platform::DialogQuery& query) -> std::optional<platform::DialogAnswer> {
          if (query.kind != platform::DialogKind::kDialog) return std::nullopt;
          // A template known by a name instead of a number is reported as -1.
          const int id = query.templateId.isNumber() ? static_cast<int>(query.templateId.number()) : -1;
          platform::DialogAnswer answer;
          // Plans are matched strictly from the front. If 120 is planned and dialog 130 opens,
          // "dialog 130 unanswered" is printed, 130 is cancelled so that the run goes on, and the
          // plan for 120 stays in the queue.
          if (plans_.empty() || plans_.front().templateId != id) {
            Say("dialog " + std::to_string(id) + " unanswered");
            answer.button = platform::kIdCancel;
            return answer;
          }
          // The plan leaves the queue before its keys are sent. sendMessage runs the dialog's
          // handler at once, and a dialog opened from there comes back into this responder, which
          // must then find the next plan at the front.
          DialogAnswerPlan plan = std::move(plans_.front());
          plans_.pop_front();
          Say("dialog " + std::to_string(id));
          const platform::WindowId dialog = NewestDialog();
          // Each character serves as the control number of a clicked button: the key "7" sends a
          // command for control 0x37. Only controls numbered by their character code can be
          // reached this way.
          for (char16_t key : plan.keys) {
            platform::sendMessage(dialog, platform::kMsgCommand,
                                  platform::makeCommand(key, platform::kButtonNotifyClicked), 0);
          }
          answer.fields = plan.texts;
          answer.button = plan.button;
          return answer;
        });
  }
  ~DialogPlans() { platform::setDialogResponder(std::move(previous_)); }
  void Add(DialogAnswerPlan plan) { plans_.push_back(std::move(plan)); }

 private:
  // Takes the first window of the dialog class in the order topLevelWindows gives, or kNoWindow
  // when there is none.
  static platform::WindowId NewestDialog() {
    for (platform::WindowId window : platform::topLevelWindows()) {
      if (platform::windowClassName(window) == platform::kDialogClass) return window;
    }
    return platform::kNoWindow;
  }
  std::deque<DialogAnswerPlan> plans_;
  platform::DialogResponder previous_;
};

// The virtual key of a panel key number; 0 for numbers without one.
int VirtualKeyOf(int number) {
  // The number ranges follow one another without gaps: 0 to 11 give 0x70 to 0x7B, 12 to 21 give
  // 0x30 to 0x39, 22 to 47 give 0x41 to 0x5A, and 48 to 52 come from the table. Number 25, for
  // instance, gives 0x41 + 3 = 0x44. The 0 for other numbers makes the "key" command fail.
  if (number >= 0 && number <= 11) return 0x70 + number;
  if (number >= 12 && number <= 21) return 0x30 + number - 12;
  if (number >= 22 && number <= 47) return 0x41 + number - 22;
  static constexpr int kOperators[] = {0x6D, 0x6E, 0x6B, 0x6A, 0x6F};
  if (number >= 48 && number <= 52) return kOperators[number - 48];
  return 0;
}

// The whole text must be one number, so "12x" and an empty text are refused and the output is left
// alone. Base 0 lets the prefix choose: "0x10" is 16 and "010" is 8.
bool ParseWhole(const std::string& text, long long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 0);
  if (end != text.c_str() + text.size()) return false;
  *out = v;
  return true;
}

// Plays the input script: Play cuts a line into words, Run carries out the one command they form,
// and the messages it caused are handled before the next line is read. What a line prints
// therefore comes ahead of the output of later lines.
class ScriptPlayer {
 public:
  ScriptPlayer(hmi::CMainFrame& frame, hmi::CPanelWnd& window, DialogPlans& dialogs)
      : frame_(frame), window_(window.Handle()), dialogs_(dialogs) {}

  // 0 when every line played; 2 after a bad line (named on stderr).
  int Play(std::istream& in, const std::string& file) {
    std::string line;
    // Counts every line from 1, blank ones and comments included, so that the number in an error
    // message is the line's number in the file.
    for (int number = 1; std::getline(in, line); ++number) {
      // A "#" starts a comment even within a word, so no argument can contain one: "show
      // #EventTag" is cut to "show" and fails for want of its tag.
      const size_t hash = line.find('#');
      if (hash != std::string::npos) line.erase(hash);
      std::istringstream words(line);
      // Words are split at white space and there is no quoting, so a name or a text given as one
      // argument cannot contain a space.
      std::vector<std::string> w;
      for (std::string word; words >> word;) w.push_back(word);
      if (w.empty()) continue;
      std::string why;
      if (!Run(w, &why)) {
        std::fprintf(stderr, "qzpanelshot: %s:%d: %s (\"%s\")\n", file.c_str(), number, why.c_str(), line.c_str());
        return 2;
      }
      Pump();
    }
    return 0;
  }

 private:
  // Turns panel window coordinates into screen coordinates, the form in which input is injected.
  // Both must be whole numbers from -99999 to 99999. A point is returned even for bad words, so
  // the caller must look at `good` before using it.
  platform::Point Screen(const std::string& x, const std::string& y, bool* good) const {
    long long px = 0, py = 0;
    *good = ParseWhole(x, &px) && ParseWhole(y, &py) && std::llabs(px) < 100000 && std::llabs(py) < 100000;
    return platform::clientToScreen(window_, platform::Point{static_cast<int>(px), static_cast<int>(py)});
  }

  // With `shift`, Shift goes down before the key goes down and up after the key went up.
  void Key(int virtualKey, bool down, bool shift) {
    if (shift && down) platform::injectKey(platform::kKeyShift, true);
    platform::injectKey(virtualKey, down);
    // Handles the key while Shift is still down; releasing Shift first would let the window see
    // the key without it. A lone "key down 5 shift" leaves Shift held until the matching "key up 5
    // shift".
    Pump();
    if (shift && !down) platform::injectKey(platform::kKeyShift, false);
  }

  // Carries out one command and returns true, or gives the reason in `why` and returns false,
  // which ends the script. Each branch checks the word count before it reads an argument.
  bool Run(const std::vector<std::string>& w, std::string* why) {
    const std::string& c = w[0];
    bool good = true;
    if (c == "press" || c == "move" || c == "release" || c == "click") {
      if (w.size() != 3) return Fail(why, c + " needs X Y");
      const platform::Point p = Screen(w[1], w[2], &good);
      if (!good) return Fail(why, "X and Y are whole numbers");
      if (c == "move") platform::injectMouse(platform::MouseAction::kMove, p);
      if (c == "press" || c == "click") platform::injectMouse(platform::MouseAction::kLeftDown, p);
      // Lets the window handle the press before the release is injected, as it would with a real
      // click.
      if (c == "click") Pump();
      if (c == "release" || c == "click") platform::injectMouse(platform::MouseAction::kLeftUp, p);
      return true;
    }
    if (c == "capture") {
      if (w.size() != 1) return Fail(why, "capture takes nothing");
      // Gives the mouse capture to the main window, so that a window holding it, such as a panel
      // in the middle of a press, loses it.
      platform::setCapture(frame_.GetSafeHwnd());
      return true;
    }
    if (c == "wheel") {
      long long delta = 0;
      if (w.size() != 4 || !ParseWhole(w[3], &delta)) return Fail(why, "wheel needs X Y DELTA");
      const platform::Point p = Screen(w[1], w[2], &good);
      if (!good) return Fail(why, "X and Y are whole numbers");
      platform::injectMouse(platform::MouseAction::kWheel, p, static_cast<int>(delta));
      return true;
    }
    if (c == "key" || c == "vkey") {
      // `at` moves along the optional words. In "key up 3 shift", "up" sets phase 2, 3 is the key
      // number and "shift" is the last word, so virtual key 0x73 is released and Shift after it.
      // Any word left over is an error.
      size_t at = 1;
      int phase = 0;  // 0 both, 1 down, 2 up
      if (at < w.size() && (w[at] == "down" || w[at] == "up")) phase = w[at++] == "down" ? 1 : 2;
      long long n = 0;
      if (at >= w.size() || !ParseWhole(w[at++], &n)) return Fail(why, c + " needs a number");
      const bool shift = at < w.size() && w[at] == "shift";
      if (shift) ++at;
      if (at != w.size()) return Fail(why, "unexpected words after the key");
      // "key" takes a panel key number and maps it, while "vkey" takes the virtual key itself.
      // Both must end up within 1 to 0xFF.
      const int vk = c == "key" ? VirtualKeyOf(static_cast<int>(n)) : static_cast<int>(n);
      if (vk <= 0 || vk > 0xFF) return Fail(why, "no virtual key for that key");
      if (phase != 2) Key(vk, true, shift);
      if (phase != 1) Key(vk, false, shift);
      return true;
    }
    if (c == "gesture") {
      // ARGS and SEQ may be left out and are then 0; SEQ can only be given together with ARGS,
      // since the words are told apart by position.
      if (w.size() < 5 || w.size() > 7) return Fail(why, "gesture needs ID FLAGS X Y [ARGS [SEQ]]");
      long long id = 0, flags = 0, args = 0, seq = 0;
      if (!ParseWhole(w[1], &id) || !ParseWhole(w[2], &flags)) return Fail(why, "ID and FLAGS are numbers");
      if (w.size() > 5 && !ParseWhole(w[5], &args)) return Fail(why, "ARGS is a number");
      if (w.size() > 6 && !ParseWhole(w[6], &seq)) return Fail(why, "SEQ is a number");
      platform::GestureInfo g;
      g.id = static_cast<uint32_t>(id);
      g.flags = static_cast<uint32_t>(flags);
      g.location = Screen(w[3], w[4], &good);
      g.arguments = static_cast<uint64_t>(args);
      g.sequence = static_cast<uint32_t>(seq);
      if (!good) return Fail(why, "X and Y are whole numbers");
      platform::injectGesture(g);
      return true;
    }
    if (c == "touch") {
      if (w.size() != 5 || (w[1] != "down" && w[1] != "move" && w[1] != "up")) {
        return Fail(why, "touch needs down|move|up FINGER X Y");
      }
      long long finger = 0;
      if (!ParseWhole(w[2], &finger) || finger < 0 || finger > 9) return Fail(why, "FINGER is 0..9");
      const platform::Point p = Screen(w[3], w[4], &good);
      if (!good) return Fail(why, "X and Y are whole numbers");
      const platform::TouchPhase phase = w[1] == "down"   ? platform::TouchPhase::kDown
                                         : w[1] == "move" ? platform::TouchPhase::kMove
                                                          : platform::TouchPhase::kUp;
      platform::injectTouch(phase, static_cast<int>(finger), p);
      return true;
    }
    if (c == "wait") {
      long long ms = 0;
      if (w.size() != 2 || !ParseWhole(w[1], &ms) || ms < 0 || ms > 60000) return Fail(why, "wait needs 0..60000 ms");
      // Timed by the steady clock, so the wall clock that ShootPanel may have set does not change
      // the length. Touch input and messages are served about every 5 ms, which keeps the windows
      // alive meanwhile; "wait 0" does nothing here.
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
      while (std::chrono::steady_clock::now() < end) {
        platform::pollTouch();
        Pump();
        platform::sleepMs(5);
      }
      return true;
    }
    // Only queues the plan, so the line must stand before the one whose input opens the dialog.
    // "answer 120 keys 12 press 1" waits for dialog 120, clicks controls 0x31 and 0x32 and closes
    // it with button 1.
    if (c == "answer") {
      DialogAnswerPlan plan;
      long long id = 0;
      if (w.size() < 2 || !ParseWhole(w[1], &id)) return Fail(why, "answer needs a template number");
      plan.templateId = static_cast<int>(id);
      for (size_t i = 2; i < w.size(); ++i) {
        // Each keyword is accepted only with all its operands present; a "press" at the end of the
        // line falls through to the error below. Repeated "keys" are joined, repeated "text"
        // entries add up, and the last "press" counts.
        if (w[i] == "keys" && i + 1 < w.size()) {
          plan.keys += platform::fromUtf8(w[++i]);
        } else if (w[i] == "text" && i + 2 < w.size()) {
          long long control = 0;
          if (!ParseWhole(w[i + 1], &control)) return Fail(why, "text needs CONTROL TEXT");
          plan.texts.push_back({static_cast<int>(control), platform::fromUtf8(w[i + 2])});
          i += 2;
        } else if (w[i] == "press" && i + 1 < w.size()) {
          long long button = 0;
          if (!ParseWhole(w[++i], &button)) return Fail(why, "press needs a button number");
          plan.button = static_cast<int>(button);
        } else {
          return Fail(why, "answer takes keys TEXT, text CONTROL TEXT and press BUTTON");
        }
      }
      dialogs_.Add(std::move(plan));
      return true;
    }
    if (c == "next") {
      long long key = 0;
      if (w.size() != 4 || !ParseWhole(w[1], &key)) return Fail(why, "next needs KEY X Y");
      const platform::Point p = Screen(w[2], w[3], &good);
      if (!good) return Fail(why, "X and Y are whole numbers");
      // Asks the panel window directly, with the key and the screen point packed into the message.
      // The answer is 0 or the address of a zero-terminated text, which is printed at once and not
      // kept.
      const platform::LResult r = platform::sendMessage(window_, hmi::WMR_NEXTENTRYFIELD,
                                                        static_cast<platform::WParam>(key),
                                                        platform::packPoint(p.x, p.y));
      Say(r == 0 ? std::string("next 0")
                 : "next " + platform::toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(r))));
      return true;
    }
    if (c == "select") {
      if (w.size() != 2) return Fail(why, "select needs NAME");
      const std::u16string name = platform::fromUtf8(w[1]);
      // sendMessage returns only after the message was handled, so the local name outlives its
      // use; a posted message would carry a dangling pointer. The "command" branch relies on the
      // same.
      platform::sendMessage(frame_.GetSafeHwnd(), hmi::WMR_PANELOBJECT, 0,
                            reinterpret_cast<platform::LParam>(name.c_str()));
      return true;
    }
    if (c == "show") {
      if (w.size() != 2) return Fail(why, "show needs TAG");
      const hmi::CTag* tag = frame_.TagDatabase()->FindTag(platform::fromUtf8(w[1]));
      if (!tag) return Fail(why, "no tag " + w[1]);
      // Text tags print in quotes, with a null text shown as empty; other tags print their number
      // in full precision.
      if (tag->GetDataType() == hmi::kTagTypeText) {
        Say("value " + w[1] + " \"" + platform::toUtf8(tag->GetText() ? tag->GetText() : u"") + "\"");
      } else {
        Say("value " + w[1] + " " + Number(tag->GetValue()));
      }
      return true;
    }
    if (c == "store") {
      double value = 0;
      // The tag is looked up only when the word count is right. The usage error is tested first,
      // so a malformed line is not reported as an unknown tag.
      hmi::CTag* tag = w.size() == 3 ? frame_.TagDatabase()->FindTag(platform::fromUtf8(w[1])) : nullptr;
      if (w.size() != 3 || !hmi::ParsePanelShotNumber(w[2], &value)) return Fail(why, "store needs TAG VALUE");
      if (!tag) return Fail(why, "no tag " + w[1]);
      hmi::TagWriteValue v{};
      v.analog = value;
      // Stores the value as one that came from a driver with good status, not as an operator's
      // entry.
      frame_.StoreTagValue(*tag, hmi::kFieldValue, v, hmi::kStoreFromDriver, hmi::kTagStatusGood);
      return true;
    }
    if (c == "ack") {
      hmi::CTag* tag = w.size() == 2 ? frame_.TagDatabase()->FindTag(platform::fromUtf8(w[1])) : nullptr;
      hmi::CTagAlarm* record = tag ? tag->GetAlarmRecord(hmi::kAlarmClassLevel) : nullptr;
      // State 0 means that there is no alarm to acknowledge, and the line fails instead of passing
      // silently.
      if (!record || record->GetState() == 0) return Fail(why, "ack needs a tag with an active level alarm");
      // The record is acknowledged first, so the state read for the alarm manager in the next call
      // is the one after the acknowledgement.
      record->Acknowledge(0);
      frame_.m_alarms.manager.OnAlarmStateChange(*tag, record->GetState(), hmi::kAlarmClassLevel, 1,
                                                 tag->GetValue(), u"", hmi::AlarmEntry{}, 0);
      return true;
    }
    if (c == "event") {
      if (w.size() < 2) return Fail(why, "event needs a text");
      // The words are joined again with single spaces, so longer gaps in the script line shrink to
      // one.
      std::string text = w[1];
      for (size_t i = 2; i < w.size(); ++i) text += " " + w[i];
      frame_.Alarms().LogEvent(platform::fromUtf8(text), 0.0, 999);
      return true;
    }
    if (c == "command") {
      long long code = 0;
      if (w.size() != 3 || !ParseWhole(w[1], &code) || code < 0 || code > 1000) return Fail(why, "command needs CODE TEXT");
      const std::u16string text = platform::fromUtf8(w[2]);
      platform::sendMessage(frame_.GetSafeHwnd(), hmi::WMR_ALARMDISPLAYCMD, static_cast<platform::WParam>(code),
                            reinterpret_cast<platform::LParam>(text.c_str()));
      return true;
    }
    if (c == "tick") {
      long long n = 1;
      if (w.size() > 2 || (w.size() == 2 && (!ParseWhole(w[1], &n) || n < 1 || n > 1000))) {
        return Fail(why, "tick takes 1..1000 ticks");
      }
      // Calls the tick directly without waiting for real time to pass. The pump after each tick
      // lets the messages it caused be handled before the next one, so "tick 3" acts as three
      // separate ticks.
      for (long long i = 0; i < n; ++i) {
        frame_.m_tick.OnTick(frame_);
        Pump();
      }
      return true;
    }
    if (c == "rows") {
      if (w.size() < 2) return Fail(why, "rows needs the names of alarm displays");
      for (size_t i = 1; i < w.size(); ++i) {
        // A registry entry that is not an alarm display window counts as not found. Displays named
        // ahead of a bad name have already been printed by then.
        auto* display = dynamic_cast<hmi::CAlarmDisplayWnd*>(
            frame_.m_alarmDisplays.registry.FindAlarmDisplay(platform::fromUtf8(w[i])));
        if (!display) return Fail(why, "no alarm display " + w[i]);
        DumpRows(w[i], *display);
      }
      return true;
    }
    return Fail(why, "unknown command " + c);
  }

  // Prints a header and then one line per row, such as: row 0 class 2 data 5,12,1,3,0 cells
  // "a"|"b". The five data numbers are id, tag id, alarm type, state class and bit. A row without
  // a record shows class -1, and a display without a list counts as 0 rows.
  static void DumpRows(const std::string& name, const hmi::CAlarmDisplayWnd& display) {
    const hmi::COwnerDrawListCtrl* list = display.List();
    const int rows = list ? list->GetRowCount() : 0;
    Say("display " + name + " rows " + std::to_string(rows));
    for (int k = 0; k < rows; ++k) {
      const hmi::ListRowRecord* record = list->GetRowData(k);
      const hmi::AlarmRowData* d = hmi::CAlarmDisplayWnd::GetRowData(list, k);
      std::string line = "row " + std::to_string(k) + " class " + std::to_string(record ? record->colourClass : -1);
      line += d ? " data " + std::to_string(d->id) + "," + std::to_string(d->tagId) + "," + std::to_string(d->alarmType) +
                      "," + std::to_string(d->stateClass) + "," + std::to_string(d->bit)
                : std::string(" data none");
      line += " cells ";
      for (int column = 0; column < list->GetColumnCount(); ++column) {
        line += (column ? "|\"" : "\"") + platform::toUtf8(list->GetCellText(k, column)) + "\"";
      }
      Say(line);
    }
  }

  // Returns false so that a branch of Run can give its reason and leave in one statement. Within
  // the class it hides the function of the same name below, which returns an exit code.
  static bool Fail(std::string* why, const std::string& text) {
    *why = text;
    return false;
  }

  hmi::CMainFrame& frame_;
  // The panel window by its handle: a command may close the panel (a flick that opens the panel replacing
  // it), after which the handle names no window.
  platform::WindowId window_;
  DialogPlans& dialogs_;
};

// A tag name, or "#7" when id 7 has no tag. A sub-field other than 0 is added after a colon, as in
// "Flow:2".
std::string TagLabel(const hmi::CTagDatabase& tags, int32_t id, int32_t subField) {
  const hmi::CTag* tag = tags.GetTag(id);
  std::string label = tag ? platform::toUtf8(tag->GetName()) : "#" + std::to_string(id);
  if (subField != 0) label += ":" + std::to_string(subField);
  return label;
}

// Gives 1, the exit code for a shot that could not be made; a bad script line gives 2 instead.
int Fail(const std::string& why) {
  std::fprintf(stderr, "qzpanelshot: %s\n", why.c_str());
  return 1;
}

// The logged tags get their series of the history folder's catalogue, as the data log binds them when
// Runtime starts, but read only: the shot writes nothing into the history folder (a tag the catalogue does
// not hold stays unlogged).
void BindLoggedTags(hmi::CMainFrame& frame, hmi::CTagDatabase& tags) {
  hmi::CDataLogDatabase reader(frame.GetSafeHwnd(), hmi::GetHistoryFolder(), hmi::GetRetentionDays());
  const std::u16string catalogue = hmi::GetHistoryFolder() + u"DATABASE.LOG";
  // The catalogue is opened only if its file is already there, so a project without history goes
  // on with every tag unlogged.
  const bool open = platform::fileAttributes(platform::PathArg(catalogue)) != platform::kInvalidFileAttributes &&
                    reader.OpenCatalogue();
  if (open) reader.Catalogue().Load();
  for (int32_t i = 0; i < tags.GetCount(); ++i) {
    hmi::CTag* tag = tags.GetTag(i);
    const bool logged = open && tag->GetLogEnabled() != 0;
    // The catalogue is searched by the upper-case name. Index -1 marks a tag as unlogged, and it
    // is set explicitly on each tag that is not logged or when no catalogue was opened.
    tag->SetLogIndex(logged ? reader.Catalogue().FindIndex(platform::toUpper(tag->GetName())) : -1);
  }
}

}  // namespace

namespace hmi {

// Goes from text to calendar fields to file time to seconds. A failure at either of the first two
// steps returns false and leaves the output as it was.
bool ParsePanelShotTime(const std::string& text, int64_t* out) {
  const std::optional<platform::SystemTime> fields = ParseToolTime(text);
  const std::optional<uint64_t> fileTime = fields ? platform::systemTimeToFileTime(*fields) : std::nullopt;
  if (!fileTime) return false;
  *out = platform::fileTimeToTimeT(*fileTime);
  return true;
}

// The whole text must be one finite number: "1e3" gives 1000, while "5x", "nan" and "1e400", which
// overflows to infinity, are refused.
bool ParsePanelShotNumber(const std::string& text, double* out) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// Returns 0 when the picture was written, 1 when a step failed and 2 after a bad script line. The
// order matters: tags and alarm groups come before the panels that show them, zoom and pan before
// the script, and the description and picture before the windows are closed.
int ShootPanel(const PanelShotOptions& o) {
  // Set before anything of the project is read, so that whatever start-up takes from the wall
  // clock already sees the chosen time.
  if (o.nowUtcSeconds) platform::realClock().setWallClockNs(*o.nowUtcSeconds * 1000000000);
  if (!hmi::ReadProjectFolder(o.project.c_str())) {
    return Fail("no project folder " + platform::toUtf8(o.project));
  }
  hmi::AppSettingsEnvironment environment;
  environment.projectFolder = hmi::GetProjectFolder();
  environment.projectId = hmi::GetProjectId();
  hmi::CAppSettings::Load(environment);

  // The panel system, the window factory and the recorders are declared ahead of the frame, which
  // is handed pointers to them. Locals are destroyed in reverse order, so they outlive the frame
  // on each way out.
  hmi::CPanelSystem panels;
  // The run-time windows of the panel's list and combo boxes and its alarm displays, as Runtime makes them.
  hmi::CProgramWindowFactory windows;
  panels.SetRuntimeWindowFactory(&windows);
  hmi::MainFrameServices services;
  services.panelSystem = &panels;
  // With a script: the scripts, events, writes, beeps and pointer placements are printed.
  const bool playing = !o.input.empty();
  ScriptRecorder scripts;
  EventRecorder events;
  if (playing) services.runTime = &events;
  if (playing && !o.alarms) services.alarms = &events;
  auto frame = std::make_unique<hmi::CMainFrame>(true, true, false, services);
  if (!frame->Create(u"", hmi::kMainFrameTitle, 0)) return Fail("the main window cannot be made");
  // The program's main window, as Runtime names it (the run-time windows reach it so).
  hmi::SetMainFramePointers(frame.get());
  platform::showWindow(frame->GetSafeHwnd(), platform::kShow);
  if (!frame->LoadTagDatabase()) return Fail("the project's tags cannot be loaded");
  // The start-up's steps of the alarm groups, in its order.
  hmi::CTagDatabase* tags = frame->TagDatabase();
  frame->m_alarmGroups.LoadAlarmGroups();
  frame->m_alarmGroups.NumberAlarmGroups();
  frame->BindTagsToGroups();
  frame->m_alarmGroups.BuildAlarmGroupTree();
  frame->m_alarmGroups.CountAlarmGroupMembers(tags);
  frame->ResolveAliasTags();
  frame->m_alarmGroups.AddTagsToAlarmGroups(tags);
  // Made once the tags are loaded, because it is built for their count.
  frame->changeQueue = hmi::CTagChangeQueue::ForTags(tags->GetCount());
  // The given values go in before any panel is opened, so its first painting already shows them.
  // An unknown name ends the run.
  for (const auto& [name, value] : o.values) {
    hmi::CTag* tag = frame->TagDatabase()->FindTag(name);
    if (!tag) return Fail("no tag " + platform::toUtf8(name));
    frame->ApplyTagValue(*tag, hmi::kFieldValue, value, hmi::kTagStatusGood);
  }
  panels.LoadProjectData(*frame, frame->TagDatabase());
  frame->m_alarmGroups.TakeAlarmTexts(*frame);
  std::optional<DialogPlans> dialogs;
  hmi::BeeperHook previousBeeper;
  hmi::PointerPlacementHook previousPlacement;
  if (playing) {
    hmi::MainFrameViewHost& host = panels.ViewHost(*frame);
    host.SetScriptEngine(&scripts);
    const hmi::CTagDatabase* tags = frame->TagDatabase();
    // Prints each operator write: a text write in quotes, any other as a number, for instance:
    // write Flow:2 1.5.
    host.SetWriteObserver([tags](const hmi::MainFrameViewHost::OperatorWrite& write) {
      const std::string label = TagLabel(*tags, write.tagId, write.subField);
      Say("write " + label + " " +
          (write.kind == 't' ? "\"" + platform::toUtf8(write.text) + "\"" : Number(write.value)));
    });
    previousBeeper = hmi::SetBeeperHook([](int32_t duration) { Say("beep " + std::to_string(duration)); });
    previousPlacement = hmi::SetPointerPlacementHook([](platform::WindowId window, platform::Point screen) {
      const platform::Point p = platform::screenToClient(window, screen);
      Say("place " + std::to_string(p.x) + " " + std::to_string(p.y));
    });
    // From here on dialogs are answered from the script's plans. The responder stays until this
    // function returns, so a dialog raised while the panels are being closed does not wait for a
    // user.
    dialogs.emplace();
  }

  hmi::PanelModule& list = frame->m_panels;
  list.LoadWindowList();
  // The page order's next and previous panels, which flicks and the wheel open (as the start-up builds them).
  if (hmi::WindowList::IsNavigationOn()) frame->RebuildPanelMaps();
  if (!frame->CreatePanels() || list.PanelCount() == 0) return Fail("the project lists no panel that opens");
  // The trend stores, as Runtime makes them after the panels (the historical one where the platform has
  // it), and the logged tags that a historical trend plays back from the history folder.
  BindLoggedTags(*frame, *tags);
  frame->m_trends.CreateStore(*frame);
  const uint32_t level = frame->PlatformLevel();
  if (level != 0 && level != 1) frame->m_historicalTrends.CreateStore(*frame);
  int32_t index = 0;
  // Without a panel name the index stays 0 and the first panel of the list is opened. OpenPanel is
  // given the position counted from 1.
  if (!o.panel.empty() && !list.panelList->FindByName(o.panel, &index)) {
    return Fail("no panel " + platform::toUtf8(o.panel));
  }
  hmi::IPanel* panel = list.PanelAt(index);
  list.OpenPanel(*frame, panel, index + 1, false, false, false);
  hmi::CPanelWnd* window = panel->window ? hmi::CPanelWnd::FromPanelWindow(panel->window.get()) : nullptr;
  if (!window) return Fail("the panel " + platform::toUtf8(panel->name) + " got no window");
  Pump();

  hmi::CPanelView& view = window->View();
  // A zoom of 0 means that none was asked for. The child windows are scaled by the zoom the view
  // reports after the change, not by the one requested.
  if (o.zoom != 0.0) {
    view.SetZoom(o.zoom);
    view.ScaleChildWindows(view.GetZoom());
    Repaint(view);
  }
  if (o.panX != 0 || o.panY != 0) {
    view.Pan(o.panX, o.panY);
    view.ScaleChildWindows(view.GetZoom());
    Repaint(view);
  }
  int played = 0;
  if (o.alarms) {
    // The script's operator events on the project's event tag (the panel's own opening is not logged).
    const hmi::CTag* eventTag = frame->TagDatabase()->FindExact(u"#EventTag");
    // Without the event tag the id is -1 and event logging is off.
    frame->m_alarms.eventTag = eventTag != nullptr ? eventTag->GetId() : -1;
    frame->m_alarms.eventLogging = eventTag != nullptr ? 1 : 0;
  }
  if (playing) {
    ScriptPlayer player(*frame, *window, *dialogs);
    if (o.input == "-") {
      played = player.Play(std::cin, "(standard input)");
    } else {
      std::ifstream in(o.input);
      if (!in) return Fail("cannot read the input script " + o.input);
      played = player.Play(in, o.input);
    }
    Pump();
  }
  // After a bad line neither description nor picture is made, but the windows are taken down in
  // the same order as after a full run.
  if (played != 0) {
    frame->CloseAllPanels();
    Pump();
    frame->DeletePanels();
    frame.reset();
    hmi::SetBeeperHook(std::move(previousBeeper));
    hmi::SetPointerPlacementHook(std::move(previousPlacement));
    return played;
  }
  // The script may have closed the panel: then the main window is shot, and described as "closed".
  window = panel->window ? hmi::CPanelWnd::FromPanelWindow(panel->window.get()) : nullptr;
  if (o.describe) {
    if (window) {
      Describe(*window, *frame->TagDatabase());
    } else {
      std::printf("closed\n");
      DescribeTags(*frame->TagDatabase());
    }
  }

  std::string error;
  // Saved while the windows still exist; the result is kept and reported only after everything has
  // been taken down.
  const bool saved = platform::saveWindowImage(window ? window->Handle() : frame->GetSafeHwnd(), o.output,
                                               platform::ImageFormat::kPng, &error);
  // Panels are closed, the messages this causes are handled while their objects still exist, and
  // only then are the panels deleted and the frame after them.
  frame->CloseAllPanels();
  Pump();
  frame->DeletePanels();
  frame.reset();
  // The hooks are put back after the frame is gone, so beeps and pointer placements during closing
  // are still printed.
  if (playing) {
    hmi::SetBeeperHook(std::move(previousBeeper));
    hmi::SetPointerPlacementHook(std::move(previousPlacement));
  }
  return saved ? 0 : Fail("cannot write " + o.output.string() + ": " + error);
}

}  // namespace hmi
