/*
 * Checks the sorted array and the case-insensitive name comparison against small tables of worked
 * cases. NumberTable fills the array through Add, owns the items behind the array's pointers and
 * counts virtual inserts; Keys and Labels then turn the array into values that can be compared at
 * once, the labels showing where items with equal keys landed. A random run checks order and
 * look-up on a table with many duplicates.
 */
#include "hmi/base/sorted_array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace hmi {
namespace sorted_array_test {

// An item keyed by a number; `label` tells items with equal keys apart.
class NumberItem : public CSortableItem {
 public:
  NumberItem(int key, char label = ' ') : key(key), label(label) {}
  bool IsEqual(const CSortableItem& other) const override {
    // The downcast relies on the table holding nothing but NumberItem objects.
    return key == static_cast<const NumberItem&>(other).key;
  }
  bool IsLess(const CSortableItem& other) const override {
    return key < static_cast<const NumberItem&>(other).key;
  }
  int key;
  char label;
};

// A table that owns its items and counts the inserts that go through the virtual Insert.
class NumberTable : public CSortedArray {
 public:
  NumberTable() : CSortedArray(31, 0, 8) {}
  NumberItem* Add(int key, char label = ' ') {
    // Stored before the insert, because the array keeps a bare pointer. When owned_ grows it moves
    // the unique_ptrs, not the items, so the pointers in the array stay valid.
    owned_.push_back(std::make_unique<NumberItem>(key, label));
    Insert(owned_.back().get());
    return owned_.back().get();
  }
  int32_t Insert(CSortableItem* item) override {
    ++inserts;
    return CSortedArray::Insert(item);
  }
  std::vector<int> Keys() const {
    std::vector<int> keys;
    for (int32_t i = 0; i < GetCount(); ++i) keys.push_back(static_cast<NumberItem*>(GetAt(i))->key);
    return keys;
  }
  std::string Labels() const {
    std::string labels;
    for (int32_t i = 0; i < GetCount(); ++i) labels += static_cast<NumberItem*>(GetAt(i))->label;
    return labels;
  }
  int inserts = 0;

