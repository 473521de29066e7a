// HttpCopy and HttpDelete through the real plug-in, loaded as Runtime loads it, on a real main window of
// the sample tag project: uploads, downloads and deletes against lighttpd with the server's status in the
// status tag, a missing file, the status 1.0 while a transfer runs and -1.0 for a call meanwhile (against a
// server that holds its answer back until the test lets it go), and the calls that start nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_email.h"
#include "hmi/app/main_frame_testing.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_testing.h"
#include "hmi/base/string_table.h"
#include "hmi/email/smtp_test_server_testing.h"
#include "hmi/expressions/script_libraries.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/testing/test_support.h"
#include "scripts/Morvane/contract/script_call_testing.h"
#include "scripts/Morvane/contract/script_library.h"
#include "utilities/fetchput/web_server_testing.h"

namespace hmi {
namespace morvane_transfer_functions_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using scriptlib::ScriptArg;

class QuietDevices : public IDeviceServices {};

class MorvaneTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CStringTable::Load());
    ASSERT_EQ(hmi::testing::CopyTestProject({"sample-tags"}, panel_.root()), "");
    FreePaths();
    ASSERT_TRUE(ReadProjectFolder(u"\\Flash Storage\\QzProject"));
    main_frame_testing::LoadProjectSettings();
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::LoadMorvaneAsRuntimeDoes(&morvane_));
    MainFrameServices services;
    services.devices = &devices_;
    frame_ = std::make_unique<CMainFrame>(true, true, false, services);
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::OpenMainFrame(*frame_, true));
    frame_->changeQueue = CTagChangeQueue::ForTags(frame_->TagDatabase()->GetCount());
    card_ = panel_.root() / "Storage Card";
    fs::create_directories(card_);
  }
  void TearDown() override {
    // The workers still running are joined when the library goes; let them end on the window first.
    main_frame_testing::PumpUntil([] { return false; }, 50ms);
    frame_.reset();
    ReleaseAllScriptLibraries();
    FreeCachedLibraries();
    FreeScriptLibraryLists();
    CStringTable::Free();
    FreePaths();
  }

  double Call(const char* exportName, std::vector<ScriptArg> args) {
    double result = -99;
    EXPECT_EQ(scriptlib::testing::CallExport(*morvane_, exportName,
                                             static_cast<scriptlib::ScriptHostWindow>(frame_->GetSafeHwnd()),
                                             std::move(args), &result),
              1)
        << exportName;
    return result;
  }
  CTag& Tag(std::u16string_view name) {
    CTag* tag = frame_->TagDatabase()->FindTag(name);
    if (!tag) ADD_FAILURE() << std::string(name.begin(), name.end());
    return *tag;
  }
  static ScriptArg TagArg(const CTag& tag) { return scriptlib::testing::TagArg(tag.GetId()); }
  static ScriptArg Text(const char16_t* text) { return scriptlib::testing::TextArg(text); }
  // A text that must outlive the call (a temporary lives to the end of the call's expression).
  static ScriptArg Text(const std::u16string& text) { return scriptlib::testing::TextArg(text.c_str()); }
  // Pumps the window until the tag holds `value`.
  bool WaitFor(CTag& tag, double value, std::chrono::milliseconds timeout = 10s) {
    return main_frame_testing::PumpUntil([&] { return tag.GetValue() == value; }, timeout);
  }

  qztest::TempPanel panel_;
  QuietDevices devices_;
  ScriptLibraryHandle morvane_ = nullptr;
  std::unique_ptr<CMainFrame> frame_;
  fs::path card_;
};

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

