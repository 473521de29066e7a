// The variable query page against the real Runtime program, through the real VexilServer, in a private
// network: the project (tools/projgen's skeleton with tags of fixed values, one of them named "<b>x") is
// browsed through Runtime's request server and read through its exchange map. curl posts sequences of
// form states (Add, Remove, New, Update); every page equals its golden file in testdata/ (rewritten with
// QXG_WRITE_GOLDEN=1), which xmllint's HTML parser takes without a word. Save writes the document and its
// marker and sets the HMI's "#PublishQueryIndex" (read back by value_road_peer, the HMI's tag requests);
// with Runtime closed, Save still writes the document, every value the text of the HMI not running.
// Schedule writes its template document and markers under the frequency's folder and leaves
// "#PublishQueryIndex" alone; titles that cannot name a folder and Delete buttons that lead out of the
// "DataDocuments" tree are refused, with nothing made, deleted or set in the HMI; a Delete inside the tree
// sets "#PublishQueryIndex" again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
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

// #PublishQueryIndex set through the HMI's tag requests.
bool SetPublishQueryIndex(const char* value) {
  return qztest::runProgram(QZ_VALUE_ROAD_PEER, {"write", "#PublishQueryIndex", value}, 20s).code == 0;
}

// Every file and folder below `root` (following no link), as paths relative to it, in order.
std::set<std::string> Tree(const fs::path& root) {
  std::set<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    entries.insert(fs::relative(entry.path(), root).generic_string());
  return entries;
}

// The names in `folder`, in order.
std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error))
    names.insert(entry.path().filename().string());
  return names;
}

