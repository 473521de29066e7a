// The tag dialogs with the real main window over the sample tags (tools/projgen): command 108 opens the tag
// status dialog, the panel system's object tag dialog lists an object's references and writes through
// WMR_WRITETAG, and the driver log settings dialog hands its settings to the driver host. The dialogs are
// answered headless by the responder, which also drives them (selections, keypad keys).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_devices.h"
#include "hmi/app/main_frame_tag_dialogs.h"
#include "hmi/app/main_frame_testing.h"
#include "hmi/app/panel_system.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_folder.h"
#include "hmi/base/project_testing.h"
#include "hmi/base/string_table.h"
#include "hmi/dialogs/keypads.h"
#include "hmi/dialogs/runtime_dialog.h"
#include "hmi/dialogs/tag_dialogs.h"
#include "hmi/panels/animation_record.h"
#include "hmi/panels/panel_window.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "hmi/users/user_list.h"
#include "platform/controls/control_constants.h"
#include "platform/controls/dialog.h"
#include "platform/com/testing/fake_opc_setup.h"
#include "platform/controls/responder.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/time/ticks.h"

namespace tag_dialogs_test {

using namespace hmi;
using platform::WindowId;

class EventLog : public IRunTimeServices, public IAlarmServices {
 public:
  void LogEvent(std::u16string_view, double, int32_t) override {}
};

// A session that may configure.
class ConfiguringSession : public IUserSession {
 public:
  bool CanCurrentUserConfigure() const override { return true; }
};

std::string Text(WindowId dialog, int id) { return platform::toUtf8(platform::getDlgItemText(dialog, id)); }
// The selected entry of a drop-down list.
std::string Selected(WindowId dialog, int id) {
  const platform::LResult index = platform::sendDlgItemMessage(dialog, id, platform::kComboMsgGetCurSel);
  if (index < 0) return "";
  char16_t buffer[128] = {};
  platform::sendDlgItemMessage(dialog, id, platform::kComboMsgGetLBText, static_cast<platform::WParam>(index),
                               reinterpret_cast<platform::LParam>(buffer));
  return platform::toUtf8(buffer);
}
bool Enabled(WindowId dialog, int id) { return platform::isWindowEnabled(platform::getDlgItem(dialog, id)); }
// The control's own visible style (the dialog itself is not shown while the responder answers it).
bool Visible(WindowId dialog, int id) {
  return (platform::windowLong(platform::getDlgItem(dialog, id), platform::kWindowLongStyle) & platform::kStyleVisible) != 0;
}

// Selects the combo box entry of that text and tells the dialog, as the operator's choice does.
void Choose(WindowId dialog, int id, const std::u16string& text) {
  const platform::LResult index = platform::sendDlgItemMessage(
      dialog, id, platform::kComboMsgFindStringExact, static_cast<platform::WParam>(-1),
      reinterpret_cast<platform::LParam>(text.c_str()));
  ASSERT_GE(index, 0) << platform::toUtf8(text);
  platform::sendDlgItemMessage(dialog, id, platform::kComboMsgSetCurSel, static_cast<platform::WParam>(index));
  platform::sendMessage(dialog, platform::kMsgCommand,
                        static_cast<platform::WParam>(id | (platform::kComboNotifySelChange << 16)),
                        platform::toLParam(platform::getDlgItem(dialog, id)));
}

void Press(WindowId dialog, int id) {
  platform::sendMessage(dialog, platform::kMsgCommand, static_cast<platform::WParam>(id),
                        platform::toLParam(platform::getDlgItem(dialog, id)));
}

class TagDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::ReadSampleTagProject(panel_.root()));
    ASSERT_NO_FATAL_FAILURE(OpenFrame());
  }
  // The user list with every right, and the main window over the project folder read last.
  void OpenFrame() {
    UserList::Load();
    SetRights(true);
    MainFrameServices services;
    services.runTime = &events_;
    services.alarms = &events_;
    services.session = &session_;
    frame_ = std::make_unique<CMainFrame>(true, true, false, services);
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::OpenMainFrame(*frame_, false));
  }
  void TearDown() override {
    platform::setDialogResponder({});
    frame_.reset();
    UserList::Free();
    CStringTable::Free();
    FreePaths();
  }
  // The write right of every account.
  static void SetRights(bool write) {
    for (int32_t i = 0; i < UserList::GetRecordCount(); ++i) {
      UserList::GetRecords()[i].writeRight = write ? 1 : 0;
      UserList::GetRecords()[i].configureRight = 1;
    }
  }
  CTag& Tag(std::u16string_view name) { return *frame_->TagDatabase()->FindExact(name); }
  // Answers the dialog of `templateId` with `act` (which returns the button to press); every other
  // dialog (the keypads) with `keypad`.
  void Respond(uint32_t templateId, std::function<int(WindowId)> act,
               std::function<int(WindowId)> keypad = [](WindowId) { return platform::kIdCancel; }) {
    platform::setDialogResponder([=](const platform::DialogQuery& q) -> std::optional<platform::DialogAnswer> {
      platform::DialogAnswer answer;
      if (q.kind != platform::DialogKind::kDialog) return answer;
      const WindowId window = platform::findWindow(u"#32770", q.caption);
      answer.button = q.templateId == platform::ResourceId(templateId) ? act(window) : keypad(window);
      return answer;
    });
  }

  qztest::TempPanel panel_;
  EventLog events_;
  ConfiguringSession session_;
  std::unique_ptr<CMainFrame> frame_;
};

