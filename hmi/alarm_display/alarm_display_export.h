// The XML export of an alarm display for the remote clients of the request server: one AD element with one
// AR element per row of the display's own list, within the room left in the reply, continued at the next
// poll where it was cut.
//
//   <AD n="NAME" g="GROUP" p="LIMIT" dc="yes"><AR Dat="..." Tim="..." ... COL="0" />...</AD>
//
// n is the display's name (at most 255 characters), g its group, p its priority limit. Each row gives the 12
// columns in display order, shown or not, each as an attribute named by the first three characters of the
// column's title (texts 6600-6611 of the catalogue, not translated): the cell's text (at most 255
// characters) for a shown column (bit 15 of its width word), else empty; then COL, the row's state class.
// When the rows do not all fit, dc says "no", the element ends after the last row that fitted and the
// registration remembers the next row. Every name and value is escaped as the history files' attributes are
// (EscapeXmlAttribute: '&', '<', '"' and also '>' and '\'' as entities).
//
// The registrations of the display names (one per client connection and alarm group, with a changed flag
// and the next row as its stored state) belong to the request server's XML requests; the export asks them
// through IAlarmDisplayRegistrations with the request being answered.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/alarms/alarm_display_registry.h"

namespace hmi {

class CAlarmDisplayWnd;

inline constexpr uint32_t kTextFirstAlarmColumnTitle = 6600;
inline constexpr size_t kAlarmExportTextLimit = 255;
// What the room must keep free after the head and after each row.
inline constexpr int32_t kAlarmExportReserve = 10;

// The attribute names of the 12 columns by column id: the first three characters (fewer for a shorter
// title) of texts 6600-6611.
std::vector<std::u16string> AlarmColumnAttributeNames();

// The export: appends the element to `out`. `request` is the client's request being answered; rows are
// exported only when its registration of the display is marked changed, from the row its state names on.
// Appends nothing when the head does not leave kAlarmExportReserve characters of `room`.
void ExportAlarmDisplayXml(const CAlarmDisplayWnd& display, std::u16string_view request, std::u16string& out,
                           int32_t room, IAlarmDisplayRegistrations& registrations);

}  // namespace hmi
