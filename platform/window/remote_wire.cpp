/*
 * Turns requests, replies and directory entries into bytes or text and back, checking what comes
 * in. Outgoing messages get their body built field by field, then a shared helper puts the fixed
 * header before it. Incoming stream bytes collect in a FrameReader, which cuts them into frames by
 * the length in each header; a frame's body is then checked and read by the request or reply
 * decoder. Entries are lines of text and share no state with the frames. Encoder and decoder of
 * one kind must agree on order and width of fields, so they change together.
 */
#include "platform/window/remote_wire.h"

#include <cstring>

#include "platform/text/utf.h"

namespace platform::window_detail::wire {

namespace {

void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened to uint32_t before its shift, since a plain uint8_t would become a signed
// int and p[3] << 24 could reach its sign bit.
uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t get64(const uint8_t* p) {
  return static_cast<uint64_t>(get32(p)) | (static_cast<uint64_t>(get32(p + 4)) << 32);
}

// The fields written here add up to kHeaderSize (4 + 2 + 2 + 4 + 4 = 16), and FrameReader::next
// reads them at offsets 0, 4, 6, 8 and 12.
std::vector<uint8_t> frame(uint16_t kind, uint32_t sequence, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> out;
  out.reserve(kHeaderSize + body.size());
  put32(out, kMagic);
  put16(out, kVersion);
  put16(out, kind);
  put32(out, sequence);
  put32(out, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

bool fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

// A raw line feed in a value would end its line early in decodeEntry, hence the escapes. '=' needs
// none, because the decoder splits a line at its first '='. A new escape here needs its case in
// unescape, which refuses escapes it does not know.
void escapeInto(std::string& out, std::string_view v) {
  for (char c : v) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        out += c;
    }
  }
}

bool unescape(std::string_view v, std::string* out) {
  out->clear();
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\') {
      *out += v[i];
      continue;
    }
    // Steps onto the character after the backslash; a backslash that ends the value has none and
    // makes it invalid.
    if (++i >= v.size()) return false;
    switch (v[i]) {
      case '\\':
        *out += '\\';
        break;
      case 'n':
        *out += '\n';
        break;
      case 'r':
        *out += '\r';
        break;
      case '0':
        *out += '\0';
        break;
      default:
        return false;
    }
  }
  return true;
}

// Takes decimal digits only, without sign or spaces, and leaves *out alone on failure. Twenty
// digits are enough for UINT64_MAX. max must be at least 9, or max - d below would wrap.
bool parseUnsigned(std::string_view v, uint64_t max, uint64_t* out) {
  if (v.empty() || v.size() > 20) return false;
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so n never overflows. With max 2147483647 and n = 214748364, the
    // digit 7 gives a limit of 214748364 and passes, while 8 gives 214748363 and is refused.
    if (n > (max - d) / 10) return false;
    n = n * 10 + d;
  }
  *out = n;
  return true;
}

}  // namespace

std::vector<uint8_t> encodeRequest(const Request& r) {
  std::vector<uint8_t> body;
  switch (r.kind) {
    case kSend:
    case kPost:
      // The fixed fields come to 4 + 4 + 8 + 8 + 8 + 4 + 4 = 40 bytes, which is kMessageBodySize.
      // The copy tag is written even without copy data, so the payload's offset stays the same.
      put32(body, r.window);
      put32(body, r.message);
      put64(body, r.wParam);
      put64(body, static_cast<uint64_t>(r.lParam));
      put64(body, r.copyTag);
      put32(body, r.hasCopyData ? 1u : 0u);
      // A payload that is not empty needs hasCopyData set, since decodeRequest refuses one without
      // the flag.
      put32(body, static_cast<uint32_t>(r.payload.size()));
      body.insert(body.end(), r.payload.begin(), r.payload.end());
      break;
    case kShow:
      put32(body, r.window);
      put32(body, static_cast<uint32_t>(r.command));
      break;
    case kForeground:
      put32(body, r.window);
      put32(body, r.flags);
      break;
    case kProbe:
    default:
      put32(body, r.window);
      break;
  }
  return frame(r.kind, r.sequence, body);
}

std::vector<uint8_t> encodeReply(const Reply& r) {
  std::vector<uint8_t> body;
  put32(body, r.status);
  // Reserved word that keeps the result at offset 8; decodeReply skips it.
  put32(body, 0);
  put64(body, static_cast<uint64_t>(r.result));
  return frame(kReply, r.sequence, body);
}

