/*
 * One shared catalogue, guarded by textsMutex, is loaded by whichever call first needs it.
 */
#include "web/common/web_texts.h"

#include <memory>
#include <mutex>

#include "platform/fs/panel_path.h"
#include "platform/resource/resource.h"

namespace web {
namespace {

std::mutex textsMutex;
std::shared_ptr<const platform::ResourceModule> texts;

std::shared_ptr<const platform::ResourceModule> Loaded() {
  std::lock_guard<std::mutex> lock(textsMutex);
  // While texts is null, each call tries the load again.
  if (!texts) {
    std::u16string path = kTextLibraryPath;
    // Swaps the four characters ".dll" for ".res.txt".
    path.replace(path.size() - 4, 4, u".res.txt");
    const std::filesystem::path file = platform::resolvePanelPath(path);
    platform::ResourceError error;
    if (!file.empty()) texts = platform::ResourceModule::loadFile(file, &error);
  }
  return texts;
}

}  // namespace

bool LoadTextLibrary() { return Loaded() != nullptr; }

std::u16string GetText(uint32_t id) {
  // This reference keeps the catalogue alive while text points into it, even if FreeTextLibrary
  // runs meanwhile.
  const auto module = Loaded();
  const std::u16string* text = module ? module->text(id) : nullptr;
  if (!text) return {};
  return text->substr(0, 255);
}

void FreeTextLibrary() {
  std::lock_guard<std::mutex> lock(textsMutex);
  texts.reset();
}

}  // namespace web
