// The commands of the HMI's request server: what one session answers and keeps between requests.
//
// A request's messages run in order (request_dispatcher.h has the layout); each reads its fields from the
// request and writes its code and reply fields. Codes served:
//   1 attach mode; 9, 31, 32 tag details by name; 10, 11 reads by id; 12 write by id (toggle 9999);
//   33, 45 browse the published tags (45 with name, address and description filters);
//   35-39 notify lists: register, deregister, add and remove items, check (only changed items are sent);
//   40-42 scripts: run a text, start a repeating text, stop it; 43 an XML request document;
//   49 alarm definitions, 50 acknowledge an alarm, 51 the alarm list (later pages only new alarms).
// Every length, count and index read from a request is checked against the bytes left: a message cut
// short ends the request, answered with the header's count 0 and status 7. Texts travel in code page 1252.
//
// Scripts can start programs and write files: 40-42 are served to a peer at 127.0.0.1 only, unless the
// registry value "AllowRemoteScripts" (HKLM\Software\qzVantorRuntime\RequestServer) is 1; another peer
// gets status 6 and a log line with its address.
//
// Every access to tags, scripts and alarms goes through IRequestCommandHost, whose implementation sends the
// main window's messages (it runs on the GUI thread while the session waits). One CRequestCommands belongs
// to one session and is used by its thread alone; only the notify-list handle counter is shared (atomic).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/alarms/alarm_definitions.h"
#include "hmi/alarms/alarm_transfer.h"

namespace hmi {

// Command codes.
inline constexpr uint16_t kCmdAttachMode = 1;
inline constexpr uint16_t kCmdTagDetail = 9;
inline constexpr uint16_t kCmdReadById = 10;
inline constexpr uint16_t kCmdReadValue = 11;
inline constexpr uint16_t kCmdWriteById = 12;
inline constexpr uint16_t kCmdTagDetailEx = 31;
inline constexpr uint16_t kCmdTagInfo = 32;
inline constexpr uint16_t kCmdBrowse = 33;
inline constexpr uint16_t kCmdRegisterList = 35;
inline constexpr uint16_t kCmdDeregisterList = 36;
inline constexpr uint16_t kCmdAddItem = 37;
inline constexpr uint16_t kCmdRemoveItem = 38;
inline constexpr uint16_t kCmdCheckList = 39;
inline constexpr uint16_t kCmdRunScript = 40;
inline constexpr uint16_t kCmdStartScript = 41;
inline constexpr uint16_t kCmdStopScript = 42;
inline constexpr uint16_t kCmdXmlRequest = 43;
inline constexpr uint16_t kCmdBrowseEx = 45;
inline constexpr uint16_t kCmdAlarmDefinitions = 49;
inline constexpr uint16_t kCmdAcknowledgeAlarm = 50;
inline constexpr uint16_t kCmdAlarmList = 51;

// Reply statuses.
inline constexpr uint16_t kCmdFailed = 6;
inline constexpr uint16_t kCmdInvalid = 7;
inline constexpr uint16_t kCmdNotFoundById = 8;
inline constexpr uint16_t kCmdNotFound = 9;
inline constexpr uint16_t kCmdBadElement = 10;
inline constexpr uint16_t kCmdOutOfSequence = 11;

// Protocol type codes of tags.
inline constexpr uint16_t kWireDigital = 0;
inline constexpr uint16_t kWireInteger = 1;
inline constexpr uint16_t kWireAnalog = 2;
inline constexpr uint16_t kWireText = 24;

inline constexpr uint16_t kToggleMarker = 9999;
inline constexpr size_t kMaxRequestNameChars = 511;
inline constexpr size_t kMaxWriteTextChars = 255;
inline constexpr size_t kXmlCommandReplyChars = 4096;
// The largest reply a session sends (the transport's frame limit).
inline constexpr size_t kMaxReplyBytes = 16u * 1024 * 1024;

inline constexpr char16_t kAllowRemoteScriptsValue[] = u"AllowRemoteScripts";

// A tag as the main window reads it.
enum class CommandTagType { kDigital, kAnalog, kText, kInteger, kOther };
struct CommandTag {
  uint16_t id = 0;
  CommandTagType type = CommandTagType::kOther;
  uint16_t quality = 0;
  uint16_t textLength = 0;  // the tag's maximum text length
  double number = 0.0;      // digital 0/1, analog and integer values
  std::u16string text;      // text tags, when asked for
};

// A record of the published-tag list.
struct BrowseTag {
  bool hasTag = false;
  CommandTag tag;
  std::u16string name, description, address;
  bool hasDescription = false, hasAddress = false;
};

// The main window's side (GUI thread through sent messages). Answers are copies: nothing points into the
// tag database once a call has returned.
class IRequestCommandHost {
 public:
  virtual ~IRequestCommandHost() = default;
  // By id and sub-field (0x860); the text of a text tag only when `withText`. Nothing when not found.
  virtual std::optional<CommandTag> ReadById(uint16_t id, int32_t subField, bool withText) = 0;
  // By name (0x862).
  virtual std::optional<CommandTag> ReadByName(std::u16string_view name) = 0;
  // The array facts of a name (0x891): the dimensions and indexes in reply order; nothing when not found.
  virtual std::optional<std::array<uint16_t, 4>> ArrayFacts(std::u16string_view name) = 0;
  // The plain numeric value (0x7FA), for toggling.
  virtual std::optional<double> ReadNumber(uint16_t id, int32_t subField) = 0;
  // A write (0x7FC): digital, analog (whole numbers included) or text; false when no tag took it.
  virtual bool WriteNumber(uint16_t id, int32_t subField, bool digital, double value) = 0;
  virtual bool WriteText(uint16_t id, int32_t subField, std::u16string_view text) = 0;
  // The published tags (0x830, 0x831).
  virtual std::vector<BrowseTag> PublishedTags() = 0;
  // Scripts (0x87E, 0x87F, 0x880): true when the main window did it; a started script's number.
  virtual bool RunScript(std::u16string_view text, int32_t hostFlag) = 0;
  virtual bool StartScript(std::u16string_view text, int32_t periodMs, int32_t hostFlag, uint32_t* handle) = 0;
  virtual bool StopScript(uint32_t handle) = 0;
  // An XML request document (0x881) for the connection; the reply at most `room` characters.
  virtual bool XmlRequest(std::u16string_view text, uint32_t connectionId, size_t room, std::u16string* reply) = 0;
  // Alarm definitions (0x4AE, 0x4AF), the alarm list since the query's tick (0x4B0, which moves the tick),
  // an acknowledgement (posted 0x4B1).
  virtual std::vector<AlarmDefinitionRecord> AlarmDefinitions() = 0;
  virtual std::vector<AlarmTransferRecord> AlarmList(AlarmQueryRequest& query) = 0;
  virtual bool AcknowledgeAlarm(const AlarmTransferRecord& record) = 0;
  // The "AllowRemoteScripts" setting (read at each script command).
  virtual bool AllowRemoteScripts() = 0;
  virtual void Log(std::u16string_view line) = 0;
};

// Reads the setting from the registry (false when absent or not 1); stores it (tools and tests).
bool ReadAllowRemoteScripts();
bool WriteAllowRemoteScripts(bool allow);

// One item of a notify list.
struct Subscription {
  uint16_t tagId = 0;
  uint16_t subField = 0;
  uint16_t element = 0;
  uint8_t deadband[8] = {};
  bool firstReport = true;
  bool bound = false;
  CommandTagType type = CommandTagType::kOther;
  int32_t lastInteger = 0;
  double lastNumber = 0.0;
  uint16_t textCapacity = 0;  // characters, with the terminator
  std::u16string lastText;
  uint16_t lastQuality = 1;
  uint16_t quality = 0;
};

struct NotifyList {
  uint16_t handle = 0;
  std::vector<Subscription> items;
};

// The next notify-list handle (shared by all sessions; never 0).
uint16_t NextNotifyListHandle();

class CRequestCommands {
 public:
  // `host` null: every tag, script and alarm access fails (as with a main window that knows nothing).
  CRequestCommands(IRequestCommandHost* host, uint32_t connectionId, uint32_t peerAddress);
  ~CRequestCommands();

