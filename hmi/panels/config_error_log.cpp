/*
 * Collects configuration errors as tab-separated text lines in one global list, and shows a modal
 * notice naming a panel. Adding or resetting creates the list on demand, while the readers only
 * test the pointer and report nothing when it is null. The notice does not read the list, so its
 * caller decides when to show it.
 */
#include "hmi/panels/config_error_log.h"

#include <cstdio>
#include <memory>

#include "hmi/base/string_table.h"
#include "platform/controls/control_constants.h"
#include "platform/controls/dialog.h"
#include "platform/resource/resource.h"

namespace hmi {

namespace {

std::unique_ptr<CConfigErrorList> g_configErrors;

CConfigErrorList& EnsureConfigErrorLog() {
  if (!g_configErrors) g_configErrors = std::make_unique<CConfigErrorList>();
  return *g_configErrors;
}

}  // namespace

CConfigErrorList::CConfigErrorList() : CSortedArray(0, 0, 0) {}

CConfigErrorList::~CConfigErrorList() { DeleteAll(); }

void CConfigErrorList::Append(CConfigErrorEntry* entry) { Insert(entry); }

void CConfigErrorList::DeleteAll() {
  // Deleting leaves dangling pointers in the array until RemoveAll drops them, so nothing may read
  // the list between the two steps.
  for (int32_t i = 0; i < GetCount(); ++i) delete static_cast<CConfigErrorEntry*>(GetAt(i));
  RemoveAll();
}

void ResetConfigErrorLog() {
  // An existing list is emptied in place, so a pointer from GetConfigErrorLog survives a reset,
  // but not DestroyConfigErrorLog.
  if (g_configErrors) {
    g_configErrors->DeleteAll();
  } else {
    EnsureConfigErrorLog();
  }
}

void DestroyConfigErrorLog() { g_configErrors.reset(); }

void AddConfigError(int32_t logCode, uint32_t categoryId, const char16_t* subject, uint32_t messageId) {
  if (logCode < 0) return;
  char code[16];
  // Pads to at least five digits: 42 gives "00042". The largest int32_t has ten digits, which fits
  // the buffer with its terminator.
  std::snprintf(code, sizeof code, "%05d", static_cast<int>(logCode));
  std::u16string line(code, code + std::char_traits<char>::length(code));
  line += u'\t';
  line += CStringTable::Get(categoryId);
  line += u'\t';
  if (subject != nullptr && subject[0] != 0) {
    line += subject;
  } else {
    line += kConfigErrorNoSubject;
  }
  line += u'\t';
  line += CStringTable::Get(messageId);
  EnsureConfigErrorLog().Append(new CConfigErrorEntry(std::move(line)));
}

const CConfigErrorList* GetConfigErrorLog() { return g_configErrors.get(); }

int32_t GetConfigErrorCount() { return g_configErrors ? g_configErrors->GetCount() : 0; }

std::u16string GetConfigErrorLine(int32_t index) {
  if (!g_configErrors || index < 0 || index >= g_configErrors->GetCount()) return {};
  // Returns a copy, which stays valid after the entry is deleted.
  return static_cast<const CConfigErrorEntry*>(g_configErrors->GetAt(index))->GetLine();
}

CConfigErrorDialog::CConfigErrorDialog(platform::WindowId parent, std::u16string_view panelName)
    : parent_(parent), panelName_(panelName) {}

void CConfigErrorDialog::OnInitDialog(platform::WindowId dialog) {
  platform::setDlgItemText(dialog, kConfigErrorPanelNameControl, panelName_);
  platform::setFocus(platform::getDlgItem(dialog, platform::kIdOk));
}

intptr_t CConfigErrorDialog::DoModal() {
  platform::ResourceModulePtr library = platform::loadResourceModule(kTextLibraryName);
  platform::ResourceModulePtr previous = platform::setCurrentResources(library);
  // The result is held so that the previous resources are restored before returning; `library`
  // keeps the module referenced while the dialog runs.
  const intptr_t result = platform::dialogBox(
      library.get(), kConfigErrorDialogTemplate, parent_,
      [this](platform::WindowId dialog, uint32_t message, platform::WParam, platform::LParam) -> platform::LResult {
        if (message != platform::kMsgInitDialog) return 0;
        OnInitDialog(dialog);
        return 0;  // the focus is set here
      });
  platform::setCurrentResources(previous);
  return result;
}

}  // namespace hmi
