/*
 * Finds the resource file that belongs to a library by the library's own name and serves texts
 * from it by id. OfModule turns an address into a library path and hands it to Beside, which loads
 * the module that Text and file() read afterwards.
 */
#include "iodrivers/common/driver_texts.h"

#include "platform/module/module.h"

namespace iodrv {

DriverTexts DriverTexts::Beside(const std::filesystem::path& moduleFile, std::string* error) {
  DriverTexts texts;
  if (moduleFile.empty()) return texts;
  const std::string stem = platform::fileStem(moduleFile.filename().string());
  const std::filesystem::path file = platform::findFileNoCase(moduleFile.parent_path(), {stem + ".res.txt"});
  if (file.empty()) return texts;
  platform::ResourceError problem;
  texts.module_ = platform::ResourceModule::loadFile(file, &problem);
  // Written only on failure and never cleared, so a caller that reuses one string must empty it
  // first.
  if (texts.module_ == nullptr && error != nullptr) *error = problem.text();
  return texts;
}

DriverTexts DriverTexts::OfModule(const void* address, std::string* error) {
  return Beside(platform::moduleFileOf(address), error);
}

const char16_t* DriverTexts::Text(uint32_t id) const {
  if (module_ == nullptr) return nullptr;
  const std::u16string* text = module_->text(id);
  return text != nullptr ? text->c_str() : nullptr;
}

std::filesystem::path DriverTexts::file() const { return module_ != nullptr ? module_->file() : std::filesystem::path(); }

}  // namespace iodrv
