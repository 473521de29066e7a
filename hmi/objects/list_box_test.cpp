// List and combo box objects and their run-time window: the sorted selection of a panel file's box through
// reading and creation, the window's registration and tag writes with a recording main window, the
// list-box requests, the tab-stop columns, the XML state (checked by xmllint), the key filter and the image
// of the control.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hmi/base/gui_thread.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/project_file.h"
#include "hmi/base/string_table.h"
#include "hmi/objects/list_box_object.h"
#include "hmi/objects/list_box_window.h"
#include "hmi/objects/object_factory.h"
#include "hmi/objects/render_scene.h"
#include "hmi/tags/tag_requests.h"
#include "platform/controls/controls.h"
#include "platform/gdi/device_context.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/window/screen.h"
#include "platform/window/window.h"

namespace hmi {
namespace list_box_test {

namespace fs = std::filesystem;
using platform::LParam;
using platform::WindowId;
using platform::WParam;

// The build passes the folder in as a macro. Samples are copied from here into the fixture's
// temporary panel folder and opened there, so a test leaves the originals alone.
const fs::path kSamples = QZ_OBJECT_SAMPLES_DIR;

// The main window as the list windows see it: it records registrations, tag writes and keys.
class RecordingMainWindow : public platform::framework::FrameWindow {
 public:
  // The flag is the message's WParam, 1 for a window that registers and 0 for one that goes. The
  // pointer is borrowed: once its window is gone it may be compared but not followed.
  struct Registration {
    WParam flag;
    IListBoxWindow* window;
  };
  // The record is copied out of the message, so a test can read it after the sender has returned
  // and its own record is gone. The count is the message's WParam.
  struct Write {
    WParam count;
    TagWriteRequest record;
  };

  // The handlers are in place before the window is created, so no message can arrive without being
  // recorded. They capture this, so the object must stay at one address for as long as its window
  // lives.
  RecordingMainWindow() {
    Messages().Add(WMR_REGLISTBOX, [this](WParam w, LParam l) {
      registrations.push_back({w, reinterpret_cast<IListBoxWindow*>(l)});
      return 0;
    });
    Messages().Add(WMR_WRITETAGS, [this](WParam w, LParam l) {
      writes.push_back({w, *reinterpret_cast<const TagWriteRequest*>(l)});
      return 0;
    });
    Messages().Add(platform::kMsgKeyDown, [this](WParam w, LParam) {
      keys.push_back(static_cast<int>(w));
      return 0;
    });
    const platform::Rect rect{0, 0, 400, 300};
    Create(u"", u"Main", platform::kStylePopup | platform::kStyleVisible, &rect);
  }

  // Nothing empties these lists between the steps of a test. A test that loops over several boxes
  // has to clear what it is going to count.
  std::vector<Registration> registrations;
  std::vector<Write> writes;
  std::vector<int> keys;
};

// The panel window: a plain child of the main window.
class PanelWindow : public platform::framework::FrameWindow {
 public:
  // The panel is a child of the main window and has to be made after it. Its destruction takes the
  // list windows inside it along, which the registration test makes use of.
  explicit PanelWindow(WindowId main) {
    const platform::Rect rect{0, 0, 400, 300};
    Create(u"", u"Panel", platform::kStyleChild | platform::kStyleVisible, &rect, main);
  }
};

// The main window's XML combo-box groups: one entry per name, pending when set.
class RecordingXml : public IComboBoxXmlServices {
 public:
  // Names are appended in order of arrival with repeats kept, so the length of the list is the
  // number of calls.
  void MarkComboBoxChanged(std::u16string_view name) override { marked.emplace_back(name); }
  void DropComboBoxRegistrations(std::u16string_view name) override { dropped.emplace_back(name); }
  // The request text is noted before the answer is worked out, so polls that are answered with
  // false are recorded too. Both the flag and the name have to match.
  bool IsComboBoxPending(std::u16string_view request, std::u16string_view name) override {
    asked.emplace_back(request);
    return pending && name == pendingName;
  }
  // The index of the first item that the next poll should send. A name other than the pending one
  // starts at 0.
  int32_t GetComboBoxContinuation(std::u16string_view, std::u16string_view name) override {
    return name == pendingName ? continuation : 0;
  }
  // An index for another name is dropped, so a window that passes a wrong name shows up as an
  // unchanged continuation.
  void SetComboBoxContinuation(std::u16string_view, std::u16string_view name, int32_t index) override {
    if (name == pendingName) continuation = index;
  }

  std::vector<std::u16string> marked;
  std::vector<std::u16string> dropped;
  std::vector<std::u16string> asked;
  // With the default of false a poll gets the header and the closing tag but no items. A test that
  // wants items sets both this flag and pendingName.
  bool pending = false;
  std::u16string pendingName;
  int32_t continuation = 0;
};

// The tab list is no class of its own: it is a CListBoxObject that was given tab stops. Combo
// boxes are given the same stops, to show that their window does not use them.
enum class Kind { kList, kTabList, kCombo };

// The name goes into the trace of a failed check, since one test body runs for several kinds. The
// return after the switch covers a value outside the enumeration.
const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kList:
      return "list box";
    case Kind::kTabList:
      return "list box with tab stops";
    case Kind::kCombo:
      return "combo box";
  }
  return "?";
}

// One entry of a box: its text and the data word that has to stay with it when the items are
// sorted or others are removed.
struct Item {
  std::u16string text;
  uint32_t data;
};

// Builds a box in memory, without a panel file. Both kinds are 120 wide (20 to 140); the list box
// is 80 high and the combo box 20, a height its window replaces by what the font needs. The name
// may be null, which the window helper turns into an empty text.
std::unique_ptr<CListBoxObject> MakeBox(Kind kind, const std::vector<Item>& items, int32_t selected = 0,
                                        int32_t sorted = 0, const char16_t* name = u"Box") {
  std::unique_ptr<CListBoxObject> box;
  if (kind == Kind::kCombo) {
    box = std::make_unique<CComboBoxObject>(20, 30, 140, 50, 1, name);
  } else {
    box = std::make_unique<CListBoxObject>(20, 30, 140, 110, 1, name);
  }
  std::vector<std::u16string> texts;
  std::vector<uint32_t> data;
  for (const Item& item : items) {
    texts.push_back(item.text);
    data.push_back(item.data);
  }
  // The arrays passed here end with this function while the tests read the texts back later, so
  // they rely on the object keeping copies of its own.
  box->SetItemTexts(static_cast<int32_t>(texts.size()), texts.data());
  box->SetItemData(static_cast<int32_t>(data.size()), data.data());
  box->SetSelectedIndex(selected);
  box->SetSortFlag(sorted);
  // Leaving the plain list box without stops is what makes it differ from the tab list, and with
  // that decides whether a separator in a text becomes a TAB.
  if (kind != Kind::kList) {
    const int32_t stops[] = {40, 80};
    box->SetTabStops(2, stops);
  }
  return box;
}

// The texts the window's control holds.
std::vector<std::u16string> ControlItems(const CListBoxObjectWnd& window) {
  // List boxes and combo boxes answer to different message numbers for the same question, so each
  // send below picks its number by this flag.
  const bool combo = window.IsComboBox();
  const WindowId control = window.Control();
  const auto count =
      platform::sendMessage(control, combo ? platform::kComboMsgGetCount : platform::kListBoxMsgGetCount);
  std::vector<std::u16string> out;
  for (int i = 0; i < count; ++i) {
    const auto length = platform::sendMessage(
        control, combo ? platform::kComboMsgGetLBTextLen : platform::kListBoxMsgGetTextLen, i);
    // The control writes a terminator behind the text, so the buffer is one longer than the length
    // it reported and is cut back afterwards: "Apple" has length 5, gets 6 characters and ends
    // with 5.
    std::u16string text(static_cast<size_t>(length) + 1, u'\0');
    platform::sendMessage(control, combo ? platform::kComboMsgGetLBText : platform::kListBoxMsgGetText, i,
                          reinterpret_cast<LParam>(text.data()));
    text.resize(static_cast<size_t>(length));
    out.push_back(text);
  }
  return out;
}

