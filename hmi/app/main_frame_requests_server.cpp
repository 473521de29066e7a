/*
 * Connects the request server's session threads with the main window's tags, alarms, scripts and
 * XML requests. A session calls Host, which packs the call into a record and sends it to the
 * window; the call returns once the window has filled that record in. XML text goes the same way
 * to XmlRequestHandler, which reaches the tags and the screen through Tags and Objects on the GUI
 * thread. RegisterHandlers builds that chain, and Start creates the monitor with its Host. On the
 * way down the monitor goes before the host it calls, and the handler before the two adapters it
 * refers to.
 */
#include "hmi/app/main_frame_requests_server.h"

#include <algorithm>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_scripts.h"
#include "hmi/alarms/alarm_definitions.h"
#include "hmi/alarms/alarm_transfer.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/string_table.h"
#include "hmi/base/worker_thread.h"
#include "hmi/tags/tag_database.h"
#include "hmi/requests/request_commands.h"
#include "hmi/tags/tag_requests.h"
#include "hmi/users/user_list.h"
#include "platform/window/window.h"

namespace hmi {

namespace {

// A read record's tag (its text is not the record's to give).
CommandTag RequestRecordTag(const TagRequestRecord& record) {
  CommandTag tag;
  tag.id = static_cast<uint16_t>(record.id);
  tag.quality = record.status;
  tag.textLength = record.textLength;
  switch (record.type) {
    case kRequestDigital:
      tag.type = CommandTagType::kDigital;
      tag.number = record.value.digital;
      break;
    case kRequestAnalog:
      tag.type = CommandTagType::kAnalog;
      tag.number = record.value.analog;
      break;
    case kRequestInteger:
      tag.type = CommandTagType::kInteger;
      // An integer's number travels in the analog member too; the type alone tells the two apart.
      tag.number = record.value.analog;
      break;
    case kRequestText:
      // No number is set for a text, and the text itself is left to the caller: the length above
      // is all the tag has of it until then.
      tag.type = CommandTagType::kText;
      break;
    default:
      // An unknown record type leaves the tag's type at its default.
      break;
  }
  return tag;
}

// A published tag's record with its texts copied (GUI thread: the texts are the tags' own).
BrowseTag BrowseTagOf(const TagReadRequest& record) {
  BrowseTag tag;
  // The remaining fields are filled whether or not the tag was found, so a reader must look at
  // hasTag first.
  tag.hasTag = record.found != 0;
  tag.tag = RequestRecordTag(record);
  if (record.name) tag.name = record.name;
  // A null and an empty description both count as none; the address below is treated alike.
  tag.hasDescription = record.description && record.description[0];
  if (tag.hasDescription) tag.description = record.description;
  tag.hasAddress = record.address && record.address[0];
  if (tag.hasAddress) tag.address = record.address;
  return tag;
}

}  // namespace

// Runs on the server's threads: it posts and sends to the window (the window's handlers do the work on the
// GUI thread while the session waits) and writes the worker log. Every answer is copied before it returns.
class RequestServerModule::Host : public IRequestServerHost, public IRequestCommandHost {
 public:
  explicit Host(platform::WindowId window) : window_(window) {}
  void AddressesChanged(uint32_t firstAddress) override {
    // Posted, so the calling thread does not wait for the window. The address fits in lParam
    // itself, which leaves no memory to keep alive.
    platform::postMessage(window_, WMR_ADDRESSCHANGED, 0, static_cast<platform::LParam>(firstAddress));
  }
  void ConnectionClosed(uint32_t connectionId) override {
    // Shares its message number with the XML requests. Here lParam is a connection id and not a
    // record pointer, so the handler must test wParam before it touches lParam.
    platform::postMessage(window_, WMR_XMLREQUEST, kXmlConnectionClosedPosted,
                          static_cast<platform::LParam>(connectionId));
  }
  void Log(std::u16string_view line) override { WriteWorkerLog(line); }
  // One object serves both interfaces, so command calls use the same window as the notifications.
  IRequestCommandHost* Commands() override { return this; }

