/*
 * Answers XML-like text requests by passing them to an IPC library that reads, writes, watches and
 * scripts variables of a control runtime. Answer picks a handler by the tag it finds. Handlers
 * other than open and close reach their connection through Find, which pins it and returns a Lease
 * that serialises work on it. The table of connections is shared under lock_, while a connection's
 * lists and scripts belong to whoever holds its work mutex. A timer thread drops idle connections.
 * One dropped or closed during a request is freed by the last request to leave it.
 */
#include "web/OCLQXG/gateway.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/registry/registry.h"
#include "platform/text/utf.h"
#include "platform/time/ticks.h"
#include "web/OCLQXG/gateway_request.h"
#include "web/common/hmi_points.h"
#include "web/common/web_output.h"

namespace oclqxg {

// Fails closed: a missing key, an unreadable value or a number other than 1 gives false. The
// registry is read on each call and nothing is cached, so a changed setting counts from the next
// request that asks.
bool ReadAllowScripts() {
  platform::RegKey key;
  if (key.open(platform::RegKey(platform::RegRoot::LocalMachine), kGatewaySettingsKey, platform::RegAccess::Read) != 0)
    return false;
  uint32_t value = 0;
  return key.getNumber(kAllowScriptsValue, &value) == 0 && value == 1;
}

// ---- The IPC library's calls ----------------------------------------------------------------------------

int32_t GatewayCalls::Connect(uint32_t selector, IpcClientConnection** handle) {
  // The braces zero the words that are not set below, so the library gets no stray stack contents.
  IpcConnectionSettings settings{};
  settings.words[0] = 28;  // TCP
  settings.words[6] = selector;
  return _IpcConnectEx(u".", handle, 1, settings);
}
int32_t GatewayCalls::Disconnect(IpcClientConnection* handle) { return _IpcDisconnect(handle); }
int32_t GatewayCalls::GetVarInfo(IpcClientConnection* handle, const char16_t* name, IpcVarInfo* info) {
  return _IpcGetVarInfo(handle, name, info);
}
int32_t GatewayCalls::GetVarDetail(IpcClientConnection* handle, const char16_t* name, IpcVarDetail* detail) {
  return _IpcGetVarDetailEx(handle, name, detail);
}
int32_t GatewayCalls::ReadVariable(IpcClientConnection* handle, uint16_t type, uint16_t id, uint16_t index,
                                   void* buffer) {
  return _IpcReadVariable(handle, type, id, index, buffer);
}
int32_t GatewayCalls::SetVarData(IpcClientConnection* handle, uint16_t type, uint16_t id, uint16_t index,
                                 uint16_t resolutionKind, uint16_t resolutionIndex, const void* value) {
  return _IpcSetVarData(handle, type, id, index, resolutionKind, resolutionIndex, value);
}
int32_t GatewayCalls::SetForce(IpcClientConnection* handle, uint16_t id, uint16_t index, uint32_t set, uint16_t on) {
  return _IpcSetForce(handle, id, index, set, on);
}
IpcNotifyList* GatewayCalls::CreateNotifyList() { return _IpcCreateNotifyList(); }
int32_t GatewayCalls::DeleteNotifyList(IpcNotifyList* list) { return _IpcDeleteNotifyList(list); }
int32_t GatewayCalls::AddNotifyItem(IpcNotifyList* list, IpcNotifyItem* item) { return _IpcAddNotifyItem(list, item); }
int32_t GatewayCalls::RemoveNotifyItem(IpcNotifyList* list, IpcNotifyItem* item) {
  return _IpcRemoveNotifyItem(list, item);
}
int32_t GatewayCalls::RegisterNotifyList(IpcClientConnection* handle, IpcNotifyList* list) {
  return _IpcRegisterNotifyList(handle, list);
}
int32_t GatewayCalls::DeregisterNotifyList(IpcClientConnection* handle, IpcNotifyList* list) {
  return _IpcDeregisterNotifyList(handle, list);
}
int32_t GatewayCalls::CheckNotifications(IpcClientConnection* handle, IpcNotifyList* list, uint32_t* count,
                                         IpcNotifyItem*** items) {
  return _IpcCheckNotifications(handle, list, count, items);
}
int32_t GatewayCalls::RunScript(IpcClientConnection* handle, const char16_t* text, uint32_t language) {
  return IpcRunScript(handle, text, language);
}
int32_t GatewayCalls::AddScript(IpcClientConnection* handle, const char16_t* text, uint32_t periodMs,
                                uint32_t* scriptHandle, uint32_t language) {
  return IpcAddScript(handle, text, periodMs, scriptHandle, language);
}
int32_t GatewayCalls::RemoveScript(IpcClientConnection* handle, uint32_t scriptHandle) {
  return IpcRemoveScript(handle, scriptHandle);
}
// The room is counted in UTF-16 units, not bytes, matching the char16_t buffer that Forward
// allocates.
int32_t GatewayCalls::XmlRequest(IpcClientConnection* handle, const char16_t* request, char16_t* reply,
                                 uint32_t units) {
  return _IpcXmlRequest(handle, request, reply, units);
}
bool GatewayCalls::WebWritesAllowed() { return web::HmiAllowsWebWrites(); }
bool GatewayCalls::ScriptsAllowed() { return ReadAllowScripts(); }

// ---- Connections ----------------------------------------------------------------------------------------

// One watched value: the library's item and its data.
struct Gateway::ReadItem {
  // The library is given the address of this item and of its buffer, so neither may move while the
  // item is on a list. That is why a ReadVar keeps its items behind unique_ptr: growth of the
  // vector moves only the pointers.
  IpcNotifyItem item{};
  std::unique_ptr<uint8_t[]> data;
};

// One "<var" of a read list: a single value (one item), or a whole array (one item an element, reported
// together whenever one of them changed).
struct Gateway::ReadVar {
  uint16_t type = 0;
  bool wholeArray = false;
  std::vector<std::unique_ptr<ReadItem>> items;
};

// The position of a var in vars is its public number: items carry it in their reserved field and
// answers show it as "o". Vars must therefore not be reordered or erased while the list lives.
struct Gateway::ReadList {
  int32_t handle = 0;
  IpcNotifyList* list = nullptr;
  std::vector<ReadVar> vars;
};

// Two locks divide these fields: lastUse, uses and removed change under the gateway's lock_, while
// lists, nextList and scripts are touched by the request that holds work, or by Destroy once no
// request is left.
struct Gateway::Connection {
  int32_t handle = 0;
  IpcClientConnection* ipc = nullptr;
  // Set when the connection is opened and again when a request finds it, not when the request
  // ends.
  uint32_t lastUse = 0;
  uint32_t uses = 0;     // requests holding it (under the table's lock)
  bool removed = false;  // out of the table: freed when the last request leaves
  std::mutex work;       // one request at a time on the IPC connection
  // A null entry is the slot of a deleted list, free for the next one. Lists are found by their
  // handle, never by position.
  std::vector<std::unique_ptr<ReadList>> lists;
  int32_t nextList = 1;
  std::vector<uint32_t> scripts;
};

// Keeps a connection alive and exclusive for one request. Find has already raised uses, and the
// constructor then waits for work, so requests on the same connection run one after another while
// those on other connections go on.
class Gateway::Lease {
 public:
  Lease(Gateway& gateway, Connection* connection) : gateway_(gateway), connection_(connection), hold_(connection->work) {}
  ~Lease() {
    // The mutex lives inside the connection, and Release may delete that connection, so it has to
    // be unlocked first. The unique_lock then owns nothing and its own destructor leaves the mutex
    // alone.
    hold_.unlock();
    gateway_.Release(connection_);
  }
  Connection& operator*() const { return *connection_; }

