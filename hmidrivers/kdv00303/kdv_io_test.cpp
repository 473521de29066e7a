// The control link's I/O object and notify items against a fake controller: the notify checks, variable
// sets and list calls go to a script (LSIOCalls), the connections' connects to a fake client (LinkIpcApi).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hmidrivers/framework/driver.h"
#include "hmidrivers/framework/point_cache.h"
#include "hmidrivers/framework/scheduler.h"
#include "hmidrivers/framework/trace_log.h"
#include "hmidrivers/kdv00303/kdv_connection.h"
#include "hmidrivers/kdv00303/kdv_directory.h"
#include "hmidrivers/kdv00303/kdv_driver.h"
#include "hmidrivers/kdv00303/kdv_io.h"
#include "hmidrivers/kdv00303/kdv_link_test_support.h"
#include "hmidrivers/kdv00303/kdv_scheduler.h"
#include "platform/testing/test_support.h"
#include "platform/time/sim_clock.h"
#include "platform/time/ticks.h"

namespace kdv_io_test {

using kdv::LSConnection;
using kdv::LSIO;
using kdv::LSIpcNotifyItem;

// ---- the fake controller ---------------------------------------------------------------------------------

struct SetCall {
  IpcClientConnection* handle;
  uint16_t typeCode, variableId, elementIndex, resolutionKind, resolutionIndex;
  const void* value;
};

struct Fake {
  // Notify checks.
  int32_t checkResult = kIpcOk;
  std::vector<IpcNotifyItem*> changed;
  int checks = 0;
  // Variable sets.
  int32_t setResult = kIpcOk;
  std::vector<SetCall> sets;
  bool broken = false;
  // Lists.
  std::vector<std::pair<IpcClientConnection*, IpcNotifyList*>> deregistered;
  std::vector<IpcNotifyList*> deleted;
  // Connections: connect answers this status; the handles handed out count up from 0x1000.
  int32_t connectResult = kIpcOk;
  uintptr_t nextHandle = 0x1000;
  std::vector<std::u16string> connects;
  int disconnects = 0;
  // Variable details (the database-change check): answered for this name only.
  std::u16string knownName;
};
Fake g_fake;

int32_t FakeCheck(IpcClientConnection*, IpcNotifyList*, uint32_t* count, IpcNotifyItem*** items) {
  ++g_fake.checks;
  if (g_fake.checkResult != kIpcOk) return g_fake.checkResult;
  *count = static_cast<uint32_t>(g_fake.changed.size());
  *items = g_fake.changed.data();
  return kIpcOk;
}
int32_t FakeSet(IpcClientConnection* handle, uint16_t typeCode, uint16_t variableId, uint16_t elementIndex,
                uint16_t resolutionKind, uint16_t resolutionIndex, const void* value) {
  g_fake.sets.push_back({handle, typeCode, variableId, elementIndex, resolutionKind, resolutionIndex, value});
  return g_fake.setResult;
}
int32_t FakeRead(IpcClientConnection*, uint16_t, uint16_t, uint16_t, void*) { return kIpcNotFound; }
int32_t FakeDeregister(IpcClientConnection* handle, IpcNotifyList* list) {
  g_fake.deregistered.emplace_back(handle, list);
  return kIpcOk;
}
int32_t FakeDelete(IpcNotifyList* list) {
  g_fake.deleted.push_back(list);
  return _IpcDeleteNotifyList(list);
}
bool FakeBroken(IpcClientConnection*) { return g_fake.broken; }

int32_t FakeConnect(const char16_t* host, IpcClientConnection** handle) {
  g_fake.connects.emplace_back(host);
  if (g_fake.connectResult != kIpcOk) {
    *handle = nullptr;
    return g_fake.connectResult;
  }
  *handle = reinterpret_cast<IpcClientConnection*>(g_fake.nextHandle++);
  return kIpcOk;
}
int32_t FakeDisconnect(IpcClientConnection*) {
  ++g_fake.disconnects;
  return kIpcOk;
}
int32_t FakeAttach(IpcClientConnection*, uint32_t, uint16_t, uint16_t) { return kIpcOk; }
int32_t FakeDetail(IpcClientConnection*, const char16_t* name, uint16_t* id, uint16_t* type, uint16_t* count) {
  if (g_fake.knownName != name) return kIpcNotFound;
  *id = 40;
  *type = kIpcTypeDInt;
  *count = 1;
  return kIpcOk;
}
int32_t FakeDetailEx(IpcClientConnection*, const char16_t*, IpcVarDetail*) { return kIpcNotFound; }
bool FakeLocal(IpcClientConnection*) { return true; }

const kdv::LinkIpcApi kFakeLink = {&FakeConnect, &FakeDisconnect, &FakeAttach, &FakeDetail, &FakeDetailEx, &FakeLocal};

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

class IoFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake = Fake{};
    kdv::LSIOCalls calls;
    calls.checkNotifications = &FakeCheck;
    calls.setVarData = &FakeSet;
    calls.readVariable = &FakeRead;
    calls.deregisterNotifyList = &FakeDeregister;
    calls.deleteNotifyList = &FakeDelete;
    calls.isBroken = &FakeBroken;
    kdv::SetIoCalls(calls);
    kdv::SetLinkIpc(&kFakeLink);
    platform::setClock(&clock_);
    hmidrv::DriverLogIdentity id;
    id.shortName = "qzControl";
    id.driverId = 303;
    id.callerKind = 2;
    hmidrv::CreateTraceLog(hmidrv::LogForm::kText, id);
    hmidrv::SetLogFileName(u"io.log");
    hmidrv::SetLoggingLocation(u"\\");
    hmidrv::module().resetRequested.store(0);
  }
  void TearDown() override {
    io_.Shutdown();
    hmidrv::DestroyTraceLog();
    hmidrv::module().resetRequested.store(0);
    platform::setClock(nullptr);
    kdv::SetLinkIpc(nullptr);
    kdv::SetIoCalls({});
  }

  // A connection made and listed the way the scheduler's device factory does.
  LSConnection* MakeConnection(const char16_t* parameters) {
    auto* connection = new LSConnection(parameters);
    if (connection->connect() == 0) {
      kdv::ConnectedConnections().Add(connection);
    } else {
      kdv::LostConnections().Add(connection);
    }
    return connection;
  }
  std::string Log() const { return ReadFile(panel_.root() / "io.log"); }
  std::vector<int32_t> BadHandles() { return io_.badHandles(); }

  qztest::TempPanel panel_;
  platform::SimClock clock_{1'000'000'000'000};
  LSIO io_;
};

