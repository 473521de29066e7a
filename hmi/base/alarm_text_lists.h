// The word and bit alarm texts: the entries of the project data lists "ALWord.wxt" (word texts: a tag
// name, a value and the alarm texts for that value) and "ALBit.bxt" (bit texts: a tag name, a bit number
// with its alarm value and the alarm texts for that bit). The data-list loader (hmi/panels/project_data.h, above the alarm system: the panel system hands the view over)
// reads and sorts them by tag name (exact, case-sensitive code-unit order, equal names in file order) and
// hands the alarm system this view of the two lists; the limit check finds the entries of one tag and
// keeps each entry's active flag and the time its alarm was last raised, which the alarm display reads.
//
// The look-ups collect into a caller's buffer that keeps its capacity, so that a check on every stored
// value allocates nothing once the buffer has grown to the largest tag's entry count.
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hmi {

// The names of the two lists in the project folder.
inline constexpr std::u16string_view kWordTextListName = u"ALWord.wxt";
inline constexpr std::u16string_view kBitTextListName = u"ALBit.bxt";

struct CWordTextItem {
  std::u16string tagName;
  double value = 0.0;
  std::u16string alarmText;
  std::u16string secondText;
  int32_t state = 0;        // the entry's alarm is active (0 at load), set and cleared by the limit check
  uint32_t raisedTime = 0;  // seconds since 1970 when its alarm was last raised (0: never)
};

struct CBitTextItem {
  std::u16string tagName;
  int32_t bit = 0;     // the low byte is the bit number
  int32_t number = 0;  // the alarm value of the bit (0 or 1)
  std::u16string alarmText;
  std::u16string secondText;
  int32_t state = 0;
  uint32_t raisedTime = 0;
};

// The binary search by halving over items sorted by tag name for one whose name is `key` exactly, then
// its equal neighbours: that item, those before it (nearest first), those after it (nearest first),
// appended to `out`.
template <class Items, class Pointer>
void CollectAlarmTexts(Items& items, std::u16string_view key, std::vector<Pointer>& out) {
  size_t low = 0;
  size_t n = items.size();
  while (n > 0) {
    const size_t middle = low + n / 2;
    const std::u16string_view name = items[middle].tagName;
    if (key == name) {
      out.push_back(&items[middle]);
      for (size_t i = middle; i > 0 && items[i - 1].tagName == key; --i) out.push_back(&items[i - 1]);
      for (size_t i = middle + 1; i < items.size() && items[i].tagName == key; ++i) out.push_back(&items[i]);
      return;
    }
    if (key < name) {
      n /= 2;
    } else {
      low = middle + 1;
      n = n - n / 2 - 1;
    }
  }
}

// The two lists as the alarm system sees them (either may be missing). Not owned: the data-list loader
// keeps them until the main window goes.
class AlarmTextLists {
 public:
  AlarmTextLists() = default;
  AlarmTextLists(std::vector<CWordTextItem>* words, std::vector<CBitTextItem>* bits) : words_(words), bits_(bits) {}

  bool HasWordTexts() const { return words_ != nullptr; }
  bool HasBitTexts() const { return bits_ != nullptr; }
  // Empties `out` (its capacity stays) and collects the entries of the tag `tagName` (exact name).
  void FindWordTexts(std::u16string_view tagName, std::vector<CWordTextItem*>& out) const {
    out.clear();
    if (words_ != nullptr) CollectAlarmTexts(*words_, tagName, out);
  }
  void FindBitTexts(std::u16string_view tagName, std::vector<CBitTextItem*>& out) const {
    out.clear();
    if (bits_ != nullptr) CollectAlarmTexts(*bits_, tagName, out);
  }
  // Every entry (the alarm display walks them).
  std::vector<CWordTextItem>* WordTexts() const { return words_; }
  std::vector<CBitTextItem>* BitTexts() const { return bits_; }

 private:
  std::vector<CWordTextItem>* words_ = nullptr;
  std::vector<CBitTextItem>* bits_ = nullptr;
};

}  // namespace hmi
