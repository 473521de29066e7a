// The message classes of the IPC client: one object per request. A message writes its request, reserves
// its budget (room for its request and its reply) in a request envelope, and reads its own part of the
// reply into the caller's storage.
//
// Reading a reply never writes past the caller's storage: every count, length and size that the peer
// sends is checked against the bytes left in the reply and against the room the caller gave.
#pragma once

#include <cstdint>
#include <vector>

#include "ipc/ipc_api.h"
#include "ipc/wire/ipc_codes.h"
#include "ipc/wire/pstream.h"
#include "ipc/wire/ut_list.h"
#include "ipc/wire/ut_string.h"

// Base of the requests. Its own WriteRequest and ReadReply serve a command that sends only its
// code and is answered only by a header; derived classes override them where they have fields.
// Block, value and result pointers are kept as the caller gave them and are neither copied nor
// freed here, so that storage must live until the message has been written and its reply read.
class IpcMessage : public UTListObject {
 public:
  // A message with nothing after its code (commands 5, 6, 46, 47): budget 4.
  explicit IpcMessage(uint16_t code, uint32_t budget = 4) : code_(code), budget_(budget) {}
  ~IpcMessage() override = default;

  // Writes the code and the request fields.
  virtual void WriteRequest(opstream& out);
  // The request size that the class states (a running total of the transaction).
  virtual uint32_t RequestSize() const { return 2; }
  // Reads the code echo and the status, then the class's fields. Answers 0, the status, 4 for a wrong
  // echo or a malformed field, 8 for a reply that ends early, or the class's own status.
  virtual int32_t ReadReply(ipstream& in);
  // The key by which a read or write list finds an item.
  virtual uint16_t ItemVariable() const { return 0xFFFF; }
  // An item known by its variable alone, such as ReadWordItem, keeps these zeros;
  // WriteVariableMessage overrides all four keys.
  virtual uint16_t ItemIndex() const { return 0; }
  virtual uint16_t ItemResolutionKind() const { return 0; }
  virtual uint16_t ItemResolutionIndex() const { return 0; }

  uint16_t Code() const { return code_; }
  uint16_t Status() const { return status_; }
  // True once a reply with the right code echo was read: its status is then the server's answer.
  bool Answered() const { return answered_; }
  // The default of 4 is the smallest reply there is: a u16 echo and a u16 status. Classes whose
  // reply carries a caller-sized buffer add that size to a fixed part.
  uint32_t Budget() const { return budget_; }

 protected:
  // Reads the echo and the status; answers 0 when the class's fields follow.
  int32_t ReadHeader(ipstream& in, bool alsoWith19 = false);
  // 8 when the stream ran out, else 0.
  static int32_t Checked(const ipstream& in) { return in.good() ? 0 : kIpcShortReply; }
  // Saturating budget for sizes given by the caller.
  static uint32_t BudgetOf(uint64_t bytes) { return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(bytes); }

  // Compared with the echo of the reply, and read by ForceByNameMessage to choose between its two
  // forms.
  uint16_t code_;
  uint16_t status_ = 0;
  uint32_t budget_;
  // Not set back to false by a later ReadHeader, so one object stands for one exchange.
  bool answered_ = false;
};

// ---- Shared word classes ----

// Two u16 after the code: commands 1 (mode, priority), 8 (variable id, element), 15 (rung, 0).
class SetAttachModeMessage : public IpcMessage {
 public:
  // Six bytes cover the request's three words, and the four-byte header of the reply fits in the
  // same room.
  SetAttachModeMessage(uint16_t code, uint16_t word1, uint16_t word2)
      : IpcMessage(code, 6), word1_(word1), word2_(word2) {}
  void WriteRequest(opstream& out) override;
  uint32_t RequestSize() const override { return 6; }

 private:
  uint16_t word1_, word2_;
};

// Three u16 after the code: commands 3 (command, argument 1, argument 2) and 7 (id, element, value).
class SolverCommandMessage : public IpcMessage {
 public:
  SolverCommandMessage(uint16_t code, uint16_t word1, uint16_t word2, uint16_t word3)
      : IpcMessage(code, 8), word1_(word1), word2_(word2), word3_(word3) {}
  void WriteRequest(opstream& out) override;
  uint32_t RequestSize() const override { return 8; }

