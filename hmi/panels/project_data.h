// The project data lists: the small binary tables that a project keeps in its folder beside its settings.
// The file extension says what a list holds:
//
//   kind 0  "*.imd"  a value and the state (texts, colours, flags, a font) an object shows for it; found by
//                    value (the text display's lookup tables by value, CLookupTable kind 0)
//   kind 1  "*.tmd"  a condition expression and the state shown while it is true; tried in file order
//                    (CLookupTable kind 1)
//   kind 2  "*.iid"  a value and a screen object shown for it (the table-lookup object's tables)
//   kind 3  "*.wxt"  a tag name, a value and the alarm texts of that value (word alarms, "ALWord.wxt")
//   kind 4  "*.bxt"  a tag name, a bit number and the alarm texts of that bit (bit alarms, "ALBit.bxt")
//   kind 5  "*.imo"  several named lists of kind 0 in one file
//
// CProjectData::Load reads every list once at start-up, after the tag database, in the kind order 0, 1, 3,
// 4, 2, 5 and within a kind in the folder's name order; from then on the lists are read-only and found by
// name (without regard to case). A list keeps the name of its file (kinds 0 to 4) or the name stored for it
// (kind 5). Loading the word and bit texts marks their tags (alarm flags 0x400 and 0x800) and gives them the
// word alarm record or the table of 32 bit alarm records with a record for each bit named.
//
// File formats (every file is read in the binary form of the project files, whatever its name; integers are
// int32 little-endian, a double is 8 bytes, a string is the counted 8-bit string, a text is a string in the
// list's string form: 0 a counted string, 1 a byte-counted UTF-16 string; another form leaves the texts
// empty and reads nothing for them):
//   list file (kinds 0-4): list version, [string form byte when the version is 2 or more], header value 1
//     (int), header value 2 (unsigned), header value 3 (int), item count, the items.
//   multi-list file (kind 5): file version, [string form byte from version 2], then until the end of the
//     file: list name (string), item count, that many kind 0 items (these lists have no header).
//   kind 0 item: item version, value (a string holding a decimal number, read as C's atof reads it in the
//     "C" locale: leading blanks, sign, digits, decimal point, exponent; no number gives 0), text, character
//     height (a positive one is stored negated), three pairs flag (int) and colour (unsigned), style (int),
//     has-object (int) [screen object], has-second-group (int) [colour 4, flag 4 (int, low byte kept),
//     colour 5, flag 5 (low byte), and from item version 2 colour 6].
//   kind 1 item: item version, condition (string), text (stored as both texts of the state), character
//     height (as read), the three pairs, style, has-object [object], has-second-group [colour 4, flag 4,
//     colour 5, flag 5].
//   kind 2 item: value (string, as for kind 0), alignment (int, low byte kept), screen object.
//   kind 3 item: tag name (string), value (double), alarm text (text), second text (string).
//   kind 4 item: tag name (string), bit number (int), a number (int), alarm text (text), second text
//     (string).
// The thirteen words of a state (CTextPair) are, in order: character height, flag 1, colour 1, flag 2,
// colour 2, flag 3, colour 3, style, colour 4, flag 4, colour 5, flag 5, colour 6 (0 where the file holds
// none); the object of a state is its font.
//
// A file whose item count is negative or larger than the rest of the file can hold, whose items run past its
// end, or whose screen object cannot be read is refused (message 7260 naming the file, list, item, field
// and value, once per file) and adds no list; the lists before it in a multi-list file stay. A file that
// cannot be opened is skipped.
//
// Sorting: kinds 0 and 2 by value (equal values keep their file order), kinds 3 and 4 by tag name (exact,
// case-sensitive code-unit order, equal names in file order), kind 1 stays in file order.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/base/alarm_text_lists.h"
#include "hmi/objects/table_lookup_object.h"
#include "hmi/panels/animation_validation.h"
#include "hmi/panels/panel_lookup_table.h"

