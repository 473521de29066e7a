// The alarm-display and combo-box groups of the XML connections, the alarm commands and the log-on check.
#include "hmi/requests/xml_object_groups.h"

#include <algorithm>

#include "hmi/alarms/alarm_history_writer.h"  // EscapeXmlAttribute
#include "hmi/requests/xml_requests.h"
#include "hmi/requests/xml_text.h"
#include "platform/time/clock.h"

namespace hmi {

using xml_text::Decimal;

namespace {

// Lets XML clients follow alarm displays and combo boxes by polling, and handles the alarm
// commands and log-on checks. Registration puts named items into a group of a connection; the
// objects' side marks items changed or drops them in every group that holds the name. A poll runs
// ReportItem over its group, which has objects_ write each changed item and clears the mark once
// the text is declared complete. During that write reporting_ points at the item, so the object's
// questions about its own mark and state reach it directly. A log-on asks the limiter's MayCheck
// before the user check and hands the result to Record.
constexpr size_t kObjectNameChars = 1024;
constexpr size_t kAlarmFieldChars = 256;
constexpr size_t kLogOnFieldChars = 256;
constexpr uint64_t kNsPerSecond = 1'000'000'000ull;

// Folds A to Z only; other letters keep their case. The limiter looks names up in this form, so
// "Admin" and "ADMIN" share one failure count.
std::u16string Folded(std::u16string_view name) {
  std::u16string folded(name);
  for (char16_t& c : folded) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return folded;
}

// A name from a request as a log shows it: at most 64 characters, control characters as '?'.
std::u16string LoggedName(std::u16string_view name) {
  std::u16string shown(name.substr(0, 64));
  for (char16_t& c : shown) {
    // A line break inside a name would otherwise split the log entry in two.
    if (c < 0x20 || c == 0x7F) c = u'?';
  }
  return shown;
}

// The attribute names and elements of the two kinds.
struct KindWords {
  // Words() fills these fields by position, so a new or moved field has to change in both of its
  // lists as well.
  const char16_t* count;         // AlmNum, CmbNum
  const char16_t* groupHandle;   // alarmGroupHandle, comboBoxGroupHandle
  const char16_t* element;       // alm, cmb
  const char16_t* missing;       // AD, CD
  const char16_t* group;         // "alarm group", "combo-box group"
  const char16_t* objects;       // "alarm displays", "combo boxes"
};

}  // namespace

// ---- The log-on limiter ---------------------------------------------------------------------------------

XmlLogOnLimiter::Entry* XmlLogOnLimiter::Find(std::u16string_view folded) {
  // Expects a name that Folded() has already treated. The pointer leads into entries_ and is void
  // after the next insertion or erasure.
  for (Entry& e : entries_) {
    if (e.name == folded) return &e;
  }
  return nullptr;
}

// Changes nothing; only Record does. A followed name may be checked from the very nanosecond its
// lock ends. When the table is full of locked names, a new name is refused, because its failures
// could not be counted.
bool XmlLogOnLimiter::MayCheck(std::u16string_view name, uint64_t nowNs) {
  const std::u16string folded = Folded(name);
  if (Entry* e = Find(folded)) return nowNs >= e->lockedUntilNs;
  if (entries_.size() < kLogOnFollowedNames) return true;
  // A new name needs a place: there is one while some followed name is not locked.
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return nowNs >= e.lockedUntilNs; });
}