  // ---- IRequestCommandHost.
  std::optional<CommandTag> ReadById(uint16_t id, int32_t subField, bool withText) override {
    // Reads in two steps: the first send gets type, quality, number and length, and a second one
    // fetches the characters when the caller wants them and the tag is a text.
    TagReadRequest record;
    record.id = id;
    record.fieldCode = subField;
    Send(WMR_READTAGSSTATUS, 1, &record);
    if (record.found == 0) return std::nullopt;
    CommandTag tag = RequestRecordTag(record);
    if (withText && record.type == kRequestText) {
      // The text is copied on the GUI thread into a buffer that holds the longest a tag has.
      std::u16string buffer(size_t(UINT16_MAX) + 1, u'\0');
      // A second record is needed because the first one's text pointer leads to the tag's own
      // memory, which the GUI thread may change once the first send has returned.
      TagReadRequestEx copy;
      copy.id = id;
      copy.fieldCode = subField;
      copy.value.buffer = buffer.data();
      Send(WMR_READSTATUSEX, 1, &copy);
      // Copies up to the first null character. If the tag is no longer found by the second send,
      // the result still goes back with the first read's facts and an empty text.
      if (copy.found != 0) tag.text.assign(buffer.c_str());
    }
    return tag;
  }
  std::optional<CommandTag> ReadByName(std::u16string_view name) override {
    // A string_view need not end in a null, while the record takes a plain pointer. The local copy
    // supplies the terminator and lives until the send has returned; the other calls that pass
    // text do the same.
    const std::u16string text(name);
    TagReadRequest record;
    record.name = text.c_str();
    Send(WMR_READNAMESTATUS, 1, &record);
    if (record.found == 0) return std::nullopt;
    return RequestRecordTag(record);
  }
  std::optional<std::array<uint16_t, 4>> ArrayFacts(std::u16string_view name) override {
    const std::u16string text(name);
    TagArrayInfo info;
    info.name = text.c_str();
    Send(WMR_RESOLVETAG, 0, &info);
    if (info.found == 0) return std::nullopt;
    // The order is part of the contract: first dimension, second dimension, first index, second
    // index, each cut to 16 bits.
    return std::array<uint16_t, 4>{static_cast<uint16_t>(info.firstDimension), static_cast<uint16_t>(info.secondDimension),
                                   static_cast<uint16_t>(info.firstIndex), static_cast<uint16_t>(info.secondIndex)};
  }
  std::optional<double> ReadNumber(uint16_t id, int32_t subField) override {
    TagReadRequest record;
    record.id = id;
    record.fieldCode = subField;
    Send(WMR_READTAGS, 1, &record);
    // A text has no number to give, so it is answered like a tag that was not found.
    if (record.found == 0 || record.type == kRequestText) return std::nullopt;
    // Value members overlap in meaning by type: a digital 1 is read from its own member and
    // becomes 1.0, everything else here comes from the analog one.
    return record.type == kRequestDigital ? record.value.digital : record.value.analog;
  }
  bool WriteNumber(uint16_t id, int32_t subField, bool digital, double value) override {
    TagWriteRequest record;
    record.id = id;
    record.fieldCode = subField;
    record.type = digital ? kWriteTypeDigital : kWriteTypeAnalog;
    if (digital) {
      // Any value other than zero switches the tag on: 0.5 and -3 are both written as 1.
      record.value.digital = value != 0 ? 1 : 0;
    } else {
      record.value.analog = value;
    }
    Send(WMR_WRITETAGS, 1, &record);
    return record.found != 0;
  }
  bool WriteText(uint16_t id, int32_t subField, std::u16string_view text) override {
    const std::u16string copy(text);
    TagWriteRequest record;
    record.id = id;
    record.fieldCode = subField;
    record.type = kWriteTypeText;
    record.value.text = copy.c_str();
    Send(WMR_WRITETAGS, 1, &record);
    // True means the window's handler marked the record as found; nothing is read back here.
    return record.found != 0;
  }
  // The records of 0x830 and 0x831 with their texts, copied on the GUI thread: a description replaced
  // after the window's answer is never read from this thread.
  std::vector<BrowseTag> PublishedTags() override {
    std::vector<BrowseTag> tags;
    // The vector's address is the whole message. The handler returns before touching it when it
    // has no database or no published tags, so the caller then gets an empty list.
    Send(WMR_COPYPUBLISHED, 0, &tags);
    return tags;
  }
  bool RunScript(std::u16string_view text, int32_t hostFlag) override {
    const std::u16string copy(text);
    ScriptRunRequest request;
    request.text = copy.c_str();
    request.hostFlag = hostFlag;
    Send(WMR_RUNSCRIPT, 0, &request);
    return request.done != 0;
  }
  bool StartScript(std::u16string_view text, int32_t periodMs, int32_t hostFlag, uint32_t* handle) override {
    const std::u16string copy(text);
    ScriptRunRequest request;
    request.text = copy.c_str();
    request.period = periodMs;
    request.hostFlag = hostFlag;
    Send(WMR_RUNSCRIPT2, 0, &request);
    *handle = static_cast<uint32_t>(request.instance);
    // The handle above is stored even when the start failed, so the caller must go by this result
    // before using it.
    return request.done != 0;
  }
  bool StopScript(uint32_t handle) override {
    ScriptRunRequest request;
    request.instance = handle;
    Send(WMR_STOPSCRIPT, 0, &request);
    return request.done != 0;
  }
  bool XmlRequest(std::u16string_view text, uint32_t connectionId, size_t room, std::u16string* reply) override {
    const std::u16string copy(text);
    // The record carries the storage for the reply as well as the request, so it is put on the
    // heap and not on the session thread's stack.
    auto record = std::make_unique<XmlRequestRecord>();
    record->request = copy.c_str();
    // The size works both ways: it goes out as the room for the reply and comes back as the
    // reply's length. With room for 1000 characters and an answer of 40, it leaves as 1000 and
    // returns as 40.
    record->size = static_cast<uint32_t>(std::min(room, kXmlReplyChars));
    record->connectionId = connectionId;
    Send(WMR_XMLREQUEST, 0, record.get());
    reply->assign(record->reply, std::min<size_t>(record->size, kXmlReplyChars));
    return record->status != 0;
  }
  std::vector<AlarmDefinitionRecord> AlarmDefinitions() override {
    // Counting and copying are two separate messages, so the alarm definitions can change in
    // between.
    const int32_t count = static_cast<int32_t>(platform::sendMessage(window_, WMR_ALARMCOUNT));
    if (count <= 0) return {};
    std::vector<AlarmDefinitionRecord> records(static_cast<size_t>(count));
    const int32_t copied = static_cast<int32_t>(
        platform::sendMessage(window_, WMR_ALARMCOPY, static_cast<platform::WParam>(count),
                              reinterpret_cast<platform::LParam>(records.data())));
    // Keeps the result within what was allocated. For a count of 10, a copy of 8 shrinks the list
    // to 8, while an answer of 12 or -1 is held to 10 or 0.
    records.resize(static_cast<size_t>(std::clamp(copied, 0, count)));
    return records;
  }
  std::vector<AlarmTransferRecord> AlarmList(AlarmQueryRequest& query) override {
    // The window allocates this array and hands it over through the pointer whose address goes in
    // wParam; this side copies the records out and frees it.
    AlarmTransferRecord* buffer = nullptr;
    const int32_t count = static_cast<int32_t>(platform::sendMessage(
        window_, WMR_ALARMQUERY, reinterpret_cast<platform::WParam>(&buffer), reinterpret_cast<platform::LParam>(&query)));
    std::vector<AlarmTransferRecord> records;
    if (buffer != nullptr && count > 0) records.assign(buffer, buffer + count);
    // Runs for a count of zero as well, since an array may have been allocated all the same;
    // deleting null does nothing.
    delete[] buffer;
    return records;
  }
  bool AcknowledgeAlarm(const AlarmTransferRecord& record) override {
    auto copy = std::make_unique<AlarmTransferRecord>(record);
    // The window frees the copy (lParam 1) once it has taken it.
    if (!platform::postMessage(window_, WMR_ALARMACKREC, reinterpret_cast<platform::WParam>(copy.get()), 1)) return false;
    // Ownership passes once the post has succeeded; on failure the unique_ptr above still frees
    // the copy. The window may already have deleted the record by now, which does no harm because
    // release() gives up the pointer without reading through it.
    copy.release();
    return true;
  }
  bool AllowRemoteScripts() override { return ReadAllowRemoteScripts(); }