// The comma is added once the result holds something, so an empty text at the front leaves no
// trace: {"", "a"} gives "a". An empty list and a list of one empty text both give "".
std::string Narrow(const std::vector<std::u16string>& texts) {
  std::string out;
  for (const auto& t : texts) out += (out.empty() ? "" : ",") + platform::toUtf8(t);
  return out;
}

// Delivers what is already queued, including messages queued by the handlers it runs, and returns
// when the queue is empty. It does not wait for later ones.
void Pump() {
  platform::Message message;
  while (platform::peekMessage(&message)) {
    platform::translateMessage(message);
    platform::dispatchMessage(message);
  }
}

// The fixture owns a main window that records, a panel window inside it, the recording XML
// services and a temporary panel folder. A test makes a box, then its window through MakeWindow,
// acts on the control and reads the recordings.
class ListBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetGuiThread();
    // The handler is process-wide, so the previous one is kept and put back in TearDown. Otherwise
    // this one would stay in force for the tests that follow.
    previousSuppression_ = SetMessageBoxSuppression([]() -> int32_t { return 1; });
    // The main window comes first because the panel takes its handle as parent.
    main_ = std::make_unique<RecordingMainWindow>();
    panel_ = std::make_unique<PanelWindow>(main_->GetSafeHwnd());
    // A fatal failure in SetUp keeps the test body from running, so the tests can take both
    // windows for granted.
    ASSERT_TRUE(main_->IsWindow());
    ASSERT_TRUE(panel_->IsWindow());
  }
  void TearDown() override {
    // The reverse of the order of creation. List windows made by a test are locals of its body and
    // are gone by now, so the main window was still there to receive their farewell.
    panel_.reset();
    main_.reset();
    SetMessageBoxSuppression(previousSuppression_);
  }

  // The window takes a position and a size, not the object's corners, hence the subtractions: 140
  // - 20 gives a width of 120. Tests declare the box before the window, so at the end of a scope
  // the window goes first. A tag id of -1 stands for a box without a tag.
  std::unique_ptr<CListBoxObjectWnd> MakeWindow(CListBoxObject& box, int32_t tagId = 7) {
    auto window = std::make_unique<CListBoxObjectWnd>(
        main_->GetSafeHwnd(), panel_->GetSafeHwnd(), box.GetLeft(), box.GetTop(),
        box.GetRight() - box.GetLeft(), box.GetBottom() - box.GetTop(), tagId,
        box.GetName() != nullptr ? box.GetName() : u"", box.GetType(), box, &xml_);
    // A fatal assertion cannot be used in a function that returns a value, so a window that was
    // not created is reported here and the test goes on.
    EXPECT_TRUE(window->IsWindow());
    return window;
  }

  std::unique_ptr<RecordingMainWindow> main_;
  std::unique_ptr<PanelWindow> panel_;
  RecordingXml xml_;
  // Panel paths that begin with a backslash are looked up below this folder, as with the sample
  // file and the directory patterns.
  qztest::TempPanel root_;
  MessageBoxSuppression previousSuppression_ = nullptr;
};

// ---- The panel file's box through reading and the window
// ----------------------------------------------------

TEST_F(ListBoxTest, ASortedBoxKeepsItsStoredSelectionAtTheItemsSortedPlace) {
  // The generator's sample: a sorted list box stored C, A, B with C (index 0) selected; then a sorted
  // combo box stored Low, High, Mid with High selected, and a sorted list box without a selection.
  fs::copy_file(kSamples / "list_boxes.bin", root_.root() / "list_boxes.bin");
  // The factory list is shared by the whole process. It is emptied before and after, so that the
  // objects come from this one factory and later tests do not find it registered.
  ClearObjectFactories();
  RegisterObjectFactory(&CreateNewerGraphicObject);
  CProjectFile file(u"\\list_boxes.bin");
  ASSERT_TRUE(file.IsOpen());
  std::vector<std::unique_ptr<CGraphicItem>> objects;
  for (int i = 0; i < 6; ++i) {
    // The stream hands over a raw pointer that the caller owns. Objects are read one after the
    // other from a single position, so one that takes too many or too few bytes spoils those
    // behind it.
    objects.emplace_back(CGraphicObjectFactory::CreateFromStream(file));
    ASSERT_NE(objects.back(), nullptr) << i;
  }
  ClearObjectFactories();

  // The cast to a reference throws when the object has another type, which fails the test without
  // a check of its own.
  auto& fruit = dynamic_cast<CListBoxObject&>(*objects[0]);
  // The object gives the items in the reverse of their stored order, while the selected index
  // still counts in the stored one: index 0 is C although the texts read B, A, C. Taking the index
  // into these texts would select B.
  EXPECT_EQ(Narrow(fruit.GetItemTexts()), "B,A,C");
  EXPECT_EQ(fruit.GetItemData(), (std::vector<uint32_t>{2, 1, 3}));
  EXPECT_EQ(fruit.GetSelectedIndex(), 0);
  auto window = MakeWindow(fruit);
  EXPECT_EQ(Narrow(ControlItems(*window)), "A,B,C");
  // The window has to translate the stored index into a place in the sorted control. Index 0 means
  // C, and C stands at place 2 of A, B, C.
  EXPECT_EQ(window->InitialSelection(), 2);
  EXPECT_EQ(platform::sendMessage(window->Control(), platform::kListBoxMsgGetCurSel), 2);
  // The data words move with their texts during sorting: C brings its 3 to place 2 and A its 1 to
  // place 0.
  EXPECT_EQ(platform::sendMessage(window->Control(), platform::kListBoxMsgGetItemData, 2), 3);
  EXPECT_EQ(platform::sendMessage(window->Control(), platform::kListBoxMsgGetItemData, 0), 1);

  auto& level = dynamic_cast<CListBoxObject&>(*objects[4]);
  ASSERT_EQ(level.GetType(), type_id::kComboBox);
  auto combo = MakeWindow(level);
  // Stored index 1 is High, which sorting moves to place 0. Keeping the index as it was would have
  // shown Low.
  EXPECT_EQ(Narrow(ControlItems(*combo)), "High,Low,Mid");
  EXPECT_EQ(platform::sendMessage(combo->Control(), platform::kComboMsgGetCurSel), 0);

  // A sorted box stored without a selection shows none (not its last item's place).
  auto& none = dynamic_cast<CListBoxObject&>(*objects[3]);
  // The next check means something only if the object really has no selection, so a wrong sample
  // stops the test here.
  ASSERT_EQ(none.GetSelectedIndex(), -1);
  auto plain = MakeWindow(none);
  EXPECT_EQ(platform::sendMessage(plain->Control(), platform::kListBoxMsgGetCurSel), -1);
}

