// Text objects: the record in both stream forms and every version step, clock and calendar fields on the
// simulated clock (the template stays untouched; digits never go past the text's end), one-line placement
// by alignment, boxed and vertical texts through the layout, the old frame, translation with the language
// font, splitting into lines, copies and invalidation.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "hmi/base/paths.h"
#include "hmi/base/project_file.h"
#include "hmi/objects/draw_recorder_testing.h"
#include "hmi/objects/graphic_brush.h"
#include "hmi/objects/graphic_color.h"
#include "hmi/objects/graphic_font.h"
#include "hmi/objects/graphic_pen.h"
#include "hmi/objects/group_object.h"
#include "hmi/objects/object_factory.h"
#include "hmi/objects/text_object.h"
#include "hmi/objects/translated_text.h"
#include "platform/controls/responder.h"
#include "platform/gdi/device_context.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/time/sim_clock.h"

namespace text_object_test {

using namespace hmi;
namespace fs = std::filesystem;

// ---- Records in both forms ------------------------------------------------------------------------------

struct Byte {
  // A type of its own keeps the encoding byte apart from int32_t in the variant, so Binary() can
  // write a single byte and WriteText() can leave it out.
  uint8_t value;
};
struct WideString {  // a byte-counted UTF-16 string (binary form; a stream string in the text form)
  // Wrapped in a struct because the variant already holds a plain std::u16string for stream
  // strings, and the two are written differently in the binary form.
  std::u16string text;
};
using Item = std::variant<int32_t, std::u16string, Byte, WideString>;

// Collects the items of one record in stream order and writes them in either form, so a test
// describes a record once. Every adding method returns the record itself, which allows chaining;
// the order of the calls is the order the reader meets the items.
class Record {
 public:
  Record& Int(int32_t v) {
    items_.emplace_back(v);
    return *this;
  }
  Record& Ints(std::initializer_list<int32_t> values) {
    for (int32_t v : values) Int(v);
    return *this;
  }
  Record& Str(std::u16string s) {
    items_.emplace_back(std::move(s));
    return *this;
  }
  Record& ByteItem(uint8_t b) {
    items_.emplace_back(Byte{b});
    return *this;
  }
  Record& Wide(std::u16string s) {
    items_.emplace_back(WideString{std::move(s)});
    return *this;
  }
  // Splices in copies of the other record's items, so nested objects such as colours inside a pen
  // appear inline, without a length or a marker around them.
  Record& Add(const Record& other) {
    items_.insert(items_.end(), other.items_.begin(), other.items_.end());
    return *this;
  }

  std::string Binary() const {
    std::string out;
    // Low byte first. The cast to unsigned by the callers keeps the bit pattern of negative
    // numbers: a height of -14 goes out as F2 FF FF FF.
    auto le = [&](uint32_t u) {
      for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((u >> shift) & 0xFF));
    };
    for (const Item& item : items_) {
      if (const auto* v = std::get_if<int32_t>(&item)) {
        le(static_cast<uint32_t>(*v));
      } else if (const auto* s = std::get_if<std::u16string>(&item)) {
        // The stored length includes the closing zero: "Label" is written as 6, five characters
        // and a zero byte.
        le(static_cast<uint32_t>(s->size() + 1));
        for (char16_t ch : *s) out.push_back(static_cast<char>(ch));  // ASCII in these tests
        out.push_back('\0');
      } else if (const auto* b = std::get_if<Byte>(&item)) {
        out.push_back(static_cast<char>(b->value));
      } else {
        const auto& w = std::get<WideString>(item);
        // Here the length is in bytes, two per UTF-16 unit, and there is no closing zero: ten
        // units are announced as 20. A reader that took this for a character count would run into
        // the items that follow.
        le(static_cast<uint32_t>(w.text.size() * 2));
        for (char16_t ch : w.text) {
          out.push_back(static_cast<char>(ch & 0xFF));
          out.push_back(static_cast<char>(ch >> 8));
        }
      }
    }
    return out;
  }

  // Writes the same items through the project's own writer. The writer is local, so it is gone
  // before the caller opens the file for reading.
  void WriteText(const std::u16string& path) const {
    CProjectFileWriter writer(path, kOpenWrite | kOpenCreateAlways, 3);
    for (const Item& item : items_) {
      if (const auto* v = std::get_if<int32_t>(&item)) writer.WriteInt(*v);
      else if (const auto* s = std::get_if<std::u16string>(&item)) writer.WriteString(*s);
      else if (const auto* w = std::get_if<WideString>(&item)) writer.WriteString(w->text);
      // the text form has no encoding byte
    }
  }

 private:
  std::vector<Item> items_;
};

// The start of a text record. left and top come back as the text's anchor and id as its object id;
// the other numbers are fixed filler that the tests do not look at.
Record Drawable(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t id) {
  return Record().Ints({7, 7, 0, left, top, 7, 0, right, bottom, 9, id});
}
// Blue goes out before green, unlike the order of the parameters. Color(0, 255, 0) ends in 0, 0,
// 255, 0 and is read back as 0x0000FF00, which is green.
Record Color(int32_t r, int32_t g, int32_t b) { return Record().Ints({10004, 1, 1, r, b, g, 0}); }
// The line colour comes first, then a white second colour; the width is the second of the four
// closing numbers.
Record Pen(int32_t width, const Record& line) {
  return Record().Ints({10005, 301}).Add(line).Add(Color(255, 255, 255)).Ints({0, width, 1, 1});
}
// The fill colour comes first and is the one read back through GetForeColor(); the style closes
// the record.
Record Brush(int32_t style, const Record& fill) {
  return Record().Ints({10007, 301}).Add(fill).Add(Color(255, 255, 255)).Int(style);
}
// Two colours, then a block of numbers with the height in second place, then the face name as the
// last item.
Record FontEx(const std::u16string& face, int32_t height) {
  Record r;
  r.Ints({10201, 1, 0, 1, 1, 0}).Add(Color(0, 0, 0)).Add(Color(255, 255, 255)).Int(11);
  r.Ints({1, height, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0}).Str(face);
  return r;
}

// Read() writes this number right behind the record. Getting it back shows that the reader took
// neither too few nor too many items.
constexpr int32_t kSentinel = 515151;