 private:
  template <typename Record>
  void Send(uint32_t message, platform::WParam count, Record* record) {
    // Sending blocks until the window has handled the message. The callers rely on that: their
    // records and strings are locals that would be gone if this were a post.
    platform::sendMessage(window_, message, count, reinterpret_cast<platform::LParam>(record));
  }
  platform::WindowId window_;
};

// The XML requests' view of the window's tag database (GUI thread).
class RequestServerModule::Tags : public IXmlTagAccess {
 public:
  explicit Tags(CMainFrame& frame) : frame_(frame) {}
  std::optional<XmlTagValue> ReadByName(std::u16string_view name) override {
    CTagDatabase* database = frame_.TagDatabase();
    int32_t id = -1, field = 0;
    // The id starts at -1 and must be non-negative before it is narrowed to 16 bits, or -1 would
    // turn into tag 65535.
    if (!database || !database->ParseReference(name, &id, &field) || id < 0) return std::nullopt;
    return ReadById(static_cast<uint16_t>(id), field);
  }
  std::optional<XmlTagValue> ReadById(uint16_t tagId, int32_t subField) override {
    CTagDatabase* database = frame_.TagDatabase();
    if (!database) return std::nullopt;
    TagRequestRecord record;
    record.id = tagId;
    record.fieldCode = subField;
    FillTagReadRequest(*database, record, ReadForm::kPlain);
    if (record.found == 0) return std::nullopt;
    // Must follow the found check, as it works on a record that has been filled in.
    MarkIntegerRecord(*database, record);
    const CommandTag tag = RequestRecordTag(record);
    XmlTagValue value;
    value.tagId = tagId;
    value.subField = subField;
    value.quality = tag.quality;
    value.number = tag.number;
    switch (tag.type) {
      case CommandTagType::kDigital: value.type = XmlTagType::kDigital; break;
      case CommandTagType::kAnalog: value.type = XmlTagType::kAnalog; break;
      case CommandTagType::kInteger: value.type = XmlTagType::kInteger; break;
      case CommandTagType::kText:
        value.type = XmlTagType::kText;
        if (record.value.text) value.text = record.value.text;  // on the GUI thread: the tag's own text
        break;
      default:
        // A type outside the four known ones is reported as no tag, not as a value with a made-up
        // type.
        return std::nullopt;
    }
    return value;
  }
  bool ExpandRange(std::u16string_view name, std::vector<uint16_t>* ids, int32_t* subField) override {
    const std::u16string pattern(name);
    // Sets the most tags one range can give. The request points into this vector, so it has to
    // outlive the call.
    std::vector<int32_t> found(4096);
    TagRangeRequest request;
    request.ids = found.data();
    request.capacity = static_cast<int32_t>(found.size());
    request.pattern = pattern.c_str();
    frame_.ExpandTagRange(request);
    // On failure both outputs stay as the caller had them. On success the list is cut to the
    // count: a pattern such as Level[0-2] that matches three elements gives three ids, not 4096.
    if (request.success == 0 || request.count <= 0) return false;
    ids->assign(found.begin(), found.begin() + request.count);
    *subField = request.fieldCode;
    return true;
  }
  bool WriteTag(const XmlTagValue& target, double number, std::u16string_view text) override {
    const std::u16string copy(text);
    // Chooses the write by the target's type: a text uses the text argument and ignores the
    // number, a digital turns any non-zero number into 1, and analog and integer targets share the
    // last branch.
    TagWriteRequest* request =
        target.type == XmlTagType::kText      ? NewTagWriteText(target.tagId, target.subField, copy.c_str())
        : target.type == XmlTagType::kDigital ? NewTagWriteDiscrete(target.tagId, target.subField, number != 0 ? 1 : 0)
                                              : NewTagWriteAnalog(target.tagId, target.subField, number);
    if (!request) return false;
    frame_.WriteTag(*request, false, true, 0);
    // Read before the request is freed on the next line.
    const bool written = request->found != 0;  // accepted by the tag
    FreeTagWriteRequest(request);
    return written;
  }
  std::u16string Text(uint32_t id) override { return CStringTable::Get(id); }
  bool IsConnectionLive(uint32_t connectionId) override { return ConnectionIdTable::Instance().IsLive(connectionId); }