TEST_F(ListBoxTest, CopiesKeepTheRecordAndMakeTheirOwnWindowFont) {
  // Each value set on this box differs from what a fresh object would be expected to hold, so a
  // field left out of the copy is noticed.
  auto box = MakeBox(Kind::kTabList, {{u"x", 1}, {u"y", 2}}, 1, 1, u"Orig");
  box->SetTagName(u"Tag");
  box->SetTabSubstitute(u'|');
  box->SetEqualSpacing(1);
  platform::LogFont lf;
  lf.height = -17;
  lf.setFaceName(u"Arial");
  box->SetLogFont(&lf);
  // Clone returns a new object that belongs to the caller, hence the smart pointer around it.
  std::unique_ptr<CGraphicItem> copy(box->Clone());
  auto& c = dynamic_cast<CListBoxObject&>(*copy);
  EXPECT_EQ(c.GetType(), type_id::kListBox);
  EXPECT_EQ(std::u16string(c.GetName()), u"Orig");
  EXPECT_EQ(std::u16string(c.GetTagName()), u"Tag");
  EXPECT_EQ(c.GetTabStops(), box->GetTabStops());
  EXPECT_EQ(c.GetTabSubstitute(), u'|');
  EXPECT_EQ(c.GetSortFlag(), 1);
  EXPECT_EQ(c.GetSelectedIndex(), 1);
  EXPECT_EQ(c.GetEqualSpacing(), 1);
  EXPECT_EQ(Narrow(c.GetItemTexts()), "x,y");
  ASSERT_TRUE(c.GetWindowFont());
  // The two fonts must be separate objects although their descriptions are equal, as the next
  // check shows. Copying the pointer along would pass every other check of this test.
  EXPECT_NE(c.GetWindowFont(), box->GetWindowFont());
  EXPECT_EQ(c.GetWindowFont()->logFont(), lf);
  // A box that was given no font description has no window font, and its copy must not make one
  // up. The copy also has to keep the derived type.
  auto combo = MakeBox(Kind::kCombo, {});
  std::unique_ptr<CGraphicItem> comboCopy(combo->Clone());
  EXPECT_EQ(comboCopy->GetType(), type_id::kComboBox);
  EXPECT_FALSE(dynamic_cast<CListBoxObject&>(*comboCopy).GetWindowFont());
}

// ---- Registration, destruction, tag writes
// ----------------------------------------------------------------------

TEST_F(ListBoxTest, RegistersWhenMadeAndUnregistersDropsAndMarksWhenDestroyed) {
  auto box = MakeBox(Kind::kList, {{u"a", 1}}, 0, 0, u"Pumps");
  auto window = MakeWindow(*box);
  ASSERT_EQ(main_->registrations.size(), 1u);
  EXPECT_EQ(main_->registrations[0].flag, 1u);
  // The handler turns the LParam straight back into an IListBoxWindow pointer, so the sender must
  // pass the address of exactly that base. With several bases it can differ from the address of
  // the object.
  EXPECT_EQ(main_->registrations[0].window, static_cast<IListBoxWindow*>(window.get()));
  EXPECT_EQ(main_->registrations[0].window->Window(), window->GetSafeHwnd());
  EXPECT_EQ(platform::windowText(window->GetSafeHwnd()), u"Pumps");
  EXPECT_EQ(window->ObjectName(), u"Pumps");
  EXPECT_EQ(platform::parentOf(window->GetSafeHwnd()), panel_->GetSafeHwnd());
  EXPECT_EQ(platform::childWithId(window->GetSafeHwnd(), kListBoxControlId), window->Control());
  // Making a window is no change of its contents, so the name is not marked until the window goes.
  EXPECT_TRUE(xml_.marked.empty());

  // The panel window goes first: its children go with it.
  IListBoxWindow* registered = window.get();
  // This destroys the child's window but not its C++ object, which the test still holds. The
  // farewell must therefore come from the destruction of the window and not from the destructor.
  // The reset in TearDown then finds an empty pointer.
  panel_.reset();
  ASSERT_EQ(main_->registrations.size(), 2u);
  EXPECT_EQ(main_->registrations[1].flag, 0u);
  EXPECT_EQ(main_->registrations[1].window, registered);
  EXPECT_EQ(xml_.dropped, std::vector<std::u16string>{u"Pumps"});
  EXPECT_EQ(xml_.marked, std::vector<std::u16string>{u"Pumps"});
  EXPECT_FALSE(window->IsWindow());
  window.reset();  // nothing more to unregister
  EXPECT_EQ(main_->registrations.size(), 2u);
}

TEST_F(ListBoxTest, TheUsersSelectionIsWrittenToTheTag) {
  for (Kind kind : {Kind::kList, Kind::kCombo}) {
    SCOPED_TRACE(KindName(kind));
    // The recordings belong to the fixture and outlive one round of the loop.
    main_->writes.clear();
    auto box = MakeBox(kind, {{u"zero", 0}, {u"one", 1}, {u"two", 2}}, 0);
    auto window = MakeWindow(*box, 42);
    const WindowId control = window->Control();
    if (kind == Kind::kList) {
      // The row height depends on the font, so it is asked for. The point 2 * h + h / 2 is the
      // middle of the third row: with h = 16 it is 40, inside 32 to 47.
      const auto h = platform::sendMessage(control, platform::kListBoxMsgGetItemHeight, 0);
      platform::sendMessage(control, platform::kMsgLButtonDown, platform::kMouseLeft,
                            platform::packPoint(10, static_cast<int>(2 * h + h / 2)));
      platform::sendMessage(control, platform::kMsgLButtonUp, 0,
                            platform::packPoint(10, static_cast<int>(2 * h + h / 2)));
    } else {
      // A tap drops the list down; a tap on its third row chooses it.
      platform::sendMessage(control, platform::kMsgLButtonDown, platform::kMouseLeft,
                            platform::packPoint(5, 5));
      ASSERT_EQ(platform::sendMessage(control, platform::kComboMsgGetDroppedState), 1);
      // The dropped list is a top-level window and not a child of the combo box, so it is found by
      // its class among the visible windows.
      WindowId drop = platform::kNoWindow;
      for (WindowId w : platform::topLevelWindows()) {
        if (platform::isWindowVisible(w) && platform::windowClassName(w) == platform::kComboListClass)
          drop = w;
      }
      ASSERT_NE(drop, platform::kNoWindow);
      const auto h = platform::sendMessage(drop, platform::kListBoxMsgGetItemHeight, 0);
      const LParam at = platform::packPoint(10, static_cast<int>(2 * h + h / 2));
      platform::sendMessage(drop, platform::kMsgLButtonDown, platform::kMouseLeft, at);
      platform::sendMessage(drop, platform::kMsgLButtonUp, 0, at);
    }
    // Pressing and releasing the button makes one choice and has to lead to one write, not to one
    // for each message.
    ASSERT_EQ(main_->writes.size(), 1u);
    EXPECT_EQ(main_->writes[0].count, 1u);
    EXPECT_EQ(main_->writes[0].record.id, 42);
    EXPECT_EQ(main_->writes[0].record.fieldCode, 0);
    EXPECT_EQ(main_->writes[0].record.type, kWriteTypeAnalog);
    // The tag receives the index of the chosen item as a floating-point number. Index and data
    // word are equal in this box; the request cases use other data words and tell the two apart.
    EXPECT_EQ(main_->writes[0].record.value.analog, 2.0);
  }
  // A box without a tag writes nothing.
  main_->writes.clear();
  auto box = MakeBox(Kind::kList, {{u"zero", 0}, {u"one", 1}});
  auto window = MakeWindow(*box, -1);
  ListBoxRequest request;
  request.number = 1;
  window->HandleRequest(kListBoxSetSelection, request);
  // The selection is carried out and answered as usual; the missing tag suppresses just the write.
  EXPECT_EQ(request.result, 1);
  EXPECT_TRUE(main_->writes.empty());
}

