// The container reader: sound files read section by section, damaged files refused with the status bits
// that name the fault, and the file's identity.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "control/runfile/run_file_image.h"
#include "control/runfile/tests/run_file_builder.h"
#include "control/runfile/versioned_ipstream.h"
#include "platform/testing/test_support.h"

namespace {

using namespace runfiletest;

constexpr uint32_t kMagic = VersionedIpstream::kStatusBadMagic;
constexpr uint32_t kSeek = VersionedIpstream::kStatusSeekFailed;
constexpr uint32_t kStream = VersionedIpstream::kStatusStreamFailed;

// The byte offset of section `index` of a built file, as its directory entry says.
uint32_t entryOffset(const Bytes& file, size_t index) {
  uint32_t dir = get32(file, 8);
  return get32(file, dir + 8 + 8 * index + 4);
}

TEST(VersionedIpstream, ReadsEverySectionOfASoundFileInLoaderOrder) {
  RunFileBuilder builder = goodRunFile();
  Bytes file = builder.build();
  VersionedIpstream reader(file.data(), file.size(), kRunFileVersion, kRunFileMagic);
  ASSERT_EQ(reader.Status(), 0u) << reader.Problem();
  EXPECT_EQ(reader.Version(), 5u);
  EXPECT_EQ(reader.DirectoryOffset(), file.size() - 8 - 8 * builder.sections.size());

  // The loader's order: 11 copied whole, then 2, 5, 3, 4 positioned and read by token, then 100 and the
  // driver data, then 11 again.
  std::unique_ptr<uint8_t[]> block;
  uint32_t size = 0;
  ASSERT_EQ(reader.ReadSection(11, &block, &size), 1);
  EXPECT_EQ(Bytes(block.get(), block.get() + size), builder.sections[0].bytes);
  for (uint32_t id : {2u, 5u, 3u, 4u, 100u, 101u, 11u}) {
    SCOPED_TRACE(id);
    const Section* s = nullptr;
    for (const Section& candidate : builder.sections)
      if (candidate.id == id) s = &candidate;
    ASSERT_EQ(reader.SeekSection(id), 0);
    EXPECT_EQ(reader.ReadU16(), uint16_t(s->bytes[0] | s->bytes[1] << 8));
    EXPECT_EQ(reader.SectionSize(id), int64_t(s->bytes.size()));
    ASSERT_EQ(reader.ReadSection(id, &block, &size), 1);
    EXPECT_EQ(Bytes(block.get(), block.get() + size), s->bytes);
  }
  EXPECT_EQ(reader.Status(), 0u);
  EXPECT_TRUE(reader.Problem().empty());

  std::vector<RunFileEntry> entries;
  ASSERT_TRUE(reader.ReadDirectory(&entries));
  ASSERT_EQ(entries.size(), builder.sections.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].id, builder.sections[i].id);
    EXPECT_EQ(entries[i].offset, entryOffset(file, i));
    EXPECT_EQ(entries[i].size, int64_t(builder.sections[i].bytes.size()));
    EXPECT_TRUE(entries[i].used);
  }
}

TEST(VersionedIpstream, EmptyLastSectionAndDuplicateIds) {
  // An empty section reads into an empty buffer; of two entries with one id the first is used and its
  // size runs to the next entry; the last section ends exactly at the directory.
  RunFileBuilder builder;
  builder.sections = {{7, {}}, {2, tokenSection(0xFF20, 6)}, {9, tokenSection(0xAAAA, 4)},
                      {2, tokenSection(0xEE20, 5)}, {8, {}}};
  Bytes file = builder.build();
  VersionedIpstream reader(file.data(), file.size(), kRunFileVersion, kRunFileMagic);
  std::unique_ptr<uint8_t[]> block;
  uint32_t size = 99;
  ASSERT_EQ(reader.ReadSection(7, &block, &size), 1);
  EXPECT_EQ(size, 0u);
  EXPECT_NE(block, nullptr);
  ASSERT_EQ(reader.ReadSection(2, &block, &size), 1);
  EXPECT_EQ(Bytes(block.get(), block.get() + size), builder.sections[1].bytes);
  ASSERT_EQ(reader.SeekSection(2), 0);
  EXPECT_EQ(reader.ReadU16(), 0xFF20);
  ASSERT_EQ(reader.ReadSection(8, &block, &size), 1);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(reader.FindSection(8), int64_t(reader.DirectoryOffset()));
  EXPECT_EQ(reader.Status(), 0u);

  std::vector<RunFileEntry> entries;
  ASSERT_TRUE(reader.ReadDirectory(&entries));
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_TRUE(entries[1].used);
  EXPECT_FALSE(entries[3].used);
}