 private:
  Gateway& gateway_;
  Connection* connection_;
  std::unique_lock<std::mutex> hold_;
};

namespace {


// Only for ASCII results, since each char is widened on its own. snprintf returns the length it
// wanted, which can exceed the buffer, so the length is capped at the 399 characters really
// written. An error gives an empty string.
template <typename... Args>
std::u16string Format(const char* format, Args... args) {
  char buffer[400];  // "%f" of the largest double fits
  const int n = std::snprintf(buffer, sizeof buffer, format, args...);
  return n > 0 ? std::u16string(buffer, buffer + std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1)) : u"";
}

std::u16string Escaped(std::u16string_view text) { return web::HtmlEscape(text); }
const char16_t* TrueFalse(bool ok) { return ok ? u"true" : u"false"; }

std::u16string Simple(std::u16string_view root, bool ok) {
  return u"<" + std::u16string(root) + u" wasSuccessful=\"" + TrueFalse(ok) + u"\"/>";
}
const std::u16string kControlFailure = u"<PCxmlRequestResponse wasSuccessful=\"false\"/>";

// The element index that a variable's information addresses.
uint16_t FlatIndex(const IpcVarInfo& info) {
  // Rows are laid end to end: with dimension2 = 10, element [2,3] becomes 3 + 2 * 10 = 23. A
  // dimension2 of 0 marks a one-dimensional array or a plain variable, where index1 is already the
  // answer.
  if (info.dimension2 != 0) return static_cast<uint16_t>(info.index2 + uint32_t{info.index1} * info.dimension2);
  return info.index1;
}

// Information about a whole array has its own array type as element type. VarInfo fills in the
// same pattern when it builds the information from the detail, so both sources pass this test.
bool IsWholeArray(const IpcVarInfo& info) {
  return (info.typeCode == kIpcTypeBoolArray || info.typeCode == kIpcTypeDIntArray ||
          info.typeCode == kIpcTypeDRealArray) &&
         info.elementType == info.typeCode;
}

// Stops at the terminator or after room units, so a buffer that was filled completely without a
// terminator is not read past its end.
std::u16string TextOf(const char16_t* units, size_t room) {
  size_t n = 0;
  while (n < room && units[n] != 0) ++n;
  return std::u16string(units, n);
}

// Text that the IPC library widened from the runtimes' code-page bytes, in the form of this gateway's
// answers, each character the byte it is narrowed to: the same bytes go to the browser.
std::u16string ByteForm(std::u16string text) {
  // The cast keeps each unit between 0 and 255. A byte such as 0xE9 in a signed char would
  // otherwise widen to 0xFFE9.
  for (char16_t& c : text) c = static_cast<unsigned char>(platform::charToCodePage(c));
  return text;
}

// The other way: text of a request (each character a byte) as the characters the IPC library takes.
std::u16string CharForm(std::u16string_view text) {
  std::u16string out(text.size(), u'\0');
  for (size_t k = 0; k < text.size(); ++k) out[k] = platform::codePageToChar(static_cast<unsigned char>(text[k] & 0xFF));
  return out;
}

// Copied with memcpy because the value sits in a byte buffer, where reading through a cast pointer
// would break the aliasing rules.
int32_t Word(const uint8_t* data) {
  int32_t v;
  std::memcpy(&v, data, 4);
  return v;
}
double Real(const uint8_t* data) {
  double v;
  std::memcpy(&v, data, 8);
  return v;
}

}  // namespace

