// The panel's registry: keys under three roots, each key holding named values and sub-keys.
//
// Key paths are names joined by backslashes ("Software\Halden\Joinery\Configuration\Vexil"); key and
// value names compare without regard to letter case and keep the spelling they were created with. The
// empty value name is the key's default value. Every change is written through to the store under
// the panel root (folder "Registry", one file per root) before the call returns, atomically and under
// a lock shared by all processes of the panel; every call sees what other processes wrote before it.
//
// Status codes are numbered as the panel's registry numbers them: 0 success, 2 not found,
// 5 access denied, 6 key not open, 87 invalid parameter, 234 more data, 259 no more items,
// 1016 the store could not be written, 1018 the key was deleted meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/fs/last_error.h"

namespace platform {

using RegStatus = uint32_t;

enum class RegRoot : uint32_t { LocalMachine, CurrentUser, ClassesRoot };

// Value types with their numbers. Other numbers are stored as given.
enum class RegType : uint32_t {
  None = 0,
  String = 1,
  ExpandString = 2,
  Binary = 3,
  Number = 4,  // 32-bit, little-endian
  MultiString = 7,
};

enum class RegAccess : uint32_t { Read, ReadWrite };
enum class RegDisposition : uint32_t { Created = 1, Opened = 2 };
enum class RegDeleteMode : uint32_t {
  KeyOnly,      // a key that still has sub-keys is refused with 5
  WithSubkeys,  // the key and everything below it
};

struct RegKeyInfo {
  std::u16string className;
  uint32_t subKeys = 0;
  uint32_t maxSubKeyLength = 0;  // characters
  uint32_t maxClassLength = 0;   // characters, over the sub-keys
  uint32_t values = 0;
  uint32_t maxValueNameLength = 0;  // characters
  uint32_t maxValueLength = 0;      // bytes
  uint64_t lastWriteTime = 0;       // panel file time
};

// An open key. Cheap to copy: it names the key, and each call finds the key again, so a key deleted
// by another process answers 1018.
class RegKey {
 public:
  RegKey() = default;
  // The root key itself, always open.
  RegKey(RegRoot root) : root_(root), open_(true) {}

  bool isOpen() const { return open_; }
  RegRoot root() const { return root_; }
  // The key's path below its root, in its stored spelling; empty for a root.
  const std::u16string& path() const { return path_; }

  // Opens an existing key below `parent` (an empty sub-key opens the parent's key again).
  RegStatus open(const RegKey& parent, std::u16string_view subKey, RegAccess access = RegAccess::ReadWrite);
  // Opens the key, creating it and any missing keys on the way (with `className` for the last).
  RegStatus create(const RegKey& parent, std::u16string_view subKey, RegDisposition* disposition = nullptr,
                   std::u16string_view className = {});
  void close();

  // Reads a value. `data` null asks only for the size; a buffer smaller than the data gives 234 with
  // the needed size in `*size` and nothing copied. `type` may be null.
  RegStatus queryValue(std::u16string_view name, RegType* type, void* data, uint32_t* size) const;
  RegStatus setValue(std::u16string_view name, RegType type, const void* data, uint32_t size);
  RegStatus deleteValue(std::u16string_view name);

  // Sub-key and value number `index` (from 0); 259 past the end. enumValue checks the data buffer as
  // queryValue does (the name, type and size are given even then).
  RegStatus enumKey(uint32_t index, std::u16string* name, std::u16string* className = nullptr,
                    uint64_t* lastWriteTime = nullptr) const;
  RegStatus enumValue(uint32_t index, std::u16string* name, RegType* type, void* data, uint32_t* size) const;
  RegStatus queryInfo(RegKeyInfo* info) const;

  RegStatus deleteKey(std::u16string_view subKey, RegDeleteMode mode);
  // Changes are on disk when the call that made them returns; kept for callers that flush.
  RegStatus flush();

  // Conveniences: a 32-bit number value; a string value (String or ExpandString) without its
  // terminator; writing adds the terminator. Reading a value of another type gives 13 (invalid data).
  RegStatus getNumber(std::u16string_view name, uint32_t* value) const;
  RegStatus getString(std::u16string_view name, std::u16string* value) const;
  RegStatus setNumber(std::u16string_view name, uint32_t value);
  RegStatus setString(std::u16string_view name, std::u16string_view value, RegType type = RegType::String);

 private:
  RegRoot root_ = RegRoot::LocalMachine;
  std::u16string path_;
  RegAccess access_ = RegAccess::ReadWrite;
  bool open_ = false;
};

// Where problems with a store file are reported (a corrupt file, with its name and line, set aside as
// ".bad"). The default writes them to standard error; null restores it.
void setRegistryReporter(std::function<void(const std::string& message)> reporter);

}  // namespace platform
