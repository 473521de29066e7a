/*
 * Deep-copies an alarm event into task-allocator blocks, releases such a copy, and builds the
 * state and condition texts. One table of member pointers drives both the copying and the freeing,
 * so a text field left out of it would be neither copied nor freed. Releasing also serves as the
 * way out of a copy that runs out of memory halfway.
 */
#include "hmi/io/opc_alarm_event.h"

#include <cstring>

#include "hmi/io/task_memory.h"

namespace hmi::io {
namespace {

// The text fields in record order.
char16_t* OpcAlarmEvent::*const kTextFields[] = {
    &OpcAlarmEvent::condition, &OpcAlarmEvent::state,  &OpcAlarmEvent::kind,    &OpcAlarmEvent::source,
    &OpcAlarmEvent::server,    &OpcAlarmEvent::actor,  &OpcAlarmEvent::comment, &OpcAlarmEvent::message,
};

size_t TextLength(const char16_t* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

}  // namespace

uint64_t OpcAlarmEvent::FileTime() const {
  uint64_t value = 0;
  // The time is a byte array, so it is copied rather than read through a cast pointer, which would
  // break the alignment and aliasing rules.
  std::memcpy(&value, time, sizeof value);
  return value;
}

void OpcAlarmEvent::SetFileTime(uint64_t fileTime) { std::memcpy(time, &fileTime, sizeof time); }

OpcAlarmEvent* OpcAlarmEvent::CopyForMessage(const OpcAlarmEvent& event) {
  auto* copy = static_cast<OpcAlarmEvent*>(TaskMemAlloc(sizeof(OpcAlarmEvent)));
  if (copy == nullptr) return nullptr;
  // Texts not copied yet must be null, because Free may run on a half-filled record.
  std::memset(copy, 0, sizeof(OpcAlarmEvent));
  std::memcpy(copy->time, event.time, sizeof copy->time);
  copy->reserved1 = event.reserved1;
  copy->acknowledged = event.acknowledged;
  copy->severity = event.severity;
  copy->value = event.value;
  copy->reserved2 = event.reserved2;
  for (char16_t* OpcAlarmEvent::*field : kTextFields) {
    const char16_t* text = event.*field;
    if (text == nullptr) continue;
    copy->*field = TaskMemDupText(std::u16string_view(text, TextLength(text)));
    // If the fourth text fails, Free releases the three before it together with the record.
    if (copy->*field == nullptr) {
      Free(&copy);
      return nullptr;
    }
  }
  return copy;
}

void OpcAlarmEvent::Free(OpcAlarmEvent** event) {
  if (event == nullptr || *event == nullptr) return;
  for (char16_t* OpcAlarmEvent::*field : kTextFields) TaskMemFree((*event)->*field);
  TaskMemFree(*event);
  *event = nullptr;
}

std::u16string OpcAlarmStateText(int32_t newState) {
  std::u16string text;
  const auto add = [&text](std::u16string_view word) {
    if (!text.empty()) text += u" | ";
    text += word;
  };
  // The order of the tests sets the order of the words, not the bit values: 0x6 gives "ACK | ACT".
  if ((newState & kOpcConditionEnabled) != 0) add(u"ENA");
  if ((newState & kOpcConditionAcknowledged) != 0) add(u"ACK");
  if ((newState & kOpcConditionActive) != 0) add(u"ACT");
  return text;
}

std::u16string OpcAlarmConditionText(std::u16string_view condition, std::u16string_view subCondition) {
  std::u16string text(condition);
  if (!subCondition.empty()) {
    text += u'.';
    text += subCondition;
  }
  return text;
}

}  // namespace hmi::io
