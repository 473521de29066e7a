// Runs a program through the interpreter's direct loop (prepared code) or its reference loop (the plain
// opcode-table dispatch) and writes, after each scan, the scan's result and the value of every variable
// of the database (system variables included: #FaultCode, #FaultBlockId, #FaultBlockOffset, #FaultRung,
// #OverFlow, #Fault, ...), with each Bool's forced flag and each DInt's and DReal's changed flag (cleared
// after it is listed, so that each scan shows the stores it made). #ScanCount counts the scans from 1, so timers advance by #ScanTime each scan.
// Two traces of one program are equal when both loops computed the same.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace control {

struct DispatchTrace {
  std::string loadError;            // empty when the program loaded
  std::vector<std::string> scans;   // one line per scan
};

DispatchTrace TraceScans(const std::vector<uint8_t>& runFile, const std::vector<uint8_t>* ilImage, bool reference,
                         int scans);

}  // namespace control
