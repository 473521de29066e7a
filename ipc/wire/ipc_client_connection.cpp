/*
 * Turns requests on a client connection into request messages and brings back their answers as
 * status codes. Single requests check their arguments, create a message and hand it to Exchange,
 * which runs it through a transaction over the connection. Paged reads go through readPages
 * instead, which keeps one transaction for all pages, while ReadList and WriteList run a
 * transaction the caller built. Transactions work in the connection's request and reply buffers,
 * and nothing here takes a lock around them, so operations on one connection have to follow one
 * another. A transaction that reports itself out of step marks the connection broken.
 */
#include "ipc/wire/ipc_client_connection.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "ipc/transport/ipc_net_connection.h"
#include "ipc/wire/ipc_messages.h"
#include "ipc/wire/ipc_transaction.h"
#include "ipc/wire/notify_list.h"
#include "platform/kernel/kernel.h"

namespace {

// Null stands for the default maker. The atomic lets the factory be replaced while another thread
// is creating transports.
std::atomic<IpcTransportFactory> g_transportFactory{nullptr};

constexpr uint32_t kOneCallUnused = 2048;
// These limits cap the records asked for in one message, not in a whole read: with room for 120
// records and a limit of 50, the pages ask for 50, 50 and 20.
constexpr uint16_t kBrowsePage = 50;
constexpr uint16_t kHmiBrowsePage = 50;
constexpr uint16_t kHmiRecordPage = 40;

// Runs one page of a paged operation. Answers -1 when the page's message was answered (its status is
// then the server's), or the transaction's status when the exchange or the reply failed.
int32_t runPage(IpcClientConnection* connection, IpcTransaction& transaction, IpcMessage* message) {
  // Transact answers 0 on failure. readPages takes any result of 0 or more as final, so -1 is kept
  // apart as the sign that the page can be evaluated.
  if (transaction.Transact(connection, 0) == 0) return transaction.Status();
  const bool parsed = transaction.ParseReplies() != 0;
  if (!parsed && transaction.OutOfStep()) connection->MarkBroken();
  // A parse that answers 0 is not always a failed exchange. When the message was answered with,
  // say, status 5 and the transaction reports the same 5, that is the server's verdict on this
  // page: -1 goes back, and readPages still counts the page's records before it ends with 5. If
  // the two statuses differ, something else failed and the transaction's status wins.
  if (!parsed &&
      !(message->Answered() && message->Status() != 0 && transaction.Status() == message->Status())) {
    return transaction.Status();
  }
  return -1;
}

// Where a paged read stands before it asks for another page.
struct PageProgress {
  const uint16_t* remaining;  // the word the server's remaining (or total) count went to; may be null
  uint16_t last;              // records the last page answered (0 before the first page)
  bool first;                 // no page was asked for yet
};

// Drives a paged read in one transaction. While fewer than `maximum` records are filled and
// `wanted(progress)` holds, `makePage(page, filled, remainingWord, &count)` builds the next page's
// message for at most `pageLimit` records (null: no memory), which is exchanged and taken off again.
// The caller's remaining word keeps the first page's answer; later pages answer into a word of this
// call. After each answered page `goOn(count)` moves the read on and says whether another page is
// wanted; a page whose status is not 0 ends the read all the same. Answers the last page's status (or the
// failure of an exchange) and leaves the records filled in *returned.
template <typename Wanted, typename MakePage, typename GoOn>
int32_t readPages(IpcClientConnection* connection, uint32_t kind, uint16_t* remaining, uint16_t* returned,
                  uint16_t maximum, uint16_t pageLimit, Wanted wanted, MakePage makePage, GoOn goOn) {
  // One transaction serves all pages, so each message must be removed before the next is added;
  // otherwise an old page would be sent again.
  IpcTransaction transaction(kind, kOneCallUnused, false);
  uint16_t filled = 0;
  uint16_t ownRemaining = 0;
  uint16_t* inUse = remaining;
  int32_t status = 0;
  PageProgress progress{remaining, 0, true};
  // With maximum 0 no exchange takes place: the read answers 0 and reports no records.
  while (filled < maximum && wanted(progress)) {
    // The difference is computed as int, hence the explicit template argument. It fits 16 bits
    // because the loop condition keeps filled below maximum.
    uint16_t page = std::min<uint16_t>(maximum - filled, pageLimit);
    uint16_t count = 0;
    auto* message = makePage(page, filled, inUse, &count);
    // Leaving here, or on a failed exchange below, skips the final write to *returned. A caller
    // that wants a count after a failure has to keep it itself, as HmiBlockList does.
    if (message == nullptr) return kIpcNoMemory;
    transaction.AddMessage(message);
    int32_t failed = runPage(connection, transaction, message);
    if (failed >= 0) return failed;
    // Read before the message is taken off the transaction; nothing uses the message after that.
    status = message->Status();
    transaction.RemoveMessage(message);
    // Runs before the status is looked at, so the caller's start position also moves past records
    // that came with a non-zero status.
    bool more = goOn(count);
    filled = static_cast<uint16_t>(filled + count);
    // The private word starts as a copy of the first answer, so the check before the second page
    // sees what the server just said. From then on the caller's word is left alone. With a null
    // word there is nothing to copy and inUse stays null.
    if (progress.first && remaining != nullptr) {
      ownRemaining = *remaining;
      inUse = &ownRemaining;
    }
    progress = PageProgress{inUse, count, false};
    if (status != 0 || !more) break;
  }
  if (returned != nullptr) *returned = filled;
  return status;
}

// The browse reads go on while the server counts more records than the last page brought.
bool moreThanLastPage(const PageProgress& progress) { return *progress.remaining > progress.last; }

}  // namespace

