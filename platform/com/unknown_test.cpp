/*
 * Exercises the object base with a class of two interfaces, then the conversions between GUIDs and
 * text. Queries have to follow the interface list and give one IUnknown per object, and the
 * reference count has to stay exact under concurrent use. Both object tests compare
 * liveObjectCount with its value at the start, so an object that outlives its pointers makes them
 * fail.
 */
#include "platform/com/unknown.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/com/dispatch.h"

namespace platform::com {
namespace {

// {0C7E6A10-0000-4000-8000-000000000001} and -2
constexpr IID IID_IFirst{0x0C7E6A10, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
// Differs from IID_IFirst in the last byte only, so a comparison that stopped early would confuse
// the two.
constexpr IID IID_ISecond{0x0C7E6A10, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};

class IFirst : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IFirst;
  virtual int first() = 0;
};

// A dual-style interface: answers to its base's id as well.
class ISecond : public IDispatch {
 public:
  // Hides the kIid inherited from IDispatch; without it, as<ISecond>() would ask for IDispatch's
  // id.
  static constexpr const IID& kIid = IID_ISecond;
  using Base = IDispatch;
  virtual int second() = 0;
};

// The order matters: IFirst is listed first, so a query for IUnknown is answered with the IFirst
// part of the object.
class Both final : public ComObject<Both, IFirst, ISecond> {
 public:
  int first() override { return 1; }
  int second() override { return 2; }
  // IDispatch's functions are pure, so they need bodies before the class can be created; the tests
  // never call them.
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, const char16_t* const*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
};

TEST(ComObjectTest, QueryInterfaceFollowsTheTableAndKeepsOneIdentity) {
  const int64_t before = liveObjectCount();
  {
    // A new object already has a count of 1; adopt takes that reference over without adding
    // another.
    ComPtr<IFirst> first = ComPtr<IFirst>::adopt(new Both);
    EXPECT_EQ(liveObjectCount(), before + 1);
    ComPtr<ISecond> second = first.as<ISecond>();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->second(), 2);
    ComPtr<IDispatch> dispatch = first.as<IDispatch>();
    ASSERT_TRUE(dispatch);
    // IFirst does not answer to IDispatch's id, but ISecond does through its Base, so both queries
    // end at the same part of the object.
    EXPECT_EQ(static_cast<void*>(dispatch.get()), static_cast<void*>(second.get()));
    // IUnknown is the same pointer whichever interface it is asked from.
    ComPtr<IUnknown> a = first.as<IUnknown>(), b = second.as<IUnknown>();
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(static_cast<void*>(a.get()), static_cast<void*>(first.get()));
    // Starts non-null to prove that a failed query clears the pointer.
    void* none = reinterpret_cast<void*>(1);
    constexpr IID other{0x0C7E6A10, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 3}};
    EXPECT_EQ(first->QueryInterface(other, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(first->QueryInterface(IID_IFirst, nullptr), E_POINTER);
    // Five references now: first, second, dispatch, a, b.
    EXPECT_EQ(first->AddRef(), 6u);
    // Undoes the manual AddRef, leaving exactly the five references that the pointers release at
    // the end of the block.
    EXPECT_EQ(first->Release(), 5u);
  }
  EXPECT_EQ(liveObjectCount(), before);
}

// Four threads take and drop two references per round, 160000 in total, which must cancel out
// exactly.
TEST(ComObjectTest, CountsHoldAcrossThreads) {
  const int64_t before = liveObjectCount();
  ComPtr<IFirst> object = ComPtr<IFirst>::adopt(new Both);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The threads share `object` by reference but only copy from it; it must not be reset or
    // reassigned until they are joined.
    threads.emplace_back([&object] {
      for (int i = 0; i < 20000; ++i) {
        ComPtr<IFirst> copy = object;
        ComPtr<ISecond> other = copy.as<ISecond>();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // One reference held by `object` plus this one; a lost update in any thread would give another
  // number.
  EXPECT_EQ(object->AddRef(), 2u);
  object->Release();
  // Reset by hand because `object` would otherwise live until the function ends, after the count
  // is checked.
  object.reset();
  EXPECT_EQ(liveObjectCount(), before);
}

TEST(GuidTest, TextBothWays) {
  // The first two bytes of Data4 form the fourth group of the text (9D2A), the other six the last
  // group.
  constexpr GUID id{0x6E0A1C52, 0x3F0B, 0x4C8E, {0x9D, 0x2A, 0x7B, 0x51, 0xC0, 0xD4, 0xE9, 0x01}};
  EXPECT_EQ(guidText(id), u"{6E0A1C52-3F0B-4C8E-9D2A-7B51C0D4E901}");
  GUID back;
  ASSERT_EQ(guidFromText(u"{6e0a1c52-3f0b-4c8e-9d2a-7b51c0d4e901}", &back), S_OK);
  EXPECT_EQ(back, id);
  char16_t buffer[39];
  // 38 characters and the NUL make 39, so a capacity of 38 below is one short and gives 0.
  EXPECT_EQ(StringFromGUID2(id, buffer, 39), 39);
  EXPECT_EQ(std::u16string_view(buffer), guidText(id));
  EXPECT_EQ(StringFromGUID2(id, buffer, 38), 0);
  // In order: no braces, a digit too few, a digit too many, a wrong separator, a character that is
  // not hexadecimal, and empty text.
  for (std::u16string_view bad : {u"6E0A1C52-3F0B-4C8E-9D2A-7B51C0D4E901", u"{6E0A1C52-3F0B-4C8E-9D2A-7B51C0D4E90}",
                                  u"{6E0A1C52-3F0B-4C8E-9D2A-7B51C0D4E9011}", u"{6E0A1C52+3F0B-4C8E-9D2A-7B51C0D4E901}",
                                  u"{6E0A1C52-3F0B-4C8E-9D2A-7B51C0D4E9G1}", u""}) {
    EXPECT_EQ(guidFromText(bad, &back), E_INVALIDARG) << std::string(bad.begin(), bad.end());
  }
  // The same kind of malformed text has a different error code when read as a class id.
  EXPECT_EQ(CLSIDFromString(u"{nonsense}", &back), CO_E_CLASSSTRING);
}

}  // namespace
}  // namespace platform::com
