// Web documents end to end, in a private network of the test's own: qzControl on the demo controller,
// Runtime hidden on the demo HMI project with the main script library and the application's script
// "Publish_Web" (testdata/publishing_project.py: every second PublishDirectory on DataDocuments\Minute and
// PublishDocument on the project's report), and VexilServer with the variable query extension. curl saves and
// schedules data documents through the query page; the script renews the scheduled one, whose value element
// then holds the controller's scan count, and curl fetches it through VexilServer. Headless Chromium takes a
// screenshot of the published report with its panel picture (kept in test-output/). Every page fetched
// must pass xmllint's HTML parser.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "hmi/app/runtime_process_testing.h"
#include "hmidrivers/kdv00303/testing/kdv_e2e_support.h"
#include "platform/gdi/image_io.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/netns.h"
#include "platform/testing/test_support.h"
#include "remote/server/vexil_server.h"
#include "remote/server/vexil_settings.h"

namespace morvane_publishing_e2e_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace rpt = hmi::runtime_process_testing;

int failures = 0;

void Check(bool ok, const std::string& what, const std::string& detail = "") {
  if (ok) return;
  ++failures;
  std::fprintf(stderr, "FAIL %s\n%s\n", what.c_str(), detail.c_str());
}

std::string Curl(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"curl", "-s", "--max-time", "20"};
  all.insert(all.end(), args.begin(), args.end());
  return qztest::runProgram("/usr/bin/env", all, 30s).out;
}

std::string Post(const std::string& body) {
  return Curl({"--data-binary", body, "http://127.0.0.1:8080/qxg/QXGVariableQuery.dll"});
}

// The page passes xmllint's HTML parser without a word (the page is kept in a file beside the root).
bool Parses(const std::string& page, const fs::path& file) {
  std::ofstream(file, std::ios::binary) << page;
  const qztest::ProgramRun run = qztest::runProgram("/usr/bin/xmllint", {"--html", "--noout", file.string()});
  if (run.code != 0 || !run.err.empty()) std::fprintf(stderr, "xmllint: %s%s\n", run.out.c_str(), run.err.c_str());
  return run.code == 0 && run.err.empty();
}

// The newest time-stamped copy in a folder (empty when there is none).
std::string NewestCopy(const fs::path& folder) {
  std::string newest;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("Document_", 0) == 0 && name.size() > 5 && name.substr(name.size() - 5) == ".HTML" && name > newest)
      newest = name;
  }
  return newest;
}

std::optional<long> Number(const std::string& text, const std::regex& pattern) {
  std::smatch match;
  if (!std::regex_search(text, match, pattern)) return std::nullopt;
  return std::strtol(match[1].str().c_str(), nullptr, 10);
}

