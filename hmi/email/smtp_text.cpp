/*
 * Turns data into the text pieces of an SMTP dialogue and cuts server replies out of a received
 * byte stream. Most functions here depend on their arguments alone; SmtpReplyReader keeps state
 * between calls. Its Append buffers bytes and lets Scan look for a final line, and TakeReply
 * removes the finished reply and scans what is left. One Append can therefore be followed by
 * several successful TakeReply calls.
 */
#include "hmi/email/smtp_text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace hmi::email {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Appends the four characters of a group of 1 to 3 bytes.
inline void EncodeGroup(const unsigned char* p, size_t n, char* out) {
  // Bytes that are not there count as zero bits. For "f" (0x66) v is 0x660000, so the first two
  // indexes are 25 and 32, and the group becomes "Zg==".
  const uint32_t v = (uint32_t(p[0]) << 16) | (n > 1 ? uint32_t(p[1]) << 8 : 0) | (n > 2 ? uint32_t(p[2]) : 0);
  out[0] = kAlphabet[(v >> 18) & 63];
  out[1] = kAlphabet[(v >> 12) & 63];
  out[2] = n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
  out[3] = n > 2 ? kAlphabet[v & 63] : '=';
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  // The length is rounded up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  char* o = out.data();
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3, o += 4) EncodeGroup(p + i, 3, o);
  if (i < bytes.size()) EncodeGroup(p + i, bytes.size() - i, o);
  return out;
}

void Base64EncodeLines(std::string_view bytes, size_t lineLength, size_t* column, std::string* out) {
  const std::string plain = Base64Encode(bytes);
  out->reserve(out->size() + plain.size() + plain.size() / (lineLength ? lineLength : 1) * 2 + 2);
  std::string_view rest = plain;
  while (!rest.empty()) {
    // *column must be below lineLength on entry because the subtraction is unsigned. With lines of
    // 72 and a column of 70, 8 characters split into 2, a line break and 6.
    const size_t take = std::min(rest.size(), lineLength - *column);
    out->append(rest.substr(0, take));
    rest.remove_prefix(take);
    *column += take;
    // A line gets its CR LF as soon as it is full, so *column is below lineLength again for the
    // next call. A shorter last line stays without a break.
    if (*column == lineLength) {
      out->append("\r\n");
      *column = 0;
    }
  }
}

SmtpReplyReader::State SmtpReplyReader::Append(std::string_view bytes) {
  // While a finished reply waits, new bytes are only stored; TakeReply scans them later. TooLong
  // stays, since TakeReply refuses that state.
  if (state_ != State::Incomplete) {
    pending_.append(bytes);
    return state_;
  }
  pending_.append(bytes);
  return state_ = Scan();
}

SmtpReplyReader::State SmtpReplyReader::Scan() {
  size_t pos = scanned_;
  while (true) {
    const size_t eol = pending_.find("\r\n", pos);
    // The final line counts only if its CR LF also lies within the first kMaxReply bytes, even
    // when more has already arrived.
    if (eol == std::string::npos || eol + 2 > kMaxReply) break;
    const std::string_view line(pending_.data() + pos, eol - pos);
    const bool digits = line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                        std::isdigit(static_cast<unsigned char>(line[1])) &&
                        std::isdigit(static_cast<unsigned char>(line[2]));
    // The length test comes first, so line[3] is read only when it exists. "250-mx" and "2500"
    // both fail here and are passed over.
    if (digits && (line.size() == 3 || line[3] == ' ')) {
      code_ = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
      end_ = eol + 2;
      return State::Complete;
    }
    pos = eol + 2;
  }
  // Only whole lines are skipped. After "250-mx.example\r\n250-STARTT" this is 16, so the next
  // scan starts at the unfinished second line and also finds a CR LF split between two segments.
  scanned_ = pos;
  // No final line among the first kMaxReply bytes: the reply cannot be held.
  return pending_.size() >= kMaxReply ? State::TooLong : State::Incomplete;
}

bool SmtpReplyReader::TakeReply(int* code, std::string* text) {
  if (state_ != State::Complete) return false;
  *code = code_;
  text->assign(pending_, 0, end_);
  pending_.erase(0, end_);
  scanned_ = 0;
  end_ = 0;
  // The offsets must be back at 0 before this, because the erase moved the remaining bytes to the
  // front. Those bytes may already hold another whole reply, which makes the state Complete again
  // at once.
  state_ = Scan();
  return true;
}

bool HasEhloKeyword(std::string_view reply, std::string_view keyword) {
  if (keyword.empty()) return false;
  // Starts at 1 because a match needs a character before it.
  for (size_t at = 1; at + keyword.size() <= reply.size(); ++at) {
    const char before = reply[at - 1];
    if (before != '-' && before != ' ' && before != '=') continue;
    bool same = true;
    for (size_t k = 0; k < keyword.size() && same; ++k) same = Lower(reply[at + k]) == Lower(keyword[k]);
    if (!same) continue;
    const std::string_view after = reply.substr(at + keyword.size());
    if (after.starts_with(' ') || after.starts_with('=') || after.starts_with("\r\n")) return true;
  }
  return false;
}

std::vector<std::string> SplitRecipients(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    const size_t semi = text.find(';');
    // Without a semicolon, semi is npos and substr takes the whole rest as the last piece.
    std::string_view piece = text.substr(0, semi);
    while (!piece.empty() && IsBlank(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && IsBlank(piece.back())) piece.remove_suffix(1);
    if (!piece.empty()) out.emplace_back(piece);
    if (semi == std::string_view::npos) break;
    text.remove_prefix(semi + 1);
  }
  return out;
}

std::string AngleAddress(std::string_view address) {
  if (address.size() >= 2 && address.front() == '<' && address.back() == '>') return std::string(address);
  return "<" + std::string(address) + ">";
}

bool HasLineBreak(std::u16string_view text) {
  return text.find_first_of(u"\r\n") != std::u16string_view::npos;
}

std::u16string_view AttachmentName(std::u16string_view path) {
  const size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

std::string SmtpDate(std::time_t utc) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm t{};
  gmtime_r(&utc, &t);
  char text[64];
  // The month comes from the table above because strftime's names would follow the locale.
  std::snprintf(text, sizeof text, "%02d %s %d %02d:%02d:%02d GMT", t.tm_mday, kMonths[t.tm_mon % 12],
                t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

std::string TraceLine(bool fromClient, std::string_view text, bool credentials) {
  // Returns before any of the text is copied.
  if (fromClient && credentials) return "C: <credentials masked>";
  while (text.ends_with("\r\n")) text.remove_suffix(2);
  std::string out = fromClient ? "C: " : "S: ";
  // Each inner line gets its own prefix: "250-a\r\n250 b\r\n" from the server becomes "S:
  // 250-a\nS: 250 b".
  for (char c : text) {
    if (c == '\r') continue;
    out += c == '\n' ? std::string("\n") + (fromClient ? "C: " : "S: ") : std::string(1, c);
  }
  return out;
}

}  // namespace hmi::email
