// The shared tables of the drawing attributes: the fill patterns of brushes (names and bitmaps by brush
// style) and the face names of font families.
//
// Both tables are empty until loaded (LoadSharedAttributeTables, once, by the first attribute set that
// needs them): until then every family asks for the face "system" or its pitch and family, and no pattern
// has a bitmap. Loading takes the names from the program's own string resources (face names 500-509, pattern
// names 600-629) and the pattern bitmaps from the text library's resource module (Textpack_VEZEV). The
// custom patterns 20-29 change whenever a brush of such a style is read; the custom face names 11-20 are
// set by SetFontFaceName. The tables live on the GUI thread for the whole run: FreeSharedAttributeTables
// frees the names and DeleteFillPatternBitmaps the bitmaps at exit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/gdi/gdi_objects.h"

namespace hmi {

// The fill-pattern table: name and bitmap resource id of every pattern (19 records).
struct FillPatternRecord {
  char16_t name[32];
  int32_t bitmapId;
};
static_assert(sizeof(FillPatternRecord) == 68, "a fill-pattern record is 68 bytes");
inline constexpr int kFillPatternRecords = 19;
extern const FillPatternRecord kFillPatternTable[kFillPatternRecords];

// The string resources the names are loaded from.
inline constexpr uint32_t kFirstFaceNameResource = 500;
inline constexpr uint32_t kFirstPatternNameResource = 600;

// A fill-pattern name entry: empty, a name, or a 16-bit resource id.
struct FillPatternEntry {
  enum class Kind { kEmpty, kName, kId };
  Kind kind = Kind::kEmpty;
  std::u16string name;  // kName
  uint16_t id = 0;      // kId
};

// The name entry and the bitmap of a brush style (0-29); an empty entry and null outside the table.
const FillPatternEntry& GetFillPatternName(int32_t style);
platform::BitmapPtr GetFillPatternBitmap(int32_t style);
// The bitmap id of the first record of kFillPatternTable whose name equals `name` without regard to case;
// 0 for a name not in the table.
int32_t FindFillPatternId(std::u16string_view name);
// The same for an entry: 0 for an empty or id entry.
int32_t FindFillPatternId(const FillPatternEntry& entry);
// Replaces the pattern of a custom style (20-29; other styles change nothing): the name (copied) or the
// resource id, and the bitmap: the table's bitmap for the name, the id itself for an id.
void SetFillPattern(int32_t style, std::u16string_view name);
void SetFillPattern(int32_t style, uint16_t resourceId);

// The face name of a family (0-20); empty for an empty entry and outside the table.
const std::u16string& GetFontFaceName(int32_t family);
// Sets the face name of a custom family (11-20; other families change nothing); null empties the entry.
void SetFontFaceName(int32_t family, const char16_t* name);

// Where the names come from: the program's own string resources unless a test installs another source.
using LocalTextSource = const char16_t* (*)(uint32_t id);
LocalTextSource SetLocalTextSource(LocalTextSource source);

// Loads each table once (each has its own flag): the face names of families 0-9 (then 0 and 11-20 are
// emptied again, 10 stays empty), and the pattern names 0-29 with their bitmaps (a bitmap that cannot be
// loaded leaves the style without one; nothing is reported).
void LoadSharedAttributeTables();
bool AreFaceNamesLoaded();
bool AreFillPatternsLoaded();
// Frees and empties every face name and every fill-pattern name (program cleanup).
void FreeSharedAttributeTables();
// Deletes every pattern bitmap (program end).
void DeleteFillPatternBitmaps();
// Tests: empties both tables and forgets that they were loaded.
void ResetSharedAttributeTables();

}  // namespace hmi