// Each test runs twice: with the parameter true the records are read from the binary form, with
// false from the text form.
class TextReadTest : public ::testing::TestWithParam<bool> {
 protected:
  // The factory list and the last read failure are shared by the whole process, so they are
  // cleared before the one factory is registered; otherwise an earlier test could decide what is
  // created here or what error is reported.
  void SetUp() override {
    ClearObjectFactories();
    RegisterObjectFactory(&CreateNewerGraphicObject);
    ClearObjectReadFailure();
    platform::clearDialogLog();
  }
  void TearDown() override {
    ClearObjectFactories();
    ClearObjectReadFailure();
  }
  bool Binary() const { return GetParam(); }

  // Reads one text object; the record must end exactly before the sentinel.
  std::unique_ptr<CTextObject> Read(const Record& record, bool expectSentinel = true) {
    // The type id stands in front because CreateFromStream() picks the class to build from it.
    Record items = Record().Int(type_id::kText).Add(record).Int(kSentinel);
    if (Binary()) {
      // The stream is a temporary that dies at the end of this statement, so the data is flushed
      // and the file closed before CProjectFile opens it.
      std::ofstream(panel_.root() / "T.bin", std::ios::binary | std::ios::trunc) << items.Binary();
    } else {
      items.WriteText(u"\\T.txt");
    }
    // The file just written under the panel's root, now named by a panel path that starts with a
    // backslash.
    CProjectFile file(Binary() ? u"\\T.bin" : u"\\T.txt");
    EXPECT_TRUE(file.IsOpen());
    std::unique_ptr<CGraphicItem> item(CGraphicObjectFactory::CreateFromStream(file));
    auto* text = dynamic_cast<CTextObject*>(item.get());
    EXPECT_NE(text, nullptr);
    if (text != nullptr && expectSentinel) {
      int32_t next = 0;
      file.ReadInt(next);
      EXPECT_EQ(next, kSentinel) << "the record was not consumed exactly";
    }
    // Ownership moves from item to the returned pointer. Without the release both would delete the
    // same object.
    item.release();
    return std::unique_ptr<CTextObject>(text);
  }

  qztest::TempPanel panel_;
};

// Behind the text a version 300 record has only the font flag; at 0 no font follows and the
// default font is used. Alignment and boxing are not stored and stay 0. The capacity is the length
// plus 11, which covers the closing zero and ten spare characters.
TEST_P(TextReadTest, Version300ReadsTheHeadOnly) {
  auto t = Read(Drawable(10, 20, 110, 40, 5).Int(300).Str(u"Label").Int(0));
  ASSERT_TRUE(t);
  EXPECT_EQ(std::u16string(t->GetText()), u"Label");
  EXPECT_EQ(t->GetCapacity(), 5 + 11);
  EXPECT_EQ(t->GetRecordVersion(), 300);
  EXPECT_EQ(t->GetObjectId(), 5);
  EXPECT_TRUE(IsDefaultFont(t->GetFont()));
  EXPECT_EQ(t->GetAnchor(), CGraphicPoint(10, 20));
  EXPECT_EQ(t->GetAlignment(), 0);
  EXPECT_EQ(t->IsBoxed(), 0);
}

// Version 301 has no alignment yet: the boxed flag follows directly behind the font. The font flag
// is 1 here, so a full font record stands between the text and the flags.
TEST_P(TextReadTest, OldFrameOfVersion301) {
  // Boxed with a rounded frame, insets given, then brush and pen.
  Record r = Drawable(10, 20, 110, 60, 1).Int(301).Str(u"Boxed").Int(1).Add(FontEx(u"Tahoma", -14));
  r.Int(1 /* boxed */).Int(1 /* frame */).Int(1 /* rounded */).Int(1 /* insets given */);
  r.Ints({12, 25, 100, 55});
  r.Add(Brush(1, Color(0, 255, 0))).Add(Pen(3, Color(255, 0, 0)));
  auto t = Read(r);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->IsBoxed(), 1);
  EXPECT_EQ(t->HasFrame(), 1);
  EXPECT_EQ(t->HasRoundedFrame(), 1);
  EXPECT_EQ(t->HasFrameInsets(), 1);
  const int32_t* insets = t->GetFrameInsets();
  // Distances from the rectangle (10, 20, 110, 60), not the stored coordinates: 12 - 10 = 2, 110 -
  // 100 = 10 and 60 - 55 = 5. The second value, 6, is one more than 25 - 20.
  EXPECT_EQ((std::vector<int32_t>{insets[0], insets[1], insets[2], insets[3]}), (std::vector<int32_t>{2, 6, 10, 5}));
  ASSERT_NE(t->GetFramePen(), nullptr);
  EXPECT_EQ(t->GetFramePen()->GetWidth(), 3);
  ASSERT_NE(t->GetFrameBrush(), nullptr);
  EXPECT_EQ(t->GetFrameBrush()->GetForeColor()->GetColorRef(), 0x0000FF00u);
  EXPECT_EQ(t->GetBaseFontRecord().faceNameString(), u"Tahoma");
  EXPECT_EQ(t->GetBaseFontRecord().height, -14);
}

// Each version adds numbers to the end of the one before, and boxed texts carry an extra reserved
// word from 303 on. The tail {1, 1, 3, 0, 50, 60, 1} of version 305 reads as alignment 1, boxed,
// reserved 3, date-time word 0, box 50 x 60, vertical 1.
TEST_P(TextReadTest, EveryVersionStep) {
  struct Case {
    int32_t version;
    Record tail;  // after the font flag
    int32_t alignment, boxed, reserved, word, boxWidth, boxHeight, vertical;
    std::vector<int32_t> insets;
  };
  const Case cases[] = {
      // 302, boxed, no frame: the insets take the rectangle.
      {302, Record().Ints({4, 1, 0}), 4, 1, 0, 0, 0, 0, 0, {10, 20, 110, 60}},
      // 303, boxed: insets = rectangle, reserved, date-time word.
      {303, Record().Ints({5, 1, 77, 0x2878}), 5, 1, 77, 0x2878, 0, 0, 0, {10, 20, 110, 60}},
      // 303, not boxed: no reserved word.
      {303, Record().Ints({2, 0, 0x0478}), 2, 0, 0, 0x0478, 0, 0, 0, {0, 0, 0, 0}},
      // 304: box size.
      {304, Record().Ints({8, 0, 0, 90, 30}), 8, 0, 0, 0, 90, 30, 0, {0, 0, 0, 0}},
      // 305: vertical.
      {305, Record().Ints({1, 1, 3, 0, 50, 60, 1}), 1, 1, 3, 0, 50, 60, 1, {10, 20, 110, 60}},
      // 306: one more word, read and dropped.
      {306, Record().Ints({0, 0, 0, 11, 12, 0, 999}), 0, 0, 0, 0, 11, 12, 0, {0, 0, 0, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.version);
    auto t = Read(Drawable(10, 20, 110, 60, 3).Int(k.version).Str(u"AB").Int(0).Add(k.tail));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->GetAlignment(), k.alignment);
    EXPECT_EQ(t->IsBoxed(), k.boxed);
    EXPECT_EQ(t->GetReserved(), k.reserved);
    EXPECT_EQ(t->GetDateTimeWord(), k.word);
    EXPECT_EQ(t->GetBoxWidth(), k.boxWidth);
    EXPECT_EQ(t->GetBoxHeight(), k.boxHeight);
    EXPECT_EQ(t->IsVertical(), k.vertical);
    // The text with a carriage return between its characters exists only for vertical texts; for
    // the others it is empty.
    EXPECT_EQ(t->GetVerticalText(), k.vertical ? std::u16string(u"A\rB") : std::u16string());
    const int32_t* insets = t->GetFrameInsets();
    EXPECT_EQ((std::vector<int32_t>{insets[0], insets[1], insets[2], insets[3]}), k.insets);
    EXPECT_EQ(t->GetAnchor(), CGraphicPoint(10, 20));
  }
}