// Returns the seconds of a lock set by this call, or 0 when none was set. Pass the same time as to
// MayCheck: an unlocked entry found there is then still unlocked when a place has to be freed
// here.
int64_t XmlLogOnLimiter::Record(std::u16string_view name, bool confirmed, uint64_t nowNs) {
  const std::u16string folded = Folded(name);
  Entry* e = Find(folded);
  if (confirmed) {
    // Success forgets the whole entry, so a later failure starts again from a count of one and the
    // first lock length. The pointer difference is the index, as the vector is contiguous.
    if (e != nullptr) entries_.erase(entries_.begin() + (e - entries_.data()));
    return 0;
  }
  if (e == nullptr) {
    if (entries_.size() >= kLogOnFollowedNames) {
      // The unlocked name seen longest ago goes.
      auto oldest = entries_.end();
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        // Locked entries are passed over, since dropping one would end its lock early.
        if (nowNs >= it->lockedUntilNs && (oldest == entries_.end() || it->lastNs < oldest->lastNs)) oldest = it;
      }
      if (oldest == entries_.end()) return 0;
      entries_.erase(oldest);
    }
    entries_.push_back(Entry{folded});
    // Taken after the insertion, which may move the entries.
    e = &entries_.back();
  }
  e->lastNs = nowNs;
  // The count is not reset when a lock is set. Failures one to four return here, the fifth locks,
  // and the sixth, possible only after that lock ended, locks again at once.
  if (++e->failures < kLogOnFreeFailures) return 0;
  // The fifth failure in a row locks the name; each failure after a lock ended locks it again, twice as long.
  const int64_t lock = e->nextLockSeconds;
  e->lockedUntilNs = nowNs + static_cast<uint64_t>(lock) * kNsPerSecond;
  // With a first lock of s seconds the following ones last 2s, 4s and so on, until the longest
  // allowed length is reached and kept.
  e->nextLockSeconds = std::min(lock * 2, kLogOnLongestLockSeconds);
  return lock;
}

// ---- Registrations --------------------------------------------------------------------------------------

namespace {

KindWords Words(bool alarm) {
  if (alarm)
    return {u"AlmNum", u"alarmGroupHandle", u"alm", u"AD", u"alarm group", u"alarm displays"};
  return {u"CmbNum", u"comboBoxGroupHandle", u"cmb", u"CD", u"combo-box group", u"combo boxes"};
}

}  // namespace

bool XmlRequestHandler::ObjectExists(GroupKind kind, std::u16string_view name) {
  return kind == GroupKind::kAlarmDisplays ? objects_.AlarmDisplayExists(name) : objects_.ComboBoxExists(name);
}

void XmlRequestHandler::RegisterObjectGroup(std::u16string_view request, uint32_t connectionId, GroupKind kind,
                                            std::u16string& reply) {
  // Adds the named objects to the group the request's handle points to, or to a new group when the
  // handle is absent or finds none of this kind. Names are read until `count` is reached or the
  // first error; items added before an error are not taken back here.
  const KindWords words = Words(kind == GroupKind::kAlarmDisplays);
  // A missing count becomes 0, and like a negative one it skips the loop.
  const int32_t count = XmlNumber(request, 0, words.count).value_or(0);
  const auto connectionHandle = static_cast<uint32_t>(XmlNumber(request, 0, u"connectionHandle").value_or(0));
  Connection* connection = FindOrMakeConnection(connectionHandle, connectionId);
  Group* group = nullptr;
  // Owns a new group until FinishRegistration takes it over; it stays empty when the group already
  // belongs to the connection. `group` points at the right one in both cases.
  std::unique_ptr<Group> fresh;
  if (auto handle = XmlNumber(request, 0, words.groupHandle))
    group = FindGroup(*connection, static_cast<uint32_t>(*handle), kind);
  if (group == nullptr) {
    fresh = std::make_unique<Group>();
    fresh->kind = kind;
    group = fresh.get();
  }
  std::u16string error;
  size_t at = 0;
  for (int32_t i = 0; i < count; ++i) {
    at = XmlFindElement(request, words.element, at);
    if (at == std::u16string_view::npos) {
      error = tags_.Text(kTextObjectElementMissing);
      break;
    }
    const auto name = XmlAttribute(request, at, u"n", kObjectNameChars);
    if (!name) {
      error = xml_text::WithName(tags_.Text(kTextObjectNameMissing), u"");
      break;
    }
    // Moves past the start of this element so that the next search cannot find it again. It has to
    // follow the attribute lookup, which uses the old position, and precede the `continue` for
    // names already held.
    ++at;
    // A name the group holds already keeps its one entry.
    if (std::any_of(group->items.begin(), group->items.end(), [&](const auto& item) { return item->name == *name; }))
      continue;
    // Tested after the duplicate check, so a full group still accepts a request that repeats names
    // it holds.
    if (group->items.size() >= kXmlObjectGroupItems) {
      error = u"The " + std::u16string(words.group) + u" holds " + Decimal(kXmlObjectGroupItems) + u" " +
              words.objects + u", the most it can: " + LoggedName(*name) + u" is not registered";
      break;
    }
    // Binding never fails: an object that is not there yet is reported missing until it is.
    auto item = std::make_unique<ObjectItem>();
    item->name = *name;
    // An object that exists starts as changed, so the first poll describes it without waiting for
    // a change.
    if (ObjectExists(kind, item->name)) {
      item->bound = true;
      item->exists = 1;
      item->changed = 1;
    }
    // Items are held by pointer, so their addresses stay valid while the vector grows; reporting_
    // and FindItem rely on that.
    group->items.push_back(std::move(item));
  }
  reply = FinishRegistration(*connection, group, std::move(fresh), error, words.groupHandle);
}