// Command 108: an alias shows its own kind and its target's type, name and value; the set-value button
// follows the sub-field; the value set through the keypad reaches the tag through the main window.
TEST_F(TagDialogsTest, TagStatusDialogOnCommand108) {
  CTag& target = Tag(u"Analog_Scaled");
  target.SetValue(50.25);
  CTag& plain = Tag(u"Analog_Plain");
  Tag(u"Digital_Device").SetAddress(u"AutoOspryDev,I:0/3");
  std::map<std::string, std::string> seen;
  bool enabledHi = false, enabledStatus = true, enabledText = true;
  Respond(
      kTagStatusTemplate,
      [&](WindowId dialog) {
        Choose(dialog, kTagList, u"Alias_Scaled");
        seen["kind"] = Text(dialog, kTagKindText);
        seen["type"] = Text(dialog, kTagDataTypeText);
        seen["address"] = Text(dialog, kTagAddress);
        seen["value"] = Text(dialog, kTagValue);
        seen["group0"] = std::to_string(Visible(dialog, kTagAddress)) + std::to_string(Visible(dialog, 9200));
        // A device tag: group 2 in the anchor's place, group 0 hidden.
        Choose(dialog, kTagList, u"Digital_Device");
        seen["group2"] = std::to_string(Visible(dialog, kTagAddress)) + std::to_string(Visible(dialog, 9200));
        seen["item"] = Text(dialog, kTagDeviceItem);
        seen["device"] = Text(dialog, kTagDeviceName);
        const platform::Rect anchor = platform::windowRect(platform::getDlgItem(dialog, kTagGroupAnchor));
        const platform::Rect first = platform::windowRect(platform::getDlgItem(dialog, 9200));
        seen["place"] = std::to_string(first.left - anchor.left) + "," + std::to_string(first.top - anchor.top);
        Choose(dialog, kTagSubField, u":HiLmt");
        enabledHi = Enabled(dialog, kTagSetValue);
        Choose(dialog, kTagSubField, u":Status");
        enabledStatus = Enabled(dialog, kTagSetValue);
        Choose(dialog, kTagList, u"Text_Short");
        Choose(dialog, kTagSubField, u":HiLmt");
        enabledText = Enabled(dialog, kTagSetValue);
        // The value of Analog_Plain through the numeric keypad.
        Choose(dialog, kTagSubField, u"");
        Choose(dialog, kTagList, u"Analog_Plain");
        seen["memory"] = std::to_string(Visible(dialog, kTagAddress)) + std::to_string(Visible(dialog, 9200));
        Press(dialog, kTagSetValue);
        seen["after"] = Text(dialog, kTagValue);
        return platform::kIdOk;
      },
      [](WindowId keypad) {
        for (int key : {kKeypadKeyClear, kKeypadKeyZero + 4, kKeypadKeyZero + 2}) Press(keypad, key);
        return platform::kIdOk;
      });
  frame_->SendMessage(platform::kMsgCommand, kCmdTagStatus, 0);
  EXPECT_EQ(seen["kind"], platform::toUtf8(DialogLibraryText(kTextKindBase + kTagKindAlias)));
  EXPECT_EQ(seen["type"], platform::toUtf8(DialogLibraryText(kTextDataTypeBase + kTagTypeAnalog)));
  EXPECT_EQ(seen["address"], "Analog_Scaled");
  EXPECT_EQ(seen["value"], "50.25");
  EXPECT_EQ(seen["group0"], "01");  // the alias's target is a device tag: its group
  EXPECT_EQ(seen["memory"], "10");
  EXPECT_EQ(seen["group2"], "01");
  EXPECT_EQ(seen["device"], "");  // the automatic device's name is not shown
  EXPECT_EQ(seen["item"], "I:0/3");
  EXPECT_EQ(seen["place"], "4,9");  // half a base unit right of and half a unit plus a pixel below the anchor
  EXPECT_TRUE(enabledHi);
  EXPECT_FALSE(enabledStatus);  // a display-only field
  EXPECT_FALSE(enabledText);    // a text tag's sub-field
  EXPECT_EQ(plain.GetValue(), 42.0);
  EXPECT_EQ(seen["after"], "42");
  EXPECT_EQ(frame_->modal, 0);
}

