// The ActiveX host over the test control QzTest.Gauge, registered by the registration program: the control
// made from the host text, the window's registration with a recording main window, the bindings made once
// per plain name and request code, dotted paths resolved at every request, the arguments as the control's
// Invoke receives them (last first, changed to the declared types), the failures that show as result 0, and
// the control released with the window.
#include "hmi/objects/activex_host.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hmi/base/hmi_messages.h"
#include "hmi/objects/testing/activex_test_control_setup.h"
#include "hmi/tags/tag_requests.h"
#include "platform/com/bstr.h"
#include "platform/com/classes.h"
#include "platform/gdi/device_context.h"
#include "platform/text/utf.h"
#include "platform/window/window.h"

namespace hmi {
namespace activex_host_test {

using namespace platform::com;
using platform::LParam;
using platform::WParam;

// A top-level window that records the registrations sent to it.
class RecordingMain : public platform::framework::FrameWindow {
 public:
  RecordingMain() { Create(u"", u"Main", 0); }
  struct Registration {
    WParam flag;
    IActiveXControlWindow* window;
  };
  std::vector<Registration> registrations;

 protected:
  platform::LResult WindowProc(uint32_t message, WParam wParam, LParam lParam) override {
    if (message == WMR_REGCONTROL) {
      registrations.push_back({wParam, reinterpret_cast<IActiveXControlWindow*>(lParam)});
      return 0;
    }
    return FrameWindow::WindowProc(message, wParam, lParam);
  }
};

// A parameter record of the scripts: a number, a digital value or a text.
TagRequestRecord Number(double value) {
  TagRequestRecord r;
  r.type = kRequestAnalog;
  r.value.analog = value;
  return r;
}
TagRequestRecord Digital(int32_t value) {
  TagRequestRecord r;
  r.type = kRequestDigital;
  r.value.digital = value;
  return r;
}
TagRequestRecord Text(const char16_t* text) {
  TagRequestRecord r;
  r.type = kRequestText;
  r.value.text = text;
  return r;
}

std::string Show(const VARIANT& v) {
  VARIANT text;
  if (v.vt == VT_EMPTY) return "empty";
  if (FAILED(VariantChangeType(&text, &v, 0, VT_BSTR))) return "vt" + std::to_string(v.vt);
  std::string shown = "vt" + std::to_string(v.vt) + " " + platform::toUtf8(bstrView(text.bstrVal));
  VariantClear(&text);
  return shown;
}

class ActiveXHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gaugetest::RegisterGauge(panel_.root()));
    ASSERT_TRUE(main_.IsWindow());
    panelWindow_ = std::make_unique<RecordingMain>();
    host_ = MakeHost(gaugetest::kGaugeProgId);
    ASSERT_NE(host_->Control(), nullptr);
  }
  void TearDown() override {
    host_.reset();
    panelWindow_.reset();
    CoFreeUnusedLibraries();
  }
  std::unique_ptr<CActiveXHost> MakeHost(std::u16string_view hostText, bool bordered = false) {
    return std::make_unique<CActiveXHost>(main_.GetSafeHwnd(), panelWindow_->GetSafeHwnd(), 10, 20, 100, 50,
                                          u"Gauge1", hostText, u"\\Flash Storage\\QzProject\\g.dat", bordered);
  }

  struct Answer {
    int32_t result;
    std::string value;
  };
  // One request to the host with the parameter records; what the record holds afterwards.
  Answer Request(int32_t code, const char16_t* member, std::vector<TagRequestRecord> parameters = {},
                 CActiveXHost* host = nullptr) {
    ActiveXRequest request;
    request.controlName = u"Gauge1";
    request.member = SysAllocString(member);
    request.parameterCount = static_cast<int32_t>(parameters.size());
    request.parameters = parameters.empty() ? nullptr : parameters.data();
    (host ? host : host_.get())->HandleRequest(code, request);
    Answer answer{request.result, Show(request.value)};
    VariantClear(&request.value);
    SysFreeString(request.member);
    return answer;
  }
  // The gauge's log of Invoke calls since the last look.
  std::string TakeLog() {
    const Answer log = Request(702, u"Log");
    const std::string all = log.value.substr(log.value.find(' ') + 1);
    std::string fresh = all.substr(std::min(all.size(), seen_));
    seen_ = all.size();
    return fresh;
  }
  int32_t GaugeLiveObjects() {
    ComPtr<IDispatch> probe;
    CLSID clsid;
    if (FAILED(CLSIDFromProgID(gaugetest::kGaugeProgId, &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, probe.putVoid())))
      return -1;
    DISPPARAMS none{};
    VARIANT count;
    probe->Invoke(9, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &count, nullptr, nullptr);
    return count.vt == VT_I4 ? count.lVal - 2 : -1;  // less the probe and its axis
  }

  qztest::TempPanel panel_;
  RecordingMain main_;
  std::unique_ptr<RecordingMain> panelWindow_;
  std::unique_ptr<CActiveXHost> host_;
  size_t seen_ = 0;
};

