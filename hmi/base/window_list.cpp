/*
 * Reads the project's window list into static storage and hands the panel names out as one block.
 * A load empties the kept list first, then takes the items in file order, with the version
 * deciding which are expected. Page names go to the caller's vector, not into the kept list. The
 * static state has no lock, so a load must not overlap with readers.
 */
#include "hmi/base/window_list.h"

#include "hmi/base/project_file.h"
#include "hmi/base/project_folder.h"
#include "platform/text/ustring.h"

namespace hmi {

namespace {

constexpr int32_t kWindowListFirstNavigationVersion = 301;
constexpr int32_t kWindowListFirstPageOrderVersion = 302;

}  // namespace

void WindowList::Free() {
  entries_.clear();
  entries_.shrink_to_fit();
  version_ = 0;
  navigation_ = 0;
  loaded_ = false;
}

void WindowList::Load(std::vector<std::u16string>& numberedNames) {
  LoadFile(BuildProjectFilePath(kFileName), numberedNames);
}

void WindowList::LoadFile(std::u16string_view path, std::vector<std::u16string>& numberedNames) {
  Free();
  CProjectFile file;
  if (!file.Open(path, kOpenRead | kOpenExisting, 3, kEncodingAnsi)) return;
  int32_t version = 0;
  file.ReadInt(version);
  // Without a version the layout is unknown: the list stays empty and IsLoaded false.
  if (!file.IsGood()) return;
  version_ = version;
  if (version >= kWindowListFirstNavigationVersion) {
    int32_t navigation = 0;
    file.ReadInt(navigation);
    if (file.IsGood()) navigation_ = navigation;
  }
  int32_t count = 0;
  file.ReadInt(count);
  // Entries are added as they are read well: a count larger than the file holds costs nothing.
  for (int32_t i = 0; i < count && file.IsGood(); ++i) {
    WindowListEntry entry;
    file.ReadString(entry.fileName);
    file.ReadString(entry.caption);
    if (!file.IsGood()) break;
    entries_.push_back(std::move(entry));
  }
  if (version >= kWindowListFirstPageOrderVersion && file.IsGood()) {
    int32_t pages = 0;
    file.ReadInt(pages);
    for (int32_t i = 0; i < pages && file.IsGood(); ++i) {
      std::u16string name;
      std::u16string number;
      file.ReadString(name);
      file.ReadString(number);
      if (!file.IsGood()) break;
      const int32_t page = ParsePageNumber(number);
      // Both strings are already read, so a bad number drops this entry alone and the next one
      // starts in the right place.
      if (page < 0) continue;
      // Page 5 grows an empty vector to six names, 0 to 4 empty. Names already in the vector stay
      // unless their number comes again.
      if (numberedNames.size() <= static_cast<size_t>(page)) numberedNames.resize(static_cast<size_t>(page) + 1);
      numberedNames[static_cast<size_t>(page)] = std::move(name);
    }
  }
  // Also reached after a damaged item, so IsLoaded does not mean that the whole file was read.
  loaded_ = true;
}

std::u16string WindowList::GetPanelNames() {
  std::u16string names;
  // The closing NUL counts as 1; names of 5 and 3 characters give 1 + 6 + 4 = 11.
  size_t length = 1;
  for (const WindowListEntry& entry : entries_) length += entry.fileName.size() + 1;
  names.reserve(length);
  for (const WindowListEntry& entry : entries_) {
    names += entry.fileName;
    names += u'\0';
  }
  names += u'\0';
  return names;
}

int32_t WindowList::ParsePageNumber(std::u16string_view text) {
  const platform::Parsed<int32_t> parsed = platform::parseInt32(text, 10);
  if (!parsed.found() || parsed.outOfRange) return -1;
  if (parsed.value < 0 || parsed.value > kMaxPageNumber) return -1;
  return parsed.value;
}

}  // namespace hmi
