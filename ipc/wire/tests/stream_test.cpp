// The binary stream, strings, lists and the name table.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ipc/wire/pstream.h"
#include "ipc/wire/ut_list.h"
#include "ipc/wire/ut_string.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The block has exactly the five bytes of the header: 0x3A and the version 0x101 as four bytes,
// low byte first. The stream starts out good and full, so the next byte must fail.
TEST(Stream, FreshOutputStreamHoldsTheHeaderAndFailsBeyondTheBlock) {
  uint8_t block[5] = {};
  MemStreamBuf buffer(block, sizeof block);
  opstream out(&buffer);
  EXPECT_TRUE(out.good());
  EXPECT_EQ(Bytes(block, block + 5), (Bytes{0x3A, 0x01, 0x01, 0x00, 0x00}));
  EXPECT_EQ(buffer.BytesWritten(), 5u);
  out.WriteByte(1);
  EXPECT_EQ(out.State(), pstream::kFail);
  // A failed stream stays failed and writes nothing more.
  out.SetState(pstream::kFail);
  out.WriteU16(7);
  EXPECT_EQ(buffer.BytesWritten(), 5u);
}

TEST(Stream, HeaderVersionDecidesTheLengthForm) {
  struct Case {
    Bytes bytes;
    uint32_t version;
    uint32_t state;
  };
  // The version follows 0x3A with the low byte first, so 00 01 00 00 is 0x100. Data that does not
  // begin with 0x3A is taken as version 0x101.
  const Case cases[] = {
      {{0x3A, 0x00, 0x01, 0x00, 0x00}, 0x100, pstream::kGood},
      {{0x3A, 0x01, 0x01, 0x00, 0x00}, 0x101, pstream::kGood},
      {{0x41, 0x42}, 0x101, pstream::kGood},  // no header: the byte stays unread
      {{}, 0, pstream::kHeaderEof},
      {{0x3A, 0x01}, 0, pstream::kFail},  // a header cut short
  };
  for (const Case& c : cases) {
    MemStreamBuf buffer(c.bytes.data(), c.bytes.size());
    ipstream in(&buffer);
    EXPECT_EQ(in.Version(), c.version);
    EXPECT_EQ(in.State(), c.state);
  }
  // A stream without a header keeps its first byte.
  Bytes plain = {0x41, 0x42};
  MemStreamBuf buffer(plain.data(), plain.size());
  ipstream in(&buffer);
  EXPECT_EQ(in.ReadByte(), 0x41);

  // Version 0x100: one-byte lengths with 255 as null; version 0: two-byte words.
  Bytes old = {0x3A, 0x00, 0x01, 0x00, 0x00, 0xFF, 0x03, 'a', 'b', 'c'};
  MemStreamBuf oldBuffer(old.data(), old.size());
  ipstream oldIn(&oldBuffer);
  // Each length takes one byte here: 0xFF is the null mark, and the 0x03 after it a length of 3.
  EXPECT_EQ(oldIn.ReadLength(), ipstream::kNullLength);
  EXPECT_EQ(oldIn.ReadLength(), 3u);

  Bytes v0 = {0x3A, 0, 0, 0, 0, 0x34, 0x12, 0x78, 0x56};
  MemStreamBuf v0Buffer(v0.data(), v0.size());
  ipstream v0In(&v0Buffer);
  EXPECT_EQ(v0In.ReadWord(), 0x1234u);
  EXPECT_EQ(v0In.ReadWord(), 0x5678u);
  // The same four payload bytes as above, now read as one word: 34 12 78 56 gives 0x56781234 and
  // not 0x1234 and 0x5678.
  Bytes v1 = {0x3A, 1, 1, 0, 0, 0x34, 0x12, 0x78, 0x56};
  MemStreamBuf v1Buffer(v1.data(), v1.size());
  ipstream v1In(&v1Buffer);
  EXPECT_EQ(v1In.ReadWord(), 0x56781234u);
}

