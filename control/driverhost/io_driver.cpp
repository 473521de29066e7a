// One loaded I/O driver: finding and loading its library, binding its exports and registering its
// configuration records.
#include "control/driverhost/io_driver.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "control/variables/array_variables.h"
#include "control/variables/variable.h"
#include "control/variables/variable_database.h"
#include "ipc/wire/pstream.h"
#include "ipc/wire/ut_string.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace control {
namespace {

// Tokens of a driver-data section.
constexpr uint16_t kDataBegin = 0xFF44;
// A record runs from this token to kRecordEnd; the first token after a record that is not
// kRecordBegin ends the list.
constexpr uint16_t kRecordBegin = 0xFF46;
constexpr uint16_t kRecordEnd = 0xFF47;
constexpr uint32_t kMaxDataVersion = 3;

// Reference kinds of a configuration record.
constexpr uint16_t kRefNone = 0xFFFF;
constexpr uint16_t kRefElement = 0xFF01;
constexpr uint16_t kRefMember = 0xFF09;
constexpr uint16_t kRefConstant = 0xFF0A;
constexpr uint16_t kRefArray = 0xFF0C;
// Shares its value with kRefConstant without clashing, because a marker is read only in index
// position and a kind only at the start of a reference.
constexpr uint16_t kIndexMarker = 0xFF0A;
// Any kind neither handled by ReadConfiguration nor listed here is taken as a variable id, so a
// reference kind without support has to be listed to be refused.
constexpr std::array<uint16_t, 8> kInvalidKinds = {0xFF02, 0xFF03, 0xFF04, 0xFF07,
                                                   0xFF08, 0xFF0B, 0xFF0D, 0xFFFE};

// The loader's code for "the module could not be found".
constexpr int32_t kModuleNotFound = 126;

// Tried in this order, and the first that loads wins: "Pump.dll" gives Pump.CE, Pump_RODA4.RUDE,
// then Pump_VEZEV.RUDE. The stem carries no dot, so a suffix brings its own.
const char16_t* const kCandidateSuffixes[] = {u".CE", u"_RODA4.RUDE", u"_VEZEV.RUDE"};



// The usage code handed with an element or member: the variable's, 4 when it has none.
uint32_t ElementUsage(VariableDatabase& database, uint32_t id) {
  // Only the low byte is the usage: an attribute of 0x0203 gives 3, while 0x0200 gives 0 and so
  // the default 4.
  const uint32_t usage = database.GetAttribute(id) & 0xFF;
  return usage != 0 ? usage : IO_DRIVER_USAGE_ELEMENT_DEFAULT;
}

// The file-name part of a configured name (after its last backslash) when it is a plain file name with
// an extension; empty otherwise, with the reason.
std::u16string FileNamePart(std::u16string_view configured, const char16_t** reason) {
  // "C:\Drivers\Pump.dll" yields "Pump.dll"; a name without a backslash is taken whole.
  const size_t slash = configured.rfind(u'\\');
  std::u16string_view name = slash == std::u16string_view::npos ? configured : configured.substr(slash + 1);
  if (name.empty()) {
    *reason = u"is empty";
    return {};
  }
  // The result is joined to the drivers folder, so anything that could still act as a path, or cut
  // the name short at a NUL, is refused.
  if (name.find_first_of(u"/:") != std::u16string_view::npos || name.find(u'\0') != std::u16string_view::npos ||
      name == u"." || name == u"..") {
    *reason = u"is not a file name";
    return {};
  }
  const size_t dot = name.rfind(u'.');
  // A dot in first place would leave an empty stem. The last dot counts, so "a.b.dll" keeps the
  // stem "a.b".
  if (dot == std::u16string_view::npos || dot == 0) {
    *reason = u"has no extension";
    return {};
  }
  return std::u16string(name);
}

}  // namespace

ErrorRecord& IoDriver::DriverErrorRecord() {
  // One record serves every driver object, so a later failure or Clear replaces what an earlier
  // driver left; it must be read before the next driver is handled.
  static ErrorRecord record;
  return record;
}