TEST_F(MorvaneTransferTest, CopiesBothWaysAndDeletesWithTheServersStatusInTheTag) {
  if (!fetchput::testing::HaveWebServer()) GTEST_SKIP() << "lighttpd is not installed (.ci/deps installs it)";
  fetchput::testing::WebServer server(panel_.root().string() + "-web");
  ASSERT_TRUE(server.up());
  std::ofstream(card_ / "batch.csv", std::ios::binary) << "lot;weight\n7;12.5\n";
  CTag& status = Tag(u"Analog_Plain");

  // Each text is the caller's only for the call: the worker keeps its own copies.
  std::u16string source = u"\\Storage Card\\batch.csv";
  std::u16string url = U16(server.url("/batch.csv"));
  EXPECT_EQ(Call("HttpCopy", {Text(source), Text(url), TagArg(status)}), 1.0);
  source.assign(source.size(), u'x');
  url.assign(url.size(), u'x');
  ASSERT_TRUE(WaitFor(status, 201.0)) << status.GetValue();
  EXPECT_EQ(qztest::readFile(server.www() / "batch.csv"), "lot;weight\n7;12.5\n");

  EXPECT_EQ(Call("HttpCopy", {Text(U16(server.url("/batch.csv"))), Text(u"\\Storage Card\\in\\copy.csv"),
                              TagArg(status)}),
            1.0);
  ASSERT_TRUE(WaitFor(status, 200.0)) << status.GetValue();
  EXPECT_EQ(qztest::readFile(card_ / "in" / "copy.csv"), "lot;weight\n7;12.5\n");

  EXPECT_EQ(Call("HttpDelete", {Text(U16(server.url("/batch.csv"))), TagArg(status)}), 1.0);
  ASSERT_TRUE(WaitFor(status, 204.0)) << status.GetValue();
  EXPECT_FALSE(fs::exists(server.www() / "batch.csv"));

  // The file is gone now: 404, and no file under the destination name.
  EXPECT_EQ(Call("HttpCopy", {Text(U16(server.url("/batch.csv"))), Text(u"\\Storage Card\\again.csv"),
                              TagArg(status)}),
            1.0);
  ASSERT_TRUE(WaitFor(status, 404.0)) << status.GetValue();
  EXPECT_FALSE(fs::exists(card_ / "again.csv"));

  // The engine's own codes: a delete of a local path.
  EXPECT_EQ(Call("HttpDelete", {Text(u"\\Storage Card\\batch.csv"), TagArg(status)}), 1.0);
  ASSERT_TRUE(WaitFor(status, 5.0)) << status.GetValue();
}

TEST_F(MorvaneTransferTest, OneTransferAtATimeTheSecondCallShowsMinusOne) {
  fetchput::testing::HeldServer server;
  CTag& first = Tag(u"Analog_Plain");
  CTag& second = Tag(u"Analog_Level");
  EXPECT_EQ(Call("HttpDelete", {Text(U16(server.url("/held.txt"))), TagArg(first)}), 1.0);
  // While the server holds its answer the first status reads 1.0.
  ASSERT_TRUE(main_frame_testing::PumpUntil([&] { return server.accepted(); }, 10s));
  ASSERT_TRUE(WaitFor(first, 1.0));
  EXPECT_EQ(Call("HttpDelete", {Text(U16(server.url("/other.txt"))), TagArg(second)}), 1.0);
  ASSERT_TRUE(WaitFor(second, -1.0)) << second.GetValue();
  EXPECT_EQ(first.GetValue(), 1.0);
  server.release();
  ASSERT_TRUE(WaitFor(first, 204.0)) << first.GetValue();
  EXPECT_EQ(second.GetValue(), -1.0);
}

TEST_F(MorvaneTransferTest, CallsWithoutTextsOrAStatusTagStartNothing) {
  CTag& status = Tag(u"Analog_Plain");
  const double before = status.GetValue();
  struct Case {
    const char* name;
    std::vector<ScriptArg> args;
  } cases[] = {
      {"HttpCopy", {Text(u"//h/a"), TagArg(status)}},
      {"HttpCopy", {Text(u"//h/a"), Text(u"\\b"), scriptlib::testing::NumberArg(3)}},
      {"HttpCopy", {scriptlib::testing::NumberArg(1), Text(u"\\b"), TagArg(status)}},
      {"HttpDelete", {Text(u"//h/a")}},
      {"HttpDelete", {Text(u"//h/a"), Text(u"status")}},
      {"HttpDelete", {Text(u"//h/a"), TagArg(status), TagArg(status)}},
  };
  for (auto& c : cases) EXPECT_EQ(Call(c.name, c.args), 0.0) << c.name << " " << c.args.size();
  main_frame_testing::PumpUntil([] { return false; }, 100ms);
  EXPECT_EQ(status.GetValue(), before);
}

