// The registries of the ActiveX control windows and of the list and combo box windows, through the messages
// of a real main window: which registered window a script's request reaches (window text ignoring case, the
// newest first, the first 255 characters), what a miss leaves in the record, the list after registrations
// and unregistrations, the look-up by object name and the clean-up of the main window. The registered
// windows are fakes with real windows of their own.
#include "hmi/app/main_frame_control_windows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/base/app_settings.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/memory_pool.h"
#include "hmi/base/project_folder.h"
#include "hmi/base/string_table.h"
#include "platform/controls/controls.h"
#include "platform/text/utf.h"
#include "platform/window/window.h"

namespace main_frame_control_windows_test {

using namespace hmi;
using platform::LParam;
using platform::WParam;

// A control window of either kind: a real window with the text scripts name it by; it records the requests
// that reach it.
class FakeControl : public IListBoxWindow, public IActiveXControlWindow {
 public:
  FakeControl(std::u16string text, std::u16string objectName) : objectName_(std::move(objectName)) {
    platform::registerStandardControls();
    platform::CreateParams params;
    params.className = platform::kStaticClass;
    params.title = text;
    params.x = params.y = 0;
    params.width = params.height = 10;
    window_ = platform::createWindow(params);
  }
  ~FakeControl() override { platform::destroyWindow(window_); }
  platform::WindowId Window() const override { return window_; }
  std::u16string_view ObjectName() const override { return objectName_; }
  void HandleRequest(int32_t code, ListBoxRequest& request) override { requests.push_back({code, &request}); }
  void HandleRequest(int32_t code, ActiveXRequest& record) override { requests.push_back({code, &record}); }

  struct Request {
    int32_t code;
    const void* record;
  };
  std::vector<Request> requests;

 private:
  platform::WindowId window_;
  std::u16string objectName_;
};

enum class Kind { kActiveX, kListBox };

std::string KindName(const ::testing::TestParamInfo<Kind>& info) {
  return info.param == Kind::kActiveX ? "ActiveX" : "ListBox";
}

class ControlWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CStringTable::Load());
    CWindowGeometry::Load(800, 600);
    Fresh();
  }
  void TearDown() override {
    frame_.reset();
    controls_.clear();
    CStringTable::Free();
  }
  // A new main window and no controls (for each case of a table).
  void Fresh() {
    frame_.reset();
    controls_.clear();
    frame_ = std::make_unique<CMainFrame>(true, true, false, MainFrameServices{});
    ASSERT_TRUE(frame_->Create(u"", kMainFrameTitle, 0)) << frame_->LastError();
  }

  // The controls by their letters; each made once (window text and object name given at first use).
  FakeControl& Control(char letter, std::u16string text = {}, std::u16string objectName = {}) {
    std::unique_ptr<FakeControl>& control = controls_[letter];
    if (!control) {
      if (text.empty()) text = std::u16string(1, static_cast<char16_t>(letter));
      control = std::make_unique<FakeControl>(text, objectName.empty() ? text : objectName);
    }
    return *control;
  }
  // The lParam of the register messages: the interface of the registry's kind.
  static LParam WindowParam(Kind kind, FakeControl& control) {
    return kind == Kind::kActiveX ? reinterpret_cast<LParam>(static_cast<IActiveXControlWindow*>(&control))
                                  : reinterpret_cast<LParam>(static_cast<IListBoxWindow*>(&control));
  }
  void Register(Kind kind, FakeControl& control, WParam flag = 1) {
    const uint32_t message = kind == Kind::kActiveX ? WMR_REGCONTROL : WMR_REGLISTBOX;
    EXPECT_EQ(frame_->SendMessage(message, flag, WindowParam(kind, control)), 0);
  }
  void Unregister(Kind kind, FakeControl& control) { Register(kind, control, 0); }

  // The registered windows from the head, by their letters; checks the backward links and the count.
  std::string Order(Kind kind) {
    return kind == Kind::kActiveX ? OrderOf(frame_->m_controls.registry) : OrderOf(frame_->m_listBoxes.registry);
  }
  template <class Window>
  std::string OrderOf(const WndRegistry<Window>& registry) {
    std::string order;
    const WndListNode<Window>* previous = nullptr;
    for (const WndListNode<Window>* node = registry.head; node && order.size() < 100;
         previous = node, node = node->next) {
      EXPECT_EQ(node->previous, previous) << "at " << order.size();
      order += LetterOf(node->window);
    }
    EXPECT_EQ(registry.count, static_cast<int32_t>(order.size()));
    return order;
  }
  char LetterOf(const void* window) {
    for (auto& [letter, control] : controls_) {
      if (window == static_cast<IActiveXControlWindow*>(control.get()) ||
          window == static_cast<IListBoxWindow*>(control.get())) {
        return letter;
      }
    }
    return '?';
  }

  std::unique_ptr<CMainFrame> frame_;
  std::map<char, std::unique_ptr<FakeControl>> controls_;
};