TEST(Stream, StringsRoundTripInCodePage1252) {
  uint8_t block[64] = {};
  MemStreamBuf buffer(block, sizeof block);
  opstream out(&buffer);
  UTString ab(u"AB");
  out << ab;
  // Offset 5 skips the header. The count takes four bytes and is followed by the characters
  // without a terminator, so the string fills bytes 5 to 10.
  EXPECT_EQ(Bytes(block + 5, block + 11), (Bytes{0x02, 0, 0, 0, 0x41, 0x42}));
  out.WriteByteString(nullptr);
  EXPECT_EQ(Bytes(block + 11, block + 15), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  // Written twice because the reading half consumes one null mark as a pointer and the other as a
  // UTString.
  out.WriteByteString(nullptr);
  // The euro sign is 0x80; a character without a mapping, and each half of a pair, is '?'.
  UTString special(u"\u20AC\u4E2D\U0001F600");
  out << special;
  // The count is in UTF-16 units: one for the euro sign, one for the Chinese character and two for
  // the emoji make 4.
  EXPECT_EQ(Bytes(block + 19, block + 27), (Bytes{0x04, 0, 0, 0, 0x80, '?', '?', '?'}));
  ASSERT_TRUE(out.good());

  // Limited to the bytes written, so a read too many fails instead of returning zeros from the
  // rest of the block.
  MemStreamBuf reading(block, buffer.BytesWritten());
  ipstream in(&reading);
  UTString s;
  in >> s;
  EXPECT_EQ(s.View(), u"AB");
  EXPECT_EQ(in.ReadByteString(), nullptr);  // the null mark
  in >> s;
  EXPECT_EQ(s.Length(), 0u);  // null reads as the empty string
  in >> s;
  EXPECT_EQ(s.View(), u"\u20AC???");
  EXPECT_TRUE(in.good());
}

TEST(Stream, CountsBeyondTheDataFailInsteadOfReadingPastTheBlock) {
  // A count of 0x7FFFFFF0 with three bytes behind it.
  Bytes bytes = {0x3A, 1, 1, 0, 0, 0xF0, 0xFF, 0xFF, 0x7F, 'a', 'b', 'c'};
  {
    // Each block opens its own stream over the same bytes, because a failed stream stays failed.
    MemStreamBuf buffer(bytes.data(), bytes.size());
    ipstream in(&buffer);
    UTString s;
    in >> s;
    EXPECT_EQ(in.State(), pstream::kFail);
    EXPECT_EQ(s.Length(), 0u);
  }
  {
    MemStreamBuf buffer(bytes.data(), bytes.size());
    ipstream in(&buffer);
    EXPECT_EQ(in.ReadByteString(), nullptr);
    EXPECT_EQ(in.State(), pstream::kFail);
  }
  {
    MemStreamBuf buffer(bytes.data(), bytes.size());
    ipstream in(&buffer);
    // Only 12 - 5 = 7 bytes are left after the header.
    in.Skip(100);
    EXPECT_EQ(in.State(), pstream::kFail);
    // Every later read answers its failure value.
    EXPECT_EQ(in.ReadByte(), 255);
    EXPECT_EQ(in.ReadU32(), 0u);
    EXPECT_EQ(in.ReadLength(), ipstream::kNullLength);
  }
  // ReadByteStringInto: a text longer than the buffer is refused, its length consumed.
  Bytes named = {0x3A, 1, 1, 0, 0, 5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o', 2, 0, 0, 0, 'o', 'k'};
  MemStreamBuf buffer(named.data(), named.size());
  ipstream in(&buffer);
  char small[5];
  // "hello" needs six bytes with its terminator. The refusal leaves the stream good, so a null
  // result alone does not mean a failed stream.
  EXPECT_EQ(in.ReadByteStringInto(small, sizeof small), nullptr);
  EXPECT_TRUE(in.good());
  // The characters of the refused text are still unread; the caller has to step over them to reach
  // the next count.
  in.Skip(5);
  char fits[3];
  ASSERT_NE(in.ReadByteStringInto(fits, sizeof fits), nullptr);
  EXPECT_STREQ(fits, "ok");
}

// 70000 does not fit into 16 bits; a count cut to that width would read back as 4464.
TEST(Stream, LongTextsKeepTheirWholeLength) {
  std::u16string text(70000, u'x');
  // The header, the count and the text take 5 + 4 + 70000 = 70009 bytes, so the 16 extra are
  // enough.
  std::vector<uint8_t> block(70000 + 16);
  MemStreamBuf buffer(block.data(), block.size());
  opstream out(&buffer);
  out.WriteUTString(text.data(), text.size());
  ASSERT_TRUE(out.good());
  MemStreamBuf reading(block.data(), buffer.BytesWritten());
  ipstream in(&reading);
  UTString s;
  in >> s;
  EXPECT_EQ(s.Length(), 70000u);
}

TEST(Stream, SeeksAndEndMark) {
  uint8_t block[16] = {};
  MemStreamBuf buffer(block, sizeof block);
  opstream out(&buffer);
  // A placeholder at offsets 5 and 6, overwritten after the seek below. With the end mark the
  // position is 5 + 2 + 1 = 8.
  out.WriteU16(0);
  out.WriteByte(']');
  EXPECT_EQ(out.Tell(), 8);
  out.Seek(5);
  out.WriteU16(0x0203);
  // Moves from 7 to 9, past the eight bytes written but within the block of 16, which is allowed;
  // 100 is not.
  out.Seek(2, PStreamBuf::Origin::kCurrent);
  EXPECT_TRUE(out.good());
  out.Seek(100);
  EXPECT_EQ(out.State(), pstream::kFail);
  EXPECT_EQ(block[5], 0x03);
  EXPECT_EQ(block[6], 0x02);

  MemStreamBuf reading(block, 8);
  ipstream in(&reading);
  EXPECT_EQ(in.ReadU16(), 0x0203);
  // The end mark is the ']' written above.
  in.ReadEndMark();
  EXPECT_TRUE(in.good());
  in.Seek(5);
  in.ReadEndMark();  // 0x03 is no end mark
  EXPECT_EQ(in.State(), pstream::kFail);
}

// blocks is the number of allocations not yet given back, so zero at the end means that each one
// was freed.
class CountingAllocator : public Allocator {
 public:
  void* Allocate(size_t size) override {
    ++blocks;
    return ::operator new(size);
  }
  void Free(void* block) override {
    --blocks;
    ::operator delete(block);
  }
  int blocks = 0;
};

TEST(UTStringTest, AllocatorCopiesAndGivesBack) {
  CountingAllocator alloc;
  char16_t text[] = u"Motor";
  {
    // Without an allocator the string only points at the caller's text, which must outlive it.
    UTString referring(text);
    EXPECT_EQ(referring.Data(), text);
    UTString copy(text, &alloc);
    EXPECT_NE(copy.Data(), text);
    EXPECT_EQ(copy.View(), u"Motor");
    // The copy is terminated: index 5 is just behind the five letters.
    EXPECT_EQ(copy.Data()[5], 0);
    EXPECT_EQ(alloc.blocks, 1);
    UTString other(u"Pump");
    copy.Assign(other);  // the first copy goes back to the allocator
    // One block returned and one taken leaves the count at 1.
    EXPECT_EQ(alloc.blocks, 1);
    EXPECT_EQ(copy.View(), u"Pump");
    UTString counted(text, 3);
    EXPECT_EQ(counted.View(), u"Mot");
    // A null pointer wins over the count: the result is empty and nothing is read.
    UTString none(nullptr, 4);
    EXPECT_TRUE(none.Empty());
  }
  EXPECT_EQ(alloc.blocks, 0);
}

struct Elem : UTListObject {
  // The counter is optional, so elements on the stack can do without it.
  explicit Elem(int v, int* deleted = nullptr) : value(v), deletions(deleted) {}
  ~Elem() override {
    if (deletions != nullptr) ++*deletions;
  }
  int value;
  int* deletions;
};

std::vector<int> values(const UTList& list) {
  std::vector<int> out;
  // The cast is valid only because these tests put nothing but Elem objects into their lists.
  for (UTListIterator it(list); it.HasMore();) out.push_back(static_cast<Elem*>(it.NextObject())->value);
  return out;
}

TEST(UTListTest, LinksAndUnlinks) {
  UTPtrList list;
  Elem a(1), b(2), c(3);
  list.AddTailObject(&a);
  // Removing the sole element must reset both ends, not just one.
  list.Remove(a.Node());
  EXPECT_EQ(list.Head(), nullptr);
  EXPECT_EQ(list.Tail(), nullptr);
  EXPECT_EQ(list.Count(), 0u);

  list.AddTailObject(&a);
  list.AddTailObject(&c);
  // The new node comes first and the position second: 2 goes in front of 3.
  list.InsertBefore(b.Node(), c.Node());
  EXPECT_EQ(values(list), (std::vector<int>{1, 2, 3}));
  Elem z(0);
  // Inserting before the first node has to move the head as well.
  list.InsertBefore(z.Node(), list.Head());
  EXPECT_EQ(list.Head(), z.Node());
  EXPECT_EQ(values(list), (std::vector<int>{0, 1, 2, 3}));
  list.RemoveObject(&b);
  EXPECT_EQ(values(list), (std::vector<int>{0, 1, 3}));
  EXPECT_EQ(list.Count(), 3u);
  EXPECT_EQ(b.Node()->next, nullptr);
  list.RemoveObject(&c);
  EXPECT_EQ(list.Tail(), a.Node());
  // Unlinks without deleting, which is needed here because the remaining elements live on the
  // stack; only the heap objects below may go through ClearAndDelete(true).
  list.Clear();

  int deleted = 0;
  list.AddTailObject(new Elem(7, &deleted));
  list.AddTailObject(new Elem(8, &deleted));
  list.ClearAndDelete(true);
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(list.Count(), 0u);
}

TEST(UTNameTableTest, HashesLowerCasedNamesIntoChains) {
  char16_t ab[] = u"ab";
  // Each step multiplies by 33 and adds the character: 97 * 33 + 98 = 3299.
  EXPECT_EQ(UTNameTable::Hash(ab), 97u * 33u + 98u);

  UTNameTable table(3);
  // Writable arrays and not literals, because Insert changes the name in place.
  char16_t motor[] = u"Motor";
  char16_t pump[] = u"PUMP";
  char16_t valve[] = u"Valve";
  int r1 = 1, r2 = 2, r3 = 3;
  ASSERT_TRUE(table.Insert(motor, &r1));
  ASSERT_TRUE(table.Insert(pump, &r2));
  ASSERT_TRUE(table.Insert(valve, &r3));
  EXPECT_EQ(std::u16string(motor), u"motor");  // lower-cased in place
  char16_t q1[] = u"MOTOR";
  char16_t q2[] = u"pump";
  char16_t q3[] = u"valve";
  char16_t q4[] = u"tank";
  // The query's case does not matter: "MOTOR" finds the entry inserted as "Motor".
  EXPECT_EQ(table.Find(q1), &r1);
  EXPECT_EQ(table.Find(q2), &r2);
  EXPECT_EQ(table.Find(q3), &r3);
  EXPECT_EQ(table.Find(q4), nullptr);
  int entries = 0;
  table.ForEach([&](char16_t*, void*) { ++entries; });
  EXPECT_EQ(entries, 3);

  // No buckets: nothing is inserted or found, and nothing divides by zero.
  UTNameTable empty;
  EXPECT_FALSE(empty.Insert(q4, &r1));
  EXPECT_EQ(empty.Find(q4), nullptr);
  // The table was built for three buckets, and a larger number is refused.
  EXPECT_FALSE(table.SetBucketCount(4));  // beyond the capacity
}

}  // namespace
