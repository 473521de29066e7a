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
// The registrations (one per client connection, alarm group handle and display name, with a changed flag
// and a start row) belong to the request server; IAlarmDisplayRegistrations is what the export needs of
// them. CAlarmDisplayRegistrationTable is a plain table of them (the request server's stand-in and the
// tests').
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hmi {

class CAlarmDisplayRegistry;
class CAlarmDisplayWnd;

inline constexpr uint32_t kTextFirstAlarmColumnTitle = 6600;
inline constexpr size_t kAlarmExportTextLimit = 255;
// What the room must keep free after the head and after each row.
inline constexpr int32_t kAlarmExportReserve = 10;

struct AlarmDisplayRegistration {
  int32_t connectionHandle = 0;
  int32_t alarmGroupHandle = 0;
  std::u16string displayName;
  int32_t changed = 1;
  int32_t startRow = 0;
};

class IAlarmDisplayRegistrations {
 public:
  virtual ~IAlarmDisplayRegistrations() = default;
  // The registration of the display name (without regard to case) under the connection and alarm group;
  // null when there is none.
  virtual AlarmDisplayRegistration* FindRegistration(int32_t connectionHandle, int32_t alarmGroupHandle,
                                                     std::u16string_view displayName) = 0;
};

class CAlarmDisplayRegistrationTable : public IAlarmDisplayRegistrations {
 public:
  AlarmDisplayRegistration& Register(int32_t connectionHandle, int32_t alarmGroupHandle, std::u16string_view name);
  AlarmDisplayRegistration* FindRegistration(int32_t connectionHandle, int32_t alarmGroupHandle,
                                             std::u16string_view displayName) override;
  // Sets the changed flag of every registration of the name.
  void MarkChanged(std::u16string_view displayName);
  // Drops every registration of the name (the display went away).
  void Drop(std::u16string_view displayName);
  const std::vector<AlarmDisplayRegistration>& Entries() const { return entries_; }

 private:
  std::vector<AlarmDisplayRegistration> entries_;
};

// The attribute names of the 12 columns by column id: the first three characters (fewer for a shorter
// title) of texts 6600-6611.
std::vector<std::u16string> AlarmColumnAttributeNames();

// The export: appends the element to `out`. `request` carries the connectionHandle and alarmGroupHandle
// attributes of the client's request; rows are exported only when the registration found through them is
// marked changed. Appends nothing when the head does not leave kAlarmExportReserve characters of `room`.
void ExportAlarmDisplayXml(const CAlarmDisplayWnd& display, std::u16string_view request, std::u16string& out,
                           int32_t room, IAlarmDisplayRegistrations& registrations);

// The request server's poll of one registration: a missing display answers <AD n="NAME" exist="false"/>;
// a changed one is exported, and a complete element (dc "yes") clears the changed flag and the start row.
// An unchanged registration adds nothing. Returns what was appended.
std::u16string PollAlarmDisplayRegistration(const CAlarmDisplayRegistry& displays, AlarmDisplayRegistration& registration,
                                            int32_t room, IAlarmDisplayRegistrations& registrations);

}  // namespace hmi
