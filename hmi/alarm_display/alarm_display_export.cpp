/*
 * Turns an alarm display's list into one XML element that fits the room of a reply. WriteXml
 * clamps the room and passes on to ExportAlarmDisplayXml, which builds the head first and then
 * charges each row against what is left. Head and rows stay in separate strings until the end,
 * because only the row loop shows whether the head must say that more follows. The registration
 * gives the first row and takes the row to resume at, so it carries the progress between calls.
 */
#include "hmi/alarm_display/alarm_display_export.h"

#include <algorithm>
#include <cstdlib>

#include "hmi/alarms/alarm_display_registry.h"
#include "hmi/alarms/alarm_history_writer.h"  // EscapeXmlAttribute
#include "hmi/alarm_display/alarm_display_window.h"
#include "hmi/base/string_table.h"
#include "hmi/objects/alarm_display_object.h"
#include "hmi/objects/owner_draw_list.h"

namespace hmi {
namespace {

constexpr int32_t kShownBit = 0x8000;

// Applied before escaping, so the limit counts raw characters and no entity is cut in half.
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
  // With a head of 60 characters a room of 70 is refused and 71 accepted. The reserve of 10 covers
  // the 5 characters of the closing tag.
  if (static_cast<int64_t>(head.size()) >= static_cast<int64_t>(room) - kAlarmExportReserve) return;
  int64_t left = static_cast<int64_t>(room) - static_cast<int64_t>(head.size());

  std::u16string rows;
  bool complete = true;
  const std::u16string& registered = config.Window.name;
  COwnerDrawListCtrl* list = display.List();
  // If the registration is unchanged or there is no list, the element still goes out, without rows
  // and with dc="yes".
  if (registrations.IsAlarmDisplayChanged(request, registered) && list != nullptr) {
    const std::vector<std::u16string> attributes = AlarmColumnAttributeNames();
    const int32_t* order = display.ColumnOrder();
    const int32_t count = list->GetRowCount();
    for (int32_t row = std::max<int32_t>(registrations.GetAlarmDisplayState(request, registered), 0); row < count;
         ++row) {
      std::u16string element = u"<AR ";
      int shown = 0;
      for (int i = 0; i < kAlarmColumns; ++i) {
        const int32_t column = order[i];
        std::u16string value;
        // The list's cells count only shown columns, so `shown` advances only here. With the
        // second of three columns hidden, cells 0 and 1 go to the first and third, and the second
        // stays empty.
        if ((config.ColumnWidth[static_cast<size_t>(column)] & kShownBit) != 0) value = Cut(list->GetCellText(row, shown++));
        element += EscapeXmlAttribute(attributes[static_cast<size_t>(column)]) + u"=\"" + EscapeXmlAttribute(value) +
                   u"\" ";
      }
      const AlarmRowData* data = display.RowData(row);
      element += u"COL=\"" + Number(data ? data->stateClass : 0) + u"\" />";
      // With 200 left, an element of 189 characters fits and leaves 11; one of 190 does not.
      if (static_cast<int64_t>(element.size()) < left - kAlarmExportReserve) {
        rows += element;
        left -= static_cast<int64_t>(element.size());
        continue;
      }
      // The row that did not fit is stored, so the next export begins with it.
      registrations.SetAlarmDisplayState(request, registered, row);
      complete = false;
      break;
    }
  }
  if (!complete) head = head.substr(0, dcAt) + noMore + head.substr(dcAt + std::u16string_view(u"dc=\"yes\"").size());
  out += head;
  out += rows;
  out += u"</AD>";
}

void CAlarmDisplayWnd::WriteXml(std::u16string_view request, std::u16string& out, size_t room,
                                IAlarmDisplayRegistrations& registrations) const {
  // Limited before the cast, since a larger size would not fit the signed 32-bit room.
  ExportAlarmDisplayXml(*this, request, out, static_cast<int32_t>(std::min<size_t>(room, INT32_MAX)), registrations);
}

}  // namespace hmi
