// The control link's scheduler: address splitting, resolution through the controller, device details,
// write packets and the notify lists of a build (fake controller; the notify lists are the IPC library's).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "hmidrivers/framework/data_mapping.h"
#include "hmidrivers/kdv00303/kdv_directory_test_support.h"
#include "hmidrivers/kdv00303/kdv_scheduler.h"
#include "platform/text/ustring.h"

namespace kdv_scheduler_test {

using kdv::AddressParts;
using kdv::LSAddressDetail;
using kdv::LSDeviceDetail;
using kdv::LSScheduler;
using kdv_dir_testing::DirectoryFixture;

// Drives the scheduler from a host's side and compares what it returns, what it logs and what it
// asked of the fake. Address splitting is tested as a plain function. The other tests first
// describe variables and result codes to the fake, then create devices, address details and write
// packets through the scheduler's factories. The notify list tests go one step further: they hand
// host tables to Setup, then call Build, and read the requests, the item table and the list table
// back. Fake settings have to stand before the call they are meant to influence, because the
// outcome is compared straight after it.
std::string Narrow(std::u16string_view s) { return std::string(s.begin(), s.end()); }

// ---------------------------------------------------------------------------------------------------------
// SplitAddress

TEST(SplitAddress, FormsOfAnAddress) {
  // One row: the input and the parts expected from it. For a row with ok 0 the loop compares just
  // the result and the name, so the other columns of such rows record a state that is not tested.
  struct Case {
    std::u16string address;
    int ok;
    uint32_t kind;
    std::u16string name;
    std::u16string member;
    uint16_t selector;
    // The numbers in brackets in reading order, the selector's own number last: A[5].B[3] gives
    // {5, 3} and M[1][2].W[1] gives {1, 2, 1}.
    std::vector<int32_t> numbers;
  };
  // The two sides of the segment limit: 32 units are accepted, 33 are refused and leave the name
  // empty. The limit holds for a segment and not for the whole name, as seg32 + ".V" passes with
  // 34 units.
  const std::u16string seg32(32, u'S'), seg33(33, u'S');
  const Case cases[] = {
      {u"a", 1, kdv::kAddressName, u"A", u"", 0, {}},
      {u"line1.speed", 1, kdv::kAddressName, u"LINE1.SPEED", u"", 0, {}},
      // A name segment that merely occurs within the member list is still a segment.
      {u"Tank.M", 1, kdv::kAddressName, u"TANK.M", u"", 0, {}},
      {u"Tank.DA", 1, kdv::kAddressName, u"TANK.DA", u"", 0, {}},
      {u"c.pv", 1, kdv::kAddressMember, u"C", u"PV", 0, {}},
      {u"Fill.T.DAY", 1, kdv::kAddressMember, u"FILL", u"T.DAY", 0, {}},
      {u"Step.X", 1, kdv::kAddressMember, u"STEP", u"X", 0, {}},
      {u"a.b.Q", 1, kdv::kAddressMember, u"A.B", u"Q", 0, {}},
      {u"A.x[3]", 1, kdv::kAddressSelector, u"A", u"", 0xFF02, {3}},
      {u"A.X[40]", 1, kdv::kAddressSelector, u"A", u"", 0xFF02, {40}},  // not range-checked here
      {u"A.X[3]junk", 0, kdv::kAddressSelector, u"A", u"", 0, {}},
      {u"A[5]", 1, kdv::kAddressIndex, u"A", u"", 0, {5}},
      {u"A[+4]", 1, kdv::kAddressIndex, u"A", u"", 0, {4}},
      {u"A[ 4]", 1, kdv::kAddressIndex, u"A", u"", 0, {4}},
      {u"A[5].B[3]", 1, kdv::kAddressIndexSelector, u"A", u"", 0xFF03, {5, 3}},
      {u"A[5].B[4]", 0, kdv::kAddressIndexSelector, u"A", u"", 0, {5}},
      {u"A[5].X[31]", 1, kdv::kAddressIndexSelector, u"A", u"", 0xFF02, {5, 31}},
      {u"A[5].X[32]", 0, kdv::kAddressIndexSelector, u"A", u"", 0, {5}},
      {u"M[1,2]", 1, kdv::kAddressTwoIndexes, u"M", u"", 0, {1, 2}},
      {u"M[1,  2]", 1, kdv::kAddressTwoIndexes, u"M", u"", 0, {1, 2}},
      {u"M[1][2]", 1, kdv::kAddressTwoIndexes, u"M", u"", 0, {1, 2}},
      {u"M[1,2][3]", 0, kdv::kAddressTwoIndexes, u"M", u"", 0, {1, 2}},
      {u"M[1][2].W[1]", 1, kdv::kAddressTwoIndexesSelector, u"M", u"", 0xFF04, {1, 2, 1}},
      {u"M[1,2].W[2]", 0, kdv::kAddressTwoIndexesSelector, u"M", u"", 0, {1, 2}},
      {u"A[-1]", 0, kdv::kAddressName, u"A", u"", 0, {}},
      {u"A[-0]", 1, kdv::kAddressIndex, u"A", u"", 0, {0}},
      {u"A[65536]", 0, kdv::kAddressName, u"A", u"", 0, {}},
      {u"A[5", 0, kdv::kAddressName, u"A", u"", 0, {}},
      {u"A[x]", 0, kdv::kAddressName, u"A", u"", 0, {}},
      {u"A[]", 0, kdv::kAddressName, u"A", u"", 0, {}},
      {u"A[5]X", 0, kdv::kAddressIndexSelector, u"A", u"", 0, {5}},
      {u"A[" + std::u16string(34, u'1') + u"]", 0, kdv::kAddressName, u"A", u"", 0, {}},
      {u"", 0, kdv::kAddressName, u"", u"", 0, {}},
      {u"A..B", 0, kdv::kAddressName, u"A", u"", 0, {}},
      {u".A", 0, kdv::kAddressName, u"", u"", 0, {}},
      {seg32 + u".V", 1, kdv::kAddressName, seg32 + u".V", u"", 0, {}},
      {seg33, 0, kdv::kAddressName, u"", u"", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.address));
    // New parts for each row, so that numbers or a name left by the row before cannot satisfy the
    // comparison.
    AddressParts parts;
    EXPECT_EQ(kdv::SplitAddress(c.address, &parts), c.ok);
    // Compared for refused addresses too: the segments accepted before the error stay in the name,
    // so "A..B" leaves "A" while ".A" leaves nothing.
    EXPECT_EQ(parts.name, c.name);
    if (c.ok == 0) continue;
    EXPECT_EQ(parts.kind, c.kind);
    EXPECT_EQ(parts.member, c.member);
    EXPECT_EQ(parts.selectorKind, c.selector);
    // The first `count` entries of the number array are compared, so a wrong count fails here as
    // well as a wrong number.
    EXPECT_EQ(std::vector<int32_t>(parts.numbers, parts.numbers + parts.count), c.numbers);
  }
}