// Without the write right the set-value button stays disabled.
TEST_F(TagDialogsTest, TagStatusDialogWithoutTheWriteRight) {
  SetRights(false);
  bool enabled = true;
  Respond(kTagStatusTemplate, [&](WindowId dialog) {
    Choose(dialog, kTagList, u"Analog_Plain");
    enabled = Enabled(dialog, kTagSetValue);
    return platform::kIdCancel;
  });
  frame_->SendMessage(platform::kMsgCommand, kCmdTagStatus, 0);
  EXPECT_FALSE(enabled);
}

// The panels' object tag dialog: an object whose animations use a bit, a byte and a word of one tag (one
// of them twice) lists each once, in use order, and writes through the main window.
TEST_F(TagDialogsTest, PointSelectionListsTheObjectsReferencesAndWrites) {
  SetMainFramePointers(frame_.get());
  CPanelSystem panels;  // installs the object tag dialog
  ObjectTagDialogHook hook = SetObjectTagDialogHook({});
  SetObjectTagDialogHook(hook);
  ASSERT_TRUE(hook);
  CAnimationRecord record(7);
  record.data.enable[0] = 1;
  record.data.Expression(1).SetText(u"Analog_Plain:03 + Analog_Plain.b[01]");
  ASSERT_EQ(record.data.Expression(1).Compile(-1, -1, frame_->TagDatabase()), 1);
  record.data.enable[1] = 1;
  record.data.Expression(2).SetText(u"Analog_Plain.w[00] + Analog_Plain:03 + Digital_Memory");
  ASSERT_EQ(record.data.Expression(2).Compile(-1, -1, frame_->TagDatabase()), 1);
  std::vector<std::string> entries;
  Respond(
      kPointSelectTemplate,
      [&](WindowId dialog) {
        const int count = static_cast<int>(platform::sendDlgItemMessage(dialog, kTagList, platform::kComboMsgGetCount));
        for (int i = 0; i < count; ++i) {
          char16_t buffer[128] = {};
          platform::sendDlgItemMessage(dialog, kTagList, platform::kComboMsgGetLBText, static_cast<platform::WParam>(i),
                                       reinterpret_cast<platform::LParam>(buffer));
          entries.push_back(platform::toUtf8(buffer));
        }
        Choose(dialog, kTagList, u"Digital_Memory");
        Press(dialog, kTagSetValue);  // the on/off entry: On
        return platform::kIdOk;
      },
      [](WindowId) { return kOnOffEntryOn; });
  Tag(u"Digital_Memory").SetValue(0);
  ObjectTagDialogRequest request;
  request.owner = frame_->GetSafeHwnd();
  request.record = &record;
  request.tags = frame_->TagDatabase();
  EXPECT_TRUE(hook(request));
  EXPECT_EQ(entries, (std::vector<std::string>{"Analog_Plain:03", "Analog_Plain.b[01]", "Analog_Plain.w[00]",
                                               "Digital_Memory"}));
  EXPECT_EQ(Tag(u"Digital_Memory").GetValue(), 1.0);
  SetMainFramePointers(nullptr);
}

