// Fetchput and its engine against a real web server (lighttpd with WebDAV on loopback): upload, download
// and delete with their messages, a missing file, the command errors, URLs that end in '/', blocks of an
// upload, and the program's end when its input is closed.
#include "utilities/fetchput/http_command.h"

#include <gtest/gtest.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/testing/test_support.h"
#include "utilities/fetchput/web_server_testing.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using fetchput::testing::FreeLoopbackPort;
using fetchput::testing::WebServer;

void WriteFile(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

class FetchputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fetchput::testing::HaveWebServer()) {
      GTEST_SKIP() << "lighttpd is not installed (.ci/deps installs it)";
    }
    server_ = std::make_unique<WebServer>(panel_.root().parent_path() / (panel_.root().filename().string() + "-web"));
    ASSERT_TRUE(server_->up());
    card_ = panel_.root() / "Storage Card";
    fs::create_directories(card_);
  }

  qztest::ProgramRun Fetchput(const std::vector<std::string>& args) {
    return qztest::runProgram((qztest::binDir() / "Fetchput").string(), args, 30s);
  }

  qztest::TempPanel panel_;
  std::unique_ptr<WebServer> server_;
  fs::path card_;
};

std::string Message(int code) { return std::string(fetchput::resultMessage(code)); }

TEST_F(FetchputTest, UploadsDownloadsAndDeletesWithTheServersStatusAndItsMessage) {
  std::string content;
  for (int i = 0; i < 2048; ++i) content += static_cast<char>('a' + i % 26);
  WriteFile(card_ / "data.bin", content);

  auto put = Fetchput({"COPY", "\\Storage Card\\data.bin", server_->url("/data.bin")});
  EXPECT_EQ(put.code, 0) << put.out;
  // 2048 bytes go as two blocks of 1024; the empty read after them sends nothing.
  EXPECT_EQ(put.out, "File size is 2048\n\nTransfering...\n..Return Code:201\n" + Message(201) +
                         "\n<Press return to continue>\n");
  EXPECT_EQ(qztest::readFile(server_->www() / "data.bin"), content);

  // Into a folder that does not exist yet, named with a trailing backslash: the URL's file name.
  auto get = Fetchput({"copy", server_->url("/data.bin"), "\\Storage Card\\new\\deeper\\"});
  EXPECT_EQ(get.code, 0) << get.out;
  EXPECT_EQ(get.out, "\nTransfering...\n..Return Code:200\n" + Message(200) + "\n<Press return to continue>\n");
  EXPECT_EQ(qztest::readFile(card_ / "new" / "deeper" / "data.bin"), content);
  // Into an existing folder, over an existing file.
  WriteFile(card_ / "new" / "data.bin", "old");
  get = Fetchput({"copy", server_->url("/data.bin"), "\\storage card\\NEW"});
  EXPECT_EQ(get.code, 0) << get.out;
  EXPECT_EQ(qztest::readFile(card_ / "new" / "data.bin"), content);

  // The server answers a delete with 204, which has no message line.
  auto del = Fetchput({"Delete", server_->url("/data.bin")});
  EXPECT_EQ(del.code, 0) << del.out;
  EXPECT_EQ(del.out, "Return Code:204\n<Press return to continue>\n");
  EXPECT_FALSE(fs::exists(server_->www() / "data.bin"));
}

TEST_F(FetchputTest, AMissingFileReports404AndLeavesNoFile) {
  WriteFile(card_ / "keep.txt", "mine");
  auto get = Fetchput({"copy", server_->url("/missing.txt"), "\\Storage Card\\got.txt"});
  EXPECT_EQ(get.code, 1);
  EXPECT_EQ(get.out, "Return Code:404\n" + Message(404) + "\n<Press return to continue>\n");
  EXPECT_FALSE(fs::exists(card_ / "got.txt"));
  // An existing destination keeps what it held, and no partial file is left beside it.
  EXPECT_EQ(fetchput::runHttpCommand("copy " + server_->url("/missing.txt") + " \"\\Storage Card\\keep.txt\"", 0),
            404);
  EXPECT_EQ(qztest::readFile(card_ / "keep.txt"), "mine");
  EXPECT_EQ(std::distance(fs::directory_iterator(card_), fs::directory_iterator()), 1);
  // A delete of what is not there.
  EXPECT_EQ(fetchput::runHttpCommand("delete " + server_->url("/missing.txt"), 0), 404);
}

