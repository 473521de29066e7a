/*
 * Decodes one binary request that holds a run of numbered commands and builds a single binary
 * reply. Dispatch walks the messages, Run picks a handler by code, and the handler reads its
 * fields through Cursor, asks the host for tags, alarms, scripts or XML, and appends its answer
 * through Writer. Messages have no length of their own, so a handler must consume exactly its
 * fields before it answers, or the next code is read from the wrong place. Notification lists, the
 * tag list and the alarm records stay in the object between requests, which is what lets paged and
 * change-only commands work.
 */
#include "hmi/requests/request_commands.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include "hmi/base/text_helpers.h"
#include "hmi/requests/request_dispatcher.h"
#include "hmi/requests/request_server.h"
#include "platform/net/net.h"
#include "platform/registry/registry.h"
#include "platform/text/ustring.h"
#include "platform/text/utf.h"

namespace hmi {

namespace {

// Five 16-bit words and an 8-byte deadband: 5 * 2 + 8 = 18. AddSubscription reads the fields at
// these fixed offsets.
constexpr size_t kItemFieldsSize = 18;      // index, quality, sub-field, tag id, element, deadband
constexpr size_t kFilterSize = 260;         // kind, 256 bytes of pattern
// A 24-byte head (size, index, type, four array words, four closing words) and one 256-byte name:
// 24 + 256 = 280. Browse divides the free room by this, so it must equal the bytes written per
// record.
constexpr size_t kBrowseRecordSize = 280;
// The same 24-byte head with three text fields, name, description and address: 24 + 3 * 256 = 792.
constexpr size_t kBrowseExRecordSize = 792;
constexpr size_t kBrowseTextBytes = 256;
constexpr size_t kItemHeadroom = 243;       // free bytes below which a check's buffer grows
constexpr size_t kReplyStep = CRequestSession::kBufferStep;
constexpr size_t kListGrowth = 25;

// One counter for the whole process, so lists of different sessions draw from the same sequence of
// handles.
std::atomic<uint16_t> g_nextListHandle{1};

// Built from single bytes, low byte first, so the pointer needs no alignment and the host's byte
// order does not matter: 34 12 reads as 0x1234.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) { return U16(p) | (static_cast<uint32_t>(U16(p + 2)) << 16); }

// The result 0xFFFF means that the type has no wire code. TagDetail turns it into an error status,
// while Browse sends it as it is.
uint16_t WireType(CommandTagType type) {
  switch (type) {
    case CommandTagType::kDigital: return kWireDigital;
    case CommandTagType::kInteger: return kWireInteger;
    case CommandTagType::kAnalog: return kWireAnalog;
    case CommandTagType::kText: return kWireText;
    default: return 0xFFFF;
  }
}

// An 8-bit text of a request, up to its first zero, as UTF-16 (at most `limit` characters).
std::u16string RequestText(const uint8_t* p, size_t n, size_t limit) {
  // Without a zero byte std::find returns the end, so the whole field of n bytes counts as text.
  // The limit is applied to the bytes, before the conversion.
  const size_t zero = std::find(p, p + n, 0) - p;
  return platform::fromCodePage(std::string_view(reinterpret_cast<const char*>(p), std::min(zero, limit)));
}

// Converts toward zero and saturates, because casting an out-of-range double to an integer is
// undefined in C++. So 3.9 gives 3, -3.9 gives -3, 1e12 gives 2147483647, and NaN, the one value
// unequal to itself, gives 0.
int32_t Truncated(double value) {
  if (!(value == value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// An absent or empty text matches no pattern, not even one made of wildcards alone. The copy
// supplies the terminating zero that a string_view does not promise.
bool Matches(std::u16string_view text, bool present, const std::u16string& pattern) {
  if (!present || text.empty()) return false;
  const std::u16string copy(text);
  return MatchWildcard(copy.c_str(), pattern.c_str()) != 0;
}

}  // namespace

// Zero is skipped because replies use it as "no list". After 65535 the counter wraps to 0, the
// loop turns once more and the next handle is 1. Relaxed order is enough, since the atomic add
// alone gives two threads different values.
uint16_t NextNotifyListHandle() {
  for (;;) {
    const uint16_t handle = g_nextListHandle.fetch_add(1, std::memory_order_relaxed);
    if (handle != 0) return handle;
  }
}

// Fails closed: a missing key, an unreadable value or a number other than 1 all mean that remote
// scripts are not allowed.
bool ReadAllowRemoteScripts() {
  platform::RegKey key;
  if (key.open(platform::RegKey(platform::RegRoot::LocalMachine), kRequestServerKey, platform::RegAccess::Read) != 0)
    return false;
  uint32_t value = 0;
  return key.getNumber(kAllowRemoteScriptsValue, &value) == 0 && value == 1;
}

bool WriteAllowRemoteScripts(bool allow) {
  platform::RegKey key;
  if (key.create(platform::RegKey(platform::RegRoot::LocalMachine), kRequestServerKey) != 0) return false;
  return key.setNumber(kAllowRemoteScriptsValue, allow ? 1 : 0) == 0;
}

// The request's fields: every read is checked against the bytes left; a short one marks the cursor.
class CRequestCommands::Cursor {
 public:
  Cursor(const uint8_t* p, size_t n) : p_(p), left_(n) {}
  bool Has(size_t n) const { return !short_ && left_ >= n; }
  size_t Left() const { return left_; }
  bool Short() const { return short_; }
  // The short mark is sticky: after one failed read, later reads fail too, even those that would
  // fit. A handler can therefore read several fields in a row and test Short() once. The size is
  // compared with the bytes left before the pointer moves, so a huge length from the request
  // cannot carry it past the end.
  const uint8_t* Take(size_t n) {
    if (short_ || left_ < n) {
      short_ = true;
      return nullptr;
    }
    const uint8_t* at = p_;
    p_ += n;
    left_ -= n;
    return at;
  }
  // A short read yields 0, which looks like a valid field, so callers must look at Short() before
  // they act on the value.
  uint16_t U16() {
    const uint8_t* at = Take(2);
    return at ? hmi::U16(at) : 0;
  }
  uint32_t U32() {
    const uint8_t* at = Take(4);
    return at ? hmi::U32(at) : 0;
  }
  double F64() {
    const uint8_t* at = Take(8);
    double v = 0;
    if (at) std::memcpy(&v, at, 8);
    return v;
  }
  // u32 length, then that many bytes (cut to `limit` characters), all consumed.
  std::optional<std::u16string> Text(size_t limit) {
    // If the length itself is cut off, U32 gives 0 but the cursor is already marked, so Take(0)
    // returns null and the result is nullopt. A length of 0 that was really sent gives an empty
    // text instead.
    const uint32_t n = U32();
    const uint8_t* at = Take(n);
    if (!at) return std::nullopt;
    return RequestText(at, n, limit);
  }

 private:
  const uint8_t* p_;
  size_t left_;
  bool short_ = false;
};

// The reply; `capacity` is the session's reply buffer size (the room that paged replies fill).
class CRequestCommands::Writer {
 public:
  Writer(std::vector<uint8_t>& out, size_t capacity) : out_(out), capacity_(capacity) {}
  size_t Size() const { return out_.size(); }
  // The capacity is a figure for planning and does not stop the writing methods, which let the
  // vector grow as needed. Once the reply is larger than the capacity the room is 0, not a wrapped
  // unsigned difference.
  size_t Room() const { return capacity_ > out_.size() ? capacity_ - out_.size() : 0; }
  // Grows the buffer by steps of 13900 bytes until `need` more bytes fit; false beyond the frame limit.
  bool Reserve(size_t need) {
    // Both conditions must hold: more than 243 bytes free, and enough for the need. With 200 bytes
    // free and a need of 120 the buffer still grows, to 14100 free.
    if (Room() > kItemHeadroom && Room() >= need) return true;
    while (Room() <= kItemHeadroom || Room() < need) {
      // Tested before the step is added, so the capacity never passes the frame limit through
      // here. Steps taken before a refusal remain in force.
      if (capacity_ + kReplyStep > kMaxReplyBytes) return false;
      capacity_ += kReplyStep;
    }
    return true;
  }
  void U16(uint16_t v) {
    out_.push_back(static_cast<uint8_t>(v));
    out_.push_back(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v));
    U16(static_cast<uint16_t>(v >> 16));
  }
  void F64(double v) {
    uint8_t b[8];
    std::memcpy(b, &v, 8);
    Bytes(b, 8);
  }
  void Bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out_.insert(out_.end(), b, b + n);
  }
  // An 8-bit text in a field of `field` bytes, zero-terminated, at most field - 1 characters.
  void Field(std::u16string_view text, size_t field) {
    // The resize pads a short text with zeros and cuts a long one, so the field has its exact size
    // whatever the text, as the fixed record layouts need.
    std::string bytes = platform::toCodePage(text.substr(0, std::min(text.size(), field - 1)));
    bytes.resize(field, '\0');
    Bytes(bytes.data(), field);
  }
  // Overwrites two bytes already in the reply. Handlers write a zero as placeholder, remember its
  // offset and patch it once the count or status is known; an offset stays valid when the vector
  // reallocates, a pointer would not.
  void Patch16(size_t at, uint16_t v) {
    out_[at] = static_cast<uint8_t>(v);
    out_[at + 1] = static_cast<uint8_t>(v >> 8);
  }
  void Patch32(size_t at, uint32_t v) {
    Patch16(at, static_cast<uint16_t>(v));
    Patch16(at + 2, static_cast<uint16_t>(v >> 16));
  }
  void CutTo(size_t size) { out_.resize(size); }

 private:
  std::vector<uint8_t>& out_;
  size_t capacity_;
};

CRequestCommands::CRequestCommands(IRequestCommandHost* host, uint32_t connectionId, uint32_t peerAddress)
    : host_(host), connectionId_(connectionId), peerAddress_(peerAddress) {}

CRequestCommands::~CRequestCommands() = default;

// Runs the messages in order until the count is reached or one of them ends the request. A null
// request, or one shorter than its header, gets a reply header with count 0 and the invalid
// status, and no command runs.
size_t CRequestCommands::Dispatch(const uint8_t* request, size_t length, std::vector<uint8_t>& reply) {
  if (!request || length < kRequestHeaderSize) {
    WriteReplyHeader(reply, 0, kRequestStatusInvalid);
    return reply.size();
  }
  const uint16_t count = U16(request + 5);
  size_t capacity = kReplyStep;
  // A large batch starts with 14 bytes planned per message: 2000 messages give 28000 bytes plus
  // the header, where the usual step is 13900.
  if (count > 1) capacity = std::max<size_t>(capacity, size_t(count) * 14 + kReplyHeaderSize);
  // Only what the request can hold is reserved (each message takes at least its code).
  reply.reserve(std::min(capacity, ((length - kRequestHeaderSize) / 2) * 14 + kReplyHeaderSize));
  WriteReplyHeader(reply, count, kRequestStatusOk);
  Writer out(reply, capacity);
  Cursor in(request + kRequestHeaderSize, length - kRequestHeaderSize);
  uint16_t status = kRequestStatusOk;
  bool early = false;
  for (uint32_t i = 0; i < count; ++i) {
    // The count comes from the request and may promise more messages than follow; this ends the
    // loop at the first one that has no code.
    if (!in.Has(2)) {
      status = kRequestStatusInvalid;
      early = true;
      break;
    }
    const uint16_t code = in.U16();
    bool known = true;
    const Next next = Run(code, in, out, &known);
    if (!known) {
      status = kRequestStatusUnknownCommand;
      early = true;
      break;
    }
    // The cursor is tested as well as the handler's result, so a read past the end is caught even
    // when the handler did not report it.
    if (next == Next::kShort || in.Short()) {
      status = kRequestStatusInvalid;
      early = true;
      break;
    }
    if (next == Next::kStop) {
      early = true;
      break;
    }
  }
  // The header was written for success before the first message, so an early end writes it again
  // with count 0. After kStop the status is still OK, because the handler has already put its own
  // error into the message's answer.
  if (early) WriteReplyHeader(reply, 0, status);
  return reply.size();
}

// An unknown code is reported through `known`, since kStop alone is also what a known command
// returns when it fails in a way that ends the request.
CRequestCommands::Next CRequestCommands::Run(uint16_t code, Cursor& in, Writer& out, bool* known) {
  switch (code) {
    case kCmdAttachMode: return AttachMode(in, out);
    case kCmdTagDetail:
    case kCmdTagDetailEx:
    case kCmdTagInfo: return TagDetail(code, in, out);
    case kCmdReadById: return ReadById(in, out);
    case kCmdReadValue: return ReadValue(in, out);
    case kCmdWriteById: return Write(in, out);
    case kCmdBrowse:
    case kCmdBrowseEx: return Browse(code, in, out);
    case kCmdRegisterList: return RegisterList(in, out);
    case kCmdDeregisterList: return DeregisterList(in, out);
    case kCmdAddItem: return AddItem(in, out);
    case kCmdRemoveItem: return RemoveItem(in, out);
    case kCmdCheckList: return CheckList(in, out);
    case kCmdRunScript:
    case kCmdStartScript:
    case kCmdStopScript: return Script(code, in, out);
    case kCmdXmlRequest: return Xml(in, out);
    case kCmdAlarmDefinitions: return AlarmDefinitions(in, out);
    case kCmdAcknowledgeAlarm: return Acknowledge(in, out);
    case kCmdAlarmList: return AlarmList(in, out);
    default: *known = false; return Next::kStop;
  }
}

// Modes 0 to 4 are accepted and larger ones refused. The mode is only checked, not stored, and the
// second word is read to move past it.
CRequestCommands::Next CRequestCommands::AttachMode(Cursor& in, Writer& out) {
  const uint16_t mode = in.U16();
  in.U16();
  if (in.Short()) return Next::kShort;
  out.U16(kCmdAttachMode);
  out.U16(mode > 4 ? kCmdInvalid : 0);
  return Next::kContinue;
}

CRequestCommands::Next CRequestCommands::TagDetail(uint16_t code, Cursor& in, Writer& out) {
  const std::optional<std::u16string> name = in.Text(kMaxRequestNameChars);
  // The two longer forms carry one more word after the name. It is not used but must be consumed,
  // or the next message would start two bytes early.
  if (code != kCmdTagDetail) in.U16();
  if (!name || in.Short()) return Next::kShort;
  std::optional<std::array<uint16_t, 4>> facts;
  if (code == kCmdTagInfo && host_) facts = host_->ArrayFacts(*name);
  const std::optional<CommandTag> tag = host_ ? host_->ReadByName(*name) : std::nullopt;
  out.U16(code);
  if (!tag) {
    out.U16(kCmdNotFound);
    return Next::kContinue;
  }
  const uint16_t type = WireType(tag->type);
  if (type == 0xFFFF) {
    out.U16(kCmdInvalid);
    return Next::kContinue;
  }
  out.U16(0);
  if (code == kCmdTagDetail) {
    out.U16(tag->id);
    out.U16(type);
    out.U16(1);
  } else if (code == kCmdTagDetailEx) {
    // The size counts its own four bytes: 4 + 4 * 2 = 12.
    out.U32(12);
    out.U16(tag->id);
    out.U16(type);
    out.U16(1);
    out.U16(0);
  } else {
    // Again with the size word included: 4 for the size, 4 for id and type, 8 for the array facts
    // and 8 for the closing four words make 24. Missing array facts are sent as four zeros, which
    // keeps the length.
    out.U32(24);
    out.U16(tag->id);
    out.U16(type);
    for (uint16_t v : facts.value_or(std::array<uint16_t, 4>{})) out.U16(v);
    out.U16(0);
    out.U16(0);  // sub-field code: the value
    out.U16(type);
    out.U16(0);
  }
  return Next::kContinue;
}

CRequestCommands::Next CRequestCommands::ReadById(Cursor& in, Writer& out) {
  const uint16_t id = in.U16();
  const uint16_t element = in.U16();
  if (in.Short()) return Next::kShort;
  const std::optional<CommandTag> tag = host_ ? host_->ReadById(id, 0, true) : std::nullopt;
  out.U16(kCmdReadById);
  if (!tag) {
    out.U16(kCmdNotFoundById);
  } else if (element != 0 && element != 0xFFFF) {
    out.U16(kCmdBadElement);
  } else if (tag->type == CommandTagType::kDigital) {
    out.U16(0);
    out.U16(4);
    out.U32(static_cast<uint32_t>(Truncated(tag->number)));
  } else if (tag->type == CommandTagType::kAnalog) {
    out.U16(0);
    out.U16(8);
    out.F64(tag->number);
  } else if (tag->type == CommandTagType::kInteger) {
    // The size word says 8; four bytes follow.
    out.U16(0);
    out.U16(8);
    out.U32(static_cast<uint32_t>(Truncated(tag->number)));
  } else if (tag->type == CommandTagType::kText) {
    const std::string text = platform::toCodePage(std::u16string_view(tag->text).substr(0, 255));
    out.U16(0);
    out.U16(1);
    // First the fixed field size, then the length with the terminating zero: "AB" is sent as 256,
    // 3, then the two characters and a zero.
    out.U32(256);
    out.U32(static_cast<uint32_t>(text.size() + 1));
    out.Bytes(text.data(), text.size());
    out.Bytes("", 1);
  } else {
    out.U16(kCmdInvalid);
  }
  return Next::kContinue;
}

CRequestCommands::Next CRequestCommands::ReadValue(Cursor& in, Writer& out) {
  const uint16_t id = in.U16();
  if (in.Short()) return Next::kShort;
  // The host is asked without the text, since a text tag is refused below. The answers here have
  // no size word, unlike those of ReadById.
  const std::optional<CommandTag> tag = host_ ? host_->ReadById(id, 0, false) : std::nullopt;
  out.U16(kCmdReadValue);
  if (!tag) {
    out.U16(kCmdNotFoundById);
  } else if (tag->type == CommandTagType::kAnalog) {
    out.U16(0);
    out.F64(tag->number);
  } else if (tag->type == CommandTagType::kDigital || tag->type == CommandTagType::kInteger) {
    out.U16(0);
    out.U32(static_cast<uint32_t>(Truncated(tag->number)));
  } else {
    out.U16(kCmdInvalid);
  }
  return Next::kContinue;
}

CRequestCommands::Next CRequestCommands::Write(Cursor& in, Writer& out) {
  const uint16_t id = in.U16();
  const uint16_t valueType = in.U16();
  const uint16_t element = in.U16();
  const uint16_t subField = in.U16();
  const uint16_t toggle = in.U16();
  if (in.Short()) return Next::kShort;
  double number = 0;
  std::optional<std::u16string> text;
  bool known = true;
  // The value type decides how many bytes follow and how they are read, and the value is taken in
  // full before the tag is touched. The same four bytes FF FF FF FF are -1 for type 25 and
  // 4294967295 for type 26.
  switch (valueType) {
    case 0:
    case 1:
    case 25: number = static_cast<int32_t>(in.U32()); break;
    case 2: number = in.F64(); break;
    case 13: {
      const uint8_t* b = in.Take(1);
      number = b ? *b : 0;
      break;
    }
    case 14: number = in.U16(); break;
    case 18:
    case 26: number = in.U32(); break;
    case 27: {
      const uint8_t* b = in.Take(4);
      float f = 0;
      if (b) std::memcpy(&f, b, 4);
      number = f;
      break;
    }
    case 24:
      text = in.Text(kMaxWriteTextChars);
      break;
    default: known = false; break;
  }
  if (in.Short()) return Next::kShort;
  out.U16(kCmdWriteById);
  uint16_t status = 0;
  if (!known) {
    status = kCmdInvalid;  // the value's size is unknown: the rest of the request cannot be read
  } else if (element != 0 && element != 0xFFFF) {
    status = kCmdBadElement;
  } else {
    bool written = false;
    // A toggle ignores the number sent and writes a value derived from the current one. If that
    // cannot be read, nothing is written and the status is kCmdNotFound.
    if (toggle == kToggleMarker && valueType <= 2) {
      const std::optional<double> current = host_ ? host_->ReadNumber(id, subField) : std::nullopt;
      if (current) {
        // 0 becomes 1, 1 becomes 0 (an odd number 0, an even one 1).
        const double whole = std::trunc(*current);
        number = std::fmod(whole, 2.0) != 0.0 ? 0.0 : 1.0;
        written = host_->WriteNumber(id, subField, valueType == 0, number);
      }
    } else if (host_) {
      written = text ? host_->WriteText(id, subField, *text) : host_->WriteNumber(id, subField, valueType == 0, number);
    }
    if (!written) status = kCmdNotFound;
  }
  out.U16(status);
  // Any failed write ends the request, so the messages after it are not run. Writes done by
  // earlier messages stay done.
  return status == 0 ? Next::kContinue : Next::kStop;
}

CRequestCommands::Next CRequestCommands::Browse(uint16_t code, Cursor& in, Writer& out) {
  const bool extended = code == kCmdBrowseEx;
  const uint16_t maxCount = in.U16();
  const uint16_t start = in.U16();
  in.U16();
  struct Filter {
    uint32_t kind;
    std::u16string pattern;
  };
  std::vector<Filter> filters;
  if (extended) {
    const uint16_t n = in.U16();
    // The whole filter block is checked before the loop, so the Take inside it cannot return null
    // and the count from the request cannot make the vector grow beyond what was really sent.
    if (!in.Has(size_t(n) * kFilterSize)) return Next::kShort;
    for (uint16_t i = 0; i < n; ++i) {
      const uint32_t kind = in.U32();
      const uint8_t* pattern = in.Take(kBrowseTextBytes);
      filters.push_back({kind, RequestText(pattern, kBrowseTextBytes, kBrowseTextBytes)});
    }
  }
  if (in.Short()) return Next::kShort;
  // The tag list is fetched once and kept, so the indexes a client gets on one page still name the
  // same tags on the next.
  if (!tagsCached_ && host_) {
    tags_ = host_->PublishedTags();
    tagsCached_ = true;
  }
  const size_t count = tags_.size();
  out.U16(code);
  if (start >= count) {
    out.U16(0);
    out.U16(0);
    out.U16(0);
    return Next::kContinue;
  }
  const size_t statusAt = out.Size();
  out.U16(0);
  const size_t remainingAt = out.Size();
  out.U16(0);
  const size_t sentAt = out.Size();
  out.U16(0);
  const size_t nextAt = out.Size();
  if (extended) out.U16(0);
  const size_t recordSize = extended ? kBrowseExRecordSize : kBrowseRecordSize;
  // The limit bounds the tags looked at, not those that match. Dividing the room by the record
  // size means that whole records are sent.
  const size_t limit = std::min({count - start, size_t(maxCount), out.Room() / recordSize});
  size_t sent = 0;
  size_t index = start;
  for (; index < start + limit; ++index) {
    const BrowseTag& record = tags_[index];
    if (!record.hasTag) {
      // One entry without a tag cancels the page: the counts and the records already written are
      // dropped, and this status is all that follows the code.
      out.CutTo(statusAt);
      out.U16(kCmdNotFoundById);
      return Next::kContinue;
    }
    bool match = true;
    // All filters must match. A filter of a kind other than 0, 1 or 3 is passed over and excludes
    // nothing.
    for (const Filter& f : filters) {
      if (f.kind == 0) match = match && Matches(record.name, true, f.pattern);
      else if (f.kind == 1) match = match && Matches(record.address, record.hasAddress, f.pattern);
      else if (f.kind == 3) match = match && Matches(record.description, record.hasDescription, f.pattern);
    }
    if (!match) continue;
    const std::array<uint16_t, 4> facts =
        host_ ? host_->ArrayFacts(record.name).value_or(std::array<uint16_t, 4>{}) : std::array<uint16_t, 4>{};
    const uint16_t type = WireType(record.tag.type);
    out.U32(static_cast<uint32_t>(recordSize));
    out.U16(static_cast<uint16_t>(index));
    out.U16(type);
    for (uint16_t v : facts) out.U16(v);
    out.U16(0);
    out.U16(0);
    out.U16(type);
    out.U16(0);
    out.Field(record.name, kBrowseTextBytes);
    if (extended) {
      out.Field(record.description, kBrowseTextBytes);
      out.Field(record.address, kBrowseTextBytes);
    }
    ++sent;
  }
  out.Patch16(sentAt, static_cast<uint16_t>(sent));
  // Remaining is what was sent plus what was not looked at. With 100 tags, start 10, maximum 10
  // and 3 matches, sent is 3, remaining 3 + 100 - 20 = 83 and the next index 20. Tags that were
  // filtered out are not counted.
  out.Patch16(remainingAt, static_cast<uint16_t>(sent + count - index));
  if (extended) out.Patch16(nextAt, static_cast<uint16_t>(index));
  return Next::kContinue;
}

// Null when this session holds no such list. The lists are held by pointer, so the result stays
// valid when another list is added, until its own list is erased.
NotifyList* CRequestCommands::FindList(uint16_t handle) {
  for (auto& list : lists_)
    if (list->handle == handle) return list.get();
  return nullptr;
}

// Expects 18 readable bytes whose index the caller has already checked. A tag the host does not
// find is still added, unbound, so that the positions keep matching the client's; CheckList
// reports it later.
void CRequestCommands::AddSubscription(NotifyList& list, const uint8_t* fields) {
  if (list.items.size() == list.items.capacity()) list.items.reserve(list.items.size() + kListGrowth);
  Subscription item;
  item.quality = U16(fields + 2);
  item.subField = U16(fields + 4);
  item.tagId = U16(fields + 6);
  item.element = U16(fields + 8);
  // Kept as raw bytes because their meaning depends on the tag's type: Changed reads a double for
  // an analog tag and a 32-bit integer from the first four bytes for an integer tag.
  std::memcpy(item.deadband, fields + 10, 8);
  const std::optional<CommandTag> tag = host_ ? host_->ReadById(item.tagId, item.subField, false) : std::nullopt;
  if (tag) {
    item.bound = true;
    item.type = tag->type;
    // The capacity includes the terminating zero, so a length of 20 gives 21. The 1u makes the sum
    // unsigned, and the result is held at 65535 to fit its 16 bits.
    if (tag->type == CommandTagType::kText) item.textCapacity = static_cast<uint16_t>(std::min<uint32_t>(tag->textLength + 1u, 0xFFFF));
  }
  list.items.push_back(std::move(item));
}

CRequestCommands::Next CRequestCommands::RegisterList(Cursor& in, Writer& out) {
  const uint16_t n = in.U16();
  in.U16();
  // This also catches a cut-off count, because Has is false on a marked cursor. The items are
  // consumed before any error answer, which keeps the next message in place.
  if (!in.Has(size_t(n) * kItemFieldsSize)) return Next::kShort;
  const uint8_t* items = in.Take(size_t(n) * kItemFieldsSize);
  out.U16(kCmdRegisterList);
  if (n == 0) {
    out.U16(kCmdInvalid);
    out.U16(0);
    return Next::kContinue;
  }
  // The indexes must run 0, 1, 2 and so on. All are checked before the list is created, so a bad
  // one leaves no half-built list and uses up no handle.
  for (uint16_t i = 0; i < n; ++i) {
    if (U16(items + size_t(i) * kItemFieldsSize) != i) {
      out.U16(kCmdOutOfSequence);
      out.U16(0);
      return Next::kContinue;
    }
  }
  auto list = std::make_unique<NotifyList>();
  // The 16-bit counter wraps after 65535 lists: a handle this session still holds is passed over.
  do {
    list->handle = NextNotifyListHandle();
  } while (FindList(list->handle) != nullptr);
  for (uint16_t i = 0; i < n; ++i) AddSubscription(*list, items + size_t(i) * kItemFieldsSize);
  out.U16(0);
  out.U16(list->handle);
  lists_.push_back(std::move(list));
  return Next::kContinue;
}

CRequestCommands::Next CRequestCommands::DeregisterList(Cursor& in, Writer& out) {
  const uint16_t handle = in.U16();
  if (in.Short()) return Next::kShort;
  out.U16(kCmdDeregisterList);
  auto it = std::find_if(lists_.begin(), lists_.end(), [&](const auto& l) { return l->handle == handle; });
  if (it == lists_.end()) {
    out.U16(kCmdNotFound);
  } else {
    lists_.erase(it);
    out.U16(0);
  }
  return Next::kContinue;
}

CRequestCommands::Next CRequestCommands::AddItem(Cursor& in, Writer& out) {
  const uint16_t handle = in.U16();
  const uint8_t* fields = in.Take(kItemFieldsSize);
  if (!fields) return Next::kShort;
  out.U16(kCmdAddItem);
  NotifyList* list = FindList(handle);
  if (!list) {
    out.U16(kCmdNotFound);
  } else if (U16(fields) != list->items.size()) {
    out.U16(kCmdOutOfSequence);
  } else {
    AddSubscription(*list, fields);
    out.U16(0);
  }
  return Next::kContinue;
}

CRequestCommands::Next CRequestCommands::RemoveItem(Cursor& in, Writer& out) {
  const uint16_t handle = in.U16();
  const uint16_t index = in.U16();
  if (in.Short()) return Next::kShort;
  out.U16(kCmdRemoveItem);
  NotifyList* list = FindList(handle);
  if (!list) {
    out.U16(kCmdNotFound);
  } else if (index >= list->items.size()) {
    out.U16(kCmdInvalid);
  } else {
    // The items behind it move down by one, so after index 1 is removed the former item 2 is
    // reported as 1 by CheckList. The next AddItem must use the new, smaller size as its index.
    list->items.erase(list->items.begin() + index);
    out.U16(0);
  }
  return Next::kContinue;
}

// Compares the tag with what was last reported and stores the new state in the same step, so a
// second call without a change returns false. If the host cannot read the tag the item is left
// untouched, and a pending first report still comes later.
bool CRequestCommands::Changed(Subscription& item) {
  const bool withText = item.type == CommandTagType::kText;
  const std::optional<CommandTag> tag = host_ ? host_->ReadById(item.tagId, item.subField, withText) : std::nullopt;
  if (!tag) return false;
  bool changed = false;
  switch (tag->type) {
    case CommandTagType::kDigital: {
      const int32_t v = Truncated(tag->number);
      changed = item.firstReport || v != item.lastInteger;
      item.lastInteger = v;
      break;
    }
    case CommandTagType::kAnalog: {
      double deadband = 0;
      std::memcpy(&deadband, item.deadband, 8);
      const double v = tag->number;
      changed = item.firstReport || (v != item.lastNumber && std::fabs(v - item.lastNumber) >= deadband);
      // The reference moves only when a change is reported, so slow drift adds up. With deadband
      // 0.5 and 10.0 last reported, 10.3 is silent and 10.6 is reported.
      if (changed) item.lastNumber = v;
      break;
    }
    case CommandTagType::kInteger: {
      int32_t deadband = 0;
      std::memcpy(&deadband, item.deadband, 4);
      const int32_t v = Truncated(tag->number);
      // Taken in 64 bits, since the distance between two 32-bit values can reach 4294967295, which
      // does not fit in 32 signed bits.
      const int64_t difference = std::llabs(int64_t(v) - int64_t(item.lastInteger));
      changed = item.firstReport || (v != item.lastInteger && difference >= deadband);
      if (changed) item.lastInteger = v;
      break;
    }
    case CommandTagType::kText:
      if (item.textCapacity > 0) {
        // Compared as it would be sent: a text longer than the registered length differs from the last
        // report only in the part that fits.
        const std::u16string_view fits = std::u16string_view(tag->text).substr(0, item.textCapacity - 1u);
        // Case is ignored: "Pump" becoming "PUMP" is no change.
        changed = item.firstReport || platform::toLower(fits) != platform::toLower(item.lastText);
        if (changed) item.lastText = fits;
      }
      break;
    default:
      break;
  }
  // Follows the tag's present type, because CheckList chooses the form of the value by it.
  item.type = tag->type;
  item.firstReport = false;
  item.quality = tag->quality;
  // A change of quality is reported even when the value stays within its deadband.
  if (item.quality != item.lastQuality) {
    item.lastQuality = item.quality;
    changed = true;
  }
  return changed;
}

CRequestCommands::Next CRequestCommands::CheckList(Cursor& in, Writer& out) {
  const uint16_t handle = in.U16();
  if (in.Short()) return Next::kShort;
  out.U16(kCmdCheckList);
  NotifyList* list = FindList(handle);
  if (!list) {
    out.U16(kCmdNotFound);
    // Unlike the other list commands, a check of an unknown list ends the whole request.
    return Next::kStop;
  }
  const size_t statusAt = out.Size();
  out.U16(0);
  const size_t countAt = out.Size();
  out.U32(0);
  uint32_t reported = 0;
  for (size_t i = 0; i < list->items.size(); ++i) {
    Subscription& item = list->items[i];
    if (!item.bound) {
      // The items written before stay, and the count says how many they are.
      out.Patch16(statusAt, kCmdInvalid);
      break;
    }
    // The item goes whole into the reply: room for its largest form first. Beyond the frame limit the
    // check ends here; the items not looked at keep their state for the next check.
    if (!out.Reserve(12 + 8 + size_t(item.textCapacity))) break;
    // From here on the item counts as reported, so it must be written below; skipping it would
    // lose that change for the client.
    if (!Changed(item)) continue;
    out.U32(static_cast<uint32_t>(i));
    out.U32(item.quality);
    out.U32(item.subField);
    switch (item.type) {
      case CommandTagType::kAnalog:
        // With the index, quality, sub-field and size words this form takes 24 bytes, covered by
        // the more than 243 that Reserve keeps free.
        out.U32(8);
        out.F64(item.lastNumber);
        break;
      case CommandTagType::kText: {
        const std::string text = platform::toCodePage(item.lastText);
        // Here the length leaves out the terminating zero, and none is sent, in contrast to
        // ReadById.
        out.U32(item.textCapacity);
        out.U32(static_cast<uint32_t>(text.size()));
        out.Bytes(text.data(), text.size());
        break;
      }
      default:
        out.U32(static_cast<uint32_t>(item.lastInteger));
        break;
    }
    ++reported;
  }
  out.Patch32(countAt, reported);
  return Next::kContinue;
}

// The local peer passes without the host being asked. For other peers the host's setting decides,
// and a refusal is logged with the peer's address.
bool CRequestCommands::ScriptsAllowed() {
  if (peerAddress_ == kLoopbackAddress) return true;
  if (host_ && host_->AllowRemoteScripts()) return true;
  if (host_) {
    host_->Log(u"request server: script command refused to " + platform::fromUtf8(platform::ipv4ToText(peerAddress_)) +
               u" (only 127.0.0.1 runs scripts unless AllowRemoteScripts is 1)");
  }
  return false;
}

CRequestCommands::Next CRequestCommands::Script(uint16_t code, Cursor& in, Writer& out) {
  std::optional<std::u16string> text;
  uint32_t period = 0, hostFlag = 0, handle = 0;
  if (code == kCmdStopScript) {
    handle = in.U32();
  } else {
    text = in.Text(std::numeric_limits<size_t>::max());
    if (code == kCmdStartScript) period = in.U32();
    hostFlag = in.U32();
  }
  // The fields are consumed before permission is checked, so a refused command leaves the
  // following messages readable. The text is missing only if the cursor is short, so it can be
  // dereferenced below.
  if (in.Short()) return Next::kShort;
  out.U16(code);
  if (!host_ || !ScriptsAllowed()) {
    out.U16(kCmdFailed);
    return Next::kContinue;
  }
  if (code == kCmdRunScript) {
    out.U16(host_->RunScript(*text, static_cast<int32_t>(hostFlag)) ? 0 : kCmdFailed);
  } else if (code == kCmdStartScript) {
    uint32_t started = 0;
    const bool done = host_->StartScript(*text, static_cast<int32_t>(period), static_cast<int32_t>(hostFlag), &started);
    // A start counts as done only with a nonzero handle. Zero means no script, and a stop with
    // handle 0 is refused without asking the host.
    if (done && started != 0) {
      out.U16(0);
      out.U32(started);
    } else {
      out.U16(kCmdFailed);
    }
  } else {
    out.U16(handle != 0 && host_->StopScript(handle) ? 0 : kCmdFailed);
  }
  return Next::kContinue;
}

CRequestCommands::Next CRequestCommands::Xml(Cursor& in, Writer& out) {
  std::optional<std::u16string> text = in.Text(std::numeric_limits<size_t>::max());
  if (!text) return Next::kShort;
  // Supplies a missing closing bracket: "<a" becomes "<a>", and an empty text becomes ">".
  if (text->empty() || text->back() != u'>') text->push_back(u'>');
  std::u16string reply;
  const bool done = host_ && host_->XmlRequest(*text, connectionId_, kXmlCommandReplyChars, &reply);
  out.U16(kCmdXmlRequest);
  // The reply text follows whatever the status (a request the handler did not recognise has none).
  std::string bytes = platform::toCodePage(reply);
  // The limit is applied again after the conversion, so that the length sent counts bytes in the
  // code page, not UTF-16 characters.
  if (bytes.size() > kXmlCommandReplyChars) bytes.resize(kXmlCommandReplyChars);
  out.U16(done ? 0 : kCmdFailed);
  out.U32(static_cast<uint32_t>(bytes.size()));
  out.Bytes(bytes.data(), bytes.size());
  return Next::kContinue;
}

// The paged reply of codes 49 and 51: when the start is below the count status 0, count - start, records
// sent, next index, then the records (as many as the maximum and the room allow); else three zeros.
template <typename Record>
void CRequestCommands::PageRecords(const std::vector<Record>& records, uint16_t maxCount, uint16_t start,
                                   Writer& out) {
  // Also the answer for an empty list, where start 0 is already at the end.
  if (start >= records.size()) {
    out.U16(0);
    out.U16(0);
    out.U16(0);
    return;
  }
  // The four words written before the records take these 8 bytes. The test keeps the unsigned
  // difference from wrapping.
  const size_t room = out.Room() > 8 ? out.Room() - 8 : 0;
  const size_t limit = std::min({records.size() - start, size_t(maxCount), room / sizeof(Record)});
  out.U16(0);
  // This count includes the records of the present page. With 100 records, start 90 and maximum
  // 50, the reply says 10 left, 10 sent and next 100; asking again from 100 gives the three zeros.
  out.U16(static_cast<uint16_t>(records.size() - start));
  out.U16(static_cast<uint16_t>(limit));
  out.U16(static_cast<uint16_t>(start + limit));
  // The records go out as they lie in memory, so the layout of Record is the wire format, and
  // changing a member changes what clients receive.
  out.Bytes(records.data() + start, limit * sizeof(Record));
}

CRequestCommands::Next CRequestCommands::AlarmDefinitions(Cursor& in, Writer& out) {
  const uint16_t maxCount = in.U16();
  const uint16_t start = in.U16();
  in.U16();
  if (in.Short()) return Next::kShort;
  // Fetched once and kept for the life of the object, so pages fit together, and later changes on
  // the host's side do not show here.
  if (!definitionsCached_ && host_) {
    definitions_ = host_->AlarmDefinitions();
    definitionsCached_ = true;
  }
  out.U16(kCmdAlarmDefinitions);
  PageRecords(definitions_, maxCount, start, out);
  return Next::kContinue;
}

CRequestCommands::Next CRequestCommands::AlarmList(Cursor& in, Writer& out) {
  const uint16_t maxCount = in.U16();
  const uint16_t start = in.U16();
  in.U16();
  if (in.Short()) return Next::kShort;
  // Start 0 takes a new snapshot and later pages are cut from it, so alarms that arrive in between
  // do not shift the indexes. The first such request asks with currentOnly 1, the following ones
  // with 0.
  if (start == 0) {
    alarmQuery_.currentOnly = firstAlarmRequest_ ? 1 : 0;
    firstAlarmRequest_ = false;
    alarms_ = host_ ? host_->AlarmList(alarmQuery_) : std::vector<AlarmTransferRecord>{};
  }
  out.U16(kCmdAlarmList);
  PageRecords(alarms_, maxCount, start, out);
  return Next::kContinue;
}

CRequestCommands::Next CRequestCommands::Acknowledge(Cursor& in, Writer& out) {
  in.U16();
  const uint8_t* bytes = in.Take(kAlarmTransferRecordSize);
  if (!bytes) return Next::kShort;
  AlarmTransferRecord record;
  // Copied into a local record because the bytes in the request may not be aligned for it. The
  // copy takes sizeof record bytes, so kAlarmTransferRecordSize must not be smaller.
  std::memcpy(&record, bytes, sizeof record);
  out.U16(kCmdAcknowledgeAlarm);
  // The answer is a 32-bit result, 1 for acknowledged and 0 for not, and not a status word as in
  // the other commands. A failure does not end the request.
  out.U32(host_ && host_->AcknowledgeAlarm(record) ? 1 : 0);
  return Next::kContinue;
}

}  // namespace hmi