// Version 307 puts an encoding byte in front of the text. The numbers behind the text are the font
// flag followed by the same seven that version 306 has for an unboxed text, with 5 as the dropped
// last word.
TEST_P(TextReadTest, Version307TextEncodings) {
  // Encoding 0: a stream string.
  auto plain = Read(Drawable(0, 0, 50, 20, 1).Int(307).ByteItem(0).Str(u"Plain").Ints({0, 0, 0, 0, 0, 0, 0, 5}));
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::u16string(plain->GetText()), u"Plain");
  if (!Binary()) return;  // the text form has neither the byte nor byte-counted strings
  // Encoding 1: a byte-counted UTF-16 string.
  const std::u16string wide = u"\u00c4rger \u20ac \u65e5\u672c";
  auto utf16 = Read(Drawable(0, 0, 50, 20, 1).Int(307).ByteItem(1).Wide(wide).Ints({0, 0, 0, 0, 0, 0, 0, 5}));
  ASSERT_TRUE(utf16);
  EXPECT_EQ(std::u16string(utf16->GetText()), wide);
  // Capacity counts UTF-16 units, not bytes: ten units give 21, although 20 bytes were stored.
  EXPECT_EQ(utf16->GetCapacity(), static_cast<int32_t>(wide.size()) + 11);
  // Encoding 2: the record ends after the byte; the text stays as it was (none).
  Record unknown = Drawable(0, 0, 50, 20, 1).Int(307).ByteItem(2);
  // Read() still checks the sentinel, so this also shows that an unknown encoding is no read
  // failure and that nothing behind the byte is consumed.
  auto stopped = Read(unknown);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->GetText(), nullptr);
  EXPECT_EQ(stopped->GetRecordVersion(), 307);
}

TEST_P(TextReadTest, DamagedRecordsFailTheRead) {
  // A frame brush that is not a brush.
  Record wrong = Drawable(0, 0, 50, 20, 1).Int(301).Str(u"x").Int(0).Ints({1, 1, 0, 0});
  wrong.Add(Color(1, 2, 3)).Add(Pen(1, Color(0, 0, 0)));
  Record items = Record().Int(type_id::kText).Add(wrong);
  if (Binary()) std::ofstream(panel_.root() / "W.bin", std::ios::binary) << items.Binary();
  else items.WriteText(u"\\W.txt");
  CProjectFile file(Binary() ? u"\\W.bin" : u"\\W.txt");
  std::unique_ptr<CGraphicItem> item(CGraphicObjectFactory::CreateFromStream(file));
  EXPECT_EQ(item, nullptr);
  EXPECT_EQ(LastObjectReadFailure().error, ObjectReadError::kWrongKind);
  // The failure names the text object that was being read, not the colour that was found in the
  // brush's place.
  EXPECT_EQ(LastObjectReadFailure().typeId, type_id::kText);

  // A record cut inside the version-dependent part.
  ClearObjectReadFailure();
  // The record stops after alignment 1 and boxed 1. Being boxed, the text still needs its reserved
  // word, then the date-time word, the box size and the vertical flag, and the file has no more
  // data.
  Record cut = Record().Int(type_id::kText).Add(Drawable(0, 0, 50, 20, 1)).Int(305).Str(u"x").Int(0).Ints({1, 1});
  if (Binary()) std::ofstream(panel_.root() / "C.bin", std::ios::binary) << cut.Binary();
  else cut.WriteText(u"\\C.txt");
  CProjectFile cutFile(Binary() ? u"\\C.bin" : u"\\C.txt");
  std::unique_ptr<CGraphicItem> cutItem(CGraphicObjectFactory::CreateFromStream(cutFile));
  EXPECT_EQ(cutItem, nullptr);
  EXPECT_EQ(LastObjectReadFailure().error, ObjectReadError::kEndsEarly);
}

