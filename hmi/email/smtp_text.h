// The texts of the SMTP dialogue that both e-mail clients share: base64, the reading of replies, the EHLO
// keywords, recipients and addresses, the Date header and the trace with its credentials masked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace hmi::email {

// Standard alphabet, '=' fill, no line breaks.
std::string Base64Encode(std::string_view bytes);
// Appends the base64 of `bytes` to *out, broken into lines of `lineLength` characters, each followed by
// CR LF; *column counts the characters of the current line across calls (start it at 0). Each call
// encodes whole groups: pass pieces whose length is a multiple of 3, except the last.
void Base64EncodeLines(std::string_view bytes, size_t lineLength, size_t* column, std::string* out);

// The replies of a server as they arrive. A reply ends with its final line: at least five bytes with
// CR LF, three decimal digits and then CR LF or a space. The lines before it belong to the same reply.
class SmtpReplyReader {
 public:
  static constexpr size_t kMaxReply = 10239;
  enum class State { Incomplete, Complete, TooLong };
  // Appends what arrived; Complete once a whole reply is there (TakeReply), TooLong when no final line came
  // within kMaxReply bytes.
  State Append(std::string_view bytes);
  State state() const { return state_; }
  // True while bytes that no reply taken so far held are kept.
  bool HasUnread() const { return !pending_.empty(); }
  // The reply's code and its whole text; the bytes after it stay for the next reply.
  bool TakeReply(int* code, std::string* text);

 private:
  State Scan();
  std::string pending_;
  size_t scanned_ = 0;  // bytes of pending_ already known to hold no final line
  size_t end_ = 0;      // end of the final line once Complete
  int code_ = 0;
  State state_ = State::Incomplete;
};

// Whether an EHLO reply offers `keyword` (any line; ASCII case ignored; after '-', ' ' or '=' and before
// ' ', '=' or CR LF).
bool HasEhloKeyword(std::string_view reply, std::string_view keyword);

// The recipients of a text of addresses separated by ';': each piece trimmed of blanks, empty ones skipped.
std::vector<std::string> SplitRecipients(std::string_view text);
// An address in angle brackets for MAIL FROM and RCPT TO (kept when it has them already).
std::string AngleAddress(std::string_view address);
// True when a text holds CR or LF (a header or command field that would break the dialogue).
bool HasLineBreak(std::u16string_view text);

// An attachment's name: the path's text after its last '\\' or '/'.
std::u16string_view AttachmentName(std::u16string_view path);

// "dd Mon yyyy hh:mm:ss GMT" of a UTC time, with RFC 5322's English month abbreviations.
std::string SmtpDate(std::time_t utc);

// One line of the trace: "C: ..." for what the client sent, "S: ..." for the server's lines. A command that
// carries credentials (AUTH and the lines that answer 334) shows as "C: <credentials masked>".
std::string TraceLine(bool fromClient, std::string_view text, bool credentials);

}  // namespace hmi::email
