// Calculated points: local tags whose value an expression computes.
//
// A memory tag (kind 0) with a non-empty address text is a calculated point: its address is the
// expression. At start-up the main window builds one CCalculatedPointList over the tag database. The
// list compiles each expression with itself as the dependant (code 10000, the point's 1-based list
// id), so a change of any tag an expression reads reaches the list on the main window's next tick
// (Update). The list then evaluates the expression and writes the result into the calculated tag
// through the main window's ordinary tag write (WMR_WRITETAG, sent). While a point compiles, its tag is
// read-only for everybody else; an expression that reads no tag is written once, at start-up.
//
// An expression that does not compile is reported once (text 11090, a warning box owned by the main
// window) and its tag stays an ordinary writable tag.
//
// Everything runs on the GUI thread: the list is built during start-up and updated from the tick.
#pragma once

#include <cstdint>

#include "hmi/base/sorted_array.h"
#include "platform/window/window.h"

namespace hmi {

class CExpression;
class CTag;
class CTagDatabase;

// The dependant code of calculated points (the tags' change dispatch hands it to the list).
inline constexpr int32_t kCalculatedPointDependant = 10000;
// The text shown when a calculated point's expression does not compile (expression text, tag name).
inline constexpr uint32_t kTextCalculatedPointFailed = 11090;
// The status a failed evaluation gives the calculated tag.
inline constexpr int32_t kCalculatedPointBadStatus = 1;

class CCalculatedPoint : public CSortableItem {
 public:
  // The point of `tag` (none: an empty point), its expression text the tag's address.
  explicit CCalculatedPoint(CTag* tag);
  ~CCalculatedPoint() override;
  CCalculatedPoint(const CCalculatedPoint&) = delete;
  CCalculatedPoint& operator=(const CCalculatedPoint&) = delete;

  // Points have no key: the list keeps them in creation order.
  bool IsEqual(const CSortableItem&) const override { return false; }
  bool IsLess(const CSortableItem&) const override { return false; }

  // Compiles the expression with the dependant (code, id) and no single-tag check; a constant
  // expression's value is stored into the tag at once and its status cleared. The compile's result.
  int32_t Compile(int32_t code, int32_t id, CTagDatabase* database);

  CExpression* GetExpression() const { return expression_; }
  CTag* GetTag() const { return tag_; }
  bool IsCompiled() const { return compiled_ != 0; }

 private:
  // Fields, in record order.
  CExpression* expression_ = nullptr;  // owned
  CTag* tag_ = nullptr;                // not owned
  int32_t compiled_ = 0;
};

class CCalculatedPointList : public CSortedArray {
 public:
  // Builds the list over every calculated tag of `database`, in id order: each point is compiled and
  // its tag made read-only; a point that does not compile is reported (owned by `mainWindow`) and
  // dropped. `mainWindow` receives the write and change messages of Update.
  CCalculatedPointList(platform::WindowId mainWindow, CTagDatabase* database, int32_t initialSize = 511,
                       int32_t growth = 0, int32_t block = 128);
  ~CCalculatedPointList() override;

  // After a change of a tag that point `listId` (1-based) reads: evaluates the point and writes the
  // value into its tag (good status), or marks the tag bad once (bad status). `position` is not used.
  // Nothing for an unknown id. Returns 0.
  int32_t Update(int32_t listId, int32_t position = 0);

  // The point with that 1-based id, or null.
  CCalculatedPoint* GetPoint(int32_t listId) const;
  platform::WindowId GetMainWindow() const { return mainWindow_; }
  CTagDatabase* GetTagDatabase() const { return database_; }

 private:
  // Fields, in record order.
  platform::WindowId mainWindow_;
  CTagDatabase* database_ = nullptr;  // not owned
};

}  // namespace hmi
