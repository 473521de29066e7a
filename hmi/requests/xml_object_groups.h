// What the XML requests' alarm-display and combo-box groups, alarm commands and log-on need beside the tags.
//
// A client registers screen objects by name (alarm displays in alarm groups, list and combo boxes in
// combo-box groups of its connection) and polls them: each poll carries the XML description of every object
// that changed, as the object writes it, or <AD n="NAME" exist="false"/> (<CD .../>) while it is not on an
// open panel. While an object writes its description it asks the registry, with the request being answered,
// whether it changed for that client group and where it stopped last time (its stored state); that is
// IAlarmDisplayRegistrations (hmi/alarms) for the alarm displays and IComboBoxXmlServices for the boxes, both
// answered by XmlRequestHandler, which holds the registrations.
//
// The log-on check is rate-limited per user name (XmlLogOnLimiter): after kLogOnFreeFailures failed checks
// in a row the name is locked for kLogOnFirstLockSeconds, and each failure after a lock has ended doubles
// the next lock up to kLogOnLongestLockSeconds; while locked the answer is "not confirmed" without a check.
// A confirmed check clears the name's count. Passwords are never kept or logged.
//
// GUI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/alarms/alarm_display_registry.h"  // IAlarmDisplayRegistrations

namespace hmi {

// The main window's screen objects, alarm groups, alarm commands and users as the XML requests see them.
class IXmlScreenObjects {
 public:
  virtual ~IXmlScreenObjects() = default;
  // Whether an alarm display (a list or combo box) of that name is on an open panel.
  virtual bool AlarmDisplayExists(std::u16string_view name) = 0;
  virtual bool ComboBoxExists(std::u16string_view name) = 0;
  // Appends the object's description for `request` in at most `room` characters (nothing when not even its
  // opening tag fits); the object asks the registry with `request`.
  virtual void WriteAlarmDisplay(std::u16string_view name, std::u16string_view request, std::u16string& out,
                                 size_t room) = 0;
  virtual void WriteComboBox(std::u16string_view name, std::u16string_view request, std::u16string& out,
                             size_t room) = 0;
  // The names of the alarm groups of the alarm-group tree, in their order.
  virtual std::vector<std::u16string> AlarmGroupNames() = 0;
  // Posts an alarm command to the alarm displays (116 clear, 117 acknowledge) with "name,index[,message]".
  virtual void PostAlarmCommand(int32_t code, std::u16string_view text) = 0;
  // The user check: true when the account exists and the password matches; its level into `level`.
  virtual bool CheckUser(std::u16string_view name, std::u16string_view password, int32_t* level) = 0;
  // A line of the program's log.
  virtual void Log(std::u16string_view line) = 0;
};

// The objects one alarm or combo-box group holds. A register that would add one more fails like one
// that lacks an element (answer false, handle 0, the group dropped) and names the object in its error
// text; a name the group holds already adds nothing.
inline constexpr size_t kXmlObjectGroupItems = 256;

// Error texts of the object registrations.
inline constexpr uint32_t kTextObjectNameMissing = 32781;
inline constexpr uint32_t kTextObjectElementMissing = 32782;

// The display commands that clearAlarm and ackAlarm post.
inline constexpr int32_t kXmlClearAlarmCommand = 116;
inline constexpr int32_t kXmlAckAlarmCommand = 117;

inline constexpr int32_t kLogOnFreeFailures = 5;
inline constexpr int64_t kLogOnFirstLockSeconds = 30;
inline constexpr int64_t kLogOnLongestLockSeconds = 900;
// Names followed at once; beyond them the oldest unlocked name is forgotten, and a new name is refused while
// every followed name is locked.
inline constexpr size_t kLogOnFollowedNames = 256;

class XmlLogOnLimiter {
 public:
  // Whether a check of the name may run now (monotonic nanoseconds).
  bool MayCheck(std::u16string_view name, uint64_t nowNs);
  // The outcome of a check that ran; answers the lock that a failure started in seconds (0: none).
  int64_t Record(std::u16string_view name, bool confirmed, uint64_t nowNs);

 private:
  struct Entry {
    std::u16string name;  // folded to lower case
    int32_t failures = 0;
    int64_t nextLockSeconds = kLogOnFirstLockSeconds;
    uint64_t lockedUntilNs = 0;
    uint64_t lastNs = 0;
  };
  Entry* Find(std::u16string_view folded);
  std::vector<Entry> entries_;
};

}  // namespace hmi
