/*
 * Answers XML requests by searching their text for elements and attributes, without building a
 * tree. Handle reads the command, refuses it when the connection is not live and otherwise passes
 * it to the command's method, which fills the reply. A register resolves names to tag ids and
 * keeps them in a group of the connection; a poll with that group's handle reads the ids again and
 * reports what differs from the values last sent, as far as the reply has room.
 * HandleVariablesDocument is a separate entry that writes tags from a document and shares
 * WriteByName with the writeVariable command.
 */
#include "hmi/requests/xml_requests.h"

#include "hmi/requests/xml_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "hmi/alarms/alarm_history_writer.h"
#include "platform/text/markup.h"
#include "platform/text/utf.h"

namespace hmi {

namespace {

// Limits for XmlAttribute, which keeps one character back: a command of 127 characters is read,
// one of 128 counts as absent. Numbers likewise end at 63.
constexpr size_t kCommandChars = 128;
constexpr size_t kNumberChars = 64;
constexpr size_t kReplyHeadChars = 57;   // "<xmlRequestResponse wasSuccessful="true" n="">" and 11 blanks
constexpr size_t kReplyTailChars = 21;   // "</xmlRequestResponse>"
// Blanks reserved in a range's head for the digits of its element count, which is known only after
// the elements are written.
constexpr size_t kVarHeadBlanks = 10;

std::u16string Ascii(const char* text) { return platform::fromUtf8(text); }

using xml_text::Decimal;
using xml_text::WithName;

// Writes six decimals, 2.5 as "2.500000". The largest double needs 309 digits before the point, so
// 512 characters hold any finite value.
std::u16string Fixed(double value) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%f", value);
  return Ascii(buffer);
}


// Compares the whole value without regard to ASCII case: "Toggle" matches, " toggle" does not.
bool IsToggle(std::u16string_view value) {
  if (value.size() != 6) return false;
  const char16_t* word = u"toggle";
  for (size_t i = 0; i < 6; ++i) {
    char16_t c = value[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != word[i]) return false;
  }
  return true;
}

// The leading decimal integer of a text (optional sign), 0 without digits; saturated to 32 bits.
int32_t LeadingInteger(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    // The cap stops the sum from overflowing however many digits follow. It lies one above
    // INT32_MAX so that -2147483648 can still be reached; the clamp below brings a positive value
    // down to 2147483647.
    if (value > 0x80000000LL) value = 0x80000000LL;
  }
  value = negative ? -value : value;
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// Characters outside ASCII become '?', where strtod stops reading. A text without a number gives
// 0, and so does one that reads as infinite or not a number, such as "1e999".
double DecimalNumber(std::u16string_view text) {
  std::string narrow;
  for (char16_t c : text) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  const double value = std::strtod(narrow.c_str(), nullptr);
  return std::isfinite(value) ? value : 0.0;
}

// The value text of a tag reading, unescaped.
std::u16string ValueText(const XmlTagValue& value, XmlTagType type) {
  switch (type) {
    case XmlTagType::kDigital:
      return value.number != 0 ? u"1" : u"0";
    case XmlTagType::kAnalog:
      return Fixed(value.number);
    case XmlTagType::kInteger:
      // The clamp comes before the cast because converting a double outside the target's range is
      // undefined. The fraction is cut toward zero: -2.9 gives "-2".
      return Decimal(static_cast<int64_t>(std::trunc(std::clamp(value.number, -2147483648.0, 2147483647.0))));
    default:
      return value.text;
  }
}

// Compares by the type found at registration, not by the type of the new reading. A change of
// quality alone counts. Digital values compare as zero or not zero, so going from 1 to 5 is no
// change.
bool Changed(const XmlTagValue& now, XmlTagType type, int32_t lastQuality, double lastNumber,
             const std::u16string& lastText) {
  if (lastQuality != now.quality) return true;
  if (type == XmlTagType::kText) return now.text != lastText;
  if (type == XmlTagType::kDigital) return (now.number != 0) != (lastNumber != 0);
  return now.number != lastNumber;
}

// A name that ends in "[a-b]": the base and the indexes.
bool SplitRange(std::u16string_view name, std::u16string_view* base, int32_t* first, int32_t* last) {
  if (name.empty() || name.back() != u']') return false;
  const size_t open = name.rfind(u'[');
  if (open == std::u16string_view::npos) return false;
  const std::u16string_view inner = name.substr(open + 1, name.size() - open - 2);
  // The search starts at the second character, so the first index cannot be empty. "Line[2-4]"
  // gives the base "Line", 2 and 4; whether the indexes are in order is left to ExpandRange.
  const size_t dash = inner.find(u'-', 1);
  if (dash == std::u16string_view::npos) return false;
  auto number = [](std::u16string_view t, int32_t* out) {
    // Nine digits at most keep the sum within 32 bits: 999999999 fits.
    if (t.empty() || t.size() > 9) return false;
    int32_t v = 0;
    for (char16_t c : t) {
      if (c < u'0' || c > u'9') return false;
      v = v * 10 + (c - u'0');
    }
    *out = v;
    return true;
  };
  if (!number(inner.substr(0, dash), first) || !number(inner.substr(dash + 1), last)) return false;
  *base = name.substr(0, open);
  return true;
}

}  // namespace

