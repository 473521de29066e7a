// The main window's alarm printer and the alarm requests of the request server.
//
// The printer is made by the start-up step "create alarm printer" when Alarm.txt asks for printing, owned by the
// alarm module (which deletes it after the alarm groups) and becomes the alarm dispatch's printer (unless
// MainFrameServices hands other outputs). Its messages are message boxes logged as system errors; switching
// printing off writes 0 to "#AlarmPrinting" through the tag write path.
//
// The alarm definition list (hmi/alarms/alarm_definitions.h) is built by the start-up step "prepare tag
// alarm records" and freed by the program's clean-up.
//
// Messages (the request server sends them from its own thread; they run on the GUI thread):
//   WMR_ALARMCOUNT  0x4AE  -, -                     the number of alarm definitions, 0 before the list is built
//   WMR_ALARMCOPY   0x4AF  room n, record array     copies up to n definitions as 864-byte records; how many
//   WMR_ALARMQUERY  0x4B0  AlarmTransferRecord**,   the export: the alarm list's records since the request's
//                          AlarmQueryRequest*       tick (or the current ones) as a new array of 1848-byte
//                                                   records (new[]; the previous one, delete[]d first); their
//                                                   number, 0 when the array cannot be made
//   WMR_ALARMACKREC 0x4B1  AlarmTransferRecord*,    acknowledges the alarm the record names, from the request
//                          free flag                server (the operator field says so); 1, or 0 for a record
//                                                   that is null or names no alarm of a tag; with the flag set
//                                                   the record (new) is deleted in every case
// Every field of a client's record is checked before use: texts end within their fields, type 0..5, bit
// 0..31 for bit alarms, the tag id names a tag.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "hmi/alarms/alarm_printer.h"
#include "hmi/alarms/alarm_transfer.h"
#include "hmi/app/main_frame_module.h"

namespace hmi {

class CMainFrame;

class AlarmRequestModule : public FrameModule, public IAlarmPrinterHost {
 public:
  std::string_view ModuleName() const override { return "alarm requests"; }
  void RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map) override;

  // The start-up steps.
  void CreateAlarmPrinter(CMainFrame& frame);
  void BuildAlarmDefinitions(CMainFrame& frame);
  // The printer the step made (null: none, or gone with the alarm module).
  CAlarmPrinter* Printer(CMainFrame& frame) const;

  // ---- IAlarmPrinterHost.
  void ShowPrinterMessage(std::u16string_view text, std::u16string_view caption) override;
  void SetAlarmPrinting(int32_t on) override;

  // The handlers.
  int32_t OnAlarmQuery(CMainFrame& frame, AlarmTransferRecord** clientBuffer, AlarmQueryRequest* request);
  int32_t OnAlarmAckRecord(CMainFrame& frame, AlarmTransferRecord* record, bool freeRecord);


 private:
  CMainFrame* frame_ = nullptr;
};

}  // namespace hmi
