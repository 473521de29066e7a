// The list-box script requests (101-116) as the script functions send them: WMR_LISTBOX through the real main
// window to the real list and combo box windows of an opened panel, made by the program's run-time window
// factory (testdata/make_panel_window_project.py --list-boxes: the panel Boxes with the list box Cols in
// columns and the tag Choice, the list box Plain without columns and the combo box Combo, all with the column
// separator '|'). What each request answers, leaves in the record and does to the items, the selection, the
// tag and the XML combo-box groups is read from the controls and the tag, not through the requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_testing.h"
#include "hmi/app/panel_system.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_testing.h"
#include "hmi/panels/panel.h"
#include "hmi/panels/panel_window.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/controls/control_constants.h"
#include "platform/controls/responder.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/window/window.h"
#include "hmi/expressions/script_libraries.h"
#include "scripts/Morvane/contract/script_call_testing.h"

namespace hmi {
namespace list_box_requests_test {

using platform::LParam;
using platform::WParam;

// The 600 characters of the last item of Plain (the generator's LONG_ITEM).
std::u16string LongItem() {
  std::u16string text;
  for (int i = 0; i < 600; ++i) text += static_cast<char16_t>(u'a' + i % 26);
  return text;
}

// What the XML request server was told.
class RecordingXml : public IComboBoxXmlServices {
 public:
  void MarkComboBoxChanged(std::u16string_view name) override { changed.emplace_back(name); }
  void DropComboBoxRegistrations(std::u16string_view name) override { dropped.emplace_back(name); }
  std::vector<std::u16string> changed;
  std::vector<std::u16string> dropped;
};

// The items, the selection and the item data of a control, read from the control itself.
struct ControlState {
  std::vector<std::u16string> items;
  std::vector<int32_t> data;
  int32_t selection = -1;
};

class ListBoxRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(scope_.Enter());
    platform::setDialogResponder([](const platform::DialogQuery&) { return platform::DialogAnswer{}; });
    ASSERT_EQ(hmi::testing::CopyTestProject({"panel-window", "--list-boxes"}, panel_.root()), "");
    FreePaths();
    ASSERT_TRUE(ReadProjectFolder(u"\\Flash Storage\\QzProject"));
    main_frame_testing::LoadProjectSettings();
    system_.SetRuntimeWindowFactory(&windows_);
    MainFrameServices services;
    services.panelSystem = &system_;
    services.comboBoxXml = &xml_;
    frame_ = std::make_unique<CMainFrame>(true, true, false, services);
    SetMainFramePointers(frame_.get());
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::OpenMainFrame(*frame_, true));
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::MakePanels(*frame_, 4));
  }
  void TearDown() override { main_frame_testing::EndPanelTest(frame_, scope_); }

  // Opens the panel Boxes (closed first when it is open: its boxes come back as the file has them).
  void OpenBoxes() {
    int32_t position = -1;
    IPanel* panel = frame_->m_panels.panelList->FindByName(u"Boxes", &position);
    ASSERT_NE(panel, nullptr);
    if (panel->open) {
      frame_->CloseAllPanels();
      main_frame_testing::PumpMessages();
    }
    frame_->m_panels.OpenPanel(*frame_, panel, position + 1, true, true, false);
    main_frame_testing::PumpMessages();
    ASSERT_NE(CPanelWnd::FromPanelWindow(panel->window.get()), nullptr);
    xml_.changed.clear();
  }
  // The control (id 500) of the box registered under that object name.
  platform::WindowId ControlOf(std::u16string_view box) {
    IListBoxWindow* window = frame_->FindListBoxControl(box);
    return window ? platform::childWithId(window->Window(), 500) : platform::kNoWindow;
  }
  ControlState StateOf(std::u16string_view box) {
    const platform::WindowId control = ControlOf(box);
    const bool combo = platform::windowClassName(control) == platform::kComboBoxClass;
    const auto send = [&](uint32_t list, uint32_t comboMessage, WParam w = 0, LParam l = 0) {
      return platform::sendMessage(control, combo ? comboMessage : list, w, l);
    };
    ControlState state;
    const int64_t count = send(platform::kListBoxMsgGetCount, platform::kComboMsgGetCount);
    for (int64_t i = 0; i < count; ++i) {
      const int64_t length = send(platform::kListBoxMsgGetTextLen, platform::kComboMsgGetLBTextLen, i);
      std::u16string text(static_cast<size_t>(std::max<int64_t>(length, 0)) + 1, u'\0');
      send(platform::kListBoxMsgGetText, platform::kComboMsgGetLBText, i, reinterpret_cast<LParam>(text.data()));
      text.resize(static_cast<size_t>(std::max<int64_t>(length, 0)));
      state.items.push_back(text);
      state.data.push_back(
          static_cast<int32_t>(send(platform::kListBoxMsgGetItemData, platform::kComboMsgGetItemData, i)));
    }
    state.selection = static_cast<int32_t>(send(platform::kListBoxMsgGetCurSel, platform::kComboMsgGetCurSel));
    return state;
  }
  double Choice() { return frame_->TagDatabase()->FindTag(u"Choice")->GetValue(); }
  void SetChoice(double value) {
    TagWriteRequest record;
    record.id = frame_->TagDatabase()->FindTag(u"Choice")->GetId();
    record.fieldCode = 0;
    record.value.analog = value;
    record.type = kWriteTypeAnalog;
    frame_->WriteTag(record, false, false, 0);
    ASSERT_EQ(Choice(), value);
  }

  qztest::TempPanel panel_;
  main_frame_testing::PanelTestScope scope_;
  CProgramWindowFactory windows_;
  CPanelSystem system_;
  RecordingXml xml_;
  std::unique_ptr<CMainFrame> frame_;
};