// The event and the first pass time must be set before the thread starts, since ReaperLoop reads
// both at once. Without the reaper, idle connections stay until Close, a direct call of Reap or
// the destructor.
Gateway::Gateway(GatewayCalls& calls, bool reaper) : calls_(calls), random_(std::random_device{}()) {
  if (reaper) {
    stop_ = platform::Event::create(true, false);
    firstPass_ = platform::tickCount() + kReaperPeriodMs;
    reaper_ = std::thread([this] { ReaperLoop(); });
  }
}

Gateway::~Gateway() {
  // The reaper is stopped and joined before the table is emptied, so no pass can run on it
  // meanwhile. Without a reaper thread there is nothing to join.
  if (reaper_.joinable()) {
    stop_.set();
    reaper_.join();
  }
  std::vector<Connection*> idle;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& [handle, c] : table_) {
      c->removed = true;
      if (c->uses == 0) idle.push_back(c);
    }
    table_.clear();
  }
  for (Connection* c : idle) Destroy(c);
}

// Passes at fixed times from the gateway's start, every 60 s on the platform's clock.
void Gateway::ReaperLoop() {
  // The next time is counted from the previous due time, not from the end of the pass, so the
  // length of a pass does not shift the later ones.
  for (uint32_t next = firstPass_;; next += kReaperPeriodMs) {
    // The signed difference stays right when the tick counter wraps: with next = 5 and the clock
    // at 0xFFFFFFFB, 10 ms are left. A pass that is overdue gives a wait of 0, which still notices
    // the stop event.
    const int32_t left = static_cast<int32_t>(next - platform::tickCount());
    if (!stop_.wait(left > 0 ? static_cast<uint32_t>(left) : 0).isTimeout()) return;
    Reap();
  }
}

// Drops connections not looked up for longer than kIdleLimitMs. Those in use leave the table too,
// so no new request finds them, but freeing them is left to Release.
void Gateway::Reap() {
  std::vector<Connection*> idle;
  {
    std::lock_guard<std::mutex> guard(lock_);
    const uint32_t now = platform::tickCount();
    for (auto it = table_.begin(); it != table_.end();) {
      Connection* c = it->second;
      // Unsigned subtraction first, so a wrapped tick counter still gives the true idle time. A
      // connection idle for exactly the limit stays.
      if (static_cast<int32_t>(now - c->lastUse) > static_cast<int32_t>(kIdleLimitMs)) {
        c->removed = true;
        if (c->uses == 0) {
          idle.push_back(c);
        } else {
          // Counts connections that are out of the table but still held by a request. Release
          // takes one off when it frees such a connection.
          ++pending_;
        }
        it = table_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Freed outside the lock, so that the library calls in Destroy do not hold up other requests.
  // Nobody can reach these connections any more: they are out of the table and have no users.
  for (Connection* c : idle) Destroy(c);
  // Counted after the frees, so a reader who sees the number rise knows that the idle connections
  // of that pass are gone.
  passes_.fetch_add(1);
}

size_t Gateway::ConnectionCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return table_.size();
}

size_t Gateway::PendingFrees() {
  std::lock_guard<std::mutex> guard(lock_);
  return pending_;
}

// Connects before taking the lock, so a slow connect does not block other requests. If connecting
// fails, the unique_ptr frees the record, the table stays as it was and the answer carries handle
// -1.
std::u16string Gateway::Open(std::u16string_view root, uint32_t selector) {
  auto c = std::make_unique<Connection>();
  const int32_t status = calls_.Connect(selector, &c->ipc);
  int32_t handle = -1;
  if (status == 0 && c->ipc != nullptr) {
    std::lock_guard<std::mutex> guard(lock_);
    // Handles run from 1 to 0x7FFFFFFF, so 0 and -1, which Find and Close refuse, are never given
    // out. A number already in the table is drawn again.
    std::uniform_int_distribution<int32_t> pick(1, 0x7FFFFFFF);
    do {
      handle = pick(random_);
    } while (table_.count(handle) != 0);
    c->handle = handle;
    c->lastUse = platform::tickCount();
    // From here the table holds the bare pointer, and whoever takes it out must see that Destroy
    // is called.
    table_[handle] = c.release();
  }
  return u"<" + std::u16string(root) + u" wasSuccessful=\"" + TrueFalse(handle != -1) + u"\" connectionHandle=\"" +
         Format("%d", handle) + u"\"/>";
}

// True means that the handle is no longer valid, not that the connection is already freed: when a
// request still holds it, that request finishes normally and its Release does the freeing. An
// unknown or missing handle gives false.
bool Gateway::Close(std::u16string_view request) {
  const int32_t handle = NumberAttribute(request, u"connectionHandle", -1);
  Connection* c = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = table_.find(handle);
    if (handle == 0 || handle == -1 || it == table_.end()) return false;
    c = it->second;
    table_.erase(it);
    c->removed = true;
    if (c->uses != 0) {
      ++pending_;
      return true;
    }
  }
  Destroy(c);
  return true;
}

// Returns null for an unknown or missing handle. The caller must keep the lease for as long as it
// uses the connection.
std::unique_ptr<Gateway::Lease> Gateway::Find(std::u16string_view request) {
  const int32_t handle = NumberAttribute(request, u"connectionHandle", -1);
  Connection* c = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = table_.find(handle);
    if (handle == 0 || handle == -1 || it == table_.end()) return nullptr;
    c = it->second;
    // Raised under the same lock as the lookup, so Close or Reap cannot free the connection
    // between finding it and leasing it.
    ++c->uses;
    c->lastUse = platform::tickCount();
  }
  // Built after lock_ is given up, because it may wait long for work. Holding the table's lock
  // through that wait would stall requests on all connections.
  return std::make_unique<Lease>(*this, c);
}