// The item data of the list keeps the whole tag id, also beyond 65,535.
TEST(PointSelectionReferences, FieldTextsAndWholeTagIds) {
  EXPECT_EQ(FieldReferenceText(0), u"");
  EXPECT_EQ(FieldReferenceText(kFieldHiLmt), u":HiLmt");
  EXPECT_EQ(FieldReferenceText(kFieldFirstBit + 3), u":03");
  EXPECT_EQ(FieldReferenceText(kFieldFirstByte + 1), u".b[01]");
  EXPECT_EQ(FieldReferenceText(kFieldFirstWord), u".w[00]");
  CTagDatabase db;
  for (int i = 0; i < 70000; ++i) {
    auto tag = std::make_unique<CTag>(std::u16string_view(u"T" + platform::fromUtf8(std::to_string(100000 + i))));
    db.InsertTag(std::move(tag));
  }
  db.BindGroups(nullptr);
  struct NoHost : ITagDialogHost {
    void WriteDigital(int32_t, int32_t, int32_t) override {}
    void WriteAnalog(int32_t, int32_t, double) override {}
    void WriteText(int32_t, int32_t, const char16_t*) override {}
  } host;
  CStringTable::Load();
  CPointSelectDialog dialog(platform::kNoWindow, &db, &host, {{69999, kFieldHiLmt}, {5, 0}});
  std::string shown;
  platform::setDialogResponder([&](const platform::DialogQuery&) -> std::optional<platform::DialogAnswer> {
    shown = Selected(dialog.GetSafeHwnd(), kTagList);
    return platform::DialogAnswer{platform::kIdOk, {}, false};
  });
  dialog.DoModal();
  platform::setDialogResponder({});
  ASSERT_EQ(dialog.Entries().size(), 2u);
  ASSERT_NE(dialog.CurrentTag(), nullptr);
  EXPECT_EQ(dialog.CurrentTag()->GetId(), 69999);
  EXPECT_EQ(shown, "T169999:HiLmt");
  CStringTable::Free();
}

// The driver log dialog lists the drivers with log settings (the control link by its shown name), reopens
// on the driver chosen last, and Apply hands the settings over for every id, 0 included.
class RecordingDriverHost : public IDriverLogHost {
 public:
  std::vector<int32_t> DriverIds() override { return {0, 7, 9}; }
  std::u16string DriverName(int32_t id) override { return id == 0 ? u"Ospry" : id == 7 ? u"Modbus" : u"NoLog"; }
  bool GetLogSettings(int32_t id, int32_t* level, int32_t* a, int32_t* b) override {
    if (id == 9) return false;
    *level = settings[id][0];
    *a = settings[id][1];
    *b = settings[id][2];
    return true;
  }
  bool SetLogSettings(int32_t id, int32_t level, int32_t a, int32_t b) override {
    applied.push_back({id, level, a, b});
    settings[id] = {level, a, b};
    return true;
  }
  std::map<int32_t, std::array<int32_t, 3>> settings{{0, {1, 0, 1}}, {7, {2, 1, 0}}};
  std::vector<std::array<int32_t, 4>> applied;
};