const std::vector<std::u16string> kCols = {u"Apple\tred", u"Banana\tyellow", u"Cherry\tred"};
const std::vector<std::u16string> kPlain = {u"Apple|red", u"Banana|yellow", LongItem()};
const std::vector<std::u16string> kCombo = {u"Low|1", u"High|2"};

std::vector<std::u16string> With(std::vector<std::u16string> items, size_t at, std::u16string item) {
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(std::min(at, items.size())), std::move(item));
  return items;
}
std::vector<std::u16string> Without(std::vector<std::u16string> items, size_t at) {
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(at));
  return items;
}

TEST_F(ListBoxRequestsTest, EveryRequestThroughTheMainWindow) {
  constexpr int32_t kKeep = -99;  // the record's field is expected as it was sent
  struct Case {
    const char* what;
    const char16_t* box;  // the window text the request names
    int32_t code;
    int32_t number;
    int32_t data;
    std::u16string text;  // the request's text (in a buffer of 512 characters)
    int32_t result;       // expected; kKeep: -1 as sent
    int32_t dataOut;      // expected; kKeep: as sent
    std::u16string textOut;
    std::vector<std::u16string> items;  // of the box afterwards
    int32_t selection;                  // of the box afterwards
    bool marked;                        // the box's name marked changed
    double choice;                      // the tag Choice afterwards (Cols writes its selection)
  };
  const std::u16string cut = LongItem().substr(0, 511);
  const Case cases[] = {
      {"101 in columns: the separator becomes TAB", u"Cols", 101, 0, 0, u"Date|brown", 3, kKeep, u"Date\tbrown",
       With(kCols, 3, u"Date\tbrown"), 0, true, 9},
      {"101 without tab stops keeps the separator", u"Plain", 101, 0, 0, u"Date|brown", 3, kKeep, u"Date|brown",
       With(kPlain, 3, u"Date|brown"), -1, true, 9},
      {"101 in a combo box keeps it", u"Combo", 101, 0, 0, u"Mid|3", 2, kKeep, u"Mid|3", With(kCombo, 2, u"Mid|3"), 1,
       true, 9},
      {"101 with an empty text", u"Cols", 101, 0, 0, u"", -1, kKeep, u"", kCols, 0, false, 9},
      {"102 deletes the first item that begins with the text", u"Cols", 102, 0, 0, u"banana|", 2, kKeep,
       u"banana\t", Without(kCols, 1), 0, true, 9},
      {"102 without a match", u"Cols", 102, 0, 0, u"Kiwi", -1, kKeep, u"Kiwi", kCols, 0, true, 9},
      {"103 deletes by index", u"Plain", 103, 1, 0, u"", 2, kKeep, u"", Without(kPlain, 1), -1, true, 9},
      {"103 beyond the items", u"Plain", 103, 3, 0, u"", -1, kKeep, u"", kPlain, -1, true, 9},
      {"104 adds the files the pattern names", u"Plain", 104, 0, 0, u"\\Flash Storage\\Files\\*.dat", 1, kKeep,
       u"\\Flash Storage\\Files\\*.dat", With(kPlain, 3, u"a.dat"), -1, true, 9},
      {"104 without a match", u"Plain", 104, 0, 0, u"\\Flash Storage\\Files\\*.none", -1, kKeep,
       u"\\Flash Storage\\Files\\*.none", kPlain, -1, true, 9},
      {"105 finds a beginning in columns", u"Cols", 105, 0, 0, u"cherry|R", 2, kKeep, u"cherry\tR", kCols, 0, false,
       9},
      {"105 finds a beginning without columns", u"Plain", 105, 0, 0, u"Banana|y", 1, kKeep, u"Banana|y", kPlain, -1,
       false, 9},
      {"105 without columns does not turn the separator", u"Plain", 105, 0, 0, u"Banana\ty", -1, kKeep,
       u"Banana\ty", kPlain, -1, false, 9},
      {"106 finds the whole text", u"Cols", 106, 0, 0, u"Cherry|red", 2, kKeep, u"Cherry\tred", kCols, 0, false, 9},
      {"106 does not take a beginning", u"Cols", 106, 0, 0, u"Cherry", -1, kKeep, u"Cherry", kCols, 0, false, 9},
      {"107 the count", u"Combo", 107, 0, 0, u"", 2, kKeep, u"", kCombo, 1, false, 9},
      {"108 the selection", u"Combo", 108, 0, 0, u"", 1, kKeep, u"", kCombo, 1, false, 9},
      {"108 without a selection", u"Plain", 108, 0, 0, u"", -1, kKeep, u"", kPlain, -1, false, 9},
      {"109 the item data into the data word", u"Combo", 109, 1, 0, u"", kKeep, 20, u"", kCombo, 1, false, 9},
      {"109 with number = count", u"Cols", 109, 3, 0, u"", kKeep, -1, u"", kCols, 0, false, 9},
      {"109 with a negative number", u"Cols", 109, -1, 0, u"", kKeep, -1, u"", kCols, 0, false, 9},
      {"110 an item's text", u"Cols", 110, 1, 0, u"", 13, kKeep, u"Banana\tyellow", kCols, 0, false, 9},
      {"110 in a combo box", u"Combo", 110, 0, 0, u"", 5, kKeep, u"Low|1", kCombo, 1, false, 9},
      {"110 a long item cut to the buffer", u"Plain", 110, 2, 0, u"", 511, kKeep, cut, kPlain, -1, false, 9},
      {"110 beyond the items", u"Plain", 110, 3, 0, u"x", -1, kKeep, u"x", kPlain, -1, false, 9},
      {"111 the selected item's text", u"Combo", 111, 0, 0, u"", 6, kKeep, u"High|2", kCombo, 1, false, 9},
      {"111 without a selection", u"Plain", 111, 0, 0, u"x", -1, kKeep, u"x", kPlain, -1, false, 9},
      {"112 inserts before the number", u"Cols", 112, 1, 0, u"Fig|purple", 1, kKeep, u"Fig\tpurple",
       With(kCols, 1, u"Fig\tpurple"), 0, true, 9},
      {"112 with -1 inserts at the end", u"Combo", 112, -1, 0, u"Max|9", 2, kKeep, u"Max|9",
       With(kCombo, 2, u"Max|9"), 1, true, 9},
      {"112 with an empty text", u"Cols", 112, 0, 0, u"", -1, kKeep, u"", kCols, 0, false, 9},
      {"113 empties the box", u"Plain", 113, 0, 0, u"", kKeep, kKeep, u"", {}, -1, true, 9},
      {"114 selects by a beginning and writes the tag", u"Cols", 114, 0, 0, u"Cherry|", 2, kKeep, u"Cherry\t", kCols,
       2, false, 2},
      {"114 without a match keeps the selection and writes it", u"Cols", 114, 0, 0, u"Kiwi", -1, kKeep, u"Kiwi", kCols,
       0, false, 0},
      {"115 selects by index and writes the tag", u"Cols", 115, 1, 0, u"", 1, kKeep, u"", kCols, 1, false, 1},
      {"115 with -1 selects none", u"Cols", 115, -1, 0, u"", -1, kKeep, u"", kCols, -1, false, -1},
      {"115 in a box without a tag", u"Plain", 115, 0, 0, u"", 0, kKeep, u"", kPlain, 0, false, 9},
      {"116 sets the item data", u"Plain", 116, 0, 77, u"", 0, kKeep, u"", kPlain, -1, false, 9},
      {"a window text in another case", u"COLS", 107, 0, 0, u"", 3, kKeep, u"", kCols, 0, false, 9},
      {"a name that no window has", u"Nope", 107, 0, 0, u"", -1, kKeep, u"", kCols, 0, false, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(OpenBoxes());
    ASSERT_NO_FATAL_FAILURE(SetChoice(9));
    std::vector<char16_t> buffer(512, u'\0');
    std::copy(c.text.begin(), c.text.end(), buffer.begin());
    ListBoxRequest request;
    request.data = c.data;
    request.windowName = c.box;
    request.number = c.number;
    request.result = -1;
    request.text = buffer.data();
    request.textSize = 512;
    EXPECT_EQ(frame_->SendMessage(WMR_LISTBOX, static_cast<WParam>(c.code), reinterpret_cast<LParam>(&request)), 0);
    main_frame_testing::PumpMessages();
    EXPECT_EQ(request.result, c.result == kKeep ? -1 : c.result);
    EXPECT_EQ(request.data, c.dataOut == kKeep ? c.data : c.dataOut);
    EXPECT_EQ(request.number, c.number);
    EXPECT_EQ(request.windowName, c.box);
    EXPECT_EQ(request.text, buffer.data());
    EXPECT_EQ(request.textSize, 512u);
    EXPECT_EQ(platform::toUtf8(buffer.data()), platform::toUtf8(c.textOut));
    // The box the request was for (Cols for the other case and the miss).
    const std::u16string box = std::u16string(c.box) == u"Nope" || std::u16string(c.box) == u"COLS" ? u"Cols" : c.box;
    const ControlState state = StateOf(box);
    EXPECT_EQ(state.items, c.items);
    EXPECT_EQ(state.selection, c.selection);
    if (c.code == 116) {
      EXPECT_EQ(state.data[0], 77);
    }
    const std::vector<std::u16string> marked =
        c.marked ? std::vector<std::u16string>{box} : std::vector<std::u16string>{};
    EXPECT_EQ(xml_.changed, marked);
    EXPECT_EQ(Choice(), c.choice);
  }
}

// The windows register when the panel opens and unregister when it closes, telling the XML groups.
TEST_F(ListBoxRequestsTest, ThePanelsBoxesAreRegisteredWhileItIsOpen) {
  ASSERT_NO_FATAL_FAILURE(OpenBoxes());
  EXPECT_EQ(frame_->m_listBoxes.registry.count, 3);
  for (const char16_t* name : {u"Cols", u"Plain", u"Combo"}) {
    IListBoxWindow* window = frame_->FindListBoxControl(name);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(platform::windowText(window->Window()), name);
  }
  EXPECT_EQ(frame_->FindListBoxControl(u"cols"), nullptr);
  frame_->CloseAllPanels();
  main_frame_testing::PumpMessages();
  EXPECT_EQ(frame_->m_listBoxes.registry.count, 0);
  EXPECT_EQ(frame_->m_listBoxes.registry.head, nullptr);
  std::vector<std::u16string> dropped = xml_.dropped;
  std::sort(dropped.begin(), dropped.end());
  EXPECT_EQ(dropped, (std::vector<std::u16string>{u"Cols", u"Combo", u"Plain"}));
  ListBoxRequest request;
  request.windowName = u"Cols";
  frame_->SendMessage(WMR_LISTBOX, 107, reinterpret_cast<LParam>(&request));
  EXPECT_EQ(request.result, -1);
}

// The list-box script functions of Wembral against the same boxes, and the CSV, log and SPC functions of Tavrin
// and Kestrune against the same main window: the libraries installed where Runtime finds them
// ("ScriptFunctions\Wembral.xjs" and the others beside the main library), loaded by the script-library loader
// (which hands them this program's window calls) and their functions bound by ordinal as the line scripts
// bind them.
class SmallScriptLibrariesOnRuntimeTest : public ListBoxRequestsTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ListBoxRequestsTest::SetUp());
    const std::filesystem::path program = platform::resolvePanelPath(std::u16string_view(GetProgramFolder()));
    std::filesystem::create_directories(program / "ScriptFunctions");
    for (const char* library : {"Morvane", "Wembral", "Tavrin", "Kestrune"}) {
      std::filesystem::copy_file(qztest::binDir() / (std::string(library) + ".so"),
                                 program / "ScriptFunctions" / (std::string(library) + ".xjs"),
                                 std::filesystem::copy_options::overwrite_existing);
    }
    LoadScriptLibraries(1, 0);
    ScriptLibraryHandle handles[kMaxLibrariesPerFamily] = {};
    const int32_t count = GetScriptLibraryHandles(handles);
    for (int32_t slot = 0; slot < count; ++slot) slots_[handles[slot]->file().filename().string()] = slot;
    ASSERT_EQ(count, 4);
    ASSERT_NO_FATAL_FAILURE(OpenBoxes());
  }
  void TearDown() override {
    ListBoxRequestsTest::TearDown();
    ReleaseAllScriptLibraries();
    FreeCachedLibraries();
    FreeScriptLibraryLists();
  }
  // Calls the function at `ordinal` of the library as a line script does (the result preset to 0.0); its
  // result.
  double Call(int32_t ordinal, std::vector<scriptlib::ScriptArg> args, const char* library = "Wembral.xjs") {
    const scriptlib::ScriptFunction function = LoadedScriptFunctionList::Resolve(nullptr, slots_[library], ordinal);
    EXPECT_NE(function, nullptr) << ordinal;
    if (function == nullptr) return -1000;
    double result = 0.0;
    EXPECT_EQ(function(static_cast<scriptlib::ScriptHostWindow>(frame_->GetSafeHwnd()),
                       static_cast<int32_t>(args.size()), args.data(), &result),
              1)
        << ordinal;
    main_frame_testing::PumpMessages();
    return result;
  }
  std::u16string Picked() { return frame_->TagDatabase()->FindTag(u"Picked")->GetText(); }
  int32_t TagId(const char16_t* name) { return frame_->TagDatabase()->FindTag(name)->GetId(); }
  static scriptlib::ScriptArg Name(const char16_t* text) { return scriptlib::testing::NameArg(text); }
  static scriptlib::ScriptArg Text(const char16_t* text) { return scriptlib::testing::TextArg(text); }
  static scriptlib::ScriptArg Number(double value) { return scriptlib::testing::NumberArg(value); }
  static scriptlib::ScriptArg Tag(int32_t id) { return scriptlib::testing::TagArg(id); }

  std::map<std::string, int32_t> slots_;
};