// Runs the suite once per form and gives each test the suffix Text or Binary, so a failure shows
// which reader is concerned.
INSTANTIATE_TEST_SUITE_P(Forms, TextReadTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Binary" : "Text"; });

// ---- Clocks and calendars -------------------------------------------------------------------------------

class ClockTextTest : public ::testing::Test {
 protected:
  // Text objects take the time from the clock installed here, so the tests choose the moment and
  // do not depend on when they run.
  void SetUp() override { platform::setClock(&clock_); }
  // The installed pointer refers to a member of this fixture and must be withdrawn before the
  // fixture is destroyed.
  void TearDown() override { platform::setClock(nullptr); }
  void At(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute, uint16_t second) {
    platform::SystemTime t;
    t.year = year;
    t.month = month;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    ASSERT_TRUE(clock_.setWallClock(t));
  }
  // Builds a new text for each call. The 24-hour flag stays set once a word has turned it on, so a
  // shared object would spoil the 12-hour cases that follow a 24-hour one.
  std::u16string Format(const char16_t* templateText, int32_t word) {
    CTextObject text(0, 0, templateText, 0);
    text.SetDateTimeWord(word);
    std::u16string out;
    text.FormatDateTime(out);
    return out;
  }
  platform::SimClock clock_;
};

// In these words the lowest hex digit is the number of characters kept and the digit above it
// selects the fields; the short date ignores the cut. With 0x0478 at 15:04:05 the hour becomes 03,
// the minute 04, and the template's own last "00" stays, as only two fields are written.
TEST_F(ClockTextTest, FieldsAreWrittenIntoTheTemplate) {
  struct Case {
    const char16_t* templ;
    int32_t word;
    const char16_t* expected;
  };
  // Every field has a different value, so a mix-up of day and month or of minute and second shows
  // in the result.
  At(2026, 3, 7, 15, 4, 5);
  const Case cases[] = {
      {u"00:00:00", 0x2878, u"15:04:05"},       // 24-hour, all three, cut to 8
      {u"00:00:00", 0x0478, u"03:04:00"},       // 12-hour, first two
      {u"00:00:00", 0x0270, u""},               // low bits 0: cut to nothing
      {u"00:00:00", 0x0278, u"03:00:00"},       // first only
      {u"Time 00:00", 0x284A, u"Time 15:04"},   // the hour after the first blank
      {u"00", 0x281A, u"15"},                   // hour alone
      {u"00", 0x2822, u"04"},                   // minute
      {u"00", 0x2832, u"05"},                   // second
      {u"00:00", 0x2855, u"15:05"},             // hour and second
      {u"00:00", 0x2865, u"04:05"},             // minute and second
      {u"00/00/0000", 0x088A, u"07/03/2026"},   // day month year
      {u"00/00/0000", 0x089A, u"03/07/2026"},   // month day year
      {u"00/00/00", 0x1089A, u"03/07/26"},      // two-digit year
      {u"0000-00-00", 0x08AA, u"2026-03-07"},   // year month day
      {u"00-00-00", 0x108A8, u"26-03-07"},      // two-digit year: month at 3, day at 6
      {u"whatever", 0x08B2, u"3/7/2026"},       // the short date; no cut
      {u"abcdef", 0x08C4, u"abcd"},             // no such kind: only the cut
      {u"00:00:00", 0x0000, u"00:00:00"},       // no word: the text as it is
  };
  for (const Case& k : cases) EXPECT_EQ(Format(k.templ, k.word), k.expected) << std::hex << k.word;
}

// Hours up to 12 stay as they are and later ones lose 12: 13 gives 01 and 23 gives 11. Midnight
// therefore reads 00, not 12.
TEST_F(ClockTextTest, TwelveHourClock) {
  struct Case {
    uint16_t hour;
    const char16_t* expected;
  };
  const Case cases[] = {{0, u"00"}, {9, u"09"}, {12, u"12"}, {13, u"01"}, {23, u"11"}};
  for (const Case& k : cases) {
    At(2026, 1, 1, k.hour, 0, 0);
    EXPECT_EQ(Format(u"00", 0x0212), k.expected) << k.hour;
  }
}

// The length of the text is fixed by the template. Fields are clipped digit by digit, and a cut
// longer than the text does not pad it.
TEST_F(ClockTextTest, DigitsNeverGoPastTheTextsEnd) {
  At(2026, 12, 31, 23, 59, 58);
  // Templates shorter than their fields: only the digits that fall inside are written.
  EXPECT_EQ(Format(u"0", 0x2878), u"2");
  EXPECT_EQ(Format(u"00:0", 0x2878), u"23:5");
  EXPECT_EQ(Format(u"", 0x2878), u"");
  // The year starts at position 6 and has four digits, but only two places are left, so 2026 shows
  // as 20. That is the front of the year, not the two-digit form.
  EXPECT_EQ(Format(u"00/00/00", 0x088F), u"31/12/20");
  EXPECT_EQ(Format(u"AM 0", 0x1448), u"PM 1");
  CTextObject text(0, 0, u"x", 0);
  std::u16string s = u"12";
  // PutNumber() is called directly here and below: the two-character string must come back neither
  // changed nor longer.
  text.PutNumber(s, 2026, 1, 0, kFourDigitYear);
  EXPECT_EQ(s, u"12");
  text.PutNumber(s, 7, 5, 0, kNotYear);
  EXPECT_EQ(s, u"12");
}

// Draw() stores the formatted time as the object's text but formats from the kept template each
// time. Formatting from the last result would start from "PM 01:30" the next morning, with the
// template's A already lost.
TEST_F(ClockTextTest, MorningReadsAmAgainAfterTheAfternoon) {
  CTextObject text(10, 10, u"AM 00:00", 0);
  text.SetDateTimeWord(0x1448);
  // Set on purpose: the first draw has to turn boxing off again for a text with a date-time word.
  text.SetBoxed(1);
  auto canvas = std::make_unique<hmi::testing::RecordingTarget>(200, 60);
  At(2026, 5, 1, 13, 30, 0);
  text.Draw(canvas->Dc());
  EXPECT_EQ(std::u16string(text.GetText()), u"PM 01:30");
  EXPECT_EQ(text.IsBoxed(), 0) << "a clock is drawn as one line";
  At(2026, 5, 2, 9, 15, 0);
  text.Draw(canvas->Dc());
  EXPECT_EQ(std::u16string(text.GetText()), u"AM 09:15");
  At(2026, 5, 2, 12, 0, 0);
  text.Draw(canvas->Dc());
  EXPECT_EQ(std::u16string(text.GetText()), u"PM 12:00");
  EXPECT_EQ(text.GetTemplate(), u"AM 00:00");
  // A new text from the animation is the new template.
  text.SetText(u"A 00:00");
  At(2026, 5, 2, 8, 1, 0);
  text.Draw(canvas->Dc());
  EXPECT_EQ(std::u16string(text.GetText()), u"A 08:01");
}

// The flag belongs to the object, not to the current word: formatting with 0x2212 sets it, and it
// outlasts the change to another word.
TEST_F(ClockTextTest, TwentyFourHourWordSetsTheFlagForGood) {
  At(2026, 1, 1, 18, 0, 0);
  CTextObject text(0, 0, u"00", 0);
  EXPECT_EQ(text.Is24HourClock(), 0);
  text.SetDateTimeWord(0x2212);
  std::u16string out;
  text.FormatDateTime(out);
  EXPECT_EQ(out, u"18");
  EXPECT_EQ(text.Is24HourClock(), 1);
  // By itself this word gives the 12-hour form, so a new text would show 06 here.
  text.SetDateTimeWord(0x0212);
  text.FormatDateTime(out);
  EXPECT_EQ(out, u"18") << "the 24-hour flag is never cleared";
}

// ---- Drawing --------------------------------------------------------------------------------------------

constexpr platform::ColorRef kWhite = platform::rgb(255, 255, 255);

// A fixed-width face, so that a test can size a box in characters: six characters are exactly six
// times the width of one.
platform::LogFont MonoFont() {
  platform::LogFont lf;
  lf.height = -16;
  lf.weight = 400;
  lf.setFaceName(u"DejaVu Sans Mono");
  return lf;
}

// A newer font over `lf` with black text on a transparent background.
std::unique_ptr<CGraphicFontEx> MakeFont(const platform::LogFont& lf) {
  auto font = std::make_unique<CGraphicFontEx>();
  font->SetLogFont(lf);
  return font;
}

// Counts the pixels that differ. It walks the size of the first target, so both must be equally
// large; the compared pictures here are all 300 x 120.
int Differences(const hmi::testing::RecordingTarget& a, const hmi::testing::RecordingTarget& b) {
  int count = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x) count += a.Pixel(x, y) != b.Pixel(x, y) ? 1 : 0;
  return count;
}

