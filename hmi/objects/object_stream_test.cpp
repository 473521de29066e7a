// Object streams: the records of the model's classes in both stream forms, the type-id dispatch and the
// factory table, and reads that fail as a whole (unknown types, damaged and cut-off records, counts the file
// cannot hold, objects of the wrong kind).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "hmi/base/project_file.h"
#include "hmi/objects/graphic_array.h"
#include "hmi/objects/graphic_brush.h"
#include "hmi/objects/graphic_color.h"
#include "hmi/objects/graphic_font.h"
#include "hmi/objects/graphic_pen.h"
#include "hmi/objects/group_object.h"
#include "hmi/objects/model_testing.h"
#include "hmi/objects/object_factory.h"
#include "platform/controls/responder.h"
#include "platform/testing/test_support.h"

namespace object_stream_test {

using namespace hmi;
using namespace hmi::model_testing;

// Feeds hand-made records to the object factory and checks both the objects built and the way
// reads fail. The tests put records together as lists of numbers, Open writes them to a temporary
// panel as text and as binary, and the test parameter chooses the form that is read. Intact
// records mostly go through ReadOne, which places this number behind the record to prove that the
// reader stops exactly at its end. The factory table, the last failure, the message count and the
// dialog log are shared between tests, so the fixture clears them or measures from a starting
// value.
constexpr int32_t kSentinel = 424242;

// The parameter is true for the binary form and false for the text form; the same expectations
// hold for both.
class ObjectStreamTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ClearObjectFactories();
    RegisterObjectFactory(&CreateNewerGraphicObject);
    ClearObjectReadFailure();
    platform::clearDialogLog();
    // The message counter is not reset, so its value at the start is remembered and Messages
    // reports the difference.
    baseMessages_ = ObjectReadFailureMessages();
  }
  void TearDown() override {
    ClearObjectFactories();
    ClearObjectReadFailure();
  }
  bool Binary() const { return GetParam(); }

  // Writes the items in both forms and opens the form under test.
  std::unique_ptr<CProjectFile> Open(const Items& items) {
    // The file names are the same on each call, so a second Open in a test replaces the files of
    // the first; finish with the earlier stream before that.
    items.WriteBoth(panel_.root(), "S");
    SaveSeed();
    return std::make_unique<CProjectFile>(Binary() ? u"\\S.bin" : u"\\S.txt");
  }
  // Reads one object; with `sentinel` the record is followed by kSentinel, which must come next.
  std::unique_ptr<CGraphicItem> ReadOne(const Items& record, bool sentinel = true) {
    // Works on a copy, so the caller's record stays without the sentinel and can be read again.
    Items items = record;
    if (sentinel) items.Add(kSentinel);
    auto stream = Open(items);
    std::unique_ptr<CGraphicItem> item(CGraphicObjectFactory::CreateFromStream(*stream));
    // After a failed read the position is somewhere inside the record, so the sentinel is looked
    // for only when an object came back. A reader that takes one number too few would find the
    // record's last value here instead.
    if (item && sentinel) {
      int32_t next = 0;
      stream->ReadInt(next);
      EXPECT_EQ(next, kSentinel) << "the record was not consumed exactly";
    }
    return item;
  }
  // With QZ_OBJECT_STREAM_SEEDS naming a folder, the stream of the form under test is kept there as a seed
  // of the stream reader's fuzz target (first byte: the form).
  void SaveSeed() {
    const char* folder = std::getenv("QZ_OBJECT_STREAM_SEEDS");
    if (folder == nullptr) return;
    std::ifstream in(panel_.root() / (Binary() ? "S.bin" : "S.txt"), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fuzz target looks at bit 0 of the first byte, so 1 marks binary and 0 text. The string
    // is built from a count and a character because a literal holding just a zero byte would count
    // as empty.
    const std::string seed = std::string(1, Binary() ? '\x01' : '\x00') + content;
    // Named by a hash of the content, so repeated runs overwrite the same seed instead of piling
    // up copies.
    const std::string name = std::string(Binary() ? "bin-" : "txt-") + std::to_string(std::hash<std::string>{}(seed));
    std::ofstream(std::filesystem::path(folder) / name, std::ios::binary) << seed;
  }
  // Failure messages since the test began.
  uint64_t Messages() const { return ObjectReadFailureMessages() - baseMessages_; }

  qztest::TempPanel panel_;
  uint64_t baseMessages_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Forms, ObjectStreamTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Binary" : "Text"; });

TEST_P(ObjectStreamTest, RecordsOfTheModelClassesRead) {
  struct Case {
    const char* what;
    Items record;
    int32_t type;
    const char* dumpHas;  // a line the dump must hold
  };
  // The array's paletteSize=16 fits eight bytes plus four for each of its two colours; with three
  // colours ObjectArrayRecordAndPalette expects 20. The panel group holds an empty group, so
  // nested and childless groups are read here too.
  const Case cases[] = {
      {"point", Items{10008}.Add(PointPart(3, -4)), 10008, "y=-4"},
      {"rectangle", Items{10023}.Add(RectPart(1, 2, 30, 40)), 10023, "bottom=40"},
      {"drawable", Items{10010}.Add(DrawablePart(1, 2, 3, 4, 17)), 10010, "objectId=17"},
      {"shape without attributes", Shape(0, 0, 10, 10, 5), 10011, "pen=\"default\""},
      {"shape with pen and brush", Shape(0, 0, 10, 10, 5, Pen(2, 3), Brush(5)), 10011, "penStyleAsRead=2"},
      {"group", Group(10025, ShapePart(0, 0, 50, 50, 1), {Shape(1, 1, 2, 2, 2), Shape(3, 3, 4, 4, 3)}, Font(12)),
       10025, "count=2"},
      {"newer group", Group(10029, ShapePart(0, 0, 50, 50, 1, Pen(1, 1)), {Shape(1, 1, 2, 2, 2)}), 10029,
       "count=1"},
      {"panel group", Group(10223, ShapePart(0, 0, 50, 50, 1), {Group(10025, ShapePart(0, 0, 5, 5, 2), {})}),
       10223, "count=1"},
      {"object list", Group(10035, ShapePart(0, 0, 50, 50, 1), {Shape(1, 1, 2, 2, 2)}), 10035, "count=1"},
      {"object array", ObjectArray(10, 10, {Color(1, 2, 3), Color(4, 5, 6, 1)}), 10038, "paletteSize=16"},
      {"colour", Color(10, 20, 30), 10004, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<CGraphicItem> item = ReadOne(c.record);
    ASSERT_NE(item, nullptr) << LastObjectReadFailure().field;
    EXPECT_EQ(item->GetType(), c.type);
    const std::string dump = DumpObject(item.get());
    // The colour's row has an empty text to look for, which is found in whatever the dump holds;
    // for that row the type and the second read are the real checks.
    EXPECT_NE(dump.find(c.dumpHas), std::string::npos) << dump;
    // The same record as the last thing in the file reads the same.
    std::unique_ptr<CGraphicItem> atEnd = ReadOne(c.record, false);
    ASSERT_NE(atEnd, nullptr) << LastObjectReadFailure().field;
    EXPECT_EQ(DumpObject(atEnd.get()), dump);
  }
  EXPECT_EQ(Messages(), 0u) << std::string(LastObjectReadFailure().message.begin(),
                                            LastObjectReadFailure().message.end());
}

TEST_P(ObjectStreamTest, ShapeAttributesAndStylesAsRead) {
  std::unique_ptr<CGraphicItem> plain = ReadOne(Shape(0, 0, 10, 10, 5));
  auto* shape = dynamic_cast<CShapeObject*>(plain.get());
  ASSERT_NE(shape, nullptr);
  // The record names no pen or brush, so the shape points to the shared defaults themselves, and
  // the styles as read are 1.
  EXPECT_EQ(shape->GetPen(), GetDefaultPen());
  EXPECT_EQ(shape->GetBrush(), GetDefaultBrush());
  EXPECT_EQ(shape->GetPenStyleAsRead(), 1);
  EXPECT_EQ(shape->GetBrushStyleAsRead(), 1);
  EXPECT_EQ(shape->GetObjectId(), 5);

  std::unique_ptr<CGraphicItem> dressed = ReadOne(Shape(0, 0, 10, 10, 5, Pen(2, 7, Color(255, 0, 0)), Brush(6)));
  shape = dynamic_cast<CShapeObject*>(dressed.get());
  ASSERT_NE(shape, nullptr);
  ASSERT_TRUE(shape->OwnsPen());
  ASSERT_TRUE(shape->OwnsBrush());
  EXPECT_EQ(shape->GetPen()->GetWidth(), 7);
  // With attributes in the record, the styles as read follow them: pen style 2 and brush style 6.
  EXPECT_EQ(shape->GetPenStyleAsRead(), 2);
  EXPECT_EQ(shape->GetBrushStyleAsRead(), 6);
  int32_t r = 0, g = 0, b = 0;
  shape->GetPen()->GetColor()->GetRGB(r, g, b);
  EXPECT_EQ(r, 255);
}

TEST_P(ObjectStreamTest, GroupsKeepTheirStoredRectangleAndChildOrder) {
  std::unique_ptr<CGraphicItem> item = ReadOne(
      Group(10025, ShapePart(0, 0, 1, 1, 1), {Shape(50, 50, 60, 60, 2), Shape(70, 70, 80, 80, 3)}, Font(9)));
  auto* group = dynamic_cast<CGroupObject*>(item.get());
  ASSERT_NE(group, nullptr);
  // The children reach as far as 80, so a right edge of 1 can come only from the record. A reader
  // that fitted the group to its children would change panels just by loading them.
  EXPECT_EQ(group->GetRight(), 1) << "the stored rectangle is not recomputed";
  ASSERT_EQ(group->GetCount(), 2);
  EXPECT_EQ(group->GetAt(0)->GetObjectId(), 2);
  EXPECT_EQ(group->GetAt(1)->GetObjectId(), 3);
  ASSERT_TRUE(group->OwnsFont());
  EXPECT_EQ(group->GetFont()->GetHeight(), 9);

  // No children and no font: the group stays valid, takes the shared default font and keeps its
  // stored rectangle.
  std::unique_ptr<CGraphicItem> empty = ReadOne(Group(10025, ShapePart(4, 5, 6, 7, 1), {}));
  group = dynamic_cast<CGroupObject*>(empty.get());
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->GetCount(), 0);
  EXPECT_EQ(group->GetFont(), GetDefaultFont());
  EXPECT_EQ(group->GetLeft(), 4);
  EXPECT_EQ(group->GetBottom(), 7);
}

TEST_P(ObjectStreamTest, TypeIdDispatch) {
  // The newer classes come from the registered factory, not from the factory's own table.
  std::unique_ptr<CGraphicItem> panel = ReadOne(Group(10223, ShapePart(0, 0, 5, 5, 1), {}));
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->GetType(), 10223);
  // With the table emptied, the record that was read a moment ago becomes an unknown type, which
  // proves where the class came from.
  ClearObjectFactories();
  EXPECT_EQ(ReadOne(Group(10223, ShapePart(0, 0, 5, 5, 1), {})), nullptr);
  EXPECT_EQ(LastObjectReadFailure().error, ObjectReadError::kUnknownType);
  EXPECT_EQ(LastObjectReadFailure().value, 10223);

  // Ids that classes report but no factory builds.
  for (int32_t id : {10001, 10021, 10022, 10030, 0, -5, 10100 + 1}) {
    ClearObjectReadFailure();
    // The counter runs on through the loop, so each id is measured from its own start: one failed
    // read, one message.
    const uint64_t before = Messages();
    EXPECT_EQ(ReadOne(Items{id, 1, 2, 3}), nullptr) << id;
    EXPECT_EQ(LastObjectReadFailure().error, ObjectReadError::kUnknownType) << id;
    EXPECT_EQ(Messages(), before + 1) << id;
  }

  // Gaps of the own range go to the registered factories; the own rows never do.
  static int offered = 0;
  // The factory is a lambda without captures, so it counts in a static variable. That variable
  // keeps its value when the test runs again for the other form and has to be set back.
  offered = 0;
  RegisterObjectFactory([](int32_t id) -> CGraphicItem* {
    ++offered;
    // It would also build a point for 10011, an id the object factory has in its own table. If
    // that id were offered here, the shape below would come back as a point and the count would be
    // 2 instead of 1.
    return id == 10024 || id == 10011 ? new CGraphicPoint() : nullptr;
  });
  std::unique_ptr<CGraphicItem> gap = ReadOne(Items{10024}.Add(PointPart(1, 2)));
  ASSERT_NE(gap, nullptr);
  // The type is the one the built object reports, 10008 for a point, not the id 10024 that stood
  // in the file.
  EXPECT_EQ(gap->GetType(), 10008);
  std::unique_ptr<CGraphicItem> own = ReadOne(Shape(0, 0, 1, 1, 1));
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->GetType(), 10011);
  EXPECT_EQ(offered, 1);
}