TEST(VersionedIpstream, MissingSectionFailsThatCallOnly) {
  Bytes file = goodRunFile().build();
  VersionedIpstream reader(file.data(), file.size(), kRunFileVersion, kRunFileMagic);
  EXPECT_EQ(reader.FindSection(7), -1);
  EXPECT_EQ(reader.Status(), 0u);  // not finding an id adds nothing
  EXPECT_EQ(reader.SeekSection(7), 1);
  EXPECT_EQ(reader.Status(), kSeek);
  // Status bits accumulate: every later positioning fails, also of a section that exists.
  EXPECT_EQ(reader.SeekSection(2), 1);
  std::unique_ptr<uint8_t[]> block;
  uint32_t size = 0;
  EXPECT_EQ(reader.ReadSection(2, &block, &size), 0);
  EXPECT_EQ(block, nullptr);

  VersionedIpstream second(file.data(), file.size(), kRunFileVersion, kRunFileMagic);
  EXPECT_EQ(second.ReadSection(7, &block, &size), 0);
  EXPECT_EQ(second.Status(), kStream);
  EXPECT_EQ(block, nullptr);
}

struct BadCase {
  const char* name;
  Bytes file;
  uint32_t statusAfterOpen;
  uint32_t version;           // what Version answers
  uint32_t section;           // then SeekSection and (on a fresh reader) ReadSection of this id
  uint32_t statusAfterSeek;   // 0: SeekSection succeeds
  uint32_t statusAfterRead;   // 0: ReadSection succeeds
  const char* problem;        // part of the first problem's text
};

std::vector<BadCase> badCases() {
  std::vector<BadCase> cases;
  Bytes good = goodRunFile().build();
  auto with = [&](auto change) {
    RunFileBuilder f = goodRunFile();
    change(f);
    return f.build();
  };
  uint32_t goodDir = get32(good, 8);

  cases.push_back({"empty file", {}, kStream, 5, 2, kStream | kSeek, kStream, "empty"});
  cases.push_back({"truncated header: 2 bytes", {0x94, 0x19}, kMagic | kSeek | kStream, 5, 2,
                   kMagic | kSeek | kStream, kMagic | kSeek | kStream, "cut short"});
  cases.push_back({"truncated header: no directory offset", Bytes(good.begin(), good.begin() + 8),
                   kMagic | kSeek | kStream, 5, 2, kMagic | kSeek | kStream, kMagic | kSeek | kStream, "cut short"});
  cases.push_back({"bad magic", with([](RunFileBuilder& f) { f.magic = 0x19941995; }), kMagic | kSeek, 5, 2,
                   kMagic | kSeek, kMagic | kSeek, "0x19941995"});
  {
    // A stream header in front of the magic: the file does not begin with the magic.
    Bytes prefixed = {':', 0x01, 0x01, 0x00, 0x00};
    prefixed.insert(prefixed.end(), good.begin(), good.end());
    cases.push_back({"stream header in front", prefixed, kMagic | kSeek, 5, 2, kMagic | kSeek, kMagic | kSeek,
                     "stream header"});
  }
  cases.push_back({"version 3", with([](RunFileBuilder& f) { f.version = 3; }), 0, 3, 2, 0, 0, ""});
  cases.push_back({"directory offset past the end", with([](RunFileBuilder& f) { f.directoryOffset = 0x10000; }),
                   0, 5, 2, kStream | kSeek, kStream, "directory offset 65536"});
  cases.push_back({"directory offset inside the header", with([](RunFileBuilder& f) { f.directoryOffset = 4; }), 0,
                   5, 2, kStream | kSeek, kStream, "directory offset 4"});
  cases.push_back({"directory offset leaves no room for its head",
                   with([&](RunFileBuilder& f) { f.directoryOffset = uint32_t(good.size() - 4); }), 0, 5, 2,
                   kStream | kSeek, kStream, "does not lie inside the file"});
  cases.push_back({"directory magic wrong", with([](RunFileBuilder& f) { f.directoryMagic = 0; }), 0, 5, 2,
                   kMagic | kSeek, kMagic | kSeek, "directory's magic"});
  cases.push_back({"directory count 0xFF01", with([](RunFileBuilder& f) { f.entryCount = 0xFF01; }), 0, 5, 2,
                   kStream | kSeek, kStream, "claims 65281 entries"});
  cases.push_back({"directory count 0xFFFFFFFF", with([](RunFileBuilder& f) { f.entryCount = 0xFFFFFFFFu; }), 0,
                   5, 2, kStream | kSeek, kStream, "claims 4294967295 entries"});
  cases.push_back({"section offset past the end of the file",
                   with([](RunFileBuilder& f) { f.entryOffsets = {{1, 0x7FFFFFF0u}}; }), 0, 5, 2, kStream | kSeek,
                   kStream, "outside the sections"});
  cases.push_back({"section offset inside the header", with([](RunFileBuilder& f) { f.entryOffsets = {{1, 4}}; }),
                   0, 5, 2, kStream | kSeek, kStream, "outside the sections"});
  cases.push_back({"section offset inside the directory",
                   with([&](RunFileBuilder& f) { f.entryOffsets = {{7, goodDir + 4}}; }), 0, 5, 12, kStream | kSeek,
                   kStream, "outside the sections"});
  // Offsets that do not ascend: the section before the step back has a negative size. It can still be
  // positioned, but not read whole.
  cases.push_back({"offsets descend (negative size)", with([](RunFileBuilder& f) { f.entryOffsets = {{2, 12}}; }),
                   0, 5, 2, 0, kStream, "runs from offset"});
  // A section whose next entry starts beyond the directory would overlap the directory.
  cases.push_back({"section overlaps the directory",
                   with([&](RunFileBuilder& f) { f.entryOffsets = {{2, goodDir + 16}}; }), 0, 5, 2, 0, kStream,
                   "outside the sections"});
  return cases;
}