// The picture of `text` drawn at (x, y) in `lf`, clipped to `clip`, black on transparent.
std::unique_ptr<hmi::testing::RecordingTarget> Expected(const platform::LogFont& lf, int x, int y,
                                                        const platform::Rect& clip, std::u16string_view text) {
  // Draws through the platform layer alone, without a text object, which makes the picture an
  // independent reference for the pixel comparison.
  auto picture = std::make_unique<hmi::testing::RecordingTarget>(300, 120);
  platform::DeviceContext& dc = picture->Dc();
  dc.selectFont(platform::Font::create(lf));
  dc.setBkMode(platform::BkMode::Transparent);
  dc.setTextColor(platform::rgb(0, 0, 0));
  dc.extTextOut(x, y, platform::kTextOutClipped, &clip, text);
  return picture;
}

TEST(TextDrawTest, OneLinePlacedByAlignment) {
  const platform::LogFont lf = MonoFont();
  // Nothing is drawn here. The picture serves as a device context with the font selected, so that
  // text can be measured in it.
  auto measure = Expected(lf, 0, 0, {0, 0, 0, 0}, u"");
  const platform::Size one = measure->Dc().textExtent(u"WWWW");
  // The box is (20, 30)-(140, 70): 120 x 40.
  const int w = 120, h = 40;
  struct Case {
    int alignment;
    const char16_t* text;
  };
  // The alignment is row * 3 + column: the column is left, centre or right, the row top, middle or
  // bottom. 5 is thus row 1, column 2: right side, middle height.
  const Case cases[] = {{0, u"WWWW"}, {1, u"WWWW"}, {2, u"WWWW"}, {3, u"WWWW"}, {4, u"WWWW"},
                        {5, u"WWWW"}, {6, u"WWWW"}, {7, u"WWWW"}, {8, u"WWWW"},
                        // Wider than the box: 1 and 2 still move (left of the anchor), 4, 5, 7, 8 do not.
                        {1, u"WWWWWWWWWWWWWWWWWW"}, {4, u"WWWWWWWWWWWWWWWWWW"}, {2, u"WWWWWWWWWWWWWWWWWW"},
                        {8, u"WWWWWWWWWWWWWWWWWW"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.alignment << " " << platform::toUtf8(k.text));
    CTextObject text(20, 30, k.text, 1);
    text.SetRect(20, 30, 140, 70);
    text.SetAlignment(k.alignment);
    auto font = MakeFont(lf);
    text.SetFont(font.get());
    hmi::testing::RecordingTarget drawn(300, 120);
    text.Draw(drawn.Dc());

    const std::u16string_view s(k.text);
    const int tw = measure->Dc().textExtent(s).cx;
    const int th = one.cy;
    int x = 20, y = 30;
    const int column = k.alignment % 3, row = k.alignment / 3;
    // In the top row the offset applies even when it is negative. A text 180 wide in the 120 wide
    // box gives (120 - 180 + 1) / 2 = -29, so it starts at x = -9 and both ends are clipped.
    if (k.alignment == 1) x += (w - tw + 1) / 2;
    if (k.alignment == 2) x += w - tw - 1;
    // In the lower rows a text that does not fit stays at the left edge. One that fits is centred
    // with rounding up, or ends one pixel before the right edge: at width 40, x is 20 + 40 = 60 or
    // 20 + 79 = 99.
    if (tw < w && (k.alignment == 4 || k.alignment == 7)) x += (w - tw + 1) / 2;
    if (tw < w && (k.alignment == 5 || k.alignment == 8)) x += w - tw - 1;
    // The same rule downwards: a line is moved only if it is lower than the box, and the bottom
    // row also leaves one pixel free.
    if (th < h && row == 1) y += (h - th + 1) / 2;
    if (th < h && row == 2) y += h - th - 1;
    (void)column;
    auto expected = Expected(lf, x, y, {20, 30, 140, 70}, s);
    EXPECT_GT(drawn.CountPixels(kWhite), 0);
    EXPECT_NE(drawn.InkBounds(), platform::Rect{});
    EXPECT_EQ(Differences(drawn, *expected), 0);
    // Everything stays inside the object's box.
    const platform::Rect ink = drawn.InkBounds();
    EXPECT_GE(ink.left, 20);
    EXPECT_GE(ink.top, 30);
    EXPECT_LE(ink.right, 140);
    EXPECT_LE(ink.bottom, 70);
  }
}

// Reads one text object from the binary form of `record` (type id included).
std::unique_ptr<CTextObject> ReadBinaryText(const qztest::TempPanel& panel, const Record& record) {
  // These tests have no fixture to set up the factories, so the helper registers the one it needs
  // and clears the list again before returning.
  ClearObjectFactories();
  RegisterObjectFactory(&CreateNewerGraphicObject);
  std::ofstream(panel.root() / "R.bin", std::ios::binary | std::ios::trunc) << record.Binary();
  CProjectFile file(u"\\R.bin");
  std::unique_ptr<CGraphicItem> item(CGraphicObjectFactory::CreateFromStream(file));
  ClearObjectFactories();
  auto* text = dynamic_cast<CTextObject*>(item.get());
  // Released only when the cast worked. Otherwise item still owns what was read, deletes it, and
  // the caller gets null.
  if (text != nullptr) item.release();
  return std::unique_ptr<CTextObject>(text);
}

