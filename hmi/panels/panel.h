// Panels: the header of a panel (CPanelDefinition), the panel record that the HMI keeps for every panel of
// the project (CPanel), and the reading of a panel file.
//
// A panel file is a project file (text when its name ends in TXT, binary when it ends in BIN). In order:
//   header         int version (ignored), left, top, height, width, title bar, system menu, border,
//                  resizable frame, title option A, title option B, open at start-up, text name,
//                  open blocked, window kind, access level
//   body version   int; above 300 the historical trend list is present
//   mapping        the CCoordinateMapping record
//   objects        the root CGroupObject record (every object of the panel)
//   background     the CGraphicBrush record
//   animation set  int (ignored), text tab-out panel, int count, count animation records
//   trend list, alarm display list, control list, ActiveX list
//                  each int n, then n object indexes
//   historical trend list (body version > 300 only)
//                  int n, then n object indexes
//   link list      int n, then n entries: int object index, int m, m object indexes
//
// An object index counts the root group as it is at that moment: every object named by a window-object
// list is taken out of the root group as soon as its index is read. An index that names no object is
// dropped (the list keeps its other entries). On a platform of class 0 or 1 (no historical trends) the
// historical trend indexes are read and dropped, so the link list that follows stays aligned.
//
// The reader's errors are sticky: after the first damage every count reads as 0 and the lists stay empty.
// Counts larger than the rest of the file can hold are taken as damage too.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/base/services/panel_services.h"
#include "hmi/panels/panel_child_windows.h"
#include "hmi/panels/touch_script.h"
#include "platform/fs/file.h"

namespace hmi {

class CProjectFile;
class CAnimationRecord;
class CCoordinateMapping;
class CGroupObject;
class CGraphicBrush;
class CGraphicObject;
class CObjectList;
class CPanelAttributes;

// Texts (hmi/app/main_frame_panels.h holds the same ids).
inline constexpr uint32_t kTextPanelFileCannotOpen = 11092;  // %s: the panel file path
inline constexpr uint32_t kTextPanelNameMissingFile = 11093;

// Window kinds of the header.
inline constexpr int32_t kWindowKindChild = 0;
inline constexpr int32_t kWindowKindBase = 1;
inline constexpr int32_t kWindowKindPopup = 2;

// The body version from which on the historical trend list is stored (exclusive).
inline constexpr int32_t kBodyVersionWithHistoricalTrends = 300;

// Binding tables of more entries than this are not built: records with larger object ids do not bind.
inline constexpr int32_t kMaxBindingTableSize = 1 << 18;
// The binding table of a panel without animation records.
inline constexpr int32_t kDefaultBindingTableSize = 16;

// What a panel needs of the main window and the tag database.
class IPanelFileHost {
 public:
  virtual ~IPanelFileHost() = default;
  // Shows `text` with the error icon and logs it; `overMainWindow` makes the main window the owner.
  virtual void ShowPanelFileError(std::u16string_view text, bool overMainWindow) {}
  // The index of the tag of that exact name, -1 when the project has none.
  virtual int32_t FindTagIndex(std::u16string_view name) { return -1; }
  // A discrete write of `value` into sub-field `subField` of the tag (the main window's WMR_WRITETAG).
  virtual void WriteTagDiscrete(int32_t tagIndex, int32_t subField, int32_t value) {}
  // The platform class (0 and 1: no historical trends).
  virtual int32_t PlatformClass() const { return 2; }
  // The panel's line scripts from its script file (PanelScriptFilePath), one per definition in file order;
  // none when the file has none.
  virtual std::vector<std::unique_ptr<CScript>> LoadPanelScripts(std::u16string_view scriptFile,
                                                                 std::u16string_view panelName) {
    return {};
  }
};

// The script file of a panel file: the path without its last four characters, upper-cased, then "SCR.TXT";
// empty (no script file) when that name would pass 259 characters.
std::u16string PanelScriptFilePath(std::u16string_view panelFilePath);

// The quality-marker images of a binding, by the bitmap they are made from.
inline constexpr int32_t kMarkerBitmaps[3] = {20231, 20244, 105};
// The marker image (0..2) that a tag status selects; -1 (no marker) for the other statuses.
int32_t MarkerImageIndex(int32_t tagStatus);

// The panel header. The name, position, size, kind, access level, start-up, open-blocked, visible and state
// fields are those of IPanel (name, x, y, width, height, kind, accessLevel, startup, noWindow, visibleStyle,
// loaded, open, refresh, window).
class CPanelDefinition : public IPanel {
 public:
  CPanelDefinition();
  ~CPanelDefinition() override;