TEST_F(ListBoxTest, TheControlsSwallowKeysAndHandTabToTheMainWindow) {
  for (Kind kind : {Kind::kList, Kind::kCombo}) {
    SCOPED_TRACE(KindName(kind));
    main_->keys.clear();
    auto box = MakeBox(kind, {{u"zero", 0}, {u"one", 1}, {u"two", 2}}, 0);
    auto window = MakeWindow(*box);
    const auto getCurSel =
        kind == Kind::kCombo ? platform::kComboMsgGetCurSel : platform::kListBoxMsgGetCurSel;
    // In an ordinary control these two keys would move the selection to the next and to the last
    // item. Here it has to stay at 0, and with it the tag.
    platform::sendMessage(window->Control(), platform::kMsgKeyDown, platform::kKeyDown);
    platform::sendMessage(window->Control(), platform::kMsgKeyDown, platform::kKeyEnd);
    EXPECT_EQ(platform::sendMessage(window->Control(), getCurSel), 0);
    EXPECT_TRUE(main_->writes.empty());
    platform::sendMessage(window->Control(), platform::kMsgKeyDown, platform::kKeyTab);
    // The key may be on its way in the queue, so the queue is emptied before the recording is
    // read.
    Pump();
    // One entry means that the two earlier keys were not handed on either.
    EXPECT_EQ(main_->keys, std::vector<int>{platform::kKeyTab});
  }
}

// ---- Sizes, tab stops and the column separator
// ------------------------------------------------------------------

TEST_F(ListBoxTest, AComboBoxIsAsHighAsItsFontNeedsAndAListBoxFillsItsWindow) {
  platform::LogFont lf;
  lf.height = -20;
  lf.setFaceName(u"Arial");
  const platform::LogFont* fonts[] = {nullptr, &lf};
  std::vector<int> heights;
  for (const platform::LogFont* font : fonts) {
    auto combo = MakeBox(Kind::kCombo, {{u"a", 0}});
    // A null description leaves the box without a window font, and the control then keeps its
    // default one.
    combo->SetLogFont(font);
    auto window = MakeWindow(*combo);
    // A combo box of the same font on its own: its selection field's height.
    platform::CreateParams params;
    // The expected height comes from a control made here directly, so the check does not depend on
    // the code under test or on the fonts of the machine.
    params.className = platform::kComboBoxClass;
    params.style = platform::kStyleChild | platform::kComboStyleDropDownList;
    params.width = 50;
    params.height = 50;
    params.parent = panel_->GetSafeHwnd();
    const WindowId probe = platform::createWindow(params);
    // The probe borrows the font that the box owns. It is destroyed a few lines below, before the
    // box and its font go.
    if (combo->GetWindowFont()) {
      platform::sendMessage(probe, platform::kMsgSetFont,
                            reinterpret_cast<WParam>(combo->GetWindowFont().get()));
    }
    // The index -1 asks for the height of the selection field; 0 and up would ask for a row of the
    // list.
    const int field = static_cast<int>(
        platform::sendMessage(probe, platform::kComboMsgGetItemHeight, static_cast<WParam>(-1)));
    platform::destroyWindow(probe);
    EXPECT_GT(field, 0);
    // The box was declared 20 high, so the height must come from the font and not from the object.
    EXPECT_EQ(platform::windowRect(window->GetSafeHwnd()).height(), field) << (font ? "Arial 20" : "default");
    EXPECT_EQ(platform::windowRect(window->Control()), platform::windowRect(window->GetSafeHwnd()));
    heights.push_back(platform::windowRect(window->GetSafeHwnd()).height());
    EXPECT_EQ(platform::windowRect(window->GetSafeHwnd()).width(), 120);
  }
  // Without this a window that ignores the font would pass if both heights happened to agree.
  EXPECT_LT(heights[0], heights[1]) << "the larger font makes the higher box";
  auto list = MakeBox(Kind::kList, {{u"a", 0}});
  auto window = MakeWindow(*list);
  const platform::Rect outer = platform::windowRect(window->GetSafeHwnd());
  EXPECT_EQ(outer.width(), 120);
  EXPECT_EQ(outer.height(), 80);
  EXPECT_EQ(platform::windowRect(window->Control()), outer);
}

TEST_F(ListBoxTest, OnlyListBoxesWithTabStopsUseThemAndTheSeparatorIsTheConstructionsOne) {
  struct Case {
    Kind kind;
    bool usesTabStops;
  };
  for (const Case& c : {Case{Kind::kCombo, false}, Case{Kind::kList, false}, Case{Kind::kTabList, true}}) {
    SCOPED_TRACE(KindName(c.kind));
    auto box = MakeBox(c.kind, {});
    // Cut to 16 bits, 0x1007E is 0x007E, the character '~' expected below.
    box->SetTabSubstitute(0x1007E);  // the low 16 bits count
    auto window = MakeWindow(*box);
    // The combo box was given tab stops as well and must still answer no, so the answer cannot
    // come from the object's stops alone.
    EXPECT_EQ(window->UsesTabStops(), c.usesTabStops);
    EXPECT_EQ(window->ListBoxChild() != platform::kNoWindow, c.kind != Kind::kCombo);
    EXPECT_EQ(window->GetColumnSeparator(), u'~');
    // The window took its separator over when it was made, so a later change of the object must
    // not reach it.
    box->SetTabSubstitute(u'|');
    EXPECT_EQ(window->GetColumnSeparator(), u'~');
  }
  // The style is read from the control each time.
  auto box = MakeBox(Kind::kTabList, {});
  auto window = MakeWindow(*box);
  const WindowId list = window->ListBoxChild();
  // Clears this one style bit and keeps the others. The object still has its tab stops, so the
  // changed answer can come from nowhere but the control.
  platform::setWindowLong(
      list, platform::kWindowLongStyle,
      platform::windowLong(list, platform::kWindowLongStyle) & ~intptr_t(platform::kListBoxStyleUseTabStops));
  EXPECT_FALSE(window->UsesTabStops());
}

TEST_F(ListBoxTest, TabStopsSetTheColumnsAndEqualSpacingRepeatsTheFirst) {
  // "a TAB b TAB c" with stops at 40 and 100 pixels: c at 100, or at 80 when the first stop is an interval.
  // A stop reaches the control in dialog units and comes back a little short (less than a quarter of the
  // average character width): the columns are looked for in bands.
  const int unit = platform::dialogBaseUnits().cx;
  // The width is a divisor below, and its upper limit keeps the bands valid: a stop loses less
  // than a quarter of it, under 4 pixels, so a column meant for 40 still begins within the band
  // from 36.
  ASSERT_GT(unit, 0);
  ASSERT_LT(unit, 16);
  for (int32_t equal : {0, 1}) {
    SCOPED_TRACE(equal);
    CListBoxObject box(20, 30, 320, 80, 1, u"Cols");
    const std::u16string texts[] = {u"a\tb\tc"};
    box.SetItemTexts(1, texts);
    const int32_t stops[] = {40, 100};
    box.SetTabStops(2, stops);
    box.SetEqualSpacing(equal);
    // A selected row is normally drawn in highlight colours, while the count below takes pure
    // black as text.
    box.SetSelectedIndex(-1);
    auto window = MakeWindow(box);
    // A dialog unit is a quarter of the average character width. With a width of 8 the stops
    // become 40 * 4 / 8 = 20 and 50. The list is the same for both kinds of spacing; the
    // difference shows in the drawing.
    EXPECT_EQ(window->DialogTabStops(), (std::vector<int32_t>{40 * 4 / unit, 100 * 4 / unit}));
    // The pixels are read from the screen, so the control has to paint before the first one is
    // looked at.
    platform::updateWindow(window->Control());
    Pump();
    // Text ink (black) in columns [from, to) of the control's client area, which starts inside its frame;
    // the texts start two pixels in.
    auto ink = [&](int from, int to) {
      // The offset of 3 is the one pixel of frame plus the two at which the texts start, so column
      // 0 is where the first letter may begin.
      int n = 0;
      for (int y = 1; y < 48; ++y) {
        for (int x = 3 + from; x < 3 + to; ++x) {
          const platform::Point p = platform::clientToScreen(window->GetSafeHwnd(), {x, y});
          // The mask drops the top byte, which carries no colour. Softened edges of letters are
          // not counted, so the checks ask for some ink and not for an amount.
          n += (platform::screenPixel(p.x, p.y) & 0xFFFFFF) == 0 ? 1 : 0;
        }
      }
      return n;
    };
    EXPECT_GT(ink(0, 20), 0) << "a";
    // The empty bands between the letters matter as much as the filled ones: they show that a
    // letter begins at its stop and does not merely reach into the band.
    EXPECT_EQ(ink(20, 36), 0);
    EXPECT_GT(ink(36, 56), 0) << "b";
    EXPECT_EQ(ink(56, 76), 0);
    EXPECT_EQ(ink(76, 94) > 0, equal != 0) << "c at the second interval";
    EXPECT_EQ(ink(96, 116) > 0, equal == 0) << "c at the second stop";
  }
}