// ---------------------------------------------------------------------------------------------------------
// Resolution through the controller

class SchedulerFixture : public DirectoryFixture {
 protected:
  // The base set-up runs first, so the setting made here is the one that stands when the test body
  // starts.
  void SetUp() override {
    DirectoryFixture::SetUp();
    fake.local = false;  // no run file: every address goes to the controller
  }
  LSDeviceDetail* Device(const char16_t* parameters) { return Keep(scheduler.DeviceDetailFactory(parameters)); }
  LSScheduler scheduler;
};

// The fake answers for out-of-range addresses as well, so a refusal in these rows comes from the
// scheduler's own limit check and not from an unknown variable. "Nope" is the one address that the
// fake has no description for.
TEST_F(SchedulerFixture, ParseChecksSelectionAndArrayLimits) {
  // id, type, dims, indexes, selection and element type as the controller describes them.
  fake.Variable(u"A", 30, 1, 0, 0, 0, 0, 0, 0, 1);
  // Each selector is described at its last valid number and one past it, on an element of type 1:
  // X ends at 31, B at 3 and W at 1.
  fake.Variable(u"A.X[31]", 30, 1, 0, 0, 0, 0, 0xFF02, 31, 1);
  fake.Variable(u"A.X[32]", 30, 1, 0, 0, 0, 0, 0xFF02, 32, 1);
  fake.Variable(u"A.B[3]", 30, 1, 0, 0, 0, 0, 0xFF03, 3, 1);
  fake.Variable(u"A.B[4]", 30, 1, 0, 0, 0, 0, 0xFF03, 4, 1);
  fake.Variable(u"A.W[1]", 30, 1, 0, 0, 0, 0, 0xFF04, 1, 1);
  fake.Variable(u"A.W[2]", 30, 1, 0, 0, 0, 0, 0xFF04, 2, 1);
  // Ten elements, so index 9 is the last one accepted and index 10 the first one refused.
  fake.Variable(u"ARR[9]", 31, 4, 10, 0, 9, 0, 0, 0, 4);
  fake.Variable(u"ARR[10]", 31, 4, 10, 0, 10, 0, 0, 0, 4);
  fake.Variable(u"ARR[2].X[4]", 31, 4, 10, 0, 2, 0, 0xFF02, 4, 4);
  fake.Variable(u"ZERO[70]", 32, 3, 0, 0, 70, 0, 0, 0, 3);
  // Two dimensions of 2 and 3. The flat index counts row by row: G[1,2] is 1 * 3 + 2 = 5, the last
  // element. G[1,3] exceeds the second dimension, whose indexes end at 2.
  fake.Variable(u"G[1,2]", 33, 5, 2, 3, 1, 2, 0, 0, 5);
  fake.Variable(u"G[1,3]", 33, 5, 2, 3, 1, 3, 0, 0, 5);
  fake.Variable(u"C.PV", 34, 7, 1, 0, 0, 0, 0, 0, 1);
  fake.Variable(u"TEXT", 35, 24, 40, 0, 0, 0, 0, 0, 24);
  LSDeviceDetail* device = Device(u"Plc1/a");
  // Expected outcome per address. Element and flat index are compared for accepted rows; a message
  // of nullptr means that the row makes no demand on the log.
  struct Case {
    const char16_t* address;
    int ok;
    uint16_t element;
    uint16_t flat;
    const char* message;
  };
  const Case cases[] = {
      {u"a", 1, 1, 0, nullptr},
      {u"a.x[31]", 1, 0, 0, nullptr},
      {u"a.x[32]", 0, 0, 0, "Resolution index out of range: a.x[32] (Plc1)"},
      {u"A.B[3]", 1, 1, 0, nullptr},
      {u"A.B[4]", 0, 0, 0, "Resolution index out of range: A.B[4] (Plc1)"},
      {u"A.W[1]", 1, 1, 0, nullptr},
      {u"A.W[2]", 0, 0, 0, "Resolution index out of range: A.W[2] (Plc1)"},
      {u"arr[9]", 1, 1, 9, nullptr},
      {u"arr[10]", 0, 0, 0, "Array index out of range: arr[10] (Plc1)"},
      {u"ARR[2].X[4]", 1, 1, 2, nullptr},  // an array's element type wins over the bit's
      {u"ZERO[70]", 1, 0, 70, nullptr},    // a dimension of 0 sets no limit
      {u"G[1,2]", 1, 2, 5, nullptr},
      {u"G[1,3]", 0, 0, 0, "Array index out of range: G[1,3] (Plc1)"},
      {u"c.pv", 1, 1, 0, nullptr},
      {u"Text", 1, 24, 0, nullptr},
      {u"Nope", 0, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.address));
    // Starts at a value that is neither result, so a call that leaves the flag unwritten fails the
    // comparison.
    int ok = -1;
    // A detail comes back for a refused address too, with the flag telling the outcome. The caller
    // owns it in both cases, hence the delete at the end of the loop.
    LSAddressDetail* detail = scheduler.LSParseExpression(device, c.address, &ok);
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(ok, c.ok);
    // The name is kept in upper case while the log messages show the address as it was typed,
    // which is why the expected texts above have mixed case.
    EXPECT_EQ(detail->name, platform::toUpper(c.address));
    // The controller was asked under the upper-case name, also for the rows that fail: the limits
    // can be checked only with its description at hand.
    EXPECT_EQ(fake.infoQueries.back(), detail->name);
    if (c.ok) {
      EXPECT_EQ(detail->elementType, c.element);
      EXPECT_EQ(detail->FlatIndex(), c.flat);
    }
    if (c.message) {
      EXPECT_EQ(LogCount(c.message), 1u) << Log();
    }
    delete detail;
  }
  // Exactly the five rows with a message: A.X[32], A.B[4], A.W[2], ARR[10] and G[1,3]. An extra
  // message from an accepted row or from "Nope" would raise the count.
  EXPECT_EQ(LogCount("out of range"), 5u);
}