 private:
  // Nothing is taken out of it on removal, so the tests can still read items that have left the
  // array.
  std::vector<std::unique_ptr<NumberItem>> owned_;
};

TEST(SortedArrayTest, FindInAnEmptyArrayGivesIndexZeroNotFound) {
  NumberTable table;
  // Starts at neither 0 nor 1, so the check below proves that Find wrote it.
  int32_t found = 7;
  EXPECT_EQ(table.Find(NumberItem(4), &found), 0);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(table.GetCount(), 0);
  EXPECT_EQ(table.GetConstructionValue(0), 31);
  EXPECT_EQ(table.GetConstructionValue(2), 8);
}

TEST(SortedArrayTest, InsertKeepsKeyOrderAndFindAnswersIndexAndFound) {
  NumberTable table;
  for (int key : {5, 1, 3}) table.Add(key);
  EXPECT_EQ(table.Keys(), (std::vector<int>{1, 3, 5}));

  struct Case {
    int key;
    int32_t index;
    int32_t found;
  };
  // Columns are key, index and found. A missing key gives its insertion point: 2 belongs at index
  // 1, and 6 at index 3, one past the last item.
  const Case cases[] = {{0, 0, 0}, {1, 0, 1}, {2, 1, 0}, {3, 1, 1}, {4, 2, 0}, {5, 2, 1}, {6, 3, 0}};
  for (const Case& c : cases) {
    int32_t found = -1;
    EXPECT_EQ(table.Find(NumberItem(c.key), &found), c.index) << "key " << c.key;
    EXPECT_EQ(found, c.found) << "key " << c.key;
  }
}

TEST(SortedArrayTest, AnEqualKeyGoesInFrontOfTheEqualItemFound) {
  NumberTable table;
  table.Add(1, 'a');
  table.Add(3, 'b');
  table.Add(5, 'c');
  // The search in 1, 3, 5 looks at index 1 first and meets 'b' there, so 'd' is inserted at 1 and
  // pushes 'b' back.
  table.Add(3, 'd');
  EXPECT_EQ(table.Keys(), (std::vector<int>{1, 3, 3, 5}));
  EXPECT_EQ(table.Labels(), "adbc");
}

TEST(SortedArrayTest, RemoveTakesAnEqualItemAndIgnoresAMissingKey) {
  NumberTable table;
  for (int key : {10, 20, 30, 40}) table.Add(key);
  // The search for 25 ends at index 2, where 30 stands; with found still 0, Remove must leave that
  // item alone.
  NumberItem missing(25);
  table.Remove(&missing);
  EXPECT_EQ(table.Keys(), (std::vector<int>{10, 20, 30, 40}));
  NumberItem present(30);  // another object with an equal key
  table.Remove(&present);
  EXPECT_EQ(table.Keys(), (std::vector<int>{10, 20, 40}));
  table.Remove(nullptr);
  EXPECT_EQ(table.GetCount(), 3);
}

TEST(SortedArrayTest, RemoveAtMovesLaterItemsDownAndRemoveAllEmpties) {
  NumberTable table;
  NumberItem* twenty = nullptr;
  for (int key : {10, 20, 30, 40}) {
    NumberItem* item = table.Add(key);
    if (key == 20) twenty = item;
  }
  table.RemoveAt(0);
  EXPECT_EQ(table.Keys(), (std::vector<int>{20, 30, 40}));
  EXPECT_EQ(table.GetAt(0), twenty);
  table.RemoveAt(2);
  EXPECT_EQ(table.Keys(), (std::vector<int>{20, 30}));
  table.RemoveAll();
  EXPECT_EQ(table.GetCount(), 0);
  EXPECT_EQ(twenty->key, 20);  // items are not deleted
}

TEST(SortedArrayTest, IndexesOutsideTheArrayThrowInvalidArgument) {
  NumberTable table;
  EXPECT_THROW(table.GetAt(0), std::invalid_argument);
  table.Add(1);
  table.Add(2);
  // With two items, 2 is the first index past the end.
  for (int32_t index : {-1, 2, 100}) {
    EXPECT_THROW(table.GetAt(index), std::invalid_argument) << index;
    EXPECT_THROW(table.GetAtForFind(index), std::invalid_argument) << index;
    EXPECT_THROW(table.RemoveAt(index), std::invalid_argument) << index;
  }
  EXPECT_EQ(table.GetCount(), 2);
  EXPECT_EQ(table.GetAt(1), table.GetAtForFind(1));
}

TEST(SortedArrayTest, ResortRestoresTheOrderByInsertingInOldIndexOrder) {
  NumberTable table;
  std::vector<NumberItem*> items;
  for (int key = 1; key <= 6; ++key) items.push_back(table.Add(key, static_cast<char>('a' + key - 1)));
  // New keys reverse the order.
  for (NumberItem* item : items) item->key = 100 - item->key;
  // Forgets the six inserts made by Add, so the count below covers Resort alone.
  table.inserts = 0;
  table.Resort();
  EXPECT_EQ(table.inserts, 6);  // through the virtual Insert
  // Item 'a' now has key 99 and goes in first; each later item has a smaller key and lands at
  // index 0, up to 'f' with 94.
  EXPECT_EQ(table.Keys(), (std::vector<int>{94, 95, 96, 97, 98, 99}));
  EXPECT_EQ(table.Labels(), "fedcba");

  // All keys equal: each re-inserted item lands where the search meets an equal one; the result is
  // still ordered and holds every item once.
  for (NumberItem* item : items) item->key = 7;
  table.Resort();
  EXPECT_EQ(table.Keys(), (std::vector<int>(6, 7)));
  // Which order the equal items end in depends on the halving, so the labels are sorted before the
  // comparison.
  std::string labels = table.Labels();
  std::sort(labels.begin(), labels.end());
  EXPECT_EQ(labels, "abcdef");
}

TEST(SortedArrayTest, RandomInsertsKeepTheInvariantAndAreFound) {
  NumberTable table;
  std::mt19937 random(17);
  std::uniform_int_distribution<int> keys(0, 150);
  // 400 draws from 151 possible keys must produce duplicates.
  for (int i = 0; i < 400; ++i) table.Add(keys(random));
  for (int32_t i = 1; i < table.GetCount(); ++i) {
    ASSERT_FALSE(table.GetAt(i)->IsLess(*table.GetAt(i - 1))) << "at " << i;
  }
  for (int32_t i = 0; i < table.GetCount(); ++i) {
    int32_t found = 0;
    const int32_t index = table.Find(*table.GetAt(i), &found);
    ASSERT_EQ(found, 1);
    // Compares keys and not indexes, since among duplicates the search may stop at another item.
    EXPECT_EQ(static_cast<NumberItem*>(table.GetAt(index))->key,
              static_cast<NumberItem*>(table.GetAt(i))->key);
  }
}

TEST(TextCompareTest, CaseInsensitiveOrderOfNames) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    int sign;
  };
  const Case cases[] = {
      {u"Boiler1", u"BOILER1", 0},
      {u"boiler1", u"Boiler1", 0},
      {u"abc", u"ABD", -1},
      {u"B", u"a", 1},
      {u"", u"a", -1},
      {nullptr, u"", 0},
      {u"Tank", u"Tank2", -1},
      // Folding is to lower case: '_' and '[' sort before every letter, '~' after them.
      {u"Tank_2", u"TankA", -1},
      {u"Level[01]", u"LevelA", -1},
      {u"Tank~", u"TankZ", 1},
      {u"#System", u"Alpha", -1},
      // Only A-Z fold; other code units compare by value.
      {u"\u00c4", u"\u00e4", -1},
  };
  auto sign = [](int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); };
  for (const Case& c : cases) {
    // Building a string from a null pointer is undefined behaviour, so the null case becomes an
    // empty one for the view overload.
    const std::u16string a = c.a ? c.a : u"";
    const std::u16string b = c.b;
    EXPECT_EQ(sign(CompareNoCase(c.a, c.b)), c.sign) << std::string(a.begin(), a.end());
    // Swapping the names must flip the sign.
    EXPECT_EQ(sign(CompareNoCase(c.b, c.a)), -c.sign) << std::string(a.begin(), a.end());
    EXPECT_EQ(sign(CompareNoCase(std::u16string_view(a), std::u16string_view(b))), c.sign)
        << std::string(a.begin(), a.end());
  }
  EXPECT_TRUE(EqualNoCase(u"Pump:HiLmt", u"pump:hilmt"));
}

TEST(TextCompareTest, PrefixCompareLooksAtTheFirstCharactersOnly) {
  EXPECT_EQ(CompareNoCaseN(u"Level[03]", u"LEVEL[", 6), 0);
  // The name ends before the sixth character, and the shorter one sorts first.
  EXPECT_LT(CompareNoCaseN(u"Lev", u"LEVEL[", 6), 0);
  EXPECT_GT(CompareNoCaseN(u"Levem", u"LEVEL[", 6), 0);
  EXPECT_EQ(CompareNoCaseN(u"abc", u"ABC", 10), 0);
  EXPECT_EQ(CompareNoCaseN(u"x", u"y", 0), 0);
}

}  // namespace sorted_array_test
}  // namespace hmi
