/*
 * Checks how the panel root is set, passed on and turned into an object scope. Each test first
 * makes a TempPanel, which gives it a root of its own. The last test starts the printRoot role as
 * a child process, which compares its own root with the one the parent passes and answers by exit
 * code.
 */
#include "platform/panel/panel_root.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/testing/test_support.h"

namespace {

TEST(PanelRoot, SetRootIsCanonicalAndInheritedThroughEnvironment) {
  qztest::TempPanel panel;
  EXPECT_EQ(platform::panelRoot(), std::filesystem::canonical(panel.root()));
  ASSERT_NE(std::getenv("QZ_PANEL_ROOT"), nullptr);
  EXPECT_EQ(std::filesystem::path(std::getenv("QZ_PANEL_ROOT")), platform::panelRoot());
}

TEST(PanelRoot, ObjectScopeDiffersBetweenPanels) {
  qztest::TempPanel first;
  std::string a = platform::objectScope();
  // The second panel becomes the current root while the first still exists, so the two tags come
  // from two different folders.
  qztest::TempPanel second;
  std::string b = platform::objectScope();
  EXPECT_NE(a, b);
  EXPECT_EQ(b, platform::objectScope());
}

TEST(PanelRoot, CommandLineArgumentIsTakenOut) {
  qztest::TempPanel panel;
  auto dir = panel.root() / "other";
  std::string d = dir.string();
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> out;
  } cases[] = {
      {{"prog", "--panel-root=" + d, "x"}, {"prog", "x"}},
      {{"prog", "a", "--panel-root", d}, {"prog", "a"}},
      {{"prog", "a"}, {"prog", "a"}},
  };
  for (auto& c : cases) {
    std::vector<char*> argv;
    // The pointers refer to the strings in c.in, which must stay unchanged while argv is in use.
    for (auto& s : c.in) argv.push_back(s.data());
    // main() also gets a null after its last argument, and the call has to keep it at argv[argc].
    argv.push_back(nullptr);
    int argc = static_cast<int>(c.in.size());
    bool found = platform::takePanelRootArgument(argc, argv.data());
    // The lists differ in length exactly in the rows that hold the option.
    EXPECT_EQ(found, c.in.size() != c.out.size());
    ASSERT_EQ(argc, static_cast<int>(c.out.size()));
    for (int i = 0; i < argc; ++i) EXPECT_EQ(argv[i], c.out[i]);
    EXPECT_EQ(argv[argc], nullptr);
    if (found) {
      EXPECT_EQ(platform::panelRoot(), std::filesystem::weakly_canonical(dir));
    }
  }
}

QZ_CHILD_ROLE(printRoot) {
  // The argument is the parent's root, while the child works out its own from the inherited
  // environment.
  return platform::panelRoot().string() == args.at(0) ? 0 : 1;
}

TEST(PanelRoot, ChildProcessSeesTheSameRoot) {
  qztest::TempPanel panel;
  auto child = qztest::spawnRole("printRoot", {platform::panelRoot().string()});
  EXPECT_EQ(child.wait(std::chrono::seconds(10)), 0);
}

}  // namespace