 private:
  uint16_t word1_, word2_, word3_;
};

// Command 52.
class SetAttachModeExMessage : public IpcMessage {
 public:
  // Two words and a u32 follow the code: 2 + 2 + 2 + 4 = 10 bytes.
  SetAttachModeExMessage(uint16_t mode, uint16_t priority, uint32_t owner)
      : IpcMessage(kCmdSetAttachModeEx, 10), mode_(mode), priority_(priority), owner_(owner) {}
  void WriteRequest(opstream& out) override;
  uint32_t RequestSize() const override { return 10; }

 private:
  uint16_t mode_, priority_;
  uint32_t owner_;
};

// A block of bytes after the code: commands 14, 16, 19.
class BlockMessage : public IpcMessage {
 public:
  // The sum is made in 64 bits and then saturated: a length of 0xFFFFFFFF gives a budget of
  // 0xFFFFFFFF, not the 1 that a 32-bit sum would wrap to. The block is read only when
  // WriteRequest runs, and no length is sent in front of it.
  BlockMessage(uint16_t code, const uint8_t* block, uint32_t length)
      : IpcMessage(code, BudgetOf(uint64_t{length} + 2)), block_(block), length_(length) {}
  void WriteRequest(opstream& out) override;
  uint32_t RequestSize() const override { return BudgetOf(uint64_t{length_} + 2); }

 private:
  const uint8_t* block_;
  uint32_t length_;
};

// A u16 and a block: commands 17, 18.
class WordBlockMessage : public IpcMessage {
 public:
  WordBlockMessage(uint16_t code, uint16_t word, const uint8_t* block, uint32_t length)
      : IpcMessage(code, BudgetOf(uint64_t{length} + 4)), word_(word), block_(block), length_(length) {}
  void WriteRequest(opstream& out) override;
  uint32_t RequestSize() const override { return BudgetOf(uint64_t{length_} + 4); }

 private:
  uint16_t word_;
  const uint8_t* block_;
  uint32_t length_;
};

// ---- Variable detail, name, info and browse ----

class GetVarDetailMessage : public IpcMessage {  // 9
 public:
  GetVarDetailMessage(const char16_t* name, uint16_t* id, uint16_t* type, uint16_t* count)
      : IpcMessage(kCmdGetVarDetail, 36), name_(name), id_(id), type_(type), count_(count) {}
  void WriteRequest(opstream& out) override;
  uint32_t RequestSize() const override { return name_.Length() + 4; }
  int32_t ReadReply(ipstream& in) override;

 private:
  UTString name_;
  uint16_t *id_, *type_, *count_;
};

// The caller sets record->size before the message is written: the request announces it, and the
// reply copies that many bytes up to the 12 of IpcVarDetail. A size of 8 gives 8 bytes, a size of
// 100 gives 12.
class GetVarDetailExMessage : public IpcMessage {  // 31
 public:
  GetVarDetailExMessage(const char16_t* name, IpcVarDetail* record)
      : IpcMessage(kCmdGetVarDetailEx, 36), name_(name), record_(record) {}
  void WriteRequest(opstream& out) override;
  uint32_t RequestSize() const override { return name_.Length() + 4; }
  int32_t ReadReply(ipstream& in) override;

 private:
  UTString name_;
  IpcVarDetail* record_;
};

// record->size goes out with the request, but the reply must hold the full 24 bytes of IpcVarInfo;
// a shorter one is refused with the record untouched.
class GetVarInfoMessage : public IpcMessage {  // 32
 public:
  GetVarInfoMessage(const char16_t* name, IpcVarInfo* record)
      : IpcMessage(kCmdGetVarInfo, 260), name_(name), record_(record) {}
  void WriteRequest(opstream& out) override;
  uint32_t RequestSize() const override { return name_.Length() + 6; }
  int32_t ReadReply(ipstream& in) override;

 private:
  UTString name_;
  IpcVarInfo* record_;
};

