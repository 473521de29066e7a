// The dependant list of a tag (who must hear about its changes, by kind code) and its value history (the
// last ten values under their time keys, for trend displays in other processes).
#include <algorithm>
#include <cstdio>
#include <utility>

#include "hmi/tags/tag.h"

namespace hmi {

namespace tag_dependants_internal {

// The value as "%g" formats it.
std::u16string FormatHistoryValue(double value) {
  char buffer[40];
  const int written = std::snprintf(buffer, sizeof buffer, "%g", value);
  std::u16string text;
  for (int i = 0; i < written && i < static_cast<int>(sizeof buffer) - 1; ++i) {
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(buffer[i])));
  }
  return text;
}

// The decimal value of a key text: leading blanks, an optional sign and digits; anything else ends it.
// The key is the low 32 bits of that value, so keys of times past 2038 still match.
uint32_t ParseHistoryKey(const char16_t* text) {
  if (text == nullptr) return 0;
  while (*text == u' ' || (*text >= u'\t' && *text <= u'\r')) ++text;
  bool negative = false;
  if (*text == u'+' || *text == u'-') negative = *text++ == u'-';
  uint64_t value = 0;
  for (; *text >= u'0' && *text <= u'9'; ++text) value = value * 10u + static_cast<uint64_t>(*text - u'0');
  return static_cast<uint32_t>(negative ? 0u - value : value);
}

}  // namespace tag_dependants_internal

// ---------------------------------------------------------------------------------------------------
// Dependants

const CTagDependantEntry* CTag::GetDependants() const {
  // Until its first dependant a tag has no array of its own (most tags never get one, and a project of
  // many tags would spend a pool block on each): it shows the empty entries of its first capacity.
  static const CTagDependantEntry kNone[kDependantGrowth];
  return dependants_ ? dependants_.get() : kNone;
}

const CTagDependantEntry* CTag::FindDependantEntry(int32_t kind) const {
  for (int32_t i = 0; i < dependantCount_; ++i) {
    if (dependants_[i].kind == kind) return &dependants_[i];
  }
  return nullptr;
}

void CTag::AddDependant(int32_t kind, int32_t id) {
  CTagDependantEntry* entry = const_cast<CTagDependantEntry*>(FindDependantEntry(kind));
  if (entry == nullptr) {
    if (!dependants_) {
      dependants_ = std::make_unique<CTagDependantEntry[]>(static_cast<size_t>(dependantCapacity_));
    }
    if (dependantCount_ >= dependantCapacity_) {
      const int32_t capacity = dependantCapacity_ + kDependantGrowth;
      auto grown = std::make_unique<CTagDependantEntry[]>(static_cast<size_t>(capacity));
      for (int32_t i = 0; i < dependantCapacity_; ++i) grown[i] = std::move(dependants_[i]);
      dependants_ = std::move(grown);
      dependantCapacity_ = capacity;
    }
    // The slot may hold the empty id array of a removed kind; it is reused.
    entry = &dependants_[dependantCount_];
    entry->kind = kind;
    entry->count = 0;
    entry->flag = 0;
    ++dependantCount_;
  }
  if (entry->count >= entry->capacity) {
    const int32_t capacity = entry->capacity + kDependantGrowth;
    auto ids = std::make_unique<int32_t[]>(static_cast<size_t>(capacity));
    if (entry->ids) std::copy(entry->ids.get(), entry->ids.get() + entry->count, ids.get());
    entry->ids = std::move(ids);
    entry->capacity = capacity;
  }
  if (std::find(entry->begin(), entry->end(), id) != entry->end()) return;
  entry->ids[entry->count++] = id;
}

void CTag::RemoveDependant(int32_t kind, int32_t id) {
  CTagDependantEntry* entry = const_cast<CTagDependantEntry*>(FindDependantEntry(kind));
  if (entry == nullptr || !entry->ids) return;
  int32_t* first = entry->ids.get();
  int32_t* last = first + entry->count;
  // Packs the remaining ids in their order.
  int32_t* kept = std::remove(first, last, id);
  if (kept == last) return;
  if (kept == first) {
    RemoveDependantKind(kind);
    return;
  }
  entry->count = static_cast<int32_t>(kept - first);
}

void CTag::RemoveDependantKind(int32_t kind) {
  for (int32_t i = 0; i < dependantCount_; ++i) {
    if (dependants_[i].kind != kind) continue;
    CTagDependantEntry removed = std::move(dependants_[i]);
    for (int32_t j = i + 1; j < dependantCount_; ++j) dependants_[j - 1] = std::move(dependants_[j]);
    // The removed entry's id array stays, empty, in the freed last place for reuse.
    removed.count = 0;
    removed.kind = 0;
    removed.flag = 0;
    dependants_[dependantCount_ - 1] = std::move(removed);
    --dependantCount_;
    return;
  }
}

// ---------------------------------------------------------------------------------------------------
// Value history

void CTag::RecordHistoryValue(double value) {
  if (historyEnabled_ == 0) return;
  if (historyKeys_.size() >= kTagHistoryDepth) {
    const uint32_t oldest = historyKeys_.front();
    historyKeys_.erase(historyKeys_.begin());
    // A key recorded again later keeps its (newer) text.
    if (std::find(historyKeys_.begin(), historyKeys_.end(), oldest) == historyKeys_.end())
      history_.erase(oldest);
  }
  const uint32_t key = static_cast<uint32_t>(static_cast<uint64_t>(historyKey_));
  history_[key] = tag_dependants_internal::FormatHistoryValue(value);
  historyKeys_.push_back(key);
}

std::u16string CTag::GetHistoryValue(const char16_t* keyText) {
  const uint32_t key = tag_dependants_internal::ParseHistoryKey(keyText);
  if (!historyKeys_.empty()) {
    const bool recorded = std::find(historyKeys_.begin(), historyKeys_.end(), key) != historyKeys_.end();
    const auto found = history_.find(recorded ? key : historyKeys_.back());
    return found != history_.end() ? found->second : std::u16string();
  }
  std::u16string text = tag_dependants_internal::FormatHistoryValue(initialValue_);
  history_[key] = text;
  historyKeys_.push_back(key);
  return text;
}

}  // namespace hmi
