// The ActiveX controls of an opened panel through the real main window: the hosts that the program's run-time
// window factory makes for the placeholders of the panel Controls (testdata/make_panel_window_project.py
// --activex: "Gauge1" hosting the test control QzTest.Gauge, registered into the scratch panel root by the
// registration program, and "Nothing" whose control is registered nowhere), reached by WMR_CONTROLREQUEST
// and by Morvane's ActiveX functions loaded as Runtime loads them, with the tags AxDigital, AxAnalog and
// AxText as destinations and sources. Closing the panel releases the control.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_testing.h"
#include "hmi/app/panel_system.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_testing.h"
#include "hmi/expressions/script_libraries.h"
#include "hmi/objects/activex_host.h"
#include "hmi/objects/testing/activex_test_control_setup.h"
#include "hmi/panels/panel.h"
#include "hmi/panels/panel_window.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/com/bstr.h"
#include "platform/com/classes.h"
#include "platform/controls/responder.h"
#include "platform/gdi/device_context.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/window/window.h"
#include "scripts/Morvane/contract/script_call_testing.h"
#include "scripts/Morvane/contract/script_library.h"

namespace hmi {
namespace activex_requests_test {

using namespace platform::com;
using platform::LParam;
using scriptlib::ScriptArg;

class ActiveXRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(scope_.Enter());
    platform::setDialogResponder([](const platform::DialogQuery&) { return platform::DialogAnswer{}; });
    ASSERT_EQ(hmi::testing::CopyTestProject({"panel-window", "--activex"}, panel_.root()), "");
    ASSERT_TRUE(gaugetest::RegisterGauge(panel_.root()));
    FreePaths();
    ASSERT_TRUE(ReadProjectFolder(u"\\Flash Storage\\QzProject"));
    main_frame_testing::LoadProjectSettings();
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::LoadMorvaneAsRuntimeDoes(&morvane_));
    system_.SetRuntimeWindowFactory(&windows_);
    MainFrameServices services;
    services.panelSystem = &system_;
    frame_ = std::make_unique<CMainFrame>(true, true, false, services);
    SetMainFramePointers(frame_.get());
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::OpenMainFrame(*frame_, true));
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::MakePanels(*frame_, 4));
  }
  void TearDown() override {
    main_frame_testing::EndPanelTest(frame_, scope_);
    ReleaseAllScriptLibraries();
    FreeCachedLibraries();
    FreeScriptLibraryLists();
    CoFreeUnusedLibraries();
  }

  IPanel* Controls() {
    int32_t position = -1;
    return frame_->m_panels.panelList->FindByName(u"Controls", &position);
  }
  void OpenControls() {
    int32_t position = -1;
    IPanel* panel = frame_->m_panels.panelList->FindByName(u"Controls", &position);
    ASSERT_NE(panel, nullptr);
    frame_->m_panels.OpenPanel(*frame_, panel, position + 1, true, true, false);
    main_frame_testing::PumpMessages();
    ASSERT_NE(CPanelWnd::FromPanelWindow(panel->window.get()), nullptr);
  }
  // The host registered under that name (the registry's own look-up).
  CActiveXHost* Host(std::u16string_view name) {
    return dynamic_cast<CActiveXHost*>(frame_->m_controls.registry.FindByText(name));
  }

  struct Answer {
    int32_t result;
    VARTYPE vt;
    double number;
  };
  // A request through the main window, as the script functions send it.
  Answer Request(int32_t code, const char16_t* control, const char16_t* member,
                 std::vector<TagRequestRecord> parameters = {}) {
    ActiveXRequest request;
    request.controlName = control;
    request.member = SysAllocString(member);
    request.parameterCount = static_cast<int32_t>(parameters.size());
    request.parameters = parameters.empty() ? nullptr : parameters.data();
    frame_->SendMessage(WMR_CONTROLREQUEST, code, reinterpret_cast<LParam>(&request));
    Answer answer{request.result, request.value.vt, 0.0};
    VARIANT number;
    if (SUCCEEDED(VariantChangeType(&number, &request.value, 0, VT_R8))) answer.number = number.dblVal;
    VariantClear(&request.value);
    SysFreeString(request.member);
    return answer;
  }
  // Calls the export as a line script does, then lets the main window handle what it posted.
  double Call(const char* exportName, std::vector<ScriptArg> args) {
    double result = -1;
    EXPECT_EQ(scriptlib::testing::CallExport(*morvane_, exportName,
                                             static_cast<scriptlib::ScriptHostWindow>(frame_->GetSafeHwnd()),
                                             std::move(args), &result),
              1)
        << exportName;
    main_frame_testing::PumpMessages();
    return result;
  }
  ScriptArg Tag(const char16_t* name) { return scriptlib::testing::TagArg(frame_->TagDatabase()->FindTag(name)->GetId()); }
  static ScriptArg Name(const char16_t* text) { return scriptlib::testing::NameArg(text); }
  double Value(const char16_t* tag) { return frame_->TagDatabase()->FindTag(tag)->GetValue(); }
  std::string Text(const char16_t* tag) {
    const char16_t* text = frame_->TagDatabase()->FindTag(tag)->GetText();
    return text ? platform::toUtf8(text) : "";
  }
  void Write(const char16_t* tag, double value) {
    TagWriteRequest record;
    record.id = frame_->TagDatabase()->FindTag(tag)->GetId();
    record.value.analog = value;
    record.type = kWriteTypeAnalog;
    frame_->WriteTag(record, false, false, 0);
  }

  qztest::TempPanel panel_;
  main_frame_testing::PanelTestScope scope_;
  CProgramWindowFactory windows_;
  CPanelSystem system_;
  ScriptLibraryHandle morvane_ = nullptr;
  std::unique_ptr<CMainFrame> frame_;
};

