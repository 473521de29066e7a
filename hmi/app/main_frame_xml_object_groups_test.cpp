// The XML alarm-display and combo-box groups, the alarm commands and the log-on through the real main window
// (WMR_XMLREQUEST) and the real windows of opened panels, made by the program's run-time window factory
// (testdata/make_panel_window_project.py --list-boxes --alarm-display: the panel Boxes with the combo box
// Combo, the panel Alarms with the alarm display Shown). Every reply is checked by xmllint.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "hmi/alarms/alarm_group.h"
#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_testing.h"
#include "hmi/app/panel_system.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_testing.h"
#include "hmi/panels/panel.h"
#include "hmi/requests/request_server.h"
#include "hmi/requests/request_server_testing.h"
#include "hmi/requests/xml_requests.h"
#include "hmi/objects/alarm_display_object.h"
#include "hmi/objects/object_factory.h"
#include "hmi/users/user_list.h"
#include "platform/controls/responder.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace hmi {
namespace main_frame_xml_object_groups_test {

using platform::LParam;
using platform::WParam;

// A display of the main window's registry that records the commands it is given by name.
class CommandDisplay : public IAlarmDisplayWindow {
 public:
  // The ackAlarm and clearAlarm requests pick their display by this name, so it must match
  // name="Main" in the cases of the last test.
  std::u16string DisplayName() const override { return u"Main"; }
  std::u16string DisplayGroup() const override { return u""; }
  void AddRow(CTag&, const CAlarmRecord&, int32_t, std::u16string_view, const AlarmEntry&) override {}
  void OnSlotRemoved(int32_t) override {}
  void OnSlotCleared(int32_t) override {}
  void RedrawIfDirty() override {}
  bool ToggleBlink() override { return false; }
  void OnScriptCommand(int32_t code, const std::u16string* argument) override {
    // A null argument is written as "-", which keeps it apart from an empty one. Code 117 with the
    // argument "4,seen & done" is recorded as "117 4,seen & done".
    commands.push_back(std::to_string(code) + " " + (argument ? platform::toUtf8(*argument) : "-"));
  }
  void WriteXml(std::u16string_view, std::u16string&, size_t, IAlarmDisplayRegistrations&) const override {}
  std::vector<std::string> commands;
};

// The names of the groups in the list's order, escaped and joined by ';'.
std::string Names(const CGroupList& groups) {
  std::string names;
  for (int32_t i = 0; i < groups.GetCount(); ++i) {
    if (i != 0) names += ';';
    for (char c : platform::toUtf8(groups.GroupAt(i)->Name())) {
      // Working byte by byte is enough for UTF-8, since the bytes of a multi-byte character are
      // never equal to '&', '<' or '>'. Quotes pass through unchanged.
      names += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
    }
  }
  return names;
}

// Gives each test its own copy of the project, an open main window with its panels made, and two
// connection ids. Tests speak to the window through Ask, and change panels through Open and
// CloseAll, which pump messages so that the windows have followed before the next poll.
class FrameXmlObjectGroupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(scope_.Enter());
    RegisterObjectFactory(&CreateAlarmDisplayObject);
    // Any dialog gets a default answer at once, so a test does not stop waiting for a user.
    platform::setDialogResponder([](const platform::DialogQuery&) { return platform::DialogAnswer{}; });
    // CopyTestProject returns an empty string on success and otherwise a text, which the assertion
    // then prints.
    ASSERT_EQ(hmi::testing::CopyTestProject({"panel-window", "--list-boxes", "--alarm-display"}, panel_.root()), "");
    FreePaths();
    ASSERT_TRUE(ReadProjectFolder(u"\\Flash Storage\\QzProject"));
    main_frame_testing::LoadProjectSettings();
    // The factory is set before the panel system is handed to the main window, so that the panels
    // opened later get real windows.
    system_.SetRuntimeWindowFactory(&windows_);
    MainFrameServices services;
    services.panelSystem = &system_;
    frame_ = std::make_unique<CMainFrame>(true, true, false, services);
    SetMainFramePointers(frame_.get());
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::OpenMainFrame(*frame_, true));
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::MakePanels(*frame_, 5));
    first_ = ConnectionIdTable::Instance().Acquire();
    second_ = ConnectionIdTable::Instance().Acquire();
  }
  // gtest also runs this after a fatal failure in SetUp; frame_ may then still be null and the two
  // ids 0.
  void TearDown() override {
    main_frame_testing::EndPanelTest(frame_, scope_);
    SetMainFramePointers(nullptr);
    ConnectionIdTable::Instance().Release(first_);
    ConnectionIdTable::Instance().Release(second_);
    // The user list is static and would outlive the test. The log-on test fills it, and freeing it
    // here keeps its users and their failed attempts out of the next test.
    UserList::Free();
  }
  void Open(std::u16string_view name) {
    int32_t position = -1;
    IPanel* panel = frame_->m_panels.panelList->FindByName(name, &position);
    ASSERT_NE(panel, nullptr);
    // OpenPanel is given a number one higher than the position from FindByName: the panel at
    // position 0 is opened as 1.
    frame_->m_panels.OpenPanel(*frame_, panel, position + 1, true, true, false);
    main_frame_testing::PumpMessages();
    // A fatal failure here leaves just this helper, so a caller that must not go on wraps the call
    // in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(panel->open);
  }
  void CloseAll() {
    frame_->CloseAllPanels();
    main_frame_testing::PumpMessages();
  }
  // Sends one request as the given connection and returns the XML reply. SendMessage returns after
  // the window has handled the message, so the reply can be read from the record straight away.
  // The checks are EXPECTs because gtest's ASSERTs need a void function.
  std::string Ask(const std::string& request, uint32_t connection) {
    const std::u16string text = platform::fromUtf8(request);
    auto record = std::make_unique<XmlRequestRecord>();
    // The record holds a bare pointer, so `text` has to live until SendMessage has returned.
    record->request = text.c_str();
    record->connectionId = connection;
    frame_->SendMessage(WMR_XMLREQUEST, 0, reinterpret_cast<LParam>(record.get()));
    const std::string reply = platform::toUtf8(std::u16string(record->reply, record->size));
    // Status 1 is expected for refused requests too: their failure stands in the XML as
    // wasSuccessful="false".
    EXPECT_EQ(record->status, 1) << request;
    EXPECT_TRUE(XmlWellFormed(reply)) << reply;
    return reply;
  }
  std::string Ask(const std::string& request) { return Ask(request, first_); }
  // The handle of a register's reply.
  static std::string Handle(const std::string& reply, const std::string& attribute) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(reply, m, std::regex(attribute + "=\"([0-9]+)\""))) << reply;
    // Without a match the result is "0", so the caller can still build its poll and the test fails
    // with a readable reply.
    return m.size() > 1 ? m[1].str() : "0";
  }
  // The items of a poll (after the opening tag's blanks).
  static std::string Items(const std::string& reply) {
    // The first '>' ends the opening tag, because a '>' inside a name arrives escaped.
    size_t start = reply.find('>') + 1;
    while (start < reply.size() && reply[start] == ' ') ++start;
    // A failed reply is a single self-closing tag without this end tag. It is returned whole, so a
    // comparison with expected items fails and shows it.
    const size_t end = reply.rfind("</xmlRequestResponse>");
    return end == std::string::npos ? reply : reply.substr(start, end - start);
  }

  // Members are destroyed in reverse order, so the order here matters: frame_ uses system_, and
  // system_ uses windows_, so each has to be declared after what it points to.
  main_frame_testing::PanelTestScope scope_;
  qztest::TempPanel panel_;
  CProgramWindowFactory windows_;
  CPanelSystem system_;
  std::unique_ptr<CMainFrame> frame_;
  uint32_t first_ = 0;
  uint32_t second_ = 0;
};

