// The alarm state changes, the dispatch of alarm records to the outputs, events and system errors.
#include <string>

#include "hmi/alarms/alarm_group.h"
#include "hmi/alarms/alarm_manager.h"
#include "hmi/alarms/alarm_texts.h"
#include "hmi/base/numeric.h"
#include "hmi/base/string_table.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_alarm.h"
#include "platform/kernel/kernel.h"
#include "platform/text/format.h"
#include "platform/time/clock.h"

namespace hmi {

namespace {

uint32_t NowSeconds() {
  return static_cast<uint32_t>(static_cast<uint64_t>(platform::clock().wallClockNs() / 1000000000));
}

// Every integer tag is recorded under the one whole-number type; other tags keep their own data
// type.
int32_t RecordDataType(const CTag& tag) {
  return tag.IsInteger() ? kAlarmDataWholeNumber : tag.GetDataType();
}

// The tag's alarm-state record of a type, for bit alarms that of the entry's bit.
CTagAlarm* StateRecord(const CTag& tag, int32_t type, const AlarmEntry& entry) {
  if (type == kAlarmClassBit) {
    // A bit alarm without its entry has no bit number to look up, so the result is null and
    // callers must test for it.
    return entry.bit != nullptr ? tag.GetBitAlarmRecord(kAlarmClassBit, entry.bit->bit & 0xFF) : nullptr;
  }
  return tag.GetAlarmRecord(type);
}

}  // namespace

std::u16string BitAlarmPointName(const CTag& tag, int32_t bit) {
  // A digital tag keeps its plain name. For other types the bit is added: bit 3 of a tag "Pump"
  // gives "Pump.x[3]".
  std::u16string name(tag.GetName());
  if (tag.GetDataType() != kTagTypeDigital) name += platform::formatText(u".x[%d]", bit);
  return name;
}

// Builds the record, moves the tag's alarm state on, corrects the group's counters and only then
// dispatches, so the outputs already see the new state and counts.
void CAlarmManager::OnAlarmStateChange(CTag& tag, int32_t state, int32_t type, int32_t acknowledged, double value,
                                       std::u16string_view text, const AlarmEntry& entry, int32_t ackTime) {
  const double limit = tag.GetAlarmField(state, type);
  const std::u16string user = host_.CurrentUserName();
  std::unique_ptr<CAlarmRecord> record;
  auto make = [&](std::u16string_view pointName, std::u16string_view groupName, std::u16string_view message) {
    record = std::make_unique<CAlarmRecord>(pointName, RecordDataType(tag), value, limit, state, type,
                                            tag.GetAlarmOption(), groupName, user, message, acknowledged,
                                            tag.GetDescription());
  };
  if (type == kAlarmClassBit && entry.bit != nullptr) {
    make(BitAlarmPointName(tag, entry.bit->bit & 0xFF), kBitAlarmGroupName, entry.bit->alarmText);
    // For entry alarms the message is the entry's own text; the text passed in is kept only as the
    // comment of an acknowledgement. In the last branch below it becomes the message itself.
    record->SetComment(acknowledged != 0 ? text : std::u16string_view());
    if (acknowledged == 0) entry.bit->raisedTime = NowSeconds();
  } else if (type == kAlarmClassWord && entry.word != nullptr) {
    make(tag.GetName(), kWordAlarmGroupName, entry.word->alarmText);
    record->SetComment(acknowledged != 0 ? text : std::u16string_view());
    if (acknowledged == 0) entry.word->raisedTime = NowSeconds();
  } else {
    make(tag.GetName(), tag.GetAlarmGroupName(), text);
  }
  // A time of 0 means that none was given, and the record keeps the time stamp it has.
  if (acknowledged != 0 && ackTime != 0) record->SetTimeStamp(ackTime);

  CTagAlarm* alarm = StateRecord(tag, type, entry);
  // Text tags take no part in the group's counters.
  CAlarmGroup* group = tag.GetDataType() != kTagTypeText ? tag.GetAlarmGroup() : nullptr;
  int32_t dU = 0;
  int32_t dA = 0;
  bool wasUnacknowledged = false;
  if (group != nullptr && alarm != nullptr) {
    // The old state has to be read before SetAlarmState replaces it. A raise from 0 to 2 that is
    // unacknowledged afterwards adds 1 to both counters, and a return to 0 while still
    // unacknowledged takes both back. A step from 2 to 1 gives -1 + 1 = 0 active.
    if (acknowledged != 0 && alarm->GetState() != 0) dU -= 1;
    wasUnacknowledged = alarm->IsUnacknowledged();
    if (alarm->GetState() != 0) dA -= 1;
  }
  if (alarm != nullptr) alarm->SetAlarmState(state, value, user.c_str());
  if (group != nullptr && alarm != nullptr) {
    const int32_t now = alarm->GetState();
    if (!wasUnacknowledged && now != 0 && alarm->IsUnacknowledged() && acknowledged == 0) dU += 1;
    if (wasUnacknowledged && now == 0 && acknowledged == 0) dU -= 1;
    if (now != 0) dA += 1;
    if (dU != 0) group->AddUnacknowledged(dU);
    if (dA != 0) group->AddActive(dA);
  }

  // Flag 0x200 asks for history for this tag; the dispatch still writes it only while alarm
  // logging is on.
  DispatchAlarmRecord(std::move(record), tag, (tag.GetAlarmFlags() & 0x200u) != 0, entry);

  WakeBackLight();
}

// Creating or opening a named event costs far more than the rest of a dispatch (even a look that finds
// nothing): each event is taken once and kept. The wake-up's event is the back-light service's own, never
// made here; while it is missing, a wake-up looks again once the look period has passed since the last look.
void CAlarmManager::WakeBackLight() {
  if (!backLight_.valid()) {
    const uint32_t now = host_.TicksSinceStart();
    // The separate flag is needed because 0 is a valid tick. Unsigned subtraction survives the
    // wrap: a last look at 0xFFFFFF00 and now 0x100 give 0x200, which is 512 ms.
    if (backLightLooked_ && now - backLightLookTick_ < kBackLightLookPeriodMs) return;  // wrap-safe
    backLightLooked_ = true;
    backLightLookTick_ = now;
    backLight_ = platform::Event::open(kBackLightWakeUpEventName);
  }
  if (backLight_.valid()) backLight_.set();
}

void CAlarmManager::SignalAlarmTrap() {
  // Unlike the back-light event, this one is created here if needed, so it exists from the first
  // dispatch on.
  if (!alarmTrap_.valid()) alarmTrap_ = platform::Event::create(kAlarmTrapEventName, false, false);
  if (alarmTrap_.valid()) alarmTrap_.set();
}

// Takes over the record and hands it to the list first, since the other outputs work on the copy
// the list keeps. Without a record or a list nothing goes out, and the trap is not signalled
// either.
void CAlarmManager::DispatchAlarmRecord(std::unique_ptr<CAlarmRecord> record, CTag& tag, bool history,
                                        const AlarmEntry& entry) {
  if (!record || outputs_.list == nullptr) return;
  // Must run before the record is moved into the list. Acknowledgements are left out, so the tag's
  // alarm keeps the stamps of the record that was acknowledged.
  if (!record->IsAcknowledged()) {
    if (CTagAlarm* alarm = StateRecord(tag, record->GetType(), entry)) {
      alarm->SetStampLow(record->GetTickStamp());
      alarm->SetStampHigh(static_cast<uint32_t>(record->GetTimeStamp()));
    }
  }
  CAlarmRecord* kept = nullptr;
  // From here on only `kept` may be used; it belongs to the list, and the moved pointer is empty.
  const int32_t slot = outputs_.list->AddRecord(std::move(record), tag.GetId(), &kept);
  if (kept == nullptr) return;
  CAlarmGroup* group = tag.GetAlarmGroup();

  // The subscribers of the group that takes the record, and of every group above it. A group that is its
  // own ancestor is queued once.
  if (group != nullptr && outputs_.network != nullptr) {
    queuedGroups_.clear();
    // The cast gives null for a missing parent or one of another class, which ends the walk.
    for (CAlarmGroup* g = group->FindSubscribedGroup(); g != nullptr;
         g = dynamic_cast<CAlarmGroup*>(g->Parent())) {
      bool seen = false;
      for (const CAlarmGroup* q : queuedGroups_) seen = seen || q == g;
      if (seen) break;
      queuedGroups_.push_back(g);
      outputs_.network->NetQueueAlarmRecord(*g, *kept);
    }
  }

  if (history && IsAlarmLoggingOn()) {
    // The group is set before the record is appended, so it is already there when the history
    // takes the record.
    kept->SetAlarmGroup(group);
    outputs_.list->AppendRecord(*kept);
  }

  if (group != nullptr) {
    if (CAlarmGroup* mail = group->FindEmailGroup()) {
      // Event records are mailed only when they come from the system error tag; operator events
      // never are. Acknowledgements and returns to normal each need their own switch in the mail
      // group.
      const bool operatorEvent = kept->GetLevel() == kAlarmStateEventLog && &tag != host_.SystemErrorTag();
      const bool unwantedAck = kept->IsAcknowledged() && mail->Email().onAcknowledge == 0;
      const bool unwantedReturn = kept->GetLevel() == 0 && mail->Email().onReturnToNormal == 0;
      if (!operatorEvent && !unwantedAck && !unwantedReturn) EmailAlarm(*mail, *kept, tag);
    }
  }

  // Event records are not printed, and neither is anything while panel networking is on.
  if (outputs_.printer != nullptr && IsAlarmPrintingOn() && kept->GetLevel() != kAlarmStateEventLog &&
      group != nullptr && !host_.IsPanelNetworkingOn()) {
    outputs_.printer->PrintRecord(*kept, tag);
  }

  if (outputs_.displays != nullptr) outputs_.displays->NotifyAlarmDisplays(tag, *kept, slot, entry);

  // Signalled last, so whoever waits for it finds the record already in the list.
  SignalAlarmTrap();
}

// The group passed in is the one found for mailing, which need not be the tag's own. Its settings
// supply the server and addresses, and credentials are added only when its authentication is
// switched on.
void CAlarmManager::EmailAlarm(CAlarmGroup& group, const CAlarmRecord& record, CTag& tag) {
  if (outputs_.email == nullptr) return;
  const AlarmGroupEmail& mail = group.Email();
  const std::u16string subject = platform::formatText(CStringTable::Get(kTextAlarmMailSubject), host_.ProjectId(),
                                                      std::u16string(record.GetPointName()));
  // The body in the e-mail group's state and kind words.
  const std::u16string body = FormatAlarmMailText(record, group, tag);
  CEmailMessage message(host_.MailOwner(), mail.server, mail.recipients, mail.sender, subject, body);
  if (mail.authenticationOn != 0) message.SetCredentials(mail.loginName.Reveal(), mail.password.Reveal());
  outputs_.email->Send(message);
}

// Bypasses OnAlarmStateChange, so events neither change the group's counters nor wake the back
// light. History is requested whatever the tag's flags say. A null tag drops the event.
void CAlarmManager::LogOnTag(CTag* tag, std::u16string_view pointName, std::u16string_view text, double value,
                             int32_t priority) {
  if (tag == nullptr) return;
  auto record = std::make_unique<CAlarmRecord>(pointName, kAlarmDataAnalog, value, 0.0, kAlarmStateEventLog,
                                               kAlarmClassLevel, priority, tag->GetAlarmGroupName(),
                                               host_.CurrentUserName(), text, 0, std::u16string_view());
  if (CTagAlarm* alarm = tag->GetAlarmRecord(kAlarmClassLevel)) alarm->SetAlarmState(kAlarmStateEventLog, 0.0, nullptr);
  // The write protection is lifted only while the text is stored and dispatched; the tag is
  // read-only afterwards, whatever it was before.
  tag->ClearReadOnly();
  host_.StoreEventText(*tag, text);
  DispatchAlarmRecord(std::move(record), *tag, true, AlarmEntry{});
  tag->SetReadOnly();
}

void CAlarmManager::LogEvent(std::u16string_view text, double value, int32_t priority) {
  if (!host_.IsEventLoggingOn()) return;
  LogOnTag(host_.EventTag(), kEventPointName, text, value, priority);
}

// Using the system error tag, not the event tag, is what lets these records pass the e-mail filter
// in the dispatch.
void CAlarmManager::LogSystemError(std::u16string_view text, double value, int32_t priority) {
  if (!host_.IsSystemErrorLoggingOn()) return;
  LogOnTag(host_.SystemErrorTag(), kSystemErrorPointName, text, value, priority);
}

void CAlarmManager::TickAlarmHistory() {
  // The logging test includes that the list exists, so the pointer needs no test of its own here.
  if (IsAlarmLoggingOn()) outputs_.list->Flush();
}

bool CAlarmManager::IsAlarmLoggingOn() const {
  const CTag* tag = host_.AlarmLoggingTag();
  return tag != nullptr && tag->GetValue() != 0.0 && outputs_.list != nullptr && outputs_.list->IsHistoryConfigured();
}

// Printing depends on the value converted to a whole number, whereas logging tests the unconverted
// value.
bool CAlarmManager::IsAlarmPrintingOn() const {
  const CTag* tag = host_.AlarmPrintingTag();
  return tag != nullptr && SaturateToInt32(tag->GetValue()) != 0;
}

int32_t CSlotAlarmList::AddRecord(std::unique_ptr<CAlarmRecord> record, int32_t tagId, CAlarmRecord** kept) {
  const int32_t slot = slots_.AddRecord(std::move(record), tagId);
  // The record was moved into the slots, so the caller's pointer has to be fetched from there; it
  // stays valid only while the slot keeps that record.
  if (kept != nullptr) *kept = slots_.GetSlotRecord(slot);
  return slot;
}

// Index 0 is the oldest record. Each call walks from there, so its cost grows with the index, and
// the index must lie below the number of records because the slot found is dereferenced directly.
const CAlarmRecord& CAlarmRecordList::At(size_t index) const {
  int32_t s = slots_.Oldest();
  for (size_t i = 0; i < index; ++i) s = slots_.NextSlot(s);
  return *slots_.GetSlot(s, nullptr);
}

}  // namespace hmi