// Looks up a name by variable id. The buffer size is both sent to the server and used to bound the
// copy. The budget follows the reply: echo, status and a u32 length make 8 bytes ahead of the
// text.
class GetVarNameMessage : public IpcMessage {  // 56
 public:
  GetVarNameMessage(uint16_t id, char* buffer, uint32_t size)
      : IpcMessage(kCmdGetVarName, BudgetOf(uint64_t{size} + 8)), id_(id), buffer_(buffer), size_(size) {}
  void WriteRequest(opstream& out) override;
  int32_t ReadReply(ipstream& in) override;

 private:
  uint16_t id_;
  char* buffer_;
  uint32_t size_;
};

// The request is the base's bare code, so the server is not told the buffer size; that is why
// ReadReply has to cope with a longer text.
class GetInfoTextMessage : public IpcMessage {  // 13
 public:
  GetInfoTextMessage(char* buffer, uint32_t size)
      : IpcMessage(kCmdGetInfoText, BudgetOf(uint64_t{size} + 8)), buffer_(buffer), size_(size) {}
  int32_t ReadReply(ipstream& in) override;

 private:
  char* buffer_;
  uint32_t size_;
};

// One page of command 33.
class BrowseVariablesMessage : public IpcMessage {
 public:
  // records needs room for pageSize entries of 280 bytes. remaining and count must be given; they
  // are written only once the page is known to fit both the array and the reply.
  BrowseVariablesMessage(uint16_t pageSize, uint16_t start, IpcBrowseRecord* records, uint16_t* remaining,
                         uint16_t* count)
      : IpcMessage(kCmdBrowseVariables, 8),
        pageSize_(pageSize),
        start_(start),
        records_(records),
        remaining_(remaining),
        count_(count) {}
  void WriteRequest(opstream& out) override;
  uint32_t RequestSize() const override { return 8; }
  int32_t ReadReply(ipstream& in) override;

 private:
  uint16_t pageSize_, start_;
  IpcBrowseRecord* records_;
  uint16_t *remaining_, *count_;
};

// One chunk of command 26.
class GetCvdMessage : public IpcMessage {
 public:
  // 1350 is the reply at its largest: echo, status and length take 6 bytes and the chunk 1344.
  GetCvdMessage(uint16_t first, uint8_t* chunk, uint16_t* length)
      : IpcMessage(kCmdGetCvd, 1350), first_(first), chunk_(chunk), length_(length) {}
  void WriteRequest(opstream& out) override;
  uint32_t RequestSize() const override { return 8; }
  int32_t ReadReply(ipstream& in) override;

 private:
  uint16_t first_;
  uint8_t* chunk_;  // kIpcCvdChunk bytes
  uint16_t* length_;
};

// ---- Variable data and list items ----

// Bytes that the caller's storage holds for a value of the type: 8 for DReal types, 4 for the others.
uint32_t IpcValueStorageSize(uint16_t typeCode);
// Type codes whose value travels as a u32.
bool IpcIsWordType(uint16_t typeCode);

// Sends the target in five words, then the value in a form chosen by the type. Word types read
// four bytes from the caller even for a Bool, and DReal types read eight. A null value is sent as
// zero for both groups. The budget of 20 is the DReal case, six words and 8 bytes; a word value
// uses 16.
class WriteVariableMessage : public IpcMessage {  // 12, also the write-list item
 public:
  WriteVariableMessage(uint16_t type, uint16_t id, uint16_t element, uint16_t resolutionKind,
                       uint16_t resolutionIndex, const void* value)
      : IpcMessage(kCmdWriteVariable, 20),
        type_(type),
        id_(id),
        element_(element),
        resolutionKind_(resolutionKind),
        resolutionIndex_(resolutionIndex),
        value_(value) {}
  void WriteRequest(opstream& out) override;
  uint32_t RequestSize() const override { return 20; }
  uint16_t ItemVariable() const override { return id_; }
  uint16_t ItemIndex() const override { return element_; }
  uint16_t ItemResolutionKind() const override { return resolutionKind_; }
  uint16_t ItemResolutionIndex() const override { return resolutionIndex_; }

 private:
  uint16_t type_, id_, element_, resolutionKind_, resolutionIndex_;
  // Read when WriteRequest runs, not at construction, so a change made in between is what gets
  // sent.
  const void* value_;
};