TEST(VersionedIpstream, DamagedContainersAreRefusedWithTheirStatus) {
  for (const BadCase& c : badCases()) {
    SCOPED_TRACE(c.name);
    VersionedIpstream reader(c.file.data(), c.file.size(), kRunFileVersion, kRunFileMagic);
    EXPECT_EQ(reader.Status(), c.statusAfterOpen);
    EXPECT_EQ(reader.Version(), c.version);
    EXPECT_EQ(reader.SeekSection(c.section), c.statusAfterSeek == 0 ? 0 : 1);
    EXPECT_EQ(reader.Status(), c.statusAfterSeek);

    VersionedIpstream fresh(c.file.data(), c.file.size(), kRunFileVersion, kRunFileMagic);
    std::unique_ptr<uint8_t[]> block;
    uint32_t size = 12345;
    EXPECT_EQ(fresh.ReadSection(c.section, &block, &size), c.statusAfterRead == 0 ? 1 : 0);
    EXPECT_EQ(fresh.Status(), c.statusAfterRead);
    if (c.statusAfterRead != 0) {
      EXPECT_EQ(block, nullptr);
      EXPECT_EQ(size, 12345u);
    }
    const std::string& problem = c.statusAfterSeek != 0 ? reader.Problem() : fresh.Problem();
    EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
  }
}

TEST(VersionedIpstream, ReadsOverACallersStream) {
  const Bytes file = goodRunFile().build();
  MemStreamBuf buffer(file.data(), file.size());
  VersionedIpstream reader(&buffer, kRunFileVersion, kRunFileMagic);
  ASSERT_EQ(reader.Status(), 0u);
  ASSERT_EQ(reader.SeekSection(5), 0);
  EXPECT_EQ(reader.ReadU16(), 0xFF60);

  // A stream that has failed before the reader was made: status 0x4, the expected version stays.
  MemStreamBuf empty(file.data(), 0);
  VersionedIpstream none(&empty, 7, kRunFileMagic);
  EXPECT_EQ(none.Status(), kStream);
  EXPECT_EQ(none.Version(), 7u);
}

TEST(VersionedIpstream, ShortReadInsideASectionFailsLaterPositioning) {
  // A section reader that reads past the end of the file fails the stream; the status reports it and
  // positioning fails from then on.
  Bytes file = goodRunFile().build();
  VersionedIpstream reader(file.data(), file.size(), kRunFileVersion, kRunFileMagic);
  ASSERT_EQ(reader.SeekSection(12), 0);
  reader.Skip(file.size());
  EXPECT_EQ(reader.Status(), kStream);
  EXPECT_EQ(reader.SeekSection(2), 1);
  EXPECT_EQ(reader.Status(), kStream | kSeek);
}

TEST(RunFileIdentity, Crc32OfTheWholeFile) {
  const char* check = "123456789";
  EXPECT_EQ(RunFileCrc32(reinterpret_cast<const uint8_t*>(check), 9), 0xCBF43926u);
  EXPECT_EQ(RunFileCrc32(nullptr, 0), 0u);

  Bytes file = goodRunFile().build();
  RunFileSignature sig = ComputeRunFileSignature(file.data(), file.size());
  EXPECT_EQ(sig.valid, 1u);
  EXPECT_EQ(sig.size, file.size());
  // One changed byte anywhere, also in the directory, changes the identity.
  file.back() ^= 1;
  EXPECT_NE(ComputeRunFileSignature(file.data(), file.size()).crc, sig.crc);
}

TEST(RunFileIdentity, LoadsTheImageThroughAPanelPath) {
  qztest::TempPanel panel;
  Bytes file = goodRunFile().build();
  std::filesystem::create_directories(panel.root() / "Flash Storage" / "qzControl" / "Project");
  {
    std::ofstream out(panel.root() / "Flash Storage" / "qzControl" / "Project" / "qzControl.run", std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  }
  RunFileImage image;
  std::string error;
  // Panel paths resolve case-insensitively.
  ASSERT_TRUE(LoadRunFileImage("\\flash storage\\QZCONTROL\\project\\qzControl.run", &image, &error)) << error;
  ASSERT_EQ(image.size, file.size());
  EXPECT_EQ(0, std::memcmp(image.data(), file.data(), file.size()));
  EXPECT_NE(image.lastWrite, 0u);
  EXPECT_EQ(ComputeRunFileSignature(image.data(), image.size).crc,
            ComputeRunFileSignature(file.data(), file.size()).crc);

  EXPECT_FALSE(LoadRunFileImage("\\Flash Storage\\qzControl\\Project\\missing.run", &image, &error));
  EXPECT_NE(error.find("missing.run"), std::string::npos) << error;
  EXPECT_NE(error.find("error 2"), std::string::npos) << error;
  EXPECT_EQ(image.bytes, nullptr);
}

}  // namespace
