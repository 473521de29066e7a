// What the value display and the text display of the panel view need of screen objects beyond their
// drawable base: the caption of a button (type 10235, control_objects.h), the table-lookup object (type
// 10039, table_lookup_object.h) and the words that a lookup row hands to an object. The classes implement
// these interfaces next to their screen-object base; the panel view finds them with dynamic_cast and leaves
// an object that implements none of them as it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/window/window.h"

namespace hmi {

class CTag;
class CTranslatedText;

// A button's caption.
class IButtonCaptionTarget {
 public:
  virtual ~IButtonCaptionTarget() = default;
  // The caption, empty when the button has none.
  virtual std::u16string GetCaption() const = 0;
  virtual void SetCaption(std::u16string_view text) = 0;
  // 0 left, 1 centre, 2 right.
  virtual void SetCaptionAlignment(int32_t alignment) = 0;
  // The caption's translation cache (its stale and translated flags).
  virtual CTranslatedText& CaptionTranslation() = 0;
};

// A table-lookup object: it shows the entry of a lookup table that a value selects.
class ITableLookupTarget {
 public:
  virtual ~ITableLookupTarget() = default;
  // Keeps the handle only when it holds none yet.
  virtual void SetOwnerWindowOnce(platform::WindowId window) = 0;
  // `tag` may be null (none named or not found).
  virtual void ShowLookup(std::u16string_view tableName, double value, CTag* tag) = 0;
};

// The words of a lookup row that belong to an object and its font, and the object's hide request word.
class ITextDisplayWordsTarget {
 public:
  virtual ~ITextDisplayWordsTarget() = default;
  // The row's font attribute word, handed to the object's font.
  virtual void SetTextAttributeWord(int32_t word) = 0;
  // The row's object word, kept unchanged.
  virtual void SetObjectTextWord(int32_t word) = 0;
  // The request to hide the object at the next lookup; cleared when taken.
  virtual int32_t GetHideRequest() const = 0;
  virtual void ClearHideRequest() = 0;
};

}  // namespace hmi
