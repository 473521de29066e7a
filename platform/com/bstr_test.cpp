#include "platform/com/bstr.h"

#include <gtest/gtest.h>

#include <cstring>

namespace platform::com {
namespace {

TEST(BstrTest, LengthsAndEmbeddedNuls) {
  const int64_t before = liveBstrCount();
  const char16_t units[] = {u'a', 0, u'b', 0};
  BSTR text = SysAllocStringLen(units, 3);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SysStringLen(text), 3u);
  EXPECT_EQ(SysStringByteLen(text), 6u);
  EXPECT_EQ(bstrView(text), std::u16string_view(units, 3));
  EXPECT_EQ(text[3], 0);  // a NUL unit follows
  // The published layout: the byte length sits in the 32 bits before the text.
  uint32_t prefix = 0;
  std::memcpy(&prefix, reinterpret_cast<const char*>(text) - 4, 4);
  EXPECT_EQ(prefix, 6u);
  // SysAllocString stops at the first NUL; a null text gives null, an empty one an empty BSTR.
  BSTR up = SysAllocString(units);
  EXPECT_EQ(SysStringLen(up), 1u);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  BSTR empty = SysAllocString(u"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  EXPECT_EQ(empty[0], 0);
  // A null text with a length gives zeros; odd byte lengths are kept.
  BSTR zeros = SysAllocStringLen(nullptr, 4);
  EXPECT_EQ(bstrView(zeros), std::u16string(4, u'\0'));
  BSTR odd = SysAllocStringByteLen("abc", 3);
  EXPECT_EQ(SysStringByteLen(odd), 3u);
  EXPECT_EQ(SysStringLen(odd), 1u);
  EXPECT_EQ(std::memcmp(odd, "abc\0", 4), 0);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(liveBstrCount(), before + 5);
  for (BSTR b : {text, up, empty, zeros, odd}) SysFreeString(b);
  SysFreeString(nullptr);
  EXPECT_EQ(liveBstrCount(), before);
}

TEST(BstrTest, ReallocatingReplacesTheText) {
  const int64_t before = liveBstrCount();
  BSTR text = SysAllocString(u"first");
  ASSERT_EQ(SysReAllocString(&text, u"second one"), 1);
  EXPECT_EQ(bstrView(text), u"second one");
  ASSERT_EQ(SysReAllocStringLen(&text, u"xyz", 2), 1);
  EXPECT_EQ(bstrView(text), u"xy");
  ASSERT_EQ(SysReAllocString(&text, nullptr), 1);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(SysReAllocString(nullptr, u"x"), 0);
  EXPECT_EQ(liveBstrCount(), before);
}

TEST(BstrTest, APointerThatIsNoBstrOfOursIsRefused) {
  // A text with a length prefix but no check word of ours, and a BSTR whose prefix was overwritten.
  alignas(8) char block[32] = {};
  const uint32_t length = 8;
  std::memcpy(block + 4, &length, 4);
  BSTR foreign = reinterpret_cast<BSTR>(block + 8);
  EXPECT_FALSE(isBstr(foreign));
  EXPECT_EQ(SysStringLen(foreign), 0u);
  SysFreeString(foreign);  // ignored

  BSTR text = SysAllocString(u"abcd");
  ASSERT_TRUE(isBstr(text));
  uint32_t saved = 0;
  std::memcpy(&saved, reinterpret_cast<char*>(text) - 4, 4);
  const uint32_t huge = 0x7FFFFFF0u;
  std::memcpy(reinterpret_cast<char*>(text) - 4, &huge, 4);
  EXPECT_FALSE(isBstr(text));
  EXPECT_EQ(SysStringLen(text), 0u);
  EXPECT_TRUE(bstrView(text).empty());
  std::memcpy(reinterpret_cast<char*>(text) - 4, &saved, 4);
  EXPECT_EQ(SysStringLen(text), 4u);
  SysFreeString(text);
}

}  // namespace
}  // namespace platform::com