// ---- notify items ----------------------------------------------------------------------------------------

TEST(KdvNotifyItem, StorageFollowsTheElementType) {
  struct Case {
    int32_t elementType;
    bool valid;
    uint16_t size;
    int32_t valueKind;
  };
  const Case cases[] = {
      {kIpcTypeBool, true, 4, hmidrv::kValueNumber},  {kIpcTypeDInt, true, 4, hmidrv::kValueNumber},
      {kIpcTypeDReal, true, 8, hmidrv::kValueNumber}, {kIpcTypeString, true, 256, hmidrv::kValueText},
      {kIpcTypeTimer, false, 0, hmidrv::kValueNumber}, {kIpcTypeStructure, false, 0, hmidrv::kValueNumber},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elementType);
    const double deadband = 0.5;
    LSIpcNotifyItem item(7, 4, 3, &deadband, 11, 2, c.elementType);
    const IpcNotifyItem& ipc = item.ipc();
    EXPECT_EQ(item.valid(), c.valid);
    EXPECT_EQ(ipc.valueBufferSize, c.size);
    EXPECT_EQ(item.valueKind(), c.valueKind);
    EXPECT_EQ(ipc.listIndex, 0xFFFF);
    EXPECT_EQ(ipc.userWord1, 1);
    EXPECT_EQ(ipc.userWord2, 1);
    EXPECT_EQ(item.pointId(), 11);
    EXPECT_EQ(item.pointHandle(), 2);
    if (c.valid) {
      EXPECT_EQ(ipc.variableId, 7);
      EXPECT_EQ(ipc.typeCode, 4);
      EXPECT_EQ(ipc.elementIndex, 3);
      EXPECT_EQ(ipc.deadband, 0.5);
      EXPECT_NE(ipc.valueBuffer, nullptr);
    } else {
      EXPECT_EQ(ipc.variableId, 0xFFFF);
      EXPECT_EQ(ipc.typeCode, 0xFFFF);
      EXPECT_EQ(ipc.elementIndex, 0xFFFF);
      EXPECT_EQ(ipc.valueBuffer, nullptr);
    }
  }
  LSIpcNotifyItem none(1, 1, 0, nullptr, 1, 0, kIpcTypeDInt);
  EXPECT_EQ(none.ipc().deadband, 0.0);
  // The item's address is its IPC part's: the library hands changed items back as IpcNotifyItem*.
  EXPECT_EQ(LSIpcNotifyItem::FromIpc(&none.ipc()), &none);
}

