// The twelve alarm columns as the display's configuration words describe them, and the capacity of the
// working cells one row's texts are formatted into. Shared by the display object, the alarm texts and the
// display window.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hmi {

inline constexpr int kAlarmColumns = 12;
// Column words: bits 0-11 the width in characters, bit 15 the column is shown.
inline constexpr int32_t kAlarmColumnShown = 0x8000;
inline constexpr int32_t kAlarmColumnWidthMask = 0x0FFF;
// Capacity of the working cells: the date and time columns, every other column.
inline constexpr size_t kAlarmShortCellChars = 11;
inline constexpr size_t kAlarmLongCellChars = 199;

}  // namespace hmi
