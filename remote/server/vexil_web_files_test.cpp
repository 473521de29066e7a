// URLs mapped to the web server's files: the default file, the alarm and custom-document base, decoding,
// ".." removed with the character after it, the extension suffix, the length limit and the storage
// folder's form.
#include "remote/server/vexil_web_files.h"

#include <gtest/gtest.h>

#include "platform/panelsys/panel_sys.h"
#include "platform/registry/registry.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace remote {
namespace {

// Runs a table of URLs through the web root's form, then checks extension paths and the storage
// folder's form. The order matters at the end, where the panel's folder name is rewritten.
TEST(VexilWebFiles, UrlsMapBelowTheirBase) {
  qztest::TempPanel panel;
  VexilSettings settings;
  // "Flash Storage" is the first component, the one that the "/Alarms/" and "/CustomDocuments"
  // cases lose.
  settings.webServerRoot = u"\\Flash Storage\\qzVantorRuntime\\Project\\WebRoot";
  settings.defaultFile = u"\\Flash Storage\\qzVantorRuntime\\Project\\WebRoot\\index.html";
  const std::string root = "\\Flash Storage\\qzVantorRuntime\\Project\\WebRoot";
  struct Case {
    std::string url;
    std::string path;  // empty: the mapping fails
    std::string base;
  };
  // In "/....//x" the first ".." goes with the "." after it, leaving "\.\\x". The root has 46
  // characters, so the length cases are exact: 46 + 1 + 212 = 259 fits and 213 fails. The last URL
  // also joins to 259 but fails once "QXG.dll" makes it 266.
  const Case cases[] = {
      {"/", root + "\\index.html", root},
      {"", root + "\\index.html", root},
      {"/index.htm?x=1&y=2", root + "\\index.htm", root},
      {"/Alarms/list.xml", "\\qzVantorRuntime\\Project\\WebRoot\\Alarms\\list.xml", "\\qzVantorRuntime\\Project\\WebRoot"},
      {"/CustomDocuments/d/page.htm", "\\qzVantorRuntime\\Project\\WebRoot\\CustomDocuments\\d\\page.htm",
       "\\qzVantorRuntime\\Project\\WebRoot"},
      {"/alarms/list.xml", root + "\\alarms\\list.xml", root},
      {"/a/../b.htm", root + "\\a\\b.htm", root},
      {"/../../etc/passwd", root + "\\etc\\passwd", root},
      {"/%2e%2e/%2E%2E/x", root + "\\x", root},
      {"/%5c..%5c..%5cx", root + "\\\\x", root},
      {"/....//x", root + "\\.\\\\x", root},
      {"/a+b%20c%zz", root + "\\a b c%zz", root},
      {"/%41%42.txt", root + "\\AB.txt", root},
      {"/qxg/OCL", root + "\\qxg\\OCLQXG.dll", root},
      {"/qxg/x.ocl", root + "\\qxg\\x.oclQXG.dll", root},
      {"/" + std::string(259 - root.size() - 1, 'x'), root + "\\" + std::string(259 - root.size() - 1, 'x'), root},
      {"/" + std::string(259 - root.size(), 'x'), "", ""},
      {"/" + std::string(259 - root.size() - 4, 'x') + "OCL", "", ""},
  };
  for (const Case& c : cases) {
    const VexilWebPath p = MapVexilUrl(c.url, settings);
    EXPECT_EQ(p.ok, !c.path.empty()) << c.url;
    if (!p.ok) continue;
    EXPECT_EQ(platform::toUtf8(p.path), c.path) << c.url;
    EXPECT_EQ(platform::toUtf8(p.base), c.base) << c.url;
  }
  EXPECT_TRUE(IsVexilExtensionPath(u"\\qxg\\QXGVariableQuery.dll"));
  // Neither the mixed case nor the text after ".DlL" keeps it from matching.
  EXPECT_TRUE(IsVexilExtensionPath(u"\\a.DlLx\\b"));
  EXPECT_FALSE(IsVexilExtensionPath(u"\\qxg\\x.dl"));

  // The storage folder's form: the panel's folder 2; none for the default file or without the folder.
  EXPECT_EQ(platform::toUtf8(MapVexilUrl("/Alarms/x.xml", settings, true).path),
            "\\Flash Storage\\qzVantorRuntime\\Project\\WebRoot\\Alarms\\x.xml");
  EXPECT_FALSE(MapVexilUrl("/", settings, true).ok);
  // Written only after the checks above, which depend on the folder name that the panel starts
  // with.
  platform::RegKey key;
  ASSERT_EQ(key.create(platform::RegKey(platform::RegRoot::LocalMachine), platform::kPanelSysKey), 0u);
  // The trailing "\" has to be dropped in the mapping, since kVexilStorageWebRoot begins with one;
  // the expected path has no doubled separator.
  ASSERT_EQ(key.setString(platform::folderNameValue(platform::kStorageFolderId), u"\\Storage Card\\"), 0u);
  EXPECT_EQ(platform::toUtf8(MapVexilUrl("/x.htm", settings, true).path),
            "\\Storage Card\\qzVantorRuntime\\Project\\WebRoot\\x.htm");
  ASSERT_EQ(key.setString(platform::folderNameValue(platform::kStorageFolderId), u""), 0u);
  EXPECT_FALSE(MapVexilUrl("/x.htm", settings, true).ok);
}

}  // namespace
}  // namespace remote
