// The fault tables of Modara stations, shown to the control program through variables it declares by
// fixed names: "WQPFaultAddress" (String: the station's IP address or node number), "WQPFaultTable" (DInt
// array: its 32 fault entries, -1 in every element while nothing valid is shown), "WQPFaultClear" and
// "WQPFaultRefresh" (Bool requests that the driver resets when done) and "MQDFaultText" (String: the text
// of entry 0). A program that declares none of them gets no fault-table work at all.
//
// For a station on Modbus/TCP the table is read from its registers 0x0400 to 0x043F and cleared by writing
// 0 to register 0x0400; both requests ride the station's next read or write cycle and are completed at
// the end of that scan's WriteIO.
//
// A station on EGD reports one fault at a time in its status bytes; the driver keeps the reports in the
// node's fault history (egd_node.h), and the table shows that history, newest first. A clear asks the
// station with bit 7 of the control byte and empties the history once the datagram carrying it went
// out; the next scan shows the table again. Independently, the DInt array "MQDAllFaultTables" follows the
// histories of all EGD Modara stations every scan: elements nodeNumber x 32 + 0..31.
#pragma once

#include <cstdint>

#include "iodrivers/wqpedit/mbtcp_node.h"

namespace wqp {

// The text of a fault word is FormatFaultText (egd_node.h), from the driver's resource file.

class FaultTables {
 public:
  FaultTables();
  // Finds the variables and builds the requests and the items of `faultProgram` (before it is compiled).
  void Bind(PumpedDriver& driver, RtCopyBuilder* faultProgram);
  // The first step of every ReadIO: reads the requests and queues the station's read or clear.
  void Pass(PumpedDriver& driver);
  // After the write cycle: takes the queued request off its station and shows what it gave.
  void CompleteModbus(PumpedDriver& driver);
  // After the EGD send pass: a clear that went out ends, and the next scan shows the table again.
  void CompleteEgd(PumpedDriver& driver);
  // Finds the elements of "MQDAllFaultTables" of each EGD Modara station (at Initialize).
  void BindAllTables(PumpedDriver& driver);
  // The EGD input pass: every EGD Modara station's history into its elements of "MQDAllFaultTables".
  void WriteAllTables(PumpedDriver& driver);

  uint32_t clearRequested = 0, refreshRequested = 0, addressChanged = 0, refreshAfterClear = 0;
  char16_t faultAddress[16] = {};
  ModbusRequest faultReadRequest{kLongBuffer, kLongBuffer};
  ModbusRequest faultClearRequest{kLongBuffer, kLongBuffer};
  int32_t faultData[32];
  uint32_t tableEnabled = 0, clearEnabled = 0, refreshEnabled = 0;
  int32_t pendingClearNode = -1, pendingReadNode = -1, pendingEgdClearNode = -1;
  RtVariable* faultAddressVariable = nullptr;
  RtVariable* faultClearVariable = nullptr;
  RtVariable* faultRefreshVariable = nullptr;
  RtVariable* faultTextVariable = nullptr;

 private:
  void ShowInvalid();
  void WriteFaultText();
  void WriteBool(RtVariable* variable, int32_t value);
  void WriteText(RtVariable* variable, const char16_t* text);
  RtCopyBuilder* program_ = nullptr;
};

}  // namespace wqp