void Gateway::Release(Connection* c) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Only the last holder of a removed connection goes on. With two holders the first brings uses
    // from 2 to 1 and returns, and the second reaches 0 and frees it.
    if (--c->uses != 0 || !c->removed) return;
    --pending_;
  }
  Destroy(c);
}

// The order matters: items leave the library's list and the list is deleted before vars.clear()
// frees their memory. Pass registered as false when the list was never registered or the caller
// has already deregistered it. Items with listIndex 0xFFFF were never added and are skipped.
void Gateway::FreeList(Connection& c, ReadList& list, bool registered) {
  if (registered) calls_.DeregisterNotifyList(c.ipc, list.list);
  for (ReadVar& var : list.vars)
    for (auto& item : var.items)
      if (item->item.listIndex != 0xFFFF) calls_.RemoveNotifyItem(list.list, &item->item);
  calls_.DeleteNotifyList(list.list);
  list.vars.clear();
  list.list = nullptr;
}

// Call it only for a connection that is out of the table and has no users, and without holding
// lock_ or its work mutex, which is deleted here. Lists and scripts go before Disconnect because
// removing them needs the open connection.
void Gateway::Destroy(Connection* c) {
  for (auto& list : c->lists)
    if (list) FreeList(*c, *list, true);
  for (uint32_t script : c->scripts) calls_.RemoveScript(c->ipc, script);
  calls_.Disconnect(c->ipc);
  delete c;
}

// ---- Requests -------------------------------------------------------------------------------------------

std::optional<std::u16string> Gateway::Answer(std::u16string_view request) {
  // The first matching tag decides, wherever it stands in the text. The search includes the "<",
  // so "<PCxmlRequest" does not match here and reaches its own test further down.
  if (request.find(u"<xmlRequest") != std::u16string_view::npos) {
    const auto command = FindAttribute(request, u"command", kCommandLimit);
    if (command && *command == u"openConnection") return Open(u"xmlRequestResponse", 1);
    if (command && *command == u"closeConnection") return Simple(u"xmlRequestResponse", Close(request));
    // A request with another command, or with none, goes to the library as a whole.
    return Forward(request);
  }
  if (request.find(u"<openConnection") != std::u16string_view::npos) return Open(u"openConnection", 1);
  if (request.find(u"<closeConnection") != std::u16string_view::npos)
    return Simple(u"closeConnection", Close(request));
  if (request.find(u"<addScript") != std::u16string_view::npos) return AddScript(request);
  if (request.find(u"<executeScript") != std::u16string_view::npos) return ExecuteScript(request);
  if (request.find(u"<removeScript") != std::u16string_view::npos) return RemoveScript(request);
  if (request.find(u"<PCxmlRequest") != std::u16string_view::npos) return ControlRequest(request);
  // No known tag: the empty optional leaves the answer to the caller, unlike a failure, which has
  // its own text.
  return std::nullopt;
}

// The permission and the text are checked before the connection is looked up, so a refused request
// neither waits for the connection nor renews its idle time. An empty script counts as a failure
// here.
std::u16string Gateway::AddScript(std::u16string_view request) {
  const std::u16string failed = u"<addScriptResponse wasSuccessful=\"false\" scriptHandle=\"-1\"/>";
  if (!calls_.ScriptsAllowed()) return failed;
  const auto text = ScriptText(request);
  if (!text || text->empty()) return failed;
  const int32_t period = NumberAttribute(request, u"period", 1000);
  const int32_t language = NumberAttribute(request, u"scriptLanguage", 0);
  auto lease = Find(request);
  if (!lease) return failed;
  Connection& c = **lease;
  uint32_t script = 0;
  if (calls_.AddScript(c.ipc, CharForm(*text).c_str(), static_cast<uint32_t>(period), &script,
                       static_cast<uint32_t>(language)) != 0)
    return failed;
  // Remembered so that Destroy can remove it: a script added here does not outlive its connection.
  c.scripts.push_back(script);
  return u"<addScriptResponse wasSuccessful=\"true\" scriptHandle=\"" + Format("%d", static_cast<int32_t>(script)) +
         u"\"/>";
}