TEST(KdvNotifyItem, SelectPartTakesBitsBytesAndWords) {
  struct Case {
    int32_t value;
    uint16_t kind, index;
    int64_t expected;
  };
  const Case cases[] = {
      {0x12345678, 0, 0, 0x12345678},
      {0x12345678, kIpcResolutionBit, 3, 1},
      {0x12345678, kIpcResolutionBit, 0, 0},
      {static_cast<int32_t>(0x80000000u), kIpcResolutionBit, 31, 1},
      {0x12345678, kIpcResolutionBit, 32, 0},
      {0x12345678, kIpcResolutionByte, 0, 0x78},
      {0x12345678, kIpcResolutionByte, 3, 0x12},
      {-1, kIpcResolutionByte, 2, 0xFF},
      {0x12345678, kIpcResolutionByte, 4, 0},
      {0x12345678, kIpcResolutionWord, 0, 0x5678},
      {0x12345678, kIpcResolutionWord, 1, 0x1234},
      {-2, kIpcResolutionWord, 1, 0xFFFF},
      {0x12345678, kIpcResolutionWord, 2, 0},
      {-5, 0, 0, -5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kdv::SelectPart(c.value, c.kind, c.index), c.expected)
        << std::hex << c.value << " kind " << c.kind << " index " << std::dec << c.index;
  }
}

// Fills the IPC buffer of `item` as the library does when a check reports the element.
void Report(LSIpcNotifyItem& item, const void* bytes, size_t size) {
  std::memcpy(item.ipc().valueBuffer, bytes, size);
}

std::map<int32_t, hmidrv::DriverValueRecord> CopyOut(hmidrv::TCache& cache, std::vector<char16_t>* pool = nullptr) {
  hmidrv::DriverValueRecord records[32] = {};
  int32_t texts[33] = {};
  std::vector<char16_t> local(2048);
  std::vector<char16_t>& p = pool != nullptr ? *pool : local;
  p.resize(2048);
  const int32_t n = cache.CopyOut(records, texts, 32, p.data(), static_cast<int32_t>(p.size()));
  std::map<int32_t, hmidrv::DriverValueRecord> out;
  for (int32_t i = 0; i < n; ++i) out[records[i].pointId] = records[i];
  return out;
}

TEST(KdvNotifyItem, EveryPointOfASharedItemGetsItsOwnPart) {
  hmidrv::TCache cache;
  ASSERT_TRUE(cache.Initialize(8, 1));
  // Points 1..5 read one DInt element: the whole value, bit 3, byte 1, word 1 and bit 0.
  LSIpcNotifyItem item(9, kIpcTypeDInt, 0, nullptr, 1, 0, kIpcTypeDInt);
  item.AddPoint(2, 1, kIpcResolutionBit, 3);
  item.AddPoint(3, 2, kIpcResolutionByte, 1);
  item.AddPoint(4, 3, kIpcResolutionWord, 1);
  item.AddPoint(5, 4, kIpcResolutionBit, 0);
  item.AddPoint(5, 4, kIpcResolutionBit, 0);  // the same point again is not served twice
  ASSERT_EQ(item.points().size(), 5u);

  const int32_t value = 0x12345678;
  Report(item, &value, sizeof value);
  item.UpdateCache(cache);
  std::map<int32_t, hmidrv::DriverValueRecord> got = CopyOut(cache);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[1].Number(), 0x12345678);
  EXPECT_EQ(got[2].Number(), 1);
  EXPECT_EQ(got[3].Number(), 0x56);
  EXPECT_EQ(got[4].Number(), 0x1234);
  EXPECT_EQ(got[5].Number(), 0);

  // Bit 0 set: only the points whose part changed are passed on by the cache.
  const int32_t next = 0x12345679;
  Report(item, &next, sizeof next);
  item.UpdateCache(cache);
  got = CopyOut(cache);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].Number(), 0x12345679);
  EXPECT_EQ(got[5].Number(), 1);
}

TEST(KdvNotifyItem, APointWithAWriteInFlightKeepsItsValueWhileTheOthersUpdate) {
  hmidrv::TCache cache;
  ASSERT_TRUE(cache.Initialize(4, 0));
  LSIpcNotifyItem item(9, kIpcTypeDInt, 0, nullptr, 1, 0, kIpcTypeDInt);
  item.AddPoint(2, 1);
  const int32_t old = 5;
  Report(item, &old, sizeof old);
  item.UpdateCache(cache);
  CopyOut(cache);

  const double written = 42.0;
  cache.RecordWrite(2, &written, hmidrv::kDriverKindRegister);
  // The controller still reports the old value before the write arrives; then another value.
  const int32_t other = 6;
  Report(item, &other, sizeof other);
  item.UpdateCache(cache);
  std::map<int32_t, hmidrv::DriverValueRecord> got = CopyOut(cache);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got.count(2), 0u);
  EXPECT_EQ(got[1].Number(), 6);

  // The write is answered; its echo (42) equals what point 2 shows already: nothing flickers.
  cache.ReleaseWrite(2);
  const int32_t echo = 42;
  Report(item, &echo, sizeof echo);
  item.UpdateCache(cache);
  got = CopyOut(cache);
  EXPECT_EQ(got.count(2), 0u);
  EXPECT_EQ(got[1].Number(), 42);
}