TEST(DriverLogDialog, ApplyReachesTheDriversAlsoForIdZero) {
  CStringTable::Load();
  RecordingDriverHost host;
  SetLastChosenLogDriver(-1);
  std::vector<std::string> names;
  bool applyBefore = true, applyAfter = true, switchA = true;
  {
    CDriverLogDialog dialog(platform::kNoWindow, &host);
    platform::setDialogResponder([&](const platform::DialogQuery&) -> std::optional<platform::DialogAnswer> {
      const WindowId d = dialog.GetSafeHwnd();
      for (int i = 0; i < platform::sendDlgItemMessage(d, kDriverList, platform::kComboMsgGetCount); ++i) {
        char16_t buffer[64] = {};
        platform::sendDlgItemMessage(d, kDriverList, platform::kComboMsgGetLBText, i,
                                     reinterpret_cast<platform::LParam>(buffer));
        names.push_back(platform::toUtf8(buffer));
      }
      applyBefore = Enabled(d, kDriverApply);
      Choose(d, kDriverLevel, DialogLibraryText(kTextDriverLevelFirst + 3));
      applyAfter = Enabled(d, kDriverApply);
      Press(d, kDriverApply);
      // Unchecking switch B disables switch A but keeps its check.
      platform::checkDlgButton(d, kDriverSwitchB, 0);
      Press(d, kDriverSwitchB);
      switchA = Enabled(d, kDriverSwitchA);
      return platform::DialogAnswer{platform::kIdOk, {}, false};
    });
    dialog.DoModal();
    platform::setDialogResponder({});
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Vantor/Control", "Modbus"}));
  EXPECT_FALSE(applyBefore);
  EXPECT_TRUE(applyAfter);
  EXPECT_FALSE(switchA);
  ASSERT_EQ(host.applied.size(), 2u);
  EXPECT_EQ(host.applied[0], (std::array<int32_t, 4>{0, 3, 0, 1}));  // Apply, for driver 0
  EXPECT_EQ(host.applied[1], (std::array<int32_t, 4>{0, 3, 0, 0}));  // OK after the switch
  EXPECT_EQ(LastChosenLogDriver(), 0);

  // Reopened on the driver chosen last: an unchanged OK hands nothing over.
  SetLastChosenLogDriver(7);
  std::string selected;
  {
    CDriverLogDialog dialog(platform::kNoWindow, &host);
    platform::setDialogResponder([&](const platform::DialogQuery&) -> std::optional<platform::DialogAnswer> {
      selected = Selected(dialog.GetSafeHwnd(), kDriverList);
      return platform::DialogAnswer{platform::kIdOk, {}, false};
    });
    dialog.DoModal();
    platform::setDialogResponder({});
  }
  EXPECT_EQ(selected, "Modbus");
  EXPECT_EQ(host.applied.size(), 2u);
  CStringTable::Free();
}

}  // namespace tag_dialogs_test

namespace tag_dialogs_test {

// A text longer than the 255 characters of the entry buffer: the keypad gets its first 255, and OK writes
// those back through the main window.
TEST_F(TagDialogsTest, LongTextsAreCutToTheEntryBuffer) {
  CTag& text = Tag(u"Text_Quoted");
  ASSERT_TRUE(text.SetText(nullptr, true, 400));
  const std::u16string long300(300, u'x');
  ASSERT_TRUE(text.SetText(long300.c_str()));
  Respond(
      kTagStatusTemplate,
      [&](WindowId dialog) {
        Choose(dialog, kTagList, u"Text_Quoted");
        Press(dialog, kTagSetValue);
        return platform::kIdOk;
      },
      [](WindowId) { return platform::kIdOk; });
  frame_->SendMessage(platform::kMsgCommand, kCmdTagStatus, 0);
  EXPECT_EQ(std::u16string(text.GetText()), std::u16string(255, u'x'));
}

}  // namespace tag_dialogs_test

