// The XML requests of the request server's clients and their variable groups.
//
// A client sends small XML documents (message 0x881 of the main window): it registers groups of tags per
// connection and polls them, and each poll reports only the variables whose value or quality changed.
// The documents are read with the plain-text helpers below (an element is '<' and its name; an attribute
// is the first `name=` before the element's first '>', its value between the quote that follows and the
// next one of the same kind). Replies are XML elements of at most 4096 characters; every text put into a
// reply is escaped (& < > " ').
//
// Registry: connections (keyed by the client's connectionHandle together with the session's connection
// id, so that one client never reaches another's groups), each with its groups; group handles come from a
// table (non-zero, unique among live groups, at most 0x7FFFFFFF). "connectionClosed" drops every entry of
// the session. Requests from a connection id that is not live are refused. Everything runs on the GUI
// thread; the registry has no lock.
//
// The same connections hold the alarm-display and combo-box groups (xml_object_groups.h); a poll or a
// register names a group of its own kind only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/alarms/alarm_display_registry.h"
#include "hmi/base/services/control_window_services.h"
#include "hmi/requests/xml_object_groups.h"

namespace hmi {

// Kinds of a registered variable.
enum class XmlTagType : int32_t { kUnresolved = -1, kDigital = 0, kAnalog = 1, kText = 2, kInteger = 3 };

// One tag as the XML requests see it.
struct XmlTagValue {
  XmlTagType type = XmlTagType::kUnresolved;
  uint16_t tagId = 0;
  int32_t subField = -1;
  double number = 0;
  std::u16string text;
  int32_t quality = 0;
};

// What the requests need of the tag database and the texts (the main window; fakes in tests).
class IXmlTagAccess {
 public:
  virtual ~IXmlTagAccess() = default;
  virtual std::optional<XmlTagValue> ReadByName(std::u16string_view name) = 0;
  virtual std::optional<XmlTagValue> ReadById(uint16_t tagId, int32_t subField) = 0;
  // The element ids and the sub-field of a name ending in a range group ("Level[1-3]"); false when it is
  // none or an element is missing. The base tries the names "base[i]" one by one.
  virtual bool ExpandRange(std::u16string_view name, std::vector<uint16_t>* ids, int32_t* subField);
  // Writes a number (digital, analog, integer) or the text; true when written.
  virtual bool WriteTag(const XmlTagValue& target, double number, std::u16string_view text) = 0;
  // The operator text of an id (20155-20163 here).
  virtual std::u16string Text(uint32_t id) = 0;
  // Whether the session of the connection id is alive.
  virtual bool IsConnectionLive(uint32_t connectionId) = 0;
};

// Error texts.
inline constexpr uint32_t kTextWriteFailed = 20155;
inline constexpr uint32_t kTextVarWithoutName = 20156;
inline constexpr uint32_t kTextVarMissing = 20157;
inline constexpr uint32_t kTextDocumentUnclosed = 20158;
inline constexpr uint32_t kTextNameUnknown = 20159;
inline constexpr uint32_t kTextRegisterVarMissing = 20160;
inline constexpr uint32_t kTextNoElementPattern = 20161;
inline constexpr uint32_t kTextElementWriteFailed = 20162;
inline constexpr uint32_t kTextElementIncomplete = 20163;

inline constexpr size_t kXmlReplyChars = 4096;

// lParam of the main window's message 0x881 (sent): the document, the reply buffer and its size in
// characters (in: the room, at most 4096; out: the reply's length), the session's connection id.
struct XmlRequestRecord {
  int32_t status = 0;  // out: 1 when the command was recognised
  const char16_t* request = nullptr;
  char16_t reply[kXmlReplyChars + 1] = {};
  uint32_t size = kXmlReplyChars;
  uint32_t connectionId = 0;
};
// wParam of 0x881 when a session's end is posted: lParam is then the connection id, no record (the session
// cannot wait for the window, which may be waiting for the session).
inline constexpr uintptr_t kXmlConnectionClosedPosted = 1;

// lParam of the main window's message 0x883: the variables document and the error buffer.
struct VariablesRequestRecord {
  int32_t status = 0;  // out: 1 on success
  const char16_t* document = nullptr;
  char16_t* error = nullptr;  // out: the error text, when it is shorter than `size`
  uint32_t size = 0;          // characters of `error`
};

// ---- Plain-text XML helpers -----------------------------------------------------------------------------
// The position of the next "<name" from `from`; npos when none.
size_t XmlFindElement(std::u16string_view text, std::u16string_view name, size_t from);
// The value of the attribute of the element at `element`, its character references replaced
// (XmlUnescape); nothing when missing or when the value as written would not fit a buffer of `bufferChars`
// (the terminator included).
std::optional<std::u16string> XmlAttribute(std::u16string_view text, size_t element, std::u16string_view name,
                                           size_t bufferChars = 1024);
// The text with its references replaced: &amp; &lt; &gt; &quot; &apos; and &#N; / &#xH; of a character
// (U+0001..U+10FFFF, no surrogate); any other '&' stays as it is.
std::u16string XmlUnescape(std::u16string_view text);
// The attribute's leading decimal integer (optional sign); nothing when the attribute is missing.
std::optional<int32_t> XmlNumber(std::u16string_view text, size_t element, std::u16string_view name);

// The registry is also what the alarm displays (IAlarmDisplayRegistrations, IAlarmDisplayWatch) and the list
// and combo boxes (IComboBoxXmlServices) consult and tell of their changes.
class XmlRequestHandler : public IAlarmDisplayRegistrations, public IAlarmDisplayWatch, public IComboBoxXmlServices {
 public:
  XmlRequestHandler(IXmlTagAccess& tags, IXmlScreenObjects& objects) : tags_(tags), objects_(objects) {}

