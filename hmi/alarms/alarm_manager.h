// The alarm manager: the limit checks that run inside every store of a tag value and after every write of an
// alarm sub-field, the alarm state changes they find, and the dispatch of each change as an alarm record to
// the tag's alarm-state record, its group's counters and every output (alarm_outputs.h); also the operator
// events and system errors, which take the same road from the dispatch on.
//
// Limit checks (CheckPointAlarms), in this order, each only for its enable bits of the tag's ":Flags" (the
// force flag runs the first four whatever the bits, so that a disabled alarm returns to normal):
//   level (type 0)          -2 LoLo, -1 Lo, 2 HiHi, 1 Hi (tested in that order), else 0; strict comparisons;
//                           a raised level holds while the value lies within ":AlmBand" of the limit that
//                           raised it (neither escalating nor returning)
//   percent deviation (2)   |value - ":Target%"| against |":Target%" x ":MajLmt%" / 100| (2), then ":MinLmt%" (1)
//   value deviation (1)     |value - ":Target"| against ":MajLmt" (2), then ":MinLmt" (1)
//   rate of change (3)      once the start-up finished: |60000 x (new - old)| / ms since the last check,
//                           against ":RoCLmt"; an unchanged value or a forced run gives 0
//   word alarms (4)         the tag's entries of "ALWord.wxt": returns of active entries whose value is not
//                           the new value, then raises of inactive entries whose value it is
//   bit alarms (5)          the tag's entries of "ALBit.bxt" by the bit of the value's integer pattern
// Without the word list (or any data list) a tag with word alarms gets neither word nor bit alarms.
//
// Every change goes through OnAlarmStateChange, which builds the record, moves the tag's record, keeps the
// group's counters, dispatches the record and wakes the display back-light ("BackLightWakeUp"). The dispatch
// without an alarm list keeps nothing and tells no output; with one it adds the record, queues it for the
// subscribed groups up the tree, appends it to the history file (enable bit 0x200 and "#AlarmLogging"), mails
// it, prints it ("#AlarmPrinting" whole part not 0), tells the displays and signals "AlarmTrapSNMPEvent".
// The manager keeps both events from their first use to its end: it creates "AlarmTrapSNMPEvent" (which
// another process may then open or create too), and opens "BackLightWakeUp", which belongs to the
// back-light service; until that exists, a wake-up asks for it again once kBackLightLookPeriodMs have passed
// since the last look (on the host's ticks), so that a service that starts later is woken within that time.
//
// Nothing is allocated for a store that changes no alarm state: the word and bit entries of a tag are
// collected into buffers the manager keeps. Tick comparisons are wrap-safe.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/alarms/alarm_outputs.h"
#include "hmi/alarms/alarm_record.h"
#include "hmi/base/alarm_text_lists.h"
#include "hmi/base/services/alarm_services.h"
#include "platform/kernel/kernel.h"

