// Arrays: growth and its limit, the element operations, ownership, and the colour array's palette image.
#include <gtest/gtest.h>

#include <memory>

#include "hmi/objects/graphic_array.h"
#include "hmi/objects/graphic_color.h"

namespace graphic_array_test {

using namespace hmi;

// The plain array with a class of its own (the base is abstract).
class PointArray : public CGraphicArray {
 public:
  PointArray(int32_t capacity, int32_t growBy) : CGraphicArray(capacity, growBy) {}
  CGraphicItem* Clone() const override { return nullptr; }
  int32_t GetType() const override { return 10003; }
};

// The point comes from new, so whoever receives it has to free it or pass it to an array that
// accepts it.
CGraphicPoint* P(int32_t x) { return new CGraphicPoint(x, 0); }
int32_t X(const CGraphicItem* item) { return static_cast<const CGraphicPoint*>(item)->GetX(); }

TEST(GraphicArrayTest, GrowsInStepsUpToItsLimit) {
  PointArray a(0, 4);
  EXPECT_EQ(a.GetCapacity(), 0);
  // The first insertion finds no room at capacity 0 and grows by one step of 4; the fifth element
  // brings 4 + 4 = 8.
  EXPECT_EQ(a.Add(P(0)), 0);
  EXPECT_EQ(a.GetCapacity(), 4);
  for (int i = 1; i < 4; ++i) a.Add(P(i));
  EXPECT_EQ(a.GetCapacity(), 4);
  a.Add(P(4));
  EXPECT_EQ(a.GetCapacity(), 8);

  a.SetCapacity(20000);
  EXPECT_EQ(a.GetCapacity(), kMaxArrayCapacity);
  // Five elements are stored by now, so a request for 2, or for a negative capacity, ends at 5.
  a.SetCapacity(2);
  EXPECT_EQ(a.GetCapacity(), 5) << "never below the count";
  a.SetCapacity(-3);
  EXPECT_EQ(a.GetCapacity(), 5);

  // A full array that cannot grow refuses the insertion; the caller keeps the element.
  PointArray fixed(2, 0);
  // With a growth step of 0, insertions get no more than the two initial slots.
  EXPECT_EQ(fixed.Add(P(0)), 0);
  EXPECT_EQ(fixed.Add(P(1)), 1);
  std::unique_ptr<CGraphicPoint> refused(P(2));
  EXPECT_EQ(fixed.Add(refused.get()), -1);
  EXPECT_FALSE(fixed.InsertAt(0, refused.get()));
  EXPECT_EQ(fixed.GetCount(), 2);

  // The step of 100 rules out a missing growth step as the cause of the refusal below; only the
  // limit is left.
  PointArray full(kMaxArrayCapacity, 100);
  for (int i = 0; i < kMaxArrayCapacity; ++i) ASSERT_EQ(full.Add(P(i)), i);
  EXPECT_EQ(full.Add(refused.get()), -1) << "the limit is reached";
  EXPECT_EQ(full.GetCount(), kMaxArrayCapacity);
}

TEST(GraphicArrayTest, ElementOperations) {
  PointArray a(2, 2);
  for (int i = 0; i < 5; ++i) a.Add(P(i));
  EXPECT_TRUE(a.InsertAt(0, P(10)));
  // Index 6 equals the count at this moment, so this insertion appends; the order is now 10, 0, 1,
  // 2, 3, 4, 11.
  EXPECT_TRUE(a.InsertAt(6, P(11)));
  std::unique_ptr<CGraphicPoint> stray(P(12));
  EXPECT_FALSE(a.InsertAt(8, stray.get()));  // outside 0..count: nothing inserted
  EXPECT_EQ(a.GetCount(), 7);
  EXPECT_EQ(X(a.GetAt(0)), 10);
  EXPECT_EQ(X(a.GetAt(6)), 11);
  EXPECT_EQ(a.GetAt(7), nullptr);
  EXPECT_EQ(a.GetAt(-1), nullptr);

  CGraphicPoint absent;
  EXPECT_EQ(a.IndexOf(&absent), -1);
  a.Remove(&absent);
  EXPECT_EQ(a.GetCount(), 7);

  // Point 0 is taken into ownership first, because RemoveAt only drops the pointer.
  std::unique_ptr<CGraphicItem> removed(a.GetAt(1));
  a.RemoveAt(1);
  EXPECT_EQ(a.IndexOf(removed.get()), -1);
  EXPECT_EQ(X(a.GetAt(1)), 1);
  // This frees point 10, and RemoveAndDelete below frees point 1, which leaves 2, 3, 4, 11.
  a.DeleteAt(0);
  EXPECT_EQ(X(a.GetAt(0)), 1);
  a.RemoveAndDelete(a.GetAt(0));
  EXPECT_EQ(a.GetCount(), 4);
  // absent lives on the stack, so an attempt to free it would be an error.
  a.RemoveAndDelete(&absent);  // not an element: left alone
  EXPECT_EQ(a.GetCount(), 4);

  CGraphicItem* three = a.GetAt(1);
  EXPECT_EQ(a.FindIf([](CGraphicItem* e, void*) { return X(e) >= 3 ? 1 : 0; }, nullptr), three);
  EXPECT_EQ(X(a.FindIfReverse([](CGraphicItem* e, void*) { return X(e) >= 3 ? 1 : 0; }, nullptr)), 11);
  int32_t sum = 0;
  a.ForEach([](CGraphicItem* e, void* data) { *static_cast<int32_t*>(data) += X(e); }, &sum);
  EXPECT_EQ(sum, 2 + 3 + 4 + 11);

  // SetAt overwrites a slot without freeing the old element, so point 2 is held here until it goes
  // back into slot 3.
  std::unique_ptr<CGraphicItem> held(a.GetAt(0));
  a.SetAt(0, nullptr);
  // Moves the empty slot to the end: null, 3, 4, 11 becomes 3, 4, 11, null.
  a.Compact();
  EXPECT_EQ(a.GetCount(), 4) << "Compact keeps the count";
  EXPECT_EQ(X(a.GetAt(0)), 3);
  EXPECT_EQ(a.GetAt(3), nullptr);
  a.SetAt(3, held.release());
  a.SetAt(9, nullptr);
}

TEST(ObjectArrayTest, PaletteFollowsTheColours) {
  CObjectArray colours(10, 10);
  EXPECT_EQ(colours.GetPalette(), nullptr) << "no palette before the first change";
  colours.Add(new CGraphicColor(255, 0, 0));
  colours.Add(new CGraphicColor(0, 128, 0));
  colours.Add(new CGraphicColor(1, 2, 3));
  EXPECT_EQ(colours.IsPaletteDirty(), 1);
  const uint8_t* p = colours.GetPalette();
  ASSERT_NE(p, nullptr);
  // Three entries give 8 + 3 * 4 = 20; the two left further down give 8 + 2 * 4 = 16.
  EXPECT_EQ(colours.GetPaletteSize(), 20);
  EXPECT_EQ(colours.IsPaletteDirty(), 0);
  // Bytes 2 and 3 give the entry count, and from byte 4 each colour takes four bytes: red, green,
  // blue, flags.
  const uint8_t expected[16] = {0x00, 0x03, 0x03, 0x00, 255, 0, 0, 0, 0, 128, 0, 0, 1, 2, 3, 0};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], expected[i]) << i;

  colours.SetEntryFlag(1, 1);
  EXPECT_EQ(colours.IsPaletteDirty(), 1);
  // 4 bytes of header, 4 for entry 0, then offset 3 within entry 1: its flags byte.
  EXPECT_EQ(colours.GetPalette()[4 + 4 + 3], 1);
  colours.SetEntryFlag(1, 0);
  EXPECT_EQ(colours.GetPalette()[4 + 4 + 3], 0);
  colours.SetEntryFlag(7, 1);  // no such element: only the palette is marked
  EXPECT_EQ(colours.IsPaletteDirty(), 1);
  // Clears the mark, so the clone is made from an array whose palette is up to date.
  colours.GetPalette();

  std::unique_ptr<CGraphicItem> item(colours.Clone());
  auto* copy = dynamic_cast<CObjectArray*>(item.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetCount(), 3);
  EXPECT_NE(copy->GetAt(0), colours.GetAt(0)) << "the copy holds clones";
  EXPECT_EQ(copy->GetCapacity(), 10);
  EXPECT_EQ(copy->IsPaletteDirty(), 0);
  EXPECT_EQ(DumpObject(copy), DumpObject(&colours));

  std::unique_ptr<CGraphicItem> first(colours.GetAt(0));
  colours.RemoveAt(0);
  EXPECT_EQ(colours.GetPalette()[2], 2);
  EXPECT_EQ(colours.GetPaletteSize(), 16);
  CGraphicItem* a = colours.GetAt(0);
  CGraphicItem* b = colours.GetAt(1);
  colours.RemoveAll();
  EXPECT_EQ(colours.GetCount(), 0);
  delete a;  // RemoveAll drops the pointers without freeing
  delete b;
  // An emptied array still yields an image, with an entry count of 0.
  EXPECT_EQ(colours.GetPalette()[2], 0);
}

}  // namespace graphic_array_test