 private:
  CMainFrame& frame_;
};

// The XML requests' view of the window's alarm displays, list boxes, alarm groups and users (GUI thread).
class RequestServerModule::Objects : public IXmlScreenObjects {
 public:
  // The registry is a reference to the module's pointer, not a copy of it. This object is built
  // before the handler exists, while that pointer is still null, and sees the handler as soon as
  // the module stores it.
  Objects(CMainFrame& frame, XmlRequestHandler*& registry) : frame_(frame), registry_(registry) {}
  bool AlarmDisplayExists(std::u16string_view name) override {
    return frame_.m_alarmDisplays.registry.FindAlarmDisplay(name) != nullptr;
  }
  bool ComboBoxExists(std::u16string_view name) override { return frame_.FindListBoxControl(name) != nullptr; }
  void WriteAlarmDisplay(std::u16string_view name, std::u16string_view request, std::u16string& out,
                         size_t room) override {
    // Without a display of that name, or before the handler is stored, the output stays as it was.
    if (IAlarmDisplayWindow* display = frame_.m_alarmDisplays.registry.FindAlarmDisplay(name); display && registry_)
      display->WriteXml(request, out, room, *registry_);
  }
  void WriteComboBox(std::u16string_view name, std::u16string_view request, std::u16string& out,
                     size_t room) override {
    if (IListBoxWindow* box = frame_.FindListBoxControl(name)) box->AppendXmlState(request, out, room);
  }
  std::vector<std::u16string> AlarmGroupNames() override {
    std::vector<std::u16string> names;
    const CGroupList& groups = frame_.m_alarmGroups.groups;
    for (int32_t i = 0; i < groups.GetCount(); ++i) {
      // Empty slots are skipped, so there can be fewer names than GetCount() says and a name's
      // position is not its group's index.
      if (const CAlarmGroupBase* group = groups.GroupAt(i)) names.emplace_back(group->Name());
    }
    return names;
  }
  void PostAlarmCommand(int32_t code, std::u16string_view text) override {
    // The receiver frees the copy.
    auto* copy = new char16_t[text.size() + 1];
    // The view's characters come without a terminator, hence the extra element and the zero after
    // them.
    std::copy(text.begin(), text.end(), copy);
    copy[text.size()] = 0;
    // A failed post means that no receiver will free the copy, so it is freed here.
    if (!platform::postMessage(frame_.GetSafeHwnd(), WMR_ALARMDISPLAYCMDPOST, static_cast<platform::WParam>(code),
                               reinterpret_cast<platform::LParam>(copy)))
      delete[] copy;
  }
  bool CheckUser(std::u16string_view name, std::u16string_view password, int32_t* level) override {
    // The level is looked up after the password has passed; on a refusal the caller's level is
    // left untouched.
    if (!CheckUserPassword(name, password)) return false;
    *level = GetUserLevel(name);
    return true;
  }
  void Log(std::u16string_view line) override { WriteWorkerLog(line); }

