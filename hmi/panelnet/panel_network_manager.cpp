/*
 * Runs the panel's exchange with the meshlane library over one shared mailbox.
 * CPanelNetworkService creates a PanelNetwork at the start, forwards calls to it and drops them
 * while there is none. Start brings up the library, fetches the mailbox and registers the points
 * and alarm groups; after that each Poll first handles the received records and then sends the
 * queue, one exchange per request. The Queue methods and the record handlers only append to
 * queue_, so the mailbox is written just in RegisterPoints and SendRequests. A failed exchange
 * clears enabled_, and Poll does nothing while it is false.
 */
#include "hmi/panelnet/panel_network_manager.h"

#include <algorithm>
#include <cstring>

#include "hmi/alarms/alarm_group.h"
#include "hmi/alarms/alarm_kinds.h"
#include "hmi/alarms/remote_alarm_groups.h"
#include "hmi/alarms/remote_alarm_groups_records.h"
#include "hmi/base/app_settings.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_file.h"
#include "hmi/base/project_folder.h"
#include "hmi/tags/node_directory.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_alarm.h"
#include "hmi/tags/tag_database.h"
#include "platform/controls/control_constants.h"
#include "platform/controls/dialog.h"
#include "platform/text/format.h"
#include "platform/text/ustring.h"
#include "platform/text/utf.h"