// Up to version 303 the text is aligned in its rectangle, here 180 x 70; from 304 on the stored
// box size counts, measured from the anchor, and also limits the clipping: 20 + 60 = 80 and 30 +
// 30 = 60.
TEST(TextDrawTest, RecordsFrom304PlaceInTheBoxSize) {
  qztest::TempPanel panel;
  const platform::LogFont lf = MonoFont();
  auto measure = Expected(lf, 0, 0, {0, 0, 0, 0}, u"");
  const platform::Size size = measure->Dc().textExtent(u"Ab");
  // Rectangle (20, 30)-(200, 100), box 60 x 30 from the anchor, alignment 8 (bottom right).
  struct Case {
    int32_t version;
    int w, h;
    platform::Rect clip;
  };
  const Case cases[] = {{303, 180, 70, {20, 30, 200, 100}}, {304, 60, 30, {20, 30, 80, 60}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.version);
    Record r = Record().Int(type_id::kText).Add(Drawable(20, 30, 200, 100, 1)).Int(k.version).Str(u"Ab").Int(1);
    // Behind the font: alignment 8, not boxed, no date-time word. Boxed would send the text
    // through the layout, and a date-time word would turn it into a clock.
    r.Add(FontEx(u"DejaVu Sans Mono", -16)).Int(8).Int(0).Int(0);
    if (k.version > 303) r.Ints({60, 30});
    auto text = ReadBinaryText(panel, r);
    ASSERT_TRUE(text);
    hmi::testing::RecordingTarget drawn(300, 120);
    text->Draw(drawn.Dc());
    // Bottom right, one pixel short of both edges. Only the box size differs between the two
    // cases, so the wrong choice of box moves the text by 120 and 40 pixels.
    auto expected = Expected(lf, 20 + k.w - size.cx - 1, 30 + k.h - size.cy - 1, k.clip, u"Ab");
    EXPECT_NE(drawn.InkBounds(), platform::Rect{});
    EXPECT_EQ(Differences(drawn, *expected), 0);
  }
}

// The context gets odd colours before the draw, so that a colour left behind or reset to a default
// is noticed afterwards.
TEST(TextDrawTest, OpaqueBackgroundAndTheContextRestored) {
  auto font = MakeFont(MonoFont());
  const CGraphicColor red(255, 0, 0), green(0, 255, 0);
  font->SetTextColor(&red);
  font->SetBackColor(&green);
  font->SetBackMode(2);
  CTextObject text(10, 10, u"Opaque", 1);
  text.SetRect(10, 10, 150, 40);
  text.SetFont(font.get());
  hmi::testing::RecordingTarget drawn(200, 60);
  platform::DeviceContext& dc = drawn.Dc();
  // Kept for comparison by pointer: after the draw the same font object must be selected again,
  // not just an equal one.
  const platform::FontPtr before = dc.font();
  dc.setTextColor(platform::rgb(1, 2, 3));
  dc.setBkColor(platform::rgb(4, 5, 6));
  dc.setBkMode(platform::BkMode::Transparent);
  text.Draw(dc);
  EXPECT_GT(drawn.CountPixels(platform::rgb(0, 255, 0)), 0) << "the background behind the text";
  EXPECT_GT(drawn.CountPixels(platform::rgb(255, 0, 0)), 0) << "the text colour";
  EXPECT_EQ(dc.textColor(), platform::rgb(1, 2, 3));
  EXPECT_EQ(dc.bkColor(), platform::rgb(4, 5, 6));
  EXPECT_EQ(dc.bkMode(), platform::BkMode::Transparent);
  EXPECT_EQ(dc.font(), before);
}

TEST(TextDrawTest, HiddenOrEmptyDrawsNothing) {
  hmi::testing::RecordingTarget drawn(100, 50);
  CTextObject empty(5, 5, nullptr, 0);
  empty.Draw(drawn.Dc());
  CTextObject blank(5, 5, u"", 0);
  blank.Draw(drawn.Dc());
  CTextObject hidden(5, 5, u"Hidden", 0);
  hidden.SetRect(5, 5, 90, 40);
  hidden.SetHidden(1);
  hidden.Draw(drawn.Dc());
  EXPECT_EQ(drawn.InkBounds(), platform::Rect{});
  // Showing the same object again proves that the blank picture came from the hidden flag and not
  // from a text that could not draw anyway.
  hidden.SetHidden(0);
  hidden.Draw(drawn.Dc());
  EXPECT_NE(drawn.InkBounds(), platform::Rect{});
}

// Boxed texts are compared pixel by pixel with lines placed by hand; for the vertical text only
// the size of the inked area is checked.
TEST(TextDrawTest, BoxedAndVerticalTextsGoThroughTheLayout) {
  const platform::LogFont lf = MonoFont();
  auto font = MakeFont(lf);
  auto measure = Expected(lf, 0, 0, {0, 0, 0, 0}, u"");
  const platform::TextMetrics tm = measure->Dc().textMetrics();
  const int c = measure->Dc().textExtent(u"a").cx;

  // Boxed: "aaaa bbbb" in a box 6 characters wide wraps into two lines, drawn from the rectangle's top
  // (two pixels higher when the font has internal leading).
  CTextObject boxed(10, 10, u"aaaa bbbb", 1);
  // One pixel wider than six characters, because the layout area ends a pixel before the
  // rectangle's right and bottom edges: the clip below runs to 10 + 6 * c and to 99.
  boxed.SetRect(10, 10, 10 + 6 * c + 1, 100);
  boxed.SetBoxed(1);
  boxed.SetFont(font.get());
  hmi::testing::RecordingTarget drawn(300, 120);
  boxed.Draw(drawn.Dc());
  const int top = tm.internalLeading >= 1 ? 8 : 10;
  auto expected = Expected(lf, 10, top, {10, top, 10 + 6 * c, 99}, u"aaaa");
  const platform::Rect clip{10, top, 10 + 6 * c, 99};
  // The second line goes one font height below the first, into the same context, where the font
  // and colours are still set.
  expected->Dc().extTextOut(10, top + tm.height, platform::kTextOutClipped, &clip, u"bbbb");
  EXPECT_EQ(Differences(drawn, *expected), 0);

  // Vertical: "AB" is stored as A, CR, B and drawn as two lines of one character.
  CTextObject vertical(10, 10, u"AB", 1);
  vertical.SetRect(10, 10, 10 + 2 * c, 100);
  vertical.SetVertical(1);
  vertical.SetBoxed(1);
  vertical.SetFont(font.get());
  EXPECT_EQ(vertical.GetVerticalText(), u"A\rB");
  hmi::testing::RecordingTarget column(300, 120);
  vertical.Draw(column.Dc());
  const platform::Rect ink = column.InkBounds();
  // More than one line high but no wider than one character, give or take a pixel, so the letters
  // must stand below each other.
  EXPECT_GT(ink.bottom - ink.top, tm.height);
  EXPECT_LE(ink.right - ink.left, c + 1);
  // The vertical text follows a new text.
  vertical.SetText(u"XYZ");
  EXPECT_EQ(vertical.GetVerticalText(), u"X\rY\rZ");
}

