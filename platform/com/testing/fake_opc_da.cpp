// The fake Data Access servers: the server object, its groups, their callbacks in both versions,
// and the control of a server kind.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <new>
#include <optional>

#include "platform/com/data_object.h"
#include "platform/com/testing/fake_opc_core.h"
#include "platform/com/testing/fake_opc_streams.h"

namespace fakeopc::detail {
namespace {

// Simulates two kinds of OPC Data Access server, a plain one and a companion, from item tables
// that a control object or a setup file fills. A DaKind holds a kind's items, settings, failures
// and log; Server and Group objects read and write it on the client's thread. Values are captured
// when a change, read or write happens, and a task on the server's callback thread delivers them
// to 2.0 connection points and 1.0 advise sinks. Where locks nest, the order is server core,
// group, kind. Servers copy the settings when made, so later switches reach new servers only.
const std::vector<std::string> kDaCalls = {
    "IClassFactory::CreateInstance",
    "IOPCServer::AddGroup",
    "IOPCServer::GetErrorString",
    "IOPCServer::GetGroupByName",
    "IOPCServer::GetStatus",
    "IOPCServer::RemoveGroup",
    "IOPCServer::CreateGroupEnumerator",
    "IConnectionPointContainer::EnumConnectionPoints",
    "IConnectionPointContainer::FindConnectionPoint",
    "IConnectionPoint(IOPCShutdown)::Advise",
    "IConnectionPoint(IOPCShutdown)::Unadvise",
    "IConnectionPoint(IOPCDataCallback)::Advise",
    "IConnectionPoint(IOPCDataCallback)::Unadvise",
    "IPersist::GetClassID",
    "IPersistFile::IsDirty",
    "IPersistFile::Load",
    "IPersistFile::Save",
    "IPersistFile::SaveCompleted",
    "IPersistFile::GetCurFile",
    "IOPCItemMgt::AddItems",
    "IOPCItemMgt::ValidateItems",
    "IOPCItemMgt::RemoveItems",
    "IOPCItemMgt::SetActiveState",
    "IOPCItemMgt::SetClientHandles",
    "IOPCItemMgt::SetDatatypes",
    "IOPCItemMgt::CreateEnumerator",
    "IOPCGroupStateMgt::GetState",
    "IOPCGroupStateMgt::SetState",
    "IOPCGroupStateMgt::SetName",
    "IOPCGroupStateMgt::CloneGroup",
    "IOPCSyncIO::Read",
    "IOPCSyncIO::Write",
    "IOPCAsyncIO2::Read",
    "IOPCAsyncIO2::Write",
    "IOPCAsyncIO2::Refresh2",
    "IOPCAsyncIO2::Cancel2",
    "IOPCAsyncIO2::SetEnable",
    "IOPCAsyncIO2::GetEnable",
    "IOPCAsyncIO::Read",
    "IOPCAsyncIO::Write",
    "IOPCAsyncIO::Refresh",
    "IOPCAsyncIO::Cancel",
    "IDataObject::GetData",
    "IDataObject::GetDataHere",
    "IDataObject::QueryGetData",
    "IDataObject::GetCanonicalFormatEtc",
    "IDataObject::SetData",
    "IDataObject::EnumFormatEtc",
    "IDataObject::DAdvise",
    "IDataObject::DUnadvise",
    "IDataObject::EnumDAdvise",
};

// The major quality sits in the top two bits of the low byte, so the other bits are masked off:
// 0xD8 (local override) gives 0xC0 and is good, while 0x40 (uncertain) and 0x1C (out of service)
// are not.
bool goodQuality(WORD quality) { return (quality & 0xC0) == OPC_QUALITY_GOOD; }

// Types are logged as their numbers, so a request for VT_R8 reads as 5.
std::string vtText(VARTYPE vt) { return std::to_string(vt); }

// An item of the kind's address space. DaKind::item hands out copies, so readers work on a
// snapshot without the kind's lock; a change takes effect through setItem, setValue or write.
struct ItemDef {
  std::u16string id;
  // While true, AddItems takes the item with whatever access path the client names. When false,
  // the client's path must equal path exactly, and a null path from the client counts as empty.
  bool anyPath = true;
  std::u16string path;
  // The type of this value is the item's canonical type: AddItems reports it, and client writes
  // are converted to it before they are stored.
  Value value;
  WORD quality = OPC_QUALITY_GOOD;
  DWORD rights = OPC_READABLE | OPC_WRITEABLE;
  // A requested type that AddItems refuses even when the value would convert. VT_EMPTY refuses
  // nothing, because AddItems skips its type checks for a request of VT_EMPTY.
  VARTYPE refused = VT_EMPTY;
  // The result of a client's write. A failure leaves the value as it was; a success code other
  // than S_OK stores the value and is still reported for the item.
  HRESULT writeResult = S_OK;
  // A FILETIME count, in units of 100 nanoseconds.
  uint64_t stamp = 0;
};

class ServerCore;

// What the servers of one kind have in common. Items belong to the kind and not to a server, so a
// write through one client's group shows in the groups of other clients. Its mutex_ is a second
// lock beside the one inside Kind and guards the items and settings.
class DaKind final : public Kind {
 public:
  explicit DaKind(bool companion) : Kind(kDaCalls), companion_(companion) {
    // Both steps lock mutex_ themselves, so they run one after the other and not nested. The setup
    // lines come second because reset clears the item table.
    reset();
    applySetup();
  }

  bool companion() const { return companion_; }

  // Puts back the starting items and settings under one lock, so no reader sees a half-cleared
  // table. Live servers and groups stay, with the settings they copied; a group item whose id is
  // gone then reads as OPC_E_UNKNOWNITEMID. The item handle counter runs on.
  void reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.clear();
    version_ = 2;
    shutdownPoint_ = persistFile_ = syncIO_ = true;
    delayMs_ = 0;
    before_ = OPC_STATUS_SUSPENDED;
    minRate_ = 0;
    // The companion starts with two items that clients can read but not write: write answers
    // OPC_E_BADRIGHTS for them. The control can still change them, since setValue does not look at
    // the rights.
    if (companion_) {
      ItemDef enabled;
      enabled.id = kAlarmLoggingEnabledItem;
      enabled.value.get() = variantOfBool(true);
      enabled.rights = OPC_READABLE;
      enabled.stamp = nowFileTime();
      items_[enabled.id] = enabled;
      ItemDef progId;
      progId.id = kAlarmServerProgIdItem;
      VARIANT text = variantOfText(kAeServerProgId);
      progId.value = Value(text);
      // Value made its own copy of the text, so this VARIANT still owns a string that has to be
      // freed here.
      VariantClear(&text);
      progId.rights = OPC_READABLE;
      progId.stamp = enabled.stamp;
      items_[progId.id] = progId;
    }
  }

  // The setup file's lines for this kind.
  void applySetup() {
    // A line that does not read is reported and skipped, and the lines after it still apply. Later
    // lines win: setItem replaces an item of the same id, and version and delay are overwritten.
    for (const SetupLine& line : setupLines(companion_ ? "companion" : "da")) {
      uint64_t number = 0;
      if (line.command == "item") {
        // Three fields leave the quality at OPC_QUALITY_GOOD; a fourth gives it as a number. With
        // the fields Level, I4, 7 and 64, the item Level holds the integer 7 with quality 64,
        // which goodQuality does not count as good.
        if (line.fields.size() < 3 || line.fields.size() > 4) {
          reportSetup(*this, line,
                      "an item line has the item id, the type, the value and an optional quality");
          continue;
        }
        ItemDef def;
        def.id = platform::fromUtf8(line.fields[0]);
        std::string error;
        // The checks form a chain, so a line gets one report, for the first check it fails, and
        // setItem is reached when they have passed. setupValue writes straight into def, which is
        // simply dropped when a later check fails.
        if (def.id.empty()) {
          reportSetup(*this, line, "the item id is empty");
        } else if (!setupValue(line.fields[1], line.fields[2], &def.value.get(), &error)) {
          reportSetup(*this, line, error);
        } else if (line.fields.size() == 4 && !setupNumber(line.fields[3], 0, 0xFFFF, &number)) {
          reportSetup(*this, line, "the quality \"" + line.fields[3] + "\" is not a number from 0 to 65535");
        } else {
          if (line.fields.size() == 4) def.quality = static_cast<WORD>(number);
          def.stamp = nowFileTime();
          setItem(def);
        }
      } else if (line.command == "version") {
        if (line.fields.size() != 1 || !setupNumber(line.fields[0], 1, 2, &number)) {
          reportSetup(*this, line, "the version is 1 or 2");
        } else {
          setVersion(static_cast<DWORD>(number));
        }
      } else if (line.command == "delay") {
        if (line.fields.size() != 1 || !setupNumber(line.fields[0], 0, UINT32_MAX, &number)) {
          reportSetup(*this, line, "the delay is a number of milliseconds");
        } else {
          // The line gives just the time; until it has passed, the server reports
          // OPC_STATUS_SUSPENDED, the same state that reset chooses.
          setDelay(static_cast<DWORD>(number), OPC_STATUS_SUSPENDED);
        }
      } else {
        reportSetup(*this, line, "the command \"" + line.command + "\" is not item, version or delay");
      }
    }
  }

