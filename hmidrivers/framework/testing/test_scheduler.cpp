/*
 * Turns points addressed by word number into grouped read requests and single write packets for
 * driver tests. AddressDetailFactory parses the point's text into a word, and the grouping methods
 * then decide which neighbouring scratch pad entries share a request. ReadPacketFactory and
 * AddEntryMapping both count from the word of the run's first entry, so the reply size and the
 * byte offsets agree only while they use the same base.
 */
#include "hmidrivers/framework/testing/test_scheduler.h"

#include <cstring>
#include <new>

#include "hmidrivers/framework/data_mapping.h"
#include "hmidrivers/framework/point_cache.h"

namespace hmidrv::testing {
namespace {

std::atomic<int32_t> g_runLength{8};

}  // namespace

void TestScheduler::SetRunLength(int32_t points) { g_runLength.store(points < 1 ? 1 : points); }

int32_t TestScheduler::RunLength() { return g_runLength.load(); }

int32_t ParseWordAddress(const char16_t* text) {
  if (text == nullptr || (text[0] != u'W' && text[0] != u'w') || text[1] == 0) return -1;
  int32_t word = 0;
  for (const char16_t* c = text + 1; *c != 0; ++c) {
    // Checking before the multiplication keeps the value far from overflow: a prefix of 100000 may
    // still take one more digit, giving at most 1000009, while 100001 followed by a digit is
    // refused.
    if (*c < u'0' || *c > u'9' || word > 100000) return -1;
    word = word * 10 + (*c - u'0');
  }
  return word;
}

int32_t TestScheduler::WordOf(int32_t entry) {
  const TScratchPadEntry* e = ScratchPad().Entry(entry);
  if (e == nullptr || e->addressDetail == nullptr) return 0;
  return static_cast<const TestAddressDetail*>(e->addressDetail)->word;
}

bool TestScheduler::CanGroup(int32_t, int32_t) { return true; }

bool TestScheduler::CanExtendRun(int32_t first, int32_t candidate, int32_t) {
  // The limit counts entries, not words: with a run length of 8 and first entry 10, entries up to
  // 17 join and 18 starts a new run.
  return candidate - first < runLength_;
}

int32_t TestScheduler::GetRunSize(int32_t first, int32_t last) { return last - first + 1; }

void TestScheduler::AddEntryMapping(int32_t requestIndex, int32_t first, int32_t entry, int32_t) {
  const TScratchPadEntry* e = ScratchPad().Entry(entry);
  if (e == nullptr) return;
  const int32_t cacheIndex = PointTable().FindPoint(e->pointId);
  // Two bytes per word: an entry at word 13 in a run starting at word 10 is read from byte 6 of
  // the reply.
  const int32_t offset = 2 * (WordOf(entry) - WordOf(first));
  TRequestListLock lock(RequestList());
  RequestList().AddMapping(requestIndex, e->pointId, cacheIndex, offset, edfIntelWordSigned);
}

TDeviceDetail* TestScheduler::DeviceDetailFactory(const char16_t* deviceParameters) {
  // Gives tests a parameter text that makes creating the device detail fail.
  if (deviceParameters != nullptr && std::u16string_view(deviceParameters) == u"refuse") return nullptr;
  return new (std::nothrow) TestDeviceDetail;
}

TAddressDetail* TestScheduler::AddressDetailFactory(TDeviceDetail*, const char16_t* pointParameters, int32_t,
                                                    int32_t) {
  const int32_t word = ParseWordAddress(pointParameters);
  if (word < 0) return nullptr;
  return new (std::nothrow) TestAddressDetail(word);
}

bool TestScheduler::WritePacketFactory(TAddressDetail* detail, TPacket* packet, int32_t, int32_t ioType,
                                       const void* value) {
  if (detail == nullptr || packet == nullptr || value == nullptr) return false;
  auto* data = new (std::nothrow) uint8_t[sizeof(TestWritePacket)];
  if (data == nullptr) return false;
  TestWritePacket write{};
  write.word = static_cast<const TestAddressDetail*>(detail)->word;
  write.ioType = ioType;
  switch (IoTypeOf(ioType)) {
    case kIoTypeCoil:
      write.value = *static_cast<const uint8_t*>(value) != 0 ? 1.0 : 0.0;
      break;
    case kIoTypeRegister:
      // A register value arrives as a double; copying its bytes puts no alignment demand on the
      // caller's pointer.
      std::memcpy(&write.value, value, sizeof write.value);
      break;
    default:
      write.value = 0.0;
      break;
  }
  std::memcpy(data, &write, sizeof write);
  packet->data = data;
  packet->length = static_cast<int32_t>(sizeof write);
  packet->expectedReplyLength = 4;
  return true;
}

bool TestScheduler::ReadPacketFactory(int32_t first, int32_t last, TPacket* packet, int32_t) {
  auto* data = new (std::nothrow) uint8_t[sizeof(TestReadPacket)];
  if (data == nullptr) return false;
  TestReadPacket read{};
  read.firstWord = WordOf(first);
  // Relies on the run being in ascending word order. Words 10 to 13 give a count of 4 and an
  // expected reply of 8 bytes; gaps between points are read too.
  read.wordCount = WordOf(last) - read.firstWord + 1;
  std::memcpy(data, &read, sizeof read);
  packet->data = data;
  packet->length = static_cast<int32_t>(sizeof read);
  packet->expectedReplyLength = 2 * read.wordCount;
  return true;
}

TScheduler* CreateTestScheduler() { return new (std::nothrow) TestScheduler; }

TCache* CreateTestCache() { return new (std::nothrow) TCache; }

}  // namespace hmidrv::testing
