// The owner-drawn list box and the colour swatch on real controls of a parent window that leaves the
// owner-draw messages to them. Lines are drawn into an in-memory picture through the parent, as the list box's
// own painting sends them; colours, separators, inversions and erasing are checked by pixel, against
// positions worked out from the drawing rules (shapes cover their left and top edges).
#include "hmi/objects/small_list_windows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hmi/base/memory_pool.h"
#include "hmi/objects/draw_recorder_testing.h"
#include "hmi/objects/list_windows_testing.h"
#include "hmi/objects/text_layout.h"
#include "platform/controls/controls.h"
#include "platform/controls/dialog.h"
#include "platform/gdi/device_context.h"

namespace hmi {
namespace {

using platform::ColorRef;
using platform::rgb;

constexpr ColorRef kWhite = rgb(255, 255, 255);
constexpr ColorRef kBlack = rgb(0, 0, 0);
constexpr ColorRef kBlue = rgb(0, 0, 255);
constexpr ColorRef kGreen = rgb(0, 128, 0);
constexpr ColorRef kRed = rgb(255, 0, 0);
// None of the three is black or white, so counts of text pixels can't mix with black separators,
// inverted white pixels or the default background.
constexpr ColorRef kColors[3] = {kBlue, kGreen, kRed};
constexpr int kListId = 202;
constexpr int kLineWidth = 200;

using ParentWindow = testing::TestTopWindow;
using testing::ScreenAt;

// With strings kept by the control, the item data is free to carry a colour index in bits 16-23;
// without them the item data is the text's address.
constexpr uint32_t kOwnerDrawStrings = platform::kListBoxStyleOwnerDrawFixed | platform::kListBoxStyleHasStrings;

// The defaults give a plain list: all three colours, whole-line inversion, focus rectangle on, no
// separators. A test names only the option it is about, so a changed default reaches every test
// that leaves it out.
struct ListOptions {
  uint32_t style = kOwnerDrawStrings;
  int32_t colorCount = 3;
  bool invertAsFrame = false;
  bool noFocusRect = false;
  // 0 draws no separators; n draws one under every nth line.
  int32_t separatorPeriod = 0;
  // True when the item data of the lines are addresses of ListBoxLineRecord, which the list gives
  // back to the pool when lines are deleted.
  bool records = false;
  ColorRef background = kWhite;
};

// Members are built in the order they are declared, and the order matters: the child control needs
// the parent window, and the list object finds the control by its id in that parent. Destruction
// runs backwards, so the list object ends while the parent still exists.
class ListBoxFixture {
 public:
  explicit ListBoxFixture(const ListOptions& o = {})
      : listWindow(parent.AddChild(platform::kListBoxClass, o.style, kListId, u"", kLineWidth)),
        list(parent.window, kListId, o.background, o.colorCount, kColors, o.invertAsFrame, o.noFocusRect,
             o.separatorPeriod, o.records) {}