TEST_F(FrameXmlObjectGroupsTest, AnAlarmDisplayIsReportedMissingThenBoundThenDescribedOncePerChange) {
  const std::string registered = Ask(
      "<xmlRequest command=\"registerAlarmGroup\" AlmNum=\"1\" connectionHandle=\"5\"><alm n=\"Shown\"/></xmlRequest>");
  ASSERT_EQ(registered.rfind("<xmlRequestResponse wasSuccessful=\"true\" alarmGroupHandle=\"", 0), 0u) << registered;
  const std::string poll = "<xmlRequest command=\"getAlarmGroupChanges\" connectionHandle=\"5\" alarmGroupHandle=\"" +
                           Handle(registered, "alarmGroupHandle") + "\"/>";
  const std::string missing = "<AD n=\"Shown\" exist=\"false\"/>";
  // The dot does not match a line break, so the description must be on one line. The pattern alone
  // could span two AD elements; the check of n="1" in the loop rules that out.
  const std::regex described("<AD n=\"Shown\" g=\"\" p=\"[0-9]+\" dc=\"yes\">.*</AD>");
  struct Step {
    const char* what;
    std::function<void()> before;
    std::string items;     // exactly, unless `describes`
    bool describes;
  };
  // The steps share one group and one window and build on each other, so their order is part of
  // the test. A missing display is reported at every poll, a described one once per change. After
  // the panel opens, one more poll says missing, and the next one describes the display.
  const std::vector<Step> steps = {
      {"not on an open panel", [] {}, missing, false},
      {"still not", [] {}, missing, false},
      {"the panel opened: still missing once, and bound", [this] { Open(u"Alarms"); }, missing, false},
      {"described", [] {}, "", true},
      {"complete: nothing until it changes", [] {}, "", false},
      {"a change of the display", [this] { frame_->m_alarmDisplays.registry.MarkAlarmDisplayChanged(u"Shown"); }, "",
       true},
      {"the panel closed: missing", [this] { CloseAll(); }, missing, false},
      {"opened again: missing once more", [this] { Open(u"Alarms"); }, missing, false},
      {"and described", [] {}, "", true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.before();
    const std::string reply = Ask(poll);
    const std::string items = Items(reply);
    if (step.describes) {
      EXPECT_TRUE(std::regex_match(items, described)) << reply;
    } else {
      EXPECT_EQ(items, step.items) << reply;
    }
    // The attribute n counts the items of the reply. It is "0" just for the step that expects
    // nothing; steps with `describes` also leave `items` empty but expect one AD, so n="1".
    EXPECT_NE(reply.find(step.items.empty() && !step.describes ? "n=\"0\"" : "n=\"1\""), std::string::npos) << reply;
  }
  // Polls of a group of another kind, of another connection's group and of an unknown one fail; the
  // unregister with alarmGroupHandle instead of groupHandle leaves the group.
  const std::string h = Handle(registered, "alarmGroupHandle");
  EXPECT_EQ(Ask("<xmlRequest command=\"getGroupChanges\" connectionHandle=\"5\" groupHandle=\"" + h + "\"/>"),
            "<xmlRequestResponse wasSuccessful=\"false\"/>");
  EXPECT_EQ(Ask(poll, second_), "<xmlRequestResponse wasSuccessful=\"false\"/>");
  EXPECT_EQ(Ask("<xmlRequest command=\"unregisterAlarmGroup\" connectionHandle=\"5\" alarmGroupHandle=\"" + h + "\"/>"),
            "<xmlRequestResponse wasSuccessful=\"true\"/>");
  // Position 20 is right behind "<xmlRequestResponse ", which has 20 characters, so the attribute
  // must come first. The group still answers although the unregister before it reported success.
  EXPECT_EQ(Ask(poll).find("wasSuccessful=\"true\""), 20u);
  EXPECT_EQ(Ask("<xmlRequest command=\"unregisterAlarmGroup\" connectionHandle=\"5\" groupHandle=\"" + h + "\"/>"),
            "<xmlRequestResponse wasSuccessful=\"true\"/>");
  EXPECT_EQ(Ask(poll), "<xmlRequestResponse wasSuccessful=\"false\"/>");
}

TEST_F(FrameXmlObjectGroupsTest, TwoConnectionsEachGetAChangeOnce) {
  ASSERT_NO_FATAL_FAILURE(Open(u"Alarms"));
  // The '%' is replaced by each connection's own handle, "1" or "2".
  const std::string register_ =
      "<xmlRequest command=\"registerAlarmGroup\" AlmNum=\"1\" connectionHandle=\"%\"><alm n=\"Shown\"/></xmlRequest>";
  std::vector<std::pair<uint32_t, std::string>> polls;
  for (auto [connection, handle] : {std::pair<uint32_t, std::string>{first_, "1"}, {second_, "2"}}) {
    std::string request = register_;
    request.replace(request.find('%'), 1, handle);
    const std::string reply = Ask(request, connection);
    polls.emplace_back(connection, "<xmlRequest command=\"getAlarmGroupChanges\" connectionHandle=\"" + handle +
                                       "\" alarmGroupHandle=\"" + Handle(reply, "alarmGroupHandle") + "\"/>");
  }
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    for (const auto& [connection, poll] : polls) {
      // The panel was open before the groups were registered, so the first poll describes the
      // display without a missing report. The second poll is empty, and the first connection's
      // polls must not use up the change meant for the second.
      EXPECT_NE(Items(Ask(poll, connection)).find("<AD n=\"Shown\" g="), std::string::npos);
      EXPECT_EQ(Items(Ask(poll, connection)), "");
    }
    // The mark after the last round stays unread on purpose: the second connection must still
    // receive it after the first one's session has ended.
    frame_->m_alarmDisplays.registry.MarkAlarmDisplayChanged(u"Shown");
  }
  // The end of a session drops its groups only.
  frame_->SendMessage(WMR_XMLREQUEST, kXmlConnectionClosedPosted, static_cast<LParam>(first_));
  EXPECT_EQ(Ask(polls[0].second, first_), "<xmlRequestResponse wasSuccessful=\"false\"/>");
  EXPECT_NE(Items(Ask(polls[1].second, second_)).find("<AD n=\"Shown\" g="), std::string::npos);
}

