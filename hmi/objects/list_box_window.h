// The run-time window of a list box (10238) or combo box (10240) object: a child window of the panel
// window over the object's rectangle that holds one control (id 500), a list box or a drop-down list combo
// box, filled with the object's items.
//
//  - The user's selection is written to the object's tag (a WMR_WRITETAGS record to the main window: the
//    tag id, sub-field 0, the selected index as an analog value); a box without a tag (id < 0) writes
//    nothing.
//  - The window registers itself with the main window (WMR_REGLISTBOX, wParam 1, lParam the window as an
//    IListBoxWindow) once its control is filled and unregisters (wParam 0) when it is destroyed. Scripts
//    reach it by its window text, the object's name, through the main window (WMR_LISTBOX, HandleRequest).
//  - Remote XML clients read it as a CD element with one CR element per item (AppendXmlState); requests that
//    change the items mark the name changed in the main window's XML combo-box groups.
//  - In a list box with tab stops the object's tab-substitute character stands for TAB in script texts.
//  - A combo box's height comes from its font: the window is as high as a combo box with that font.
//  - The controls swallow key-down messages; TAB goes on to the main window as a key-down.
//
// Everything runs on the GUI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/base/services/control_window_services.h"
#include "platform/framework/framework.h"
#include "platform/gdi/gdi_objects.h"

namespace platform {
class DeviceContext;
}

namespace hmi {

class CListBoxObject;

// The id of the window's control.
inline constexpr int kListBoxControlId = 500;
// The request numbers of the list-box script functions (WMR_LISTBOX).
enum ListBoxRequestCode : int32_t {
  kListBoxAddString = 101,
  kListBoxDeleteString = 102,
  kListBoxDeleteAt = 103,
  kListBoxFillDirectory = 104,
  kListBoxFindString = 105,
  kListBoxFindExact = 106,
  kListBoxGetCount = 107,
  kListBoxGetSelection = 108,
  kListBoxGetItemData = 109,
  kListBoxGetString = 110,
  kListBoxGetSelectedString = 111,
  kListBoxInsertString = 112,
  kListBoxEmpty = 113,
  kListBoxSelectString = 114,
  kListBoxSetSelection = 115,
  kListBoxSetItemData = 116,
};
// The longest window text that the XML state shows.
inline constexpr size_t kListBoxXmlNameChars = 256;

class CListBoxObjectWnd : public platform::framework::FrameWindow, public IListBoxWindow {
 public:
  // Creates the window (child of `parent`, visible; window text `name`) at (x, y) with the object's width
  // and height (a combo box's height is replaced, see above), its control and the control's items, and
  // registers it. `type` 10240 makes a combo box, any other a list box. The object must outlive the window;
  // `xml` (not owned) may be null: the window then marks and drops nothing. IsWindow() is false when the
  // window could not be made.
  CListBoxObjectWnd(platform::WindowId mainWindow, platform::WindowId parent, int32_t x, int32_t y,
                    int32_t width, int32_t height, int32_t tagId, std::u16string_view name, int32_t type,
                    CListBoxObject& object, IComboBoxXmlServices* xml = nullptr);
  // Destroys the window when it still exists.
  ~CListBoxObjectWnd() override;

  // IListBoxWindow.
  platform::WindowId Window() const override { return GetSafeHwnd(); }
  std::u16string_view ObjectName() const override { return name_; }
  // The request numbers 101-116 (ListBoxRequestCode); other numbers do nothing. Texts returned by 110 and
  // 111 are cut to the request's textSize (the terminator included); without a buffer they answer -1.
  void HandleRequest(int32_t code, ListBoxRequest& request) override;
  // <CD n="NAME" curSel="N" dc="yes"> with the window text (up to 256 characters), then, when the main
  // window reports the box pending for the request, <CR>TEXT</CR> per item from the entry's continuation
  // index while each fits (its length below the room left less 10), then </CD>. At the first item that does
  // not fit the continuation index is set to it and the header says dc="no". Texts are escaped (& < > " ');
  // escaped lengths count. Nothing is appended when the header's length is capacity - 10 or more.
  void AppendXmlState(std::u16string_view xmlRequest, std::u16string& output, size_t capacity) override;

  // Paints an image of the control at the object's position: a white box with a black outline (a combo box
  // from (-1, -1) to the client size, a list box over its client rectangle), clipped to the object's
  // rectangle unless `unclipped`, then the combo box's selected text at (3, 3), or the list box's visible
  // items each at (3, row x item height), one more row when `unclipped` is false; tabs are not expanded.
  // The context's state is as before afterwards.
  void DrawToContext(platform::DeviceContext& dc, const CListBoxObject& object, bool unclipped);
  // Writes the control's selection to the tag (nothing without a tag).
  void WriteSelection();

  // True when the window holds a list box whose style uses tab stops (read from the control each time).
  bool UsesTabStops() const;
  // The tab-substitute character the window was made with (the object's, low 16 bits).
  char16_t GetColumnSeparator() const { return separator_; }

  // The control, the list box (none in a combo box window), the object type.
  platform::WindowId Control() const { return control_; }
  platform::WindowId ListBoxChild() const { return listBox_; }
  int32_t Type() const { return type_; }
  bool IsComboBox() const;
  int32_t TagId() const { return tagId_; }
  // The selection the window gave its control when it was made.
  int32_t InitialSelection() const { return selected_; }
  // The tab stops given to the list box, in dialog units.
  const std::vector<int32_t>& DialogTabStops() const { return tabStops_; }
  platform::WindowId MainWindow() const { return mainWindow_; }

 protected:
  std::u16string_view FrameClassName() const override { return u"QzListBoxObjectWnd"; }
  int OnCreate(const platform::CreateInfo& info) override;
  platform::LResult WindowProc(uint32_t message, platform::WParam wParam, platform::LParam lParam) override;

 private:
  void OnDestroy();
  void MarkChanged();
  // The substitution of the tab-substitute character by TAB, in place (list boxes with tab stops only).
  void SubstituteTabs(char16_t* text, size_t length) const;
  void SubstituteTabs(char16_t* text) const;
  // The text of item `index` into the request's buffer, cut to its size; its length or -1.
  int32_t CopyItemText(int32_t index, ListBoxRequest& request);
  // Adds the files that the panel-path pattern names; the number added or -1 when nothing matches.
  int32_t FillWithDirectory(const char16_t* pattern);
  std::u16string ItemText(int32_t index) const;
  platform::LResult Send(uint32_t listMessage, uint32_t comboMessage, platform::WParam wParam = 0,
                         platform::LParam lParam = 0) const;

  platform::WindowId control_ = platform::kNoWindow;
  platform::WindowId listBox_ = platform::kNoWindow;
  platform::WindowId mainWindow_ = platform::kNoWindow;
  int32_t type_ = 0;
  std::vector<int32_t> tabStops_;
  char16_t separator_ = u'~';
  int32_t fullHeight_ = 0;
  CListBoxObject* object_ = nullptr;
  int32_t selected_ = -1;
  int32_t tagId_ = -1;
  platform::FontPtr font_;
  std::u16string name_;
  IComboBoxXmlServices* xml_ = nullptr;
  bool registered_ = false;
};

// The height of a combo box window with that font (null: the controls' default font): that of a combo box
// control with the font.
int32_t ComboBoxWindowHeight(platform::WindowId parent, const platform::FontPtr& font);

}  // namespace hmi