TEST(ObjectFactoryTableTest, FiveSlotsAndNoMore) {
  ClearObjectFactories();
  const ObjectFactory f = [](int32_t) -> CGraphicItem* { return nullptr; };
  // A successful registration returns the factory itself and a refused one returns null. The same
  // function may take several slots, as duplicates are not filtered out.
  for (int i = 0; i < kObjectFactorySlots; ++i) EXPECT_EQ(RegisterObjectFactory(f), f);
  EXPECT_EQ(RegisterObjectFactory(f), nullptr) << "a sixth registration is refused";
  EXPECT_EQ(RegisteredObjectFactoryCount(), kObjectFactorySlots);
  ClearObjectFactories();
  // A null factory is refused as well, and the count of 0 below shows that it takes no slot.
  EXPECT_EQ(RegisterObjectFactory(nullptr), nullptr);
  EXPECT_EQ(RegisteredObjectFactoryCount(), 0);
  // Called directly, the newer classes' factory answers null for an id it does not build, which
  // leaves the id to others.
  EXPECT_EQ(CreateNewerGraphicObject(10011), nullptr);
  std::unique_ptr<CGraphicItem> font(CreateNewerGraphicObject(10201));
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->GetType(), 10201);
}

TEST_P(ObjectStreamTest, AnUnknownTypeFailsTheWholeReadWithOneMessage) {
  // A group whose second child has a type no factory builds, followed by more of the panel.
  Items items = Group(10025, ShapePart(0, 0, 50, 50, 1),
                      {Shape(1, 1, 2, 2, 2), Items{10999, 1, 2, 3}, Shape(3, 3, 4, 4, 3)});
  // This shape lies behind the group, so the test can show that reading does not go on after the
  // failure.
  items.Add(Shape(5, 5, 6, 6, 4));
  auto stream = Open(items);
  std::unique_ptr<CGraphicItem> root(CGraphicObjectFactory::CreateFromStream(*stream));
  EXPECT_EQ(root, nullptr) << "the panel's objects are not read out of step";
  EXPECT_TRUE(ObjectStreamFailed(*stream));
  EXPECT_EQ(Messages(), 1u);
  EXPECT_EQ(LastObjectReadFailure().error, ObjectReadError::kUnknownType);
  // The reported value is the id of the child that could not be built, not that of the group
  // around it.
  EXPECT_EQ(LastObjectReadFailure().value, 10999);
  const std::u16string& text = LastObjectReadFailure().message;
  EXPECT_NE(text.find(u"10999"), std::u16string::npos);
  // The file was opened as S.bin or S.txt; the message gives the name in capitals.
  EXPECT_NE(text.find(Binary() ? u"S.BIN" : u"S.TXT"), std::u16string::npos);
  const auto boxes = platform::dialogLog();
  // The log was cleared in SetUp, so the one box belongs to this failure, although the error
  // passes through both the child and the group.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, text);
  EXPECT_EQ(boxes[0].caption, u"");
  // The rest of the file is not read: further objects are null, silently.
  std::unique_ptr<CGraphicItem> next(CGraphicObjectFactory::CreateFromStream(*stream));
  EXPECT_EQ(next, nullptr);
  EXPECT_EQ(Messages(), 1u);
  EXPECT_EQ(platform::dialogLog().size(), 1u);
}