// SendEmail hands the e-mail to the main window's sender: a wrong argument count or a text status tag stops
// it before anything is sent; an attachment named without a folder is the project folder's file.
TEST_F(MorvaneTransferTest, SendEmailHandsTheMailToTheSenderWithTheProjectFoldersAttachment) {
  email::MailServer server(panel_.root().string() + "-mail", {});
  ASSERT_NE(server.port(), 0);
  email::EmailSettings settings;
  settings.simplePort = server.port();
  settings.simpleReplyTimeout = 10;
  frame_->m_email.SetDelivery(
      std::make_unique<email::CEmailDelivery>(settings, frame_->m_email.StatusWriter(*frame_)));
  std::ofstream(panel_.root() / "Flash Storage" / "QzProject" / "report.csv", std::ios::binary) << "a;b\n1;2\n";
  CTag& status = Tag(u"Analog_Plain");
  const std::vector<ScriptArg> mail = {TagArg(status),       Text(u"127.0.0.1"), Text(u"ops@plant.example"),
                                       Text(u"panel@plant.example"), Text(u"Shift report"), Text(u"See the file.")};

  std::vector<ScriptArg> eight = mail;
  eight.push_back(Text(u"report.csv"));
  eight.push_back(Text(u"user"));
  EXPECT_EQ(Call("SendEmail", eight), -1.0);
  std::vector<ScriptArg> textStatus = mail;
  textStatus[0] = TagArg(Tag(u"Text_Short"));
  EXPECT_EQ(Call("SendEmail", textStatus), -3.0);
  std::vector<ScriptArg> numberStatus = mail;
  numberStatus[0] = scriptlib::testing::NumberArg(4);
  EXPECT_EQ(Call("SendEmail", numberStatus), -3.0);

  std::vector<ScriptArg> seven = mail;
  seven.push_back(Text(u"report.csv"));
  EXPECT_EQ(Call("SendEmail", seven), 0.0);
  ASSERT_TRUE(WaitFor(status, 0.0)) << status.GetValue();
  const std::string first = server.Mail(1);
  EXPECT_NE(first.find("\"name\": \"report.csv\", \"hex\": \"613b620a313b320a\""), std::string::npos) << first;
  EXPECT_NE(first.find("Shift report"), std::string::npos);

  // Nine arguments with a blank attachment: no attachment.
  std::vector<ScriptArg> nine = mail;
  nine.push_back(Text(u"  "));
  nine.push_back(Text(u""));
  nine.push_back(Text(u""));
  // The sender may still be finishing the first (the status tag is written before it is free): -4 until then.
  double started = -4.0;
  EXPECT_TRUE(main_frame_testing::PumpUntil([&] { return (started = Call("SendEmail", nine)) != -4.0; }, 10s));
  EXPECT_EQ(started, 0.0);
  // The sender's status writes go through this thread's window: pump while the mail goes.
  const fs::path mailDir = panel_.root().string() + "-mail";
  ASSERT_TRUE(main_frame_testing::PumpUntil([&] { return fs::exists(mailDir / "mail-2.json"); }, 10s));
  const std::string second = server.Mail(2);
  EXPECT_NE(second.find("\"attachments\": []"), std::string::npos) << second;
  main_frame_testing::PumpUntil([] { return false; }, 300ms);
  ASSERT_TRUE(WaitFor(status, 0.0)) << status.GetValue();
  // Only these two mails arrived: the refused calls sent nothing.
  EXPECT_FALSE(fs::exists(fs::path(panel_.root().string() + "-mail") / "mail-3.json"));
  fs::remove_all(panel_.root().string() + "-mail");
}

}  // namespace morvane_transfer_functions_test
}  // namespace hmi