  // Text and item data go in with two messages, so the line exists for a moment without its data.
  // In a list without strings the first message stores the address of the local copy as item data,
  // and the second must replace it before the copy goes.
  int Add(std::u16string_view text, uintptr_t data) {
    // A string_view need not end in a zero, but the message takes only a pointer, so a terminated
    // copy is made.
    const std::u16string copy(text);
    const auto index = static_cast<int>(platform::sendMessage(listWindow, platform::kListBoxMsgAddString, 0,
                                                              reinterpret_cast<platform::LParam>(copy.c_str())));
    platform::sendMessage(listWindow, platform::kListBoxMsgSetItemData, static_cast<platform::WParam>(index),
                          static_cast<platform::LParam>(data));
    return index;
  }
  // Line `index` drawn at y = index * 20 of the picture, as the list box's painting hands it back to the
  // control when the parent leaves it alone.
  void Draw(int index, uint32_t action = platform::kDrawEntire, uint32_t state = 0) {
    platform::DrawItemInfo info;
    info.controlType = platform::kOwnerDrawListBox;
    info.controlId = kListId;
    info.itemId = static_cast<uint32_t>(index);
    info.action = action;
    info.state = state;
    info.window = listWindow;
    info.dc = &canvas.Dc();
    info.rect = LineRect(index);
    // Read back from the control rather than passed in, so a drawn line carries whatever data the
    // test last set.
    info.itemData = static_cast<uintptr_t>(
        platform::sendMessage(listWindow, platform::kListBoxMsgGetItemData, static_cast<platform::WParam>(index)));
    // The reflected message goes straight to the control, so its drawing code runs at once and on
    // the canvas, with no screen painting involved. The info is a local: it is valid only during
    // this call.
    platform::sendMessage(listWindow, platform::kMsgReflect + platform::kMsgDrawItem, kListId,
                          reinterpret_cast<platform::LParam>(&info));
  }
  static platform::Rect LineRect(int index) {
    return {0, index * kListBoxLineHeight, kLineWidth, (index + 1) * kListBoxLineHeight};
  }
  int Count() const { return static_cast<int>(platform::sendMessage(listWindow, platform::kListBoxMsgGetCount)); }

