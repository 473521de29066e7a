// Immediate tag writes of the main window: a value written into a tag at once, through the same write
// handler as the WMR_WRITETAGS message, without posting a record. Expression owners and scripts use
// them where the write must be done before they go on.
#pragma once

#include <cstdint>

namespace hmi {

class CMainFrame;

// Write one record (tag id, sub-field code, value; type 1 analog, 0 digital, 2 text) through the main
// window's handler of WMR_WRITETAGS. With `operatorAction` the write counts as the operator's (the
// main window logs it). The text is used in place, not copied. They return the handler's result (0);
// whether the write was taken is the handler's affair.
int32_t WriteTagAnalogNow(CMainFrame& frame, int32_t tagId, int32_t fieldCode, double value,
                          bool operatorAction);
int32_t WriteTagDiscreteNow(CMainFrame& frame, int32_t tagId, int32_t fieldCode, int32_t value,
                            bool operatorAction);
int32_t WriteTagTextNow(CMainFrame& frame, int32_t tagId, int32_t fieldCode, const char16_t* text,
                        bool operatorAction);

}  // namespace hmi