// ---- Requests
// -------------------------------------------------------------------------------------------------------

struct RequestCase {
  const char* what;
  Kind kind;
  // The request number as it is passed in, written out as a plain number so that the table also
  // pins the values that callers use.
  int32_t code;
  // An index, or the place for an insertion, where -1 means the end. Requests that work by text or
  // on the whole list carry 0 here.
  int32_t number;
  const char16_t* text;  // copied into a buffer of the request (null: none)
  int32_t data;
  int32_t result;     // the request's result afterwards
  int32_t dataAfter;  // the request's data word afterwards
  const char* items;  // the control's items afterwards ("" for none)
  bool marked;        // the name marked changed
  int writes;         // tag writes (-1: one, of the value `written`)
  // Has a meaning only when writes is -1. It is the index sent to the tag, so -1 stands for no
  // selection.
  int32_t written;
  const char16_t* textAfter = nullptr;  // the request's text afterwards (null: not checked)
};

// Every box starts with Apple, banana, Cherry, "Col TAB Two" (data 10-40), banana selected, not sorted.
const char* const kStart = "Apple,banana,Cherry,Col\tTwo";

// Changes of the list mark the name, and a delete does so even if it finds nothing. Questions and
// rejected empty texts do not. Selecting marks nothing but writes the tag, whether or not a match
// was found: "q" fits no item, so the result is -1, yet banana stays selected and 1 is written.
// Prefix searches take the first match: "c" deletes Cherry at index 2, not the later "Col TAB
// Two", and 3 items remain. The separator becomes a TAB in tab lists alone, so "col~t" finds item
// 3 there and nothing in a combo box.
const RequestCase kRequestCases[] = {
    {"add substitutes in a tab-stop list", Kind::kTabList, 101, 0, u"a~b", -1, 4, -1,
     "Apple,banana,Cherry,Col\tTwo,a\tb", true, 0, 0, u"a\tb"},
    {"add keeps the text in a list box", Kind::kList, 101, 0, u"a~b", -1, 4, -1,
     "Apple,banana,Cherry,Col\tTwo,a~b", true, 0, 0},
    {"add keeps the text in a combo box", Kind::kCombo, 101, 0, u"a~b", -1, 4, -1,
     "Apple,banana,Cherry,Col\tTwo,a~b", true, 0, 0, u"a~b"},
    {"add of an empty text", Kind::kTabList, 101, 0, u"", -1, -1, -1, kStart, false, 0, 0},
    {"add without a text", Kind::kCombo, 101, 0, nullptr, -1, -1, -1, kStart, false, 0, 0},
    {"delete the first item starting with the text", Kind::kList, 102, 0, u"BAN", -1, 3, -1,
     "Apple,Cherry,Col\tTwo", true, 0, 0},
    {"delete in a combo box", Kind::kCombo, 102, 0, u"c", -1, 3, -1, "Apple,banana,Col\tTwo", true, 0, 0},
    {"delete by a substituted text", Kind::kTabList, 102, 0, u"col~", -1, 3, -1, "Apple,banana,Cherry", true,
     0, 0},
    {"delete of a text no item starts with", Kind::kList, 102, 0, u"zz", -1, -1, -1, kStart, true, 0, 0},
    {"delete at an index", Kind::kCombo, 103, 0, nullptr, -1, 3, -1, "banana,Cherry,Col\tTwo", true, 0, 0},
    {"delete at an index past the items", Kind::kList, 103, 4, nullptr, -1, -1, -1, kStart, true, 0, 0},
    {"find a prefix without regard to case", Kind::kList, 105, 0, u"cHe", -1, 2, -1, kStart, false, 0, 0},
    {"find substitutes in a tab-stop list", Kind::kTabList, 105, 0, u"col~t", -1, 3, -1, kStart, false, 0, 0},
    {"find does not substitute in a combo box", Kind::kCombo, 105, 0, u"col~t", -1, -1, -1, kStart, false, 0,
     0},
    {"find of an empty text finds the first", Kind::kCombo, 105, 0, u"", -1, 0, -1, kStart, false, 0, 0},
    {"find exact", Kind::kTabList, 106, 0, u"COL~TWO", -1, 3, -1, kStart, false, 0, 0},
    {"find exact of a prefix", Kind::kList, 106, 0, u"Cher", -1, -1, -1, kStart, false, 0, 0},
    {"count", Kind::kCombo, 107, 0, nullptr, -1, 4, -1, kStart, false, 0, 0},
    {"selection", Kind::kList, 108, 0, nullptr, -1, 1, -1, kStart, false, 0, 0},
    {"item data", Kind::kCombo, 109, 2, nullptr, -1, -1, 30, kStart, false, 0, 0},
    {"item data of the last item", Kind::kList, 109, 3, nullptr, -1, -1, 40, kStart, false, 0, 0},
    {"item data with number = count", Kind::kTabList, 109, 4, nullptr, 5, -1, -1, kStart, false, 0, 0},
    {"item data of a negative number", Kind::kCombo, 109, -1, nullptr, 5, -1, -1, kStart, false, 0, 0},
    {"get string", Kind::kList, 110, 0, u"", -1, 5, -1, kStart, false, 0, 0, u"Apple"},
    {"get string with a TAB", Kind::kTabList, 110, 3, u"", -1, 7, -1, kStart, false, 0, 0, u"Col\tTwo"},
    {"get string past the items", Kind::kCombo, 110, 4, u"", -1, -1, -1, kStart, false, 0, 0},
    {"get the selected string", Kind::kCombo, 111, 0, u"", -1, 6, -1, kStart, false, 0, 0, u"banana"},
    {"insert substitutes in a tab-stop list", Kind::kTabList, 112, 1, u"x~y", -1, 1, -1,
     "Apple,x\ty,banana,Cherry,Col\tTwo", true, 0, 0},
    {"insert at the end", Kind::kCombo, 112, -1, u"x~y", -1, 4, -1, "Apple,banana,Cherry,Col\tTwo,x~y", true,
     0, 0},
    {"insert of an empty text", Kind::kList, 112, 0, u"", -1, -1, -1, kStart, false, 0, 0},
    {"empty", Kind::kTabList, 113, 0, nullptr, -1, -1, -1, "", true, 0, 0},
    {"empty a combo box", Kind::kCombo, 113, 0, nullptr, -1, -1, -1, "", true, 0, 0},
    {"select a prefix and write it", Kind::kList, 114, 0, u"ch", -1, 2, -1, kStart, false, -1, 2},
    {"select by a substituted text", Kind::kTabList, 114, 0, u"Col~", -1, 3, -1, kStart, false, -1, 3},
    {"select a text no item starts with writes the selection", Kind::kCombo, 114, 0, u"q", -1, -1, -1, kStart,
     false, -1, 1},
    {"set the selection", Kind::kCombo, 115, 3, nullptr, -1, 3, -1, kStart, false, -1, 3},
    {"set no selection", Kind::kList, 115, -1, nullptr, -1, -1, -1, kStart, false, -1, -1},
    {"set a selection past the items", Kind::kTabList, 115, 9, nullptr, -1, -1, -1, kStart, false, -1, -1},
    {"set item data", Kind::kCombo, 116, 2, nullptr, 99, 0, 99, kStart, false, 0, 0},
    {"set item data past the items", Kind::kList, 116, 4, nullptr, 99, -1, 99, kStart, false, 0, 0},
    {"an unknown request", Kind::kList, 117, 0, u"x", 3, -1, 3, kStart, false, 0, 0},
};