TEST_F(SmallScriptLibrariesOnRuntimeTest, UnknownControlsItemDataAndTexts) {
  // No open box of that name: -1 from every function, 0 from lbEmpty.
  const struct {
    int32_t ordinal;
    std::vector<scriptlib::ScriptArg> args;
  } unknown[] = {{101, {Name(u"Nowhere"), Text(u"x")}}, {103, {Name(u"Nowhere"), Number(0)}},
                 {107, {Name(u"Nowhere")}},           {108, {Name(u"Nowhere")}},
                 {109, {Name(u"Nowhere"), Number(0)}}, {111, {Name(u"Nowhere"), Tag(TagId(u"Picked"))}},
                 {112, {Name(u"Nowhere"), Text(u"x"), Number(0)}}, {116, {Name(u"Nowhere"), Number(0), Number(5)}}};
  for (const auto& c : unknown) EXPECT_EQ(Call(c.ordinal, c.args), -1) << c.ordinal;
  EXPECT_EQ(Call(113, {Name(u"Nowhere")}), 0);
  // Names compare without regard to case.
  EXPECT_EQ(Call(107, {Name(u"combo")}), 2);
  // Item data: the full 32-bit word reads back, 4294967295 as -1; past the last item -1.
  EXPECT_EQ(Call(109, {Name(u"Combo"), Number(1)}), 20);
  EXPECT_GE(Call(116, {Name(u"Combo"), Number(0), Number(4000000000.0)}), 0);
  EXPECT_EQ(Call(109, {Name(u"Combo"), Number(0)}), 4000000000.0);
  EXPECT_GE(Call(116, {Name(u"Combo"), Number(0), Number(4294967295.0)}), 0);
  EXPECT_EQ(Call(109, {Name(u"Combo"), Number(0)}), -1);
  EXPECT_EQ(Call(109, {Name(u"Combo"), Number(2)}), -1);
  // An item's text goes into a text tag only; a numeric tag is left, and so is the box.
  EXPECT_EQ(Call(110, {Name(u"Cols"), Number(1), Tag(TagId(u"Choice"))}), -1);
  EXPECT_EQ(Choice(), 9);
  EXPECT_EQ(Call(110, {Name(u"Cols"), Number(1), Tag(TagId(u"Picked"))}), 13);
  EXPECT_EQ(Picked(), u"Banana\tyellow");
  // No selection leaves the tag.
  EXPECT_EQ(Call(111, {Name(u"Plain"), Tag(TagId(u"Picked"))}), -1);
  EXPECT_EQ(Picked(), u"Banana\tyellow");
  // Add, find, select and read the selection back; the long item comes cut to the buffer the library gives.
  EXPECT_EQ(Call(101, {Name(u"Plain"), Text(u"Kiwi|green")}), 3);
  EXPECT_EQ(Call(106, {Name(u"Plain"), Text(u"Kiwi|green")}), 3);
  EXPECT_EQ(Call(115, {Name(u"Plain"), Number(3)}), 3);
  EXPECT_EQ(Call(108, {Name(u"Plain")}), 3);
  EXPECT_EQ(Call(111, {Name(u"Plain"), Tag(TagId(u"Picked"))}), 10);
  EXPECT_EQ(Picked(), u"Kiwi|green");
  EXPECT_EQ(Call(110, {Name(u"Plain"), Number(2), Tag(TagId(u"Picked"))}), 511);
  EXPECT_EQ(Picked(), LongItem().substr(0, 80)) << "the tag keeps its own length";
  EXPECT_EQ(Call(113, {Name(u"Plain")}), 0);
  EXPECT_EQ(StateOf(u"Plain").items.size(), 0u);
}

