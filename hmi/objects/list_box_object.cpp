/*
 * Builds, copies, reads and dumps the stored form of list boxes and combo boxes. Both Read methods
 * take the rectangle's record first and then share ReadBoxPart, which consumes the fields in their
 * fixed order; the combo box takes one more integer after it. Item texts and item data are
 * parallel arrays, and whatever changes one brings the other to the same length. The window font
 * and its description change together in SetLogFont, which reading and copying both go through.
 */
#include "hmi/objects/list_box_object.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "hmi/base/project_file.h"
#include "hmi/objects/graphic_color.h"  // ReadRecordString
#include "hmi/objects/graphic_font.h"
#include "hmi/objects/object_factory.h"

namespace hmi {

namespace {

// Keeps null apart from empty text: null becomes no value, and the getters give null back, while
// an empty string stays an empty string.
std::optional<std::u16string> CopyText(const char16_t* text) {
  if (text == nullptr) return std::nullopt;
  return std::u16string(text);
}

// Sets no fixed upper bound of its own; what the rest of the stream can hold is the limit that
// counts.
constexpr int32_t kNoCountLimit = std::numeric_limits<int32_t>::max();

}  // namespace

CListBoxObject::CListBoxObject(int32_t left, int32_t top, int32_t right, int32_t bottom,
                               int32_t attributesGiven, const char16_t* name)
    : CRectangleObjectEx(left, top, right, bottom, attributesGiven), name_(CopyText(name)) {}

CListBoxObject::~CListBoxObject() = default;

CGraphicItem* CListBoxObject::Clone() const {
  auto* copy = new CListBoxObject(0, 0, 0, 0, 1);
  copy->CopyFrom(*this);
  return copy;
}

void CListBoxObject::CopyFrom(const CListBoxObject& other) {
  CGraphicObject::CopyFrom(&other);
  SetName(other.GetName());
  SetTagName(other.GetTagName());
  SetTabStops(other.GetTabStopCount(), other.tabStops_.data());
  tabSubstitute_ = other.tabSubstitute_;
  sorted_ = other.sorted_;
  selected_ = other.selected_;
  texts_ = other.texts_;
  data_ = other.data_;
  equalSpacing_ = other.equalSpacing_;
  // Makes a font of its own from the description instead of sharing the handle. Without a window
  // font in the other box, null resets both the font and the description here.
  SetLogFont(other.windowFont_ ? &other.logFont_ : nullptr);
}

void CListBoxObject::SetName(const char16_t* name) { name_ = CopyText(name); }
void CListBoxObject::SetTagName(const char16_t* name) { tagName_ = CopyText(name); }

void CListBoxObject::SetTabStops(int32_t count, const int32_t* stops) {
  tabStops_.clear();
  if (count < 1 || stops == nullptr) return;
  tabStops_.assign(stops, stops + count);
}

// The array must hold at least `count` texts; null gives that many empty ones, and a negative
// count acts as 0. Data of the remaining items is kept: going from 3 items to 5 adds two zeros.
void CListBoxObject::SetItemTexts(int32_t count, const std::u16string* texts) {
  const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
  texts_.assign(n, std::u16string());
  if (texts != nullptr) std::copy(texts, texts + n, texts_.begin());
  data_.resize(n, 0);
}

void CListBoxObject::SetItemData(int32_t count, const uint32_t* values) {
  const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
  data_.assign(n, 0);
  if (values != nullptr) std::copy(values, values + n, data_.begin());
  texts_.resize(n);
}

void CListBoxObject::SetLogFont(const platform::LogFont* logFont) {
  if (logFont == nullptr) {
    logFont_ = platform::LogFont{};
    windowFont_.reset();
    return;
  }
  logFont_ = *logFont;
  windowFont_ = platform::Font::create(logFont_);
}

void CListBoxObject::SetFont(const CGraphicFont* font) { ReplaceFont(font); }

// Returns false at the first fault. The name, font, tag name and flags may already have been
// replaced by then, but the items and the selection are stored only at the very end, so those
// three never come from a partial read.
bool CListBoxObject::ReadBoxPart(CProjectFile& stream, int32_t typeId) {
  int32_t version = 0;
  stream.ReadInt(version);
  if (!CheckRecordRead(stream, typeId, "version", version)) return false;
  std::u16string text;
  if (!ReadRecordString(stream, typeId, "name", text)) return false;
  SetName(text.c_str());

  // Records up to version 300 hold no font and go straight on to the tag name; the window font
  // then stays as it was.
  if (version > 300) {
    CGraphicFont* font = ReadFontObject(stream, typeId, "font");
    if (font == nullptr) return false;
    SetFont(font);
    // SetFont stored a clone, so the font that was read still belongs to this method.
    delete font;
    // The window font is made from what the GDI makes of the object's font.
    CGraphicFont* own = GetFont();
    // The conditional yields a temporary handle, and binding it to the reference keeps it alive to
    // the end of this block, past the use of its description below.
    const platform::FontPtr& handle = own != nullptr ? own->GetHandle() : platform::FontPtr();
    if (handle) {
      SetLogFont(&handle->logFont());
    } else {
      SetLogFont(nullptr);
    }
  }

  if (!ReadRecordString(stream, typeId, "tag name", text)) return false;
  SetTagName(text.c_str());
  stream.ReadInt(sorted_);
  stream.ReadInt(tabSubstitute_);
  int32_t stopCount = 0;
  stream.ReadInt(stopCount);
  if (!CheckRecordRead(stream, typeId, "tab-stop count", stopCount)) return false;
  // Comes before the vector is sized, so that a damaged count fails the read instead of asking for
  // a huge allocation.
  if (!CheckRecordCount(stream, typeId, "tab-stop count", stopCount, 1, kNoCountLimit)) return false;
  std::vector<int32_t> stops(static_cast<size_t>(stopCount));
  for (int32_t& stop : stops) stream.ReadInt(stop);
  stream.ReadInt(equalSpacing_);
  if (!CheckRecordRead(stream, typeId, "equal spacing", equalSpacing_)) return false;
  SetTabStops(stopCount, stops.data());

  int32_t itemCount = 0;
  stream.ReadInt(itemCount);
  if (!CheckRecordRead(stream, typeId, "item count", itemCount)) return false;
  // An item is a string and a number: two items of the stream at least.
  if (!CheckRecordCount(stream, typeId, "item count", itemCount, 2, kNoCountLimit)) return false;
  std::vector<std::u16string> texts(static_cast<size_t>(itemCount));
  std::vector<uint32_t> data(static_cast<size_t>(itemCount));
  for (int32_t i = 0; i < itemCount; ++i) {
    if (!ReadRecordString(stream, typeId, "item text", texts[size_t(i)])) return false;
    stream.ReadUInt(data[size_t(i)]);
    if (!CheckRecordRead(stream, typeId, "item data", i)) return false;
  }
  int32_t selected = -1;
  stream.ReadInt(selected);
  if (!CheckRecordRead(stream, typeId, "selected index", selected)) return false;
  // Also covers a box without items, where no index is in range. The swap below therefore always
  // finds a last item.
  if (selected < 0 || selected >= itemCount) selected = -1;
  // Texts and data are swapped alike to keep each item's pair together. With items A, B, C and
  // index 0 the order becomes C, B, A; the stored index stays 0 and the selected item A is now
  // last.
  if (selected >= 0 && sorted_ != 0) {
    std::swap(texts[size_t(selected)], texts.back());
    std::swap(data[size_t(selected)], data.back());
  }
  texts_ = std::move(texts);
  data_ = std::move(data);
  selected_ = selected;
  return true;
}

CProjectFile& CListBoxObject::Read(CProjectFile& stream) {
  CRectangleObjectEx::Read(stream);
  // After a failed rectangle part the position in the stream means nothing for the fields that
  // follow, so the box part is not tried.
  if (ObjectStreamFailed(stream)) return stream;
  ReadBoxPart(stream, type_id::kListBox);
  return stream;
}

void CListBoxObject::DumpTo(ObjectDump& dump) const {
  CRectangleObjectEx::DumpTo(dump);
  dump.Field("name", name_ ? std::u16string_view(*name_) : u"(null)");
  dump.Field("tagName", tagName_ ? std::u16string_view(*tagName_) : u"(null)");
  dump.Field("sorted", sorted_);
  dump.Field("tabSubstitute", tabSubstitute_);
  dump.Field("equalSpacing", equalSpacing_);
  dump.Field("tabStops", GetTabStopCount());
  for (int32_t stop : tabStops_) dump.Field("tabStop", stop);
  dump.Field("items", GetItemCount());
  // One index serves both arrays, which relies on their equal length.
  for (size_t i = 0; i < texts_.size(); ++i) {
    dump.Field("itemText", std::u16string_view(texts_[i]));
    dump.Field("itemData", data_[i]);
  }
  dump.Field("selected", selected_);
  dump.Field("windowFont", windowFont_ ? 1 : 0);
}

// ---- CComboBoxObject --------------------------------------------------------------------------------------

CComboBoxObject::CComboBoxObject(int32_t left, int32_t top, int32_t right, int32_t bottom,
                                 int32_t attributesGiven, const char16_t* name)
    : CListBoxObject(left, top, right, bottom, attributesGiven, name) {}

CGraphicItem* CComboBoxObject::Clone() const {
  auto* copy = new CComboBoxObject(0, 0, 0, 0, 1);
  copy->CopyFrom(*this);
  return copy;
}

CProjectFile& CComboBoxObject::Read(CProjectFile& stream) {
  // Calls the rectangle's Read and not the list box's, so that faults are reported under the combo
  // box type and a failed box part ends the read here.
  CRectangleObjectEx::Read(stream);
  if (ObjectStreamFailed(stream)) return stream;
  if (!ReadBoxPart(stream, type_id::kComboBox)) return stream;
  // Has to be consumed although nothing uses it; otherwise whatever is read next from the stream
  // would start at this integer.
  int32_t unused = 0;
  stream.ReadInt(unused);
  CheckRecordRead(stream, type_id::kComboBox, "unused", unused);
  return stream;
}

}  // namespace hmi