TEST_F(ListBoxTest, RequestsAnswerAndChangeTheList) {
  for (const RequestCase& c : kRequestCases) {
    SCOPED_TRACE(std::string(c.what) + " (" + KindName(c.kind) + ")");
    // Box and window are new for each case, so the cases do not depend on their order in the
    // table.
    auto box = MakeBox(c.kind, {{u"Apple", 10}, {u"banana", 20}, {u"Cherry", 30}, {u"Col\tTwo", 40}}, 1);
    auto window = MakeWindow(*box, 5);
    // The window of the previous case marked the same name when it was destroyed at the end of its
    // round, so this has to happen after the new window is made and before the request.
    xml_.marked.clear();
    main_->writes.clear();
    // The buffer is writable because the window may put the substituted text back into it: "a~b"
    // comes back with a TAB. Being filled with zeros, it also ends the text copied in below
    // without a terminator.
    std::vector<char16_t> buffer(512, u'\0');
    ListBoxRequest request;
    request.number = c.number;
    request.data = c.data;
    request.windowName = u"Box";
    if (c.text != nullptr) {
      std::copy(c.text, c.text + std::char_traits<char16_t>::length(c.text), buffer.begin());
      request.text = buffer.data();
      // The size is counted in characters, not in bytes.
      request.textSize = static_cast<uint32_t>(buffer.size());
    }
    window->HandleRequest(c.code, request);
    EXPECT_EQ(request.result, c.result);
    EXPECT_EQ(request.data, c.dataAfter);
    EXPECT_EQ(Narrow(ControlItems(*window)), c.items);
    EXPECT_EQ(xml_.marked.size(), c.marked ? 1u : 0u);
    if (c.marked && !xml_.marked.empty()) {
      EXPECT_EQ(xml_.marked[0], u"Box");
    }
    if (c.writes == 0) {
      EXPECT_TRUE(main_->writes.empty());
    } else {
      // The first write is read below, so a missing one has to stop the test.
      ASSERT_EQ(main_->writes.size(), 1u);
      EXPECT_EQ(main_->writes[0].record.id, 5);
      EXPECT_EQ(main_->writes[0].record.value.analog, static_cast<double>(c.written));
    }
    if (c.textAfter != nullptr) {
      EXPECT_EQ(std::u16string(buffer.data()), c.textAfter);
    }
    // After the request its data word holds just what the caller had put there. A second request
    // asks the control whether the value really arrived.
    if (c.code == 116 && c.result == 0) {
      ListBoxRequest read;
      read.number = c.number;
      window->HandleRequest(kListBoxGetItemData, read);
      EXPECT_EQ(read.data, c.data);
    }
  }
}

TEST_F(ListBoxTest, ReturnedTextsAreCutToTheRequestersBuffer) {
  // Longer than the 512 characters offered, so the text has to be cut.
  const std::u16string longText(600, u'x');
  auto box = MakeBox(Kind::kList, {{longText, 1}, {u"short", 2}}, 0);
  auto window = MakeWindow(*box);
  // Item 0 is also the selected one, so both requests return the same text and share their checks.
  for (int32_t code : {kListBoxGetString, kListBoxGetSelectedString}) {
    SCOPED_TRACE(code);
    // 512 characters for the requester, and a guard behind them.
    std::vector<char16_t> memory(1024, u'#');
    ListBoxRequest request;
    request.number = 0;
    request.text = memory.data();
    request.textSize = 512;
    window->HandleRequest(code, request);
    // One of the 512 places goes to the terminator. The result counts the characters copied,
    // neither the terminator nor the full length of 600.
    EXPECT_EQ(request.result, 511);
    // The string is built up to the first zero, so its length of 511 also proves that the
    // terminator is in the last place.
    EXPECT_EQ(std::u16string(memory.data()), std::u16string(511, u'x'));
    EXPECT_EQ(std::count(memory.begin() + 512, memory.end(), u'#'), 512) << "written past the buffer";
  }
  // A buffer of one character holds the terminator only; none at all gives -1.
  char16_t one = u'#';
  ListBoxRequest request;
  request.number = 1;
  request.text = &one;
  request.textSize = 1;
  window->HandleRequest(kListBoxGetString, request);
  // A result of 0 tells that the item exists but nothing of it fitted; -1 below tells that there
  // was no room even for the terminator.
  EXPECT_EQ(request.result, 0);
  EXPECT_EQ(one, u'\0');
  // Starting from a fresh request takes the size back to its default, while the text pointer is
  // set again.
  request = ListBoxRequest{};
  request.number = 1;
  request.text = &one;
  window->HandleRequest(kListBoxGetString, request);
  EXPECT_EQ(request.result, -1);
}

TEST_F(ListBoxTest, FillingWithADirectoryListsTheFilesOfAPanelFolder) {
  // A folder whose name fits the pattern: it must not be listed among the files.
  fs::create_directories(root_.root() / "Data" / "sub.txt");
  std::ofstream(root_.root() / "Data" / "b.txt") << "b";
  // Written in capitals, so that the lower-case pattern has to match without regard to case.
  std::ofstream(root_.root() / "Data" / "A.TXT") << "a";
  std::ofstream(root_.root() / "Data" / "c.csv") << "c";
  // A folder beside the panel root that the pattern must not reach.
  const fs::path outside = root_.root().parent_path() / ("outside-" + root_.root().filename().string());
  // The name contains that of the temporary root, so runs with different roots do not share this
  // folder.
  fs::create_directories(outside);
  std::ofstream(outside / "secret.txt") << "s";
  struct Case {
    std::u16string pattern;
    int32_t result;
    const char* items;
  };
  const std::u16string outsideName = platform::fromUtf8(outside.filename().string());
  // The result is the number of files listed, or -1 when there are none. "*.*" gives 3 because the
  // folder sub.txt does not count, and "\data" finds "Data". The last three patterns try to leave
  // the panel root by a relative path, by a rooted path with dots and by a path of the host
  // system; they must look like a pattern without matches.
  const Case cases[] = {
      {u"\\Data\\*.txt", 2, "A.TXT,b.txt"},
      {u"\\data\\*.*", 3, "A.TXT,b.txt,c.csv"},
      {u"\\Data\\*.xls", -1, ""},
      {u"\\Missing\\*.txt", -1, ""},
      {u"..\\" + outsideName + u"\\*.txt", -1, ""},
      {u"\\..\\..\\" + outsideName + u"\\*.txt", -1, ""},
      {platform::fromUtf8(outside.string()) + u"/*.txt", -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.pattern));
    auto box = MakeBox(Kind::kCombo, {});
    auto window = MakeWindow(*box);
    // The window of the previous round marked the name when it went, so the list is emptied before
    // the request.
    xml_.marked.clear();
    // The request takes a writable pointer, hence the copy of the pattern. No size is set: the
    // text is read up to its terminator.
    std::u16string text = c.pattern;
    ListBoxRequest request;
    request.text = text.data();
    window->HandleRequest(kListBoxFillDirectory, request);
    EXPECT_EQ(request.result, c.result);
    EXPECT_EQ(Narrow(ControlItems(*window)), c.items);
    // The name is marked even if nothing was listed.
    EXPECT_EQ(xml_.marked, std::vector<std::u16string>{u"Box"});
  }
  // The folder lies beside the temporary panel folder and is not removed along with it.
  fs::remove_all(outside);
}