  // Adds the item or replaces it whole, with quality, rights and stamp. It does not tell the
  // groups; a caller that wants clients to see the new value calls changed afterwards, as
  // DaControl::SetItem does.
  void setItem(const ItemDef& item) {
    std::lock_guard<std::mutex> lock(mutex_);
    items_[item.id] = item;
  }
  // Gives a copy, or nullopt for an unknown id, so callers can convert and format the value after
  // the lock is released.
  std::optional<ItemDef> item(const std::u16string& id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = items_.find(id);
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }
  // The control's way to change a value: no conversion and no check of rights, so the canonical
  // type can change too. An R8 item set to a BSTR is a BSTR item from then on. It does not create
  // items, and returns false for an unknown id.
  bool setValue(const std::u16string& id, const VARIANT& value, WORD quality) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = items_.find(id);
    if (it == items_.end()) return false;
    it->second.value = Value(value);
    it->second.quality = quality;
    it->second.stamp = nowFileTime();
    return true;
  }
  // A client's write: the item's error for it (the value stored on success).
  HRESULT write(const std::u16string& id, const VARIANT& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = items_.find(id);
    if (it == items_.end()) return OPC_E_UNKNOWNITEMID;
    ItemDef& item = it->second;
    if (!(item.rights & OPC_WRITEABLE)) return OPC_E_BADRIGHTS;
    Value converted;
    // Conversion comes before writeResult, so a value that does not fit the canonical type gives
    // OPC_E_BADTYPE even where a failure is set for the item. The text "12" written to an I4 item
    // is stored as the integer 12.
    if (FAILED(VariantChangeType(&converted.get(), &value, 0, item.value.get().vt))) return OPC_E_BADTYPE;
    if (FAILED(item.writeResult)) return item.writeResult;
    item.value = converted;
    // A successful write makes the quality good again, whatever the control had set before.
    item.quality = OPC_QUALITY_GOOD;
    item.stamp = nowFileTime();
    return item.writeResult;
  }

  // The switches that a Server copies when it is made and hands on to its groups. They are read
  // together under one lock, so a copy cannot hold half of what setOffered or setDelay stores.
  struct Settings {
    DWORD version;
    bool shutdownPoint, persistFile, syncIO;
    DWORD delayMs;
    OPCSERVERSTATE before;
    DWORD minRate;
  };
  Settings settings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {version_, shutdownPoint_, persistFile_, syncIO_, delayMs_, before_, minRate_};
  }
  void setVersion(DWORD version) {
    std::lock_guard<std::mutex> lock(mutex_);
    version_ = version;
  }
  void setOffered(bool shutdownPoint, bool persistFile, bool syncIO) {
    std::lock_guard<std::mutex> lock(mutex_);
    shutdownPoint_ = shutdownPoint;
    persistFile_ = persistFile;
    syncIO_ = syncIO;
  }
  void setDelay(DWORD ms, OPCSERVERSTATE before) {
    std::lock_guard<std::mutex> lock(mutex_);
    delayMs_ = ms;
    before_ = before;
  }
  void setMinRate(DWORD ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    minRate_ = ms;
  }

  // Weak references, so the kind does not keep a server alive. changed and RequestShutdown walk
  // this list.
  LiveList<ServerCore> servers;
  // Sends the item's new value to the groups that watch it.
  void changed(const std::u16string& id);

  // Counted in constructors and destructors, so a group that a client still holds after
  // RemoveGroup stays in its count. Atomic because a last reference can be dropped on a callback
  // thread, where queued tasks hold groups.
  std::atomic<DWORD> liveServers{0};
  std::atomic<DWORD> liveGroups{0};
  // One sequence for the groups of the kind together, so a handle from one group is not found in
  // another and gives OPC_E_INVALIDHANDLE there.
  std::atomic<OPCHANDLE> nextItemHandle{1};

 private:
  const bool companion_;
  mutable std::mutex mutex_;
  std::map<std::u16string, ItemDef> items_;
  DWORD version_ = 2;
  bool shutdownPoint_ = true, persistFile_ = true, syncIO_ = true;
  DWORD delayMs_ = 0;
  OPCSERVERSTATE before_ = OPC_STATUS_SUSPENDED;
  DWORD minRate_ = 0;
};

// Both kinds are made on the first call, whichever was asked for, and that is when their setup
// lines are first read. As function-local statics they are initialised once even when threads race
// to this point.
DaKind& kindOf(bool companion) {
  static DaKind plain(false);
  static DaKind companionKind(true);
  return companion ? companionKind : plain;
}

// One item of a group.
struct GroupItem {
  std::u16string id;
  OPCHANDLE client;
  // VT_EMPTY asks for the canonical type, which entryOf passes through without conversion.
  VARTYPE requested;
  // Counts together with the group's active_: a data change carries the item when both are true.
  bool active;
};

// One value as a callback reports it.
struct Entry {
  OPCHANDLE client;
  // Already in the requested type and copied from the item, so a later write does not alter a
  // callback that waits in the queue.
  Value value;
  WORD quality;
  FILETIME stamp;
  // As entryOf sets it: S_OK, OPC_E_UNKNOWNITEMID when the kind no longer has the item, or
  // OPC_E_BADTYPE when the conversion failed.
  HRESULT error;
};

class Group;

// What the server object shares with its groups and the kind: the groups, the shutdown connection
// point and the callback thread.
class ServerCore {
 public:
  // The shell is the Server that owns this core, and the shutdown point names it as its container.
  // thread is the last member, so the others exist before a task can be posted.
  ServerCore(DaKind& kind, IConnectionPointContainer* shell)
      : kind(kind),
        shutdown(kind, shell, IID_IOPCShutdown, "IConnectionPoint(IOPCShutdown)::Advise",
                 "IConnectionPoint(IOPCShutdown)::Unadvise"),
        madeNs(nowNs()),
        thread(std::make_shared<CallbackThread>()) {}
  // Tasks from RequestShutdown hold a bare pointer to this core, so the thread has to finish
  // before the members go. ~Server finishes it as well; this covers a core that a caller of
  // servers.live() held a little longer than its Server.
  ~ServerCore() { thread->finish(); }

  DaKind& kind;
  std::mutex mutex;
  // The server's own reference to each group, given up by RemoveGroup. Groups point back with a
  // weak_ptr, which keeps this from becoming a cycle.
  std::vector<ComPtr<Group>> groups;  // under the mutex
  OPCHANDLE nextGroupHandle = 1;      // under the mutex
  DWORD groupNumber = 1;              // for unnamed groups, under the mutex
  LoggedPoint shutdown;
  // Taken from the monotonic clock, so GetStatus can measure the server's age without being
  // disturbed when the wall time is set.
  const uint64_t madeNs;
  const std::shared_ptr<CallbackThread> thread;
};