  // Runs the request's messages; the reply replaces `reply`. Answers the reply's length.
  size_t Dispatch(const uint8_t* request, size_t length, std::vector<uint8_t>& reply);

  size_t NotifyListCount() const { return lists_.size(); }

 private:
  class Cursor;
  class Writer;
  enum class Next { kContinue, kStop, kShort };
  Next Run(uint16_t code, Cursor& in, Writer& out, bool* known);
  Next AttachMode(Cursor& in, Writer& out);
  Next TagDetail(uint16_t code, Cursor& in, Writer& out);
  Next ReadById(Cursor& in, Writer& out);
  Next ReadValue(Cursor& in, Writer& out);
  Next Write(Cursor& in, Writer& out);
  Next Browse(uint16_t code, Cursor& in, Writer& out);
  Next RegisterList(Cursor& in, Writer& out);
  Next DeregisterList(Cursor& in, Writer& out);
  Next AddItem(Cursor& in, Writer& out);
  Next RemoveItem(Cursor& in, Writer& out);
  Next CheckList(Cursor& in, Writer& out);
  Next Script(uint16_t code, Cursor& in, Writer& out);
  Next Xml(Cursor& in, Writer& out);
  Next AlarmDefinitions(Cursor& in, Writer& out);
  Next AlarmList(Cursor& in, Writer& out);
  Next Acknowledge(Cursor& in, Writer& out);

  template <typename Record>
  static void PageRecords(const std::vector<Record>& records, uint16_t maxCount, uint16_t start, Writer& out);
  void AddSubscription(NotifyList& list, const uint8_t* fields);
  bool Changed(Subscription& item);
  NotifyList* FindList(uint16_t handle);
  bool ScriptsAllowed();

  IRequestCommandHost* host_;
  uint32_t connectionId_;
  uint32_t peerAddress_;
  std::vector<std::unique_ptr<NotifyList>> lists_;
  bool tagsCached_ = false;
  std::vector<BrowseTag> tags_;
  bool definitionsCached_ = false;
  std::vector<AlarmDefinitionRecord> definitions_;
  std::vector<AlarmTransferRecord> alarms_;
  AlarmQueryRequest alarmQuery_;
  bool firstAlarmRequest_ = true;
};

}  // namespace hmi
