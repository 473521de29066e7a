// The configuration error log of the panels and the notice that tells the operator that a panel opened
// with faulty animations.
//
// The log is one list per HMI process, made on first use. Each entry is one line of text,
// "%05d\t%s\t%s\t%s": the caller's log code, the category text, the subject (the failing expression's
// or script's text, or "not specified") and the message text. Lines stay in the order they were added.
// Everything runs on the GUI thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hmi/base/sorted_array.h"
#include "platform/window/window.h"

namespace hmi {

class CMainFrame;

// The subject written for an entry that has none.
inline constexpr std::u16string_view kConfigErrorNoSubject = u"not specified";

// One line of the log. Entries compare neither equal nor less, so that every new entry is appended.
class CConfigErrorEntry : public CSortableItem {
 public:
  explicit CConfigErrorEntry(std::u16string line) : line_(std::move(line)) {}
  bool IsEqual(const CSortableItem&) const override { return false; }
  bool IsLess(const CSortableItem&) const override { return false; }
  const std::u16string& GetLine() const { return line_; }

 private:
  std::u16string line_;
};

// The log's list; owns its entries.
class CConfigErrorList : public CSortedArray {
 public:
  CConfigErrorList();
  ~CConfigErrorList() override;
  // Appends the entry and takes it.
  void Append(CConfigErrorEntry* entry);
  // Deletes every entry.
  void DeleteAll();
};

// Makes the log, or deletes all its entries.
void ResetConfigErrorLog();
// Deletes all entries and the log.
void DestroyConfigErrorLog();
// Nothing for a negative log code; otherwise makes the log when needed and appends the line built from
// the code, the texts of the two ids and the subject (null or empty: "not specified").
void AddConfigError(int32_t logCode, uint32_t categoryId, const char16_t* subject, uint32_t messageId);
// The log, or null while none exists.
const CConfigErrorList* GetConfigErrorLog();
// The number of lines (0 without a log) and line `index` (empty outside the log).
int32_t GetConfigErrorCount();
std::u16string GetConfigErrorLine(int32_t index);

// The notice shown when an opened panel had animation errors: dialog template 252 of the text library,
// the panel name in control 300 and the focus on OK.
inline constexpr int32_t kConfigErrorDialogTemplate = 252;
inline constexpr int32_t kConfigErrorPanelNameControl = 300;

class CConfigErrorDialog {
 public:
  CConfigErrorDialog(platform::WindowId parent, std::u16string_view panelName);
  // Runs the dialog modally with the text library as resource module; returns the dialog's result
  // (-1 when it cannot be made).
  intptr_t DoModal();
  // The dialog's start: the panel name into control 300, the focus to OK.
  void OnInitDialog(platform::WindowId dialog);
  const std::u16string& GetPanelName() const { return panelName_; }

 private:
  platform::WindowId parent_;
  std::u16string panelName_;
};

}  // namespace hmi
