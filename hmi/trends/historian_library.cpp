// The historian client library, its registry settings and the calls of a query (historian_library.h).
#include "hmi/trends/historian_library.h"

#include <cstring>
#include <memory>

#include "platform/module/guard.h"
#include "platform/registry/registry.h"

namespace hmi {

CHistorianClientLibrary::CHistorianClientLibrary(std::filesystem::path folder) : folder_(std::move(folder)) {}

CHistorianClientLibrary& CHistorianClientLibrary::Process() {
  // C++ initialises this static once even when two threads get here together. It holds a pointer
  // rather than the object, so no destructor runs at process exit, when a worker may still be
  // inside the library.
  static CHistorianClientLibrary* library = new CHistorianClientLibrary();
  return *library;
}

bool CHistorianClientLibrary::Load(std::string* error) {
  // The lock is held through the whole load: a second thread waits here, then finds the module
  // loaded and returns. In that case `error` is left as the caller passed it.
  std::lock_guard<std::mutex> lock(mutex_);
  if (module_.loaded()) return true;
  module_ = platform::Module::load(kHistorianLibraryName, folder_, error);
  return module_.loaded();
}

bool CHistorianClientLibrary::Loaded() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return module_.loaded();
}

void* CHistorianClientLibrary::Bind(uint32_t ordinal) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The test and the lookup share one lock, so no lookup can see module_ while Load() is assigning
  // it.
  return module_.loaded() ? module_.symbolByOrdinal(ordinal) : nullptr;
}

int32_t HistorianDaylightFlag() {
  platform::RegKey key;
  if (key.open(platform::RegKey(platform::RegRoot::LocalMachine), kTimeZoneKey, platform::RegAccess::Read) != 0)
    return 0;
  uint32_t size = 0;
  // No buffers for type or data are passed: the presence of the value alone decides, not what it
  // holds.
  return key.queryValue(kDisableAutoDaylightValue, nullptr, nullptr, &size) == 0 ? 0 : 1;
}

std::u16string HistorianInterfacePrefix() {
  platform::RegKey key;
  if (key.open(platform::RegKey(platform::RegRoot::LocalMachine), kHistorianCollectorKey,
               platform::RegAccess::Read) != 0)
    return {};
  std::u16string name;
  if (key.getString(kInterfaceNameValue, &name) != 0 || name.empty()) return {};
  return name + u".";
}

TQ_TIME HistorianLocalToUtc(const CHistorianClientLibrary& library, const HistorianLocalTime& local) {
  TQ_TIME result{0, 0};
  const auto convert = library.BindAs<TqTimeLclPartsToUtcStructExFn>(kTqOrdinalTimeLclPartsToUtcStructEx);
  if (convert == nullptr) return result;
  const int32_t daylight = HistorianDaylightFlag();
  int32_t rc = -1;
  TQ_TIME converted{0, 0};
  const platform::GuardResult guard = platform::guarded([&] {
    rc = convert(-1, local.year, local.month, local.day, local.hour, local.minute, local.second, 0, 0, 0,
                 daylight, &converted);
  });
  // The library writes into `converted`, and only a successful call copies it. A fault halfway
  // through the write therefore still gives the all-zero time, not a partly filled one.
  if (guard.ok && rc == kTqSuccess) result = converted;
  return result;
}

TQ_DATA_CRITERIA HistorianQueryCriteria(const std::vector<const char16_t*>& names, const TQ_TIME& start,
                                        const TQ_TIME& end) {
  TQ_DATA_CRITERIA criteria;
  std::memset(&criteria, 0, sizeof criteria);
  criteria.TagCount = static_cast<uint32_t>(names.size());
  criteria.TagNames = const_cast<const char16_t**>(names.data());
  criteria.StartTime = start;
  criteria.EndTime = end;
  criteria.SamplingMode = kTqSamplingInterpolated;
  criteria.IntervalValue = 1000;
  criteria.IntervalUnit = kTqIntervalUnitMilliseconds;
  criteria.CalculationMode = 0;
  return criteria;
}

int32_t HistorianOpenRecordset(const CHistorianClientLibrary& library, int32_t handle, const TQ_TIME& start,
                               const TQ_TIME& end, const std::vector<std::string>& names,
                               TQ_DATA_RECORDSET* recordSet) {
  // Cleared ahead of every early return, so a caller that gets an error sees no tags and a null
  // tag array.
  std::memset(recordSet, 0, sizeof *recordSet);
  if (handle == -1) return kTqNotConnected;
  const auto toUnicode = library.BindAs<TqUtilAnsiToUnicodeFn>(kTqOrdinalUtilAnsiToUnicode);
  const auto open = library.BindAs<TqDataOpenRecordsetFn>(kTqOrdinalDataOpenRecordset);
  if (toUnicode == nullptr || open == nullptr) return kTqBadArgument;
  // Each name in a buffer of its length + 1 characters: the whole text with its terminator.
  std::vector<std::u16string> wide(names.size());
  // The pointers refer into the strings of `wide`, which was given its final size above. Growing
  // it now could move short strings, whose text lies inside the string object, and leave these
  // pointers dangling.
  std::vector<const char16_t*> pointers(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    wide[i].assign(names[i].size() + 1, u'\0');
    const platform::GuardResult guard = platform::guarded([&] { toUnicode(names[i].c_str(), wide[i].data()); });
    // One name that cannot be converted ends the whole query; no shortened list of names is sent.
    if (!guard.ok) return kTqBadArgument;
    // Ends the text inside the buffer even if the conversion filled it to the last character.
    // "IF1.T1" has six bytes, so its buffer has seven characters and index 6 is set to zero here.
    wide[i].back() = u'\0';
    pointers[i] = wide[i].c_str();
  }
  TQ_DATA_FIELDS fields{{1, 0, 0, 0, 0}};
  const TQ_DATA_CRITERIA criteria = HistorianQueryCriteria(pointers, start, end);
  int32_t rc = kTqBadArgument;
  const platform::GuardResult guard = platform::guarded([&] { rc = open(handle, &fields, &criteria, recordSet); });
  return guard.ok ? rc : kTqBadArgument;
}

void HistorianCloseRecordset(const CHistorianClientLibrary& library, TQ_DATA_RECORDSET* recordSet) {
  const auto close = library.BindAs<TqDataCloseRecordsetFn>(kTqOrdinalDataCloseRecordset);
  if (close == nullptr) return;
  // The guard's result is dropped because this runs from a destructor in the retrieval, where a
  // failed close has nobody to be reported to.
  platform::guarded([&] { close(recordSet); });
}

}  // namespace hmi