// A group with the interfaces of both OPC versions, of which QueryInterface hides those that do
// not belong to version_. Methods capture state and values on the calling thread and leave
// delivery to the server's callback thread. rate_ and deadband_ are stored and reported but
// neither delay nor filter a data change.
class Group final : public ComObject<Group, IOPCItemMgt, IOPCGroupStateMgt, IOPCSyncIO, IOPCAsyncIO2,
                                     IOPCAsyncIO, IDataObject, IConnectionPointContainer> {
 public:
  // AddGroup has already raised rate to the server's minimum. The group starts inactive and
  // without items; AddGroup activates it once it is in the server's list.
  Group(const std::shared_ptr<ServerCore>& server, const DaKind::Settings& settings, std::u16string name,
        OPCHANDLE serverHandle, OPCHANDLE clientGroup, DWORD rate, float deadband, int32_t timeBias,
        DWORD lcid)
      : kind_(server->kind),
        server_(server),
        version_(settings.version),
        syncIO_(settings.syncIO),
        minRate_(settings.minRate),
        name_(std::move(name)),
        serverHandle_(serverHandle),
        clientGroup_(clientGroup),
        rate_(rate),
        deadband_(deadband),
        timeBias_(timeBias),
        lcid_(lcid),
        dataPoint_(kind_, this, IID_IOPCDataCallback, "IConnectionPoint(IOPCDataCallback)::Advise",
                   "IConnectionPoint(IOPCDataCallback)::Unadvise") {
    ++kind_.liveGroups;
  }
  ~Group() override { --kind_.liveGroups; }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    // A version 2 group answers E_NOINTERFACE for IOPCAsyncIO and IDataObject, a version 1 group
    // for IOPCAsyncIO2 and IConnectionPointContainer, so a client that probes finds one of the two
    // callback styles. IOPCSyncIO can be switched off in either.
    const bool refused =
        (version_ == 2 && (iid == IID_IOPCAsyncIO || iid == IID_IDataObject)) ||
        (version_ != 2 && (iid == IID_IOPCAsyncIO2 || iid == IID_IConnectionPointContainer)) ||
        (!syncIO_ && iid == IID_IOPCSyncIO);
    if (refused) {
      if (object != nullptr) *object = nullptr;
      return object == nullptr ? E_POINTER : E_NOINTERFACE;
    }
    return ComObject::QueryInterface(iid, object);
  }

  std::u16string name() {
    std::lock_guard<std::mutex> lock(mutex_);
    return name_;
  }
  OPCHANDLE serverHandle() const { return serverHandle_; }
  void setName(std::u16string name) {
    std::lock_guard<std::mutex> lock(mutex_);
    name_ = std::move(name);
  }
  // Made active by AddGroup (not a client's SetState).
  void activate() {
    {
      // The block ends before sendActive, which locks mutex_ itself; std::mutex is not recursive,
      // so the lock must not be held across that call.
      std::lock_guard<std::mutex> lock(mutex_);
      active_ = true;
    }
    sendActive(0, 0);
  }
  // Stops data changes and refreshes for a group that the client may still hold. Its items stay,
  // so reads and writes through it still find them.
  void markRemoved() {
    std::lock_guard<std::mutex> lock(mutex_);
    removed_ = true;
  }
  void getState(DWORD* rate, BOOL* active, DWORD* clientGroup) {
    std::lock_guard<std::mutex> lock(mutex_);
    *rate = rate_;
    *active = active_;
    *clientGroup = clientGroup_;
  }

  // The kind's item changed: its value goes to the clients when group and item are active.
  void itemChanged(const std::u16string& id) {
    // Handles are gathered under the lock and sent after it, since sendData locks mutex_ again.
    // The same item may be in the group under several handles; their values then go out in one
    // callback.
    std::vector<OPCHANDLE> handles;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!active_ || removed_) return;
      for (const auto& [handle, item] : items_)
        if (item.active && item.id == id) handles.push_back(handle);
    }
    if (!handles.empty()) sendData(0, handles, 0);
  }

  // ---- IOPCItemMgt
  HRESULT AddItems(DWORD count, OPCITEMDEF* items, OPCITEMRESULT** results, HRESULT** errors) override {
    // The text is made before the Call, so a call that is switched to fail is logged with its
    // items too. Client handles go through int32_t: 0xFFFFFFFF reads as -1.
    std::string args = "count=" + std::to_string(count);
    for (DWORD i = 0; items != nullptr && i < count; ++i)
      args += "; " + text(items[i].szItemID) + " path=" + text(items[i].szAccessPath) +
              " active=" + std::to_string(items[i].bActive) +
              " client=" + std::to_string(int32_t(items[i].hClient)) +
              " type=" + vtText(items[i].vtRequestedDataType);
    Call call(kind_, "IOPCItemMgt::AddItems", args);
    // The out pointers are nulled before the first return, so a client that frees them after a
    // failure frees nothing.
    if (results != nullptr) *results = nullptr;
    if (errors != nullptr) *errors = nullptr;
    if (call.switched()) return call.failure();
    if (count == 0 || items == nullptr || results == nullptr || errors == nullptr)
      return call.done(E_INVALIDARG);
    auto* out = static_cast<OPCITEMRESULT*>(CoTaskMemAlloc(count * sizeof(OPCITEMRESULT)));
    auto* errs = static_cast<HRESULT*>(CoTaskMemAlloc(count * sizeof(HRESULT)));
    // Refused items keep an all-zero result; the client tells them apart by their entry in errs.
    std::memset(out, 0, count * sizeof(OPCITEMRESULT));
    bool all = true;
    std::vector<OPCHANDLE> added;
    // Each item is judged by itself, and the first check that fails gives its error. A known id,
    // an unknown id and an empty id give S_OK, OPC_E_UNKNOWNITEMID and OPC_E_INVALIDITEMID; the
    // call returns S_FALSE with one item added.
    for (DWORD i = 0; i < count; ++i) {
      const OPCITEMDEF& def = items[i];
      const std::u16string id = def.szItemID == nullptr ? u"" : def.szItemID;
      const std::u16string path = def.szAccessPath == nullptr ? u"" : def.szAccessPath;
      const std::optional<ItemDef> item = kind_.item(id);
      HRESULT hr = S_OK;
      if (!item) {
        hr = id.empty() ? OPC_E_INVALIDITEMID : OPC_E_UNKNOWNITEMID;
      } else if (!item->anyPath && item->path != path) {
        hr = OPC_E_UNKNOWNPATH;
      } else if (def.vtRequestedDataType != VT_EMPTY &&
                 (def.vtRequestedDataType == item->refused ||
                  !converts(item->value.get(), def.vtRequestedDataType))) {
        hr = OPC_E_BADTYPE;
      }
      errs[i] = hr;
      if (FAILED(hr)) {
        all = false;
        continue;
      }
      const OPCHANDLE handle = kind_.nextItemHandle++;
      out[i].hServer = handle;
      out[i].vtCanonicalDataType = item->value.get().vt;
      out[i].dwAccessRights = item->rights;
      {
        // Locked for this one insertion. sendIfActive below takes the same lock, so it must be
        // free again by then.
        std::lock_guard<std::mutex> lock(mutex_);
        items_[handle] = {id, def.hClient, def.vtRequestedDataType, def.bActive != 0};
      }
      if (def.bActive != 0) added.push_back(handle);
      call.note(" => " + std::to_string(handle));
    }
    *results = out;
    *errors = errs;
    // Items added as active send their first values in one data change. It is queued before this
    // call has logged its own line, so the callback's line may come first in the log.
    sendIfActive(added);
    return call.done(all ? S_OK : S_FALSE);
  }
  HRESULT ValidateItems(DWORD, OPCITEMDEF*, BOOL, OPCITEMRESULT** results, HRESULT** errors) override {
    if (results != nullptr) *results = nullptr;
    if (errors != nullptr) *errors = nullptr;
    return notImplemented(kind_, "IOPCItemMgt::ValidateItems");
  }
  // Handles are erased one at a time: the list 5,5 gives S_OK and then OPC_E_INVALIDHANDLE, and
  // the call returns S_FALSE. Values already queued for an erased item are still delivered.
  HRESULT RemoveItems(DWORD count, OPCHANDLE* handles, HRESULT** errors) override {
    Call call(kind_, "IOPCItemMgt::RemoveItems", handleList(count, handles));
    if (errors != nullptr) *errors = nullptr;
    if (call.switched()) return call.failure();
    if (count == 0 || handles == nullptr || errors == nullptr) return call.done(E_INVALIDARG);
    auto* errs = static_cast<HRESULT*>(CoTaskMemAlloc(count * sizeof(HRESULT)));
    bool all = true;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (DWORD i = 0; i < count; ++i) {
        errs[i] = items_.erase(handles[i]) != 0 ? S_OK : OPC_E_INVALIDHANDLE;
        all = all && errs[i] == S_OK;
      }
    }
    *errors = errs;
    return call.done(all ? S_OK : S_FALSE);
  }
  HRESULT SetActiveState(DWORD count, OPCHANDLE* handles, BOOL active, HRESULT** errors) override {
    Call call(kind_, "IOPCItemMgt::SetActiveState",
              handleList(count, handles) + " active=" + std::to_string(active));
    if (errors != nullptr) *errors = nullptr;
    if (call.switched()) return call.failure();
    if (count == 0 || handles == nullptr || errors == nullptr) return call.done(E_INVALIDARG);
    auto* errs = static_cast<HRESULT*>(CoTaskMemAlloc(count * sizeof(HRESULT)));
    bool all = true;
    std::vector<OPCHANDLE> activated;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (DWORD i = 0; i < count; ++i) {
        const auto it = items_.find(handles[i]);
        errs[i] = it == items_.end() ? OPC_E_INVALIDHANDLE : S_OK;
        if (it == items_.end()) {
          all = false;
          continue;
        }
        // Collects items that go from inactive to active. Setting an active item active again
        // sends nothing, and a handle listed twice is sent once.
        if (active != 0 && !it->second.active) activated.push_back(handles[i]);
        it->second.active = active != 0;
      }
    }
    *errors = errs;
    // Called after the lock is released, because it locks again. It sends nothing while the group
    // is inactive; activating the group later sends its active items through sendActive.
    sendIfActive(activated);
    return call.done(all ? S_OK : S_FALSE);
  }
  HRESULT SetClientHandles(DWORD count, OPCHANDLE* handles, OPCHANDLE* clients, HRESULT** errors) override {
    Call call(kind_, "IOPCItemMgt::SetClientHandles", handleList(count, handles));
    if (errors != nullptr) *errors = nullptr;
    if (call.switched()) return call.failure();
    if (count == 0 || handles == nullptr || clients == nullptr || errors == nullptr)
      return call.done(E_INVALIDARG);
    auto* errs = static_cast<HRESULT*>(CoTaskMemAlloc(count * sizeof(HRESULT)));
    bool all = true;
    std::lock_guard<std::mutex> lock(mutex_);
    for (DWORD i = 0; i < count; ++i) {
      const auto it = items_.find(handles[i]);
      errs[i] = it == items_.end() ? OPC_E_INVALIDHANDLE : S_OK;
      // Callbacks already queued carry the client handle they were made with; the new one counts
      // from the next value on.
      if (it != items_.end()) it->second.client = clients[i];
      all = all && errs[i] == S_OK;
    }
    *errors = errs;
    return call.done(all ? S_OK : S_FALSE);
  }
  HRESULT SetDatatypes(DWORD count, OPCHANDLE* handles, VARTYPE* types, HRESULT** errors) override {
    Call call(kind_, "IOPCItemMgt::SetDatatypes", handleList(count, handles));
    if (errors != nullptr) *errors = nullptr;
    if (call.switched()) return call.failure();
    if (count == 0 || handles == nullptr || types == nullptr || errors == nullptr)
      return call.done(E_INVALIDARG);
    auto* errs = static_cast<HRESULT*>(CoTaskMemAlloc(count * sizeof(HRESULT)));
    bool all = true;
    std::lock_guard<std::mutex> lock(mutex_);
    for (DWORD i = 0; i < count; ++i) {
      const auto it = items_.find(handles[i]);
      errs[i] = it == items_.end() ? OPC_E_INVALIDHANDLE : S_OK;
      if (it != items_.end()) {
        // This takes the kind's lock while the group's is held. Code that needs both must keep
        // this order, or two threads could wait for each other.
        const std::optional<ItemDef> item = kind_.item(it->second.id);
        // VT_EMPTY goes back to the canonical type and needs no trial conversion. A failed check
        // leaves the earlier requested type in place.
        if (!item || (types[i] != VT_EMPTY && !converts(item->value.get(), types[i]))) {
          errs[i] = OPC_E_BADTYPE;
        } else {
          it->second.requested = types[i];
        }
      }
      all = all && errs[i] == S_OK;
    }
    *errors = errs;
    return call.done(all ? S_OK : S_FALSE);
  }
  HRESULT CreateEnumerator(REFIID, IUnknown** enumerator) override {
    if (enumerator != nullptr) *enumerator = nullptr;
    return notImplemented(kind_, "IOPCItemMgt::CreateEnumerator");
  }

  // ---- IOPCGroupStateMgt
  HRESULT GetState(DWORD* rate, BOOL* active, char16_t** name, int32_t* timeBias, float* deadband,
                   DWORD* lcid, OPCHANDLE* clientGroup, OPCHANDLE* serverGroup) override {
    Call call(kind_, "IOPCGroupStateMgt::GetState", "");
    if (name != nullptr) *name = nullptr;
    if (call.switched()) return call.failure();
    if (rate == nullptr || active == nullptr || name == nullptr || timeBias == nullptr ||
        deadband == nullptr || lcid == nullptr || clientGroup == nullptr || serverGroup == nullptr)
      return call.done(E_INVALIDARG);
    // One lock over all the reading, so a SetState on another thread is seen whole or not at all.
    // The name is a fresh copy for the client to free.
    std::lock_guard<std::mutex> lock(mutex_);
    *rate = rate_;
    *active = active_;
    *name = taskText(name_);
    *timeBias = timeBias_;
    *deadband = deadband_;
    *lcid = lcid_;
    *clientGroup = clientGroup_;
    *serverGroup = serverHandle_;
    return call.done(S_OK);
  }
  HRESULT SetState(DWORD* requestedRate, DWORD* revisedRate, BOOL* active, int32_t* timeBias, float* deadband,
                   DWORD* lcid, OPCHANDLE* clientGroup) override {
    // A null pointer leaves that setting alone and stays out of the text. Each part ends in a
    // space, and the last one is cut off before logging.
    std::string args;
    if (requestedRate != nullptr) args += "rate=" + std::to_string(*requestedRate) + " ";
    if (active != nullptr) args += "active=" + std::to_string(*active) + " ";
    if (deadband != nullptr) args += "deadband=" + std::to_string(*deadband) + " ";
    if (clientGroup != nullptr) args += "client=" + std::to_string(*clientGroup) + " ";
    if (!args.empty()) args.pop_back();
    Call call(kind_, "IOPCGroupStateMgt::SetState", args);
    if (call.switched()) return call.failure();
    // Checked before anything is stored, so a refused call changes nothing in the group.
    if (deadband != nullptr && (*deadband < 0.0f || *deadband > 100.0f)) return call.done(E_INVALIDARG);
    bool activated = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The minimum is the one in force when the server was made. A request of 50 with a minimum
      // of 200 stores 200, and revisedRate reports 200; without a request revisedRate still gives
      // the present rate.
      if (requestedRate != nullptr) rate_ = std::max(*requestedRate, minRate_);
      if (revisedRate != nullptr) *revisedRate = rate_;
      if (active != nullptr) {
        // Compared before active_ is overwritten, because just the step from inactive to active
        // sends the items.
        activated = *active != 0 && !active_;
        active_ = *active != 0;
      }
      if (timeBias != nullptr) timeBias_ = *timeBias;
      if (deadband != nullptr) deadband_ = *deadband;
      if (lcid != nullptr) lcid_ = *lcid;
      if (clientGroup != nullptr) clientGroup_ = *clientGroup;
    }
    if (activated) sendActive(0, 0);
    return call.done(S_OK);
  }
  HRESULT SetName(const char16_t* name) override;
  HRESULT CloneGroup(const char16_t*, REFIID, IUnknown** group) override {
    if (group != nullptr) *group = nullptr;
    return notImplemented(kind_, "IOPCGroupStateMgt::CloneGroup");
  }

  // ---- IOPCSyncIO
  HRESULT Read(OPCDATASOURCE source, DWORD count, OPCHANDLE* handles, OPCITEMSTATE** values,
               HRESULT** errors) override {
    Call call(kind_, "IOPCSyncIO::Read",
              std::string(source == OPC_DS_CACHE ? "cache " : "device ") + handleList(count, handles));
    if (values != nullptr) *values = nullptr;
    if (errors != nullptr) *errors = nullptr;
    if (call.switched()) return call.failure();
    if (count == 0 || handles == nullptr || values == nullptr || errors == nullptr)
      return call.done(E_INVALIDARG);
    auto* states = static_cast<OPCITEMSTATE*>(CoTaskMemAlloc(count * sizeof(OPCITEMSTATE)));
    auto* errs = static_cast<HRESULT*>(CoTaskMemAlloc(count * sizeof(HRESULT)));
    bool all = true;
    for (DWORD i = 0; i < count; ++i) {
      // Memory from CoTaskMemAlloc is raw and VariantCopy clears its target first, so each state
      // has to be constructed before use. For an unknown handle the constructed state is what the
      // client gets.
      new (&states[i]) OPCITEMSTATE{};
      std::optional<GroupItem> item;
      bool groupActive;
      {
        // Item and group state are read under the same lock, so they belong to the same moment;
        // the work below is done on the copies.
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = items_.find(handles[i]);
        if (it != items_.end()) item = it->second;
        groupActive = active_;
      }
      if (!item) {
        errs[i] = OPC_E_INVALIDHANDLE;
        all = false;
        continue;
      }
      Entry entry = entryOf(*item);
      // A cache read of an inactive item or group is out of service.
      if (source == OPC_DS_CACHE && (!groupActive || !item->active))
        entry.quality = OPC_QUALITY_OUT_OF_SERVICE;
      errs[i] = entry.error;
      all = all && SUCCEEDED(entry.error);
      states[i].hClient = item->client;
      states[i].ftTimeStamp = entry.stamp;
      states[i].wQuality = entry.quality;
      VariantCopy(&states[i].vDataValue, &entry.value.get());
      call.note(" => " + valueText(entry.value.get()) + " q=" + std::to_string(entry.quality));
    }
    *values = states;
    *errors = errs;
    return call.done(all ? S_OK : S_FALSE);
  }
  HRESULT Write(DWORD count, OPCHANDLE* handles, VARIANT* values, HRESULT** errors) override {
    Call call(kind_, "IOPCSyncIO::Write", writeArgs(count, handles, values));
    if (errors != nullptr) *errors = nullptr;
    if (call.switched()) return call.failure();
    if (count == 0 || handles == nullptr || values == nullptr || errors == nullptr)
      return call.done(E_INVALIDARG);
    auto* errs = static_cast<HRESULT*>(CoTaskMemAlloc(count * sizeof(HRESULT)));
    bool all = true;
    for (DWORD i = 0; i < count; ++i) {
      const std::optional<GroupItem> item = itemOf(handles[i]);
      errs[i] = item ? kind_.write(item->id, values[i]) : OPC_E_INVALIDHANDLE;
      // The two tests differ on purpose. A writeResult that is a success code but not S_OK turns
      // the call into S_FALSE, yet the value was stored, so the groups still have to hear of it.
      all = all && errs[i] == S_OK;
      if (item && SUCCEEDED(errs[i])) kind_.changed(item->id);
    }
    *errors = errs;
    return call.done(all ? S_OK : S_FALSE);
  }

  // ---- IOPCAsyncIO2
  HRESULT Read(DWORD count, OPCHANDLE* handles, DWORD transactionId, DWORD* cancelId,
               HRESULT** errors) override {
    Call call(kind_, "IOPCAsyncIO2::Read",
              handleList(count, handles) + " tid=" + std::to_string(transactionId));
    if (errors != nullptr) *errors = nullptr;
    if (call.switched()) return call.failure();
    if (count == 0 || handles == nullptr || cancelId == nullptr || errors == nullptr)
      return call.done(E_INVALIDARG);
    // Without a sink nobody could receive the result, so the read is refused before anything is
    // allocated or queued.
    if (dataPoint_.source().connections() == 0) return call.done(CONNECT_E_NOCONNECTION);
    auto* errs = static_cast<HRESULT*>(CoTaskMemAlloc(count * sizeof(HRESULT)));
    std::vector<Entry> entries;
    bool all = true;
    for (DWORD i = 0; i < count; ++i) {
      const std::optional<GroupItem> item = itemOf(handles[i]);
      errs[i] = item ? S_OK : OPC_E_INVALIDHANDLE;
      all = all && item.has_value();
      // The value is taken now and not when the callback runs; a write in between does not show in
      // this read's completion.
      if (item) entries.push_back(entryOf(*item));
    }
    *errors = errs;
    *cancelId = nextCancel_++;
    post([self = ComPtr<Group>(this), transactionId, entries = std::move(entries)] {
      self->fireRead(transactionId, entries);
    });
    return call.done(all ? S_OK : S_FALSE);
  }
  HRESULT Write(DWORD count, OPCHANDLE* handles, VARIANT* values, DWORD transactionId, DWORD* cancelId,
                HRESULT** errors) override {
    Call call(kind_, "IOPCAsyncIO2::Write",
              writeArgs(count, handles, values) + " tid=" + std::to_string(transactionId));
    if (errors != nullptr) *errors = nullptr;
    if (call.switched()) return call.failure();
    if (count == 0 || handles == nullptr || values == nullptr || cancelId == nullptr || errors == nullptr)
      return call.done(E_INVALIDARG);
    if (dataPoint_.source().connections() == 0) return call.done(CONNECT_E_NOCONNECTION);
    *cancelId = nextCancel_++;
    // The writes are carried out inside this call; what waits for the callback thread is the
    // report on them.
    return call.done(writeAsync(count, handles, values, transactionId, errors));
  }
  HRESULT Refresh2(OPCDATASOURCE source, DWORD transactionId, DWORD* cancelId) override {
    Call call(
        kind_, "IOPCAsyncIO2::Refresh2",
        std::string(source == OPC_DS_CACHE ? "cache" : "device") + " tid=" + std::to_string(transactionId));
    if (call.switched()) return call.failure();
    if (cancelId == nullptr) return call.done(E_INVALIDARG);
    if (dataPoint_.source().connections() == 0) return call.done(CONNECT_E_NOCONNECTION);
    *cancelId = nextCancel_++;
    // E_FAIL means that the group is inactive or removed, or has no active item. A nonzero
    // transaction id gets the refresh through fireData even when SetEnable has switched data
    // changes off.
    return call.done(sendActive(transactionId, 0) ? S_OK : E_FAIL);
  }
  HRESULT Cancel2(DWORD cancelId) override {
    Call call(kind_, "IOPCAsyncIO2::Cancel2", "cancel=" + std::to_string(cancelId));
    if (call.switched()) return call.failure();
    return call.done(E_FAIL);  // every transaction is finished (or queued past cancelling)
  }
  HRESULT SetEnable(BOOL enable) override {
    Call call(kind_, "IOPCAsyncIO2::SetEnable", "enable=" + std::to_string(enable));
    if (call.switched()) return call.failure();
    if (dataPoint_.source().connections() == 0) return call.done(CONNECT_E_NOCONNECTION);
    std::lock_guard<std::mutex> lock(mutex_);
    // Data changes already queued keep the flag that sendData read for them.
    enabled_ = enable != 0;
    return call.done(S_OK);
  }
  HRESULT GetEnable(BOOL* enable) override {
    Call call(kind_, "IOPCAsyncIO2::GetEnable", "");
    if (call.switched()) return call.failure();
    if (enable == nullptr) return call.done(E_INVALIDARG);
    if (dataPoint_.source().connections() == 0) return call.done(CONNECT_E_NOCONNECTION);
    std::lock_guard<std::mutex> lock(mutex_);
    *enable = enabled_ ? 1 : 0;
    return call.done(S_OK);
  }

  // ---- IOPCAsyncIO (1.0)
  HRESULT Read(DWORD, OPCDATASOURCE, DWORD, OPCHANDLE*, DWORD* transactionId, HRESULT** errors) override {
    if (transactionId != nullptr) *transactionId = 0;
    if (errors != nullptr) *errors = nullptr;
    return notImplemented(kind_, "IOPCAsyncIO::Read");
  }
  HRESULT Write(DWORD connection, DWORD count, OPCHANDLE* handles, VARIANT* values, DWORD* transactionId,
                HRESULT** errors) override {
    Call call(kind_, "IOPCAsyncIO::Write",
              "connection=" + std::to_string(connection) + " " + writeArgs(count, handles, values));
    if (errors != nullptr) *errors = nullptr;
    if (call.switched()) return call.failure();
    if (count == 0 || handles == nullptr || values == nullptr || transactionId == nullptr ||
        errors == nullptr)
      return call.done(E_INVALIDARG);
    // The connection has to be one that DAdvise made for write completions. A data connection or
    // an unknown number is refused before a transaction id is used up.
    if (formatOf(connection) != streamFormat(StreamKind::WriteComplete)) return call.done(E_INVALIDARG);
    *transactionId = nextTransaction_++;
    call.note(" => tid=" + std::to_string(*transactionId));
    return call.done(writeAsync(count, handles, values, *transactionId, errors));
  }
  HRESULT Refresh(DWORD connection, OPCDATASOURCE source, DWORD* transactionId) override {
    Call call(kind_, "IOPCAsyncIO::Refresh",
              "connection=" + std::to_string(connection) + (source == OPC_DS_CACHE ? " cache" : " device"));
    if (call.switched()) return call.failure();
    if (transactionId == nullptr) return call.done(E_INVALIDARG);
    const CLIPFORMAT format = formatOf(connection);
    if (format != streamFormat(StreamKind::Data) && format != streamFormat(StreamKind::DataTime))
      return call.done(E_INVALIDARG);
    const DWORD tid = nextTransaction_++;
    // The client gets the id once something has been queued. On E_FAIL the number is spent, and
    // the next call takes the following one.
    if (!sendActive(tid, format)) return call.done(E_FAIL);
    *transactionId = tid;
    call.note(" => tid=" + std::to_string(tid));
    return call.done(S_OK);
  }
  HRESULT Cancel(DWORD transactionId) override {
    Call call(kind_, "IOPCAsyncIO::Cancel", "tid=" + std::to_string(transactionId));
    if (call.switched()) return call.failure();
    return call.done(E_FAIL);
  }

  // ---- IDataObject (1.0)
  HRESULT GetData(FORMATETC*, STGMEDIUM*) override { return notImplemented(kind_, "IDataObject::GetData"); }
  HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override {
    return notImplemented(kind_, "IDataObject::GetDataHere");
  }
  HRESULT QueryGetData(FORMATETC*) override { return notImplemented(kind_, "IDataObject::QueryGetData"); }
  HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override {
    return notImplemented(kind_, "IDataObject::GetCanonicalFormatEtc");
  }
  HRESULT SetData(FORMATETC*, STGMEDIUM*, int) override {
    return notImplemented(kind_, "IDataObject::SetData");
  }
  HRESULT EnumFormatEtc(uint32_t, void** formats) override {
    if (formats != nullptr) *formats = nullptr;
    return notImplemented(kind_, "IDataObject::EnumFormatEtc");
  }
  HRESULT DAdvise(FORMATETC* format, uint32_t flags, IAdviseSink* sink, uint32_t* connection) override {
    Call call(kind_, "IDataObject::DAdvise",
              format == nullptr ? "null" : formatName(format->cfFormat) + " flags=" + std::to_string(flags));
    if (connection != nullptr) *connection = 0;
    if (call.switched()) return call.failure();
    if (format == nullptr || sink == nullptr || connection == nullptr) return call.done(E_INVALIDARG);
    // A format for which formatName has no text is refused, and so is an aspect other than
    // content.
    if (formatName(format->cfFormat).empty() || format->dwAspect != DVASPECT_CONTENT)
      return call.done(DV_E_FORMATETC);
    const HRESULT hr = advise_.advise(format, flags, sink, connection);
    if (SUCCEEDED(hr)) {
      std::lock_guard<std::mutex> lock(mutex_);
      // Remembered because the 1.0 Write and Refresh get just a connection number and have to
      // check which stream it stands for.
      connections_[*connection] = format->cfFormat;
      call.note(" => " + std::to_string(*connection));
    }
    return call.done(hr);
  }
  HRESULT DUnadvise(uint32_t connection) override {
    Call call(kind_, "IDataObject::DUnadvise", "connection=" + std::to_string(connection));
    if (call.switched()) return call.failure();
    const HRESULT hr = advise_.unadvise(connection);
    std::lock_guard<std::mutex> lock(mutex_);
    // Erased whatever unadvise answered; erasing a number that is not in the map does nothing.
    connections_.erase(connection);
    return call.done(hr);
  }
  HRESULT EnumDAdvise(void** advises) override {
    if (advises != nullptr) *advises = nullptr;
    return notImplemented(kind_, "IDataObject::EnumDAdvise");
  }

  // ---- IConnectionPointContainer (2.0)
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override {
    if (points != nullptr) *points = nullptr;
    return notImplemented(kind_, "IConnectionPointContainer::EnumConnectionPoints");
  }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
    return findLoggedPoint(kind_, &dataPoint_, iid, point);
  }

 private:
  // A trial conversion whose result is thrown away. It tests the current value and not just the
  // types: a text item holding "12" converts to VT_I4, but the same item holding "on" does not.
  static bool converts(const VARIANT& value, VARTYPE vt) {
    Value converted;
    return SUCCEEDED(VariantChangeType(&converted.get(), &value, 0, vt));
  }
  // Handles 3 and 4 give "handles=3,4". This runs before the arguments are checked, so null
  // handles must be accepted and give just "handles=".
  static std::string handleList(DWORD count, const OPCHANDLE* handles) {
    std::string list = "handles=";
    for (DWORD i = 0; handles != nullptr && i < count; ++i)
      list += (i == 0 ? "" : ",") + std::to_string(handles[i]);
    return list;
  }
  static std::string writeArgs(DWORD count, const OPCHANDLE* handles, const VARIANT* values) {
    std::string list = "count=" + std::to_string(count);
    for (DWORD i = 0; handles != nullptr && values != nullptr && i < count; ++i)
      list += "; " + std::to_string(handles[i]) + "=" + valueText(values[i]);
    return list;
  }

  std::optional<GroupItem> itemOf(OPCHANDLE handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = items_.find(handle);
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }
  // Gives 0 for a connection that is not in the map; callers compare the result with the formats
  // they accept.
  CLIPFORMAT formatOf(uint32_t connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = connections_.find(connection);
    return it == connections_.end() ? 0 : it->second;
  }

  // The item's value now, in its requested type.
  Entry entryOf(const GroupItem& item) {
    Entry entry{item.client, Value(), OPC_QUALITY_BAD, FILETIME{}, S_OK};
    const std::optional<ItemDef> def = kind_.item(item.id);
    if (!def) {
      // A group keeps an item that a reset took out of the kind. Its values then report a
      // configuration error until an item with that id is set again.
      entry.quality = OPC_QUALITY_CONFIG_ERROR;
      entry.error = OPC_E_UNKNOWNITEMID;
      return entry;
    }
    entry.stamp = fileTimeOf(def->stamp);
    entry.quality = def->quality;
    // Without a requested type, or with the canonical one, the value is copied as it is. Otherwise
    // it is converted for this entry alone: an I4 item of 7 requested as R8 gives 7.0, and the
    // kind's item stays I4.
    if (item.requested == VT_EMPTY || item.requested == def->value.get().vt) {
      entry.value = def->value;
    } else if (FAILED(VariantChangeType(&entry.value.get(), &def->value.get(), 0, item.requested))) {
      entry.quality = OPC_QUALITY_BAD;
      entry.error = OPC_E_BADTYPE;
    }
    return entry;
  }

  void post(std::function<void()> task) {
    // A group can outlive its server. The weak reference then gives nothing, and the task is
    // dropped without an error.
    if (std::shared_ptr<ServerCore> server = server_.lock()) server->thread->post(std::move(task));
  }

  // Sends the values of `handles` (active items of an active group) as a data change; `format`
  // 0 goes to every connection, else to the 1.0 connections of that format (a refresh).
  void sendData(DWORD transactionId, const std::vector<OPCHANDLE>& handles, CLIPFORMAT format) {
    // Values are read on the calling thread, in the order of the handles. A handle whose item was
    // removed meanwhile is left out, and when nothing remains no callback is queued.
    std::vector<Entry> entries;
    for (OPCHANDLE handle : handles)
      if (std::optional<GroupItem> item = itemOf(handle)) entries.push_back(entryOf(*item));
    OPCHANDLE clientGroup;
    bool enabled;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      clientGroup = clientGroup_;
      enabled = enabled_;
    }
    if (entries.empty()) return;
    // The task holds a reference, so the group lives until its callback is made even when the
    // client has let it go. The client group handle and the enabled flag are fixed here, along
    // with the values.
    post([self = ComPtr<Group>(this), transactionId, clientGroup, enabled, format,
          entries = std::move(entries)] {
      self->fireData(transactionId, clientGroup, enabled, format, entries);
    });
  }
  // Newly active items of an active group.
  void sendIfActive(const std::vector<OPCHANDLE>& handles) {
    bool active;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      active = active_ && !removed_;
    }
    if (active && !handles.empty()) sendData(0, handles, 0);
  }
  // Every active item of the group, when the group is active; false when there is nothing to send.
  bool sendActive(DWORD transactionId, CLIPFORMAT format) {
    std::vector<OPCHANDLE> handles;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!active_ || removed_) return false;
      for (const auto& [handle, item] : items_)
        if (item.active) handles.push_back(handle);
    }
    if (handles.empty()) return false;
    sendData(transactionId, handles, format);
    return true;
  }

  // An accepted asynchronous write: the items' errors now for handles the group lacks or items
  // that cannot be written; one completion for the rest (none of them: a completion of 0 items).
  HRESULT writeAsync(DWORD count, const OPCHANDLE* handles, const VARIANT* values, DWORD transactionId,
                     HRESULT** errors) {
    auto* errs = static_cast<HRESULT*>(CoTaskMemAlloc(count * sizeof(HRESULT)));
    std::vector<std::pair<OPCHANDLE, HRESULT>> results;
    std::vector<std::u16string> changed;
    bool all = true;
    for (DWORD i = 0; i < count; ++i) {
      const std::optional<GroupItem> item = itemOf(handles[i]);
      const std::optional<ItemDef> def = item ? kind_.item(item->id) : std::nullopt;
      // These errors come back at once, and their items are left out of the completion. An unknown
      // handle, a read-only item and a writable one give OPC_E_INVALIDHANDLE, OPC_E_BADRIGHTS and
      // S_OK; the call returns S_FALSE and the completion has a count of 1.
      errs[i] = !item                            ? OPC_E_INVALIDHANDLE
                : !def                           ? OPC_E_UNKNOWNITEMID
                : !(def->rights & OPC_WRITEABLE) ? OPC_E_BADRIGHTS
                                                 : S_OK;
      if (FAILED(errs[i])) {
        all = false;
        continue;
      }
      // The write is done here, on the client's thread. A failure of it, such as OPC_E_BADTYPE or
      // the item's writeResult, does not show in errs but in the completion, beside the item's
      // client handle.
      const HRESULT hr = kind_.write(item->id, values[i]);
      results.emplace_back(item->client, hr);
      if (SUCCEEDED(hr)) changed.push_back(item->id);
    }
    *errors = errs;
    OPCHANDLE clientGroup;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      clientGroup = clientGroup_;
    }
    // Queued before kind_.changed runs, so on this server's thread the write completion comes
    // ahead of the data change that the write causes.
    post([self = ComPtr<Group>(this), transactionId, clientGroup, results = std::move(results)] {
      self->fireWriteComplete(transactionId, clientGroup, results);
    });
    for (const std::u16string& id : changed) kind_.changed(id);
    return all ? S_OK : S_FALSE;
  }

  // ---- On the callback thread
  // The master quality and error of a callback: S_OK when every item is good, else S_FALSE.
  static std::pair<HRESULT, HRESULT> masters(const std::vector<Entry>& entries) {
    // The two results are independent. An entry of uncertain quality without an error gives
    // S_FALSE for the quality and S_OK for the error.
    bool allGood = true, allOk = true;
    for (const Entry& e : entries) {
      allGood = allGood && goodQuality(e.quality);
      allOk = allOk && e.error == S_OK;
    }
    return {allGood ? S_OK : S_FALSE, allOk ? S_OK : S_FALSE};
  }
  // Calls each 2.0 sink with the entries as the callback's arrays (values copied for each sink).
  template <class Callback>
  void fireArrays(const std::vector<Entry>& entries, Callback callback) {
    const DWORD n = static_cast<DWORD>(entries.size());
    std::vector<OPCHANDLE> clients(n);
    std::vector<VARIANT> values(n);
    std::vector<WORD> qualities(n);
    std::vector<FILETIME> stamps(n);
    std::vector<HRESULT> errors(n);
    dataPoint_.source().fireTo<IOPCDataCallback>([&](IOPCDataCallback* sink) {
      // The arrays are filled afresh for each sink, so whatever one sink does to them does not
      // reach the next.
      for (DWORD i = 0; i < n; ++i) {
        clients[i] = entries[i].client;
        VariantCopy(&values[i], &entries[i].value.get());
        qualities[i] = entries[i].quality;
        stamps[i] = entries[i].stamp;
        errors[i] = entries[i].error;
      }
      callback(sink, n, clients.data(), values.data(), qualities.data(), stamps.data(), errors.data());
      // The copies belong to this side and not to the sink, so they are freed once the callback
      // has returned.
      for (VARIANT& v : values) VariantClear(&v);
    });
  }

  void fireData(DWORD transactionId, OPCHANDLE clientGroup, bool enabled, CLIPFORMAT format,
                const std::vector<Entry>& entries) {
    const std::pair<HRESULT, HRESULT> master = masters(entries);
    std::string list;
    for (const Entry& e : entries)
      list += "; " + std::to_string(int32_t(e.client)) + "=" + valueText(e.value.get()) +
              " q=" + std::to_string(e.quality);
    const std::string args = "tid=" + std::to_string(transactionId) +
                             " group=" + std::to_string(clientGroup) +
                             " count=" + std::to_string(entries.size()) + list;
    // Id 0 stands for a change that nobody asked for, which SetEnable can hold back; a refresh
    // with its own id passes. A nonzero format is a 1.0 refresh and skips the 2.0 sinks.
    if (format == 0 && (enabled || transactionId != 0)) {
      fireArrays(entries, [&](IOPCDataCallback* sink, DWORD n, OPCHANDLE* clients, VARIANT* values,
                              WORD* qualities, FILETIME* stamps, HRESULT* errors) {
        const HRESULT hr = sink->OnDataChange(transactionId, clientGroup, master.first, master.second, n,
                                              clients, values, qualities, stamps, errors);
        kind_.log("-> IOPCDataCallback::OnDataChange(" + args + ") = " + hex(hr));
      });
    }
    for (StreamKind stream : {StreamKind::Data, StreamKind::DataTime}) {
      const CLIPFORMAT cf = streamFormat(stream);
      // An ordinary change, with format 0, is offered in both data formats; a 1.0 refresh goes out
      // just in the format of the connection it named.
      if (format != 0 && format != cf) continue;
      std::vector<StreamValue> values;
      // Holds pointers into entries, which must stay unchanged until the stream is built.
      for (const Entry& e : entries) values.push_back({e.client, &e.value.get(), e.quality, e.stamp});
      STGMEDIUM medium;
      medium.tymed = TYMED_HGLOBAL;
      medium.hGlobal = buildDataStream(stream, clientGroup, transactionId, values);
      const size_t sinks = advise_.fire(cf, &medium);
      // The memory is lent to the sinks and freed when they have returned, so a sink that wants
      // the data longer has to copy it.
      GlobalFree(medium.hGlobal);
      if (sinks != 0) kind_.log("-> IAdviseSink::OnDataChange(" + formatName(cf) + " " + args + ")");
    }
  }

  void fireRead(DWORD transactionId, const std::vector<Entry>& entries) {
    OPCHANDLE clientGroup;
    {
      // Here the client group handle is read when the callback runs, whereas fireData is given the
      // one from the time of queueing.
      std::lock_guard<std::mutex> lock(mutex_);
      clientGroup = clientGroup_;
    }
    const std::pair<HRESULT, HRESULT> master = masters(entries);
    fireArrays(entries, [&](IOPCDataCallback* sink, DWORD n, OPCHANDLE* clients, VARIANT* values,
                            WORD* qualities, FILETIME* stamps, HRESULT* errors) {
      const HRESULT hr = sink->OnReadComplete(transactionId, clientGroup, master.first, master.second, n,
                                              clients, values, qualities, stamps, errors);
      kind_.log("-> IOPCDataCallback::OnReadComplete(tid=" + std::to_string(transactionId) +
                " count=" + std::to_string(n) + ") = " + hex(hr));
    });
  }

  void fireWriteComplete(DWORD transactionId, OPCHANDLE clientGroup,
                         const std::vector<std::pair<OPCHANDLE, HRESULT>>& results) {
    const DWORD n = static_cast<DWORD>(results.size());
    std::vector<OPCHANDLE> clients;
    std::vector<HRESULT> errors;
    bool allOk = true;
    std::string list;
    for (const auto& [client, hr] : results) {
      clients.push_back(client);
      errors.push_back(hr);
      // Compared with S_OK and not with SUCCEEDED, so a success code such as a clamped write also
      // makes the master error S_FALSE.
      allOk = allOk && hr == S_OK;
      list += "; " + std::to_string(int32_t(client)) + "=" + hex(hr);
    }
    const std::string args = "tid=" + std::to_string(transactionId) +
                             " group=" + std::to_string(clientGroup) + " count=" + std::to_string(n) + list;
    dataPoint_.source().fireTo<IOPCDataCallback>([&](IOPCDataCallback* sink) {
      const HRESULT hr =
          sink->OnWriteComplete(transactionId, clientGroup, allOk ? S_OK : S_FALSE, n,
                                n == 0 ? nullptr : clients.data(), n == 0 ? nullptr : errors.data());
      kind_.log("-> IOPCDataCallback::OnWriteComplete(" + args + ") = " + hex(hr));
    });
    // The same results go to the 1.0 connections that asked for write completions; without such a
    // connection no line is logged.
    const CLIPFORMAT cf = streamFormat(StreamKind::WriteComplete);
    STGMEDIUM medium;
    medium.tymed = TYMED_HGLOBAL;
    medium.hGlobal = buildWriteStream(clientGroup, transactionId, results);
    const size_t sinks = advise_.fire(cf, &medium);
    GlobalFree(medium.hGlobal);
    if (sinks != 0) kind_.log("-> IAdviseSink::OnDataChange(" + formatName(cf) + " " + args + ")");
  }

  DaKind& kind_;
  // Weak because the core holds the groups. It also tells a group that its server has gone:
  // SetName then answers E_FAIL.
  const std::weak_ptr<ServerCore> server_;
  const DWORD version_;
  const bool syncIO_;
  const DWORD minRate_;
  // Guards the plain fields below that can change, not the atomics, the connection point or the
  // advise holder. Do not hold it while calling sendData, sendActive, sendIfActive, itemOf or
  // formatOf, which lock it again.
  std::mutex mutex_;
  std::u16string name_;
  const OPCHANDLE serverHandle_;
  OPCHANDLE clientGroup_;
  DWORD rate_;
  float deadband_;
  int32_t timeBias_;
  DWORD lcid_;
  bool active_ = false;
  bool enabled_ = true;
  bool removed_ = false;
  std::map<OPCHANDLE, GroupItem> items_;
  std::map<uint32_t, CLIPFORMAT> connections_;
  std::atomic<DWORD> nextCancel_{1};
  std::atomic<DWORD> nextTransaction_{1};
  LoggedPoint dataPoint_;
  DataAdviseHolder advise_;
};

