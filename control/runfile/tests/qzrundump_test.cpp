// qzrundump run as a program: its listing of a sound file, its report of a damaged one and its exit
// status.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "control/runfile/run_file_image.h"
#include "control/runfile/tests/run_file_builder.h"
#include "control/runfile/versioned_ipstream.h"
#include "platform/testing/test_support.h"

namespace {

using namespace runfiletest;
using namespace std::chrono_literals;

using CliRun = qztest::ProgramRun;

// Runs the built program from the test binary folder with a limit of 60 seconds. The result
// carries its exit code and both output streams, which the tests check separately.
CliRun qzrundump(const qztest::TempPanel&, const std::vector<std::string>& args) {
  return qztest::runProgram((qztest::binDir() / "qzrundump").string(), args, 60s);
}

// Makes the parent folders first, because a stream does not create them and a fresh panel may lack
// them. The stream is closed on return, so the file is complete before a program is started on the
// returned path.
std::filesystem::path write(const std::filesystem::path& path, const Bytes& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A sound variable section: the one of the generator's minimal project (written at build time).
Bytes minimalVariableSection() {
  const auto path = std::filesystem::path(QZ_RUNFILE_GENERATOR_FILES_DIR) / "minimal" / "qzControl.run";
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator keep this a variable; without them the line
  // would declare a function.
  Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(file.empty()) << "no generated minimal project at " << path;
  VersionedIpstream reader(file.data(), file.size(), kRunFileVersion, kRunFileMagic);
  std::unique_ptr<uint8_t[]> block;
  uint32_t size = 0;
  // An unreadable section gives empty bytes, which the caller would build in as an empty section
  // 2.
  if (reader.ReadSection(kSectionVariables, &block, &size) != 1) return {};
  return Bytes(block.get(), block.get() + size);
}

// The expected texts come from the builder's default arguments and from the built bytes, so a
// changed default in run_file_builder.h has to be followed here.
TEST(Qzrundump, ListsASoundFile) {
  qztest::TempPanel panel;
  RunFileBuilder builder = goodRunFile();
  // The builder's own section 2 is just a token and a counting pattern. Real variable data takes
  // its place so that the listing has a variable name such as #IOStatus to show.
  for (auto& section : builder.sections)
    if (section.id == 2) section.bytes = minimalVariableSection();
  Bytes file = builder.build();
  auto path = write(panel.root() / "Flash Storage" / "qzControl" / "Project" / "qzControl.run", file);
  char crc[32];
  std::snprintf(crc, sizeof crc, "crc32: 0x%08X", RunFileCrc32(file.data(), file.size()));

  // By host path, and by panel path under the panel root.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{path.string()},
        std::vector<std::string>{"--panel-root", panel.root().string(),
                                 "\\Flash Storage\\qzcontrol\\Project\\qzControl.run"}}) {
    // The panel path spells one folder qzcontrol, while the file was written under qzControl, so
    // this form also needs a lookup that ignores case.
    CliRun r = qzrundump(panel, args);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, crc)) << r.out;
    EXPECT_TRUE(has(r.out, "size: " + std::to_string(file.size()) + " bytes")) << r.out;
    // The directory offset is read back from byte 8 of the header, because it moves with the size
    // of the generated variable section.
    EXPECT_TRUE(has(r.out, "header: magic 0x19941994, version 5, directory at offset " +
                               std::to_string(get32(file, 8))))
        << r.out;
    EXPECT_TRUE(has(r.out, "directory: 8 entries")) << r.out;
    // Entry 4: section 4, the logic, 300 bytes.
    EXPECT_TRUE(has(r.out, "logic")) << r.out;
    // Section 4 is tokenSection(0xFF10, 300), so its size and its first two bytes are known.
    EXPECT_TRUE(has(r.out, "300  0xFF10")) << r.out;
    EXPECT_TRUE(has(r.out, "I/O driver data 1")) << r.out;
    EXPECT_TRUE(has(r.out, "project information: version 2, target name \"Line 4 Press\", second name \"Press\""))
        << r.out;
    EXPECT_TRUE(has(r.out, "solver configuration: version 5, name \"Solver1\", start mode 1, forces enabled 1"))
        << r.out;
    EXPECT_TRUE(has(r.out, "#IOStatus")) << r.out;
    EXPECT_FALSE(has(r.out, "problem")) << r.out;
  }
}

// Exit status 1 means that the file was read but has a fault, 2 that there was no file to examine.
TEST(Qzrundump, NamesTheFaultOfADamagedFile) {
  qztest::TempPanel panel;
  RunFileBuilder count = goodRunFile();
  // Only the claimed count changes; eight entries are still written.
  count.entryCount = 0xFF01;
  RunFileBuilder config = goodRunFile();
  // Index 2 is section 5. Its end token is 0xFF62 instead of 0xFF61, so the container stays sound
  // and the fault shows only when the section's content is read.
  config.sections[2].bytes = solverConfigSection(0xFF60, 5, 0xFF62);
  RunFileBuilder version = goodRunFile();
  version.version = 3;
  struct Case {
    const char* name;
    Bytes file;
    std::string problem;
  };
  // The numbers in the messages follow from the bytes: 0xFF01 is 65281, and the bytes 1, 2, 3, 4
  // read low byte first are 0x04030201. The magic case has 12 bytes, exactly a header, so it fails
  // on its magic and not on its length.
  std::vector<Case> cases = {
      {"count", count.build(), "problem: the directory claims 65281 entries"},
      {"config", config.build(), "problem: section 5: Exception-Invalid Solver Config Token"},
      {"version", version.build(), "problem: file version 3"},
      {"magic", Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, "problem: the header's magic is 0x04030201"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = write(panel.root() / (std::string(c.name) + ".run"), c.file);
    CliRun r = qzrundump(panel, {path.string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.out, c.problem)) << r.out;
    // The checksum is expected for a damaged file too, since it needs only the bytes and not a
    // readable container.
    EXPECT_TRUE(has(r.out, "crc32: 0x")) << r.out;
  }

  // A file that cannot be opened is reported on the error stream, and a call without arguments
  // ends with the same status 2.
  CliRun missing = qzrundump(panel, {(panel.root() / "none.run").string()});
  EXPECT_EQ(missing.code, 2);
  EXPECT_TRUE(has(missing.err, "none.run: cannot be opened")) << missing.err;
  EXPECT_EQ(qzrundump(panel, {}).code, 2);
}

}  // namespace
