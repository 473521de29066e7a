// What the main window needs of the tag database before it is wired in:
// finding a system tag and writing its text as the operator would. The
// base class knows no tag.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hmi {

class CTagDatabase;  // the main window's tag database (null until the start-up loads it)

class ITagAccess {
 public:
  virtual ~ITagAccess() = default;
  // The id of the tag of that name; false when there is none.
  virtual bool FindTag(std::u16string_view name, int32_t* id) const { return false; }
  virtual std::u16string GetText(int32_t id) const { return {}; }
  virtual void SetReadOnly(int32_t id, bool readOnly) {}
  // Writes the text through the tag-write message, marked as the operator's.
  virtual void WriteTextAsOperator(int32_t id, std::u16string_view text) {}
};

}  // namespace hmi