void IoDriver::Fail(uint32_t line, const std::u16string& text) {
  DriverErrorRecord().SetText(text, kModuleDriverConfig2, line);
}

// Failure shows only in DriverErrorRecord and in IsLoaded(); the object stays usable for GetPath
// and GetSlot. Slots count from 0 but the message counts from 1, so slot 0 is reported as "Driver
// 1".
IoDriver::IoDriver(uint32_t slot, std::u16string_view configuredName, const std::filesystem::path& driversFolder) {
  index_ = slot;
  const char16_t* reason = nullptr;
  const std::u16string name = FileNamePart(configuredName, &reason);
  if (name.empty()) {
    path_ = std::u16string(configuredName);
    Fail(__LINE__, platform::formatText(u"OLL File format error. Driver %u: name \"%s\" %s.", slot + 1,
                                        path_, reason));
    return;
  }
  const std::u16string stem = name.substr(0, name.rfind(u'.'));
  const std::u16string folder = platform::fromUtf8(driversFolder.string());
  for (const char16_t* suffix : kCandidateSuffixes) {
    const std::u16string candidate = stem + suffix;
    path_ = folder.empty() ? candidate : folder + u"/" + candidate;
    std::string error;
    module_ = platform::Module::load(platform::toUtf8(candidate), driversFolder, &error);
    if (module_.loaded()) {
      path_ = platform::fromUtf8(module_.file().string());
      DriverErrorRecord().Clear();
      return;
    }
  }
  Fail(__LINE__, platform::formatText(u"Can't locate Control I/O Driver:   %s, GetLastError=%d", path_,
                                      kModuleNotFound));
}

IoDriver::~IoDriver() { module_.free(); }

int32_t IoDriver::Initialize() {
  if (initialized_ != 0) return 0;
  // Set before the call, so a driver that faults inside its export is not initialized a second
  // time. The pointer is null until Bind has run, hence Load must come first.
  initialized_ = 1;
  return initialize_();
}

bool IoDriver::Bind() {
  struct Binding {
    const char* name;
    void** slot;
  };
  // Each entry pairs an export name with the member that receives its address. IsBound tests the
  // GetLevelName pointer, which is filled last, so it turns true only after all the others were
  // found.
  const Binding required[] = {
      {"RegisterLevel", reinterpret_cast<void**>(&registerLevel_)},
      {"ClearRegistry", reinterpret_cast<void**>(&clearRegistry_)},
      {"GetErrorCode", reinterpret_cast<void**>(&getErrorCode_)},
      {"GetErrorStr", reinterpret_cast<void**>(&getErrorStr_)},
      {"StartScan", reinterpret_cast<void**>(&startScan_)},
      {"StopScan", reinterpret_cast<void**>(&stopScan_)},
      {"ReadIO", reinterpret_cast<void**>(&readIO_)},
      {"WriteIO", reinterpret_cast<void**>(&writeIO_)},
      {"EnableIO", reinterpret_cast<void**>(&enableIO_)},
      {"DisableIO", reinterpret_cast<void**>(&disableIO_)},
      {"EnumDriverLevels", reinterpret_cast<void**>(&enumDriverLevels_)},
      {"Initialize", reinterpret_cast<void**>(&initialize_)},
      {"GetLevelName", reinterpret_cast<void**>(&getLevelName_)},
  };
  for (const Binding& b : required) {
    *b.slot = module_.symbol(b.name);
    if (*b.slot == nullptr) {
      Fail(__LINE__, platform::formatText(u"Function call missing in %s: %s().", path_, b.name));
      // A half-bound driver must never be called: IsBound() answers false.
      getLevelName_ = nullptr;
      return false;
    }
  }
  setPlatform_ = module_.find<IoSetPlatformFn>("SetPlatform");
  // Optional, and its result is ignored. It comes before the callbacks and before the first level
  // query, the order the export header promises to drivers.
  if (setPlatform_ != nullptr) setPlatform_(IO_DRIVER_PLATFORM_ID);
  // The table lives in this call's frame, so the pointer handed to the driver is valid only during
  // SetDriverCallbacks.
  RuntimeCallbacks table{};
  FillDriverCallbacks(&table);
  setDriverCallbacks_ = module_.find<IoSetDriverCallbacksFn>("SetDriverCallbacks");
  if (setDriverCallbacks_ != nullptr) {
    setDriverCallbacks_(&DriverFindUserVariable, &table, nullptr, nullptr, nullptr);
  }
  DriverErrorRecord().Clear();
  return true;
}