void XmlRequestHandler::UnregisterObjectGroup(std::u16string_view request, uint32_t connectionId, GroupKind kind,
                                              std::u16string& reply) {
  // The alarm groups' command names the group by groupHandle, the combo-box groups' by comboBoxGroupHandle.
  const auto connectionHandle = XmlNumber(request, 0, u"connectionHandle");
  const auto groupHandle =
      XmlNumber(request, 0, kind == GroupKind::kAlarmDisplays ? u"groupHandle" : u"comboBoxGroupHandle");
  if (connectionHandle && groupHandle) {
    if (Connection* c = FindConnection(static_cast<uint32_t>(*connectionHandle), connectionId)) {
      // RemoveGroup gets no kind, so the lookup by kind comes first; otherwise a combo-box command
      // carrying an alarm group's handle could remove that group.
      if (FindGroup(*c, static_cast<uint32_t>(*groupHandle), kind) != nullptr)
        RemoveGroup(*c, static_cast<uint32_t>(*groupHandle));
    }
  }
  // The answer is the same when nothing was found, so a client may repeat the command.
  reply = u"<xmlRequestResponse wasSuccessful=\"true\"/>";
}

int64_t XmlRequestHandler::ReportItem(ObjectItem& item, GroupKind kind, std::u16string_view request,
                                      std::u16string& out, size_t room) {
  // Appends the item's text to `out` and returns its length, 0 when there is nothing to report, or
  // -1 when the text is longer than `room`; `out` is then left as it was.
  const KindWords words = Words(kind == GroupKind::kAlarmDisplays);
  const std::u16string missing =
      u"<" + std::u16string(words.missing) + u" n=\"" + EscapeXmlAttribute(item.name) + u"\" exist=\"false\"/>";
  std::u16string text;
  // An object that went without its notice counts as gone.
  if (item.exists == 1 && !ObjectExists(kind, item.name)) {
    item.bound = false;
    item.exists = 0;
  }
  if (item.exists != 1) {
    // Reported missing once more; found now, it is described from the next poll on.
    if (ObjectExists(kind, item.name)) {
      // An object that appears between polls takes two of them: this one still says missing but
      // sets the mark, the next finds exists == 1 and changed == 1 and writes the description.
      item.bound = true;
      item.exists = 1;
      item.changed = 1;
    }
    text = missing;
  } else if (item.changed != 0) {
    if (item.bound) {
      // While the object writes, its calls for the changed mark or the state come back through
      // FindItem, which returns this item. Clearing the pointer afterwards sends later calls
      // through the request's group again.
      reporting_ = &item;
      if (kind == GroupKind::kAlarmDisplays) objects_.WriteAlarmDisplay(item.name, request, text, room);
      else objects_.WriteComboBox(item.name, request, text, room);
      reporting_ = nullptr;
      // The mark goes only when the text fits and carries dc="yes". Otherwise mark and state both
      // stay, so the next poll calls the object again and it can go on from the state it stored.
      // Resetting the state lets the next change start from 0.
      if (text.size() <= room && text.find(u"dc=\"yes\"") != std::u16string::npos) {
        item.changed = 0;
        item.state = 0;
      }
    } else {
      text = missing;
    }
  }
  if (text.size() > room) return -1;
  out += text;
  return static_cast<int64_t>(text.size());
}

void XmlRequestHandler::GetObjectGroupChanges(std::u16string_view request, uint32_t connectionId, GroupKind kind,
                                              std::u16string& reply, size_t size) {
  const KindWords words = Words(kind == GroupKind::kAlarmDisplays);
  Group* group = RequestedGroup(request, connectionId, words.groupHandle, kind);
  if (group == nullptr) {
    reply = u"<xmlRequestResponse wasSuccessful=\"false\"/>";
    return;
  }
  // ReportItem never adds more than the room it was given, so the subtraction below cannot wrap.
  // With a budget of 1000 and items of 600, 500 and 300 characters, the first leaves 400, the
  // second returns -1 and the third still fits: count is 2.
  const size_t budget = xml_text::PollItemRoom(size);
  std::u16string items;
  int32_t count = 0;
  for (auto& item : group->items) {
    // An item that does not fit waits for a later poll; the later ones are still tried.
    if (ReportItem(*item, kind, request, items, budget - items.size()) > 0) ++count;
  }
  reply = xml_text::PollReply(count, items);
}