// The number of queries the fake received is the measure throughout: it shows whether an address
// came from the directory, was asked of the controller or was refused before either.
TEST_F(SchedulerFixture, AddressDetailsAreResolvedOnceAndFailuresKeptOnTheConnection) {
  fake.Variable(u"SPEED", 40, 1, 0, 0, 0, 0, 0, 0, 1);
  LSDeviceDetail* device = Device(u"plc1/x");
  // Values next to the accepted ones: 1 and 2 are used for reads below and 129 to 131 for writes.
  // The type is checked first, so nothing has been asked when the loop ends.
  for (int32_t type : {0, 4, 128, 132, -1}) {
    EXPECT_EQ(scheduler.AddressDetailFactory(device, u"Speed", type, 0), nullptr);
  }
  EXPECT_EQ(LogCount("Unsupported XJ Tag Type: Speed ("), 5u) << Log();
  EXPECT_TRUE(fake.infoQueries.empty());

  auto* detail = static_cast<LSAddressDetail*>(scheduler.AddressDetailFactory(device, u"speed", 2, 0));
  ASSERT_NE(detail, nullptr);
  // The directory key joins the connection name and the address with a dot, both in upper case,
  // although the device was created as "plc1" and the address given as "speed".
  EXPECT_EQ(detail->Key(), u"PLC1.SPEED");
  EXPECT_EQ(kdv::DirectoryFind(u"PLC1.SPEED"), detail);
  // Found again for a write and for a device of another case on the same connection.
  LSDeviceDetail* other = Device(u"PLC1/y");
  EXPECT_EQ(other->connection, device->connection);
  // The very same object is expected and not an equal one; the query count of 1 after it shows
  // that the controller was not asked again.
  EXPECT_EQ(scheduler.AddressDetailFactory(other, u"SPEED", 130, 0), detail);
  EXPECT_EQ(fake.infoQueries.size(), 1u);

  // An address the controller does not know: kept once on the connection's failed points.
  EXPECT_EQ(scheduler.AddressDetailFactory(device, u"Nope", 2, 0), nullptr);
  // The second try, in another case, does ask the controller again (the count goes from 1 to 3
  // over the two tries), but it adds no second entry to the failed points.
  EXPECT_EQ(scheduler.AddressDetailFactory(device, u"nope", 1, 0), nullptr);
  ASSERT_EQ(device->connection->failedPoints().size(), 1u);
  EXPECT_EQ(device->connection->failedPoints()[0]->name, u"NOPE");

  // A write asks the controller nothing (the update thread may be using the connection): an address that is
  // not in the directory is cancelled.
  fake.Variable(u"LATE", 41, 1, 0, 0, 0, 0, 0, 0, 1);
  // The fake knows "LATE" by now, so a read would resolve it. The three refusals therefore come
  // from the missing directory entry alone, and the query count stays at 3.
  for (int32_t type : {129, 130, 131}) EXPECT_EQ(scheduler.AddressDetailFactory(device, u"Late", type, 0), nullptr);
  EXPECT_EQ(LogCount("Address not resolved: Late (plc1); write cancelled"), 3u) << Log();
  EXPECT_EQ(fake.infoQueries.size(), 3u);

  // An address (with the connection name) longer than the key buffer is refused before anything is asked.
  const std::u16string longAddress(kdv::kMaxAddressUnits - 4, u'L');
  EXPECT_EQ(scheduler.AddressDetailFactory(device, longAddress.c_str(), 2, 0), nullptr);
  EXPECT_EQ(LogCount("Address too long"), 1u);
  EXPECT_EQ(fake.infoQueries.size(), 3u);
}