  // Reads the header (section 1) and replaces the name; applies the flag rule; clears the open flag.
  CProjectFile& Read(CProjectFile& file);
  // Copies every header field and the open flag; not the loaded and refresh flags, nor the window.
  void CopyFrom(const CPanelDefinition& other);
  std::unique_ptr<IPanel> Clone() const override;

  int32_t titleBar = 1;
  int32_t titleOptionB = 0;
  int32_t systemMenu = 0;
  int32_t titleOptionA = 0;
  int32_t resizableFrame = 0;
  int32_t border = 1;
};

// The animation records of a panel, in file order, and the tab-out panel name.
class CAnimationSet {
 public:
  CAnimationSet() = default;
  virtual ~CAnimationSet();
  CAnimationSet(const CAnimationSet&) = delete;
  CAnimationSet& operator=(const CAnimationSet&) = delete;

  // int (ignored), the tab-out text, int count, count records. A count larger than the rest of the file can
  // hold fails the stream.
  virtual CProjectFile& Read(CProjectFile& file);
  void Clear();
  int32_t GetMaxObjectId() const;
  // The first record in file order with that id, or null.
  CAnimationRecord* FindRecord(int32_t objectId) const;
  const std::u16string& GetTabOutText() const { return tabOut_; }
  int32_t Count() const { return static_cast<int32_t>(records_.size()); }
  CAnimationRecord* At(int32_t index) const { return records_[static_cast<size_t>(index)]; }

 private:
  std::vector<CAnimationRecord*> records_;
  std::u16string tabOut_;
};

// An object of a window-object list (taken out of the root group; owned by the panel) and the run-time
// window that the panel window makes for it (owned; the panel window drops it when it goes).
struct WindowObjectEntry {
  CGraphicObject* object = nullptr;
  std::unique_ptr<IRuntimeChildWindow> window;
};

// The five window-object lists.
enum WindowObjectList : int32_t {
  kTrendList = 0,
  kAlarmDisplayList = 1,
  kControlList = 2,
  kActiveXList = 3,
  kHistoricalTrendList = 4,
  kWindowObjectListCount = 5,
};

// One entry of the link list: the object at `objectIndex` and the objects at `linked`.
struct AnimationLink {
  int32_t objectIndex = 0;
  std::vector<int32_t> linked;
};

// One entry of the binding table (indexed by object id).
struct AnimatedObjectBinding {
  CAnimationRecord* record = nullptr;        // owned by the animation set
  int32_t markerStatus = 0;
  CGraphicObject* reference = nullptr;       // owned: the object as loaded
  CObjectList* linked = nullptr;             // owned; only when the link entry lists objects
  int32_t bound = 0;
  CGraphicObject* object = nullptr;          // owned by the root group
  void* currentMarker = nullptr;
  void* markers[3] = {nullptr, nullptr, nullptr};
};

class CPanel : public CPanelDefinition {
 public:
  // Keeps the host and a copy of the path and reads the header.
  CPanel(IPanelFileHost& host, std::u16string_view path);
  ~CPanel() override;

  std::unique_ptr<IPanel> Clone() const override;

  void ReadHeader();
  // Loads the contents unless they are loaded and the file is unchanged. True when loaded afterwards.
  bool Open() override;
  void Close() override;
  void SetOpenPoint(int32_t value) override;
  bool IsLoadedAndUnchanged() const;
  bool IsFileUnchanged() const;
  // One step of the binding of the link list.
  void BindAnimatedObject(CGraphicObject* object, int32_t linkCount, const int32_t* indexes);
  void LoadScripts();
  void FreeScripts();

