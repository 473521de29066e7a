/*
 * Runs the dialogs that inspect tags and the one that sets driver logging, as combo-box lists
 * whose selection decides what the other controls show. In the tag dialogs a selection change sets
 * the current tag and field code, fills the details, brings the matching control group to the
 * anchor and updates the value, which a timer then keeps fresh. Entered values go from a modal
 * keypad to the host, not into the tag. The tag dialogs fill their lists before the base class
 * starts the timer. The driver dialog collects edits in its members and hands them to its host on
 * Apply or OK.
 */
#include "hmi/dialogs/tag_dialogs.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <utility>

#include "hmi/base/text_compare.h"
#include "hmi/dialogs/entry_validation.h"
#include "hmi/dialogs/keypads.h"
#include "hmi/tags/reference_text.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "hmi/users/user_list.h"
#include "platform/controls/control_constants.h"
#include "platform/controls/dialog.h"

namespace hmi {

namespace tag_dialogs_detail {

using platform::WindowId;

// Kinds fold onto the groups modulo this count, so kind 5 would use group 1.
constexpr int kGroupCount = 4;
// The entry buffer of a text value, the terminating zero included.
constexpr int32_t kEntryBufferChars = 256;
// Half the dialog base units: a shown group's first control sits this far right of and below the anchor.
constexpr int kHalfBaseUnitX = 4;
constexpr int kHalfBaseUnitY = 8;

std::u16string LibraryText(uint32_t id) { return DialogLibraryText(id); }

// Group 2, row 0, column 1 gives 9000 + 200 + 0 + 1 = 9201, which is kTagDeviceName. The fixed
// kTagAddressPart and kTagDevice ids are positions in this same grid, so they must change together
// with the formula.
int ControlOf(int32_t group, int row, int column) { return kTagAddress + 100 * group + 50 * row + column; }

void SetText(WindowId dialog, int id, std::u16string_view text) { platform::setDlgItemText(dialog, id, text); }

// A control that the dialog's template does not have is passed over, so callers need not check for
// it first.
void EnableControl(WindowId dialog, int id, bool enable) {
  const WindowId control = platform::getDlgItem(dialog, id);
  if (control != platform::kNoWindow) platform::enableWindow(control, enable);
}

// The device name and the point address of a device tag: the I/O link's, else the tag file's
// "device,item", else (once the driver host's tables are built, the tag keeps only its device name) the
// device name and the tables' item.
void DeviceAddress(const CTag& tag, ITagDialogHost* host, std::u16string* device, std::u16string* item) {
  if (const CTagIoLink* link = tag.GetIoLink()) {
    *device = link->deviceName;
    *item = link->item;
    return;
  }
  // Only the first comma separates: "Dev,4,1" gives the device "Dev" and the item "4,1". Without a
  // comma, substr gets npos and the whole address is the device name.
  const std::u16string_view address(tag.GetAddress());
  const size_t comma = address.find(u',');
  device->assign(address.substr(0, comma));
  if (comma != address.npos) {
    item->assign(address.substr(comma + 1));
  } else {
    *item = host ? host->DeviceItem(tag.GetId()) : std::u16string();
  }
}

}  // namespace tag_dialogs_detail

using namespace tag_dialogs_detail;

// The tests climb through the code ranges and check only upper bounds, so they depend on the
// constants' order: value, suffixes, bits, bytes, words. For example kFieldFirstByte + 3 passes
// the first three tests, stops at the fourth and gives ".b[03]".
std::u16string FieldReferenceText(int32_t fieldCode) {
  if (fieldCode <= kFieldValue) return {};
  if (fieldCode <= kFieldRangeError) {
    // The database's table of suffixes; made once and kept to the end of the program.
    static const CTagDatabase* const names = new CTagDatabase();
    // A code without a name in the table gives an empty text, the same as the plain value.
    const char16_t* suffix = names->GetSubFieldName(fieldCode);
    return suffix ? u":" + std::u16string(suffix) : std::u16string();
  }
  if (fieldCode < kFieldFirstByte) return u":" + ZeroFilled(fieldCode - kFieldFirstBit, 2);
  if (fieldCode < kFieldFirstWord) return u".b[" + ZeroFilled(fieldCode - kFieldFirstByte, 2) + u"]";
  return u".w[" + ZeroFilled(fieldCode - kFieldFirstWord, 2) + u"]";
}

// ---- CTagDetailDialog

CTagDetailDialog::CTagDetailDialog(platform::WindowId owner, uint32_t templateId, int32_t titleTextId,
                                   CTagDatabase* tags, ITagDialogHost* host, uint32_t refreshMs)
    : CRuntimeDialog(owner, templateId, titleTextId), tags_(tags), host_(host), refreshMs_(refreshMs) {}

CTagDetailDialog::~CTagDetailDialog() = default;

// The derived dialogs call this after filling their lists and setting selection_, so the first
// tick finds them ready. timer_ records whether the timer really started, which OnCancel needs to
// know.
bool CTagDetailDialog::OnInitDialog() {
  timer_ = platform::setTimer(GetSafeHwnd(), kTagRefreshTimer, refreshMs_) != 0;
  return CRuntimeDialog::OnInitDialog();
}

// Stops the timer before the base class ends the dialog. Clearing timer_ makes a second call skip
// the stop.
void CTagDetailDialog::OnCancel() {
  if (timer_) platform::killTimer(GetSafeHwnd(), kTagRefreshTimer);
  timer_ = false;
  CRuntimeDialog::OnCancel();
}

bool CTagDetailDialog::OnMessage(uint32_t message, platform::WParam wParam, platform::LParam lParam,
                                 platform::LResult* result) {
  // Ticks that arrive while EnterValue has a keypad open are consumed without touching the value;
  // the next tick after it closes refreshes again.
  if (message == platform::kMsgTimer && wParam == kTagRefreshTimer) {
    if (!busy_) RefreshValue();
    *result = 0;
    return true;
  }
  // Closing the window takes the same way out as Cancel, so the timer is stopped here too.
  if (message == platform::kMsgClose) {
    OnCancel();
    *result = 0;
    return true;
  }
  return CRuntimeDialog::OnMessage(message, wParam, lParam, result);
}

// Follows an alias one step only. An alias without a target stands for itself, so the result is
// null only when there is no current tag; CPointSelectDialog::ShowTag relies on this when it uses
// the result unchecked.
CTag* CTagDetailDialog::ShownTag() const {
  if (current_ == nullptr) return nullptr;
  if (current_->GetKind() == kTagKindAlias && current_->GetAliasTarget() != nullptr) return current_->GetAliasTarget();
  return current_;
}

// For an alias the two tags are mixed on purpose of display: description, data type and address
// come from the target, while kind and status come from the alias itself. The address branch is
// therefore chosen by the target's kind.
void CTagDetailDialog::ShowDetails() {
  const WindowId dialog = GetSafeHwnd();
  CTag* shown = ShownTag();
  if (shown == nullptr) return;
  SetText(dialog, kTagDescription, shown->GetDescription());
  SetText(dialog, kTagDataTypeText, LibraryText(kTextDataTypeBase + shown->GetDataType()));
  SetText(dialog, kTagKindText, LibraryText(kTextKindBase + current_->GetKind()));
  SetText(dialog, kTagStatusText, LibraryText(kTextStatusBase + current_->GetStatus()));
  switch (shown->GetKind()) {
    case kTagKindMemory:
    case kTagKindRemote:
      SetText(dialog, kTagAddress, shown->GetAddress());
      break;
    case kTagKindLocal: {
      const std::u16string_view address(shown->GetAddress());
      size_t from = 0;
      // Puts up to three comma-separated parts into consecutive controls from 9101. Allowing from
      // == size() matters for a trailing comma: "x," writes "x" to the first control and an empty
      // text to the second. Anything after a third comma is not shown.
      for (int part = 0; part < 3 && from <= address.size(); ++part) {
        const size_t comma = address.find(u',', from);
        SetText(dialog, kTagAddressPart1 + part, address.substr(from, comma == address.npos ? address.npos : comma - from));
        if (comma == address.npos) break;
        from = comma + 1;
      }
      break;
    }
    case kTagKindDevice: {
      std::u16string device;
      std::u16string item;
      DeviceAddress(*shown, host_, &device, &item);
      // The name that automatic devices share is shown as a blank, whatever its letter case.
      SetText(dialog, kTagDeviceName, EqualNoCase(device, kAutoDeviceName) ? std::u16string() : device);
      SetText(dialog, kTagDeviceItem, item);
      SetText(dialog, kTagDeviceTagName, shown->GetName());
      break;
    }
    default:
      break;  // an alias without a target shows no address
  }
}

// Moves are relative to where each control stands now, so a group moved by (-x, -y) returns to its
// place only when moved by exactly (x, y). windowRect gives screen coordinates, hence the
// conversion to the dialog's client area before positioning. Grid positions without a control are
// skipped.
void CTagDetailDialog::MoveGroup(int32_t group, int dx, int dy, bool show) {
  const WindowId dialog = GetSafeHwnd();
  for (int row = 0; row < 2; ++row) {
    for (int column = 0; column < 10; ++column) {
      const WindowId control = platform::getDlgItem(dialog, ControlOf(group, row, column));
      if (control == platform::kNoWindow) continue;
      const platform::Rect r = platform::windowRect(control);
      const platform::Point p = platform::screenToClient(dialog, platform::Point{r.left + dx, r.top + dy});
      platform::setWindowPos(control, platform::kNoWindow, p.x, p.y, 0, 0,
                             platform::kPosNoSize | platform::kPosNoZOrder);
      platform::showWindow(control, show ? platform::kShow : platform::kShowHide);
    }
  }
}

// Returning early for the group already shown keeps it from being moved and redrawn on every
// selection. A negative kind hides the groups and shows none.
void CTagDetailDialog::ShowKindGroup(int32_t kind) {
  const int32_t group = kind < 0 ? -1 : kind % kGroupCount;
  if (group == shownGroup_ && shownGroup_ >= 0) return;
  const WindowId dialog = GetSafeHwnd();
  // Every group starts hidden; the one shown before goes back to its place.
  if (shownGroup_ >= 0) {
    // This has to run before the offsets are computed anew below, because they are still the ones
    // with which the old group was moved to the anchor.
    MoveGroup(shownGroup_, offsetX_, offsetY_, false);
  } else {
    for (int32_t g = 0; g < kGroupCount; ++g) MoveGroup(g, 0, 0, false);
  }
  shownGroup_ = group;
  if (group >= 0) {
    const WindowId first = platform::getDlgItem(dialog, ControlOf(group, 0, 0));
    const WindowId anchor = platform::getDlgItem(dialog, kTagGroupAnchor);
    if (first != platform::kNoWindow && anchor != platform::kNoWindow) {
      const platform::Rect f = platform::windowRect(first);
      const platform::Rect a = platform::windowRect(anchor);
      // With the first control at left 300, top 200 and the anchor at left 20, top 50, the offsets
      // are 300 - 20 - 4 = 276 and 200 - 50 - 8 - 1 = 141. Moving by their negatives puts the
      // control at 24, 59, just inside the anchor's corner, and the rest of the group keeps its
      // layout around it.
      offsetX_ = f.left - a.left - kHalfBaseUnitX;
      offsetY_ = f.top - a.top - kHalfBaseUnitY - 1;
    } else {
      // With no first control or no anchor to measure from, the group is shown where the template
      // put it; zero offsets also make the later move back harmless.
      offsetX_ = offsetY_ = 0;
    }
    MoveGroup(group, -offsetX_, -offsetY_, true);
  }
  const WindowId anchor = platform::getDlgItem(dialog, kTagGroupAnchor);
  if (anchor != platform::kNoWindow) platform::invalidateRect(anchor, nullptr, true);
}

// Runs on each free timer tick, after a selection and after an entry. It rewrites only what can
// change while the same tag stays selected. A text tag shows its text whatever the field code is.
void CTagDetailDialog::RefreshValue() {
  const WindowId dialog = GetSafeHwnd();
  if (selection_ < 0 || current_ == nullptr) return;
  if (current_->GetDataType() == kTagTypeText) {
    SetText(dialog, kTagValue, current_->GetText());
  } else {
    SetDlgItemDouble(dialog, kTagValue, current_->GetValue(fieldCode_));
  }
  if (current_->GetKind() == kTagKindAlias && current_->GetAliasTarget() != nullptr)
    SetText(dialog, kTagAddress, current_->GetAliasTarget()->GetName());
  SetText(dialog, kTagStatusText, LibraryText(kTextStatusBase + current_->GetStatus()));
}

// Read-only protects the value itself but not the sub-fields: on a read-only numeric tag, a
// sub-field that is not display-only may still be set. Text tags allow only the value. For an
// alias the target's properties decide.
bool CTagDetailDialog::MaySetValue(int32_t fieldCode) const {
  const CTag* shown = ShownTag();
  if (!CanCurrentUserWriteValues() || shown == nullptr) return false;
  if (shown->IsReadOnly() && fieldCode == kFieldValue) return false;
  if (fieldCode != kFieldValue && (shown->GetDataType() == kTagTypeText || IsDisplayOnlyField(fieldCode)))
    return false;
  return true;
}

// The data type and field code choose the keypad: on/off for a digital value, numeric for the
// other fields of a digital tag and for all fields of other non-text tags, alphanumeric for a text
// value. A sub-field of a text tag opens none. The host is called only when the keypad returns 1.
void CTagDetailDialog::EnterValue(int32_t tagId, int32_t fieldCode) {
  if (current_ == nullptr || host_ == nullptr) return;
  // Holds off the timer's refresh while the keypad is open, and must be cleared on every way out
  // below, or the value would stop updating.
  busy_ = true;
  const WindowId dialog = GetSafeHwnd();
  const std::u16string name(current_->GetName());
  const int32_t type = current_->GetDataType();
  if (type == kTagTypeDigital && fieldCode == kFieldValue) {
    double value = current_->GetValue(kFieldValue);
    CBooleanEntryDialog entry(dialog, name.c_str(), nullptr, nullptr, &value);
    if (entry.DoModal() == 1) host_->WriteDigital(tagId, kFieldValue, value != 0 ? 1 : 0);
  } else if (type != kTagTypeText) {
    double value = current_->GetValue(fieldCode);
    double minimum = kNoLowerLimit;
    double maximum = kNoUpperLimit;
    // Integer tags replace the open limits by a 32-bit range, signed unless the conversion kind is
    // 6. The field code is not considered, so sub-fields of an integer tag get the same limits.
    if (current_->IsInteger()) {
      const bool isUnsigned = current_->GetConversionKind() == 6;
      minimum = isUnsigned ? 0.0 : -2147483648.0;
      maximum = isUnsigned ? 4294967295.0 : 2147483647.0;
    }
    const std::u16string caption = name + FieldReferenceText(fieldCode);
    CNumericKeypadDialog entry(dialog, caption.c_str(), &value, minimum, maximum, 0);
    if (entry.DoModal() == 1) host_->WriteAnalog(tagId, fieldCode, value);
  } else if (fieldCode == kFieldValue) {
    // The entry buffer holds at most 255 characters and its zero, whatever the tag's length.
    std::array<char16_t, kEntryBufferChars> buffer{};
    const std::u16string_view text(current_->GetText());
    // At most 255 characters are copied into the zero-filled array, so the last element stays zero
    // and the text is terminated even when cut.
    const size_t copied = std::min(text.size(), buffer.size() - 1);
    std::copy_n(text.data(), copied, buffer.data());
    // The size includes the terminating zero: a tag length of 20 gives 21, a length of 300 is held
    // to 256, and the keypad is given at least 1.
    const int32_t size = std::min(current_->GetStringLength() + 1, kEntryBufferChars);
    CAlphaKeypadDialog entry(dialog, name.c_str(), buffer.data(), std::max(1, size));
    if (entry.DoModal() == 1) host_->WriteText(tagId, kFieldValue, buffer.data());
  }
  busy_ = false;
  // Shows the current value at once instead of waiting for the next tick.
  RefreshValue();
}

// ---- CTagStatusDialog

CTagStatusDialog::CTagStatusDialog(platform::WindowId owner, CTagDatabase* tags, ITagDialogHost* host)
    : CTagDetailDialog(owner, kTagStatusTemplate, kTagStatusTitle, tags, host, 1000) {}

bool CTagStatusDialog::OnInitDialog() {
  const WindowId dialog = GetSafeHwnd();
  current_ = nullptr;
  selection_ = 0;
  const int32_t count = tags_ ? tags_->GetCount() : 0;
  // Names go in by ascending id because ShowTag takes the list position as the tag id. Leaving a
  // tag out, or a list that sorts its entries, would make the dialog show and write the wrong tag.
  for (int32_t id = 0; id < count; ++id) {
    const std::u16string name(tags_->GetTag(id)->GetName());
    platform::sendDlgItemMessage(dialog, kTagList, platform::kComboMsgAddString, 0,
                                 reinterpret_cast<platform::LParam>(name.c_str()));
  }
  if (count > 0) {
    platform::sendDlgItemMessage(dialog, kTagList, platform::kComboMsgSetCurSel, 0);
  } else {
    selection_ = -1;
  }
  // Here too the position is the field code, starting with an empty entry for the value itself.
  // The list ends at kFieldRangeError, so single bits, bytes and words are not offered.
  for (int32_t code = 0; code <= kFieldRangeError; ++code) {
    const std::u16string text = FieldReferenceText(code);
    platform::sendDlgItemMessage(dialog, kTagSubField, platform::kComboMsgAddString, 0,
                                 reinterpret_cast<platform::LParam>(text.c_str()));
  }
  platform::sendDlgItemMessage(dialog, kTagSubField, platform::kComboMsgSetCurSel, 0);
  const bool result = CTagDetailDialog::OnInitDialog();
  // As the first call it hides all groups and places group 0 at the anchor; ShowTag then changes
  // to the selected tag's group. In a project without tags group 0 stays.
  ShowKindGroup(0);
  ShowTag();
  return result;
}

bool CTagStatusDialog::OnCommand(int id, int notifyCode, platform::WindowId control) {
  if (id == kTagSetValue) {
    if (selection_ >= 0 && current_ != nullptr) EnterValue(selection_, fieldCode_);
    return true;
  }
  if ((id == kTagList || id == kTagSubField) && notifyCode == platform::kComboNotifySelChange) {
    // Changing the sub-field while no tag is selected leaves the display as it is.
    if (platform::sendDlgItemMessage(GetSafeHwnd(), kTagList, platform::kComboMsgGetCurSel) >= 0) ShowTag();
    return true;
  }
  if (id == kTagScanSwitch) {
    OnScanSwitch();
    return true;
  }
  return CTagDetailDialog::OnCommand(id, notifyCode, control);
}

// The selection, field code and current tag must be set first, since all the calls after them read
// these members. A missing sub-field selection comes back negative and counts as 0, the value
// itself.
void CTagStatusDialog::ShowTag() {
  const WindowId dialog = GetSafeHwnd();
  selection_ = static_cast<int32_t>(platform::sendDlgItemMessage(dialog, kTagList, platform::kComboMsgGetCurSel));
  fieldCode_ = std::max<int32_t>(
      0, static_cast<int32_t>(platform::sendDlgItemMessage(dialog, kTagSubField, platform::kComboMsgGetCurSel)));
  current_ = tags_ && selection_ >= 0 ? tags_->GetTag(selection_) : nullptr;
  ShowDetails();
  UpdateSetButton();
  UpdateScanSwitch();
  const CTag* shown = ShownTag();
  ShowKindGroup(shown ? shown->GetKind() : 0);
  RefreshValue();
}

void CTagStatusDialog::UpdateSetButton() { EnableControl(GetSafeHwnd(), kTagSetValue, MaySetValue(fieldCode_)); }

void CTagStatusDialog::UpdateScanSwitch() {
  const WindowId dialog = GetSafeHwnd();
  const WindowId box = platform::getDlgItem(dialog, kTagScanSwitch);
  if (box == platform::kNoWindow) return;
  CTag* shown = ShownTag();
  const CTagIoLink* link = shown ? shown->GetIoLink() : nullptr;
  // The switch appears only for a device tag that has an I/O link to a server other than the
  // integrated OPC one.
  if (shown == nullptr || shown->GetKind() != kTagKindDevice || link == nullptr ||
      EqualNoCase(link->serverId, kIntegratedOpcServer)) {
    platform::showWindow(box, platform::kShowHide);
    return;
  }
  platform::showWindow(box, platform::kShow);
  const int32_t entry = host_ ? host_->PointScanEntry(selection_) : -1;
  // Only an entry of 0 means that scanning is off. With -1, no entry or no host, the point counts
  // as scanned and the box is ticked.
  if (entry != 0) {
    platform::checkDlgButton(dialog, kTagScanSwitch, platform::kButtonChecked);
  } else {
    platform::checkDlgButton(dialog, kTagScanSwitch, 0);
    // ShowTag refreshes the status text after this call, so the new status is already the one
    // displayed.
    shown->SetStatus(kTagStatusUnavailable);
  }
}

void CTagStatusDialog::OnScanSwitch() {
  const WindowId dialog = GetSafeHwnd();
  // The box has already changed when the command arrives, so its state is what the operator wants,
  // not what is in force.
  const bool checked = platform::isDlgButtonChecked(dialog, kTagScanSwitch) != 0;
  current_ = tags_ && selection_ >= 0 ? tags_->GetTag(selection_) : nullptr;
  if (current_ == nullptr || current_->GetKind() != kTagKindDevice || current_->GetIoLink() == nullptr ||
      host_ == nullptr)
    return;
  if (host_->SetPointScan(*current_->GetIoLink(), selection_, checked)) {
    host_->NotifyPointScan(selection_, checked ? 1 : 0);
  } else {
    // The host refused, so the box goes back to the state it had before the click.
    platform::checkDlgButton(dialog, kTagScanSwitch, checked ? 0 : platform::kButtonChecked);
  }
}

// ---- CPointSelectDialog

CPointSelectDialog::CPointSelectDialog(platform::WindowId owner, CTagDatabase* tags, ITagDialogHost* host,
                                       std::vector<TagReference> references)
    : CTagDetailDialog(owner, kPointSelectTemplate, kPointSelectTitle, tags, host, 500),
      references_(std::move(references)) {}

bool CPointSelectDialog::OnInitDialog() {
  current_ = nullptr;
  selection_ = 0;
  EnableControl(GetSafeHwnd(), kTagSetValue, CanCurrentUserWriteValues());
  FillList();
  const bool result = CTagDetailDialog::OnInitDialog();
  ShowKindGroup(0);
  ShowTag();
  return result;
}

// Builds the list and entries_ together. References to tags that the database does not return are
// dropped, so positions here do not match those in references_.
void CPointSelectDialog::FillList() {
  const WindowId dialog = GetSafeHwnd();
  entries_.clear();
  for (const TagReference& reference : references_) {
    const CTag* tag = tags_ ? tags_->GetTag(reference.tagId) : nullptr;
    if (tag == nullptr) continue;
    const std::u16string text = std::u16string(tag->GetName()) + FieldReferenceText(reference.fieldCode);
    // An animation list may repeat a reference; the exact search from the start keeps one entry
    // for each text. Tag 7 value, tag 7 bit 0, tag 7 value gives two entries.
    if (platform::sendDlgItemMessage(dialog, kTagList, platform::kComboMsgFindStringExact,
                                     static_cast<platform::WParam>(-1),
                                     reinterpret_cast<platform::LParam>(text.c_str())) != platform::kComboError)
      continue;
    const platform::LResult index = platform::sendDlgItemMessage(dialog, kTagList, platform::kComboMsgAddString, 0,
                                                                 reinterpret_cast<platform::LParam>(text.c_str()));
    if (index < 0) continue;
    // The item data is the entry's index in entries_: the whole tag id and the field code stay there.
    platform::sendDlgItemMessage(dialog, kTagList, platform::kComboMsgSetItemData, static_cast<platform::WParam>(index),
                                 static_cast<platform::LParam>(entries_.size()));
    // Appended only after the item data was taken from size(), so the first entry gets index 0,
    // the second 1. An entry the list failed to add never reaches this point, which keeps both in
    // step.
    entries_.push_back(reference);
  }
  if (entries_.empty()) {
    selection_ = -1;
  } else {
    platform::sendDlgItemMessage(dialog, kTagList, platform::kComboMsgSetCurSel, 0);
    selection_ = 0;
  }
}

bool CPointSelectDialog::OnCommand(int id, int notifyCode, platform::WindowId control) {
  if (id == kTagSetValue) {
    // The write needs the tag's own id, since selection_ is only a position in this list.
    if (selection_ >= 0 && current_ != nullptr) EnterValue(current_->GetId(), fieldCode_);
    return true;
  }
  if (id == kTagList && notifyCode == platform::kComboNotifySelChange) {
    ShowTag();
    return true;
  }
  return CTagDetailDialog::OnCommand(id, notifyCode, control);
}

void CPointSelectDialog::ShowTag() {
  const WindowId dialog = GetSafeHwnd();
  selection_ = static_cast<int32_t>(platform::sendDlgItemMessage(dialog, kTagList, platform::kComboMsgGetCurSel));
  if (selection_ < 0) return;
  const auto entry = static_cast<size_t>(
      platform::sendDlgItemMessage(dialog, kTagList, platform::kComboMsgGetItemData, static_cast<platform::WParam>(selection_)));
  // A failed item data request gives a negative result, which becomes a huge size_t and is caught
  // here as well.
  if (entry >= entries_.size()) return;
  fieldCode_ = entries_[entry].fieldCode;
  current_ = tags_ ? tags_->GetTag(entries_[entry].tagId) : nullptr;
  if (current_ == nullptr) return;
  ShowDetails();
  EnableControl(dialog, kTagSetValue, MaySetValue(fieldCode_));
  ShowKindGroup(ShownTag()->GetKind());
  RefreshValue();
}

// ---- CDriverLogDialog

namespace tag_dialogs_detail {
// Outlives the dialog, so the next one can open on the same driver; -1 stands for none.
int32_t g_lastLogDriver = -1;
}  // namespace tag_dialogs_detail

int32_t LastChosenLogDriver() { return g_lastLogDriver; }
void SetLastChosenLogDriver(int32_t driverId) { g_lastLogDriver = driverId; }

CDriverLogDialog::CDriverLogDialog(platform::WindowId owner, IDriverLogHost* host)
    : CRuntimeDialog(owner, kDriverLogTemplate, kDriverLogTitle), host_(host) {}

bool CDriverLogDialog::OnInitDialog() {
  const WindowId dialog = GetSafeHwnd();
  int remembered = -1;
  listedIds_.clear();
  for (int32_t id : host_ ? host_->DriverIds() : std::vector<int32_t>{}) {
    std::u16string name = host_->DriverName(id);
    // Only the listed text changes; the id kept as item data still identifies the driver.
    if (EqualNoCase(name, u"Ospry")) name = u"Vantor/Control";
    int32_t level = 0, a = 0, b = 0;
    // Drivers without a name or without readable log settings are left out, so each listed driver
    // had settings to show when the dialog opened.
    if (name.empty() || !host_->GetLogSettings(id, &level, &a, &b)) continue;
    const platform::LResult index = platform::sendDlgItemMessage(dialog, kDriverList, platform::kComboMsgAddString, 0,
                                                                 reinterpret_cast<platform::LParam>(name.c_str()));
    if (index < 0) continue;
    platform::sendDlgItemMessage(dialog, kDriverList, platform::kComboMsgSetItemData,
                                 static_cast<platform::WParam>(index), static_cast<platform::LParam>(id));
    listedIds_.push_back(id);
    if (id == g_lastLogDriver) remembered = static_cast<int>(index);
  }
  if (!listedIds_.empty())
    platform::sendDlgItemMessage(dialog, kDriverList, platform::kComboMsgSetCurSel,
                                 static_cast<platform::WParam>(remembered >= 0 ? remembered : 0));
  // The five texts are added in level order because the list position is used as the level, both
  // when showing and when reading it.
  for (uint32_t text = kTextDriverLevelFirst; text < kTextDriverLevelFirst + 5; ++text) {
    const std::u16string level = DialogLibraryText(text);
    platform::sendDlgItemMessage(dialog, kDriverLevel, platform::kComboMsgAddString, 0,
                                 reinterpret_cast<platform::LParam>(level.c_str()));
  }
  // Needs both lists filled: it reads the selected driver from one and selects its level in the
  // other.
  OnDriverChanged();
  EnableControl(dialog, kDriverSwitchA, switchB_ != 0);
  // Without a listed driver nothing can be set.
  if (listedIds_.empty()) {
    for (int id : {kDriverList, kDriverLevel, kDriverSwitchB, kDriverSwitchA}) EnableControl(dialog, id, false);
  }
  return CRuntimeDialog::OnInitDialog();
}

// Loads the selected driver's settings and remembers it as the last chosen. Edits of the previous
// driver that were not applied are replaced by the loaded values.
void CDriverLogDialog::OnDriverChanged() {
  const WindowId dialog = GetSafeHwnd();
  const platform::LResult index = platform::sendDlgItemMessage(dialog, kDriverList, platform::kComboMsgGetCurSel);
  g_lastLogDriver = index < 0 ? -1
                              : static_cast<int32_t>(platform::sendDlgItemMessage(
                                    dialog, kDriverList, platform::kComboMsgGetItemData, static_cast<platform::WParam>(index)));
  // Zeroed first, so that without a driver or host the controls show level 0 and both switches
  // off.
  level_ = switchA_ = switchB_ = 0;
  if (g_lastLogDriver >= 0 && host_) host_->GetLogSettings(g_lastLogDriver, &level_, &switchA_, &switchB_);
  platform::sendDlgItemMessage(dialog, kDriverLevel, platform::kComboMsgSetCurSel, static_cast<platform::WParam>(level_));
  platform::checkDlgButton(dialog, kDriverSwitchB, switchB_ != 0 ? platform::kButtonChecked : 0);
  platform::checkDlgButton(dialog, kDriverSwitchA, switchA_ != 0 ? platform::kButtonChecked : 0);
  SetChanged(false);
}

// Copies the controls into the members and marks them as changed; the driver gets nothing until
// OnApply. Switch A can be operated only while switch B is on.
void CDriverLogDialog::OnSettingChanged() {
  const WindowId dialog = GetSafeHwnd();
  switchB_ = platform::isDlgButtonChecked(dialog, kDriverSwitchB) != 0 ? 1 : 0;
  level_ = std::max<int32_t>(0, static_cast<int32_t>(platform::sendDlgItemMessage(dialog, kDriverLevel,
                                                                                  platform::kComboMsgGetCurSel)));
  switchA_ = platform::isDlgButtonChecked(dialog, kDriverSwitchA) != 0 ? 1 : 0;
  EnableControl(dialog, kDriverSwitchA, switchB_ != 0);
  SetChanged(true);
}

// Keeps the flag and the Apply button in step, so change the flag only through here.
void CDriverLogDialog::SetChanged(bool changed) {
  changed_ = changed;
  EnableControl(GetSafeHwnd(), kDriverApply, changed);
}

void CDriverLogDialog::OnApply() {
  // Every listed driver, id 0 included, takes its settings.
  if (g_lastLogDriver >= 0 && changed_ && host_) host_->SetLogSettings(g_lastLogDriver, level_, switchA_, switchB_);
  SetChanged(false);
}

// Applies pending edits before closing; without any, OnApply sends nothing to the host.
void CDriverLogDialog::OnOK() {
  OnApply();
  CRuntimeDialog::OnOK();
}

bool CDriverLogDialog::OnCommand(int id, int notifyCode, platform::WindowId control) {
  switch (id) {
    case kDriverApply:
      OnApply();
      return true;
    case kDriverSwitchA:
    case kDriverSwitchB:
      OnSettingChanged();
      return true;
    case kDriverLevel:
      // Other notifications of the list, such as opening it, are consumed without marking a
      // change.
      if (notifyCode == platform::kComboNotifySelChange) OnSettingChanged();
      return true;
    case kDriverList:
      if (notifyCode == platform::kComboNotifySelChange) OnDriverChanged();
      return true;
    default:
      return CRuntimeDialog::OnCommand(id, notifyCode, control);
  }
}

}  // namespace hmi