TEST_F(ActiveXRequestsTest, ThePanelsHostsAnswerTheMainWindowsRequestsAndGoWithThePanel) {
  EXPECT_EQ(Request(702, u"Gauge1", u"Value").result, 0);  // not open yet
  ASSERT_NO_FATAL_FAILURE(OpenControls());
  CActiveXHost* gauge = Host(u"gauge1");
  ASSERT_NE(gauge, nullptr);
  ASSERT_NE(gauge->Control(), nullptr);
  EXPECT_EQ(platform::parentOf(gauge->Window()), Controls()->window->Handle());
  EXPECT_EQ(gauge->DataPath(), u"\\Flash Storage\\QzProject\\Gauge1.dat");
  // Erased with the panel's grey background.
  auto dc = platform::DeviceContext::createCompatible(nullptr);
  dc->selectBitmap(platform::Bitmap::create(50, 50, 32));
  EXPECT_EQ(platform::sendMessage(gauge->Window(), platform::kMsgEraseBackground,
                                  reinterpret_cast<platform::WParam>(dc.get())),
            1);
  EXPECT_EQ(dc->getPixel(5, 5) & 0xFFFFFF, platform::rgb(192, 192, 192));
  CActiveXHost* nothing = Host(u"Nothing");
  ASSERT_NE(nothing, nullptr);
  EXPECT_EQ(nothing->Control(), nullptr);

  const Answer value = Request(702, u"Gauge1", u"Value");
  EXPECT_EQ(value.result, 1);
  EXPECT_EQ(value.vt, VT_I4);
  EXPECT_EQ(value.number, 5);
  EXPECT_EQ(gauge->Bindings().size(), 1u);
  EXPECT_EQ(Request(702, u"Gauge1", u"Value").number, 5);
  EXPECT_EQ(gauge->Bindings().size(), 1u);
  TagRequestRecord put;
  put.type = kRequestAnalog;
  put.value.analog = 7.9;
  EXPECT_EQ(Request(703, u"Gauge1", u"Value", {put}).result, 1);
  EXPECT_EQ(Request(702, u"Gauge1", u"Value").number, 8);
  EXPECT_EQ(Request(702, u"Gauge1", u"Axis.Maximum").number, 100);
  EXPECT_EQ(gauge->Bindings().size(), 2u);
  // A host without a control, and a name that no host has.
  EXPECT_EQ(Request(702, u"Nothing", u"Value").result, 0);
  EXPECT_EQ(Request(702, u"Elsewhere", u"Value").result, 0);

  // Closing the panel unregisters the hosts and releases the control.
  frame_->CloseAllPanels();
  main_frame_testing::PumpMessages();
  EXPECT_EQ(frame_->m_controls.registry.count, 0);
  EXPECT_EQ(Request(702, u"Gauge1", u"Value").result, 0);
  ComPtr<IDispatch> probe;
  CLSID clsid;
  ASSERT_EQ(CLSIDFromProgID(gaugetest::kGaugeProgId, &clsid), S_OK);
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, probe.putVoid()), S_OK);
  DISPPARAMS none{};
  VARIANT live;
  ASSERT_EQ(probe->Invoke(9, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &live, nullptr, nullptr), S_OK);
  EXPECT_EQ(live.lVal, 2);  // the probe and its axis only
}