// ---- The XML state
// --------------------------------------------------------------------------------------------------

// Runs xmllint on the text; its exit code.
int XmlLint(const fs::path& folder, const std::u16string& xml) {
  const fs::path file = folder / "state.xml";
  // The stream is a temporary that is closed at the end of this statement, so the file is complete
  // before xmllint reads it.
  std::ofstream(file, std::ios::binary) << platform::toUtf8(xml);
  // The quotes keep a path with spaces together, and the tool's own messages are thrown away. A
  // nonzero result therefore also stands for a tool that could not be started.
  const std::string command = "xmllint --noout --nonet '" + file.string() + "' 2>/dev/null";
  return std::system(command.c_str());
}

TEST_F(ListBoxTest, TheXmlStateIsWellFormedWithMarkupInItsTexts) {
  auto box =
      MakeBox(Kind::kCombo, {{u"a<b", 1}, {u"Tom & \"Jerry\"", 2}, {u"it's > 3", 3}}, 2, 0, u"Na<me&\"'");
  auto window = MakeWindow(*box);
  xml_.pending = true;
  // The services are asked with the plain name; escaping belongs to the output alone.
  xml_.pendingName = u"Na<me&\"'";
  std::u16string out;
  window->AppendXmlState(u"<request/>", out, 4096);
  EXPECT_EQ(out,
            u"<CD n=\"Na&lt;me&amp;&quot;&apos;\" curSel=\"2\" dc=\"yes\"><CR>a&lt;b</CR><CR>Tom &amp; "
            u"&quot;Jerry&quot;</CR>"
            u"<CR>it&apos;s &gt; 3</CR></CD>");
  // The request text is handed to the services as it came, without being escaped.
  EXPECT_EQ(xml_.asked, std::vector<std::u16string>{u"<request/>"});
  EXPECT_EQ(XmlLint(root_.root(), out), 0) << platform::toUtf8(out);
}

TEST_F(ListBoxTest, AnXmlPollSendsWhatFitsAndTheNextGoesOnFromThere) {
  auto box = MakeBox(Kind::kList, {{u"one", 1}, {u"two", 2}, {u"three", 3}, {u"four", 4}, {u"five", 5}}, -1,
                     0, u"L");
  auto window = MakeWindow(*box);
  const std::u16string header = u"<CD n=\"L\" curSel=\"-1\" dc=\"yes\">";
  // The bare tags take 9 characters, so "one" and "two" need 12 each and "three" 14. Behind the
  // first two items the capacity leaves 10 + 14 = 24; less 10 that is 14, and 14 is not shorter
  // than 14, so "three" has to wait.
  const size_t cr = std::u16string(u"<CR></CR>").size();
  // Room for the header and the first two items: each item must be shorter than the room left less 10.
  const size_t capacity = header.size() + (cr + 3) + (cr + 3) + 10 + (cr + 5);  // "three" does not fit
  std::u16string out;

  // Not pending: the header and the end, no items.
  window->AppendXmlState(u"poll", out, capacity);
  // With no items due nothing is left over, so the state counts as complete.
  EXPECT_EQ(out, header + u"</CD>");

  xml_.pending = true;
  xml_.pendingName = u"L";
  out.clear();
  window->AppendXmlState(u"poll", out, capacity);
  EXPECT_EQ(out, u"<CD n=\"L\" curSel=\"-1\" dc=\"no\"><CR>one</CR><CR>two</CR></CD>");
  // Two items went out, so the next poll begins at index 2, the first one not sent.
  EXPECT_EQ(xml_.continuation, 2);
  EXPECT_LE(out.size(), capacity);

  // The state is added behind what the text already holds. This poll goes on at "three" and, with
  // room for the rest, reports completion.
  out = u"before";
  window->AppendXmlState(u"poll", out, 4096);
  EXPECT_EQ(out, u"before<CD n=\"L\" curSel=\"-1\" dc=\"yes\"><CR>three</CR><CR>four</CR><CR>five</CR></CD>");

  // The header must be shorter than the capacity less 10; else nothing at all.
  for (size_t small : {size_t{0}, size_t{5}, header.size() + 10}) {
    out.clear();
    window->AppendXmlState(u"poll", out, small);
    EXPECT_EQ(out, u"") << small;
  }
  out.clear();
  // Back to the first item, since the polls above have moved the index on.
  xml_.continuation = 0;
  // One character more than the rejected size: the header is now shorter than the capacity less
  // 10. For items 11 - 10 = 1 is left, so none goes out, the state is incomplete and the index
  // stays. The 10 held back cover the closing tag of 5.
  window->AppendXmlState(u"poll", out, header.size() + 11);
  EXPECT_EQ(out, u"<CD n=\"L\" curSel=\"-1\" dc=\"no\"></CD>");
  EXPECT_EQ(xml_.continuation, 0);
}

TEST_F(ListBoxTest, EscapedLengthsCountAgainstTheCapacity) {
  // "&" is one character in the item and five in the element: it fits unescaped, not escaped.
  auto box = MakeBox(Kind::kCombo, {{u"&&&&", 1}}, 0, 0, u"E");
  auto window = MakeWindow(*box);
  xml_.pending = true;
  xml_.pendingName = u"E";
  const std::u16string header = u"<CD n=\"E\" curSel=\"0\" dc=\"yes\">";
  // The raw element has 4 + 4 + 5 = 13 characters, the escaped one 16 more, 29 in all.
  const size_t rawItem = std::u16string(u"<CR>&&&&</CR>").size();
  std::u16string out;
  // Behind the header 10 + 13 + 1 = 24 are left, less 10 gives 14. The raw 13 would fit, the
  // escaped 29 does not.
  window->AppendXmlState(u"poll", out, header.size() + 10 + rawItem + 1);
  EXPECT_EQ(out, u"<CD n=\"E\" curSel=\"0\" dc=\"no\"></CD>");
  out.clear();
  // Sixteen more give 30, just enough for 29. The failed poll left the index at 0, so the same
  // item is tried again.
  window->AppendXmlState(u"poll", out, header.size() + 10 + rawItem + 16 + 1);
  EXPECT_EQ(out, u"<CD n=\"E\" curSel=\"0\" dc=\"yes\"><CR>&amp;&amp;&amp;&amp;</CR></CD>");
}