TEST_F(ActiveXHostTest, TheWindowIsMadeRegisteredAndTheControlReleasedWithIt) {
  EXPECT_EQ(platform::toUtf8(platform::windowText(host_->Window())), "Gauge1");
  EXPECT_EQ(platform::parentOf(host_->Window()), panelWindow_->GetSafeHwnd());
  const platform::Rect rect = platform::clientRect(host_->Window());
  EXPECT_EQ(rect.width(), 100);
  EXPECT_EQ(rect.height(), 50);
  ASSERT_EQ(main_.registrations.size(), 1u);
  EXPECT_EQ(main_.registrations[0].flag, 1u);
  EXPECT_EQ(main_.registrations[0].window, static_cast<IActiveXControlWindow*>(host_.get()));
  EXPECT_EQ(GaugeLiveObjects(), 2);  // the hosted gauge and its axis
  // Without the panel's brush the window is erased white.
  auto dc = platform::DeviceContext::createCompatible(nullptr);
  dc->selectBitmap(platform::Bitmap::create(50, 50, 32));
  dc->fillRect(platform::Rect{0, 0, 50, 50}, *platform::Brush::createSolid(platform::rgb(1, 2, 3)));
  EXPECT_EQ(platform::sendMessage(host_->Window(), platform::kMsgEraseBackground,
                                  reinterpret_cast<platform::WParam>(dc.get())),
            1);
  EXPECT_EQ(dc->getPixel(5, 5) & 0xFFFFFF, platform::rgb(255, 255, 255));
  // By class id too; unknown texts give a host without a control, whose requests fail.
  struct Case {
    const char16_t* hostText;
    bool control;
  } cases[] = {{gaugetest::kGaugeClassIdText, true}, {u"QzTest.Nothing", false}, {u"", false},
               {u"{00000000-0000-0000-0000-000000000001}", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.hostText));
    std::unique_ptr<CActiveXHost> other = MakeHost(c.hostText, true);
    EXPECT_TRUE(other->IsWindow());
    EXPECT_EQ(other->Control() != nullptr, c.control);
    EXPECT_NE(platform::windowLong(other->Window(), platform::kWindowLongStyle) & platform::kStyleBorder, 0);
    const Answer answer = Request(702, u"Value", {}, other.get());
    EXPECT_EQ(answer.result, c.control ? 1 : 0);
  }
  // Closing the window unregisters the host and releases the control.
  const size_t before = main_.registrations.size();
  platform::destroyWindow(host_->Window());
  ASSERT_EQ(main_.registrations.size(), before + 1);
  EXPECT_EQ(main_.registrations.back().flag, 0u);
  EXPECT_EQ(main_.registrations.back().window, static_cast<IActiveXControlWindow*>(host_.get()));
  EXPECT_EQ(host_->Control(), nullptr);
  EXPECT_EQ(GaugeLiveObjects(), 0);
  host_.reset();
  EXPECT_EQ(main_.registrations.size(), before + 1);  // not twice
}

TEST_F(ActiveXHostTest, APlainNameIsBoundOncePerCodeAndAPathAtEveryRequest) {
  TakeLog();
  EXPECT_EQ(Request(702, u"Value").value, "vt3 5");
  EXPECT_EQ(TakeLog(), "1 2;1 2;");  // the binding's read, then the request's
  EXPECT_EQ(Request(702, u"Value").value, "vt3 5");
  EXPECT_EQ(TakeLog(), "1 2;");
  ASSERT_TRUE(host_->Bindings().count(u"Value_GET"));
  EXPECT_EQ(host_->Bindings().at(u"Value_GET").valueType, VT_I4);
  // A put makes its own binding with the property's type of that moment: the double becomes an integer.
  EXPECT_EQ(Request(703, u"Value", {Number(7.9)}).result, 1);
  EXPECT_EQ(TakeLog(), "1 2;1 4 I4:8;");
  EXPECT_EQ(Request(703, u"Value", {Number(-2)}).result, 1);
  EXPECT_EQ(TakeLog(), "1 4 I4:-2;");
  EXPECT_EQ(host_->Bindings().at(u"Value_PUT").valueType, VT_I4);
  EXPECT_EQ(Request(702, u"Value").value, "vt3 -2");
  // A path reads the sub-object again at every request and is not kept.
  TakeLog();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Request(702, u"Axis.Maximum").value, "vt5 100");
    EXPECT_EQ(TakeLog(), "5 2;");
  }
  EXPECT_EQ(Request(703, u"Axis.Maximum", {Number(250)}).result, 1);
  EXPECT_EQ(Request(702, u"Axis.Maximum").value, "vt5 250");
  EXPECT_EQ(Request(702, u"Axis.Minimum").value, "vt5 0");
  for (const auto& [key, binding] : host_->Bindings()) EXPECT_EQ(key.find(u'.'), std::u16string::npos);
  // Text and digital puts.
  EXPECT_EQ(Request(703, u"Caption", {Text(u"Tank")}).result, 1);
  EXPECT_EQ(Request(702, u"Caption").value, "vt8 Tank");
  EXPECT_EQ(Request(703, u"Running", {Digital(1)}).result, 1);
  EXPECT_EQ(Request(702, u"Running").value, "vt11 True");
  // FreeBindings empties the cache; the next request binds again.
  host_->FreeBindings();
  TakeLog();
  EXPECT_EQ(Request(702, u"Value").value, "vt3 -2");
  EXPECT_EQ(TakeLog(), "1 2;1 2;");
}

