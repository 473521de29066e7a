// The control link's scheduler: device and address details, write packets and the notify lists of a build.
#include "hmidrivers/kdv00303/kdv_scheduler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "hmidrivers/framework/data_mapping.h"
#include "hmidrivers/framework/trace_log.h"
#include "hmidrivers/kdv00303/kdv_connection.h"
#include "hmidrivers/kdv00303/kdv_directory.h"
#include "hmidrivers/kdv00303/kdv_io.h"
#include "platform/fs/file.h"
#include "platform/text/ustring.h"

namespace kdv {

namespace kdv_scheduler_cpp {

// Gives the IPC library's own functions. The result serves twice: as the starting value of the
// call table and as the fallback for entries that SetSchedulerCalls gets as null.
LSSchedulerCalls LibraryCalls() {
  LSSchedulerCalls calls;
  calls.getVarInfo = _IpcGetVarInfo;
  calls.createNotifyList = _IpcCreateNotifyList;
  calls.addNotifyItem = _IpcAddNotifyItem;
  calls.registerNotifyList = _IpcRegisterNotifyList;
  calls.addRegisteredNotifyItem = _IpcAddRegisteredNotifyItem;
  return calls;
}

// Read through SchedulerCalls() by the address and build code. No lock guards it, so replace it
// only while no scheduler call is running.
LSSchedulerCalls g_calls = LibraryCalls();

// Largest run file the directory reads (a damaged size field must not make it take all memory).
constexpr uint64_t kMaxRunFileBytes = uint64_t{256} << 20;

// Longest text a string write carries.
constexpr size_t kMaxWriteTextUnits = 0xFFFF;

// The part-selection limits of .X[n], .B[n] and .W[n].
int32_t ResolutionLimit(uint16_t kind) {
  // The highest index within a 32-bit integer: 32 bits, 4 bytes or 2 words, counted from 0. The -1
  // means that nothing is selected; LSParseExpression then skips its range check.
  switch (kind) {
    case kIpcResolutionBit:
      return 31;
    case kIpcResolutionByte:
      return 3;
    case kIpcResolutionWord:
      return 1;
    default:
      return -1;
  }
}

// Makes a packet buffer of `bytes` zeroed bytes (freed by the packet with delete[]).
uint8_t* NewPacketBuffer(size_t bytes) {
  // Allocated as a uint8_t array because the packet code frees it as one. No destructor runs for a
  // record placed in it, so such a record must not own anything that needs one.
  auto* buffer = new (std::nothrow) uint8_t[bytes];
  if (buffer != nullptr) std::memset(buffer, 0, bytes);
  return buffer;
}

// ---- SplitAddress helpers ----

constexpr std::u16string_view kMemberNames[] = {u"PV",    u"CV",    u"R",     u"UP",    u"QU",    u"QD",
                                                u"Q",     u"PT",    u"ET",    u"TI",    u"X",     u"T.DAY",
                                                u"T.HR",  u"T.MIN", u"T.SEC", u"T.MS",  u"YR",    u"MO",
                                                u"DAY",   u"HR",    u"MIN",   u"SEC",   u"MS"};

// Compares the whole text, and the table is in capitals, so the caller passes upper-cased text.
// "X" matches here while "X[3]" does not, which keeps the member X apart from the bit selector.
bool IsMemberName(std::u16string_view text) {
  return std::find(std::begin(kMemberNames), std::end(kMemberNames), text) != std::end(kMemberNames);
}

// Callers take 0 as "not a selector letter", so the three selector constants have to stay
// different from 0.
uint16_t SelectorKind(char16_t letter) {
  switch (letter) {
    case u'X':
      return kIpcResolutionBit;
    case u'B':
      return kIpcResolutionByte;
    case u'W':
      return kIpcResolutionWord;
    default:
      return 0;
  }
}

// Optional blanks, a digit or a sign, digits to the end; 0..65535 (a negative number is refused).
bool ParseIndex(std::u16string_view text, int32_t* value) {
  // Writes `value` only on success. Blanks are skipped at the front only: " 12" gives 12, while
  // "12 " is refused at the trailing blank.
  size_t k = 0;
  while (k < text.size() && text[k] == u' ') ++k;
  bool negative = false;
  if (k < text.size() && (text[k] == u'+' || text[k] == u'-')) {
    negative = text[k] == u'-';
    ++k;
  }
  // Empty text, blanks alone or a sign alone have no digit to read.
  if (k == text.size()) return false;
  int64_t v = 0;
  for (; k < text.size(); ++k) {
    if (text[k] < u'0' || text[k] > u'9') return false;
    v = v * 10 + (text[k] - u'0');
    // Checking after each digit keeps `v` small however many digits follow: 65535 passes, 65536
    // stops here, and a 30-digit number stops at its first excess digit instead of overflowing.
    if (v > 0xFFFF) return false;
  }
  // "-0" still counts as 0; any other negative number is refused.
  if (negative && v != 0) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

// Counts everything between the brackets, so in the form [i,j] both numbers, the comma and the
// blanks share this limit.
constexpr size_t kMaxIndexText = 33;

// The text between the '[' at `open` and the next ']'; false when there is no ']' or the text is too long.
bool BracketText(std::u16string_view text, size_t open, std::u16string_view* inner, size_t* after) {
  // `inner` is a view into the caller's text and lives no longer than that text. `after` is the
  // position behind the ']', where the caller goes on reading.
  const size_t close = text.find(u']', open + 1);
  if (close == std::u16string_view::npos || close - open - 1 > kMaxIndexText) return false;
  *inner = text.substr(open + 1, close - open - 1);
  *after = close + 1;
  return true;
}

// Three places are enough for the longest form, two indexes and a selector: "A[1,2].X[3]" stores
// 1, 2 and 3 in that order.
bool AddNumber(AddressParts* parts, int32_t value) {
  if (parts->count >= 3) return false;
  parts->numbers[parts->count++] = value;
  return true;
}

// ".X[n]" (or B, W) at `at` running exactly to the end of `text`.
bool ParseSelector(std::u16string_view text, size_t at, AddressParts* parts, bool checkRange) {
  // The length test comes first because it makes the two subscripts after it valid.
  if (at + 2 >= text.size() || text[at] != u'.' || text[at + 2] != u'[') return false;
  const uint16_t kind = SelectorKind(text[at + 1]);
  if (kind == 0) return false;
  std::u16string_view inner;
  size_t after = 0;
  int32_t n = 0;
  // Requiring `after` to be the end of the text refuses anything behind the selector, such as
  // "A.X[3].B[1]".
  if (!BracketText(text, at + 2, &inner, &after) || after != text.size() || !ParseIndex(inner, &n)) return false;
  if (checkRange && n > ResolutionLimit(kind)) return false;
  parts->selectorKind = kind;
  return AddNumber(parts, n);
}

// The data format of a point's mapping by its element type (0: none).
int32_t MappingFormat(uint16_t elementType) {
  // A type that gives 0 gets no mapping in BuildRequestList, although its item still stands in the
  // notify list.
  switch (elementType) {
    case 0:
      return hmidrv::edfIntelDblWord_AsBit;
    case 1:
      return hmidrv::edfIntel_DblWordSigned;
    case 2:
      return hmidrv::edfIEEE_LongReal;
    case 24:
      return hmidrv::edfString;
    default:
      return 0;
  }
}

// Passed to AddMapping for string points only.
constexpr int32_t kStringMappingLength = 256;

// Leaves the part selection out on purpose: "W.X[0]" and "W.X[5]" are the same element and can
// share one notify item. A null detail matches nothing, which covers the first entry of a group.
bool SameElement(const LSAddressDetail* a, const LSAddressDetail* b) {
  return a != nullptr && b != nullptr && a->Connection() == b->Connection() && a->variableId == b->variableId &&
         a->index1 == b->index1 && a->index2 == b->index2;
}

}  // namespace kdv_scheduler_cpp

// Returns the live table and not a copy, so a later SetSchedulerCalls shows through a reference
// taken earlier.
const LSSchedulerCalls& SchedulerCalls() { return kdv_scheduler_cpp::g_calls; }

void SetSchedulerCalls(const LSSchedulerCalls& calls) {
  using namespace kdv_scheduler_cpp;
  // Null entries fall back to the library's functions, not to those now installed. A second call
  // therefore drops earlier replacements it does not repeat, and a table of nulls restores the
  // library altogether.
  const LSSchedulerCalls library = LibraryCalls();
  g_calls.getVarInfo = calls.getVarInfo ? calls.getVarInfo : library.getVarInfo;
  g_calls.createNotifyList = calls.createNotifyList ? calls.createNotifyList : library.createNotifyList;
  g_calls.addNotifyItem = calls.addNotifyItem ? calls.addNotifyItem : library.addNotifyItem;
  g_calls.registerNotifyList = calls.registerNotifyList ? calls.registerNotifyList : library.registerNotifyList;
  g_calls.addRegisteredNotifyItem =
      calls.addRegisteredNotifyItem ? calls.addRegisteredNotifyItem : library.addRegisteredNotifyItem;
}

// The items BuildRequestList has put into notify lists. The vector holds plain pointers, so
// clearing it does not free the items.
std::vector<LSIpcNotifyItem*>& NotifyItems() {
  static std::vector<LSIpcNotifyItem*> items;
  return items;
}

// One record for each notify list a build creates. BuildRequestList changes a copy and stores it
// back by index, so the `registered` mark here is current only after that.
std::vector<LSNotifyListRecord>& RegisteredNotifyLists() {
  static std::vector<LSNotifyListRecord> records;
  return records;
}

// ---------------------------------------------------------------------------------------------------------
// SplitAddress

int SplitAddress(std::u16string_view address, AddressParts* parts) {
  using namespace kdv_scheduler_cpp;
  *parts = AddressParts{};
  // Text behind a NUL is ignored. Upper-casing makes names, members and selectors independent of
  // case; `upper` owns the characters that `text` and the views cut from it point to, so it must
  // outlive them.
  const size_t nul = address.find(u'\0');
  const std::u16string upper = platform::toUpper(nul == std::u16string_view::npos ? address : address.substr(0, nul));
  const std::u16string_view text = upper;
  size_t pos = 0;

  // Reads one name part up to the next '.' or '[' and joins it to the earlier ones, so
  // "line.motor[2]" collects "LINE.MOTOR". An empty part fails, which refuses "A..B", "A." and
  // "[1]".
  auto readSegment = [&]() {
    const size_t start = pos;
    while (pos < text.size() && text[pos] != u'[' && text[pos] != u'.') ++pos;
    const size_t length = pos - start;
    if (length == 0 || length > kMaxSegmentChars) return false;
    if (!parts->name.empty()) parts->name.push_back(u'.');
    parts->name.append(text.substr(start, length));
    return true;
  };

  // A return of 0 can leave `parts` half filled, so callers must not use it then.
  if (!readSegment()) return 0;
  // The loop runs to its end only for a plain name. Members, selectors and indexes each finish the
  // address and return from inside.
  while (pos < text.size()) {
    if (text[pos] == u'.') {
      const std::u16string_view rest = text.substr(pos + 1);
      // Tests all the remaining text before splitting at the next dot, because some members hold a
      // dot themselves: in "CLOCK.T.DAY" the rest "T.DAY" is a member, not two more name parts.
      if (IsMemberName(rest)) {
        parts->kind = kAddressMember;
        // The longest member names, such as "T.MIN", have five characters, so this keeps each of
        // them whole.
        parts->member = std::u16string(rest.substr(0, 5));
        return 1;
      }
      // The '[' is what makes it a selector. "A.X1" and "A.WIDTH" go on as ordinary name parts.
      if (rest.size() >= 2 && SelectorKind(rest[0]) != 0 && rest[1] == u'[') {
        parts->kind = kAddressSelector;
        // Behind a bare name the selector index is not checked against its kind: "A.X[40]" splits
        // with the number 40. Behind an index, further down, the same selector is refused.
        return ParseSelector(text, pos, parts, false) ? 1 : 0;
      }
      ++pos;
      if (!readSegment()) return 0;
      continue;
    }
    // An index: [i], [i,j] or [i][j], then optionally a selector.
    std::u16string_view inner;
    size_t after = 0;
    if (!BracketText(text, pos, &inner, &after)) return 0;
    int32_t value = 0;
    const size_t comma = inner.find(u',');
    if (comma == std::u16string_view::npos) {
      if (!ParseIndex(inner, &value) || !AddNumber(parts, value)) return 0;
      parts->kind = kAddressIndex;
      if (after < text.size() && text[after] == u'[') {
        // The second bracket takes one plain number, so "A[1][2,3]" fails in ParseIndex at the
        // comma.
        if (!BracketText(text, after, &inner, &after) || !ParseIndex(inner, &value) || !AddNumber(parts, value)) {
          return 0;
        }
        parts->kind = kAddressTwoIndexes;
      }
    } else {
      std::u16string_view second = inner.substr(comma + 1);
      while (!second.empty() && second.front() == u' ') second.remove_prefix(1);
      if (!ParseIndex(inner.substr(0, comma), &value) || !AddNumber(parts, value)) return 0;
      if (!ParseIndex(second, &value) || !AddNumber(parts, value)) return 0;
      parts->kind = kAddressTwoIndexes;
      // Two indexes are the most an address has; "A[1,2][3]" is refused.
      if (after < text.size() && text[after] == u'[') return 0;
    }
    // Behind the indexes only a selector may follow, and it must reach the end of the text.
    // "A[1].X[31]" passes, while "A[1].X[32]" and "A[1].PV" are refused.
    if (after == text.size()) return 1;
    parts->kind = parts->kind == kAddressIndex ? kAddressIndexSelector : kAddressTwoIndexesSelector;
    return ParseSelector(text, after, parts, true) ? 1 : 0;
  }
  parts->kind = kAddressName;
  return 1;
}

// ---------------------------------------------------------------------------------------------------------
// LSAddressDetail and the packet records

LSAddressDetail::LSAddressDetail(std::u16string name, LSDeviceDetail* device)
    : name(std::move(name)), device(device) {
  userOwned = 1;
}

LSAddressDetail::~LSAddressDetail() = default;

uint16_t LSAddressDetail::FlatIndex() const {
  // A second dimension of 0 means a one-dimensional array. Otherwise the rows lie one after the
  // other: with dimension2 = 10, [2,3] becomes 2 * 10 + 3 = 23.
  if (dimension2 == 0) return index1;
  return static_cast<uint16_t>(uint32_t{index1} * dimension2 + index2);
}

// Leaves the name and the device alone. LSParseExpression may replace `elementType` afterwards, so
// the value copied here is not final.
void LSAddressDetail::CopyFrom(const IpcVarInfo& info) {
  variableId = info.variableId;
  typeCode = info.typeCode;
  dimension1 = info.dimension1;
  dimension2 = info.dimension2;
  index1 = info.index1;
  index2 = info.index2;
  resolutionKind = info.resolutionKind;
  resolutionIndex = info.resolutionIndex;
  elementType = info.elementType;
}

LSConnection* LSAddressDetail::Connection() const { return device != nullptr ? device->connection : nullptr; }

// Must keep the form that AddressDetailFactory builds for its search: connection "Plc/fast" and
// name "SPEED" give "PLC/FAST.SPEED". The name is not upper-cased here because LSParseExpression
// has done so already.
std::u16string LSAddressDetail::Key() const {
  const LSConnection* connection = Connection();
  std::u16string key = connection != nullptr ? platform::toUpper(connection->name()) : std::u16string();
  key.push_back(u'.');
  key.append(name);
  return key;
}

// Copied out bytewise because `value` is raw storage shared by integers, reals and text pointers.
// Which reader fits follows from the element type of the record's detail.
int32_t LSWriteData::Integer() const {
  int32_t v;
  std::memcpy(&v, value, sizeof v);
  return v;
}

double LSWriteData::Real() const {
  double v;
  std::memcpy(&v, value, sizeof v);
  return v;
}

// The pointer leads into the packet's own buffer, right behind the record, and is valid only as
// long as that buffer.
const char16_t* LSWriteData::Text() const {
  const char16_t* v;
  std::memcpy(&v, value, sizeof v);
  return v;
}

// ---------------------------------------------------------------------------------------------------------
// LSScheduler

LSScheduler::LSScheduler() = default;
LSScheduler::~LSScheduler() = default;

// Devices whose parameters give the same connection name share one LSConnection; only the first of
// them connects. A failed connect still yields a detail, so null means out of memory.
hmidrv::TDeviceDetail* LSScheduler::DeviceDetailFactory(const char16_t* deviceParameters) {
  constexpr std::u16string_view kContext = u"LSScheduler::DeviceDetailFactory()";
  const char16_t* parameters = deviceParameters != nullptr ? deviceParameters : u"";
  HMIDRV_TRACE(kContext, 131, u"Device parameters: %s", parameters);
  LSConnection* connection = FindConnection(ConnectionNameOf(parameters));
  if (connection != nullptr) {
    auto* detail = new (std::nothrow) LSDeviceDetail(connection);
    if (detail == nullptr) hmidrv::TraceOutOfMemory(kContext);
    return detail;
  }
  connection = new (std::nothrow) LSConnection(parameters);
  // The detail is made before the connect, so that running out of memory can be undone by deleting
  // a connection that is neither open nor in a list.
  auto* detail = connection != nullptr ? new (std::nothrow) LSDeviceDetail(connection) : nullptr;
  if (detail == nullptr) {
    delete connection;
    hmidrv::TraceOutOfMemory(kContext);
    return nullptr;
  }
  const int32_t result = connection->connect();
  if (result == 0) {
    ConnectedConnections().Add(connection);
  } else {
    // Result 1 is logged without a number; other results are logged with their code.
    if (result == 1) {
      HMIDRV_TRACE_ERROR(kContext, u"Connection to %s failed", connection->name());
    } else {
      HMIDRV_TRACE_ERROR(kContext, u"Connection to %s failed (%lu)", connection->name(),
                         static_cast<uint32_t>(result));
    }
    // The connection stays known as a lost one. Until it is connected, AddressDetailFactory
    // resolves no new address on it.
    LostConnections().Add(connection);
  }
  return detail;
}

// Tries the directory first and asks the controller only when the address is not there. A returned
// detail stays in the directory, so points with the same address get the same object and the
// caller must not change it for one point alone.
hmidrv::TAddressDetail* LSScheduler::AddressDetailFactory(hmidrv::TDeviceDetail* device,
                                                          const char16_t* pointParameters, int32_t ioType,
                                                          int32_t /*stringLength*/) {
  constexpr std::u16string_view kContext = u"Address Error";
  const char16_t* address = pointParameters != nullptr ? pointParameters : u"";
  // The kIoType values and the kDriverKind values both pass here; the latter mark a write and are
  // treated apart further down.
  switch (ioType) {
    case hmidrv::kIoTypeCoil:
    case hmidrv::kIoTypeRegister:
    case hmidrv::kIoTypeString:
    case hmidrv::kDriverKindCoil:
    case hmidrv::kDriverKindRegister:
    case hmidrv::kDriverKindString:
      break;
    default:
      HMIDRV_TRACE_ERROR(kContext, u"Unsupported XJ Tag Type: %s (%d)", address, ioType);
      return nullptr;
  }
  auto* lsDevice = static_cast<LSDeviceDetail*>(device);
  LSConnection* connection = lsDevice != nullptr ? lsDevice->connection : nullptr;
  if (connection == nullptr) return nullptr;

  const std::u16string_view addressText(address);
  std::u16string key = platform::toUpper(connection->name());
  key.push_back(u'.');
  key.append(platform::toUpper(addressText));
  // The key with the connection name in front has to fit as well, so a long connection name
  // shortens the address that is allowed.
  if (addressText.size() > kMaxAddressUnits || key.size() > kMaxAddressUnits) {
    HMIDRV_TRACE_ERROR(kContext, u"Address too long: %s (%s; at most %d characters with the connection name)",
                       address, connection->name(), static_cast<int32_t>(kMaxAddressUnits));
    return nullptr;
  }

  // Stays 0 while the run file asks for another try, and also while only remote connections have
  // been seen, so this block can run on many calls. Once it is set, addresses in the directory are
  // found even with the connection down.
  if (directoryLoaded_ == 0) {
    AllocateDirectory();
    if (!connection->IsConnected()) return nullptr;
    // The run file describes the controller of this panel only.
    if (connection->IsLocal()) directoryLoaded_ = static_cast<uint8_t>(LoadVariableDirectory(lsDevice));
  }
  if (LSAddressDetail* found = DirectoryFind(key)) return found;
  if (!connection->IsConnected()) return nullptr;
  if ((ioType & hmidrv::kDriverKindFlag) != 0) {
    // A write comes on the host's thread while the update thread may be using the connection: it asks the
    // controller nothing. Every point was resolved at the build; one that is not in the directory could not
    // be resolved then (a database-change check rebuilds the driver once its variable exists).
    HMIDRV_TRACE_ERROR(kContext, u"Address not resolved: %s (%s); write cancelled", address, connection->name());
    return nullptr;
  }

  int ok = 0;
  LSAddressDetail* detail = LSParseExpression(lsDevice, address, &ok);
  if (detail == nullptr) return nullptr;
  if (ok == 0) {
    // The connection keeps the unresolved detail if it accepts it; if it refuses, the detail has
    // no owner and is deleted here. Null is returned either way, since the point cannot be used in
    // this build.
    if (connection->AddPoint(detail) == 0) delete detail;
    return nullptr;
  }
  DirectoryInsert(detail);
  return detail;
}

// Has two kinds of failure. Null means out of memory; a detail with `ok` at 0 means the address
// was not resolved, and the caller then has to hand on or delete that detail.
LSAddressDetail* LSScheduler::LSParseExpression(LSDeviceDetail* device, const char16_t* address, int* ok) {
  constexpr std::u16string_view kContext = u"LSScheduler::LSParseExpression";
  *ok = 0;
  const char16_t* given = address != nullptr ? address : u"";
  auto* detail = new (std::nothrow) LSAddressDetail(platform::toUpper(given), device);
  if (detail == nullptr) {
    hmidrv::TraceOutOfMemory(kContext);
    return nullptr;
  }
  LSConnection* connection = detail->Connection();
  if (connection == nullptr) return detail;
  IpcVarInfo info{};
  // The size goes in before the call, as part of the request.
  info.size = sizeof(IpcVarInfo);
  if (SchedulerCalls().getVarInfo(connection->handle(), detail->name.c_str(), &info) != 0) return detail;
  detail->CopyFrom(info);

  const int32_t limit = kdv_scheduler_cpp::ResolutionLimit(detail->resolutionKind);
  // A negative limit means that the address selects no part, so there is nothing to check.
  if (limit >= 0) {
    if (detail->resolutionIndex > limit) {
      HMIDRV_TRACE_ERROR(kContext, u"Resolution index out of range: %s (%s)", given, connection->name());
      return detail;
    }
    // A single bit is handled as a Bool, whatever integer it is taken from.
    if (detail->resolutionKind == kIpcResolutionBit) detail->elementType = kIpcTypeBool;
  }
  if (detail->typeCode >= kIpcTypeBoolArray && detail->typeCode <= kIpcTypeDRealArray) {
    // A dimension of 0 is not present and is not checked. With dimension1 = 10 the indexes 0 to 9
    // pass and 10 is refused.
    if ((detail->dimension1 != 0 && detail->index1 >= detail->dimension1) ||
        (detail->dimension2 != 0 && detail->index2 >= detail->dimension2)) {
      HMIDRV_TRACE_ERROR(kContext, u"Array index out of range: %s (%s)", given, connection->name());
      return detail;
    }
    // Array codes are turned into element codes by their distance from the first one:
    // kIpcTypeBoolArray itself gives 0, the next code 1.
    detail->elementType = static_cast<uint16_t>(detail->typeCode - kIpcTypeBoolArray);
  }
  *ok = 1;
  return detail;
}

// Converts the host's value to the type of the target, not to the type the host sent: a coil
// written to a real becomes a double. On failure the packet keeps the data it had.
bool LSScheduler::WritePacketFactory(hmidrv::TAddressDetail* detail, hmidrv::TPacket* packet, int32_t /*count*/,
                                     int32_t ioType, const void* value) {
  constexpr std::u16string_view kContext = u"LSScheduler::WritePacketFactory()";
  if (detail == nullptr || packet == nullptr) return false;
  auto* point = static_cast<LSAddressDetail*>(detail);
  unsigned char bytes[8] = {};
  const char16_t* text = nullptr;
  size_t textUnits = 0;
  const bool integerTarget = point->elementType == 0 || point->elementType == 1;
  const bool realTarget = point->elementType == 2;
  switch (ioType) {
    case hmidrv::kDriverKindCoil: {
      if (value == nullptr || !(integerTarget || realTarget)) return false;
      // Read as a signed byte, so a byte with all bits set is written as -1, not 255.
      const int8_t b = *static_cast<const int8_t*>(value);
      if (integerTarget) {
        const int32_t v = b;
        std::memcpy(bytes, &v, sizeof v);
      } else {
        const double v = b;
        std::memcpy(bytes, &v, sizeof v);
      }
      break;
    }
    case hmidrv::kDriverKindRegister: {
      if (value == nullptr || !(integerTarget || realTarget)) return false;
      double d;
      std::memcpy(&d, value, sizeof d);
      if (integerTarget) {
        // Clamping does not help against NaN, and converting it to an integer is undefined, so the
        // write is dropped.
        if (std::isnan(d)) {
          HMIDRV_TRACE_ERROR(kContext, u"Value is not a number: %s (write cancelled)", point->name);
          return false;
        }
        // Clamped before the cast because converting a double outside the int32 range is
        // undefined. 3e9 becomes 2147483647, and 2.9 and -2.9 become 2 and -2.
        const double clamped = std::clamp(d, -2147483648.0, 2147483647.0);
        const int32_t v = static_cast<int32_t>(std::trunc(clamped));
        std::memcpy(bytes, &v, sizeof v);
      } else {
        std::memcpy(bytes, &d, sizeof d);
      }
      break;
    }
    case hmidrv::kDriverKindString: {
      if (value == nullptr || point->elementType != kIpcTypeString) return false;
      // `value` points to a text pointer, not to the characters. A null text pointer is written as
      // an empty text.
      std::memcpy(&text, value, sizeof text);
      if (text == nullptr) text = u"";
      while (textUnits <= kdv_scheduler_cpp::kMaxWriteTextUnits && text[textUnits] != u'\0') ++textUnits;
      // The count stops one past the limit, so a text without an end is not read further: 65535
      // units pass, 65536 are refused.
      if (textUnits > kdv_scheduler_cpp::kMaxWriteTextUnits) {
        HMIDRV_TRACE_ERROR(kContext, u"Text too long: %s (write cancelled)", point->name);
        return false;
      }
      break;
    }
    default:
      HMIDRV_TRACE_ERROR(kContext, u"Unsupported XJ Tag Type: %s (%d)", point->name, ioType);
      return false;
  }

  // The record, and for a text its copy right behind it in the same buffer.
  const size_t textBytes = text != nullptr ? (textUnits + 1) * sizeof(char16_t) : 0;
  // One allocation lets the text go with the record in a single delete[]. For "AB" the extra part
  // is 3 units, 6 bytes, with the terminator.
  uint8_t* buffer = kdv_scheduler_cpp::NewPacketBuffer(sizeof(LSWriteData) + textBytes);
  if (buffer == nullptr) {
    hmidrv::TraceOutOfMemory(kContext);
    return false;
  }
  auto* record = new (buffer) LSWriteData{};
  record->detail = point;
  if (text != nullptr) {
    auto* copy = reinterpret_cast<char16_t*>(buffer + sizeof(LSWriteData));
    std::memcpy(copy, text, textUnits * sizeof(char16_t));
    copy[textUnits] = u'\0';
    // Stores the address of the copy, so the host may release its text after this call. The record
    // must not be moved to another buffer without correcting this pointer.
    const char16_t* stored = copy;
    std::memcpy(record->value, &stored, sizeof stored);
  } else {
    std::memcpy(record->value, bytes, sizeof bytes);
  }
  // The old data goes only now, when the new buffer is complete.
  if (packet->data != nullptr) delete[] static_cast<uint8_t*>(packet->data);
  packet->data = buffer;
  // Covers the record alone; the text behind it is reached through the stored pointer.
  packet->length = static_cast<int32_t>(sizeof(LSWriteData));
  packet->expectedReplyLength = 0;
  return true;
}

// The first item goes into the list before the list is registered; later ones use the call for
// registered lists. The code tells the caller who holds the item: after kAdded and kRegisterFailed
// it is in the list and must stay alive, after the others the caller deletes it.
int32_t LSScheduler::AddNotifyItem(LSNotifyListRecord& record, LSIpcNotifyItem* item) {
  constexpr std::u16string_view kContext = u"LSScheduler::AddNotifyItem()";
  const LSSchedulerCalls& calls = SchedulerCalls();
  if (record.registered == 0) {
    int32_t code = calls.addNotifyItem(record.list, &item->ipc());
    if (code != 0) {
      HMIDRV_TRACE_ERROR(kContext, u"IpcAddNotifyItem: Failed %08lx", static_cast<uint32_t>(code));
      return kAddRefused;
    }
    // A handle that failed once is not asked again during this build, which saves repeated calls
    // and log lines. The item is already in the list, hence this code and not a refusal.
    if (std::find(failedHandles_.begin(), failedHandles_.end(), record.handle) != failedHandles_.end()) {
      return kRegisterFailed;
    }
    code = calls.registerNotifyList(record.handle, record.list);
    if (code != 0) {
      HMIDRV_TRACE_ERROR(kContext, u"IpcRegisterNotifyItem: Failed %08lx", static_cast<uint32_t>(code));
      failedHandles_.push_back(record.handle);
      return kRegisterFailed;
    }
    // `record` is the caller's working copy; BuildRequestList stores it back at the end of the
    // group.
    record.registered = 1;
    return kAdded;
  }
  const int32_t code = calls.addRegisteredNotifyItem(record.handle, record.list, &item->ipc());
  if (code == 0) return kAdded;
  // Not logged, because a full list is normal: the caller goes on with a new one.
  if (code == kIpcNotifyListFull) return kListFull;
  HMIDRV_TRACE_ERROR(kContext, u"IpcAddRegisteredNotifyItem: Failed %08lx", static_cast<uint32_t>(code));
  return kRegisteredAddRefused;
}

// Goes once through the scratch pad and makes one notify list with one read request for each run
// of neighbouring entries of the same device and period. Entries of one device that are not
// neighbours end up in separate groups.
bool LSScheduler::BuildRequestList() {
  using namespace kdv_scheduler_cpp;
  constexpr std::u16string_view kContext = u"LSScheduler::BuildRequestList()";
  // Each build gives every handle a new chance to register.
  failedHandles_.clear();
  hmidrv::TScratchPadList& pad = ScratchPad();
  const int32_t count = pad.Count();
  int32_t cursor = 0;
  int32_t i = 0;
  while (i < count) {
    const hmidrv::TScratchPadEntry* first = pad.Entry(i);
    if (first == nullptr || first->addressDetail == nullptr) {
      ++i;
      continue;
    }
    // Start a group: a notify list and the read request that checks it.
    const auto* firstDetail = static_cast<const LSAddressDetail*>(first->addressDetail);
    LSConnection* connection = firstDetail->Connection();
    IpcNotifyList* list = SchedulerCalls().createNotifyList();
    if (list == nullptr) {
      HMIDRV_TRACE_ERROR(kContext, u"IpcCreateList Failed");
      return false;
    }
    // Recorded before the packet exists, so the list can still be found if a later step returns
    // false. The index is kept because a reference into the vector would not survive its growth.
    const size_t recordIndex = RegisteredNotifyLists().size();
    RegisteredNotifyLists().push_back(
        LSNotifyListRecord{connection != nullptr ? connection->handle() : nullptr, list, 0});
    LSNotifyListRecord record = RegisteredNotifyLists()[recordIndex];
    auto* packet = hmidrv::detail::NewListObject<hmidrv::TPacket>();
    uint8_t* buffer = packet != nullptr ? NewPacketBuffer(sizeof(LSNotifyPacketData)) : nullptr;
    if (buffer == nullptr) {
      delete packet;
      HMIDRV_TRACE_ERROR(kContext, u"Out of memory error.");
      return false;
    }
    new (buffer) LSNotifyPacketData{connection, list};
    packet->data = buffer;
    packet->length = static_cast<int32_t>(sizeof(LSNotifyPacketData));
    packet->expectedReplyLength = 0;
    int32_t request;
    {
      // The lock covers only the change to the request list, not the IPC calls of the group.
      hmidrv::TRequestListLock lock(RequestList());
      request = RequestList().AddRequest(first->period, packet);
    }
    // A refused packet still belongs to this method and is deleted here; an accepted one belongs
    // to the request list.
    if (request == hmidrv::kNoIndex) {
      delete packet;
      HMIDRV_TRACE_ERROR(kContext, u"Out of memory error.");
      return false;
    }

    // Extend the group.
    const char16_t* groupDevice = first->deviceName;
    const int32_t groupPeriod = first->period;
    const LSAddressDetail* previous = nullptr;
    LSIpcNotifyItem* previousItem = nullptr;
    int32_t itemsTried = 0;
    int32_t j = i;
    for (; j < count; ++j) {
      const hmidrv::TScratchPadEntry* entry = pad.Entry(j);
      if (entry == nullptr || entry->addressDetail == nullptr) continue;
      if (entry->deviceName != groupDevice || entry->period != groupPeriod) break;
      const auto* detail = static_cast<const LSAddressDetail*>(entry->addressDetail);
      const int32_t pointIndex = PointTable().FindPoint(entry->pointId, &cursor);
      LSIpcNotifyItem* item = nullptr;
      if (previousItem != nullptr && SameElement(detail, previous)) {
        // Another point on the same element (the same address, or another bit/byte/word of it).
        previousItem->AddPoint(entry->pointId, pointIndex, detail->resolutionKind, detail->resolutionIndex);
        item = previousItem;
      } else {
        // A selection of bits, bytes or words reads the whole 32-bit integer.
        const int32_t storage = detail->resolutionKind != 0 ? int32_t{kIpcTypeDInt} : int32_t{detail->elementType};
        item = new (std::nothrow) LSIpcNotifyItem(detail->variableId, detail->typeCode, detail->FlatIndex(), nullptr,
                                                  entry->pointId, pointIndex, storage, detail->resolutionKind,
                                                  detail->resolutionIndex);
        if (item == nullptr) {
          RegisteredNotifyLists()[recordIndex] = record;
          HMIDRV_TRACE_ERROR(kContext, u"Out of memory error.");
          return false;
        }
        if (!item->valid()) {
          HMIDRV_TRACE_ERROR(kContext, u"LSIpcNotifyItem is invalid");
          delete item;
          continue;
        }
        const int32_t code = AddNotifyItem(record, item);
        ++itemsTried;
        // The test on `itemsTried` keeps the build moving. If the first item of a list were sent
        // to a new group, that group would start with the same entry and could get the same answer
        // without end; it is dropped instead.
        if (code == kListFull && itemsTried > 1) {
          delete item;
          break;  // the list is full: a new group starts with this entry
        }
        if (code == kAdded || code == kRegisterFailed) {
          // (After a failed registration the item is in the list all the same; the list's check fails at run
          // time, which reports the points bad and takes the connection out of service.)
          NotifyItems().push_back(item);
        } else {
          delete item;
          // The point gets no mapping. `previous` keeps the last accepted element, so the next
          // entry is not attached to the deleted item.
          continue;
        }
      }
      // Map the entry.
      const int32_t format = MappingFormat(detail->elementType);
      // Points that share an item still get a mapping each, by their own element type.
      if (format != 0) {
        hmidrv::TRequestListLock lock(RequestList());
        if (format == hmidrv::edfString) {
          RequestList().AddMapping(request, entry->pointId, pointIndex, 0, format, kStringMappingLength);
        } else {
          RequestList().AddMapping(request, entry->pointId, pointIndex, 0, format);
        }
      }
      previous = detail;
      previousItem = item;
    }
    RegisteredNotifyLists()[recordIndex] = record;
    // Continues at the entry that ended the group, or at the end of the pad.
    i = j;
  }
  return true;
}

// Returns 1 when the file needs no further try, which includes a missing, unreadable or damaged
// one, and 0 when a later call should read it again. Without the file, addresses are still
// resolved one by one through LSParseExpression.
int LSScheduler::LoadVariableDirectory(LSDeviceDetail* device) {
  constexpr std::u16string_view kContext = u"LSScheduler::LoadVariableDirectory()";
  platform::File file;
  if (!file.open(kRunFilePath, platform::FileAccess::Read, platform::Disposition::OpenExisting)) {
    HMIDRV_TRACE_ERROR(kContext, u"Could Not Open the File %s", kRunFilePath);
    return 1;
  }
  uint64_t size = 0;
  if (!file.size(&size) || size > kdv_scheduler_cpp::kMaxRunFileBytes) {
    HMIDRV_TRACE_ERROR(kContext, u"Could Not Read the File %s (%u bytes)", kRunFilePath, size);
    return 1;
  }
  std::vector<uint8_t> image(static_cast<size_t>(size));
  size_t total = 0;
  // A read may deliver less than was asked for, so it repeats until the image is full or the file
  // ends.
  while (total < image.size()) {
    size_t done = 0;
    if (!file.read(image.data() + total, image.size() - total, &done)) {
      HMIDRV_TRACE_ERROR(kContext, u"Could Not Read the File %s", kRunFilePath);
      return 1;
    }
    if (done == 0) break;
    total += done;
  }
  // If the file became shorter after its size was taken, this cuts off the zero bytes that were
  // never read.
  image.resize(total);
  file.close();

  std::u16string problem;
  const RunFileRead result = ReadRunFileVariables(
      image, [device](const RunFileVariable& variable) { AddDirectoryVariable(variable, device); }, &problem);
  switch (result) {
    case RunFileRead::kDone:
      // The count is that of the whole directory, not only of the entries from this file.
      HMIDRV_TRACE(kContext, 1, u"%d directory entries read from %s", static_cast<int32_t>(DirectoryCount()),
                   kRunFilePath);
      return 1;
    case RunFileRead::kRetry:
      HMIDRV_TRACE(kContext, 1, u"Variables of %s not read: %s", kRunFilePath, problem);
      // Leaves `directoryLoaded_` at 0, so the next AddressDetailFactory call on a connected local
      // connection tries again.
      return 0;
    case RunFileRead::kDamaged:
    default:
      HMIDRV_TRACE_ERROR(kContext, u"Variable section of %s is damaged: %s", kRunFilePath, problem);
      return 1;
  }
}

}  // namespace kdv