// Stores the value in the form that the type calls for, and only after the reply has proved long
// enough. The buffer must not be null and must fit the type: 4 bytes for a word type, 8 for a
// DReal, and up to kMaxTextUnits char16_t units for a string.
class ReadVariableMessage : public IpcMessage {  // 10, single value
 public:
  // Bounds the count that the reply states, since the constructor is given no buffer length to
  // test against.
  static constexpr uint32_t kMaxTextUnits = 255;
  ReadVariableMessage(uint16_t type, uint16_t id, uint16_t element, void* buffer)
      : IpcMessage(kCmdReadVariable, 262), type_(type), id_(id), element_(element), buffer_(buffer) {}
  void WriteRequest(opstream& out) override;
  uint32_t RequestSize() const override { return 6; }
  int32_t ReadReply(ipstream& in) override;

 private:
  uint16_t type_, id_, element_;
  void* buffer_;
};

// Reads one four-byte value by id alone; the reply has no size word. The bytes go through a local,
// so a short reply leaves the buffer unchanged, and a null buffer drops the value.
class ReadWordItem : public IpcMessage {  // 11
 public:
  ReadWordItem(uint16_t id, void* buffer) : IpcMessage(kCmdReadItem, 8), id_(id), buffer_(buffer) {}
  void WriteRequest(opstream& out) override;
  uint32_t RequestSize() const override { return 6; }
  int32_t ReadReply(ipstream& in) override;
  uint16_t ItemVariable() const override { return id_; }

 private:
  uint16_t id_;
  void* buffer_;
};

// The request half shared by the value item and the text item, which differ in how they read the
// reply. 14 bytes hold a DReal reply: echo, status and size take 6, the value 8.
class ReadItemBase : public IpcMessage {  // 10, list items
 public:
  ReadItemBase(uint16_t id, uint16_t element, void* buffer)
      : IpcMessage(kCmdReadVariable, 14), id_(id), element_(element), buffer_(buffer) {}
  void WriteRequest(opstream& out) override;
  uint32_t RequestSize() const override { return 8; }
  uint16_t ItemVariable() const override { return id_; }
  uint16_t ItemIndex() const override { return element_; }
  // The length stated by the server before any cut to the buffer; 0 until a reply has been read
  // that far.
  uint32_t LastLength() const { return lastLength_; }

 protected:
  uint16_t id_, element_;
  void* buffer_;
  uint32_t lastLength_ = 0;
};

class ReadValueItem : public ReadItemBase {
 public:
  ReadValueItem(uint16_t id, uint16_t type, uint16_t element, void* buffer)
      : ReadItemBase(id, element, buffer), type_(type) {}
  int32_t ReadReply(ipstream& in) override;

 private:
  uint16_t type_;
};

// Delivers the text as unconverted code-page bytes, while ReadVariableMessage widens it to
// char16_t. A text cut to the buffer still answers 0, so the caller compares LastLength() with
// what it received to notice the cut.
class ReadTextItem : public ReadItemBase {
 public:
  ReadTextItem(uint16_t id, uint16_t element, char* buffer, uint32_t size)
      : ReadItemBase(id, element, buffer), size_(size) {}
  int32_t ReadReply(ipstream& in) override;

 private:
  uint32_t size_;
};

// ---- Notify lists ----

class RegisterNotifyListMessage : public IpcMessage {  // 35
 public:
  // Copies the item pointers, not the items: later changes to the array do not alter what is sent,
  // but the items must live until WriteRequest has run. Two items give a budget of 2 * 18 + 6 =
  // 42, the 6 being the code, the count and a zero word.
  explicit RegisterNotifyListMessage(IpcNotifyList* list);
  void WriteRequest(opstream& out) override;
  uint32_t RequestSize() const override { return budget_; }
  int32_t ReadReply(ipstream& in) override;

 private:
  // ReadReply stores the server's id in this list, so registration must succeed before a check or
  // a deregistration is written.
  IpcNotifyList* list_;
  std::vector<IpcNotifyItem*> items_;  // the list's items at construction
};

class DeregisterNotifyListMessage : public IpcMessage {  // 36
 public:
  explicit DeregisterNotifyListMessage(IpcNotifyList* list)
      : IpcMessage(kCmdDeregisterNotifyList, 4), list_(list) {}
  void WriteRequest(opstream& out) override;
  uint32_t RequestSize() const override { return 4; }
  int32_t ReadReply(ipstream& in) override;

