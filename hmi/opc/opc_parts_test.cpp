// The pieces of the OPC client that need no server: item addresses, the write queue and the reader of
// the 1.0 data and write blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hmi/io/task_memory.h"
#include "hmi/opc/opc_callback_sink.h"
#include "hmi/opc/opc_group.h"

namespace hmi::opc {
namespace {

// The rows fix the rule that an access path counts only when the address ends in "|" and something
// precedes the path: "Flow |Line1|" gives "Flow" and "Line1", while a lone "|" is an item id.
// Blanks around both parts are trimmed.
TEST(OpcItemAddressTest, SplitsItemIdAndAccessPath) {
  struct Row {
    std::u16string address, itemId, accessPath;
  } rows[] = {
      {u"Flow", u"Flow", u""},
      {u"Flow |Line1|", u"Flow", u"Line1"},
      {u"Flow|Line1|", u"Flow", u"Line1"},  // no blank before "|": nothing of the id is lost
      {u"Flow   |  Line1|", u"Flow", u"Line1"},
      {u"Flow |Line1", u"Flow |Line1", u""},  // no closing "|": all item id
      {u"  Flow  ", u"Flow", u""},
      {u"|", u"|", u""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.address.begin(), row.address.end()));
    const OpcItemAddress split = SplitItemAddress(row.address);
    EXPECT_EQ(split.itemId, row.itemId);
    EXPECT_EQ(split.accessPath, row.accessPath);
  }
}

TEST(OpcWriteQueueTest, AFullQueueDropsTheOldestAndExpiredRequestsGoFirst) {
  // Push returns how many requests it dropped. With room for three, pushing 3 and 4 drops 0 and 1,
  // which leaves 2, 3 and 4 expiring at 1002, 1003 and 1004.
  COPCWriteQueue queue;
  queue.SetCapacity(3);
  size_t dropped = 0;
  for (int i = 0; i < 5; ++i) {
    auto r = std::make_unique<OPCWriteRequest>();
    r->item = static_cast<OPCHANDLE>(i);
    r->value = variantOfI4(i);
    r->expiry = 1000u + static_cast<uint32_t>(i);
    dropped += queue.Push(std::move(r));
  }
  EXPECT_EQ(dropped, 2u);
  size_t expired = 0;
  std::vector<OPCHANDLE> items;
  std::vector<VARIANT> values;
  // The expiry limit is inclusive: at time 1002 the request with expiry 1002 is already discarded,
  // so only 3 and 4 reach the batch.
  queue.Batch(1002, 100, &expired, &items, &values);
  EXPECT_EQ(expired, 1u);  // request 2 expired at 1002
  EXPECT_EQ(items, (std::vector<OPCHANDLE>{3, 4}));
  EXPECT_EQ(queue.Size(), 2u) << "a batch stays queued until written";
  for (VARIANT& v : values) VariantClear(&v);
}

// Builds a block with a 20-byte header and a 12-byte header per offset. The count goes in as
// given, so it can claim more items than there are offsets or room, and item headers that would
// pass the end are not written.
std::vector<uint8_t> DataBlock(uint32_t count, const std::vector<uint32_t>& offsets, size_t size) {
  std::vector<uint8_t> block(size, 0);
  const uint32_t header[5] = {static_cast<uint32_t>(size), count, 7, 0, 0};
  std::memcpy(block.data(), header, std::min(size, sizeof header));
  for (size_t i = 0; i < offsets.size() && 20 + i * 12 + 12 <= size; ++i) {
    const uint32_t item[3] = {static_cast<uint32_t>(i + 1), offsets[i], OPC_QUALITY_GOOD};
    std::memcpy(block.data() + 20 + i * 12, item, 12);
  }
  return block;
}

TEST(OpcStreamReaderTest, ChecksEveryCountOffsetAndTextLengthAgainstTheBlock) {
  // A good R8 and a text of two characters.
  std::vector<uint8_t> good = DataBlock(2, {44, 68}, 44 + 24 + 24 + 4 + 4);
  // The two item headers end at 20 + 2 * 12 = 44, where the first value starts. Each value takes
  // 24 bytes, with its type in the first two and a number 8 bytes in (44 + 8 = 52). The text's
  // length follows the second value at 68 + 24 = 92, and its characters start at 96.
  const VARTYPE r8 = VT_R8, text = VT_BSTR;
  const double number = 2.5;
  std::memcpy(good.data() + 44, &r8, 2);
  std::memcpy(good.data() + 52, &number, 8);
  std::memcpy(good.data() + 68, &text, 2);
  // The length counts bytes, not characters: two UTF-16 units make 4.
  const uint32_t bytes = 4;
  std::memcpy(good.data() + 92, &bytes, 4);
  std::memcpy(good.data() + 96, u"ab", 4);
  OpcDataBlock block;
  std::u16string reason;
  ASSERT_TRUE(ReadOpcDataBlock(good.data(), good.size(), &block, &reason));
  ASSERT_EQ(block.items.size(), 2u);
  EXPECT_TRUE(block.items[0].refused.empty());
  EXPECT_TRUE(block.items[1].refused.empty());
  EXPECT_EQ(block.items[1].text, u"ab");

  // A text length past the end refuses that item only.
  std::vector<uint8_t> longText = good;
  const uint32_t tooMany = 400;
  std::memcpy(longText.data() + 92, &tooMany, 4);
  ASSERT_TRUE(ReadOpcDataBlock(longText.data(), longText.size(), &block, &reason));
  EXPECT_TRUE(block.items[0].refused.empty());
  EXPECT_FALSE(block.items[1].refused.empty());

  // A wrong size or count refuses the whole block; a wrong offset refuses just its item. In 64
  // bytes with one item the headers end at 32, so offset 20 falls inside them, and a 24-byte value
  // at 50 would end at 74.
  struct Row {
    const char* what;
    std::vector<uint8_t> bytes;
    bool read;
    bool firstRefused;
  } rows[] = {
      {"shorter than the header", std::vector<uint8_t>(12, 0), false, false},
      {"more items than fit", DataBlock(1000, {32}, 64), false, false},
      {"an offset past the end", DataBlock(1, {4000}, 64), true, true},
      {"an offset into the headers", DataBlock(1, {20}, 64), true, true},
      {"a value cut by the end", DataBlock(1, {50}, 64), true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(ReadOpcDataBlock(row.bytes.data(), row.bytes.size(), &block, &reason), row.read);
    // The items are looked at only after a successful read, since a refused block promises nothing
    // about them.
    if (row.read) {
      EXPECT_EQ(!block.items[0].refused.empty(), row.firstRefused);
    }
  }

  OpcWriteBlock write;
  // The block claims two items but has only 8 bytes after its first 16, so it is refused as a
  // whole.
  std::vector<uint8_t> shortWrite(16 + 8, 0);
  const uint32_t two = 2;
  std::memcpy(shortWrite.data(), &two, 4);
  EXPECT_FALSE(ReadOpcWriteBlock(shortWrite.data(), shortWrite.size(), &write, &reason));
}

// Whole numbers and reals share the record's number field, and the kind tells them apart. 1.5 and
// -3 are exact in both types, so plain equality holds.
TEST(OpcValueConversionTest, RefusesNaNAndWidensTheOthers) {
  io::OPCValueRecord record{};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(ConvertOpcValue(VT_R8, &nan, u"", &record));
  const float f = 1.5f;
  ASSERT_TRUE(ConvertOpcValue(VT_R4, &f, u"", &record));
  EXPECT_EQ(record.kind, io::kOpcValueNumber);
  EXPECT_EQ(record.value.number, 1.5);
  const int32_t i = -3;
  ASSERT_TRUE(ConvertOpcValue(VT_I4, &i, u"", &record));
  EXPECT_EQ(record.kind, io::kOpcValueWhole);
  EXPECT_EQ(record.value.number, -3);
}

}  // namespace
}  // namespace hmi::opc
