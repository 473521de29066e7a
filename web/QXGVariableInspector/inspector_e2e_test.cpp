// The variable inspector in the real VexilServer against the real Runtime on a generated project, in a
// private network: the pages against golden files with the HMI's values and texts, a write that the HMI
// then holds, a digital point refused, a project that does not let web clients write, and the page of
// Tank_Level as headless Chromium builds it (its screenshot kept in QZ_SCREENSHOT_DIR).
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/testing/netns.h"
#include "web/common/testing/golden_page.h"
#include "web/QXGVantorDataServer/testing/web_runtime_testing.h"

namespace qxg::testing {
namespace {

int Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return 1;
}

QZ_CHILD_ROLE(qxg_inspector_runtime) {
  std::string error;
  if (!qztest::enterPrivateNetwork(&error)) return Fail(error);
  int failures = 0;
  auto expect = [&](bool ok, const std::string& what, const std::string& got) {
    if (!ok) {
      ++failures;
      std::fprintf(stderr, "FAIL %s\n%s\n", what.c_str(), got.c_str());
    }
  };
  const fs::path data = qztest::sourceDir() / "web" / "QXGVariableInspector" / "testdata";
  auto golden = [&](const std::string& name, const std::string& page) {
    const std::string fault = web::testing::GoldenFault(data / name, page);
    expect(fault.empty(), name, fault);
  };
  constexpr char kInspector[] = "QXGVariableInspector.dll";
  for (const bool writes : {true, false}) {
    WebRuntime web;
    if (const std::string why = web.Start(writes); !why.empty()) return Fail(why);
    const std::string set = Request(kInspector, "variable=Tank1&field=HiLmt&Set=Set+Value&datum=80");
    const std::string after = Request(kInspector, "variable=Tank1&field=HiLmt");
    if (writes) {
      golden("runtime_no_fields.html", Request(kInspector));
      golden("runtime_set.html", set);
      expect(after.find("value=\"80\">") != std::string::npos, "the HMI holds the value written", after);
      const std::string digital = Request(kInspector, "variable=Pump&Set=Set+Value&datum=5");
      expect(digital.find("value=\"1\">") != std::string::npos &&
                 digital.find("<p><font color=\"red\">" + web.Text(20059) + " Pump - " + web.Text(20055) +
                              "</font></p>") != std::string::npos,
             "digital point set to 5", digital);
      const std::string low = Request(kInspector, "lowProfile=&variable=Tank_Level");
      expect(low.find("<h1>") == std::string::npos &&
                 low.find("value=\"55.5\"> <input type=\"submit\" name=\"Get\"") != std::string::npos,
             "low profile", low);
      // A real browser: headless Chromium reads the page of Tank_Level (its DOM as the browser built it)
      // and keeps a screenshot.
      const fs::path chromium = qztest::findProgram("chromium");
      if (fs::exists(chromium)) {
        const std::string url = std::string(kWebBase) + kInspector + "?variable=Tank_Level";
        const std::vector<std::string> common = {"--headless", "--no-sandbox", "--disable-gpu",
                                                 "--user-data-dir=" + (web.Root() / "chromium").string()};
        std::vector<std::string> dump = common;
        dump.insert(dump.end(), {"--dump-dom", url});
        const qztest::ProgramRun dom = qztest::runProgram(chromium.string(), dump, 60s);
        expect(dom.out.find("<option selected=\"\">Tank_Level</option>") != std::string::npos &&
                   dom.out.find("name=\"datum\" size=\"46\" value=\"55.5\"") != std::string::npos,
               "Chromium's page of Tank_Level", dom.out + dom.err);
        fs::create_directories(QZ_SCREENSHOT_DIR);
        std::vector<std::string> shot = common;
        shot.insert(shot.end(), {"--window-size=900,300",
                                 "--screenshot=" + (fs::path(QZ_SCREENSHOT_DIR) / "inspector_tank_level.png").string(), url});
        qztest::runProgram(chromium.string(), shot, 60s);
      } else {
        std::fprintf(stderr, "no chromium: the browser's view is not checked\n");
      }
    } else {
      golden("runtime_set_not_allowed.html", set);
      expect(after.find("value=\"75\" readOnly=\"true\">") != std::string::npos, "nothing written", after);
    }
    if (const std::string why = web.Stop(); !why.empty()) return Fail(why);
  }
  return failures == 0 ? 0 : Fail(std::to_string(failures) + " checks failed");
}

TEST(InspectorRuntime, PagesAndWritesThroughTheRealServer) {
  std::string why;
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  auto child = qztest::spawnRole("qxg_inspector_runtime");
  const auto code = child.wait(240s);
  ASSERT_TRUE(code.has_value()) << "still running";
  EXPECT_EQ(*code, 0);
}

}  // namespace
}  // namespace qxg::testing