TEST_F(ActiveXRequestsTest, MorvanesFunctionsMoveValuesBetweenTheControlAndTags) {
  ASSERT_NO_FATAL_FAILURE(OpenControls());
  // Level (2.5) into each kind of tag.
  EXPECT_EQ(Call("ActiveXGetProperty", {Name(u"Gauge1"), Name(u"Level"), Tag(u"AxDigital")}), 1.0);
  EXPECT_EQ(Value(u"AxDigital"), 1.0);  // 2 written: a digital tag keeps 1
  EXPECT_EQ(Call("ActiveXGetProperty", {Name(u"Gauge1"), Name(u"Level"), Tag(u"AxAnalog")}), 1.0);
  EXPECT_EQ(Value(u"AxAnalog"), 2.5);
  EXPECT_EQ(Call("ActiveXGetProperty", {Name(u"Gauge1"), Name(u"Level"), Tag(u"AxText")}), 1.0);
  EXPECT_EQ(Text(u"AxText"), "2.5");
  // A text into an analog tag leaves it.
  EXPECT_EQ(Call("ActiveXGetProperty", {Name(u"Gauge1"), Name(u"Caption"), Tag(u"AxAnalog")}), 0.0);
  EXPECT_EQ(Value(u"AxAnalog"), 2.5);
  EXPECT_EQ(Call("ActiveXGetProperty", {Name(u"Gauge1"), Name(u"Caption"), Tag(u"AxText")}), 1.0);
  EXPECT_EQ(Text(u"AxText"), "gauge");
  // A put from a tag: the analog 41.6 becomes the integer 42 of Value.
  Write(u"AxAnalog", 41.6);
  EXPECT_EQ(Call("ActiveXSetProperty", {Name(u"Gauge1"), Name(u"Value"), Tag(u"AxAnalog")}), 1.0);
  EXPECT_EQ(Call("ActiveXGetProperty", {Name(u"Gauge1"), Name(u"Value"), Tag(u"AxText")}), 1.0);
  EXPECT_EQ(Text(u"AxText"), "42");
  EXPECT_EQ(Call("ActiveXSetProperty", {Name(u"Gauge1"), Name(u"Caption"), Tag(u"AxText")}), 1.0);
  EXPECT_EQ(Call("ActiveXGetProperty", {Name(u"Gauge1"), Name(u"Caption"), Tag(u"AxText")}), 1.0);
  EXPECT_EQ(Text(u"AxText"), "42");
  // A method with three parameters, its return value into a text tag.
  EXPECT_EQ(Call("ActiveXInvokeMethod", {Name(u"Gauge1"), Name(u"Combine"), Name(u"12,\"abc\",-3"), Tag(u"AxText")}),
            1.0);
  EXPECT_EQ(Text(u"AxText"), "12|abc|-3");
  // A digital tag put into a boolean property arrives as true.
  Write(u"AxDigital", 1);
  EXPECT_EQ(Call("ActiveXSetProperty", {Name(u"Gauge1"), Name(u"Running"), Tag(u"AxDigital")}), 1.0);
  EXPECT_EQ(Call("ActiveXGetProperty", {Name(u"Gauge1"), Name(u"Running"), Tag(u"AxAnalog")}), 1.0);
  EXPECT_EQ(Value(u"AxAnalog"), 1.0);
  // Failures: the control without a control, an unknown member, a quoted comma.
  EXPECT_EQ(Call("ActiveXGetProperty", {Name(u"Nothing"), Name(u"Value"), Tag(u"AxAnalog")}), 0.0);
  EXPECT_EQ(Call("ActiveXGetProperty", {Name(u"Gauge1"), Name(u"Nope"), Tag(u"AxAnalog")}), 0.0);
  EXPECT_EQ(Call("ActiveXInvokeMethod", {Name(u"Gauge1"), Name(u"Combine"), Name(u"\"a,b\""), Tag(u"AxText")}), 0.0);
  EXPECT_EQ(Text(u"AxText"), "12|abc|-3");
}

}  // namespace activex_requests_test
}  // namespace hmi