namespace xml_text {

std::u16string Decimal(int64_t value) { return Ascii(std::to_string(value).c_str()); }

// Replaces the first "%s" only, so a "%s" within the name stays as it is. A text without the mark
// comes back unchanged.
std::u16string WithName(std::u16string text, std::u16string_view name) {
  const size_t at = text.find(u"%s");
  if (at != std::u16string::npos) text.replace(at, 2, name);
  return text;
}

// Characters left for the items once head, tail and one spare are taken off: a size of 1000 leaves
// 921. Sizes up to 79 give 0, since the unsigned subtraction would otherwise wrap.
size_t PollItemRoom(size_t size) {
  return size > kReplyHeadChars + kReplyTailChars + 1 ? size - kReplyHeadChars - kReplyTailChars - 1 : 0;
}

// Pads the head to a fixed width so that the room for items does not depend on the count. The bare
// head has 46 characters; a count of 3 and one blank make 48, and nine more blanks follow. A
// ten-digit count with its blank fills the 57 exactly.
std::u16string PollReply(int32_t count, const std::u16string& items) {
  std::u16string reply = u"<xmlRequestResponse wasSuccessful=\"true\" n=\"" + Decimal(count) + u"\"> ";
  reply.resize(std::max(reply.size(), kReplyHeadChars), u' ');
  reply += items;
  reply += u"</xmlRequestResponse>";
  return reply;
}

}  // namespace xml_text

// Turns "Line[2-4]" into the ids of "Line[2]", "Line[3]" and "Line[4]", for at most 4096 elements.
// One unknown element fails the whole range and may leave `ids` partly filled, so its content
// counts only when the answer is true. The first element's sub-field stands for all of them.
bool IXmlTagAccess::ExpandRange(std::u16string_view name, std::vector<uint16_t>* ids, int32_t* subField) {
  std::u16string_view base;
  int32_t first = 0, last = 0;
  if (!SplitRange(name, &base, &first, &last) || last < first || last - first >= 4096) return false;
  ids->clear();
  for (int32_t i = first; i <= last; ++i) {
    std::u16string element(base);
    element += u"[" + Decimal(i) + u"]";
    auto tag = ReadByName(element);
    if (!tag) return false;
    if (i == first) *subField = tag->subField;
    ids->push_back(tag->tagId);
  }
  return true;
}

// ---- Helpers --------------------------------------------------------------------------------------------

size_t XmlFindElement(std::u16string_view text, std::u16string_view name, size_t from) {
  // The name is matched as a prefix of the tag. Callers go on from one past the last hit, or they
  // would find the same element again.
  if (from > text.size()) return std::u16string_view::npos;
  std::u16string pattern = u"<";
  pattern += name;
  return text.find(pattern, from);
}

