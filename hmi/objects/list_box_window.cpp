/*
 * Puts a native list box or drop-down combo box inside a child window of the panel, fills it from
 * a configured object and links it to a tag, to scripts and to XML readers. Creating the window
 * runs OnCreate, which makes the control, hooks its keys, loads the items and registers with the
 * main window; OnDestroy unregisters before it lets go of the control and the font. The control
 * itself holds the items and the selection, and Send picks the list-box or combo-box message for
 * it. A selection made by the user arrives as a command notification, one made by a script through
 * HandleRequest, and both end in WriteSelection. Script requests that change items mark the
 * object's name as changed for the XML side, and AppendXmlState hands the items out in pieces that
 * fit the reader's buffer.
 */
#include "hmi/objects/list_box_window.h"

#include <algorithm>
#include <string>

#include "hmi/base/hmi_messages.h"
#include "hmi/objects/graphic_item.h"
#include "hmi/objects/list_box_object.h"
#include "hmi/tags/tag_requests.h"
#include "platform/controls/controls.h"
#include "platform/fs/file.h"
#include "platform/gdi/device_context.h"
#include "platform/window/window.h"

namespace hmi {

namespace {

using platform::LParam;
using platform::LResult;
using platform::WindowId;
using platform::WParam;

// The control procedure that the window puts in front of its control's own: key-down messages stop here,
// TAB goes on to the main window.
LResult KeyFilterProc(WindowId window, uint32_t message, WParam wParam, LParam lParam) {
  // FilterKeys left the control's own procedure in the user data, so that slot must not be used
  // for anything else.
  const auto original =
      reinterpret_cast<platform::WindowProc>(platform::windowLong(window, platform::kWindowLongUserData));
  if (message == platform::kMsgKeyDown) {
    if (wParam == platform::kKeyTab) {
      // The control's parent is the object window; the cast gives null when the parent is no such
      // window, and TAB is then dropped.
      auto* owner = dynamic_cast<CListBoxObjectWnd*>(
          platform::framework::FrameWindow::FromHandle(platform::parentOf(window)));
      // Posted, not sent: the filter returns before the main window acts on the key.
      if (owner != nullptr) platform::postMessage(owner->MainWindow(), platform::kMsgKeyDown, wParam, lParam);
    }
    return 0;
  }
  if (original == nullptr) return platform::defWindowProc(window, message, wParam, lParam);
  return platform::callWindowProc(original, window, message, wParam, lParam);
}

// Call this once per control. A second call would store KeyFilterProc itself as the original, and
// the filter would then call itself without end.
void FilterKeys(WindowId control) {
  const intptr_t original = platform::windowLong(control, platform::kWindowLongProc);
  // The original must be stored before the procedure is replaced, because the filter reads it from
  // the first message it gets.
  platform::setWindowLong(control, platform::kWindowLongUserData, original);
  platform::setWindowLong(control, platform::kWindowLongProc, reinterpret_cast<intptr_t>(&KeyFilterProc));
}

// The XML entities of the characters that markup gives a meaning.
struct XmlEntity {
  char16_t character;
  std::u16string_view entity;
};
constexpr XmlEntity kXmlEntities[] = {
    {u'&', u"&amp;"}, {u'<', u"&lt;"}, {u'>', u"&gt;"}, {u'"', u"&quot;"}, {u'\'', u"&apos;"}};

// Looks up each source character once and never rescans the output, so the & of an added entity is
// not escaped again: a<b becomes a&lt;b, 6 characters instead of 3.
void AppendEscaped(std::u16string& out, std::u16string_view text) {
  for (char16_t c : text) {
    const auto* entity = std::find_if(std::begin(kXmlEntities), std::end(kXmlEntities),
                                      [c](const XmlEntity& e) { return e.character == c; });
    if (entity != std::end(kXmlEntities)) {
      out += entity->entity;
    } else {
      out += c;
    }
  }
}

// The digits and the minus sign are ASCII, so widening them one by one gives the same text in
// UTF-16.
std::u16string Number(int64_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

size_t TextLength(const char16_t* text) {
  return text != nullptr ? std::char_traits<char16_t>::length(text) : 0;
}

}  // namespace

// Measures by experiment: makes a throwaway combo box without the visible style, gives it the
// font, asks for its field height and destroys it.
int32_t ComboBoxWindowHeight(WindowId parent, const platform::FontPtr& font) {
  // A combo box of that font on its own sizes itself to its selection field with the field's frame (on
  // this platform the selection field's height that the combo box answers is the height of the whole
  // control), which is what the window must hold.
  platform::registerStandardControls();
  platform::CreateParams params;
  params.className = platform::kComboBoxClass;
  params.style = platform::kStyleChild | platform::kComboStyleDropDownList;
  params.x = 0;
  params.y = 0;
  params.width = 100;
  params.height = 100;
  params.parent = parent;
  const WindowId probe = platform::createWindow(params);
  int32_t field = 0;
  if (probe != platform::kNoWindow) {
    // The font has to be set before the height is asked for, since the field's height follows it.
    if (font) platform::sendMessage(probe, platform::kMsgSetFont, reinterpret_cast<WParam>(font.get()), 0);
    // Item index -1 asks for the selection field instead of a row of the drop-down list.
    field = static_cast<int32_t>(
        platform::sendMessage(probe, platform::kComboMsgGetItemHeight, static_cast<WParam>(-1)));
    platform::destroyWindow(probe);
  }
  // When the probe could not be made, or answers 0 or less, the height is 1, so the window never
  // gets an empty or negative height.
  return std::max<int32_t>(field, 1);
}

// The members are set before Create, because OnCreate runs during that call and already reads the
// object, the type, the font and the full height.
CListBoxObjectWnd::CListBoxObjectWnd(WindowId mainWindow, WindowId parent, int32_t x, int32_t y,
                                     int32_t width, int32_t height, int32_t tagId, std::u16string_view name,
                                     int32_t type, CListBoxObject& object, IComboBoxXmlServices* xml)
    : mainWindow_(mainWindow),
      type_(type),
      separator_(static_cast<char16_t>(object.GetTabSubstitute() & 0xFFFF)),
      fullHeight_(height),
      object_(&object),
      selected_(object.GetSelectedIndex()),
      tagId_(tagId),
      name_(name),
      xml_(xml) {
  // Without a font of the object's own, font_ stays null, and the control keeps its default font
  // both here and in the height probe.
  if (object.GetWindowFont()) font_ = platform::Font::create(object.GetLogFont());
  platform::registerStandardControls();
  // Needs the font and the registered control classes from the lines above. Only the local height
  // changes: fullHeight_ keeps the object's height, which OnCreate uses for the drop-down part.
  if (IsComboBox()) height = ComboBoxWindowHeight(parent, font_);
  const platform::Rect rect{x, y, x + width, y + height};
  Create(u"", name_, platform::kStyleChild | platform::kStyleVisible | platform::kStyleClipSiblings, &rect,
         parent);
}

CListBoxObjectWnd::~CListBoxObjectWnd() {
  // While this object is whole: the window's destruction runs OnDestroy.
  if (IsWindow()) DestroyWindow();
}

bool CListBoxObjectWnd::IsComboBox() const { return type_ == type_id::kComboBox; }

// The order matters: the control must exist before the key filter, the items, the font and the
// selection can be applied, and the main window hears of the box only when it is filled.
int CListBoxObjectWnd::OnCreate(const platform::CreateInfo& info) {
  const platform::Rect client = platform::clientRect(GetSafeHwnd());
  const CListBoxObject& object = *object_;
  const bool sorted = object.GetSortFlag() != 0;
  platform::CreateParams params;
  params.parent = GetSafeHwnd();
  params.id = kListBoxControlId;
  params.x = 0;
  params.y = 0;
  params.width = client.width();
  if (IsComboBox()) {
    params.className = platform::kComboBoxClass;
    params.style = platform::kStyleChild | platform::kStyleVisible | platform::kStyleVScroll |
                   platform::kComboStyleDropDownList | (sorted ? platform::kComboStyleSort : 0);
    // The drop-down part: the object's full height or twice the field, whichever is larger.
    params.height = std::max(fullHeight_, 2 * client.height());
  } else {
    params.className = platform::kListBoxClass;
    params.style = platform::kStyleChild | platform::kStyleVisible | platform::kStyleBorder |
                   platform::kStyleVScroll | platform::kListBoxStyleNoIntegralHeight |
                   platform::kListBoxStyleNotify | (sorted ? platform::kListBoxStyleSort : 0) |
                   (object.GetTabStopCount() > 0 ? platform::kListBoxStyleUseTabStops : 0);
    params.height = client.height();
  }
  control_ = platform::createWindow(params);
  // Answering -1 makes the creation of the window fail; registered_ is still false, so the
  // destruction that follows sends no unregistration.
  if (control_ == platform::kNoWindow) return -1;
  if (!IsComboBox()) {
    // Stays unset for a combo box, which is how UsesTabStops tells the two apart.
    listBox_ = control_;
    if (object.GetTabStopCount() > 0) {
      // Pixels to dialog units (quarters of the average character width).
      const int32_t unit = std::max(1, platform::dialogBaseUnits().cx);
      // With a base unit of 8 pixels, a stop at 80 pixels becomes 80 * 4 / 8 = 40 dialog units.
      for (int32_t stop : object.GetTabStops()) tabStops_.push_back(stop * 4 / unit);
      // Given a single stop, the list box repeats that distance across the row, which is what
      // equal spacing needs.
      const size_t count = object.GetEqualSpacing() != 0 ? 1 : tabStops_.size();
      platform::sendMessage(listBox_, platform::kListBoxMsgSetTabStops, count,
                            reinterpret_cast<LParam>(tabStops_.data()));
    }
  }
  FilterKeys(control_);

  const std::vector<std::u16string>& texts = object.GetItemTexts();
  const std::vector<uint32_t>& data = object.GetItemData();
  // Ends as the position of the item added last, or -1 when there are no items. In a sorted box
  // the texts C, A leave 0, because A goes in front of C.
  LResult last = -1;
  for (size_t i = 0; i < texts.size(); ++i) {
    last = Send(platform::kListBoxMsgAddString, platform::kComboMsgAddString, 0,
                reinterpret_cast<LParam>(texts[i].c_str()));
    if (last >= 0) {
      // The data goes to the position the control answered, not to i, as sorting may place the
      // item elsewhere. An item without a data entry gets 0.
      Send(platform::kListBoxMsgSetItemData, platform::kComboMsgSetItemData, static_cast<WParam>(last),
           static_cast<LParam>(i < data.size() ? data[i] : 0));
    }
  }
  // A sorted box's stored selection is its last item (the object put it there): its sorted position.
  // A box stored without a selection keeps none.
  if (sorted && selected_ >= 0 && last >= 0) selected_ = static_cast<int32_t>(last);
  if (font_) {
    platform::sendMessage(control_, platform::kMsgSetFont, reinterpret_cast<WParam>(font_.get()), 0);
  }
  // A selection of -1 clears the control's selection. The control sends no change notification for
  // a selection set by message, so the tag is not written here.
  Send(platform::kListBoxMsgSetCurSel, platform::kComboMsgSetCurSel,
       static_cast<WParam>(static_cast<intptr_t>(selected_)));
  registered_ = true;
  // The pointer is converted to the interface before it becomes a number: with two base classes
  // that address may differ from this. OnDestroy converts in the same way, so both messages carry
  // the same value.
  platform::sendMessage(mainWindow_, WMR_REGLISTBOX, 1,
                        reinterpret_cast<LParam>(static_cast<IListBoxWindow*>(this)));
  return platform::framework::FrameWindow::OnCreate(info);
}

LResult CListBoxObjectWnd::WindowProc(uint32_t message, WParam wParam, LParam lParam) {
  // The low word is the control's id and the high word the notification code: 0x000101F4 is code 1
  // from control 500.
  if (message == platform::kMsgCommand && (wParam & 0xFFFF) == kListBoxControlId) {
    const int code = static_cast<int>((wParam >> 16) & 0xFFFF);
    const int selectionChange =
        IsComboBox() ? platform::kComboNotifySelChange : platform::kListBoxNotifySelChange;
    if (code == selectionChange) WriteSelection();
    // The control's other notifications end here as well, without reaching the base class.
    return 0;
  }
  // Runs before the base class handles the message, while the window's handle and the control are
  // still there.
  if (message == platform::kMsgDestroy) OnDestroy();
  return platform::framework::FrameWindow::WindowProc(message, wParam, lParam);
}

// Unregisters first, so that the main window no longer refers to the box while its parts are taken
// down.
void CListBoxObjectWnd::OnDestroy() {
  if (registered_) {
    // Cleared before the message is sent, so another run of this method, even from within that
    // call, does not unregister twice.
    registered_ = false;
    platform::sendMessage(mainWindow_, WMR_REGLISTBOX, 0,
                          reinterpret_cast<LParam>(static_cast<IListBoxWindow*>(this)));
  }
  tabStops_.clear();
  // The handle may outlive its window, hence the test before destroying it.
  if (control_ != platform::kNoWindow && platform::isWindow(control_)) platform::destroyWindow(control_);
  control_ = platform::kNoWindow;
  listBox_ = platform::kNoWindow;
  if (xml_ != nullptr) {
    // Goes by the object's name and applies to list boxes as well as combo boxes.
    xml_->DropComboBoxRegistrations(name_);
    xml_->MarkComboBoxChanged(name_);
  }
  // Released after the control is gone: a control does not own the font it was given, and must not
  // be left drawing with a deleted one.
  font_.reset();
}

// The two kinds of control number the same operations differently, so callers pass both messages.
// Without a control the answer is -1, the value the controls use for an error, so one test for a
// negative result covers both cases.
LResult CListBoxObjectWnd::Send(uint32_t listMessage, uint32_t comboMessage, WParam wParam,
                                LParam lParam) const {
  if (control_ == platform::kNoWindow) return -1;
  return platform::sendMessage(control_, IsComboBox() ? comboMessage : listMessage, wParam, lParam);
}

bool CListBoxObjectWnd::UsesTabStops() const {
  if (listBox_ == platform::kNoWindow) return false;
  return (platform::windowLong(listBox_, platform::kWindowLongStyle) & platform::kListBoxStyleUseTabStops) !=
         0;
}

void CListBoxObjectWnd::SubstituteTabs(char16_t* text, size_t length) const {
  if (text == nullptr || !UsesTabStops()) return;
  // With the separator ~ the text a~b becomes a, TAB, b; the length stays the same, so the
  // replacement fits in place.
  std::replace(text, text + length, separator_, u'\t');
}

void CListBoxObjectWnd::SubstituteTabs(char16_t* text) const { SubstituteTabs(text, TextLength(text)); }

void CListBoxObjectWnd::MarkChanged() {
  if (xml_ != nullptr) xml_->MarkComboBoxChanged(name_);
}

void CListBoxObjectWnd::WriteSelection() {
  if (tagId_ < 0) return;
  TagWriteRequest record;
  record.id = tagId_;
  record.fieldCode = 0;
  // No selection is written as -1, the third item as 2.
  record.value.analog =
      static_cast<double>(Send(platform::kListBoxMsgGetCurSel, platform::kComboMsgGetCurSel));
  record.type = kWriteTypeAnalog;
  // Sent, not posted: the record lives on this stack frame and must stay valid until the main
  // window has read it.
  platform::sendMessage(mainWindow_, WMR_WRITETAGS, 1, reinterpret_cast<LParam>(&record));
}

// Gives an empty text both for an empty item and for an index the control refuses; a caller that
// must tell them apart has to ask for the length itself.
std::u16string CListBoxObjectWnd::ItemText(int32_t index) const {
  const LResult length =
      Send(platform::kListBoxMsgGetTextLen, platform::kComboMsgGetLBTextLen, static_cast<WParam>(index));
  if (length < 0) return {};
  // The control writes a terminator after the text, so the buffer is one character longer until
  // the resize below.
  std::u16string text(static_cast<size_t>(length) + 1, u'\0');
  Send(platform::kListBoxMsgGetText, platform::kComboMsgGetLBText, static_cast<WParam>(index),
       reinterpret_cast<LParam>(text.data()));
  text.resize(static_cast<size_t>(length));
  return text;
}

int32_t CListBoxObjectWnd::CopyItemText(int32_t index, ListBoxRequest& request) {
  // A negative index is what an absent selection gives, so asking for the selected text without a
  // selection ends here with -1.
  if (request.text == nullptr || request.textSize == 0 || index < 0) return -1;
  // Asked for here too, so that a refused index answers -1 while an empty item answers 0.
  const LResult length =
      Send(platform::kListBoxMsgGetTextLen, platform::kComboMsgGetLBTextLen, static_cast<WParam>(index));
  if (length < 0) return -1;
  // The control writes the whole text: into a buffer of our own, then as much as the requester has room for.
  const std::u16string text = ItemText(index);
  // One place is kept for the terminator: with a textSize of 5, the item Pump 1 is returned as
  // Pump and the result is 4.
  const size_t copied = std::min<size_t>(text.size(), request.textSize - 1);
  std::copy_n(text.begin(), copied, request.text);
  request.text[copied] = u'\0';
  SubstituteTabs(request.text, copied);
  return static_cast<int32_t>(copied);
}

int32_t CListBoxObjectWnd::FillWithDirectory(const char16_t* pattern) {
  // The pattern is a panel path: it lists folders below the panel root only.
  const std::vector<platform::FindData> entries =
      platform::findFiles(std::u16string_view(pattern != nullptr ? pattern : u""));
  // -1 means that nothing matched, while 0 means that entries were found but none was added.
  if (entries.empty()) return -1;
  int32_t added = 0;
  for (const platform::FindData& entry : entries) {
    if (entry.attributes == platform::kFileAttributeDirectory) continue;
    Send(platform::kListBoxMsgAddString, platform::kComboMsgAddString, 0,
         reinterpret_cast<LParam>(entry.name.c_str()));
    ++added;
  }
  return added;
}

void CListBoxObjectWnd::HandleRequest(int32_t code, ListBoxRequest& request) {
  if (control_ == platform::kNoWindow) return;
  // Widened with its sign, so a -1 from the script reaches the control as -1.
  const auto number = static_cast<WParam>(static_cast<intptr_t>(request.number));
  const auto text = reinterpret_cast<LParam>(request.text);
  const bool hasText = request.text != nullptr && request.text[0] != u'\0';
  switch (code) {
    case kListBoxAddString:
      if (!hasText) {
        request.result = -1;
        break;
      }
      // Works in the requester's own buffer, so the requester sees the TABs in its text
      // afterwards.
      SubstituteTabs(request.text);
      request.result =
          static_cast<int32_t>(Send(platform::kListBoxMsgAddString, platform::kComboMsgAddString, 0, text));
      MarkChanged();
      break;
    case kListBoxDeleteString: {
      SubstituteTabs(request.text);
      // Start index -1 searches from the first item, and the match is by prefix, as in
      // kListBoxFindString: the first item that begins with the text is deleted.
      const LResult found =
          Send(platform::kListBoxMsgFindString, platform::kComboMsgFindString, static_cast<WParam>(-1), text);
      // A successful deletion answers the number of items that remain.
      request.result =
          found < 0 ? -1
                    : static_cast<int32_t>(Send(platform::kListBoxMsgDeleteString,
                                                platform::kComboMsgDeleteString, static_cast<WParam>(found)));
      MarkChanged();
      break;
    }
    case kListBoxDeleteAt:
      request.result = static_cast<int32_t>(
          Send(platform::kListBoxMsgDeleteString, platform::kComboMsgDeleteString, number));
      MarkChanged();
      break;
    case kListBoxFillDirectory:
      request.result = FillWithDirectory(request.text);
      MarkChanged();
      break;
    case kListBoxFindString:
      SubstituteTabs(request.text);
      request.result = static_cast<int32_t>(Send(
          platform::kListBoxMsgFindString, platform::kComboMsgFindString, static_cast<WParam>(-1), text));
      break;
    // Compares whole items, where kListBoxFindString accepts one that merely begins with the text.
    case kListBoxFindExact:
      SubstituteTabs(request.text);
      request.result =
          static_cast<int32_t>(Send(platform::kListBoxMsgFindStringExact, platform::kComboMsgFindStringExact,
                                    static_cast<WParam>(-1), text));
      break;
    case kListBoxGetCount:
      request.result = static_cast<int32_t>(Send(platform::kListBoxMsgGetCount, platform::kComboMsgGetCount));
      break;
    case kListBoxGetSelection:
      request.result =
          static_cast<int32_t>(Send(platform::kListBoxMsgGetCurSel, platform::kComboMsgGetCurSel));
      break;
    case kListBoxGetItemData: {
      const LResult count = Send(platform::kListBoxMsgGetCount, platform::kComboMsgGetCount);
      // Only 0 to count - 1 is accepted: index 3 of 3 items gives 4 > 3 and answers -1. The sum is
      // made in 64 bits, so the largest index does not overflow.
      if (request.number < 0 || static_cast<int64_t>(request.number) + 1 > count) {
        request.data = -1;
      } else {
        // Keeps the low 32 bits, so data that was set as -1 reads back as -1, the same value as
        // for a bad index.
        request.data = static_cast<int32_t>(static_cast<uint32_t>(
            Send(platform::kListBoxMsgGetItemData, platform::kComboMsgGetItemData, number)));
      }
      break;
    }
    case kListBoxGetString:
      request.result = CopyItemText(request.number, request);
      break;
    case kListBoxGetSelectedString:
      request.result = CopyItemText(
          static_cast<int32_t>(Send(platform::kListBoxMsgGetCurSel, platform::kComboMsgGetCurSel)), request);
      break;
    case kListBoxInsertString:
      if (!hasText) {
        request.result = -1;
        break;
      }
      SubstituteTabs(request.text);
      // Inserts at the given index even in a sorted box, as this message does not sort; index -1
      // appends at the end.
      request.result = static_cast<int32_t>(
          Send(platform::kListBoxMsgInsertString, platform::kComboMsgInsertString, number, text));
      MarkChanged();
      break;
    // Leaves request.result as the requester set it.
    case kListBoxEmpty:
      Send(platform::kListBoxMsgResetContent, platform::kComboMsgResetContent);
      MarkChanged();
      break;
    case kListBoxSelectString:
      SubstituteTabs(request.text);
      request.result = static_cast<int32_t>(Send(
          platform::kListBoxMsgSelectString, platform::kComboMsgSelectString, static_cast<WParam>(-1), text));
      // Selecting by message raises no notification, so the tag has to be written here. When no
      // item matches, the selection stays as it was and its index is written again.
      WriteSelection();
      break;
    case kListBoxSetSelection: {
      // Number -1 clears the selection; the result is then -1, and so is the value written to the
      // tag.
      const LResult result = Send(platform::kListBoxMsgSetCurSel, platform::kComboMsgSetCurSel, number);
      request.result = result < 0 ? -1 : static_cast<int32_t>(result);
      WriteSelection();
      break;
    }
    // Item data does not appear in the XML state, so the name is not marked as changed.
    case kListBoxSetItemData:
      request.result =
          static_cast<int32_t>(Send(platform::kListBoxMsgSetItemData, platform::kComboMsgSetItemData, number,
                                    static_cast<LParam>(static_cast<uint32_t>(request.data))));
      break;
    default:
      break;
  }
}

// Builds the element apart and appends it only when complete, so output never receives a part of
// one. The capacity is compared with this element alone; what output already holds is not counted.
void CListBoxObjectWnd::AppendXmlState(std::u16string_view xmlRequest, std::u16string& output,
                                       size_t capacity) {
  std::u16string name = platform::windowText(GetSafeHwnd());
  // Cut before escaping, so an entity is never split.
  if (name.size() > kListBoxXmlNameChars) name.resize(kListBoxXmlNameChars);
  const LResult selected = Send(platform::kListBoxMsgGetCurSel, platform::kComboMsgGetCurSel);
  std::u16string element = u"<CD n=\"";
  AppendEscaped(element, name);
  element += u"\" curSel=\"" + Number(selected < 0 ? -1 : selected) + u"\" dc=\"yes\">";
  // The header ends in yes"> which is 5 characters. Items are appended behind it, so the offset
  // stays valid until the flag is replaced.
  const size_t yes = element.size() - 5;  // where "yes" begins in dc="yes">
  // Signed, so that taking 10 from a small capacity gives a negative number instead of wrapping
  // round.
  const int64_t room = static_cast<int64_t>(capacity);
  // The 10 characters held back leave room for the closing </CD>, which takes 5.
  if (static_cast<int64_t>(element.size()) >= room - 10) return;
  int64_t left = room - static_cast<int64_t>(element.size());
  // A box that is not pending sends its header without items, still with dc="yes".
  if (xml_ != nullptr && xml_->IsComboBoxPending(xmlRequest, name_)) {
    const int32_t count =
        static_cast<int32_t>(Send(platform::kListBoxMsgGetCount, platform::kComboMsgGetCount));
    std::u16string piece;
    // Resumes at the item where the previous piece for this request stopped; a negative index
    // counts as 0.
    for (int32_t i = std::max(0, xml_->GetComboBoxContinuation(xmlRequest, name_)); i < count; ++i) {
      piece = u"<CR>";
      AppendEscaped(piece, ItemText(i));
      piece += u"</CR>";
      // With a header of 32 characters and a capacity of 60, 28 are left. <CR>Pump</CR> is 13,
      // below 18, and goes in; 15 are left, and a second such item fails against 5, so the
      // continuation index becomes 1.
      if (static_cast<int64_t>(piece.size()) >= left - 10) {
        xml_->SetComboBoxContinuation(xmlRequest, name_, i);
        element.replace(yes, 3, u"no");
        break;
      }
      element += piece;
      left -= static_cast<int64_t>(piece.size());
    }
  }
  element += u"</CD>";
  output += element;
}

void CListBoxObjectWnd::DrawToContext(platform::DeviceContext& dc, const CListBoxObject& object,
                                      bool unclipped) {
  // The matching restore at the end undoes the font, pen, brush, colours and clipping set below.
  const int level = dc.save();
  const int32_t x0 = object.GetLeft();
  const int32_t y0 = object.GetTop();
  dc.selectFont(font_ ? font_ : platform::defaultControlFont());
  dc.selectPen(platform::Pen::create(platform::PenStyle::Solid, 1, platform::rgb(0, 0, 0)));
  dc.selectBrush(platform::Brush::createSolid(platform::rgb(255, 255, 255)));
  dc.setTextColor(platform::rgb(0, 0, 0));
  dc.setBkMode(platform::BkMode::Transparent);
  const platform::Rect client = platform::clientRect(GetSafeHwnd());
  if (IsComboBox()) {
    dc.rectangle(x0 - 1, y0 - 1, x0 + client.width(), y0 + client.height());
  } else {
    dc.rectangle(x0, y0, x0 + client.width(), y0 + client.height());
  }
  // Set after the rectangle is drawn, so the clipping limits the texts and not the box.
  if (!unclipped)
    dc.intersectClipRect(object.GetLeft(), object.GetTop(), object.GetRight(), object.GetBottom());
  const int32_t count =
      static_cast<int32_t>(Send(platform::kListBoxMsgGetCount, platform::kComboMsgGetCount));
  if (IsComboBox()) {
    const int32_t selected =
        static_cast<int32_t>(platform::sendMessage(control_, platform::kComboMsgGetCurSel));
    // Without a selection the field stays blank.
    if (count > 0 && selected >= 0) dc.textOut(x0 + 3, y0 + 3, ItemText(selected));
  } else if (count > 0) {
    // At least 1, because the row height divides the client height below.
    const int32_t h = std::max<int32_t>(
        1, static_cast<int32_t>(platform::sendMessage(listBox_, platform::kListBoxMsgGetItemHeight, 0)));
    // Starts at the first row scrolled into view, so the image shows what the control shows.
    const int32_t top =
        static_cast<int32_t>(platform::sendMessage(listBox_, platform::kListBoxMsgGetTopIndex));
    // For a client height of 100 and rows of 16, 6 whole rows fit. With clipping a seventh is
    // drawn and cut at the object's edge; without it, that row would run out of the box.
    const int32_t lines = client.height() / h + (unclipped ? 0 : 1);
    const int32_t end = std::min(count, top + lines);
    for (int32_t i = top; i < end; ++i) {
      const std::u16string text = ItemText(i);
      if (!text.empty()) dc.textOut(x0 + 3, y0 + (i - top) * h, text);
    }
  }
  dc.restore(level);
}

}  // namespace hmi
