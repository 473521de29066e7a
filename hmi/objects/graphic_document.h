// Drawing documents: an attribute set, a root group and a coordinate mapping bundled for one window.
//
// A document is the window target through which an attribute set borrows the window's device context
// (BeginWindow) and hands it back; it renders its group through a set and shows the window's cursor. Each
// member is owned or lent: an owned member dies with the document (or when a setter replaces it), a lent one
// stays with its owner. The setters store clones, which the document owns. The extra object is kept for the
// document's owner; no operation of the document draws it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "hmi/objects/attribute_set.h"
#include "hmi/objects/group_object.h"
#include "platform/window/window.h"

namespace hmi {

class CCoordinateMapping;

class CGraphicDocument : public CWindowTarget {
 public:
  // Owns a new CAttributeSetEx, a new group and a mapping of template 5 with value 1; no extra object.
  explicit CGraphicDocument(platform::WindowId window);
  // Stores the given members as they are (no clones) and marks all four lent.
  CGraphicDocument(platform::WindowId window, CAttributeSetEx* set, CGroupObject* group,
                   CCoordinateMapping* mapping, CGraphicObject* extra);
  // Releases the four members (the owned ones deleted) and hands back a device context still lent.
  ~CGraphicDocument() override;
  CGraphicDocument(const CGraphicDocument&) = delete;
  CGraphicDocument& operator=(const CGraphicDocument&) = delete;

  // A device context of the window's client area (null without a window or when it cannot be drawn).
  platform::DeviceContext* GetDC() override;
  void ReleaseDC(platform::DeviceContext* dc) override;
  // The window's client rectangle; zeros without a window.
  void GetClientRect(CGraphicRect& rect) override;
  void InvalidateDevice(const platform::Rect& rect, int32_t erase) override;

  // Null set: nothing; else the set takes the document's mapping and the group renders its children into
  // it (no clip).
  virtual void Render(CAttributeSet* set);
  // The same, leaving out the children the predicate selects.
  virtual void RenderUnless(CAttributeSet* set, ChildPredicate predicate, void* arg);
  // 10002.
  virtual int32_t GetKind() const;
  // Release the member, then store the argument's clone. SetBackground stores null for null; the other three
  // ignore null.
  virtual void SetBackground(const CGraphicObject* object);
  virtual void SetGroup(const CGroupObject* group);
  virtual void SetAttributeSet(const CAttributeSetEx* set);
  virtual void SetMapping(const CCoordinateMapping* mapping);

  // Releases the current group, stores the argument itself and marks it lent.
  void AttachGroup(CGroupObject* group);
  // Stores the cursor index. With a visible window the index's cursor (or, when there is none and the index
  // is not 0, that of index 1) becomes the window's cursor; an invisible window keeps its cursor.
  void SetCursor(int32_t index);

  platform::WindowId GetWindow() const { return window_; }
  CAttributeSetEx* GetAttributeSet() const { return set_; }
  CGroupObject* GetGroup() const { return group_; }
  CCoordinateMapping* GetMapping() const { return mapping_; }
  CGraphicObject* GetBackground() const { return extra_; }
  int32_t GetCursorIndex() const { return cursorIndex_; }
  // A word the document keeps for its owner; 0.
  int32_t GetSpareWord() const { return spare_; }
  // The cursor SetCursor made current last (null: none yet).
  const platform::IconPtr& GetCurrentCursor() const { return cursor_; }
  bool IsGroupLent() const { return groupLent_ != 0; }
  bool IsAttributeSetLent() const { return setLent_ != 0; }
  bool IsMappingLent() const { return mappingLent_ != 0; }
  bool IsBackgroundLent() const { return extraLent_ != 0; }

 private:
  void ReleaseBackground();
  void ReleaseGroup();
  void ReleaseAttributeSet();
  void ReleaseMapping();

  CAttributeSetEx* set_ = nullptr;
  CGroupObject* group_ = nullptr;
  CCoordinateMapping* mapping_ = nullptr;
  int32_t cursorIndex_ = 0;
  CGraphicObject* extra_ = nullptr;
  platform::WindowId window_ = platform::kNoWindow;
  int32_t spare_ = 0;
  int32_t extraLent_ = 0;
  int32_t groupLent_ = 0;
  int32_t setLent_ = 0;
  int32_t mappingLent_ = 0;
  platform::IconPtr cursor_;
  // Device contexts lent out by GetDC and not yet given back.
  std::vector<std::unique_ptr<platform::DeviceContext>> lent_;
};

}  // namespace hmi