TEST_P(ObjectStreamTest, DamagedRecordsFailTheRead) {
  const Items group = Group(10025, ShapePart(0, 0, 50, 50, 1), {Shape(1, 1, 2, 2, 2), Shape(3, 3, 4, 4, 3)});
  struct Case {
    const char* what;
    Items items;
    ObjectReadError error;
    const char* field;
  };
  // A count of 1000000 with one child behind it must be refused when the count is read, before any
  // child is.
  Items hugeCount = Items{10025}.Add(ShapePart(0, 0, 5, 5, 1)).Add(3).Add(0).Add(1000000);
  hugeCount.Add(Shape(1, 1, 2, 2, 2));
  // Here the count of 3 is small enough to pass the check against the rest of the file. The
  // failure comes later, when the reader looks for the third child's type id and finds the end.
  Items fitsNot = Items{10029}.Add(ShapePart(0, 0, 5, 5, 1)).Add(3).Add(3);
  fitsNot.Add(Shape(1, 1, 2, 2, 2, Pen(1, 1))).Add(Shape(1, 1, 2, 2, 3, Pen(1, 1)));  // three promised, two there
  // Forty zeros keep the file long enough after the colour, so the read fails because of the wrong
  // kind and not because the numbers run out.
  const Items padding = Items{}.Add(Items(std::vector<int32_t>(40, 0)));
  // The cut points count numbers from the start of the record: Head(17) ends just before the child
  // count. They depend on the record layout and must be worked out again if a field is added. The
  // array count 16381 is refused by its range even though the file ends right behind it, so the
  // range is checked before the file size.
  const Case cases[] = {
      {"cut inside a child", group.Head(group.Size() - 4), ObjectReadError::kEndsEarly, "pen flag"},
      {"cut before the child count", group.Head(17), ObjectReadError::kEndsEarly, "child count"},
      {"cut after the type id", Items{10011}, ObjectReadError::kEndsEarly, "pen flag"},
      {"empty stream", Items{}, ObjectReadError::kEndsEarly, "type id"},
      {"child count beyond the file", hugeCount, ObjectReadError::kCountTooLarge, "child count"},
      {"child count one too many", fitsNot, ObjectReadError::kEndsEarly, "type id"},
      {"negative child count", Items{10029}.Add(ShapePart(0, 0, 5, 5, 1)).Add(3).Add(-1),
       ObjectReadError::kOutOfRange, "child count"},
      {"array beyond its limit", Items{10038, 0, 10, 10, 16381}, ObjectReadError::kOutOfRange, "count"},
      {"array count beyond the file", Items{10038, 0, 10, 10, 3}.Add(Color(1, 2, 3)),
       ObjectReadError::kCountTooLarge, "count"},
      {"a colour as a group child", Group(10025, ShapePart(0, 0, 5, 5, 1), {Color(1, 2, 3)}).Add(padding),
       ObjectReadError::kWrongKind, "object"},
      {"a brush in the pen slot", Shape(0, 0, 5, 5, 1, Brush(1)), ObjectReadError::kWrongKind, "pen"},
      {"a pen in the font slot", Group(10025, ShapePart(0, 0, 5, 5, 1), {}, Pen(1, 1)),
       ObjectReadError::kWrongKind, "font"},
      {"an object list cut inside its second child",
       Group(10035, ShapePart(0, 0, 5, 5, 1), {Shape(1, 1, 2, 2, 2), Shape(1, 1, 2, 2, 3, Pen(1, 1))}).Head(47),
       ObjectReadError::kEndsEarly, "type id"},
      {"a shape as an array element", ObjectArray(4, 4, {Shape(0, 0, 1, 1, 1)}), ObjectReadError::kWrongKind,
       "element"},
  };
  // Whatever the damage and however deep it lies, the outcome is the same: no object, a failed
  // stream, one message, and the field at which reading stopped.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearObjectReadFailure();
    const uint64_t before = Messages();
    auto stream = Open(c.items);
    std::unique_ptr<CGraphicItem> item(CGraphicObjectFactory::CreateFromStream(*stream));
    EXPECT_EQ(item, nullptr);
    EXPECT_TRUE(ObjectStreamFailed(*stream));
    EXPECT_EQ(LastObjectReadFailure().error, c.error);
    EXPECT_EQ(LastObjectReadFailure().field, c.field);
    EXPECT_EQ(Messages(), before + 1);
  }
}