std::u16string Gateway::ExecuteScript(std::u16string_view request) {
  if (!calls_.ScriptsAllowed()) return Simple(u"executeScriptResponse", false);
  const auto text = ScriptText(request);
  const int32_t language = NumberAttribute(request, u"scriptLanguage", 0);
  auto lease = Find(request);
  if (!lease) return Simple(u"executeScriptResponse", false);
  // Tested after the lookup on purpose of order: an empty script on a valid connection succeeds
  // without a library call, while a bad handle fails whatever the text is.
  if (!text || text->empty()) return Simple(u"executeScriptResponse", true);
  const int32_t status = calls_.RunScript((**lease).ipc, CharForm(*text).c_str(), static_cast<uint32_t>(language));
  return Simple(u"executeScriptResponse", status == 0);
}

std::u16string Gateway::RemoveScript(std::u16string_view request) {
  const int32_t script = NumberAttribute(request, u"scriptHandle", -1);
  auto lease = Find(request);
  if (!lease) return Simple(u"removeScriptResponse", false);
  Connection& c = **lease;
  const bool ok = calls_.RemoveScript(c.ipc, static_cast<uint32_t>(script)) == 0;
  // Forgotten even when the library refused to remove it, so Destroy does not try the same handle
  // again.
  auto it = std::find(c.scripts.begin(), c.scripts.end(), static_cast<uint32_t>(script));
  if (it != c.scripts.end()) c.scripts.erase(it);
  return Simple(u"removeScriptResponse", ok);
}

// Converts in both directions: the request's bytes become characters for the library, and the
// characters of its reply become bytes again for the browser. The reply buffer starts zeroed and
// lives on the heap.
std::optional<std::u16string> Gateway::Forward(std::u16string_view request) {
  const std::u16string failed = Simple(u"xmlRequestResponse", false);
  auto lease = Find(request);
  if (!lease) return failed;
  auto reply = std::make_unique<char16_t[]>(kXmlReplyUnits);
  if (calls_.XmlRequest((**lease).ipc, CharForm(request).c_str(), reply.get(), kXmlReplyUnits) != 0)
    return failed;
  return ByteForm(TextOf(reply.get(), kXmlReplyUnits));
}

std::optional<std::u16string> Gateway::ControlRequest(std::u16string_view request) {
  const auto found = FindAttribute(request, u"command", kCommandLimit);
  if (!found) return std::nullopt;
  const std::u16string command(*found);
  if (command == u"openConnection") return Open(u"PCxmlRequestResponse", 0);
  if (command == u"closeConnection") return Simple(u"PCxmlRequestResponse", Close(request));
  using Handler = std::u16string (Gateway::*)(Connection&, std::u16string_view);
  using Check = bool (Gateway::*)(Connection&, std::u16string_view);
  // Handlers write their own answer, while checks give only a success flag that is wrapped below.
  // Exactly one of the two is set once the command is known.
  Handler handler = nullptr;
  Check check = nullptr;
  if (command == u"createReadList") handler = &Gateway::CreateReadList;
  else if (command == u"readList") handler = &Gateway::ReadListChanges;
  else if (command == u"getVariable") handler = &Gateway::GetVariable;
  else if (command == u"deleteReadList") check = &Gateway::DeleteReadList;
  else if (command == u"setVariable") check = &Gateway::SetVariable;
  else if (command == u"setForce") check = &Gateway::SetForce;
  else return std::nullopt;
  // Looked up after the command is recognised, so an unknown command does not touch a connection.
  // The lease lives until the return, so the handlers run with the connection to themselves.
  auto lease = Find(request);
  if (!lease) return kControlFailure;
  if (handler) return (this->*handler)(**lease, request);
  return Simple(u"PCxmlRequestResponse", (this->*check)(**lease, request));
}

// The variable's information. A name of a whole array, which the control runtime's information by name
// does not address, is taken from its detail: the array's type and element count.
int32_t Gateway::VarInfo(Connection& c, std::u16string_view name, IpcVarInfo* info) {
  const std::u16string text = CharForm(name);
  *info = IpcVarInfo{};
  info->size = sizeof(IpcVarInfo);
  const int32_t status = calls_.GetVarInfo(c.ipc, text.c_str(), info);
  // Only "not found" leads on to the detail. If that fails too, or shows no array, the first
  // status is returned, which CreateReadList reports as an invalid variable.
  if (status != kIpcNotFound) return status;
  IpcVarDetail detail{};
  detail.size = sizeof detail;
  if (calls_.GetVarDetail(c.ipc, text.c_str(), &detail) != 0) return status;
  if (detail.typeCode != kIpcTypeBoolArray && detail.typeCode != kIpcTypeDIntArray &&
      detail.typeCode != kIpcTypeDRealArray)
    return status;
  *info = IpcVarInfo{};
  info->size = sizeof(IpcVarInfo);
  info->variableId = detail.variableId;
  info->typeCode = detail.typeCode;
  // The element count goes into dimension1 while dimension2 and the indexes stay 0, so FlatIndex
  // gives 0 and a read list takes the count as it is. An element type equal to the type code makes
  // IsWholeArray true.
  info->dimension1 = detail.elementCount;
  info->elementType = detail.typeCode;
  return 0;
}