void IpcSetTransportFactory(IpcTransportFactory factory) { g_transportFactory.store(factory); }

IpcNetConnection* IpcMakeTransport(uint32_t kind) {
  // Loaded once into a local, so that the pointer tested is the pointer called even if another
  // thread restores the default in between.
  IpcTransportFactory factory = g_transportFactory.load();
  if (factory != nullptr) return factory(kind);
  return IpcNetCreateTransport(static_cast<int32_t>(kind));
}

// The new connection has no transport yet; the caller supplies one through SetTransport.
IpcClientConnection* IpcCreateClientConnection(uint32_t kind) {
  IpcClientConnection* connection = nullptr;
  if (kind == IPCNET_KIND_TCP) {
    connection = new (std::nothrow) IpcTcpClientConnection();
  } else if (kind == IPCNET_KIND_LOCAL) {
    connection = new (std::nothrow) IpcLocalClientConnection();
  }
  // The constructor cannot report failed allocations, so they are checked here. Deleting the
  // half-built object frees whichever of the two buffers was obtained.
  if (connection != nullptr && !connection->Valid()) {
    delete connection;
    connection = nullptr;
  }
  return connection;
}

IpcClientConnection::IpcClientConnection(uint32_t kind) : kind_(kind) {
  // Both buffers hold the transaction header plus the capacity for this kind. If either allocation
  // fails the sizes stay 0 and Valid() answers false.
  uint32_t size = IpcTransaction::CapacityFor(kind) + IpcTransaction::kHeaderSize;
  request_.reset(new (std::nothrow) uint8_t[size]);
  reply_.reset(new (std::nothrow) uint8_t[size]);
  if (request_ && reply_) {
    requestSize_ = size;
    replySize_ = size;
    replyCapacity_ = size;
  }
}

// transport_ is a plain pointer and is not freed here; DestroyTransport has to be called first
// when the transport should go with the connection.
IpcClientConnection::~IpcClientConnection() = default;

// The transport object stays in place after its connection is closed; DestroyTransport is what
// frees it.
int32_t IpcClientConnection::Close() {
  if (transport_ != nullptr) transport_->CloseConnection();
  return 0;
}

void IpcClientConnection::DestroyTransport() {
  delete transport_;
  // Cleared so that a second call, Close and the timeout operations find no transport instead of a
  // freed one.
  transport_ = nullptr;
}

