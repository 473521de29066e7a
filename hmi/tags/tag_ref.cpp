#include "hmi/tags/tag_ref.h"

#include <cmath>
#include <limits>

#include "hmi/base/project_file.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"

namespace hmi {

namespace tag_ref_impl {

std::u16string_view NameOf(const CTag* tag) {
  const char16_t* name = tag != nullptr ? tag->GetName() : nullptr;
  return name != nullptr ? std::u16string_view(name) : std::u16string_view();
}

// A decimal number of at most nine digits, with an optional sign; false for anything else.
bool ParseIndex(std::u16string_view text, int64_t* out) {
  bool negative = false;
  if (!text.empty() && (text.front() == u'-' || text.front() == u'+')) {
    negative = text.front() == u'-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.size() > 9) return false;
  int64_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + (c - u'0');
  }
  *out = negative ? -value : value;
  return true;
}

std::u16string Decimal(int64_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

}  // namespace tag_ref_impl
using namespace tag_ref_impl;

int32_t TruncateTagValue(double value) {
  if (std::isnan(value)) return 0;
  const double t = std::trunc(value);
  if (t >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (t <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(t);
}

CTagRef::~CTagRef() { Unbind(); }

void CTagRef::Clear() {
  Unbind();
  reference_.clear();
  label_.clear();
  color1_ = color2_ = 0;
  brushStyle_ = 0;
  scratch_ = 0.0;
  ownerKind_ = ownerId_ = 0;
}

void CTagRef::Release() {
  Unbind();
  std::u16string().swap(reference_);
  std::u16string().swap(label_);
  std::vector<CTag*>().swap(elements_);
}

void CTagRef::Assign(const CTagRef& other) {
  if (&other == this) return;
  Unbind();
  reference_ = other.reference_;
  label_ = other.label_;
  color1_ = other.color1_;
  color2_ = other.color2_;
  brushStyle_ = other.brushStyle_;
  scratch_ = other.scratch_;
  elements_ = other.elements_;
  ownerKind_ = other.ownerKind_;
  ownerId_ = other.ownerId_;
  registered_ = false;
}

CProjectFile& CTagRef::Read(CProjectFile& stream) {
  stream.ReadString(reference_);
  stream.ReadString(label_);
  stream.ReadUInt(color1_);
  stream.ReadUInt(color2_);
  stream.ReadInt(brushStyle_);
  return stream;
}

CTag* CTagRef::GetElement(int32_t n) const {
  if (n < 0 || n >= GetElementCount()) return nullptr;
  return elements_[static_cast<size_t>(n)];
}

int32_t CTagRef::GetElementValue(int32_t n) const {
  const CTag* tag = GetElement(n);
  return tag != nullptr ? TruncateTagValue(tag->GetValue(kFieldValue)) : 0;
}

void CTagRef::Unbind() {
  // Only the registrations this record made are taken back: a copy shares its original's element tags
  // but not its registrations.
  if (registered_) {
    for (CTag* tag : elements_)
      if (tag != nullptr) tag->RemoveDependant(ownerKind_, ownerId_);
  }
  registered_ = false;
  elements_.clear();
}

void CTagRef::Bind(const CTagDatabase* database, int32_t kind, int32_t id) {
  // The old registrations go under the identity they were made with, before the new one is stored.
  Unbind();
  ownerKind_ = kind;
  ownerId_ = id;
  if (database == nullptr) return;
  Resolve(*database);
  for (CTag* tag : elements_) tag->AddDependant(ownerKind_, ownerId_);
  registered_ = true;
}

void CTagRef::Resolve(const CTagDatabase& database) {
  const std::u16string_view ref = reference_;
  const size_t star = ref.find(u'*');
  if (star != std::u16string_view::npos) {
    // Every tag whose name begins with the text up to and including the last '[' before the '*'.
    const size_t open = ref.rfind(u'[', star);
    if (open == std::u16string_view::npos) return;
    const std::u16string_view prefix = ref.substr(0, open + 1);
    const int32_t count = database.GetCount();
    const CTag* first = database.FindNearest(prefix);
    if (first == nullptr) return;
    // The scan starts at the position of that tag in the table (its id, once the ids are given).
    int32_t start = first->GetId();
    if (database.GetTag(start) != first) {
      start = 0;
      while (start < count && database.GetTag(start) != first) ++start;
    }
    for (int32_t i = start; i < count; ++i) {
      CTag* tag = database.GetTag(i);
      const std::u16string_view name = NameOf(tag);
      if (name.size() < prefix.size() || name.substr(0, prefix.size()) != prefix) break;
      elements_.push_back(tag);
    }
    return;
  }
  // A range a-b inside the last brackets.
  const size_t open = ref.rfind(u'[');
  const size_t dash = open == std::u16string_view::npos ? std::u16string_view::npos : ref.find(u'-', open);
  const size_t close = dash == std::u16string_view::npos ? std::u16string_view::npos : ref.find(u']', dash);
  if (dash != std::u16string_view::npos) {
    if (close == std::u16string_view::npos) return;
    int64_t low = 0, high = 0;
    if (!ParseIndex(ref.substr(open + 1, dash - open - 1), &low) ||
        !ParseIndex(ref.substr(dash + 1, close - dash - 1), &high)) {
      return;
    }
    if (high < low) std::swap(low, high);
    if (high - low >= kMaxTagRefRange) return;
    // The element names are put together piece by piece: nothing of the reference is a format.
    const std::u16string_view head = ref.substr(0, open + 1);
    const std::u16string_view tail = ref.substr(close);
    std::u16string name;
    for (int64_t j = low; j <= high; ++j) {
      name.assign(head);
      name += Decimal(j);
      name += tail;
      if (CTag* tag = database.FindTag(name)) elements_.push_back(tag);
    }
    return;
  }
  if (CTag* tag = database.FindTag(ref)) elements_.push_back(tag);
}

}  // namespace hmi