namespace tag_dialogs_test {

// The scan switch of an OPC point: shown only for device tags linked to a server other than the
// integrated driver, unchecked (and the status 10) when the point-scan map says the point is not scanned;
// a click asks the driver host and, when it agrees, tells the main window; a refusal puts the check back.
TEST(TagStatusScanSwitch, FollowsThePointScanMapAndTheDriverHost) {
  CStringTable::Load();
  UserList::Load();
  CTagDatabase db;
  for (const char16_t* name : {u"Opc_Point", u"Integrated_Point"}) {
    auto tag = std::make_unique<CTag>(std::u16string_view(name));
    tag->SetKind(kTagKindDevice);
    tag->SetDataType(kTagTypeAnalog);
    db.InsertTag(std::move(tag));
  }
  db.BindGroups(nullptr);
  CTagIoLink opc;
  opc.deviceName = u"Server1";
  opc.item = u"Channel.Item";
  opc.serverId = u"Vendor.Server.1";
  CTagIoLink integrated = opc;
  integrated.serverId = std::u16string(kIntegratedOpcServer);
  db.FindExact(u"Opc_Point")->SetIoLink(&opc);
  db.FindExact(u"Integrated_Point")->SetIoLink(&integrated);
  struct ScanHost : ITagDialogHost {
    void WriteDigital(int32_t, int32_t, int32_t) override {}
    void WriteAnalog(int32_t, int32_t, double) override {}
    void WriteText(int32_t, int32_t, const char16_t*) override {}
    int32_t PointScanEntry(int32_t) override { return 0; }
    bool SetPointScan(const CTagIoLink& link, int32_t tagId, bool scan) override {
      asked.push_back(platform::toUtf8(link.item) + " " + std::to_string(tagId) + " " + std::to_string(scan));
      return agree;
    }
    void NotifyPointScan(int32_t tagId, int32_t flag) override {
      told.push_back(std::to_string(tagId) + " " + std::to_string(flag));
    }
    bool agree = true;
    std::vector<std::string> asked, told;
  } host;
  CTagStatusDialog dialog(platform::kNoWindow, &db, &host);
  std::vector<std::string> seen;
  platform::setDialogResponder([&](const platform::DialogQuery&) -> std::optional<platform::DialogAnswer> {
    const WindowId d = dialog.GetSafeHwnd();
    Choose(d, kTagList, u"Integrated_Point");
    seen.push_back("integrated " + std::to_string(Visible(d, kTagScanSwitch)));
    Choose(d, kTagList, u"Opc_Point");
    seen.push_back("opc " + std::to_string(Visible(d, kTagScanSwitch)) + " " +
                   std::to_string(platform::isDlgButtonChecked(d, kTagScanSwitch)));
    platform::checkDlgButton(d, kTagScanSwitch, platform::kButtonChecked);
    Press(d, kTagScanSwitch);
    host.agree = false;
    platform::checkDlgButton(d, kTagScanSwitch, 0);
    Press(d, kTagScanSwitch);
    seen.push_back("refused " + std::to_string(platform::isDlgButtonChecked(d, kTagScanSwitch)));
    return platform::DialogAnswer{platform::kIdOk, {}, false};
  });
  dialog.DoModal();
  platform::setDialogResponder({});
  const int32_t id = db.FindExact(u"Opc_Point")->GetId();
  EXPECT_EQ(seen, (std::vector<std::string>{"integrated 0", "opc 1 0", "refused 1"}));
  EXPECT_EQ(db.FindExact(u"Opc_Point")->GetStatus(), kTagStatusUnavailable);
  EXPECT_EQ(host.asked, (std::vector<std::string>{"Channel.Item " + std::to_string(id) + " 1",
                                                  "Channel.Item " + std::to_string(id) + " 0"}));
  EXPECT_EQ(host.told, (std::vector<std::string>{std::to_string(id) + " 1"}));
  UserList::Free();
  CStringTable::Free();
}

}  // namespace tag_dialogs_test

namespace tag_dialogs_test {

using namespace platform::com;

// The tag status dialog on an OPC point of the real integrated OPC driver, against the fake Data Access
// server loaded into this process: the tag's I/O link (made with the scan lists) shows the scan switch,
// checked while the item-state map has no entry; switching it off goes through the driver (which knows the
// device, scanned unconditionally, by its device name) to the server's item, leaves the map's entry 0
// (unchecked, status 10 when shown again), and on again 1. A point of the companion server hides the switch.
class OpcTagStatusTest : public TagDialogsTest {
 protected:
  void SetUp() override {
    const std::filesystem::path project = panel_.root() / "Flash Storage" / "QzProject";
    const std::string write =
        "import sys; sys.path.insert(0, sys.argv[1]); import devices as d, skeleton, tags as t; "
        "f = skeleton.write_skeleton(sys.argv[2], app_settings=('security_off=1',)); "
        "d.write_opc_devices(f, [d.opc_device('OPC1', 'FakeOpc.DaServer.1', 100), "
        "d.opc_device('Pumps', d.INTEGRATED_PROG_ID, 100, second='Pump')]); "
        "t.write_tags_file(f, 'txt', t.file_items(304, 0, [t.make_tag('Flow', data_type=1, kind=2, "
        "address='OPC1,Flow'), t.make_tag('Level', data_type=1, kind=2, address='Pumps,Level')], form='txt'))";
    const qztest::ProgramRun wrote = qztest::runProgram(
        QZ_PYTHON, {"-B", "-c", write, QZ_PROJECT_GENERATOR_DIR, panel_.root().string()}, std::chrono::seconds(60));
    ASSERT_EQ(wrote.code, 0) << wrote.out << wrote.err;
    ASSERT_TRUE(fakeopc::RegisterFakeOpcServers(panel_.root()));
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_TRUE(fakeopc::OpenFakeOpcControls(&fake_));
    for (auto [kind, item] : {std::pair{fake_.da.get(), u"Flow"}, std::pair{fake_.companion.get(), u"Level"}}) {
      fakeopc::FakeItem it;
      it.itemId = item;
      it.value = variantOfR8(4.5);
      it.quality = OPC_QUALITY_GOOD;
      ASSERT_EQ(kind->SetItem(&it), S_OK);
      VariantClear(&it.value);
    }
    ASSERT_TRUE(CStringTable::Load());
    ASSERT_TRUE(ReadProjectFolder(u"\\Flash Storage\\QzProject"));
    ASSERT_NO_FATAL_FAILURE(OpenFrame());
    ASSERT_NE(frame_->m_deviceHost, nullptr);
    CFrameDevices& devices = *frame_->m_deviceHost;
    devices.LoadDevices();
    ASSERT_TRUE(devices.BuildDeviceScanLists());
    devices.CreateDeviceScan();
    devices.StartIO();
    fake_.da->ClearLog();
  }
  void TearDown() override {
    if (frame_ && frame_->m_deviceHost) {
      for (int i = 0; i < 100 && !frame_->m_deviceHost->StopIO(); ++i) platform::sleepMs(100);
    }
    TagDialogsTest::TearDown();
    if (fake_.da) fake_.da->Drain(5000);
    if (fake_.companion) fake_.companion->Drain(5000);
    fake_ = {};
    CoFreeUnusedLibraries();
    CoUninitialize();
  }

