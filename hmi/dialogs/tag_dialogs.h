// The tag inspection dialogs and the driver log settings dialog.
//
// The tag status dialog (template 260) lists every tag of the project; the point selection dialog
// (template 103) lists the tags and sub-fields that one panel object's animations use. Both show the
// selected tag's description, data type, kind, status, address (one detail group per kind, placed at the
// anchor 8001) and live value, refreshed by a timer, and let a user with the write right set the value or
// a sub-field through the keypads. Writes go to the main window (ITagDialogHost), never to the tag.
//
// The driver log settings dialog (template 250) shows and changes the detail level and the two switches
// of the drivers' own diagnostic logs through the driver host (IDriverLogHost).
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hmi/dialogs/runtime_dialog.h"

namespace hmi {

class CTag;
class CTagDatabase;
struct CTagIoLink;

// ---- Templates, texts and controls.
inline constexpr uint32_t kTagStatusTemplate = 260;
inline constexpr int32_t kTagStatusTitle = 18030;
inline constexpr uint32_t kPointSelectTemplate = 103;
inline constexpr int32_t kPointSelectTitle = 18035;
inline constexpr uint32_t kDriverLogTemplate = 250;
inline constexpr int32_t kDriverLogTitle = 18031;

inline constexpr int kTagList = 261;
inline constexpr int kTagSubField = 262;
inline constexpr int kTagDescription = 263;
inline constexpr int kTagKindText = 264;
inline constexpr int kTagDataTypeText = 265;
inline constexpr int kTagValue = 266;
inline constexpr int kTagSetValue = 268;
inline constexpr int kTagStatusText = 270;
inline constexpr int kTagScanSwitch = 1000;
inline constexpr int kTagGroupAnchor = 8001;
// Detail group g (0..3), row r (0..1), column c (0..9): 9000 + 100 g + 50 r + c.
inline constexpr int kTagAddress = 9000;
inline constexpr int kTagAddressPart1 = 9101;
inline constexpr int kTagDeviceName = 9201;
inline constexpr int kTagDeviceItem = 9202;
inline constexpr int kTagDeviceTagName = 9204;

inline constexpr uint32_t kTextDataTypeBase = 12600;  // + data type
inline constexpr uint32_t kTextStatusBase = 12605;    // + status
inline constexpr uint32_t kTextKindBase = 12610;      // + kind
inline constexpr uint32_t kTagRefreshTimer = 1002;

inline constexpr int kDriverList = 251;
inline constexpr int kDriverLevel = 252;
inline constexpr int kDriverSwitchB = 253;
inline constexpr int kDriverSwitchA = 254;
inline constexpr int kDriverApply = 12321;
inline constexpr uint32_t kTextDriverLevelFirst = 11220;  // .. 11224

// The name of the integrated OPC driver's servers and the device name of automatic devices.
inline constexpr std::u16string_view kIntegratedOpcServer = u"ZXIP.CorvanaVantorIntegratedOPCDriver.V5";
inline constexpr std::u16string_view kAutoDeviceName = u"AutoOspryDev";

// What the tag dialogs ask of the main window.
class ITagDialogHost {
 public:
  virtual ~ITagDialogHost() = default;
  // Sends the main window a write from the operator (WMR_WRITETAG, wParam 1).
  virtual void WriteDigital(int32_t tagId, int32_t fieldCode, int32_t value) = 0;
  virtual void WriteAnalog(int32_t tagId, int32_t fieldCode, double value) = 0;
  virtual void WriteText(int32_t tagId, int32_t fieldCode, const char16_t* text) = 0;
  // The point address of a device tag in the driver host's tables (once they are built the tag keeps only
  // its device name); empty when it has none.
  virtual std::u16string DeviceItem(int32_t tagId) { return {}; }
  // The point-scan map's entry of a tag: -1 none, else its scanning flag.
  virtual int32_t PointScanEntry(int32_t tagId) { return -1; }
  // Asks the driver host to scan (or stop scanning) a device tag's point; true on success.
  virtual bool SetPointScan(const CTagIoLink& link, int32_t tagId, bool scan) { return false; }
  // WMR_DRIVERWRITEDONE with the tag id and the flag.
  virtual void NotifyPointScan(int32_t tagId, int32_t flag) {}
};

// The sub-field's reference form after a tag's name: nothing for 0, the suffix for 1-45, ":%02d" for
// bits, ".b[%02d]" for bytes, ".w[%02d]" for words.
std::u16string FieldReferenceText(int32_t fieldCode);

// The parts both tag dialogs share: the detail groups, the shown tag, the value and its entry.
class CTagDetailDialog : public CRuntimeDialog {
 public:
  CTagDetailDialog(platform::WindowId owner, uint32_t templateId, int32_t titleTextId, CTagDatabase* tags,
                   ITagDialogHost* host, uint32_t refreshMs);
  ~CTagDetailDialog() override;