TEST(TextDrawTest, OldFrameIsDrawnBehindABoxedText) {
  ClearObjectFactories();
  RegisterObjectFactory(&CreateNewerGraphicObject);
  qztest::TempPanel panel;
  // The five numbers added next are alignment 0, boxed, framed, not rounded and no insets given;
  // the brush and the pen follow because the text is framed.
  Record items = Record().Int(type_id::kText).Add(Drawable(10, 10, 90, 50, 1)).Int(302).Str(u"F").Int(0);
  items.Ints({0, 1, 1, 0, 0}).Add(Brush(1, Color(0, 255, 0))).Add(Pen(1, Color(255, 0, 0)));
  std::ofstream(panel.root() / "F.bin", std::ios::binary) << items.Binary();
  CProjectFile file(u"\\F.bin");
  std::unique_ptr<CGraphicItem> item(CGraphicObjectFactory::CreateFromStream(file));
  auto* text = dynamic_cast<CTextObject*>(item.get());
  ASSERT_NE(text, nullptr);
  hmi::testing::RecordingTarget drawn(120, 80);
  text->Draw(drawn.Dc());
  EXPECT_EQ(drawn.Pixel(10, 30), platform::rgb(255, 0, 0)) << "the frame's pen on the left edge";
  // A point near the bottom right corner, far from the single letter at the top left, so the text
  // cannot cover it.
  EXPECT_EQ(drawn.Pixel(80, 45), platform::rgb(0, 255, 0)) << "the frame's brush inside";
  EXPECT_EQ(drawn.Pixel(95, 30), kWhite);
  ClearObjectFactories();
}

// ---- Translation ----------------------------------------------------------------------------------------

std::string LanguageFile(const std::u16string& face, int32_t charSet,
                         const std::vector<std::pair<std::u16string, std::u16string>>& pairs) {
  std::string out;
  auto le = [&](uint32_t u) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((u >> shift) & 0xFF));
  };
  // The length counts characters including the closing zero, and each takes two bytes: "Hello" is
  // announced as 6 and fills 12 bytes. Record's byte-counted strings differ in both points.
  auto str = [&](const std::u16string& s) {
    le(static_cast<uint32_t>(s.size() + 1));
    for (char16_t ch : s + u'\0') {
      out.push_back(static_cast<char>(ch & 0xFF));
      out.push_back(static_cast<char>(ch >> 8));
    }
  };
  // A version number, the face and the character set form the head. The pairs follow up to the end
  // of the file without a count.
  le(300);
  str(face);
  le(static_cast<uint32_t>(charSet));
  for (const auto& [source, translation] : pairs) {
    str(source);
    str(translation);
  }
  return out;
}

// The project folder has to be read before a language can be loaded, since the language file lies
// below it. Translation is switched on explicitly, because its state is shared by the process.
TEST(TextTranslationTest, TranslatedTextInTheLanguagesFace) {
  qztest::TempPanel panel;
  fs::create_directories(panel.root() / "Project" / "Languages");
  std::ofstream(panel.root() / "Project" / "Languages" / "GERMAN.LNG", std::ios::binary)
      << LanguageFile(u"DejaVu Serif", 0, {{u"Hello", u"  Hallo "}});
  ASSERT_TRUE(ReadProjectFolder(u"\\Project"));
  SetTranslationDisabled(0);
  // An empty name means no language, so the text below is set up in its untranslated state.
  ASSERT_EQ(LoadLanguageFile(u""), 1);

  platform::LogFont lf = MonoFont();
  auto font = MakeFont(lf);
  CTextObject text(10, 10, u"Hello", 1);
  text.SetRect(10, 10, 200, 60);
  text.SetFont(font.get());

  // Loaded after the text already has its string and font: an existing object must pick up the
  // change of language on its next draw.
  ASSERT_EQ(LoadLanguageFile(u"german"), 1);
  hmi::testing::RecordingTarget drawn(300, 120);
  text.Draw(drawn.Dc());
  const auto* used = dynamic_cast<const CGraphicFontEx*>(text.GetFont());
  ASSERT_NE(used, nullptr);
  EXPECT_EQ(used->GetLogFont().faceNameString(), u"DejaVu Serif");
  platform::LogFont serif = lf;
  serif.setFaceName(u"DejaVu Serif");
  // The translation is stored as "  Hallo " and drawn without the blanks around it, in the size of
  // the base font but with the language's face.
  EXPECT_EQ(Differences(drawn, *Expected(serif, 10, 10, {10, 10, 200, 60}, u"Hallo")), 0);
  char16_t buffer[4];
  // The size includes the closing zero, so a buffer of 4 takes three characters and the result is
  // cut to "Hal".
  text.GetDisplayText(buffer, 4);
  EXPECT_EQ(std::u16string(buffer), u"Hal");
  EXPECT_EQ(text.GetTranslatedLength(), 5);

  // Without a language the text and the base face come back.
  ASSERT_EQ(LoadLanguageFile(u""), 1);
  hmi::testing::RecordingTarget again(300, 120);
  text.Draw(again.Dc());
  // Reads through the pointer taken before the switch: the text keeps its font object and changes
  // the face in place.
  EXPECT_EQ(used->GetLogFont().faceNameString(), u"DejaVu Sans Mono");
  EXPECT_EQ(Differences(again, *Expected(lf, 10, 10, {10, 10, 200, 60}, u"Hello")), 0);
  FreePaths();
}

// ---- Text, lines, copies, invalidation ------------------------------------------------------------------

TEST(TextObjectTest, SetTextGrowsTheBufferOnlyWhenNeeded) {
  CTextObject text(0, 0, u"abc", 0);
  EXPECT_EQ(text.GetCapacity(), 14);
  text.SetText(u"abcdefghijklm");  // 13 + 1 = 14 fits
  EXPECT_EQ(text.GetCapacity(), 14);
  text.SetText(u"abcdefghijklmn");  // 15 does not
  EXPECT_EQ(text.GetCapacity(), 25);
  // The argument points into the object's own buffer, so the text must not be freed or cleared
  // before it has been copied.
  text.SetText(text.GetText());  // its own buffer
  EXPECT_EQ(std::u16string(text.GetText()), u"abcdefghijklmn");
  text.SetText(nullptr);
  EXPECT_EQ(text.GetText(), nullptr);
  EXPECT_EQ(text.GetCapacity(), 0);
  // Starts with a letter, so the zero found afterwards must have been written by GetDisplayText(),
  // which gives an empty string for a null text.
  char16_t buffer[8] = {u'x'};
  text.GetDisplayText(buffer, 8);
  EXPECT_EQ(buffer[0], 0);
}