// All or nothing: the first error ends the loop, everything added so far is freed and the answer
// names that error. The n attribute says how many "<var" elements are used: too few are an error,
// further ones are ignored.
std::u16string Gateway::CreateReadList(Connection& c, std::u16string_view request) {
  const int32_t n = NumberAttribute(request, u"n", -1);
  auto fail = [](const std::u16string& error) {
    return u"<PCxmlRequestResponse wasSuccessful=\"false\" listHandle=\"0\" " + error + u"/>";
  };
  if (n < 1) return fail(u"error=\"noVariablesRequested\"");
  // One list holds at most this many items; more variables cannot be watched.
  if (static_cast<uint32_t>(n) > kIpcNotifyListMaxItems) return kControlFailure;
  auto list = std::make_unique<ReadList>();
  list->list = calls_.CreateNotifyList();
  if (list->list == nullptr) return fail(u"error=\"invalidGroupHandle\"");
  std::u16string error;
  size_t from = 0;
  for (int32_t k = 0; k < n && error.empty(); ++k) {
    const size_t element = request.find(u"<var", from);
    if (element == std::u16string_view::npos) {
      error = Format("error=\"unableToFindVariableElement\" variableNumber=\"%d\"", k);
      break;
    }
    from = element + 4;
    // The name belongs to this element: it is looked for up to the element's end.
    const auto name = FindAttribute(request, u"name", kNameLimit, element, request.find(u'>', element));
    if (!name) {
      error = Format("error=\"unableToFindNameAttribute\" variableNumber=\"%d\"", k);
      break;
    }
    // Escaped because the name from the request is put back into an attribute of the answer.
    const std::u16string shown = Escaped(*name);
    IpcVarInfo info;
    const int32_t status = VarInfo(c, *name, &info);
    if (status == kIpcNotFound) {
      error = u"error=\"invalidVariable\" variable=\"" + shown + u"\"";
      break;
    }
    if (status != 0) {
      error = u"error=\"unableToGetVariableInfo\" variable=\"" + shown + u"\" errorCode=\"" + Format("%d", status) + u"\"";
      break;
    }
    ReadVar var;
    var.type = info.typeCode;
    // Stays 0 for a type that cannot be watched, which is reported below. For strings it counts
    // UTF-16 units, for the other types bytes.
    uint32_t size = 0;
    uint32_t elements = 1;
    switch (info.typeCode) {
      case kIpcTypeBool: case kIpcTypeDInt: case kIpcTypeTimer: case kIpcTypeCounter:
      case kIpcTypeDateTime: case kIpcTypeTime: case kIpcTypeSfcStep:
        size = 4;
        break;
      case kIpcTypeDReal: size = 8; break;
      case kIpcTypeString: size = 257; break;  // UTF-16 units: 256 characters and the end
      case kIpcTypeBoolArray: case kIpcTypeDIntArray: case kIpcTypeDRealArray: {
        size = info.typeCode == kIpcTypeDRealArray ? 8 : 4;
        if (IsWholeArray(info)) {
          var.wholeArray = true;
          // A 3 by 4 array gives 12 items. Widening before the multiplication keeps large
          // dimensions from overflowing. A single element of an array skips this block and stays
          // one item.
          elements = info.dimension2 != 0 ? uint32_t{info.dimension1} * info.dimension2 : info.dimension1;
          // An array larger than one item's buffer, or than a list holds, is not watched.
          if (elements == 0 || uint64_t{elements} * size > kMaxItemBufferBytes || elements > kIpcNotifyListMaxItems)
            size = 0;
        }
        break;
      }
      default: break;
    }
    if (size == 0) {
      error = u"error=\"unknownVariableType\" variable=\"" + shown + u"\" type=\"" + Format("%d", info.typeCode) + u"\"";
      break;
    }
    const uint16_t first = var.wholeArray ? 0 : FlatIndex(info);
    for (uint32_t e = 0; e < elements; ++e) {
      auto item = std::make_unique<ReadItem>();
      // A string needs 257 * 2 = 514 bytes, though the library is told 257, the size in units.
      const uint32_t bytes = info.typeCode == kIpcTypeString ? size * 2 : size;
      // A failed allocation becomes an error answer instead of an exception, so the items already
      // added are still taken off the list.
      item->data.reset(new (std::nothrow) uint8_t[bytes]());
      if (!item->data) {
        error = u"error=\"unknownVariableType\" variable=\"" + shown + u"\" type=\"" + Format("%d", info.typeCode) + u"\"";
        break;
      }
      item->item.variableId = info.variableId;
      item->item.typeCode = info.typeCode;
      item->item.elementIndex = static_cast<uint16_t>(first + e);
      item->item.valueBuffer = item->data.get();
      item->item.valueBufferSize = static_cast<uint16_t>(size);
      item->item.listIndex = 0xFFFF;
      // The var is appended only after this loop, so the present size is the index it will get.
      // The items of a whole array share that number, which lets ReadListChanges report the array
      // once.
      item->item.reserved = static_cast<uint32_t>(list->vars.size());  // the var it belongs to
      const int32_t added = calls_.AddNotifyItem(list->list, &item->item);
      // Stored before the result is tested, so its memory is owned by the var either way. The
      // local pointer is empty afterwards, hence the use of back() below.
      var.items.push_back(std::move(item));
      if (added != 0) {
        // Marks the item as not on the list, so FreeList does not try to remove it.
        var.items.back()->item.listIndex = 0xFFFF;
        error = u"error=\"unableToAddToNotifyList\" variable=\"" + shown + u"\" type=\"" + Format("%d", info.typeCode) +
                u"\" errorCode=\"" + Format("%d", added) + u"\"";
        break;
      }
    }
    // Also done after an error in the item loop, because FreeList must find the items that were
    // already added.
    list->vars.push_back(std::move(var));
  }
  if (error.empty()) {
    const int32_t status = calls_.RegisterNotifyList(c.ipc, list->list);
    if (status != 0) error = Format("error=\"unableToRegisterNotifyList\" errorCode=\"%d\"", status);
  }
  if (!error.empty()) {
    FreeList(c, *list, false);
    return fail(error);
  }
  list->handle = c.nextList++;
  if (c.nextList <= 0) c.nextList = 1;
  const int32_t handle = list->handle;
  // Reuses the slot of a deleted list, so a client that keeps creating and deleting lists does not
  // make the vector grow.
  auto free = std::find(c.lists.begin(), c.lists.end(), nullptr);
  if (free != c.lists.end()) {
    *free = std::move(list);
  } else {
    c.lists.push_back(std::move(list));
  }
  return u"<PCxmlRequestResponse wasSuccessful=\"true\" listHandle=\"" + Format("%d", handle) + u"\"/>";
}

