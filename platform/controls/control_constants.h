// Numbers of the standard controls and dialogs: class names, styles,
// messages, notification codes and the records that messages carry.
// Programs compile against these values; they keep the panel platform's
// numbering. Header only, so that the resource reader can name styles
// without linking the controls.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/gdi/gdi_types.h"
#include "platform/time/clock.h"
#include "platform/window/window.h"

namespace platform {

class DeviceContext;

// ---------------------------------------------------------------------------
// Class names (compared without regard to case).

inline constexpr std::u16string_view kButtonClass = u"BUTTON";
inline constexpr std::u16string_view kStaticClass = u"STATIC";
inline constexpr std::u16string_view kEditClass = u"EDIT";
inline constexpr std::u16string_view kListBoxClass = u"LISTBOX";
inline constexpr std::u16string_view kComboBoxClass = u"COMBOBOX";
inline constexpr std::u16string_view kComboListClass = u"ComboLBox";  // the dropped-down list
inline constexpr std::u16string_view kListViewClass = u"SysListView32";
inline constexpr std::u16string_view kHeaderClass = u"SysHeader32";
inline constexpr std::u16string_view kProgressClass = u"msctls_progress32";
inline constexpr std::u16string_view kDateTimeClass = u"SysDateTimePick32";
inline constexpr std::u16string_view kDialogClass = u"#32770";
inline constexpr std::u16string_view kPopupMenuClass = u"#32768";

// ---------------------------------------------------------------------------
// Window messages the controls and dialogs use besides those of window.h.

inline constexpr uint32_t kMsgNextDialogControl = 0x0028;  // wParam: control (lParam 1) or 0 next, 1 previous
inline constexpr uint32_t kMsgDrawItem = 0x002B;           // wParam: control id; lParam: DrawItemInfo*
inline constexpr uint32_t kMsgMeasureItem = 0x002C;        // wParam: control id; lParam: MeasureItemInfo*
inline constexpr uint32_t kMsgDeleteItem = 0x002D;         // wParam: control id; lParam: DeleteItemInfo*
inline constexpr uint32_t kMsgSetFont = 0x0030;            // wParam: Font* (null: default); lParam: redraw
inline constexpr uint32_t kMsgGetFont = 0x0031;            // result: Font* or 0
inline constexpr uint32_t kMsgGetDialogCode = 0x0087;      // result: kDialogCode* bits
inline constexpr uint32_t kMsgInitDialog = 0x0110;         // wParam: control to focus; lParam: init param
inline constexpr uint32_t kMsgWindowPosChanged = 0x0047;   // sent by programs to have controls measure again
inline constexpr uint32_t kMsgHScroll = 0x0114;
inline constexpr uint32_t kMsgVScroll = 0x0115;
// An owner-draw message (kMsgDrawItem, kMsgMeasureItem, and a list box's kMsgDeleteItem) that the control's
// parent left alone (answered 0, or left the item height 0) comes back to the control itself as kMsgReflect
// + message, with the same parameters: a control class that draws its own items handles them there.
inline constexpr uint32_t kMsgReflect = 0x2000;

// kMsgGetDialogCode answers.
inline constexpr uint32_t kDialogCodeWantArrows = 0x0001;
inline constexpr uint32_t kDialogCodeWantTab = 0x0002;
inline constexpr uint32_t kDialogCodeWantAllKeys = 0x0004;
inline constexpr uint32_t kDialogCodeWantMessage = 0x0004;
inline constexpr uint32_t kDialogCodeHasSetSel = 0x0008;
inline constexpr uint32_t kDialogCodeDefPushButton = 0x0010;
inline constexpr uint32_t kDialogCodeUndefPushButton = 0x0020;
inline constexpr uint32_t kDialogCodeRadioButton = 0x0040;
inline constexpr uint32_t kDialogCodeWantChars = 0x0080;
inline constexpr uint32_t kDialogCodeStatic = 0x0100;
inline constexpr uint32_t kDialogCodeButton = 0x2000;

// Scroll requests of kMsgVScroll / kMsgHScroll (low word of wParam).
inline constexpr int kScrollLineUp = 0;
inline constexpr int kScrollLineDown = 1;
inline constexpr int kScrollPageUp = 2;
inline constexpr int kScrollPageDown = 3;
inline constexpr int kScrollThumbPosition = 4;
inline constexpr int kScrollThumbTrack = 5;
inline constexpr int kScrollTop = 6;
inline constexpr int kScrollBottom = 7;
inline constexpr int kScrollEnd = 8;

// Command ids of the standard buttons, and what dialogs and message boxes
// return.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdAbort = 3;
inline constexpr int kIdRetry = 4;
inline constexpr int kIdIgnore = 5;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;
inline constexpr int kIdStatic = -1;  // controls that send no commands

// kMsgCommand carries (id | code << 16) in wParam.
inline constexpr WParam makeCommand(int id, int code) {
  return static_cast<WParam>((static_cast<uint32_t>(id) & 0xFFFF) |
                             ((static_cast<uint32_t>(code) & 0xFFFF) << 16));
}
inline constexpr int commandId(WParam w) { return static_cast<int>(w & 0xFFFF); }
inline constexpr int commandCode(WParam w) { return static_cast<int>((w >> 16) & 0xFFFF); }

// ---------------------------------------------------------------------------
// Owner-drawn items: kMsgMeasureItem, kMsgDrawItem, kMsgDeleteItem.

inline constexpr uint32_t kOwnerDrawMenu = 1;
inline constexpr uint32_t kOwnerDrawListBox = 2;
inline constexpr uint32_t kOwnerDrawComboBox = 3;
inline constexpr uint32_t kOwnerDrawButton = 4;
inline constexpr uint32_t kOwnerDrawStatic = 5;
inline constexpr uint32_t kOwnerDrawListView = 102;

// DrawItemInfo::action.
inline constexpr uint32_t kDrawEntire = 0x0001;
inline constexpr uint32_t kDrawSelect = 0x0002;
inline constexpr uint32_t kDrawFocus = 0x0004;
// DrawItemInfo::state.
inline constexpr uint32_t kItemSelected = 0x0001;
inline constexpr uint32_t kItemGrayed = 0x0002;
inline constexpr uint32_t kItemDisabled = 0x0004;
inline constexpr uint32_t kItemChecked = 0x0008;
inline constexpr uint32_t kItemFocus = 0x0010;
inline constexpr uint32_t kItemDefault = 0x0020;
inline constexpr uint32_t kItemComboBoxEdit = 0x1000;

struct MeasureItemInfo {
  uint32_t controlType = 0;
  uint32_t controlId = 0;
  uint32_t itemId = 0;
  uint32_t itemWidth = 0;
  uint32_t itemHeight = 0;  // the owner sets it
  uintptr_t itemData = 0;
};

struct DrawItemInfo {
  uint32_t controlType = 0;
  uint32_t controlId = 0;
  uint32_t itemId = 0;  // -1 (as unsigned) for an empty list box
  uint32_t action = 0;
  uint32_t state = 0;
  WindowId window = kNoWindow;
  DeviceContext* dc = nullptr;  // valid during the message only
  Rect rect;
  uintptr_t itemData = 0;
};

struct DeleteItemInfo {
  uint32_t controlType = 0;
  uint32_t controlId = 0;
  uint32_t itemId = 0;
  WindowId window = kNoWindow;
  uintptr_t itemData = 0;
};

// kMsgNotify's record (the start of every notification record).
struct NotifyHeader {
  WindowId from = kNoWindow;
  uintptr_t id = 0;
  int32_t code = 0;
};

// Common notification codes of kMsgNotify.
inline constexpr int32_t kNotifyClick = -2;
inline constexpr int32_t kNotifyDoubleClick = -3;
inline constexpr int32_t kNotifyReturn = -4;
inline constexpr int32_t kNotifySetFocus = -7;
inline constexpr int32_t kNotifyKillFocus = -8;

// ---------------------------------------------------------------------------
// Buttons.

inline constexpr uint32_t kButtonStylePushButton = 0x0000;
inline constexpr uint32_t kButtonStyleDefPushButton = 0x0001;
inline constexpr uint32_t kButtonStyleCheckBox = 0x0002;
inline constexpr uint32_t kButtonStyleAutoCheckBox = 0x0003;
inline constexpr uint32_t kButtonStyleRadioButton = 0x0004;
inline constexpr uint32_t kButtonStyle3State = 0x0005;
inline constexpr uint32_t kButtonStyleAuto3State = 0x0006;
inline constexpr uint32_t kButtonStyleGroupBox = 0x0007;
inline constexpr uint32_t kButtonStyleAutoRadioButton = 0x0009;
inline constexpr uint32_t kButtonStyleOwnerDraw = 0x000B;
inline constexpr uint32_t kButtonStyleTypeMask = 0x000F;
inline constexpr uint32_t kButtonStyleLeftText = 0x0020;
inline constexpr uint32_t kButtonStyleIcon = 0x0040;
inline constexpr uint32_t kButtonStyleBitmap = 0x0080;
inline constexpr uint32_t kButtonStyleLeft = 0x0100;
inline constexpr uint32_t kButtonStyleRight = 0x0200;
inline constexpr uint32_t kButtonStyleCenter = 0x0300;
inline constexpr uint32_t kButtonStyleTop = 0x0400;
inline constexpr uint32_t kButtonStyleBottom = 0x0800;
inline constexpr uint32_t kButtonStyleVCenter = 0x0C00;
inline constexpr uint32_t kButtonStylePushLike = 0x1000;
inline constexpr uint32_t kButtonStyleMultiLine = 0x2000;
inline constexpr uint32_t kButtonStyleNotify = 0x4000;
inline constexpr uint32_t kButtonStyleFlat = 0x8000;

inline constexpr uint32_t kButtonMsgGetCheck = 0x00F0;
inline constexpr uint32_t kButtonMsgSetCheck = 0x00F1;
inline constexpr uint32_t kButtonMsgGetState = 0x00F2;
inline constexpr uint32_t kButtonMsgSetState = 0x00F3;  // wParam: pushed
inline constexpr uint32_t kButtonMsgSetStyle = 0x00F4;  // wParam: style; lParam: redraw
inline constexpr uint32_t kButtonMsgClick = 0x00F5;
inline constexpr uint32_t kButtonMsgGetImage = 0x00F6;  // wParam: kImageBitmap / kImageIcon
inline constexpr uint32_t kButtonMsgSetImage = 0x00F7;  // lParam: Bitmap* or Icon*; result: the previous one

inline constexpr uint32_t kButtonUnchecked = 0x0000;
inline constexpr uint32_t kButtonChecked = 0x0001;
inline constexpr uint32_t kButtonIndeterminate = 0x0002;
inline constexpr uint32_t kButtonPushed = 0x0004;
inline constexpr uint32_t kButtonFocus = 0x0008;

inline constexpr int kButtonNotifyClicked = 0;
inline constexpr int kButtonNotifyDoubleClicked = 5;
inline constexpr int kButtonNotifySetFocus = 6;
inline constexpr int kButtonNotifyKillFocus = 7;

// Image kinds of kButtonMsgSetImage and kStaticMsgSetImage.
inline constexpr WParam kImageBitmap = 0;
inline constexpr WParam kImageIcon = 1;

// ---------------------------------------------------------------------------
// Static controls.

inline constexpr uint32_t kStaticStyleLeft = 0x0000;
inline constexpr uint32_t kStaticStyleCenter = 0x0001;
inline constexpr uint32_t kStaticStyleRight = 0x0002;
inline constexpr uint32_t kStaticStyleIcon = 0x0003;
inline constexpr uint32_t kStaticStyleBlackRect = 0x0004;
inline constexpr uint32_t kStaticStyleGrayRect = 0x0005;
inline constexpr uint32_t kStaticStyleWhiteRect = 0x0006;
inline constexpr uint32_t kStaticStyleBlackFrame = 0x0007;
inline constexpr uint32_t kStaticStyleGrayFrame = 0x0008;
inline constexpr uint32_t kStaticStyleWhiteFrame = 0x0009;
inline constexpr uint32_t kStaticStyleSimple = 0x000B;
inline constexpr uint32_t kStaticStyleLeftNoWordWrap = 0x000C;
inline constexpr uint32_t kStaticStyleOwnerDraw = 0x000D;
inline constexpr uint32_t kStaticStyleBitmap = 0x000E;
inline constexpr uint32_t kStaticStyleEtchedFrame = 0x0012;
inline constexpr uint32_t kStaticStyleTypeMask = 0x001F;
inline constexpr uint32_t kStaticStyleNoPrefix = 0x0080;
inline constexpr uint32_t kStaticStyleNotify = 0x0100;
inline constexpr uint32_t kStaticStyleCenterImage = 0x0200;
inline constexpr uint32_t kStaticStyleSunken = 0x1000;

inline constexpr uint32_t kStaticMsgSetIcon = 0x0170;  // wParam: Icon*; result: the previous one
inline constexpr uint32_t kStaticMsgGetIcon = 0x0171;
inline constexpr uint32_t kStaticMsgSetImage =
    0x0172;  // wParam: kImageBitmap/kImageIcon; lParam: Bitmap*/Icon*
inline constexpr uint32_t kStaticMsgGetImage = 0x0173;

inline constexpr int kStaticNotifyClicked = 0;
inline constexpr int kStaticNotifyDoubleClicked = 1;

// ---------------------------------------------------------------------------
// Edit controls.

inline constexpr uint32_t kEditStyleLeft = 0x0000;
inline constexpr uint32_t kEditStyleCenter = 0x0001;
inline constexpr uint32_t kEditStyleRight = 0x0002;
inline constexpr uint32_t kEditStyleMultiLine = 0x0004;
inline constexpr uint32_t kEditStyleUpperCase = 0x0008;
inline constexpr uint32_t kEditStyleLowerCase = 0x0010;
inline constexpr uint32_t kEditStylePassword = 0x0020;
inline constexpr uint32_t kEditStyleAutoVScroll = 0x0040;
inline constexpr uint32_t kEditStyleAutoHScroll = 0x0080;
inline constexpr uint32_t kEditStyleNoHideSel = 0x0100;
inline constexpr uint32_t kEditStyleReadOnly = 0x0800;
inline constexpr uint32_t kEditStyleWantReturn = 0x1000;
inline constexpr uint32_t kEditStyleNumber = 0x2000;

inline constexpr uint32_t kEditMsgGetSel =
    0x00B0;  // wParam/lParam: uint32_t* start/end; result start | end << 16
inline constexpr uint32_t kEditMsgSetSel =
    0x00B1;  // wParam start, lParam end (-1: to the end; start -1: none)
inline constexpr uint32_t kEditMsgScrollCaret = 0x00B7;
inline constexpr uint32_t kEditMsgGetModify = 0x00B8;
inline constexpr uint32_t kEditMsgSetModify = 0x00B9;
inline constexpr uint32_t kEditMsgGetLineCount = 0x00BA;
inline constexpr uint32_t kEditMsgLineIndex = 0x00BB;
inline constexpr uint32_t kEditMsgLineLength = 0x00C1;
inline constexpr uint32_t kEditMsgReplaceSel = 0x00C2;  // wParam: can undo; lParam: const char16_t*
inline constexpr uint32_t kEditMsgGetLine = 0x00C4;
inline constexpr uint32_t kEditMsgLimitText = 0x00C5;  // wParam: limit (0: the largest)
inline constexpr uint32_t kEditMsgGetFirstVisibleLine = 0x00CE;
inline constexpr uint32_t kEditMsgSetReadOnly = 0x00CF;
inline constexpr uint32_t kEditMsgSetPasswordChar = 0x00CC;  // wParam: the character, 0: none
inline constexpr uint32_t kEditMsgGetPasswordChar = 0x00D2;
inline constexpr uint32_t kEditMsgGetLimitText = 0x00D5;

inline constexpr int kEditNotifySetFocus = 0x0100;
inline constexpr int kEditNotifyKillFocus = 0x0200;
inline constexpr int kEditNotifyChange = 0x0300;
inline constexpr int kEditNotifyUpdate = 0x0400;
inline constexpr int kEditNotifyMaxText = 0x0501;

// ---------------------------------------------------------------------------
// List boxes.

inline constexpr uint32_t kListBoxStyleNotify = 0x0001;
inline constexpr uint32_t kListBoxStyleSort = 0x0002;
inline constexpr uint32_t kListBoxStyleNoRedraw = 0x0004;
inline constexpr uint32_t kListBoxStyleMultipleSel = 0x0008;
inline constexpr uint32_t kListBoxStyleOwnerDrawFixed = 0x0010;
inline constexpr uint32_t kListBoxStyleOwnerDrawVariable = 0x0020;
inline constexpr uint32_t kListBoxStyleHasStrings = 0x0040;
inline constexpr uint32_t kListBoxStyleUseTabStops = 0x0080;
inline constexpr uint32_t kListBoxStyleNoIntegralHeight = 0x0100;
inline constexpr uint32_t kListBoxStyleWantKeyboardInput = 0x0400;
inline constexpr uint32_t kListBoxStyleDisableNoScroll = 0x1000;
inline constexpr uint32_t kListBoxStyleNoSel = 0x4000;

inline constexpr uint32_t kListBoxMsgAddString = 0x0180;     // lParam: text (or item data without strings)
inline constexpr uint32_t kListBoxMsgInsertString = 0x0181;  // wParam: index (-1: the end)
inline constexpr uint32_t kListBoxMsgDeleteString = 0x0182;  // result: count left
inline constexpr uint32_t kListBoxMsgResetContent = 0x0184;
inline constexpr uint32_t kListBoxMsgSetSel = 0x0185;     // multiple selection: wParam select, lParam index
inline constexpr uint32_t kListBoxMsgSetCurSel = 0x0186;  // wParam: index (-1: none)
inline constexpr uint32_t kListBoxMsgGetSel = 0x0187;
inline constexpr uint32_t kListBoxMsgGetCurSel = 0x0188;
inline constexpr uint32_t kListBoxMsgGetText = 0x0189;  // wParam: index; lParam: char16_t* buffer
inline constexpr uint32_t kListBoxMsgGetTextLen = 0x018A;
inline constexpr uint32_t kListBoxMsgGetCount = 0x018B;
inline constexpr uint32_t kListBoxMsgSelectString = 0x018C;  // wParam: start after (-1: from the top)
inline constexpr uint32_t kListBoxMsgGetTopIndex = 0x018E;
inline constexpr uint32_t kListBoxMsgFindString = 0x018F;  // prefix, no case
inline constexpr uint32_t kListBoxMsgGetSelCount = 0x0190;
inline constexpr uint32_t kListBoxMsgSetTabStops =
    0x0192;  // wParam: count; lParam: const int32_t* dialog units
inline constexpr uint32_t kListBoxMsgSetHorizontalExtent = 0x0194;
inline constexpr uint32_t kListBoxMsgSetTopIndex = 0x0197;
inline constexpr uint32_t kListBoxMsgGetItemRect = 0x0198;  // lParam: Rect*
inline constexpr uint32_t kListBoxMsgGetItemData = 0x0199;
inline constexpr uint32_t kListBoxMsgSetItemData = 0x019A;
inline constexpr uint32_t kListBoxMsgSetCaretIndex = 0x019E;
inline constexpr uint32_t kListBoxMsgGetCaretIndex = 0x019F;
inline constexpr uint32_t kListBoxMsgSetItemHeight = 0x01A0;
inline constexpr uint32_t kListBoxMsgGetItemHeight = 0x01A1;
inline constexpr uint32_t kListBoxMsgFindStringExact = 0x01A2;
inline constexpr uint32_t kListBoxMsgItemFromPoint =
    0x01A9;  // lParam: client point; result index | outside << 16

inline constexpr LResult kListBoxError = -1;
inline constexpr LResult kListBoxErrorSpace = -2;

inline constexpr int kListBoxNotifyErrorSpace = -2;
inline constexpr int kListBoxNotifySelChange = 1;
inline constexpr int kListBoxNotifyDoubleClick = 2;
inline constexpr int kListBoxNotifySelCancel = 3;
inline constexpr int kListBoxNotifySetFocus = 4;
inline constexpr int kListBoxNotifyKillFocus = 5;

// ---------------------------------------------------------------------------
// Combo boxes.

inline constexpr uint32_t kComboStyleSimple = 0x0001;
inline constexpr uint32_t kComboStyleDropDown = 0x0002;
inline constexpr uint32_t kComboStyleDropDownList = 0x0003;
inline constexpr uint32_t kComboStyleTypeMask = 0x0003;
inline constexpr uint32_t kComboStyleOwnerDrawFixed = 0x0010;
inline constexpr uint32_t kComboStyleOwnerDrawVariable = 0x0020;
inline constexpr uint32_t kComboStyleAutoHScroll = 0x0040;
inline constexpr uint32_t kComboStyleSort = 0x0100;
inline constexpr uint32_t kComboStyleHasStrings = 0x0200;
inline constexpr uint32_t kComboStyleNoIntegralHeight = 0x0400;

inline constexpr uint32_t kComboMsgAddString = 0x0143;
inline constexpr uint32_t kComboMsgDeleteString = 0x0144;
inline constexpr uint32_t kComboMsgGetCount = 0x0146;
inline constexpr uint32_t kComboMsgGetCurSel = 0x0147;
inline constexpr uint32_t kComboMsgGetLBText = 0x0148;  // wParam: index; lParam: char16_t* buffer
inline constexpr uint32_t kComboMsgGetLBTextLen = 0x0149;
inline constexpr uint32_t kComboMsgInsertString = 0x014A;
inline constexpr uint32_t kComboMsgResetContent = 0x014B;
inline constexpr uint32_t kComboMsgFindString = 0x014C;
inline constexpr uint32_t kComboMsgSelectString = 0x014D;
inline constexpr uint32_t kComboMsgSetCurSel = 0x014E;
inline constexpr uint32_t kComboMsgShowDropDown = 0x014F;  // wParam: show
inline constexpr uint32_t kComboMsgGetItemData = 0x0150;
inline constexpr uint32_t kComboMsgSetItemData = 0x0151;
inline constexpr uint32_t kComboMsgGetDroppedControlRect = 0x0152;  // lParam: Rect* (screen)
inline constexpr uint32_t kComboMsgSetItemHeight = 0x0153;          // wParam -1: the selection field
inline constexpr uint32_t kComboMsgGetItemHeight = 0x0154;
inline constexpr uint32_t kComboMsgGetDroppedState = 0x0157;
inline constexpr uint32_t kComboMsgFindStringExact = 0x0158;

inline constexpr LResult kComboError = -1;
inline constexpr LResult kComboErrorSpace = -2;

inline constexpr int kComboNotifyErrorSpace = -1;
inline constexpr int kComboNotifySelChange = 1;
inline constexpr int kComboNotifyDoubleClick = 2;
inline constexpr int kComboNotifySetFocus = 3;
inline constexpr int kComboNotifyKillFocus = 4;
inline constexpr int kComboNotifyDropDown = 7;
inline constexpr int kComboNotifyCloseUp = 8;
inline constexpr int kComboNotifySelEndOk = 9;
inline constexpr int kComboNotifySelEndCancel = 10;

// ---------------------------------------------------------------------------
// Header controls (the column titles of a list view).

inline constexpr uint32_t kHeaderStyleButtons = 0x0002;
inline constexpr uint32_t kHeaderStyleHotTrack = 0x0004;
inline constexpr uint32_t kHeaderStyleHidden = 0x0008;
inline constexpr uint32_t kHeaderStyleDragDrop = 0x0040;
inline constexpr uint32_t kHeaderStyleFullDrag = 0x0080;

inline constexpr uint32_t kHeaderMsgGetItemCount = 0x1200;
inline constexpr uint32_t kHeaderMsgDeleteItem = 0x1202;
inline constexpr uint32_t kHeaderMsgGetItemRect = 0x1207;  // wParam: index; lParam: Rect*
inline constexpr uint32_t kHeaderMsgInsertItem = 0x120A;   // wParam: index; lParam: const HeaderItem*
inline constexpr uint32_t kHeaderMsgGetItem = 0x120B;      // wParam: index; lParam: HeaderItem*
inline constexpr uint32_t kHeaderMsgSetItem = 0x120C;

inline constexpr uint32_t kHeaderItemWidth = 0x0001;
inline constexpr uint32_t kHeaderItemText = 0x0002;
inline constexpr uint32_t kHeaderItemFormat = 0x0004;
inline constexpr uint32_t kHeaderItemParam = 0x0008;

inline constexpr int kHeaderFormatLeft = 0;
inline constexpr int kHeaderFormatRight = 1;
inline constexpr int kHeaderFormatCenter = 2;

struct HeaderItem {
  uint32_t mask = 0;
  int width = 0;
  char16_t* text = nullptr;  // in: zero-terminated; out: buffer of textMax characters
  int textMax = 0;
  int format = kHeaderFormatLeft;
  LParam param = 0;
};

// kMsgNotify codes from a header to its parent.
inline constexpr int32_t kHeaderNotifyItemChanging = -320;
inline constexpr int32_t kHeaderNotifyItemChanged = -321;
inline constexpr int32_t kHeaderNotifyItemClick = -322;

struct HeaderNotify {
  NotifyHeader header;
  int item = -1;
  int button = 0;
  const HeaderItem* itemInfo = nullptr;
};

// ---------------------------------------------------------------------------
// List views (report mode).

inline constexpr uint32_t kListViewStyleIcon = 0x0000;
inline constexpr uint32_t kListViewStyleReport = 0x0001;
inline constexpr uint32_t kListViewStyleSmallIcon = 0x0002;
inline constexpr uint32_t kListViewStyleList = 0x0003;
inline constexpr uint32_t kListViewStyleTypeMask = 0x0003;
inline constexpr uint32_t kListViewStyleSingleSel = 0x0004;
inline constexpr uint32_t kListViewStyleShowSelAlways = 0x0008;
inline constexpr uint32_t kListViewStyleSortAscending = 0x0010;
inline constexpr uint32_t kListViewStyleSortDescending = 0x0020;
inline constexpr uint32_t kListViewStyleOwnerDrawFixed = 0x0400;
inline constexpr uint32_t kListViewStyleNoColumnHeader = 0x4000;
inline constexpr uint32_t kListViewStyleNoSortHeader = 0x8000;

inline constexpr uint32_t kListViewExStyleGridLines = 0x0001;
inline constexpr uint32_t kListViewExStyleFullRowSelect = 0x0020;

inline constexpr uint32_t kListViewMsgGetBkColor = 0x1000;
inline constexpr uint32_t kListViewMsgSetBkColor = 0x1001;
inline constexpr uint32_t kListViewMsgGetItemCount = 0x1004;
inline constexpr uint32_t kListViewMsgDeleteItem = 0x1008;
inline constexpr uint32_t kListViewMsgDeleteAllItems = 0x1009;
inline constexpr uint32_t kListViewMsgGetNextItem = 0x100C;  // wParam: start (-1); lParam: kListViewNext*
inline constexpr uint32_t kListViewMsgGetItemRect =
    0x100E;  // wParam: index; lParam: Rect* (left: kListViewRect*)
inline constexpr uint32_t kListViewMsgHitTest = 0x1012;        // lParam: ListViewHitTest*
inline constexpr uint32_t kListViewMsgEnsureVisible = 0x1013;  // wParam: index; lParam: partial ok
inline constexpr uint32_t kListViewMsgScroll = 0x1014;         // wParam dx, lParam dy (pixels)
inline constexpr uint32_t kListViewMsgRedrawItems = 0x1015;
inline constexpr uint32_t kListViewMsgDeleteColumn = 0x101C;
inline constexpr uint32_t kListViewMsgGetColumnWidth = 0x101D;
inline constexpr uint32_t kListViewMsgSetColumnWidth = 0x101E;
inline constexpr uint32_t kListViewMsgGetHeader = 0x101F;
inline constexpr uint32_t kListViewMsgGetTopIndex = 0x1027;
inline constexpr uint32_t kListViewMsgGetCountPerPage = 0x1028;
inline constexpr uint32_t kListViewMsgSetItemState =
    0x102B;  // wParam: index (-1: all); lParam: ListViewItem*
inline constexpr uint32_t kListViewMsgGetItemState = 0x102C;  // wParam: index; lParam: mask
inline constexpr uint32_t kListViewMsgSetExtendedStyle = 0x1036;
inline constexpr uint32_t kListViewMsgGetSubItemRect = 0x1038;
inline constexpr uint32_t kListViewMsgGetItem = 0x104B;  // lParam: ListViewItem*
inline constexpr uint32_t kListViewMsgSetItem = 0x104C;
inline constexpr uint32_t kListViewMsgInsertItem =
    0x104D;                                                // lParam: const ListViewItem*; result: index or -1
inline constexpr uint32_t kListViewMsgGetColumn = 0x105F;  // wParam: column; lParam: ListViewColumn*
inline constexpr uint32_t kListViewMsgSetColumn = 0x1060;
inline constexpr uint32_t kListViewMsgInsertColumn = 0x1061;  // wParam: column; lParam: const ListViewColumn*
inline constexpr uint32_t kListViewMsgGetItemText =
    0x1073;  // wParam: index; lParam: ListViewItem* (subItem, text)
inline constexpr uint32_t kListViewMsgSetItemText = 0x1074;

inline constexpr uint32_t kListViewItemText = 0x0001;
inline constexpr uint32_t kListViewItemImage = 0x0002;
inline constexpr uint32_t kListViewItemParam = 0x0004;
inline constexpr uint32_t kListViewItemState = 0x0008;

inline constexpr uint32_t kListViewStateFocused = 0x0001;
inline constexpr uint32_t kListViewStateSelected = 0x0002;
inline constexpr uint32_t kListViewStateCut = 0x0004;
inline constexpr uint32_t kListViewStateDropHilited = 0x0008;

inline constexpr uint32_t kListViewNextAll = 0x0000;
inline constexpr uint32_t kListViewNextFocused = 0x0001;
inline constexpr uint32_t kListViewNextSelected = 0x0002;
inline constexpr uint32_t kListViewNextAbove = 0x0100;
inline constexpr uint32_t kListViewNextBelow = 0x0200;

inline constexpr int kListViewRectBounds = 0;
inline constexpr int kListViewRectIcon = 1;
inline constexpr int kListViewRectLabel = 2;
inline constexpr int kListViewRectSelectBounds = 3;

inline constexpr uint32_t kListViewColumnFormat = 0x0001;
inline constexpr uint32_t kListViewColumnWidth = 0x0002;
inline constexpr uint32_t kListViewColumnText = 0x0004;
inline constexpr uint32_t kListViewColumnSubItem = 0x0008;

inline constexpr int kListViewColumnLeft = 0;
inline constexpr int kListViewColumnRight = 1;
inline constexpr int kListViewColumnCenter = 2;

struct ListViewItem {
  uint32_t mask = 0;
  int item = 0;
  int subItem = 0;
  uint32_t state = 0;
  uint32_t stateMask = 0;
  char16_t* text = nullptr;  // in: zero-terminated; out: buffer of textMax characters
  int textMax = 0;
  int image = 0;
  LParam param = 0;
};

struct ListViewColumn {
  uint32_t mask = 0;
  int format = kListViewColumnLeft;
  int width = 0;
  char16_t* text = nullptr;
  int textMax = 0;
  int subItem = 0;
};

inline constexpr uint32_t kListViewHitNowhere = 0x0001;
inline constexpr uint32_t kListViewHitOnItem = 0x000E;
inline constexpr uint32_t kListViewHitAbove = 0x0008 << 4;
inline constexpr uint32_t kListViewHitBelow = 0x0010 << 4;

struct ListViewHitTest {
  Point point;         // in: client point
  uint32_t flags = 0;  // out
  int item = -1;       // out
  int subItem = -1;    // out
};

inline constexpr int32_t kListViewNotifyItemChanging = -100;
inline constexpr int32_t kListViewNotifyItemChanged = -101;
inline constexpr int32_t kListViewNotifyInsertItem = -102;
inline constexpr int32_t kListViewNotifyDeleteItem = -103;
inline constexpr int32_t kListViewNotifyDeleteAllItems = -104;
inline constexpr int32_t kListViewNotifyColumnClick = -108;
inline constexpr int32_t kListViewNotifyKeyDown = -155;

struct ListViewNotify {
  NotifyHeader header;
  int item = -1;
  int subItem = 0;
  uint32_t newState = 0;
  uint32_t oldState = 0;
  uint32_t changed = 0;  // kListViewItem* bits that changed
  Point point;
  LParam param = 0;
};

struct ListViewKeyDown {
  NotifyHeader header;
  uint16_t key = 0;
  uint32_t flags = 0;
};

// ---------------------------------------------------------------------------
// Progress bars.

inline constexpr uint32_t kProgressStyleSmooth = 0x0001;
inline constexpr uint32_t kProgressStyleVertical = 0x0004;

inline constexpr uint32_t kProgressMsgSetRange = 0x0401;  // lParam: low | high << 16; result: previous
inline constexpr uint32_t kProgressMsgSetPos = 0x0402;    // result: previous position
inline constexpr uint32_t kProgressMsgDeltaPos = 0x0403;
inline constexpr uint32_t kProgressMsgSetStep = 0x0404;
inline constexpr uint32_t kProgressMsgStepIt = 0x0405;
inline constexpr uint32_t kProgressMsgSetRange32 = 0x0406;  // wParam low, lParam high
inline constexpr uint32_t kProgressMsgGetRange = 0x0407;    // wParam: true low, false high
inline constexpr uint32_t kProgressMsgGetPos = 0x0408;
inline constexpr uint32_t kProgressMsgSetBarColor = 0x0409;

// ---------------------------------------------------------------------------
// Date and time pickers.

inline constexpr uint32_t kDateTimeStyleUpDown = 0x0001;
inline constexpr uint32_t kDateTimeStyleShowNone = 0x0002;
inline constexpr uint32_t kDateTimeStyleShortDate = 0x0000;
inline constexpr uint32_t kDateTimeStyleLongDate = 0x0004;
inline constexpr uint32_t kDateTimeStyleTime = 0x0009;
inline constexpr uint32_t kDateTimeStyleFormatMask = 0x000D;
inline constexpr uint32_t kDateTimeStyleRightAlign = 0x0020;

inline constexpr uint32_t kDateTimeMsgGetSystemTime = 0x1001;  // lParam: SystemTime*; result: kDateTime*
inline constexpr uint32_t kDateTimeMsgSetSystemTime =
    0x1002;                                                // wParam: kDateTime*; lParam: const SystemTime*
inline constexpr uint32_t kDateTimeMsgGetRange = 0x1003;   // lParam: SystemTime[2]
inline constexpr uint32_t kDateTimeMsgSetRange = 0x1004;   // wParam: 1 minimum, 2 maximum
inline constexpr uint32_t kDateTimeMsgSetFormat = 0x1032;  // lParam: const char16_t* (null: the style's)

inline constexpr LResult kDateTimeError = -1;
inline constexpr LResult kDateTimeValid = 0;
inline constexpr LResult kDateTimeNone = 1;

inline constexpr int32_t kDateTimeNotifyChange = -759;

// The calendar record of date and time messages is SystemTime of
// platform/time/clock.h.
struct DateTimeChange {
  NotifyHeader header;
  uint32_t flags = 0;  // kDateTimeValid or kDateTimeNone
  SystemTime time;
};

// ---------------------------------------------------------------------------
// Dialogs.

inline constexpr uint32_t kDialogStyleSetFont = 0x0040;
inline constexpr uint32_t kDialogStyleModalFrame = 0x0080;
inline constexpr uint32_t kDialogStyleCenter = 0x0800;

inline constexpr uint32_t kDialogMsgGetDefId = 0x0400;  // result: id | 0x534B << 16, or 0
inline constexpr uint32_t kDialogMsgSetDefId = 0x0401;  // wParam: id
inline constexpr uint32_t kDialogHasDefId = 0x534B;

// ---------------------------------------------------------------------------
// Menus.

inline constexpr uint32_t kMenuItemGrayed = 0x0001;
inline constexpr uint32_t kMenuItemDisabled = 0x0002;
inline constexpr uint32_t kMenuItemChecked = 0x0008;
inline constexpr uint32_t kMenuItemPopup = 0x0010;
inline constexpr uint32_t kMenuItemSeparator = 0x0800;

}  // namespace platform
