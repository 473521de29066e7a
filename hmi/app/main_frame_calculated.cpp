// The main window's calculated points (the list is built by the start-up and updated by the tick's
// change dispatch) and its immediate tag writes.
#include "hmi/app/main_frame_calculated.h"

#include <memory>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_writes.h"
#include "hmi/expressions/calculated_points.h"

namespace hmi {

// ---------------------------------------------------------------------------------------------------
// Calculated points

CalculatedPointModule::CalculatedPointModule() = default;

CalculatedPointModule::~CalculatedPointModule() = default;

void CalculatedPointModule::CleanUp(CMainFrame& frame) {
  (void)frame;
  pointList.reset();
}

void CalculatedPointModule::CreatePointList(CMainFrame& frame) {
  pointList.reset();
  CTagDatabase* database = frame.TagDatabase();
  if (!database) return;
  pointList = std::make_unique<CCalculatedPointList>(frame.GetSafeHwnd(), database);
}

void CalculatedPointModule::UpdatePoint(CMainFrame& frame, int32_t pointId, int32_t position) {
  if (pointList) {
    pointList->Update(pointId, position);
  } else {
    frame.RunTime().UpdateCalculatedPoint(pointId, position);
  }
}

// ---------------------------------------------------------------------------------------------------
// Immediate writes

namespace calculated_impl {

int32_t WriteNow(CMainFrame& frame, TagWriteRequest& request, bool operatorAction) {
  // The record is this process's own, written straight through the write path as WMR_WRITETAGS writes one:
  // also while the handler of a message that another process sent writes a tag ("#IdleTime" at its
  // WMR_ACTIVITY), which the message's own records check refuses.
  if (request.type == kWriteTypeText) request.fieldCode = kFieldValue;
  frame.m_writes.WriteTag(frame, request, operatorAction, false, 0);
  return 0;
}

TagWriteRequest MakeRecord(int32_t tagId, int32_t fieldCode, int32_t type) {
  TagWriteRequest request;
  request.id = tagId;
  request.fieldCode = fieldCode;
  request.type = type;
  return request;
}

}  // namespace calculated_impl

int32_t WriteTagAnalogNow(CMainFrame& frame, int32_t tagId, int32_t fieldCode, double value,
                          bool operatorAction) {
  TagWriteRequest request = calculated_impl::MakeRecord(tagId, fieldCode, kWriteTypeAnalog);
  request.value.analog = value;
  return calculated_impl::WriteNow(frame, request, operatorAction);
}

int32_t WriteTagDiscreteNow(CMainFrame& frame, int32_t tagId, int32_t fieldCode, int32_t value,
                            bool operatorAction) {
  TagWriteRequest request = calculated_impl::MakeRecord(tagId, fieldCode, kWriteTypeDigital);
  request.value.digital = value;
  return calculated_impl::WriteNow(frame, request, operatorAction);
}

int32_t WriteTagTextNow(CMainFrame& frame, int32_t tagId, int32_t fieldCode, const char16_t* text,
                        bool operatorAction) {
  TagWriteRequest request = calculated_impl::MakeRecord(tagId, fieldCode, kWriteTypeText);
  request.value.text = text;
  return calculated_impl::WriteNow(frame, request, operatorAction);
}

}  // namespace hmi
