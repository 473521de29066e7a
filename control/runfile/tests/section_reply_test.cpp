// Serving run-file sections to a client: whole or from an offset, cut to the limit, in both size forms,
// and status 16 for anything that cannot be read.
#include <gtest/gtest.h>

#include <fstream>

#include "control/runfile/run_file_section_reply.h"
#include "control/runfile/tests/run_file_builder.h"
#include "platform/testing/test_support.h"

namespace {

using namespace runfiletest;

// The fields start at values that no test expects, so one that was never filled cannot pass for a
// real answer.
struct Reply {
  uint16_t answer = 0xEEEE;
  uint16_t status = 0xEEEE;
  uint32_t length = 0xEEEEEEEE;
  uint32_t count = 0xEEEEEEEE;
  Bytes block;
  size_t written = 0;
};

// Decodes what was written after the stream header.
Reply decode(const Bytes& out, size_t written, int form) {
  // Making the ipstream consumes the stream header, so the first read gives the status. Length and
  // count follow, as 32 bits each in the long form and 16 in the short one.
  Reply r;
  r.written = written;
  MemStreamBuf in(out.data(), written);
  ipstream s(&in);
  r.status = s.ReadU16();
  r.length = form == kSectionReplyLong ? s.ReadU32() : s.ReadU16();
  r.count = form == kSectionReplyLong ? s.ReadU32() : s.ReadU16();
  // The block is whatever remains, not r.count bytes, so a count that disagrees with the bytes
  // written shows up in the comparison.
  r.block.resize(s.Remaining());
  s.ReadBytes(r.block.data(), r.block.size());
  return r;
}

// Keeps the function's return value in `answer` apart from the status decoded from the stream, so
// that a test can check both.
Reply reply(const Bytes& file, uint32_t id, int64_t offset, uint32_t limit, int form) {
  // Holds the largest reply of these tests, 70000 bytes of section and 15 bytes before them.
  Bytes out(200000);
  MemStreamBuf buffer(out.data(), out.size());
  opstream s(&buffer);
  // An empty file is passed as a null pointer with size 0.
  uint16_t answer = WriteRunFileSectionReply(file.empty() ? nullptr : file.data(), file.size(), id, offset, limit,
                                             form, s);
  EXPECT_TRUE(s.good());
  Reply r = decode(out, buffer.BytesWritten(), form);
  r.answer = answer;
  return r;
}

// Has no bounds check: from + n must not exceed the size of b.
Bytes slice(const Bytes& b, size_t from, size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }

TEST(RunFileSectionReply, BlocksOfASection) {
  RunFileBuilder f = goodRunFile();
  f.sections.push_back({20, tokenSection(0x2020, 600)});
  f.sections.push_back({21, tokenSection(0x2121, 70000)});
  Bytes file = f.build();
  // These references point into f.sections, so they are taken after the last push_back, which
  // could move the elements.
  const Bytes& s600 = f.sections[f.sections.size() - 2].bytes;
  const Bytes& big = f.sections.back().bytes;
  const Bytes& standby = f.sections[7].bytes;  // section 12, 0x50 bytes

  struct Case {
    const char* name;
    uint32_t id;
    int64_t offset;
    uint32_t limit;
    int form;
    uint16_t status;
    uint32_t length, count;
    Bytes block;
  };
  // The length is the size of the section and the count is that of the block sent. Status 19 marks
  // a whole-section request that was cut; a request with an offset answers 0 even if the limit
  // cuts it. From offset 100 of 600 bytes 500 remain, so a limit of 1000 gives 500 and a limit of
  // 50 gives 50. In the short form 70000 does not fit 16 bits, so length and block both stop at
  // 65535 and the status is 19 although the limit of 100000 was not reached.
  std::vector<Case> cases = {
      {"whole, within the limit", 12, kWholeSection, 100, kSectionReplyShort, 0, 0x50, 0x50, standby},
      {"whole, exactly the limit", 12, kWholeSection, 0x50, kSectionReplyShort, 0, 0x50, 0x50, standby},
      {"whole, longer than the limit", 12, kWholeSection, 0x4F, kSectionReplyShort, 19, 0x50, 0x4F,
       slice(standby, 0, 0x4F)},
      {"whole, limit 0", 20, kWholeSection, 0, kSectionReplyLong, 19, 600, 0, {}},
      {"offset 100, length 1000 of 600", 20, 100, 1000, kSectionReplyLong, 0, 600, 500, slice(s600, 100, 500)},
      {"offset 100, length 50", 20, 100, 50, kSectionReplyLong, 0, 600, 50, slice(s600, 100, 50)},
      {"offset at the end", 20, 600, 10, kSectionReplyLong, 0, 600, 0, {}},
      {"offset past the end", 20, 5000, 10, kSectionReplyLong, 0, 600, 0, {}},
      {"short form: the length saturates and the block stops at 0xFFFF", 21, kWholeSection, 100000,
       kSectionReplyShort, 19, 0xFFFF, 0xFFFF, slice(big, 0, 0xFFFF)},
      {"long form: the whole large section", 21, kWholeSection, 100000, kSectionReplyLong, 0, 70000, 70000, big},
      {"missing section", 7, kWholeSection, 100, kSectionReplyShort, 16, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = reply(file, c.id, c.offset, c.limit, c.form);
    EXPECT_EQ(r.answer, c.status);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.length, c.length);
    EXPECT_EQ(r.count, c.count);
    EXPECT_EQ(r.block, c.block);
  }
}

TEST(RunFileSectionReply, DamagedFilesAnswer16WithNoBytes) {
  RunFileBuilder wrongVersion = goodRunFile();
  wrongVersion.version = 3;
  RunFileBuilder offsetPastEnd = goodRunFile();
  // Index 7 is section 12, the one requested below, so the damaged entry is the one that the
  // request needs.
  offsetPastEnd.entryOffsets = {{7, 0x7FFFFFF0u}};
  RunFileBuilder inHeader = goodRunFile();
  // Offset 4 lies inside the 12-byte header, where no section can start.
  inHeader.entryOffsets = {{7, 4}};
  Bytes good = goodRunFile().build();
  // The second file ends after 10 bytes, in the middle of the header's directory offset.
  for (const Bytes& file : {Bytes{}, Bytes(good.begin(), good.begin() + 10), wrongVersion.build(),
                            offsetPastEnd.build(), inHeader.build()}) {
    SCOPED_TRACE(file.size());
    for (int form : {kSectionReplyShort, kSectionReplyLong}) {
      Reply r = reply(file, 12, kWholeSection, 100, form);
      EXPECT_EQ(r.answer, 16);
      EXPECT_EQ(r.status, 16);
      EXPECT_EQ(r.length, 0u);
      EXPECT_EQ(r.count, 0u);
      EXPECT_TRUE(r.block.empty());
      // A refusal is still a complete reply: 5 bytes of stream header, then the status and two
      // zero fields, which makes 2 + 4 + 4 bytes in the long form and 2 + 2 + 2 in the short one.
      EXPECT_EQ(r.written, form == kSectionReplyLong ? 5u + 10u : 5u + 6u);
    }
  }
}

TEST(RunFileSectionReply, ReadsTheRunFileByItsPanelPath) {
  qztest::TempPanel panel;
  Bytes file = goodRunFile().build();
  std::filesystem::create_directories(panel.root() / "Storage Card HPC" / "qzControl" / "Project");
  {
    // The inner block closes the stream, so the whole file is written out before it is read
    // through its panel path.
    std::ofstream out(panel.root() / "Storage Card HPC" / "qzControl" / "Project" / "qzControl.run",
                      std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  }
  Bytes out(1000);
  MemStreamBuf buffer(out.data(), out.size());
  opstream s(&buffer);
  // The section's 0x50 bytes are within the limit of 100, so it comes whole with status 0.
  EXPECT_EQ(ReadRunFileSection("\\Storage Card HPC\\qzControl\\Project\\qzControl.run", 12, kWholeSection, 100,
                               kSectionReplyShort, s),
            0);
  Reply r = decode(out, buffer.BytesWritten(), kSectionReplyShort);
  EXPECT_EQ(r.count, 0x50u);
  EXPECT_EQ(r.block, goodRunFile().sections[7].bytes);

  // The second buffer writes over the same array from its start, which is possible because the
  // first reply has already been decoded into its own copy.
  MemStreamBuf buffer2(out.data(), out.size());
  opstream s2(&buffer2);
  // A file that does not exist answers 16, like a missing section, and the reply is still written.
  EXPECT_EQ(ReadRunFileSection("\\Storage Card HPC\\qzControl\\Project\\nothing.run", 12, kWholeSection, 100,
                               kSectionReplyShort, s2),
            16);
  r = decode(out, buffer2.BytesWritten(), kSectionReplyShort);
  EXPECT_EQ(r.status, 16);
  EXPECT_EQ(r.count, 0u);
}

}  // namespace