QZ_CHILD_ROLE(morvane_publishing_e2e) {
  if (!rpt::EnterNetwork()) return 1;
  kdv::e2e::KdvPanel controller;
  const fs::path root = controller.Root();
  // The demo controller, where the controller and the control link find its run file.
  fs::create_directories(controller.ProjectFolder());
  fs::copy_file(QZ_DEMO_RUN_FILE, controller.ProjectFolder() / "qzControl.run", fs::copy_options::overwrite_existing);
  const fs::path linkCopy = root / "Flash Storage" / "qzControl" / "Project";
  fs::create_directories(linkCopy);
  fs::copy_file(QZ_DEMO_RUN_FILE, linkCopy / "qzControl.run", fs::copy_options::overwrite_existing);
  // The demo HMI project with the control link and the main script library beside Runtime.
  fs::copy(fs::path(QZ_DEMO_PANEL_FILES_DIR) / "root", root,
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  const fs::path software = root / "Flash Storage" / "qzVantorRuntime" / "Software";
  fs::create_directories(software / "Drivers");
  fs::create_directories(software / "ScriptFunctions");
  for (const char* file : {"KDV00303.so", "DrvdiagCE.so"})
    fs::copy_file(fs::path(QZ_PLUGIN_DIR) / file, software / "Drivers" / file, fs::copy_options::overwrite_existing);
  fs::copy_file(fs::path(QZ_PLUGIN_DIR) / "Morvane.so", software / "ScriptFunctions" / "Morvane.xjs",
                fs::copy_options::overwrite_existing);
  fs::copy_file(qztest::binDir() / "Textpack_VEZEV.res.txt", software / "Textpack_VEZEV.res.txt",
                fs::copy_options::overwrite_existing);
  const fs::path project = root / "Flash Storage" / "DemoProject";
  const qztest::ProgramRun made = qztest::runProgram(
      "/usr/bin/python3",
      {"-B", (qztest::sourceDir() / "scripts/Morvane/testdata/publishing_project.py").string(), project.string()});
  if (made.code != 0) return std::fprintf(stderr, "publishing_project.py: %s\n", made.err.c_str()), 1;
  // The web server with the variable query extension.
  const fs::path webRoot = root / "Flash Storage" / "qzVantorRuntime" / "Project" / "WebRoot";
  fs::create_directories(webRoot / "DataDocuments" / "Minute");
  fs::create_directories(webRoot / "DataDocuments" / "OnDemand");
  fs::create_directories(root / "Windows" / "QXG");
  fs::copy_file(qztest::binDir() / "QXGVariableQuery.so", root / "Windows" / "QXG" / "QXGVariableQuery.so");
  platform::RegKey key;
  if (key.create(platform::RegKey(platform::RegRoot::LocalMachine), remote::kVexilSettingsKey) != 0) return 1;
  key.setString(u"WebServerEnabled", u"true");
  key.setString(u"WebServerPort", u"8080");

  controller.Start();
  if (!controller.WaitServing("local", "#ScanCount", 30s)) return std::fprintf(stderr, "%s", controller.Log().c_str()), 1;
  qztest::Child runtime;
  platform::WindowId window = platform::kNoWindow;
  rpt::StartHiddenRuntime(root, root / "dialogs.log", &runtime, &window);
  if (window == platform::kNoWindow) return std::fprintf(stderr, "Runtime did not start\n"), 1;
  qztest::Child server = qztest::spawnProgram((qztest::binDir() / "VexilServer").string(), {});
  if (!qztest::waitUntil([] { return !Post("").empty(); }, 15s)) return std::fprintf(stderr, "no VexilServer\n"), 1;

  // A document saved through the query page, and one scheduled every minute that the script renews.
  const std::string saved = Post("Title=Saved&Tags=ScanCount&Submit=Save");
  Check(fs::exists(webRoot / "DataDocuments" / "OnDemand" / "Saved" / "document.html"), "saved", saved);
  const std::string scheduled = Post("Title=Line&Tags=ScanCount&Frequency=Minute&CopiesToKeep=2&Submit=Schedule");
  const fs::path line = webRoot / "DataDocuments" / "Minute" / "Line";
  Check(fs::exists(line / "CopiesToKeep_2") && fs::exists(line / "RollOver_Minute"), "scheduled", scheduled);
  const std::optional<std::string> before = controller.Read("local", "#ScanCount");

  // The renewed document through the web server: the value element gave way to the controller's count.
  const std::regex value("<td width=60%>(-?[0-9]+)(\\.[0-9]+)?</td>");
  std::string copy, page;
  std::optional<long> first;
  qztest::waitUntil(
      [&] {
        copy = NewestCopy(line);
        if (copy.empty()) return false;
        page = Curl({"http://127.0.0.1:8080/DataDocuments/Minute/Line/" + copy});
        return (first = Number(page, value)).has_value();
      },
      30s);
  Check(first.has_value(), "a renewed document " + copy, page);
  Check(page.find("TCPVALUE") == std::string::npos && page.find("TCPValue") == std::string::npos, "element replaced", page);
  Check(Parses(page, root / "line.html"), "the data document parses", page);
  const std::optional<std::string> after = controller.Read("local", "#ScanCount");
  if (first && before && after) {
    Check(std::stol(*before) <= *first && *first <= std::stol(*after),
          "the controller's count " + *before + " <= " + std::to_string(*first) + " <= " + *after, page);
  }
  // Renewed again a little later, with a newer count.
  std::optional<long> second;
  qztest::waitUntil(
      [&] {
        page = Curl({"http://127.0.0.1:8080/DataDocuments/Minute/Line/" + NewestCopy(line)});
        second = Number(page, value);
        return second && first && *second > *first;
      },
      20s);
  Check(second && first && *second > *first, "renewed with a newer count", page);

  // The report of the project's web folder, deployed and published with its picture of the panel.
  std::string report;
  qztest::waitUntil(
      [&] {
        report = Curl({"http://127.0.0.1:8080/Report/Document_qz.HTML"});
        return report.find("DEMO_qz.jpg") != std::string::npos &&
               Curl({"-o", "/dev/null", "-w", "%{http_code}", "http://127.0.0.1:8080/Report/DEMO_qz.jpg"}) == "200";
      },
      30s);
  Check(report.find("<IMG SRC=\"DEMO_qz.jpg\" HEIGHT=300 WIDTH=400>") != std::string::npos, "the report's picture",
        report);
  Check(report.find("<h1>Line report</h1>") != std::string::npos, "the report's name", report);
  Check(Parses(report, root / "report.html"), "the report parses", report);

  // Headless Chromium's screenshot of the report; the picture's area is not the page's white.
  const fs::path browser = qztest::findProgram("chromium");
  if (!fs::exists(browser)) {
    std::fprintf(stderr, "chromium is not installed: no screenshot\n");
  } else {
  const fs::path shots = QZ_SCREENSHOT_DIR;
  fs::create_directories(shots);
  const fs::path shot = shots / "published_report.png";
  fs::remove(shot);
  const fs::path home = root / "chromium-home";
  fs::create_directories(home);
  const qztest::ProgramRun chromium = qztest::runProgram(
      browser.string(),
      {"--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars", "--window-size=640,560",
       "--screenshot=" + shot.string(), "http://127.0.0.1:8080/Report/Document_qz.HTML"},
      90s, {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + home.string(), "XDG_CACHE_HOME=" + home.string()});
  std::string error;
  const platform::BitmapPtr picture = platform::loadPng(shot, &error);
  Check(picture != nullptr, "chromium's screenshot", chromium.err + error);
  if (picture) {
    int coloured = 0;
    for (int y = 80; y < std::min(picture->height(), 380); ++y) {
      for (int x = 10; x < std::min(picture->width(), 410); ++x) {
        const platform::ColorRef c = picture->pixel(x, y);
        coloured += (platform::redOf(c) < 200 || platform::greenOf(c) < 200 || platform::blueOf(c) < 200) ? 1 : 0;
      }
    }
    Check(coloured > 20000, "the panel's picture in the screenshot: " + std::to_string(coloured) + " pixels");
  }
  }

  platform::Event exit = platform::Event::open(std::string_view(remote::kVexilExitEvent));
  Check(exit.valid() && exit.set() && server.wait(10s).has_value(), "VexilServer stopped");
  Check(rpt::CloseRuntime(runtime, window), "Runtime closed");
  controller.Stop();
  const std::string dialogs = qztest::readFile(root / "dialogs.log");
  Check(dialogs.empty(), "no message box", dialogs);
  return failures == 0 ? 0 : 1;
}

TEST(PublishingEndToEnd, TheScriptRenewsTheQueryPagesDocumentsAndTheReportThroughTheWebServer) {
  std::string why;
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  if (!fs::exists("/usr/bin/xmllint")) GTEST_SKIP() << "xmllint is not installed";
  qztest::Child child = qztest::spawnRole("morvane_publishing_e2e");
  const std::optional<int> code = child.wait(240s);
  ASSERT_TRUE(code.has_value()) << "still running";
  EXPECT_EQ(*code, 0);
}

}  // namespace
}  // namespace morvane_publishing_e2e_test
