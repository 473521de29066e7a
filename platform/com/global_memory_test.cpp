/*
 * Tests the memory blocks, the format numbers, the status texts and the advise holder through
 * their public calls. One block is carried through locking, resizing and release by a medium, so
 * the steps of that test depend on their order. The sink tests count calls and references, to show
 * that a fire reaches the right sink and that nothing stays alive afterwards.
 */
#include "platform/com/global_memory.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/com/data_object.h"
#include "platform/com/hresult.h"

namespace platform::com {
namespace {

TEST(GlobalMemoryTest, BlocksLocksAndSizes) {
  HGLOBAL block = GlobalAlloc(GHND, 16);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(GlobalSize(block), 16u);
  auto* data = static_cast<uint8_t*>(GlobalLock(block));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data[15], 0);
  std::memcpy(data, "abcdefghijklmnop", 16);
  EXPECT_EQ(GlobalLock(block), data);  // a second lock, same place
  EXPECT_EQ(GlobalUnlock(block), 1);
  EXPECT_EQ(GlobalUnlock(block), 0);
  // With no lock left the count stays at zero, so a further unlock answers 0 again.
  EXPECT_EQ(GlobalUnlock(block), 0);
  ASSERT_EQ(GlobalReAlloc(block, 32, GMEM_ZEROINIT), block);
  // Locked again because the resize may have moved the data.
  data = static_cast<uint8_t*>(GlobalLock(block));
  EXPECT_EQ(std::memcmp(data, "abcdefghijklmnop", 16), 0);
  EXPECT_EQ(data[31], 0);
  GlobalUnlock(block);
  // A handle that is no block of ours.
  alignas(16) char fake[64] = {};
  // The array is large and aligned enough to be read as a block header; its zero check value gets
  // it refused.
  EXPECT_EQ(GlobalLock(fake), nullptr);
  EXPECT_EQ(GlobalSize(fake), 0u);
  EXPECT_EQ(GlobalFree(fake), static_cast<HGLOBAL>(fake));
  // A medium frees its block.
  STGMEDIUM medium;
  medium.tymed = TYMED_HGLOBAL;
  // The medium takes the block over, so the test does not call GlobalFree itself.
  medium.hGlobal = block;
  ReleaseStgMedium(&medium);
  EXPECT_EQ(medium.tymed, TYMED_NULL);
  EXPECT_EQ(medium.hGlobal, nullptr);
}

TEST(GlobalMemoryTest, FormatNumbersFollowTheName) {
  const uint32_t data = RegisterClipboardFormat(u"OPCSTMFORMATDATA");
  EXPECT_GE(data, 0xC000u);
  EXPECT_LE(data, 0xFFFFu);
  EXPECT_EQ(RegisterClipboardFormat(u"opcstmformatdata"), data);
  const uint32_t others[] = {RegisterClipboardFormat(u"OPCSTMFORMATDATATIME"),
                             RegisterClipboardFormat(u"OPCSTMFORMATWRITECOMPLETE")};
  EXPECT_NE(others[0], data);
  EXPECT_NE(others[1], data);
  EXPECT_NE(others[0], others[1]);
  EXPECT_EQ(RegisterClipboardFormat(u""), 0u);
}

TEST(ErrorTextTest, KnownAndUnknownCodes) {
  EXPECT_EQ(errorText(DISP_E_TYPEMISMATCH), u"Type mismatch.");
  EXPECT_EQ(errorText(REGDB_E_CLASSNOTREG), u"Class not registered.");
  // A code outside the table comes back as its number in hexadecimal.
  EXPECT_EQ(errorText(hresultOf(0xC0041234u)), u"Unknown error 0xC0041234.");
}

}  // namespace
}  // namespace platform::com

namespace platform::com {
namespace {

class DataSink final : public ComObject<DataSink, IAdviseSink> {
 public:
  void OnDataChange(FORMATETC* format, STGMEDIUM* medium) override {
    ++changes;
    lastFormat = format->cfFormat;
    // Read during the callback, since the block belongs to the caller of fire, who may free it
    // afterwards.
    lastSize = GlobalSize(medium->hGlobal);
  }
  void OnViewChange(uint32_t, int32_t) override {}
  void OnRename(void*) override {}
  void OnSave() override {}
  void OnClose() override {}
  int changes = 0;
  CLIPFORMAT lastFormat = 0;
  size_t lastSize = 0;
};

TEST(DataAdviseHolderTest, SinksGetTheFormatTheyAskedFor) {
  // Compared after the inner scope closes, when the holder and both pointers are gone, so a leaked
  // sink reference would show as a higher count.
  const int64_t before = liveObjectCount();
  {
    DataAdviseHolder holder;
    ComPtr<DataSink> data = ComPtr<DataSink>::adopt(new DataSink), times = ComPtr<DataSink>::adopt(new DataSink);
    FORMATETC format;
    format.cfFormat = static_cast<CLIPFORMAT>(RegisterClipboardFormat(u"OPCSTMFORMATDATA"));
    uint32_t first = 0, second = 0;
    ASSERT_EQ(holder.advise(&format, 0, data.get(), &first), S_OK);
    FORMATETC other = format;
    other.cfFormat = static_cast<CLIPFORMAT>(RegisterClipboardFormat(u"OPCSTMFORMATDATATIME"));
    ASSERT_EQ(holder.advise(&other, 0, times.get(), &second), S_OK);
    EXPECT_NE(first, second);
    STGMEDIUM medium;
    medium.tymed = TYMED_HGLOBAL;
    medium.hGlobal = GlobalAlloc(GHND, 20);
    EXPECT_EQ(holder.fire(format.cfFormat, &medium), 1u);
    EXPECT_EQ(data->changes, 1);
    EXPECT_EQ(data->lastSize, 20u);
    EXPECT_EQ(times->changes, 0);
    ReleaseStgMedium(&medium);
    ASSERT_EQ(holder.unadvise(first), S_OK);
    EXPECT_EQ(holder.unadvise(first), OLE_E_NOCONNECTION);
    // The second connection is still in the holder but carries the other format, so no sink is
    // called.
    EXPECT_EQ(holder.fire(format.cfFormat, &medium), 0u);
    // Refusals.
    other.tymed = TYMED_NULL;
    uint32_t cookie = 0;
    EXPECT_EQ(holder.advise(&other, 0, data.get(), &cookie), DV_E_TYMED);
    EXPECT_EQ(holder.advise(nullptr, 0, data.get(), &cookie), E_INVALIDARG);
    // The second connection already fills a limit of 1, so the next valid advise is refused.
    holder.setLimit(1);
    EXPECT_EQ(holder.advise(&format, 0, data.get(), &cookie), CONNECT_E_ADVISELIMIT);
    // AddRef returns the new count: the test's own reference plus this one makes 2.
    EXPECT_EQ(data->AddRef(), 2u);  // no reference kept by a refused advise
    data->Release();
  }
  EXPECT_EQ(liveObjectCount(), before);
}

}  // namespace
}  // namespace platform::com
