// One event of an OPC alarm server as the OPC client hands it to the main window: a flat record of texts in
// blocks of the task allocator (task_memory.h), so that it can cross from the client's thread in a posted
// message. The OPC client builds one per event notification, copies the array with
// OpcAlarmEvent::CopyForMessage and posts WMR_ALARMIDS (wParam: the number of events, lParam: an array of
// task-allocator event pointers); the main window's handler writes each event to the alarm history and frees
// the events and the array with OpcAlarmEvent::Free and TaskMemFree, whatever it did with them.
//
// The record stays inside the process: its fields keep their order, with native pointers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hmi::io {

// The state bits of an event's new state: enabled, active, acknowledged.
inline constexpr int32_t kOpcConditionEnabled = 0x1;
inline constexpr int32_t kOpcConditionActive = 0x2;
inline constexpr int32_t kOpcConditionAcknowledged = 0x4;
// What the OPC client puts into every event.
inline constexpr int32_t kOpcAlarmSeverity = 500;
inline constexpr std::u16string_view kOpcAlarmKind = u"OPC";

struct OpcAlarmEvent {
  uint8_t time[8];        // the event's 64-bit file time (100 ns since 1601, UTC), bytes as the server gave them
  int32_t reserved1;      // 0
  int32_t acknowledged;   // non-zero when the condition is acknowledged
  char16_t* condition;    // condition name, "." and the sub-condition name when there is one
  char16_t* state;        // OpcAlarmStateText of the new state
  int32_t severity;       // kOpcAlarmSeverity
  char16_t* kind;         // kOpcAlarmKind
  int32_t value;          // 0
  int32_t reserved2;      // 0
  char16_t* source;       // the event's source
  char16_t* server;       // a name of the client connection that delivered it
  char16_t* actor;        // the operator of the event
  char16_t* comment;      // empty
  char16_t* message;      // the event message
  // Every text may be null.

  // The event time as a 64-bit file time.
  uint64_t FileTime() const;
  void SetFileTime(uint64_t fileTime);

  // A copy in task-allocator blocks: the record zero-filled, then the time bytes and the integer fields, and
  // a copy of every text that is present (absent ones stay null). Null when memory is exhausted (nothing is
  // left allocated then).
  static OpcAlarmEvent* CopyForMessage(const OpcAlarmEvent& event);
  // Frees each present text, then the record, and nulls the caller's pointer; nothing for a null pointer or
  // a null event.
  static void Free(OpcAlarmEvent** event);
};

// "ENA", "ACK" and "ACT" for the enabled, acknowledged and active bits that are set, in that order, joined
// by " | "; empty when none is set.
std::u16string OpcAlarmStateText(int32_t newState);
// The condition text: the condition name, followed by "." and the sub-condition name when there is one.
std::u16string OpcAlarmConditionText(std::u16string_view condition, std::u16string_view subCondition);

}  // namespace hmi::io
