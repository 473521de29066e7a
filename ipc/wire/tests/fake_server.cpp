/*
 * Plays the server end of a binary request and reply protocol in memory, with failures that can be
 * switched on. ByteWriter and ByteReader convert values to and from little-endian bytes.
 * FakeTransport records each sent frame, runs its handler at once and then hands out the reply in
 * pieces as large as the caller's buffer. FakeServer::Answer takes and returns whole frames, as
 * such a handler does: it walks the messages of a request and passes them by code to an override
 * or to Dispatch. Variables, lists and the read position of a chunked transfer live in the
 * FakeServer, so one request can affect the next.
 */
#include "ipc/wire/tests/fake_server.h"

#include <algorithm>
#include <cstring>

// ---- Bytes ----

ByteWriter& ByteWriter::u8(uint8_t v) {
  b.push_back(v);
  return *this;
}
ByteWriter& ByteWriter::u16(uint16_t v) {
  // Low byte first, so 0x0101 and up travel little-endian whatever the byte order of the host:
  // 0x1234 goes out as 34 12.
  b.push_back(v & 0xFF);
  b.push_back(v >> 8);
  return *this;
}
ByteWriter& ByteWriter::u32(uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return *this;
}
ByteWriter& ByteWriter::f64(double v) {
  uint64_t bits;
  // The bits are copied through an integer because reading a double through a uint64_t pointer
  // would break the aliasing rules.
  std::memcpy(&bits, &v, 8);
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  return *this;
}
ByteWriter& ByteWriter::raw(const void* p, size_t n) {
  auto* c = static_cast<const uint8_t*>(p);
  b.insert(b.end(), c, c + n);
  return *this;
}
ByteWriter& ByteWriter::text(const std::string& s) {
  // The length prefix counts bytes and no terminator follows, so "abc" takes 4 + 3 = 7 bytes.
  u32(static_cast<uint32_t>(s.size()));
  return raw(s.data(), s.size());
}

uint16_t ByteReader::u16() {
  // A short read clears ok and jumps to the end of the data. Later reads of one byte or more then
  // fail too, so a caller may read several fields and test ok once, getting zeros for the missing
  // ones.
  if (left() < 2) {
    ok = false;
    pos = b.size();
    return 0;
  }
  uint16_t v = static_cast<uint16_t>(b[pos] | (b[pos + 1] << 8));
  pos += 2;
  return v;
}
uint32_t ByteReader::u32() {
  if (left() < 4) {
    ok = false;
    pos = b.size();
    return 0;
  }
  uint32_t v = 0;
  // Starts at the highest byte, since the last byte shifted in ends up lowest.
  for (int i = 3; i >= 0; --i) v = (v << 8) | b[pos + i];
  pos += 4;
  return v;
}
double ByteReader::f64() {
  Bytes r = raw(8);
  // raw returns an empty block on failure, so indexing r without this test would run past its end.
  if (!ok) return 0;
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | r[i];
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}
Bytes ByteReader::raw(size_t n) {
  if (left() < n) {
    ok = false;
    pos = b.size();
    return {};
  }
  Bytes r(b.begin() + pos, b.begin() + pos + n);
  pos += n;
  return r;
}
std::string ByteReader::text() {
  // If the length itself is cut off, n is 0 and the result is an empty string, with ok already
  // false.
  uint32_t n = u32();
  Bytes r = raw(n);
  return std::string(r.begin(), r.end());
}

Bytes requestEnvelope(const std::vector<Bytes>& messages) {
  ByteWriter w;
  // The header is 7 bytes: the colon at 0, the 32-bit word at 1 to 4 and the message count at 5
  // and 6.
  w.u8(':').u32(0x101).u16(static_cast<uint16_t>(messages.size()));
  for (const Bytes& m : messages) w.raw(m);
  return w.b;
}

// Has the request header plus a status word at bytes 7 and 8. The count is passed separately from
// the replies, so a test can build a frame whose count disagrees with its content.
Bytes replyEnvelope(uint16_t count, uint16_t status, const std::vector<Bytes>& replies) {
  ByteWriter w;
  w.u8(':').u32(0x101).u16(count).u16(status);
  for (const Bytes& m : replies) w.raw(m);
  return w.b;
}

