// The table-lookup object (10039): a box on a panel that shows one of several prepared screen objects, chosen
// by a value. The choices are the entries of a lookup table of the project data (the "*.iid" data lists):
// a named table of entries in ascending key order, each with a key, a second number, an alignment (0-9) and a
// screen object. The text display of the panel view hands the object a value, the table's name and
// optionally a result tag (ShowLookup); the object finds the entry whose key equals the value exactly, shows
// a copy of the entry's object aligned inside its box and writes the entry's position to the result tag.
//
// The tables live with the project data, above the screen objects; the project data installs itself as the
// objects' source of tables (SetLookupObjectTables) once it has loaded. Everything runs on the GUI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/objects/graphic_object.h"
#include "hmi/objects/panel_value_targets.h"

namespace hmi {

class CTag;

// One entry of a lookup table.
struct CLookupObjectEntry {
  double key = 0.0;
  double second = 0.0;    // the second number of the entry (a copy of the key as stored)
  int32_t alignment = 0;  // 0-9, see CTableLookupObject
  std::unique_ptr<CGraphicItem> object;  // null: the entry shows nothing
};

// A lookup table of screen objects, its entries sorted by key (ascending, equal keys in file order).
struct CLookupObjectTable {
  std::u16string name;
  int32_t clearWhenNoMatch = 0;  // a value without an entry blanks the object and writes -1
  int32_t reportPosition = 0;    // the result is the entry's position as it is
  std::vector<std::unique_ptr<CLookupObjectEntry>> entries;

  // The position of an entry whose key equals `key` exactly (a binary search by halving), -1 when none.
  int32_t FindSorted(double key) const;
};

// Where the lookup objects find their tables.
class ILookupObjectTables {
 public:
  virtual ~ILookupObjectTables() = default;
  // The first lookup table of that name, compared without regard to case; null when none.
  virtual const CLookupObjectTable* FindLookupObjectTable(std::u16string_view name) const = 0;
};

// Installs the source (null: no project data is loaded); returns the previous one. Not owned.
ILookupObjectTables* SetLookupObjectTables(ILookupObjectTables* tables);
ILookupObjectTables* GetLookupObjectTables();

// The key that marks a table whose positions count from the entry after it.
inline constexpr double kLookupFirstEntryMark = -2147483648.0;

class CTableLookupObject : public CShapeObject, public ITableLookupTarget {
 public:
  // As the shape (attributesGiven 1: the shared default pen and brush); nothing shown, no table, last value
  // -1, option word 1, bounds empty.
  CTableLookupObject(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t attributesGiven);
  ~CTableLookupObject() override;

  // A new lookup object with the drawable part copied and its bounds those of its shape; the table, the
  // shown object and the last value are not copied.
  CGraphicItem* Clone() const override;
  int32_t GetType() const override { return type_id::kTableLookup; }
  // Record: the shape part, int32 version (not used), int32 option word. The bounds become the shape's.
  CProjectFile& Read(CProjectFile& stream) override;
  void DumpTo(ObjectDump& dump) const override;

  // The shown object's bounds after a lookup, else the shape's after Read (and the region of the object).
  void GetBounds(CGraphicRect& out) const override;
  // The pen (its raster operation and background mode) and the brush (opaque) around DrawShape.
  void Draw(platform::DeviceContext& dc) override;
  // The shown object's Draw; nothing when none is shown or the object is hidden.
  void DrawShape(platform::DeviceContext& dc) override;
  void Paint(CAttributeSet* set) override;

  // Shows the entry of the table `tableName` whose key equals `value`; see the class comment. A value equal
  // to the last one does nothing.
  void SetValue(std::u16string_view tableName, double value, CTag* resultTag);
  // Keeps the first window handed in.
  void SetWindow(platform::WindowId window);

  // ITableLookupTarget.
  void SetOwnerWindowOnce(platform::WindowId window) override { SetWindow(window); }
  void ShowLookup(std::u16string_view tableName, double value, CTag* tag) override {
    SetValue(tableName, value, tag);
  }

  const CGraphicObject* GetShownObject() const { return shown_.get(); }
  const CLookupObjectTable* GetTable() const { return table_; }
  double GetLastValue() const { return lastValue_; }
  int32_t GetOptionWord() const { return optionWord_; }
  platform::WindowId GetWindow() const { return window_; }

 private:
  std::unique_ptr<CGraphicObject> shown_;
  const CLookupObjectTable* table_ = nullptr;
  double lastValue_ = -1.0;
  int32_t optionWord_ = 1;
  platform::WindowId window_ = platform::kNoWindow;
  CGraphicRect bounds_;
};

}  // namespace hmi