TEST(KdvNotifyItem, TextRealAndInvalidItems) {
  hmidrv::TCache cache;
  ASSERT_TRUE(cache.Initialize(4, 2));
  LSIpcNotifyItem text(3, kIpcTypeString, 0, nullptr, 1, 0, kIpcTypeString);
  // A text as long as the whole buffer, without a terminator: the item ends it itself.
  std::vector<char16_t> full(LSIpcNotifyItem::kTextUnits, u'x');
  Report(text, full.data(), full.size() * sizeof(char16_t));
  LSIpcNotifyItem real(4, kIpcTypeDReal, 0, nullptr, 2, 1, kIpcTypeDReal);
  real.AddPoint(3, 2, kIpcResolutionByte, 0);  // a byte of a real: of its integer part
  const double r = 258.75;
  Report(real, &r, sizeof r);
  LSIpcNotifyItem timer(5, kIpcTypeTimer, 0, nullptr, 4, 3, kIpcTypeTimer);
  text.UpdateCache(cache);
  real.UpdateCache(cache);
  timer.UpdateCache(cache);
  std::vector<char16_t> pool;
  std::map<int32_t, hmidrv::DriverValueRecord> got = CopyOut(cache, &pool);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(std::u16string(got[1].Text()), std::u16string(LSIpcNotifyItem::kTextUnits - 1, u'x'));
  EXPECT_EQ(got[2].Number(), 258.75);
  EXPECT_EQ(got[3].Number(), 2);  // 258 = 0x102
  EXPECT_EQ(got.count(4), 0u);
}

// ---- reads, writes and the reply state -------------------------------------------------------------------

TEST_F(IoFixture, AReadHoldsBackWritesUntilItsReplyIsTaken) {
  LSConnection* connection = MakeConnection(u"./plc");
  IpcNotifyList* list = _IpcCreateNotifyList();
  kdv::RegisteredNotifyLists().push_back({connection->handle(), list, 0});
  LSIpcNotifyItem item(1, kIpcTypeDInt, 0, nullptr, 1, 0, kIpcTypeDInt);
  g_fake.changed = {&item.ipc()};

  kdv::LSNotifyPacketData packet{connection, list};
  EXPECT_TRUE(io_.IsOkayToSendReadRequest());
  ASSERT_EQ(io_.SendReadRequest(&packet, 8, 0, 4), 1);
  EXPECT_TRUE(io_.IsOkayToGetReply());
  EXPECT_FALSE(io_.IsOkayToWriteData());
  EXPECT_EQ(io_.changedCount(), 1u);
  EXPECT_EQ(io_.changedItem(0), &item);
  EXPECT_EQ(io_.changedItem(1), nullptr);

  // A write announced now holds further reads back, but the pending read reply is still taken.
  io_.PrepareWrite();
  EXPECT_FALSE(io_.IsOkayToSendReadRequest());
  int32_t handle = -99;
  ASSERT_TRUE(io_.GetReply(&handle));
  EXPECT_EQ(handle, 4);
  EXPECT_EQ(io_.IsReplyValid(7), 0);  // a handle that nothing pending has
  EXPECT_EQ(io_.IsReplyValid(4), 1);
  EXPECT_FALSE(io_.GetReply(&handle));
  EXPECT_TRUE(io_.IsOkayToWriteData());
  EXPECT_TRUE(BadHandles().empty());
}

TEST_F(IoFixture, AWriteReplyIsTakenBeforeAReadReply) {
  LSConnection* connection = MakeConnection(u".");
  auto* device = new kdv::LSDeviceDetail(connection);
  kdv::LSAddressDetail detail(u"SPEED", device);
  detail.variableId = 30;
  detail.typeCode = kIpcTypeDInt;
  detail.elementType = kIpcTypeDInt;
  kdv::LSNotifyPacketData packet{connection, nullptr};
  ASSERT_EQ(io_.SendReadRequest(&packet, 8, 0, 2), 1);

  // The framework asks IsOkayToWriteData first; a write can also be made with a read pending when a test
  // drives it directly, and both replies are then pending.
  kdv::LSWriteData write{&detail, 0, {}};
  const int32_t v = 77;
  std::memcpy(write.value, &v, sizeof v);
  io_.PrepareWrite();
  ASSERT_EQ(io_.WriteData(&write, 16, 0, -3), 1);
  EXPECT_FALSE(io_.writeWaiting());
  int32_t handle = 0;
  ASSERT_TRUE(io_.GetReply(&handle));
  EXPECT_EQ(handle, -3);
  EXPECT_EQ(io_.IsReplyValid(-3), 2);
  EXPECT_FALSE(io_.lastWriteRefused());
  EXPECT_TRUE(io_.readReplyPending());
  ASSERT_TRUE(io_.GetReply(&handle));
  EXPECT_EQ(handle, 2);
  EXPECT_EQ(io_.IsReplyValid(2), 1);
  delete device;
}

