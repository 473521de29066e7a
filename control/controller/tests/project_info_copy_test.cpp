// The copy of the project information: it holds the run file's section 11 byte for byte (as the
// project's Python generator lays the file out), is read anew when the run file's last-write time
// changes and only then, and is empty for a run file without the section.
#include "control/controller/project_info_copy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "control/runfile/run_file_image.h"
#include "control/runfile/versioned_ipstream.h"
#include "platform/fs/file.h"
#include "platform/testing/test_support.h"

namespace control {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

// The generator's files, written at build time (publisher.cmake): the minimal preset, the same file with
// a changed project word (changed.run) and without section 11 (nosection.run), and the preset's fields
// (minimal.fields).
const fs::path kGenerated = QZ_PROJECT_INFO_FILES_DIR;

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Section 11 of the minimal preset as the generator lays it out ("fields": offset and size).
Bytes GeneratorSection11(const fs::path& file) {
  std::istringstream lines(qztest::readFile(kGenerated / "minimal.fields"));
  std::string line;
  unsigned offset = 0, size = 0;
  while (std::getline(lines, line)) {
    char name[64] = {};
    if (std::sscanf(line.c_str(), " %u %u bytes %63s", &offset, &size, name) == 3 && std::string(name) == "sec11")
      break;
    size = 0;
  }
  EXPECT_NE(size, 0u) << "the generator lists no section 11";
  const Bytes whole = ReadFile(file);
  if (size == 0 || offset + size > whole.size()) return {};
  return Bytes(whole.begin() + offset, whole.begin() + offset + size);
}

class ProjectInfoCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = panel.root() / "gen";
    fs::create_directories(dir);
    // The minimal preset; the same file with a changed project word; the same file without section 11.
    // Copies: the tests replace the run file.
    for (const char* file : {"changed.run", "nosection.run"}) fs::copy_file(kGenerated / file, dir / file);
    fs::copy_file(kGenerated / "minimal" / "qzControl.run", dir / "qzControl.run");
    runFile = dir / "qzControl.run";
    expected = GeneratorSection11(runFile);
    ASSERT_FALSE(expected.empty());
  }

  // Puts `source` in place of the run file with a last-write time `seconds` later than now's.
  void ReplaceRunFile(const fs::path& source, int seconds) {
    platform::FileTime before = 0;
    ASSERT_TRUE(platform::fileTimes(platform::HostPath(runFile), nullptr, nullptr, &before));
    fs::copy_file(source, runFile, fs::copy_options::overwrite_existing);
    const platform::FileTime later = before + platform::FileTime{10000000} * seconds;
    ASSERT_TRUE(platform::setFileTimes(platform::HostPath(runFile), nullptr, nullptr, &later));
  }

  qztest::TempPanel panel;
  fs::path dir;
  fs::path runFile;
  Bytes expected;
};

TEST_F(ProjectInfoCopyTest, TheLoadersCopyEqualsTheSectionAndIsServedUntilTheFileChanges) {
  RunFileImage image;
  std::string error;
  ASSERT_TRUE(LoadRunFileImage(platform::HostPath(runFile), &image, &error)) << error;
  VersionedIpstream reader(image.data(), image.size, kRunFileVersion, kRunFileMagic);
  ASSERT_EQ(reader.Status(), 0u);

  ProjectInfoCopy copy;
  ASSERT_TRUE(copy.Replace(reader, image.lastWrite));
  EXPECT_EQ(copy.LastWriteTime(), image.lastWrite);
  EXPECT_EQ(copy.Serve(platform::HostPath(runFile)), expected);

  // Bytes rewritten under the same last-write time are not read: the copy is kept.
  platform::FileTime kept = image.lastWrite;
  fs::copy_file(dir / "changed.run", runFile, fs::copy_options::overwrite_existing);
  ASSERT_TRUE(platform::setFileTimes(platform::HostPath(runFile), nullptr, nullptr, &kept));
  EXPECT_EQ(copy.Serve(platform::HostPath(runFile)), expected);

  // A new last-write time: read anew on the next serve.
  ReplaceRunFile(dir / "changed.run", 5);
  Bytes changed = expected;
  changed[4] = 7;  // word0 follows the start token and the version
  changed[5] = changed[6] = changed[7] = 0;
  int calls = 0;
  EXPECT_TRUE(copy.Serve(platform::HostPath(runFile), [&](const uint8_t* bytes, uint32_t size) {
    ++calls;
    EXPECT_EQ(Bytes(bytes, bytes + size), changed);
  }));
  EXPECT_EQ(calls, 1);
  EXPECT_NE(copy.LastWriteTime(), image.lastWrite);
}

TEST_F(ProjectInfoCopyTest, AMissingSectionOrFileEmptiesTheCopy) {
  ProjectInfoCopy copy;
  EXPECT_EQ(copy.Serve(platform::HostPath(runFile)), expected) << "a first serve reads the file";
  EXPECT_TRUE(copy.Holds());

  ReplaceRunFile(dir / "nosection.run", 5);
  bool sawEmpty = false;
  EXPECT_FALSE(copy.Serve(platform::HostPath(runFile), [&](const uint8_t* bytes, uint32_t size) {
    sawEmpty = bytes == nullptr && size == 0;
  }));
  EXPECT_TRUE(sawEmpty);

  ReplaceRunFile(dir / "changed.run", 10);
  EXPECT_EQ(copy.Serve(platform::HostPath(runFile)).size(), expected.size());
  fs::remove(runFile);
  EXPECT_TRUE(copy.Serve(platform::HostPath(runFile)).empty());
  EXPECT_FALSE(copy.Holds());

  // The loader's reader without the section: the copy is emptied too.
  const Bytes without = ReadFile(dir / "nosection.run");
  VersionedIpstream reader(without.data(), without.size(), kRunFileVersion, kRunFileMagic);
  ProjectInfoCopy loaded;
  ASSERT_TRUE(loaded.Serve(platform::HostPath(dir / "changed.run"), nullptr));
  EXPECT_FALSE(loaded.Replace(reader, 1234));
  EXPECT_FALSE(loaded.Holds());
  loaded.Clear();
  EXPECT_EQ(loaded.LastWriteTime(), 0u);
}

}  // namespace
}  // namespace control
