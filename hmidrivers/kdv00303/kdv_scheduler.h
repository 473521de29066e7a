// The control link's scheduler: how the HMI's devices and points become connections, resolved variable
// elements and notify lists.
//
//  - a device parameter text becomes an LSDeviceDetail on a shared LSConnection (one per controller
//    address, the text up to '/', compared without regard to case);
//  - a point's address becomes an LSAddressDetail: the controller variable, array element or member, with
//    its variable id, type code, dimensions, indexes, bit/byte/word selection and element type. It is taken
//    from the variable directory (kdv_directory.h) or else resolved by asking the controller; either way it
//    is kept in the directory, so an address is resolved once per build;
//  - the read points become notify lists: one IPC notify list and one read request per run of points of one
//    device and period (a further list when one is full), one LSIpcNotifyItem per distinct variable element
//    (points that read the same element, or different bits/bytes/words of it, share the item), one data
//    mapping per point;
//  - a write becomes a packet holding an LSWriteData record with the value converted to the element type.
//    A write is served from the directory only: it arrives on the host's thread, which must not use a
//    connection that the update thread may be using.
//
// Address syntax (case does not matter; the driver upper-cases addresses):
//   VAR               a variable (VAR may hold points between segments: "LINE1.SPEED")
//   VAR.M             a member: PV CV R UP QU QD Q PT ET TI X T.DAY T.HR T.MIN T.SEC T.MS YR MO DAY HR MIN
//                     SEC MS
//   VAR[i] VAR[i,j] VAR[i][j]   an array element
//   ... .X[n] .B[n] .W[n]       bit n (0-31), byte n (0-3) or word n (0-1) of the value
//
// Ownership: address details are user-owned (the framework never deletes them); the directory owns every
// detail it holds, a connection owns its failed points. Notify items live in NotifyItems(), the notify lists
// made by a build in RegisteredNotifyLists(); the I/O object releases both at a reset.
//
// Threads: the build runs on the host's thread before the update thread starts; a write reaches
// AddressDetailFactory and WritePacketFactory under the driver lock. The directory and the two lists below
// have no lock of their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hmidrivers/framework/diagnostics_output.h"
#include "hmidrivers/framework/scheduler.h"
#include "ipc/ipc_api.h"

namespace kdv {

class LSConnection;     // kdv_connection.h
class LSIpcNotifyItem;  // kdv_io.h

// Longest address, and longest directory key ("CONNECTION.ADDRESS"), in UTF-16 units without the terminator.
inline constexpr size_t kMaxAddressUnits = 255;

// ---------------------------------------------------------------------------------------------------------
// Address splitting (the database-change check names the variable of a failed point with it).

enum AddressKind : uint32_t {
  kAddressMember = 0,               // VAR.M
  kAddressSelector = 1,             // VAR.X[n]
  kAddressIndex = 2,                // VAR[i]
  kAddressIndexSelector = 3,        // VAR[i].X[n]
  kAddressName = 4,                 // VAR
  kAddressTwoIndexes = 5,           // VAR[i,j] or VAR[i][j]
  kAddressTwoIndexesSelector = 6,   // VAR[i,j].X[n] or VAR[i][j].X[n]
};

struct AddressParts {
  std::u16string name;          // the variable name, upper case, every dotted segment included
  std::u16string member;        // the member text (kAddressMember), upper case, at most 5 characters
  uint16_t selectorKind = 0;    // 0, kIpcResolutionBit, kIpcResolutionByte or kIpcResolutionWord
  int32_t numbers[3] = {0, 0, 0};  // the indexes, then the selector index, in the order they appear
  int32_t count = 0;            // how many of numbers are used
  uint32_t kind = kAddressName;
};

// Longest name segment between points.
inline constexpr size_t kMaxSegmentChars = 32;

// Splits `address` into its parts: 1 when it is well formed, 0 otherwise (`parts` then holds what was read).
// A member must be one of the member names exactly; a selector after an index is range-checked (bit 31,
// byte 3, word 1), one directly after the name is not; indexes are 0..65535.
int SplitAddress(std::u16string_view address, AddressParts* parts);

// ---------------------------------------------------------------------------------------------------------
// Details

class LSDeviceDetail : public hmidrv::TDeviceDetail {
 public:
  explicit LSDeviceDetail(LSConnection* connection) : connection(connection) {}
  // Not owned: connections live in ConnectedConnections / LostConnections.
  LSConnection* connection;
};

class LSAddressDetail : public hmidrv::TAddressDetail {
 public:
  LSAddressDetail(std::u16string name, LSDeviceDetail* device);
  ~LSAddressDetail() override;
  // The scratch pad keeps the host's order: no detail comes before another.
  bool IsBefore(const hmidrv::TAddressDetail&) const override { return false; }
  void Dump() override {}

  // The element's flat index as the IPC calls take it: index1 when dimension2 is 0, else
  // index1 * dimension2 + index2 (row after row).
  uint16_t FlatIndex() const;
  // Copies the nine words variable id .. element type.
  void CopyFrom(const IpcVarInfo& info);
  // The connection of the detail's device, or null.
  LSConnection* Connection() const;
  // The directory key: the connection name in upper case, ".", the name.
  std::u16string Key() const;

