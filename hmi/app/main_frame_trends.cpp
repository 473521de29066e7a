// The trend members and messages of the main window (main_frame_trends.h), the program-wide sampling
// timers and the run-time services' trend hold.
#include "hmi/app/main_frame_trends.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_tick.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/services/program_globals.h"
#include "hmi/base/string_table.h"
#include "hmi/trends/trend_dialogs.h"
#include "hmi/trends/trend_timers.h"
#include "platform/controls/dialog.h"
#include "platform/text/format.h"
#include "platform/text/ustring.h"
#include "platform/text/utf.h"

namespace hmi {

namespace {

// The decimal number at the start of `text` (blanks before it skipped); 0 when there is none.
double ReadDecimal(std::u16string_view text) {
  size_t start = 0;
  while (start < text.size() && (text[start] == u' ' || text[start] == u'\t')) ++start;
  // std::from_chars takes a minus sign but no leading plus, so the plus is skipped here; " +1.25x"
  // then reads as 1.25.
  if (start < text.size() && text[start] == u'+') ++start;
  std::string digits;
  // Copying ends at the first non-ASCII character, so the narrowing cast loses nothing. Trailing
  // ASCII text may stay, because from_chars stops at the first character that cannot continue the
  // number.
  for (size_t i = start; i < text.size() && text[i] < 0x80; ++i) digits += static_cast<char>(text[i]);
  double value = 0.0;
  const std::from_chars_result read = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars also accepts "inf" and "nan". Both become 0 here, since a NaN would pass through
  // the caller's std::clamp unchanged.
  return read.ec == std::errc() && std::isfinite(value) ? value : 0.0;
}

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && platform::toUpper(a) == platform::toUpper(b);
}

}  // namespace

void TrendModule::RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map) {
  using platform::LParam;
  using platform::LResult;
  using platform::WParam;
  const bool historical = kind_ == TrendKind::kHistorical;
  CMainFrame* f = &frame;
  // The handlers keep plain pointers to this module and the frame, so both must outlive the map's
  // use of them.
  map.Add(historical ? WMR_HISTTRENDCMD : WMR_TRENDCMD, [this, f](WParam w, LParam l) -> LResult {
    return OnTrendCommand(*f, w, reinterpret_cast<const char16_t*>(l));
  });
  map.Add(historical ? WMR_REGHISTTREND : WMR_REGTREND, [this, historical](WParam w, LParam l) -> LResult {
    // The cast must name the type the sender put into lParam. Only then may the pointer be
    // converted to the base interface, whose address within the object can differ.
    ITrendWindowLink* window = historical ? static_cast<ITrendWindowLink*>(reinterpret_cast<IHistoricalTrendWindowLink*>(l))
                                          : reinterpret_cast<ITrendWindowLink*>(l);
    return OnRegisterWindow(w, window);
  });
  map.Add(historical ? WMR_HISTTRENDSTORE : WMR_TRENDSTORE, [this](WParam w, LParam) -> LResult { return OnTimer(w); });
}

void TrendModule::CreateStore(CMainFrame& frame) {
  // An existing store is kept, with the entry pointers others may hold into it; the load below
  // runs either way.
  if (!store) {
    TrendClock clock{[] { return GetTicksSinceStart(); }, {}};
    if (kind_ == TrendKind::kHistorical) {
      store = std::make_unique<CHistoricalTrendDataStore>(frame.TagDatabase(), std::move(clock));
    } else {
      store = std::make_unique<CTrendDataStore>(frame.TagDatabase(), std::move(clock));
    }
  }
  store->LoadStore(frame.GetSafeHwnd());
  const std::u16string problems = store->Problems();
  if (!problems.empty()) {
    frame.MessageBoxText(platform::formatText(CStringTable::Get(kTextTrendDataDamaged), problems),
                         platform::kMessageBoxIconExclamation, true);
  }
}

void TrendModule::DeleteStore() {
  windows.clear();
  store.reset();
}

