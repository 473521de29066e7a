// Lookup values and text records: the key value that the rows of a project lookup table are sorted and
// found by (CValueVariant) and the display data that a lookup row hands to an animated object (CTextPair).
// Both are plain records used on the GUI thread. The tables themselves: panel_lookup_table.h.
//
// Key order: values compare as doubles, exactly (1.0 and 1.0000000001 differ, the first is less). A value
// that is not a number sorts below every number and equals every other value that is not a number, so that
// a table holding one stays in a consistent order and its other rows stay findable.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "hmi/base/sorted_array.h"

namespace hmi {

class CProjectFile;
class CGraphicItem;
class CGraphicFont;

// The sort key of lookup-table rows. A row class derives from it, keeps its key in the value and overrides
// the item operations (IsEqualItem, IsLessItem, CopyContents, Clone, Read); the array operations (IsEqual,
// IsLess, AssignValue) always compare or take the value alone, so a CValueVariant holding the value looked
// for finds a row of any derived class.
class CValueVariant : public CSortableItem {
 public:
  CValueVariant() = default;
  explicit CValueVariant(double value) : value_(value) {}
  ~CValueVariant() override;
  CValueVariant(const CValueVariant&) = default;
  CValueVariant& operator=(const CValueVariant&) = default;

  // The item operations: a and b compared or copied as this class sees them. Here: their values.
  virtual bool IsEqualItem(const CValueVariant& a, const CValueVariant& b) const;
  virtual bool IsLessItem(const CValueVariant& a, const CValueVariant& b) const;
  // target := source. A derived row copies its whole contents when both are of its class.
  virtual void CopyContents(CValueVariant& target, const CValueVariant& source) const;
  // Exchanges the whole contents of a and b through CopyContents and a temporary made by a.Clone(), so a
  // row class swaps whole rows without a Swap of its own. Nothing when a and b are one item.
  virtual void Swap(CValueVariant& a, CValueVariant& b) const;
  // A new item of this item's class with this item's contents.
  virtual std::unique_ptr<CValueVariant> Clone() const;
  // Reads the value as one double of a project file. Row classes read their whole record.
  virtual CProjectFile& Read(CProjectFile& file);

  // The value alone (never overridden).
  void AssignValue(const CValueVariant& source) { value_ = source.value_; }
  bool IsLess(const CSortableItem& other) const final;
  bool IsEqual(const CSortableItem& other) const final;

  double GetValue() const { return value_; }
  void SetValue(double value) { value_ = value; }

  // The key order on two doubles (see the file comment).
  static bool ValueLess(double a, double b);
  static bool ValueEqual(double a, double b);

 private:
  double value_ = 0.0;
};

// The thirteen display words of a text record, as the text display applies them.
enum TextPairWord : int32_t {
  kPairFontAttribute = 0,  // handed to the object's font
  kPairObjectWord = 1,     // copied into the text object unchanged
  kPairTextColor = 2,      // 0x00BBGGRR
  kPairTextBlinks = 3,
  kPairFillColor = 4,      // 0x00BBGGRR
  kPairFillBlinks = 5,
  kPairLineColor = 6,      // 0x00BBGGRR
  kPairLineBlinks = 7,
  kPairEllipseFillColor = 8,  // words 8 to 11: the same four for the newer ellipse
  kPairEllipseFillBlinks = 9,
  kPairEllipseLineColor = 10,
  kPairEllipseLineBlinks = 11,
  kPairBlinkMode = 12,
  kTextPairWordCount = 13,
};

// The display data of one lookup row: two texts, thirteen words and an owned screen item (a font, or none).
class CTextPair {
 public:
  // Both texts empty, every word 0, no item.
  CTextPair();
  // Deletes the owned item, then the texts.
  ~CTextPair();
  CTextPair(const CTextPair& other);
  CTextPair& operator=(const CTextPair& other);

  // Copies both texts and the thirteen words, and replaces the owned item (the old one is deleted) with a
  // clone of the other's item, or none. Copying a record onto itself changes nothing.
  void CopyFrom(const CTextPair& other);

  // The owned item; the record keeps ownership.
  CGraphicItem* GetObject() const { return object_.get(); }
  // The owned item when it is a font (either font class), otherwise null.
  CGraphicFont* GetFont() const;
  // Takes ownership of `object` (null: none), deleting the old one.
  void SetObject(std::unique_ptr<CGraphicItem> object);

  std::u16string firstText;
  std::u16string secondText;
  std::array<int32_t, kTextPairWordCount> words{};

 private:
  std::unique_ptr<CGraphicItem> object_;
};

}  // namespace hmi
