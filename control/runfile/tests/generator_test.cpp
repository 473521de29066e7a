// Run files written by the project's Python generator (tools/runfile), which is written from the file
// format independently of this reader: both must see the same container, and the container faults that
// its mutation layer makes must be refused. The generator writes the files, and its own view of them, at
// build time (control/runfile/CMakeLists.txt).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "control/runfile/controller_sections.h"
#include "control/runfile/run_file_image.h"
#include "control/runfile/versioned_ipstream.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace {

// The folder of the generator's files and of what it printed about them.
std::filesystem::path generated() { return QZ_RUNFILE_GENERATOR_FILES_DIR; }

RunFileImage load(const std::filesystem::path& path) {
  RunFileImage image;
  std::string error;
  EXPECT_TRUE(LoadRunFileImage(platform::HostPath(path), &image, &error)) << error;
  return image;
}

// The generator's own view of a file ("info"): directory offset, entries, CRC-32.
struct Info {
  uint32_t directory = 0;
  std::vector<RunFileEntry> entries;
  uint32_t crc = 0;
};

Info parseInfo(const std::string& text) {
  Info info;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    unsigned a = 0, b = 0, c = 0;
    long long size = 0;
    if (std::sscanf(line.c_str(), "directory offset %u", &a) == 1) info.directory = a;
    if (std::sscanf(line.c_str(), " section %u offset %u size %lld", &a, &b, &size) == 3)
      info.entries.push_back({a, b, size, true});
    if (std::sscanf(line.c_str(), "CRC-32 0x%x", &c) == 1) info.crc = c;
  }
  return info;
}

class GeneratedRunFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::is_regular_file(generated() / "stamp")) << "no generated files at " << generated();
  }
};

TEST_F(GeneratedRunFiles, PresetsReadAsTheGeneratorWroteThem) {
  const std::map<uint32_t, uint16_t> tokens = {{11, 0xFFB0}, {2, 0xFF20}, {5, 0xFF60}, {3, 0xFF30}, {4, 0xFF10}};
  for (const char* preset : {"minimal", "demo"}) {
    SCOPED_TRACE(preset);
    // gen_runfile.py preset <preset> DIR; gen_runfile.py info DIR/qzControl.run > <preset>.info
    auto path = generated() / preset / "qzControl.run";
    RunFileImage image = load(path);
    Info info = parseInfo(qztest::readFile(generated() / (std::string(preset) + ".info")));
    ASSERT_NE(info.entries.size(), 0u) << "the generator's info lists no section";

    EXPECT_EQ(RunFileCrc32(image.data(), image.size), info.crc);
    VersionedIpstream reader(image.data(), image.size, kRunFileVersion, kRunFileMagic);
    ASSERT_EQ(reader.Status(), 0u) << reader.Problem();
    EXPECT_EQ(reader.Version(), 5u);
    EXPECT_EQ(reader.DirectoryOffset(), info.directory);
    std::vector<RunFileEntry> entries;
    ASSERT_TRUE(reader.ReadDirectory(&entries));
    ASSERT_EQ(entries.size(), info.entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].id, info.entries[i].id);
      EXPECT_EQ(entries[i].offset, info.entries[i].offset);
      EXPECT_EQ(entries[i].size, info.entries[i].size);
    }
    // Every section the loader reads is there and starts with its token.
    for (const auto& [id, token] : tokens) {
      SCOPED_TRACE(id);
      std::unique_ptr<uint8_t[]> block;
      uint32_t size = 0;
      ASSERT_EQ(reader.ReadSection(id, &block, &size), 1) << reader.Problem();
      ASSERT_GE(size, 2u);
      EXPECT_EQ(block[0] | block[1] << 8, token);
    }
    ASSERT_EQ(reader.SeekSection(kSectionDriverRegistry), 0);
    EXPECT_EQ(reader.Status(), 0u);
  }
}