TEST_F(ListBoxTest, TheXmlHeaderShowsAtMost256CharactersOfTheName) {
  // Longer than the limit of 256, and free of markup characters, so escaping does not change the
  // count.
  const std::u16string name(300, u'n');
  auto box = MakeBox(Kind::kCombo, {}, -1, 0, name.c_str());
  auto window = MakeWindow(*box);
  std::u16string out;
  window->AppendXmlState(u"poll", out, 4096);
  EXPECT_EQ(out, u"<CD n=\"" + std::u16string(256, u'n') + u"\" curSel=\"-1\" dc=\"yes\"></CD>");
}

// ---- The image of the control
// ---------------------------------------------------------------------------------------

class ListBoxImageTest : public ListBoxTest {
 protected:
  // The windows come from the base fixture, whose TearDown also serves here. The canvas is apart
  // from the screen, so these tests look at what DrawToContext paints and not at the control
  // itself.
  void SetUp() override {
    ListBoxTest::SetUp();
    canvas_ = MakeSceneCanvas(options_);
    ASSERT_NE(canvas_.dc, nullptr);
  }
  // The mask drops the top byte, so that a pixel can be compared with the plain colour constants.
  platform::ColorRef Pixel(int x, int y) const { return canvas_.dc->getPixel(x, y) & 0xFFFFFF; }
  // Black pixels (text and outline ink) inside [left, right) x [top, bottom).
  int Ink(int left, int top, int right, int bottom) const {
    // Right and bottom are excluded, so neighbouring areas share no pixel and an area without
    // extent counts 0.
    int n = 0;
    for (int y = top; y < bottom; ++y) {
      for (int x = left; x < right; ++x) n += Pixel(x, y) == 0 ? 1 : 0;
    }
    return n;
  }
  // Fills the canvas grey so that the white box shows.
  void Grey() {
    canvas_.dc->fillRect(platform::Rect{0, 0, options_.width, options_.height},
                         *platform::Brush::createSolid(kGrey));
  }

  // Neither the black of text and outline nor the white of the box, so untouched pixels can be
  // told from painted ones.
  static constexpr platform::ColorRef kGrey = 0x808080;
  static constexpr platform::ColorRef kWhite = 0xFFFFFF;
  SceneOptions options_{.width = 300, .height = 200};
  SceneCanvas canvas_;
};

TEST_F(ListBoxImageTest, AListBoxShowsItsVisibleItemsInRowsInsideItsOutline) {
  // The object (20, 30)-(140, 110): 120 x 80.
  auto box = MakeBox(Kind::kList,
                     {{u"Alpha", 0},
                      {u"", 0},
                      {u"Gamma", 0},
                      {u"Delta", 0},
                      {u"Eps", 0},
                      {u"Zeta", 0},
                      {u"Eta", 0},
                      {u"Theta", 0},
                      {u"Iota", 0}},
                     0);
  auto window = MakeWindow(*box);
  const int h =
      static_cast<int>(platform::sendMessage(window->Control(), platform::kListBoxMsgGetItemHeight, 0));
  ASSERT_GT(h, 4);
  // With too few rows nothing would reach the lower edge, and the check of the clip would pass
  // without testing it. With h = 16 the nine rows take 144, more than 96.
  ASSERT_GT(9 * h, 80 + h) << "the rows must run past the box for this test";
  Grey();
  window->DrawToContext(*canvas_.dc, *box, false);
  // The outline on the box's outermost pixels, white inside, grey outside.
  for (auto [x, y] : {std::pair{20, 30}, {139, 30}, {20, 109}, {139, 109}, {80, 30}, {20, 70}}) {
    EXPECT_EQ(Pixel(x, y), 0u) << x << "," << y;
  }
  // The object's right and bottom edges are excluded: its last pixels are 139 and 109, so 138 and
  // 108 are the last ones inside the outline.
  EXPECT_EQ(Pixel(21, 31), kWhite);
  EXPECT_EQ(Pixel(138, 108), kWhite);
  EXPECT_EQ(Pixel(19, 29), kGrey);
  EXPECT_EQ(Pixel(140, 110), kGrey);
  EXPECT_EQ(Pixel(80, 110), kGrey);
  // Row k lies at y = 30 + k * h from x = 23 on; the empty row 1 shows nothing.
  EXPECT_GT(Ink(23, 31, 100, 30 + h), 0);
  EXPECT_EQ(Ink(21, 31, 23, 109), 0) << "text starts three pixels in";
  // The area begins at 21 and ends at 139 to leave out the black outline, which would count as
  // ink.
  EXPECT_EQ(Ink(21, 30 + h, 139, 30 + 2 * h), 0);
  EXPECT_GT(Ink(23, 30 + 2 * h, 100, 30 + 3 * h), 0);
  // The clip: nothing below the object, though more rows exist.
  EXPECT_EQ(Ink(0, 110, 300, 200), 0);

  // Unclipped (printing): the rows that fit whole, and nothing beyond them; the state is back afterwards.
  Grey();
  window->DrawToContext(*canvas_.dc, *box, true);
  // The division drops a row that fits in part: h = 18 gives 4 rows and 8 blank pixels below. With
  // h = 16 the 5 rows fill the box, and the check of the rest looks at an empty area.
  const int lines = 80 / h;
  EXPECT_GT(Ink(23, 30 + (lines - 1) * h, 139, 30 + lines * h), 0);
  EXPECT_EQ(Ink(21, 30 + lines * h, 139, 109), 0);
  EXPECT_EQ(Ink(0, 110, 300, 200), 0);
  // The square lies outside the object, so it would be cut away if a clip from the drawing were
  // still in force.
  canvas_.dc->fillRect(platform::Rect{150, 150, 160, 160}, *platform::Brush::createSolid(0));
  EXPECT_EQ(Pixel(155, 155), 0u) << "the clip stayed";
}

TEST_F(ListBoxImageTest, AComboBoxShowsItsSelectedTextInABoxOnePixelOutside) {
  auto box = MakeBox(Kind::kCombo, {{u"Low", 0}, {u"High", 0}}, 1);
  auto window = MakeWindow(*box);
  // The size is taken from the window, since the height follows the font and not the object's 20.
  const platform::Rect client = platform::clientRect(window->GetSafeHwnd());
  Grey();
  window->DrawToContext(*canvas_.dc, *box, true);
  // From (19, 29) to (20 + width, 30 + height), outline on its outermost pixels.
  const int right = 20 + client.width() - 1;
  // The rectangle ends before 20 + width and 30 + height, so the last pixel is one less: a width
  // of 120 puts the right line at 139. The extra pixel outside is thus at the left and top.
  const int bottom = 30 + client.height() - 1;
  for (auto [x, y] : {std::pair{19, 29}, {right, 29}, {19, bottom}, {right, bottom}}) {
    EXPECT_EQ(Pixel(x, y), 0u) << x << "," << y;
  }
  EXPECT_EQ(Pixel(18, 28), kGrey);
  EXPECT_EQ(Pixel(right + 1, bottom + 1), kGrey);
  EXPECT_EQ(Pixel(20, 30), kWhite);
  EXPECT_GT(Ink(23, 33, right, bottom), 0);
  EXPECT_EQ(Ink(20, 30, 23, bottom), 0);
  // Without a selection: the empty box.
  ListBoxRequest request;
  // The selection is taken away through the window after it was made, so the image has to follow
  // the present state of the control and not the selection the box began with.
  request.number = -1;
  window->HandleRequest(kListBoxSetSelection, request);
  Grey();
  window->DrawToContext(*canvas_.dc, *box, true);
  EXPECT_EQ(Ink(20, 30, right, bottom), 0);
  // The outline is still drawn; just the text is gone.
  EXPECT_EQ(Pixel(19, 29), 0u);
}

}  // namespace list_box_test
}  // namespace hmi
