// Variable sections of the run file built in memory, for the tests and fuzz targets of the variable
// loader and of the retentive store.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "control/variables/system_variables.h"
#include "control/variables/variable.h"
#include "platform/text/utf.h"

namespace control::testing {

inline constexpr uint16_t kNoForce = 0xFFFF;

// A variable section in the run file's form, built in memory: records of every type (flags before the
// value), the system records and the section's start and end words.
class SectionWriter {
 public:
  SectionWriter& U16(uint16_t v) { return Raw(&v, 2); }
  SectionWriter& U32(uint32_t v) { return Raw(&v, 4); }
  SectionWriter& F64(double v) { return Raw(&v, 8); }
  SectionWriter& Text(const std::string& s) {
    U32(static_cast<uint32_t>(s.size()));
    return Raw(s.data(), s.size());
  }
  SectionWriter& Start(uint16_t count) { return U16(0xFF20).U16(2).U16(count); }
  SectionWriter& Head(uint16_t id, uint16_t type, const std::string& name, std::vector<uint16_t> dims = {},
                      uint16_t flags = 0) {
    U16(id).U16(flags).U16(type);
    if (!dims.empty()) {
      U16(static_cast<uint16_t>(dims.size()));
      for (uint16_t d : dims) U16(d);
    }
    return Text(name).U16(0).Text("");
  }
  SectionWriter& Tail(uint16_t attribute = 0, uint16_t end = 0xFF22) { return U16(attribute).U16(end); }
  SectionWriter& Bool(uint16_t id, const std::string& name, uint16_t flags, uint32_t value = 0,
                      uint16_t force = kNoForce) {
    return Head(id, VarType::kBool, name, {}, flags).U32(value).U16(force).Tail();
  }
  SectionWriter& DInt(uint16_t id, const std::string& name, uint16_t flags, int32_t value = 0) {
    return Head(id, VarType::kDInt, name, {}, flags).U32(static_cast<uint32_t>(value)).Tail();
  }
  SectionWriter& DReal(uint16_t id, const std::string& name, uint16_t flags, double value = 0) {
    return Head(id, VarType::kDReal, name, {}, flags).F64(value).Tail();
  }
  // Arrays: zero values; a Bool array also carries one force word per element.
  SectionWriter& Array(uint16_t id, uint16_t type, const std::string& name, std::vector<uint16_t> dims,
                       uint16_t flags) {
    Head(id, type, name, dims, flags);
    uint32_t n = 1;
    for (uint16_t d : dims) n *= d;
    for (uint32_t i = 0; i < n; ++i) {
      if (type == VarType::kDRealArray) {
        F64(0);
      } else {
        U32(0);
      }
    }
    if (type == VarType::kBoolArray) {
      for (uint32_t i = 0; i < n; ++i) U16(kNoForce);
    }
    return Tail();
  }
  // Timer, Counter, DateTime, Time and SFC step: `words` zero words.
  SectionWriter& Members(uint16_t id, uint16_t type, const std::string& name, uint32_t words, uint16_t flags) {
    Head(id, type, name, {}, flags);
    for (uint32_t i = 0; i < words; ++i) U32(0);
    return Tail();
  }
  SectionWriter& String(uint16_t id, const std::string& name, uint32_t maxLength, const std::string& text,
                        uint16_t flags) {
    return Head(id, VarType::kString, name, {}, flags).U32(maxLength).Text(text).Tail();
  }
  // The 25 records of the indexed system variables.
  SectionWriter& SystemRecords() {
    for (int32_t row = 0; row < SystemVariableTable::kIndexedRowCount; ++row) {
      uint32_t type = 0;
      uint32_t count = 0;
      const std::string name = platform::toUtf8(SystemVariableTable::Get().RowInfo(row, &type, &count, nullptr));
      if (type == VarType::kBool) {
        Bool(static_cast<uint16_t>(row), name, 0);
      } else if (type == VarType::kDInt) {
        DInt(static_cast<uint16_t>(row), name, 0);
      } else {
        Head(static_cast<uint16_t>(row), static_cast<uint16_t>(type), name, {static_cast<uint16_t>(count)});
        for (uint32_t i = 0; i < count; ++i) U32(0);
        Tail();
      }
    }
    return *this;
  }
  SectionWriter& End() { return U16(0xFF21); }

  std::vector<uint8_t> bytes;

 private:
  SectionWriter& Raw(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
    return *this;
  }
};

}  // namespace control::testing
