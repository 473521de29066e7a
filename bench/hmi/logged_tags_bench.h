// What the benchmarks of logged trend data share: analog tags "Tag0", "Tag1", ... in a tag database, and
// a day of the data log in which each of them was logged every second by the data log's own writer on the
// simulated clock.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "hmi/datalog/data_log_database.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/fs/panel_path.h"
#include "platform/time/sim_clock.h"

namespace bench {

inline std::u16string LoggedTagName(int i) { return u"Tag" + std::u16string(1, char16_t(u'0' + i)); }

// Tags 0 .. count - 1, analog, in `db` (bound to no groups).
inline void AddLoggedTags(hmi::CTagDatabase& db, int count) {
  for (int i = 0; i < count; ++i) {
    auto tag = std::make_unique<hmi::CTag>(LoggedTagName(i));
    tag->SetDataType(hmi::kTagTypeAnalog);
    db.InsertTag(std::move(tag));
  }
  db.BindGroups(nullptr);
}

// From the clock's time on, `seconds` seconds of every tag logged once a second with `value`(tag, second)
// into the history folder `history`; each tag's log index is its series. The day file's path into
// `dataPath` (may be null). False when the data log cannot be written.
inline bool WriteLoggedSeconds(platform::SimClock& clock, hmi::CTagDatabase& db, const char16_t* history, int count,
                               int seconds, const std::function<double(int, int)>& value, std::string* dataPath) {
  constexpr int64_t kSecondNs = 1000000000;
  std::filesystem::create_directories(platform::resolvePanelPath(history));
  hmi::CDataLogDatabase writer(platform::WindowId{}, history, 0);
  if (!writer.OpenCatalogue()) return false;
  for (int i = 0; i < count; ++i) {
    hmi::CTag* tag = db.FindTag(LoggedTagName(i));
    const int32_t series = tag != nullptr ? writer.BindTag(tag) : -1;
    if (series < 0) return false;
    tag->SetLogIndex(series);
  }
  writer.BindTag(nullptr);
  if (!writer.OpenToday()) return false;
  const int64_t start = clock.wallClockNs();
  for (int k = 0; k < seconds; ++k) {
    clock.setWallClockNs(start + k * kSecondNs);
    for (int i = 0; i < count; ++i) {
      if (!writer.WriteLogValue(i, value(i, k), 0)) return false;
    }
  }
  if (dataPath != nullptr) *dataPath = platform::resolvePanelPath(writer.GetDayFileName(0, u"DAT")).string();
  return writer.Flush();
}

}  // namespace bench
