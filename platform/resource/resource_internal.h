// What a resource module holds (private to the resource folder).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/resource/resource.h"

namespace platform::resource_detail {

enum class PictureKind { kBitmap, kIcon, kCursor };

struct Picture {
  PictureKind kind = PictureKind::kBitmap;
  std::filesystem::path path;
  int line = 0;
  Point hotSpot;
  // Read on first use.
  std::mutex lock;
  bool tried = false;
  std::string error;
  BitmapPtr bitmap;
  IconPtr icon;
};

// Map key of an id: "#202" for numbers, the upper-cased name otherwise.
std::u16string keyOf(const ResourceId& id);

struct Data {
  std::filesystem::path file;
  std::unordered_map<uint32_t, std::u16string> texts;
  std::unordered_map<uint32_t, int> textLines;
  std::map<std::u16string, DialogTemplate> dialogs;
  std::map<std::u16string, MenuTemplate> menus;
  // Key: kind letter ('B', 'I', 'C') + keyOf(id).
  std::map<std::u16string, std::unique_ptr<Picture>> pictures;
};

// Reads resource text into `data`; false with `error` on the first fault.
bool parseResources(std::string_view text, const std::filesystem::path& file, Data& data,
                    ResourceError* error);

}  // namespace platform::resource_detail

namespace platform {
struct ResourceModule::Data : resource_detail::Data {};
}  // namespace platform