  // Message 0x881: runs the document's command for the connection id; the reply (at most `size`
  // characters) into `reply`. Answers 1 when the command was recognised, else 0 (reply empty).
  int Handle(std::u16string_view request, uint32_t connectionId, std::u16string& reply,
             size_t size = kXmlReplyChars);

  // Message 0x883: writes the tags of a variables document. 1 on success; 0 with the error text (when it
  // is shorter than `errorSize`) in `error`.
  int HandleVariablesDocument(std::u16string_view document, std::u16string& error, size_t errorSize);

  // Writes a value text to a tag by name ("toggle" flips a number); true when written.
  bool WriteByName(std::u16string_view name, std::u16string_view value);

  size_t ConnectionCount() const { return connections_.size(); }
  size_t GroupCount() const;

  // ---- The objects' side of the alarm-display and combo-box groups.
  // Sets the changed flag of every bound entry of the name; Drop* forgets the object of every entry.
  void MarkAlarmDisplayChanged(std::u16string_view name) override;
  void DropAlarmDisplayRegistrations(std::u16string_view name) override;
  bool IsAlarmDisplayChanged(std::u16string_view request, std::u16string_view name) override;
  int32_t GetAlarmDisplayState(std::u16string_view request, std::u16string_view name) override;
  void SetAlarmDisplayState(std::u16string_view request, std::u16string_view name, int32_t value) override;
  void MarkComboBoxChanged(std::u16string_view name) override;
  void DropComboBoxRegistrations(std::u16string_view name) override;
  bool IsComboBoxPending(std::u16string_view request, std::u16string_view name) override;
  int32_t GetComboBoxContinuation(std::u16string_view request, std::u16string_view name) override;
  void SetComboBoxContinuation(std::u16string_view request, std::u16string_view name, int32_t index) override;

 private:
  enum class GroupKind { kVariables, kAlarmDisplays, kComboBoxes };
  // One registered alarm display or box.
  struct ObjectItem {
    std::u16string name;
    int32_t changed = 0;
    bool bound = false;  // the object was found and has not gone away since
    int32_t exists = 0;
    int32_t state = 0;
  };
  struct Element {
    uint16_t tagId = 0;
    int32_t lastQuality = -1;
    double lastNumber = 0;
    std::u16string lastText;
  };
  struct Variable {
    uint32_t order = 0;
    XmlTagType type = XmlTagType::kUnresolved;
    uint16_t tagId = 0;
    int32_t subField = -1;
    int32_t lastQuality = -1;
    double lastNumber = 0;
    std::u16string lastText;
    bool range = false;
    std::vector<Element> elements;
  };
  struct Group {
    uint32_t handle = 0;
    GroupKind kind = GroupKind::kVariables;
    std::vector<std::unique_ptr<Variable>> slots;  // null: a freed slot
    std::vector<std::unique_ptr<ObjectItem>> items;
  };
  struct Connection {
    uint32_t handle = 0;
    uint32_t connectionId = 0;
    std::vector<std::unique_ptr<Group>> groups;
  };

