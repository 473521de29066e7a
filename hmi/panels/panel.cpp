/*
 * Loads a panel file into memory and ties its graphic objects to their animation records.
 * Constructing a CPanel reads just the header; Open creates empty contents, lets ReadContents fill
 * them from the whole file, and reuses them while the file's write time stays the same. The
 * reading steps share one stream, so each must consume exactly its own section before the next one
 * starts. Links are bound last, by object id, against the root group that remains after the
 * window-object lists have taken their objects out. Close releases the raw pointers and has to run
 * before contents are created again.
 */
#include "hmi/panels/panel.h"

#include "hmi/base/project_file.h"
#include "hmi/base/string_table.h"
#include "hmi/expressions/script_definitions.h"
#include "hmi/objects/attribute_set.h"
#include "hmi/objects/coordinate_mapping.h"
#include "hmi/objects/graphic_brush.h"
#include "hmi/objects/graphic_object.h"
#include "hmi/objects/group_object.h"
#include "hmi/objects/object_factory.h"
#include "hmi/panels/panel_animation_seam.h"
#include "hmi/panels/touch_script.h"
#include "platform/text/format.h"
#include "platform/text/ustring.h"

namespace hmi {

namespace {

// The value starts at 0, so a read that stores nothing gives 0, which the callers treat as an
// empty count.
int32_t readInt(CProjectFile& file) {
  int32_t value = 0;
  file.ReadInt(value);
  return value;
}

// The template of the empty mapping a panel starts with.
constexpr int32_t kPanelMappingTemplate = 5;

}  // namespace

std::u16string PanelScriptFilePath(std::u16string_view panelFilePath) {
  return PanelScriptFileName(panelFilePath);
}

// The result is an index into kMarkerBitmaps, so -1 has to be tested before use. Status 3, for
// example, gives 1, which selects bitmap 20244.
int32_t MarkerImageIndex(int32_t tagStatus) {
  switch (tagStatus) {
    case 1:
    case 2:
      return 0;
    case 3:
    case 4:
      return 1;
    case 10:
      return 2;
    default:
      return -1;
  }
}

// ---- CPanelDefinition --------------------------------------------------------------------------------

CPanelDefinition::CPanelDefinition() {
  kind = 0;
  accessLevel = 0;
  startup = 0;
  noWindow = 0;
  x = 0;
  y = 0;
  height = 440;
  width = 600;
  visibleStyle = 1;
}

CPanelDefinition::~CPanelDefinition() = default;

// The order of the reads is the file layout (height comes before width), so moving one line shifts
// every later field.
CProjectFile& CPanelDefinition::Read(CProjectFile& file) {
  readInt(file);  // header version
  x = readInt(file);
  y = readInt(file);
  height = readInt(file);
  width = readInt(file);
  titleBar = readInt(file);
  systemMenu = readInt(file);
  border = readInt(file);
  resizableFrame = readInt(file);
  titleOptionA = readInt(file);
  titleOptionB = readInt(file);
  // The order of these two tests matters, because the first can switch on what the second checks:
  // title option A = 1 with system menu 0 and title bar 0 ends with both set to 1.
  if (titleOptionA != 0 || titleOptionB != 0) systemMenu = 1;
  if (systemMenu != 0) titleBar = 1;
  startup = readInt(file);
  std::u16string text;
  file.ReadString(text);
  name = std::move(text);
  noWindow = readInt(file);
  kind = readInt(file);
  accessLevel = readInt(file);
  open = 0;
  return file;
}

void CPanelDefinition::CopyFrom(const CPanelDefinition& other) {
  x = other.x;
  y = other.y;
  height = other.height;
  width = other.width;
  titleBar = other.titleBar;
  systemMenu = other.systemMenu;
  border = other.border;
  resizableFrame = other.resizableFrame;
  titleOptionA = other.titleOptionA;
  titleOptionB = other.titleOptionB;
  visibleStyle = other.visibleStyle;
  startup = other.startup;
  open = other.open;
  noWindow = other.noWindow;
  kind = other.kind;
  accessLevel = other.accessLevel;
  name = other.name;
}

std::unique_ptr<IPanel> CPanelDefinition::Clone() const {
  auto copy = std::make_unique<CPanelDefinition>();
  copy->CopyFrom(*this);
  // CopyFrom leaves the path out, so it is copied separately here.
  copy->filePath = filePath;
  return copy;
}

// ---- CAnimationSet -----------------------------------------------------------------------------------

CAnimationSet::~CAnimationSet() { Clear(); }

void CAnimationSet::Clear() {
  for (CAnimationRecord* record : records_) panel_records::DeleteAnimationRecord(record);
  records_.clear();
}

CProjectFile& CAnimationSet::Read(CProjectFile& file) {
  readInt(file);
  std::u16string text;
  file.ReadString(text);
  tabOut_ = std::move(text);
  // The old records go before the count is read, so each early return below leaves an empty set
  // and not stale records.
  Clear();
  const int32_t count = readInt(file);
  if (count <= 0 || !file.IsGood()) return file;
  // A record holds at least its version, input order, name, first word and object id.
  if (static_cast<uint64_t>(count) * 5 > MaxItemsLeft(file)) {
    // A count of 1000 needs at least 5000 items left. Testing this before the reserve keeps a
    // damaged count from asking for a huge block of memory.
    file.SetFailed();
    return file;
  }
  records_.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    records_.push_back(panel_records::ReadAnimationRecord(file));
    if (!file.IsGood()) break;  // the rest would be records of zeros
  }
  return file;
}

