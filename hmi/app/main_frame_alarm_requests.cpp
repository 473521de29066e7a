/*
 * Connects the main window's alarm list and tags to two consumers: the alarm printer, which calls
 * back here as its host, and clients that ask by window message. RegisterHandlers turns the
 * message parameters into typed pointers and passes queries and acknowledgements to the two On...
 * methods. A query walks the alarm list, joins each record with its tag's alarm record and hands
 * the result over as a fresh array; an acknowledgement goes the other way, from a checked record
 * to the tag's alarm. The printer callbacks depend on frame_, which both CreateAlarmPrinter and
 * RegisterHandlers set.
 */
#include "hmi/app/main_frame_alarm_requests.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "hmi/alarms/alarm_definitions.h"
#include "hmi/alarms/alarm_settings.h"
#include "hmi/app/main_frame.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/paths.h"
#include "hmi/base/string_table.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_alarm.h"
#include "hmi/tags/tag_database.h"
#include "platform/controls/dialog.h"
#include "platform/time/clock.h"

namespace hmi {
namespace {

// A null project id becomes an empty view, because building a string view from a null pointer is
// undefined.
std::u16string_view ProjectIdText() {
  const char16_t* id = GetProjectId();
  return id != nullptr ? std::u16string_view(id) : std::u16string_view();
}

}  // namespace

void AlarmRequestModule::CreateAlarmPrinter(CMainFrame& frame) {
  // Stored ahead of the early return, so the frame is known even when no printer is made.
  frame_ = &frame;
  if (!IsAlarmPrintingOn() || frame.m_alarms.printer) return;
  auto printer = std::make_unique<CAlarmPrinter>(*this, GetPrinterPort(), GetPrinterColumnPositions(),
                                                 GetPrinterColumnFormats(), true);
  CAlarmPrinter* made = printer.get();
  frame.m_alarms.printer = std::move(printer);
  if (frame.Services().alarmOutputs == nullptr) {
    // The outputs are read, changed in one field and set back, which keeps the manager's other
    // outputs as they were.
    AlarmOutputs outputs = frame.m_alarms.manager.Outputs();
    outputs.printer = made;
    frame.m_alarms.manager.SetOutputs(outputs);
  }
}

// Null both when the alarm module holds no printer and when the one it holds is of another class.
CAlarmPrinter* AlarmRequestModule::Printer(CMainFrame& frame) const {
  return dynamic_cast<CAlarmPrinter*>(frame.m_alarms.printer.get());
}

void AlarmRequestModule::BuildAlarmDefinitions(CMainFrame& frame) {
  if (CTagDatabase* database = frame.TagDatabase()) hmi::BuildAlarmDefinitions(*database, ProjectIdText());
}

void AlarmRequestModule::ShowPrinterMessage(std::u16string_view text, std::u16string_view caption) {
  const platform::WindowId owner = frame_ != nullptr ? frame_->GetSafeHwnd() : platform::kNoWindow;
  ShowMessageBox(owner, text, caption, platform::kMessageBoxOk | platform::kMessageBoxIconHand, true);
}

void AlarmRequestModule::SetAlarmPrinting(int32_t on) {
  if (frame_ == nullptr) return;
  CTag* tag = frame_->m_alarms.AlarmPrintingTag();
  if (tag == nullptr) return;
  TagWriteRequest request;
  request.id = tag->GetId();
  request.fieldCode = kFieldValue;
  request.type = kWriteTypeDigital;
  request.value.digital = on;
  frame_->WriteTag(request, false, false, 0);
}

void AlarmRequestModule::RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map) {
  using platform::LParam;
  using platform::LResult;
  using platform::WParam;
  frame_ = &frame;
  CMainFrame* f = &frame;
  map.Add(WMR_ALARMCOUNT, [](WParam, LParam) -> LResult {
    const AlarmDefinitionList* list = GetAlarmDefinitions();
    return list != nullptr ? static_cast<LResult>(list->size()) : 0;
  });
  map.Add(WMR_ALARMCOPY, [](WParam w, LParam l) -> LResult {
    // The unsigned count is capped before it becomes signed: a room of 0xFFFFFFFF is passed on as
    // 2147483647 and cannot turn negative.
    const int64_t room = static_cast<int64_t>(std::min<WParam>(w, static_cast<WParam>(INT32_MAX)));
    return CopyAlarmDefinitions(reinterpret_cast<AlarmDefinitionRecord*>(l), room);
  });
  map.Add(WMR_ALARMQUERY, [this, f](WParam w, LParam l) -> LResult {
    return OnAlarmQuery(*f, reinterpret_cast<AlarmTransferRecord**>(w), reinterpret_cast<AlarmQueryRequest*>(l));
  });
  map.Add(WMR_ALARMACKREC, [this, f](WParam w, LParam l) -> LResult {
    return OnAlarmAckRecord(*f, reinterpret_cast<AlarmTransferRecord*>(w), l != 0);
  });
}