  ParentWindow parent;
  platform::WindowId listWindow;
  COwnerDrawListBox list;
  // Twenty pixels wider than a line, so drawing past the right edge still lands in the picture,
  // and high enough for ten lines.
  testing::RecordingTarget canvas{kLineWidth + 20, 200};
};

// The pixels of `color` inside a rectangle of the picture.
int CountIn(const testing::RecordingTarget& canvas, const platform::Rect& r, ColorRef color) {
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) n += canvas.Pixel(x, y) == color ? 1 : 0;
  return n;
}

TEST(OwnerDrawListBoxTest, LineTextTakesTheColourOfItsIndexAndIndexZeroOutsideTheTable) {
  struct Case {
    const char* name;
    int32_t colorIndex;
    ColorRef expected;
  };
  // The table has three colours, so 3 is the first index past it and must fall back to index 0,
  // blue, as 5 does.
  const Case cases[] = {
      {"index 0", 0, kBlue}, {"index 1", 1, kGreen}, {"index 2", 2, kRed},
      {"index 3, one past the table", 3, kBlue}, {"index 5 of three colours", 5, kBlue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListBoxFixture f;
    // The index sits in bits 16-23 of the item data: index 2 becomes 0x20000.
    f.Add(u"MMMM WWWW", static_cast<uintptr_t>(c.colorIndex) << 16);
    f.Draw(0);
    const platform::Rect line = ListBoxFixture::LineRect(0);
    // How many pixels a glyph covers depends on the font, so the test asks only for clearly more
    // than a few.
    EXPECT_GT(CountIn(f.canvas, line, c.expected), 10);
    for (const ColorRef other : kColors) {
      if (other != c.expected) {
        EXPECT_EQ(CountIn(f.canvas, line, other), 0);
      }
    }
    // The text stands 3 pixels right of the line's left edge, which moved in by one: as the same text
    // written at (4, 0).
    testing::RecordingTarget reference(f.canvas.Width(), f.canvas.Height());
    // Transparent mode leaves only the glyphs in the reference picture, and both pictures have the
    // same size, so their ink bounds can be compared directly.
    reference.Dc().setBkMode(platform::BkMode::Transparent);
    reference.Dc().textOut(4, 0, u"MMMM WWWW");
    EXPECT_EQ(f.canvas.InkBounds(), reference.InkBounds());
  }
}

TEST(OwnerDrawListBoxTest, ColourIndexOfRecordsIsTheirObjectsWordAndTextAddressesCarryNone) {
  // Items that carry records: the object's colour word.
  {
    // Record and object stand on the stack and are only passed to ColorIndexOf. As lines of the
    // list they would be given back to the pool, where they never came from.
    ListBoxFixture f(ListOptions{.records = true});
    ListBoxLineObject object{2};
    ListBoxLineRecord record{1, 2, &object};
    EXPECT_EQ(f.list.ColorIndexOf(reinterpret_cast<uintptr_t>(&record)), 2);
    record.object = nullptr;
    EXPECT_EQ(f.list.ColorIndexOf(reinterpret_cast<uintptr_t>(&record)), 0);
  }
  // A list box that keeps no strings: item data is the text's address, whose bits 16-23 are no colour.
  // The text is put at an address whose bits 16-23 are 1 (index 1, green, if they were taken).
  std::vector<char> room((size_t{1} << 24) + 0x20000);
  // The room is 16 MB plus 0x20000 bytes, and bits 16-23 repeat every 16 MB, so an address with
  // the wanted bits lies inside it wherever the allocation starts.
  const auto base = reinterpret_cast<uintptr_t>(room.data());
  // Clears the low 24 bits and sets bit 16. For a base of 0x12345678 this gives 0x12010000, which
  // lies before the room, so the next step adds 16 MB and lands on 0x13010000.
  uintptr_t at = (base & ~uintptr_t{0xFFFFFF}) + 0x10000;
  if (at < base) at += 0x1000000;
  ASSERT_EQ((at >> 16) & 0xFF, 1u);
  // The text with its zero takes 10 bytes; 64 leaves room to spare.
  ASSERT_LE(at + 64, base + room.size());
  const char16_t text[] = u"MMMM";
  std::memcpy(reinterpret_cast<void*>(at), text, sizeof(text));

  ListBoxFixture f(ListOptions{.style = platform::kListBoxStyleOwnerDrawFixed});
  f.Add(u"", 0);  // without strings the added value is the item data; set again below
  platform::sendMessage(f.listWindow, platform::kListBoxMsgSetItemData, 0, static_cast<platform::LParam>(at));
  f.Draw(0);
  // Blue is index 0. Green here would mean that address bits had been read as a colour index.
  EXPECT_GT(CountIn(f.canvas, ListBoxFixture::LineRect(0), kBlue), 10);
  EXPECT_EQ(CountIn(f.canvas, ListBoxFixture::LineRect(0), kGreen), 0);
  // The line is deleted before the room goes; it owns no pool block.
  platform::sendMessage(f.listWindow, platform::kListBoxMsgSetItemData, 0, 0);
}

TEST(OwnerDrawListBoxTest, WidestTextSetsTheExtentAndOnlyGrows) {
  ListBoxFixture f;
  f.Add(u"WWWWWWWWWW", 0);
  f.Add(u"i", 0);
  const int wide = f.canvas.Dc().textExtent(u"WWWWWWWWWW").cx;
  ASSERT_GT(wide, f.canvas.Dc().textExtent(u"i").cx);
  // The narrow line is drawn first although the wide one is already in the list: the extent comes
  // from drawn lines, not from added ones, so only the width of "i" may show up.
  f.Draw(1);
  const int narrow = f.list.GetWidestText();
  EXPECT_EQ(narrow, MeasureTextExtent(f.canvas.Dc(), u"i").cx);
  f.Draw(0);
  EXPECT_EQ(f.list.GetWidestText(), wide);
  // Drawing the narrow line again after the wide one must not shrink the extent.
  f.Draw(1);
  EXPECT_EQ(f.list.GetWidestText(), wide);
  f.list.ResetHorizontalExtent(0);
  EXPECT_EQ(f.list.GetWidestText(), 0);
}

TEST(OwnerDrawListBoxTest, SeparatorUnderEveryNthLineTwoPixelsAboveItsBottom) {
  for (const int period : {0, 1, 3}) {
    SCOPED_TRACE(period);
    ListBoxFixture f(ListOptions{.separatorPeriod = period});
    // Empty texts leave the separator as the only thing that can put black pixels into a line.
    for (int i = 0; i < 6; ++i) f.Add(u"", 0);
    for (int i = 0; i < 6; ++i) f.Draw(i);
    for (int i = 0; i < 6; ++i) {
      const platform::Rect line = ListBoxFixture::LineRect(i);
      const bool expected = period > 0 && (i + 1) % period == 0;
      const platform::Rect row{1, line.bottom - 2, kLineWidth, line.bottom - 1};
      EXPECT_EQ(CountIn(f.canvas, row, kBlack), expected ? kLineWidth - 1 : 0) << "line " << i;
      // Nothing else of the line is drawn on (its text is empty).
      EXPECT_EQ(CountIn(f.canvas, line, kBlack), expected ? kLineWidth - 1 : 0) << "line " << i;
    }
  }
}

TEST(OwnerDrawListBoxTest, SelectionInvertsTheLineOrAFrameOfIt) {
  struct Case {
    const char* name;
    ListOptions options;
    uint32_t action;
    uint32_t state;
    int inverted;  // black pixels of the white line: 0, the whole line, or its 1-pixel frame
  };
  const platform::Rect inside{1, 0, kLineWidth, kListBoxLineHeight};  // the line moved in by one
  // 199 * 20 = 3980 pixels. The frame leaves out the inner 197 * 18 = 3546, so 434 remain.
  const int whole = inside.width() * inside.height();
  const int frame = whole - (inside.width() - 2) * (inside.height() - 2);
  // The entire-draw cases switch the focus rectangle off, so that inversion alone can account for
  // black pixels.
  const Case cases[] = {
      {"entire, selected", ListOptions{.noFocusRect = true}, platform::kDrawEntire, platform::kItemSelected, whole},
      {"entire, selected, as a frame", ListOptions{.invertAsFrame = true, .noFocusRect = true}, platform::kDrawEntire,
       platform::kItemSelected, frame},
      {"entire, not selected", ListOptions{.noFocusRect = true}, platform::kDrawEntire, 0, 0},
      {"selection change alone", ListOptions{}, platform::kDrawSelect, platform::kItemSelected, whole},
      {"selection change alone, as a frame", ListOptions{.invertAsFrame = true}, platform::kDrawSelect,
       platform::kItemSelected, frame},
      {"selection change alone with separators: nothing", ListOptions{.separatorPeriod = 5}, platform::kDrawSelect,
       platform::kItemSelected, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListBoxFixture f(c.options);
    // With an empty text the line is plain white, and inverting white gives black, so the black
    // count is the number of inverted pixels.
    f.Add(u"", 0);
    f.Draw(0, c.action, c.state);
    EXPECT_EQ(CountIn(f.canvas, inside, kBlack), c.inverted);
    EXPECT_EQ(f.canvas.Pixel(0, 5), kWhite);  // the column left of the line is not the list's
    // A count of 434 could come from pixels anywhere, so one point well inside the frame is
    // checked to be untouched.
    if (c.inverted == frame) {
      EXPECT_EQ(f.canvas.Pixel(5, 5), kWhite);
    }
  }
}

TEST(OwnerDrawListBoxTest, FocusRectangleUnlessSwitchedOff) {
  for (const bool noFocusRect : {false, true}) {
    for (const uint32_t action : {platform::kDrawEntire, platform::kDrawFocus}) {
      SCOPED_TRACE(::testing::Message() << "noFocusRect " << noFocusRect << " action " << action);
      ListBoxFixture f(ListOptions{.noFocusRect = noFocusRect});
      f.Add(u"", 0);
      f.Draw(0, action, platform::kItemFocus);
      // Compares two truth values: the picture must be empty exactly when the focus rectangle is
      // switched off. Both the entire draw and the focus change alone are tried, since each has to
      // respect the switch.
      EXPECT_EQ(f.canvas.InkBounds() == platform::Rect{}, noFocusRect);
    }
  }
}

TEST(OwnerDrawListBoxTest, EraseFillsTheClientAreaWithItsLeftAndTopMovedInByOne) {
  const ColorRef background = rgb(200, 220, 240);
  ListBoxFixture f(ListOptions{.background = background});
  const platform::Rect client = platform::clientRect(f.listWindow);
  ASSERT_GT(client.width(), 10);
  // Red differs from the background, and the mark set after clearing makes ChangedSinceMark report
  // only what the erase message paints.
  f.canvas.Clear(kRed);
  f.canvas.Mark();
  // The answer 1 tells the sender that the background is erased, so no further erasing follows.
  EXPECT_EQ(platform::sendMessage(f.listWindow, platform::kMsgEraseBackground,
                                  reinterpret_cast<platform::WParam>(&f.canvas.Dc())),
            1);
  EXPECT_EQ(f.canvas.Pixel(0, 0), kRed);
  EXPECT_EQ(f.canvas.Pixel(0, 5), kRed);
  EXPECT_EQ(f.canvas.Pixel(5, 0), kRed);
  EXPECT_EQ(f.canvas.Pixel(1, 1), background);
  EXPECT_EQ(f.canvas.Pixel(client.right - 1, client.bottom - 1), background);
  // The client's right edge is exclusive, so this is the first column past it and must stay red.
  EXPECT_EQ(f.canvas.Pixel(client.right, 5), kRed);
  EXPECT_EQ(f.canvas.ChangedSinceMark(), (platform::Rect{1, 1, client.right, client.bottom}));
}

TEST(OwnerDrawListBoxTest, LinesAreTwentyPixelsHigh) {
  ListBoxFixture f;
  // The height is checked twice: as the control itself holds it, and below as the answer to a
  // reflected measure message.
  EXPECT_EQ(platform::sendMessage(f.listWindow, platform::kListBoxMsgGetItemHeight, 0), kListBoxLineHeight);
  platform::MeasureItemInfo info;
  info.controlType = platform::kOwnerDrawListBox;
  info.controlId = kListId;
  platform::sendMessage(f.listWindow, platform::kMsgReflect + platform::kMsgMeasureItem, kListId,
                        reinterpret_cast<platform::LParam>(&info));
  EXPECT_EQ(info.itemHeight, static_cast<uint32_t>(kListBoxLineHeight));
}

TEST(OwnerDrawListBoxTest, KeysOtherThanTheScrollKeysHandTheFocusToTheParent) {
  struct Case {
    int key;
    bool parentFocused;
  };
  const Case cases[] = {{platform::kKeyDown, false}, {platform::kKeyUp, false},    {platform::kKeyPageUp, false},
                        {platform::kKeyPageDown, false}, {platform::kKeyHome, true}, {platform::kKeyReturn, true}};
  ListBoxFixture f;
  // Two lines, so that Down has a line to move to in the last check.
  f.Add(u"a", 0);
  f.Add(u"b", 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // The focus is set anew for every key because a previous case may have handed it to the
    // parent.
    platform::setFocus(f.listWindow);
    ASSERT_EQ(platform::focusWindow(), f.listWindow);
    platform::sendMessage(f.listWindow, platform::kMsgKeyDown, static_cast<platform::WParam>(c.key), 1);
    EXPECT_EQ(platform::focusWindow(), c.parentFocused ? f.parent.window : f.listWindow);
  }
  // The list box's own handling ran first: Down moved the selection.
  platform::sendMessage(f.listWindow, platform::kListBoxMsgSetCurSel, 0);
  // The last key of the table, Return, left the focus with the parent.
  platform::setFocus(f.listWindow);
  platform::sendMessage(f.listWindow, platform::kMsgKeyDown, platform::kKeyDown, 1);
  EXPECT_EQ(platform::sendMessage(f.listWindow, platform::kListBoxMsgGetCurSel), 1);
}

// Blocks the program's pool holds (the sanitizer builds hand every block to malloc: no count there).
uint32_t PoolBlocksInUse() {
  // Adds up the blocks of the size classes and the large ones, so a block counts whatever its
  // size. Only differences between two calls mean anything, as other code may hold blocks too.
  uint32_t n = 0;
  for (const auto& c : CMemoryPool::GetStatistics().classes) n += c.blocksInUse;
  return n + CMemoryPool::GetStatistics().largeBlocksInUse;
}

// Record and object are two separate pool blocks, so a line added with the result accounts for
// two. Once added, they belong to the line, except that emptying the list leaves the object to the
// caller.
ListBoxLineRecord* NewRecord(int32_t color) {
  auto* object = static_cast<ListBoxLineObject*>(CMemoryPool::Alloc(sizeof(ListBoxLineObject)));
  object->colorIndex = color;
  auto* record = static_cast<ListBoxLineRecord*>(CMemoryPool::Alloc(sizeof(ListBoxLineRecord)));
  *record = ListBoxLineRecord{0, 0, object};
  return record;
}

TEST(OwnerDrawListBoxTest, RecordsGoBackWithTheirLinesAndResetKeepsTheObjects) {
  ListBoxFixture f(ListOptions{.records = true});
  std::vector<ListBoxLineObject*> objects;
  // Taken after the fixture is built, so blocks that its windows and objects may hold cancel out
  // of the differences.
  const uint32_t before = PoolBlocksInUse();
  for (int i = 0; i < 4; ++i) {
    ListBoxLineRecord* record = NewRecord(i % 3);
    // The objects are remembered apart from their records, because after ResetContent the records
    // that point to them are gone.
    objects.push_back(record->object);
    f.Add(u"line", reinterpret_cast<uintptr_t>(record));
  }
  const uint32_t filled = PoolBlocksInUse();
  // Deleting a line gives back its record and its object.
  EXPECT_EQ(f.list.DeleteString(3), 3);
  objects.pop_back();
  // Emptying gives back the records only: the objects stay the owner's, and no record goes back twice.
  f.list.ResetContent();
  EXPECT_EQ(f.Count(), 0);
  for (size_t i = 0; i < objects.size(); ++i) EXPECT_EQ(objects[i]->colorIndex, static_cast<int32_t>(i % 3));
#ifndef QZ_SANITIZED
  // Four lines of two blocks each make 8. Deleting one line leaves 6, and emptying gives back the
  // three records, which leaves the three objects counted below.
  EXPECT_EQ(filled - before, 8u);
  EXPECT_EQ(PoolBlocksInUse(), before + 3);
#else
  (void)before;
  (void)filled;
#endif
  // The test acts as the objects' owner here; without this the count after DeleteAllAndDestroy
  // could not return to its starting value.
  for (ListBoxLineObject* object : objects) CMemoryPool::Free(object);

  // Delete-all-and-destroy: every line's record and object, last first, then the window.
  for (int i = 0; i < 3; ++i) f.Add(u"line", reinterpret_cast<uintptr_t>(NewRecord(i)));
  f.list.DeleteAllAndDestroy();
  EXPECT_FALSE(platform::isWindow(f.listWindow));
  EXPECT_EQ(f.list.GetSafeHwnd(), platform::kNoWindow);
#ifndef QZ_SANITIZED
  EXPECT_EQ(PoolBlocksInUse(), before);
#endif
}

TEST(OwnerDrawListBoxTest, TextsOfAListWithoutStringsGoBackWithTheirLines) {
  ListBoxFixture f(ListOptions{.style = platform::kListBoxStyleOwnerDrawFixed});
  const uint32_t before = PoolBlocksInUse();
  for (const std::u16string_view text : {u"first", u"second"}) {
    // The list frees these texts with their lines, so they must come from the pool, with room for
    // the final zero: "first" takes 6 units, 12 bytes.
    auto* copy = static_cast<char16_t*>(CMemoryPool::Alloc((text.size() + 1) * sizeof(char16_t)));
    std::memcpy(copy, text.data(), text.size() * sizeof(char16_t));
    copy[text.size()] = 0;
    // Sent directly, since Add would store the address of its own short-lived copy instead of the
    // pool block.
    platform::sendMessage(f.listWindow, platform::kListBoxMsgAddString, 0, reinterpret_cast<platform::LParam>(copy));
  }
  f.Draw(1);
  EXPECT_EQ(f.list.GetWidestText(), f.canvas.Dc().textExtent(u"second").cx);
  // The return value is the number of lines left, here 1; an index outside the list, as in the
  // next check, gives -1 and deletes nothing.
  EXPECT_EQ(f.list.DeleteString(0), 1);
  EXPECT_EQ(f.list.DeleteString(5), -1);
  f.list.DeleteAllAndDestroy();
#ifndef QZ_SANITIZED
  EXPECT_EQ(PoolBlocksInUse(), before);
#else
  (void)before;
#endif
}

// Pixels of `color` on the screen inside a client rectangle of `window`.
int CountOnScreen(platform::WindowId window, const platform::Rect& r, ColorRef color) {
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) n += ScreenAt(window, x, y) == color ? 1 : 0;
  return n;
}

TEST(OwnerDrawListBoxTest, PaintsItsLinesThroughTheParentAndOnlyTheBackgroundWithoutLines) {
  const ColorRef background = rgb(10, 200, 230);
  ListBoxFixture f(ListOptions{.background = background});
  // The parent paints first, so the column and row that the list's erasing leaves out already show
  // the parent's white.
  platform::updateWindow(f.parent.window);
  platform::invalidateRect(f.listWindow, nullptr, true);
  platform::updateWindow(f.listWindow);
  const platform::Rect client = platform::clientRect(f.listWindow);
  EXPECT_EQ(ScreenAt(f.listWindow, 0, 0), kWhite);  // the parent's, left and top of the erased area
  EXPECT_EQ(ScreenAt(f.listWindow, 1, 1), background);
  // The erased area loses one column and one row, hence width - 1 times height - 1, and every
  // pixel of it must be background as there are no lines yet.
  EXPECT_EQ(CountOnScreen(f.listWindow, platform::Rect{1, 1, client.right, client.bottom}, background),
            (client.width() - 1) * (client.height() - 1));

  f.Add(u"MMMM", 0);
  f.Add(u"MMMM", 1 << 16);
  // Index 7 is past the three colours, so this line is expected in blue like the first.
  f.Add(u"MMMM", 7 << 16);
  platform::updateWindow(f.listWindow);
  const ColorRef expected[] = {kBlue, kGreen, kBlue};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const platform::Rect line = ListBoxFixture::LineRect(i);
    EXPECT_GT(CountOnScreen(f.listWindow, line, expected[i]), 10);
    EXPECT_EQ(CountOnScreen(f.listWindow, line, expected[i] == kBlue ? kGreen : kBlue), 0);
    // The text starts at x = 4, so x = 2 lies inside the line but left of any glyph and must show
    // the background.
    EXPECT_EQ(ScreenAt(f.listWindow, 2, line.top + 1), background);
  }
}

// ---- The colour swatch ----------------------------------------------------------------------------------

TEST(ColorSwatchTest, FillsWithItsColourAndWritesWhiteOnBlackElseBlack) {
  struct Case {
    ColorRef color;
    ColorRef text;
  };
  // rgb(0, 0, 1) is as close to black as a colour gets and still takes black text: only exact
  // black switches to white.
  const Case cases[] = {{rgb(0, 0, 0), kWhite}, {rgb(255, 0, 0), kBlack}, {rgb(0, 0, 1), kBlack}, {kWhite, kBlack}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.color);
    ParentWindow parent;
    const platform::WindowId control = parent.AddChild(platform::kStaticClass, 0, 1101, u"Pen 1");
    // The starting colour is none of the cases, so the result can only come from SetColor.
    CColorSwatchWnd swatch(parent.window, 1101, rgb(1, 2, 3));
    ASSERT_EQ(swatch.GetSafeHwnd(), control);
    swatch.SetColor(c.color);
    EXPECT_EQ(swatch.GetColor(), c.color);
    platform::updateWindow(parent.window);
    platform::updateWindow(control);
    const platform::Rect client = platform::clientRect(control);
    // The same paint into an in-memory picture, for a look at every pixel.
    testing::RecordingTarget canvas(client.width(), client.height());
    // A grey found in no case: a pixel that OnPaint leaves out stays grey and fails the comparison
    // with the screen.
    canvas.Clear(rgb(7, 7, 7));
    swatch.OnPaint(canvas.Dc());
    for (int y = 0; y < client.height(); ++y) {
      for (int x = 0; x < client.width(); ++x) {
        ASSERT_EQ(ScreenAt(control, x, y), canvas.Pixel(x, y)) << x << "," << y;
      }
    }
    // The outline in the current pen (black), the inside the colour, the text from (1, 1) on.
    EXPECT_EQ(canvas.Pixel(0, 0), kBlack);
    EXPECT_EQ(canvas.Pixel(client.width() - 1, client.height() - 1), kBlack);
    EXPECT_EQ(canvas.Pixel(client.width() - 2, client.height() - 2), c.color);
    const platform::Size extent = canvas.Dc().textExtent(u"Pen 1");
    const platform::Rect textBox{1, 1, 1 + extent.cx, 1 + extent.cy};
    EXPECT_GT(CountIn(canvas, textBox, c.text), 5);
    // Opaque on the colour: the text box holds only the text's colour and the swatch's.
    EXPECT_EQ(CountIn(canvas, textBox, c.text) + CountIn(canvas, textBox, c.color), extent.cx * extent.cy);
  }
}

