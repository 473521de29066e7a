// The published tag list: the block's bytes, the owner's rewrite, the reader's checks, and a reader in
// another process.
#include "hmi/tags/published_tags.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "hmi/tags/published_tags_testing.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace published_tags_test {

using hmi::CTagDatabaseInfoBlock;
using hmi::PublishedReadError;
using hmi::PublishedTag;
using hmi::PublishMode;

// Builds expected blocks without the code under test: Le32({2, 0, 0, 12, 2}) gives 20 bytes, the
// count and two entries of offset and type.
std::vector<uint8_t> Le32(std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> out;
  for (uint32_t v : values)
    for (int b = 0; b < 4; ++b) out.push_back(uint8_t(v >> (8 * b)));
  return out;
}

void AppendName(std::vector<uint8_t>& out, std::u16string_view name) {
  for (char16_t c : name) {
    out.push_back(uint8_t(c));
    out.push_back(uint8_t(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
}

// The name area size the constructor needs, with a zero counted for each name: "Alpha" and "Beta"
// take 12 + 10 = 22 bytes.
uint32_t NameBytes(const std::vector<PublishedTag>& tags) {
  uint32_t bytes = 0;
  for (const auto& t : tags) bytes += uint32_t(2 * (t.name.size() + 1));
  return bytes;
}

// Writes a list as the tag database does.
std::unique_ptr<CTagDatabaseInfoBlock> Publish(const std::vector<PublishedTag>& tags, PublishMode mode) {
  // When the block is not to be filled, it comes back unwritten, and the tests look at that state.
  // Callers keep the returned object, since it holds the mapping open.
  auto block = std::make_unique<CTagDatabaseInfoBlock>(int32_t(tags.size()), NameBytes(tags), mode);
  if (block->IsToBeFilled()) {
    for (size_t i = 0; i < tags.size(); ++i) {
      EXPECT_TRUE(block->SetName(int32_t(i), tags[i].name));
      EXPECT_TRUE(block->SetType(int32_t(i), tags[i].type));
    }
    block->Finish();
  }
  return block;
}

// The block must be mapped and at least n bytes long; GetData is null otherwise, so the tests
// assert IsMapped first.
std::vector<uint8_t> Bytes(const CTagDatabaseInfoBlock& block, size_t n) {
  const auto* p = static_cast<const uint8_t*>(block.GetData());
  return std::vector<uint8_t>(p, p + n);
}

class PublishedTagsTest : public ::testing::Test {
 protected:
  // The fixture is built anew for each test, so each one runs with its own panel object.
  qztest::TempPanel panel_;
};

TEST_F(PublishedTagsTest, BlockIsLaidOutByteForByte) {
  auto block = Publish({{u"Alpha", 0}, {u"Beta", 2}}, PublishMode::kOwner);
  ASSERT_TRUE(block->IsMapped());
  EXPECT_FALSE(block->Existed());
  // N = 2, entries {0, 0} and {12, 2}, a name area of 22 bytes: 8N + 2C + 4 = 42 bytes.
  std::vector<uint8_t> expected = Le32({2, 0, 0, 12, 2});
  AppendName(expected, u"Alpha");
  AppendName(expected, u"Beta");
  ASSERT_EQ(expected.size(), 42u);
  EXPECT_EQ(CTagDatabaseInfoBlock::BlockSize(2, 22), 42u);
  EXPECT_EQ(Bytes(*block, 42), expected);
  // The running offset ends at the size of the name area, so the names fill it with nothing left
  // over.
  EXPECT_EQ(block->GetRunningOffset(), 22u);

  auto read = hmi::ReadPublishedTags();
  ASSERT_TRUE(read.ok()) << hmi::PublishedReadErrorText(read.error);
  EXPECT_EQ(read.tags, (std::vector<PublishedTag>{{u"Alpha", 0}, {u"Beta", 2}}));
}

// With N = 0 there is no name area either. The reader must accept that, because offsets are
// checked per entry and there are none.
TEST_F(PublishedTagsTest, EmptyListIsFourBytesHoldingZero) {
  auto block = Publish({}, PublishMode::kOwner);
  ASSERT_TRUE(block->IsMapped());
  EXPECT_EQ(CTagDatabaseInfoBlock::BlockSize(0, 0), 4u);
  EXPECT_EQ(Bytes(*block, 4), Le32({0}));
  auto read = hmi::ReadPublishedTags();
  ASSERT_TRUE(read.ok());
  EXPECT_TRUE(read.tags.empty());
}

TEST_F(PublishedTagsTest, OwnerRewritesAListLeftByAnEarlierRun) {
  // A reader of another run still holds the block of the last project.
  auto earlier = Publish({{u"OldPump", 1}, {u"OldValve", 0}, {u"OldText", 2}}, PublishMode::kOwner);
  // The new project's list is smaller: written over the old one, nothing of it left.
  auto owner = Publish({{u"Fan", 0}}, PublishMode::kOwner);
  // The old list takes 24 + 50 + 4 = 78 bytes and the new one 8 + 8 + 4 = 20, so the existing
  // block is large enough to be mapped again.
  ASSERT_TRUE(owner->IsMapped());
  EXPECT_TRUE(owner->Existed());
  auto read = hmi::ReadPublishedTags();
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.tags, (std::vector<PublishedTag>{{u"Fan", 0}}));
  const auto* p = static_cast<const uint8_t*>(owner->GetData());
  // Starts behind the count, one entry and the 8 bytes of "Fan" with its zero, and runs to the
  // mapped size, where the old names lay.
  for (size_t i = 4 + 8 + 8; i < owner->GetSize(); ++i) ASSERT_EQ(p[i], 0) << "stale byte at " << i;
}

// The held block has 16 bytes and the new list needs 24 + 34 + 4 = 62. The earlier object must
// stay alive, or the second call would simply create a fresh block.
TEST_F(PublishedTagsTest, OwnerEmptiesABlockTooSmallForTheNewList) {
  auto earlier = Publish({{u"A", 1}}, PublishMode::kOwner);
  auto owner = Publish({{u"Alpha", 0}, {u"Beta", 2}, {u"Gamma", 1}}, PublishMode::kOwner);
  EXPECT_FALSE(owner->IsMapped());
  // The read succeeds with no tags instead of reporting kNoBlock: the block still exists and just
  // its count was set to 0.
  auto read = hmi::ReadPublishedTags();
  ASSERT_TRUE(read.ok());
  EXPECT_TRUE(read.tags.empty()) << "the last project's tags are still visible";
}

TEST_F(PublishedTagsTest, AnotherDatabaseLeavesAnExistingListAlone) {
  auto owner = Publish({{u"Alpha", 0}, {u"Beta", 2}}, PublishMode::kOwner);
  // This list needs 76 bytes and the existing block has 42, so the object is not mapped at all.
  // The mode then decides that the owner's count is left standing instead of being set to 0.
  auto other = Publish({{u"Remote1", 1}, {u"Remote2", 1}, {u"Remote3", 1}}, PublishMode::kLeaveExisting);
  EXPECT_FALSE(other->IsToBeFilled());
  auto read = hmi::ReadPublishedTags();
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.tags, (std::vector<PublishedTag>{{u"Alpha", 0}, {u"Beta", 2}}));
}

TEST_F(PublishedTagsTest, WritesOutsideTheBlockAreRefused) {
  // Room for one entry and 4 bytes of names, which is one character and its zero.
  CTagDatabaseInfoBlock block(1, 4, PublishMode::kOwner);
  ASSERT_TRUE(block.IsToBeFilled());
  EXPECT_FALSE(block.SetName(1, u"A"));
  EXPECT_FALSE(block.SetType(-1, 0));
  EXPECT_FALSE(block.SetName(0, u"AB"));  // 6 bytes into a 4-byte area
  // Fits exactly, which also shows that the refused "AB" did not advance the running offset.
  EXPECT_TRUE(block.SetName(0, u"A"));
  EXPECT_EQ(CTagDatabaseInfoBlock::BlockSize(int64_t(1) << 31, 0), 0u);
  // 8 * 0x1FFFFFFF is 0xFFFFFFF8; the 8 name bytes and the count word take it past 32 bits. The
  // line before fails earlier, on a count above the int32 range.
  EXPECT_EQ(CTagDatabaseInfoBlock::BlockSize(0x1FFFFFFF, 8), 0u);
}

TEST_F(PublishedTagsTest, ReaderWithoutABlockSaysSo) {
  EXPECT_EQ(hmi::ReadPublishedTags().error, PublishedReadError::kNoBlock);
}

// Works on byte vectors alone, so it needs no panel and can hold blocks that the writer would not
// produce.
TEST(PublishedTagsParse, DamagedBlocksAreRefusedNamingTheEntry) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    PublishedReadError error;
    int32_t entry;
  };
  std::vector<uint8_t> good = Le32({1, 0, 1});
  AppendName(good, u"Tank");
  std::vector<uint8_t> unterminated = Le32({1, 0, 1});
  // Two characters and no zero: the reader reaches the end of the 4-byte area while still looking
  // for one.
  unterminated.insert(unterminated.end(), {'T', 0, 'a', 0});
  // The first entry is valid and the second points to 40 in an 8-byte area, so the result must
  // name entry 1 and not 0.
  std::vector<uint8_t> secondBad = Le32({2, 0, 1, 40, 0});
  AppendName(secondBad, u"A");
  AppendName(secondBad, u"B");
  // Faults of the block as a whole report entry -1. Three entries need 28 bytes where 12 are
  // given; offset 1 lies inside its 4-byte area and fails for being odd, while offset 4 is even
  // and fails for being equal to the area size.
  const Case cases[] = {
      {"empty", {}, PublishedReadError::kTooShort, -1},
      {"three bytes", {0, 0, 0}, PublishedReadError::kTooShort, -1},
      {"negative count", Le32({0x80000000u}), PublishedReadError::kBadCount, -1},
      {"entries past the end", Le32({3, 0, 0}), PublishedReadError::kTooShort, -1},
      {"odd offset", Le32({1, 1, 0, 0}), PublishedReadError::kBadNameOffset, 0},
      {"offset past the area", Le32({1, 4, 0, 0}), PublishedReadError::kBadNameOffset, 0},
      {"no zero", unterminated, PublishedReadError::kUnterminated, 0},
      {"second entry", secondBad, PublishedReadError::kBadNameOffset, 1},
      {"good", good, PublishedReadError::kNone, -1},
  };
  for (const Case& c : cases) {
    auto r = hmi::ParsePublishedTags(c.bytes);
    EXPECT_EQ(r.error, c.error) << c.what;
    EXPECT_EQ(r.entry, c.entry) << c.what;
    if (r.ok()) {
      EXPECT_EQ(r.tags, (std::vector<PublishedTag>{{u"Tank", 1}}));
    }
  }
}