// The search starts from 0, so an empty set gives 0, and ReadContents then picks the default
// binding table size.
int32_t CAnimationSet::GetMaxObjectId() const {
  int32_t best = 0;
  for (const CAnimationRecord* record : records_) {
    const int32_t id = panel_records::RecordObjectId(*record);
    if (id > best) best = id;
  }
  return best;
}

CAnimationRecord* CAnimationSet::FindRecord(int32_t objectId) const {
  for (CAnimationRecord* record : records_) {
    if (panel_records::RecordObjectId(*record) == objectId) return record;
  }
  return nullptr;
}

// ---- CPanel ------------------------------------------------------------------------------------------

CPanel::CPanel(IPanelFileHost& host, std::u16string_view path) : host_(host) {
  filePath.assign(path);
  ReadHeader();
  lastWrite_ = 0;  // the first Open always loads
}

CPanel::~CPanel() { Close(); }

// The copy is a plain CPanelDefinition: it has the header and the path, but none of the contents,
// scripts or host.
std::unique_ptr<IPanel> CPanel::Clone() const { return CPanelDefinition::Clone(); }

void CPanel::ReadHeader() {
  CProjectFile probe;
  // The qualified call uses the base class Open just to find out whether the file can be opened;
  // the project file is opened separately below. On failure only the name is replaced.
  if (!probe.CFileStream::Open(filePath, kOpenRead | kOpenExisting, 3)) {
    host_.ShowPanelFileError(platform::formatText(CStringTable::Get(kTextPanelFileCannotOpen), filePath), true);
    name = CStringTable::Get(kTextPanelNameMissingFile);
    return;
  }
  probe.Close();
  platform::fileTimes(platform::PathArg(filePath), nullptr, nullptr, &lastWrite_);
  CProjectFile file;
  if (file.Open(filePath, kOpenRead | kOpenExisting, 3, kEncodingAnsi)) {
    Read(file);
    readInt(file);  // body version
    file.Close();
  }
}

bool CPanel::IsFileUnchanged() const {
  platform::FileTime now = 0;
  // An unreadable time counts as 0. Open also stores 0 when it cannot get the time, so the two
  // compare as unchanged and the contents are kept.
  if (!platform::fileTimes(platform::PathArg(filePath), nullptr, nullptr, &now)) now = 0;
  return now == lastWrite_;
}

bool CPanel::IsLoadedAndUnchanged() const {
  return mapping_ != nullptr && root_ != nullptr && brush_ != nullptr && animations_ != nullptr &&
         IsFileUnchanged();
}

// The pointers are overwritten without being freed, so Close must have run first if contents
// exist.
void CPanel::CreateEmptyContents() {
  mapping_ = new CCoordinateMapping(kPanelMappingTemplate, 1);
  root_ = new CGroupObject(0);
  brush_ = new CGraphicBrush();
  animations_ = new CAnimationSet();
}

// Every path returns true, even when the file cannot be opened: the panel then has empty contents,
// and LastReadGood tells the difference.
bool CPanel::Open() {
  if (IsLoadedAndUnchanged()) return true;
  Close();
  CreateEmptyContents();
  {
    CProjectFile probe;
    if (!probe.CFileStream::Open(filePath, kOpenRead | kOpenExisting, 3)) {
      host_.ShowPanelFileError(platform::formatText(CStringTable::Get(kTextPanelFileCannotOpen), filePath),
                               false);
      // ReadContents has not run on this path, so the attributes and the bound and touch lists are
      // still null and the binding table is empty.
      lastReadGood_ = false;
      return true;
    }
  }
  // The time is taken before reading, so a write that happens during the read shows up as a change
  // at the next Open.
  if (!platform::fileTimes(platform::PathArg(filePath), nullptr, nullptr, &lastWrite_)) lastWrite_ = 0;
  CProjectFile file;
  if (!file.Open(filePath, kOpenRead | kOpenExisting, 3, kEncodingAnsi)) {
    lastReadGood_ = false;
    return true;
  }
  ++loads_;
  ReadContents(file);
  file.Close();
  return true;
}