  const std::u16string& Path() const { return filePath; }
  int32_t BodyVersion() const { return bodyVersion_; }
  CCoordinateMapping* Mapping() const { return mapping_; }
  CGroupObject* RootGroup() const { return root_; }
  CGraphicBrush* Background() const { return brush_; }
  CAnimationSet* Animations() const { return animations_; }
  CPanelAttributes* Attributes() const { return attributes_; }
  const std::vector<std::unique_ptr<CScript>>& Scripts() const { return scripts_; }
  int32_t ScriptCount() const { return static_cast<int32_t>(scripts_.size()); }
  const std::vector<WindowObjectEntry>& WindowObjects(WindowObjectList list) const { return lists_[list]; }
  std::vector<WindowObjectEntry>& WindowObjects(WindowObjectList list) { return lists_[list]; }
  const std::vector<AnimationLink>& Links() const { return links_; }
  int32_t BindingTableSize() const { return static_cast<int32_t>(bindings_.size()); }
  AnimatedObjectBinding* Binding(int32_t id) {
    return id >= 0 && id < BindingTableSize() ? &bindings_[static_cast<size_t>(id)] : nullptr;
  }
  const AnimatedObjectBinding* Binding(int32_t id) const {
    return id >= 0 && id < BindingTableSize() ? &bindings_[static_cast<size_t>(id)] : nullptr;
  }
  CObjectList* BoundObjects() const { return boundObjects_; }
  CObjectList* TouchTargets() const { return touchTargets_; }
  CObjectList* TouchOrder() const { return touchOrder_; }
  int32_t MaxObjectId() const { return maxObjectId_; }
  // How many times the contents were read from the file (tests and the dump tool).
  uint32_t LoadCount() const { return loads_; }
  // The objects dropped while reading: indexes that named no object.
  int32_t DroppedIndexes() const { return droppedIndexes_; }
  // False when the last read of the contents met a damaged or short file.
  bool LastReadGood() const { return lastReadGood_; }

  // Reads a whole panel file from an open stream into this panel's contents (used by Open, the dump tool
  // and the fuzz target). The contents must have been created (CreateEmptyContents).
  void ReadContents(CProjectFile& file);
  void CreateEmptyContents();

  // Expires when the panel is deleted. A view whose window outlives its panel (a window object is deleted
  // only after its running handler returned, and the main window may delete its panels from a modal loop
  // inside that handler) leaves the panel alone then.
  std::weak_ptr<char> Lifetime() const { return lifetime_; }

 private:
  void ReadWindowObjectList(CProjectFile& file, WindowObjectList list, bool keep);
  bool CountFits(CProjectFile& file, int32_t count, int32_t itemsEach);

  IPanelFileHost& host_;
  std::shared_ptr<char> lifetime_ = std::make_shared<char>();
  platform::FileTime lastWrite_ = 0;
  int32_t bodyVersion_ = 0;
  CCoordinateMapping* mapping_ = nullptr;
  CGroupObject* root_ = nullptr;
  CGraphicBrush* brush_ = nullptr;
  CAnimationSet* animations_ = nullptr;
  CPanelAttributes* attributes_ = nullptr;
  std::vector<std::unique_ptr<CScript>> scripts_;
  std::vector<WindowObjectEntry> lists_[kWindowObjectListCount];
  std::vector<AnimationLink> links_;
  std::vector<AnimatedObjectBinding> bindings_;
  CObjectList* boundObjects_ = nullptr;
  CObjectList* touchTargets_ = nullptr;
  CObjectList* touchOrder_ = nullptr;
  std::vector<int32_t> touchOrderInputs_;  // the input order of each touch-order member
  int32_t maxObjectId_ = 0;
  int32_t openTag_ = -1;
  uint32_t loads_ = 0;
  int32_t droppedIndexes_ = 0;
  bool lastReadGood_ = true;
};

}  // namespace hmi