namespace {

void AppendAscii(std::u16string& out, const char* text, int n) {
  for (int k = 0; k < n; ++k) out.push_back(static_cast<char16_t>(text[k]));
}

// As "%d" and "%f" print them (std::to_chars gives the same exact digits, many times faster).
void AppendNumber(std::u16string& out, int32_t value) {
  // The longest value, -2147483648, takes 11 characters. No terminator is needed because the end
  // pointer gives the length.
  char text[16];
  AppendAscii(out, text, static_cast<int>(std::to_chars(text, text + sizeof text, value).ptr - text));
}

// The value of one single item as readList writes it.
void AppendValue(std::u16string& out, uint16_t type, const uint8_t* data) {
  switch (type) {
    case kIpcTypeBool: case kIpcTypeBoolArray: out.push_back(Word(data) != 0 ? u'1' : u'0'); return;
    case kIpcTypeDInt: case kIpcTypeDIntArray: case kIpcTypeDateTime: case kIpcTypeTime: case kIpcTypeTimer:
    case kIpcTypeCounter: case kIpcTypeSfcStep:
      AppendNumber(out, Word(data));
      return;
    case kIpcTypeDReal: case kIpcTypeDRealArray: {
      char text[352];  // "%f" of the largest double
      const auto done = std::to_chars(text, text + sizeof text, Real(data), std::chars_format::fixed, 6);
      // If the conversion fails, nothing is appended and the value stays empty.
      AppendAscii(out, text, done.ec == std::errc() ? static_cast<int>(done.ptr - text) : 0);
      return;
    }
    case kIpcTypeString: out += web::HtmlEscape(ByteForm(TextOf(reinterpret_cast<const char16_t*>(data), 257))); return;
    default: out += u"Unsupported Data Type";
  }
}

}  // namespace

// The library reports which items changed, and their values are read from the items' own buffers.
// Changes are gathered by var, so numberOfChanges counts vars, not array elements.
std::u16string Gateway::ReadListChanges(Connection& c, std::u16string_view request) {
  const int32_t handle = NumberAttribute(request, u"listHandle", -1);
  ReadList* list = nullptr;
  for (auto& entry : c.lists)
    if (entry && entry->handle == handle) list = entry.get();
  if (list == nullptr) return kControlFailure;
  uint32_t count = 0;
  IpcNotifyItem** changed = nullptr;
  if (calls_.CheckNotifications(c.ipc, list->list, &count, &changed) != 0) return kControlFailure;
  // The vars with a changed item, in the order of their first report.
  std::vector<uint32_t> order;
  std::vector<bool> seen(list->vars.size(), false);
  for (uint32_t k = 0; k < count && changed != nullptr; ++k) {
    // A null item gets a number that no var has, so the range test below drops it.
    const uint32_t var = changed[k] != nullptr ? changed[k]->reserved : UINT32_MAX;
    // Keeps each var once: items reporting vars 2, 0, 2 give the order 2, 0 and two changes.
    if (var < seen.size() && !seen[var]) {
      seen[var] = true;
      order.push_back(var);
    }
  }
  // Built in place: an answer of many items is the gateway's hot path.
  std::u16string answer = u"<PCxmlRequestResponse wasSuccessful=\"true\" numberOfChanges=\"";
  // Only an estimate to save reallocations. The string still grows when arrays or long texts need
  // more.
  answer.reserve(96 + order.size() * 32);
  AppendNumber(answer, static_cast<int32_t>(order.size()));
  answer += u"\">";
  for (uint32_t index : order) {
    const ReadVar& var = list->vars[index];
    answer += u"<var o=\"";
    AppendNumber(answer, static_cast<int32_t>(index));
    // One changed element brings the whole array into the answer. An array of a single element is
    // written in the short form, like a plain variable.
    if (var.wholeArray && var.items.size() > 1) {
      answer += u"\" n=\"";
      AppendNumber(answer, static_cast<int32_t>(var.items.size()));
      answer += u"\">";
      for (size_t e = 0; e < var.items.size(); ++e) {
        answer += u"<elem i=\"";
        AppendNumber(answer, static_cast<int32_t>(e));
        answer += u"\" v=\"";
        AppendValue(answer, var.type, var.items[e]->data.get());
        answer += u"\"/>";
      }
      answer += u"</var>";
    } else {
      answer += u"\" v=\"";
      // There is always a first item here, since CreateReadList refuses an array without elements.
      AppendValue(answer, var.type, var.items[0]->data.get());
      answer += u"\"/>";
    }
  }
  answer += u"</PCxmlRequestResponse>";
  return answer;
}