TEST_F(FetchputTest, AUrlEndingInASlashTakesTheLocalFileNameWithItsSpaceEncoded) {
  WriteFile(card_ / "my report.csv", "a;b\n");
  fs::create_directories(server_->www() / "up");
  std::string said;
  EXPECT_EQ(fetchput::runHttpCommand("copy \"\\Storage Card\\my report.csv\" " + server_->url("/up/"), 0,
                                     [&](std::string_view t) { said += t; }),
            201);
  EXPECT_EQ(said, "File size is 4\n\nTransfering...\n.");
  EXPECT_EQ(qztest::readFile(server_->www() / "up" / "my report.csv"), "a;b\n");
  const auto spec = fetchput::checkCommand({"copy", "\\Storage Card\\my report.csv", "//h:1/up/"});
  EXPECT_EQ(spec.url, "HTTP://h:1/up/my%20report.csv");
  EXPECT_EQ(spec.host, "h:1");
  EXPECT_EQ(spec.method, "PUT");
  // The program quotes an argument with a blank again before the engine splits the line.
  auto get = Fetchput({"copy", server_->url("/up/my%20report.csv"), "\\Storage Card\\back here.csv"});
  EXPECT_EQ(get.code, 0) << get.out;
  EXPECT_EQ(qztest::readFile(card_ / "back here.csv"), "a;b\n");
}

TEST_F(FetchputTest, CommandAndConnectionErrorsGiveTheEngineCodes) {
  WriteFile(card_ / "here.txt", "x");
  const std::string nine = "copy a b c d e f g h";
  struct Case {
    std::string line;
    int code;
  } cases[] = {
      {"", fetchput::kUsage},
      {"/?", fetchput::kUsage},
      {nine + " i", fetchput::kUsage},  // ten arguments
      {nine, fetchput::kSourceMissing},  // nine are still a command
      {"move a b", fetchput::kBadCommand},
      {"copy \"\\Storage Card\\here.txt\"", fetchput::kBadCommand},
      {"COPY", fetchput::kBadCommand},
      {"copy \"\\Storage Card\\here.txt\" \"\\Storage Card\\there.txt\"", fetchput::kIdenticalKinds},
      {"copy \\nowhere.txt \\Storage Card\\there.txt", fetchput::kSourceMissing},
      {"copy //a/x http://b/y", fetchput::kIdenticalKinds},
      {"delete \\Storage Card\\here.txt", fetchput::kDeleteNotUrl},
      {"delete http://host/folder/", fetchput::kBadCommand},
      {"copy http://host/x/ \"\\Storage Card\\\"", fetchput::kLocalFileError},
      {"copy http://:80/x \\Storage Card\\y", fetchput::kBadUrl},
      {"copy http://host:99999/x \\Storage Card\\y", fetchput::kBadUrl},
      {"copy http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/x \\Storage Card\\y", fetchput::kConnectFailed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fetchput::runHttpCommand(c.line, 0), c.code) << c.line;
  }
  EXPECT_FALSE(fs::exists(card_ / "there.txt"));
  EXPECT_FALSE(fs::exists(card_ / "y"));

  // The program prints the code's message; local to local with a missing source is 15.
  auto run = Fetchput({"copy", "\\Storage Card\\gone.txt", "\\Storage Card\\there.txt"});
  EXPECT_EQ(run.out, "Return Code:15\n" + Message(15) + "\n<Press return to continue>\n");
  run = Fetchput({"delete", "\\Storage Card\\here.txt"});
  EXPECT_EQ(run.out, "Return Code:5\n" + Message(5) + "\n<Press return to continue>\n");
  run = Fetchput({});
  EXPECT_NE(run.out.find("Return Code:2\n\nFetchput Copy Help\nCorrect Usage: Fetchput COPY  <src> <dest>\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Correct Usage: Fetchput DELETE <dest>\n"), std::string::npos);
}

TEST(FetchputProgram, EndsWhenItsInputIsClosed) {
  // Standard input closed, not merely empty: the wait for return ends.
  auto run = qztest::runProgram("/bin/sh", {"-c", "exec <&-; exec \"$0\" copy a b", (qztest::binDir() / "Fetchput").string()},
                                30s);
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.out.find("<Press return to continue>"), std::string::npos) << run.out;
}

TEST(FetchputTokens, SplitsAtBlanksAndGroupsQuotes) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
    bool tooMany;
  } cases[] = {
      {"  copy   a\t b  ", {"copy", "a", "b"}, false},
      {"copy \"a b\" \"\"", {"copy", "a b", ""}, false},
      {"copy x\"y z\"", {"copy", "x\"y", "z\""}, false},  // a quote inside an argument is kept
      {"copy \"open to the end", {"copy", "open to the end"}, false},
      {"1 2 3 4 5 6 7 8 9", {"1", "2", "3", "4", "5", "6", "7", "8", "9"}, false},
      {"1 2 3 4 5 6 7 8 9 10 11", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}, true},
  };
  for (const auto& c : cases) {
    bool tooMany = false;
    EXPECT_EQ(fetchput::tokenizeCommand(c.line, &tooMany), c.args) << c.line;
    EXPECT_EQ(tooMany, c.tooMany) << c.line;
  }
  EXPECT_EQ(fetchput::statusOfRawHead("HTTP/1.1 201 Created\r\n"), 201);
  EXPECT_EQ(fetchput::statusOfRawHead("HTTP/1.1 204\r\n"), 204);
  EXPECT_EQ(fetchput::statusOfRawHead("garbage"), 0);
}

}  // namespace