namespace hmi {

class CAlarmGroup;
class CTag;

// The named events the dispatch signals.
inline constexpr std::u16string_view kAlarmTrapEventName = u"AlarmTrapSNMPEvent";
inline constexpr std::u16string_view kBackLightWakeUpEventName = u"BackLightWakeUp";
// How often a wake-up looks again for the back-light service's event while it is missing.
inline constexpr uint32_t kBackLightLookPeriodMs = 1000;
// The group names of word and bit alarm records.
inline constexpr std::u16string_view kWordAlarmGroupName = u"Word Alarm";
inline constexpr std::u16string_view kBitAlarmGroupName = u"Bit Alarm";
// The point names of events and system errors.
inline constexpr std::u16string_view kEventPointName = u"#EventTag";
inline constexpr std::u16string_view kSystemErrorPointName = u"#SystemError";
// The e-mail subject (two texts: project id, point name).
inline constexpr uint32_t kTextAlarmMailSubject = 20169;

// What the manager needs of the main window.
class IAlarmHost {
 public:
  virtual ~IAlarmHost() = default;
  // Milliseconds since the tick thread started.
  virtual uint32_t TicksSinceStart() const = 0;
  // The start-up sequence has finished.
  virtual bool IsStartupComplete() const = 0;
  // Network.txt turns panel networking on: stored values raise no alarms here, nothing is printed.
  virtual bool IsPanelNetworkingOn() const = 0;
  virtual std::u16string CurrentUserName() const = 0;
  virtual bool IsEventLoggingOn() const = 0;
  virtual bool IsSystemErrorLoggingOn() const = 0;
  // "#EventTag", "#SystemError", "#AlarmPrinting", "#AlarmLogging"; null when missing.
  virtual CTag* EventTag() const = 0;
  virtual CTag* SystemErrorTag() const = 0;
  virtual CTag* AlarmPrintingTag() const = 0;
  virtual CTag* AlarmLoggingTag() const = 0;
  // The word and bit alarm lists.
  virtual const AlarmTextLists& TextLists() const = 0;
  // Stores `text` as the text value of the event or system-error tag through the store path.
  virtual void StoreEventText(CTag& tag, std::u16string_view text) = 0;
  virtual std::u16string ProjectId() const = 0;
  virtual platform::WindowId MailOwner() const = 0;
};

class CAlarmManager {
 public:
  explicit CAlarmManager(IAlarmHost& host);
  void SetOutputs(const AlarmOutputs& outputs) { outputs_ = outputs; }
  const AlarmOutputs& Outputs() const { return outputs_; }

  // ---- Limit checks.
  void CheckAlarmsOnChange(CTag& tag, int32_t fieldCode, double newValue, double oldValue);
  void CheckPointAlarms(CTag& tag, double newValue, bool force, double oldValue);

  // ---- State changes and dispatch. `text`: the acknowledgement comment, or a word or bit entry's alarm text;
  // `ackTime`: seconds since 1970 of an acknowledgement, 0 for none.
  void OnAlarmStateChange(CTag& tag, int32_t state, int32_t type, int32_t acknowledged, double value,
                          std::u16string_view text, const AlarmEntry& entry, int32_t ackTime);
  void DispatchAlarmRecord(std::unique_ptr<CAlarmRecord> record, CTag& tag, bool history, const AlarmEntry& entry);
  void LogEvent(std::u16string_view text, double value, int32_t priority);
  void LogSystemError(std::u16string_view text, double value, int32_t priority);
  void EmailAlarm(CAlarmGroup& group, const CAlarmRecord& record, CTag& tag);
  void TickAlarmHistory();

  // "#AlarmLogging" is set and the history file is configured.
  bool IsAlarmLoggingOn() const;
  // "#AlarmPrinting" exists and its whole part is not 0.
  bool IsAlarmPrintingOn() const;

 private:
  void CheckLevel(CTag& tag, double value, bool force, uint32_t flags);
  void CheckDeviation(CTag& tag, double value, bool force, uint32_t flags, int32_t type);
  void CheckRate(CTag& tag, double value, bool force, uint32_t flags, double oldValue);
  // False when the word list is missing (the bit check is then skipped too).
  bool CheckWords(CTag& tag, double value);
  void CheckBits(CTag& tag, double value);
  void LogOnTag(CTag* tag, std::u16string_view pointName, std::u16string_view text, double value, int32_t priority);
  void SignalAlarmTrap();
  void WakeBackLight();

  IAlarmHost& host_;
  AlarmOutputs outputs_;
  std::vector<CWordTextItem*> words_;
  std::vector<CBitTextItem*> bits_;
  std::vector<CAlarmGroup*> queuedGroups_;
  platform::Event alarmTrap_;
  platform::Event backLight_;
  bool backLightLooked_ = false;
  uint32_t backLightLookTick_ = 0;  // the host's ticks at the last look for the back-light's event
};

// The point name of a bit alarm of bit `bit` of `tag`: the tag's name, followed by ".x[bit]" unless the tag is
// digital.
std::u16string BitAlarmPointName(const CTag& tag, int32_t bit);

}  // namespace hmi
