/*
 * Keeps the state a driver's I/O object shares with its driver: the parameter string, the packet
 * mode and two lists, one of failed request handles and one of values for the host. Setup comes
 * first, and the other methods then append to a list or read the string back.
 */
#include "hmidrivers/framework/io.h"

#include <algorithm>
#include <string_view>

#include "hmidrivers/framework/trace_log.h"

namespace hmidrv {

TIO::TIO() = default;

TIO::~TIO() = default;

int TIO::Setup(const char16_t* parameters, int32_t packetMode) {
  std::u16string_view text = parameters ? std::u16string_view(parameters) : std::u16string_view();
  // One place stays free for the terminator, so 200 characters are cut to 127. The zero fill below
  // also wipes the rest of a longer string from an earlier call.
  const size_t keep = std::min<size_t>(text.size(), kParameterChars - 1);
  std::copy_n(text.data(), keep, parameters_);
  std::fill(parameters_ + keep, parameters_ + kParameterChars, u'\0');
  packetMode_ = packetMode;
  badHandles_.clear();
  badHandles_.reserve(kBadHandleReserve);
  values_.reserve(kBadHandleReserve);
  return 1;
}

void TIO::SetBadHandle(int32_t handle) {
  HMIDRV_TRACE(u"TIO::SetBadHandle()", 131, u"Handle (%d)", handle);
  badHandles_.push_back(handle);
}

int TIO::GetParameterString(char16_t* buffer, int32_t size) const {
  // The terminator counts, so "COM1" needs a size of 5.
  const int32_t needed = static_cast<int32_t>(std::u16string_view(parameters_).size()) + 1;
  if (buffer == nullptr || size < needed) {
    if (buffer != nullptr && size > 0) buffer[0] = u'\0';
    HMIDRV_TRACE(u"TIO::GetParameterString()", 129, u"FAILED - Buffer size required is %d; Buffer received is %d",
                 needed, size);
    return 0;
  }
  std::copy_n(parameters_, needed, buffer);
  return 1;
}

void TIO::QueueNumber(int32_t pointId, double value) {
  TQueuedValue entry;
  entry.pointId = pointId;
  entry.value = DriverValue::Number(value);
  entry.kind = kValueNumber;
  values_.push_back(entry);
}

void TIO::QueueText(int32_t pointId, const char16_t* text) {
  TQueuedValue entry;
  entry.pointId = pointId;
  entry.value = DriverValue::Text(text);
  entry.kind = kValueText;
  values_.push_back(entry);
}

}  // namespace hmidrv