// ---- The objects' side ----------------------------------------------------------------------------------

void XmlRequestHandler::ForEachItem(GroupKind kind, std::u16string_view name, void (*apply)(ObjectItem&)) {
  // Covers the groups of every connection, as several clients may have registered the same object.
  // Names must match exactly, case included. `apply` is a plain function pointer, so the lambdas
  // passed in cannot capture anything.
  for (auto& c : connections_) {
    for (auto& g : c->groups) {
      if (g->kind != kind) continue;
      for (auto& item : g->items) {
        if (item->name == name) apply(*item);
      }
    }
  }
}

XmlRequestHandler::ObjectItem* XmlRequestHandler::FindItem(std::u16string_view request, std::u16string_view name,
                                                           GroupKind kind) {
  // Outside a write the item is looked up in the group the current request names. There is no
  // result without a current connection, without such a group, or for an item whose object is
  // missing.
  if (reporting_ != nullptr && reporting_->name == name) return reporting_;
  const KindWords words = Words(kind == GroupKind::kAlarmDisplays);
  Group* g = currentConnectionId_ != 0 ? RequestedGroup(request, currentConnectionId_, words.groupHandle, kind)
                                        : nullptr;
  if (g == nullptr) return nullptr;
  for (auto& item : g->items) {
    if (item->exists == 1 && item->name == name) return item.get();
  }
  return nullptr;
}

void XmlRequestHandler::MarkObjectChanged(GroupKind kind, std::u16string_view name) {
  // A missing item needs no mark here: ReportItem sets it when the object turns up.
  ForEachItem(kind, name, [](ObjectItem& item) {
    if (item.exists == 1) item.changed = 1;
  });
}

void XmlRequestHandler::DropObject(GroupKind kind, std::u16string_view name) {
  // The items stay in their groups, so clients are told that the object is missing and see it
  // again if it returns, without registering anew.
  ForEachItem(kind, name, [](ObjectItem& item) {
    item.bound = false;
    item.exists = 0;
  });
}

bool XmlRequestHandler::IsObjectChanged(GroupKind kind, std::u16string_view request, std::u16string_view name) {
  ObjectItem* item = FindItem(request, name, kind);
  return item != nullptr && item->changed != 0;
}

int32_t XmlRequestHandler::ObjectState(GroupKind kind, std::u16string_view request, std::u16string_view name) {
  ObjectItem* item = FindItem(request, name, kind);
  // 0 stands both for an item that was not found and for a state at its start.
  return item != nullptr ? item->state : 0;
}

void XmlRequestHandler::SetObjectState(GroupKind kind, std::u16string_view request, std::u16string_view name,
                                       int32_t value) {
  // The value is dropped silently when no item is found.
  if (ObjectItem* item = FindItem(request, name, kind)) item->state = value;
}

void XmlRequestHandler::MarkAlarmDisplayChanged(std::u16string_view name) {
  MarkObjectChanged(GroupKind::kAlarmDisplays, name);
}
void XmlRequestHandler::DropAlarmDisplayRegistrations(std::u16string_view name) {
  DropObject(GroupKind::kAlarmDisplays, name);
}
bool XmlRequestHandler::IsAlarmDisplayChanged(std::u16string_view request, std::u16string_view name) {
  return IsObjectChanged(GroupKind::kAlarmDisplays, request, name);
}
int32_t XmlRequestHandler::GetAlarmDisplayState(std::u16string_view request, std::u16string_view name) {
  return ObjectState(GroupKind::kAlarmDisplays, request, name);
}
void XmlRequestHandler::SetAlarmDisplayState(std::u16string_view request, std::u16string_view name, int32_t value) {
  SetObjectState(GroupKind::kAlarmDisplays, request, name, value);
}
void XmlRequestHandler::MarkComboBoxChanged(std::u16string_view name) { MarkObjectChanged(GroupKind::kComboBoxes, name); }
void XmlRequestHandler::DropComboBoxRegistrations(std::u16string_view name) { DropObject(GroupKind::kComboBoxes, name); }
bool XmlRequestHandler::IsComboBoxPending(std::u16string_view request, std::u16string_view name) {
  // Pending is the changed mark, so it stays true over several polls while a long list is written
  // in parts.
  return IsObjectChanged(GroupKind::kComboBoxes, request, name);
}
int32_t XmlRequestHandler::GetComboBoxContinuation(std::u16string_view request, std::u16string_view name) {
  // The continuation index is the item's state: 0 at the start of a description, and 0 again once
  // ReportItem has seen the complete text.
  return ObjectState(GroupKind::kComboBoxes, request, name);
}
void XmlRequestHandler::SetComboBoxContinuation(std::u16string_view request, std::u16string_view name, int32_t index) {
  SetObjectState(GroupKind::kComboBoxes, request, name, index);
}

