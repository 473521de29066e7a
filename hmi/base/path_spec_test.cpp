// The text naming an OPC server: one table of texts and what they give (valid, empty, over-long and
// malformed), and the folder of the configuration file.
#include "hmi/base/path_spec.h"

#include <gtest/gtest.h>

#include <string>

#include "hmi/base/paths.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace hmi {
namespace path_spec_tests {

std::string Utf8(std::u16string_view s) { return platform::toUtf8(s); }

// The paths module keeps its state for the whole process, so the fixture puts a known program file
// and project folder in place before each test and takes them away afterwards.
class PathSpecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program name is set before any folder is read, because a project folder beginning with
    // '.' is resolved against it.
    SetModuleFileNameForTests(u"\\Flash Storage\\A\\Runtime.exe");
    FreePaths();
    // A path given here is used directly, so no Project.txt has to exist on the temporary panel.
    ASSERT_TRUE(ReadProjectFolder(u"\\Flash Storage\\P"));
  }
  void TearDown() override {
    FreePaths();
    // An empty name ends the override, so later tests in the same process see the real module file
    // name again.
    SetModuleFileNameForTests({});
  }
  qztest::TempPanel panel_;
};

TEST_F(PathSpecTest, TextsAndTheirParts) {
  // 300 characters exceed the limit of 259. In the row with the machine "m", the four characters
  // before the server leave 259 - 4 = 255 for it, and ",5" lies beyond the cut, so the number
  // stays 0.
  const std::u16string longServer(300, u's');
  struct Row {
    std::u16string text;
    bool valid;
    const char* machine;  // null: none
    std::u16string server;
    int32_t number;
    const char* file;  // null: none
  };
  // In rows marked invalid only the text and the flag are compared; their other columns are
  // fillers.
  const Row rows[] = {
      // Valid.
      {u"Vendor.OPC.1", true, nullptr, u"Vendor.OPC.1", 0, nullptr},
      {u"\\\\plant7\\Vendor.OPC.1", true, "plant7", u"Vendor.OPC.1", 0, nullptr},
      {u"plant7\\Vendor.OPC.1", true, "plant7", u"Vendor.OPC.1", 0, nullptr},
      {u"\\\\\\plant7\\Vendor\\Sub", true, "plant7", u"Vendor\\Sub", 0, nullptr},
      {u"Vendor.OPC.1,100", true, nullptr, u"Vendor.OPC.1", 100, nullptr},
      {u"\\\\plant7\\Vendor.OPC.1, 7 -Fclient.cfg", true, "plant7", u"Vendor.OPC.1", 7, "\\Flash Storage\\P\\client.cfg"},
      {u"Vendor.OPC.1,0", true, nullptr, u"Vendor.OPC.1", 0, nullptr},
      // A file given with folders keeps only its name, in the project folder.
      {u"Vendor.OPC.1 -F\\Storage Card\\cfg\\client.cfg", true, nullptr, u"Vendor.OPC.1", 0, "\\Flash Storage\\P\\client.cfg"},
      {u"Vendor.OPC.1 -F../../Windows/client.cfg", true, nullptr, u"Vendor.OPC.1", 0, "\\Flash Storage\\P\\client.cfg"},
      {u"Vendor.OPC.1 -F", true, nullptr, u"Vendor.OPC.1", 0, nullptr},
      {u"Vendor.OPC.1 -F\\cfg\\..", true, nullptr, u"Vendor.OPC.1", 0, nullptr},
      {u"Vendor.OPC.1 -f client.cfg", true, nullptr, u"Vendor.OPC.1 -f client.cfg", 0, nullptr},  // only " -F"
      // Empty.
      {u"", false, nullptr, u"", 0, nullptr},
      {u" -Fclient.cfg", false, nullptr, u"", 0, nullptr},
      {u"\\\\", false, nullptr, u"", 0, nullptr},
      {u"\\\\plant7\\", false, nullptr, u"", 0, nullptr},
      {u",5", false, nullptr, u"", 0, nullptr},
      // Over-long: the address is cut to 259 characters.
      {longServer, true, nullptr, longServer.substr(0, 259), 0, nullptr},
      {u"\\\\m\\" + longServer + u",5", true, "m", longServer.substr(0, 255), 0, nullptr},
      // Malformed numbers.
      {u"Vendor.OPC.1,101", false, nullptr, u"", 0, nullptr},
      {u"Vendor.OPC.1,-1", false, nullptr, u"", 0, nullptr},
      {u"Vendor.OPC.1,", false, nullptr, u"", 0, nullptr},
      {u"Vendor.OPC.1,x", false, nullptr, u"", 0, nullptr},
      {u"Vendor.OPC.1,5x", false, nullptr, u"", 0, nullptr},
      {u"Vendor.OPC.1,99999999999999999999", false, nullptr, u"", 0, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Utf8(row.text));
    CPathSpec spec;
    spec.Clear();
    EXPECT_EQ(spec.Set(row.text), row.valid);
    EXPECT_EQ(spec.IsValid(), row.valid);
    // Checked before invalid rows are skipped: Text gives back the whole text as it was passed,
    // also when it was rejected or its address was cut.
    EXPECT_EQ(Utf8(spec.Text()), Utf8(row.text));
    if (!row.valid) continue;
    EXPECT_EQ(spec.Machine().has_value(), row.machine != nullptr);
    if (row.machine) {
      EXPECT_EQ(Utf8(*spec.Machine()), row.machine);
    }
    EXPECT_EQ(Utf8(spec.Server()), Utf8(row.server));
    EXPECT_EQ(spec.Number(), row.number);
    EXPECT_EQ(spec.File().has_value(), row.file != nullptr);
    // The second condition keeps a missing file an ordinary mismatch, reported by the check above,
    // and avoids reading an empty optional.
    if (row.file && spec.File()) {
      EXPECT_EQ(Utf8(*spec.File()), row.file);
    }
    spec.Free();
    // The object was valid just before, so these two checks show that Free itself drops the parts.
    EXPECT_FALSE(spec.IsValid());
    EXPECT_TRUE(spec.Server().empty());
  }
  CPathSpec spec;
  // The cast gives the null the type of a UTF-16 text. Such a text is refused.
  EXPECT_FALSE(spec.Set(static_cast<const char16_t*>(nullptr)));
  // Set replaces what an earlier text gave.
  ASSERT_TRUE(spec.Set(u"\\\\plant7\\A,3 -Fa.cfg"));
  // The earlier text filled machine, number and file, and "B" has none of them, so anything left
  // over would show in the checks below.
  ASSERT_TRUE(spec.Set(u"B"));
  EXPECT_FALSE(spec.Machine().has_value());
  EXPECT_FALSE(spec.File().has_value());
  EXPECT_EQ(spec.Number(), 0);
}