  std::u16string name;  // the address in upper case (a directory entry: the variable, element or member)
  LSDeviceDetail* device = nullptr;
  uint16_t variableId = 0xFFFF;
  uint16_t typeCode = 0;
  uint16_t dimension1 = 0;  // a String: its maximum length; a member: 1
  uint16_t dimension2 = 0;
  uint16_t index1 = 0;      // element index in dimension 1, or the member index
  uint16_t index2 = 0;
  uint16_t resolutionKind = 0;   // 0, kIpcResolutionBit, kIpcResolutionByte, kIpcResolutionWord
  uint16_t resolutionIndex = 0;
  uint16_t elementType = 0;      // 0 Bool, 1 DInt, 2 DReal, 24 String
};

// ---------------------------------------------------------------------------------------------------------
// Packet records (packet mode 1: each lives in the packet's byte buffer, freed with it).

// A write: the point written and its value. The value holds an int32 in its first four bytes (Bool and DInt
// targets), a double (DReal targets) or, for a String target, a pointer to the text. The text is a copy
// kept in the same packet buffer right after the record (the host's text is only lent for the call), so it
// lives exactly as long as the packet.
struct LSWriteData {
  LSAddressDetail* detail;
  uint32_t spare;
  unsigned char value[8];

  int32_t Integer() const;
  double Real() const;
  const char16_t* Text() const;
};

// A read: the device's connection and its notify list.
struct LSNotifyPacketData {
  LSConnection* connection;
  IpcNotifyList* list;
};

// One notify list made by a build: the IPC connection handle, the list, and whether it was registered with
// the controller (0 when its registration failed; the list is then still used by its read request, whose
// notification check fails and so takes the connection out of service).
struct LSNotifyListRecord {
  IpcClientConnection* handle;
  IpcNotifyList* list;
  uint32_t registered;
};

// Every notify item added to a notify list (owned; the I/O object's shutdown deletes them).
std::vector<LSIpcNotifyItem*>& NotifyItems();
// A record of every notify list a build made, registered or not, in the order made. The lists are owned
// through these records: whoever drops a record deregisters the list when it is registered and deletes it
// (_IpcDeleteNotifyList) in either case.
std::vector<LSNotifyListRecord>& RegisteredNotifyLists();

// ---------------------------------------------------------------------------------------------------------
// The IPC calls the scheduler makes; tests replace them with a fake controller.
struct LSSchedulerCalls {
  int32_t (*getVarInfo)(IpcClientConnection* handle, const char16_t* name, IpcVarInfo* record) = nullptr;
  IpcNotifyList* (*createNotifyList)() = nullptr;
  int32_t (*addNotifyItem)(IpcNotifyList* list, IpcNotifyItem* item) = nullptr;
  int32_t (*registerNotifyList)(IpcClientConnection* handle, IpcNotifyList* list) = nullptr;
  int32_t (*addRegisteredNotifyItem)(IpcClientConnection* handle, IpcNotifyList* list,
                                     IpcNotifyItem* item) = nullptr;
};
const LSSchedulerCalls& SchedulerCalls();
// Null entries keep the library's functions; SetSchedulerCalls({}) restores them all.
void SetSchedulerCalls(const LSSchedulerCalls& calls);

// The run file the directory is read from (a panel path).
inline constexpr const char16_t* kRunFilePath = u"\\Flash Storage\\qzControl\\Project\\qzControl.run";

// ---------------------------------------------------------------------------------------------------------

class LSScheduler : public hmidrv::TScheduler {
 public:
  // Results of AddNotifyItem.
  enum AddResult : int32_t {
    kAdded = 0,
    kRegisterFailed = 1,  // the list could not be registered (the item stays in the list)
    kAddRefused = 2,      // the list refused the item
    kRegisteredAddRefused = 3,
    kListFull = 4,
  };

  LSScheduler();
  ~LSScheduler() override;

  bool BuildRequestList() override;
  bool Optimize() override { return true; }
  bool AfterSort() override { return true; }
  bool Sort() override { return true; }
  int32_t GetPeriodRange(int32_t period) override { return period; }
  hmidrv::TDeviceDetail* DeviceDetailFactory(const char16_t* deviceParameters) override;
  hmidrv::TAddressDetail* AddressDetailFactory(hmidrv::TDeviceDetail* device, const char16_t* pointParameters,
                                               int32_t ioType, int32_t stringLength) override;
  bool WritePacketFactory(hmidrv::TAddressDetail* detail, hmidrv::TPacket* packet, int32_t count, int32_t ioType,
                          const void* value) override;

  // Resolves `address` through the controller: a new detail (upper-cased name, this device); `ok` tells
  // whether it names an element that exists and whose indexes and selection are in range.
  LSAddressDetail* LSParseExpression(LSDeviceDetail* device, const char16_t* address, int* ok);
  // Adds `item` to the list of `record`, registering the list with the first item.
  int32_t AddNotifyItem(LSNotifyListRecord& record, LSIpcNotifyItem* item);
  // Reads the run file's variable section into the directory, every entry on `device`: 1 done (also when
  // the file is missing or damaged: not tried again), 0 to try again at the next address.
  int LoadVariableDirectory(LSDeviceDetail* device);

  bool DirectoryLoaded() const { return directoryLoaded_ != 0; }

 private:
  uint8_t directoryLoaded_ = 0;
  // IPC connections on which a registration failed during this build: no further registration is tried on
  // them (each would wait for the same failure).
  std::vector<IpcClientConnection*> failedHandles_;
};

}  // namespace kdv
