// List boxes (10238) and drop-down combo boxes (10240) of a panel, both built on the newer rectangle.
//
// The object holds what its run-time window (list_box_window.h) is made from: the window name that scripts
// and XML clients address the box by, the items with their 32-bit item data, the selected index, the sort
// flag, the tab stops (pixels) with the equal-spacing flag, the character that stands for TAB in script
// texts of list boxes with tab stops (default '~'), the tag that receives the selection and the window font.
//
// A sorted box keeps its stored selection through the sorting: reading moves the selected item to the end
// of the item arrays, so that the window, which adds the items in order, finds the item's sorted position
// as the index of the last one it added.
//
// Everything runs on the GUI thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hmi/objects/shape_objects.h"
#include "platform/gdi/gdi_objects.h"

namespace hmi {

// The tab-substitute character of a new box.
inline constexpr int32_t kDefaultTabSubstitute = u'~';

class CListBoxObject : public CRectangleObjectEx {
 public:
  // attributesGiven as for the newer rectangle (the factory passes 1); the name is copied (null: none).
  CListBoxObject(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t attributesGiven,
                 const char16_t* name = nullptr);
  ~CListBoxObject() override;

  // A new box of the same class (attributesGiven 1), then CopyFrom.
  CGraphicItem* Clone() const override;
  int32_t GetType() const override { return type_id::kListBox; }
  // Record: the newer rectangle's record, int32 version, string name, [version > 300: a font object],
  // string tag name, int32 sort flag, int32 tab-substitute character, int32 tab-stop count n and n int32
  // stops, int32 equal-spacing flag, int32 item count m and m times a string and an unsigned int32 (text and
  // data), int32 selected index (outside 0 .. m - 1: none, -1). Counts below 0 or larger than the rest of
  // the stream can hold fail the read. A sorted box with a selection swaps the selected item with the last.
  CProjectFile& Read(CProjectFile& stream) override;
  void DumpTo(ObjectDump& dump) const override;
  // Replaces the font with a clone of `font` (the shared default for null or the default itself).
  void SetFont(const CGraphicFont* font) override;

  // The newer rectangle's part, name, tag name, tab stops, tab-substitute character, sort flag, selection,
  // texts, data and equal-spacing flag; the window font is made anew from the other's font description.
  void CopyFrom(const CListBoxObject& other);

  // Copies of the texts; null stores none.
  void SetName(const char16_t* name);
  void SetTagName(const char16_t* name);
  // count < 1 (or no array) leaves none.
  void SetTabStops(int32_t count, const int32_t* stops);
  // Both set the item count; the other array is cut or padded (empty texts, data 0) to it.
  void SetItemTexts(int32_t count, const std::u16string* texts);
  void SetItemData(int32_t count, const uint32_t* values);
  void SetSelectedIndex(int32_t index) { selected_ = index; }
  void SetSortFlag(int32_t flag) { sorted_ = flag; }
  void SetEqualSpacing(int32_t flag) { equalSpacing_ = flag; }
  void SetTabSubstitute(int32_t character) { tabSubstitute_ = character; }
  // The font description the window font is made from (null: none, the controls' own font).
  void SetLogFont(const platform::LogFont* logFont);

  // Null when none.
  const char16_t* GetName() const { return name_ ? name_->c_str() : nullptr; }
  const char16_t* GetTagName() const { return tagName_ ? tagName_->c_str() : nullptr; }
  const std::vector<int32_t>& GetTabStops() const { return tabStops_; }
  int32_t GetTabStopCount() const { return static_cast<int32_t>(tabStops_.size()); }
  const std::vector<std::u16string>& GetItemTexts() const { return texts_; }
  const std::vector<uint32_t>& GetItemData() const { return data_; }
  int32_t GetItemCount() const { return static_cast<int32_t>(texts_.size()); }
  int32_t GetSelectedIndex() const { return selected_; }
  int32_t GetSortFlag() const { return sorted_; }
  int32_t GetEqualSpacing() const { return equalSpacing_; }
  int32_t GetTabSubstitute() const { return tabSubstitute_; }
  const platform::LogFont& GetLogFont() const { return logFont_; }
  // The window font; null when the record held no font.
  const platform::FontPtr& GetWindowFont() const { return windowFont_; }

 protected:
  // The box's own part of the record (after the newer rectangle's), reported under `typeId`.
  bool ReadBoxPart(CProjectFile& stream, int32_t typeId);

 private:
  std::optional<std::u16string> name_;
  std::vector<std::u16string> texts_;
  std::vector<uint32_t> data_;
  std::optional<std::u16string> tagName_;
  int32_t tabSubstitute_ = kDefaultTabSubstitute;
  std::vector<int32_t> tabStops_;
  int32_t selected_ = 0;
  int32_t equalSpacing_ = 0;
  int32_t sorted_ = 0;
  platform::FontPtr windowFont_;
  platform::LogFont logFont_;
};

class CComboBoxObject : public CListBoxObject {
 public:
  CComboBoxObject(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t attributesGiven,
                  const char16_t* name = nullptr);

  CGraphicItem* Clone() const override;
  int32_t GetType() const override { return type_id::kComboBox; }
  // The list box's record, then one int32 that is read and not used.
  CProjectFile& Read(CProjectFile& stream) override;
};

}  // namespace hmi