TEST_F(GeneratedRunFiles, DemoSectionsHoldWhatTheDescriptionAsks) {
  // The description's project and solver values, one line: target|second|publish|name|mode|forces|cold
  // (gen_runfile.py describe demo, read by generator_test_project_solver.py).
  const std::string described = qztest::readFile(generated() / "demo.project-solver");
  ASSERT_NE(described.find('\n'), std::string::npos) << described;
  std::string expected = described.substr(0, described.find('\n'));

  RunFileImage image = load(generated() / "demo" / "qzControl.run");
  VersionedIpstream reader(image.data(), image.size, kRunFileVersion, kRunFileMagic);
  ASSERT_EQ(reader.SeekSection(kSectionProjectInfo), 0);
  ProjectInfo info;
  control::ErrorRecord error;
  ASSERT_TRUE(ReadProjectInfo(reader, &info, &error));
  ASSERT_EQ(reader.SeekSection(kSectionSolverConfig), 0);
  SolverConfig config;
  ASSERT_TRUE(ReadSolverConfig(reader, &config, &error));
  std::string seen = platform::toUtf8(info.targetName) + "|" + platform::toUtf8(info.secondName) + "|" +
                     std::to_string(info.publish) + "|" + platform::toUtf8(config.name) + "|" +
                     std::to_string(config.startMode) + "|" + std::to_string(config.forcesEnabled) + "|" +
                     std::to_string(config.forceCold);
  EXPECT_EQ(seen, expected);
}

TEST_F(GeneratedRunFiles, ContainerFaultsOfTheMutationLayerAreRefused) {
  constexpr uint32_t kMagic = VersionedIpstream::kStatusBadMagic, kSeek = VersionedIpstream::kStatusSeekFailed,
                     kStream = VersionedIpstream::kStatusStreamFailed;
  // Each fault's file is faults/<name, blanks as '-'>.run, written by gen_runfile.py edit demo <file>
  // <edit...> or, without an edit, by the mutation `name`; faults/<name>.edit holds the edit that
  // CMakeLists.txt gave the generator.
  struct Case {
    const char* name;
    std::vector<std::string> edit;
    uint32_t statusAfterOpen, section, statusAfterSeek;
  };
  std::vector<Case> cases = {
      {"offset-past-end", {}, 0, 2, kStream | kSeek},
      {"bad magic", {"--set", "header.magic=0x19941995"}, kMagic | kSeek, 2, kMagic | kSeek},
      {"truncated header", {"--truncate", "10"}, kMagic | kSeek | kStream, 2, kMagic | kSeek | kStream},
      {"directory count 0xFF01", {"--set", "dir.count=0xFF01"}, 0, 2, kStream | kSeek},
      {"directory magic", {"--set", "dir.magic=0x12345678"}, 0, 11, kMagic | kSeek},
      {"directory past the end", {"--set", "header.directory=0x00FFFFFF"}, 0, 5, kStream | kSeek},
      {"section offset in the header", {"--set", "dir[4].offset=5"}, 0, 4, kStream | kSeek},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = c.name;
    for (char& ch : file) {
      if (ch == ' ') ch = '-';
    }
    auto path = generated() / "faults" / (file + ".run");
    ASSERT_TRUE(std::filesystem::exists(path)) << "see " << generated() / "generator.log";
    std::string edit;
    for (const std::string& e : c.edit) edit += (edit.empty() ? "" : " ") + e;
    EXPECT_EQ(qztest::readFile(generated() / "faults" / (file + ".edit")), edit + "\n");
    RunFileImage image = load(path);
    VersionedIpstream reader(image.data(), image.size, kRunFileVersion, kRunFileMagic);
    EXPECT_EQ(reader.Status(), c.statusAfterOpen) << reader.Problem();
    EXPECT_EQ(reader.SeekSection(c.section), 1);
    EXPECT_EQ(reader.Status(), c.statusAfterSeek) << reader.Problem();
    VersionedIpstream fresh(image.data(), image.size, kRunFileVersion, kRunFileMagic);
    std::unique_ptr<uint8_t[]> block;
    uint32_t size = 0;
    EXPECT_EQ(fresh.ReadSection(c.section, &block, &size), 0);
    EXPECT_EQ(block, nullptr);
  }
}

}  // namespace
