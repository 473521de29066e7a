// The historian client library as the historical trends use it: loaded once per process with the name
// "tqapi55.dll" (platform/module resolves it to the shared object built for it) and never freed; its
// exports are bound by ordinal when they are used, and every call into it runs inside the platform's
// guard (a fault in the library counts as a failed call). What the calls pass and answer is
// historian/historian_client.h.
//
// The settings read from the panel's registry (HKEY_LOCAL_MACHINE):
//   - the daylight flag of the time conversion: 1 when the key
//     "SYSTEM\CurrentControlSet\Control\TimeZoneInformation" opens and has no value
//     "DisableAutoDaylightTimeSet", else 0;
//   - the tag-name prefix: the value "InterfaceName" of the historian collector's key
//     "SOFTWARE\Ambrell, Inc.\Chronarch\Services\Tessel Suite Collector" followed by "."; empty when the
//     key or the value is missing or the value is empty.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "historian/historian_client.h"
#include "platform/module/module.h"

namespace hmi {

inline constexpr std::u16string_view kHistorianLibraryName = u"tqapi55.dll";
inline constexpr std::u16string_view kTimeZoneKey = u"SYSTEM\\CurrentControlSet\\Control\\TimeZoneInformation";
inline constexpr std::u16string_view kDisableAutoDaylightValue = u"DisableAutoDaylightTimeSet";
inline constexpr std::u16string_view kHistorianCollectorKey =
    u"SOFTWARE\\Ambrell, Inc.\\Chronarch\\Services\\Tessel Suite Collector";
inline constexpr std::u16string_view kInterfaceNameValue = u"InterfaceName";

// A local time of day with its date, as the trend object keeps the range.
struct HistorianLocalTime {
  int32_t year = 0;
  int32_t month = 0;
  int32_t day = 0;
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
};

class CHistorianClientLibrary {
 public:
  // The library from `folder` (empty: the program's folder). Tests make their own over a folder of
  // theirs; the program uses Process().
  explicit CHistorianClientLibrary(std::filesystem::path folder = {});
  CHistorianClientLibrary(const CHistorianClientLibrary&) = delete;
  CHistorianClientLibrary& operator=(const CHistorianClientLibrary&) = delete;

  // The process-wide library: never destroyed, so never freed.
  static CHistorianClientLibrary& Process();

  // Loads the library unless it is loaded; a load that failed is tried again the next time. Safe on any
  // thread. False with the loader's reason in `error`.
  bool Load(std::string* error = nullptr);
  bool Loaded() const;

  // The export of `ordinal`, or null (not loaded, or not exported).
  void* Bind(uint32_t ordinal) const;
  template <class Fn>
  Fn BindAs(uint32_t ordinal) const {
    return reinterpret_cast<Fn>(Bind(ordinal));
  }

 private:
  std::filesystem::path folder_;
  mutable std::mutex mutex_;
  platform::Module module_;
};

// The daylight flag and the tag-name prefix from the registry (above).
int32_t HistorianDaylightFlag();
std::u16string HistorianInterfacePrefix();

// Local time to the historian's time (ordinal 196, with the daylight flag); all zero when it fails.
TQ_TIME HistorianLocalToUtc(const CHistorianClientLibrary& library, const HistorianLocalTime& local);

// One query of interpolated values, one per second, of `names` (8-bit text in the code page) from start
// to end (ordinal 61; each name becomes UTF-16 through ordinal 213 in a buffer sized from it). Returns
// the library's result; kTqNotConnected when the handle is -1, kTqBadArgument when an export is missing
// or a call faulted. The record set is zero-filled first.
int32_t HistorianOpenRecordset(const CHistorianClientLibrary& library, int32_t handle, const TQ_TIME& start,
                               const TQ_TIME& end, const std::vector<std::string>& names,
                               TQ_DATA_RECORDSET* recordSet);
// Frees a record set (ordinal 54) when the export can be bound.
void HistorianCloseRecordset(const CHistorianClientLibrary& library, TQ_DATA_RECORDSET* recordSet);

// The criteria of the query: zero-filled, then the tags, the range, sampling mode 2 and the interval
// 1000 milliseconds. `names` must outlive the criteria.
TQ_DATA_CRITERIA HistorianQueryCriteria(const std::vector<const char16_t*>& names, const TQ_TIME& start,
                                        const TQ_TIME& end);

}  // namespace hmi
