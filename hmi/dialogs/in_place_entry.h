// The in-place entry boxes: a small box (template 294, one edit control 1001) that a panel's data-entry
// object opens centred over itself instead of a keypad. CInPlaceTextEntry takes a text for a text tag,
// CInPlaceNumberEntry a number for an analog tag in the object's radix. The box checks the entry like the
// keypads (entry_validation.h), stores it and reports the key that ended it: Tab (9) lets the panel move on
// to its next entry object, Enter (13) just finishes. Escape stores nothing.
//
// A refused entry shows the entry error dialog; the box then stays open with its whole text selected.
// Both boxes are run modally (DoModal): 1 after an accepted entry, 2 after Cancel.
#pragma once

#include <cstdint>
#include <string>

#include "hmi/dialogs/runtime_dialog.h"

namespace hmi {

inline constexpr uint32_t kInPlaceTemplate = 294;
inline constexpr int kInPlaceEditControl = 1001;
// The command by which the edit control reports Tab.
inline constexpr int kInPlaceTabCommand = 2002;
// With 256 in the high word of lParam: put the caret behind the text (see OnMessage).
inline constexpr uint32_t kInPlaceSelectMessage = 0x7E9;
inline constexpr int32_t kInPlaceKeyTab = 9;
inline constexpr int32_t kInPlaceKeyEnter = 13;
// The template designs the edit control 12 characters wide.
inline constexpr int32_t kInPlaceTemplateCharacters = 12;

class CInPlaceTextEntry : public CRuntimeDialog {
 public:
  // `buffer` holds `size` characters with the terminating zero: the current text at opening, the entry
  // at the end. (centreX, centreY): the object's centre on the screen. `initialText` (may be null): a
  // text to start with instead (the key typed on the object). `terminatingKey` receives 9 or 13.
  CInPlaceTextEntry(platform::WindowId owner, char16_t* buffer, int32_t size, int32_t centreX, int32_t centreY,
                    const char16_t* initialText, int32_t* terminatingKey);
  ~CInPlaceTextEntry() override;
  // 1 when the entry was started by a touch (the whole text is selected), 0 from the keyboard.
  void SetSelectAll(int32_t flag) { selectAll_ = flag; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  bool OnCommand(int id, int notifyCode, platform::WindowId control) override;
  bool OnMessage(uint32_t message, platform::WParam wParam, platform::LParam lParam,
                 platform::LResult* result) override;
  void Accept(int32_t key);

 private:
  const char16_t* initialText_;
  char16_t* buffer_;
  int32_t* terminatingKey_;
  int32_t centreX_;
  int32_t size_;
  int32_t centreY_;
  int32_t selectAll_ = 1;
};

class CInPlaceNumberEntry : public CRuntimeDialog {
 public:
  // `value`: shown at opening, written at the end. `characters`: the box's width in characters (the
  // object's digits + decimals + 1). `radix`: 0 decimal (a double), 1-3 a 32-bit integer in hexadecimal,
  // octal or binary.
  CInPlaceNumberEntry(platform::WindowId owner, double* value, double minimum, double maximum, int32_t characters,
                      int32_t centreX, int32_t centreY, int32_t radix, const char16_t* initialText,
                      int32_t* terminatingKey);
  ~CInPlaceNumberEntry() override;
  void SetSelectAll(int32_t flag) { selectAll_ = flag; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  bool OnCommand(int id, int notifyCode, platform::WindowId control) override;
  bool OnMessage(uint32_t message, platform::WParam wParam, platform::LParam lParam,
                 platform::LResult* result) override;
  void Accept(int32_t key);

 private:
  const char16_t* initialText_;
  int32_t* terminatingKey_;
  int32_t radix_;
  double maximum_;
  int32_t centreX_;
  double minimum_;
  int32_t characters_;
  double* value_;
  int32_t centreY_;
  int32_t selectAll_ = 1;
};

}  // namespace hmi
