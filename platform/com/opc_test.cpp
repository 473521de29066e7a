// The OPC records as callers lay them out in memory: native pointer sizes, the fields in the
// published order, and the 1.0 stream headers at their fixed sizes.
#include "platform/com/opc.h"

#include <gtest/gtest.h>

namespace platform::com {
namespace {

TEST(OpcRecordsTest, FieldsAndSizes) {
  EXPECT_EQ(offsetof(OPCSERVERSTATUS, dwServerState), 24u);
  EXPECT_EQ(offsetof(OPCSERVERSTATUS, wMajorVersion), 36u);
  EXPECT_EQ(offsetof(OPCSERVERSTATUS, szVendorInfo), 48u);
  EXPECT_EQ(offsetof(OPCITEMDEF, bActive), 16u);
  EXPECT_EQ(offsetof(OPCITEMDEF, pBlob), 32u);
  EXPECT_EQ(offsetof(OPCITEMDEF, vtRequestedDataType), 40u);
  EXPECT_EQ(offsetof(OPCITEMRESULT, pBlob), 16u);
  EXPECT_EQ(offsetof(OPCITEMSTATE, wQuality), 12u);
  EXPECT_EQ(offsetof(OPCITEMSTATE, vDataValue), 16u);
  EXPECT_EQ(offsetof(ONEVENTSTRUCT, szSource), 8u);
  EXPECT_EQ(offsetof(ONEVENTSTRUCT, dwEventType), 32u);
  EXPECT_EQ(offsetof(ONEVENTSTRUCT, wQuality), 64u);
  EXPECT_EQ(offsetof(ONEVENTSTRUCT, bAckRequired), 68u);
  EXPECT_EQ(offsetof(ONEVENTSTRUCT, pEventAttributes), 88u);
  EXPECT_EQ(guidText(IID_IOPCServer), u"{39C13A4D-011E-11D0-9675-0020AFD8ADB3}");
  EXPECT_EQ(guidText(IID_IOPCEventSink), u"{6516885F-5783-11D1-84A0-00608CB8A7E9}");
}

}  // namespace
}  // namespace platform::com
