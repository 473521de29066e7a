// The panel list of the main window over stand-in panels and panel windows: building the list from
// Window.txt, opening and closing, the cache of closed panels with its open stamps and the memory floor,
// the start-up panels by access level, the test panel reload, the back history of replacing panels, the
// closing of covered panels, tag changes handed to open panels, and the panel commands by message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/base/app_settings.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_testing.h"
#include "hmi/base/string_table.h"
#include "hmi/base/window_list.h"
#include "hmi/tags/tag.h"
#include "platform/controls/responder.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace panel_list_test {

namespace fs = std::filesystem;
using namespace hmi;
using platform::LParam;
using platform::LResult;
using platform::WindowId;
using platform::WParam;

std::string U8(std::u16string_view text) { return platform::toUtf8(text); }

// What the stand-ins did, in order: "open Main", "start Main", "close Main" ...
using Log = std::vector<std::string>;

// A panel header as the stand-in panel file "says" it.
struct Header {
  // The defaults give a plain panel at level 0 with a window of 100 by 100 at the origin, so most
  // tests name only what they vary.
  std::u16string name;
  int32_t kind = kPanelPlain;
  int32_t level = 0;
  int32_t startup = 0;
  int32_t noWindow = 0;
  int32_t x = 0, y = 0, width = 100, height = 100;
};

class StandInPanel : public IPanel {
 public:
  StandInPanel(const Header& header, Log& log) : log_(log) {
    name = header.name;
    kind = header.kind;
    accessLevel = header.level;
    startup = header.startup;
    noWindow = header.noWindow;
    x = header.x;
    y = header.y;
    width = header.width;
    height = header.height;
  }
  bool Open() override {
    ++loads;
    return true;
  }
  // Called when the cache lets a panel go, not when its window closes. The log line "free" and the
  // count frees keep this apart from the window's "close".
  void Close() override {
    ++frees;
    log_.push_back("free " + U8(name));
  }
  // Keeps every value in order: an opening adds 1, an ordinary close adds 0. A missing 0 shows
  // that the open state was not written.
  void SetOpenPoint(int32_t value) override { openPoints.push_back(value); }
  // Carries over the header values and the log only. The copy starts without a window, without the
  // loaded state and with its counters at zero.
  std::unique_ptr<IPanel> Clone() const override {
    Header header{name, kind, accessLevel, startup, noWindow, x, y, width, height};
    return std::make_unique<StandInPanel>(header, log_);
  }

  int loads = 0;
  int frees = 0;
  std::vector<int32_t> openPoints;

 private:
  Log& log_;
};

class StandInWindow : public IPanelWindow {
 public:
  // The count of living window objects is raised here and lowered in the destructor, so a test can
  // tell a deleted window object from one that was merely closed.
  StandInWindow(const PanelWindowArgs& args, Log& log, int& alive) : log_(log), alive_(alive) {
    ++alive_;
    frame_ = args.frame->GetSafeHwnd();
    panel_ = args.panel;
    name_ = U8(args.name);
    static const bool registered = [] {
      platform::WindowClass c;
      c.name = u"PanelListTestWindow";
      c.proc = &platform::defWindowProc;
      return platform::registerClass(c);
    }();
    (void)registered;
    platform::CreateParams p;
    p.className = u"PanelListTestWindow";
    // A popup is a top-level window placed in screen coordinates. The other kinds are children of
    // the main window, so their position counts from its client area.
    const bool popup = args.panel->kind == kPanelPopup;
    // The system menu style matters to the minimise command, which passes over panels without it.
    // The visible style follows the panel, so an image request can make a window that is never
    // seen.
    p.style = (popup ? platform::kStylePopup : platform::kStyleChild) | platform::kStyleSysMenu |
              (args.panel->visibleStyle ? platform::kStyleVisible : 0);
    p.parent = popup ? platform::kNoWindow : frame_;
    p.x = args.panel->x;
    p.y = args.panel->y;
    p.width = args.panel->width;
    p.height = args.panel->height;
    handle_ = platform::createWindow(p);
    // Gives for example "window A #1 user Ann hidden kind 0". The kind is read from the panel at
    // this moment, so a kind changed just for this window shows up in the log.
    log_.push_back("window " + name_ + " #" + std::to_string(args.panelNumber) + " user " + U8(args.userName) +
                   (args.panel->visibleStyle ? "" : " hidden") + " kind " + std::to_string(args.panel->kind));
  }
  ~StandInWindow() override {
    --alive_;
    // PrepareClose has usually destroyed the window already. The check keeps it from being
    // destroyed twice and still covers a panel deleted while open.
    if (platform::isWindow(handle_)) platform::destroyWindow(handle_);
  }
  WindowId Handle() const override { return handle_; }
  bool IsPrinting() const override { return printing; }
  void PrepareClose() override {
    log_.push_back("close " + name_);
    platform::destroyWindow(handle_);
  }
  void StartScripts() override { log_.push_back("start " + name_); }
  void UpdateObject(int32_t id) override { log_.push_back("update " + name_ + " " + std::to_string(id)); }
  void RedrawChangedObjects() override { log_.push_back("redraw " + name_); }
  void RefreshBlinking() override { log_.push_back("blink " + name_); }
  // As the panel window does: a replacing panel whose window is enabled tells the main window it is
  // shown, when visible or forced.
  void PostShownNotice(bool force) override {
    // Logged before the conditions, so a test sees that the notice was asked for even when nothing
    // is sent.
    log_.push_back(std::string("shown ") + name_ + (force ? " forced" : ""));
    if (panel_->kind != kPanelReplacing || !platform::isWindowEnabled(handle_)) return;
    if (!force && !platform::isWindowVisible(handle_)) return;
    // Sent and not posted, so the main window closes the covered panels before this returns. Their
    // "close" lines follow directly on "shown".
    platform::sendMessage(frame_, WMR_PANELACTIVATED, platform::toWParam(handle_), 0);
  }
  void Print() override { log_.push_back("print " + name_); }
  int32_t SaveBitmap(std::u16string_view file) override {
    log_.push_back("bitmap " + name_ + " " + U8(file));
    return saveResult;
  }
  int32_t SaveJpeg(std::u16string_view file) override {
    log_.push_back("jpeg " + name_ + " " + U8(file));
    return saveResult;
  }
  void ChangeBitmap(const ChangeBitmapRecord& r) override {
    log_.push_back("change " + name_ + " " + U8(r.fileName) + " " + U8(r.objectName));
  }
  bool SelectObject(std::u16string_view object) override {
    log_.push_back("select " + name_ + " " + U8(object));
    return hasObject;
  }
  void RefreshLanguageTexts() override { log_.push_back("retext " + name_); }

  bool printing = false;
  bool hasObject = false;
  int32_t saveResult = 1;

 private:
  Log& log_;
  int& alive_;
  WindowId frame_ = platform::kNoWindow;
  WindowId handle_ = platform::kNoWindow;
  IPanel* panel_ = nullptr;
  std::string name_;
};

class StandInSystem : public IPanelSystem {
 public:
  std::map<std::u16string, Header> headers;  // by upper-case file path end ("\\A.PNL")
  Log log;
  int windowsAlive = 0;
  bool failWindows = false;
  std::optional<int32_t> dialogChoice;
  std::vector<int32_t> dialogLevels;
  bool modalDuringDialog = false;
  int32_t openDialogs = 0;
  int closeDialogCalls = 0;
  bool printIdle = true;
  std::u16string languageFile = u"ENGLISH.LNG";
  bool languageLoads = true;
  std::vector<std::u16string> languageTags;
  CMainFrame* frame = nullptr;

