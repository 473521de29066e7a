/*
 * Exercises the array calls from creation to destruction: data order, index and pointer checks,
 * lock counts, deep copies, resizing, refused sizes and interface references. Tests share the
 * SafeArrayTest fixture, which compares the live array and text counts at construction with those
 * after the test body. Each test must therefore free what it makes, including texts and variants
 * copied out of an array. Counted stands in for a real interface object, so reference counts can
 * be read directly.
 */
#include "platform/com/safearray.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/com/variant.h"

namespace platform::com {
namespace {

// Checks that every array and text made in a test is gone at its end.
class SafeArrayTest : public ::testing::Test {
 protected:
  // Runs even when an ASSERT has ended the body early, so such a test may also report the arrays
  // it did not reach to destroy.
  void TearDown() override {
    EXPECT_EQ(liveSafeArrayCount(), arraysBefore_);
    EXPECT_EQ(liveBstrCount(), bstrsBefore_);
  }

 private:
  // These initializers run when the fixture is constructed, before the test body, and so give the
  // baseline. Comparing with a baseline instead of zero leaves out anything already alive.
  int64_t arraysBefore_ = liveSafeArrayCount();
  int64_t bstrsBefore_ = liveBstrCount();
};

TEST_F(SafeArrayTest, DimensionsBoundsAndTheOrderOfTheData) {
  // Two dimensions, leftmost first: -1..1 and 5..6.
  const SAFEARRAYBOUND bounds[] = {{3, -1}, {2, 5}};
  SAFEARRAY* array = SafeArrayCreate(VT_I4, 2, bounds);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(SafeArrayGetDim(array), 2u);
  EXPECT_EQ(SafeArrayGetElemsize(array), 4u);
  VARTYPE vt = 0;
  ASSERT_EQ(SafeArrayGetVartype(array, &vt), S_OK);
  EXPECT_EQ(vt, VT_I4);
  int32_t lower = 0, upper = 0;
  ASSERT_EQ(SafeArrayGetLBound(array, 1, &lower), S_OK);
  ASSERT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
  EXPECT_EQ(lower, -1);
  EXPECT_EQ(upper, 1);
  ASSERT_EQ(SafeArrayGetLBound(array, 2, &lower), S_OK);
  ASSERT_EQ(SafeArrayGetUBound(array, 2, &upper), S_OK);
  EXPECT_EQ(lower, 5);
  EXPECT_EQ(upper, 6);
  // The descriptor keeps the rightmost dimension first.
  EXPECT_EQ(array->rgsabound[0].lLbound, 5);
  EXPECT_EQ(array->rgsabound[1].lLbound, -1);
  // With two dimensions the valid numbers are 1 and 2, so these are the nearest on either side.
  for (uint32_t bad : {0u, 3u}) {
    EXPECT_EQ(SafeArrayGetLBound(array, bad, &lower), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetUBound(array, bad, &upper), DISP_E_BADINDEX);
  }
  // The leftmost index varies fastest.
  for (int32_t j = 5; j <= 6; ++j) {
    for (int32_t i = -1; i <= 1; ++i) {
      const int32_t indexes[] = {i, j};
      // Each value encodes its own indexes: (-1, 5) stores 49 and (1, 6) stores 61, so a misplaced
      // element shows up by its value.
      int32_t value = 10 * j + i;
      ASSERT_EQ(SafeArrayPutElement(array, indexes, &value), S_OK);
    }
  }
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
  const auto* values = static_cast<const int32_t*>(data);
  // The first three values share j = 5 and the next three j = 6, which shows that i moves by one
  // element and j by three.
  EXPECT_EQ(std::vector<int32_t>(values, values + 6), (std::vector<int32_t>{49, 50, 51, 59, 60, 61}));
  ASSERT_EQ(SafeArrayUnaccessData(array), S_OK);
  // Relative indexes 1 and 1 give offset 1 + 1 * 3 = 4, where 60 is stored.
  const int32_t middle[] = {0, 6};
  int32_t value = 0;
  ASSERT_EQ(SafeArrayGetElement(array, middle, &value), S_OK);
  EXPECT_EQ(value, 60);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

TEST_F(SafeArrayTest, EveryIndexIsChecked) {
  const SAFEARRAYBOUND bounds[] = {{3, -1}, {2, 5}};
  SAFEARRAY* array = SafeArrayCreate(VT_R8, 2, bounds);
  ASSERT_NE(array, nullptr);
  // One below and one above each range, then the extremes. INT32_MIN has to be refused by
  // comparison after a 64-bit subtraction, not by a wrapped result.
  const int32_t badIndexes[][2] = {{-2, 5}, {2, 5}, {0, 4}, {0, 7}, {INT32_MIN, 5}, {0, INT32_MAX}};
  double value = 1.5;
  for (const auto& indexes : badIndexes) {
    SCOPED_TRACE(std::to_string(indexes[0]) + "," + std::to_string(indexes[1]));
    void* element = nullptr;
    EXPECT_EQ(SafeArrayPtrOfIndex(array, indexes, &element), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayPutElement(array, indexes, &value), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetElement(array, indexes, &value), DISP_E_BADINDEX);
  }
  EXPECT_EQ(array->cLocks, 0u);  // failed calls leave no lock behind
  // An empty dimension: no index is valid, its upper bound is below its lower one.
  SAFEARRAY* empty = SafeArrayCreateVector(VT_I2, 1, 0);
  ASSERT_NE(empty, nullptr);
  int32_t upper = 0;
  // Lower bound 1 plus 0 elements minus 1 gives 0.
  ASSERT_EQ(SafeArrayGetUBound(empty, 1, &upper), S_OK);
  EXPECT_EQ(upper, 0);
  const int32_t one = 1;
  int16_t small = 0;
  // Even the lower bound itself fails: its relative index 0 is not below a count of 0.
  EXPECT_EQ(SafeArrayGetElement(empty, &one, &small), DISP_E_BADINDEX);
  // A pointer that is no array of ours.
  alignas(8) char fake[64] = {};
  // The 16 bytes in front give prefixOf something readable. They are zero, which does not match
  // the check word for one dimension, so the calls below refuse the pointer.
  auto* foreign = reinterpret_cast<SAFEARRAY*>(fake + 16);
  foreign->cDims = 1;
  EXPECT_EQ(SafeArrayGetDim(foreign), 0u);
  EXPECT_EQ(SafeArrayLock(foreign), E_INVALIDARG);
  EXPECT_EQ(SafeArrayDestroy(foreign), E_INVALIDARG);
  EXPECT_EQ(SafeArrayDestroy(empty), S_OK);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

TEST_F(SafeArrayTest, LockCounts) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 4);
  ASSERT_NE(array, nullptr);
  // A new array has no lock to give back, and the refused call must not wrap the count.
  EXPECT_EQ(SafeArrayUnlock(array), E_UNEXPECTED);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
  ASSERT_EQ(SafeArrayLock(array), S_OK);
  // One lock from SafeArrayAccessData and one from SafeArrayLock.
  EXPECT_EQ(array->cLocks, 2u);
  EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
  const SAFEARRAYBOUND bigger{8, 0};
  EXPECT_EQ(SafeArrayRedim(array, &bigger), DISP_E_ARRAYISLOCKED);
  // Element access works while locked and leaves the count as it was.
  const int32_t index = 3;
  uint8_t byte = 7;
  ASSERT_EQ(SafeArrayPutElement(array, &index, &byte), S_OK);
  // Read through the pointer obtained before the store, so the element was written into the same
  // block.
  EXPECT_EQ(static_cast<uint8_t*>(data)[3], 7);
  EXPECT_EQ(array->cLocks, 2u);
  ASSERT_EQ(SafeArrayUnlock(array), S_OK);
  ASSERT_EQ(SafeArrayUnaccessData(array), S_OK);
  EXPECT_EQ(SafeArrayUnaccessData(array), E_UNEXPECTED);
  // The count has a ceiling.
  uint32_t taken = 0;
  while (SUCCEEDED(SafeArrayLock(array))) ++taken;
  // The loop starts from a count of zero, so the number taken equals the limit itself.
  EXPECT_EQ(taken, 65535u);
  // Runs until the refusal at zero; a lock left over would make the destroy below fail.
  while (SUCCEEDED(SafeArrayUnlock(array))) {
  }
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

TEST_F(SafeArrayTest, TextsAndVariantsAreOwnedAndCopiedDeeply) {
  SAFEARRAY* texts = SafeArrayCreateVector(VT_BSTR, 1, 3);
  ASSERT_NE(texts, nullptr);
  EXPECT_TRUE(texts->fFeatures & FADF_BSTR);
  const int32_t two = 2;
  BSTR text = allocBstr(u"one");
  ASSERT_EQ(SafeArrayPutElement(texts, &two, text), S_OK);  // a copy is stored
  ASSERT_EQ(SafeArrayPutElement(texts, &two, text), S_OK);  // the one it replaces is freed
  SysFreeString(text);
  // For a text array null is a value to store, and it frees the text held in that slot.
  ASSERT_EQ(SafeArrayPutElement(texts, &two, nullptr), S_OK);
  BSTR held = allocBstr(u"x");
  // Starts as an alias of `held`, so the checks below can tell whether the call freed the old
  // pointer or just replaced it.
  BSTR out = held;
  ASSERT_EQ(SafeArrayGetElement(texts, &two, &out), S_OK);  // out is overwritten, not freed
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(bstrView(held), u"x");
  SysFreeString(held);
  BSTR second = allocBstr(u"two");
  ASSERT_EQ(SafeArrayPutElement(texts, &two, second), S_OK);
  SysFreeString(second);
  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(texts, &copy), S_OK);
  ASSERT_EQ(SafeArrayGetElement(copy, &two, &out), S_OK);
  EXPECT_EQ(bstrView(out), u"two");
  SysFreeString(out);
  // Both arrays are destroyed independently, which works because the copy holds its own text.
  EXPECT_EQ(SafeArrayDestroy(texts), S_OK);
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);

