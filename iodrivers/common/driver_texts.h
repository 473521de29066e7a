// Texts by id from a driver's own resource file.
//
// A driver's texts (level names, names of status variables, messages that replace the fixed table) live
// in the resource file "<stem>.res.txt" beside the driver's library, in its [texts] section (the format of
// platform/resource/resource.h). The stem is the library's file name without its extension, found without
// regard to case: "wqpedit_VEZEV.so" reads "wqpedit_VEZEV.res.txt". A driver without a resource file has
// no texts; a faulty file is refused with the file, line and field named.
//
//   static const iodrv::DriverTexts texts = iodrv::DriverTexts::OfModule(reinterpret_cast<const void*>(&ReadIO));
//   const char16_t* name = texts.Text(100);   // null when the file has none
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "iodrivers/common/message_table.h"
#include "platform/resource/resource.h"

namespace iodrv {

class DriverTexts : public TextSource {
 public:
  DriverTexts() = default;

  // The texts of the resource file beside `moduleFile`. No file: no texts and no error. A faulty file:
  // no texts, with the reason in `error`.
  static DriverTexts Beside(const std::filesystem::path& moduleFile, std::string* error = nullptr);
  // The same for the library that holds `address` (a function of the driver).
  static DriverTexts OfModule(const void* address, std::string* error = nullptr);

  // The text of `id`, or null.
  const char16_t* Text(uint32_t id) const override;
  bool empty() const { return module_ == nullptr; }
  // The file the texts came from (empty when none was read).
  std::filesystem::path file() const;

 private:
  platform::ResourceModulePtr module_;
};

}  // namespace iodrv