// ---- FakeTransport ----

FakeTransport::~FakeTransport() {
  // The flag belongs to the test and must outlive the transport; it is how a test sees that the
  // owner really deleted it.
  if (destroyed != nullptr) *destroyed = true;
}

int FakeTransport::Call(const char16_t* host_, const IpcConnectionSettings& settings_, int32_t* error) {
  // Host and settings are recorded before the failure switch is looked at, so they can be checked
  // after a failed call as well. In that case error is left untouched.
  host = host_ != nullptr ? std::u16string(host_) : u"(null)";
  settings = settings_;
  if (failCall) return 0;
  if (error != nullptr) *error = 0;
  return 1;
}

int FakeTransport::CloseConnection() {
  closed = true;
  return 0;
}

int FakeTransport::Send(const void* buffer, uint32_t length) {
  if (failSend || closed || broken_) return 0;
  auto* p = static_cast<const uint8_t*>(buffer);
  // The frame is copied before the handler runs, so requests also holds frames whose reply is
  // later dropped.
  requests.emplace_back(p, p + length);
  pending_ = handler_(requests.back());
  offset_ = 0;
  // dropReplyOf holds zero-based positions in requests: the value 0 drops the reply to the first
  // frame sent. The send itself still succeeds and the handler's effects stay; only the next
  // delivery fails.
  if (std::find(dropReplyOf.begin(), dropReplyOf.end(), requests.size() - 1) != dropReplyOf.end()) {
    pending_.clear();
    dropNext_ = true;
  }
  return 1;
}

// Hands out the next piece of the pending reply and returns 1 only when the frame is complete. A
// 20-byte reply read with an 8-byte buffer gives 8, 8 and 4 bytes with results 0, 0 and 1. A
// result of 0 with bytes received therefore means more data or a cut, while 0 with no bytes means
// a failure.
int FakeTransport::Deliver(void* buffer, uint32_t size, uint32_t* received) {
  *received = 0;
  // Lasts for one delivery, unlike dropReply below, which fails each delivery for as long as it is
  // set.
  if (dropNext_) {
    dropNext_ = false;
    return 0;
  }
  if (dropReply || broken_) return 0;
  size_t end = pending_.size();
  // Zero means no cut. With a 20-byte reply cut at 10 and an 8-byte buffer, the first call gives 8
  // bytes and the second gives 2 and breaks the connection, after which Send fails too.
  if (cutReplyAt != 0 && cutReplyAt < end) end = cutReplyAt;
  size_t n = std::min<size_t>(size, end - offset_);
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (n != 0) std::memcpy(buffer, pending_.data() + offset_, n);
  offset_ += n;
  *received = static_cast<uint32_t>(n);
  if (offset_ == pending_.size()) return 1;
  if (offset_ == end && end < pending_.size()) {
    // The peer went away in the middle of the frame.
    broken_ = true;
    return 0;
  }
  return 0;  // more of this frame follows; the buffer was full
}

int FakeTransport::Receive(void* buffer, uint32_t size, uint32_t* received) {
  // Counts only separate receives. Transact goes straight to Deliver, so a test can tell how many
  // extra reads a long reply took.
  ++receives;
  return Deliver(buffer, size, received);
}

int FakeTransport::Transact(const void* request, uint32_t length, void* reply, uint32_t size,
                            uint32_t* received) {
  *received = 0;
  if (Send(request, length) == 0) return 0;
  return Deliver(reply, size, received);
}

// ---- FakeServer ----

FakeVariable& FakeServer::Add(FakeVariable v) {
  variables.push_back(std::move(v));
  return variables.back();
}

FakeVariable* FakeServer::Find(uint16_t id) {
  // The first match wins, so with duplicate ids a later variable is never found here.
  for (auto& v : variables) {
    if (v.id == id) return &v;
  }
  return nullptr;
}

FakeVariable* FakeServer::Find(const std::string& name) {
  for (auto& v : variables) {
    if (v.name == name) return &v;
  }
  return nullptr;
}

