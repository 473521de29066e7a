// The registry's store file: one text file per root key, read and written here.
//
//   qzreg 1
//   # comment
//   value "RootValue" 4 num:7
//   key "Software" 132223104000000000 ""
//   key "Software\\Halden\\Joinery" 132223104000000000 "class text"
//   value "Name" 1 str:"Joinery"
//   value "" 3 hex:00ff10
//
// After the header line every line is empty, a comment ('#'), a key or a value. A key line names the
// key by its full path below the root, its last write time (panel file time) and its class; missing
// parent keys are made. A value line belongs to the key of the nearest key line above it, or to the
// root before the first key line: name, type number, data. Data is "num:<decimal>" (exactly 4 bytes,
// little-endian), "str:<quoted>" (UTF-16LE units followed by one terminating zero unit) or
// "hex:<pairs>" (raw bytes). Quoted text is UTF-8 with the escapes \\, \" and \uXXXX (one UTF-16
// unit; the writer uses it for control characters and surrogates).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry {

inline constexpr size_t kMaxKeyNameLength = 255;      // characters of one key name
inline constexpr size_t kMaxValueNameLength = 16383;  // characters of a value name

struct Value {
  std::u16string name;
  uint32_t type = 0;
  std::string data;
};

struct Node {
  std::u16string name;
  std::u16string className;
  uint64_t lastWrite = 0;
  std::vector<Value> values;
  std::vector<std::unique_ptr<Node>> children;

  Node* child(std::u16string_view childName) const;
  Value* value(std::u16string_view valueName);
  const Value* value(std::u16string_view valueName) const;
};

struct StoreError {
  size_t line = 0;  // 1-based
  std::string message;
};

// Parses a whole store file into `root` (which is cleared first). On failure `root` is left empty and
// `error` says where and why.
bool parseStore(std::string_view text, Node& root, StoreError* error);
std::string writeStore(const Node& root);

// Key names compare without regard to letter case.
bool namesEqual(std::u16string_view a, std::u16string_view b);

}  // namespace platform::registry
