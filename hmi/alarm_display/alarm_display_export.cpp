#include "hmi/alarm_display/alarm_display_export.h"

#include <algorithm>
#include <cstdlib>

#include "hmi/alarms/alarm_display_registry.h"
#include "hmi/alarms/alarm_history_writer.h"  // EscapeXmlAttribute
#include "hmi/alarm_display/alarm_display_window.h"
#include "hmi/base/string_table.h"
#include "hmi/base/text_compare.h"
#include "hmi/objects/alarm_display_object.h"
#include "hmi/objects/owner_draw_list.h"

namespace hmi {
namespace {

constexpr int32_t kShownBit = 0x8000;

// The integer of attribute `name` in the request text (name="123" or name='123'); 0 when it has none.
int32_t RequestAttribute(std::u16string_view request, std::u16string_view name) {
  for (size_t at = request.find(name); at != std::u16string_view::npos; at = request.find(name, at + 1)) {
    // A whole attribute name: not the tail of a longer one.
    if (at > 0) {
      const char16_t before = request[at - 1];
      if (before != u' ' && before != u'\t' && before != u'\r' && before != u'\n') continue;
    }
    size_t i = at + name.size();
    while (i < request.size() && (request[i] == u' ' || request[i] == u'\t')) ++i;
    if (i >= request.size() || request[i] != u'=') continue;
    ++i;
    while (i < request.size() && (request[i] == u' ' || request[i] == u'\t')) ++i;
    if (i >= request.size() || (request[i] != u'"' && request[i] != u'\'')) continue;
    const char16_t quote = request[i++];
    std::string digits;
    for (; i < request.size() && request[i] != quote && digits.size() < 12; ++i) {
      const char16_t c = request[i];
      if (!((c >= u'0' && c <= u'9') || (digits.empty() && c == u'-'))) return 0;
      digits.push_back(static_cast<char>(c));
    }
    const long long value = digits.empty() ? 0 : std::strtoll(digits.c_str(), nullptr, 10);
    return value < INT32_MIN || value > INT32_MAX ? 0 : static_cast<int32_t>(value);
  }
  return 0;
}

std::u16string Cut(std::u16string text) {
  if (text.size() > kAlarmExportTextLimit) text.resize(kAlarmExportTextLimit);
  return text;
}

std::u16string Number(int32_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Registrations

AlarmDisplayRegistration& CAlarmDisplayRegistrationTable::Register(int32_t connectionHandle, int32_t alarmGroupHandle,
                                                                   std::u16string_view name) {
  if (AlarmDisplayRegistration* existing = FindRegistration(connectionHandle, alarmGroupHandle, name)) return *existing;
  entries_.push_back(AlarmDisplayRegistration{connectionHandle, alarmGroupHandle, std::u16string(name)});
  return entries_.back();
}

AlarmDisplayRegistration* CAlarmDisplayRegistrationTable::FindRegistration(int32_t connectionHandle,
                                                                           int32_t alarmGroupHandle,
                                                                           std::u16string_view displayName) {
  for (AlarmDisplayRegistration& r : entries_) {
    if (r.connectionHandle == connectionHandle && r.alarmGroupHandle == alarmGroupHandle &&
        EqualNoCase(r.displayName, displayName))
      return &r;
  }
  return nullptr;
}

void CAlarmDisplayRegistrationTable::MarkChanged(std::u16string_view displayName) {
  for (AlarmDisplayRegistration& r : entries_)
    if (EqualNoCase(r.displayName, displayName)) r.changed = 1;
}

void CAlarmDisplayRegistrationTable::Drop(std::u16string_view displayName) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [&](const AlarmDisplayRegistration& r) { return EqualNoCase(r.displayName, displayName); }),
                 entries_.end());
}

// ---------------------------------------------------------------------------------------------------
// The element

std::vector<std::u16string> AlarmColumnAttributeNames() {
  std::vector<std::u16string> names;
  for (uint32_t column = 0; column < static_cast<uint32_t>(kAlarmColumns); ++column) {
    std::u16string title = CStringTable::Get(kTextFirstAlarmColumnTitle + column);
    if (title.size() > 3) title.resize(3);
    names.push_back(std::move(title));
  }
  return names;
}