std::optional<std::u16string> XmlAttribute(std::u16string_view text, size_t element, std::u16string_view name,
                                           size_t bufferChars) {
  if (element >= text.size()) return std::nullopt;
  std::u16string pattern(name);
  pattern += u'=';
  const size_t at = text.find(pattern, element);
  const size_t close = text.find(u'>', element);
  // A hit behind the first '>' belongs to a later element, so the attribute counts as absent here.
  if (at == std::u16string_view::npos || (close != std::u16string_view::npos && at > close)) return std::nullopt;
  const size_t quote = text.find_first_of(u"\"'", at + pattern.size());
  if (quote == std::u16string_view::npos) return std::nullopt;
  // The value ends at the same kind of quote that opened it, so "it's" in double quotes is read
  // whole.
  const size_t end = text.find(text[quote], quote + 1);
  if (end == std::u16string_view::npos) return std::nullopt;
  const size_t length = end - quote - 1;
  // The length is that of the raw text: "&amp;" counts as five characters. A value that is too
  // long is treated as absent, not cut.
  if (bufferChars == 0 || length > bufferChars - 1) return std::nullopt;
  // References are replaced only after the closing quote was found, so a &quot; inside the value
  // does not end it.
  return XmlUnescape(text.substr(quote + 1, length));
}

namespace {


}  // namespace

std::u16string XmlUnescape(std::u16string_view text) { return platform::unescapeMarkup(text); }

// Empty means that the attribute is absent or too long. One that is present but has no digits
// gives 0, so callers that must tell the two apart test the optional.
std::optional<int32_t> XmlNumber(std::u16string_view text, size_t element, std::u16string_view name) {
  auto value = XmlAttribute(text, element, name, kNumberChars);
  if (!value) return std::nullopt;
  return LeadingInteger(*value);
}

// ---- Dispatch -------------------------------------------------------------------------------------------

int XmlRequestHandler::Handle(std::u16string_view request, uint32_t connectionId, std::u16string& reply,
                              size_t size) {
  // The answer 0 means that the text holds no known command, and the reply is then empty. A
  // refused command still answers 1, with its refusal in the reply.
  reply.clear();
  const auto command = XmlAttribute(request, 0, u"command", kCommandChars);
  if (!command) return 0;
  // Commands of a connection that is not (or no longer) live are refused; its end still clears it.
  if (*command == u"connectionClosed") {
    ConnectionClosed(connectionId);
    return 1;
  }
  if (*command == u"IPCVersion") {
    reply = u"<IPCVersion wasSuccessful=\"true\" version=\"1\"/>";
    return 1;
  }
  const bool live = connectionId != 0 && tags_.IsConnectionLive(connectionId);
  // What a connection that is not live gets for each command.
  struct Command {
    const char16_t* name;
    const char16_t* refused;
  };
  // This table also decides which commands are known. A new command needs an entry here and a
  // branch in the chain below: without the entry Handle answers 0, without the branch the reply
  // stays empty.
  static constexpr Command kCommands[] = {
      {u"registerGroup", u"<xmlRequestResponse wasSuccessful=\"false\" groupHandle=\"0\" />"},
      {u"unregisterGroup", u"<xmlRequestResponse wasSuccessful=\"true\"/>"},
      {u"getGroupChanges", u"<xmlRequestResponse wasSuccessful=\"false\"/>"},
      {u"writeVariable", u"<xmlRequestResponse wasSuccessful=\"false\"/>"},
      {u"registerAlarmGroup", u"<xmlRequestResponse wasSuccessful=\"false\" alarmGroupHandle=\"0\" />"},
      {u"unregisterAlarmGroup", u"<xmlRequestResponse wasSuccessful=\"true\"/>"},
      {u"getAlarmGroupChanges", u"<xmlRequestResponse wasSuccessful=\"false\"/>"},
      {u"getAlarmGroups", u"<xmlRequestResponse wasSuccessful=\"false\" Groups=\"\"/>"},
      {u"clearAlarm", u"<xmlRequestResponse wasSuccessful=\"false\"/>"},
      {u"ackAlarm", u"<xmlRequestResponse wasSuccessful=\"false\"/>"},
      {u"registerComboBoxGroup", u"<xmlRequestResponse wasSuccessful=\"false\" comboBoxGroupHandle=\"0\" />"},
      {u"unregisterComboBoxGroup", u"<xmlRequestResponse wasSuccessful=\"true\"/>"},
      {u"getComboBoxGroupChanges", u"<xmlRequestResponse wasSuccessful=\"false\"/>"},
      {u"logon", u"<xmlRequestResponse wasSuccessful=\"false\" confirmed=\"false\" accessLevel=\"0\"/>"},
  };
  const Command* found = nullptr;
  for (const Command& c : kCommands) {
    if (*command == c.name) found = &c;
  }
  if (!found) return 0;
  if (!live) {
    reply = found->refused;
  } else {
    // Holds the connection id only while the command runs; it is put back to 0 after the chain.
    currentConnectionId_ = connectionId;
    const std::u16string_view name = found->name;
    if (name == u"registerGroup") RegisterGroup(request, connectionId, reply);
    else if (name == u"unregisterGroup") UnregisterGroup(request, connectionId, reply);
    else if (name == u"getGroupChanges") GetGroupChanges(request, connectionId, reply, size);
    else if (name == u"writeVariable") WriteVariable(request, reply);
    else if (name == u"registerAlarmGroup") RegisterObjectGroup(request, connectionId, GroupKind::kAlarmDisplays, reply);
    else if (name == u"unregisterAlarmGroup") UnregisterObjectGroup(request, connectionId, GroupKind::kAlarmDisplays, reply);
    else if (name == u"getAlarmGroupChanges")
      GetObjectGroupChanges(request, connectionId, GroupKind::kAlarmDisplays, reply, size);
    else if (name == u"getAlarmGroups") GetAlarmGroups(reply);
    else if (name == u"clearAlarm") AlarmCommand(request, kXmlClearAlarmCommand, reply);
    else if (name == u"ackAlarm") AlarmCommand(request, kXmlAckAlarmCommand, reply);
    else if (name == u"registerComboBoxGroup") RegisterObjectGroup(request, connectionId, GroupKind::kComboBoxes, reply);
    else if (name == u"unregisterComboBoxGroup") UnregisterObjectGroup(request, connectionId, GroupKind::kComboBoxes, reply);
    else if (name == u"getComboBoxGroupChanges")
      GetObjectGroupChanges(request, connectionId, GroupKind::kComboBoxes, reply, size);
    else if (name == u"logon") LogOn(request, connectionId, reply);
    currentConnectionId_ = 0;
  }
  // The last bound for replies that do not measure themselves. Polls keep their items within the
  // size beforehand, because a cut here would take the closing tag away.
  if (reply.size() > size) reply.resize(size);
  return 1;
}