TEST_P(ObjectStreamTest, NestingIsLimited) {
  // Builds from the inside out: depth 0 is a lone shape, and each pass wraps the result in one
  // more group, so nested(2) is a group in a group around a shape.
  const auto nested = [](int depth) {
    Items items = Shape(0, 0, 1, 1, 1);
    for (int i = 0; i < depth; ++i) items = Group(10029, ShapePart(0, 0, 1, 1, 1), {items});
    return items;
  };
  // Two hundred levels must still be read, which sets a floor for kMaxObjectNesting.
  std::unique_ptr<CGraphicItem> deep = ReadOne(nested(200));
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(Messages(), 0u);
  // Ten levels beyond the limit leave room for how levels are counted; the exact boundary is not
  // tested.
  EXPECT_EQ(ReadOne(nested(kMaxObjectNesting + 10)), nullptr);
  EXPECT_EQ(LastObjectReadFailure().error, ObjectReadError::kOutOfRange);
  EXPECT_EQ(LastObjectReadFailure().field, "nesting depth");
  EXPECT_EQ(Messages(), 1u);
}

TEST(ObjectStreamTextTest, AnItemThatIsNoNumberFailsTheRead) {
  qztest::TempPanel panel;
  ClearObjectReadFailure();
  {
    // The inner block destroys the writer before the file is opened for reading, so the content is
    // complete by then.
    CProjectFileWriter writer(u"\\T.txt", kOpenWrite | kOpenCreateAlways, 3);
    // The item 12x begins like a number, and the whole item must be refused rather than read as
    // 12.
    writer.WriteText(u"10008 0 12x 4 99");
  }
  CProjectFile stream(u"\\T.txt");
  std::unique_ptr<CGraphicItem> item(CGraphicObjectFactory::CreateFromStream(stream));
  EXPECT_EQ(item, nullptr);
  EXPECT_EQ(LastObjectReadFailure().error, ObjectReadError::kNotNumber);
  // The type id had been read before the bad item, so the failure can name the class it was
  // reading.
  EXPECT_EQ(LastObjectReadFailure().typeId, 10008);
  const std::u16string& text = LastObjectReadFailure().message;
  EXPECT_NE(text.find(u"CGraphicPoint"), std::u16string::npos) << std::string(text.begin(), text.end());
}