 private:
  IpcNotifyList* list_;
};

// Takes the list's id, not the list, and reads only the header of the reply, so the caller has to
// update its own IpcNotifyList.
class AddNotifyItemMessage : public IpcMessage {  // 37
 public:
  AddNotifyItemMessage(uint16_t listId, const IpcNotifyItem* item)
      : IpcMessage(kCmdAddNotifyItem, 20), listId_(listId), item_(item) {}
  void WriteRequest(opstream& out) override;
  uint32_t RequestSize() const override { return 20; }

 private:
  uint16_t listId_;
  const IpcNotifyItem* item_;
};

class RemoveNotifyItemMessage : public IpcMessage {  // 38
 public:
  RemoveNotifyItemMessage(uint16_t listId, uint16_t index)
      : IpcMessage(kCmdRemoveNotifyItem, 6), listId_(listId), index_(index) {}
  void WriteRequest(opstream& out) override;
  uint32_t RequestSize() const override { return 6; }

 private:
  uint16_t listId_, index_;
};

// Brings the reported items up to date: a value goes to the item's valueBuffer and the item's
// pointer to changed, in the order of the reports. A report names its item by position in
// list->items, so that order must hold while the list is registered.
class CheckNotificationsMessage : public IpcMessage {  // 39
 public:
  // `changed` has room for the list's count.
  CheckNotificationsMessage(IpcNotifyList* list, uint32_t* count, IpcNotifyItem** changed)
      : IpcMessage(kCmdCheckNotifications, 4), list_(list), count_(count), changed_(changed) {}
  void WriteRequest(opstream& out) override;
  uint32_t RequestSize() const override { return 4; }
  int32_t ReadReply(ipstream& in) override;

 private:
  // Reads the ordinary, whole reports among the next `count` into changed_[first...]; stops before
  // any other. Answers the reports read.
  uint32_t TakeWholeReports(ipstream& in, uint32_t first, uint32_t count);

  IpcNotifyList* list_;
  uint32_t* count_;
  IpcNotifyItem** changed_;
};

// ---- Forces ----

class GetForceListMessage : public IpcMessage {  // 4
 public:
  // buffer may be null to ask for the length alone; length itself must be given.
  GetForceListMessage(uint8_t* buffer, uint32_t size, uint32_t* length)
      : IpcMessage(kCmdGetForceList, BudgetOf(uint64_t{size} + 8)),
        buffer_(buffer),
        size_(size),
        length_(length) {}
  int32_t ReadReply(ipstream& in) override;

 private:
  uint8_t* buffer_;
  uint32_t size_;
  uint32_t* length_;
};

// Commands 57 (with the value) and 58 (without).
class ForceByNameMessage : public IpcMessage {
 public:
  // The value accounts for the two bytes by which the set form exceeds the remove form, in the
  // budget and in RequestSize. A removal ignores it.
  ForceByNameMessage(bool set, const char16_t* name, uint16_t element, uint16_t value)
      : IpcMessage(set ? kCmdSetForceByName : kCmdRemoveForceByName, set ? 262 : 260),
        name_(name),
        element_(element),
        value_(value) {}
  void WriteRequest(opstream& out) override;
  uint32_t RequestSize() const override { return name_.Length() + (code_ == kCmdSetForceByName ? 8 : 6); }

 private:
  UTString name_;
  uint16_t element_, value_;
};

// ---- Run-file sections and file blocks ----

class GetRunFileSectionMessage : public IpcMessage {  // 34
 public:
  // With a null buffer only the length is read. *length is written before the bytes are looked at,
  // and also under the status kIpcBufferTooSmall, so the caller can size its next try from it.
  GetRunFileSectionMessage(uint16_t section, uint8_t* buffer, uint16_t size, uint16_t* length)
      : IpcMessage(kCmdGetRunFileSection, uint32_t{size} + 10),
        section_(section),
        buffer_(buffer),
        size_(size),
        length_(length) {}
  void WriteRequest(opstream& out) override;
  uint32_t RequestSize() const override { return uint32_t{size_} + 10; }
  int32_t ReadReply(ipstream& in) override;