size_t XmlRequestHandler::GroupCount() const {
  size_t n = 0;
  for (const auto& c : connections_) n += c->groups.size();
  return n;
}

// The handle comes from the client's request, so it is matched together with the connection id:
// handle 1 on connections 7 and 8 means two separate entries.
XmlRequestHandler::Connection* XmlRequestHandler::FindConnection(uint32_t handle, uint32_t connectionId) {
  for (auto& c : connections_) {
    if (c->handle == handle && c->connectionId == connectionId) return c.get();
  }
  return nullptr;
}

XmlRequestHandler::Connection* XmlRequestHandler::FindOrMakeConnection(uint32_t handle, uint32_t connectionId) {
  if (Connection* c = FindConnection(handle, connectionId)) return c;
  auto made = std::make_unique<Connection>();
  made->handle = handle;
  made->connectionId = connectionId;
  connections_.push_back(std::move(made));
  // The entry is owned through a unique_ptr, so this pointer stays valid when connections_ grows.
  return connections_.back().get();
}

XmlRequestHandler::Group* XmlRequestHandler::FindGroup(Connection& connection, uint32_t handle) {
  for (auto& g : connection.groups) {
    // Handle 0 finds nothing, since replies use it to say that there is no group.
    if (handle != 0 && g->handle == handle) return g.get();
  }
  return nullptr;
}

XmlRequestHandler::Group* XmlRequestHandler::FindGroup(Connection& connection, uint32_t handle, GroupKind kind) {
  Group* group = FindGroup(connection, handle);
  // A handle of another kind counts as unknown, so a combo-box group cannot be polled as a group
  // of variables.
  return group != nullptr && group->kind == kind ? group : nullptr;
}

// Both handles must be in the request, and the group must belong to this connection id. The
// methods that poll treat a null answer as a failed request.
XmlRequestHandler::Group* XmlRequestHandler::RequestedGroup(std::u16string_view request, uint32_t connectionId,
                                                            std::u16string_view handleName, GroupKind kind) {
  const auto connectionHandle = XmlNumber(request, 0, u"connectionHandle");
  const auto groupHandle = XmlNumber(request, 0, handleName);
  if (!connectionHandle || !groupHandle) return nullptr;
  Connection* connection = FindConnection(static_cast<uint32_t>(*connectionHandle), connectionId);
  return connection != nullptr ? FindGroup(*connection, static_cast<uint32_t>(*groupHandle), kind) : nullptr;
}