QZ_CHILD_ROLE(qxg_query_runtime) {
  std::string error;
  if (!qztest::enterPrivateNetwork(&error)) return Fail(error);
  qztest::TempPanel panel;
  if (const std::string made = WriteProject(panel.root()); !made.empty()) return Fail(made);
  query_testing::WebPanel web;
  if (!web.Make(panel.root(), {"OnDemand", "Hour", "Day"})) return 1;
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

  // Refused, in one table: Save and Schedule with titles that cannot name a folder (each under its own
  // heading), Schedule without a frequency of the four or without a point, and Delete buttons that lead out
  // of the "DataDocuments" tree, also through a link inside it. Paragraph 0: the system's text of the error.
  auto text = [&](uint32_t id) { return web.Text(id); };
  std::ofstream(web.webRoot / "index.html") << "keep";
  fs::create_directory_symlink(web.webRoot, onDemand / "Out");
  struct Refusal {
    std::string body;
    uint32_t heading, paragraph;
  };
  std::vector<Refusal> refusals;
  for (const auto& [field, id] : query_testing::BadTitles()) {
    refusals.push_back({field + "&Tags=Pump_Run&Submit=Save", 20072, id});
    refusals.push_back({field + "&Tags=Pump_Run&Frequency=Hour&CopiesToKeep=2&Submit=Schedule", 20067, id});
  }
  refusals.push_back({"Title=Doc9&Tags=Pump_Run&Submit=Schedule", 20067, 20068});
  refusals.push_back({"Title=Doc9&Tags=Pump_Run&Frequency=Week&Submit=Schedule", 20067, 20068});
  refusals.push_back({"Title=Doc9&Frequency=Day&Submit=Schedule", 20067, 20069});
  for (const std::string& name : query_testing::RefusedDeletions())
    refusals.push_back({name + "=Delete", 20065, 0});
  refusals.push_back({"x%5CWebRoot%5CDataDocuments%5COnDemand%5COut%5Cindex.html=Delete", 20065, 0});
  const std::set<std::string> before = Tree(web.webRoot);
  const fs::path scratch = panel.root() / "page.html";
  for (const Refusal& refusal : refusals) {
    const std::string page = Post(refusal.body);
    const std::string head = "<html>\r\n<body>\r\n<h1>" + text(refusal.heading) + "</h1>\r\n<p>";
    const std::string tail = "</p>\r\n</body>\r\n</html>\r\n";
    const bool ok =
        refusal.paragraph != 0
            ? page == query_testing::MessagePage(text(refusal.heading), text(refusal.paragraph))
            : page.starts_with(head) && page.ends_with(tail) && page.size() > head.size() + tail.size();
    if (!ok) expect("refused " + refusal.body + ":\n" + page + "\n");
    expect(query_testing::LintFault(page, scratch));
  }
  if (Tree(web.webRoot) != before) expect("the refusals changed the web root\n");
  if (qztest::readFile(web.webRoot / "index.html") != "keep") expect("index.html did not stay\n");

  // Schedule: the template document and the markers under the frequency's folder; the same title under
  // another frequency is another folder, and again under the same one adds its copies marker beside the old.
  // Without a "CopiesToKeep" field the copies are 1; a "Variable" field adds nothing to a schedule.
  for (const char* body :
       {"Title=Report&Tags=Pump_Run,Tank_Level&Frequency=Hour&CopiesToKeep=4&Submit=Schedule",
        "Title=Report&Tags=Flow&Frequency=Day&Submit=Schedule",
        "Title=Report&Variable=Flow&Tags=Pump_Run,%3Cb%3Ex&Frequency=Hour&CopiesToKeep=10&Submit=Schedule"})
    expect(CheckGolden(Post(body), "runtime_scheduled.html"));
  const fs::path hourly = web.webRoot / "DataDocuments" / "Hour" / "Report";
  const fs::path daily = web.webRoot / "DataDocuments" / "Day" / "Report";
  // The template's value elements are the publisher's, not HTML: the page is linted as published, each
  // element replaced by a value.
  for (const auto& [folder, golden] : {std::pair{hourly, "runtime_scheduled_document.html"},
                                       std::pair{daily, "runtime_scheduled_day_document.html"}}) {
    const std::string document = qztest::readFile(folder / "document.html");
    const std::string fault = web::testing::GoldenFault(fs::path(QXG_TESTDATA) / golden, document);
    expect(fault.empty() ? fault : fault + "\n");
    expect(query_testing::LintFault(
        std::regex_replace(document, std::regex("<TCPValue[^>]*></TCPValue>"), "1"), scratch));
  }
  const std::set<std::string> hourlyNames{"CopiesToKeep_10", "CopiesToKeep_4", "EnableDeletion",
                                          "RollOver_Hour", "document.html"};
  const std::set<std::string> dailyNames{"CopiesToKeep_1", "EnableDeletion", "RollOver_Day", "document.html"};
  if (Names(hourly) != hourlyNames)
    expect("the hourly folder's files are not the markers and the document\n");
  if (Names(daily) != dailyNames) expect("the daily folder's files are not the markers and the document\n");
  for (const fs::path& folder : {hourly, daily}) {
    for (const std::string& name : Names(folder)) {
      if (name != "document.html" && fs::file_size(folder / name) != 0) expect(name + " is not empty\n");
    }
  }

  // Save: the document with the current values, its marker, and #PublishQueryIndex set for the publisher;
  // nothing refused or scheduled above set it.
  if (PublishQueryIndex() != 0) expect("#PublishQueryIndex is not 0 before the save\n");
  const std::string saved = Post("Title=Doc1&Tags=Pump_Run,Tank_Level,%3Cb%3Ex&Submit=Save&Frequency=Hour");
  expect(CheckGolden(saved, "runtime_saved.html"));
  expect(CheckGolden(qztest::readFile(onDemand / "Doc1" / "document.html"), "runtime_saved_document.html"));
  if (!fs::is_regular_file(onDemand / "Doc1" / "EnableDeletion")) expect("no EnableDeletion beside Doc1\n");
  if (PublishQueryIndex() != 1) expect("#PublishQueryIndex is not 1 after the save\n");

  // Delete inside the tree: the document goes, and #PublishQueryIndex is set again.
  if (!SetPublishQueryIndex("0") || PublishQueryIndex() != 0)
    expect("#PublishQueryIndex could not be set to 0\n");
  const std::string deleted = Post("x%5CWebRoot%5CDataDocuments%5COnDemand%5CDoc1%5Cdocument.html=Delete");
  if (deleted != query_testing::MessagePage(text(20062), text(20064))) expect("delete:\n" + deleted + "\n");
  expect(query_testing::LintFault(deleted, scratch));
  if (fs::exists(onDemand / "Doc1" / "document.html")) expect("Doc1's document was not deleted\n");
  if (PublishQueryIndex() != 1) expect("#PublishQueryIndex is not 1 after the deletion\n");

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