namespace hmi {

class CProjectFile;
class CTagDatabase;

inline constexpr int32_t kDataListValueStates = 0;
inline constexpr int32_t kDataListConditionStates = 1;
inline constexpr int32_t kDataListObjects = 2;
inline constexpr int32_t kDataListWordTexts = 3;
inline constexpr int32_t kDataListBitTexts = 4;
inline constexpr int32_t kDataListMulti = 5;

// The message of a refused file: file, list, item (from 1; 0 the list's header), field, value, reason (the
// reasons of the object streams, 7251-7255).
inline constexpr uint32_t kTextDataListDamaged = 7260;

// The file pattern of a kind (0-5).
std::u16string_view DataListPattern(int32_t kind);

// The value of a number stored as text, as C's atof reads it.
double DataListNumber(std::u16string_view text);

// CWordTextItem and CBitTextItem: hmi/base/alarm_text_lists.h (the alarm system reads them).

class CProjectDataList {
 public:
  std::u16string name;
  int32_t kind = kDataListValueStates;  // 0-4 (the lists of a multi-list file are kind 0)
  bool noHeader = false;                // a list of a multi-list file
  int32_t headerValue1 = 0;             // kinds 0 and 2: non-zero blanks the object when no item matches
  uint32_t headerValue2 = 0;
  int32_t headerValue3 = 0;             // kinds 0 and 2: non-zero reports the matching item's position as is
  uint8_t stringForm = 0;

  // The items, by kind.
  std::unique_ptr<CLookupTable> states;        // kinds 0 and 1
  LookupTableForValidation validation;         // the kind and, for kind 1, the conditions
  std::unique_ptr<CLookupObjectTable> objects;  // kind 2
  std::vector<CWordTextItem> words;             // kind 3
  std::vector<CBitTextItem> bits;               // kind 4

  size_t Count() const;
};

class CProjectData : public ILookupObjectTables {
 public:
  using Report = std::function<void(std::u16string_view message)>;

  CProjectData() = default;
  ~CProjectData() override;
  CProjectData(const CProjectData&) = delete;
  CProjectData& operator=(const CProjectData&) = delete;

  // Loads every data list of the project folder (a panel path ending in '\'), replacing what was loaded.
  // `tags` (may be null) receives the marks of the word and bit texts; `report` (may be empty) gets the
  // message of each refused file.
  void Load(std::u16string_view folder, CTagDatabase* tags, const Report& report = {});
  // Reads one file as a list of `kind` (0-5) and appends what it holds; false when the file was refused
  // (the message goes to `report`). The file's name is the list's name (kinds 0-4).
  bool ReadFile(CProjectFile& file, int32_t kind, std::u16string_view fileName, CTagDatabase* tags,
                const Report& report = {});
  // Deletes every list.
  void Free();

  // True when any kind had files.
  bool IsLoaded() const { return loaded_; }
  void SetLoaded(bool loaded) { loaded_ = loaded; }
  // The lists in load order; null when nothing was loaded.
  const std::vector<std::unique_ptr<CProjectDataList>>* GetTables() const { return loaded_ ? &lists_ : nullptr; }
  // The first list of that name (without regard to case); null when none or nothing was loaded.
  CProjectDataList* FindByName(std::u16string_view name) const;

  // The items of a word (bit) text list whose tag name equals `tagName` exactly: the one the binary search
  // finds, then the equal ones before it (nearest first), then those after it (nearest first).
  static std::vector<const CWordTextItem*> FindWordTexts(const CProjectDataList& list, std::u16string_view tagName);
  static std::vector<const CBitTextItem*> FindBitTexts(const CProjectDataList& list, std::u16string_view tagName);

  // The text display's view: the first list of that name when it is of kind 0 or 1, else null.
  CLookupTable* FindLookupTable(std::u16string_view name) const;
  // The validation's view: the first list of that name whatever its kind (a text display may name a list
  // of screen objects for its table-lookup object); its row conditions are those of a kind 1 list.
  LookupTableForValidation* FindValidationTable(std::u16string_view name) const;
  // The word and bit texts as the alarm system sees them: the first lists named "ALWord.wxt" and
  // "ALBit.bxt" when they are of kinds 3 and 4.
  AlarmTextLists AlarmTexts() const;
  // The lookup objects' view: the first list of that name when it is of kind 2, else null.
  const CLookupObjectTable* FindLookupObjectTable(std::u16string_view name) const override;

  // The lists as text, one "key=value" group per list and one line per item, for comparisons with the
  // project generator's dump (tools/projgen/project_data.py).
  std::string Dump() const;

 private:
  bool loaded_ = false;
  std::vector<std::unique_ptr<CProjectDataList>> lists_;
};

}  // namespace hmi