TEST_F(IoFixture, WritesAddressTheFlatElementAndPassTheValueByItsType) {
  LSConnection* connection = MakeConnection(u".");
  kdv::LSDeviceDetail device(connection);
  struct Case {
    uint16_t typeCode, elementType, dimension2, index1, index2, resolutionKind, resolutionIndex;
    uint16_t expectedElement;
  };
  const Case cases[] = {
      {kIpcTypeDInt, kIpcTypeDInt, 0, 0, 0, 0, 0, 0},
      {kIpcTypeDIntArray, kIpcTypeDInt, 0, 7, 0, 0, 0, 7},
      {kIpcTypeDRealArray, kIpcTypeDReal, 4, 2, 3, 0, 0, 11},
      {kIpcTypeDInt, kIpcTypeBool, 0, 0, 0, kIpcResolutionBit, 5, 0},
      {kIpcTypeString, kIpcTypeString, 0, 0, 0, 0, 0, 0},
  };
  const char16_t* text = u"hello";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typeCode);
    g_fake.sets.clear();
    kdv::LSAddressDetail detail(u"X", &device);
    detail.variableId = 12;
    detail.typeCode = c.typeCode;
    detail.elementType = c.elementType;
    detail.dimension1 = 10;
    detail.dimension2 = c.dimension2;
    detail.index1 = c.index1;
    detail.index2 = c.index2;
    detail.resolutionKind = c.resolutionKind;
    detail.resolutionIndex = c.resolutionIndex;
    kdv::LSWriteData write{&detail, 0, {}};
    if (c.typeCode == kIpcTypeString) {
      std::memcpy(write.value, &text, sizeof text);
    } else {
      const double d = 1.5;
      std::memcpy(write.value, &d, sizeof d);
    }
    ASSERT_EQ(io_.WriteData(&write, 16, 0, -1), 1);
    ASSERT_EQ(g_fake.sets.size(), 1u);
    const SetCall& call = g_fake.sets[0];
    EXPECT_EQ(call.handle, connection->handle());
    EXPECT_EQ(call.typeCode, c.typeCode);
    EXPECT_EQ(call.variableId, 12);
    EXPECT_EQ(call.elementIndex, c.expectedElement);
    EXPECT_EQ(call.resolutionKind, c.resolutionKind);
    EXPECT_EQ(call.resolutionIndex, c.resolutionIndex);
    if (c.typeCode == kIpcTypeString) {
      EXPECT_EQ(call.value, static_cast<const void*>(text));
    } else {
      EXPECT_EQ(call.value, static_cast<const void*>(write.value));
    }
    EXPECT_EQ(io_.IsReplyValid(-1), 2);
  }
}