  void RegisterGroup(std::u16string_view request, uint32_t connectionId, std::u16string& reply);
  void UnregisterGroup(std::u16string_view request, uint32_t connectionId, std::u16string& reply);
  void GetGroupChanges(std::u16string_view request, uint32_t connectionId, std::u16string& reply, size_t size);
  void WriteVariable(std::u16string_view request, std::u16string& reply);
  void ConnectionClosed(uint32_t connectionId);

  bool Resolve(Variable& variable, std::u16string_view name);
  // The change text of a variable, when it fits `room`; -1 when it does not fit (nothing stored), 0 when
  // nothing changed, else 1 (appended to `out`).
  int ChangeText(Variable& variable, std::u16string& out, size_t room);
  Connection* FindConnection(uint32_t handle, uint32_t connectionId);
  Connection* FindOrMakeConnection(uint32_t handle, uint32_t connectionId);
  Group* FindGroup(Connection& connection, uint32_t handle);
  Group* FindGroup(Connection& connection, uint32_t handle, GroupKind kind);
  void RemoveGroup(Connection& connection, uint32_t handle);
  // The group of that kind that the request's connectionHandle and its `handleName` attribute name for the
  // session; null when there is none.
  Group* RequestedGroup(std::u16string_view request, uint32_t connectionId, std::u16string_view handleName,
                        GroupKind kind);
  // The end of a register: on success a new group joins the connection; on failure (an error text) a new
  // group is dropped and an existing one removed. The reply names the group's handle (0 on failure).
  std::u16string FinishRegistration(Connection& connection, Group* group, std::unique_ptr<Group> fresh,
                                    const std::u16string& error, std::u16string_view handleName);
  uint32_t NewGroupHandle();

  // The object groups (xml_object_groups.cpp).
  void RegisterObjectGroup(std::u16string_view request, uint32_t connectionId, GroupKind kind, std::u16string& reply);
  void UnregisterObjectGroup(std::u16string_view request, uint32_t connectionId, GroupKind kind, std::u16string& reply);
  void GetObjectGroupChanges(std::u16string_view request, uint32_t connectionId, GroupKind kind,
                             std::u16string& reply, size_t size);
  void GetAlarmGroups(std::u16string& reply);
  void AlarmCommand(std::u16string_view request, int32_t code, std::u16string& reply);
  void LogOn(std::u16string_view request, uint32_t connectionId, std::u16string& reply);
  bool ObjectExists(GroupKind kind, std::u16string_view name);
  // The item's report for this poll: -1 when it does not fit `room`, else the characters appended.
  int64_t ReportItem(ObjectItem& item, GroupKind kind, std::u16string_view request, std::u16string& out, size_t room);
  // The entry that an object asks for: the one being reported, else the first bound entry of the name in
  // the group that the request names.
  ObjectItem* FindItem(std::u16string_view request, std::u16string_view name, GroupKind kind);
  void ForEachItem(GroupKind kind, std::u16string_view name, void (*apply)(ObjectItem&));
  void MarkObjectChanged(GroupKind kind, std::u16string_view name);
  void DropObject(GroupKind kind, std::u16string_view name);
  bool IsObjectChanged(GroupKind kind, std::u16string_view request, std::u16string_view name);
  int32_t ObjectState(GroupKind kind, std::u16string_view request, std::u16string_view name);
  void SetObjectState(GroupKind kind, std::u16string_view request, std::u16string_view name, int32_t value);

  IXmlTagAccess& tags_;
  IXmlScreenObjects& objects_;
  XmlLogOnLimiter logOns_;
  uint32_t currentConnectionId_ = 0;  // of the request being answered
  ObjectItem* reporting_ = nullptr;   // the entry whose object writes its description now
  std::vector<std::unique_ptr<Connection>> connections_;
  uint32_t nextGroup_ = 1;
};

}  // namespace hmi