TEST_P(ObjectStreamTest, ObjectArrayRecordAndPalette) {
  std::unique_ptr<CGraphicItem> item =
      ReadOne(ObjectArray(2, 5, {Color(1, 2, 3), Color(4, 5, 6, 1), Color(7, 8, 9, 0x81)}));
  auto* array = dynamic_cast<CObjectArray*>(item.get());
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->GetCount(), 3);
  // The record stores a capacity of 2 for three elements. The result is 3, just enough room, and
  // not 7 as one growth step of 5 would give.
  EXPECT_EQ(array->GetCapacity(), 3) << "the stored capacity, with room for every element";
  EXPECT_EQ(array->GetGrowBy(), 5);
  // The array read from a stream owns its colours, so deleting the array is enough to free them.
  EXPECT_EQ(array->OwnsElements(), 1);
  EXPECT_EQ(array->GetPaletteSize(), 20);
  const uint8_t* palette = array->GetPalette();
  ASSERT_NE(palette, nullptr);
  // The header holds 0x0300 and the count 3, both low byte first; each colour follows as red,
  // green, blue and flags, with 0x81 kept unchanged. These are 16 of the 20 bytes; the last four
  // are not compared.
  const uint8_t expected[16] = {0x00, 0x03, 3, 0, 1, 2, 3, 0, 4, 5, 6, 1, 7, 8, 9, 0x81};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(palette[i], expected[i]) << i;
}

}  // namespace object_stream_test