// A count of zero or less means an empty list and does not fail the stream; only a count too large
// for the rest of the file does. The product is formed in 64 bits because a large count times
// itemsEach could overflow 32 bits.
bool CPanel::CountFits(CProjectFile& file, int32_t count, int32_t itemsEach) {
  if (count <= 0) return false;
  if (static_cast<uint64_t>(count) * static_cast<uint64_t>(itemsEach) > MaxItemsLeft(file)) {
    file.SetFailed();
    return false;
  }
  return true;
}

void CPanel::ReadWindowObjectList(CProjectFile& file, WindowObjectList list, bool keep) {
  const int32_t count = readInt(file);
  if (!CountFits(file, count, 1)) return;
  for (int32_t i = 0; i < count && file.IsGood(); ++i) {
    // The index is read before `keep` is tested, so an unwanted list is still consumed in full.
    const int32_t index = readInt(file);
    if (!keep) continue;
    CGraphicObject* object = root_->GetAt(index);
    if (object == nullptr || index < 0 || index >= root_->GetCount()) {
      ++droppedIndexes_;
      continue;
    }
    // Removal passes ownership from the root group to lists_, whose objects Close deletes. It also
    // changes later lookups: with objects A, B, C, taking index 1 removes B, and the next index 1
    // means C.
    root_->Remove(object);
    lists_[list].push_back(WindowObjectEntry{object, nullptr});
  }
}

// Lists and links are appended to and the bound and touch lists are overwritten, so this needs a
// panel that Close has emptied and CreateEmptyContents has refilled.
void CPanel::ReadContents(CProjectFile& file) {
  droppedIndexes_ = 0;
  lastReadGood_ = false;
  Read(file);
  bodyVersion_ = readInt(file);
  mapping_->Read(file);
  root_->Read(file);
  brush_->Read(file);
  animations_->Read(file);
  // The scripts are looked up by panel name, so this has to follow Read, which may have changed
  // the name.
  LoadScripts();
  if (attributes_ == nullptr) attributes_ = new CPanelAttributes();
  maxObjectId_ = animations_->GetMaxObjectId();
  ReadWindowObjectList(file, kTrendList, true);
  ReadWindowObjectList(file, kAlarmDisplayList, true);
  ReadWindowObjectList(file, kControlList, true);
  ReadWindowObjectList(file, kActiveXList, true);
  if (bodyVersion_ > kBodyVersionWithHistoricalTrends) {
    const int32_t platformClass = host_.PlatformClass();
    ReadWindowObjectList(file, kHistoricalTrendList, platformClass != 0 && platformClass != 1);
  }
  const int32_t linkCount = readInt(file);
  // Each entry takes at least two integers, its object index and its own count, hence the 2.
  if (CountFits(file, linkCount, 2)) {
    links_.reserve(static_cast<size_t>(linkCount));
    for (int32_t i = 0; i < linkCount && file.IsGood(); ++i) {
      AnimationLink link;
      link.objectIndex = readInt(file);
      const int32_t m = readInt(file);
      if (m > 0 && CountFits(file, m, 1)) {
        link.linked.resize(static_cast<size_t>(m));
        for (int32_t k = 0; k < m; ++k) link.linked[static_cast<size_t>(k)] = readInt(file);
      }
      if (!file.IsGood()) break;
      links_.push_back(std::move(link));
    }
  }
  // Object ids index the table directly, so the size is the largest id plus one: a largest id of
  // 20 gives 21 entries, with entry 0 unused. At the cap of 262144 entries, the last id that can
  // bind is 262143.
  int32_t size = maxObjectId_ >= 1 ? maxObjectId_ + 1 : kDefaultBindingTableSize;
  if (maxObjectId_ >= kMaxBindingTableSize) size = kMaxBindingTableSize;
  bindings_.assign(static_cast<size_t>(size), AnimatedObjectBinding{});
  boundObjects_ = new CObjectList(0);
  touchTargets_ = new CObjectList(0);
  touchOrder_ = new CObjectList(0);
  touchOrderInputs_.clear();
  for (const AnimationLink& link : links_) {
    CGraphicObject* object = link.objectIndex >= 0 ? root_->GetAt(link.objectIndex) : nullptr;
    if (object == nullptr) {
      ++droppedIndexes_;
      continue;
    }
    BindAnimatedObject(object, static_cast<int32_t>(link.linked.size()), link.linked.data());
  }
  lastReadGood_ = file.IsGood() && !ObjectStreamFailed(file);
}

