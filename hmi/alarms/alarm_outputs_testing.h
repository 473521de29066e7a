// Recording fakes of the alarm outputs, for tests and tools: each keeps what it was handed, in order.
// Header-only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hmi/alarms/alarm_group.h"
#include "hmi/alarms/alarm_outputs.h"
#include "hmi/alarms/alarm_record.h"
#include "hmi/tags/tag.h"

namespace hmi::alarm_testing {

// Owns the records it is given and never drops one by itself. The slot-reading methods are not
// overridden, so readers see a list of 0 slots here; tests look at the vectors instead.
class RecordingAlarmList : public IAlarmList {
 public:
  struct Added {
    std::unique_ptr<CAlarmRecord> record;
    int32_t tagId;
  };
  int32_t AddRecord(std::unique_ptr<CAlarmRecord> record, int32_t tagId, CAlarmRecord** kept) override {
    added.push_back(Added{std::move(record), tagId});
    // The pointer is to the heap record, so it stays valid when the vector grows and moves its
    // entries.
    if (kept != nullptr) *kept = added.back().record.get();
    // Runs once the record is stored and *kept is set, so the hook can check what the other
    // outputs hold at that moment.
    if (onAdd) onAdd(*added.back().record, tagId);
    return static_cast<int32_t>(added.size()) - 1;
  }
  bool IsHistoryConfigured() const override { return historyConfigured; }
  void AppendRecord(const CAlarmRecord& record) override { appended.push_back(record); }
  void Flush() override { ++flushes; }

  std::vector<Added> added;
  std::vector<CAlarmRecord> appended;
  int32_t flushes = 0;
  // Only the answer of IsHistoryConfigured; AppendRecord and Flush record their calls whatever it
  // says.
  bool historyConfigured = true;
  std::function<void(const CAlarmRecord&, int32_t)> onAdd;
};

class RecordingAlarmNetwork : public IAlarmNetwork {
 public:
  void NetQueueAlarmRecord(CAlarmGroup& group, const CAlarmRecord& record) override {
    queued.emplace_back(std::u16string(group.Name()), record);
  }
  std::vector<std::pair<std::u16string, CAlarmRecord>> queued;
};

class RecordingAlarmPrinter : public IAlarmPrinter {
 public:
  int32_t PrintRecord(const CAlarmRecord& record, const CTag&) override {
    printed.push_back(record);
    // Reports success for each record, so a caller never sees a failed print from this fake.
    return 1;
  }
  std::vector<CAlarmRecord> printed;
};

class RecordingAlarmDisplays : public IAlarmDisplays {
 public:
  struct Notice {
    int32_t tagId;
    CAlarmRecord record;
    int32_t slot;
    // The record is a copy, but the entry copies only its two pointers: the text items must
    // outlive any test that follows them.
    AlarmEntry entry;
  };
  void NotifyAlarmDisplays(CTag& tag, const CAlarmRecord& record, int32_t slot, const AlarmEntry& entry) override {
    notices.push_back(Notice{TagId(tag), record, slot, entry});
  }
  static int32_t TagId(const CTag& tag) { return tag.GetId(); }
  std::vector<Notice> notices;
};

class RecordingEmailSender : public IEmailSender {
 public:
  void Send(const CEmailMessage& message) override { sent.push_back(message); }
  std::vector<CEmailMessage> sent;
};

// All five, handed out as AlarmOutputs.
struct RecordingOutputs {
  RecordingAlarmList list;
  RecordingAlarmNetwork network;
  RecordingEmailSender email;
  RecordingAlarmPrinter printer;
  RecordingAlarmDisplays displays;
  // The pointers lead into this object, so it must outlive the AlarmOutputs and stay where it is.
  AlarmOutputs Outputs() { return AlarmOutputs{&list, &network, &email, &printer, &displays}; }
};

}  // namespace hmi::alarm_testing
