/*
 * Carries out registry commands that arrive in a packet and writes each answer into that same
 * packet. The usual path is to copy the request's fields out, reset the packet, turn the client's
 * handle into a key, call the registry and store the results at fixed offsets. Because request and
 * reply share one buffer, a field must be read before the reset or before something is written
 * over it. Keys that are opened or created go into the connection's handle table, where later
 * commands find them by number until they are closed.
 */
#include "remote/server/vexil_registry_commands.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/last_error.h"
#include "platform/registry/registry.h"

namespace remote {
namespace {

using platform::RegKey;
using platform::RegStatus;

// What the handlers answer on their own account: kBadKey for a handle that names no key,
// kBadParameter for a name or size outside the packet's limits, kMoreData for a client buffer that
// is too small. Other failures are the registry's codes, passed on unchanged.
constexpr RegStatus kBadKey = platform::kErrorInvalidHandle;
constexpr RegStatus kBadParameter = platform::kErrorInvalidParameter;
constexpr RegStatus kMoreData = platform::kErrorMoreData;

// Access bits that let a key be changed: set value, create sub-key, create link, delete, and the generic
// and maximum forms.
constexpr uint32_t kWriteAccess = 0x0002u | 0x0004u | 0x0020u | 0x00010000u | 0x02000000u | 0x10000000u | 0x40000000u;

void AnswerRegistry(VexilPacket& packet, RegStatus status) {
  packet.SetStatus(status);
  packet.SetResult(status);
}

// The key that a client's value names: a root, or a key of the connection's table.
std::optional<RegKey> KeyOf(VexilHandles& handles, uint32_t handle) {
  // The three root values are matched before the table is searched, so they need no entry there.
  // An empty result makes the handlers answer kBadKey.
  switch (handle) {
    case kVexilClassesRoot: return RegKey(platform::RegRoot::ClassesRoot);
    case kVexilCurrentUser: return RegKey(platform::RegRoot::CurrentUser);
    case kVexilLocalMachine: return RegKey(platform::RegRoot::LocalMachine);
    default: break;
  }
  if (const RegKey* key = handles.FindKey(handle)) return *key;
  return std::nullopt;
}

// A name at `offset` of the received packet: at most 260 characters with its terminator inside the
// packet; nothing otherwise.
std::optional<std::u16string> NameAt(const VexilPacket& packet, uint64_t offset) {
  // Compared in 64 bits before the cast to size_t, so a huge offset is refused and not cut down to
  // a small one.
  if (offset >= packet.TotalLength()) return std::nullopt;
  return packet.Text(static_cast<size_t>(offset), kVexilRegistryNameChars, packet.TotalLength());
}

// A name at a string area plus a character offset from the request.
std::optional<std::u16string> NameInArea(const VexilPacket& packet, size_t area, uint32_t chars) {
  // The 2ull keeps the sum in 64 bits: with area 92 and chars 0xFFFFFFFF it is 8589934682, far
  // behind the packet's end, where 32 bits would wrap to 90, an offset inside the request.
  return NameAt(packet, area + 2ull * chars);
}

// A single write bit is enough for ReadWrite; a mask without one, 0 included, gives Read. For
// example 0x20019 shares no bit with kWriteAccess and gives Read, while 0x2001B contains 0x0002
// and gives ReadWrite.
platform::RegAccess AccessOf(uint32_t mask) {
  return (mask & kWriteAccess) ? platform::RegAccess::ReadWrite : platform::RegAccess::Read;
}

// Whether a text of `length` characters and its terminator fit a buffer of `chars` characters.
bool Fits(size_t length, uint32_t chars) { return length + 1 <= chars; }

void CloseKey(VexilPacket& packet, VexilHandles& handles) {
  const uint32_t handle = packet.Word(32);
  packet.Reset();
  // Roots are not in the table, so closing one succeeds and changes nothing.
  const bool root = handle == kVexilClassesRoot || handle == kVexilCurrentUser || handle == kVexilLocalMachine;
  AnswerRegistry(packet, root || handles.RemoveKey(handle) ? 0 : kBadKey);
}

void CreateKey(VexilPacket& packet, VexilHandles& handles) {
  const uint32_t parent = packet.Word(32), access = packet.Word(56);
  // Both names lie in one string area at 92, placed by character offsets: offset 0 is byte 92,
  // offset 9 is byte 92 + 18 = 110. The class counts only if word 44 is set; without it an empty
  // class is used, but a class that is announced and cannot be read fails the command.
  const auto subKey = NameInArea(packet, 92, packet.Word(36));
  const auto className = packet.Word(44) ? NameInArea(packet, 92, packet.Word(48)) : std::u16string();
  packet.Reset();
  if (!subKey || !className) return AnswerRegistry(packet, kBadParameter);
  const auto from = KeyOf(handles, parent);
  if (!from) return AnswerRegistry(packet, kBadKey);
  RegKey key;
  platform::RegDisposition disposition = platform::RegDisposition::Created;
  RegStatus status = key.create(*from, *subKey, &disposition, *className);
  // create takes no access argument, so a client that asked for reading gets the key reopened
  // through itself (empty sub-key) with Read before it enters the table.
  if (status == 0 && AccessOf(access) == platform::RegAccess::Read) status = key.open(key, u"", platform::RegAccess::Read);
  if (status == 0) {
    packet.SetWord(80, handles.AddKey(key));
    packet.SetWord(88, static_cast<uint32_t>(disposition));
  }
  AnswerRegistry(packet, status);
}

void DeleteKey(VexilPacket& packet, VexilHandles& handles) {
  const uint32_t handle = packet.Word(32);
  const auto subKey = NameAt(packet, 36);
  packet.Reset();
  // The name is judged before the handle: a request with both wrong gets kBadParameter.
  if (!subKey) return AnswerRegistry(packet, kBadParameter);
  auto key = KeyOf(handles, handle);
  if (!key) return AnswerRegistry(packet, kBadKey);
  // A key that still has sub-keys stays (5): nothing below it is lost by one call.
  AnswerRegistry(packet, key->deleteKey(*subKey, platform::RegDeleteMode::KeyOnly));
}

void DeleteValue(VexilPacket& packet, VexilHandles& handles) {
  const uint32_t handle = packet.Word(32);
  // With word 36 at 0 no name is read and the empty name is used; that differs from a name that
  // cannot be read, which is refused.
  const auto name = packet.Word(36) ? NameAt(packet, 40) : std::u16string();
  packet.Reset();
  if (!name) return AnswerRegistry(packet, kBadParameter);
  auto key = KeyOf(handles, handle);
  if (!key) return AnswerRegistry(packet, kBadKey);
  AnswerRegistry(packet, key->deleteValue(*name));
}

void EnumKey(VexilPacket& packet, VexilHandles& handles) {
  const uint32_t handle = packet.Word(32), index = packet.Word(36), nameChars = packet.Word(48),
                 classChars = packet.Word(64);
  const bool classWanted = packet.Word(56) != 0;
  packet.Reset();
  const auto key = KeyOf(handles, handle);
  if (!key) return AnswerRegistry(packet, kBadKey);
  std::u16string name, className;
  uint64_t written = 0;
  const RegStatus status = key->enumKey(index, &name, &className, &written);
  if (status != 0) return AnswerRegistry(packet, status);
  if (!classWanted) className.clear();
  if (name.size() > kVexilRegistryNameChars || className.size() > kVexilRegistryNameChars)
    return AnswerRegistry(packet, kBadParameter);
  // The client's sizes count the terminator: a name of 8 characters needs nameChars of at least 9.
  if (!Fits(name.size(), nameChars) || (classWanted && !Fits(className.size(), classChars)))
    return AnswerRegistry(packet, kMoreData);
  packet.SetWord(44, 0);
  packet.SetWord(48, static_cast<uint32_t>(name.size()));
  packet.SetWord(64, static_cast<uint32_t>(className.size()));
  packet.SetWord64(68, written);
  // Word 60 is the class's character offset from 76, just behind the name's terminator. For the
  // name "Software" and no class, word 48 is 8, word 60 is 9, the empty class goes to 76 + 18 = 94
  // and the data length is 2 * (8 + 1 + 0 + 1) = 20.
  packet.SetWord(60, static_cast<uint32_t>(name.size() + 1));
  packet.SetText(76, name);
  packet.SetText(76 + 2 * (name.size() + 1), className);
  packet.SetDataLength(2 * (name.size() + 1 + className.size() + 1));
  AnswerRegistry(packet, 0);
}

void EnumValue(VexilPacket& packet, VexilHandles& handles) {
  const uint32_t handle = packet.Word(32), index = packet.Word(36), nameChars = packet.Word(48),
                 dataBytes = packet.Word(68);
  packet.Reset();
  const auto key = KeyOf(handles, handle);
  if (!key) return AnswerRegistry(packet, kBadKey);
  // The data goes into the packet behind +72, and the name after it: no more than the packet holds is
  // ever asked of the registry.
  const uint32_t room = static_cast<uint32_t>(kVexilMaxData);
  // A buffer even for 0 bytes: without one the registry would answer the size alone, as a success.
  uint32_t size = std::min(dataBytes, room);
  std::vector<uint8_t> data(std::max<uint32_t>(size, 1));
  std::u16string name;
  platform::RegType type = platform::RegType::None;
  const RegStatus status = key->enumValue(index, &name, &type, data.data(), &size);
  if (status != 0 && status != kMoreData) return AnswerRegistry(packet, status);
  if (name.size() > kVexilRegistryNameChars) return AnswerRegistry(packet, kBadParameter);
  // The client's buffer would hold data that the packet cannot carry.
  if (status == kMoreData) return AnswerRegistry(packet, size <= dataBytes ? kBadParameter : kMoreData);
  if (!Fits(name.size(), nameChars)) return AnswerRegistry(packet, kMoreData);
  // Rounds to an even offset that is past the data in either case: 5 bytes give 4 + 2 = 6, 4 bytes
  // also give 6, and 0 bytes give 2. A name of 4 characters behind 5 bytes then makes a length of
  // 6 + 10 = 16.
  const uint32_t nameAt = (size & ~1u) + 2;
  const size_t length = nameAt + 2 * (name.size() + 1);
  // Tested before the first write, so data and name are either both stored or both left out.
  if (length > kVexilMaxData) return AnswerRegistry(packet, kBadParameter);
  packet.SetWord(48, static_cast<uint32_t>(name.size()));
  packet.SetWord(56, static_cast<uint32_t>(type));
  packet.SetWord(68, size);
  packet.CopyIn(72, data.data(), size);
  packet.SetWord(44, nameAt);
  packet.SetText(72 + nameAt, name);
  packet.SetDataLength(length);
  AnswerRegistry(packet, 0);
}

void OpenKey(VexilPacket& packet, VexilHandles& handles) {
  // No reset: the reply is the request with the key, status and result written over it.
  const uint32_t parent = packet.Word(32), access = packet.Word(44);
  // Without a name the parent itself is opened again, with the access now asked for.
  const auto subKey = packet.Word(36) ? NameAt(packet, 56) : std::u16string();
  if (!subKey) return AnswerRegistry(packet, kBadParameter);
  const auto from = KeyOf(handles, parent);
  if (!from) return AnswerRegistry(packet, kBadKey);
  RegKey key;
  const RegStatus status = key.open(*from, *subKey, AccessOf(access));
  if (status == 0) packet.SetWord(52, handles.AddKey(key));
  AnswerRegistry(packet, status);
}

void QueryInfo(VexilPacket& packet, VexilHandles& handles) {
  const uint32_t handle = packet.Word(32), classChars = packet.Word(40);
  packet.Reset();
  const auto key = KeyOf(handles, handle);
  if (!key) return AnswerRegistry(packet, kBadKey);
  platform::RegKeyInfo info;
  const RegStatus status = key->queryInfo(&info);
  if (status != 0) return AnswerRegistry(packet, status);
  if (info.className.size() > kVexilRegistryNameChars) return AnswerRegistry(packet, kBadParameter);
  // A class buffer of 0 characters asks for no class: only its length comes back.
  const bool classWanted = classChars != 0;
  if (classWanted && !Fits(info.className.size(), classChars)) return AnswerRegistry(packet, kMoreData);
  packet.SetWord(40, static_cast<uint32_t>(info.className.size()));
  packet.SetWord(48, info.subKeys);
  packet.SetWord(52, info.maxSubKeyLength);
  packet.SetWord(56, info.maxClassLength);
  packet.SetWord(60, info.values);
  packet.SetWord(64, info.maxValueNameLength);
  packet.SetWord(68, info.maxValueLength);
  packet.SetWord(72, 0);  // no security descriptors
  packet.SetWord64(76, info.lastWriteTime);
  // If no class is wanted an empty text still goes out, so the data length is 2 and not 0, while
  // word 40 keeps the real length.
  const std::u16string shown = classWanted ? info.className : std::u16string();
  packet.SetText(84, shown);
  packet.SetDataLength(2 * shown.size() + 2);
  AnswerRegistry(packet, 0);
}

void QueryValue(VexilPacket& packet, VexilHandles& handles) {
  // No reset: the data is written over the name, which is read first.
  const uint32_t handle = packet.Word(32), dataBytes = packet.Word(48);
  const auto name = packet.Word(36) ? NameAt(packet, 52) : std::u16string();
  // dataBytes becomes the capacity told to the registry for the fixed array below, so it must not
  // exceed that array's size.
  if (!name || dataBytes > kVexilQueryDataBytes) return AnswerRegistry(packet, kBadParameter);
  const auto key = KeyOf(handles, handle);
  if (!key) return AnswerRegistry(packet, kBadKey);
  uint8_t data[kVexilQueryDataBytes];
  uint32_t size = dataBytes;
  platform::RegType type = platform::RegType::None;
  const RegStatus status = key->queryValue(*name, &type, data, &size);
  // On kMoreData the type and size go back without data, which tells the client how large a buffer
  // to bring.
  if (status == 0 || status == kMoreData) {
    packet.SetWord(44, static_cast<uint32_t>(type));
    packet.SetWord(48, size);
  }
  if (status == 0) {
    packet.CopyIn(52, data, size);
    packet.SetDataLength(size);
  }
  AnswerRegistry(packet, status);
}

void SetValue(VexilPacket& packet, VexilHandles& handles) {
  const uint32_t handle = packet.Word(32), type = packet.Word(48), nameChars = packet.Word(52),
                 dataUnits = packet.Word(56);
  // Lengths arrive in 16-bit units, so the data has an even number of bytes. The name has no
  // terminator between it and the data: 4 characters and 3 units put the name at 60 to 67 and 6
  // bytes of data at 68. The 64-bit products keep large counts from wrapping past the check.
  const uint64_t nameBytes = 2ull * nameChars, dataSize = 2ull * dataUnits;
  const bool fits = nameChars <= kVexilRegistryNameChars && nameBytes + dataSize <= kVexilSetValueBytes;
  std::u16string name;
  std::vector<uint8_t> data;
  // Copied before the reset wipes the request, and only when the sizes fit, so that a client's
  // count cannot force a large allocation.
  if (fits) {
    name.resize(nameChars);
    packet.CopyOut(60, name.data(), nameBytes);
    data.resize(dataSize);
    packet.CopyOut(60 + nameBytes, data.data(), dataSize);
  }
  packet.Reset();
  if (!fits) return AnswerRegistry(packet, kBadParameter);
  auto key = KeyOf(handles, handle);
  if (!key) return AnswerRegistry(packet, kBadKey);
  AnswerRegistry(packet, key->setValue(name, static_cast<platform::RegType>(type), data.data(), static_cast<uint32_t>(data.size())));
}

// Being able to open the key is the whole answer: 0 if it opens, 0xFFFFFFFF on any failure,
// whatever the cause. The key is closed at once and gets no handle.
void DevelopmentInstalled(VexilPacket& packet) {
  RegKey key;
  const RegStatus status =
      key.open(RegKey(platform::RegRoot::LocalMachine), kVexilDevelopmentKey, platform::RegAccess::Read);
  key.close();
  packet.SetResult(status == 0 ? 0 : 0xFFFFFFFFu);
}

}  // namespace

// The range 17 to 26 and the separate 38 make eleven codes, as many as the switch below has cases;
// the two must be changed together.
bool IsVexilRegistryCommand(uint32_t code) { return (code >= 17 && code <= 26) || code == 38; }

void HandleVexilRegistryCommand(VexilPacket& packet, VexilHandles& handles) {
  switch (static_cast<VexilCommand>(packet.Command())) {
    case VexilCommand::kRegCloseKey: return CloseKey(packet, handles);
    case VexilCommand::kRegCreateKeyEx: return CreateKey(packet, handles);
    case VexilCommand::kRegDeleteKey: return DeleteKey(packet, handles);
    case VexilCommand::kRegDeleteValue: return DeleteValue(packet, handles);
    case VexilCommand::kRegEnumKeyEx: return EnumKey(packet, handles);
    case VexilCommand::kRegEnumValue: return EnumValue(packet, handles);
    case VexilCommand::kRegOpenKeyEx: return OpenKey(packet, handles);
    case VexilCommand::kRegQueryInfoKey: return QueryInfo(packet, handles);
    case VexilCommand::kRegQueryValueEx: return QueryValue(packet, handles);
    case VexilCommand::kRegSetValueEx: return SetValue(packet, handles);
    case VexilCommand::kIsDevelopmentInstalled: return DevelopmentInstalled(packet);
    default:
      // The reset keeps the request's fields from going back as if they were results.
      packet.Reset();
      packet.SetStatus(kVexilNotServed);
      return;
  }
}

}  // namespace remote