class RegistryKindTest : public ControlWindowsTest, public ::testing::WithParamInterface<Kind> {
 protected:
  // Sends a request naming `name` (null: no name) with code `code`; the letter of the control that got it,
  // or 0. Checks that it got the code and the sender's own record, and what a miss leaves in the record.
  char Request(const char16_t* name, int32_t code = 0) {
    const Kind kind = GetParam();
    const void* record = nullptr;
    bool missMarked = false;
    bool recordKept = true;
    if (kind == Kind::kActiveX) {
      ActiveXRequest header;
      header.controlName = name;
      header.member = const_cast<char16_t*>(u"path");
      header.result = 7;
      record = &header;
      EXPECT_EQ(frame_->SendMessage(WMR_CONTROLREQUEST, code ? code : 702, reinterpret_cast<LParam>(&header)), 0);
      missMarked = header.result == 0;
      recordKept = header.controlName == name && std::u16string(header.member) == u"path";
    } else {
      char16_t text[4] = u"abc";
      ListBoxRequest request;
      request.data = 5;
      request.windowName = name;
      request.number = 6;
      request.result = -1;
      request.text = text;
      request.textSize = 4;
      record = &request;
      EXPECT_EQ(frame_->SendMessage(WMR_LISTBOX, code ? code : 107, reinterpret_cast<LParam>(&request)), 0);
      recordKept = request.data == 5 && request.windowName == name && request.number == 6 && request.result == -1 &&
                   request.text == text && request.textSize == 4 && std::u16string(text) == u"abc";
    }
    EXPECT_TRUE(recordKept);
    char receiver = 0;
    for (auto& [letter, control] : controls_) {
      for (const FakeControl::Request& got : control->requests) {
        EXPECT_EQ(receiver, 0) << "a second control got the request: " << letter;
        EXPECT_EQ(got.code, code ? code : (kind == Kind::kActiveX ? 702 : 107));
        EXPECT_EQ(got.record, record);
        receiver = letter;
      }
      control->requests.clear();
    }
    // A miss: the ActiveX record's result flag reads 0; a list box record is left as it was.
    if (kind == Kind::kActiveX) {
      EXPECT_EQ(missMarked, receiver == 0);
    }
    return receiver;
  }
};