TEST_F(FrameXmlObjectGroupsTest, AComboBoxChangedOnThePanelIsReportedToItsConnection) {
  ASSERT_NO_FATAL_FAILURE(Open(u"Boxes"));
  const std::string registered = Ask(
      "<xmlRequest command=\"registerComboBoxGroup\" CmbNum=\"2\" connectionHandle=\"9\"><cmb n=\"Combo\"/>"
      "<cmb n=\"No &lt;such&gt;\"/></xmlRequest>");
  ASSERT_EQ(registered.rfind("<xmlRequestResponse wasSuccessful=\"true\" comboBoxGroupHandle=\"", 0), 0u) << registered;
  const std::string poll = "<xmlRequest command=\"getComboBoxGroupChanges\" connectionHandle=\"9\" comboBoxGroupHandle=\"" +
                           Handle(registered, "comboBoxGroupHandle") + "\"/>";
  // The name is read with its references replaced, and escaped again in the reply.
  const std::string missing = "<CD n=\"No &lt;such&gt;\" exist=\"false\"/>";
  // Both names are answered in the order they were registered. An item with a value is written as
  // text|value, such as Low|1.
  EXPECT_EQ(Items(Ask(poll)), "<CD n=\"Combo\" curSel=\"1\" dc=\"yes\"><CR>Low|1</CR><CR>High|2</CR></CD>" + missing);
  // The unchanged combo box drops out, while the missing one is repeated at every poll.
  EXPECT_EQ(Items(Ask(poll)), missing);
  // An item added on the panel (the script function's request to the box).
  std::vector<char16_t> buffer(512, u'\0');
  const std::u16string added = u"Max & <9>";
  std::copy(added.begin(), added.end(), buffer.begin());
  ListBoxRequest request;
  request.windowName = u"Combo";
  request.number = -1;
  request.text = buffer.data();
  request.textSize = 512;
  frame_->SendMessage(WMR_LISTBOX, 112, reinterpret_cast<LParam>(&request));
  main_frame_testing::PumpMessages();
  const std::string changed = Ask(poll);
  EXPECT_EQ(Items(changed),
            "<CD n=\"Combo\" curSel=\"1\" dc=\"yes\"><CR>Low|1</CR><CR>High|2</CR><CR>Max &amp; &lt;9&gt;</CR></CD>" +
                missing);
  // The count is 2 for the changed box and the missing one; the three CR items inside the box do
  // not add to it.
  EXPECT_NE(changed.find("n=\"2\""), std::string::npos) << changed;
  EXPECT_EQ(Items(Ask(poll)), missing);
  // Another connection with the same connection handle does not reach the group.
  EXPECT_EQ(Ask(poll, second_), "<xmlRequestResponse wasSuccessful=\"false\"/>");
}