// The other program: reads the list and writes it as "name<TAB>type" lines (UTF-8) into the file given.
QZ_CHILD_ROLE(published_tags_reader) {
  // Exit code 2 is kept apart from the 0, 1 and 3 of WritePublishedTags, so a wrong argument count
  // can be told from a failed read.
  if (args.size() != 1) return 2;
  return hmi::testing::WritePublishedTags(args[0]);
}

TEST_F(PublishedTagsTest, AnotherProcessReadsTheNamesAndTypes) {
  // The third name has characters outside ASCII: U+2126 has a nonzero high byte, which a writer or
  // reader dropping it would turn into "&". The block stays held here until the child has
  // finished.
  auto block = Publish({{u"Alpha", 0}, {u"Beta", 2}, {u"K\u00FChler \u2126", 1}}, PublishMode::kOwner);
  ASSERT_TRUE(block->IsMapped());
  const auto out = panel_.root() / "published.txt";
  auto child = qztest::spawnRole("published_tags_reader", {out.string()});
  auto code = child.wait(std::chrono::seconds(30));
  // Must stop the test when the wait brought no exit code, because the code is dereferenced below.
  ASSERT_TRUE(code.has_value());
  std::ifstream in(out, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // The file text is printed on failure because the child writes its read error there.
  EXPECT_EQ(*code, 0) << text.str();
  EXPECT_EQ(text.str(), "Alpha\t0\nBeta\t2\nK\xC3\xBChler \xE2\x84\xA6\t1\n");
}

}  // namespace published_tags_test
