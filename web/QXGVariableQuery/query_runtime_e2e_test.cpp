// The variable query page against the real Runtime program, through the real VexilServer, in a private
// network: the project (tools/projgen's skeleton with tags of fixed values, one of them named "<b>x") is
// browsed through Runtime's request server and read through its exchange map. curl posts sequences of
// form states (Add, Remove, New, Update); every page equals its golden file in testdata/ (rewritten with
// QXG_WRITE_GOLDEN=1), which xmllint's HTML parser takes without a word. Save writes the document and its
// marker and sets the HMI's "#PublishQueryIndex" (read back by value_road_peer, the HMI's tag requests);
// with Runtime closed, Save still writes the document, every value the text of the HMI not running.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/netns.h"
#include "platform/testing/test_support.h"
#include "platform/window/window.h"
#include "web/QXGVariableQuery/query_testing.h"

namespace qxg {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using query_testing::Contains;
using query_testing::Fail;
using query_testing::Post;

// The project's tags: memory tags whose values stay as the file gives them, so that the pages are stable.
// "Hidden" is not published: the HMI does not offer it for browsing.
constexpr char kTagsScript[] =
    "import sys\n"
    "sys.path.insert(0, sys.argv[1])\n"
    "import tags as tg\n"
    "t = [tg.make_tag('Pump_Run', data_type=0, value=1.0),\n"
    "     tg.make_tag('Tank_Level', value=42.5),\n"
    "     tg.make_tag('Flow', value=1234567.0),\n"
    "     tg.make_tag('Batch_Name', data_type=2, text_length=16, text='Lot 7'),\n"
    "     tg.make_tag('<b>x', value=3.25),\n"
    "     tg.make_tag('Hidden', value=5.0, published=0),\n"
    "     tg.make_tag('#PublishQueryIndex', data_type=0, value=0.0)]\n"
    "tg.write_tags_file(sys.argv[2], 'bin', tg.file_items(304, 0, t))\n";

// The project below the panel root: the skeleton (security off, so that another process may close
// Runtime; the I/O simulated) with the tags above in Tags.bin instead of the skeleton's Tags.txt.
std::string WriteProject(const fs::path& root) {
  const std::string python = qztest::findProgram("python3").string();
  const fs::path projgen = qztest::sourceDir() / "tools" / "projgen";
  const qztest::ProgramRun skeleton =
      qztest::runProgram(python, {"-B", (projgen / "gen_project.py").string(), "skeleton", root.string(), "--app",
                                  "security_off=1", "--app", "io_simulated=1"});
  if (skeleton.code != 0) return "skeleton: " + skeleton.err;
  const fs::path project = root / "Flash Storage" / "QzProject";
  fs::remove(project / "Tags.txt");
  const qztest::ProgramRun tags =
      qztest::runProgram(python, {"-B", "-c", kTagsScript, projgen.string(), project.string()});
  return tags.code == 0 ? "" : "tags: " + tags.err;
}

// #PublishQueryIndex through the HMI's tag requests: its value, or -1 when it cannot be read.
double PublishQueryIndex() {
  const qztest::ProgramRun run = qztest::runProgram(QZ_VALUE_ROAD_PEER, {"read", "#PublishQueryIndex"}, 20s);
  char name[64] = {};
  int found = 0, type = 0, quality = 0;
  double value = -1;
  if (run.code != 0 || std::sscanf(run.out.c_str(), "read %63s %d %d %d %lf", name, &found, &type, &quality, &value) != 5 ||
      found != 1)
    return -1;
  return value;
}

std::string CheckGolden(const std::string& page, const std::string& golden) {
  return query_testing::CheckGolden(page, QXG_TESTDATA, golden);
}

QZ_CHILD_ROLE(qxg_query_runtime) {
  std::string error;
  if (!qztest::enterPrivateNetwork(&error)) return Fail(error);
  qztest::TempPanel panel;
  if (const std::string made = WriteProject(panel.root()); !made.empty()) return Fail(made);
  query_testing::WebPanel web;
  if (!web.Make(panel.root(), {"OnDemand"})) return 1;
  const fs::path onDemand = web.webRoot / "DataDocuments" / "OnDemand";
  const std::string notRunning = web.Text(20053);

  qztest::Child runtime =
      qztest::spawnProgram((qztest::binDir() / "Runtime").string(), {"--panel-root", panel.root().string(), "/hidegui"},
                           {"QZ_START_HIDDEN=1", "QZ_DIALOG_LOG=" + (panel.root() / "dialogs.log").string()});
  qztest::Child server = qztest::spawnProgram((qztest::binDir() / "VexilServer").string(), {});
  // Both up: the page lists the points that Runtime's request server offers.
  if (!qztest::waitUntil([] { return Contains(Post(""), "<option>Pump_Run</option>"); }, 30s))
    return Fail("no page with Runtime's points: " + Post("") + qztest::readFile(panel.root() / "dialogs.log"));
  int failures = 0;
  auto expect = [&](const std::string& faults) {
    if (!faults.empty()) {
      ++failures;
      std::fprintf(stderr, "FAIL %s", faults.c_str());
    }
  };

  // The form's states, each a browser's post of the form before it; New gives the empty form again.
  const struct {
    const char* golden;
    const char* body;
  } sequence[] = {
      {"runtime_empty.html", ""},
      {"runtime_add_first.html", "Title=&Variable=Pump_Run&Submit=Add&Frequency=Minute&CopiesToKeep=1"},
      {"runtime_add_second.html", "Title=Doc1&Variable=Tank_Level&Tags=Pump_Run&Submit=Add&Frequency=Minute&CopiesToKeep=1"},
      {"runtime_add_all.html",
       "Title=Doc1&Variable=%3Cb%3Ex&Tags=Pump_Run,Tank_Level,Flow,Batch_Name,Hidden,Gone&Submit=Add"
       "&Frequency=Hour&CopiesToKeep=4"},
      {"runtime_remove.html", "Title=Doc1&Tags=Pump_Run,Tank_Level,Flow,Batch_Name,Hidden,Gone,%3Cb%3Ex&5=Remove"
                              "&Frequency=Hour&CopiesToKeep=4"},
      {"runtime_update.html", "Title=Doc1&Tags=Pump_Run,%3Cb%3Ex&Submit=Update&Frequency=day&CopiesToKeep=10"},
      {"runtime_empty.html", "Title=Doc1&Tags=Pump_Run,%3Cb%3Ex&Submit=New&Frequency=Day&CopiesToKeep=10"},
  };
  for (const auto& step : sequence) expect(CheckGolden(Post(step.body), step.golden));

  // Save: the document with the current values, its marker, and #PublishQueryIndex set for the publisher.
  if (PublishQueryIndex() != 0) expect("#PublishQueryIndex is not 0 before the save\n");
  const std::string saved = Post("Title=Doc1&Tags=Pump_Run,Tank_Level,%3Cb%3Ex&Submit=Save&Frequency=Hour");
  expect(CheckGolden(saved, "runtime_saved.html"));
  expect(CheckGolden(qztest::readFile(onDemand / "Doc1" / "document.html"), "runtime_saved_document.html"));
  if (!fs::is_regular_file(onDemand / "Doc1" / "EnableDeletion")) expect("no EnableDeletion beside Doc1\n");
  if (PublishQueryIndex() != 1) expect("#PublishQueryIndex is not 1 after the save\n");

  // Runtime closed: no points to choose, and the saved document shows the HMI not running in every value.
  const platform::WindowId window = platform::findWindow(u"", u"Vantor Runtime");
  if (window == platform::kNoWindow || !platform::postMessage(window, platform::kMsgClose) || !runtime.wait(20s))
    return Fail("Runtime did not close");
  const std::string offline = Post("Title=Doc2&Tags=Pump_Run,%3Cb%3Ex&Submit=Save");
  expect(CheckGolden(offline, "runtime_saved.html"));
  const std::string document = qztest::readFile(onDemand / "Doc2" / "document.html");
  expect(CheckGolden(document, "runtime_saved_offline_document.html"));
  if (!Contains(document, "<td width=40%>&lt;b&gt;x</td>\r\n<td width=40%>" + notRunning + "</td>"))
    expect("the offline document does not show the HMI not running\n");
  if (!fs::is_regular_file(onDemand / "Doc2" / "EnableDeletion")) expect("no EnableDeletion beside Doc2\n");

  return query_testing::StopServer(server, failures);
}

TEST(QueryRuntime, FormPagesAndDocumentsWithTheRealRuntime) {
  query_testing::RunRole("qxg_query_runtime");
}

}  // namespace
}  // namespace qxg
