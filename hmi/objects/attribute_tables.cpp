/*
 * Keeps one set of lookup tables for the whole process: brush style to pattern name and bitmap,
 * font family to face name. Loading asks the installed text source for the names; a pattern name
 * is then looked up in the fixed record list, and the bitmap id found there is fetched from the
 * resource module. Setters change custom slots alone and swap a pattern's name and bitmap
 * together, so the two stay in step. Freeing the names leaves the loaded flags set, so a later
 * load does nothing until a reset clears them.
 */
#include "hmi/objects/attribute_tables.h"

#include <array>

#include "hmi/base/gui_thread.h"
#include "hmi/base/string_table.h"
#include "hmi/base/text_compare.h"
#include "platform/resource/resource.h"

namespace hmi {

const FillPatternRecord kFillPatternTable[kFillPatternRecords] = {
    {u"Vertical", 20223},  {u"Diagonal", 20224}, {u"eightyfive", 20225}, {u"fifteen", 20226},
    {u"fifty", 20227},     {u"Hatch", 20228},    {u"horizontal", 20229}, {u"Pebble", 20230},
    {u"QMARK", 20231},     {u"seventy", 20232},  {u"ten", 20233},        {u"ThinDiag", 20234},
    {u"ThinHatch", 20235}, {u"thinHorz", 20236}, {u"ThinPebble", 20237}, {u"ThinVert", 20238},
    {u"thirty", 20239},    {u"Brick", 20240},    {u"StarMark", 20244},
};

namespace {

constexpr int kTableStyles = 30;
constexpr int kTableFamilies = 21;
constexpr int kTableFirstCustomStyle = 20;
constexpr int kTableLastCustomStyle = 29;
constexpr int kTableFirstCustomFamily = 11;
constexpr int kTableLastCustomFamily = 20;
// Family 10 lies between the loaded names and the custom range, so neither the load loop nor
// SetFontFaceName writes to it.
constexpr int kTableLoadedFaceNames = 10;  // families 0-9 come from the string resources

struct AttributeTables {
  std::array<FillPatternEntry, kTableStyles> patternNames;
  std::array<platform::BitmapPtr, kTableStyles> patternBitmaps;
  std::array<std::u16string, kTableFamilies> faceNames;
  bool faceNamesLoaded = false;
  bool patternsLoaded = false;
};

AttributeTables& SharedAttributeTables() {
  // The check runs on each access, not just the first. Getters and setters test their range before
  // they come here, so an index out of range returns without it.
  AssertGuiThread("the shared attribute tables");
  static AttributeTables tables;
  return tables;
}

// The getters return references, so an index outside the tables needs an object that outlives the
// call.
const FillPatternEntry kEmptyPatternEntry{};
const std::u16string kEmptyFaceName;

const char16_t* ProgramLocalText(uint32_t id) { return CStringTable::GetLocal(id); }
LocalTextSource g_attributeLocalText = &ProgramLocalText;

// A monochrome pattern as the GDI loads it from a resource: a device bitmap whose 0 bits paint in the
// context's text colour and whose 1 bits paint in its background colour. A picture of another depth is
// kept as it is (it paints its own colours).
platform::BitmapPtr AsPatternBitmap(const platform::BitmapPtr& picture) {
  if (!picture || picture->bitsPerPixel() != 1) return picture;
  const int width = picture->width();
  const int height = picture->height();
  // Rows are padded to whole 16-bit words: a width of 8 gives 2 bytes per row, a width of 17 gives
  // 4.
  const int stride = ((width + 15) / 16) * 2;
  std::vector<uint8_t> bits(size_t(stride) * size_t(height), 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The leftmost pixel is the highest bit, so x = 3 sets 0x10 in the first byte. Any pixel
      // value other than 0 becomes a 1 bit, which paints in the background colour.
      if (picture->pixel(x, y) != 0) bits[size_t(y) * stride + x / 8] |= uint8_t(0x80 >> (x % 8));
    }
  }
  return platform::Bitmap::create(width, height, 1, bits.data());
}

// LoadBitmap of a 16-bit id from the text library's module; null when there is none.
platform::BitmapPtr LoadPatternBitmap(int32_t id) {
  // A name missing from the pattern table arrives here as id 0 and ends without a bitmap, before
  // the module is loaded.
  if (id <= 0 || id > 0xFFFF) return nullptr;
  platform::ResourceModulePtr module = platform::loadResourceModule(kTextLibraryName);
  if (!module) return nullptr;
  return AsPatternBitmap(module->bitmap(platform::ResourceId(uint32_t(id))));
}

}  // namespace

// The reference is to the live entry, so a later SetFillPattern or free shows through it; copy the
// entry to keep its old state.
const FillPatternEntry& GetFillPatternName(int32_t style) {
  if (style < 0 || style >= kTableStyles) return kEmptyPatternEntry;
  return SharedAttributeTables().patternNames[size_t(style)];
}

platform::BitmapPtr GetFillPatternBitmap(int32_t style) {
  if (style < 0 || style >= kTableStyles) return nullptr;
  return SharedAttributeTables().patternBitmaps[size_t(style)];
}