TEST_F(FrameXmlObjectGroupsTest, AlarmCommandsAlarmGroupsAndLogOn) {
  CommandDisplay display;
  // The message carries the address as a plain number, so the pointer is first converted to the
  // interface type that the receiver works with. The parameter 1 registers the display and 0 at
  // the end of the test removes it.
  frame_->SendMessage(WMR_REGALARMDISPLAY, 1, reinterpret_cast<LParam>(static_cast<IAlarmDisplayWindow*>(&display)));
  UserList::Load();
  UserList::ReplaceAll({UserRecord(u"op", u"Secret", 7, 0, 0, 0, 0, 0)});
  struct Case {
    const char* request;
    const char* reply;
    const char* command;  // what the display "Main" was given; "" none
  };
  // The rows run in order. getAlarmGroups fails here because the tree is still empty. A message is
  // joined to the index by a comma for ackAlarm and dropped for clearAlarm. A log-on lacking its
  // name or password is a failed request, while a complete one with wrong data succeeds with
  // confirmed="false". The wrong password for "op" comes after its accepted log-on and is the
  // first of the five failures counted below.
  const std::vector<Case> cases = {
      {"<xmlRequest command=\"ackAlarm\" name=\"Main\" index=\"3\"/>", "<xmlRequestResponse wasSuccessful=\"true\"/>",
       "117 3"},
      {"<xmlRequest command=\"ackAlarm\" name=\"Main\" index=\"4\" Message=\"seen &amp; done\"/>",
       "<xmlRequestResponse wasSuccessful=\"true\"/>", "117 4,seen & done"},
      {"<xmlRequest command=\"clearAlarm\" name=\"Main\" index=\"5\" Message=\"ignored\"/>",
       "<xmlRequestResponse wasSuccessful=\"true\"/>", "116 5"},
      {"<xmlRequest command=\"clearAlarm\"/>", "<xmlRequestResponse wasSuccessful=\"true\"/>", ""},
      {"<xmlRequest command=\"getAlarmGroups\"/>", "<xmlRequestResponse wasSuccessful=\"false\" Groups=\"\"/>", ""},
      {"<xmlRequest command=\"logon\" name=\"op\"/>",
       "<xmlRequestResponse wasSuccessful=\"false\" confirmed=\"false\" accessLevel=\"0\"/>", ""},
      {"<xmlRequest command=\"logon\" password=\"Secret\"/>",
       "<xmlRequestResponse wasSuccessful=\"false\" confirmed=\"false\" accessLevel=\"0\"/>", ""},
      {"<xmlRequest command=\"logon\" name=\"op\" password=\"secret\"/>",
       "<xmlRequestResponse wasSuccessful=\"true\" confirmed=\"true\" accessLevel=\"7\"/>", ""},
      {"<xmlRequest command=\"logon\" name=\"op\" password=\"wrong\"/>",
       "<xmlRequestResponse wasSuccessful=\"true\" confirmed=\"false\" accessLevel=\"0\"/>", ""},
      {"<xmlRequest command=\"logon\" name=\"nobody\" password=\"\"/>",
       "<xmlRequestResponse wasSuccessful=\"true\" confirmed=\"false\" accessLevel=\"0\"/>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    display.commands.clear();
    EXPECT_EQ(Ask(c.request), c.reply);
    // Messages still waiting after the reply are run first, so that a late or unexpected command
    // is seen by this row's check.
    main_frame_testing::PumpMessages();
    EXPECT_EQ(display.commands, std::string(c.command).empty() ? std::vector<std::string>{}
                                                                 : std::vector<std::string>{c.command});
  }
  // The alarm groups of the tree, in their order, escaped.
  CGroupList& groups = frame_->m_alarmGroups.groups;
  groups.Insert(new CAlarmGroup(u"Tanks & <Pumps>", 0, std::nullopt));
  groups.Insert(new CAlarmGroup(u"Boiler", 0, std::nullopt));
  // The groups are numbered and built into the tree before the request, which reads them from
  // there.
  groups.NumberGroups();
  groups.BuildTree();
  EXPECT_EQ(Ask("<xmlRequest command=\"getAlarmGroups\"/>"),
            "<xmlRequestResponse wasSuccessful=\"true\" Groups=\"" + Names(groups) + "\"/>");
  // The expected reply above is built from the list itself, so this checks that the inserted group
  // is really in it and escaped.
  EXPECT_NE(Names(groups).find("Tanks &amp; &lt;Pumps&gt;"), std::string::npos);

  // Four more failures make five in a row: the right password is refused from then on (in any letter case
  // of the name).
  for (int i = 0; i < 4; ++i) Ask("<xmlRequest command=\"logon\" name=\"op\" password=\"guess" + std::to_string(i) + "\"/>");
  EXPECT_EQ(Ask("<xmlRequest command=\"logon\" name=\"OP\" password=\"Secret\"/>"),
            "<xmlRequestResponse wasSuccessful=\"true\" confirmed=\"false\" accessLevel=\"0\"/>");
  // The display lives on this function's stack and is gone before TearDown closes the window, so
  // it must leave the registry here.
  frame_->SendMessage(WMR_REGALARMDISPLAY, 0, reinterpret_cast<LParam>(static_cast<IAlarmDisplayWindow*>(&display)));
}

}  // namespace main_frame_xml_object_groups_test
}  // namespace hmi