// Goes through the kind's live servers, because they share the item. Each group list is copied
// under its server's lock and walked after the lock is released; the copied references keep a
// group alive that is removed meanwhile.
void DaKind::changed(const std::u16string& id) {
  for (const std::shared_ptr<ServerCore>& server : servers.live()) {
    std::vector<ComPtr<Group>> groups;
    {
      std::lock_guard<std::mutex> lock(server->mutex);
      groups = server->groups;
    }
    for (const ComPtr<Group>& group : groups) group->itemChanged(id);
  }
}

HRESULT Group::SetName(const char16_t* name) {
  Call call(kind_, "IOPCGroupStateMgt::SetName", text(name));
  if (call.switched()) return call.failure();
  if (name == nullptr || *name == 0) return call.done(E_INVALIDARG);
  std::shared_ptr<ServerCore> server = server_.lock();
  if (!server) return call.done(E_FAIL);
  // Held over both the search and setName. AddGroup searches under the same lock, so two groups
  // cannot take one name at the same moment. The group passes over itself, so setting its present
  // name again succeeds.
  std::lock_guard<std::mutex> lock(server->mutex);
  for (const ComPtr<Group>& group : server->groups)
    if (group.get() != this && group->name() == name) return call.done(OPC_E_DUPLICATENAME);
  setName(name);
  return call.done(S_OK);
}

