// The solver configuration and the project information: sound sections and each refusal with its
// module and code.
#include <gtest/gtest.h>

#include "control/runfile/controller_sections.h"
#include "control/runfile/tests/run_file_builder.h"
#include "control/runfile/versioned_ipstream.h"

namespace {

using namespace runfiletest;

// Puts the section into a run file and positions a reader at it.
struct Positioned {
  Bytes file;
  VersionedIpstream reader;
  Positioned(uint32_t id, Bytes section)
      : file([&] {
          RunFileBuilder f;
          f.sections = {{id, std::move(section)}};
          return f.build();
        }()),
        reader(file.data(), file.size(), kRunFileVersion, kRunFileMagic) {
    EXPECT_EQ(reader.SeekSection(id), 0);
  }
};

// The section alone, so that a section cut short ends the stream.
struct Alone {
  Bytes bytes;
  MemStreamBuf buffer;
  ipstream in;
  explicit Alone(Bytes section) : bytes(std::move(section)), buffer(cbytes(), bytes.size()), in(&buffer) {}
  const uint8_t* cbytes() const { return bytes.data(); }
};

TEST(SolverConfigSection, ReadsTheFields) {
  Positioned p(5, solverConfigSection(0xFF60, 5, 0xFF61, 2, 1, 1, "Main solver"));
  SolverConfig config;
  control::ErrorRecord error;
  ASSERT_TRUE(ReadSolverConfig(p.reader, &config, &error));
  EXPECT_FALSE(error.IsSet());
  EXPECT_EQ(config.version, 5);
  EXPECT_EQ(config.startMode, 2);
  EXPECT_EQ(config.forcesEnabled, 1);
  EXPECT_EQ(config.forceCold, 1);
  EXPECT_EQ(config.name, u"Main solver");
  EXPECT_EQ(config.unused[0], 0x1111);
  EXPECT_EQ(config.unused[4], 0x5555);
  EXPECT_EQ(p.reader.Status(), 0u);
}

TEST(SolverConfigSection, RefusalsCarryModule1002AndTheirCode) {
  Bytes cut = solverConfigSection();
  cut.resize(12);  // ends inside the fields, before the name
  Bytes longName = solverConfigSection();
  set32(longName, 18, 0x7FFFFFFF);  // the name's count: far more than the file holds
  struct Case {
    const char* name;
    Bytes section;
    int32_t code;
    uint16_t startMode, forceCold;  // what stays read
  };
  std::vector<Case> cases = {
      {"start token 0xFF20", solverConfigSection(0xFF20), 101, 0, 0},
      {"version 4", solverConfigSection(0xFF60, 4), 102, 0, 0},
      {"version 6", solverConfigSection(0xFF60, 6), 102, 0, 0},
      {"end token 0xFF62 keeps the fields read", solverConfigSection(0xFF60, 5, 0xFF62, 3, 1, 1), 104, 3, 1},
      {"cut short", cut, 104, 1, 0},
      {"name longer than the file", longName, 104, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Alone p(c.section);
    SolverConfig config;
    control::ErrorRecord error;
    EXPECT_FALSE(ReadSolverConfig(p.in, &config, &error));
    ASSERT_TRUE(error.IsSet());
    EXPECT_EQ(error.module, 1002u);
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.argument1, -1);
    EXPECT_EQ(error.argument2, -1);
    EXPECT_EQ(config.startMode, c.startMode);
    EXPECT_EQ(config.forceCold, c.forceCold);
  }
}

TEST(ProjectInfoSection, VersionsOneAndTwo) {
  {
    Positioned p(11, projectInfoSection(2, 1));
    ProjectInfo info;
    control::ErrorRecord error;
    ASSERT_TRUE(ReadProjectInfo(p.reader, &info, &error));
    EXPECT_EQ(info.version, 2);
    EXPECT_EQ(info.targetName, u"Line 4 Press");
    EXPECT_EQ(info.secondName, u"Press");
    EXPECT_EQ(info.thirdText, u"third");
    EXPECT_EQ(info.publish, 1u);
    EXPECT_EQ(info.words[3], 0x04040404u);
    EXPECT_EQ(info.reserved, 0x0123456789ABCDEFull);
  }
  {
    // Version 1 has no publish flag: publishing is off.
    Positioned p(11, projectInfoSection(1, 1));
    ProjectInfo info;
    control::ErrorRecord error;
    ASSERT_TRUE(ReadProjectInfo(p.reader, &info, &error));
    EXPECT_EQ(info.publish, 0u);
    EXPECT_EQ(info.targetName, u"Line 4 Press");
  }
  {
    // Texts are code page 1252, one byte per character.
    Positioned p(11, projectInfoSection(2, 0, 0xFFB0, 0xFFB1, "Pr\xE9sse \x80"));
    ProjectInfo info;
    control::ErrorRecord error;
    ASSERT_TRUE(ReadProjectInfo(p.reader, &info, &error));
    EXPECT_EQ(info.targetName, u"Pr\u00E9sse \u20AC");
  }
}

TEST(ProjectInfoSection, RefusalsAreCode124) {
  Bytes cut = projectInfoSection();
  cut.resize(cut.size() - 5);
  Bytes v1AsV2 = projectInfoSection(1);
  v1AsV2[2] = 2;  // claims a publish flag that is not there: the end token is then misread
  for (const auto& [name, section] : std::vector<std::pair<const char*, Bytes>>{
           {"start token", projectInfoSection(2, 1, 0xFFB2)},
           {"version 0", projectInfoSection(0)},
           {"end token", projectInfoSection(2, 1, 0xFFB0, 0xFFB2)},
           {"cut short", cut},
           {"version 2 without the flag", v1AsV2}}) {
    SCOPED_TRACE(name);
    Alone p(section);
    ProjectInfo info;
    control::ErrorRecord error;
    EXPECT_FALSE(ReadProjectInfo(p.in, &info, &error));
    ASSERT_TRUE(error.IsSet());
    EXPECT_EQ(error.module, 1002u);
    EXPECT_EQ(error.code, 124);
    EXPECT_EQ(error.argument1, -1);
    EXPECT_EQ(info.publish, 0u);
  }
}

}  // namespace