  CTag* CurrentTag() const { return current_; }
  int32_t ShownGroup() const { return shownGroup_; }

 protected:
  bool OnInitDialog() override;
  void OnCancel() override;
  bool OnMessage(uint32_t message, platform::WParam wParam, platform::LParam lParam,
                 platform::LResult* result) override;

  // The tag shown: the current tag, or its alias target.
  CTag* ShownTag() const;
  // Description, type, kind, status and address of the current tag.
  void ShowDetails();
  // Shows the detail group of `kind` (kind mod 4) at the anchor and hides the one shown before.
  void ShowKindGroup(int32_t kind);
  // The value (of `fieldCode`), the alias target's name and the status.
  virtual void RefreshValue();
  // Opens the keypad of the current tag's data type and sends the write.
  void EnterValue(int32_t tagId, int32_t fieldCode);
  // Whether the set-value button may be enabled for the shown tag and field code.
  bool MaySetValue(int32_t fieldCode) const;

  CTagDatabase* tags_;
  ITagDialogHost* host_;
  CTag* current_ = nullptr;
  int32_t fieldCode_ = 0;
  int32_t selection_ = -1;
  bool busy_ = false;

 private:
  void MoveGroup(int32_t group, int dx, int dy, bool show);

  uint32_t refreshMs_;
  int32_t shownGroup_ = -1;
  int32_t offsetX_ = 0;
  int32_t offsetY_ = 0;
  bool timer_ = false;
};

class CTagStatusDialog : public CTagDetailDialog {
 public:
  CTagStatusDialog(platform::WindowId owner, CTagDatabase* tags, ITagDialogHost* host);

 protected:
  bool OnInitDialog() override;
  bool OnCommand(int id, int notifyCode, platform::WindowId control) override;

 private:
  void ShowTag();
  void UpdateSetButton();
  void UpdateScanSwitch();
  void OnScanSwitch();
};

// One entry of the point selection list: a tag and a sub-field that an animation uses.
struct TagReference {
  int32_t tagId = 0;
  int32_t fieldCode = 0;
};

class CPointSelectDialog : public CTagDetailDialog {
 public:
  // `references`: the object's references in the order its animations use them (repeats allowed).
  CPointSelectDialog(platform::WindowId owner, CTagDatabase* tags, ITagDialogHost* host,
                     std::vector<TagReference> references);

  // The list's entries as listed (the item data of each: the whole tag id and the field code).
  const std::vector<TagReference>& Entries() const { return entries_; }

 protected:
  bool OnInitDialog() override;
  bool OnCommand(int id, int notifyCode, platform::WindowId control) override;

 private:
  void FillList();
  void ShowTag();

  std::vector<TagReference> references_;
  std::vector<TagReference> entries_;
};

// ---- The driver log settings dialog.

class IDriverLogHost {
 public:
  virtual ~IDriverLogHost() = default;
  // The ids of the project's driver list, in list order.
  virtual std::vector<int32_t> DriverIds() = 0;
  virtual std::u16string DriverName(int32_t driverId) = 0;
  // True only when the driver is loaded and has both log entry points (the values are 0 otherwise).
  virtual bool GetLogSettings(int32_t driverId, int32_t* level, int32_t* switchA, int32_t* switchB) = 0;
  virtual bool SetLogSettings(int32_t driverId, int32_t level, int32_t switchA, int32_t switchB) = 0;
};

// The driver chosen last (program-wide, -1 at start).
int32_t LastChosenLogDriver();
void SetLastChosenLogDriver(int32_t driverId);

class CDriverLogDialog : public CRuntimeDialog {
 public:
  CDriverLogDialog(platform::WindowId owner, IDriverLogHost* host);

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  bool OnCommand(int id, int notifyCode, platform::WindowId control) override;

 private:
  void OnDriverChanged();
  void OnSettingChanged();
  void OnApply();
  void SetChanged(bool changed);

  IDriverLogHost* host_;
  int32_t switchA_ = 0;
  bool changed_ = false;
  int32_t switchB_ = 0;
  int32_t level_ = 0;
  std::vector<int32_t> listedIds_;
};

}  // namespace hmi