  SAFEARRAY* values = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  ASSERT_NE(values, nullptr);
  VARIANT value = variantOfText(u"inside");
  const int32_t zero = 0;
  ASSERT_EQ(SafeArrayPutElement(values, &zero, &value), S_OK);
  // Clearing the caller's variant must not affect the stored one, which is read back next.
  EXPECT_EQ(VariantClear(&value), S_OK);
  VARIANT got;
  ASSERT_EQ(SafeArrayGetElement(values, &zero, &got), S_OK);
  ASSERT_EQ(got.vt, VT_BSTR);
  EXPECT_EQ(bstrView(got.bstrVal), u"inside");
  EXPECT_EQ(VariantClear(&got), S_OK);
  EXPECT_EQ(SafeArrayDestroy(values), S_OK);
  EXPECT_EQ(SafeArrayCopy(nullptr, &copy), S_OK);
  EXPECT_EQ(copy, nullptr);
}

TEST_F(SafeArrayTest, RedimKeepsWhatRemains) {
  SAFEARRAY* texts = SafeArrayCreateVector(VT_BSTR, 0, 3);
  ASSERT_NE(texts, nullptr);
  for (int32_t i = 0; i < 3; ++i) {
    // One-letter texts "a", "b" and "c", so the order that survives can be read as a string.
    BSTR text = allocBstr(std::u16string(1, static_cast<char16_t>(u'a' + i)));
    ASSERT_EQ(SafeArrayPutElement(texts, &i, text), S_OK);
    SysFreeString(text);
  }
  const int64_t bstrs = liveBstrCount();
  // Two elements from lower bound 10: the texts at 0 and 1 are now reached as 10 and 11, because
  // only positions are kept, not index numbers.
  const SAFEARRAYBOUND shorter{2, 10};
  ASSERT_EQ(SafeArrayRedim(texts, &shorter), S_OK);
  EXPECT_EQ(liveBstrCount(), bstrs - 1);  // the one cut off is freed
  // Growing again must not bring "c" back; the new slots start as null.
  const SAFEARRAYBOUND longer{4, 10};
  ASSERT_EQ(SafeArrayRedim(texts, &longer), S_OK);
  std::u16string seen;
  for (int32_t i = 10; i < 14; ++i) {
    BSTR out = nullptr;
    ASSERT_EQ(SafeArrayGetElement(texts, &i, &out), S_OK);
    seen += out == nullptr ? u"-" : std::u16string(bstrView(out));
    SysFreeString(out);
  }
  // "a" and "b" survived both resizes, and each dash is a null slot at 12 or 13.
  EXPECT_EQ(seen, u"ab--");
  EXPECT_EQ(SafeArrayDestroy(texts), S_OK);

  // Two dimensions: the rightmost one changes, the columns stay where they are.
  const SAFEARRAYBOUND bounds[] = {{2, 0}, {2, 0}};
  SAFEARRAY* grid = SafeArrayCreate(VT_I4, 2, bounds);
  ASSERT_NE(grid, nullptr);
  // Offset 1 + 1 * 2 = 3 before and after the resize: the stride of the second dimension comes
  // from the first, which does not change.
  const int32_t at[] = {1, 1};
  int32_t value = 11;
  ASSERT_EQ(SafeArrayPutElement(grid, at, &value), S_OK);
  const SAFEARRAYBOUND three{3, 0};
  ASSERT_EQ(SafeArrayRedim(grid, &three), S_OK);
  value = 0;
  ASSERT_EQ(SafeArrayGetElement(grid, at, &value), S_OK);
  EXPECT_EQ(value, 11);
  int32_t upper = 0;
  ASSERT_EQ(SafeArrayGetUBound(grid, 2, &upper), S_OK);
  EXPECT_EQ(upper, 2);
  ASSERT_EQ(SafeArrayGetUBound(grid, 1, &upper), S_OK);
  EXPECT_EQ(upper, 1);
  // Creation does not set this flag, so it is set by hand to reach the refusal.
  grid->fFeatures |= FADF_FIXEDSIZE;
  EXPECT_EQ(SafeArrayRedim(grid, &three), E_INVALIDARG);
  grid->fFeatures &= ~FADF_FIXEDSIZE;
  EXPECT_EQ(SafeArrayDestroy(grid), S_OK);
}

TEST_F(SafeArrayTest, CreationRefusesWhatCannotBeHeld) {
  const SAFEARRAYBOUND one{1, 0};
  // VT_EMPTY and VT_DECIMAL have no element size here, so creation stops before allocating
  // anything.
  EXPECT_EQ(SafeArrayCreate(VT_EMPTY, 1, &one), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_DECIMAL, 1, &one), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_I4, 0, &one), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_I4, 1, nullptr), nullptr);
  // 2^32 elements of 4 bytes, where a 32-bit product of the counts would wrap to 0 and seem to
  // fit.
  const SAFEARRAYBOUND huge[] = {{0x10000, 0}, {0x10000, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_I4, 2, huge), nullptr);
  EXPECT_EQ(SafeArrayCreateVector(VT_VARIANT, 0, 0xFFFFFFFFu), nullptr);
  SAFEARRAY* vector = SafeArrayCreateVector(VT_I8, 0, 4);
  ASSERT_NE(vector, nullptr);
  const SAFEARRAYBOUND tooLong{0xFFFFFFFFu, 0};
  // A size over the limit is reported like a failed allocation, and the old bound must be back in
  // place afterwards.
  EXPECT_EQ(SafeArrayRedim(vector, &tooLong), E_OUTOFMEMORY);
  EXPECT_EQ(vector->rgsabound[0].cElements, 4u);
  EXPECT_EQ(SafeArrayDestroy(vector), S_OK);
}