// replySize_ is the size handed out and replyCapacity_ the size allocated, with replySize_ never
// above it. On failure the old buffer and both sizes stay as they were.
bool IpcClientConnection::GrowReplyBuffer(uint32_t size) {
  if (size <= replySize_) return true;
  if (size > IpcTransaction::kMaxReplySize) return false;
  // From a capacity of 1000, a request for 1001 allocates 1500 (if the largest reply allows it),
  // and a following request for 1400 only raises replySize_. The cap cannot push the block below
  // `size`, since larger sizes were refused above.
  if (size > replyCapacity_) {
    uint32_t capacity =
        std::min(std::max(size, replyCapacity_ + replyCapacity_ / 2), IpcTransaction::kMaxReplySize);
    std::unique_ptr<uint8_t[]> larger(new (std::nothrow) uint8_t[capacity]);
    if (!larger) return false;
    std::memcpy(larger.get(), reply_.get(), replySize_);
    // The old block is freed here, so a pointer taken from ReplyBuffer() before the call must be
    // fetched again.
    reply_ = std::move(larger);
    replyCapacity_ = capacity;
  }
  replySize_ = size;
  return true;
}

// The array grows but does not shrink, and existing entries are not cleared. Users have to go by
// the number of changed items, not by null entries. Growing may move the array, which invalidates
// a pointer handed out earlier.
IpcNotifyItem** IpcClientConnection::ChangedItems(uint32_t count) {
  try {
    if (changed_.size() < count) changed_.resize(count, nullptr);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // A list of no items still gets an array to hand out.
  if (changed_.empty()) changed_.resize(1, nullptr);
  return changed_.data();
}

int32_t IpcClientConnection::Exchange(IpcMessage* message) {
  // Operations pass the result of a nothrow new straight in, so a failed allocation of any message
  // ends up here as one status.
  if (message == nullptr) return kIpcNoMemory;
  IpcTransaction transaction(kind_, kOneCallUnused, false);
  transaction.AddMessage(message);
  if (transaction.Transact(this, 0) == 0) return transaction.Status();
  // Unlike runPage, this need not tell a server's refusal from a failed parse: in both cases the
  // transaction's status is the answer.
  if (transaction.ParseReplies() == 0) {
    if (transaction.OutOfStep()) MarkBroken();
    return transaction.Status();
  }
  return message->Status();
}

// ---- Variable detail, name, info and browse ----

int32_t IpcClientConnection::GetVarDetail(const char16_t* name, uint16_t* id, uint16_t* type,
                                          uint16_t* count) {
  if (id == nullptr || type == nullptr || count == nullptr) return kIpcInvalidArgument;
  return Exchange(new (std::nothrow) GetVarDetailMessage(name, id, type, count));
}

int32_t IpcClientConnection::GetVarDetailEx(const char16_t* name, IpcVarDetail* record) {
  // The caller must set record->size before the call. Smaller sizes are accepted; a larger one
  // would claim more room than the structure has.
  if (record == nullptr || record->size > sizeof(IpcVarDetail)) return kIpcInvalidArgument;
  return Exchange(new (std::nothrow) GetVarDetailExMessage(name, record));
}

int32_t IpcClientConnection::GetVarInfo(const char16_t* name, IpcVarInfo* record) {
  if (record == nullptr) return kIpcInvalidArgument;
  return Exchange(new (std::nothrow) GetVarInfoMessage(name, record));
}

int32_t IpcClientConnection::GetVarName(uint16_t id, char* buffer, uint32_t size) {
  if (buffer == nullptr) return kIpcInvalidArgument;
  return Exchange(new (std::nothrow) GetVarNameMessage(id, buffer, size));
}

int32_t IpcClientConnection::GetInfoText(char* buffer, uint32_t size) {
  if (buffer == nullptr) return kIpcInvalidArgument;
  return Exchange(new (std::nothrow) GetInfoTextMessage(buffer, size));
}

int32_t IpcClientConnection::BrowseVariables(uint16_t* remaining, uint16_t* returned,
                                             IpcBrowseRecord* records, uint16_t maximum, uint16_t start) {
  // A null array is accepted when maximum is 0, because then no page is requested and nothing is
  // written to it.
  if (remaining == nullptr || (records == nullptr && maximum != 0)) return kIpcInvalidArgument;
  return readPages(
      this, kind_, remaining, returned, maximum, kBrowsePage, moreThanLastPage,
      [&](uint16_t page, uint16_t filled, uint16_t* inUse, uint16_t* count) {
        // Each page is written directly behind the records already filled.
        return new (std::nothrow) BrowseVariablesMessage(page, start, records + filled, inUse, count);
      },
      [&](uint16_t count) {
        // The next page starts after the records received: from start 10, a page of 50 moves it to
        // 60. An empty page ends the read, as it would move neither the start nor the fill count.
        start = static_cast<uint16_t>(start + count);
        return count != 0;
      });
}

int32_t IpcClientConnection::GetCVD(platform::Waitable* stop, uint8_t* buffer, uint32_t size,
                                    uint32_t* length) {
  if (length == nullptr || buffer == nullptr) return kIpcInvalidArgument;
  *length = 0;
  // 1 asks for the first chunk, and every later request carries 0. Each chunk is an exchange of
  // its own, and an empty chunk marks the end.
  uint16_t first = 1;
  uint8_t chunk[kIpcCvdChunk];
  for (;;) {
    uint16_t n = 0;
    int32_t status = Exchange(new (std::nothrow) GetCvdMessage(first, chunk, &n));
    if (status != 0) return status;
    // Added in 64 bits, since a 32-bit sum could wrap and pass the check. With size 1000 and 900
    // bytes stored, a chunk of 200 gives 1100: nothing of it is copied and *length stays 900. A
    // buffer filled exactly still needs one more exchange, to receive the empty chunk.
    if (uint64_t{*length} + n > size) return kIpcBufferTooSmall;
    if (n == 0) return 0;
    std::memcpy(buffer + *length, chunk, n);
    *length += n;
    first = 0;
    // wait(0) polls without blocking. The check comes after the copy, so a stop takes effect
    // between chunks and *length covers everything stored so far.
    if (stop != nullptr && stop->wait(0).acquired()) return kIpcStopped;
  }
}

// ---- Variable data and lists ----

int32_t IpcClientConnection::SetVarData(uint16_t type, uint16_t id, uint16_t element, uint16_t resolutionKind,
                                        uint16_t resolutionIndex, const void* value) {
  // For these types a value is required; for other types a null value is passed on to the message.
  bool needsValue = IpcIsWordType(type) || type == kIpcTypeDReal || type == kIpcTypeDRealArray;
  if (needsValue && value == nullptr) return kIpcInvalidArgument;
  return Exchange(new (std::nothrow)
                      WriteVariableMessage(type, id, element, resolutionKind, resolutionIndex, value));
}

int32_t IpcClientConnection::ReadVariable(uint16_t type, uint16_t id, uint16_t element, void* buffer) {
  if (buffer == nullptr) return kIpcInvalidArgument;
  return Exchange(new (std::nothrow) ReadVariableMessage(type, id, element, buffer));
}

int32_t IpcClientConnection::AddVariable(const uint8_t* block, uint32_t length) {
  // A null block is allowed only together with length 0. The rung, label and subroutine operations
  // below keep the same rule.
  if (block == nullptr && length != 0) return kIpcInvalidArgument;
  return Exchange(new (std::nothrow) BlockMessage(kCmdAddVariable, block, length));
}

int32_t IpcClientConnection::ReadList(IpcTransaction* list) {
  if (list == nullptr) return kIpcInvalidArgument;
  // The list belongs to the caller and takes on this connection's kind before it is sent. Its
  // messages stay in it, and the answer is the status of the list as a whole.
  list->SetKind(kind_);
  if (list->Transact(this, 0) == 0) return list->Status();
  if (list->ParseReplies() == 0 && list->OutOfStep()) MarkBroken();
  return list->Status();
}

int32_t IpcClientConnection::WriteList(IpcTransaction* list) {
  if (list == nullptr) return kIpcInvalidArgument;
  list->SetKind(kind_);
  // The second argument, 1 here and 0 in ReadList, is all that separates a write from a read.
  if (list->Transact(this, 1) == 0) return list->Status();
  if (list->ParseReplies() == 0 && list->OutOfStep()) MarkBroken();
  return list->Status();
}

// ---- Notify lists ----

int32_t IpcClientConnection::RegisterNotifyList(IpcNotifyList* list) {
  if (list == nullptr) return kIpcInvalidArgument;
  return Exchange(new (std::nothrow) RegisterNotifyListMessage(list));
}

int32_t IpcClientConnection::DeregisterNotifyList(IpcNotifyList* list) {
  if (list == nullptr) return kIpcInvalidArgument;
  return Exchange(new (std::nothrow) DeregisterNotifyListMessage(list));
}

int32_t IpcClientConnection::AddRegisteredNotifyItem(IpcNotifyList* list, IpcNotifyItem* item) {
  if (list == nullptr || item == nullptr) return kIpcInvalidArgument;
  // The item joins the local list first, so a local failure costs no exchange. Any non-zero status
  // from the exchange takes it out again, so a failed call leaves the item off the local list.
  int32_t status = IpcNotifyListAdd(list, item);
  if (status != 0) return status;
  status = Exchange(new (std::nothrow) AddNotifyItemMessage(list->listId, item));
  if (status != 0) IpcNotifyListRemove(list, item);
  return status;
}

int32_t IpcClientConnection::RemoveRegisteredNotifyItem(IpcNotifyList* list, IpcNotifyItem* item) {
  // listIndex identifies the item to the server and has meaning only within its own list, so
  // membership is checked before it is used.
  if (list == nullptr || item == nullptr || !IpcNotifyListHolds(list, item)) return kIpcInvalidArgument;
  int32_t status = Exchange(new (std::nothrow) RemoveNotifyItemMessage(list->listId, item->listIndex));
  // The order is the reverse of adding: the item leaves the local list only after the server has
  // agreed, so a failed removal can be tried again.
  if (status == 0) IpcNotifyListRemove(list, item);
  return status;
}

int32_t IpcClientConnection::CheckNotifications(IpcNotifyList* list, uint32_t* count,
                                                IpcNotifyItem*** items) {
  if (list == nullptr || count == nullptr || items == nullptr) return kIpcInvalidArgument;
  // Room for every item of the list, as all of them may have changed.
  IpcNotifyItem** changed = ChangedItems(list->count);
  if (changed == nullptr) return kIpcNoMemory;
  int32_t status = Exchange(new (std::nothrow) CheckNotificationsMessage(list, count, changed));
  // The array stays the connection's property: the caller must not free it, and the next check
  // reuses it. On failure *items is left untouched.
  if (status == 0) *items = changed;
  return status;
}

// ---- Forces ----

int32_t IpcClientConnection::GetForceList(uint8_t* buffer, uint32_t size, uint32_t* length) {
  if (length == nullptr) return kIpcInvalidArgument;
  return Exchange(new (std::nothrow) GetForceListMessage(buffer, size, length));
}

int32_t IpcClientConnection::EnableForces(uint32_t enable) {
  return Exchange(new (std::nothrow) IpcMessage(enable != 0 ? kCmdEnableForces : kCmdDisableForces));
}

int32_t IpcClientConnection::SetForce(uint16_t id, uint16_t element, uint32_t set, uint16_t value) {
  // Setting a force sends three words, removing one sends two and ignores `value`. The message
  // classes are chosen for that layout; the command code decides what the request does.
  if (set != 0) return Exchange(new (std::nothrow) SolverCommandMessage(kCmdSetForce, id, element, value));
  return Exchange(new (std::nothrow) SetAttachModeMessage(kCmdRemoveForce, id, element));
}

int32_t IpcClientConnection::SetForceByName(const char16_t* name, uint16_t element, uint32_t set,
                                            uint16_t value) {
  return Exchange(new (std::nothrow) ForceByNameMessage(set != 0, name, element, value));
}

// ---- Program edits, run-file sections and files ----

int32_t IpcClientConnection::DeleteRung(uint16_t rung) {
  // Uses the two-word message with the rung in the first word and 0 in the second.
  return Exchange(new (std::nothrow) SetAttachModeMessage(kCmdDeleteRung, rung, 0));
}

int32_t IpcClientConnection::InsertRung(const uint8_t* block, uint32_t length) {
  if (block == nullptr && length != 0) return kIpcInvalidArgument;
  return Exchange(new (std::nothrow) BlockMessage(kCmdInsertRung, block, length));
}

int32_t IpcClientConnection::ReplaceRung(const uint8_t* block, uint32_t length) {
  if (block == nullptr && length != 0) return kIpcInvalidArgument;
  return Exchange(new (std::nothrow) BlockMessage(kCmdReplaceRung, block, length));
}

int32_t IpcClientConnection::InsertLabel(uint16_t position, const uint8_t* block, uint32_t length) {
  if (block == nullptr && length != 0) return kIpcInvalidArgument;
  return Exchange(new (std::nothrow) WordBlockMessage(kCmdInsertLabel, position, block, length));
}

int32_t IpcClientConnection::InsertSubroutine(uint16_t position, const uint8_t* block, uint32_t length) {
  if (block == nullptr && length != 0) return kIpcInvalidArgument;
  return Exchange(new (std::nothrow) WordBlockMessage(kCmdInsertSubroutine, position, block, length));
}

int32_t IpcClientConnection::GetRunFileSection(uint16_t section, uint8_t* buffer, uint16_t size,
                                               uint16_t* length) {
  if (length == nullptr) return kIpcInvalidArgument;
  return Exchange(new (std::nothrow) GetRunFileSectionMessage(section, buffer, size, length));
}

int32_t IpcClientConnection::ReadFileBlock(uint16_t section, uint8_t* buffer, uint32_t offset, uint32_t size,
                                           uint32_t* length) {
  if (length == nullptr) return kIpcInvalidArgument;
  return Exchange(new (std::nothrow) ReadFileBlockMessage(section, buffer, offset, size, length));
}

// ---- Controller commands, status and the HMI's commands ----

int32_t IpcClientConnection::SetAttachMode(uint16_t mode, uint16_t priority) {
  return Exchange(new (std::nothrow) SetAttachModeMessage(kCmdSetAttachMode, mode, priority));
}

int32_t IpcClientConnection::SetAttachModeEx(uint16_t mode, uint16_t priority, uint32_t owner) {
  return Exchange(new (std::nothrow) SetAttachModeExMessage(mode, priority, owner));
}

int32_t IpcClientConnection::SolverCmd(uint16_t command, uint16_t argument1, uint16_t argument2) {
  return Exchange(new (std::nothrow) SolverCommandMessage(kCmdSolverCommand, command, argument1, argument2));
}

int32_t IpcClientConnection::CheckControllerReady() {
  return Exchange(new (std::nothrow) IpcMessage(kCmdCheckControllerReady));
}

int32_t IpcClientConnection::NoOperation() {
  return Exchange(new (std::nothrow) IpcMessage(kCmdNoOperation));
}

int32_t IpcClientConnection::GetServerTimeout(uint32_t* milliseconds) {
  if (milliseconds == nullptr) return kIpcInvalidArgument;
  return Exchange(new (std::nothrow) GetServerTimeoutMessage(milliseconds));
}

int32_t IpcClientConnection::SetServerTimeout(uint32_t milliseconds) {
  return Exchange(new (std::nothrow) SetServerTimeoutMessage(milliseconds));
}

int32_t IpcClientConnection::SetTransactionTimeout(uint32_t milliseconds) {
  // Handled locally without an exchange. With no transport the value is dropped and the answer is
  // still 0, so the transport has to be set first.
  if (transport_ != nullptr) transport_->SetTransactionTimeout(milliseconds);
  return 0;
}

int32_t IpcClientConnection::GetTransactionTimeout(uint32_t* milliseconds) {
  if (milliseconds == nullptr) return kIpcInvalidArgument;
  // Without a transport the caller's word keeps its old value although the answer is 0.
  if (transport_ != nullptr) transport_->GetTransactionTimeout(milliseconds);
  return 0;
}

int32_t IpcClientConnection::GetNamedRecords(const void* fill, UTNameTable* table, uint16_t size,
                                             uint32_t* needed) {
  // The table may be null only when `fill` is null too; `needed` is required in both cases.
  if (needed == nullptr || (fill != nullptr && table == nullptr)) return kIpcInvalidArgument;
  return Exchange(new (std::nothrow) GetNamedRecordsMessage(fill, table, size, needed));
}

int32_t IpcClientConnection::HmiTextCommand(const char16_t* text, uint32_t value) {
  return Exchange(new (std::nothrow) HmiTextCommandMessage(text, value));
}

int32_t IpcClientConnection::HmiTextQuery(const char16_t* text, uint32_t first, uint32_t* result,
                                          uint32_t second) {
  if (result == nullptr) return kIpcInvalidArgument;
  return Exchange(new (std::nothrow) HmiTextQueryMessage(text, first, result, second));
}

int32_t IpcClientConnection::HmiWordCommand(uint32_t value) {
  return Exchange(new (std::nothrow) HmiWordCommandMessage(value));
}

int32_t IpcClientConnection::XmlRequest(const char16_t* request, char16_t* reply, uint32_t replyUnits) {
  if (reply == nullptr || replyUnits == 0) return kIpcInvalidArgument;
  return Exchange(new (std::nothrow) XmlRequestMessage(request, reply, replyUnits));
}

int32_t IpcClientConnection::HmiPutBlock(const IpcHmiBlock* block) {
  if (block == nullptr) return kIpcInvalidArgument;
  return Exchange(new (std::nothrow) HmiPutBlockMessage(block));
}

int32_t IpcClientConnection::BrowseExtended(uint16_t* remaining, uint16_t* returned,
                                            IpcHmiBrowseRecord* records, uint16_t maximum, uint16_t* start,
                                            uint16_t nameCount, const IpcHmiName* names) {
  // *start is both input and output: each page's message is built from its current value and also
  // gets the pointer. *remaining must be non-zero on entry, because it is tested before the first
  // page too.
  if (remaining == nullptr || start == nullptr || (names == nullptr && nameCount != 0)) {
    return kIpcInvalidArgument;
  }
  // The server moves *start on itself; the read goes on while it counts any record left.
  return readPages(
      this, kind_, remaining, returned, maximum, kHmiBrowsePage,
      [](const PageProgress& progress) { return *progress.remaining != 0; },
      [&](uint16_t page, uint16_t filled, uint16_t* inUse, uint16_t* count) {
        // A null records array stays null for every page instead of being offset by the fill
        // count.
        return new (std::nothrow)
            BrowseExtendedMessage(page, *start, nameCount, names,
                                  records != nullptr ? records + filled : nullptr, inUse, count, start);
      },
      [](uint16_t count) { return count != 0; });
}

int32_t IpcClientConnection::HmiRecordList(uint16_t* remaining, uint16_t* returned, IpcHmiRecord* records,
                                           uint16_t maximum, uint16_t start, uint16_t* third) {
  if (remaining == nullptr) return kIpcInvalidArgument;
  return readPages(
      this, kind_, remaining, returned, maximum, kHmiRecordPage, moreThanLastPage,
      [&](uint16_t page, uint16_t filled, uint16_t* inUse, uint16_t* count) {
        return new (std::nothrow) HmiRecordListMessage(
            page, start, records != nullptr ? records + filled : nullptr, inUse, count, third);
      },
      [&](uint16_t count) {
        // Moves on as in BrowseVariables, in pages of at most 40: a full first page from start 0
        // makes the next one start at 40. Here too, *remaining must be non-zero on entry for a
        // first page to be requested.
        start = static_cast<uint16_t>(start + count);
        return count != 0;
      });
}

int32_t IpcClientConnection::HmiBlockList(uint16_t* total, uint16_t* returned, IpcHmiBlock* records,
                                          uint16_t maximum, uint16_t start, uint16_t* next) {
  // Pages are not capped; *returned counts up page by page, so a failed page leaves what came before it.
  // The read goes on until a page brings nothing or the server's next start reaches the total.
  uint16_t nextStart = start;
  // Cleared up front because the lambda below adds to it and readPages writes it only when it runs
  // to its end.
  if (returned != nullptr) *returned = 0;
  return readPages(
      this, kind_, total, returned, maximum, UINT16_MAX,
      [](const PageProgress& progress) { return progress.first || progress.last != 0; },
      [&](uint16_t page, uint16_t filled, uint16_t* inUse, uint16_t* count) {
        // Preset to the current start, so the word has a defined value before the message is given
        // its address.
        nextStart = start;
        return new (std::nothrow)
            HmiBlockListMessage(page, start, records != nullptr ? records + filled : nullptr, inUse, count,
                                next != nullptr ? &nextStart : nullptr);
      },
      [&](uint16_t count) {
        if (returned != nullptr) *returned = static_cast<uint16_t>(*returned + count);
        // The server's next start is passed to the caller after each page, so after a failure
        // *next still tells where to resume.
        if (next != nullptr) {
          *next = nextStart;
          start = nextStart;
        }
        // *total is the first page's answer, since later pages answer into readPages' own word.
        // With a total of 30 and next starts of 12 and then 30, the read stops after the second
        // page. Without a total, an empty page or a full array ends it.
        return !(total != nullptr && start == *total);
      });
}