// The codes listed here have fixed texts; others, OPC_S_INUSE among them, go to errorText.
std::u16string errorTextOf(HRESULT hr) {
  switch (hr) {
    case OPC_E_INVALIDHANDLE:
      return u"The handle is not valid.";
    case OPC_E_BADTYPE:
      return u"The server cannot convert the data between the requested type and the canonical type.";
    case OPC_E_BADRIGHTS:
      return u"The item's access rights do not allow the operation.";
    case OPC_E_UNKNOWNITEMID:
      return u"The item is not in the server's address space.";
    case OPC_E_INVALIDITEMID:
      return u"The item id does not conform to the server's syntax.";
    case OPC_E_UNKNOWNPATH:
      return u"The access path is not known to the server.";
    case OPC_E_DUPLICATENAME:
      return u"The name is not unique.";
    default:
      return errorText(hr);
  }
}

// The object a client creates. What groups and the control have to reach sits in core_, which they
// refer to weakly, so the Server can go by its own reference count and normally takes the core
// with it.
class Server final : public ComObject<Server, IOPCServer, IConnectionPointContainer, IPersistFile> {
 public:
  Server(DaKind& kind, const CLSID& clsid)
      : kind_(kind),
        clsid_(clsid),
        settings_(kind.settings()),
        core_(std::make_shared<ServerCore>(kind, this)) {
    // From here on the control can reach the server: value changes and shutdown requests find it
    // through servers, and Drain waits for the thread added next.
    kind_.servers.add(core_);
    kind_.addThread(core_->thread);
    ++kind_.liveServers;
  }
  ~Server() override {
    // Must come before the lock. A callback still running may call SetName on a group, which takes
    // core_->mutex; with the lock held here, finish and that callback would wait for each other.
    core_->thread->finish();
    {
      std::lock_guard<std::mutex> lock(core_->mutex);
      // Clients may hold groups longer than the server, and a marked group queues no more data
      // changes.
      for (const ComPtr<Group>& group : core_->groups) group->markRemoved();
    }
    --kind_.liveServers;
  }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    // IPersist is hidden along with IPersistFile, which extends it. settings_ is fixed at
    // construction, so the answer for an interface stays the same for the object's life, as COM
    // requires.
    if ((settings_.version != 2 && iid == IID_IConnectionPointContainer) ||
        (!settings_.persistFile && (iid == IID_IPersistFile || iid == IID_IPersist))) {
      if (object != nullptr) *object = nullptr;
      return object == nullptr ? E_POINTER : E_NOINTERFACE;
    }
    return ComObject::QueryInterface(iid, object);
  }

  // ---- IOPCServer
  HRESULT AddGroup(const char16_t* name, BOOL active, DWORD requestedRate, OPCHANDLE clientGroup,
                   int32_t* timeBias, float* deadband, DWORD lcid, OPCHANDLE* serverGroup, DWORD* revisedRate,
                   REFIID iid, IUnknown** group) override {
    Call call(kind_, "IOPCServer::AddGroup",
              text(name) + " active=" + std::to_string(active) + " rate=" + std::to_string(requestedRate) +
                  " client=" + std::to_string(clientGroup) +
                  " deadband=" + (deadband == nullptr ? std::string("null") : std::to_string(*deadband)));
    if (group != nullptr) *group = nullptr;
    if (call.switched()) return call.failure();
    if (serverGroup == nullptr || revisedRate == nullptr || group == nullptr) return call.done(E_INVALIDARG);
    if (deadband != nullptr && (*deadband < 0.0f || *deadband > 100.0f)) return call.done(E_INVALIDARG);
    const DWORD rate = std::max(requestedRate, settings_.minRate);
    ComPtr<Group> made;
    {
      std::lock_guard<std::mutex> lock(core_->mutex);
      std::u16string groupName = name == nullptr ? u"" : name;
      // Groups without a name are called Group1, Group2 and so on. A generated name goes through
      // the same check for duplicates as a given one.
      if (groupName.empty()) groupName = u"Group" + platform::fromUtf8(std::to_string(core_->groupNumber++));
      for (const ComPtr<Group>& g : core_->groups)
        if (g->name() == groupName) return call.done(OPC_E_DUPLICATENAME);
      made = ComPtr<Group>::adopt(new Group(core_, settings_, groupName, core_->nextGroupHandle++,
                                            clientGroup, rate, deadband == nullptr ? 0.0f : *deadband,
                                            timeBias == nullptr ? 0 : *timeBias, lcid));
      // Asked before the group joins the list. When the client wants an interface that the group
      // does not offer, made holds the last reference and the group goes, leaving nothing but a
      // used handle number.
      const HRESULT hr = made->QueryInterface(iid, reinterpret_cast<void**>(group));
      if (FAILED(hr)) return call.done(hr);
      core_->groups.push_back(made);
    }
    // Done outside the server's lock. The new group has no items yet, so this sets active_ and
    // sends nothing; the first values come with AddItems.
    if (active != 0) made->activate();
    *serverGroup = made->serverHandle();
    *revisedRate = rate;
    call.note(" => " + std::to_string(*serverGroup) + " rate=" + std::to_string(rate));
    // A request of 100 with a minimum of 500 gives a rate of 500 and OPC_S_UNSUPPORTEDRATE. That
    // is a success code: the group exists and the client must release it.
    return call.done(rate == requestedRate ? S_OK : OPC_S_UNSUPPORTEDRATE);
  }
  // The locale is logged but does not change the text.
  HRESULT GetErrorString(HRESULT error, LCID locale, char16_t** text) override {
    Call call(kind_, "IOPCServer::GetErrorString", hex(error) + " locale=" + std::to_string(locale));
    if (text != nullptr) *text = nullptr;
    if (call.switched()) return call.failure();
    if (text == nullptr) return call.done(E_INVALIDARG);
    *text = taskText(errorTextOf(error));
    return call.done(S_OK);
  }
  HRESULT GetGroupByName(const char16_t* name, REFIID iid, IUnknown** group) override {
    Call call(kind_, "IOPCServer::GetGroupByName", text(name));
    if (group != nullptr) *group = nullptr;
    if (call.switched()) return call.failure();
    if (name == nullptr || group == nullptr) return call.done(E_INVALIDARG);
    std::lock_guard<std::mutex> lock(core_->mutex);
    // The lock keeps the list still during the search. QueryInterface adds the client's reference;
    // an unknown name gives E_INVALIDARG and leaves group null.
    for (const ComPtr<Group>& g : core_->groups)
      if (g->name() == name) return call.done(g->QueryInterface(iid, reinterpret_cast<void**>(group)));
    return call.done(E_INVALIDARG);
  }
  HRESULT GetStatus(OPCSERVERSTATUS** status) override {
    Call call(kind_, "IOPCServer::GetStatus", "");
    if (status != nullptr) *status = nullptr;
    if (call.switched()) return call.failure();
    if (status == nullptr) return call.done(E_INVALIDARG);
    // The braces zero the fields that are not set below, which raw memory from CoTaskMemAlloc
    // would leave undefined.
    auto* out = new (CoTaskMemAlloc(sizeof(OPCSERVERSTATUS))) OPCSERVERSTATUS{};
    const uint64_t now = nowFileTime();
    // The age is in nanoseconds and a FILETIME counts units of 100, hence the division below. A
    // server 2 seconds old has an age of 2000000000, which puts its start 20000000 units before
    // now.
    const uint64_t age = nowNs() - core_->madeNs;
    out->ftStartTime = fileTimeOf(now - age / 100);
    out->ftCurrentTime = fileTimeOf(now);
    // The product needs 64 bits: a delay of 5000 ms is 5000000000 ns, beyond 32 bits. With a delay
    // of 0 the server is running from the start.
    out->dwServerState =
        age >= uint64_t{settings_.delayMs} * 1000000u ? OPC_STATUS_RUNNING : settings_.before;
    {
      std::lock_guard<std::mutex> lock(core_->mutex);
      out->dwGroupCount = static_cast<DWORD>(core_->groups.size());
    }
    out->wMajorVersion = static_cast<WORD>(settings_.version);
    out->szVendorInfo = taskText(u"Fake OPC server");
    *status = out;
    call.note(" => state=" + std::to_string(out->dwServerState));
    return call.done(S_OK);
  }
  HRESULT RemoveGroup(OPCHANDLE serverGroup, BOOL force) override {
    Call call(kind_, "IOPCServer::RemoveGroup",
              std::to_string(serverGroup) + " force=" + std::to_string(force));
    if (call.switched()) return call.failure();
    ComPtr<Group> removed;
    {
      std::lock_guard<std::mutex> lock(core_->mutex);
      const auto it = std::find_if(core_->groups.begin(), core_->groups.end(),
                                   [&](const ComPtr<Group>& g) { return g->serverHandle() == serverGroup; });
      if (it == core_->groups.end()) return call.done(E_INVALIDARG);
      // Keeps the group alive when the list's reference is erased, so if it is destroyed, that
      // happens after the lock is released.
      removed = *it;
      core_->groups.erase(it);
    }
    removed->markRemoved();
    // Still held by the client (beyond `removed` here): in use.
    const ULONG refs = removed->AddRef();
    removed->Release();
    // The probe and removed account for 2 references, so 2 means that nobody else holds the group.
    // One client reference makes it 3, and the answer is OPC_S_INUSE unless force is set. The
    // group has left the list in both cases.
    return call.done(refs > 2 && force == 0 ? OPC_S_INUSE : S_OK);
  }
  HRESULT CreateGroupEnumerator(OPCENUMSCOPE, REFIID, IUnknown** enumerator) override {
    if (enumerator != nullptr) *enumerator = nullptr;
    return notImplemented(kind_, "IOPCServer::CreateGroupEnumerator");
  }

  // ---- IConnectionPointContainer
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override {
    if (points != nullptr) *points = nullptr;
    return notImplemented(kind_, "IConnectionPointContainer::EnumConnectionPoints");
  }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
    return findLoggedPoint(kind_, settings_.shutdownPoint ? &core_->shutdown : nullptr, iid, point);
  }

  // ---- IPersistFile
  HRESULT GetClassID(CLSID* clsid) override {
    Call call(kind_, "IPersist::GetClassID", "");
    if (call.switched()) return call.failure();
    if (clsid == nullptr) return call.done(E_POINTER);
    *clsid = clsid_;
    return call.done(S_OK);
  }
  HRESULT IsDirty() override {
    Call call(kind_, "IPersistFile::IsDirty", "");
    if (call.switched()) return call.failure();
    // For IsDirty, S_FALSE is the answer of an object without unsaved changes.
    return call.done(S_FALSE);
  }
  HRESULT Load(const char16_t* fileName, uint32_t mode) override {
    Call call(kind_, "IPersistFile::Load", text(fileName) + " mode=" + std::to_string(mode));
    if (call.switched()) return call.failure();
    if (fileName == nullptr) return call.done(E_INVALIDARG);
    std::lock_guard<std::mutex> lock(core_->mutex);
    // The name is just remembered for GetCurFile; no file is opened, and mode is only logged.
    file_ = fileName;
    return call.done(S_OK);
  }
  HRESULT Save(const char16_t*, int) override { return notImplemented(kind_, "IPersistFile::Save"); }
  HRESULT SaveCompleted(const char16_t*) override {
    return notImplemented(kind_, "IPersistFile::SaveCompleted");
  }
  HRESULT GetCurFile(char16_t** fileName) override {
    Call call(kind_, "IPersistFile::GetCurFile", "");
    if (fileName != nullptr) *fileName = nullptr;
    if (call.switched()) return call.failure();
    if (fileName == nullptr) return call.done(E_POINTER);
    std::lock_guard<std::mutex> lock(core_->mutex);
    if (file_.empty()) return call.done(E_FAIL);
    *fileName = taskText(file_);
    return call.done(S_OK);
  }

 private:
  DaKind& kind_;
  const CLSID clsid_;
  // Fixed at creation and passed to each new group, so a switch made through the control does not
  // change a running server or the groups it adds later.
  const DaKind::Settings settings_;
  const std::shared_ptr<ServerCore> core_;
  std::u16string file_;
};

