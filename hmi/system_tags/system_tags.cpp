/*
 * Keeps predefined tags in step with the panel: clock, statistics, power, language and printing
 * state go out to tags, while the LED tag and the logging switches are read as input. The
 * constructor resolves the names once into ids_ and tags_; the writers then reach a tag through
 * Tag(), where null means there is nothing to do. Writes leave through ISystemTagHost, with the
 * read-only flag lowered for the call. last_ and lastLed_ remember earlier values, so that
 * unchanged ones cause no new output. RestartWatchdog shares none of this state: it looks its tags
 * up by name at every update and holds just a pass counter.
 */
#include "hmi/system_tags/system_tags.h"

#include <string>

#include "hmi/system_tags/profiler.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/numeric.h"
#include "hmi/base/services/system_tag_services.h"
#include "hmi/base/system_helpers.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "hmi/tags/tag_requests.h"
#include "platform/panelsys/panel_sys.h"
#include "platform/text/utf.h"

namespace hmi {

// The position of a name is its Index value, and ids_ and tags_ use the same position. A name
// inserted or moved here without the same change in the enum would bind tags to the wrong facts:
// kSecond is 6, so "#Second" has to be the seventh name.
const std::array<std::u16string_view, SystemTags::kCount> SystemTags::kNames = {u"#AccessLevel",
                                                                                u"#AlmPrtError",
                                                                                u"#AlmPrtNoPaper",
                                                                                u"#AlmPrtOver",
                                                                                u"#AlmPrtOffLine",
                                                                                u"#LogicRunning",
                                                                                u"#Second",
                                                                                u"#Minute",
                                                                                u"#Hour",
                                                                                u"#Day",
                                                                                u"#Month",
                                                                                u"#Year",
                                                                                u"#Seconds",
                                                                                u"#Minutes",
                                                                                u"#Year4",
                                                                                u"#CurrentTime.SEC",
                                                                                u"#CurrentTime.MIN",
                                                                                u"#CurrentTime.HR",
                                                                                u"#CurrentTime.DAY",
                                                                                u"#CurrentTime.MO",
                                                                                u"#CurrentTime.YR",
                                                                                u"#IdleTime",
                                                                                u"#EventTag",
                                                                                u"#AlarmLogging",
                                                                                u"#AlarmPrinting",
                                                                                u"#DataLogging",
                                                                                u"#UserName",
                                                                                u"#ProjectPath",
                                                                                u"#ComputerName",
                                                                                u"#CurrentLanguage",
                                                                                u"#DriverReads",
                                                                                u"#DriverWrites",
                                                                                u"#Drivers",
                                                                                u"#Graphics",
                                                                                u"#Scripting",
                                                                                u"#IPAddress",
                                                                                u"#SamplePeriod",
                                                                                u"#Memory",
                                                                                u"#SystemError",
                                                                                u"#ServiceTagChanges",
                                                                                u"#BacklightStatus",
                                                                                u"#BatteryStatus",
                                                                                u"#UserLED"};

namespace {

// Decides the flag a tag starts with. Indexes 0 to 22 and the later ones listed start read-only,
// while the switches at 23 to 25 and "#UserLED" start writable because their values are read here
// as input. The statistics tags start writable too, until the first SetValue leaves them
// read-only.
bool ReadOnlyAfterBinding(int32_t i) {
  return i < SystemTags::kAlarmLogging || i == SystemTags::kUserName || i == SystemTags::kProjectPath ||
         i == SystemTags::kComputerName || i == SystemTags::kCurrentLanguage || i == SystemTags::kIPAddress ||
         i == SystemTags::kSystemError || i == SystemTags::kBacklightStatus ||
         i == SystemTags::kBatteryStatus;
}

}  // namespace

// The pointers in tags_ are kept, so the bound tags have to outlive their use here. Id and pointer
// stay in step: a slot holds either a found pair or -1 and null, which is why the writers need to
// check only Tag() before they use ids_.
SystemTags::SystemTags(ISystemTagHost& host, CTagDatabase& database) : database_(database), host_(host) {
  for (int32_t i = 0; i < kCount; ++i) {
    ids_[i] = database_.FindId(kNames[i]);
    tags_[i] = ids_[i] >= 0 ? database_.GetTag(ids_[i]) : nullptr;
    if (!tags_[i]) {
      ids_[i] = -1;
      continue;
    }
    tags_[i]->SetReadOnlyFlag(ReadOnlyAfterBinding(i) ? 1 : 0);
    // A clock that a device supplies is never overwritten.
    if (i >= kCurrentSec && i <= kCurrentYr && tags_[i]->GetKind() == kTagKindDevice) {
      // Clearing both halves of the slot makes SetValue return early for this tag. "#Hour" and the
      // other clock tags at 6 to 14 lie outside the range tested above and stay bound whatever
      // their kind.
      ids_[i] = -1;
      tags_[i] = nullptr;
    }
  }
  // No clock unit can be -1, so the first UpdateClock writes every unit and reports none of them
  // as new.
  last_.fill(-1);
}

// Leaves the tag read-only whatever its flag was before, unlike SetAlarmPrinting. The flag is down
// just between the two calls, so the host has to finish the write before WriteAnalogNow returns.
void SystemTags::SetValue(int32_t index, double value) {
  CTag* tag = Tag(index);
  if (!tag) return;
  tag->SetReadOnlyFlag(0);
  host_.WriteAnalogNow(ids_[index], kFieldValue, value);
  tag->SetReadOnlyFlag(1);
}

SystemTags::ClockOutputs SystemTags::UpdateClock(const platform::SystemTime& local) {
  ClockOutputs out;
  // Handles one slot of last_: an unchanged value ends here, otherwise the slot is updated and the
  // listed tags get the value. The result tells whether an earlier value existed, so a step from
  // 59 to 0 returns true and the first step from -1 returns false.
  auto unit = [this](int32_t slot, int32_t value, std::initializer_list<int32_t> indexes) {
    if (last_[static_cast<size_t>(slot)] == value) return false;
    const bool fresh = last_[static_cast<size_t>(slot)] != -1;
    last_[static_cast<size_t>(slot)] = value;
    for (int32_t index : indexes) SetValue(index, value);
    return fresh;
  };
  // Has to run before unit(0, ...), which stores the new second in last_[0] and would hide the
  // change. The count goes up by one per change seen: a jump from 10 to 13 adds one, not three.
  if (local.second != last_[0]) {
    if (CTag* idle = Tag(kIdleTime)) SetValue(kIdleTime, idle->GetValue() + 1.0);
  }
  out.newSecond = unit(0, local.second, {kSecond, kSeconds, kCurrentSec});
  out.newMinute = unit(1, local.minute, {kMinute, kMinutes, kCurrentMin});
  out.newHour = unit(2, local.hour, {kHour, kCurrentHr});
  out.newDay = unit(3, local.day, {kDay, kCurrentDay});
  // ClockOutputs has no flag for the month, so the result is dropped.
  unit(4, local.month, {kMonth, kCurrentMo});
  // The year does not use the lambda because its tags take different values: 2031 gives 31 in
  // "#Year" but 2031 in "#Year4" and "#CurrentTime.YR".
  if (local.year != last_[5]) {
    last_[5] = local.year;
    SetValue(kYear, local.year % 100);
    SetValue(kYear4, local.year);
    SetValue(kCurrentYr, local.year);
  }
  return out;
}

// SetValue skips the tags a project leaves out, so any subset of the statistics tags may be
// defined.
void SystemTags::UpdateStatistics(CProfiler& profiler) {
  SetValue(kDriverReads, profiler.GetReadsPerSecond());
  SetValue(kDriverWrites, profiler.GetWritesPerSecond());
  SetValue(kDrivers, profiler.DriverTotal());
  SetValue(kGraphics, profiler.GraphicsTotal());
  SetValue(kScripting, profiler.ScriptTotal());
  SetValue(kSamplePeriod, profiler.SamplePeriodMs());
  SetValue(kServiceTagChanges, profiler.ServiceTotal());
  SetValue(kMemory, GetUsedPhysicalMemory());
}

void SystemTags::UpdatePowerStatus() {
  uint32_t status = 0;
  // The condition is evaluated before the chosen operand, so status is read after the platform
  // call and just when that call reported success. On failure the tag gets 3, and the backlight
  // tag below gets 2.
  SetValue(kBatteryStatus, platform::batteryStatus(&status) ? static_cast<double>(status) : kBatteryUnknown);
  SetValue(kBacklightStatus,
           platform::backlightStatus(&status) ? static_cast<double>(status) : kBacklightUnknown);
}

// The tag's value packs two numbers: the remainder by 4 picks the LED and the quotient its
// pattern. 6 gives LED 2 with pattern 1, 19 gives LED 3 with pattern 4, and 0 to 3 pass pattern 0
// to the LED of that number.
void SystemTags::UpdateUserLed() {
  const CTag* tag = database_.FindTag(kNames[kUserLED]);
  if (!tag) return;
  const double v = tag->GetValue();
  // A value above 19 is ignored without touching lastLed_, so the sequence 5, 25, 5 drives the LED
  // once. lastLed_ starts at 0, so a tag that begins at 0 causes no call.
  if (v == lastLed_ || v > 19.0) return;
  // A negative value (or NaN) saturates to 0: LED 0 off.
  const uint32_t n = SaturateToUInt32(v);
  const uint32_t led = n % 4;
  const uint32_t pattern = (n / 4) % 8;
  platform::activateIndividualLed(led, pattern >= 1 && pattern <= 4 ? pattern : 0);
  lastLed_ = v;
}

// The request travels as a pointer in the message parameter and is not released here. The flag is
// raised again right after the send, so the write has to be done by the time SendToMainWindow
// returns.
void SystemTags::SetLogicRunning(int32_t running) {
  CTag* tag = Tag(kLogicRunning);
  if (!tag) return;
  tag->SetReadOnlyFlag(0);
  host_.SendToMainWindow(
      WMR_WRITETAG, 0,
      reinterpret_cast<platform::LParam>(NewTagWriteDiscrete(ids_[kLogicRunning], kFieldValue, running)));
  tag->SetReadOnlyFlag(1);
}

void SystemTags::SetAlarmPrinting(int32_t value) {
  CTag* tag = Tag(kAlarmPrinting);
  if (!tag) return;
  // This tag is also a switch that starts writable, so its earlier flag is restored; raising it
  // unconditionally would lock the switch after the first write from here.
  const bool wasReadOnly = tag->IsReadOnly();
  tag->SetReadOnlyFlag(0);
  host_.WriteDiscreteNow(ids_[kAlarmPrinting], kFieldValue, value);
  if (wasReadOnly) tag->SetReadOnlyFlag(1);
}

void SystemTags::SetCurrentLanguage(std::u16string_view fileName) {
  CTag* tag = Tag(kCurrentLanguage);
  if (!tag) return;
  const size_t dot = fileName.rfind(u'.');
  // The copy supplies the terminating zero that c_str() needs and a string_view does not promise.
  // "German.v2.lng" becomes "German.v2", since the last dot counts.
  const std::u16string name(dot == std::u16string_view::npos ? fileName : fileName.substr(0, dot));
  tag->SetReadOnlyFlag(0);
  host_.WriteTextNow(ids_[kCurrentLanguage], kFieldValue, name.c_str());
  tag->SetReadOnlyFlag(1);
}

// A tag the project lacks counts as off, and a negative number counts as on.
bool SystemTags::SwitchOn(int32_t index) const {
  const CTag* tag = Tag(index);
  return tag && SaturateToInt32(tag->GetValue()) != 0;
}

bool SystemTags::IsAlarmLoggingOn() {
  if (!SwitchOn(kAlarmLogging)) return false;
  // The host is asked once, the first time the switch is found on; the answer then holds for the
  // life of this object.
  if (alarmHistoryConfigured_ < 0) alarmHistoryConfigured_ = host_.HasAlarmHistory() ? 1 : 0;
  return alarmHistoryConfigured_ != 0;
}

void RestartWatchdog::Update(CTagDatabase* database, ISystemTagHost& host) {
  if (!database) return;
  if (const CTag* tag = database->FindTag(kWatchdogTag)) {
    const int32_t h = SaturateToInt32(tag->GetValue());
    // The count continues from the tag's own value, not from a member, so a value set elsewhere is
    // carried on. 500000 still becomes 500001, and 500001 goes back to 0. Saturation and the limit
    // together keep h + 1 from overflowing.
    const int32_t next = h <= kWatchdogLimit ? h + 1 : 0;
    TagWriteRequest request;
    request.id = 0;
    request.fieldCode = kFieldValue;
    request.name = tag->GetName();
    // The type the tag takes: whole numbers for an integer tag, else the tag's own.
    std::u16string text;
    if (tag->IsInteger()) {
      request.type = kWriteTypeWholeNumber;
      request.value.analog = next;
    } else if (tag->GetDataType() == kTagTypeDigital) {
      request.type = kWriteTypeDigital;
      request.value.digital = next != 0 ? 1 : 0;
    } else if (tag->GetDataType() == kTagTypeText) {
      // text is declared outside the branches because the request holds a bare pointer into it,
      // which must stay valid until the send below.
      text = platform::fromUtf8(std::to_string(next));
      request.type = kWriteTypeText;
      request.value.text = text.c_str();
    } else {
      request.type = kWriteTypeAnalog;
      request.value.analog = next;
    }
    // The request lives on the stack, so the receiver has to be done with it when this call
    // returns.
    host.SendToMainWindow(WMR_WRITETAGSBYNAME, 0, reinterpret_cast<platform::LParam>(&request));
  }
  // Repeating the process id at intervals restores it if the tag was overwritten or was not there
  // at an earlier pass.
  if (pass_ == 0) {
    if (const CTag* tag = database->FindTag(kProcessIdTag)) {
      const std::u16string pid = platform::fromUtf8(std::to_string(CurrentProcessId()));
      TagWriteRequest request;
      request.id = 0;
      request.fieldCode = kFieldValue;
      request.value.text = pid.c_str();
      request.name = tag->GetName();
      request.type = kWriteTypeText;
      host.SendToMainWindow(WMR_WRITETAGSBYNAME, 0, reinterpret_cast<platform::LParam>(&request));
    }
  }
  // The counter runs from 0 to 120, so the id goes out at calls 1, 122, 243 and so on. It advances
  // even when the tag is missing, but not when the database is null, since that returns at the
  // top.
  if (++pass_ >= kProcessIdPasses) pass_ = 0;
}

}  // namespace hmi