void XmlRequestHandler::RemoveGroup(Connection& connection, uint32_t handle) {
  auto& groups = connection.groups;
  groups.erase(std::remove_if(groups.begin(), groups.end(), [&](const auto& g) { return g->handle == handle; }),
               groups.end());
}

// Handles run from 1 to 0x7FFFFFFF and start again at 1, which keeps them within the signed 32
// bits that XmlNumber can read back. Those in use on any connection are skipped, so a handle is
// unique across all of them.
uint32_t XmlRequestHandler::NewGroupHandle() {
  for (;;) {
    const uint32_t h = nextGroup_;
    nextGroup_ = nextGroup_ >= 0x7FFFFFFFu ? 1 : nextGroup_ + 1;
    bool used = false;
    for (auto& c : connections_) used = used || FindGroup(*c, h) != nullptr;
    if (!used) return h;
  }
}

void XmlRequestHandler::ConnectionClosed(uint32_t connectionId) {
  // Every entry of the session goes (a client may have used several connection handles).
  connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                    [&](const auto& c) { return c->connectionId == connectionId; }),
                     connections_.end());
}

// ---- Groups ---------------------------------------------------------------------------------------------

bool XmlRequestHandler::Resolve(Variable& variable, std::u16string_view name) {
  // Cleared first, so that a name that does not resolve leaves the variable unresolved. Quality -1
  // stands for "nothing sent yet" and makes Changed report the first reading with any other
  // quality.
  variable.type = XmlTagType::kUnresolved;
  variable.subField = -1;
  variable.range = false;
  variable.elements.clear();
  variable.lastQuality = -1;
  // The name is tried as a single tag first, so a tag whose own name ends in "[2-4]" wins over the
  // range.
  if (auto tag = tags_.ReadByName(name)) {
    variable.type = tag->type;
    variable.tagId = tag->tagId;
    variable.subField = tag->subField;
    return variable.type != XmlTagType::kUnresolved;
  }
  std::vector<uint16_t> ids;
  int32_t subField = -1;
  if (!tags_.ExpandRange(name, &ids, &subField) || ids.empty()) return false;
  // The first element's type is taken for the whole range; the other elements are later compared
  // and written out as that type.
  auto first = tags_.ReadById(ids.front(), subField);
  if (!first) return false;
  variable.type = first->type;
  variable.subField = subField;
  // The position in this list is the index a poll reports: for "Line[2-4]" the tag "Line[2]" is
  // element 0.
  for (uint16_t id : ids) {
    Element e;
    e.tagId = id;
    variable.elements.push_back(e);
  }
  variable.range = true;
  return variable.type != XmlTagType::kUnresolved;
}

void XmlRequestHandler::RegisterGroup(std::u16string_view request, uint32_t connectionId, std::u16string& reply) {
  const int32_t count = XmlNumber(request, 0, u"n").value_or(0);
  const uint32_t connectionHandle = static_cast<uint32_t>(XmlNumber(request, 0, u"connectionHandle").value_or(0));
  Connection* connection = FindOrMakeConnection(connectionHandle, connectionId);
  Group* group = nullptr;
  std::unique_ptr<Group> fresh;
  // A known group handle adds to that group; a missing or unknown one leads to a new group.
  if (auto handle = XmlNumber(request, 0, u"groupHandle"))
    group = FindGroup(*connection, static_cast<uint32_t>(*handle), GroupKind::kVariables);
  if (!group) {
    fresh = std::make_unique<Group>();
    group = fresh.get();
  }
  std::u16string error;
  size_t at = 0;
  // Takes as many elements as the request's n says and ignores further ones. The first error ends
  // the loop, and FinishRegistration then drops the group.
  for (int32_t i = 0; i < count && error.empty(); ++i) {
    at = XmlFindElement(request, u"var", at);
    if (at == std::u16string_view::npos) {
      error = tags_.Text(kTextRegisterVarMissing);
      break;
    }
    const auto name = XmlAttribute(request, at, u"n");
    auto variable = std::make_unique<Variable>();
    const bool resolved = name && Resolve(*variable, *name);
    // The variable takes the first free slot; its order number is that slot.
    auto slot = std::find(group->slots.begin(), group->slots.end(), nullptr);
    // Adding at the end keeps slot index and order number equal: with three slots taken, the next
    // variable gets order 3. Polls name a variable by that number alone.
    if (slot == group->slots.end()) slot = group->slots.insert(group->slots.end(), nullptr);
    variable->order = static_cast<uint32_t>(slot - group->slots.begin());
    *slot = std::move(variable);
    if (!resolved) error = WithName(tags_.Text(kTextNameUnknown), name ? *name : u"");
    ++at;
  }
  reply = FinishRegistration(*connection, group, std::move(fresh), error, u"groupHandle");
}