// A project folder whose path still holds "..": the folder "Project" beside the program's folder.
TEST_F(PathSpecTest, TheFileFolderIsTheProjectFolderOrTheOneBesideTheProgram) {
  EXPECT_EQ(Utf8(CPathSpec::GetFileFolder()), "\\Flash Storage\\P\\");
  // The program name has three components and three ".." ask for four to be removed. After three
  // removals the rest is empty, no backslash is found, and the folder is stored unresolved.
  ASSERT_TRUE(ReadProjectFolder(u"..\\..\\..\\Project\\"));  // more ".." than folders: kept as written
  EXPECT_EQ(Utf8(GetProjectFolder()), "..\\..\\..\\Project\\");
  // The program lies in "\Flash Storage\A\", so the folder beside it is "\Flash Storage\Project\".
  EXPECT_EQ(Utf8(CPathSpec::GetFileFolder()), "\\Flash Storage\\Project\\");
  CPathSpec spec;
  ASSERT_TRUE(spec.Set(u"S -Fx.cfg"));
  // The file part of a text follows the same replacement folder, not the unresolved project
  // folder.
  EXPECT_EQ(Utf8(*spec.File()), "\\Flash Storage\\Project\\x.cfg");
}

}  // namespace path_spec_tests
}  // namespace hmi