void CPanel::BindAnimatedObject(CGraphicObject* object, int32_t linkCount, const int32_t* indexes) {
  if (object == nullptr || root_ == nullptr || boundObjects_ == nullptr) return;
  const int32_t id = object->GetObjectId();
  // Ids outside the table, and below it objects without an animation record, are skipped without
  // counting as dropped indexes.
  if (id < 1 || id >= BindingTableSize()) return;
  CAnimationRecord* record = animations_->FindRecord(id);
  if (record == nullptr) return;
  boundObjects_->Add(object);
  AnimatedObjectBinding& entry = bindings_[static_cast<size_t>(id)];
  entry.record = record;
  entry.bound = 1;
  entry.object = object;
  // Two link entries may name the same object; the earlier reference copy is freed before it is
  // replaced.
  if (entry.reference != nullptr) delete entry.reference;
  entry.reference = static_cast<CGraphicObject*>(object->Clone());
  if (entry.reference != nullptr && object->GetType() == type_id::kPanelGroup) {
    entry.reference->CGraphicRect::SetRect(object->GetLeft(), object->GetTop(), object->GetRight(),
                                           object->GetBottom());
  }
  if (panel_records::RecordTakesInput(*record)) {
    touchTargets_->Add(object);
    object->Normalize();
    // The reference was cloned before the object was normalized, so it needs its own call to stay
    // in step.
    if (entry.reference != nullptr) entry.reference->Normalize();
    const int32_t order = panel_records::RecordInputOrder(*record);
    // Finds the place after all entries with the same or a lower order, so equal orders keep their
    // link order: with 1, 3, 3 present, a new 3 goes to position 3 and a new 2 to position 1. Both
    // lists are inserted at the same position to stay parallel.
    size_t at = 0;
    while (at < touchOrderInputs_.size() && touchOrderInputs_[at] <= order) ++at;
    touchOrder_->InsertAt(static_cast<int32_t>(at), object);
    touchOrderInputs_.insert(touchOrderInputs_.begin() + static_cast<ptrdiff_t>(at), order);
  }
  if (linkCount < 1) {
    // Without linked objects the entry still keeps its record, object and reference; only the
    // bound flag is cleared.
    entry.bound = 0;
    return;
  }
  if (entry.linked == nullptr) entry.linked = new CObjectList(0);
  for (int32_t k = 0; k < linkCount; ++k) {
    CGraphicObject* linked = indexes[k] >= 0 ? root_->GetAt(indexes[k]) : nullptr;
    if (linked != nullptr) entry.linked->Add(linked);
  }
}

void CPanel::Close() {
  // These lists refer to objects owned by the root group, so they are emptied and deleted before
  // the root group is.
  for (CObjectList** list : {&touchTargets_, &boundObjects_, &touchOrder_}) {
    if (*list != nullptr) {
      (*list)->RemoveAll();
      delete *list;
      *list = nullptr;
    }
  }
  touchOrderInputs_.clear();
  for (AnimatedObjectBinding& entry : bindings_) {
    delete entry.reference;
    if (entry.linked != nullptr) {
      entry.linked->RemoveAll();
      delete entry.linked;
    }
  }
  bindings_.clear();
  FreeScripts();
  delete mapping_;
  mapping_ = nullptr;
  delete root_;
  root_ = nullptr;
  delete brush_;
  brush_ = nullptr;
  delete animations_;
  animations_ = nullptr;
  delete attributes_;
  attributes_ = nullptr;
  links_.clear();
  for (auto& list : lists_) {
    // Objects in these lists have left the root group, so deleting the root does not free them.
    for (WindowObjectEntry& entry : list) delete entry.object;
    list.clear();
  }
  maxObjectId_ = 0;
}

void CPanel::LoadScripts() {
  FreeScripts();
  scripts_ = host_.LoadPanelScripts(PanelScriptFilePath(filePath), name);
}

void CPanel::FreeScripts() { scripts_.clear(); }

void CPanel::SetOpenPoint(int32_t value) {
  // A found index is kept for later calls, while a miss is looked up again each time. A panel
  // named Main uses the tag #Main_IsOpen.
  if (openTag_ < 0 && !name.empty()) {
    openTag_ = host_.FindTagIndex(platform::formatText(u"#%s_IsOpen", name));
  }
  if (openTag_ >= 0) host_.WriteTagDiscrete(openTag_, 0, value);
}

}  // namespace hmi