 private:
  CMainFrame& frame_;
  XmlRequestHandler*& registry_;
};

namespace {
// The registry's combo-box side while there is no handler: no connections, nothing pending.
IComboBoxXmlServices g_noXmlConnections;
}  // namespace

// Constructor and destructor are defined here because the unique_ptr members need Host, Tags and
// Objects as complete types, and the header merely declares them.
RequestServerModule::RequestServerModule() = default;
RequestServerModule::~RequestServerModule() {
  // The monitor goes first, while everything its calls can reach through the host still exists.
  DeleteMonitor();
  // The displays that go after this module no longer tell the registry.
  if (frame_ != nullptr) frame_->m_alarmDisplays.registry.SetWatch(nullptr);
}

IComboBoxXmlServices& RequestServerModule::ComboBoxXml() const {
  // Callers get a usable reference at any time, but should ask again after RegisterHandlers: one
  // taken earlier stays on the object without connections.
  return xml_ ? static_cast<IComboBoxXmlServices&>(*xml_) : g_noXmlConnections;
}

void RequestServerModule::Start(CMainFrame& frame, RequestServerOptions options) {
  // A second call must not get past here: replacing the host would leave the running monitor with
  // a reference to a deleted one.
  if (!frame.Services().requestServer || monitor_) return;
  // Takes the window's handle by value, so the window has to be created before Start is called.
  host_ = std::make_unique<Host>(frame.GetSafeHwnd());
  monitor_ = std::make_unique<AddressMonitor>(*host_, std::move(options));
}

void RequestServerModule::RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map) {
  frame_ = &frame;
  // The handler refers to both adapters, so they are built first. The members are declared in the
  // same order, which makes the handler go before them on destruction.
  tags_ = std::make_unique<Tags>(frame);
  objects_ = std::make_unique<Objects>(frame, registry_);
  xml_ = std::make_unique<XmlRequestHandler>(*tags_, *objects_);
  // From here on Objects can reach the handler through its reference to this pointer.
  registry_ = xml_.get();
  frame.m_alarmDisplays.registry.SetWatch(xml_.get());
  map.Add(WMR_XMLREQUEST, [this](platform::WParam wParam, platform::LParam lParam) -> platform::LResult {
    std::u16string reply;
    // Tested first because lParam is a connection id in this case; reading it as a record would
    // follow a number as if it were an address.
    if (wParam == kXmlConnectionClosedPosted) {
      // The end of a session is put to the handler as an ordinary XML command under that
      // connection's id, and its reply is dropped.
      xml_->Handle(u"<xmlRequest command=\"connectionClosed\"/>", static_cast<uint32_t>(lParam), reply);
      return 1;
    }
    auto* record = reinterpret_cast<XmlRequestRecord*>(lParam);
    if (!record) return 0;
    const size_t room = std::min<size_t>(record->size, kXmlReplyChars);
    // A record without a request gets status 0 and an empty, terminated reply.
    record->status = record->request ? xml_->Handle(record->request, record->connectionId, reply, room) : 0;
    std::copy(reply.begin(), reply.end(), record->reply);
    record->reply[reply.size()] = 0;
    // Overwrites the room the caller gave with the reply's length, which Host::XmlRequest uses to
    // take the text out.
    record->size = static_cast<uint32_t>(reply.size());
    return record->status;
  });
  map.Add(WMR_COPYPUBLISHED, [this](platform::WParam, platform::LParam lParam) -> platform::LResult {
    auto* tags = reinterpret_cast<std::vector<BrowseTag>*>(lParam);
    CTagDatabase* database = frame_->TagDatabase();
    // lParam is an address in this process and would mean nothing if it came from another, so such
    // a message is refused before the pointer is used.
    if (platform::messageFromOtherProcess() || !tags || !database) return 0;
    const int32_t count = database->CountPublished();
    if (count <= 0) return 0;
    std::vector<TagReadRequest> records(static_cast<size_t>(count));
    const int32_t filled = ReadPublishedTagRecords(*database, records.data(), count);
    tags->clear();
    // The records point at the tags' own texts, so they are turned into copies here, before the
    // GUI thread can go on to change a tag. Taking the smaller number keeps the loop within both
    // the records filled and the vector.
    for (int32_t i = 0; i < std::min(filled, count); ++i) tags->push_back(BrowseTagOf(records[static_cast<size_t>(i)]));
    return static_cast<platform::LResult>(tags->size());
  });
  map.Add(WMR_VARIABLESREQUEST, [this](platform::WParam, platform::LParam lParam) -> platform::LResult {
    auto* record = reinterpret_cast<VariablesRequestRecord*>(lParam);
    if (!record || !record->document) return 0;
    std::u16string error;
    // The document's outcome goes into the record. The 1 returned below says that the message was
    // handled, even when the document was refused.
    record->status = xml_->HandleVariablesDocument(record->document, error, record->size);
    // The error text is optional: a caller that gives no buffer, or a size of zero, still gets the
    // status.
    if (record->error && record->size > 0) {
      std::copy(error.begin(), error.end(), record->error);
      record->error[error.size()] = 0;
    }
    return 1;
  });
}

void RequestServerModule::StopMonitor() {
  // Asks and returns without waiting. A session may be blocked in a send to this window, so the
  // GUI thread has to keep handling messages until MonitorStopped() is true.
  if (monitor_) monitor_->Stop();
}

// No monitor counts as stopped, so a close does not wait for a server that was not started.
bool RequestServerModule::MonitorStopped() const { return !monitor_ || monitor_->IsFinished(); }

void RequestServerModule::DeleteMonitor() {
  // The monitor holds a reference to the host, so the order of these two resets matters. Both may
  // already be empty, and Start can create a new pair afterwards.
  monitor_.reset();
  host_.reset();
}

}  // namespace hmi