  std::unique_ptr<IPanel> CreatePanel(CMainFrame&, std::u16string_view path, CTagDatabase*) override {
    // The key is what follows the last backslash: "\Project\A.pnl" gives "A.pnl", spelled as
    // Project stored it. Without a backslash the search result plus one wraps to 0 and the whole
    // path is used.
    const std::u16string file(path.substr(path.rfind(u'\\') + 1));
    auto it = headers.find(file);
    // A file without a stored header gets the defaults and its own name up to the first dot.
    Header header = it != headers.end() ? it->second : Header{file.substr(0, file.find(u'.'))};
    auto panel = std::make_unique<StandInPanel>(header, log);
    panel->filePath.assign(path);
    return panel;
  }
  std::unique_ptr<IPanelWindow> CreatePanelWindow(const PanelWindowArgs& args) override {
    // Stands for a window that could not be created. The panel list has to cope with the null
    // pointer and leave the panel closed.
    if (failWindows) return nullptr;
    return std::make_unique<StandInWindow>(args, log, windowsAlive);
  }
  // Shows nothing: it notes the level it was given and whether the main window was modal at that
  // moment, then answers with dialogChoice. No choice means cancelled, and the position is then
  // left alone.
  bool RunPanelListDialog(CMainFrame& f, const CPanelArray&, int32_t level, int32_t* position) override {
    dialogLevels.push_back(level);
    modalDuringDialog = f.modal != 0;
    if (!dialogChoice) return false;
    *position = *dialogChoice;
    return true;
  }
  void RunConfigErrorDialog(CMainFrame& f, std::u16string_view name) override {
    // The word "modal" is added only when the flag was set during the call, so the log proves the
    // state while the dialog was up.
    log.push_back("config errors " + U8(name) + (f.modal ? " modal" : ""));
  }
  int32_t OpenDialogCount() const override { return openDialogs; }
  void CloseOpenDialogs() override { ++closeDialogCalls; }
  bool IsPrintIdle() const override { return printIdle; }
  std::u16string CurrentLanguageFile() const override { return languageFile; }
  bool LoadLanguageFile(std::u16string_view file) override {
    log.push_back("load language " + U8(file));
    // The current file changes only when the load succeeds, so after a failure the former language
    // is still the current one.
    if (languageLoads) languageFile.assign(file);
    return languageLoads;
  }
  void SetCurrentLanguageTag(std::u16string_view name) override { languageTags.emplace_back(name); }
};

// One object serves as both the run-time and the alarm service, so events and system errors gather
// in one place. The times passed in are dropped, which keeps the expected values free of the
// clock.
class StandInRunTime : public IRunTimeServices, public IAlarmServices {
 public:
  std::vector<std::pair<std::u16string, int32_t>> events;
  void LogEvent(std::u16string_view text, double, int32_t level) override { events.emplace_back(text, level); }
  void LogSystemError(std::u16string_view text, double, int32_t) override { systemErrors.emplace_back(text); }
  std::vector<std::u16string> systemErrors;
};

class StandInMemory : public IMemoryStatus {
 public:
  uint64_t available = 64u << 20;
  int compactions = 0;
  uint64_t AvailablePhysicalMemory() const override { return available; }
  void CompactHeaps() override { ++compactions; }
};

class StandInSession : public IUserSession {
 public:
  int32_t level = 0;
  bool configure = true;
  int32_t CurrentAccessLevel() const override { return level; }
  bool CanCurrentUserConfigure() const override { return configure; }
  std::u16string CurrentUserName() const override { return u"Ann"; }
};

class StandInTags : public ITagAccess {
 public:
  bool hasLastEdit = true;
  std::vector<std::pair<int32_t, std::u16string>> writes;
  // Only this one name is known, and with hasLastEdit off not even that. The id is written only
  // when the tag is found.
  bool FindTag(std::u16string_view name, int32_t* id) const override {
    if (!hasLastEdit || name != u"#LastEditField") return false;
    *id = 12;
    return true;
  }
  void WriteTextAsOperator(int32_t id, std::u16string_view text) override { writes.emplace_back(id, text); }
};

struct Box {
  std::u16string text;
  uint32_t type = 0;
};

class PanelListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CStringTable::Load());
    // Records and answers each dialog with the default answer, so message boxes never block. The
    // callback holds the fixture's address and is taken out again in TearDown.
    platform::setDialogResponder([this](const platform::DialogQuery& q) -> std::optional<platform::DialogAnswer> {
      boxes_.push_back({q.text, q.type});
      return platform::DialogAnswer{};
    });
  }
  void TearDown() override {
    frame_.reset();
    platform::setDialogResponder({});
    WindowList::Free();
    FreePaths();
    CStringTable::Free();
  }

  // A project of these panel files (name = file name without ".pnl" unless a header says otherwise),
  // written by the project generator with the App.txt settings given (at build time,
  // test_projects.cmake), and a main window over it.
  void Project(const std::vector<Header>& panels, std::vector<std::string> extra = {}) {
    std::vector<std::string> made = {"skeleton", "--project", "\\Project",
                                     // The usual cache size unless the extra arguments give another.
                                     "--app", "panel_cache=10"};
    for (const Header& h : panels) {
      const std::u16string file = h.name + u".pnl";
      // Entries remain when a test calls Project again for its next case. A case with the same
      // names overwrites them.
      system_.headers[file] = h;
      made.push_back("--panel");
      made.push_back(U8(file) + "=" + U8(h.name) + " caption");
    }
    made.insert(made.end(), extra.begin(), extra.end());
    // The copy answers with an error text, so an empty string means success.
    ASSERT_EQ(hmi::testing::CopyTestProject(made, panel_.root()), "");
    for (const Header& h : panels) std::ofstream(panel_.root() / "Project" / (U8(h.name) + ".pnl")).put('P');
    ASSERT_TRUE(ReadProjectFolder(u"\\Project"));
    AppSettingsEnvironment env;
    env.projectFolder = u"\\Project";
    env.projectId = u"Panels";
    CAppSettings::Load(env);

    MainFrameServices services;
    services.panelSystem = &system_;
    services.memoryStatus = &memory_;
    services.session = &session_;
    services.tags = &tags_;
    services.runTime = &runTime_;
    services.alarms = &runTime_;
    frame_ = std::make_unique<CMainFrame>(true, true, false, services);
    system_.frame = frame_.get();
    ASSERT_TRUE(frame_->Create(u"", kMainFrameTitle, 0)) << frame_->LastError();
    // A child window counts as visible only when its parents are. Without this every visibility
    // check on a plain panel would fail.
    platform::showWindow(frame_->GetSafeHwnd(), platform::kShow);
    // The window list has to be read first, because CreatePanels builds the panels from it.
    frame_->m_panels.LoadWindowList();
    ASSERT_TRUE(frame_->CreatePanels());
  }
  // Starts with a given App.txt panel cache size.
  void ProjectWithCache(const std::vector<Header>& panels, int cache) {
    Project(panels, {"--app", "panel_cache=" + std::to_string(cache)});
  }

  PanelModule& M() { return frame_->m_panels; }
  StandInPanel& P(std::u16string_view name) {
    IPanel* panel = M().panelList->FindByName(name);
    EXPECT_NE(panel, nullptr) << U8(name);
    return *static_cast<StandInPanel*>(panel);
  }
  StandInWindow* W(std::u16string_view name) { return static_cast<StandInWindow*>(P(name).window.get()); }
  // The flag alone is not enough: a panel counts as open here only when it also has a window
  // object.
  bool IsOpen(std::u16string_view name) { return P(name).open != 0 && P(name).window != nullptr; }
  // WMR_OPENPANEL as a script posts it: the name in a block from malloc.
  LResult Open(std::u16string_view name, WParam position = 0) {
    // A string view has no terminator, so room for one is added and it is written by hand: "Main"
    // takes 5 characters, 10 bytes. Nothing here frees the block, it is handed over with the
    // message.
    char16_t* block = static_cast<char16_t*>(std::malloc((name.size() + 1) * sizeof(char16_t)));
    std::memcpy(block, name.data(), name.size() * sizeof(char16_t));
    block[name.size()] = u'\0';
    return frame_->SendMessage(WMR_OPENPANEL, position, reinterpret_cast<LParam>(block));
  }
  LResult Send(uint32_t message, std::u16string_view name, WParam wParam = 0) {
    // The copy supplies the terminator and lives until the call returns. That is enough because
    // the message is sent and handled before then.
    const std::u16string text(name);
    return frame_->SendMessage(message, wParam, reinterpret_cast<LParam>(text.c_str()));
  }
  // Goes by message, so the rules on access level and printing apply. A Close in a test may
  // therefore leave the panel open.
  void Close(std::u16string_view name) { Send(WMR_CLOSEPANEL, name); }
  // Follows the list and not the order of opening, so expected values are written in name order.
  // Open and closed panels both count as long as they are loaded.
  std::vector<std::string> Loaded() {
    std::vector<std::string> loaded;
    for (int32_t i = 0; i < M().PanelCount(); ++i) {
      if (M().PanelAt(i)->loaded) loaded.push_back(U8(M().PanelAt(i)->name));
    }
    return loaded;
  }
  Log TakeLog() {
    // Swapping empties the system's log, so the next check sees only what happened after this
    // call.
    Log log;
    log.swap(system_.log);
    return log;
  }

  qztest::TempPanel panel_;
  StandInSystem system_;
  StandInMemory memory_;
  StandInSession session_;
  StandInTags tags_;
  StandInRunTime runTime_;
  std::vector<Box> boxes_;
  std::unique_ptr<CMainFrame> frame_;
};