int32_t IoDriver::Load(ipstream& stream, VariableDatabase& database) {
  // An object whose constructor found no library ends here, before anything is read from the
  // stream.
  if (!module_.loaded()) {
    Fail(__LINE__, platform::formatText(u"Can't locate Control I/O Driver:   %s, GetLastError=%d", path_,
                                        kModuleNotFound));
    return 0;
  }
  if (!Bind()) return 0;
  return ReadConfiguration(stream, database);
}

// Works in three steps: ask the driver for its level sizes, check the section header, then read
// and register one record at a time. Most failures return 0 just like success, so the caller must
// look at DriverErrorRecord as well.
int32_t IoDriver::ReadConfiguration(ipstream& stream, VariableDatabase& database) {
  // One buffer per level; buffer n holds the latest record of level n.
  std::array<std::vector<unsigned char>, kMaxLevels> buffers;
  std::array<unsigned char*, kMaxLevels> records{};
  uint32_t levels = 0;
  // Runs one step past the last buffer on purpose: levels 0 to 9 are stored, and the query for
  // level 10 only finds out whether the driver has more than the host can hold.
  for (; levels <= kMaxLevels; ++levels) {
    DriverLevelInfo info{};
    if (enumDriverLevels_(levels, &info) != 0) break;
    if (levels == kMaxLevels) {
      // The host keeps ten level buffers; a driver that needs more cannot be configured.
      Fail(__LINE__, platform::formatText(u"Level Size Mismatch: %s (more than %u levels)", path_, kMaxLevels));
      return 0;
    }
    // Records are at most 65535 bytes (their size is a u16 in the file); a driver that announces more
    // would read past any buffer the host could fill.
    if (info.words[1] > 0xFFFF) {
      Fail(__LINE__, platform::formatText(u"Level Size Mismatch: %s (level %u announces %u bytes)", path_, levels,
                                          info.words[1]));
      return 0;
    }
    // Zero-filled to the announced size, so a driver that reads a full record stays inside the
    // buffer even when the file holds a shorter one.
    buffers[levels].assign(info.words[1], 0);
    records[levels] = buffers[levels].empty() ? nullptr : buffers[levels].data();
  }

  const uint16_t begin = stream.ReadU16();
  if (begin != kDataBegin || !stream.good()) {
    Fail(__LINE__, platform::formatText(u"Invalid File Format: %s", path_));
    return 0;
  }
  dataVersion_ = stream.ReadU16();
  if (dataVersion_ > kMaxDataVersion) {
    Fail(__LINE__, u"Invalid File Version (Driver Data)");
    return 0;
  }
  uint16_t token = stream.ReadU16();
  // Called only once the header has been accepted, so a section with a wrong token or version
  // leaves the driver's registry untouched. A refusal goes back as the return value alone, without
  // an error record.
  const int32_t cleared = clearRegistry_();
  if (cleared != 0) return cleared;

  int32_t lastWarning = 0;
  while (token == kRecordBegin && stream.good()) {
    RtVariable* handle = nullptr;
    uint32_t type = VarType::kNone;
    uint32_t usage = 0;
    const uint16_t level = stream.ReadU16();
    // The reserved field is four bytes from version 3 on and two before; taking the wrong width
    // would shift every later field of the record.
    if (dataVersion_ >= 3) {
      uint32_t reserved = 0;
      stream.ReadBytes(&reserved, sizeof reserved);
    } else {
      stream.ReadU16();
    }
    const uint16_t kind = stream.ReadU16();
    // The texts are not used, but they must be read to bring the stream to the next field.
    UTString unused;
    if (kind == kRefNone) {
      // Bound to nothing.
    } else if (kind == kRefElement) {
      const uint16_t id = stream.ReadU16();
      const uint16_t marker = stream.ReadU16();
      const uint32_t index = stream.ReadWord();
      stream.ReadUTString(unused);
      Variable* variable = database.GetVariable(id);
      if (variable == nullptr) {
        Fail(__LINE__, u"Invalid VarID");
        return 0;
      }
      if (marker != kIndexMarker) {
        Fail(__LINE__, u"Invalid Array Index");
        return 0;
      }
      // A null element is no error here: the driver gets a null handle with type kNone and decides
      // itself whether to accept the record.
      handle = variable->GetElement(index);
      type = handle != nullptr ? handle->GetType() : VarType::kNone;
      usage = ElementUsage(database, id);
    } else if (kind == kRefMember) {
      const uint16_t id = stream.ReadU16();
      const uint16_t member = stream.ReadU16();
      stream.ReadUTString(unused);
      Variable* variable = database.GetVariable(id);
      if (variable == nullptr) {
        Fail(__LINE__, u"Invalid VarID");
        return 0;
      }
      // The member number goes through the same GetElement as an array index, so this check is
      // what keeps member references off variables without members.
      if (!VarType::HasMembers(variable->GetType())) {
        Fail(__LINE__, u"Invalid Structure Reference");
        return 0;
      }
      handle = variable->GetElement(member);
      type = handle != nullptr ? handle->GetType() : VarType::kNone;
      usage = ElementUsage(database, id);
    } else if (kind == kRefConstant) {
      // The word is read as signed and then widened: 0xFFFFFFFF becomes -1 in the whole
      // pointer-sized argument. The handle must therefore not be dereferenced when the usage is
      // IO_DRIVER_USAGE_CONSTANT.
      const int32_t constant = static_cast<int32_t>(stream.ReadWord());
      stream.ReadUTString(unused);
      // The constant itself travels in the handle's place.
      handle = reinterpret_cast<RtVariable*>(static_cast<intptr_t>(constant));
      type = VarType::kDInt;
      usage = IO_DRIVER_USAGE_CONSTANT;
    } else if (kind == kRefArray) {
      const uint16_t id = stream.ReadU16();
      const uint16_t dimensions = stream.ReadU16();
      Variable* variable = database.GetVariable(id);
      if (variable == nullptr) {
        Fail(__LINE__, u"Invalid VarID");
        return 0;
      }
      // Must precede the loop, since index has room for two entries.
      if (dimensions == 0 || dimensions > 2) {
        Fail(__LINE__, u"Invalid number of array dimensions");
        return 0;
      }
      uint32_t index[2] = {0, 0};
      for (uint16_t d = 0; d < dimensions; ++d) {
        const uint16_t marker = stream.ReadU16();
        index[d] = stream.ReadWord();
        stream.ReadUTString(unused);
        if (marker != kIndexMarker) {
          Fail(__LINE__, u"Invalid Array Index");
          return 0;
        }
      }
      if (dimensions == 1) {
        handle = variable->GetElement(index[0]);
      } else {
        // The casts below rely on this check: the type code selects the element class, but only
        // Is2D tells that the object is one of the two-dimensional classes.
        if (!variable->IsArray() || !variable->Is2D()) {
          Fail(__LINE__, u"Not 2D Array");
          return 0;
        }
        switch (variable->GetType()) {
          case VarType::kBoolArray:
            handle = static_cast<BoolArray2D*>(variable)->GetElement(index[0], index[1]);
            break;
          case VarType::kDIntArray:
            handle = static_cast<DIntArray2D*>(variable)->GetElement(index[0], index[1]);
            break;
          case VarType::kDRealArray:
            handle = static_cast<DRealArray2D*>(variable)->GetElement(index[0], index[1]);
            break;
          default:
            Fail(__LINE__, u"Bad Array Type");
            return 0;
        }
        // Stricter than the one-dimensional case, where a null element is passed on to the driver.
        if (handle == nullptr) {
          Fail(__LINE__, u"Bad 2D Index");
          return 0;
        }
      }
      type = handle != nullptr ? handle->GetType() : VarType::kNone;
      usage = ElementUsage(database, id);
    } else if (std::find(kInvalidKinds.begin(), kInvalidKinds.end(), kind) != kInvalidKinds.end()) {
      Fail(__LINE__, platform::formatText(u"Invalid Expression for I/O: %d", static_cast<int32_t>(kind)));
      return 0;
    } else {
      // The kind is itself the id of the whole variable.
      handle = database.GetVariable(kind);
      type = handle != nullptr ? handle->GetType() : VarType::kNone;
      usage = database.GetAttribute(kind) & 0xFF;
    }

    stream.ReadU16();  // reserved
    const uint16_t size = stream.ReadU16();
    // One check covers all reads of the record so far. On a truncated record a failed lookup above
    // may still report its own text first.
    if (!stream.good()) break;  // reported below as a format error
    if (level >= kMaxLevels) {
      Fail(__LINE__, platform::formatText(u"Level Size Mismatch: %s", path_));
      return 0;
    }
    std::vector<unsigned char>& buffer = buffers[level];
    // Growing can move the storage, so the pointer in records is renewed with it. Buffers never
    // shrink: with 16 bytes announced, a record of 20 grows the buffer to 20, and a following one
    // of 12 replaces bytes 0 to 11 and leaves 12 to 19 as they were.
    if (buffer.size() < size) {
      buffer.assign(size, 0);
      records[level] = buffer.data();
    }
    if (size > 0) stream.ReadBytes(buffer.data(), size);
    if (!stream.good()) break;

    // The driver receives the pointers of all levels, so next to the new record it sees the latest
    // one of every other level.
    const int32_t result = registerLevel_(level, records.data(), type, usage, handle);
    if (result != 0) {
      // 560 is remembered and loading goes on; 600 stops it. Of several warnings only the last is
      // returned.
      if (IsDriverWarning(result)) {
        lastWarning = result;
      } else {
        char16_t text[kErrorTextSize] = {};
        // Without a text from the driver the message ends in an empty reason; the last character
        // is forced to 0 in case the driver filled the whole buffer.
        if (getErrorStr_(result, text, kErrorTextSize) != 0) text[0] = 0;
        text[kErrorTextSize - 1] = 0;
        Fail(__LINE__, platform::formatText(u"Driver (%s) failed validity check: %s.", path_, text));
        return 0;
      }
    }
    // Checked after registration, so a missing end token fails the load although the driver
    // already holds this record.
    const uint16_t end = stream.ReadU16();
    if (end != kRecordEnd || !stream.good()) {
      Fail(__LINE__, platform::formatText(u"Invalid File Format: %s", path_));
      return 0;
    }
    token = stream.ReadU16();
  }
  // Separates the two ways out of the loop: a token other than kRecordBegin on a good stream is
  // the normal end, a stream gone bad is not.
  if (!stream.good()) {
    // A section that ends inside a record.
    Fail(__LINE__, platform::formatText(u"Invalid File Format: %s", path_));
    return 0;
  }
  return lastWarning;
}

void IoDriver::RecordReadResult(int32_t code, const char16_t* substitute) {
  // The text is fetched only when the code changes: results 5, 5, 0 ask the driver once and then
  // clear the text. The stored code starts at 0, so a first good read does nothing.
  if (code == lastErrorCode_) return;
  if (code == 0) {
    lastErrorText_[0] = 0;
  } else if (getErrorStr_(code, lastErrorText_, kErrorTextSize) != 0) {
    // Cut to 255 characters to leave room for the terminator.
    const size_t n = std::min<size_t>(std::char_traits<char16_t>::length(substitute), kErrorTextSize - 1);
    std::copy_n(substitute, n, lastErrorText_);
    lastErrorText_[n] = 0;
  }
  lastErrorText_[kErrorTextSize - 1] = 0;
  // Stored last, so if the driver faults while giving its text, the old code remains and the next
  // differing result tries again.
  lastErrorCode_ = code;
}

}  // namespace control