namespace {
bool isWord(uint16_t t) { return t <= 1 || t == 3 || t == 4 || t == 6 || t == 7 || (t >= 20 && t <= 22); }
bool isReal(uint16_t t) { return t == 2 || t == 5; }
}  // namespace

// Writes a value in the form used by the list report of message 39: a real has its length 8 in
// front, text has the capacity and then its own length, and other types are a bare 32-bit word.
void FakeServer::WriteValue(const FakeVariable& v, ByteWriter& out) {
  if (isReal(v.type)) {
    out.u32(8).f64(v.real);
  } else if (v.type == 24) {
    out.u32(v.capacity).text(v.text);
  } else {
    out.u32(v.word);
  }
}

Bytes FakeServer::Answer(const Bytes& request) {
  ByteReader in(request);
  // The colon and the 32-bit word are optional. Without them the request is read as starting at
  // the message count.
  if (in.left() > 0 && request[0] == ':') {
    in.pos = 1;
    in.u32();
  }
  uint16_t count = in.u16();
  ByteWriter out;
  // The count is echoed from the request before any message is handled. If the loop below stops
  // early, the frame announces more replies than it holds.
  out.u8(':').u32(0x101).u16(count).u16(envelopeStatus);
  if (envelopeStatus != 0) {
    // A server that failed the whole request answers with no message at all.
    out.b[5] = 0;
    out.b[6] = 0;
    return out.b;
  }
  for (uint16_t i = 0; i < count; ++i) {
    // Running out of data shows here, at the next code. A message whose body was cut short has by
    // then been handled with zeros for the missing fields.
    uint16_t code = in.u16();
    if (!in.ok) break;
    // An unhandled code ends the answer without a single byte for it, and the messages after it
    // are not looked at.
    if (std::find(unhandled.begin(), unhandled.end(), code) != unhandled.end()) break;
    bool go;
    auto o = overrides.find(code);
    if (o != overrides.end()) {
      // An override must read its message body from in and write its own code and status to out,
      // just as Dispatch does, or the next message is read from the wrong place.
      go = o->second(in, out);
    } else {
      go = Dispatch(code, in, out);
    }
    if (!go) break;
  }
  return out.b;
}

