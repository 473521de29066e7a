// The list of function-block libraries and the reading of a function-block entry of the program.
#include "control/fbhost/cfb_library_list.h"

#include <string>

#include "control/base/runtime_support.h"
#include "ipc/wire/pstream.h"
#include "ipc/wire/ut_string.h"
#include "platform/panel/panel_root.h"

namespace control {

CfbLibraryList::CfbLibraryList() : folder_(platform::executableFolder() / "cfb") {}

CfbLibraryList::~CfbLibraryList() { Clear(); }

CfbLibrary* CfbLibraryList::Find(std::u16string_view name) const {
  const std::u16string key(name);
  UTListIterator it(list_);
  while (UTListObject* object = it.NextObject()) {
    auto* library = static_cast<CfbLibrary*>(object);
    const std::u16string_view listed = library->GetName();
    // The comparison below stops after the key's length, so without this test "PID.CFB" would also
    // match a listed "PID.CFBX".
    if (listed.size() != key.size()) continue;
    const std::u16string other(listed);
    if (tstrnicmp(other.c_str(), key.c_str(), static_cast<uint32_t>(key.size())) == 0) return library;
  }
  return nullptr;
}

CfbCall* CfbLibraryList::LoadEntry(ipstream& stream) {
  error_.Clear();
  const uint16_t replaceFlag = stream.ReadU16();
  const uint16_t unitId = stream.ReadU16();
  UTString entryName;
  stream.ReadUTString(entryName);
  if (!stream.good()) {
    error_.SetText(u"CFB entry ends before its library name", kModuleCfbCalls, __LINE__);
    return nullptr;
  }
  // Libraries are listed under the name with its extension, so entry "PID" is looked up as
  // "PID.CFB".
  const std::u16string name = std::u16string(entryName.View()) + u".CFB";

  CfbLibrary* library = Find(name);
  if (library == nullptr) {
    auto loaded = std::make_unique<CfbModuleLibrary>(CFB_PLATFORM_ID, folder_);
    // The result is not needed here: IsLoaded below gives the same answer for new and for listed
    // libraries.
    loaded->Load(name);
    library = loaded.get();
    // Listed whatever the result: a library that failed is not tried again.
    list_.AddTailObject(loaded.release());
  }
  // The list's record stays clear in this case, as the failure went to the event log when it
  // happened.
  if (!library->IsLoaded() || library->IsFaulted()) return nullptr;

  CfbCall* call = library->LoadInstruction(stream, replaceFlag, unitId);
  // LoadInstruction clears the library's record when it starts, so a record set here belongs to
  // this entry.
  if (library->GetErrorRecord().IsSet()) {
    error_ = library->GetErrorRecord();
    delete call;
    return nullptr;
  }
  return call;
}

void CfbLibraryList::Clear() {
  // Calls keep a plain pointer to their instruction, which is deleted with its library; a call
  // that outlived this would point at freed memory.
  list_.ClearAndDelete(true);
  error_.Clear();
}

}  // namespace control