// The part of the device parameters before the slash names the connection, without regard to case,
// and the slash may be absent: "PLC1/a", "plc1/b" and "Plc1" all give one connection.
TEST_F(SchedulerFixture, DevicesShareConnectionsByNameAndUnreachableOnesAreKept) {
  LSDeviceDetail* a = Device(u"PLC1/a");
  LSDeviceDetail* b = Device(u"plc1/b");
  LSDeviceDetail* c = Device(u"Plc1");
  EXPECT_EQ(a->connection, b->connection);
  EXPECT_EQ(a->connection, c->connection);
  EXPECT_EQ(kdv::ConnectedConnections().Count(), 1);

  // Two kinds of failure: kIpcConnectFailed is logged without a number, another code with the
  // number in brackets. Both devices still get a detail, and both connections go to the lost ones.
  fake.connectCode = kIpcConnectFailed;
  LSDeviceDetail* lost = Device(u"PLC2/x");
  fake.connectCode = 5;
  LSDeviceDetail* refused = Device(u"PLC3");
  ASSERT_NE(lost, nullptr);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(kdv::LostConnections().Count(), 2);
  EXPECT_EQ(LogCount("Connection to PLC2 failed"), 1u) << Log();
  EXPECT_EQ(LogCount("Connection to PLC3 failed (5)"), 1u) << Log();
  // A device that is not connected resolves nothing and asks nothing.
  EXPECT_EQ(scheduler.AddressDetailFactory(lost, u"Speed", 2, 0), nullptr);
  EXPECT_TRUE(fake.infoQueries.empty());
}