// Collects all entries before touching the client's buffer. The request's sinceTick advances only
// once the new array exists, so after a failed allocation the next query covers the same span
// again.
int32_t AlarmRequestModule::OnAlarmQuery(CMainFrame& frame, AlarmTransferRecord** clientBuffer,
                                         AlarmQueryRequest* request) {
  if (clientBuffer == nullptr || request == nullptr) return 0;
  // Taken before the walk, as the excluded end of this query's span and the start of the next: a
  // record stamped exactly now is left for the next query, neither lost nor sent twice.
  const uint32_t now = platform::clock().tickCount();
  std::vector<std::unique_ptr<CAlarmTransferEntry>> entries;
  entries.reserve(50);
  const std::u16string_view projectId = ProjectIdText();
  CTagDatabase* database = frame.TagDatabase();
  IAlarmList& list = frame.m_alarms.List();
  int32_t tagId = -1;
  int32_t slot = -1;
  for (const CAlarmRecord* record = list.NextRecord(&tagId, &slot, true); record != nullptr;
       record = list.NextRecord(&tagId, &slot, false)) {
    CTag* tag = database != nullptr ? database->GetTag(tagId) : nullptr;
    const bool event = record->GetLevel() == kAlarmStateEventLog;
    const int32_t type = record->GetType();
    int32_t bit = -1;
    CTagAlarm* alarm = nullptr;
    if (tag != nullptr) {
      if (type == kAlarmClassBit) {
        // Bit alarms have one record per bit, and the list record carries its bit in the point
        // name.
        bit = BitNumberOfPointName(record->GetPointName());
        alarm = tag->GetBitAlarmRecord(kAlarmClassBit, bit);
      } else {
        alarm = tag->GetAlarmRecord(type);
      }
    }
    // Event log entries need no tag. For other records, passing this line means that both tag and
    // alarm are non-null, which the code below relies on.
    if (!event && alarm == nullptr) continue;
    const uint32_t tick = record->GetTickStamp();
    // Signed differences keep the comparison right when the tick counter wraps: with sinceTick
    // 0xFFFFFFF0, tick 0x10 and now 0x20 they are 32 and -16, so the record is taken. This holds
    // for distances below 2^31 ticks.
    const bool taken = request->currentOnly != 0
                           ? frame.m_alarms.IsCurrentAlarmRecord(*record, alarm)
                           : static_cast<int32_t>(tick - request->sinceTick) >= 0 && static_cast<int32_t>(tick - now) < 0;
    if (!taken) continue;
    if (event) {
      entries.push_back(std::make_unique<CAlarmTransferEntry>(u"", projectId, u"", tagId, type, record->GetLevel(),
                                                              -1, record->GetMessage(), 0, record->GetTimeStamp(),
                                                              0.0, 0.0, 0.0, 0, 0, u""));
      continue;
    }
    const bool discrete = type == kAlarmClassWord || type == kAlarmClassBit;
    std::u16string_view text = discrete ? record->GetMessage() : record->GetDescription();
    double limit = 0.0;
    if (type == kAlarmClassLevel) {
      // The level limit is read from the tag's alarm record, the limits of the next branch from
      // the list record. That branch is a range test and depends on the numeric order of the class
      // constants.
      limit = alarm->GetCrossedLimit();
    } else if (type >= kAlarmClassDeviationValue && type <= kAlarmClassRateOfChange) {
      limit = record->GetLimit();
    }
    double target = 0.0;
    if (type == kAlarmClassDeviationValue) target = tag->GetValue(kFieldTarget);
    if (type == kAlarmClassDeviationPercent) target = tag->GetValue(kFieldTargetPercent);
    int32_t ackTime = 0;
    std::u16string_view comment;
    // Once acknowledged, the text field carries the operator instead of the alarm text. The
    // comment then comes from the message, except for word and bit alarms, whose message is the
    // alarm text.
    if (record->IsAcknowledged()) {
      ackTime = record->GetTimeStamp();
      comment = discrete ? record->GetComment() : record->GetMessage();
      text = record->GetOperator();
    }
    entries.push_back(std::make_unique<CAlarmTransferEntry>(
        tag->GetName(), projectId, record->GetGroup(), tagId, type, record->GetLevel(),
        type == kAlarmClassBit ? bit : -1, text, record->GetPriority(), record->GetTimeStamp(), record->GetValue(),
        limit, target, record->IsAcknowledged() ? 1 : 0, ackTime, comment));
  }
  // The pointer is cleared right after the delete, so a failed allocation leaves the client with
  // null and not with a freed array.
  delete[] *clientBuffer;
  *clientBuffer = nullptr;
  // With no entries this is still a non-null array of length zero: the result is 0, but the client
  // holds a buffer to be freed.
  auto* buffer = new (std::nothrow) AlarmTransferRecord[entries.size()];
  if (buffer == nullptr) return 0;
  for (size_t i = 0; i < entries.size(); ++i) entries[i]->Write(&buffer[i]);
  request->sinceTick = now;
  *clientBuffer = buffer;
  return static_cast<int32_t>(entries.size());
}