TEST_F(SmallScriptLibrariesOnRuntimeTest, CsvFieldsLogFilesAndSavedSamplesThroughTheMainWindow) {
  // A CSV file of the project folder, its fields into the analog and the text tag.
  {
    std::ofstream(platform::resolvePanelPath(u"\\Flash Storage\\QzProject\\vals.csv"), std::ios::binary)
        << " 12.5 ;\xD6l\r\nx";
  }
  EXPECT_EQ(Call(112, {Text(u"vals.csv"), Text(u";")}, "Tavrin.xjs"), 1);
  EXPECT_EQ(Call(114, {Number(1)}, "Tavrin.xjs"), 2);
  EXPECT_EQ(Call(115, {Number(1), Number(1), Number(1), Tag(TagId(u"Choice"))}, "Tavrin.xjs"), 1);
  EXPECT_EQ(Choice(), 12.5);
  EXPECT_EQ(Call(115, {Number(1), Number(1), Number(2), Tag(TagId(u"Picked"))}, "Tavrin.xjs"), 1);
  EXPECT_EQ(Picked(), u"\u00D6l");
  EXPECT_EQ(Call(115, {Number(1), Number(2), Number(2), Tag(TagId(u"Picked"))}, "Tavrin.xjs"), 0);
  EXPECT_EQ(Call(116, {Number(1)}, "Tavrin.xjs"), 1);
  // A new log file of a plain name goes to the root folder that the main window names.
  const double log = Call(109, {Text(u"run.log")}, "Tavrin.xjs");
  ASSERT_EQ(log, 0);
  EXPECT_EQ(Call(104, {Number(log), Number(2.5), Number(1)}, "Tavrin.xjs"), 1);
  EXPECT_EQ(Call(102, {Number(log)}, "Tavrin.xjs"), 1);
  EXPECT_EQ(qztest::readFile(panel_.root() / "run.log"), "2.5");
  // Saved samples of a plain name go to the project folder.
  const double spc = Call(101, {Number(4)}, "Kestrune.xjs");
  ASSERT_GE(spc, 0);
  for (double v : {1.5, 2.0}) EXPECT_EQ(Call(103, {Number(spc), Number(v)}, "Kestrune.xjs"), 1);
  EXPECT_EQ(Call(118, {Number(spc), Text(u"spc.txt"), Text(u"T")}, "Kestrune.xjs"), 1);
  EXPECT_EQ(qztest::readFile(platform::resolvePanelPath(u"\\Flash Storage\\QzProject\\spc.txt")),
            "T\r\n1:1.5\r\n2:2\r\n");
  EXPECT_EQ(Call(102, {Number(spc)}, "Kestrune.xjs"), 1);
}

}  // namespace list_box_requests_test
}  // namespace hmi
