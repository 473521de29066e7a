// Tag requests over a small tag table: reads by id and by name in both record forms, integer marking,
// the table-order and published reads, the read by name of the point-exchange map's record, the
// description messages, array facts, range expansion and the trending exchanges.
#include "hmi/tags/tag_requests.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/text/utf.h"

namespace tag_requests_test {

using namespace hmi;

// Little-endian fields of a map, read by offset (independent of the map's own decoder).
int32_t I32(const uint8_t* b, size_t at) {
  // The bytes are widened to uint32_t before the shift: as plain int, a top byte of 0x80 or more
  // shifted by 24 would run into the sign bit. Bytes 44 33 22 11 give 0x11223344.
  return int32_t(uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
                 uint32_t(b[at + 3]) << 24);
}
// No widening is needed here: the promoted int holds at most 0xFFFF.
uint16_t U16(const uint8_t* b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
double F64(const uint8_t* b, size_t at) {
  double d;
  std::memcpy(&d, b + at, 8);  // the host is little-endian, as the map
  return d;
}
void PutI32(uint8_t* b, size_t at, int32_t v) {
  // Going through uint32_t makes the right shift of a negative number well defined, so -1 becomes
  // four 0xFF bytes. The lowest byte goes first, the order I32 reads back.
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(uint32_t(v) >> (8 * i));
}
// Offsets are in bytes, two to a character. With terminate false the bytes behind the text keep
// what they held, which is how the tests build areas without a zero. The caller must leave room
// for 2 * size bytes, plus 2 for the zero.
void PutText(uint8_t* b, size_t at, std::u16string_view text, bool terminate = true) {
  for (size_t i = 0; i < text.size(); ++i) {
    b[at + 2 * i] = uint8_t(text[i]);
    b[at + 2 * i + 1] = uint8_t(text[i] >> 8);
  }
  if (terminate) b[at + 2 * text.size()] = b[at + 2 * text.size() + 1] = 0;
}
// Stops at the first zero or after maxChars characters, so an unterminated area is read no further
// than the caller allows. at + 2 * maxChars must stay within the array.
std::u16string GetText(const uint8_t* b, size_t at, size_t maxChars) {
  std::u16string s;
  for (size_t i = 0; i < maxChars; ++i) {
    const char16_t c = char16_t(U16(b, at + 2 * i));
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}

class TagRequestsTest : public ::testing::Test {
 protected:
  // Builds a table of 20 tags, eight named ones and twelve Boiler elements, afresh for each test.
  // Several tests rely on the exact lengths, statuses and values given here, so a change to one
  // tag can move expectations far below.
  void SetUp() override {
    db_ = std::make_unique<CTagDatabase>();
    Add(u"Tank", kTagTypeAnalog, [](CTag& t) {
      t.SetAlarmFlags(0x1);
      t.EnsureAlarmRecords();
      // The limit 80.5 differs from the value 42.25, so a read that ignored the field code would
      // show up.
      t.SetAlarmLimitValue(kFieldHiLmt, 80.5);
      t.SetValue(42.25);
      t.SetDescription(u"Storage tank level");
      t.SetAddress(u"PLC1:40001");
    });
    Add(u"Pump", kTagTypeDigital, [](CTag& t) {
      // Pump's value is 1 while its quality code comes out as 0, so the tests can tell a value
      // from a status.
      t.SetValue(1);
      t.SetStatus(1);
    });
    Add(u"Label", kTagTypeText, [](CTag& t) {
      // The text has 11 characters but a maximum length of 20, which lets the tests tell the
      // reported length from the length of the text.
      t.SetText(u"hello world", true, 20);
      t.SetDescription(u"Operator note");
    });
    // Short has an empty text and a length of 3 of its own. Once linked to Label below, it hands
    // out an 11-character text while still reporting 3, the case where a copy has to be cut.
    Add(u"Short", kTagTypeText, [](CTag& t) {
      t.SetKind(kTagKindAlias);
      t.SetText(u"", true, 3);
    });
    Add(u"Count", kTagTypeAnalog, [](CTag& t) {
      // Count is an ordinary analog tag apart from this flag, so its reads give type 3 with
      // integer marking and type 1 without.
      t.SetInteger(true);
      t.SetValue(7);
    });
    Add(u"Hidden", kTagTypeAnalog, [](CTag& t) {
      // The one unpublished tag of the table. The published count is therefore one less than the
      // tag count.
      t.SetPublished(false);
      t.SetStatus(10);
    });
    // 3000 characters are more than the 2027 that fit the text area of the point-exchange map.
    Add(u"LongText", kTagTypeText,
        [](CTag& t) { t.SetText(std::u16string(3000, u'x').c_str(), true, 3000); });
    Add(u"Level", kTagTypeAnalog, [](CTag& t) {
      // History is on before the first value is set, and the key is set ahead of the value that
      // belongs to it: 5.5 is recorded under 100 and 6.5 under 200. The trending test asks for
      // both keys.
      t.EnableHistory();
      t.SetHistoryKey(100);
      t.SetValue(5.5);
      t.SetHistoryKey(200);
      t.SetValue(6.5);
    });
    for (int i = 1; i <= 12; ++i) {
      // The index is written with two digits: i = 3 gives '0' and '3', so Boiler[03], and i = 12
      // gives Boiler[12]. The range patterns below use unpadded numbers and must still reach these
      // names.
      std::u16string name = u"Boiler[";
      name += char16_t(u'0' + i / 10);
      name += char16_t(u'0' + i % 10);
      name += u']';
      Add(name, kTagTypeAnalog, [i](CTag& t) { t.SetValue(i * 10); });
    }
    db_->BindGroups(nullptr);
    // The alias is linked last because the link needs both tags in the table and their ids. If it
    // fails, the fatal assertion in SetUp keeps the test body from running.
    CTag* alias = Tag(u"Short");
    CTag* target = Tag(u"Label");
    ASSERT_TRUE(alias->LinkAlias(target, alias->GetId(), target->GetId()));
  }

  template <typename F>
  void Add(std::u16string_view name, int32_t type, F setup) {
    // The tag is typed first, then set up, and only then moved into the database, which owns it
    // from there on. Setup code therefore works on a tag that is not in the table yet and cannot
    // use its id.
    auto tag = std::make_unique<CTag>(name);
    tag->SetDataType(type);
    setup(*tag);
    db_->InsertTag(std::move(tag));
  }
  CTag* Tag(std::u16string_view name) const { return db_->FindExact(name); }
  // The pointer is used unchecked, so the name must be that of a tag in the table.
  int32_t Id(std::u16string_view name) const { return Tag(name)->GetId(); }
  // Fields other than the id and field code keep their defaults. For an extended read the text
  // length of 0 means room for the tag's whole text length, so a test that passes a smaller buffer
  // must set it.
  TagRequestRecord ById(std::u16string_view name, int32_t field = 0) const {
    TagRequestRecord r;
    r.id = Id(name);
    r.fieldCode = field;
    return r;
  }

  std::unique_ptr<CTagDatabase> db_;
};

// ---- By id --------------------------------------------------------------------------------------------

TEST_F(TagRequestsTest, RecordsByIdCarryTypeValueStatusAndTheTagsTexts) {
  TagRequestRecord tank = ById(u"Tank");
  TagRequestRecord hiLmt = ById(u"Tank", kFieldHiLmt);
  TagRequestRecord pump = ById(u"Pump");
  TagRequestRecord label = ById(u"Label");
  TagRequestRecord labelStatus = ById(u"Label", kFieldStatus);  // a sub-field of a text tag is a number
  TagRequestRecord hidden = ById(u"Hidden");
  // The list holds pointers, so the loop fills the named records themselves and the checks after
  // it see the answers.
  for (TagRequestRecord* r : {&tank, &hiLmt, &pump, &label, &labelStatus, &hidden}) {
    FillTagReadRequest(*db_, *r, ReadForm::kPlain);
    EXPECT_EQ(r->found, 1);
  }
  EXPECT_EQ(tank.type, 1);
  EXPECT_DOUBLE_EQ(tank.value.analog, 42.25);
  EXPECT_EQ(tank.status, 1);  // the quality code: 1 for a good tag
  EXPECT_EQ(std::u16string(tank.description), u"Storage tank level");
  EXPECT_EQ(std::u16string(tank.address), u"PLC1:40001");
  // Both sides are pointers, so this compares addresses: a plain read hands out the tag's own
  // name, not a copy. The same holds for the text of Label below.
  EXPECT_EQ(tank.name, Tag(u"Tank")->GetName());
  EXPECT_EQ(hiLmt.type, 1);
  EXPECT_DOUBLE_EQ(hiLmt.value.analog, 80.5);
  EXPECT_EQ(pump.type, 0);
  EXPECT_EQ(pump.value.digital, 1);
  EXPECT_EQ(pump.status, 0);  // status 1 has quality code 0
  EXPECT_EQ(label.type, 2);
  EXPECT_EQ(label.value.text, Tag(u"Label")->GetText());
  EXPECT_EQ(label.textLength, 20);
  EXPECT_EQ(labelStatus.type, 1);
  EXPECT_EQ(hidden.status, 10);

  // Missing ids: found cleared, nothing else touched.
  for (int32_t id : {-1, db_->GetCount(), 1 << 30}) {
    // The ids are one below the table, the first one past its end and one far outside. The preset
    // found of 1 and type of 77 show that the first is cleared and the second left alone.
    TagRequestRecord r;
    r.id = id;
    r.found = 1;
    r.type = 77;
    FillTagReadRequest(*db_, r, ReadForm::kPlain);
    EXPECT_EQ(r.found, 0);
    EXPECT_EQ(r.type, 77);
  }
}

TEST_F(TagRequestsTest, ExtendedReadsCopyNoMoreThanTheReportedLengthOrTheCallersRoom) {
  // The alias reports its own length (3) but hands out its target's text ("hello world").
  std::array<char16_t, 24> buffer;
  // The '#' marks show how far the copy wrote.
  buffer.fill(u'#');
  TagRequestRecord r = ById(u"Short");
  r.value.buffer = buffer.data();
  FillTagReadRequest(*db_, r, ReadForm::kExtended);
  EXPECT_EQ(r.found, 1);
  EXPECT_EQ(r.textLength, 3);
  EXPECT_EQ(std::u16string(buffer.data()), u"hel");
  // "hel" takes indexes 0 to 2 and its zero index 3, so index 4 is the first that must be
  // untouched.
  EXPECT_EQ(buffer[4], u'#');

  buffer.fill(u'#');
  // A fresh record is needed because the text length works in both directions: the read above left
  // 3 in it, which would now count as the buffer's room and cut this text to "hel".
  r = ById(u"Label");
  r.value.buffer = buffer.data();
  FillTagReadRequest(*db_, r, ReadForm::kExtended);
  EXPECT_EQ(std::u16string(buffer.data()), u"hello world");

  // A caller that says how many characters its buffer holds besides the zero gets no more; the record
  // still reports the tag's length.
  for (auto [room, expected] : {std::pair{5, std::u16string_view(u"hello")}, std::pair{1, std::u16string_view(u"h")},
                                std::pair{11, std::u16string_view(u"hello world")},
                                std::pair{15, std::u16string_view(u"hello world")}}) {
    buffer.fill(u'#');
    r = ById(u"Label");
    r.value.buffer = buffer.data();
    r.textLength = static_cast<uint16_t>(room);
    FillTagReadRequest(*db_, r, ReadForm::kExtended);
    EXPECT_EQ(std::u16string(buffer.data()), expected) << room;
    // With room 5, "hello" fills indexes 0 to 4, the zero goes to 5 and index 6 keeps its mark.
    // With room 15 the zero lands at 11 and index 12 keeps its mark, so spare room is not padded.
    EXPECT_EQ(buffer[expected.size() + 1], u'#') << room;
    EXPECT_EQ(r.textLength, 20) << room;
  }

  r = ById(u"Label");
  r.value.buffer = nullptr;  // no copy wanted
  FillTagReadRequest(*db_, r, ReadForm::kExtended);
  EXPECT_EQ(r.found, 1);
  EXPECT_EQ(r.value.buffer, nullptr);

  // The status of an extended read is 1 for good, else 0.
  for (auto [name, status] : {std::pair{u"Tank", 1}, std::pair{u"Pump", 0}, std::pair{u"Hidden", 0}}) {
    // Hidden has quality code 10 in a plain read but 0 here: a code other than good is not passed
    // through.
    r = ById(name);
    FillTagReadRequest(*db_, r, ReadForm::kExtended);
    EXPECT_EQ(r.status, status) << platform::toUtf8(name);
  }
}

TEST_F(TagRequestsTest, IntegerMarkingOnlyForFilledRecordsOfWholeNumberTags) {
  std::vector<TagRequestRecord> records = {ById(u"Count"), ById(u"Tank"), ById(u"Pump"), TagRequestRecord{}};
  // This record matches no tag, yet its type is preset to 1 as if an analog read had filled it.
  // Marking must go by found and leave the type at 1.
  records[3].id = -5;
  records[3].type = 1;
  ReadTagsById(*db_, records.data(), records.size(), ReadForm::kPlain, true);
  EXPECT_EQ(records[0].type, 3);
  EXPECT_EQ(records[1].type, 1);
  EXPECT_EQ(records[2].type, 0);
  EXPECT_EQ(records[3].found, 0);
  EXPECT_EQ(records[3].type, 1);
  records[0] = ById(u"Count");
  ReadTagsById(*db_, records.data(), 1, ReadForm::kPlain, false);
  EXPECT_EQ(records[0].type, 1);
}

// ---- By name ------------------------------------------------------------------------------------------

TEST_F(TagRequestsTest, ByNameBatchStopsAtTheFirstUnknownReferenceWithEveryFoundCleared) {
  std::vector<TagRequestRecord> records(4);
  // The lower-case reference must still find Tank and its HiLmt field.
  records[0].name = u"tank:hilmt";
  records[1].name = nullptr;  // passed over
  records[2].name = u"NoSuchTag";
  records[3].name = u"Pump";
  for (auto& r : records) {
    r.found = 1;  // left over from an earlier request
    r.id = 99;
  }
  // A read by id puts the tag's own name into this field, while a read by name must give back the
  // caller's pointer. The address is kept here to compare.
  const char16_t* first = records[0].name;
  ReadTagsByName(*db_, records.data(), records.size(), ReadForm::kPlain, false);
  EXPECT_EQ(records[0].found, 1);
  EXPECT_EQ(records[0].id, Id(u"Tank"));
  EXPECT_EQ(records[0].fieldCode, kFieldHiLmt);
  EXPECT_DOUBLE_EQ(records[0].value.analog, 80.5);
  EXPECT_EQ(records[0].name, first);  // the reference's own address again
  EXPECT_EQ(records[1].found, 0);
  EXPECT_EQ(records[2].found, 0);
  // Pump exists, but the batch ended at the record before it. Found is 0 all the same, because the
  // flags are cleared for the whole batch before the first reference is looked up.
  EXPECT_EQ(records[3].found, 0);
  EXPECT_EQ(records[3].id, 99);                               // not touched beyond the found flag
  ReadTagsByName(*db_, nullptr, 3, ReadForm::kPlain, false);  // nothing to do, no crash
}

TEST_F(TagRequestsTest, TableOrderAndPublishedReads) {
  // Forty records are more than the 20 tags, so a capacity of 40 does not limit the reads below,
  // while 3 and 2 do.
  std::vector<TagRequestRecord> records(40);
  EXPECT_EQ(ReadFirstTags(*db_, records.data(), 3, ReadForm::kPlain, false), 3);
  EXPECT_EQ(records[2].id, 2);
  EXPECT_EQ(records[2].found, 1);
  EXPECT_EQ(ReadFirstTags(*db_, records.data(), 40, ReadForm::kPlain, true), db_->GetCount());
  // Ids are positions in the table, so after a full read in table order a tag's id is also the
  // index of its record.
  EXPECT_EQ(records[size_t(Id(u"Count"))].type, 3);
  // A capacity of zero, a negative one and a null array all give 0 records.
  EXPECT_EQ(ReadFirstTags(*db_, records.data(), 0, ReadForm::kPlain, false), 0);
  EXPECT_EQ(ReadFirstTags(*db_, records.data(), -4, ReadForm::kPlain, false), 0);
  EXPECT_EQ(ReadFirstTags(*db_, nullptr, 10, ReadForm::kPlain, false), 0);

  const int32_t published = db_->CountPublished();
  EXPECT_EQ(published, db_->GetCount() - 1);
  EXPECT_EQ(ReadPublishedTagRecords(*db_, records.data(), 40), published);
  for (int32_t i = 0; i < published; ++i) EXPECT_NE(records[size_t(i)].id, Id(u"Hidden"));
  // Strictly rising ids show both the table order and that no tag comes twice.
  for (int32_t i = 1; i < published; ++i) EXPECT_LT(records[size_t(i - 1)].id, records[size_t(i)].id);
  EXPECT_EQ(ReadPublishedTagRecords(*db_, records.data(), 2), 2);
}

// ---- The point-exchange map ---------------------------------------------------------------------------

class MapTest : public TagRequestsTest {
 protected:
  void Request(std::u16string_view reference) {
    // The bytes behind the reference stay 0xEE, so a reader that ran past the terminating zero
    // would pick up rubbish. The fill must come first, as the later steps write over parts of it.
    map_.fill(0xEE);  // whatever an earlier exchange left
    std::fill_n(map_.begin(), kPointXchgRecordSize, uint8_t{0});
    PutI32(map_.data(), 20, 0x11223344);  // an address-sized field the sender filled: never kept
    PutText(map_.data(), 40, reference);
  }
  std::array<uint8_t, kPointXchgMapSize> map_{};
};

TEST_F(MapTest, ReadByNameAnswersInTheRecordAndTheTextArea) {
  struct Case {
    std::u16string reference;
    std::u16string tag;
    int32_t type;
    double value;
  };
  for (const Case& c : {Case{u"Tank:HiLmt", u"Tank", 1, 80.5}, Case{u"TANK", u"Tank", 1, 42.25},
                        Case{u"Count", u"Count", 3, 7}}) {
    SCOPED_TRACE(platform::toUtf8(c.reference));
    Request(c.reference);
    ReadMapTagByName(*db_, map_, ReadForm::kPlain, true);
    // The answer is read by fixed byte offsets: 0 id, 8 value, 16 found, 24 type, 28 status, 30
    // text length, 40 text area. A change to the record's layout has to be matched here.
    EXPECT_EQ(I32(map_.data(), 16), 1);
    EXPECT_EQ(I32(map_.data(), 0), Id(c.tag));
    EXPECT_EQ(I32(map_.data(), 24), c.type);
    EXPECT_DOUBLE_EQ(F64(map_.data(), 8), c.value);
    EXPECT_EQ(U16(map_.data(), 28), 1);
    // Offset 20 held 0x11223344 in the request, so the zero shows that the answer wrote over it.
    EXPECT_EQ(I32(map_.data(), 20), 0);
    EXPECT_EQ(I32(map_.data(), 32), 0);
    EXPECT_EQ(I32(map_.data(), 36), 0);
    EXPECT_EQ(GetText(map_.data(), 40, 2028), c.reference);  // a number leaves the reference in place
  }

  Request(u"Pump");
  ReadMapTagByName(*db_, map_, ReadForm::kExtended, false);
  EXPECT_EQ(I32(map_.data(), 24), 0);
  // A digital value takes the low four bytes of the 8-byte value field, and the upper four must be
  // 0.
  EXPECT_EQ(I32(map_.data(), 8), 1);
  EXPECT_EQ(I32(map_.data(), 12), 0);
  EXPECT_EQ(U16(map_.data(), 28), 0);

  Request(u"Label");
  ReadMapTagByName(*db_, map_, ReadForm::kPlain, false);
  EXPECT_EQ(I32(map_.data(), 24), 2);
  EXPECT_EQ(U16(map_.data(), 30), 20);
  EXPECT_EQ(F64(map_.data(), 8), 0.0);  // no address in the value field
  // A text answer replaces the reference in the same area, unlike the numbers above.
  EXPECT_EQ(GetText(map_.data(), 40, 2028), u"hello world");

  // A text longer than the area is cut to 2027 characters and terminated inside the map.
  Request(u"LongText");
  ReadMapTagByName(*db_, map_, ReadForm::kPlain, false);
  EXPECT_EQ(GetText(map_.data(), 40, 2028), std::u16string(2027, u'x'));
  // The cut text ends at byte 40 + 2 * 2027 = 4094, so its zero takes bytes 4094 and 4095, the
  // last character of the 2028-character area.
  EXPECT_EQ(U16(map_.data(), 40 + 2 * 2027), 0);
}

TEST_F(MapTest, UnresolvedAndUnterminatedReferencesLeaveOnlyFoundCleared) {
  Request(u"NoSuchTag");
  // Found and id are preset so that the test can see the first being cleared and the second being
  // kept.
  PutI32(map_.data(), 16, 1);
  PutI32(map_.data(), 0, 1234);
  ReadMapTagByName(*db_, map_, ReadForm::kPlain, false);
  EXPECT_EQ(I32(map_.data(), 16), 0);
  EXPECT_EQ(I32(map_.data(), 0), 1234);
  EXPECT_EQ(GetText(map_.data(), 40, 2028), u"NoSuchTag");

  // The whole text area without a zero: the reference is bounded by the area.
  map_.fill(0);
  // 2028 characters fill the area completely; a terminator would lie behind it, hence the false.
  PutText(map_.data(), 40, std::u16string(2028, u'T'), false);
  ReadMapTagByName(*db_, map_, ReadForm::kPlain, false);
  EXPECT_EQ(I32(map_.data(), 16), 0);

  // A map too short for its record is left alone.
  std::array<uint8_t, 20> tiny{};
  // Twenty bytes would just cover the found field at offset 16. The 7 there shows that not even
  // this flag is cleared when the whole record does not fit.
  tiny.fill(7);
  ReadMapTagByName(*db_, tiny, ReadForm::kPlain, false);
  EXPECT_EQ(tiny[16], 7);
}

// ---- Descriptions -------------------------------------------------------------------------------------

TEST_F(TagRequestsTest, DescriptionsAreCopiedIntoTextTagsAndReplacedUpToTheirLimit) {
  std::vector<int32_t> queued;
  const auto queue = [&queued](CTag& t) { queued.push_back(t.GetId()); };
  EXPECT_EQ(CopyDescriptionToText(*db_, Id(u"Tank"), Id(u"Label"), queue), 1);
  EXPECT_EQ(std::u16string(Tag(u"Label")->GetText()), u"Storage tank level");
  // The callback ran once, with the destination and not the source.
  EXPECT_EQ(queued, std::vector<int32_t>{Id(u"Label")});
  // Label does have a description, so it is the analog destination that causes the refusal.
  EXPECT_EQ(CopyDescriptionToText(*db_, Id(u"Label"), Id(u"Tank"), queue), 0);  // into an analog tag
  EXPECT_EQ(CopyDescriptionToText(*db_, -1, Id(u"Label"), queue), 0);
  EXPECT_EQ(CopyDescriptionToText(*db_, Id(u"Tank"), 5000, queue), 0);

  // 255 is the limit kMaxTagDescriptionChars, and 256 is the shortest length that is refused. Both
  // strings must outlive the calls, since the record holds just a pointer.
  const std::u16string longest(255, u'd');
  const std::u16string tooLong(256, u'e');
  TagTextRecord record{Id(u"Pump"), 0, longest.c_str()};
  EXPECT_EQ(WriteTagDescription(*db_, record), 1);
  EXPECT_EQ(std::u16string(Tag(u"Pump")->GetDescription()), longest);
  record.text = tooLong.c_str();
  EXPECT_EQ(WriteTagDescription(*db_, record), 0);
  // A description that is too long is refused whole, not cut: the earlier text is still there.
  EXPECT_EQ(std::u16string(Tag(u"Pump")->GetDescription()), longest);
  record.text = nullptr;
  EXPECT_EQ(WriteTagDescription(*db_, record), 0);
  record = TagTextRecord{-7, 0, u"x"};
  EXPECT_EQ(WriteTagDescription(*db_, record), 0);
}

// ---- Arrays and ranges --------------------------------------------------------------------------------

TEST(ParseArrayIndexesTest, FirstBracketGroupGivesTheIndexes) {
  struct Case {
    std::u16string name;
    bool ok;
    int32_t first, second;
  };
  for (const Case& c : std::vector<Case>{{u"Boiler[03]", true, 3, -1},
                                         {u"Grid[2,05]", true, 2, 5},
                                         {u"Pump[03].Cfg[07]", true, 3, -1},
                                         {u"A[1].B[2,9]", true, 1, 9},  // the comma may come later
                                         {u"X[ -4]", true, -4, -1},
                                         {u"Big[99999999999]", true, INT32_MAX, -1},
                                         {u"Plain", false, 11, 22},
                                         {u"Open[3", false, 11, 22},
                                         {u"Nested[[1]", false, 11, 22}}) {
    SCOPED_TRACE(platform::toUtf8(c.name));
    // The presets 11 and 22 come back in the failing cases, which shows that the outputs are
    // untouched. A number too large for 32 bits ends at INT32_MAX instead of wrapping.
    int32_t first = 11, second = 22;
    EXPECT_EQ(ParseArrayIndexes(c.name, &first, &second), c.ok);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(second, c.second);
  }
}

TEST_F(TagRequestsTest, ArrayElementFacts) {
  TagArrayInfo info;
  info.name = u"Boiler[03]";
  EXPECT_EQ(ResolveTagArray(*db_, info), 1);
  EXPECT_EQ(info.firstIndex, 3);
  EXPECT_EQ(info.secondIndex, -1);
  // The dimension is the last index plus one: the elements run up to Boiler[12], so 13, although
  // there is no Boiler[00].
  EXPECT_EQ(info.firstDimension, 13);
  EXPECT_EQ(info.secondDimension, 0);
  EXPECT_EQ(info.found, 1);

  info = TagArrayInfo{u"Tank", 5, 5, 5, 5, 5};  // no brackets: indexes 0, the tag itself as "last"
  EXPECT_EQ(ResolveTagArray(*db_, info), 1);
  EXPECT_EQ(info.firstIndex, 0);
  EXPECT_EQ(info.firstDimension, 0);
  EXPECT_EQ(info.found, 1);

  info = TagArrayInfo{u"Nothing[1]", 5, 5, 5, 5, 5};
  EXPECT_EQ(ResolveTagArray(*db_, info), 0);
  // The index is 0, neither the preset 5 nor the 1 in the name: a failed lookup still resets the
  // outputs checked here.
  EXPECT_EQ(info.firstIndex, 0);
  EXPECT_EQ(info.found, 0);
  // The default record has a null name, which is answered as not found.
  info = TagArrayInfo{};
  EXPECT_EQ(ResolveTagArray(*db_, info), 0);
}

TEST_F(TagRequestsTest, RangeExpansion) {
  struct Case {
    std::u16string pattern;
    std::vector<std::u16string> elements;
    int32_t success;
    int32_t fieldCode;
  };
  // The upper bound must be greater than the lower, so [3-3] fails although Boiler[03] exists. A
  // gap ends the expansion but keeps what was found: [10-14] gives three ids, and success stays 0
  // because index 13 has no tag.
  const std::vector<Case> cases = {
      {u"Boiler[1-3]", {u"Boiler[01]", u"Boiler[02]", u"Boiler[03]"}, 1, 0},
      {u"Boiler[11-12]:HiLmt", {u"Boiler[11]", u"Boiler[12]"}, 1, kFieldHiLmt},
      {u"Boiler[3-3]", {}, 0, 0},
      {u"Boiler[5-2]", {}, 0, 0},
      {u"Boiler[10-14]", {u"Boiler[10]", u"Boiler[11]", u"Boiler[12]"}, 0, 0},  // 13 is missing
      {u"Boiler[*][1-3]", {}, 0, 0},
      {u"Boiler[2]", {}, 0, 0},  // no range group
      {u"Boiler[1-", {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.pattern));
    std::array<int32_t, 8> ids{};
    TagRangeRequest request;
    request.ids = ids.data();
    request.capacity = int32_t(ids.size());
    request.pattern = c.pattern.c_str();
    ExpandTagRange(*db_, request);
    EXPECT_EQ(request.success, c.success);
    // This one is fatal because the loop below compares ids element by element, which makes sense
    // only when the counts agree.
    ASSERT_EQ(request.count, int32_t(c.elements.size()));
    for (size_t i = 0; i < c.elements.size(); ++i) EXPECT_EQ(ids[i], Id(c.elements[i]));
    // The field code comes from the last element found, so there is nothing to compare when none
    // was.
    if (!c.elements.empty()) {
      EXPECT_EQ(request.fieldCode, c.fieldCode);
    }
  }
  // The ids array bounds the expansion; without one only the count comes back.
  std::array<int32_t, 2> two{};
  // The last initializer is the capacity. Two of the twelve elements fit, then the expansion stops
  // with success 0.
  TagRangeRequest request{two.data(), u"Boiler[1-12]", 0, 0, 0, 2};
  ExpandTagRange(*db_, request);
  EXPECT_EQ(request.count, 2);
  EXPECT_EQ(request.success, 0);
  // With a null array the capacity of 0 is no limit, so a caller can ask for the count first and
  // allocate afterwards.
  request = TagRangeRequest{nullptr, u"Boiler[1-12]", 0, 0, 0, 0};
  ExpandTagRange(*db_, request);
  EXPECT_EQ(request.count, 12);
  EXPECT_EQ(request.success, 1);
}

// ---- Trending -----------------------------------------------------------------------------------------

TEST_F(TagRequestsTest, TrendingExchanges) {
  std::array<uint8_t, kPointXchgTrendMapSize> map{};
  PutText(map.data(), 0, u"Tank");
  // History is off to begin with, so the later true comes from the call.
  EXPECT_FALSE(Tag(u"Tank")->IsHistoryEnabled());
  EXPECT_EQ(TrendEnableHistory(*db_, map), 0);
  EXPECT_TRUE(Tag(u"Tank")->IsHistoryEnabled());
  PutText(map.data(), 0, u"Nothing");
  EXPECT_EQ(TrendEnableHistory(*db_, map), 1);  // no tag: a failure, not a success

  struct Case {
    std::u16string request;
    int32_t result;
    std::u16string after;
  };
  for (const Case& c : std::vector<Case>{{u"Level@100", 0, u"5.5"},
                                         {u"Level@200", 0, u"6.5"},
                                         {u"Level@999", 0, u"6.5"},  // not recorded: the newest
                                         {u"Level@Level@100", 0, u"5.5"},
                                         {u"Level", 1, u"Level"},  // no '@': the empty reference
                                         {u"Nothing@100", 1, u"Nothing@100"}}) {
    SCOPED_TRACE(platform::toUtf8(c.request));
    // The 0xAB bytes stand for what an earlier exchange left and show how far the answer writes.
    map.fill(0xAB);
    PutText(map.data(), 0, c.request);
    EXPECT_EQ(TrendHistoryValue(*db_, map), c.result);
    EXPECT_EQ(GetText(map.data(), 0, 2048), c.after);
    // For "Level@100" the answer "5.5" takes characters 0 to 2 and its zero character 3, so 4 to 8
    // must be cleared. Character 9 was the request's own zero, and byte 2 * 10 = 20 is the first
    // that must still hold 0xAB.
    if (c.result == 0) {
      // The request's characters are cleared behind the answer; what lay beyond stays.
      for (size_t i = c.after.size() + 1; i < c.request.size(); ++i) EXPECT_EQ(U16(map.data(), 2 * i), 0);
      EXPECT_EQ(map[2 * (c.request.size() + 1)], 0xAB);
    }
  }

  // A map shorter than its layout, and one without a zero: bounded by the bytes given.
  std::array<uint8_t, 13> odd{};
  // Six characters take 12 of the 13 bytes. A two-byte zero would end past the array, so none is
  // written.
  PutText(odd.data(), 0, u"Level@", false);  // six whole characters, an empty key
  odd[12] = '1';                             // half a seventh character
  // The lone last byte does not count as a character, so the key is empty and the newest value,
  // 6.5, is the answer. With its zero it takes 8 bytes and fits.
  EXPECT_EQ(TrendHistoryValue(*db_, odd), 0);
  EXPECT_EQ(GetText(odd.data(), 0, 6), u"6.5");
}

}  // namespace tag_requests_test
