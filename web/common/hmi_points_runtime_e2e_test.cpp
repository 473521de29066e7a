// The point list against the real Runtime, in a private network of the test's own: a project of 45
// generated tags (tools/projgen skeleton and tags-many), Runtime hidden on it, and the web side in this
// process asking Runtime's window for the count and its request server on 127.0.0.1:12397 for the names,
// in batches of at most 20, through the IPC library.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing/netns.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/window/window.h"
#include "web/common/hmi_points.h"

namespace web {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kTags = 45;

// The request server's source, recording the batches asked for and what each brought.
struct RecordingSource : HmiPointSource {
  std::unique_ptr<HmiPointSource> real = HmiRequestServerPoints();
  std::vector<std::pair<uint16_t, uint16_t>> asked;  // {start, maximum}
  std::vector<uint16_t> returned;
  uint32_t Count() override { return real->Count(); }
  bool Connect() override { return real->Connect(); }
  int32_t Browse(uint16_t* remaining, uint16_t* got, IpcBrowseRecord* records, uint16_t maximum,
                 uint16_t start) override {
    asked.emplace_back(start, maximum);
    const int32_t status = real->Browse(remaining, got, records, maximum, start);
    returned.push_back(status == 0 ? *got : 0);
    return status;
  }
  void Disconnect() override { real->Disconnect(); }
};

int Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return 1;
}

QZ_CHILD_ROLE(web_points_browse_runtime) {
  std::string error;
  if (!qztest::enterPrivateNetwork(&error)) return Fail(error);
  const fs::path root = args.at(0);
  qztest::Child runtime = qztest::spawnProgram((qztest::binDir() / "Runtime").string(),
                                               {"--panel-root", root.string(), "/hidegui"},
                                               {"QZ_START_HIDDEN=1", "QZ_DIALOG_LOG=" + (root / "dialogs.log").string()});
  platform::WindowId window = platform::kNoWindow;
  if (!qztest::waitUntil([&] { return (window = platform::findWindow(u"", u"Vantor Runtime")) != platform::kNoWindow; },
                         30s))
    return Fail("Runtime's window did not come");
  // The request server listens once the project is loaded: the first list that comes.
  RecordingSource source;
  HmiPointList list;
  qztest::waitUntil(
      [&] {
        source.asked.clear();
        source.returned.clear();
        list = BrowseHmiPoints(source);
        return list.ok;
      },
      30s);
  platform::postMessage(window, platform::kMsgClose);
  const bool closed = runtime.wait(20s).has_value();
  if (!closed) runtime.kill(9);
  if (!list.ok) return Fail("no batch came from the request server");
  int code = 0;
  const std::vector<std::pair<uint16_t, uint16_t>> batches = {{0, 20}, {20, 20}, {40, 5}};
  if (source.asked != batches) code = Fail("the batches asked for differ from {0,20} {20,20} {40,5}");
  if (source.returned != std::vector<uint16_t>{20, 20, 5}) code = Fail("the batches did not bring 20, 20 and 5 names");
  if (list.names.size() != kTags) code = Fail("the list holds " + std::to_string(list.names.size()) + " names");
  for (size_t i = 0; i < list.names.size(); ++i) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "Tag%06zu", i);
    if (list.names[i] != platform::fromUtf8(expected))
      code = Fail("name " + std::to_string(i) + " is " + platform::toUtf8(list.names[i]) + ", not " + expected);
  }
  if (!closed) code = Fail("Runtime did not close");
  return code;
}

TEST(HmiPointsRuntime, FortyFivePointsComeFromTheRequestServerInBatchesOfTwenty) {
  std::string why;
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  qztest::TempPanel panel;
  const std::string generator = (qztest::sourceDir() / "tools" / "projgen" / "gen_project.py").string();
  const std::string python = qztest::findProgram("python3").string();
  const fs::path project = panel.root() / "Flash Storage" / "QzProject";
  const qztest::ProgramRun skeleton = qztest::runProgram(python, {"-B", generator, "skeleton", panel.root().string()});
  ASSERT_EQ(skeleton.code, 0) << skeleton.err;
  // The tags in name order, so that the HMI's order is the names' order.
  const qztest::ProgramRun tags =
      qztest::runProgram(python, {"-B", generator, "tags-many", std::to_string(kTags), "txt", project.string(), "--sorted"});
  ASSERT_EQ(tags.code, 0) << tags.err;
  auto child = qztest::spawnRole("web_points_browse_runtime", {panel.root().string()});
  EXPECT_EQ(child.wait(120s), 0);
}

}  // namespace
}  // namespace web