// Ends a register for every kind of group. One bad name costs the whole group, including what
// earlier registers put into it, and the client gets handle 0 with the error text.
std::u16string XmlRequestHandler::FinishRegistration(Connection& connection, Group* group, std::unique_ptr<Group> fresh,
                                                     const std::u16string& error, std::u16string_view handleName) {
  uint32_t handle = 0;
  if (!error.empty()) {
    // A new group is dropped with `fresh`; an existing one leaves its connection.
    if (!fresh) RemoveGroup(connection, group->handle);
  } else {
    if (fresh) {
      // The group gets its handle before it joins the connection. Moving the unique_ptr does not
      // move the object, so `group` is still valid for the line after this block.
      fresh->handle = NewGroupHandle();
      connection.groups.push_back(std::move(fresh));
    }
    handle = group->handle;
  }
  std::u16string reply = u"<xmlRequestResponse wasSuccessful=\"";
  reply += error.empty() ? u"true" : u"false";
  reply += u"\" ";
  reply += handleName;
  reply += u"=\"" + Decimal(handle) + u"\" ";
  if (!error.empty()) reply += u"errorText=\"" + EscapeXmlAttribute(error) + u"\"";
  reply += u"/>";
  return reply;
}

// Answers success even when a handle is missing or unknown, so a client may unregister twice.
void XmlRequestHandler::UnregisterGroup(std::u16string_view request, uint32_t connectionId, std::u16string& reply) {
  const auto connectionHandle = XmlNumber(request, 0, u"connectionHandle");
  const auto groupHandle = XmlNumber(request, 0, u"groupHandle");
  if (connectionHandle && groupHandle) {
    if (Connection* c = FindConnection(static_cast<uint32_t>(*connectionHandle), connectionId))
      RemoveGroup(*c, static_cast<uint32_t>(*groupHandle));
  }
  reply = u"<xmlRequestResponse wasSuccessful=\"true\"/>";
}

// Answers 1 when text was appended, 0 when there is nothing to report and -1 when the room is too
// small. The last values are updated only for what was appended, so a change that did not fit is
// found again at the next poll.
int XmlRequestHandler::ChangeText(Variable& v, std::u16string& out, size_t room) {
  if (v.type == XmlTagType::kUnresolved) return 0;
  if (!v.range) {
    auto now = tags_.ReadById(v.tagId, v.subField);
    if (!now) {
      // A single tag that can no longer be read stays silent for the rest of this registration,
      // because the test at the top then answers 0.
      v.type = XmlTagType::kUnresolved;
      return 0;
    }
    if (!Changed(*now, v.type, v.lastQuality, v.lastNumber, v.lastText)) return 0;
    const std::u16string text = u"<var o=\"" + Decimal(v.order) + u"\" v=\"" + EscapeXmlAttribute(ValueText(*now, v.type)) +
                                u"\" q=\"" + Decimal(now->quality) + u"\"/>";
    if (text.size() > room) return -1;
    out += text;
    v.lastQuality = now->quality;
    v.lastNumber = now->number;
    v.lastText = now->text;
    return 1;
  }
  std::u16string head = u"<var o=\"" + Decimal(v.order) + u"\" n=\"\">";
  // Reserves the head at its final width before the count is known. For order 0 the bare head has
  // 16 characters, so 26 are reserved, and with the 6 of the tail a range needs a room of at least
  // 32.
  const size_t headChars = head.size() + kVarHeadBlanks;
  const std::u16string tail = u"</var>";
  if (headChars + tail.size() > room) return -1;
  std::u16string body;
  int32_t changed = 0;
  for (size_t i = 0; i < v.elements.size(); ++i) {
    Element& e = v.elements[i];
    auto now = tags_.ReadById(e.tagId, v.subField);
    // Unlike a single tag, an element that cannot be read is passed over just this once and tried
    // again at the next poll.
    if (!now || !Changed(*now, v.type, e.lastQuality, e.lastNumber, e.lastText)) continue;
    const std::u16string text = u"<elem i=\"" + Decimal(static_cast<int64_t>(i)) + u"\" v=\"" +
                                EscapeXmlAttribute(ValueText(*now, v.type)) + u"\" q=\"" + Decimal(now->quality) + u"\"/>";
    if (headChars + body.size() + text.size() + tail.size() > room) break;  // the rest on a later poll
    body += text;
    e.lastQuality = now->quality;
    e.lastNumber = now->number;
    e.lastText = now->text;
    ++changed;
  }
  if (changed == 0) return 0;
  // Written again with the real count and padded behind the '>' to the reserved width, so the
  // total is what the room check assumed.
  head = u"<var o=\"" + Decimal(v.order) + u"\" n=\"" + Decimal(changed) + u"\">";
  head.resize(std::max(head.size(), headChars), u' ');
  out += head + body + tail;
  return 1;
}

