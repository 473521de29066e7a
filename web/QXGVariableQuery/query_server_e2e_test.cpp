// The variable query extension in the real VexilServer, in a private network, with the HMI not running:
// curl posts the forms to "/qxg/QXGVariableQuery.dll"; the pages, the documents and markers under the web
// root, the title checks and the deletions that stay inside the "DataDocuments" tree.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/netns.h"
#include "platform/testing/test_support.h"
#include "web/QXGVariableQuery/query_testing.h"

namespace qxg {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using query_testing::Contains;
using query_testing::Fail;
using query_testing::Post;

QZ_CHILD_ROLE(qxg_query_server) {
  std::string error;
  if (!qztest::enterPrivateNetwork(&error)) return Fail(error);
  qztest::TempPanel panel;
  query_testing::WebPanel web;
  if (!web.Make(panel.root(), {"OnDemand", "Hour"})) return 1;
  const fs::path& webRoot = web.webRoot;
  auto text = [&](uint32_t id) { return web.Text(id); };

  qztest::Child server = qztest::spawnProgram((qztest::binDir() / "VexilServer").string(), {});
  if (!qztest::waitUntil([] { return !Post("").empty(); }, 10s)) return Fail("VexilServer does not answer");
  int failures = 0;
  auto expect = [&](bool ok, const std::string& what, const std::string& page) {
    if (!ok) {
      ++failures;
      std::fprintf(stderr, "FAIL %s\n%s\n", what.c_str(), page.c_str());
    }
  };

  // The form: a point named <b>x shows escaped; without the HMI its value is text 20053.
  const std::string add = Post("Title=Doc1&Variable=%3Cb%3Ex&Submit=Add");
  expect(Contains(add, "<td width=40%>&lt;b&gt;x</td>\r\n<td width=40%>" + text(20053) + "</td>"), "add", add);
  expect(Contains(add, "name=\"Tags\" value=\"&lt;b&gt;x\""), "hidden tags", add);

  // Title checks, in one table.
  for (const auto& [field, id] : query_testing::BadTitles()) {
    const std::string page = Post(field + "&Tags=Run&Submit=Save");
    expect(Contains(page, "<h1>" + text(20072) + "</h1>\r\n<p>" + text(id) + "</p>"), field, page);
  }
  // Save: the document, its marker; then Schedule with its markers.
  const std::string saved = Post("Title=Doc1&Tags=Run&Submit=Save");
  expect(Contains(saved, "<h1>" + text(20066) + "</h1>"), "save", saved);
  const fs::path onDemand = webRoot / "DataDocuments" / "OnDemand" / "Doc1";
  expect(fs::exists(onDemand / "document.html") && fs::exists(onDemand / "EnableDeletion"), "saved files", saved);
  const std::string scheduled = Post("Title=Doc2&Tags=Run,Level&Frequency=Hour&CopiesToKeep=3&Submit=Schedule");
  expect(Contains(scheduled, "<h1>" + text(20070) + "</h1>"), "schedule", scheduled);
  const fs::path hourly = webRoot / "DataDocuments" / "Hour" / "Doc2";
  for (const char* marker : {"CopiesToKeep_3", "RollOver_Hour", "EnableDeletion", "document.html"})
    expect(fs::exists(hourly / marker), std::string("marker ") + marker, scheduled);
  std::stringstream document;
  document << std::ifstream(hourly / "document.html").rdbuf();
  expect(Contains(document.str(), "<TCPValue variable=\"Level\"></TCPValue>"), "template", document.str());
  expect(Contains(Post("Title=Doc3&Tags=Run&Submit=Schedule"), text(20068)), "no frequency", "");
  expect(Contains(Post("Title=Doc3&Frequency=Day&Submit=Schedule"), text(20069)), "no point", "");

  // Deletions: only inside the DataDocuments tree.
  std::ofstream(webRoot / "index.html") << "keep";
  std::vector<std::pair<std::string, bool>> deletions;
  for (const std::string& name : query_testing::RefusedDeletions()) deletions.emplace_back(name, false);
  deletions.emplace_back("x%5CWebRoot%5CDataDocuments%5COnDemand%5CDoc1%5Cdocument.html", true);
  for (const auto& [name, deleted] : deletions) {
    const std::string page = Post(name + "=Delete");
    expect(Contains(page, "<h1>" + text(deleted ? 20062 : 20065) + "</h1>"), "delete " + name, page);
  }
  expect(fs::exists(webRoot / "index.html"), "index.html kept", "");
  expect(!fs::exists(onDemand / "document.html"), "document deleted", "");

  return query_testing::StopServer(server, failures);
}

TEST(QueryServer, FormsDocumentsAndDeletionsThroughTheRealServer) {
  query_testing::RunRole("qxg_query_server");
}

}  // namespace
}  // namespace qxg
