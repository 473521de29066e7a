// The node directory of the alias files: every file that tools/projgen/panel_network.py writes (both forms,
// a cut inside a node and inside a user name, a node count far beyond the data, an empty file) read through
// the panel root and dumped as the generator dumps it; the look-up by name, the removal of a node and the
// directory as the tag database sees it.
#include "hmi/tags/node_directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "hmi/base/gui_thread.h"
#include "hmi/base/string_table.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace node_directory_test {

using namespace hmi;
namespace fs = std::filesystem;

const fs::path kSamples = QZ_ALIAS_FILES_DIR;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class NodeDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetGuiThread();
    SetMessageBoxSuppression([]() -> int32_t { return 1; });
  }
  // Copies the sample to the panel root and reads it; the nodes kept, -1 when it did not open.
  int32_t Read(const std::string& folder, CNodeDirectory& directory) {
    for (const char* name : {"LocAlias.txt", "LocAlias.bin"}) {
      if (!fs::exists(kSamples / folder / name)) continue;
      fs::copy_file(kSamples / folder / name, panel_.root() / name, fs::copy_options::overwrite_existing);
      return directory.ReadFile(u"\\" + platform::fromUtf8(name));
    }
    return -1;
  }
  qztest::TempPanel panel_;
};

TEST_F(NodeDirectoryTest, EveryGeneratedFileReadsAsTheGeneratorDumpsIt) {
  const struct {
    const char* folder;
    int32_t kept;
  } cases[] = {{"txt", 3}, {"bin", 3}, {"cut-in-node", 2}, {"cut-in-user", 0}, {"count-huge", 3}, {"empty", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    CNodeDirectory directory;
    EXPECT_EQ(Read(c.folder, directory), c.kept);
    EXPECT_EQ(DumpNodeDirectory(directory), ReadAll(kSamples / c.folder / "LocAlias.dump"));
    EXPECT_FALSE(directory.IsModified());
  }
}

TEST_F(NodeDirectoryTest, MissingFileLeavesTheDirectoryAsItWas) {
  CNodeDirectory directory;
  ASSERT_EQ(Read("txt", directory), 3);
  EXPECT_EQ(directory.ReadFile(u"\\RemAlias.txt"), -1);
  EXPECT_EQ(directory.GetCount(), 3);
}

TEST_F(NodeDirectoryTest, NodesAreFoundWithoutRegardToCaseAndRemovedOnlyWhenEqual) {
  CNodeDirectory directory;
  ASSERT_EQ(Read("txt", directory), 3);
  ASSERT_NE(directory.FindNode(u"PLANT2"), nullptr);
  EXPECT_EQ(directory.FindNode(u"PLANT2")->name, u"plant2");
  EXPECT_EQ(directory.FindNode(u"plant"), nullptr);
  EXPECT_EQ(directory.FindNode(u""), nullptr);

  std::u16string tag;
  EXPECT_TRUE(directory.FindNode(u"plant2")->GetTagName(2, tag));
  EXPECT_EQ(tag, u"Pump:HiLmt");
  EXPECT_FALSE(directory.FindNode(u"plant2")->GetTagName(3, tag));

  // A node of the same name with other texts is not the one removed.
  CNodeEntry other;
  other.name = u"BOILER";
  directory.RemoveNode(other);
  EXPECT_EQ(directory.GetCount(), 3);
  EXPECT_FALSE(directory.IsModified());
  directory.RemoveNode(*directory.FindNode(u"boiler"));
  EXPECT_EQ(directory.GetCount(), 2);
  EXPECT_EQ(directory.FindNode(u"Boiler"), nullptr);
  EXPECT_TRUE(directory.IsModified());

  // The tag database's view: names by index, an empty database for a node without a tag file.
  TagNodeDirectory& nodes = directory;
  EXPECT_EQ(nodes.GetNodeCount(), 2);
  EXPECT_EQ(nodes.GetNodeName(0), u".");
  EXPECT_EQ(nodes.GetNodeName(2), u"");
  ASSERT_NE(nodes.GetNodeTagDatabase(u"Plant2"), nullptr);
  EXPECT_EQ(nodes.GetNodeTagDatabase(u"Plant2")->GetCount(), 0);
  EXPECT_EQ(nodes.GetNodeTagDatabase(u"nowhere"), nullptr);
}

}  // namespace node_directory_test