// ---------------------------------------------------------------------------------------------------
// Building the list

TEST_F(PanelListTest, ListIsSortedByNameAndFoundWithoutRegardToCase) {
  // Given out of order and with two names that differ only in case. "main" is expected ahead of
  // "Main", which settles which one a search without regard to case finds.
  Project({{u"b"}, {u"Main"}, {u"A"}, {u"main"}, {u"Mask"}});
  std::vector<std::string> names;
  for (int32_t i = 0; i < M().PanelCount(); ++i) names.push_back(U8(M().PanelAt(i)->name));
  EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "main", "Main", "Mask"}));
  int32_t position = -1;
  ASSERT_NE(M().panelList->FindByName(u"MAIN", &position), nullptr);
  EXPECT_EQ(position, 2);  // the one that sorts first
  EXPECT_EQ(M().panelList->FindByName(u"Nope"), nullptr);
  EXPECT_EQ(M().panelList->GetConstructionValue(0), 31);
  // The last six characters of the path are the backslash and the file name "A.pnl".
  EXPECT_EQ(M().panelList->At(0)->filePath.substr(M().panelList->At(0)->filePath.size() - 6), u"\\A.pnl");

  // The panel number is the position + 1.
  Open(u"Mask");
  // Mask is at position 4, hence number 5.
  EXPECT_EQ(TakeLog(), (Log{"window Mask #5 user Ann kind 0", "start Mask"}));

  auto copy = M().panelList->Clone();
  ASSERT_EQ(copy->GetCount(), 5);
  // The copy holds panels of its own. Mask is open in the original at this point, so the null
  // window below shows that a copied panel does not share it.
  EXPECT_NE(copy->At(4), M().panelList->At(4));
  EXPECT_EQ(copy->At(4)->name, u"Mask");
  EXPECT_EQ(copy->At(4)->window, nullptr);
}

TEST_F(PanelListTest, MissingPanelFileStopsTheListWithALoggedMessage) {
  Project({{u"A"}, {u"B"}, {u"C"}});
  // The project was complete when it was set up. The file is taken away only now, so the second
  // building of the list is the one that meets the gap.
  fs::remove(panel_.root() / "Project" / "B.pnl");
  boxes_.clear();
  EXPECT_FALSE(frame_->CreatePanels());
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_NE(boxes_[0].text.find(u"\\Project\\B.pnl"), std::u16string::npos) << U8(boxes_[0].text);
  EXPECT_EQ(boxes_[0].type & platform::kMessageBoxIconMask, platform::kMessageBoxIconHand);
  ASSERT_EQ(runTime_.systemErrors.size(), 1u);
  // The box and the log must carry the same text, so an operator and a later reader of the log see
  // the same path.
  EXPECT_EQ(runTime_.systemErrors[0], boxes_[0].text);
  // Panels made before the missing one stay listed.
  ASSERT_EQ(M().PanelCount(), 1);
  EXPECT_EQ(M().PanelAt(0)->name, u"A");
}

TEST_F(PanelListTest, DeletePanelsDeletesWindowsAndTheList) {
  Project({{u"A"}, {u"B"}});
  Open(u"A");
  Open(u"B");
  // Counts window objects, not open flags. After DeletePanels it must be 0, so the objects are
  // really destroyed and not just hidden.
  EXPECT_EQ(system_.windowsAlive, 2);
  frame_->DeletePanels();
  EXPECT_EQ(system_.windowsAlive, 0);
  EXPECT_EQ(M().panelList, nullptr);
  frame_->DeletePanels();  // nothing when there is no list
  // With no list at all the count is 0 rather than a failure, so loops over the panels need no
  // check of their own.
  EXPECT_EQ(M().PanelCount(), 0);
}

// ---------------------------------------------------------------------------------------------------
// Opening and closing

