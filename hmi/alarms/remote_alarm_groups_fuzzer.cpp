// Fuzz target of the reader of the panel network's records for the alarm groups of other panels. The input
// is UTF-16LE text; NUL units end the texts of one record, an empty text ends the record (as in the
// mailbox). Each record goes through the feed into a small group list with two remote groups (10 slots
// each); then the caches are walked as a display walks them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/alarms/alarm_group.h"
#include "hmi/alarms/alarm_settings.h"
#include "hmi/alarms/remote_alarm_groups.h"
#include "hmi/alarms/remote_alarm_groups_records.h"

namespace {

class Sink : public hmi::IRemoteAlarmSink {
 public:
  explicit Sink(const hmi::CGroupList& groups) : groups_(groups) {}
  void ShowRemoteAlarmRecord(int32_t group, const hmi::CAlarmRecord&, int32_t slot, int32_t) override {
    // The slot handed out must be one of the group's and hold the record.
    if (hmi::CRemoteAlarmGroup* g = hmi::RemoteGroupAt(groups_, group)) {
      if (g->GetSlotRecord(slot, nullptr) == nullptr) __builtin_trap();
    }
  }
  void RemoteGroupChanged(int32_t) override {}

 private:
  const hmi::CGroupList& groups_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    hmi::AlarmSettings settings;
    settings.listSize = 10;
    hmi::SetAlarmSettingsForTests(settings);
    return true;
  }();
  (void)ready;
  std::u16string text(size / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), data, text.size() * 2);

  hmi::CGroupList groups;
  groups.Insert(new hmi::CAlarmGroup(u"Local", 0, std::nullopt));
  for (const char16_t* name : {u"N2.A", u"N2.B"}) {
    auto* group = new hmi::CRemoteAlarmGroup(name, 0, std::nullopt, platform::kNoWindow);
    group->SetSlotRemovedNotice([](int32_t) {});
    groups.Insert(group);
  }
  groups.NumberGroups();
  Sink sink(groups);
  hmi::CRemoteAlarmFeed feed(groups, sink);

  std::vector<std::u16string_view> texts;
  size_t from = 0;
  while (from <= text.size()) {
    const size_t end = std::min(text.find(u'\0', from), text.size());
    const std::u16string_view piece(text.data() + from, end - from);
    if (piece.empty()) {
      if (!texts.empty()) feed.TakeRecord(texts);
      texts.clear();
    } else {
      texts.push_back(piece);
    }
    from = end + 1;
  }
  if (!texts.empty()) feed.TakeRecord(texts);
  if (!texts.empty()) (void)hmi::ReadRemoteAlarmRecord(texts, nullptr);

  for (int32_t i = 0; i < groups.GetCount(); ++i) {
    hmi::CRemoteAlarmGroup* group = hmi::RemoteGroupAt(groups, i);
    if (group == nullptr) continue;
    int32_t index = -1, slot = -1, walked = 0;
    for (const hmi::CAlarmRecord* r = group->NextRecord(true, (i & 1) != 0, &index, &slot); r != nullptr;
         r = group->NextRecord(false, (i & 1) != 0, &index, &slot)) {
      if (++walked > group->Capacity() || group->DisplayIndexUseCount(index) <= 0) __builtin_trap();
    }
    (void)group->GetStatus();
  }
  return 0;
}
