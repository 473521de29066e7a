// The operator's input on real panel windows: for every case of tools/projgen (touchkey_scenes.py) qzpanelshot
// opens the case's panel of the generated input project on the headless screen, plays the case's input
// script through the platform's inject calls (presses, moves, releases, keys, answers to the keypads and
// in-place boxes) and prints the writes, script starts and stops, beeps, pointer placements and dialogs the
// panel made. Those lines must be the ones the generator worked out from the touch-action table, the key
// table and the value-entry rules. Web addresses go to a browser program of the test (QZ_BROWSER) that
// records its arguments: it must get the address as its one argument, byte for byte (one address holds
// quotes, a command substitution and backquotes, which a shell would act on), or not run at all for a
// refused one.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/test_support.h"

namespace panel_touch_keys_test {

namespace fs = std::filesystem;

const fs::path kCases = fs::path(QZ_INPUT_CASES_DIR) / "cases";
const fs::path kRoot = fs::path(QZ_INPUT_CASES_DIR) / "root";
const fs::path kPanelShot = QZ_PANELSHOT;

struct Case {
  std::string name;
  std::string panel;
  std::string zoom;
  bool browser = false;
};

std::vector<Case> ReadCases() {
  std::vector<Case> cases;
  std::ifstream in(kCases / "cases.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Case c;
    if (!(fields >> c.name)) continue;
    for (std::string field; fields >> field;) {
      const size_t eq = field.find('=');
      const std::string key = field.substr(0, eq), value = field.substr(eq + 1);
      if (key == "panel") c.panel = value;
      if (key == "zoom") c.zoom = value;
      if (key == "browser") c.browser = value == "1";
    }
    cases.push_back(c);
  }
  return cases;
}

std::vector<std::string> CaseNames() {
  std::vector<std::string> names;
  for (const Case& c : ReadCases()) names.push_back(c.name);
  return names;
}

std::vector<std::string> Lines(const std::string& text, bool dropEvents) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (dropEvents && line.rfind("event ", 0) == 0) continue;
    lines.push_back(line);
  }
  return lines;
}

class InputCaseTest : public ::testing::TestWithParam<std::string> {
 protected:
  qztest::TempPanel panel_;
};

// The panel prints what the generator expects, in that order, and a web address reaches the browser as one
// argument (a refused one never does, and is logged).
TEST_P(InputCaseTest, PanelActsAsTheGeneratorExpects) {
  Case c;
  for (const Case& each : ReadCases()) {
    if (each.name == GetParam()) c = each;
  }
  ASSERT_EQ(c.name, GetParam()) << "no case in " << kCases / "cases.txt";
  fs::copy(kRoot, panel_.root(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);

  const fs::path browser = panel_.root() / "browser.sh";
  const fs::path received = panel_.root() / "browser.args";
  {
    std::ofstream script(browser);
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << received.string() << ".part'\n"
           << "mv '" << received.string() << ".part' '" << received.string() << "'\n";
  }
  fs::permissions(browser, fs::perms::owner_all);

  const std::vector<std::string> args = {"--panel-root", panel_.root().string(),
                                         "--project", "\\Flash Storage\\TouchKeyProject\\",
                                         "--panel", c.panel,
                                         "--zoom", c.zoom,
                                         "--input", (kCases / (c.name + ".in")).string(),
                                         (panel_.root() / "shot.png").string()};
  const qztest::ProgramRun run =
      qztest::runProgram(kPanelShot.string(), args, std::chrono::seconds(60), {"QZ_BROWSER=" + browser.string()});
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_EQ(Lines(run.out, true), Lines(qztest::readFile(kCases / (c.name + ".out")), false)) << run.err;

  if (!c.browser) return;
  const std::vector<std::string> expected = Lines(qztest::readFile(kCases / (c.name + ".args")), false);
  if (expected.empty()) {
    // Refused: logged, and no browser is started.
    EXPECT_NE(run.out.find("event Web address refused"), std::string::npos) << run.out;
    EXPECT_FALSE(qztest::waitUntil([&] { return fs::exists(received); }, std::chrono::milliseconds(300)));
    return;
  }
  ASSERT_TRUE(qztest::waitUntil([&] { return fs::exists(received); }, std::chrono::seconds(10)))
      << "the browser was not started";
  EXPECT_EQ(Lines(qztest::readFile(received), false), expected);
}

// A bad line ends the tool with exit code 2 and names the script, the line and what is wrong with it;
// the lines before it have played.
TEST(InputScriptTest, BadLinesAreNamed) {
  const std::pair<const char*, const char*> rows[] = {
      {"press 1", "press needs X Y"},
      {"press a b", "X and Y are whole numbers"},
      {"key 99", "no virtual key for that key"},
      {"key down", "key needs a number"},
      {"touch down 12 1 1", "FINGER is 0..9"},
      {"wait 70000", "wait needs 0..60000 ms"},
      {"answer x", "answer needs a template number"},
      {"show NoSuchTag", "no tag NoSuchTag"},
      {"jump 1 2", "unknown command jump"},
  };
  for (const auto& [line, why] : rows) {
    qztest::TempPanel panel;
    fs::copy(kRoot, panel.root(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    const fs::path script = panel.root() / "bad.in";
    std::ofstream(script) << "# a comment\nshow D0\n" << line << "\nshow D1\n";
    const qztest::ProgramRun run = qztest::runProgram(
        kPanelShot.string(), {"--panel-root", panel.root().string(), "--project", "\\Flash Storage\\TouchKeyProject\\",
                              "--input", script.string(), (panel.root() / "shot.png").string()});
    EXPECT_EQ(run.code, 2) << line;
    EXPECT_NE(run.err.find(script.string() + ":3: " + why), std::string::npos) << line << "\n" << run.err;
    EXPECT_EQ(Lines(run.out, true), std::vector<std::string>{"value D0 0"}) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, InputCaseTest, ::testing::ValuesIn(CaseNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace panel_touch_keys_test