int32_t AlarmRequestModule::OnAlarmAckRecord(CMainFrame& frame, AlarmTransferRecord* record, bool freeRecord) {
  if (record == nullptr) return 0;
  // Takes ownership only when the flag is set, so each return below frees the record or leaves it
  // to the sender.
  std::unique_ptr<AlarmTransferRecord> owned(freeRecord ? record : nullptr);
  CAlarmTransferEntry fields;
  std::string error;
  if (!ReadAlarmTransferRecord(*record, &fields, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 0;
  }
  CTagDatabase* database = frame.TagDatabase();
  CTag* tag = database != nullptr ? database->GetTag(fields.tagId) : nullptr;
  if (tag == nullptr) {
    std::fprintf(stderr, "alarm transfer record: tagId %d names no tag\n", fields.tagId);
    return 0;
  }
  CTagAlarm* alarm = fields.type == kAlarmClassBit ? tag->GetBitAlarmRecord(kAlarmClassBit, fields.bitNumber)
                                                  : tag->GetAlarmRecord(fields.type);
  if (alarm == nullptr) return 0;
  // AcknowledgeClass receives the tag and the class but no bit number, so the mark on this bit's
  // record has to be set before the call.
  if (fields.type == kAlarmClassBit) alarm->SetPendingMark(1);
  alarm->SetText(fields.comment.c_str());
  frame.m_alarms.AcknowledgeClass(fields.tagId, static_cast<uint32_t>(fields.ackTime), fields.type,
                                  kRemoteProcessOrigin);
  return 1;
}

}  // namespace hmi
