// For the variable query extension's tests: the panel that the real VexilServer serves the extension on,
// curl's posts to it, and the golden pages. Header-only; for tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/netns.h"
#include "platform/resource/resource.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "remote/server/vexil_server.h"
#include "remote/server/vexil_settings.h"
#include "web/common/testing/golden_page.h"

namespace qxg::query_testing {

// A child role's failure: the line on standard error, exit code 1.
inline int Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return 1;
}

inline bool Contains(const std::string& page, const std::string& part) { return page.find(part) != std::string::npos; }

// The page that the extension answers a form post with `body`.
inline std::string Post(const std::string& body) {
  return qztest::runProgram("/usr/bin/env",
                            {"curl", "-s", "--data-binary", body, "http://127.0.0.1:8080/qxg/QXGVariableQuery.dll"},
                            std::chrono::seconds(30))
      .out;
}

// The panel root's side of the web server: its settings (port 8080), the extension in the extension
// folder, the text catalogue in Runtime's program folder, and the web root's "DataDocuments" with the
// sub-folders `documentFolders`. Gives the texts by id, or nothing (and the line on standard error).
struct WebPanel {
  bool Make(const std::filesystem::path& root, std::initializer_list<const char*> documentFolders) {
    namespace fs = std::filesystem;
    platform::RegKey key;
    if (key.create(platform::RegKey(platform::RegRoot::LocalMachine), remote::kVexilSettingsKey) != 0)
      return Fail("registry") == 0;
    key.setString(u"WebServerEnabled", u"true");
    key.setString(u"WebServerPort", u"8080");
    const fs::path extensions = root / "Windows" / "QXG";
    const fs::path software = root / "Flash Storage" / "qzVantorRuntime" / "Software";
    webRoot = root / "Flash Storage" / "qzVantorRuntime" / "Project" / "WebRoot";
    fs::create_directories(extensions);
    fs::create_directories(software);
    for (const char* folder : documentFolders) fs::create_directories(webRoot / "DataDocuments" / folder);
    std::error_code error;
    fs::copy_file(qztest::binDir() / "QXGVariableQuery.so", extensions / "QXGVariableQuery.so",
                  fs::copy_options::overwrite_existing, error);
    if (!error)
      fs::copy_file(qztest::binDir() / "Textpack_VEZEV.res.txt", software / "Textpack_VEZEV.res.txt",
                    fs::copy_options::overwrite_existing, error);
    if (error) return Fail("copying the extension and its texts: " + error.message()) == 0;
    platform::ResourceError resourceError;
    texts = platform::ResourceModule::loadFile(software / "Textpack_VEZEV.res.txt", &resourceError);
    if (!texts) return Fail(resourceError.text()) == 0;
    return true;
  }
  std::string Text(uint32_t id) const {
    const std::u16string* text = texts->text(id);
    return text ? platform::toUtf8(*text) : std::string();
  }

  std::filesystem::path webRoot;
  std::shared_ptr<const platform::ResourceModule> texts;
};

// The page against its golden file in `folder` (written instead while QXG_WRITE_GOLDEN is set) and
// xmllint's HTML parser. Empty when both hold, else what went wrong.
inline std::string CheckGolden(const std::string& page, const std::filesystem::path& folder, const std::string& golden) {
  std::string faults = web::testing::GoldenFault(folder / golden, page);
  if (!faults.empty()) faults += "\n";
  if (const std::string lint = web::testing::HtmlLintFault(folder / golden); !lint.empty()) faults += lint + "\n";
  return faults;
}

// Titles that cannot name a document's folder, as the form's field, each with the text that says why.
inline std::vector<std::pair<std::string, uint32_t>> BadTitles() {
  return {{"Title=Line+1", 20060}, {"Title=Line_1", 20061}, {"Title=" + std::string(101, 'T'), 20057}, {"Title=", 20056}};
}

// Names of Delete buttons that locate no file inside the web root's "DataDocuments" tree: the web root
// itself (no "WebRoot" in the name), a parent step out of the tree, and a file beside the tree.
inline std::vector<std::string> RefusedDeletions() {
  return {"index.html", "%5CWebRoot%5CDataDocuments%5C..%5Cindex.html", "x%5CWebRoot%5Cindex.html"};
}

// The extension's message page with its heading and paragraph, as the browser gets it.
inline std::string MessagePage(const std::string& heading, const std::string& paragraph) {
  return "<html>\r\n<body>\r\n<h1>" + heading + "</h1>\r\n" +
         (paragraph.empty() ? "" : "<p>" + paragraph + "</p>\r\n") + "</body>\r\n</html>\r\n";
}

// What xmllint's HTML parser says of `page`, written to the file `scratch` first; empty when it says nothing.
inline std::string LintFault(const std::string& page, const std::filesystem::path& scratch) {
  std::ofstream(scratch, std::ios::binary | std::ios::trunc) << page;
  const std::string lint = web::testing::HtmlLintFault(scratch);
  return lint.empty() ? lint : lint + "\n";
}

// The end of a child role: VexilServer stopped through its exit event, then 0 when no check failed.
inline int StopServer(qztest::Child& server, int failures) {
  platform::Event exit = platform::Event::open(std::string_view(remote::kVexilExitEvent));
  if (!exit.valid() || !exit.set() || !server.wait(std::chrono::seconds(10))) return Fail("VexilServer did not stop");
  return failures == 0 ? 0 : Fail(std::to_string(failures) + " checks failed");
}

// A test's body: the child role in a private network of its own (skipped where none can be made), which
// must end with 0.
inline void RunRole(const char* role) {
  std::string why;
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  auto child = qztest::spawnRole(role);
  const auto code = child.wait(std::chrono::seconds(180));
  ASSERT_TRUE(code.has_value()) << "still running";
  EXPECT_EQ(*code, 0);
}

}  // namespace qxg::query_testing
