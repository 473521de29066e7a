// The panel windows that scripts address by name through the main window: list and combo boxes
// (WMR_REGLISTBOX, WMR_LISTBOX) and ActiveX controls (WMR_REGCONTROL, WMR_CONTROLREQUEST). Each such window
// registers itself with the main window when it is made and unregisters when it goes; the main window hands
// a script's request to the first registered window whose window text is the request's name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/variant.h"
#include "platform/window/window.h"

namespace hmi {

// The record that the list-box script functions send with WMR_LISTBOX (operation codes 101-116 in wParam).
// It lives in the sender's process: the pointers are native, and the size of the text buffer travels with it.
struct ListBoxRequest {
  int32_t data = -1;                     // in for operation 116, out for 109
  const char16_t* windowName = nullptr;  // the control's window text
  int32_t number = 0;                    // an index argument
  int32_t result = -1;                   // written by the control
  char16_t* text = nullptr;              // 110 and 111: a buffer of textSize characters; else the argument text
  uint32_t textSize = 0;                 // characters of the buffer of 110 and 111 (512 from the script functions)
};

// A list or combo box window of a panel (WMR_REGLISTBOX's lParam).
class IListBoxWindow {
 public:
  virtual ~IListBoxWindow() = default;
  // The window itself; its window text is the name that scripts use.
  virtual platform::WindowId Window() const = 0;
  // The panel object's name (the main window's FindListBoxControl compares it exactly).
  virtual std::u16string_view ObjectName() const = 0;
  // Carries out one operation (101-116) of the list-box script functions.
  virtual void HandleRequest(int32_t code, ListBoxRequest& request) = 0;
  // Appends the box's XML state (a CD element with its items) for the poll `xmlRequest` to `output`, in at
  // most `capacity` characters; appends nothing when not even the element's header fits.
  virtual void AppendXmlState(std::u16string_view xmlRequest, std::u16string& output, size_t capacity) {}
};

// The main window's XML combo-box groups, as the list and combo windows see them. Remote clients of the XML
// interface register boxes by name in combo-box groups of their connections and poll them for changes; an
// XML request text names its connection and group by its connectionHandle and comboBoxGroupHandle
// attributes. The defaults answer as a main window without XML connections.
class IComboBoxXmlServices {
 public:
  virtual ~IComboBoxXmlServices() = default;
  // Marks every registered group entry of that name changed, so that its clients fetch the box again.
  virtual void MarkComboBoxChanged(std::u16string_view name) {}
  // Clears the registration of the box of that name in every connection and group.
  virtual void DropComboBoxRegistrations(std::u16string_view name) {}
  // The changed mark of the entry of that name in the request's connection and group; false when none.
  virtual bool IsComboBoxPending(std::u16string_view xmlRequest, std::u16string_view name) { return false; }
  // That entry's continuation index (the first item the next poll sends); 0 when there is no entry.
  virtual int32_t GetComboBoxContinuation(std::u16string_view xmlRequest, std::u16string_view name) { return 0; }
  virtual void SetComboBoxContinuation(std::u16string_view xmlRequest, std::u16string_view name, int32_t index) {}
};

struct TagRequestRecord;  // hmi/tags/tag_requests.h

// The record that the ActiveX script functions send with WMR_CONTROLREQUEST (701 invoke a method, 702 get a
// property, 703 set a property in wParam). It lives in the sender's process (native pointers, the member's
// BSTR included), so the main window takes it only from its own process. The sender owns it and everything
// it points at, sets `result` to 1 and clears `value`; the main window writes 0 into `result` when no
// registered control has the name, the control when the request fails.
struct ActiveXRequest {
  const char16_t* controlName = nullptr;  // the control's window text
  platform::com::VARIANT value;           // the property read or the method's return value
  platform::com::BSTR member = nullptr;   // a member name or a dotted path of them
  int32_t parameterCount = 0;             // 701: the records in `parameters`
  int32_t result = 1;
  // 701: `parameterCount` records (null without parameters); 703: the one record of the value put. Each
  // is laid out as a tag read record: its value (0 digital, 1 analog, 2 text by address) and type count.
  TagRequestRecord* parameters = nullptr;
};

// An ActiveX control window of a panel (WMR_REGCONTROL's lParam).
class IActiveXControlWindow {
 public:
  virtual ~IActiveXControlWindow() = default;
  virtual platform::WindowId Window() const = 0;
  // Carries out a script's request: 701 invoke a method, 702 get a property, 703 set a property.
  virtual void HandleRequest(int32_t code, ActiveXRequest& request) = 0;
};

}  // namespace hmi