TEST_F(IoFixture, ATransportFailureTakesTheConnectionOutOfServiceWithThreeBadReports) {
  struct Case {
    const char* what;
    bool write;
    int32_t code;
    bool broken;
  };
  const Case cases[] = {
      {"read, failed exchange", false, kIpcShortReply, true},
      {"read, refused", false, kIpcNotFound, false},  // a failed check always ends the connection
      {"write, failed exchange", true, kIpcShortReply, true},
      {"write, out of step", true, kIpcMalformedReply, true},
      {"write, no connection", true, kIpcNoConnection, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    io_.Shutdown();
    io_.badHandles().clear();
    g_fake.disconnects = 0;
    LSConnection* connection = MakeConnection(u"10.1.1.1/a");
    kdv::LSDeviceDetail device(connection);
    kdv::LSAddressDetail detail(u"SPEED", &device);
    detail.typeCode = kIpcTypeDInt;
    detail.elementType = kIpcTypeDInt;
    kdv::LSWriteData write{&detail, 0, {}};
    kdv::LSNotifyPacketData packet{connection, nullptr};
    g_fake.broken = c.broken;
    if (c.write) {
      g_fake.setResult = c.code;
      io_.PrepareWrite();
      EXPECT_EQ(io_.WriteData(&write, 16, 0, -2), 0);
    } else {
      g_fake.checkResult = c.code;
      EXPECT_EQ(io_.SendReadRequest(&packet, 8, 0, 5), 0);
    }
    const int32_t handle = c.write ? -2 : 5;
    EXPECT_EQ(BadHandles(), std::vector<int32_t>(3, handle));
    EXPECT_EQ(g_fake.disconnects, 1);
    EXPECT_FALSE(connection->IsConnected());
    EXPECT_FALSE(kdv::ConnectedConnections().Contains(connection));
    EXPECT_TRUE(kdv::LostConnections().Contains(connection));
    EXPECT_FALSE(io_.IsOkayToGetReply());
    EXPECT_TRUE(io_.IsOkayToSendReadRequest());  // a dropped write holds no read back
    g_fake.setResult = kIpcOk;
    g_fake.checkResult = kIpcOk;
    g_fake.broken = false;

    // The next request on the lost connection makes no call and is reported bad once.
    io_.badHandles().clear();
    const int before = static_cast<int>(g_fake.sets.size()) + g_fake.checks;
    if (c.write) {
      EXPECT_EQ(io_.WriteData(&write, 16, 0, -2), 0);
    } else {
      EXPECT_EQ(io_.SendReadRequest(&packet, 8, 0, 5), 0);
    }
    EXPECT_EQ(static_cast<int>(g_fake.sets.size()) + g_fake.checks, before);
    EXPECT_EQ(BadHandles(), std::vector<int32_t>(1, handle));
  }
  EXPECT_EQ(CountOf(Log(), "Connection to 10.1.1.1 failed: "), 5u) << Log();
}

TEST_F(IoFixture, AWriteTheControllerRefusesIsDroppedAndTheConnectionStays) {
  LSConnection* connection = MakeConnection(u".");
  kdv::LSDeviceDetail device(connection);
  kdv::LSAddressDetail detail(u"SPEED", &device);
  detail.typeCode = kIpcTypeDInt;
  detail.elementType = kIpcTypeDInt;
  kdv::LSWriteData write{&detail, 0, {}};
  // The controller's refusals, among them its "no access" (8, the number of the library's failed exchange,
  // but the connection is not broken).
  for (const int32_t code : {int32_t{kIpcInvalidArgument}, int32_t{8}, int32_t{10}, int32_t{13}}) {
    SCOPED_TRACE(code);
    g_fake.setResult = code;
    io_.PrepareWrite();
    ASSERT_EQ(io_.WriteData(&write, 16, 0, -7), 1);
    EXPECT_EQ(io_.IsReplyValid(-7), 2);
    EXPECT_TRUE(io_.lastWriteRefused());
  }
  g_fake.setResult = kIpcNotFound;
  io_.PrepareWrite();
  ASSERT_EQ(io_.WriteData(&write, 16, 0, -4), 1);
  EXPECT_TRUE(BadHandles().empty());
  EXPECT_TRUE(connection->IsConnected());
  EXPECT_TRUE(kdv::ConnectedConnections().Contains(connection));
  EXPECT_EQ(g_fake.disconnects, 0);
  // Reads go on; the write's reply is given (and taken) as a refused one.
  EXPECT_TRUE(io_.IsOkayToSendReadRequest());
  int32_t handle = 0;
  ASSERT_TRUE(io_.GetReply(&handle));
  EXPECT_EQ(handle, -4);
  EXPECT_EQ(io_.IsReplyValid(-4), 2);
  EXPECT_TRUE(io_.lastWriteRefused());
  EXPECT_NE(Log().find("Write to SPEED refused by .: 9"), std::string::npos) << Log();

  // The next write that the controller takes is not reported refused.
  g_fake.setResult = kIpcOk;
  ASSERT_EQ(io_.WriteData(&write, 16, 0, -5), 1);
  EXPECT_EQ(io_.IsReplyValid(-5), 2);
  EXPECT_FALSE(io_.lastWriteRefused());
}

TEST_F(IoFixture, AFailureOnAConnectionStillListedAsLostIsOnlyLogged) {
  // Its reconnect thread connected it, but the extra processing has not moved it back yet.
  g_fake.connectResult = kIpcConnectFailed;
  LSConnection* connection = MakeConnection(u"plc2");
  ASSERT_TRUE(kdv::LostConnections().Contains(connection));
  g_fake.connectResult = kIpcOk;
  ASSERT_EQ(connection->connect(), 0);
  ASSERT_TRUE(connection->IsConnected());

  kdv::LSDeviceDetail device(connection);
  kdv::LSAddressDetail detail(u"SPEED", &device);
  detail.typeCode = kIpcTypeDInt;
  kdv::LSWriteData write{&detail, 0, {}};
  g_fake.setResult = kIpcShortReply;
  g_fake.broken = true;
  EXPECT_EQ(io_.WriteData(&write, 16, 0, -1), 0);
  EXPECT_TRUE(BadHandles().empty());
  EXPECT_TRUE(kdv::LostConnections().Contains(connection));
  EXPECT_EQ(g_fake.disconnects, 0);
  EXPECT_NE(Log().find("Connection to plc2 failed: 8"), std::string::npos) << Log();
}

// ---- extra processing --------------------------------------------------------------------------------------

TEST_F(IoFixture, ExtraProcessingRunsEveryTenSecondsAndOnlyStoresTheTimeWithoutConnections) {
  EXPECT_TRUE(io_.IsOkayToDoExtraProcessing());  // the first question after start
  io_.DoExtraProcessing();
  EXPECT_EQ(io_.lastExtraProcessing(), platform::tickCount());
  EXPECT_EQ(hmidrv::module().resetRequested.load(), 0);
  EXPECT_FALSE(io_.IsOkayToDoExtraProcessing());
  clock_.advance(std::chrono::milliseconds(10000));
  EXPECT_FALSE(io_.IsOkayToDoExtraProcessing());
  clock_.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(io_.IsOkayToDoExtraProcessing());
}

TEST_F(IoFixture, LostConnectionsAreTriedInTurnAndASuccessResetsAtOnce) {
  g_fake.connectResult = kIpcConnectFailed;
  LSConnection* a = MakeConnection(u"a");
  LSConnection* b = MakeConnection(u"b");
  LSConnection* c = MakeConnection(u"c");
  ASSERT_EQ(kdv::LostConnections().Count(), 3);
  g_fake.connects.clear();

  // Each pass starts one reconnect thread, in list order, then the first again.
  for (LSConnection* expected : {a, b, c, a}) {
    io_.DoExtraProcessing();
    ASSERT_TRUE(expected->WaitForReconnect(5000));
    ASSERT_FALSE(g_fake.connects.empty());
    EXPECT_EQ(g_fake.connects.back(), expected->name());
  }
  EXPECT_EQ(hmidrv::module().resetRequested.load(), 0);

  // b's next connect succeeds; the pass after that finds it connected, moves it back and resets.
  g_fake.connectResult = kIpcOk;
  io_.DoExtraProcessing();  // b: its thread connects
  ASSERT_TRUE(b->WaitForReconnect(5000));
  ASSERT_TRUE(b->IsConnected());
  io_.DoExtraProcessing();  // c: its thread connects too
  ASSERT_TRUE(c->WaitForReconnect(5000));
  clock_.advance(std::chrono::milliseconds(20000));
  io_.DoExtraProcessing();  // a: connects, not yet seen; the pass found nothing
  ASSERT_TRUE(a->WaitForReconnect(5000));
  const uint32_t stored = io_.lastExtraProcessing();
  EXPECT_EQ(stored, platform::tickCount());
  clock_.advance(std::chrono::milliseconds(1000));
  io_.DoExtraProcessing();  // b: seen connected
  EXPECT_EQ(hmidrv::module().resetRequested.load(), 1);
  EXPECT_TRUE(kdv::ConnectedConnections().Contains(b));
  EXPECT_FALSE(kdv::LostConnections().Contains(b));
  EXPECT_EQ(io_.lastExtraProcessing(), stored);  // a finding is not a completed pass
  // The reset makes a new I/O object, which takes its first pass at once.
  LSIO next;
  EXPECT_TRUE(next.IsOkayToDoExtraProcessing());
}

TEST_F(IoFixture, ADatabaseChangeOnAConnectedConnectionRequestsAReset) {
  LSConnection* first = MakeConnection(u"one");
  LSConnection* second = MakeConnection(u"two");
  kdv::LSDeviceDetail device(second);
  // A point whose variable did not exist at the build; the controller now knows it.
  ASSERT_EQ(second->AddPoint(new kdv::LSAddressDetail(u"NEWVAR", &device)), 1);
  g_fake.knownName = u"NEWVAR";
  io_.DoExtraProcessing();  // checks `first`: nothing
  EXPECT_EQ(hmidrv::module().resetRequested.load(), 0);
  EXPECT_EQ(io_.lastExtraProcessing(), platform::tickCount());
  clock_.advance(std::chrono::milliseconds(20000));
  io_.DoExtraProcessing();  // checks `second`: changed
  EXPECT_EQ(hmidrv::module().resetRequested.load(), 1);
  EXPECT_NE(io_.lastExtraProcessing(), platform::tickCount());
  EXPECT_NE(Log().find("Point changed, Initiating Reset"), std::string::npos) << Log();
  (void)first;
  second->Disconnect();  // frees the failed point while `device` still lives
}

// ---- reset -------------------------------------------------------------------------------------------------

TEST_F(IoFixture, RemovingDevicesAndShutdownFreeEveryListItemConnectionAndEntryOnce) {
  LSConnection* connection = MakeConnection(u".");
  LSConnection* other = MakeConnection(u"10.0.0.2");
  auto* device = new kdv::LSDeviceDetail(connection);
  IpcNotifyList* registered = _IpcCreateNotifyList();
  IpcNotifyList* unregistered = _IpcCreateNotifyList();
  IpcNotifyList* otherList = _IpcCreateNotifyList();
  kdv::RegisteredNotifyLists().push_back({connection->handle(), registered, 1});
  kdv::RegisteredNotifyLists().push_back({connection->handle(), unregistered, 0});
  kdv::RegisteredNotifyLists().push_back({other->handle(), otherList, 1});
  auto* item = new LSIpcNotifyItem(1, kIpcTypeString, 0, nullptr, 1, 0, kIpcTypeString);
  ASSERT_EQ(_IpcAddNotifyItem(registered, &item->ipc()), 0);
  kdv::NotifyItems().push_back(item);
  kdv::DirectoryInsert(new kdv::LSAddressDetail(u"SPEED", device));
  ASSERT_EQ(kdv::DirectoryCount(), 1u);

  io_.RemoveDeviceDetail(device, 1);
  io_.RemoveDeviceDetail(nullptr, 1);  // the end call
  ASSERT_EQ(g_fake.deregistered.size(), 1u);
  EXPECT_EQ(g_fake.deregistered[0].second, registered);
  EXPECT_EQ(g_fake.deleted, std::vector<IpcNotifyList*>{registered});
  EXPECT_FALSE(connection->IsConnected());

  EXPECT_EQ(io_.Shutdown(), 1);
  // The lists left are freed without a request to the controller.
  EXPECT_EQ(g_fake.deregistered.size(), 1u);
  EXPECT_EQ(g_fake.deleted, (std::vector<IpcNotifyList*>{registered, unregistered, otherList}));
  EXPECT_TRUE(kdv::RegisteredNotifyLists().empty());
  EXPECT_TRUE(kdv::NotifyItems().empty());
  EXPECT_EQ(kdv::ConnectedConnections().Count(), 0);
  EXPECT_EQ(kdv::LostConnections().Count(), 0);
  EXPECT_EQ(kdv::DirectoryCount(), 0u);
  EXPECT_EQ(io_.changedCount(), 0u);
  delete device;
}

// ---- a refused write in the driver's cycle ---------------------------------------------------------------

// The whole control link over the fake controller of the link's tests: the operator writes a value the
// controller refuses; the write is dropped and the point shows the controller's value again, not the refused
// one (the controller's notifications would not report it: its value did not change).
class RefusedWriteTest : public kdv_link_testing::LinkDriverFixture {
 protected:
  void SetUp() override { SetUpDriver(false); }
  std::map<int32_t, double> Collect() {
    hmidrv::DriverValueRecord records[64];
    int32_t texts[65];
    char16_t pool[256];
    const int32_t n = driver_->cache()->CopyOut(records, texts, 64, pool, 256);
    std::map<int32_t, double> out;
    for (int32_t i = 0; i < n; ++i) out[records[i].pointId] = records[i].Number();
    return out;
  }

};

TEST_F(RefusedWriteTest, ARefusedWriteIsDroppedAndThePointShowsTheControllersValueAgain) {
  Cycles(3);
  std::map<int32_t, double> got = Collect();
  ASSERT_EQ(got[1], 10.0) << Log();
  fake_.With([](kdv_link_testing::FakeLinkController& c) { return c.writeCode = kIpcInvalidArgument; });
  const double value = 300;
  ASSERT_EQ(driver_->BuildWriteRequest(u"PLC", u"SPEED", &value, hmidrv::kDriverKindRegister, 0, 1), 1);
  Cycles(4);
  EXPECT_EQ(fake_.With([](kdv_link_testing::FakeLinkController& c) { return c.writes.size(); }), 1u);
  EXPECT_FALSE(driver_->scheduler()->IsAnyWritePending());
  EXPECT_EQ(hmidrv::module().resetRequested.load(), 0);  // the connection stays in service
  got = Collect();
  ASSERT_EQ(got.count(1), 1u);
  EXPECT_EQ(got[1], 10.0);  // the controller's value, not the refused 300
  // The point is not held by the dropped write: the next change reaches it.
  fake_.Change(3, 11);
  Cycles(3);
  got = Collect();
  EXPECT_EQ(got[1], 11.0);
}

}  // namespace kdv_io_test