 private:
  uint16_t section_;
  uint8_t* buffer_;
  uint16_t size_;
  uint16_t* length_;
};

class ReadFileBlockMessage : public IpcMessage {  // 53
 public:
  // Passed as the offset, it makes ReadReply leave the total in *length; with another offset
  // *length ends as the size of the block read.
  static constexpr uint32_t kWholeSection = 0xFFFFFFFFu;
  // The fixed 12 matches the request and also the part of the reply ahead of its bytes: echo,
  // status, total and block length.
  ReadFileBlockMessage(uint16_t section, uint8_t* buffer, uint32_t offset, uint32_t size, uint32_t* length)
      : IpcMessage(kCmdReadFileBlock, BudgetOf(uint64_t{size} + 12)),
        section_(section),
        buffer_(buffer),
        offset_(offset),
        size_(size),
        length_(length) {}
  void WriteRequest(opstream& out) override;
  uint32_t RequestSize() const override { return 12; }
  int32_t ReadReply(ipstream& in) override;

 private:
  uint16_t section_;
  uint8_t* buffer_;
  uint32_t offset_, size_;
  uint32_t* length_;
};

// ---- Controller commands, status and the HMI's commands ----

class GetServerTimeoutMessage : public IpcMessage {  // 54
 public:
  explicit GetServerTimeoutMessage(uint32_t* timeout) : IpcMessage(kCmdGetServerTimeout, 8), out_(timeout) {}
  int32_t ReadReply(ipstream& in) override;

 private:
  uint32_t* out_;
};

class SetServerTimeoutMessage : public IpcMessage {  // 55
 public:
  explicit SetServerTimeoutMessage(uint32_t timeout)
      : IpcMessage(kCmdSetServerTimeout, 6), timeout_(timeout) {}
  void WriteRequest(opstream& out) override;
  uint32_t RequestSize() const override { return 6; }

 private:
  uint32_t timeout_;
};

// fill is only compared with null and never used as an address: null, or a size of 0, asks for the
// needed size alone. Otherwise the names and records of the reply are inserted in the table, which
// takes them over. Entries inserted before an error stay there, so a failed call can leave the
// table partly filled.
class GetNamedRecordsMessage : public IpcMessage {  // 48
 public:
  GetNamedRecordsMessage(const void* fill, UTNameTable* table, uint16_t size, uint32_t* needed)
      : IpcMessage(kCmdGetNamedRecords, uint32_t{size} + 10),
        fill_(fill),
        table_(table),
        size_(size),
        needed_(needed) {}
  void WriteRequest(opstream& out) override;
  uint32_t RequestSize() const override { return uint32_t{size_} + 10; }
  int32_t ReadReply(ipstream& in) override;

 private:
  const void* fill_;
  UTNameTable* table_;
  uint16_t size_;
  uint32_t* needed_;
};

class HmiTextCommandMessage : public IpcMessage {  // 40
 public:
  HmiTextCommandMessage(const char16_t* text, uint32_t value)
      : IpcMessage(kCmdHmiTextCommand, 1024), text_(text), value_(value) {}
  void WriteRequest(opstream& out) override;
  uint32_t RequestSize() const override { return text_.Length() + 8; }

 private:
  UTString text_;
  uint32_t value_;
};

class HmiTextQueryMessage : public IpcMessage {  // 41
 public:
  // result stands between first and second in the parameter list, but on the wire second follows
  // first directly.
  HmiTextQueryMessage(const char16_t* text, uint32_t first, uint32_t* result, uint32_t second)
      : IpcMessage(kCmdHmiTextQuery, 1028), text_(text), first_(first), second_(second), result_(result) {}
  void WriteRequest(opstream& out) override;
  uint32_t RequestSize() const override { return text_.Length() + 12; }
  int32_t ReadReply(ipstream& in) override;

 private:
  UTString text_;
  uint32_t first_, second_;
  uint32_t* result_;
};

class HmiWordCommandMessage : public IpcMessage {  // 42
 public:
  explicit HmiWordCommandMessage(uint32_t value) : IpcMessage(kCmdHmiWordCommand, 4), value_(value) {}
  void WriteRequest(opstream& out) override;
  uint32_t RequestSize() const override { return 4; }