// ---------------------------------------------------------------------------------------------------------
// Write packets

TEST_F(SchedulerFixture, WritePacketsCarryTheValueInTheElementType) {
  LSDeviceDetail* device = Device(u"PLC1");
  LSAddressDetail dint(u"D", device), real(u"R", device), boolean(u"B", device), text(u"T", device),
      other(u"S", device);
  dint.elementType = 1;
  real.elementType = 2;
  boolean.elementType = 0;
  text.elementType = 24;
  other.elementType = 32;
  struct Case {
    LSAddressDetail* detail;
    int32_t ioType;
    double input;  // as a double for 130, as a signed byte for 129
    bool ready;
    bool isReal;
    double expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Integers are cut toward zero (-2.7 gives -2) and limited to the 32-bit range (3.0e10 gives
  // 2147483647), while a real keeps its fraction. NaN has no integer value, so no packet is made;
  // types 24 and 32 take no number either.
  const Case cases[] = {
      {&dint, 130, 3.0e10, true, false, 2147483647.0},  {&dint, 130, -3.0e10, true, false, -2147483648.0},
      {&dint, 130, -2.7, true, false, -2.0},             {&dint, 130, 2.7, true, false, 2.0},
      {&boolean, 130, 1.0, true, false, 1.0},            {&real, 130, -2.7, true, true, -2.7},
      {&dint, 129, -1, true, false, -1.0},               {&real, 129, 5, true, true, 5.0},
      {&dint, 130, nan, false, false, 0},                {&text, 130, 1.0, false, false, 0},
      {&text, 129, 1, false, false, 0},                  {&other, 130, 1.0, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.detail->name) + " " + std::to_string(c.ioType) + " " + std::to_string(c.input));
    hmidrv::TPacket packet;
    // For 129 the host passes a pointer to one byte, which is read as signed: -1 has to arrive as
    // -1 and not as 255.
    const int8_t byte = c.ioType == 129 ? static_cast<int8_t>(c.input) : 0;
    const void* value = c.ioType == 129 ? static_cast<const void*>(&byte) : static_cast<const void*>(&c.input);
    ASSERT_EQ(scheduler.WritePacketFactory(c.detail, &packet, 1, c.ioType, value), c.ready);
    // After a refusal the packet's content is not looked at; the return value is the whole
    // contract here.
    if (!c.ready) continue;
    ASSERT_NE(packet.data, nullptr);
    const auto* record = static_cast<const kdv::LSWriteData*>(packet.data);
    EXPECT_EQ(record->detail, c.detail);
    EXPECT_EQ(packet.length, static_cast<int32_t>(sizeof(kdv::LSWriteData)));
    EXPECT_EQ(packet.expectedReplyLength, 0);
    if (c.isReal) {
      EXPECT_EQ(record->Real(), c.expected);
    } else {
      EXPECT_EQ(record->Integer(), static_cast<int32_t>(c.expected));
    }
  }
  // Texts: the packet keeps its own copy (the host's text is only lent for the call).
  std::u16string hostText = u"Pumpe läuft";
  // For 131 the value argument is the address of a text pointer and not the text itself, so the
  // pointer needs a variable of its own.
  const char16_t* lent = hostText.c_str();
  hmidrv::TPacket packet;
  ASSERT_TRUE(scheduler.WritePacketFactory(&text, &packet, 1, 131, &lent));
  // Overwrites the lent text with the same number of characters. A packet that had kept the
  // pointer would now show x's instead of the original text.
  hostText.assign(hostText.size(), u'x');
  EXPECT_EQ(std::u16string(static_cast<const kdv::LSWriteData*>(packet.data)->Text()), u"Pumpe läuft");
  hmidrv::TPacket refused;
  EXPECT_FALSE(scheduler.WritePacketFactory(&dint, &refused, 1, 131, &lent));
  // 2 is a type for reading, so the write is refused and logged as unsupported. The refusal before
  // it has a valid write type and fails on the element type instead: text into an integer.
  EXPECT_FALSE(scheduler.WritePacketFactory(&dint, &refused, 1, 2, &lent));
  EXPECT_EQ(LogCount("Unsupported XJ Tag Type: D (2)"), 1u) << Log();
  EXPECT_FALSE(scheduler.WritePacketFactory(nullptr, &refused, 1, 130, &lent));
}

// ---------------------------------------------------------------------------------------------------------
// Notify lists

struct HostTables {
  struct Device {
    std::u16string name, parameters;
    int32_t period;
  };
  struct Point {
    int32_t id;
    std::u16string device, address;
  };
  // The loops run over the members and not over the parameters: `d` and `p` have been moved from
  // by then, and the record pointers must refer to strings that live as long as the object.
  HostTables(std::vector<Device> d, std::vector<Point> p) : devices(std::move(d)), points(std::move(p)) {
    for (const Device& x : devices) {
      deviceRecords.push_back(hmidrv::DriverDeviceRecord{x.name.c_str(), x.parameters.c_str(), 0, x.period, 0, 0, 0, 0});
    }
    for (const Point& x : points) {
      pointRecords.push_back(hmidrv::DriverPointRecord{x.id, x.device.c_str(), x.address.c_str(), 0,
                                                        hmidrv::kDataTypeAnalog, 0});
    }
  }
  std::vector<Device> devices;
  std::vector<Point> points;
  // Pointers into `devices` and `points`; changing either vector after construction would leave
  // them dangling.
  std::vector<hmidrv::DriverDeviceRecord> deviceRecords;
  std::vector<hmidrv::DriverPointRecord> pointRecords;
};

// Adds variables of several element types and a way to build from host tables. The id is what
// joins addresses: A, A.X[3] and A.B[1] all have id 30 and so end up in one notify item.
class NotifyListFixture : public SchedulerFixture {
 protected:
  void SetUp() override {
    SchedulerFixture::SetUp();
    fake.Variable(u"A", 30, 1, 0, 0, 0, 0, 0, 0, 1);
    fake.Variable(u"A.X[3]", 30, 1, 0, 0, 0, 0, 0xFF02, 3, 0);
    fake.Variable(u"A.B[1]", 30, 1, 0, 0, 0, 0, 0xFF03, 1, 1);
    fake.Variable(u"B", 31, 2, 0, 0, 0, 0, 0, 0, 2);
    fake.Variable(u"C", 32, 24, 20, 0, 0, 0, 0, 0, 24);
    fake.Variable(u"D", 33, 0, 0, 0, 0, 0, 0, 0, 0);
    fake.Variable(u"E", 34, 1, 0, 0, 0, 0, 0, 0, 1);
  }
  // The tables come by reference from a local of the test, so the records and their strings stay
  // valid after the build. Build is not called when Setup refuses the tables.
  bool Build(HostTables& tables) {
    if (!scheduler.Setup(static_cast<int32_t>(tables.deviceRecords.size()), tables.deviceRecords.data(),
                         static_cast<int32_t>(tables.pointRecords.size()), tables.pointRecords.data())) {
      return false;
    }
    return scheduler.Build();
  }
  // Per request: the (point id, data format) of each mapping.
  std::vector<std::vector<std::pair<int32_t, int32_t>>> Requests() {
    hmidrv::TSchedulerRequestLock lock(scheduler);
    std::vector<std::vector<std::pair<int32_t, int32_t>>> out;
    for (int32_t r = 0; r < lock.list().Count(); ++r) {
      const hmidrv::TRequest* request = lock.list().Request(r);
      std::vector<std::pair<int32_t, int32_t>> mappings;
      for (int32_t m = 0; m < request->MappingCount(); ++m) {
        mappings.emplace_back(request->MappingAt(m)->pointId, request->MappingAt(m)->dataFormat);
      }
      out.push_back(mappings);
    }
    return out;
  }
  using Mappings = std::vector<std::vector<std::pair<int32_t, int32_t>>>;
};

TEST_F(NotifyListFixture, PointsOfOneElementShareOneItemAndEachKeepsItsMapping) {
  HostTables tables({{u"D1", u"PLC1/a", 500}},
                    {{1, u"D1", u"A"}, {2, u"D1", u"a"}, {3, u"D1", u"A"}, {4, u"D1", u"A.X[3]"}, {5, u"D1", u"A.B[1]"},
                     {6, u"D1", u"B"}, {7, u"D1", u"C"}, {8, u"D1", u"D"}});
  ASSERT_TRUE(Build(tables)) << Log();
  // The format follows the element and the selection: 407 for A and also for its part A.B[1], 104
  // for the bit A.X[3] and for D, 503 for B and 601 for the text C.
  const Mappings expected{{{1, 407}, {2, 407}, {3, 407}, {4, 104}, {5, 407}, {6, 503}, {7, 601}, {8, 104}}};
  EXPECT_EQ(Requests(), expected);
  // Eight points but four items, one each for A, B, C and D: points 1 to 5 share the first.
  ASSERT_EQ(kdv::NotifyItems().size(), 4u);
  const kdv::LSIpcNotifyItem* shared = kdv::NotifyItems()[0];
  ASSERT_EQ(shared->points().size(), 5u);
  EXPECT_EQ(shared->elementType(), 1);
  EXPECT_EQ(shared->points()[3].pointId, 4);
  EXPECT_EQ(shared->points()[3].resolutionKind, 0xFF02);
  EXPECT_EQ(shared->points()[3].resolutionIndex, 3);
  EXPECT_EQ(shared->points()[4].resolutionKind, 0xFF03);
  EXPECT_EQ(shared->points()[4].pointHandle, 4);  // the point's index in the point table
  EXPECT_EQ(kdv::NotifyItems()[2]->ipc().valueBufferSize, 256);  // the String
  ASSERT_EQ(kdv::RegisteredNotifyLists().size(), 1u);
  EXPECT_EQ(kdv::RegisteredNotifyLists()[0].registered, 1u);
  EXPECT_EQ(kdv::RegisteredNotifyLists()[0].list->count, 4u);
  EXPECT_EQ(fake.registrations, 1);
}

// The bit's own element type is 0. An item sized by its first point would be too small for the
// second, which needs all 32 bits of A, so the item takes the type of the whole variable whatever
// the order.
TEST_F(NotifyListFixture, BitPointFirstReadsTheWholeInteger) {
  HostTables tables({{u"D1", u"PLC1", 500}}, {{1, u"D1", u"A.X[3]"}, {2, u"D1", u"A"}});
  ASSERT_TRUE(Build(tables));
  ASSERT_EQ(kdv::NotifyItems().size(), 1u);
  const kdv::LSIpcNotifyItem* item = kdv::NotifyItems()[0];
  EXPECT_EQ(item->elementType(), 1);  // a 32-bit integer store, each point takes its part
  EXPECT_EQ(item->ipc().valueBufferSize, 4);
  ASSERT_EQ(item->points().size(), 2u);
  EXPECT_EQ(item->points()[0].resolutionKind, 0xFF02);
  EXPECT_EQ(item->points()[1].resolutionKind, 0);
  EXPECT_EQ(Requests(), (Mappings{{{1, 104}, {2, 407}}}));
}

TEST_F(NotifyListFixture, GroupsFollowDeviceAndPeriodInHostOrder) {
  // Devices alternate (A, B, A), then one connection with two periods alternates: a list per run.
  HostTables tables({{u"D1", u"PLC1/a", 500}, {u"D2", u"PLC2", 500}, {u"D3", u"PLC1/b", 1000}},
                    {{1, u"D1", u"A"}, {2, u"D2", u"A"}, {3, u"D1", u"B"}, {4, u"D3", u"E"}, {5, u"D1", u"E"},
                     {6, u"D1", u"Unknown"}, {7, u"D1", u"D"}});
  ASSERT_TRUE(Build(tables)) << Log();
  // Point 2 changes the connection, point 3 changes it back, and points 4 and 5 change the period
  // and back, which makes five lists. Point 6 is unknown: it gets no mapping and does not end the
  // run, so 5 and 7 stay together.
  EXPECT_EQ(Requests(), (Mappings{{{1, 407}}, {{2, 407}}, {{3, 503}}, {{4, 407}}, {{5, 407}, {7, 104}}}));
  ASSERT_EQ(kdv::RegisteredNotifyLists().size(), 5u);
  // The first list belongs to PLC1 and the second to PLC2, so their handles have to differ.
  EXPECT_NE(kdv::RegisteredNotifyLists()[0].handle, kdv::RegisteredNotifyLists()[1].handle);
  for (const kdv::LSNotifyListRecord& record : kdv::RegisteredNotifyLists()) EXPECT_EQ(record.registered, 1u);
  {
    hmidrv::TSchedulerRequestLock lock(scheduler);
    EXPECT_EQ(lock.list().Request(0)->Period(), 500);
    EXPECT_EQ(lock.list().Request(3)->Period(), 1000);
    // Request and list correspond by position: the packet of request 1 carries list 1 and the
    // connection it was built for.
    const auto* data = static_cast<const kdv::LSNotifyPacketData*>(lock.list().Request(1)->Packet()->data);
    EXPECT_EQ(data->list, kdv::RegisteredNotifyLists()[1].list);
    EXPECT_EQ(data->connection->name(), u"PLC2");
  }
}

TEST_F(NotifyListFixture, FullListOpensAFurtherList) {
  // Five elements at two per list give lists of 2, 2 and 1, each with a registration and a request
  // of its own.
  fake.listCapacity = 2;
  HostTables tables({{u"D1", u"PLC1", 500}},
                    {{1, u"D1", u"A"}, {2, u"D1", u"B"}, {3, u"D1", u"C"}, {4, u"D1", u"D"}, {5, u"D1", u"E"}});
  ASSERT_TRUE(Build(tables)) << Log();
  EXPECT_EQ(Requests(), (Mappings{{{1, 407}, {2, 503}}, {{3, 601}, {4, 104}}, {{5, 407}}}));
  ASSERT_EQ(kdv::RegisteredNotifyLists().size(), 3u);
  for (const kdv::LSNotifyListRecord& record : kdv::RegisteredNotifyLists()) EXPECT_EQ(record.registered, 1u);
  EXPECT_EQ(kdv::NotifyItems().size(), 5u);
  EXPECT_EQ(fake.registrations, 3);
  // Running into the capacity is a normal step of the build, so it must leave no failure in the
  // log.
  EXPECT_EQ(LogCount("Failed"), 0u) << Log();
}

// With this code A still gets its item, while B and E are refused with one log entry each. The
// build succeeds all the same, and points 2 and 3 have neither a mapping nor an item.
TEST_F(NotifyListFixture, RefusedItemsAreSkipped) {
  fake.addRegisteredCode = kIpcNotFound;
  HostTables first({{u"D1", u"PLC1", 500}}, {{1, u"D1", u"A"}, {2, u"D1", u"B"}, {3, u"D1", u"E"}});
  ASSERT_TRUE(Build(first));
  EXPECT_EQ(Requests(), (Mappings{{{1, 407}}}));
  EXPECT_EQ(LogCount("IpcAddRegisteredNotifyItem: Failed 00000009"), 2u) << Log();
  EXPECT_EQ(kdv::NotifyItems().size(), 1u);
}

TEST_F(NotifyListFixture, FailedRegistrationStillMapsThePointsSoTheyAreReportedBad) {
  fake.registerCode = kIpcShortReply;
  // Both devices use PLC1 and differ in the period, which gives two lists on one connection: the
  // first meets the failure, the second is there to show that it is not tried again.
  HostTables tables({{u"D1", u"PLC1/a", 500}, {u"D2", u"PLC1/b", 1000}},
                    {{1, u"D1", u"A"}, {2, u"D1", u"B"}, {3, u"D2", u"E"}});
  ASSERT_TRUE(Build(tables)) << Log();
  EXPECT_EQ(Requests(), (Mappings{{{1, 407}, {2, 503}}, {{3, 407}}}));
  EXPECT_EQ(fake.registrations, 1);  // not again on the same connection
  EXPECT_EQ(LogCount("IpcRegisterNotifyItem: Failed 00000008"), 1u) << Log();
  ASSERT_EQ(kdv::RegisteredNotifyLists().size(), 2u);
  // The list is marked as not registered but keeps its two items, and all three items of the build
  // remain, so every point still has a mapping through which its state can reach the host.
  EXPECT_EQ(kdv::RegisteredNotifyLists()[0].registered, 0u);
  EXPECT_EQ(kdv::RegisteredNotifyLists()[0].list->count, 2u);
  EXPECT_EQ(kdv::NotifyItems().size(), 3u);
}

}  // namespace kdv_scheduler_test