bool Gateway::DeleteReadList(Connection& c, std::u16string_view request) {
  const int32_t handle = NumberAttribute(request, u"listHandle", -1);
  for (auto& entry : c.lists) {
    if (!entry || entry->handle != handle) continue;
    // Called here rather than through FreeList, because its result is the answer. The list is
    // freed even when deregistering failed, and its empty slot stays for reuse.
    const bool deregistered = calls_.DeregisterNotifyList(c.ipc, entry->list) == 0;
    FreeList(c, *entry, false);
    entry.reset();
    return deregistered;
  }
  return false;
}

std::u16string Gateway::GetVariable(Connection& c, std::u16string_view request) {
  const auto name = FindAttribute(request, u"name", kNameLimit);
  if (!name) return kControlFailure;
  IpcVarInfo info;
  if (VarInfo(c, *name, &info) != 0) return kControlFailure;
  // Large enough for the longest string, 256 units and the terminator, or 514 bytes. Zeroed so
  // that a short read leaves no stray bytes.
  uint8_t buffer[520] = {};
  if (calls_.ReadVariable(c.ipc, info.typeCode, info.variableId, FlatIndex(info), buffer) != 0) return kControlFailure;
  std::u16string value;
  switch (info.typeCode) {
    case kIpcTypeBool: case kIpcTypeBoolArray: value = Word(buffer) != 0 ? u"1" : u"0"; break;
    case kIpcTypeDInt: case kIpcTypeDIntArray: case kIpcTypeDateTime: case kIpcTypeTime: case kIpcTypeSfcStep:
      value = Format("%d", Word(buffer));
      break;
    case kIpcTypeDReal: case kIpcTypeDRealArray: value = Format("%f", Real(buffer)); break;
    case kIpcTypeString: value = Escaped(ByteForm(TextOf(reinterpret_cast<const char16_t*>(buffer), 256))); break;
    default: return kControlFailure;
  }
  return u"<PCxmlRequestResponse wasSuccessful=\"true\"><var name=\"" + Escaped(*name) + u"\" value=\"" + value +
         u"\"/></PCxmlRequestResponse>";
}

// The write permission is asked first, so a refused request does not reach the variable at all.
// True means that the library accepted the value.
bool Gateway::SetVariable(Connection& c, std::u16string_view request) {
  if (!calls_.WebWritesAllowed()) return false;
  const auto name = FindAttribute(request, u"name", kNameLimit);
  const auto value = FindAttribute(request, u"value", kNameLimit);
  if (!name || !value) return false;
  IpcVarInfo info;
  if (VarInfo(c, *name, &info) != 0) return false;
  int32_t word = 0;
  double real = 0;
  // Declared outside the branches because data may point into word, real or text, which must all
  // live until SetVarData returns.
  std::u16string text;
  const void* data = &word;
  const uint16_t type = info.typeCode;
  if (type == kIpcTypeBool || type == kIpcTypeBoolArray) {
    // Only the exact text "0" writes 0. Other text, such as "00" or an empty value, writes 1.
    word = *value == u"0" ? 0 : 1;
  } else if (type == kIpcTypeDInt || type == kIpcTypeDIntArray || type == kIpcTypeDateTime || type == kIpcTypeTime) {
    word = ToInteger(*value);
  } else if (type == kIpcTypeSfcStep) {
    // The name decides for this type: with ".X" in it the value is written as 0 or 1, otherwise as
    // an integer.
    word = name->find(u".X") != std::u16string_view::npos ? (*value == u"0" ? 0 : 1) : ToInteger(*value);
  } else if (type == kIpcTypeDReal || type == kIpcTypeDRealArray) {
    real = ToDouble(*value);
    data = &real;
  } else if (type == kIpcTypeString) {
    text = CharForm(*value);
    data = text.c_str();
  } else {
    return false;
  }
  // The element that the name addresses (in a two-dimensional array its flat index).
  return calls_.SetVarData(c.ipc, type, info.variableId, FlatIndex(info), info.resolutionKind, info.resolutionIndex,
                           data) == 0;
}

// Takes plain booleans only: an element of a boolean array has another type code and is refused.
bool Gateway::SetForce(Connection& c, std::u16string_view request) {
  if (!calls_.WebWritesAllowed()) return false;
  const auto name = FindAttribute(request, u"name", kNameLimit);
  const auto force = FindAttribute(request, u"force", kForceLimit);
  const auto value = FindAttribute(request, u"value", kForceLimit);
  if (!name) return false;
  IpcVarInfo info;
  if (VarInfo(c, *name, &info) != 0 || info.typeCode != kIpcTypeBool) return false;
  // A missing attribute does not fail the request. Without force="set" the library gets 0 for set,
  // and without value="on" it gets 0 for on.
  const uint32_t set = force && *force == u"set" ? 1 : 0;
  const uint16_t on = value && *value == u"on" ? 1 : 0;
  return calls_.SetForce(c.ipc, info.variableId, FlatIndex(info), set, on) == 0;
}

}  // namespace oclqxg