// The carriage return and line feed together end one line, so two objects result, not three. The
// text's font goes to the group, while the lines themselves carry the default font.
TEST(TextObjectTest, SplitLinesMakesOneObjectPerLine) {
  auto font = std::make_unique<CGraphicFont>();
  font->SetHeight(18);
  CTextObject text(15, 25, u"first\r\nsecond", 0);
  text.SetFont(font.get());
  CGroupObject group(0);
  text.SplitLines(group);
  ASSERT_EQ(group.GetCount(), 2);
  auto* first = dynamic_cast<CTextObject*>(group.GetAt(0));
  auto* second = dynamic_cast<CTextObject*>(group.GetAt(1));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(std::u16string(first->GetText()), u"first");
  EXPECT_EQ(std::u16string(second->GetText()), u"second");
  EXPECT_EQ(first->GetTopLeftPoint(), CGraphicPoint(15, 25));
  // A line step is the font height plus a sixth of it: 18 + 18 / 6 = 21, so the second line starts
  // at 25 + 21 = 46.
  EXPECT_EQ(second->GetTopLeftPoint(), CGraphicPoint(15, 25 + 18 + 3));
  EXPECT_TRUE(IsDefaultFont(first->GetFont()));
  EXPECT_EQ(group.GetFont()->GetHeight(), 18);
  CGraphicPoint next;
  second->GetNextLinePosition(next);
  // Goes on from the second line's top at 46, but steps by the default font, since that is the
  // font the split line has, not the 18 of the original text.
  EXPECT_EQ(next, CGraphicPoint(15, 46 + GetDefaultFont()->GetHeight() + GetDefaultFont()->GetHeight() / 6));
}

// The date-time word, the vertical flag and the box size are given non-zero values in the source,
// so the zeros in the copy show that Clone() leaves them out.
TEST(TextObjectTest, CopiesTakeTheTextAndFrameButNotTheClock) {
  CTextObject source(5, 6, u"Copy me", 0);
  source.SetRect(5, 6, 50, 30);
  source.SetAlignment(7);
  source.SetBoxed(1);
  source.SetDateTimeWord(0x2878);
  source.SetVertical(1);
  source.SetBoxSize(40, 20);
  std::unique_ptr<CGraphicItem> item(source.Clone());
  auto* copy = dynamic_cast<CTextObject*>(item.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::u16string(copy->GetText()), u"Copy me");
  EXPECT_EQ(copy->GetAlignment(), 7);
  EXPECT_EQ(copy->IsBoxed(), 1);
  EXPECT_EQ(copy->GetAnchor(), CGraphicPoint(5, 6));
  EXPECT_EQ(copy->GetDateTimeWord(), 0);
  EXPECT_EQ(copy->IsVertical(), 0);
  EXPECT_EQ(copy->GetBoxWidth(), 0);
  EXPECT_TRUE(IsDefaultPen(copy->GetFramePen()));
  // The copy has a font object of its own, neither the shared default nor the source's, so
  // changing one text's font does not touch the other.
  EXPECT_FALSE(IsDefaultFont(copy->GetFont()));
  EXPECT_NE(copy->GetFont(), source.GetFont());

  CGraphicPoint delta(10, -2);
  copy->SetAnchorX(30);
  // The anchor was just moved to x = 30, away from the corner at 5. The result is 5 + 10 = 15 and
  // 6 - 2 = 4, taken from the rectangle; the old anchor would have given 40.
  copy->OffsetBy(&delta);
  EXPECT_EQ(copy->GetAnchor(), CGraphicPoint(15, 4)) << "a move puts the anchor on the top-left corner";
}

// The font must be selected when the bounds cannot be taken from the rectangle as it stands: with
// the shared default font, with a rectangle that is only a point, or after the font was copied.
TEST(TextObjectTest, InvalidateSelectsTheFontWhenTheBoundsNeedIt) {
  struct Case {
    const char* name;
    bool ownFont;
    bool pointRect;
    bool copiedFont;
    int32_t expected;
  };
  const Case cases[] = {{"shared default font", false, false, false, 1},
                        {"point rectangle", true, true, false, 1},
                        {"copied font", true, false, true, 1},
                        {"own font and a box", true, false, false, 0}};
  for (const Case& k : cases) {
    // A last argument of 1 leaves the text on the shared default font; 0 gives it a font of its
    // own.
    CTextObject text(10, 10, u"x", k.ownFont ? 0 : 1);
    if (!k.pointRect) text.SetRect(10, 10, 60, 30);
    // Copying into the text's own font is enough to make the selection necessary again, even
    // though the text has a real box.
    if (k.copiedFont) {
      CGraphicFont other;
      text.GetFont()->CopyFrom(&other);
    }
    EXPECT_EQ(text.NeedsFontSelected(), k.expected) << k.name;
    hmi::testing::RecordingCanvas canvas(200, 100);
    text.Invalidate(&canvas.set);
    // Without a canvas set the call must simply return; it adds nothing to the log read next.
    text.Invalidate(nullptr);
    const std::string log = canvas.set.Log();
    // The shared default font is the exception: the object reports that it needs the font, yet no
    // selection appears in the log.
    EXPECT_EQ(log.find("font(") != std::string::npos, k.expected == 1 && k.ownFont) << k.name << ": " << log;
    EXPECT_NE(log.find("invalidate("), std::string::npos) << k.name;
  }
}

// Covers both entry points, Render() and RenderShape(). The target is cleared in between, so the
// second check sees only what the hidden text leaves.
TEST(TextObjectTest, RenderDrawsOnTheSetsDeviceContext) {
  hmi::testing::RecordingCanvas canvas(200, 100);
  CTextObject text(10, 10, u"Render", 0);
  text.SetRect(10, 10, 150, 40);
  text.Render(&canvas.set, nullptr);
  EXPECT_NE(canvas.target.InkBounds(), platform::Rect{});
  canvas.target.Clear();
  text.SetHidden(1);
  text.RenderShape(&canvas.set, nullptr);
  EXPECT_EQ(canvas.target.InkBounds(), platform::Rect{});
  // Neither entry point may touch a missing canvas set. There is nothing to compare; coming back
  // from the calls is the test.
  text.Render(nullptr, nullptr);
  text.RenderShape(nullptr, nullptr);
}

}  // namespace text_object_test