void ExportAlarmDisplayXml(const CAlarmDisplayWnd& display, std::u16string_view request, std::u16string& out,
                           int32_t room, IAlarmDisplayRegistrations& registrations) {
  const CAlarmDisplayConfig& config = display.Config();
  const std::u16string name = Cut(config.Window.name);
  const std::u16string noMore = u"dc=\"no\"";
  std::u16string head = u"<AD n=\"" + EscapeXmlAttribute(name) + u"\" g=\"" + EscapeXmlAttribute(config.GroupName) +
                        u"\" p=\"" + Number(config.PriorityLimit) + u"\" ";
  const size_t dcAt = head.size();
  head += u"dc=\"yes\">";
  if (static_cast<int64_t>(head.size()) >= static_cast<int64_t>(room) - kAlarmExportReserve) return;
  int64_t left = static_cast<int64_t>(room) - static_cast<int64_t>(head.size());

  std::u16string rows;
  bool complete = true;
  AlarmDisplayRegistration* registration =
      registrations.FindRegistration(RequestAttribute(request, u"connectionHandle"),
                                     RequestAttribute(request, u"alarmGroupHandle"), name);
  COwnerDrawListCtrl* list = display.List();
  if (registration != nullptr && registration->changed != 0 && list != nullptr) {
    const std::vector<std::u16string> attributes = AlarmColumnAttributeNames();
    const int32_t* order = display.ColumnOrder();
    const int32_t count = list->GetRowCount();
    for (int32_t row = std::max<int32_t>(registration->startRow, 0); row < count; ++row) {
      std::u16string element = u"<AR ";
      int shown = 0;
      for (int i = 0; i < kAlarmColumns; ++i) {
        const int32_t column = order[i];
        std::u16string value;
        if ((config.ColumnWidth[static_cast<size_t>(column)] & kShownBit) != 0) value = Cut(list->GetCellText(row, shown++));
        element += EscapeXmlAttribute(attributes[static_cast<size_t>(column)]) + u"=\"" + EscapeXmlAttribute(value) +
                   u"\" ";
      }
      const AlarmRowData* data = display.RowData(row);
      element += u"COL=\"" + Number(data ? data->stateClass : 0) + u"\" />";
      if (static_cast<int64_t>(element.size()) < left - kAlarmExportReserve) {
        rows += element;
        left -= static_cast<int64_t>(element.size());
        continue;
      }
      registration->startRow = row;
      complete = false;
      break;
    }
  }
  if (!complete) head = head.substr(0, dcAt) + noMore + head.substr(dcAt + std::u16string_view(u"dc=\"yes\"").size());
  out += head;
  out += rows;
  out += u"</AD>";
}

std::u16string PollAlarmDisplayRegistration(const CAlarmDisplayRegistry& displays, AlarmDisplayRegistration& registration,
                                            int32_t room, IAlarmDisplayRegistrations& registrations) {
  std::u16string out;
  auto* display = dynamic_cast<CAlarmDisplayWnd*>(displays.FindAlarmDisplay(registration.displayName));
  if (display == nullptr) {
    out = u"<AD n=\"" + EscapeXmlAttribute(Cut(registration.displayName)) + u"\" exist=\"false\"/>";
    return out;
  }
  if (registration.changed == 0) return out;
  const std::u16string request = u"<getAlarmGroupChanges connectionHandle=\"" + Number(registration.connectionHandle) +
                                 u"\" alarmGroupHandle=\"" + Number(registration.alarmGroupHandle) + u"\"/>";
  ExportAlarmDisplayXml(*display, request, out, room, registrations);
  if (out.find(u"dc=\"yes\"") != std::u16string::npos && out.rfind(u"<AD ", 0) == 0) {
    registration.changed = 0;
    registration.startRow = 0;
  }
  return out;
}

}  // namespace hmi
