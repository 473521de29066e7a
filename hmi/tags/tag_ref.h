// Tag references of data-bound screen objects (the series of charts).
//
// A CTagRef names one tag or a run of element tags with a reference text, carries a label and the colours
// its series is drawn with, and, once bound, holds the element tags it stands for. Binding registers the
// owning object (dependant kind, id) with every element tag, so that a change of an element reaches the
// owner through the tick's change dispatch.
//
// Reference texts:
//   Level          the tag Level (any case, through CTagDatabase::FindTag)
//   Level[*]       every tag whose name begins with "Level[" (case-sensitive), in table order
//   Level[3-1]     Level[1], Level[2], Level[3] (bounds in either order, decimal), each looked up with
//                  FindTag and skipped when missing; text after the ']' is kept ("Grid[0-2].x" gives
//                  Grid[0].x, Grid[1].x, Grid[2].x)
// A reference that needs a bracket it lacks, a range whose bounds are not decimal numbers or a range wider
// than kMaxTagRefRange indexes binds nothing. Names without brackets may hold '-' and '%'.
//
// Form in a panel file: reference (string), label (string), colour 1 (unsigned), colour 2 (unsigned),
// brush style (int). Colours are 0x00BBGGRR. The element tags belong to the database: a reference must be
// unbound (Release, Unbind) before the database frees its tags.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hmi {

class CProjectFile;
class CTag;
class CTagDatabase;

// The widest index range a reference may name.
inline constexpr int64_t kMaxTagRefRange = 65536;

class CTagRef {
 public:
  CTagRef() = default;
  // Unbinds.
  ~CTagRef();
  CTagRef(const CTagRef&) = delete;
  CTagRef& operator=(const CTagRef&) = delete;

  // Every field to 0 or empty; the registrations this record made are removed first.
  void Clear();
  // Unbinds and frees the texts and the element list.
  void Release();
  // Copies the texts, colours, style, scratch value, the element tags (the same pointers) and the owner
  // identity. The record's own registrations are removed first. The copy does not register with the
  // element tags, and releasing it leaves the registrations of the record it was copied from in place.
  void Assign(const CTagRef& other);

  // Reads the panel-file form (reference, label, colour 1, colour 2, brush style). The element list is
  // not touched. The stream's state tells whether the items were read.
  CProjectFile& Read(CProjectFile& stream);

  // Removes this record's registrations, stores the owner identity, resolves the reference to element
  // tags in `database` and registers (kind, id) with each of them. Null database: no elements.
  void Bind(const CTagDatabase* database, int32_t kind, int32_t id);
  // Removes (kind, id) from the element tags this record registered with, and empties the element list.
  void Unbind();

  const std::u16string& GetReference() const { return reference_; }
  const std::u16string& GetLabel() const { return label_; }
  void SetReference(std::u16string_view text) { reference_.assign(text); }
  void SetLabel(std::u16string_view text) { label_.assign(text); }
  uint32_t GetColor1() const { return color1_; }
  uint32_t GetColor2() const { return color2_; }
  int32_t GetBrushStyle() const { return brushStyle_; }
  void SetColors(uint32_t color1, uint32_t color2, int32_t brushStyle) {
    color1_ = color1;
    color2_ = color2;
    brushStyle_ = brushStyle;
  }
  // A double the owner keeps with the record (a pie keeps the sweep angle of the series' slice there).
  double GetScratch() const { return scratch_; }
  void SetScratch(double value) { scratch_ = value; }

  int32_t GetOwnerKind() const { return ownerKind_; }
  int32_t GetOwnerId() const { return ownerId_; }
  // True while this record holds registrations of its own with its element tags.
  bool IsRegistered() const { return registered_; }

  int32_t GetElementCount() const { return static_cast<int32_t>(elements_.size()); }
  // The element tag n, or null outside 0 .. count - 1.
  CTag* GetElement(int32_t n) const;
  // The value (field 0) of element n truncated toward zero and held to the int32 range (NaN gives 0); 0
  // outside 0 .. count - 1 or for a missing element.
  int32_t GetElementValue(int32_t n) const;

 private:
  void Resolve(const CTagDatabase& database);

  std::u16string reference_;
  std::u16string label_;
  uint32_t color1_ = 0;
  uint32_t color2_ = 0;
  int32_t brushStyle_ = 0;
  double scratch_ = 0.0;
  std::vector<CTag*> elements_;
  int32_t ownerKind_ = 0;
  int32_t ownerId_ = 0;
  bool registered_ = false;
};

// The value a chart takes from a tag value: truncated toward zero, held to the int32 range, NaN as 0.
int32_t TruncateTagValue(double value);

}  // namespace hmi