  fakeopc::FakeOpcControls fake_;
};

TEST_F(OpcTagStatusTest, TheDialogShowsTheScanEntryOfAnOpcPointAndSwitchesItsItem) {
  const CTagIoLink* link = Tag(u"Flow").GetIoLink();
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->deviceName, u"OPC1");
  EXPECT_EQ(link->item, u"Flow");
  EXPECT_EQ(link->serverId, u"FakeOpc.DaServer.1");
  ASSERT_NE(Tag(u"Level").GetIoLink(), nullptr);
  std::vector<std::string> seen;
  const auto shown = [&](WindowId dialog, const char16_t* tag) {
    Choose(dialog, kTagList, tag);
    const bool visible = Visible(dialog, kTagScanSwitch);
    seen.push_back(platform::toUtf8(tag) + (visible ? " shown " : " hidden") +
                   (visible ? std::to_string(platform::isDlgButtonChecked(dialog, kTagScanSwitch)) : ""));
  };
  // The operator sets the switch and clicks until the driver host agrees (the worker may not take a request
  // within the driver's wait; a refusal puts the check back and left the item as it was).
  const auto click = [&](WindowId dialog, bool on) {
    int clicks = 0;
    do {
      platform::checkDlgButton(dialog, kTagScanSwitch, on ? platform::kButtonChecked : 0);
      Press(dialog, kTagScanSwitch);
    } while ((platform::isDlgButtonChecked(dialog, kTagScanSwitch) != 0) != on && ++clicks < 200);
    seen.push_back(std::string(on ? "on " : "off ") + std::to_string(platform::isDlgButtonChecked(dialog, kTagScanSwitch)));
  };
  int32_t statusAfterOff = -1;
  Respond(kTagStatusTemplate, [&](WindowId dialog) {
    shown(dialog, u"Level");
    shown(dialog, u"Flow");
    click(dialog, false);
    statusAfterOff = Tag(u"Flow").GetStatus();
    shown(dialog, u"Level");
    shown(dialog, u"Flow");
    click(dialog, true);
    shown(dialog, u"Level");
    shown(dialog, u"Flow");
    return platform::kIdOk;
  });
  frame_->SendMessage(platform::kMsgCommand, kCmdTagStatus, 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"Level hidden", "Flow shown 1", "off 0", "Level hidden", "Flow shown 0",
                                            "on 1", "Level hidden", "Flow shown 1"}));
  EXPECT_EQ(statusAfterOff, kTagStatusUnavailable);
  // Checking it again does not clear that status: the main window clears only statuses up to 5.
  EXPECT_EQ(Tag(u"Flow").GetStatus(), kTagStatusUnavailable);
  EXPECT_EQ(frame_->m_deviceHost->PointScanEntry(Tag(u"Flow").GetId()), 1);
  // The server's item was switched off once and on once, by itself.
  const std::string calls = fakeopc::CallLog(fake_.da.get());
  EXPECT_EQ(fakeopc::CountCalls(calls, "IOPCItemMgt::SetActiveState", "active=0", ","), 1) << calls;
  EXPECT_EQ(fakeopc::CountCalls(calls, "IOPCItemMgt::SetActiveState", "active=1", ","), 1) << calls;
}

}  // namespace tag_dialogs_test