TEST(ColorSwatchTest, SetColourRepaintsTheWholeControlWithErase) {
  ParentWindow parent;
  const platform::WindowId control = parent.AddChild(platform::kStaticClass, 0, 1101, u"");
  CColorSwatchWnd swatch(parent.window, 1101, kWhite);
  // Clears whatever paint is still pending from creating the control, so the update rectangle read
  // below stems from SetColor alone.
  platform::validateRect(control, nullptr);
  swatch.SetColor(kRed);
  platform::Rect pending;
  ASSERT_TRUE(platform::updateRect(control, &pending));
  EXPECT_EQ(pending, platform::clientRect(control));
}

TEST(SubclassedWndTest, OneObjectPerWindowAndTheWindowGoesBackWhenEitherEnds) {
  ParentWindow parent;
  const platform::WindowId control = parent.AddChild(platform::kStaticClass, 0, 1101, u"x");
  // Kept to check that the control gets back exactly the procedure it had before it was attached.
  const intptr_t original = platform::windowLong(control, platform::kWindowLongProc);
  {
    CColorSwatchWnd first(parent.window, 1101, kWhite);
    // The control already belongs to the first object, so this one stays without a window. It is
    // also destroyed first, and must not release the window on the other's behalf.
    CColorSwatchWnd second(parent.window, 1101, kWhite);
    EXPECT_EQ(first.GetSafeHwnd(), control);
    EXPECT_EQ(second.GetSafeHwnd(), platform::kNoWindow);
    EXPECT_EQ(CSubclassedWnd::FromWindow(control), &first);
  }
  EXPECT_EQ(platform::windowLong(control, platform::kWindowLongProc), original);
  EXPECT_EQ(CSubclassedWnd::FromWindow(control), nullptr);

  // The opposite order: the window goes while the object lives on, and the object must let go of
  // its handle.
  CColorSwatchWnd swatch(parent.window, 1101, kWhite);
  platform::destroyWindow(control);
  EXPECT_EQ(swatch.GetSafeHwnd(), platform::kNoWindow);
  EXPECT_EQ(CSubclassedWnd::FromWindow(control), nullptr);
}

}  // namespace
}  // namespace hmi