namespace hmi {

using namespace panelnet;

namespace {

// 32,768 characters; BuildNodeList counts its NULs against this limit too.
constexpr size_t kNodeListChars = 65536 / sizeof(char16_t);
// Room for the registration records after "512" and its NUL: 65,532 bytes.
constexpr size_t kRegistrationChars = 65532 / sizeof(char16_t);
// The version of the published tag file.
constexpr int32_t kPublishedTagsVersion = 300;

// The mailbox characters from `at` to its end.
size_t Room(size_t at) { return at < kMailboxChars ? kMailboxChars - at : 0; }

// Writes text.size() + 1 characters without a check, so the caller must have made sure of the
// room.
void PutText(char16_t* out, std::u16string_view text) {
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = 0;
}

std::string Narrow(std::u16string_view text) { return platform::toUtf8(text); }

}  // namespace

PanelNetworkSettings CurrentPanelNetworkSettings() {
  PanelNetworkSettings s;
  s.networkOn = CAppSettings::IsNetworkEnabled() != 0;
  // A missing folder or tag file leaves the string empty, since a string must not be built from a
  // null pointer.
  if (const char16_t* folder = GetProjectFolder()) s.projectFolder = folder;
  if (const char16_t* tags = CProjectPaths::GetTagsFile()) s.tagsFile = tags;
  const NetworkSettings& n = GetNetworkSettings();
  // This is the free function, not the CAppSettings one above. networkOn decides whether the
  // network runs at all; clientMode only adds the published tag file, the panel's own node entry
  // and the node name for the registration.
  s.clientMode = IsNetworkEnabled();
  s.alarmNodeName = GetAlarmNodeName();
  s.path2 = n.secondNodeText;
  s.path3 = n.thirdNodeText;
  s.value1 = n.value1;
  s.value2 = n.value2;
  return s;
}

bool BindMeshlane(const platform::Module& library, MeshlaneEntryPoints& api) {
  // On failure api may be filled in part, so callers must go by the result and not by single
  // pointers. All eleven names are required, including the four bound as MLUnusedFn.
  api = MeshlaneEntryPoints{};
  if (!library) return false;
  // In the order the names are looked up; the first missing one ends the binding.
  return (api.createBuffer = library.find<MLUnusedFn>("MLCreateBuffer")) &&
         (api.destroyBuffer = library.find<MLUnusedFn>("MLDestroyBuffer")) &&
         (api.getBufferPtr = library.find<MLGetBufferPtrFn>("MLGetBufferPtr")) &&
         (api.endLocalWrite = library.find<MLEndLocalWriteFn>("MLEndLocalWrite")) &&
         (api.registerFn = library.find<MLUnusedFn>("MLRegister")) &&
         (api.startLocalRead = library.find<MLStartLocalReadFn>("MLStartLocalRead")) &&
         (api.startup = library.find<MLStartupFn>("MLStartup")) &&
         (api.shutdown = library.find<MLShutdownFn>("MLShutdown")) &&
         (api.requestInfo = library.find<MLRequestInfoFn>("MLRequestInfo")) &&
         (api.setInfo = library.find<MLUnusedFn>("MLSetInfo")) &&
         (api.nextServer = library.find<MLNextServerFn>("MLNextServer"));
}

// Builds one text for the library's startup: an entry for each usable node, in client mode one
// more for this panel, each with its NUL, and two further NULs at the end. Without entries the
// result is just those two NULs.
std::optional<std::u16string> BuildNodeList(const CNodeDirectory* nodes, const PanelNetworkSettings& settings) {
  std::u16string list;
  if (nodes != nullptr) {
    for (int32_t i = 0; i < nodes->GetCount(); ++i) {
      const CNodeEntry* node = nodes->NodeAt(i);
      if (node == nullptr || (!node->name.empty() && node->name.front() == u'.')) continue;
      list += platform::formatText(u"%s,%s,,%s,,%d,%d", node->name, node->textA, node->textB, node->value2,
                                   node->value1);
      // The string's own terminator is not part of its contents, so each separating NUL has to be
      // appended.
      list += char16_t(0);
    }
  }
  if (settings.clientMode) {
    list += platform::formatText(u"%s,%s,,%s,,%ld,%ld", settings.alarmNodeName, settings.path2, settings.path3,
                                 settings.value1, settings.value2);
    list += char16_t(0);
  }
  list += char16_t(0);
  list += char16_t(0);
  if (list.size() > kNodeListChars) return std::nullopt;
  return list;
}

size_t WriteGroupRegistration(const CGroupList& groups, char16_t* out, size_t room, const std::function<void()>& full) {
  size_t written = 0;
  for (int32_t i = 0; i < groups.GetCount(); ++i) {
    const CAlarmGroupBase* group = groups.GroupAt(i);
    if (group == nullptr) continue;
    const std::u16string_view name = group->Name();
    // Only the first dot splits the name. At position 4, "pnl.grp" becomes "256,pnl,grp,4", and
    // "grp", which has no dot, becomes "256,.,grp,4".
    const size_t dot = name.find(u'.');
    const std::u16string record =
        dot == std::u16string_view::npos
            ? platform::formatText(u"%ld,.,%s,%d", kNetRegisterGroup, name, i)
            : platform::formatText(u"%ld,%s,%s,%d", kNetRegisterGroup, name.substr(0, dot), name.substr(dot + 1), i);
    // Besides the record and its NUL, four characters stay free, so the three closing NULs always
    // fit. "256,pnl,grp,4" has 13 characters and needs 18. The first record that does not fit ends
    // the registration, and later groups are left out.
    if (written + record.size() + 1 + 4 > room) {
      if (full) full();
      break;
    }
    PutText(out + written, record);
    written += record.size() + 1;
  }
  // The closing NULs are not counted in the result, which is the length of the records alone.
  if (written + 3 <= room) std::fill(out + written, out + written + 3, char16_t(0));
  return written;
}

// ---- The manager --------------------------------------------------------------------------------------

PanelNetwork::PanelNetwork(IPanelNetworkHost& host, PanelNetworkSettings settings, const MeshlaneEntryPoints& api,
                           bool bound)
    : host_(host), settings_(std::move(settings)), api_(api), bound_(bound) {}

PanelNetwork::~PanelNetwork() {
  // The order matters: Stop still calls into the library, and the entry points are cleared before
  // the library they point into is freed.
  Stop();
  api_ = MeshlaneEntryPoints{};
  library_.free();
}

std::unique_ptr<PanelNetwork> PanelNetwork::Load(IPanelNetworkHost& host, PanelNetworkSettings settings,
                                                 const std::filesystem::path& folder) {
  MeshlaneEntryPoints api;
  platform::Module library;
  // With the network off, nothing is loaded and the binding fails, which does no harm because
  // Start asks networkOn first. A failed load is only logged here; the manager is still returned,
  // and its Start gives false.
  if (settings.networkOn) {
    std::string error;
    library = platform::Module::load(std::u16string_view(kMeshlaneFile), folder, &error);
    if (!library) host.LogSkipped("panel network: " + error);
  }
  const bool bound = BindMeshlane(library, api);
  auto manager = std::make_unique<PanelNetwork>(host, std::move(settings), api, bound);
  // The manager has to own the library for as long as it holds entry points into it.
  manager->library_ = std::move(library);
  return manager;
}

bool PanelNetwork::Start(const PanelNetworkContext& context) {
  // A network that is switched off counts as success, so the caller sees no error.
  if (!settings_.networkOn) return true;
  if (!bound_) return false;
  if (started_) return true;
  // Only the pointers are kept, so the tags, nodes, groups and alarm list must stay alive while
  // the manager uses them.
  context_ = context;

  std::u16string nodeSource = settings_.tagsFile;
  if (settings_.clientMode) {
    // The published system tags: the tag file's name with ".NET" in place of ".TXT" (else ".BIN") and
    // everything after it.
    std::u16string upper = platform::toUpper(settings_.tagsFile);
    size_t at = upper.find(u".TXT");
    if (at == std::u16string::npos) at = upper.find(u".BIN");
    // "line1.txt" becomes "LINE1.NET". A name with neither ending keeps everything: "line1.dat"
    // becomes "LINE1.DAT.NET".
    if (at != std::u16string::npos) upper.resize(at);
    nodeSource = upper + u".NET";
    CProjectFileWriter writer(nodeSource, kOpenWrite | kOpenCreateAlways, 3);
    if (!writer.IsOpen()) return false;
    writer.WriteInt(kPublishedTagsVersion);
    if (!writer.IsGood()) return false;
    if (context_.tags != nullptr) context_.tags->WriteSystemTags(writer, true);
    // Closed before the startup below, which hands the file's name to the library.
    writer.Close();
  }

  // Requests left over from before this start are not sent.
  queue_.clear();
  const std::optional<std::u16string> nodeList = BuildNodeList(context_.nodes, settings_);
  if (!nodeList) {
    host_.LogSkipped("panel network: the node list does not fit into 65,536 bytes");
    return false;
  }
  // Early failures are repeated silently. From attempt kNetStartupAttempts on, each further
  // failure asks the user, and any answer but Yes gives up. The node list is passed by pointer and
  // so has to outlive the loop.
  for (int32_t attempt = 1;; ++attempt) {
    if (api_.startup(settings_.projectFolder.c_str(), nodeSource.c_str(), u"", nodeList->data(),
                     static_cast<int32_t>(nodeList->size())) != 0)
      break;
    if (attempt >= kNetStartupAttempts &&
        host_.MessageBoxIds(kTextNetworkStartupRetry, kTextNetworkStartupCaption,
                            platform::kMessageBoxYesNo | platform::kMessageBoxIconQuestion, false) != platform::kIdYes)
      return false;
  }
  // Set before the registration, so that Stop shuts the library down even when RegisterPoints
  // fails.
  started_ = true;
  mailbox_ = api_.getBufferPtr();
  host_.BringToTop();
  return RegisterPoints();
}

// Writes the header "512", the points' records and the groups' records as one list, hands it over
// and waits for the answer. The answer arrives in the same mailbox and goes to the tag database.
bool PanelNetwork::RegisterPoints() {
  if (mailbox_ == nullptr) return false;
  // Three digits and the NUL take four characters, which is why the records begin at mailbox_ + 4.
  PutText(mailbox_, u"512");
  size_t written = 0;
  if (context_.tags != nullptr) {
    NetworkRegistrationNames names;
    if (settings_.clientMode && !settings_.path2.empty()) {
      names.nodeName = settings_.alarmNodeName;
      names.takeOver = true;
    }
    // The room is passed in bytes, while the result is used as a count of characters. A negative
    // result counts as nothing written.
    written = static_cast<size_t>(std::max<int32_t>(
        0, context_.tags->BuildNetworkRegistration(mailbox_ + 4, static_cast<int32_t>(kRegistrationChars * 2), names,
                                                    context_.mainWindow)));
  }
  // The groups follow directly on the points' records. A gap would begin with a NUL and end the
  // list too early.
  char16_t* groups = mailbox_ + 4 + written;
  const size_t room = kRegistrationChars - written;
  if (context_.alarmGroups != nullptr) {
    WriteGroupRegistration(*context_.alarmGroups, groups, room,
                           [this] { host_.LogSkipped("panel network: the group registration is full at 64 KB"); });
  } else if (room >= 3) {
    // Without groups the list still has to be ended behind the points.
    std::fill(groups, groups + 3, char16_t(0));
  }
  api_.endLocalWrite();
  if (api_.startLocalRead(kMeshlaneNoTimeout) == 0) return false;
  // The values, types and qualities of the registered points of other panels; the groups' answers
  // carry nothing to keep.
  if (context_.tags != nullptr) context_.tags->ApplyNetworkUpdates(mailbox_, kMailboxChars);
  return true;
}

bool PanelNetwork::Stop() {
  // Makes repeated calls harmless: the library is shut down once for each successful startup. The
  // mailbox pointer came from the library and is dropped with it.
  if (bound_ && started_) {
    api_.shutdown();
    started_ = false;
    mailbox_ = nullptr;
  }
  return true;
}

void PanelNetwork::Poll() {
  if (!enabled_) return;
  // Receiving comes first, so answers that the handlers queue, such as the alarm list for a new
  // watcher, still go out in the same poll. enabled_ is asked again because a failed receive
  // clears it.
  ReceiveRecords();
  if (enabled_) SendRequests();
}

void PanelNetwork::ReportFailure() {
  host_.MessageBoxIds(kTextNetworkExchangeFailed, kTextNetworkExchangeCaption, platform::kMessageBoxOk, true);
  if (context_.tags != nullptr) context_.tags->MarkRemoteTagsUnknown();
}

void PanelNetwork::ReceiveRecords() {
  if (!started_) return;
  // The request for news comes first, then the wait for the answer. If the request fails, the wait
  // is skipped.
  if (api_.requestInfo(-1) == 0 || api_.startLocalRead(kMeshlaneExchangeTimeoutMs) == 0) {
    enabled_ = false;
    ReportFailure();
    return;
  }
  // The handlers may queue requests, never touch the mailbox: the walk reads it whole first.
  WalkNetRecords(
      mailbox_, kMailboxChars, [this](const NetRecordView& record) { TakeRecord(record); },
      [this](const std::string& text) { Skip(text); });
}

// Sends the queue in order. Each request gets its own exchange, and the next one is written only
// after the mailbox has been given back.
void PanelNetwork::SendRequests() {
  if (!started_) return;
  while (!queue_.empty()) {
    // The request leaves the queue before it is sent, so one that fails is not tried again.
    NetRequest request = std::move(queue_.front());
    queue_.pop_front();
    if (request.kind == NetRequestKind::kServerChange) {
      PutText(mailbox_, u"519");
      // Cut to 32,762 characters: behind the header of 4, the name and its NUL end within the
      // mailbox.
      const std::u16string_view server =
          std::u16string_view(request.text1).substr(0, std::min(request.text1.size(), kMailboxChars - 6));
      PutText(mailbox_ + 4, server);
      // A successful change drops everything queued behind it and ends the run. After a failed one
      // the loop goes on with the next request.
      if (api_.nextServer() != 0) {
        queue_.clear();
        return;
      }
      continue;
    }
    PutText(mailbox_, u"518");
    // The point is looked up now, not when the request was queued. If the position is no longer
    // valid, point is null, WriteNetRequest returns 0 and the request is dropped.
    const CTag* point = request.kind == NetRequestKind::kPointWrite ? PointAt(request.point) : nullptr;
    // 32,768 - 4 - 3 leaves 32,761 characters, which keeps room for the three closing NULs below.
    const size_t written = WriteNetRequest(request, point, mailbox_ + 4, Room(4) - 3);
    if (written == 0) {
      Skip("a request of kind " + std::to_string(static_cast<int32_t>(request.kind)) +
           " does not fit into the mailbox and is dropped");
      continue;
    }
    // written already includes the record's own NUL, so the next character is the start of a
    // record; a NUL there ends the list.
    std::fill(mailbox_ + 4 + written, mailbox_ + 4 + written + 3, char16_t(0));
    if (api_.endLocalWrite() == 0 || api_.startLocalRead(kMeshlaneExchangeTimeoutMs) == 0) {
      // Requests still in the queue stay there unsent, because Poll stops while enabled_ is false.
      ReportFailure();
      enabled_ = false;
      return;
    }
  }
}

void PanelNetwork::Skip(const std::string& text) { host_.LogSkipped("panel network: " + text); }

CTag* PanelNetwork::PointAt(int64_t position) const {
  // The position comes from a record and may reach 4294967295, which would turn into -1 as a
  // 32-bit number. It is therefore compared in 64 bits and narrowed only afterwards.
  if (context_.tags == nullptr || position < 0 || position >= context_.tags->GetCount()) return nullptr;
  return context_.tags->GetTag(static_cast<int32_t>(position));
}

// The result may be any kind of group in the list. Handlers that need subscribers still have to
// cast it to CAlarmGroup.
CAlarmGroupBase* PanelNetwork::GroupAt(int64_t position) const {
  if (context_.alarmGroups == nullptr || position < 0 || position >= context_.alarmGroups->GetCount()) return nullptr;
  return context_.alarmGroups->GroupAt(static_cast<int32_t>(position));
}

// Called from inside the walk, while the record's views still point into the mailbox. A handler
// may queue requests, but must not write to the mailbox and must copy any text it keeps.
void PanelNetwork::TakeRecord(const NetRecordView& record) {
  switch (record.code) {
    case kNetSubscribePoint:
      OnSubscribePoint(record);
      break;
    case kNetUnsubscribePoint:
      OnUnsubscribePoint(record);
      break;
    case kNetPointWrite:
      OnPointWrite(record);
      break;
    // Both codes end a watch. This panel itself sends 32768 for it.
    case kNetUnwatchGroup:
    case kNetStopWatching:
      OnUnwatchGroup(record);
      break;
    case kNetAlarmBlock:
      OnAlarmBlock(record);
      break;
    case kNetWatchGroup:
      OnWatchGroup(record);
      break;
    case kNetGroupState:
      if (CRemoteAlarmFeed* feed = host_.RemoteAlarmFeed()) {
        const std::u16string_view texts[] = {record.text};
        feed->TakeRecord(texts);
      }
      break;
    default:  // 1024, 16384 and every other code: nothing to do
      break;
  }
}

void PanelNetwork::OnSubscribePoint(const NetRecordView& record) {
  const NetNumbers n = ReadNetNumbers(record.text, 3);
  CTag* point = n.values.size() == 3 ? PointAt(n.values[1]) : nullptr;
  // A point that is not null implies three numbers, so values[2] is read only when it exists. The
  // same holds in OnUnsubscribePoint.
  if (point == nullptr || n.values[2] < 0 || n.values[2] > kNetAckAllSubField) {
    Skip("subscription " + Narrow(record.text) + " names no point");
    return;
  }
  const int32_t subField = static_cast<int32_t>(n.values[2]);
  // Dependant ids start at 1, so sub-field 0 is kept as 1.
  // CPanelNetworkService::NetQueuePointWrite takes the 1 off again when the point reports a
  // change.
  point->AddDependant(kDependantNetworkWatch, subField + 1);
  // The new subscriber gets the present value at once instead of waiting for the next change.
  QueuePointWrite(*point, subField, nullptr);
}

void PanelNetwork::OnUnsubscribePoint(const NetRecordView& record) {
  const NetNumbers n = ReadNetNumbers(record.text, 3);
  CTag* point = n.values.size() == 3 ? PointAt(n.values[1]) : nullptr;
  if (point == nullptr || n.values[2] < 0 || n.values[2] > kNetAckAllSubField) {
    Skip("end of subscription " + Narrow(record.text) + " names no point");
    return;
  }
  point->RemoveDependant(kDependantNetworkWatch, static_cast<int32_t>(n.values[2]) + 1);
}

void PanelNetwork::OnPointWrite(const NetRecordView& record) {
  // "16,7,0,1,2.5,1" gives point 7, sub-field 0 and type 1, with "2.5,1" left as value and
  // quality. Three numbers are enough for an acknowledgement, hence the looser test below.
  const NetNumbers n = ReadNetNumbers(record.text, 4);
  CTag* point = n.values.size() >= 3 ? PointAt(n.values[1]) : nullptr;
  if (point == nullptr) {
    Skip("point write " + Narrow(record.text) + " names no point");
    return;
  }
  const int64_t subField = n.values[2];
  // Handled before the type and value are checked, because an acknowledgement uses neither.
  if (subField == kNetAckAllSubField) {
    host_.PostFrameMessage(WMR_ACKTAG, static_cast<platform::WParam>(n.values[1]), 0);
    return;
  }
  if (n.values.size() != 4 || !n.restAfterComma || subField < 0 || subField > kNetAckAllSubField ||
      n.values[3] < kTagTypeDigital || n.values[3] > kTagTypeText) {
    Skip("point write " + Narrow(record.text) + " is malformed");
    return;
  }
  // A point of another panel takes the type its panel sends with the value: one whose panel did not answer
  // the registration is a digital placeholder until then.
  if (subField == 0 && point->GetKind() == kTagKindRemote && point->GetDataType() != n.values[3])
    point->SetDataType(static_cast<int32_t>(n.values[3]));
  const std::u16string_view field = ReadNetTextField(n.rest);
  const size_t comma = field.find(u',');
  // Without a comma npos takes the whole field as the value, and the quality stays 1.
  std::u16string_view value = field.substr(0, comma);
  value = value.substr(0, std::min(value.size(), kNetValueChars));
  int32_t quality = 1;
  if (comma != std::u16string_view::npos) quality = platform::parseInt32(field.substr(comma + 1)).value;

  TagWriteRequest request{};
  request.id = static_cast<int32_t>(n.values[1]);
  request.fieldCode = static_cast<int32_t>(subField);
  // Declared outside the switch because the request only points to it; the string has to live
  // until WriteNetworkTag returns.
  std::u16string text;
  switch (n.values[3]) {
    case kTagTypeDigital:
      request.type = kWriteTypeDigital;
      request.value.digital = platform::parseInt32(value).value;
      break;
    case kTagTypeAnalog:
      request.type = kWriteTypeAnalog;
      request.value.analog = platform::parseDouble(value).value;
      break;
    default:
      request.type = kWriteTypeText;
      // Decoded only after the split at the comma. Decoding earlier would bring back commas that
      // belong to the text.
      text = DecodedText(value);
      request.value.text = text.c_str();
      break;
  }
  host_.WriteNetworkTag(request, quality);
}

void PanelNetwork::OnUnwatchGroup(const NetRecordView& record) {
  const NetNumbers n = ReadNetNumbers(record.text, 2);
  // Only a CAlarmGroup counts subscribers. A wrong position and a group of another kind both end
  // up as null here.
  auto* group = n.values.size() == 2 ? dynamic_cast<CAlarmGroup*>(GroupAt(n.values[1])) : nullptr;
  if (group == nullptr) {
    Skip("end of watch " + Narrow(record.text) + " names no alarm group");
    return;
  }
  group->RemoveSubscriber();
}

// Answers a new watcher with three things in queue order: the echo, the listed alarms that belong
// to the group, and the end of the list.
void PanelNetwork::OnWatchGroup(const NetRecordView& record) {
  const NetNumbers n = ReadNetNumbers(record.text, 2);
  auto* group = n.values.size() == 2 ? dynamic_cast<CAlarmGroup*>(GroupAt(n.values[1])) : nullptr;
  if (group == nullptr) {
    Skip("watch " + Narrow(record.text) + " names no alarm group");
    return;
  }
  group->AddSubscriber();
  NetRequest echo;
  echo.kind = NetRequestKind::kWatchEcho;
  echo.group = group->Index();
  echo.groupIndex = static_cast<int32_t>(n.values[1]);
  // Copied, because the view points into the mailbox, which is overwritten before the echo is
  // sent.
  echo.text1 = std::u16string(ReadNetTextField(n.rest));
  queue_.push_back(std::move(echo));

  if (context_.alarmList != nullptr) {
    int32_t tagId = -1, slot = -1;
    // The first call, with true, starts the listing. The later ones continue it from tagId and
    // slot, which must not be changed in between.
    for (const CAlarmRecord* alarm = context_.alarmList->NextRecord(&tagId, &slot, true); alarm != nullptr;
         alarm = context_.alarmList->NextRecord(&tagId, &slot, false)) {
      std::u16string groupName;
      // Word and bit alarms take their group from the point they belong to, the others from the
      // record itself. Alarms without a group name are not sent.
      if (alarm->GetType() == kAlarmTypeWord || alarm->GetType() == kAlarmTypeBit) {
        const CTag* point = PointAt(tagId);
        if (point != nullptr && point->GetAlarmGroupName() != nullptr) groupName = point->GetAlarmGroupName();
      } else if (alarm->GetGroup() != nullptr) {
        groupName = alarm->GetGroup();
      }
      if (!groupName.empty() && group->Contains(groupName)) QueueAlarmRecord(*group, *alarm);
    }
  }
  // Queued even when no alarm matched or there is no alarm list, so the watcher always learns that
  // nothing more follows.
  NetRequest end;
  end.kind = NetRequestKind::kEndOfList;
  end.group = group->Index();
  end.groupIndex = static_cast<int32_t>(n.values[1]);
  queue_.push_back(std::move(end));
}

void PanelNetwork::OnAlarmBlock(const NetRecordView& record) {
  const NetNumbers n = ReadNetNumbers(record.text, 3);
  CAlarmGroupBase* group = n.values.size() == 3 ? GroupAt(n.values[1]) : nullptr;
  if (group == nullptr || n.values[2] < kNetPartAlarmRecord || n.values[2] > kNetPartGroupCommand) {
    Skip("alarm block " + Narrow(record.text) + " names no alarm group or part");
    return;
  }
  switch (n.values[2]) {
    case kNetPartAlarmRecord:
    case kNetPartEndOfList: {
      // A record for a group of this panel is not taken (the feed takes only groups of other panels).
      if (!IsRemoteGroupName(group->Name())) return;
      if (CRemoteAlarmFeed* feed = host_.RemoteAlarmFeed()) {
        // The feed receives the head first and the payload texts behind it, so the numbers of the
        // head are text 0.
        std::vector<std::u16string_view> texts;
        texts.reserve(record.payload.size() + 1);
        texts.push_back(record.text);
        texts.insert(texts.end(), record.payload.begin(), record.payload.end());
        feed->TakeRecord(texts);
      }
      return;
    }
    case kNetPartGroupAck: {
      // A block without texts acknowledges with an empty comment instead of being refused.
      const std::u16string comment = DecodedText(record.payload.empty() ? std::u16string_view() : record.payload[0]);
      // Sent, not posted: comment is a local string, and its pointer is no longer valid once this
      // case returns.
      host_.SendFrameMessage(WMR_ACKGROUPTEXT, static_cast<platform::WParam>(n.values[1]),
                             reinterpret_cast<platform::LParam>(comment.c_str()));
      return;
    }
    case kNetPartAlarmAck:
      OnAlarmAck(*group, record);
      return;
    case kNetPartGroupCommand: {
      if (record.payload.empty()) {
        Skip("group command " + Narrow(record.text) + " carries no command");
        return;
      }
      const platform::Parsed<int32_t> word = platform::parseInt32(record.payload[0]);
      if (!word.found()) {
        Skip("group command " + Narrow(record.text) + " carries no number");
        return;
      }
      // Only the low 16 bits are passed on, so 65537 arrives as 1. The message carries a pointer
      // to the group's own name, so the group must still exist when the message is handled.
      host_.PostFrameMessage(WMR_ALARMENABLE, static_cast<platform::WParam>(static_cast<uint32_t>(word.value) & 0xFFFFu),
                             reinterpret_cast<platform::LParam>(group->Name().data()));
      return;
    }
    default:
      return;
  }
}

// The group is not needed here, as the point name alone finds the alarm. The new texts are stored
// on the alarm first, and then the frame is told to acknowledge it.
void PanelNetwork::OnAlarmAck(CAlarmGroupBase&, const NetRecordView& record) {
  if (record.payload.size() < 4) {
    Skip("alarm acknowledgement " + Narrow(record.text) + " lacks its texts");
    return;
  }
  std::u16string pointName = DecodedText(record.payload[0]);
  const std::u16string comment = DecodedText(record.payload[1]);
  const std::u16string operatorName = DecodedText(record.payload[2]);
  // The type was written with a comma behind it, as in "2,", and the reader stops there.
  const NetNumbers typeField = ReadNetNumbers(record.payload[3], 1);
  if (typeField.values.empty() || typeField.values[0] < 0 || typeField.values[0] > kAlarmTypeBit) {
    Skip("alarm acknowledgement " + Narrow(record.text) + " carries no alarm type");
    return;
  }
  const int32_t type = static_cast<int32_t>(typeField.values[0]);
  int32_t bit = 0;
  if (type == kAlarmTypeBit) {
    bit = RemoteRecordBit(pointName);
    if (bit < 0) {
      Skip("alarm acknowledgement " + Narrow(record.text) + " names a bit outside 0..31");
      return;
    }
    // The bit is part of the sent name but not of the tag's: "pump.x[5]" is looked up as "pump".
    // This must come after RemoteRecordBit, which needs the full name.
    if (const size_t at = pointName.rfind(u".x["); at != std::u16string::npos) pointName.resize(at);
  }
  CTag* point = context_.tags != nullptr ? context_.tags->FindTag(pointName) : nullptr;
  if (point == nullptr) return;
  CTagAlarm* alarm = type == kAlarmTypeBit ? point->GetBitAlarmRecord(kAlarmTypeBit, bit) : point->GetAlarmRecord(type);
  if (alarm != nullptr) {
    // The bit's mark tells the acknowledgement which bit's comment to take.
    if (type == kAlarmTypeBit) alarm->SetPendingMark(1);
    // Set before the message is posted, since that carries only the point's id and the alarm type.
    alarm->SetText(comment.c_str());
    alarm->SetAckText(operatorName.c_str());
  }
  host_.PostFrameMessage(WMR_ACKTAGCLASS, static_cast<platform::WParam>(point->GetId()),
                         static_cast<platform::LParam>(type));
}

// ---- Queueing -----------------------------------------------------------------------------------------

void PanelNetwork::QueuePointWrite(CTag& point, int32_t subField, const NetPointValue* value) {
  NetRequest r;
  r.kind = NetRequestKind::kPointWrite;
  r.point = point.GetId();
  r.subField = subField;
  // Without a value hasValue stays false, and the point formats its value when the record is
  // written. What goes out is then the value at sending time, not at queueing time.
  if (value != nullptr) {
    r.hasValue = true;
    r.number = value->number;
    r.text = value->text;
  }
  queue_.push_back(std::move(r));
}

void PanelNetwork::QueueTagAlarmAck(CTag& point) {
  NetRequest r;
  r.kind = NetRequestKind::kPointWrite;
  r.point = point.GetId();
  r.subField = kNetAckAllSubField;
  r.hasValue = true;
  // The number grows with each acknowledgement, so no two in a row carry the same value. With the
  // counter at 4 and status 1, point 7 sends "16,7,255,1,4,1"; OnPointWrite looks only at the 255.
  r.number = ackCounter_++;
  queue_.push_back(std::move(r));
}

void PanelNetwork::QueueWatchGroup(CAlarmGroup& group) {
  NetRequest r;
  r.kind = NetRequestKind::kWatchGroup;
  r.group = group.Index();
  queue_.push_back(std::move(r));
}

void PanelNetwork::QueueUnwatchGroup(CAlarmGroup& group) {
  NetRequest r;
  r.kind = NetRequestKind::kUnwatchGroup;
  r.group = group.Index();
  queue_.push_back(std::move(r));
  CRemoteAlarmFeed* feed = host_.RemoteAlarmFeed();
  // The group's local state is dropped right away, without waiting for the request to go out. If
  // there is no feed or it does not reset the group, that is done here and the frame is told.
  if (feed == nullptr || !feed->ResetGroup(group.Index())) {
    if (auto* remote = dynamic_cast<CRemoteAlarmGroup*>(&group)) remote->Reset();
    host_.PostFrameMessage(WMR_ALARMGROUPCHANGED, 0, static_cast<platform::LParam>(group.Index()));
  }
}

void PanelNetwork::QueueAlarmRecord(CAlarmGroup& group, const CAlarmRecord& record) {
  NetRequest r;
  r.kind = NetRequestKind::kAlarmRecord;
  r.group = group.Index();
  // Stored as a copy, so the alarm list may change before the request is sent.
  r.record = record;
  queue_.push_back(std::move(r));
}

void PanelNetwork::QueueGroupAck(CAlarmGroupBase& group, std::u16string_view comment) {
  NetRequest r;
  r.kind = NetRequestKind::kGroupAck;
  r.group = group.Index();
  // Kept as plain text; WriteNetRequest does the encoding. Encoding it here as well would do it
  // twice.
  r.text1 = comment;
  queue_.push_back(std::move(r));
}

void PanelNetwork::QueueAlarmAckComment(CAlarmGroupBase& group, std::u16string_view pointName,
                                        std::u16string_view operatorName, std::u16string_view comment,
                                        const CAlarmRecord& record) {
  NetRequest r;
  r.kind = NetRequestKind::kAlarmAckComment;
  r.group = group.Index();
  r.text1 = pointName;
  // The order differs from the parameters: the comment goes second and the operator third, as
  // OnAlarmAck expects them.
  r.text2 = comment;
  r.text3 = operatorName;
  r.record = record;
  queue_.push_back(std::move(r));
}

void PanelNetwork::QueueGroupCommand(CAlarmGroupBase& group, uint16_t word) {
  NetRequest r;
  r.kind = NetRequestKind::kGroupCommand;
  r.group = group.Index();
  r.text1 = platform::formatText(u"%ld", static_cast<int32_t>(word));
  queue_.push_back(std::move(r));
}

void PanelNetwork::QueueServerChange(std::u16string_view server) {
  // What was waiting is dropped, so the change is the next thing sent. Requests queued after it
  // stand behind it.
  queue_.clear();
  NetRequest r;
  r.kind = NetRequestKind::kServerChange;
  r.text1 = server;
  queue_.push_back(std::move(r));
}

// ---- The process-wide front ---------------------------------------------------------------------------

CPanelNetworkService::CPanelNetworkService(IPanelNetworkHost& host, Factory make)
    : host_(host), make_(std::move(make)) {}

// Destroying manager_ runs its destructor, which stops the network, so no explicit stop is needed
// before.
CPanelNetworkService::~CPanelNetworkService() = default;

bool CPanelNetworkService::NetStartPanelNetwork(const PanelNetworkContext& context) {
  // The settings are read only when the manager is created. A failed start keeps the manager, so
  // changed settings take effect only after NetStopPanelNetwork.
  if (!manager_) manager_ = make_ ? make_(host_) : PanelNetwork::Load(host_, CurrentPanelNetworkSettings());
  const bool started = manager_ && manager_->Start(context);
  // The window shows the points' values and the groups' states that the registration brought.
  if (manager_ && manager_->IsNetworkOn()) host_.Repaint();
  host_.MakeForeground();
  return started;
}

bool CPanelNetworkService::NetStopPanelNetwork() {
  if (!manager_) return true;
  manager_->Stop();
  // This also discards requests not yet sent and frees the library. The next start loads it anew.
  manager_.reset();
  return true;
}

void CPanelNetworkService::NetPoll() {
  if (manager_) manager_->Poll();
}

void CPanelNetworkService::NetQueuePointWrite(CTag& point, int32_t code, const NetPointValue& value) {
  // code is a dependant id, one above the sub-field: 1 means the value itself. Ids below 1 are
  // ignored.
  if (manager_ && code >= 1) manager_->QueuePointWrite(point, code - 1, &value);
}

void CPanelNetworkService::NetQueuePointWrite(CTag& tag, int32_t dependantId, const void* value) {
  (void)value;
  // The pointer is not used; null makes the point format its own value when the request is sent.
  if (manager_ && dependantId >= 1) manager_->QueuePointWrite(tag, dependantId - 1, nullptr);
}

void CPanelNetworkService::NetQueueServerChange(std::u16string_view server) {
  if (manager_) manager_->QueueServerChange(server);
}

void CPanelNetworkService::NetQueueWatchGroup(CAlarmGroup& group) {
  if (manager_) manager_->QueueWatchGroup(group);
}

void CPanelNetworkService::NetQueueUnwatchGroup(CAlarmGroup& group) {
  if (manager_) manager_->QueueUnwatchGroup(group);
}

void CPanelNetworkService::NetQueueAlarmRecord(CAlarmGroup& group, const CAlarmRecord& record) {
  if (manager_) manager_->QueueAlarmRecord(group, record);
}

void CPanelNetworkService::NetQueueGroupAck(CAlarmGroupBase& group, std::u16string_view comment) {
  if (manager_) manager_->QueueGroupAck(group, comment);
}

void CPanelNetworkService::NetQueueGroupCommand(CAlarmGroupBase& group, uint16_t word) {
  if (manager_) manager_->QueueGroupCommand(group, word);
}

// Read from the settings directly, so it answers without a manager too.
std::u16string CPanelNetworkService::AlarmNodeName() const { return GetAlarmNodeName(); }

void CPanelNetworkService::NetQueueAlarmAck(CTag& tag) {
  if (manager_) manager_->QueueTagAlarmAck(tag);
}

void CPanelNetworkService::NetSubscribeAlarmGroup(CRemoteAlarmGroup& group) { NetQueueWatchGroup(group); }

void CPanelNetworkService::NetUnsubscribeAlarmGroup(CRemoteAlarmGroup& group) { NetQueueUnwatchGroup(group); }

void CPanelNetworkService::NetQueueAlarmAckComment(CRemoteAlarmGroup& group, std::u16string_view pointName,
                                                   std::u16string_view operatorName, std::u16string_view comment,
                                                   const CAlarmRecord& record) {
  if (manager_) manager_->QueueAlarmAckComment(group, pointName, operatorName, comment, record);
}

}  // namespace hmi