void FrameReader::feed(const uint8_t* data, size_t size) {
  // Once a header was bad there is no known place where the next frame begins, so later bytes are
  // dropped.
  if (failed_ || size == 0) return;
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), data, data + size);
}

// One feed may complete several frames or none, so callers repeat this until it stops returning
// kFrame. On kNeedMore nothing is consumed and *out is untouched.
FrameReader::Result FrameReader::next(Frame* out, std::string* error) {
  if (failed_) {
    if (error) *error = "the stream failed before";
    return Result::kError;
  }
  size_t have = buffer_.size() - start_;
  if (have < kHeaderSize) return Result::kNeedMore;
  const uint8_t* p = buffer_.data() + start_;
  uint32_t magic = get32(p);
  uint16_t version = get16(p + 4);
  uint16_t kind = get16(p + 6);
  uint32_t sequence = get32(p + 8);
  uint32_t length = get32(p + 12);
  if (magic != kMagic) {
    failed_ = true;
    if (error) *error = "frame does not start with the window protocol's magic";
    return Result::kError;
  }
  if (version != kVersion) {
    failed_ = true;
    if (error)
      *error =
          "frame of protocol version " + std::to_string(version) + ", expected " + std::to_string(kVersion);
    return Result::kError;
  }
  // Checked before waiting for the body, so that a huge length fails at once instead of making the
  // buffer grow towards it.
  if (length > kMessageBodySize + kMaxPayload) {
    failed_ = true;
    if (error) *error = "frame body of " + std::to_string(length) + " bytes is too long";
    return Result::kError;
  }
  // The header stays in the buffer and is read again on the next call. A length of 40 with 30
  // bytes at hand waits until 56 are there.
  if (have < kHeaderSize + length) return Result::kNeedMore;
  out->kind = kind;
  out->sequence = sequence;
  out->body.assign(p + kHeaderSize, p + kHeaderSize + length);
  start_ += kHeaderSize + length;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ > (1u << 20)) {
    // Moving the rest to the front costs a copy, so it waits until more than 1 MiB has been
    // consumed rather than happening for each small frame.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(start_));
    start_ = 0;
  }
  return Result::kFrame;
}

// *out is reset first, and a failure may leave it partly filled; kind and sequence are set even
// then. The fuzz target traps when an accepted request encodes to a different size.
bool decodeRequest(const Frame& f, Request* out, std::string* error) {
  *out = Request{};
  out->kind = f.kind;
  out->sequence = f.sequence;
  const uint8_t* p = f.body.data();
  size_t n = f.body.size();
  switch (f.kind) {
    case kSend:
    case kPost: {
      // Must precede the reads below, and keeps n - kMessageBodySize from wrapping.
      if (n < kMessageBodySize)
        return fail(error, "message request of " + std::to_string(n) + " bytes is short");
      out->window = get32(p);
      out->message = get32(p + 4);
      out->wParam = get64(p + 8);
      out->lParam = static_cast<int64_t>(get64(p + 16));
      out->copyTag = get64(p + 24);
      uint32_t flags = get32(p + 32);
      uint32_t length = get32(p + 36);
      if (flags & ~1u) return fail(error, "message request with unknown flags " + std::to_string(flags));
      out->hasCopyData = (flags & 1u) != 0;
      // The payload must fill the body exactly: a body of 45 bytes has to announce 5.
      if (length != n - kMessageBodySize)
        return fail(error, "message request says " + std::to_string(length) + " payload bytes but carries " +
                               std::to_string(n - kMessageBodySize));
      if (length > kMaxPayload)
        return fail(error, "payload of " + std::to_string(length) + " bytes is too long");
      // The reverse is accepted: the flag with length 0 means copy data that is empty.
      if (length > 0 && !out->hasCopyData) return fail(error, "payload without the copy-data flag");
      out->payload.assign(p + kMessageBodySize, p + n);
      return true;
    }
    case kShow:
      if (n != 8) return fail(error, "show request of " + std::to_string(n) + " bytes, expected 8");
      out->window = get32(p);
      out->command = static_cast<int32_t>(get32(p + 4));
      return true;
    case kForeground:
      if (n != 8) return fail(error, "foreground request of " + std::to_string(n) + " bytes, expected 8");
      out->window = get32(p);
      out->flags = get32(p + 4);
      return true;
    case kProbe:
      if (n != 4) return fail(error, "probe request of " + std::to_string(n) + " bytes, expected 4");
      out->window = get32(p);
      return true;
    default:
      return fail(error, "request kind " + std::to_string(f.kind) + " is not known");
  }
}