// Reads one message body, the code being consumed already, and appends the reply. True lets Answer
// go on with the next message; false ends the whole answer, though a status may have been written
// before that.
bool FakeServer::Dispatch(uint16_t code, ByteReader& in, ByteWriter& out) {
  // Each reply starts with the echoed code and a status word; returning the writer lets a case
  // chain its payload.
  auto status = [&](uint16_t s) -> ByteWriter& { return out.u16(code).u16(s); };
  // A variable named in the request, followed by a word that is not used; an unknown name answers 9.
  auto namedVariable = [&]() -> FakeVariable* {
    std::string name = in.text();
    in.u16();
    FakeVariable* v = Find(name);
    if (v == nullptr) status(9);
    return v;
  };
  // One notify item as a request carries it.
  auto readItem = [&]() {
    Item it{};
    it.index = in.u16();
    it.user1 = in.u16();
    it.user2 = in.u16();
    it.id = in.u16();
    it.element = in.u16();
    it.deadband = in.f64();
    return it;
  };
  switch (code) {
    case 1: {
      uint16_t mode = in.u16();
      in.u16();
      // The held check comes first. The attempt is logged whatever the status, so refused requests
      // show up in the log too.
      if (mode == 3 && exclusiveHeld) {
        status(5);
      } else if (mode > 4) {
        status(7);
      } else {
        status(0);
      }
      log.push_back("1 mode=" + std::to_string(mode));
      return true;
    }
    case 52: {
      uint16_t mode = in.u16();
      in.u16();
      uint32_t owner = in.u32();
      status(mode == 3 && exclusiveHeld ? 5 : 0);
      log.push_back("52 mode=" + std::to_string(mode) + " owner=" + std::to_string(owner));
      return true;
    }
    case 3: {
      uint16_t c = in.u16(), a1 = in.u16(), a2 = in.u16();
      status(c >= 1 && c <= 10 ? 0 : 7);
      log.push_back("3 " + std::to_string(c) + " " + std::to_string(a1) + " " + std::to_string(a2));
      return true;
    }
    case 4:
      status(0).u32(static_cast<uint32_t>(forceList.size())).raw(forceList);
      return true;
    case 5:
    case 6:
    case 46:
    case 47:
      status(0);
      log.push_back(std::to_string(code));
      return true;
    case 7: {
      uint16_t id = in.u16(), el = in.u16(), value = in.u16();
      FakeVariable* v = Find(id);
      // Only types 0 and 3 are accepted. The value is logged but not stored in the variable.
      status(v != nullptr && (v->type == 0 || v->type == 3) ? 0 : 7);
      log.push_back("7 " + std::to_string(id) + " " + std::to_string(el) + " " + std::to_string(value));
      return true;
    }
    case 8: {
      uint16_t id = in.u16(), el = in.u16();
      status(0);
      log.push_back("8 " + std::to_string(id) + " " + std::to_string(el));
      return true;
    }
    case 57:
    case 58: {
      std::string name = in.text();
      uint16_t el = in.u16();
      // Only 57 carries a value word. Reading one for 58 would eat the code of the next message,
      // so 58 logs 0 instead.
      uint16_t value = code == 57 ? in.u16() : 0;
      status(Find(name) != nullptr ? 0 : 7);
      log.push_back(std::to_string(code) + " " + name + " " + std::to_string(el) + " " +
                    std::to_string(value));
      return true;
    }
    case 9: {
      std::string name = in.text();
      // A reserved name that asks for the number of variables. The count takes the place of the
      // id, and two zeros keep the reply as long as an ordinary one.
      if (name == "#ControllerVarCount") {
        status(0).u16(static_cast<uint16_t>(variables.size())).u16(0).u16(0);
        return true;
      }
      FakeVariable* v = Find(name);
      if (v == nullptr) {
        status(9);
      } else {
        status(0).u16(v->id).u16(v->type).u16(v->count);
      }
      return true;
    }
    case 31: {
      // The 12 counts its own 4 bytes plus the four words after it. For an unknown name the lambda
      // has already written the status.
      if (FakeVariable* v = namedVariable()) status(0).u32(12).u16(v->id).u16(v->type).u16(v->count).u16(0);
      return true;
    }
    case 32: {
      if (FakeVariable* v = namedVariable()) {
        // Reduces the type to a base type: 2 and 5 give 2, 24 stays 24, 0 and 3 give 0 and the
        // others give 1.
        uint16_t element = isReal(v->type) ? 2 : v->type == 24 ? 24 : v->type == 0 || v->type == 3 ? 0 : 1;
        status(0)
            .u32(24)
            .u16(v->id)
            .u16(v->type)
            .u16(v->count)
            .u16(0)
            .u16(0)
            .u16(0)
            .u16(0)
            .u16(0)
            .u16(element)
            .u16(0);
      }
      return true;
    }
    case 33: {
      uint16_t page = in.u16(), first = in.u16();
      in.u16();
      uint16_t remaining = static_cast<uint16_t>(variables.size() - first);
      // With 5 variables, first 3 and page 10, remaining is 2 and n is 2. The client gets both
      // numbers, so it can tell whether another page is needed.
      uint16_t n = std::min(remaining, page);
      status(0).u16(remaining).u16(n);
      for (uint16_t k = 0; k < n; ++k) {
        const FakeVariable& v = variables[first + k];
        // Each record is 280 bytes: 4 for this length, 20 for ten words and 256 for the name.
        out.u32(280).u16(v.id).u16(v.type).u16(v.count).u16(0).u16(0).u16(0).u16(0).u16(0).u16(v.type).u16(0);
        char name[256] = {};
        // At most 255 bytes are copied into the zeroed field, so a long name is shortened and
        // still ends in a zero.
        std::memcpy(name, v.name.data(), std::min<size_t>(v.name.size(), 255));
        out.raw(name, sizeof name);
      }
      return true;
    }
    case 56: {
      uint16_t id = in.u16();
      in.u32();
      FakeVariable* v = Find(id);
      if (v == nullptr) {
        status(9);
      } else {
        status(0).text(v->name);
      }
      return true;
    }
    case 13:
      status(0).text(runFilePath);
      return true;
    case 26: {
      uint16_t first = in.u16(), max = in.u16();
      // A nonzero first word restarts the transfer; otherwise it goes on from the position the
      // last request left. Ten bytes with max 4 arrive as 4, 4 and 2, and then as empty blocks.
      if (first != 0) cvdPos_ = 0;
      size_t n = std::min<size_t>(max, cvd.size() - cvdPos_);
      status(0).u16(static_cast<uint16_t>(n)).raw(cvd.data() + cvdPos_, n);
      cvdPos_ += n;
      return true;
    }
    case 10: {
      uint16_t id = in.u16(), member = in.u16();
      FakeVariable* v = Find(id);
      if (v == nullptr) {
        status(9);
        return false;
      }
      log.push_back("10 id=" + std::to_string(id) + " member=" + std::to_string(member));
      if (isReal(v->type)) {
        status(0).u16(8).f64(v->real);
      } else if (v->type == 24) {
        // The length word covers the capacity, the text length and the characters, so "abc" gives
        // 4 + 4 + 3 = 11.
        status(0).u16(static_cast<uint16_t>(8 + v->text.size())).u32(v->capacity).text(v->text);
      } else {
        status(0).u16(4).u32(v->word);
      }
      return true;
    }
    case 11: {
      uint16_t id = in.u16();
      FakeVariable* v = Find(id);
      if (v == nullptr) {
        status(7);
        return false;
      }
      status(0).u32(v->word);
      return true;
    }
    case 12: {
      uint16_t id = in.u16(), type = in.u16(), member = in.u16(), kind = in.u16(), index = in.u16();
      FakeVariable* v = Find(id);
      std::string line = "12 id=" + std::to_string(id) + " type=" + std::to_string(type) +
                         " member=" + std::to_string(member) + " kind=" + std::to_string(kind) +
                         " index=" + std::to_string(index);
      // The type in the request, not that of the variable, decides how many bytes to read and
      // which field to set. The value is consumed even for an unknown id, so the log line is
      // complete.
      if (isWord(type)) {
        uint32_t w = in.u32();
        if (v != nullptr) v->word = w;
        line += " value=" + std::to_string(w);
      } else if (isReal(type)) {
        double d = in.f64();
        if (v != nullptr) v->real = d;
        // std::to_string prints six decimals, so a write of 1.5 is logged as 1.500000.
        line += " value=" + std::to_string(d);
      } else if (type == 24) {
        std::string t = in.text();
        if (v != nullptr) v->text = t;
        line += " value=" + t;
      } else {
        log.push_back(line);
        // The size of a value of another type is not known, so the next message cannot be located.
        // The reply stops after the code, with no status.
        out.u16(code);
        return false;
      }
      log.push_back(line);
      if (v == nullptr) {
        status(9);
        return false;
      }
      status(0);
      return true;
    }
    case 14:
    case 16:
    case 19: {
      // The block has no length of its own and takes the rest of the request, so such a message
      // has to be the last one in its envelope.
      Bytes block = in.raw(in.left());
      log.push_back(std::to_string(code) + " bytes=" + std::to_string(block.size()));
      status(0);
      return true;
    }
    case 17:
    case 18: {
      uint16_t word = in.u16();
      Bytes block = in.raw(in.left());
      log.push_back(std::to_string(code) + " word=" + std::to_string(word) +
                    " bytes=" + std::to_string(block.size()));
      status(0);
      return true;
    }
    case 15: {
      uint16_t rung = in.u16(), second = in.u16();
      log.push_back("15 " + std::to_string(rung) + " " + std::to_string(second));
      status(0);
      return true;
    }
    case 34: {
      uint16_t section = in.u16(), max = in.u16();
      auto s = sections.find(section);
      if (section >= 12 || s == sections.end()) {
        // Section numbers from 12 up are out of range and give 7; a valid number with no content
        // gives 16. Both keep the two size words so that the reply has its usual layout.
        status(section >= 12 ? 7 : 16).u16(0).u16(0);
        return true;
      }
      uint16_t size = static_cast<uint16_t>(s->second.size());
      uint16_t block = std::min(size, max);
      // With 100 bytes stored and max 40 the reply is status 19, size 100 and 40 bytes. A max of 0
      // asks for the size only and gives status 0 with no data.
      status(max != 0 && max < size ? 19 : 0).u16(size).u16(block).raw(s->second.data(), block);
      return true;
    }
    case 53: {
      uint16_t section = in.u16();
      uint32_t offset = in.u32(), length = in.u32();
      auto s = sections.find(section);
      if (section >= 12 || s == sections.end()) {
        status(section >= 12 ? 7 : 16).u32(0).u32(0);
        return true;
      }
      uint32_t size = static_cast<uint32_t>(s->second.size());
      // Offset 0xFFFFFFFF means read from the start and report 19 if the section does not fit. Any
      // other offset is clamped to the size and gives status 0: with 100 bytes, offset 80 and
      // length 50 return the last 20.
      uint32_t from = offset == 0xFFFFFFFFu ? 0 : std::min(offset, size);
      uint32_t block = offset == 0xFFFFFFFFu ? std::min(size, length) : std::min(length, size - from);
      uint16_t st = offset == 0xFFFFFFFFu && length < size ? 19 : 0;
      status(st).u32(size).u32(block).raw(s->second.data() + from, block);
      return true;
    }
    case 35: {
      uint16_t n = in.u16();
      in.u16();
      std::vector<Item> items;
      for (uint16_t k = 0; k < n; ++k) {
        Item it = readItem();
        // Items must be numbered 0, 1, 2 and so on in the order sent. A refused list uses up no
        // id, since nextListId moves only once all items are accepted.
        if (it.index != k) {
          status(11).u16(0);
          return true;
        }
        items.push_back(it);
      }
      if (n == 0) {
        status(7).u16(0);
        return true;
      }
      uint16_t id = nextListId++;
      lists[id] = std::move(items);
      status(0).u16(id);
      return true;
    }
    case 36: {
      uint16_t id = in.u16();
      status(lists.erase(id) != 0 ? 0 : 9);
      return true;
    }
    case 37: {
      uint16_t id = in.u16();
      auto l = lists.find(id);
      if (l == lists.end()) {
        status(9);
        return true;
      }
      Item it = readItem();
      // An item can only be added at the end: a list of 3 accepts index 3 and nothing else.
      if (it.index != l->second.size()) {
        status(11);
        return true;
      }
      l->second.push_back(it);
      status(0);
      return true;
    }
    case 38: {
      uint16_t id = in.u16();
      auto l = lists.find(id);
      if (l == lists.end()) {
        status(9);
        return true;
      }
      uint16_t index = in.u16();
      if (index >= l->second.size()) {
        status(7);
        return true;
      }
      l->second.erase(l->second.begin() + index);
      // Closes the gap so that an index again equals its position. After item 1 of three is
      // removed, the old item 2 becomes 1 and the next one added must be 2.
      for (size_t k = 0; k < l->second.size(); ++k) l->second[k].index = static_cast<uint16_t>(k);
      status(0);
      return true;
    }
    case 39: {
      uint16_t id = in.u16();
      auto l = lists.find(id);
      if (l == lists.end()) {
        status(9);
        return false;
      }
      // Entries are gathered apart because the number of them goes out first and is known only
      // after the loop.
      ByteWriter items;
      uint32_t reported = 0;
      for (size_t k = 0; k < l->second.size(); ++k) {
        Item& it = l->second[k];
        FakeVariable* v = Find(it.id);
        if (v == nullptr) {
          status(7);
          return true;
        }
        bool changed =
            !it.reported || it.lastWord != v->word || it.lastReal != v->real || it.lastText != v->text;
        if (!changed) continue;
        it.reported = true;
        it.lastWord = v->word;
        it.lastReal = v->real;
        it.lastText = v->text;
        // k is the position in the list, which lets the client match entries although unchanged
        // items are left out.
        items.u32(static_cast<uint32_t>(k)).u32(0).u32(0);
        WriteValue(*v, items);
        ++reported;
      }
      status(0).u32(reported).raw(items.b);
      return true;
    }
    case 48: {
      uint32_t flag = in.u32();
      uint32_t size = static_cast<uint32_t>(variables.size() * 280);
      status(0).u32(size).u32(size);
      // With a zero flag only the two size words are sent, so a client can ask for the size before
      // it fetches the records.
      if (flag != 0) {
        out.u16(static_cast<uint16_t>(variables.size()));
        for (const FakeVariable& v : variables) {
          out.text(v.name)
              .u32(24)
              .u16(v.id)
              .u16(v.type)
              .u16(v.count)
              .u16(0)
              .u16(0)
              .u16(0)
              .u16(0)
              .u16(0)
              .u16(v.type)
              .u16(0);
        }
      }
      return true;
    }
    case 54:
      status(0).u32(serverTimeout);
      return true;
    case 55:
      // Kept in the server, so a later message 54 returns the value set here.
      serverTimeout = in.u32();
      status(0);
      return true;
    case 40: {
      std::string t = in.text();
      uint32_t value = in.u32();
      log.push_back("40 " + t + " " + std::to_string(value));
      status(0);
      return true;
    }
    case 41: {
      std::string t = in.text();
      uint32_t a = in.u32(), b = in.u32();
      log.push_back("41 " + t + " " + std::to_string(a) + " " + std::to_string(b));
      status(0).u32(queryResult);
      return true;
    }
    case 42:
      log.push_back("42 " + std::to_string(in.u32()));
      status(0);
      return true;
    case 43: {
      std::string t = in.text();
      log.push_back("43 " + t);
      status(0).text(xmlReply);
      return true;
    }
    case 50: {
      uint16_t size = in.u16();
      Bytes block = in.raw(size);
      log.push_back("50 " + std::to_string(size));
      status(0);
      return true;
    }
    case 45: {
      uint16_t page = in.u16(), start = in.u16();
      in.u16();
      uint16_t k = in.u16();
      // The names are fixed fields of 260 bytes. They are skipped to reach the next message, and
      // only their number is logged.
      in.raw(size_t{k} * 260);
      // Clamping start to the list size keeps the subtraction from wrapping, so a start past the
      // end gives an empty page. With 5 entries, start 2 and page 2 the reply has remaining 3, n 2
      // and next start 4.
      uint16_t remaining =
          static_cast<uint16_t>(hmiBrowse.size() - std::min<size_t>(start, hmiBrowse.size()));
      uint16_t n = std::min(page, remaining);
      status(0).u16(remaining).u16(n).u16(static_cast<uint16_t>(start + n));
      for (uint16_t i = 0; i < n; ++i) out.raw(hmiBrowse[start + i]);
      log.push_back("45 page=" + std::to_string(page) + " start=" + std::to_string(start) +
                    " names=" + std::to_string(k));
      return true;
    }
    case 49: {
      uint16_t page = in.u16(), start = in.u16();
      in.u16();
      uint16_t remaining =
          static_cast<uint16_t>(hmiRecords.size() - std::min<size_t>(start, hmiRecords.size()));
      uint16_t n = std::min(page, remaining);
      // Same paging as message 45, but the last word is a fixed 7 and not the next start.
      status(0).u16(remaining).u16(n).u16(7);
      for (uint16_t i = 0; i < n; ++i) out.raw(hmiRecords[start + i]);
      log.push_back("49 page=" + std::to_string(page) + " start=" + std::to_string(start));
      return true;
    }
    case 51: {
      uint16_t page = in.u16(), start = in.u16();
      in.u16();
      uint16_t total = static_cast<uint16_t>(hmiBlocks.size());
      uint16_t n = static_cast<uint16_t>(std::min<size_t>(page, total - std::min<uint16_t>(start, total)));
      // The first word here is the total and not what remains: with 5 blocks, start 4 and page 3
      // it is 5, followed by n 1 and next start 5.
      status(0).u16(total).u16(n).u16(static_cast<uint16_t>(start + n));
      for (uint16_t i = 0; i < n; ++i) out.raw(hmiBlocks[start + i]);
      log.push_back("51 page=" + std::to_string(page) + " start=" + std::to_string(start));
      return true;
    }
    default:
      // Nothing is written for an unknown code, and since its body length is not known either, the
      // rest of the request goes unanswered.
      return false;
  }
}