platform::LResult TrendModule::OnTrendCommand(CMainFrame& frame, platform::WParam command, const char16_t* text) {
  if (text == nullptr || !store) return 0;
  // The text is cut into its 200 characters: a longer one names no trend a panel could carry.
  std::u16string name;
  for (size_t i = 0; i + 1 < kTrendCommandTextChars && text[i] != 0; ++i) name += text[i];
  const char16_t* argument = nullptr;
  std::u16string argumentText;
  // Only the first comma splits: "trend1,5,20" gives the name "trend1" and the argument "5,20".
  // Without a comma the argument stays null, while "TREND1," passes an empty, non-null one;
  // SetPeriod treats the two differently.
  if (const size_t comma = name.find(u','); comma != std::u16string::npos) {
    argumentText = name.substr(comma + 1);
    name.resize(comma);
    argument = argumentText.c_str();
  }
  name = platform::toUpper(name);
  TrendDataEntry* entry = store->FindEntryByShortName(name);
  // This also stops window commands: a registered window is reached only if the store has an entry
  // of that short name.
  if (entry == nullptr) return 0;
  const int32_t code = static_cast<int32_t>(command);
  switch (code) {
    // Both codes share one path, because the presence of an argument, not the code, decides
    // whether the dialog opens.
    case kTrendCmdPeriodDialog:
    case kTrendCmdSetPeriod:
      SetPeriod(frame, *entry, argument);
      break;
    case kTrendCmdClear:
      store->ClearEntry(*entry, true);
      break;
    case kTrendCmdTrigger:
      store->SampleEntry(*entry);
      break;
    default:
      for (ITrendWindowLink* window : windows) {
        if (EqualsIgnoringCase(window->TrendName(), name)) {
          window->ExecuteTrendCommand(code, argument);
          // Leaving at once limits the command to one window and avoids advancing the iterator
          // after a call that may have changed the list.
          break;
        }
      }
      break;
  }
  return 0;
}

void TrendModule::SetPeriod(CMainFrame& frame, TrendDataEntry& entry, const char16_t* argument) {
  double seconds = 0.0;
  if (argument != nullptr) {
    // Unreadable text counts as 0 and so ends at the lower limit: "words" gives 0.1 s, "45" gives
    // 30 s.
    seconds = std::clamp(ReadDecimal(argument), kTrendMinPeriodSeconds, kTrendMaxPeriodSeconds);
  } else {
    seconds = entry.period / 1000.0;
    if (periodDialogOpen == 0) {
      // Set before the call because messages can arrive while the dialog is open, and a second
      // period command would otherwise open another one.
      periodDialogOpen = 1;
      const bool ok = TrendDialogs().EditValue(frame.GetSafeHwnd(), seconds, kTrendMinPeriodSeconds,
                                               kTrendMaxPeriodSeconds);
      // Reset before the cancel check; otherwise one cancelled dialog would keep later ones from
      // opening.
      periodDialogOpen = 0;
      if (!ok) return;
      seconds = std::clamp(seconds, kTrendMinPeriodSeconds, kTrendMaxPeriodSeconds);
    }
  }
  // Fractions of a millisecond are dropped, not rounded: 29.99999 s becomes 29999 ms.
  const int32_t ms = static_cast<int32_t>(std::trunc(seconds * 1000.0));
  if (ms != entry.period) store->SetEntryPeriod(entry, frame.GetSafeHwnd(), ms);
}

platform::LResult TrendModule::OnRegisterWindow(platform::WParam flag, ITrendWindowLink* window) {
  if (window == nullptr) return 0;
  if (flag != 0) {
    windows.push_front(window);
    if (store) store->AttachWindow(window->TrendKey(), window);
    return 0;
  }
  const auto found = std::find(windows.begin(), windows.end(), window);
  // A window not in the list leaves the store alone, so a repeated unregistration cannot detach
  // another window attached under the same key. The pointer is only compared up to here;
  // TrendKey() below needs the window still alive.
  if (found == windows.end()) return 0;
  windows.erase(found);
  if (store) store->DetachWindow(window->TrendKey());
  return 0;
}

platform::LResult TrendModule::OnTimer(platform::WParam timerNumber) {
  // WParam can be 64 bits wide. Without the bound the cast would drop the high half, and
  // 0x1000003E8 would pass as timer 1000.
  if (store && timerNumber <= 0xFFFFFFFFu) store->OnTrendTimer(static_cast<uint32_t>(timerNumber));
  return 0;
}

// ---- The program-wide sampling timers (services/program_globals.h).
void CreateTrendSharedTable() { CreateTrendTimers(TrendKind::kRealTime); }
void CreateHistoricalTrendSharedTable() { CreateTrendTimers(TrendKind::kHistorical); }
void FreeTrendSharedTable() { DeleteTrendTimers(TrendKind::kRealTime); }
void FreeHistoricalTrendSharedTable() { DeleteTrendTimers(TrendKind::kHistorical); }

// ---- The run-time services' trend hold (main_frame_tick.h).
void IRunTimeServices::SetTrendPause() { SetTrendHold(true); }
void IRunTimeServices::ClearTrendPause() { SetTrendHold(false); }

}  // namespace hmi