int32_t FindFillPatternId(std::u16string_view name) {
  for (const FillPatternRecord& record : kFillPatternTable) {
    if (EqualNoCase(name, record.name)) return record.bitmapId;
  }
  return 0;
}

int32_t FindFillPatternId(const FillPatternEntry& entry) {
  return entry.kind == FillPatternEntry::Kind::kName ? FindFillPatternId(entry.name) : 0;
}

void SetFillPattern(int32_t style, std::u16string_view name) {
  if (style < kTableFirstCustomStyle || style > kTableLastCustomStyle) return;
  AttributeTables& tables = SharedAttributeTables();
  FillPatternEntry& entry = tables.patternNames[size_t(style)];
  entry.kind = FillPatternEntry::Kind::kName;
  entry.name.assign(name);
  entry.id = 0;
  // An unknown name gives a null bitmap, which replaces the previous one, so the style does not go
  // on drawing its old pattern.
  tables.patternBitmaps[size_t(style)] = LoadPatternBitmap(FindFillPatternId(entry.name));
}

void SetFillPattern(int32_t style, uint16_t resourceId) {
  if (style < kTableFirstCustomStyle || style > kTableLastCustomStyle) return;
  AttributeTables& tables = SharedAttributeTables();
  FillPatternEntry& entry = tables.patternNames[size_t(style)];
  entry.kind = FillPatternEntry::Kind::kId;
  entry.name.clear();
  entry.id = resourceId;
  // An id has no name to look up in the pattern table: the id itself names the bitmap.
  tables.patternBitmaps[size_t(style)] = LoadPatternBitmap(resourceId);
}

const std::u16string& GetFontFaceName(int32_t family) {
  if (family < 0 || family >= kTableFamilies) return kEmptyFaceName;
  return SharedAttributeTables().faceNames[size_t(family)];
}

void SetFontFaceName(int32_t family, const char16_t* name) {
  if (family < kTableFirstCustomFamily || family > kTableLastCustomFamily) return;
  std::u16string& entry = SharedAttributeTables().faceNames[size_t(family)];
  if (name == nullptr) {
    entry.clear();
    // Clearing alone may keep the buffer, so the string is also asked to give its memory back.
    entry.shrink_to_fit();
  } else {
    entry = name;
  }
}

LocalTextSource SetLocalTextSource(LocalTextSource source) {
  LocalTextSource previous = g_attributeLocalText;
  // Null puts the program's own source back, so the pointer can be called without a check. Tables
  // already loaded keep their names.
  g_attributeLocalText = source != nullptr ? source : &ProgramLocalText;
  return previous;
}

void LoadSharedAttributeTables() {
  AttributeTables& tables = SharedAttributeTables();
  if (!tables.faceNamesLoaded) {
    tables.faceNamesLoaded = true;
    for (int family = 0; family < kTableLoadedFaceNames; ++family) {
      const char16_t* text = g_attributeLocalText(kFirstFaceNameResource + uint32_t(family));
      tables.faceNames[size_t(family)] = text != nullptr ? text : u"";
    }
    // Family 0 asks for "system" by an empty entry; 10 and the custom families start empty.
    tables.faceNames[0].clear();
    // A custom face name set before the first load is lost here, so SetFontFaceName has to follow
    // the load.
    for (int family = kTableFirstCustomFamily; family <= kTableLastCustomFamily; ++family)
      tables.faceNames[size_t(family)].clear();
  }
  if (!tables.patternsLoaded) {
    tables.patternsLoaded = true;
    // The custom styles 20-29 are filled too, so a pattern set before the first load is
    // overwritten.
    for (int style = 0; style < kTableStyles; ++style) {
      const char16_t* text = g_attributeLocalText(kFirstPatternNameResource + uint32_t(style));
      FillPatternEntry& entry = tables.patternNames[size_t(style)];
      entry.kind = FillPatternEntry::Kind::kName;
      entry.name = text != nullptr ? text : u"";
      entry.id = 0;
      tables.patternBitmaps[size_t(style)] = LoadPatternBitmap(FindFillPatternId(entry.name));
    }
  }
}

bool AreFaceNamesLoaded() { return SharedAttributeTables().faceNamesLoaded; }
bool AreFillPatternsLoaded() { return SharedAttributeTables().patternsLoaded; }

void FreeSharedAttributeTables() {
  AttributeTables& tables = SharedAttributeTables();
  for (std::u16string& name : tables.faceNames) {
    name.clear();
    name.shrink_to_fit();
  }
  // The bitmaps stay in place, so pattern brushes can still be created after the names are gone.
  for (FillPatternEntry& entry : tables.patternNames) entry = FillPatternEntry{};
}

void DeleteFillPatternBitmaps() {
  for (platform::BitmapPtr& bitmap : SharedAttributeTables().patternBitmaps) bitmap.reset();
}

void ResetSharedAttributeTables() {
  FreeSharedAttributeTables();
  DeleteFillPatternBitmaps();
  AttributeTables& tables = SharedAttributeTables();
  tables.faceNamesLoaded = false;
  tables.patternsLoaded = false;
}

}  // namespace hmi
