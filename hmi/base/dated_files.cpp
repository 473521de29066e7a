/*
 * Builds file names that carry a day and deletes files by comparing such names. Year, month and
 * day are written with fixed widths, largest unit first, so text order is date order within a
 * century. Age is judged by the name alone; no file time is read.
 */
#include "hmi/base/dated_files.h"

#include <cstdio>

#include "hmi/base/text_helpers.h"
#include "platform/fs/file.h"
#include "platform/text/utf.h"
#include "platform/time/calendar.h"
#include "platform/time/clock.h"

namespace hmi {

std::u16string MakeDatedFileName(std::u16string_view folder, std::u16string_view extension, int32_t days,
                                 std::u16string_view prefix, bool shortForm, bool forward) {
  // Counted in nanoseconds: one day is 86,400,000,000,000, far beyond 32 bits, hence the widening
  // first. The shift is applied to UTC and converted to local time afterwards; 30 days back from
  // 15 March 2024 gives 20240214.
  const int64_t shift = int64_t{days} * 86400 * 1'000'000'000LL;
  const int64_t utcNs = platform::clock().wallClockNs() + (forward ? shift : -shift);
  const platform::SystemTime local =
      *platform::fileTimeToSystemTime(platform::utcToLocalFileTime(platform::unixNsToFileTime(utcNs)));
  char date[32];
  if (shortForm) {
    std::snprintf(date, sizeof date, "%02d%02d%02d00", local.year % 100, local.month, local.day);
  } else {
    std::snprintf(date, sizeof date, "%04d%02d%02d_000000", local.year, local.month, local.day);
  }
  std::u16string name(folder.substr(0, 260));
  name += prefix.substr(0, 64);
  name += platform::fromUtf8(date);
  name += u'.';
  name += extension;
  return name;
}

int32_t MakeDatedFileName(char16_t* out, size_t capacity, std::u16string_view folder, std::u16string_view extension,
                          int32_t days, std::u16string_view prefix, bool shortForm, bool forward) {
  if (!out || capacity == 0) return 0;
  const std::u16string name = MakeDatedFileName(folder, extension, days, prefix, shortForm, forward);
  // One more for the terminating zero: "\L\09010500.LOG" has 15 characters and needs a capacity of
  // 16.
  if (capacity < name.size() + 1) {
    out[0] = u'\0';
    return 0;
  }
  name.copy(out, name.size());
  out[name.size()] = u'\0';
  return 1;
}

int32_t CBinaryFile::DeleteOlderFiles(std::u16string_view datedPath) {
  const size_t slash = datedPath.rfind(u'\\');
  const std::u16string folder(slash == std::u16string_view::npos ? std::u16string_view() : datedPath.substr(0, slash + 1));
  const std::u16string_view fileName = datedPath.substr(folder.size());
  const char16_t reference = fileName.empty() ? u'\0' : fileName.front();
  const size_t dot = datedPath.rfind(u'.');
  // A dot before the last backslash belongs to a folder name and gives no extension; the search
  // below then matches every name.
  const std::u16string_view extension =
      dot == std::u16string_view::npos || (slash != std::u16string_view::npos && dot < slash) ? std::u16string_view()
                                                                                             : datedPath.substr(dot);
  const std::u16string dated(datedPath);
  int32_t deleted = 0;
  for (const platform::FindData& entry : platform::findFiles(folder + u"*" + std::u16string(extension))) {
    if ((entry.attributes & platform::kFileAttributeDirectory) != 0 || entry.name.empty()) continue;
    const char16_t first = entry.name.front();
    // Both paths begin with the same folder text, so the comparison is decided by the file names.
    const std::u16string path = folder + entry.name;
    bool remove = false;
    // Two-digit years break text order at the century: 00010100 sorts before 99123100 but is the
    // later day, so these two cases are settled by the first digit.
    if (reference == u'9' && first == u'0') {
      remove = false;
    } else if (reference == u'0' && first == u'9') {
      remove = true;
    } else {
      // With the reference 00123100, 00120100 and 00123100 itself go, and 01010100 stays.
      remove = WStrCompareNoCase(dated.c_str(), path.c_str()) >= 0;
    }
    // A file that could not be deleted is not counted, and the loop goes on.
    if (remove && platform::deleteFile(path)) ++deleted;
  }
  return deleted;
}

}  // namespace hmi
