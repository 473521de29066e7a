/*
 * Exercises the tag record CTag through its own calls: default fields, copied texts, sort order,
 * status and quality, text values, aliases, and the release of what a tag owns. Each test builds
 * its tags on the stack or in a unique_ptr, sets the data type and kind before storing values or
 * linking, then reads the result back. Texts are compared through one helper that tells null from
 * empty. Text tags come from a factory that also sizes their buffers, and the alias tests for
 * numeric tags share a fixture with two possible targets. The closing test compares memory pool
 * counters taken before and after a tag's life.
 */
#include "hmi/tags/tag.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hmi/base/memory_pool.h"
#include "hmi/tags/tag_alarm.h"

namespace hmi {
namespace tag_record_test {

// Maps a null pointer to a visible marker, since building a u16string from null is undefined. A
// getter that returns null therefore fails a comparison with u"" instead of crashing the test.
std::u16string Text(const char16_t* text) { return text ? std::u16string(text) : std::u16string(u"<null>"); }

// A text tag of `length` characters holding `text`.
std::unique_ptr<CTag> MakeTextTag(const char16_t* name, int32_t length, const char16_t* text) {
  // The data type must be set before the text, because a tag of another type refuses SetText.
  // Passing true with a length sizes the buffers; without that a fresh text tag has none to store
  // into.
  auto tag = std::make_unique<CTag>(name);
  tag->SetDataType(kTagTypeText);
  EXPECT_TRUE(tag->SetText(text, true, length));
  return tag;
}

TEST(TagRecordTest, ANewTagHasTheDefaults) {
  // Runs the same checks on the named and the unnamed constructor. The loop hands each raw pointer
  // to a unique_ptr at once, so both tags are freed at the end of their pass.
  for (CTag* tag : {new CTag(u"Boiler1"), new CTag()}) {
    std::unique_ptr<CTag> owner(tag);
    EXPECT_EQ(tag->GetStatus(), 0);
    EXPECT_TRUE(tag->IsPublished());
    EXPECT_EQ(tag->GetLogMark(), 1);
    EXPECT_EQ(tag->GetLogIndex(), -1);
    EXPECT_EQ(tag->GetRetentiveSlot(), -1);
    EXPECT_EQ(tag->GetId(), -1);
    // The default limits are the lowest and the highest finite double, so a range check on a new
    // tag accepts any finite value.
    EXPECT_EQ(tag->GetLowLimit(), -1.7976931348623157e308);
    EXPECT_EQ(tag->GetHighLimit(), 1.7976931348623157e308);
    EXPECT_EQ(tag->GetDependantCount(), 0);
    EXPECT_EQ(tag->GetDependantCapacity(), 8);
    for (int32_t i = 0; i < tag->GetDependantCapacity(); ++i) {
      const CTagDependantEntry& entry = tag->GetDependants()[i];
      // An unused entry has capacity -1 and no id array. The count of 0 above and the capacity of
      // 8 differ because the entries exist before any dependant is registered.
      EXPECT_EQ(entry.capacity, -1);
      EXPECT_EQ(entry.count, 0);
      EXPECT_EQ(entry.kind, 0);
      EXPECT_EQ(entry.flag, 0);
      EXPECT_EQ(entry.ids, nullptr);
    }
    EXPECT_EQ(tag->GetKind(), kTagKindMemory);
    EXPECT_EQ(tag->GetDataType(), kTagTypeDigital);
    EXPECT_FALSE(tag->IsReadOnly());
    EXPECT_FALSE(tag->IsRetentive());
    EXPECT_FALSE(tag->IsInteger());
    EXPECT_FALSE(tag->IsIndexed());
    EXPECT_FALSE(tag->IsTwoDimensional());
    EXPECT_FALSE(tag->IsScriptObject());
    EXPECT_FALSE(tag->KeepsWrittenValue());
    EXPECT_FALSE(tag->IsQueued());
    EXPECT_FALSE(tag->HasRangeError());
    EXPECT_FALSE(tag->IsHistoryEnabled());
    EXPECT_EQ(tag->GetAliasTarget(), nullptr);
    EXPECT_EQ(tag->GetAliasTargetIndex(), -1);
    EXPECT_EQ(tag->GetAliasOwnId(), -1);
    EXPECT_EQ(tag->GetStringLength(), 0);
    EXPECT_EQ(tag->GetScaling(), nullptr);
    EXPECT_EQ(tag->GetLevelLimits(), nullptr);
    EXPECT_EQ(tag->GetAnalogAlarmCount(), 0);
    EXPECT_EQ(tag->GetIoLink(), nullptr);
    EXPECT_EQ(tag->GetIndexTags(), nullptr);
    EXPECT_EQ(tag->GetTagDatabase(), nullptr);
    EXPECT_EQ(tag->GetAlarmGroup(), nullptr);
    EXPECT_EQ(tag->GetLogGroup(), nullptr);
    // Missing texts read as the empty text, never null.
    for (const char16_t* text :
         {tag->GetDescription(), tag->GetAddress(), tag->GetDeviceAddress(), tag->GetAlarmGroupName(),
          tag->GetLogGroupName(), tag->GetText(), tag->GetWriteBuffer(), tag->GetElementNamePattern()}) {
      EXPECT_EQ(Text(text), u"");
    }
  }
  EXPECT_EQ(Text(CTag(u"Boiler1").GetName()), u"Boiler1");
  EXPECT_EQ(Text(CTag().GetName()), u"");
  // The cast selects the constructor that takes a text and passes it null, which has to give an
  // empty name just as the default constructor does.
  EXPECT_EQ(Text(CTag(static_cast<const char16_t*>(nullptr)).GetName()), u"");
}

TEST(TagRecordTest, TextsAreCopiesAndNullClearsThem) {
  CTag tag(u"Pump");
  std::u16string source = u"Feed pump";
  tag.SetDescription(source.c_str());
  // Changing the source after the call shows that the tag holds its own copy: a stored pointer
  // would now read "Xeed pump".
  source[0] = u'X';
  EXPECT_EQ(Text(tag.GetDescription()), u"Feed pump");
  tag.SetAlarmGroupName(u"Boilers");
  tag.SetLogGroupName(u"Hourly");
  tag.SetAddress(u"40001");
  tag.SetDeviceAddress(u"HR1");
  EXPECT_EQ(Text(tag.GetAlarmGroupName()), u"Boilers");
  EXPECT_EQ(Text(tag.GetLogGroupName()), u"Hourly");
  EXPECT_EQ(Text(tag.GetAddress()), u"40001");
  EXPECT_EQ(Text(tag.GetDeviceAddress()), u"HR1");
  tag.SetAlarmGroupName(nullptr);
  tag.SetAddress(nullptr);
  EXPECT_EQ(Text(tag.GetAlarmGroupName()), u"");
  EXPECT_EQ(Text(tag.GetAddress()), u"");
  tag.SetName(u"Pump2");
  EXPECT_EQ(Text(tag.GetName()), u"Pump2");
  tag.SetName(nullptr);
  EXPECT_EQ(Text(tag.GetName()), u"");
}

// An address replaced by a shorter, equal, longer or empty one, by a piece of itself, or cleared and set again.
TEST(TagRecordTest, AddressReplacedByAnyTextReadsThatText) {
  CTag tag(u"Pump");
  tag.SetAddress(u"PLC1:40001");
  struct Case {
    const char16_t* next;
    std::u16string expected;
  };
  // Each case starts from the address the previous one left, so the order matters: 10 characters
  // shrink to 4, stay at 4, grow to 15, then become empty, and a text is set again after both the
  // empty and the null address.
  for (const Case& c : {Case{u"PLC1", u"PLC1"}, Case{u"PLC2", u"PLC2"}, Case{u"Station_7:N7:12", u"Station_7:N7:12"},
                        Case{u"", u""}, Case{u"A", u"A"}, Case{nullptr, u""}, Case{u"B3:0/1", u"B3:0/1"}}) {
    SCOPED_TRACE(c.next ? std::string(c.next, c.next + std::char_traits<char16_t>::length(c.next)) : "(null)");
    tag.SetAddress(c.next);
    EXPECT_EQ(Text(tag.GetAddress()), c.expected);
  }
  // The address is "B3:0/1", so offset 3 points at "0/1" inside the tag's own text. The setter has
  // to copy the new text before it releases or overwrites the old one, or it would read a
  // destroyed source.
  tag.SetAddress(tag.GetAddress() + 3);  // its own tail
  EXPECT_EQ(Text(tag.GetAddress()), u"0/1");
  tag.SetAddress(tag.GetAddress());  // itself
  EXPECT_EQ(Text(tag.GetAddress()), u"0/1");
  tag.SetAddress(nullptr);
  EXPECT_FALSE(tag.IsCalculated());
}

TEST(TagRecordTest, CalculatedTagIsAMemoryTagWithAnAddress) {
  CTag tag(u"Calc");
  EXPECT_FALSE(tag.IsCalculated());
  tag.SetAddress(u"A + B");
  EXPECT_TRUE(tag.IsCalculated());
  // Both conditions are needed: the address is still "A + B" here, yet another kind ends the
  // calculated state. Below, the memory kind returns but the empty address keeps it off.
  tag.SetKind(kTagKindLocal);
  EXPECT_FALSE(tag.IsCalculated());
  tag.SetKind(kTagKindMemory);
  tag.SetAddress(u"");
  EXPECT_FALSE(tag.IsCalculated());
}

TEST(TagRecordTest, SortKeyIsTheNameWithoutRegardToCaseAndEqualityIsIdentity) {
  CTag a(u"boiler1");
  CTag b(u"BOILER1");
  CTag c(u"Boiler2");
  CTag underscore(u"Boiler_1");
  // Neither name is less than the other, so they tie as sort keys, while IsEqual further down
  // still tells the two tags apart because it compares identity.
  EXPECT_FALSE(a.IsLess(b));
  EXPECT_FALSE(b.IsLess(a));
  EXPECT_TRUE(a.IsLess(c));
  EXPECT_FALSE(c.IsLess(a));
  EXPECT_FALSE(underscore.IsLess(a));                // '_' (0x5F) sorts after the digits
  EXPECT_TRUE(underscore.IsLess(CTag(u"boilerA")));  // and before the letters, folded to lower case
  EXPECT_TRUE(a.IsEqual(a));
  EXPECT_FALSE(a.IsEqual(b));

  // In a sorted table duplicates end up adjacent, the later one after the earlier.
  CSortedArray table(511, 0, 512);
  // The insertion order is deliberately unsorted, with the tied pair a and b separated by another
  // tag. The result must be a, b, c, underscore: b lands behind a because it came later, and '2'
  // sorts before '_'.
  for (CTag* tag : {&c, &a, &underscore, &b}) table.Insert(tag);
  ASSERT_EQ(table.GetCount(), 4);
  EXPECT_EQ(table.GetAt(0), &a);
  EXPECT_EQ(table.GetAt(1), &b);
  EXPECT_EQ(table.GetAt(2), &c);
  EXPECT_EQ(table.GetAt(3), &underscore);
}

TEST(TagRecordTest, NormaliseKindsClampsToTheNearestEnd) {
  struct Case {
    int32_t kind, type;
    int32_t wantKind, wantType;
  };
  // Kinds run from 0 to 4 and data types from 0 to 2, and each is clamped by itself: kind 5 with
  // type 3 becomes 4 and 2, while kind 2 with type 1 stays. Other flags, such as retentive, must
  // survive.
  const Case cases[] = {{-1, -5, 0, 0}, {0, 0, 0, 0},  {4, 2, 4, 2},
                        {5, 3, 4, 2},   {99, 7, 4, 2}, {2, 1, 2, 1}};
  for (const Case& c : cases) {
    CTag tag(u"T");
    tag.SetKind(c.kind);
    tag.SetDataType(c.type);
    tag.SetRetentive(true);
    tag.NormaliseKinds();
    EXPECT_EQ(tag.GetKind(), c.wantKind) << c.kind;
    EXPECT_EQ(tag.GetDataType(), c.wantType) << c.type;
    EXPECT_TRUE(tag.IsRetentive());
  }
}

TEST(TagRecordTest, QualityFollowsTheStatus) {
  struct Case {
    int32_t status;
    uint16_t quality;
    int32_t code;
  };
  // Quality is 1 just for status 0. The code is the status itself except for 0 and 1, which trade
  // places: status 0 gives code 1 and status 1 gives code 0, while 3, 10 and -7 pass through.
  const Case cases[] = {{0, 1, 1}, {1, 0, 0}, {3, 0, 3}, {10, 0, 10}, {-7, 0, -7}};
  for (const Case& c : cases) {
    CTag tag(u"T");
    tag.SetStatus(c.status);
    // A start value that no case expects, so a GetQuality that failed to write the code would be
    // noticed.
    int32_t code = 12345;
    EXPECT_EQ(tag.GetQuality(&code), c.quality) << c.status;
    EXPECT_EQ(code, c.code) << c.status;
    EXPECT_EQ(tag.GetQuality(), c.quality) << c.status;
    EXPECT_EQ(tag.GetStatus(), c.status);
  }
  CTag tag(u"T");
  tag.SetStatus(10);
  tag.ClearStatus();
  EXPECT_EQ(tag.GetStatus(), 0);
}

TEST(TagRecordTest, ReadOnlySettersReturnThePreviousFlag) {
  CTag tag(u"T");
  EXPECT_EQ(tag.SetReadOnly(), 0);
  EXPECT_TRUE(tag.IsReadOnly());
  EXPECT_EQ(tag.SetReadOnly(), 1);
  EXPECT_EQ(tag.ClearReadOnly(), 1);
  EXPECT_FALSE(tag.IsReadOnly());
  EXPECT_EQ(tag.ClearReadOnly(), 0);
  tag.SetReadOnlyFlag(1);
  EXPECT_TRUE(tag.IsReadOnly());
}

TEST(TagRecordTest, RangeAndIoLinkAccessors) {
  CTag tag(u"T");
  EXPECT_TRUE(tag.IsInRange(-1e308));
  tag.SetRangeLimits(0.0, 100.0);
  EXPECT_TRUE(tag.IsInRange(0.0));
  // Both limits belong to the range: 0.0 and 100.0 pass, and 100.000001 is already outside.
  EXPECT_TRUE(tag.IsInRange(100.0));
  EXPECT_FALSE(tag.IsInRange(100.000001));
  EXPECT_FALSE(tag.IsInRange(-0.5));

  EXPECT_FALSE(tag.HasActiveIoLink());
  EXPECT_EQ(tag.GetIoDeviceIndex(), -1);
  EXPECT_EQ(tag.GetIoItemIndex(), -1);
  // Without a link the indexes read -1 and the address reads as empty text, so callers need no
  // null check on the link first.
  EXPECT_EQ(Text(tag.GetIoAddress(false)), u"");
  CTagIoLink link;
  link.deviceIndex = 3;
  link.itemIndex = 17;
  link.address[0] = u"40001";
  link.address[1] = u"HR0";
  tag.SetIoLink(&link);
  EXPECT_FALSE(tag.HasActiveIoLink());
  // The tag refers to the caller's link rather than to a copy, so enabling it after SetIoLink
  // shows through the tag. Attaching a link that is not enabled does not make it active.
  link.enabled = 1;
  EXPECT_TRUE(tag.HasActiveIoLink());
  EXPECT_EQ(tag.GetIoDeviceIndex(), 3);
  EXPECT_EQ(tag.GetIoItemIndex(), 17);
  EXPECT_EQ(Text(tag.GetIoAddress(false)), u"40001");
  // The argument selects which of the link's two address texts is read: false gives address[0] and
  // true gives address[1].
  EXPECT_EQ(Text(tag.GetIoAddress(true)), u"HR0");
}

// --- text value

TEST(TagTextTest, SetTextCutsToTheTextLength) {
  auto tag = MakeTextTag(u"Msg", 5, u"ABCDEFG");
  EXPECT_EQ(tag->GetStringLength(), 5);
  EXPECT_EQ(Text(tag->GetText()), u"ABCDE");
  // Without the resize arguments the length stays 5, and a shorter text must replace the whole old
  // one: "xy", not "xyCDE".
  EXPECT_TRUE(tag->SetText(u"xy"));
  EXPECT_EQ(Text(tag->GetText()), u"xy");
  EXPECT_TRUE(tag->SetText(nullptr));
  EXPECT_EQ(Text(tag->GetText()), u"");
  // Resize to the same length keeps the buffers; the text is replaced as usual.
  EXPECT_TRUE(tag->SetText(u"123456", true, 5));
  EXPECT_EQ(Text(tag->GetText()), u"12345");
}

TEST(TagTextTest, ResizeDropsTheEarlierTextEvenWhenTheNewTextIsEmpty) {
  auto tag = MakeTextTag(u"Msg", 5, u"ABCDE");
  tag->SetWriteBuffer(u"WXYZ");
  // A resize to another length empties the write buffer as well as the text, so "WXYZ" must not
  // survive the change from 5 to 8.
  EXPECT_TRUE(tag->SetText(u"", true, 8));
  EXPECT_EQ(tag->GetStringLength(), 8);
  EXPECT_EQ(Text(tag->GetText()), u"");
  EXPECT_EQ(Text(tag->GetWriteBuffer()), u"");
  // Length 0 is a valid size: the call succeeds, but all ten characters are cut away. The tag can
  // be sized again afterwards.
  EXPECT_TRUE(tag->SetText(u"0123456789", true, 0));
  EXPECT_EQ(Text(tag->GetText()), u"");
  EXPECT_TRUE(tag->SetText(u"0123456789", true, 3));
  EXPECT_EQ(Text(tag->GetText()), u"012");
}

TEST(TagTextTest, RefusedStoresLeaveTheTagUnchanged) {
  auto tag = MakeTextTag(u"Msg", 4, u"keep");
  tag->SetReadOnly();
  EXPECT_FALSE(tag->SetText(u"new!"));
  // The read-only check has to come before the resize. Otherwise this refused call would already
  // have dropped "keep" and changed the length from 4 to 9.
  EXPECT_FALSE(tag->SetText(u"", true, 9));
  EXPECT_EQ(Text(tag->GetText()), u"keep");
  EXPECT_EQ(tag->GetStringLength(), 4);
  tag->ClearReadOnly();
  EXPECT_FALSE(tag->SetText(u"x", true, -1));  // a negative length is refused
  EXPECT_EQ(Text(tag->GetText()), u"keep");

  CTag analog(u"Level");
  analog.SetDataType(kTagTypeAnalog);
  // The data type decides, not the missing buffer: even a request to size the buffers is refused
  // on an analog tag, and its length stays 0.
  EXPECT_FALSE(analog.SetText(u"abc", true, 3));
  EXPECT_EQ(analog.GetStringLength(), 0);
  EXPECT_EQ(Text(analog.GetText()), u"");

  CTag unsized(u"Fresh");  // a text tag the tag file has not sized yet has no buffer
  unsized.SetDataType(kTagTypeText);
  EXPECT_FALSE(unsized.SetText(u"abc"));
  EXPECT_EQ(Text(unsized.GetText()), u"");
}

TEST(TagTextTest, WriteBufferIsCutLikeTheText) {
  auto tag = MakeTextTag(u"Msg", 3, u"");
  int32_t length = -1;
  // Returns the tag's buffer and reports the length actually stored, 3 of the 6 characters given.
  const char16_t* buffer = tag->SetWriteBuffer(u"ABCDEF", &length);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(Text(buffer), u"ABC");
  EXPECT_EQ(Text(tag->GetWriteBuffer()), u"ABC");
  EXPECT_EQ(Text(tag->GetText()), u"");  // the text value is untouched

  CTag fresh(u"Fresh");
  // With no buffer the result is null, and the length is still written: it goes from the 3 left by
  // the call above to 0.
  EXPECT_EQ(fresh.SetWriteBuffer(u"A", &length), nullptr);
  EXPECT_EQ(length, 0);
}

TEST(TagTextTest, TextCrcIsTheModbusCrc) {
  struct Case {
    const char16_t* text;
    uint16_t crc;
  };
  const Case cases[] = {
      {nullptr, 0xFFFF}, {u"", 0xFFFF}, {u"123456789", 0x4B37},  // the standard check value
  };
  // The streamed size identifies the failing row: 6 for null, because Text turns it into "<null>",
  // then 0 and 9.
  for (const Case& c : cases) EXPECT_EQ(CTag::GetTextCrc(c.text), c.crc) << Text(c.text).size();
  EXPECT_NE(CTag::GetTextCrc(u"A"), CTag::GetTextCrc(u"B"));
  // A code unit above 255 is XORed in whole.
  EXPECT_NE(CTag::GetTextCrc(u"\u0141"), CTag::GetTextCrc(u"\u0041"));
}

TEST(TagTextTest, NumericValueOfATextTagIsTheCrcOfItsText) {
  auto a = MakeTextTag(u"A", 4, u"A");
  auto b = MakeTextTag(u"B", 4, u"B");
  EXPECT_NE(a->GetValue(kFieldValue), b->GetValue(kFieldValue));
  EXPECT_EQ(a->GetValue(kFieldValue), static_cast<double>(CTag::GetTextCrc(u"A")));
  auto empty = MakeTextTag(u"E", 4, u"");
  // 65535 is 0xFFFF, the CRC start value that no character has changed. A text tag without a
  // buffer gives the same number.
  EXPECT_EQ(empty->GetValue(kFieldValue), 65535.0);
  CTag unsized(u"NoBuffer");
  unsized.SetDataType(kTagTypeText);
  EXPECT_EQ(unsized.GetValue(kFieldValue), 65535.0);
}

// --- aliases

struct TagAliasTest : ::testing::Test {
  TagAliasTest() : target(u"Target"), other(u"Other"), alias(u"Alias") {
    target.SetDataType(kTagTypeAnalog);
    other.SetDataType(kTagTypeAnalog);
    alias.SetDataType(kTagTypeAnalog);
    alias.SetKind(kTagKindAlias);
    // The statuses differ on purpose: reading 10 through the alias means the target answered, and
    // reading 0 means the alias used its own field.
    target.SetStatus(10);
    alias.SetStatus(0);
  }
  // Members are destroyed in reverse order, so the alias, declared last, goes first while the tags
  // it may be linked to still exist.
  CTag target;
  CTag other;
  CTag alias;
};

TEST_F(TagAliasTest, ALinkedAliasAnswersForItsTargetAndIsRegisteredWithIt) {
  // The second argument is the alias's own id and the third is the target's index. The target
  // registers the own id, 7, as its dependant, not the 3.
  ASSERT_TRUE(alias.LinkAlias(&target, 7, 3));
  EXPECT_EQ(alias.GetAliasTarget(), &target);
  EXPECT_EQ(alias.GetAliasOwnId(), 7);
  EXPECT_EQ(alias.GetAliasTargetIndex(), 3);
  EXPECT_EQ(alias.GetRedirectTarget(), &target);
  EXPECT_EQ(alias.GetStatus(), 10);
  int32_t code = 0;
  EXPECT_EQ(alias.GetQuality(&code), 0);
  EXPECT_EQ(code, 10);
  // SetStatus belongs to the alias itself.
  alias.SetStatus(1);
  EXPECT_EQ(target.GetStatus(), 10);
  // The alias now holds status 1 itself, but as long as it is linked the read is redirected and
  // still gives the target's 10.
  EXPECT_EQ(alias.GetStatus(), 10);

  const CTagDependantEntry* entry = target.FindDependantEntry(kDependantAlias);
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(entry->count, 1);
  EXPECT_EQ(entry->ids[0], 7);

  // Values go to the target.
  ASSERT_TRUE(alias.SetValue(42.0, kFieldValue));
  EXPECT_EQ(target.GetValue(kFieldValue), 42.0);
  EXPECT_EQ(alias.GetValue(kFieldValue), 42.0);
}

TEST_F(TagAliasTest, RelinkingMovesTheRegistrationToTheNewTarget) {
  ASSERT_TRUE(alias.LinkAlias(&target, 7, 3));
  ASSERT_TRUE(alias.LinkAlias(&other, 8, 4));
  // The old target must lose the alias's id, and with its last id gone the alias entry is no
  // longer found at all.
  EXPECT_EQ(target.FindDependantEntry(kDependantAlias), nullptr);
  const CTagDependantEntry* entry = other.FindDependantEntry(kDependantAlias);
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(entry->count, 1);
  EXPECT_EQ(entry->ids[0], 8);
  EXPECT_EQ(alias.GetAliasTargetIndex(), 4);
}

TEST_F(TagAliasTest, AnAliasOfAnotherDataTypeOrNotOfKindAliasStaysUnlinked) {
  CTag digital(u"Switch");
  digital.SetDataType(kTagTypeDigital);
  digital.SetStatus(10);
  EXPECT_FALSE(alias.LinkAlias(&digital, 7, 3));
  EXPECT_EQ(alias.GetAliasTarget(), nullptr);
  // A refused link must leave nothing behind on the target, or it would list an alias that does
  // not point to it.
  EXPECT_EQ(digital.GetDependantCount(), 0);
  EXPECT_EQ(alias.GetStatus(), 0);
  ASSERT_TRUE(alias.SetValue(5.0, kFieldValue));
  EXPECT_EQ(alias.GetValue(kFieldValue), 5.0);  // its own value
  EXPECT_EQ(digital.GetValue(kFieldValue), 0.0);

  CTag local(u"Local");
  local.SetDataType(kTagTypeAnalog);
  EXPECT_FALSE(local.LinkAlias(&target, 1, 2));
  EXPECT_EQ(local.GetAliasTarget(), nullptr);
  EXPECT_EQ(target.GetDependantCount(), 0);
  EXPECT_FALSE(alias.LinkAlias(nullptr, 1, 2));
}

TEST_F(TagAliasTest, AnAliasOfAnAliasIsNotFollowed) {
  CTag outer(u"Outer");
  outer.SetDataType(kTagTypeAnalog);
  outer.SetKind(kTagKindAlias);
  outer.SetStatus(1);
  ASSERT_TRUE(alias.LinkAlias(&target, 7, 3));
  ASSERT_TRUE(outer.LinkAlias(&alias, 9, 7));  // linked, but answers with its own fields
  // Redirection goes one step at most: the tag linked here is itself an alias, so there is no
  // redirect target and reads and writes stay with outer.
  EXPECT_EQ(outer.GetRedirectTarget(), nullptr);
  EXPECT_EQ(outer.GetStatus(), 1);
  ASSERT_TRUE(outer.SetValue(3.0, kFieldValue));
  EXPECT_EQ(outer.GetValue(kFieldValue), 3.0);
  EXPECT_EQ(target.GetValue(kFieldValue), 0.0);
}

TEST(TagAliasTextTest, TextAndWriteBufferOfAnAliasAreTheTargets) {
  auto target = MakeTextTag(u"Target", 4, u"abcd");
  CTag alias(u"Alias");
  alias.SetDataType(kTagTypeText);
  alias.SetKind(kTagKindAlias);
  ASSERT_TRUE(alias.LinkAlias(target.get(), 1, 0));
  EXPECT_EQ(Text(alias.GetText()), u"abcd");
  EXPECT_TRUE(alias.SetText(u"wxyz12"));
  // The target's length of 4 cuts the text. The alias was never sized, so it has no text buffer of
  // its own.
  EXPECT_EQ(Text(target->GetText()), u"wxyz");
  int32_t length = 0;
  alias.SetWriteBuffer(u"QRSTU", &length);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(Text(target->GetWriteBuffer()), u"QRST");
  EXPECT_EQ(Text(alias.GetWriteBuffer()), u"QRST");
  // A read-only target refuses the text that comes through its alias.
  target->SetReadOnly();
  EXPECT_FALSE(alias.SetText(u"no"));
  EXPECT_EQ(Text(target->GetText()), u"wxyz");
}

TEST(TagAliasTextTest, WriteBufferFollowsAliasChainsAndAChainThatLoopsEnds) {
  auto end = MakeTextTag(u"End", 3, u"");
  CTag middle(u"Middle");
  CTag first(u"First");
  for (CTag* tag : {&middle, &first}) {
    tag->SetDataType(kTagTypeText);
    tag->SetKind(kTagKindAlias);
  }
  ASSERT_TRUE(middle.LinkAlias(end.get(), 1, 0));
  ASSERT_TRUE(first.LinkAlias(&middle, 2, 1));
  // Unlike values and status, the write buffer is followed through the whole chain, first to
  // middle to end, and is cut to the 3 characters of the last tag.
  first.SetWriteBuffer(u"XYZW");
  EXPECT_EQ(Text(end->GetWriteBuffer()), u"XYZ");
  EXPECT_EQ(Text(first.GetWriteBuffer()), u"XYZ");

  // Two aliases of each other: no endless redirection.
  CTag a(u"A");
  CTag b(u"B");
  for (CTag* tag : {&a, &b}) {
    tag->SetDataType(kTagTypeText);
    tag->SetKind(kTagKindAlias);
  }
  ASSERT_TRUE(a.LinkAlias(&b, 1, 2));
  ASSERT_TRUE(b.LinkAlias(&a, 2, 1));
  EXPECT_EQ(Text(a.GetWriteBuffer()), u"");
  // Neither alias leads to a tag with a buffer, so the walk has to stop by itself and return null.
  // Text and status below come from the alias's own fields.
  EXPECT_EQ(a.SetWriteBuffer(u"x"), nullptr);
  EXPECT_EQ(Text(a.GetText()), u"");
  EXPECT_EQ(a.GetStatus(), 0);
}

// --- records the tag owns

TEST(TagRecordTest, IndexedTagWithoutBindingHasNoElement) {
  CTag tag(u"Level[Sel]");
  tag.SetIndexed(true);
  tag.SetDataType(kTagTypeAnalog);
  // The tag is marked as indexed but has no index tags, so no element can be found. Reads then
  // give 0 or empty text, and writes are refused rather than stored in the tag itself.
  EXPECT_EQ(tag.ResolveIndexed(), nullptr);
  EXPECT_EQ(tag.GetValue(kFieldValue), 0.0);
  EXPECT_FALSE(tag.SetValue(5.0, kFieldValue));
  EXPECT_EQ(Text(tag.GetText()), u"");
}

TEST(TagRecordTest, OwnedRecordsAreFreedWithTheTag) {
  // Every record and text the tag owns goes with it: the pool gets back every block the tag's texts took,
  // and the address sanitizer's leak check (its builds hand the pool's requests to malloc) sees the rest.
  const MemoryPool::Statistics before = CMemoryPool::GetStatistics();
  auto tag = std::make_unique<CTag>(u"Owner");
  tag->SetScaling(std::make_unique<CTagScaling>());
  tag->SetDataType(kTagTypeText);
  tag->SetText(u"abc", true, 10);
  tag->SetDescription(u"d");
  tag->SetAlarmFlags(kAlarmFlagsDeviationOrRate | kAlarmFlagsLevel);
  tag->EnsureAlarmRecords();
  EXPECT_NE(tag->GetAlarmRecord(kAlarmClassLevel), nullptr);
  // Twelve kinds are more than the eight entries a new tag starts with, so releasing the
  // dependants is also covered beyond the initial table size.
  for (int kind = 1; kind <= 12; ++kind) tag->AddDependant(kind, kind);
  tag->EnableHistory();
  tag->RecordHistoryValue(1.0);
  [[maybe_unused]] const MemoryPool::Statistics built = CMemoryPool::GetStatistics();
  tag.reset();
  const MemoryPool::Statistics after = CMemoryPool::GetStatistics();
#if !defined(QZ_SANITIZED)
  // Guards the check below: if the texts did not come from the pool, the balance of allocations
  // and frees would match without proving anything.
  EXPECT_GE(built.allocations - before.allocations, 4u) << "name, description, text and write buffer";
#endif
  // Compares blocks still in use, allocations minus frees, because both counters may have advanced
  // during the test.
  EXPECT_EQ(after.allocations - after.frees, before.allocations - before.frees)
      << "the pool holds blocks of the tag after it is gone";
}

}  // namespace tag_record_test
}  // namespace hmi
