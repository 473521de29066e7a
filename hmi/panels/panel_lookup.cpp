/*
 * Implements the sort key of lookup rows and the display record that owns a screen item. Key
 * comparisons all end in ValueLess and ValueEqual, so searching and sorting share one order. Swap
 * works through the virtual Clone and CopyContents, and the record's copies go through CopyFrom,
 * which clones the item so that two records do not share one.
 */
#include "hmi/panels/panel_lookup.h"

#include <cmath>
#include <utility>

#include "hmi/base/project_file.h"
#include "hmi/objects/graphic_font.h"
#include "hmi/objects/graphic_item.h"

namespace hmi {

// ---- CValueVariant

CValueVariant::~CValueVariant() = default;

bool CValueVariant::ValueLess(double a, double b) {
  // A plain < is false both ways for NaN, which would tie it with every number and break the sort
  // order. Here (NaN, 5) is less, while (5, NaN) and (NaN, NaN) are not.
  if (std::isnan(a)) return !std::isnan(b);
  if (std::isnan(b)) return false;
  return a < b;
}

bool CValueVariant::ValueEqual(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b;
}

bool CValueVariant::IsEqualItem(const CValueVariant& a, const CValueVariant& b) const {
  return ValueEqual(a.value_, b.value_);
}

bool CValueVariant::IsLessItem(const CValueVariant& a, const CValueVariant& b) const {
  return ValueLess(a.value_, b.value_);
}

void CValueVariant::CopyContents(CValueVariant& target, const CValueVariant& source) const {
  target.value_ = source.value_;
}

void CValueVariant::Swap(CValueVariant& a, CValueVariant& b) const {
  if (&a == &b) return;
  std::unique_ptr<CValueVariant> temporary = a.Clone();
  CopyContents(*temporary, a);
  CopyContents(a, b);
  CopyContents(b, *temporary);
}

// Makes a plain CValueVariant, so a row class must override it or Swap loses the row's other
// fields.
std::unique_ptr<CValueVariant> CValueVariant::Clone() const { return std::make_unique<CValueVariant>(*this); }

CProjectFile& CValueVariant::Read(CProjectFile& file) { return file.ReadDouble(value_); }

// The cast also accepts derived rows, which lets a bare value be compared with a whole row.
bool CValueVariant::IsLess(const CSortableItem& other) const {
  const auto* value = dynamic_cast<const CValueVariant*>(&other);
  // An item of another kind sorts after every value.
  if (value == nullptr) return true;
  return ValueLess(value_, value->value_);
}

bool CValueVariant::IsEqual(const CSortableItem& other) const {
  const auto* value = dynamic_cast<const CValueVariant*>(&other);
  return value != nullptr && ValueEqual(value_, value->value_);
}

// ---- CTextPair

CTextPair::CTextPair() = default;

CTextPair::~CTextPair() {
  // The item first, then the texts (members end after the body).
  object_.reset();
}

CTextPair::CTextPair(const CTextPair& other) { CopyFrom(other); }

CTextPair& CTextPair::operator=(const CTextPair& other) {
  CopyFrom(other);
  return *this;
}

void CTextPair::CopyFrom(const CTextPair& other) {
  if (&other == this) return;
  firstText = other.firstText;
  secondText = other.secondText;
  words = other.words;
  // The clone is made before the old item goes, so an item shared by mistake is never read after it was
  // freed.
  std::unique_ptr<CGraphicItem> copy(other.object_ ? other.object_->Clone() : nullptr);
  object_ = std::move(copy);
}

// The type id is checked before the static cast. The pointer is valid only until SetObject or
// CopyFrom replaces the item.
CGraphicFont* CTextPair::GetFont() const {
  if (!object_) return nullptr;
  const int32_t type = object_->GetType();
  if (type != type_id::kFont && type != type_id::kFontEx) return nullptr;
  return static_cast<CGraphicFont*>(object_.get());
}

void CTextPair::SetObject(std::unique_ptr<CGraphicItem> object) { object_ = std::move(object); }

}  // namespace hmi