// Unlike decodeRequest, this does not reset *out: a wrong kind or size leaves it as it was, an
// unknown status leaves it filled.
bool decodeReply(const Frame& f, Reply* out, std::string* error) {
  if (f.kind != kReply) return fail(error, "frame kind " + std::to_string(f.kind) + " where a reply was due");
  if (f.body.size() != 16)
    return fail(error, "reply of " + std::to_string(f.body.size()) + " bytes, expected 16");
  out->sequence = f.sequence;
  out->status = get32(f.body.data());
  out->result = static_cast<int64_t>(get64(f.body.data() + 8));
  // Relies on the Status values running from 0 to kBadRequest without gaps; a status added after
  // it must move this bound.
  if (out->status > kBadRequest)
    return fail(error, "reply status " + std::to_string(out->status) + " is not known");
  return true;
}

std::string encodeEntry(const Entry& e) {
  std::string out = "qzwindow 1\n";
  out += "pid=" + std::to_string(e.pid) + "\n";
  out += "start=" + std::to_string(e.startTime) + "\n";
  out += "window=" + std::to_string(e.window) + "\n";
  out += "class=";
  escapeInto(out, toUtf8(e.className));
  out += "\ntitle=";
  escapeInto(out, toUtf8(e.title));
  out += "\naddress=";
  escapeInto(out, e.address);
  out += "\n";
  return out;
}

bool decodeEntry(std::string_view text, Entry* out, std::string* error) {
  *out = Entry{};
  if (text.size() > kMaxEntrySize)
    return fail(error, "entry of " + std::to_string(text.size()) + " bytes is too long");
  size_t eol = text.find('\n');
  if (eol == std::string_view::npos || text.substr(0, eol) != "qzwindow 1")
    return fail(error, "entry does not start with \"qzwindow 1\"");
  text.remove_prefix(eol + 1);
  bool havePid = false, haveStart = false, haveWindow = false, haveAddress = false;
  // Keys may come in any order, and a repeated key overwrites the earlier value. The loop ends
  // only when the text is used up, so the last line needs its line feed too.
  while (!text.empty()) {
    eol = text.find('\n');
    if (eol == std::string_view::npos) return fail(error, "entry's last line is not ended");
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol + 1);
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail(error, "entry line without '='");
    std::string_view key = line.substr(0, eq);
    std::string value;
    // Runs before the key is looked at, so a bad escape fails the entry even under an unknown key.
    if (!unescape(line.substr(eq + 1), &value))
      return fail(error, "entry field " + std::string(key) + " is badly escaped");
    uint64_t n = 0;
    if (key == "pid") {
      // The limit makes the cast to int below fit.
      if (!parseUnsigned(value, 0x7FFFFFFF, &n) || n == 0)
        return fail(error, "entry field pid = \"" + value + "\" is not a process id");
      out->pid = static_cast<int>(n);
      havePid = true;
    } else if (key == "start") {
      if (!parseUnsigned(value, UINT64_MAX, &n))
        return fail(error, "entry field start = \"" + value + "\" is not a number");
      out->startTime = n;
      haveStart = true;
    } else if (key == "window") {
      if (!parseUnsigned(value, 0xFFFFFFFFu, &n) || n == 0)
        return fail(error, "entry field window = \"" + value + "\" is not a window id");
      out->window = static_cast<uint32_t>(n);
      haveWindow = true;
    } else if (key == "class") {
      out->className = fromUtf8(value);
    } else if (key == "title") {
      out->title = fromUtf8(value);
    } else if (key == "address") {
      // Tests the unescaped value, so a NUL written as an escape is caught as well. The minimum of
      // 2 asks for something after the leading '/' or '@'.
      if (value.size() < 2 || value.size() > 107 || (value[0] != '/' && value[0] != '@') ||
          value.find('\0') != std::string::npos)
        return fail(error, "entry field address is not a socket address");
      out->address = value;
      haveAddress = true;
    }
    // Unknown keys are left for later versions.
  }
  // class and title are not required; when absent they stay empty.
  if (!havePid || !haveStart || !haveWindow || !haveAddress)
    return fail(error, "entry lacks one of pid, start, window, address");
  return true;
}

}  // namespace platform::window_detail::wire