TEST_F(PanelListTest, OpenAndCloseByName) {
  Project({{u"A", kPanelPlain, 20}, {u"_TestPanel"}});
  // Equal to the panel's level, which is enough both to open and to close it. The 10 set further
  // down is too low.
  session_.level = 20;
  frame_->m_alarms.eventLogging = 1;
  EXPECT_EQ(Open(u"a"), 0);
  // A reference that stays valid through closing and reopening, because the panel object remains
  // in the list and only its window comes and goes.
  StandInPanel& a = P(u"A");
  EXPECT_TRUE(IsOpen(u"A"));
  EXPECT_EQ(a.loaded, 1);
  EXPECT_EQ(a.openStamp, 1u);
  EXPECT_EQ(a.openPoints, std::vector<int32_t>{1});
  EXPECT_EQ(M().loadedCount, 1);
  EXPECT_EQ(M().lastOpened, &a);
  // _TestPanel sorts ahead of A, which makes A number 2.
  EXPECT_EQ(TakeLog(), (Log{"window A #2 user Ann kind 0", "start A"}));
  ASSERT_EQ(runTime_.events.size(), 1u);
  EXPECT_EQ(runTime_.events[0].first, u"Panel A opened");
  EXPECT_EQ(runTime_.events[0].second, 999);

  // Above the operator's level a panel stays open; a printing panel too.
  session_.level = 10;
  Close(u"A");
  EXPECT_TRUE(IsOpen(u"A"));
  session_.level = 20;
  // The level allows the closing again, so only the printing keeps the window open now.
  W(u"A")->printing = true;
  Close(u"A");
  EXPECT_TRUE(IsOpen(u"A"));
  W(u"A")->printing = false;
  Close(u"A");
  EXPECT_FALSE(IsOpen(u"A"));
  EXPECT_EQ(a.loaded, 1);  // kept for a fast reopening
  EXPECT_EQ(a.openPoints, (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(system_.windowsAlive, 0);
  EXPECT_EQ(TakeLog(), (Log{"close A"}));

  // Reopening: the next stamp; nothing opens the test panel by name.
  Open(u"A");
  EXPECT_EQ(a.openStamp, 2u);
  // The panel was still loaded from the first opening, so reopening it must not count it a second
  // time.
  EXPECT_EQ(M().loadedCount, 1);
  Open(u"_TestPanel");
  EXPECT_FALSE(IsOpen(u"_TestPanel"));
  Open(u"Nope");
  // One check for three requests: neither the test panel nor the unknown name may have left a
  // line.
  EXPECT_EQ(TakeLog(), (Log{"window A #2 user Ann kind 0", "start A"}));
}

TEST_F(PanelListTest, PanelWithoutWindowStaysClosedButCountsAsOpenedLast) {
  // The 1 is the noWindow flag. Such a panel is remembered as the last opened and as the current
  // replacing panel, but it gets no stamp, since stamps belong to openings that made a window.
  Project({{u"NoWin", kPanelReplacing, 0, 0, 1}, {u"Plain"}});
  Open(u"NoWin");
  EXPECT_FALSE(IsOpen(u"NoWin"));
  EXPECT_EQ(M().lastOpened, &P(u"NoWin"));
  EXPECT_EQ(M().currentReplacing, &P(u"NoWin"));
  EXPECT_EQ(P(u"NoWin").openStamp, 0u);
  // Here the panel wants a window and does not get one. It must not stay counted as loaded, and
  // the opening counter must not move, or the cache would reckon with a panel that was never
  // shown.
  system_.failWindows = true;
  Open(u"Plain");
  EXPECT_FALSE(IsOpen(u"Plain"));
  EXPECT_EQ(M().loadedCount, 0);
  EXPECT_EQ(M().openCounter, 0u);
}

TEST_F(PanelListTest, CloseAllClosesEveryPanelTheLevelAllows) {
  Project({{u"main"}, {u"Main"}, {u"High", kPanelPlain, 500}});
  session_.level = 999;
  M().OnOpenPanel(*frame_, 0, 0);  // a null name opens nothing
  frame_->SendMessage(WMR_OPENALLPANELS);
  EXPECT_TRUE(IsOpen(u"High"));
  // High sorts first, so the two spellings stand at positions 1 and 2. They are checked by
  // position because a search by name would find the first of them twice.
  EXPECT_TRUE(M().PanelAt(1)->open && M().PanelAt(2)->open);  // "main" and "Main"
  session_.level = 100;
  frame_->SendMessage(WMR_CLOSEALLPANELS);
  // Both names that differ only in case are closed; the panel above the level stays.
  EXPECT_FALSE(M().PanelAt(1)->open || M().PanelAt(2)->open);
  EXPECT_TRUE(IsOpen(u"High"));
}

// ---------------------------------------------------------------------------------------------------
// The cache of closed panels

TEST_F(PanelListTest, ClosedPanelsAreUnloadedOldestOpeningFirstBeyondTheCacheSize) {
  // Each panel is closed before the next opens, so the stamps are A 1, B 2, C 3. The third opening
  // makes three loaded panels against a limit of 2, and the lowest stamp goes.
  ProjectWithCache({{u"A"}, {u"B"}, {u"C"}, {u"D"}}, 2);
  for (const char16_t* name : {u"A", u"B", u"C"}) {
    Open(name);
    Close(name);
  }
  // Opening C made three loaded panels: A, the oldest opening, went.
  EXPECT_EQ(Loaded(), (std::vector<std::string>{"B", "C"}));
  EXPECT_EQ(P(u"A").frees, 1);
  EXPECT_EQ(M().lastUnloadedStamp, 1u);
  EXPECT_EQ(M().loadedCount, 2);
  // Reopening a loaded panel does not load anything else out; opening D drops B.
  Open(u"C");
  EXPECT_EQ(Loaded(), (std::vector<std::string>{"B", "C"}));
  Open(u"D");
  EXPECT_EQ(Loaded(), (std::vector<std::string>{"C", "D"}));
  EXPECT_EQ(M().loadedCount, 2);
}

TEST_F(PanelListTest, CacheSizeZeroUnloadsEveryClosedPanelAtTheNextOpening) {
  // With a limit of 0 even the panel being opened is above it. An open panel is never dropped
  // though, so the new one stays and only closed ones go.
  ProjectWithCache({{u"A"}, {u"B"}, {u"C"}}, 0);
  Open(u"A");
  Close(u"A");
  EXPECT_EQ(Loaded(), (std::vector<std::string>{"A"}));  // closing unloads nothing by itself
  Open(u"B");
  EXPECT_EQ(Loaded(), (std::vector<std::string>{"B"}));
  Close(u"B");
  Open(u"C");
  EXPECT_EQ(Loaded(), (std::vector<std::string>{"C"}));
  EXPECT_EQ(P(u"A").frees, 1);
  EXPECT_EQ(P(u"B").frees, 1);
}

TEST_F(PanelListTest, AnOpeningOlderThanTheLastUnloadIsKeptUntilOpenedAgain) {
  ProjectWithCache({{u"A"}, {u"B"}, {u"C"}}, 0);
  Open(u"A");  // stamp 1, stays open
  Open(u"B");  // stamp 2
  Close(u"B");
  Open(u"C");  // unloads B: the last unloaded stamp is 2
  EXPECT_EQ(Loaded(), (std::vector<std::string>{"A", "C"}));
  Close(u"A");
  // A is closed and loaded, but its stamp 1 lies below the last unloaded stamp 2, so the search
  // passes over it. C is still open and is not considered.
  frame_->UnloadCachedPanels();
  EXPECT_EQ(Loaded(), (std::vector<std::string>{"A", "C"}));  // stamp 1 is below 2
  Close(u"C");
  // The hibernate message unloads cached panels in the same way. C has stamp 3 and is closed by
  // now, so it goes, and A is passed over once more.
  frame_->SendMessage(platform::kMsgHibernate);
  EXPECT_EQ(Loaded(), (std::vector<std::string>{"A"}));
  // The new opening gives A stamp 4, above the last unloaded one, so the next call can let it go.
  Open(u"A");
  Close(u"A");
  frame_->UnloadCachedPanels();
  EXPECT_TRUE(Loaded().empty());
  EXPECT_EQ(M().loadedCount, 0);
  M().CountLoadedPanel(false);
  EXPECT_EQ(M().loadedCount, 0);  // never below 0
}

TEST_F(PanelListTest, MemoryFloorUnloadsClosedPanelsAndCompactsWhileStillLow) {
  struct Case {
    const char* name;
    uint64_t available;
    std::vector<std::string> loaded;
    int compactions;
  };
  // Exactly the floor is still enough, one byte less is not. The cache size of 10 is never
  // reached, so only the memory rule can unload here. In the low case opening C lets A and B go,
  // with one compaction after each.
  const Case cases[] = {
      {"plenty", kPanelMemoryFloor, {"A", "B", "C"}, 0},
      {"low", kPanelMemoryFloor - 1, {"C"}, 2},  // both unloads of C's opening end low
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Project writes into the same folder again, so the frame that still works on the old files is
    // dropped first.
    frame_.reset();
    ProjectWithCache({{u"A"}, {u"B"}, {u"C"}}, 10);
    Open(u"A");
    Close(u"A");
    Open(u"B");
    Close(u"B");
    // Lowered only now, so that the openings of A and B unload nothing and both are in the cache
    // when C opens.
    memory_.available = c.available;
    memory_.compactions = 0;
    Open(u"C");
    EXPECT_EQ(Loaded(), c.loaded);
    EXPECT_EQ(memory_.compactions, c.compactions);
    EXPECT_TRUE(IsOpen(u"C"));  // opening goes on regardless
    memory_.available = 64u << 20;
  }
}

// ---------------------------------------------------------------------------------------------------
// Start-up panels and the test panel

TEST_F(PanelListTest, StartupPanelsOpenByLevelAndOnlyWhenClosed) {
  // All but N carry the start-up flag. S2 needs level 50, and the test panel stays closed although
  // its level 0 would allow it.
  Project({{u"S1", kPanelPlain, 0, 1}, {u"S2", kPanelPlain, 50, 1}, {u"N"}, {u"_TestPanel", kPanelPlain, 0, 1}});
  session_.level = 10;
  frame_->OpenStartupPanels();
  EXPECT_TRUE(IsOpen(u"S1"));
  EXPECT_FALSE(IsOpen(u"S2"));
  EXPECT_FALSE(IsOpen(u"N"));
  EXPECT_FALSE(IsOpen(u"_TestPanel"));
  // In name order the list is _TestPanel, N, S1, S2, hence numbers 3 and 4 for the two start-up
  // panels.
  EXPECT_EQ(TakeLog(), (Log{"window S1 #3 user Ann kind 0", "start S1"}));
  session_.level = 60;
  frame_->OpenStartupPanels();  // again: only the closed ones
  EXPECT_EQ(TakeLog(), (Log{"window S2 #4 user Ann kind 0", "start S2"}));
  // Still the stamp of the first round: an open panel is left alone, not opened a second time.
  EXPECT_EQ(P(u"S1").openStamp, 1u);
}

TEST_F(PanelListTest, TestPanelReload) {
  const Log reopen = {"window _TestPanel #1 user Ann kind 0", "start _TestPanel"};
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    bool closesMain;
  };
  // The name file tells which panel the test panel takes the place of. When it is absent, empty or
  // holds a name that is too long, no other panel is closed, but the test panel opens all the
  // same.
  const Case cases[] = {
      {"named panel closed, test panel opened", {"--test-panel-name", "main"}, true},
      {"no name file: only the test panel", {}, false},
      {"empty name", {"--test-panel-name", ""}, false},
      {"name longer than a panel name", {"--test-panel-name", std::string(1026, 'M')}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    frame_.reset();
    // The temporary folder serves all cases. A name file left by an earlier one would make the
    // case without a file close Main.
    fs::remove(panel_.root() / "Project" / "0000NAME.TXT");
    Project({{u"Main"}, {u"_TestPanel", kPanelPlain, 100}}, c.extra);
    // The test panel is given level 100, so it opening at 0 shows that the access check is not
    // made for it.
    session_.level = 0;  // the level plays no part
    // Before the start-up finished the request only waits.
    frame_->SendMessage(platform::kMsgCommand, kCmdReloadTestPanel);
    EXPECT_EQ(M().testPanelReloadRequested, 1);
    frame_->started = 1;  // the start-up finished (the real sequence needs a tag database)
    Open(u"Main");
    // Drops the opening of Main, so that the next log holds the reload alone.
    TakeLog();
    frame_->SendMessage(platform::kMsgCommand, kCmdReloadTestPanel);
    Log expected = reopen;
    // The named panel is closed before the test panel opens, so its line has to come first.
    if (c.closesMain) expected.insert(expected.begin(), "close Main");
    EXPECT_EQ(TakeLog(), expected);
    EXPECT_EQ(M().testPanelReloadRequested, 0);
    EXPECT_EQ(IsOpen(u"Main"), !c.closesMain);
    // An ordinary close would have added a 0 after the 1.
    EXPECT_EQ(P(u"Main").openPoints, std::vector<int32_t>{1});  // its open-state tag is not written
    // An open test panel is closed and opened again.
    frame_->ReloadTestPanel();
    expected = reopen;
    expected.insert(expected.begin(), "close _TestPanel");
    EXPECT_EQ(TakeLog(), expected);
    EXPECT_TRUE(IsOpen(u"_TestPanel"));
  }
}

// ---------------------------------------------------------------------------------------------------
// Back history and covered panels

TEST_F(PanelListTest, BackHistoryOfReplacingPanels) {
  Project({{u"R1", kPanelReplacing}, {u"R2", kPanelReplacing}, {u"P"}});
  Open(u"R1");
  EXPECT_TRUE(M().backHistory.empty());  // no replacing panel was current
  // The panel that was current goes to the front of the history when another replacing panel
  // opens, so the newest name is always first.
  Open(u"R2");
  EXPECT_EQ(M().backHistory, (std::deque<std::u16string>{u"R1"}));
  // The same replacing panel, already open and current: its own name once, then nothing more.
  Open(u"R2");
  Open(u"R2");
  // The first repeat finds R2 current and puts its name ahead of R1. The second finds R2 already
  // in front and adds nothing, so repeated requests cannot fill the history.
  EXPECT_EQ(M().backHistory, (std::deque<std::u16string>{u"R2", u"R1"}));
  // A plain panel pushes nothing.
  Open(u"P");
  EXPECT_EQ(M().backHistory.size(), 2u);

  // Go back: the newest name, the name given is dropped.
  M().goBack = 1;
  Open(u"P");
  EXPECT_EQ(M().backHistory, (std::deque<std::u16string>{u"R1"}));
  EXPECT_EQ(M().goBack, 0);
  // R1 is closed first so that its opening below can only come from the history. The message
  // carries no name at all, which is allowed while going back.
  Close(u"R1");
  M().goBack = 1;
  frame_->SendMessage(WMR_OPENPANEL, 0, 0);
  EXPECT_TRUE(IsOpen(u"R1"));
  EXPECT_TRUE(M().backHistory.empty());
  // Empty history: text 20125, result 1, and the request is used up.
  boxes_.clear();
  // With the history empty the request fails with result 1, but the flag is still cleared.
  // Otherwise the opening of P below would fail as well.
  M().goBack = 1;
  EXPECT_EQ(Open(u"P"), 1);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, CStringTable::Get(kTextNoPreviousPanel));
  EXPECT_EQ(boxes_[0].type & platform::kMessageBoxIconMask, platform::kMessageBoxIconExclamation);
  EXPECT_EQ(M().goBack, 0);
  Close(u"P");
  Open(u"P");
  EXPECT_TRUE(IsOpen(u"P"));
}

TEST_F(PanelListTest, BackHistoryKeepsTheNewestHundredAndNamesClosedPanels) {
  // The two small panels lie 300 apart, so neither covers the other and openings and closings come
  // only from the test itself.
  Project({{u"R1", kPanelReplacing, 0, 0, 0, 0, 0, 10, 10}, {u"R2", kPanelReplacing, 0, 0, 0, 300, 0, 10, 10}});
  Open(u"R1");
  Close(u"R1");
  Open(u"R2");  // the current replacing panel was closed meanwhile: still pushed
  EXPECT_EQ(M().backHistory, (std::deque<std::u16string>{u"R1"}));
  // Each opening of the other replacing panel pushes the current one.
  for (int i = 0; i < 150; ++i) {
    Close(i % 2 ? u"R2" : u"R1");
    Open(i % 2 ? u"R2" : u"R1");
  }
  EXPECT_EQ(M().backHistory.size(), kBackHistoryLimit);
  EXPECT_EQ(M().backHistory.front(), u"R1");
  EXPECT_EQ(M().backHistory.back(), u"R2");
}

TEST_F(PanelListTest, ShownReplacingPanelClosesThePlainPanelsItCovers) {
  // R covers 0 to 200 both ways. Over begins at 150 and overlaps it. Touch begins at 200, exactly
  // on R's right edge, shares no point with it and stays open. The others lie over R but each is
  // spared for one reason, except Replacing2, which is closed although it is not a plain panel.
  Project({{u"R", kPanelReplacing, 0, 0, 0, 0, 0, 200, 200},
           {u"Over", kPanelPlain, 0, 0, 0, 150, 150, 100, 100},
           {u"Popup", kPanelPopup, 0, 0, 0, 50, 50, 100, 100},
           {u"Hidden", kPanelPlain, 0, 0, 0, 10, 10, 50, 50},
           {u"Touch", kPanelPlain, 0, 0, 0, 200, 0, 50, 50},
           {u"Disabled", kPanelPlain, 0, 0, 0, 20, 20, 50, 50},
           {u"High", kPanelPlain, 90, 0, 0, 30, 30, 50, 50},
           {u"Replacing2", kPanelReplacing, 0, 0, 0, 100, 0, 50, 50}});
  // High needs 90, so the panels are opened at a high level. It drops to 10 before the notice is
  // sent, and High can then no longer be closed.
  session_.level = 999;
  for (const char16_t* name : {u"Over", u"Popup", u"Hidden", u"Touch", u"Disabled", u"High", u"Replacing2"}) Open(name);
  // A popup window is placed on the screen: put it over where R will be.
  const platform::Point origin = platform::clientToScreen(frame_->GetSafeHwnd(), platform::Point{0, 0});
  // The offset of 50 is added to the screen position of the client area, so the popup really lies
  // over R. That it stays open then depends on its kind and not on its place.
  platform::setWindowPos(W(u"Popup")->Handle(), platform::kPlaceTop, origin.x + 50, origin.y + 50, 0, 0,
                         platform::kPosNoSize);
  Send(WMR_HIDEPANEL, u"Hidden");
  platform::enableWindow(W(u"Disabled")->Handle(), false);
  session_.level = 10;
  Open(u"R");
  TakeLog();
  frame_->SendMessage(WMR_PANELACTIVATED, platform::toWParam(W(u"R")->Handle()));
  EXPECT_EQ(TakeLog(), (Log{"close Over", "close Replacing2"}));
  for (const char16_t* name : {u"R", u"Popup", u"Hidden", u"Touch", u"Disabled", u"High"}) {
    EXPECT_TRUE(IsOpen(name)) << U8(name);
  }
  // Showing a replacing panel sends the notice itself.
  session_.level = 999;
  Open(u"Over");
  TakeLog();
  Send(WMR_SHOWPANEL, u"R");
  EXPECT_EQ(TakeLog(), (Log{"shown R", "close High", "close Over"}));
}

TEST_F(PanelListTest, PositionCodeOfTheOpenRequest) {
  Project({{u"A", kPanelPlain, 0, 0, 0, 33, 44}});
  struct Case {
    WParam code;
    int32_t x, y;
  };
  // Without bit 15 the panel keeps its position, also one set by an earlier request.
  for (const Case& c : {Case{0, 33, 44}, Case{0x8000, 0, 0}, Case{0x8000 | (5 << 8) | 7, 50, 70},
                        Case{0x8000 | (127 << 8) | 127, 1270, 1270}, Case{0, 1270, 1270}}) {
    SCOPED_TRACE(c.code);
    Open(u"A", c.code);
    EXPECT_EQ(P(u"A").x, c.x);
    EXPECT_EQ(P(u"A").y, c.y);
    const platform::Rect r = platform::windowRect(W(u"A")->Handle());
    const platform::Point origin = platform::clientToScreen(frame_->GetSafeHwnd(), platform::Point{0, 0});
    // The window rectangle is in screen coordinates. Taking off the origin of the main window's
    // client area gives the position the panel was asked for.
    EXPECT_EQ(r.left - origin.x, c.x);
    EXPECT_EQ(r.top - origin.y, c.y);
    // The override counts for one request only, or it would move the next panel opened without a
    // position.
    EXPECT_EQ(M().positionOverride, 0);
    Close(u"A");
  }
}

TEST_F(PanelListTest, OpenPanelRequestActivatesAnOpenPanelUnlessADialogIsOpen) {
  Project({{u"R", kPanelReplacing}});
  Open(u"R");
  TakeLog();
  // No "window" line may appear: a request for an open panel brings up the one that exists instead
  // of making another.
  Open(u"r");
  EXPECT_EQ(TakeLog(), (Log{"shown R forced"}));
  // An open dialog and the modal flag each block the request by themselves, so they are tried one
  // at a time.
  system_.openDialogs = 1;
  Open(u"R");
  frame_->modal = 1;
  system_.openDialogs = 0;
  Open(u"R");
  frame_->modal = 0;
  EXPECT_TRUE(TakeLog().empty());
}

// ---------------------------------------------------------------------------------------------------
// Tag changes

TEST_F(PanelListTest, ChangedTagsReachOnlyOpenPanelsAndRedrawOnce) {
  Project({{u"A"}, {u"B"}, {u"C"}});
  Open(u"B");
  Open(u"C");
  CTag tag(u"Level");
  // The first number is the panel's number, its position plus one: A is 1, B is 2, C is 3. The
  // second is the object within that panel.
  tag.AddDependant(2, 5);  // panel B
  tag.AddDependant(2, 6);
  tag.AddDependant(1, 7);  // panel A, closed
  tag.AddDependant(7999, 1);  // no such panel
  TakeLog();
  // Runs from one below the first index to one past the last. Both must be ignored, like the
  // closed panel and the number no panel has.
  for (int32_t i = -1; i <= tag.GetDependantCount(); ++i) frame_->UpdatePanelObjects(tag, i);
  EXPECT_EQ(TakeLog(), (Log{"update B 5", "update B 6"}));
  // Two objects changed, but the mark is a flag and not a count, so B is redrawn once.
  EXPECT_EQ(P(u"B").refresh, 1);
  EXPECT_EQ(P(u"A").refresh, 0);
  frame_->RedrawChangedPanels();
  frame_->RedrawChangedPanels();
  // The first call redraws B and clears its mark, the second finds nothing to do. C is open but
  // was never marked.
  EXPECT_EQ(TakeLog(), (Log{"redraw B"}));
  EXPECT_EQ(P(u"B").refresh, 0);
  frame_->RefreshBlinkingPanels();
  // Blinking goes to each open panel, whether or not a tag of it changed.
  EXPECT_EQ(TakeLog(), (Log{"blink B", "blink C"}));
  // Look-ups of open panels.
  EXPECT_EQ(M().FindOpenPanelWindow(u"c"), W(u"C"));
  EXPECT_EQ(M().FindOpenPanelWindow(u"A"), nullptr);
  EXPECT_EQ(M().FindOpenPanelWindow(nullptr), nullptr);
  EXPECT_EQ(M().FindPanelWindowByHandle(W(u"B")->Handle()), W(u"B"));
  EXPECT_EQ(M().FindPanelWindowByHandle(platform::kNoWindow), nullptr);
}

// ---------------------------------------------------------------------------------------------------
// Panel commands

TEST_F(PanelListTest, WindowCommandsRespectTheModalFlag) {
  Project({{u"A"}, {u"B"}});
  Open(u"A");
  Open(u"B");
  const WindowId a = W(u"A")->Handle();
  const WindowId b = W(u"B")->Handle();
  // Without a system menu a panel is not minimised.
  platform::setWindowLong(b, platform::kWindowLongStyle,
                          platform::windowLong(b, platform::kWindowLongStyle) & ~platform::kStyleSysMenu);
  // While a dialog is up, hiding and minimising must do nothing.
  frame_->modal = 1;
  Send(WMR_HIDEPANEL, u"A");
  frame_->SendMessage(WMR_MINIMIZEPANEL);
  EXPECT_TRUE(platform::isWindowVisible(a));
  frame_->modal = 0;
  // Without a name the message goes to all open panels. A is minimised, and B stays as it is
  // because its system menu was taken away above.
  frame_->SendMessage(WMR_MINIMIZEPANEL);
  EXPECT_TRUE(platform::isMinimized(a));
  EXPECT_FALSE(platform::isMinimized(b));
  frame_->SendMessage(WMR_HIDEPANEL);
  EXPECT_FALSE(platform::isWindowVisible(a) || platform::isWindowVisible(b));
  Send(WMR_SHOWPANEL, u"b");
  EXPECT_TRUE(platform::isWindowVisible(b));
  EXPECT_FALSE(platform::isWindowVisible(a));
  frame_->modal = 1;
  frame_->SendMessage(WMR_RESTOREALLPANELS);  // also while modal
  EXPECT_TRUE(platform::isWindowVisible(a));
  EXPECT_FALSE(platform::isMinimized(a));
  // Sent once while modal and once after. The count of one at the end shows that only the second
  // was carried out.
  Send(WMR_PRINTPANEL, u"A");
  frame_->modal = 0;
  Send(WMR_PRINTPANEL, u"A");
  // The window id is made unsigned before it is widened, so that no sign bits spread into the
  // upper half of the result.
  EXPECT_EQ(Send(WMR_PANELWINDOW, u"b"), static_cast<LResult>(static_cast<uint32_t>(b)));
  EXPECT_EQ(Send(WMR_PANELWINDOW, u"Nope"), 0);
  system_.printIdle = false;
  EXPECT_EQ(frame_->SendMessage(WMR_PRINTIDLE), 0);
  system_.printIdle = true;
  EXPECT_EQ(frame_->SendMessage(WMR_PRINTIDLE), 1);
  // A disabled panel is minimised by the show command.
  platform::enableWindow(a, false);
  frame_->SendMessage(WMR_SHOWPANEL);
  EXPECT_TRUE(platform::isMinimized(a));
  // Only the print lines are counted, because the showing and restoring above leave lines of their
  // own.
  const Log log = TakeLog();
  EXPECT_EQ(std::count(log.begin(), log.end(), "print A"), 1);
}

TEST_F(PanelListTest, DialogsObjectsBitmapsAndLastEditField) {
  Project({{u"A"}, {u"B"}, {u"High", kPanelPlain, 500}}, {"--app", "last_edit_field=1"});
  session_.level = 999;
  Open(u"A");
  Open(u"B");
  Open(u"High");
  // Lowered after the opening, so High is open but out of the operator's reach. Neither it nor an
  // unknown name may close any dialogs.
  session_.level = 0;
  Send(WMR_CLOSEPANELDIALOGS, u"High");
  Send(WMR_CLOSEPANELDIALOGS, u"Nope");
  EXPECT_EQ(system_.closeDialogCalls, 0);
  Send(WMR_CLOSEPANELDIALOGS, u"a");
  EXPECT_EQ(system_.closeDialogCalls, 1);

  TakeLog();
  // A is asked first and does not have the object, so the search goes on to B. High is open too
  // but is not asked, as the search ends at the first window that has it.
  W(u"B")->hasObject = true;
  Send(WMR_PANELOBJECT, u"Pump1");
  EXPECT_EQ(TakeLog(), (Log{"select A Pump1", "select B Pump1"}));

  const std::u16string file = u"pump.bmp", object = u"Pic", panel = u"b";
  // The record holds bare pointers, so the three strings must live until the message has been
  // handled. As locals of the test they do.
  ChangeBitmapRecord record{file.c_str(), object.c_str(), panel.c_str()};
  frame_->SendMessage(WMR_CHANGEBITMAP, 0, reinterpret_cast<LParam>(&record));
  EXPECT_EQ(TakeLog(), (Log{"change B pump.bmp Pic"}));

  Send(WMR_PANELCONFIGERRORS, u"A");
  EXPECT_EQ(TakeLog(), (Log{"config errors A modal"}));
  // The log line shows the flag set while the dialog was up. Here it must be cleared again.
  EXPECT_EQ(frame_->modal, 0);

  // The tag id is looked up once and kept for later messages. It has to be looked up again after
  // the tags change, as happens further down.
  M().FindLastEditFieldTag(*frame_);
  EXPECT_EQ(M().lastEditFieldTag, 12);
  Send(WMR_SETLASTEDIT, u"Entry3");
  EXPECT_EQ(tags_.writes, (std::vector<std::pair<int32_t, std::u16string>>{{12, u"Entry3"}}));
  tags_.hasLastEdit = false;
  M().FindLastEditFieldTag(*frame_);
  Send(WMR_SETLASTEDIT, u"Entry4");
  // Without the tag the second text is dropped: the one write is still the first one.
  EXPECT_EQ(tags_.writes.size(), 1u);
}

TEST_F(PanelListTest, PanelListDialog) {
  struct Case {
    const char* name;
    bool configure;
    int32_t modal;
    bool anyClosed;
    std::optional<int32_t> choice;
    bool dialog;
    bool box;
    bool opened;
  };
  // The choice is a position in the panel list, so 1 means B. In the last case A and B are open
  // and High needs 500 against the operator's 10. No panel is left to offer, so a message box
  // takes the place of the dialog.
  const Case cases[] = {
      {"opens the choice", true, 0, true, 1, true, false, true},
      {"cancelled", true, 0, true, std::nullopt, true, false, false},
      {"no configure right", false, 0, true, 1, false, false, false},
      {"modal", true, 1, true, 1, false, false, false},
      {"nothing to open", true, 0, false, 1, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    frame_.reset();
    Project({{u"A"}, {u"B"}, {u"High", kPanelPlain, 500}});
    session_.level = 10;
    session_.configure = c.configure;
    if (!c.anyClosed) {
      Open(u"A");
      Open(u"B");
    }
    system_.dialogLevels.clear();
    system_.dialogChoice = c.choice;
    boxes_.clear();
    frame_->modal = c.modal;
    frame_->SendMessage(platform::kMsgCommand, kCmdPanelList);
    frame_->modal = 0;
    EXPECT_EQ(!system_.dialogLevels.empty(), c.dialog);
    if (c.dialog) {
      EXPECT_EQ(system_.dialogLevels, std::vector<int32_t>{10});
      EXPECT_TRUE(system_.modalDuringDialog);
    }
    EXPECT_EQ(boxes_.size(), c.box ? 1u : 0u);
    if (c.box) {
      EXPECT_EQ(boxes_[0].text, CStringTable::Get(kTextNoPanelToOpen));
    }
    // Left out for the case in which B was opened beforehand, where an open B would say nothing
    // about the dialog.
    if (c.anyClosed) {
      EXPECT_EQ(IsOpen(u"B"), c.opened);
    }
  }
  // The same dialog by message.
  Close(u"A");
  system_.dialogChoice = 0;
  session_.configure = true;
  frame_->SendMessage(WMR_PANELLIST);
  EXPECT_TRUE(IsOpen(u"A"));
}

TEST_F(PanelListTest, PanelImageRequests) {
  struct Case {
    const char* name;
    std::u16string text;
    bool openFirst;
    int32_t saveResult;
    LResult result;
    Log log;
  };
  // 2 characters before the name, 250 in it and 4 for the extension make 256, one more than is
  // accepted.
  const std::u16string longText = u"A," + std::u16string(250, u'x') + u".bmp";
  // The text is a panel name, a comma and a file name, and the last dot decides the type without
  // regard to case: "shot.v2.Jpg" is a JPEG. A closed panel is opened hidden, saved and closed
  // again. For a rejected text the log stays empty, so no window is made for it.
  const Case cases[] = {
      {"bitmap of a closed panel", u"A,\\Storage Card\\a.bmp", false, 1, 1,
       {"window A #1 user Ann hidden kind 0", "bitmap A \\Storage Card\\a.bmp", "close A"}},
      {"JPEG of an open panel", u"a,shot.v2.Jpg", true, 1, 1, {"jpeg A shot.v2.Jpg"}},
      {"unknown type", u"A,shot.png", true, 1, 0, {}},
      {"no extension", u"A,shot", true, 1, 0, {}},
      {"writer fails", u"A,shot.bmp", true, 0, 0, {"bitmap A shot.bmp"}},
      {"no such panel", u"Nope,shot.bmp", false, 1, 0, {}},
      {"no comma", u"A shot.bmp", false, 1, 0, {}},
      {"longer than 255", longText, false, 1, 0, {}},
      {"replacing panel made plain, above the level", u"R,r.bmp", false, 1, 1,
       {"window R #2 user Ann hidden kind 0", "bitmap R r.bmp", "close R"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    frame_.reset();
    Project({{u"A"}, {u"R", kPanelReplacing, 100}});
    if (c.openFirst) Open(u"A");
    // A closed panel has no window yet. The one made for the image starts with a saveResult of 1.
    if (P(u"A").window) W(u"A")->saveResult = c.saveResult;
    TakeLog();
    EXPECT_EQ(Send(WMR_PANELTEXTCMD, c.text), c.result);
    EXPECT_EQ(TakeLog(), c.log);
    EXPECT_EQ(IsOpen(u"A"), c.openFirst);
    EXPECT_FALSE(IsOpen(u"R"));
    // The log shows R with kind 0 and hidden while its image was taken. Both values must be back
    // afterwards, or its next ordinary opening would be invisible and no longer replace anything.
    EXPECT_EQ(P(u"R").kind, kPanelReplacing);
    EXPECT_EQ(P(u"R").visibleStyle, 1);
  }
}

TEST_F(PanelListTest, LanguageSwitch) {
  struct Case {
    const char16_t* name;
    bool loads;
    LResult result;
    Log log;
  };
  // The name is put in upper case and gets ".LNG" when it has no extension. When that is the
  // current file, the result is 1 and nothing is loaded. A failed load gives 0 and leaves the
  // panel texts alone.
  const Case cases[] = {
      {u"english", true, 1, {}},
      {u"English.lng", true, 1, {}},
      {u"German", true, 1, {"load language GERMAN.LNG", "retext A"}},
      {u"french.LNG", true, 1, {"load language FRENCH.LNG", "retext A"}},
      {u"Klingon", false, 0, {"load language KLINGON.LNG"}},
  };
  Project({{u"A"}, {u"B"}});
  Open(u"A");
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.name));
    // Set back for each case, as a successful load changes the current file and would make the
    // next comparison start from another language.
    system_.languageFile = u"ENGLISH.LNG";
    system_.languageLoads = c.loads;
    system_.languageTags.clear();
    TakeLog();
    EXPECT_EQ(Send(WMR_LANGUAGE, c.name), c.result);
    EXPECT_EQ(TakeLog(), c.log);
    // Two log lines mean that the file was loaded and the open panel got its new texts. Only then
    // is the language tag written, once.
    EXPECT_EQ(system_.languageTags.size(), c.log.size() == 2 ? 1u : 0u);
  }
}

TEST_F(PanelListTest, WindowListPageOrderDrivesTheNavigation) {
  // Page order B, A, C (numbers 0-2 in file order C, A, B).
  Project({{u"A"}, {u"B"}, {u"C"}}, {"--navigation", "1", "--page", "C=2", "--page", "A=1", "--page", "B=0"});
  EXPECT_TRUE(WindowList::IsNavigationOn());
  EXPECT_EQ(M().numberedPanelNames, (std::vector<std::u16string>{u"B", u"A", u"C"}));
  frame_->RebuildPanelMaps();
  // The step starts from the panel named in the call, which need not be open: after B in page
  // order comes A.
  frame_->OpenMappedPanel(u"B", kMappedPanelNext);
  EXPECT_TRUE(IsOpen(u"A"));
  frame_->OpenMappedPanel(u"C", kMappedPanelPrevious);  // A is open: on to B
  EXPECT_TRUE(IsOpen(u"B"));
}

TEST_F(PanelListTest, OwnListServesTheNavigationAndTheClick) {
  Project({{u"A"}, {u"B"}, {u"C"}});
  // Filled in by hand, as this project gives no page order. The maps are rebuilt afterwards
  // because they are made from these names.
  M().numberedPanelNames = {u"A", u"B", u"C"};
  frame_->RebuildPanelMaps();
  Open(u"B");
  // The step after A would be B, but an open panel is skipped, so C is the one that opens.
  frame_->OpenMappedPanel(u"A", kMappedPanelNext);  // B is open: on to C
  EXPECT_TRUE(IsOpen(u"C"));
  EXPECT_EQ(M().panels->Count(), 3u);
  // Position 1 of the map is B, and the map holds its live window.
  EXPECT_EQ(M().panels->Window(1), W(u"B")->Handle());
  EXPECT_EQ(M().panels->Find(u"c"), 2);
  // A click on the main window with no panel open shows the panel list dialog.
  frame_->SendMessage(WMR_CLOSEALLPANELS);
  frame_->started = 1;  // the start-up finished (the real sequence needs a tag database)
  system_.dialogChoice = 0;
  frame_->SendMessage(platform::kMsgLButtonDown, 0, platform::packPoint(5, 5));
  EXPECT_TRUE(IsOpen(u"A"));
}

}  // namespace panel_list_test