TEST_F(ActiveXHostTest, MethodsGetTheirArgumentsLastFirstInTheDeclaredTypes) {
  TakeLog();
  const Answer combined = Request(701, u"Combine", {Number(12), Text(u"abc"), Text(u"-3")});
  EXPECT_EQ(combined.result, 1);
  EXPECT_EQ(combined.value, "vt8 12|abc|-3");
  EXPECT_EQ(TakeLog(), "6 1 BSTR:-3 BSTR:abc I4:12;");
  const ActiveXBinding& binding = host_->Bindings().at(u"Combine_METHOD");
  EXPECT_EQ(binding.parameterCount, 3);
  EXPECT_EQ(binding.parameterTypes[0], VT_I4);
  EXPECT_EQ(binding.parameterTypes[1], VT_BSTR);
  // A digital 1 arrives as VARIANT_TRUE.
  EXPECT_EQ(Request(701, u"Flag", {Digital(1)}).value, "vt11 True");
  EXPECT_EQ(TakeLog(), "8 1 BOOL:-1;");
  EXPECT_EQ(Request(701, u"Flag", {Digital(0)}).value, "vt11 False");
  // Any other digital value but 0 is true as well.
  TakeLog();
  EXPECT_EQ(Request(701, u"Flag", {Digital(5)}).value, "vt11 True");
  EXPECT_EQ(TakeLog(), "8 1 BOOL:-1;");
  // A number where a text is declared is changed to its text.
  EXPECT_EQ(Request(701, u"Combine", {Number(1), Number(2.5), Text(u"x")}).value, "vt8 1|2.5|x");
}

TEST_F(ActiveXHostTest, FailuresShowOnlyAsResultZero) {
  const std::vector<TagRequestRecord> one = {Number(1)};
  // More arguments than a binding keeps types for: only those of the method's parameters are changed.
  const std::vector<TagRequestRecord> many(25, Number(2));
  struct Case {
    const char* what;
    int32_t code;
    const char16_t* member;
    std::vector<TagRequestRecord> parameters;
    int32_t result;
  } cases[] = {
      {"an empty member changes nothing", 702, u"", {}, 1},
      {"an unknown member", 702, u"Nope", {}, 0},
      {"names compare exactly", 702, u"value", {}, 0},
      {"an unknown code", 704, u"Value", {}, 0},
      {"a put without its record", 703, u"Level", {}, 0},
      {"a method with more than 20 parameters", 701, u"Wide", {}, 0},
      {"a method that is called with too few arguments", 701, u"Combine", one, 0},
      {"more arguments than the method has", 701, u"Combine", many, 0},
      {"an argument that the control cannot take", 701, u"Combine", {Text(u"x"), Text(u"y"), Text(u"z")}, 0},
      {"an unknown name in a path", 702, u"Axis.Nope", {}, 0},
      {"a path through a value that is no object", 702, u"Value.Maximum", {}, 0},
      {"an empty name at the end of a path", 702, u"Axis.Maximum.", {}, 0},
      {"a method inside a path", 702, u"Combine.Maximum", {}, 0},
      {"a put that the property refuses", 703, u"LiveObjects", one, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Request(c.code, c.member, c.parameters).result, c.result);
  }
  EXPECT_FALSE(host_->Bindings().count(u"Wide_METHOD"));
  // The plain name of an object property gives the object itself.
  EXPECT_EQ(Request(702, u"Axis").value.substr(0, 3), "vt9");
}

}  // namespace activex_host_test
}  // namespace hmi