TEST_P(RegistryKindTest, RequestsReachTheNewestWindowWhoseTextMatchesIgnoringCase) {
  const std::u16string long300 = std::u16string(255, u'x') + std::u16string(45, u'y');
  const std::u16string first255 = long300.substr(0, 255);
  const std::u16string other300 = first255 + std::u16string(45, u'z');
  const std::u16string exact255 = std::u16string(254, u'w') + u"W";
  struct Case {
    const char* what;
    std::vector<std::pair<char, std::u16string>> registered;  // in order of registration
    std::u16string name;
    char receiver;  // 0: none
  } cases[] = {
      {"the same text", {{'A', u"Pump"}}, u"Pump", 'A'},
      {"another case", {{'A', u"Pump"}}, u"pUMP", 'A'},
      {"another case beyond A-Z", {{'A', u"Kühler Ölpumpe"}}, u"KÜHLER ölPUMPE", 'A'},
      {"the one further from the head", {{'A', u"Pump"}, {'B', u"Valve"}}, u"pump", 'A'},
      {"texts that differ only in case: the newest", {{'A', u"Pump"}, {'B', u"PUMP"}, {'C', u"Fan"}}, u"pump", 'B'},
      {"a prefix of the text", {{'A', u"Pump"}}, u"Pum", 0},
      {"the text is a prefix", {{'A', u"Pump"}}, u"Pump1", 0},
      {"a trailing blank", {{'A', u"Pump"}}, u"Pump ", 0},
      {"nothing registered", {}, u"Pump", 0},
      {"the first 255 characters of a longer text", {{'A', long300}}, first255, 'A'},
      {"the whole of a longer text", {{'A', long300}}, long300, 0},
      {"a text of 255 characters", {{'A', exact255}}, u"W" + exact255.substr(1, 253) + u"w", 'A'},
      {"longer texts equal in their first 255: the newest", {{'A', long300}, {'B', other300}}, first255, 'B'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(Fresh());
    for (const auto& [letter, text] : c.registered) Register(GetParam(), Control(letter, text));
    EXPECT_EQ(Request(c.name.c_str()), c.receiver);
    // The look-up changes nothing: the same request reaches the same control again.
    EXPECT_EQ(Request(c.name.c_str(), 111), c.receiver);
  }
}

TEST_P(RegistryKindTest, AnEmptyWindowTextTakesAnEmptyNameAndARequestWithoutNameReachesNone) {
  Register(GetParam(), Control('A', u"A"));
  Register(GetParam(), Control('B', u"B"));
  platform::setWindowText(Control('B').Window(), u"");
  EXPECT_EQ(Request(u""), 'B');
  EXPECT_EQ(Request(nullptr), 0);
  // The text is read at every look-up: a window that is renamed is found by its new name.
  platform::setWindowText(Control('A').Window(), u"Renamed");
  EXPECT_EQ(Request(u"renamed"), 'A');
  EXPECT_EQ(Request(u"A"), 0);
  // No record: nothing happens.
  const uint32_t message = GetParam() == Kind::kActiveX ? WMR_CONTROLREQUEST : WMR_LISTBOX;
  EXPECT_EQ(frame_->SendMessage(message, 101, 0), 0);
  EXPECT_TRUE(Control('A').requests.empty() && Control('B').requests.empty());
}

TEST_P(RegistryKindTest, RegistrationsAndUnregistrationsKeepTheListLinked) {
  struct Case {
    std::string registered;    // letters in order of registration
    std::string unregistered;  // letters in order of unregistration
    std::string order;         // from the head afterwards
  } cases[] = {
      {"ABC", "", "CBA"},  {"ABC", "B", "CA"},   {"ABC", "C", "BA"},   {"ABC", "A", "CB"},
      {"ABC", "BCA", ""},  {"ABA", "A", "BA"},   {"ABA", "AA", "B"},   {"ABA", "AAA", "B"},
      {"AB", "X", "BA"},   {"", "A", ""},        {"AB", "BAB", ""},    {"ABCD", "CB", "DA"},
      {"BAA", "A", "AB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.registered + " less " + c.unregistered);
    ASSERT_NO_FATAL_FAILURE(Fresh());
    Control('X');  // made, never registered
    for (char letter : c.registered) Register(GetParam(), Control(letter));
    for (char letter : c.unregistered) Unregister(GetParam(), Control(letter));
    EXPECT_EQ(Order(GetParam()), c.order);
    // Every window still listed is found by its text; the others are not.
    for (char letter : std::string("ABCDX")) {
      if (controls_.count(letter) == 0) continue;
      const std::u16string name(1, static_cast<char16_t>(letter));
      EXPECT_EQ(Request(name.c_str()), c.order.find(letter) != std::string::npos ? letter : 0) << letter;
    }
    // A registration after removals goes in at the head.
    Register(GetParam(), Control('E'));
    EXPECT_EQ(Order(GetParam()), "E" + c.order);
  }
}

TEST_P(RegistryKindTest, ANullWindowIsNotRegistered) {
  const uint32_t message = GetParam() == Kind::kActiveX ? WMR_REGCONTROL : WMR_REGLISTBOX;
  Register(GetParam(), Control('A'));
  EXPECT_EQ(frame_->SendMessage(message, 1, 0), 0);
  EXPECT_EQ(frame_->SendMessage(message, 0, 0), 0);
  EXPECT_EQ(Order(GetParam()), "A");
}

INSTANTIATE_TEST_SUITE_P(Kinds, RegistryKindTest, ::testing::Values(Kind::kActiveX, Kind::kListBox), KindName);

TEST_F(ControlWindowsTest, TheTwoRegistriesAreApart) {
  Register(Kind::kActiveX, Control('A'));
  Register(Kind::kListBox, Control('B'));
  EXPECT_EQ(Order(Kind::kActiveX), "A");
  EXPECT_EQ(Order(Kind::kListBox), "B");
  ListBoxRequest request;
  request.windowName = u"A";
  frame_->SendMessage(WMR_LISTBOX, 107, reinterpret_cast<LParam>(&request));
  ActiveXRequest header;
  header.controlName = u"B";
  frame_->SendMessage(WMR_CONTROLREQUEST, 701, reinterpret_cast<LParam>(&header));
  EXPECT_EQ(header.result, 0);
  EXPECT_TRUE(Control('A').requests.empty() && Control('B').requests.empty());
}

TEST_F(ControlWindowsTest, FindListBoxControlComparesTheObjectNameExactly) {
  EXPECT_EQ(frame_->FindListBoxControl(u"Modes"), nullptr);
  FakeControl& a = Control('A', u"First", u"Modes");
  FakeControl& b = Control('B', u"Second", u"modes");
  FakeControl& c = Control('C', u"Third", u"Modes");
  Register(Kind::kListBox, a);
  Register(Kind::kListBox, b);
  Register(Kind::kActiveX, c);  // not a list box
  struct Case {
    std::u16string name;
    IListBoxWindow* found;
  } cases[] = {
      {u"Modes", &a}, {u"modes", &b}, {u"MODES", nullptr}, {u"Mode", nullptr}, {u"First", nullptr}, {u"", nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(frame_->FindListBoxControl(c.name), c.found) << platform::toUtf8(c.name);
  // Two windows of one object name: the one registered last.
  Register(Kind::kListBox, c);
  EXPECT_EQ(frame_->FindListBoxControl(u"Modes"), static_cast<IListBoxWindow*>(&c));
  Unregister(Kind::kListBox, c);
  EXPECT_EQ(frame_->FindListBoxControl(u"Modes"), static_cast<IListBoxWindow*>(&a));
}

TEST_F(ControlWindowsTest, ClearingFreesTheNodesAndLeavesTheWindowsAlone) {
  for (char letter : std::string("ABC")) Register(Kind::kActiveX, Control(letter));
  for (char letter : std::string("AB")) Register(Kind::kListBox, Control(letter));
#if !(defined(QZ_SANITIZED) && QZ_SANITIZED)
  EXPECT_GE(CMemoryPool::Instance().ClassOf(frame_->m_controls.registry.head), 0);
  const uint64_t freesBefore = CMemoryPool::GetStatistics().frees;
#endif
  frame_->ClearActiveXRegistry();
  EXPECT_EQ(frame_->m_controls.registry.head, nullptr);
  EXPECT_EQ(Order(Kind::kActiveX), "");
  EXPECT_EQ(Order(Kind::kListBox), "BA");
#if !(defined(QZ_SANITIZED) && QZ_SANITIZED)
  EXPECT_EQ(CMemoryPool::GetStatistics().frees - freesBefore, 3u);
#endif
  frame_->ClearListBoxRegistry();
  EXPECT_EQ(Order(Kind::kListBox), "");
  // Registered again, then left to the main window's destructor.
  for (char letter : std::string("ABC")) Register(Kind::kActiveX, Control(letter));
  for (char letter : std::string("AB")) Register(Kind::kListBox, Control(letter));
#if !(defined(QZ_SANITIZED) && QZ_SANITIZED)
  const uint64_t freesBeforeDestruction = CMemoryPool::GetStatistics().frees;
#endif
  frame_.reset();
#if !(defined(QZ_SANITIZED) && QZ_SANITIZED)
  EXPECT_GE(CMemoryPool::GetStatistics().frees - freesBeforeDestruction, 5u);
#endif
  for (auto& [letter, control] : controls_) {
    EXPECT_TRUE(platform::isWindow(control->Window())) << letter;
    EXPECT_TRUE(control->requests.empty()) << letter;
  }
}

// The main window's calls into the XML request server's combo-box groups reach its services.
TEST_F(ControlWindowsTest, ComboBoxCallsGoToTheXmlServices) {
  class Xml : public IComboBoxXmlServices {
   public:
    void MarkComboBoxChanged(std::u16string_view name) override { calls += u"changed " + std::u16string(name) + u";"; }
    void DropComboBoxRegistrations(std::u16string_view name) override {
      calls += u"dropped " + std::u16string(name) + u";";
    }
    std::u16string calls;
  } xml;
  // Without the services they do nothing.
  frame_->MarkComboBoxChanged(u"Modes");
  frame_->DropComboBoxRegistrations(u"Modes");
  MainFrameServices services;
  services.comboBoxXml = &xml;
  frame_ = std::make_unique<CMainFrame>(true, true, false, services);
  EXPECT_EQ(&frame_->ComboBoxXml(), &xml);
  frame_->MarkComboBoxChanged(u"Modes");
  frame_->DropComboBoxRegistrations(u"Modes");
  EXPECT_EQ(platform::toUtf8(xml.calls), "changed Modes;dropped Modes;");
}

}  // namespace main_frame_control_windows_test