void XmlRequestHandler::GetGroupChanges(std::u16string_view request, uint32_t connectionId, std::u16string& reply,
                                        size_t size) {
  Group* group = RequestedGroup(request, connectionId, u"groupHandle", GroupKind::kVariables);
  if (!group) {
    reply = u"<xmlRequestResponse wasSuccessful=\"false\"/>";
    return;
  }
  // Cannot go below items.size() in the loop, because ChangeText appends no more than the room it
  // is given.
  const size_t budget = xml_text::PollItemRoom(size);
  std::u16string items;
  int32_t count = 0;
  for (auto& slot : group->slots) {
    if (!slot) continue;
    const int r = ChangeText(*slot, items, budget - items.size());
    if (r < 0) break;  // it and the rest on a later poll
    // Counts variables, not elements: a range with five changed elements adds 1. With no change
    // the reply is still a success, with n="0".
    count += r;
  }
  reply = xml_text::PollReply(count, items);
}

// ---- Writes ---------------------------------------------------------------------------------------------

bool XmlRequestHandler::WriteByName(std::u16string_view name, std::u16string_view value) {
  // Read first because the tag's type decides how the value is understood, and "toggle" needs the
  // present number.
  auto tag = tags_.ReadByName(name);
  if (!tag) return false;
  double number = 0;
  switch (tag->type) {
    case XmlTagType::kDigital:
      // "toggle" goes by the parity of the whole part: 0 gives 1, 1 gives 0, 4 gives 1. Otherwise
      // only the exact text "0" writes 0, and any other text writes 1.
      number = IsToggle(value) ? 1 - std::fmod(std::trunc(tag->number), 2.0) : (value == u"0" ? 0 : 1);
      if (number < 0) number = -number;
      break;
    case XmlTagType::kAnalog:
      number = IsToggle(value) ? 1 - std::fmod(std::trunc(tag->number), 2.0) : DecimalNumber(value);
      break;
    case XmlTagType::kInteger:
      number = IsToggle(value) ? 1 - std::fmod(std::trunc(tag->number), 2.0) : LeadingInteger(value);
      break;
    // The number stays 0 and the text itself is the value, so "toggle" is written here as a plain
    // word.
    case XmlTagType::kText:
      break;
    default:
      return false;
  }
  return tags_.WriteTag(*tag, number, value);
}

void XmlRequestHandler::WriteVariable(std::u16string_view request, std::u16string& reply) {
  const auto name = XmlAttribute(request, 0, u"name");
  const auto value = XmlAttribute(request, 0, u"value");
  const bool written = name && value && WriteByName(*name, *value);
  reply = u"<xmlRequestResponse wasSuccessful=\"";
  reply += written ? u"true" : u"false";
  reply += u"\"/>";
}