// The test's handle on a server kind. Its methods make no Call, so they leave no line of their own
// in the log and cannot be switched to fail; the callbacks they cause are logged.
class DaControl final : public ComObject<DaControl, IFakeDaControl> {
 public:
  explicit DaControl(DaKind& kind) : kind_(kind) {}

  HRESULT Reset() override {
    // The order matters: reset clears the items before applySetup adds its own, and the log is
    // cleared before applySetup so that reports on unreadable setup lines stay in it.
    kind_.reset();
    kind_.resetFailures();
    kind_.clearLog();
    kind_.applySetup();
    return S_OK;
  }
  HRESULT SetItem(const FakeItem* item) override {
    if (item == nullptr || item->itemId == nullptr || *item->itemId == 0) return E_INVALIDARG;
    ItemDef def;
    def.id = item->itemId;
    // A null path accepts whatever path the client gives. An empty one is a real condition:
    // AddItems turns a client's null path into an empty text, so clients without a path match it
    // and others get OPC_E_UNKNOWNPATH.
    def.anyPath = item->accessPath == nullptr;
    if (!def.anyPath) def.path = item->accessPath;
    def.value = Value(item->value);
    def.quality = item->quality;
    def.rights = item->accessRights;
    def.refused = item->refusedType;
    def.writeResult = item->writeResult;
    def.stamp = nowFileTime();
    kind_.setItem(def);
    // Comes after setItem, because the groups fetch the value from the kind again when they build
    // their callback.
    kind_.changed(def.id);
    return S_OK;
  }
  HRESULT SetValue(const char16_t* itemId, const VARIANT* value, WORD quality) override {
    if (itemId == nullptr || value == nullptr || !kind_.setValue(itemId, *value, quality))
      return E_INVALIDARG;
    kind_.changed(itemId);
    return S_OK;
  }
  HRESULT GetValue(const char16_t* itemId, VARIANT* value) override {
    if (itemId == nullptr || value == nullptr) return E_INVALIDARG;
    const std::optional<ItemDef> item = kind_.item(itemId);
    if (!item) return E_INVALIDARG;
    // The out parameter may hold garbage, which VariantCopy would try to clear as if it were a
    // value.
    VariantInit(value);
    return VariantCopy(value, &item->value.get());
  }
  HRESULT SetFailure(const char16_t* call, HRESULT hr, DWORD times) override {
    return kind_.setFailure(call, hr, times);
  }
  HRESULT SetVersion(DWORD version) override {
    if (version != 1 && version != 2) return E_INVALIDARG;
    kind_.setVersion(version);
    return S_OK;
  }
  HRESULT SetOffered(BOOL shutdownPoint, BOOL persistFile, BOOL syncIO) override {
    kind_.setOffered(shutdownPoint != 0, persistFile != 0, syncIO != 0);
    return S_OK;
  }
  HRESULT SetRunningDelay(DWORD delayMs, OPCSERVERSTATE before) override {
    kind_.setDelay(delayMs, before);
    return S_OK;
  }
  HRESULT SetMinimumUpdateRate(DWORD rateMs) override {
    kind_.setMinRate(rateMs);
    return S_OK;
  }
  HRESULT RequestShutdown(const char16_t* reason, DWORD* servers) override {
    // Copied, because the tasks may run after this call has returned. nullopt keeps a null reason
    // apart from an empty one, and the sink then gets null.
    const std::optional<std::u16string> why =
        reason == nullptr ? std::nullopt : std::optional(std::u16string(reason));
    DWORD count = 0;
    for (const std::shared_ptr<ServerCore>& server : kind_.servers.live()) {
      // The core finishes its thread before it goes; a client that lets the server go inside the
      // request ends the core on this thread, so nothing of it is used after the request.
      ServerCore* core = server.get();
      core->thread->post([core, kind = &kind_, why] {
        core->shutdown.source().fireTo<IOPCShutdown>([&](IOPCShutdown* sink) {
          const HRESULT hr = sink->ShutdownRequest(why ? why->c_str() : nullptr);
          kind->log("-> IOPCShutdown::ShutdownRequest(" + (why ? text(*why) : std::string("null")) +
                    ") = " + hex(hr));
        });
      });
      // Counts the servers asked, not the sinks: a server whose client has not advised counts as
      // well.
      ++count;
    }
    if (servers != nullptr) *servers = count;
    return S_OK;
  }
  HRESULT GetLog(BSTR* log) override { return kind_.logText(log); }
  HRESULT ClearLog() override {
    kind_.clearLog();
    return S_OK;
  }
  HRESULT Drain(DWORD timeoutMs) override { return kind_.drain(timeoutMs); }
  HRESULT LiveObjects(DWORD* servers, DWORD* groups) override {
    if (servers == nullptr || groups == nullptr) return E_POINTER;
    *servers = kind_.liveServers;
    *groups = kind_.liveGroups;
    return S_OK;
  }

 private:
  DaKind& kind_;
};

}  // namespace

HRESULT createDaServer(bool companion, REFIID iid, void** object) {
  DaKind& kind = kindOf(companion);
  Call call(kind, "IClassFactory::CreateInstance", platform::toUtf8(guidText(iid)));
  if (object != nullptr) *object = nullptr;
  // A switched failure returns before a Server exists, so the live count and the list of servers
  // stay as they were.
  if (call.switched()) return call.failure();
  // adopt takes over the reference the object is born with, and QueryInterface adds the client's
  // own. If the interface is refused, this is the last reference and the server is destroyed on
  // return.
  ComPtr<Server> server =
      ComPtr<Server>::adopt(new Server(kind, companion ? CLSID_FakeCompanionServer : CLSID_FakeDaServer));
  return call.done(server->QueryInterface(iid, object));
}

// Each call makes a new control object over the same static kind, so what one control sets, others
// of that kind see.
HRESULT daControl(bool companion, IFakeDaControl** control) {
  if (control == nullptr) return E_POINTER;
  *control = new DaControl(kindOf(companion));
  return S_OK;
}

}  // namespace fakeopc::detail