 private:
  uint32_t value_;
};

// replyUnits counts char16_t units with the null included. A reply that does not fit is refused
// whole, with the caller's buffer untouched, and not cut.
class XmlRequestMessage : public IpcMessage {  // 43
 public:
  XmlRequestMessage(const char16_t* request, char16_t* reply, uint32_t replyUnits)
      : IpcMessage(kCmdXmlRequest, 2048), request_(request), reply_(reply), replyUnits_(replyUnits) {}
  void WriteRequest(opstream& out) override;
  uint32_t RequestSize() const override { return request_.Length() + 4; }
  int32_t ReadReply(ipstream& in) override;

 private:
  UTString request_;
  char16_t* reply_;
  uint32_t replyUnits_;
};

class HmiPutBlockMessage : public IpcMessage {  // 50
 public:
  // 1852 is the code, the size word and the 1848-byte block.
  explicit HmiPutBlockMessage(const IpcHmiBlock* block) : IpcMessage(kCmdHmiPutBlock, 1852), block_(block) {}
  void WriteRequest(opstream& out) override;
  uint32_t RequestSize() const override { return 1852; }

 private:
  const IpcHmiBlock* block_;
};

// One page of command 45.
class BrowseExtendedMessage : public IpcMessage {
 public:
  // The names travel in the request, so its size grows with them: 3 names give 3 * 260 + 10 = 790
  // bytes. With records null only *remaining is written; otherwise count and nextStart must be
  // given too.
  BrowseExtendedMessage(uint16_t pageSize, uint16_t start, uint16_t nameCount, const IpcHmiName* names,
                        IpcHmiBrowseRecord* records, uint16_t* remaining, uint16_t* count,
                        uint16_t* nextStart)
      : IpcMessage(kCmdBrowseExtended, 10),
        pageSize_(pageSize),
        start_(start),
        nameCount_(nameCount),
        names_(names),
        records_(records),
        remaining_(remaining),
        count_(count),
        nextStart_(nextStart) {}
  void WriteRequest(opstream& out) override;
  uint32_t RequestSize() const override { return uint32_t{nameCount_} * kIpcHmiNameSize + 10; }
  int32_t ReadReply(ipstream& in) override;

 private:
  uint16_t pageSize_, start_, nameCount_;
  const IpcHmiName* names_;
  IpcHmiBrowseRecord* records_;
  uint16_t *remaining_, *count_, *nextStart_;
};

// One page of command 49.
class HmiRecordListMessage : public IpcMessage {
 public:
  // third may be null. With records null the reading ends after *remaining; otherwise *count is
  // set only once the whole page has been copied.
  HmiRecordListMessage(uint16_t pageSize, uint16_t start, IpcHmiRecord* records, uint16_t* remaining,
                       uint16_t* count, uint16_t* third)
      : IpcMessage(kCmdHmiRecordList, 8),
        pageSize_(pageSize),
        start_(start),
        records_(records),
        remaining_(remaining),
        count_(count),
        third_(third) {}
  void WriteRequest(opstream& out) override;
  uint32_t RequestSize() const override { return 8; }
  int32_t ReadReply(ipstream& in) override;

 private:
  uint16_t pageSize_, start_;
  IpcHmiRecord* records_;
  uint16_t *remaining_, *count_, *third_;
};

// One page of command 51.
class HmiBlockListMessage : public IpcMessage {
 public:
  // total and next may be null, and count is needed only when records is given. *total is written
  // before the page is checked, so it can be set even though the page is then refused.
  HmiBlockListMessage(uint16_t pageSize, uint16_t start, IpcHmiBlock* records, uint16_t* total,
                      uint16_t* count, uint16_t* next)
      : IpcMessage(kCmdHmiBlockList, 8),
        pageSize_(pageSize),
        start_(start),
        records_(records),
        total_(total),
        count_(count),
        next_(next) {}
  void WriteRequest(opstream& out) override;
  uint32_t RequestSize() const override { return 8; }
  int32_t ReadReply(ipstream& in) override;

 private:
  uint16_t pageSize_, start_;
  IpcHmiBlock* records_;
  uint16_t *total_, *count_, *next_;
};