// Answers 1 when the document went through or has no <variables> element, otherwise 0. Writes take
// effect as they are read: when the third variable fails, the first two stay written.
int XmlRequestHandler::HandleVariablesDocument(std::u16string_view document, std::u16string& error,
                                               size_t errorSize) {
  error.clear();
  const size_t root = XmlFindElement(document, u"variables", 0);
  if (root == std::u16string_view::npos) return 1;
  const int32_t count = XmlNumber(document, root, u"n").value_or(0);
  std::u16string failure;
  bool varMissing = false;
  size_t at = root + 1;
  size_t after = root + 1;  // past the last element read
  for (int32_t i = 0; i < count && failure.empty(); ++i) {
    // Skip the root itself: "<var" also finds "<variables".
    at = XmlFindElement(document, u"var", at);
    while (at != std::u16string_view::npos && document.substr(at, 10) == u"<variables") at = XmlFindElement(document, u"var", at + 1);
    if (at == std::u16string_view::npos) {
      failure = tags_.Text(kTextVarMissing);
      varMissing = true;
      break;
    }
    const auto name = XmlAttribute(document, at, u"name");
    const auto value = XmlAttribute(document, at, u"value");
    after = document.find(u'>', at);
    // `after` may reach the document's size but not pass it, which the substr of the closing check
    // relies on.
    after = after == std::u16string_view::npos ? document.size() : after + 1;
    if (!name) {
      failure = tags_.Text(kTextVarWithoutName);
    } else if (value) {
      if (!WriteByName(*name, *value)) failure = WithName(tags_.Text(kTextWriteFailed), *name);
    } else {
      // The element form: name holds a bracket group with '*'.
      const size_t star = name->find(u'*');
      // A position that was not found is handed on from step to step, so the one test of `open`
      // covers a missing '*', ']' or '['.
      const size_t close = star == std::u16string::npos ? star : name->find(u']', star);
      const size_t open = close == std::u16string::npos ? close : name->rfind(u'[', star);
      if (open == std::u16string::npos) {
        failure = tags_.Text(kTextNoElementPattern);
        break;
      }
      const int32_t elements = XmlNumber(document, at, u"n").value_or(0);
      size_t e = at;
      // The var's own n says how many <elem> to read, and the first failure stops the inner and
      // the outer loop.
      for (int32_t k = 0; k < elements && failure.empty(); ++k) {
        e = XmlFindElement(document, u"elem", e);
        if (e == std::u16string_view::npos) {
          failure = tags_.Text(kTextDocumentUnclosed);
          break;
        }
        const auto elementValue = XmlAttribute(document, e, u"value");
        const auto index = XmlNumber(document, e, u"i");
        if (!elementValue || !index) {
          failure = tags_.Text(kTextElementIncomplete);
          break;
        }
        // The index takes the place of the whole bracket group and the rest of the name is kept:
        // "Line[*].Set" with i="3" writes "Line[3].Set".
        std::u16string elementName = name->substr(0, open) + u"[" + Decimal(*index) + u"]" + name->substr(close + 1);
        if (!WriteByName(elementName, *elementValue)) failure = WithName(tags_.Text(kTextElementWriteFailed), elementName);
        after = document.find(u'>', e);
        after = after == std::u16string_view::npos ? document.size() : after + 1;
        ++e;
      }
      // Moves past the "</var>" that closes the element form, so that the next search or the
      // closing check starts behind it.
      const size_t varEnd = document.find(u"</var>", after);
      if (varEnd != std::u16string_view::npos && failure.empty()) after = varEnd + 6;
    }
    at = after;
  }
  // The closing tag is checked after a document that went through: an earlier failure keeps its own text.
  if (!varMissing && failure.empty()) {
    // Only white space may stand between the last element read and the closing tag. With n="1" and
    // two variables the first is written, and then the document fails here because the second one
    // follows.
    size_t next = after;
    while (next < document.size() && (document[next] == u' ' || document[next] == u'\t' || document[next] == u'\r' ||
                                      document[next] == u'\n'))
      ++next;
    if (document.substr(next, 12) != u"</variables>") failure = tags_.Text(kTextDocumentUnclosed);
  }
  if (failure.empty()) return 1;
  // A text that does not fit with one character to spare is left out, not cut. The caller then has
  // an empty error, and the answer 0 alone tells of the failure.
  if (failure.size() < errorSize) error = failure;
  return 0;
}

}  // namespace hmi