// Interface elements hold one reference each.
class Counted final : public IUnknown {
 public:
  // Clears the result before refusing, so the caller is not left with a stale pointer.
  HRESULT QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  // Only counts and never deletes, since the object lives on the test's stack.
  ULONG Release() override { return --refs; }
  // Starts at 1 for the test's own reference, which is why the final check expects 1 and not 0.
  ULONG refs = 1;
};

TEST_F(SafeArrayTest, InterfaceElementsAreCounted) {
  Counted object;
  SAFEARRAY* array = SafeArrayCreateVector(VT_UNKNOWN, 0, 2);
  ASSERT_NE(array, nullptr);
  for (int32_t i = 0; i < 2; ++i) ASSERT_EQ(SafeArrayPutElement(array, &i, &object), S_OK);
  // The test's own reference plus one for each of the two slots.
  EXPECT_EQ(object.refs, 3u);
  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(array, &copy), S_OK);
  // The copy takes its own reference for each of its two elements.
  EXPECT_EQ(object.refs, 5u);
  IUnknown* got = nullptr;
  const int32_t zero = 0;
  ASSERT_EQ(SafeArrayGetElement(copy, &zero, &got), S_OK);
  EXPECT_EQ(got, &object);
  // The element read out carries a reference that belongs to the caller, given back by the Release
  // below.
  EXPECT_EQ(object.refs, 6u);
  got->Release();
  ASSERT_EQ(SafeArrayPutElement(array, &zero, nullptr), S_OK);
  // Releasing `got` leaves 5, and storing null in slot 0 gives up that slot's reference.
  EXPECT_EQ(object.refs, 4u);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
  // From 4, the first array gives back its one remaining reference and the copy its two.
  EXPECT_EQ(object.refs, 1u);
}

}  // namespace
}  // namespace platform::com
