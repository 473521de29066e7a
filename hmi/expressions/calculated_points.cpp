/*
 * Computes the values of memory tags from expressions and writes them back through the main
 * window. The list's constructor walks the tag database once and keeps a point for each expression
 * that compiles; Update later evaluates a single point by its list id. That id is fixed at compile
 * time, so points must keep their places for the list's lifetime. The list owns the points and
 * each point its expression, while tags and database belong to neither.
 */
#include "hmi/expressions/calculated_points.h"

#include <new>
#include <string>

#include "hmi/base/hmi_messages.h"
#include "hmi/base/memory_pool.h"
#include "hmi/base/numeric.h"
#include "hmi/base/string_table.h"
#include "hmi/expressions/expression.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "hmi/tags/tag_requests.h"
#include "platform/controls/dialog.h"
#include "platform/text/format.h"

namespace hmi {
namespace calculated_points_impl {

// A write record of the tag's value (field 0) in pool memory, as the main window's WMR_WRITETAG
// handler takes and frees it (FreeTagWriteRequest).
TagWriteRequest* NewValueWrite(int32_t tagId, int32_t type) {
  void* memory = CMemoryPool::Alloc(sizeof(TagWriteRequest));
  // Built by placement new in pool memory, so it must be released by a destructor call and
  // CMemoryPool::Free, not by delete.
  TagWriteRequest* request = new (memory) TagWriteRequest;
  request->id = tagId;
  request->fieldCode = kFieldValue;
  request->type = type;
  return request;
}

// Sends the record to the main window, whose handler writes the tag and frees the record; a record
// that no window took is freed here.
void SendWrite(platform::WindowId window, TagWriteRequest* request) {
  if (platform::isWindow(window)) {
    // The handler takes over the record, so it must not be touched after this call.
    platform::sendMessage(window, WMR_WRITETAG, 0, reinterpret_cast<platform::LParam>(request));
    return;
  }
  request->~TagWriteRequest();
  CMemoryPool::Free(request);
}

}  // namespace calculated_points_impl

// ---------------------------------------------------------------------------------------------------
// One point

CCalculatedPoint::CCalculatedPoint(CTag* tag)
    : expression_(new CExpression(tag ? tag->GetAddress() : nullptr)), tag_(tag) {}

CCalculatedPoint::~CCalculatedPoint() { delete expression_; }

int32_t CCalculatedPoint::Compile(int32_t code, int32_t id, CTagDatabase* database) {
  compiled_ = expression_->Compile(code, id, database, false, kExprAnyDataType, 0, nullptr);
  // A constant reads no tag, so no tag change would lead to Update; its value has to be stored
  // here.
  if (compiled_ != 0 && expression_->IsConstant() && tag_) {
    tag_->SetValue(expression_->GetConstantValue(), kFieldValue);
    tag_->ClearStatus();
  }
  return compiled_;
}

// ---------------------------------------------------------------------------------------------------
// The list

CCalculatedPointList::CCalculatedPointList(platform::WindowId mainWindow, CTagDatabase* database,
                                           int32_t initialSize, int32_t growth, int32_t block)
    : CSortedArray(initialSize, growth, block), mainWindow_(mainWindow), database_(database) {
  if (!database_) return;
  for (int32_t id = 0; id < database_->GetCount(); ++id) {
    CTag* tag = database_->GetTag(id);
    if (!tag || tag->GetKind() != kTagKindMemory || tag->GetAddress()[0] == 0) continue;
    auto* point = new CCalculatedPoint(tag);
    // The id passed is the place the point will get: with 4 points in the list it is 5, which
    // GetPoint maps to index 4. A failed point is not inserted, so the next tag tries the same id.
    if (point->Compile(kCalculatedPointDependant, GetCount() + 1, database_) != 0) {
      Insert(point);
      tag->SetReadOnly();
      continue;
    }
    const std::u16string text = platform::formatText(CStringTable::Get(kTextCalculatedPointFailed),
                                                     tag->GetAddress(), tag->GetName());
    ShowMessageText(mainWindow_, text, platform::kMessageBoxIconWarning, true);
    delete point;
  }
}

CCalculatedPointList::~CCalculatedPointList() {
  for (CSortableItem* item : items_) delete item;
  // Leaves no dangling pointers in the array when the base class destructor runs.
  items_.clear();
}

CCalculatedPoint* CCalculatedPointList::GetPoint(int32_t listId) const {
  if (listId < 1 || listId > GetCount()) return nullptr;
  return static_cast<CCalculatedPoint*>(items_[static_cast<size_t>(listId - 1)]);
}

int32_t CCalculatedPointList::Update(int32_t listId, int32_t position) {
  (void)position;
  CCalculatedPoint* point = GetPoint(listId);
  if (!point || !point->IsCompiled() || !point->GetTag()) return 0;
  CTag& tag = *point->GetTag();
  double value = 0.0;
  const int32_t status = point->GetExpression()->Evaluate(&value, database_, nullptr);
  if (status != kTagStatusGood) {
    // Marked bad once, on the transition; the value stays.
    if (tag.GetQuality() != 0) {
      platform::sendMessage(mainWindow_, WMR_QUEUETAG, static_cast<platform::WParam>(tag.GetId()), 0);
      tag.SetStatus(kCalculatedPointBadStatus);
    }
    return 0;
  }
  // The constructor made the tag read-only, so the mark is lifted for this write and set again at
  // the end. That works because the message is sent, not posted: the handler has finished before
  // SetReadOnly runs.
  tag.ClearReadOnly();
  bool statusChanged = false;
  if (tag.GetQuality() == 0) {
    tag.ClearStatus();
    statusChanged = true;
  }
  TagWriteRequest* request = nullptr;
  if (tag.GetDataType() != kTagTypeDigital) {
    request = calculated_points_impl::NewValueWrite(tag.GetId(), kWriteTypeAnalog);
    request->value.analog = value;
  } else {
    request = calculated_points_impl::NewValueWrite(tag.GetId(), kWriteTypeDigital);
    // Values beyond the 32-bit range end at its limits, so 3e9 is written as 2147483647.
    request->value.digital = SaturateToInt32(value);
  }
  calculated_points_impl::SendWrite(mainWindow_, request);
  // Announced after the write, when the tag's status has been cleared and its new value handed
  // over.
  if (statusChanged) {
    platform::sendMessage(mainWindow_, WMR_QUEUETAG, static_cast<platform::WParam>(tag.GetId()), 0);
  }
  tag.SetReadOnly();
  return 0;
}

}  // namespace hmi