// ---- Alarm commands and log-on --------------------------------------------------------------------------

void XmlRequestHandler::GetAlarmGroups(std::u16string& reply) {
  const std::vector<std::u16string> names = objects_.AlarmGroupNames();
  std::u16string list;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i != 0) list += u';';
    list += names[i];
  }
  reply = u"<xmlRequestResponse wasSuccessful=\"";
  reply += names.empty() ? u"false" : u"true";
  // The joined list is escaped as a whole, so a client has to unescape it before splitting at ';'.
  // The names "A&B" and "C" are sent as "A&amp;B;C", where the entity brings a semicolon of its
  // own.
  reply += u"\" Groups=\"" + EscapeXmlAttribute(list) + u"\"/>";
}

void XmlRequestHandler::AlarmCommand(std::u16string_view request, int32_t code, std::u16string& reply) {
  // The command text is "name,index", with ",message" added for an acknowledgement that has one:
  // name "P1" and index "3" give "P1,3". A missing attribute leaves its field empty but keeps the
  // comma, so the positions hold.
  std::u16string text = XmlAttribute(request, 0, u"name", kAlarmFieldChars).value_or(u"");
  text += u',';
  text += XmlAttribute(request, 0, u"index", kAlarmFieldChars).value_or(u"");
  if (code == kXmlAckAlarmCommand) {
    const std::u16string message = XmlAttribute(request, 0, u"Message").value_or(u"");
    if (!message.empty()) text += u"," + message;
  }
  objects_.PostAlarmCommand(code, text);
  // Tells the client that the command was posted, not that it was carried out.
  reply = u"<xmlRequestResponse wasSuccessful=\"true\"/>";
}

void XmlRequestHandler::LogOn(std::u16string_view request, uint32_t connectionId, std::u16string& reply) {
  const auto name = XmlAttribute(request, 0, u"name", kLogOnFieldChars);
  const auto password = XmlAttribute(request, 0, u"password", kLogOnFieldChars);
  bool confirmed = false;
  int32_t level = 0;
  if (name && password) {
    // One clock reading serves both limiter calls, so they judge the locks at the same moment.
    const uint64_t now = platform::clock().monotonicNs();
    // A refused name is neither checked nor recorded, so attempts during a lock do not lengthen
    // it. The client gets the same reply as for a wrong password.
    if (logOns_.MayCheck(*name, now)) {
      confirmed = objects_.CheckUser(*name, *password, &level);
      // CheckUser gets a pointer to the level, so it is set back to 0 for a user who was not
      // confirmed.
      if (!confirmed) level = 0;
      // Only a failure that sets a lock is logged; earlier failures and attempts during a lock
      // write no line here.
      if (const int64_t lock = logOns_.Record(*name, confirmed, now); lock > 0) {
        objects_.Log(u"XML log-on: user \"" + LoggedName(*name) + u"\" refused for " + Decimal(lock) + u" s after " +
                     Decimal(kLogOnFreeFailures) + u" or more failed checks (connection " + Decimal(connectionId) +
                     u")");
      }
    }
  }
  reply = u"<xmlRequestResponse wasSuccessful=\"";
  // wasSuccessful says only that both attributes were present; the outcome of the check is in
  // `confirmed`.
  reply += name && password ? u"true" : u"false";
  reply += u"\" confirmed=\"";
  reply += confirmed ? u"true" : u"false";
  reply += u"\" accessLevel=\"" + Decimal(level) + u"\"/>";
}

}  // namespace hmi
