/*
 * Runs file, registry, process and shortcut operations on another machine by trading one packet
 * for another over a stream. An operation resets the object's single packet with Begin(), writes
 * its parameters at fixed byte offsets, and lets Exchange() send it and read the reply into the
 * same packet, from which the results are copied. OpenConnection() comes first: it picks the
 * direct port or port 80, where packets travel inside HTTP requests, and learns the server version
 * that some commands require. Since packet, HTTP message and last error are shared state, calls on
 * one client must not overlap. HPut() uses the same stream for a plain HTTP upload.
 */
#include "remote/client/vexil_client.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/net.h"
#include "platform/net/resolve.h"
#include "platform/net/stream_socket.h"
#include "platform/text/utf.h"
#include "remote/client/vexil_client_receive.h"
#include "remote/client/vexil_local_file.h"
#include "remote/shared/vexil_srp.h"

using remote::kVexilFixedSize;
using remote::kVexilMaxData;
using remote::kVexilPacketSize;
using remote::VexilCommand;
using remote::VexilPacket;

namespace {

constexpr uint16_t kWebPort = 80;
constexpr uint32_t kConnectTimeoutMs = 10000;
// Marks an absent string in the create-process packet. Zero cannot do that, because the first
// string present has offset 0.
constexpr uint32_t kNoOffset = 0xFFFFFFFFu;
// Returned when the exchange fails by the commands whose normal answer is a handle, file
// attributes or a file size.
constexpr uint32_t kFailedHandle = 0xFFFFFFFFu;
// TRegOpenKeyEx() takes no access parameter from its caller and asks for this instead.
constexpr uint32_t kKeyAllAccess = 0xF003F;
constexpr int32_t kRegistryMoreData = 234;
// Both limits are in bytes and end at the same place in the packet: 52 + 784 and 56 + 780 are 836.
constexpr size_t kQueryLimit = 784;    // value name and data of command 25
constexpr size_t kSubKeyLimit = 780;   // sub-key of command 23
constexpr size_t kPieceSize = 4096;    // upload pieces
// Setting the password and logging in must use the same name, because an SRP verifier is computed
// from name and password together.
constexpr char kUser[] = "username";

// Null turns into an empty view, so a command for which null and empty differ sends a separate
// presence word. The view borrows the caller's text.
std::u16string_view View(const VexilChar* text) { return text ? std::u16string_view(text) : std::u16string_view(); }

// Bytes of a text with its terminator.
size_t TextBytes(std::u16string_view text) { return 2 * (text.size() + 1); }

// A presence word followed directly by the structure. Callers leave 16 bytes for the pair, for
// example 48 to 64 in the create-process packet.
void PutSecurity(VexilPacket& p, size_t at, const VexilSecurityAttributes* security) {
  p.SetWord(at, security ? 1 : 0);
  if (security) p.CopyIn(at + 4, security, sizeof *security);
}

// The password as the log-in hashes it: the low byte of each character.
std::string NarrowPassword(const VexilChar* password) {
  // U+00E9 gives the single byte 0xE9, not the two bytes of UTF-8. Setting and checking a password
  // both come through here, so they hash the same bytes.
  std::string out;
  for (char16_t c : View(password)) out.push_back(static_cast<char>(c & 0xFF));
  return out;
}

// The writes go through a volatile pointer so that the compiler may not drop them as stores to a
// string that is about to be emptied; clear() alone would only reset the length.
void Wipe(std::string& secret) {
  volatile char* p = secret.data();
  for (size_t i = 0; i < secret.size(); ++i) p[i] = 0;
  secret.clear();
}

// A text of the reply, ended within the reply; copied out with at most `capacity` characters, the last
// place of that size always a terminator.
bool CopyReplyText(const VexilPacket& p, size_t at, VexilChar* out, uint32_t capacity, size_t* length) {
  const auto text = p.Text(at, kVexilPacketSize / 2, p.TotalLength());
  if (!text) return false;
  *length = text->size();
  // Without a buffer the length is still reported, and a capacity of 0 must not reach the
  // subtraction below, which would wrap around.
  if (out && capacity > 0) {
    // With capacity 4 the text "ABCDE" is copied as "ABC" and a terminator, while *length stays 5,
    // the length in the reply.
    const size_t n = std::min<size_t>(text->size(), capacity - 1);
    std::memcpy(out, text->data(), 2 * n);
    out[n] = 0;
    // With capacity 8 and the text "AB", places 2 and 7 become 0 and places 3 to 6 keep what the
    // caller had there.
    out[capacity - 1] = 0;
  }
  return true;
}

}  // namespace

VexilClient::VexilClient() : VexilClient(0) {}

// modeFixed_ keeps what the caller asked for, while httpMode_ is the mode in use and may change
// when OpenConnection() falls back to port 80.
VexilClient::VexilClient(int httpMode)
    : packet_(std::make_unique<VexilPacket>()), httpMode_(httpMode ? 1 : 0), modeFixed_(httpMode ? 1 : 0) {
  SetKeepAlives(httpMode_ == 0);
}

// Only the requested mode is copied. The new client has no connection and no known server version,
// so it needs its own OpenConnection().
VexilClient::VexilClient(const VexilClient& other) : VexilClient(other.modeFixed_) {}

// Brings this client back to the state of a new one with the other's requested mode. Its own
// connection is closed, and the other's connection is neither shared nor taken over.
VexilClient& VexilClient::operator=(const VexilClient& other) {
  // Without this test, assigning a client to itself would close its connection.
  if (this == &other) return *this;
  Close();
  packet_->Reset();
  message_.Clear();
  lastFunctionError_ = 0;
  modeFixed_ = other.modeFixed_;
  httpMode_ = modeFixed_;
  serverVersion_ = -1;
  SetKeepAlives(httpMode_ == 0);
  return *this;
}

VexilClient::~VexilClient() { Close(); }

// Returns 1 as soon as a stream is connected and 0 when the name cannot be turned into an address
// or neither port answers. Any earlier connection is dropped first, even if the new attempt then
// fails.
int VexilClient::OpenConnection(const VexilChar* host) {
  Close();
  serverVersion_ = -1;
  std::string name = platform::toUtf8(View(host));
  uint32_t address = 0;
  // An empty name, a null one or "." stands for this machine, whose own host name is used instead.
  if ((name.empty() || name == ".") && !platform::hostName(&name)) return 0;
  if (name.find('.') != std::string::npos) {
    if (!platform::ipv4FromText(name, &address)) return 0;
  } else {
    const auto found = platform::resolveIpv4(name);
    if (found.empty()) return 0;
    address = found.front();
  }
  bool connected = false;
  // The direct port is tried first unless HTTP is already the mode. With both attempts timing out,
  // the call can take about 20 seconds.
  if (httpMode_ == 0) connected = Connect(address, remote::kVexilPort, kConnectTimeoutMs);
  if (!connected) {
    httpMode_ = 1;
    connected = Connect(address, kWebPort, kConnectTimeoutMs);
    if (!connected) {
      // When both ports fail, a client that was not told to use HTTP goes back to direct mode, so
      // that its next attempt starts with the direct port again.
      if (!modeFixed_) httpMode_ = 0;
      SetKeepAlives(httpMode_ == 0);
      return 0;
    }
  }
  // A packet goes out in pieces of the send buffer: each is sent at once, not held for the peer's
  // acknowledgement of the one before.
  platform::setNoDelay(Handle(), true);
  // Keep-alives belong to the direct stream; on the web server's stream they would break the HTTP.
  SetKeepAlives(httpMode_ == 0);
  // A failed version query does not fail the opening: serverVersion_ becomes -1, and Allowed()
  // then refuses the commands that need a minimum version.
  Begin(VexilCommand::kGetVersion);
  serverVersion_ = Exchange() ? static_cast<int>(packet_->Result()) : -1;
  return 1;
}

int VexilClient::CloseConnection() {
  Close();
  return 1;
}

// Sends packet_ and replaces it with the reply, so the request's fields cannot be relied on
// afterwards. True means that a whole reply came and the server serves the command; whether the
// command succeeded is in Result(), which callers read themselves.
bool VexilClient::Exchange() {
  bool ok = IsOpen();
  if (ok && httpMode_) {
    message_.Clear();
    message_.StartRequest(remote::HttpMethod::kVexil);
    message_.AddHeader("Content-Type", "VEXIL");
    // The packet is the body of the HTTP request, so its final length must be set before this
    // point.
    message_.AddContentLength(packet_->TotalLength());
    message_.EndHead();
    BeginBatch();
    ok = Send(message_.Text().data(), message_.Text().size());
    EndBatch(false);
  }
  // The chain stops at the first failure, so no packet follows a head that could not be sent, and
  // the flush comes only after the last byte of the request.
  ok = ok && Send(packet_->Bytes(), packet_->TotalLength()) && Flush();
  if (ok) {
    // message_ served for the request head and is reused here for the head of the reply.
    ok = remote::ReceiveVexilReply([this](void* data, size_t size) { return Receive(data, size); }, httpMode_ != 0,
                                   message_, *packet_);
    // A reply that was not read whole leaves the stream out of step: the connection ends.
    if (!ok) Close();
  }
  lastFunctionError_ = static_cast<int>(packet_->Status());
  // A reply with the status kVexilNotServed counts as a failure, though it was read whole and the
  // connection stays open for the next command.
  return ok && packet_->Status() != remote::kVexilNotServed;
}

int VexilClient::TransmitRequestAndReceiveResponse() { return Exchange() ? 1 : 0; }

// The status that the latest Exchange() recorded. A call refused before it sends anything, for a
// low server version or a text that does not fit, leaves the older value in place.
int VexilClient::GetLastFunctionError() { return lastFunctionError_; }

int VexilClient::GetLastSocketError() { return LastError(); }

// packet_ still holds the previous reply, so it is reset before new fields are written. Pointers
// handed out into the packet lose their text here.
void VexilClient::Begin(VexilCommand command) {
  packet_->Reset();
  packet_->SetCommand(static_cast<uint32_t>(command));
}

// The version is -1 until a version query has succeeded, so nothing passes before that. A server
// of version 306 passes the checks for 304, 305 and 306 but not the one for 307.
bool VexilClient::Allowed(int minimumVersion) const { return serverVersion_ >= minimumVersion; }

// Uploads a local file as an HTTP PUT over the connection that is already open. Trouble with the
// local file or a missing connection is reported before anything is sent, which leaves the stream
// untouched for later commands.
HputStatus VexilClient::HPut(const VexilChar* localPath, const VexilChar* url) {
  remote::VexilLocalFile file;
  switch (file.Open(View(localPath))) {
    case remote::LocalOpen::kOpened: break;
    case remote::LocalOpen::kAccessDenied: return kHputAccessDenied;
    case remote::LocalOpen::kSharingViolation: return kHputSharingViolation;
    case remote::LocalOpen::kOtherError: return kHputLocalFile;
  }
  uint64_t size = 0;
  if (!file.Size(&size) || !IsOpen()) return kHputFailed;
  // A keep-alive in the middle of the HTTP request or its answer would break it. They are restored
  // below for direct mode, after the answer is read.
  SetKeepAlives(false);
  message_.Clear();
  message_.StartRequest(remote::HttpMethod::kPut, platform::toUtf8(View(url)), "HTTP/1.1");
  message_.AddContentLength(size);
  message_.EndHead();
  bool sent = Send(message_.Text().data(), message_.Text().size());
  // Exactly the announced bytes go out: a file that grows meanwhile sends no more, one that shrinks fails.
  char piece[kPieceSize];
  // A file of 10000 bytes goes out in pieces of 4096, 4096 and 1808 bytes.
  for (uint64_t left = size; sent && left > 0;) {
    size_t n = 0;
    // The test for n > 0 ends the loop when the file has become shorter: a read of nothing would
    // leave `left` unchanged and the loop would never finish.
    sent = file.Read(piece, static_cast<size_t>(std::min<uint64_t>(left, sizeof piece)), &n) && n > 0 &&
           Send(piece, n);
    left -= n;
  }
  sent = sent && Flush();
  file.Close();
  // A server that refuses answers before it reads the body and may close meanwhile: its answer still counts.
  const auto reader = [this](void* data, size_t n) { return Receive(data, n); };
  // Stays 0 when no answer arrives, which ends as kHputFailed below.
  int status = 0;
  if (IsOpen() && remote::ReceiveHttpHead(reader, message_)) {
    status = remote::HttpResponseStatus(message_);
    // The body of the answer (an error page) is dropped, so that the stream stays in step.
    int64_t body = message_.ContentLength();
    // A body of 1300 bytes is read as 512, 512 and 276. A length of zero or less skips the loop.
    for (char drop[512]; body > 0;) {
      const size_t n = static_cast<size_t>(std::min<int64_t>(body, sizeof drop));
      if (!Receive(drop, n)) break;
      body -= static_cast<int64_t>(n);
    }
  }
  SetKeepAlives(httpMode_ == 0);
  // These two answers are looked at before `sent`, so a refusal is reported with its reason even
  // if the upload broke off. A success status counts only when the whole file went out.
  if (status == 403) return kHputAccessDenied;
  if (status == 409) return kHputSharingViolation;
  return sent && status >= 200 && status < 300 ? kHputDone : kHputFailed;
}

// Commands 1 and 39: the strings follow each other from `area`, their offsets counted in characters.
static bool FillCreateProcess(VexilPacket& p, size_t area, const VexilChar* application, const VexilChar* commandLine,
                              const VexilSecurityAttributes* processSecurity,
                              const VexilSecurityAttributes* threadSecurity, int inheritHandles,
                              uint32_t creationFlags, const VexilChar* currentFolder, const VexilStartupInfo* startup,
                              bool informationWanted) {
  // Characters placed so far, terminators included. If the application is "a.exe", it has offset 0
  // and takes 6 characters, so the command line gets offset 6 and starts at byte area + 12.
  size_t chars = 0;
  bool ok = true;
  // Each string has a presence word and, 4 bytes on, its offset. For an absent string only the
  // offset is written and no room is used.
  const auto put = [&](const VexilChar* text, size_t presentAt) {
    if (!text) {
      p.SetWord(presentAt + 4, kNoOffset);
      return;
    }
    const std::u16string_view t = View(text);
    p.SetWord(presentAt, 1);
    p.SetWord(presentAt + 4, static_cast<uint32_t>(chars));
    // After one text has failed to fit, no later one is written, and the false result keeps the
    // caller from sending the packet.
    ok = ok && p.SetText(area + 2 * chars, t);
    chars += t.size() + 1;
  };
  put(application, 32);
  put(commandLine, 40);
  PutSecurity(p, 48, processSecurity);
  PutSecurity(p, 64, threadSecurity);
  p.SetWord(80, static_cast<uint32_t>(inheritHandles));
  p.SetWord(84, creationFlags);
  // The same form as an absent string. The unnamed pointer parameter of both callers is not sent
  // to the server.
  p.SetWord(88, 0);
  p.SetWord(92, kNoOffset);
  put(currentFolder, 96);
  if (startup) {
    p.CopyIn(104, startup, sizeof *startup);
  } else {
    // The startup block spans bytes 104 to 172. Without one from the caller, its first word still
    // gives that size of 68.
    p.SetWord(104, 68);
  }
  // Tells the server whether the caller wants the process information, which comes back at byte
  // 176.
  p.SetWord(172, informationWanted ? 1 : 0);
  return ok && p.SetDataLength(2 * chars);
}

int VexilClient::TCreateProcess(const VexilChar* application, const VexilChar* commandLine,
                                const VexilSecurityAttributes* processSecurity,
                                const VexilSecurityAttributes* threadSecurity, int inheritHandles,
                                uint32_t creationFlags, const void*, const VexilChar* currentFolder,
                                const VexilStartupInfo* startup, VexilProcessInformation* processInformation) {
  Begin(VexilCommand::kCreateProcess);
  if (!FillCreateProcess(*packet_, 192, application, commandLine, processSecurity, threadSecurity, inheritHandles,
                         creationFlags, currentFolder, startup, processInformation != nullptr) ||
      !Exchange())
    return 0;
  // Copied whatever the result is, so callers should look at the return value before they use it.
  if (processInformation) packet_->CopyOut(176, processInformation, sizeof *processInformation);
  return static_cast<int>(packet_->Result());
}

int VexilClient::TCreateProcessAsUser(const VexilChar* application, const VexilChar* commandLine,
                                      const VexilSecurityAttributes* processSecurity,
                                      const VexilSecurityAttributes* threadSecurity, int inheritHandles,
                                      uint32_t creationFlags, const void*, const VexilChar* currentFolder,
                                      const VexilStartupInfo* startup, VexilProcessInformation* processInformation,
                                      int user) {
  if (!Allowed(306)) return 0;
  Begin(VexilCommand::kCreateProcessAsUser);
  // The user takes the four bytes at 192 where the strings of TCreateProcess() begin, so here the
  // string area starts at 196. The word must be set after Begin(), which resets the packet.
  packet_->SetWord(192, static_cast<uint32_t>(user));
  if (!FillCreateProcess(*packet_, 196, application, commandLine, processSecurity, threadSecurity, inheritHandles,
                         creationFlags, currentFolder, startup, processInformation != nullptr) ||
      !Exchange())
    return 0;
  if (processInformation) packet_->CopyOut(176, processInformation, sizeof *processInformation);
  return static_cast<int>(packet_->Result());
}

// Returns the result word of the reply, or -1 when the exchange fails. A remote result of -1 looks
// the same.
int32_t VexilClient::TSendWindowMessage(const VexilChar* title, uint32_t message, uint32_t wordParameter,
                                        uint32_t longParameter) {
  Begin(VexilCommand::kSendWindowMessage);
  packet_->SetWord(32, message);
  packet_->SetWord(36, wordParameter);
  packet_->SetWord(40, longParameter);
  if (!packet_->SetText(44, View(title)) || !packet_->SetDataLength(TextBytes(View(title))) || !Exchange()) return -1;
  return static_cast<int32_t>(packet_->Result());
}

int VexilClient::TCloseHandle(uint32_t handle) {
  Begin(VexilCommand::kCloseHandle);
  packet_->SetWord(32, handle);
  return Exchange() ? static_cast<int>(packet_->Result()) : 0;
}

int VexilClient::TCreateDirectory(const VexilChar* path, const VexilSecurityAttributes* security) {
  Begin(VexilCommand::kCreateDirectory);
  PutSecurity(*packet_, 32, security);
  // Text, length and exchange are chained here and in the other path commands, so a path that does
  // not fit the packet gives the failure value and nothing is sent.
  if (!packet_->SetText(48, View(path)) || !packet_->SetDataLength(TextBytes(View(path))) || !Exchange()) return 0;
  return static_cast<int>(packet_->Result());
}

uint32_t VexilClient::TCreateFile(const VexilChar* path, uint32_t access, uint32_t share,
                                  const VexilSecurityAttributes* security, uint32_t disposition, uint32_t flags,
                                  uint32_t templateHandle) {
  Begin(VexilCommand::kCreateFile);
  packet_->SetWord(32, access);
  packet_->SetWord(36, share);
  PutSecurity(*packet_, 40, security);
  packet_->SetWord(56, disposition);
  packet_->SetWord(60, flags);
  packet_->SetWord(64, templateHandle);
  if (!packet_->SetText(68, View(path)) || !packet_->SetDataLength(TextBytes(View(path))) || !Exchange())
    return kFailedHandle;
  return packet_->Result();
}

int VexilClient::TDeleteFile(const VexilChar* path) {
  Begin(VexilCommand::kDeleteFile);
  if (!packet_->SetText(32, View(path)) || !packet_->SetDataLength(TextBytes(View(path))) || !Exchange()) return 0;
  return static_cast<int>(packet_->Result());
}

uint32_t VexilClient::TGetFileAttributes(const VexilChar* path) {
  Begin(VexilCommand::kGetFileAttributes);
  if (!packet_->SetText(32, View(path)) || !packet_->SetDataLength(TextBytes(View(path))) || !Exchange())
    return kFailedHandle;
  return packet_->Result();
}

// The return value is the low half of the size. A file of 5 GiB gives 0x40000000 with *sizeHigh
// set to 1, so a caller that passes null cannot tell it from a file of 1 GiB.
uint32_t VexilClient::TGetFileSize(uint32_t handle, uint32_t* sizeHigh) {
  Begin(VexilCommand::kGetFileSize);
  packet_->SetWord(32, handle);
  packet_->SetWord(36, sizeHigh ? 1 : 0);
  if (!Exchange()) return kFailedHandle;
  if (sizeHigh) *sizeHigh = packet_->Word(40);
  return packet_->Result();
}

int VexilClient::TGetFileTime(uint32_t handle, VexilFileTime* creation, VexilFileTime* lastAccess,
                              VexilFileTime* lastWrite) {
  Begin(VexilCommand::kGetFileTime);
  packet_->SetWord(32, handle);
  // Three slots, 12 bytes apart: a word saying that the time is wanted, then 8 bytes that the
  // reply fills. TSetFileTime() uses the same layout in the other direction.
  packet_->SetWord(36, creation ? 1 : 0);
  packet_->SetWord(48, lastAccess ? 1 : 0);
  packet_->SetWord(60, lastWrite ? 1 : 0);
  if (!Exchange()) return 0;
  if (creation) packet_->CopyOut(40, creation, sizeof *creation);
  if (lastAccess) packet_->CopyOut(52, lastAccess, sizeof *lastAccess);
  if (lastWrite) packet_->CopyOut(64, lastWrite, sizeof *lastWrite);
  return static_cast<int>(packet_->Result());
}

// Splits a read into requests of at most kVexilMaxData bytes. Returning 1 with a smaller
// *countRead means that the data ended early; after a 0, *countRead still tells how many bytes
// earlier requests put into the buffer. A count of 0 succeeds without asking the server.
int VexilClient::TReadFile(uint32_t handle, void* buffer, uint32_t count, uint32_t* countRead,
                           VexilOverlapped* overlapped) {
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t total = 0;
  const auto done = [&](int result) {
    if (countRead) *countRead = total;
    return result;
  };
  while (total < count) {
    const uint32_t asked = std::min<uint32_t>(count - total, kVexilMaxData);
    Begin(VexilCommand::kReadFile);
    packet_->SetWord(32, handle);
    packet_->SetWord(36, asked);
    packet_->SetWord(40, 1);
    packet_->SetWord(48, overlapped ? 1 : 0);
    if (overlapped) packet_->CopyIn(52, overlapped, sizeof *overlapped);
    if (!Exchange()) return done(0);
    const uint32_t got = packet_->Word(44);
    // The bytes read lie within what was asked for and within the reply.
    if (got > asked || 72 + static_cast<size_t>(got) > packet_->TotalLength()) return done(0);
    if (packet_->Result() == 0) return done(0);
    packet_->CopyOut(72, out + total, got);
    total += got;
    // A short piece is the end of the data. Without this exit, a read at the end of the file would
    // get 0 bytes again and again.
    if (got < asked) break;
  }
  return done(1);
}

int VexilClient::TRemoveDirectory(const VexilChar* path) {
  Begin(VexilCommand::kRemoveDirectory);
  if (!packet_->SetText(32, View(path)) || !packet_->SetDataLength(TextBytes(View(path))) || !Exchange()) return 0;
  return static_cast<int>(packet_->Result());
}

int VexilClient::TSetFileAttributes(const VexilChar* path, uint32_t attributes) {
  Begin(VexilCommand::kSetFileAttributes);
  packet_->SetWord(32, attributes);
  if (!packet_->SetText(36, View(path)) || !packet_->SetDataLength(TextBytes(View(path))) || !Exchange()) return 0;
  return static_cast<int>(packet_->Result());
}

int VexilClient::TSetFileTime(uint32_t handle, const VexilFileTime* creation, const VexilFileTime* lastAccess,
                              const VexilFileTime* lastWrite) {
  Begin(VexilCommand::kSetFileTime);
  packet_->SetWord(32, handle);
  const auto put = [&](size_t at, const VexilFileTime* time) {
    // A null time is sent as an absent one, so the server can tell it from a time whose value is
    // zero.
    packet_->SetWord(at, time ? 1 : 0);
    if (time) packet_->CopyIn(at + 4, time, sizeof *time);
  };
  put(36, creation);
  put(48, lastAccess);
  put(60, lastWrite);
  return Exchange() ? static_cast<int>(packet_->Result()) : 0;
}

int VexilClient::TSHCreateShortcut(const VexilChar* shortcut, const VexilChar* target) {
  Begin(VexilCommand::kCreateShortcut);
  const std::u16string_view name = View(shortcut), to = View(target);
  packet_->SetWord(32, 0);
  // The length of the first text, with its terminator, tells where the second begins. For "a.lnk"
  // it is 6, and the target starts at byte 40 + 12 = 52.
  packet_->SetWord(36, static_cast<uint32_t>(name.size() + 1));
  if (!packet_->SetText(40, name) || !packet_->SetText(40 + TextBytes(name), to) ||
      !packet_->SetDataLength(TextBytes(name) + TextBytes(to)) || !Exchange())
    return 0;
  return static_cast<int>(packet_->Result());
}

// Splits the data like TReadFile(), but goes on until all of it is written or a piece fails.
// *countWritten holds the bytes the server confirmed, also after a failure. A count of 0 succeeds
// without a request.
int VexilClient::TWriteFile(uint32_t handle, const void* data, uint32_t count, uint32_t* countWritten,
                            VexilOverlapped* overlapped) {
  const auto* in = static_cast<const uint8_t*>(data);
  uint32_t total = 0;
  const auto done = [&](int result) {
    if (countWritten) *countWritten = total;
    return result;
  };
  while (total < count) {
    const uint32_t n = std::min<uint32_t>(count - total, kVexilMaxData);
    Begin(VexilCommand::kWriteFile);
    packet_->SetWord(32, handle);
    packet_->SetWord(36, n);
    packet_->SetWord(40, 1);
    packet_->SetWord(48, overlapped ? 1 : 0);
    if (overlapped) packet_->CopyIn(52, overlapped, sizeof *overlapped);
    packet_->CopyIn(72, in + total, n);
    packet_->SetDataLength(n);
    if (!Exchange() || packet_->Result() == 0) return done(0);
    const uint32_t written = packet_->Word(44);
    // A chunk that wrote nothing would be sent again and again; one that wrote more than it carried is no
    // answer to it.
    if (written == 0 || written > n) return done(0);
    // The server may take less than a whole piece. If it wrote 600 of 1000 bytes, the next request
    // starts at byte 600 of the data.
    total += written;
  }
  return done(1);
}

int VexilClient::TGetPlatform() {
  Begin(VexilCommand::kGetPlatform);
  return Exchange() ? static_cast<int>(packet_->Result()) : 0;
}

// The registry commands return the server's result code, where 0 is success.
// kVexilClientExchangeFailed and kVexilClientBadArgument are this client's own codes, for a
// missing or malformed reply and for arguments that cannot be sent.
int32_t VexilClient::TRegCloseKey(uint32_t key) {
  Begin(VexilCommand::kRegCloseKey);
  packet_->SetWord(32, key);
  return Exchange() ? static_cast<int32_t>(packet_->Result()) : kVexilClientExchangeFailed;
}

int32_t VexilClient::TRegCreateKeyEx(uint32_t key, const VexilChar* subKey, uint32_t reserved,
                                     const VexilChar* keyClass, uint32_t options, uint32_t access,
                                     const VexilSecurityAttributes* security, uint32_t* newKey,
                                     uint32_t* disposition) {
  Begin(VexilCommand::kRegCreateKeyEx);
  const std::u16string_view sub = View(subKey), cls = View(keyClass);
  packet_->SetWord(32, key);
  packet_->SetWord(36, 0);
  packet_->SetWord(40, reserved);
  packet_->SetWord(44, keyClass ? 1 : 0);
  packet_->SetWord(48, static_cast<uint32_t>(sub.size() + 1));
  packet_->SetWord(52, options);
  packet_->SetWord(56, access);
  PutSecurity(*packet_, 60, security);
  packet_->SetWord(76, newKey ? 1 : 0);
  packet_->SetWord(84, disposition ? 1 : 0);
  // The class text follows the sub-key directly, so its place depends on the sub-key's length:
  // after "Run" it starts at byte 92 + 8 = 100. An empty class still sends its terminator, while a
  // null one adds nothing.
  size_t bytes = TextBytes(sub);
  if (!packet_->SetText(92, sub)) return kVexilClientBadArgument;
  if (keyClass) {
    if (!packet_->SetText(92 + bytes, cls)) return kVexilClientBadArgument;
    bytes += TextBytes(cls);
  }
  if (!packet_->SetDataLength(bytes)) return kVexilClientBadArgument;
  if (!Exchange()) return kVexilClientExchangeFailed;
  // Filled in before the result is judged, so these values mean something only when the return
  // value is 0.
  if (newKey) *newKey = packet_->Word(80);
  if (disposition) *disposition = packet_->Word(88);
  return static_cast<int32_t>(packet_->Result());
}

int32_t VexilClient::TRegDeleteKey(uint32_t key, const VexilChar* subKey) {
  Begin(VexilCommand::kRegDeleteKey);
  packet_->SetWord(32, key);
  // No data length is set for this command, so the text has to end within the fixed part of the
  // packet.
  if (!packet_->SetText(36, View(subKey), kVexilFixedSize)) return kVexilClientBadArgument;
  return Exchange() ? static_cast<int32_t>(packet_->Result()) : kVexilClientExchangeFailed;
}

int32_t VexilClient::TRegDeleteValue(uint32_t key, const VexilChar* name) {
  Begin(VexilCommand::kRegDeleteValue);
  packet_->SetWord(32, key);
  // Separates a null name from an empty one, since both are written as the same empty text.
  packet_->SetWord(36, name ? 1 : 0);
  if (!packet_->SetText(40, View(name), kVexilFixedSize)) return kVexilClientBadArgument;
  return Exchange() ? static_cast<int32_t>(packet_->Result()) : kVexilClientExchangeFailed;
}

int32_t VexilClient::TRegEnumKeyEx(uint32_t key, uint32_t index, VexilChar* name, uint32_t* nameSize, uint32_t*,
                                   VexilChar* keyClass, uint32_t* classSize, VexilFileTime* lastWrite) {
  Begin(VexilCommand::kRegEnumKeyEx);
  packet_->SetWord(32, key);
  packet_->SetWord(36, index);
  packet_->SetWord(40, name ? 1 : 0);
  packet_->SetWord(48, nameSize ? *nameSize : 0);
  packet_->SetWord(56, keyClass ? 1 : 0);
  packet_->SetWord(64, classSize ? *classSize : 0);
  if (!Exchange()) return kVexilClientExchangeFailed;
  const auto result = static_cast<int32_t>(packet_->Result());
  // Any other result, such as the one that ends an enumeration, leaves the caller's buffers and
  // sizes as they were.
  if (result != 0) return result;
  size_t nameLength = 0, classLength = 0;
  if (!CopyReplyText(*packet_, 76, name, nameSize ? *nameSize : 0, &nameLength)) return kVexilClientExchangeFailed;
  // The class is found by the full length of the name in the reply, not by what fitted the
  // caller's buffer. After the name "Run" it starts at byte 76 + 8 = 84.
  if (keyClass && !CopyReplyText(*packet_, 76 + 2 * (nameLength + 1), keyClass, classSize ? *classSize : 0,
                                 &classLength))
    return kVexilClientExchangeFailed;
  // The sizes are overwritten only now, because until here they held the capacities of the
  // caller's buffers.
  if (nameSize) *nameSize = packet_->Word(48);
  if (classSize) *classSize = packet_->Word(64);
  if (lastWrite) packet_->CopyOut(68, lastWrite, sizeof *lastWrite);
  return result;
}

int32_t VexilClient::TRegEnumValue(uint32_t key, uint32_t index, VexilChar* name, uint32_t* nameSize, uint32_t*,
                                   uint32_t* type, uint8_t* data, uint32_t* dataSize) {
  Begin(VexilCommand::kRegEnumValue);
  packet_->SetWord(32, key);
  packet_->SetWord(36, index);
  packet_->SetWord(48, nameSize ? *nameSize : 0);
  // A capacity of 0 is announced unless the caller gives both a buffer and its size.
  packet_->SetWord(68, data && dataSize ? *dataSize : 0);
  if (!Exchange()) return kVexilClientExchangeFailed;
  const auto result = static_cast<int32_t>(packet_->Result());
  if (result != 0) return result;
  const uint32_t size = packet_->Word(68), nameAt = packet_->Word(44);
  const size_t end = packet_->TotalLength();
  // The value's data starts at byte 72 and its name `nameAt` bytes after that. Data may end
  // exactly where the reply ends, but the name must begin before that point. The first test keeps
  // the copy below within the caller's buffer.
  if ((data && dataSize && size > *dataSize) || 72 + static_cast<size_t>(size) > end ||
      72 + static_cast<size_t>(nameAt) >= end)
    return kVexilClientExchangeFailed;
  size_t nameLength = 0;
  if (!CopyReplyText(*packet_, 72 + nameAt, name, nameSize ? *nameSize : 0, &nameLength))
    return kVexilClientExchangeFailed;
  if (data && dataSize) packet_->CopyOut(72, data, size);
  if (nameSize) *nameSize = packet_->Word(48);
  if (type) *type = packet_->Word(56);
  if (dataSize) *dataSize = size;
  return result;
}

int32_t VexilClient::TRegOpenKeyEx(uint32_t key, const VexilChar* subKey, uint32_t options, uint32_t* opened) {
  // Cleared first, so a caller that overlooks a failure does not go on with an old key.
  if (opened) *opened = 0;
  Begin(VexilCommand::kRegOpenKeyEx);
  packet_->SetWord(32, key);
  packet_->SetWord(36, 1);
  packet_->SetWord(40, options);
  packet_->SetWord(44, kKeyAllAccess);
  // A sub-key cut short would open another key: one that does not fit is refused.
  if (!packet_->SetText(56, View(subKey), 56 + kSubKeyLimit)) return kVexilClientBadArgument;
  if (!Exchange()) return kVexilClientExchangeFailed;
  if (opened) *opened = packet_->Word(52);
  return static_cast<int32_t>(packet_->Result());
}

int32_t VexilClient::TRegQueryInfoKey(uint32_t key, VexilChar* keyClass, uint32_t* classSize, uint32_t*,
                                      uint32_t* subKeys, uint32_t* longestSubKey, uint32_t* longestClass,
                                      uint32_t* values, uint32_t* longestValueName, uint32_t* longestValueData,
                                      uint32_t* securityDescriptorSize, VexilFileTime* lastWrite) {
  Begin(VexilCommand::kRegQueryInfoKey);
  packet_->SetWord(32, key);
  packet_->SetWord(40, keyClass && classSize ? *classSize : 0);
  if (!Exchange()) return kVexilClientExchangeFailed;
  const auto result = static_cast<int32_t>(packet_->Result());
  if (result != 0) return result;
  // This must precede the copying of the numbers: *classSize is the buffer's capacity here and is
  // replaced by the reply's value below.
  if (keyClass && classSize) {
    size_t length = 0;
    if (!CopyReplyText(*packet_, 84, keyClass, *classSize, &length)) return kVexilClientExchangeFailed;
  }
  const auto out = [&](uint32_t* to, size_t at) {
    if (to) *to = packet_->Word(at);
  };
  out(classSize, 40);
  out(subKeys, 48);
  out(longestSubKey, 52);
  out(longestClass, 56);
  out(values, 60);
  out(longestValueName, 64);
  out(longestValueData, 68);
  out(securityDescriptorSize, 72);
  if (lastWrite) packet_->CopyOut(76, lastWrite, sizeof *lastWrite);
  return result;
}

int32_t VexilClient::TRegQueryValueEx(uint32_t key, const VexilChar* name, uint32_t* reserved, uint32_t* type,
                                      uint8_t* data, uint32_t* dataSize) {
  Begin(VexilCommand::kRegQueryValueEx);
  const std::u16string_view n = View(name);
  // A name cut short would read another value: one that does not fit is refused.
  if (2 * n.size() > kQueryLimit) return kVexilClientBadArgument;
  // A buffer of 1000 bytes is announced as 784, the most this command carries. Later checks
  // compare with this smaller number, not with *dataSize.
  const uint32_t sent = static_cast<uint32_t>(std::min<size_t>(dataSize ? *dataSize : 0, kQueryLimit));
  packet_->SetWord(32, key);
  packet_->SetWord(36, 1);
  packet_->SetWord(40, reserved ? *reserved : 0);
  packet_->SetWord(44, 0);
  packet_->SetWord(48, sent);
  // Name and data share the bytes from 52 on: the request carries the name there and the reply the
  // data.
  packet_->CopyIn(52, n.data(), 2 * n.size());
  if (!Exchange()) return kVexilClientExchangeFailed;
  const auto result = static_cast<int32_t>(packet_->Result());
  // The value is larger than announced. Only the size is passed on; data and type stay untouched.
  if (result == kRegistryMoreData) {
    if (dataSize) *dataSize = packet_->Word(48);
    return result;
  }
  if (result != 0) return result;
  const uint32_t size = packet_->Word(48);
  // `sent` is at most *dataSize, so data that passes this test fits the caller's buffer. Without a
  // dataSize, only an empty value passes.
  if (size > sent || 52 + static_cast<size_t>(size) > packet_->TotalLength()) return kVexilClientExchangeFailed;
  if (data) packet_->CopyOut(52, data, size);
  if (dataSize) *dataSize = size;
  if (reserved) *reserved = packet_->Word(40);
  if (type) *type = packet_->Word(44);
  return 0;
}

// `units` counts 16-bit units, not bytes. The data follows the name without a terminator between
// them: with the name "Path" and 3 units it runs from byte 68 to 74.
int32_t VexilClient::TRegSetValueEx(uint32_t key, const VexilChar* name, uint32_t reserved, uint32_t type,
                                    const uint16_t* data, uint32_t units) {
  Begin(VexilCommand::kRegSetValueEx);
  const std::u16string_view n = View(name);
  // Name and data are not counted in the data length: they must end within the fixed part.
  if (60 + 2 * (n.size() + static_cast<size_t>(units)) > kVexilFixedSize || (units && !data))
    return kVexilClientBadArgument;
  packet_->SetWord(32, key);
  packet_->SetWord(36, 1);
  packet_->SetWord(40, 0);
  packet_->SetWord(44, reserved);
  packet_->SetWord(48, type);
  packet_->SetWord(52, static_cast<uint32_t>(n.size()));
  packet_->SetWord(56, units);
  packet_->CopyIn(60, n.data(), 2 * n.size());
  packet_->CopyIn(60 + 2 * n.size(), data, 2 * static_cast<size_t>(units));
  return Exchange() ? static_cast<int32_t>(packet_->Result()) : kVexilClientExchangeFailed;
}

// Asks the server anew and does not change serverVersion_, which the version checks use.
int VexilClient::TGetVersion() {
  Begin(VexilCommand::kGetVersion);
  return Exchange() ? static_cast<int>(packet_->Result()) : -1;
}

int VexilClient::TFindClose(uint32_t handle) {
  Begin(VexilCommand::kFindClose);
  packet_->SetWord(32, handle);
  return Exchange() ? static_cast<int>(packet_->Result()) : 0;
}

static void CopyFindData(const VexilPacket& p, size_t at, VexilFindEntry* entry) {
  if (!entry) return;
  // The first 36 bytes are taken as they stand. The name is read separately, and its whole field
  // is zeroed before the copy, so nothing of an earlier, longer name remains when a caller reuses
  // the entry.
  p.CopyOut(at, entry, 36);
  const remote::VexilFindData found = remote::ReadFindData(p, at);
  std::fill(std::begin(entry->fileName), std::end(entry->fileName), 0);
  std::copy(found.name.begin(), found.name.end(), entry->fileName);
}

uint32_t VexilClient::TFindFirstFile(const VexilChar* pattern, VexilFindEntry* entry) {
  Begin(VexilCommand::kFindFirstFile);
  // The pattern lies behind the bytes from 32 on, where the reply puts the entry found.
  if (!packet_->SetText(588, View(pattern)) || !packet_->SetDataLength(TextBytes(View(pattern))) || !Exchange())
    return kFailedHandle;
  CopyFindData(*packet_, 32, entry);
  return packet_->Result();
}

int VexilClient::TFindNextFile(uint32_t handle, VexilFindEntry* entry) {
  Begin(VexilCommand::kFindNextFile);
  packet_->SetWord(32, handle);
  if (!Exchange()) return 0;
  // One word further on than in TFindFirstFile(), because the handle takes the bytes at 32.
  CopyFindData(*packet_, 36, entry);
  return static_cast<int>(packet_->Result());
}

int VexilClient::TSHDeleteShortcut(const VexilChar* shortcut) {
  Begin(VexilCommand::kDeleteShortcut);
  if (!packet_->SetText(32, View(shortcut)) || !packet_->SetDataLength(TextBytes(View(shortcut))) || !Exchange())
    return 0;
  return static_cast<int>(packet_->Result());
}

int VexilClient::TGetStorageFreeSpace(const VexilChar* path, uint64_t* freeToCaller, uint64_t* totalBytes,
                                      uint64_t* totalFree) {
  Begin(VexilCommand::kGetStorageFreeSpace);
  if (!packet_->SetText(56, View(path)) || !packet_->SetDataLength(TextBytes(View(path))) || !Exchange()) return 0;
  // The reply's three 64-bit numbers fill bytes 32 to 56, which is why the path in the request
  // starts at 56.
  if (freeToCaller) *freeToCaller = packet_->Word64(32);
  if (totalBytes) *totalBytes = packet_->Word64(40);
  if (totalFree) *totalFree = packet_->Word64(48);
  return static_cast<int>(packet_->Result());
}

int VexilClient::TGetRemoteWindowsDirectory(const VexilChar** folder) {
  Begin(VexilCommand::kGetWindowsDirectory);
  // For this command a result of 0 is the server's success, which is turned into a return value of
  // 1.
  if (!Exchange() || packet_->Result() != 0) return 0;
  // The text must end within the reply before it is handed out.
  if (!packet_->Text(32, kVexilPacketSize / 2, packet_->TotalLength())) return 0;
  // The caller gets a pointer into packet_, not a copy: it must not be freed, and the next command
  // on this client overwrites its text.
  if (folder) *folder = reinterpret_cast<const VexilChar*>(packet_->Bytes() + 32);
  return 1;
}

int VexilClient::TIsProcessRunning(uint32_t processId) {
  // Process id 0 is answered as not running without asking the server.
  if (processId == 0) return 0;
  Begin(VexilCommand::kIsProcessRunning);
  packet_->SetWord(32, processId);
  return Exchange() ? static_cast<int>(packet_->Result()) : 0;
}

int VexilClient::TGetFileVersion(const VexilChar* path, VexilFixedFileInfo* info) {
  Begin(VexilCommand::kGetFileVersion);
  // The version block in the reply starts at 32, and the path in the request is placed behind it
  // at 84.
  if (!packet_->SetText(84, View(path)) || !packet_->SetDataLength(TextBytes(View(path))) || !Exchange()) return 0;
  if (info) packet_->CopyOut(32, info, sizeof *info);
  return static_cast<int>(packet_->Result());
}

int VexilClient::TGetOSVersion() {
  if (!Allowed(304)) return -1;
  Begin(VexilCommand::kGetOSVersion);
  return Exchange() ? static_cast<int>(packet_->Result()) : -1;
}

int VexilClient::TRemoveProcess(const VexilChar* executable) {
  if (!Allowed(304)) return 0;
  Begin(VexilCommand::kRemoveProcess);
  if (!packet_->SetText(28, View(executable), kVexilFixedSize)) return 0;
  // 1 means that the exchange worked. The result word of the reply is not looked at.
  return Exchange() ? 1 : 0;
}

int VexilClient::TIsVantorDevelopmentExist() {
  if (!Allowed(305)) return 0;
  Begin(VexilCommand::kIsDevelopmentInstalled);
  // A result of 0 means yes here, so it is turned into 1; a failed exchange and any other result
  // both give 0.
  return Exchange() && packet_->Result() == 0 ? 1 : 0;
}

int VexilClient::TIsSecurityEnabled(const VexilChar** securityName) {
  if (!Allowed(307)) return 0;
  Begin(VexilCommand::kIsSecurityEnabled);
  if (!Exchange()) return 0;
  if (!packet_->Text(32, kVexilPacketSize / 2, packet_->TotalLength())) return 0;
  // Points into packet_ as in TGetRemoteWindowsDirectory(), so copy the name before the next
  // command. It is set whatever the result says.
  if (securityName) *securityName = reinterpret_cast<const VexilChar*>(packet_->Bytes() + 32);
  return static_cast<int>(packet_->Result());
}

// Works in two requests: the first stores a new password verifier, the second the two texts. The
// second is sent only after the first succeeded, so a 0 can also mean that the password has
// changed but the texts have not.
int VexilClient::TUpdateSecurity(const VexilChar* textA, const VexilChar* textB, const VexilChar* password) {
  if (!Allowed(307)) return 0;
  // Text A must end before text B starts; both must end within the fixed part.
  if (View(textA).size() > 9 || 52 + TextBytes(View(textB)) > kVexilFixedSize) return 0;
  std::string secret = NarrowPassword(password);
  // The packet carries the user name, verifier and salt made here, not the password, whose
  // narrowed copy is wiped at once.
  auto texts = remote::MakeVerifierTexts(kUser, secret);
  Wipe(secret);
  if (!texts) return 0;
  Begin(VexilCommand::kUpdateVerifier);
  remote::WriteTextSlot(*packet_, 32, texts->user);
  remote::WriteTextSlot(*packet_, 234, texts->verifier);
  remote::WriteTextSlot(*packet_, 436, texts->salt);
  Wipe(texts->verifier);
  Wipe(texts->salt);
  const bool stored = Exchange() && packet_->Result() != 0;
  if (!stored) return 0;
  Begin(VexilCommand::kUpdateSecurityName);
  // The results need no test, because both lengths were checked before the first request.
  packet_->SetText(32, View(textA), 52);
  packet_->SetText(52, View(textB), kVexilFixedSize);
  return Exchange() ? static_cast<int>(packet_->Result()) : 0;
}

// Logs in with SRP in two rounds, so the password itself is not sent. The first round trades the
// opening values and brings the salt; the second sends the client's proof and checks the one the
// server returns. Both must belong to the same `srp` object, which carries the state between them.
int VexilClient::TValidateUserDetails(const VexilChar* password) {
  if (!Allowed(307)) return 0;
  std::string secret = NarrowPassword(password);
  remote::VexilSrpClient srp(kUser, secret);
  Wipe(secret);
  const std::optional<std::string> a = srp.Start();
  if (!a) return 0;
  Begin(VexilCommand::kAuthExchangeKeys);
  remote::WriteTextSlot(*packet_, 32, kUser);
  remote::WriteTextSlot(*packet_, 234, *a);
  if (!Exchange() || packet_->Result() == 0) return 0;
  const std::string salt = remote::ReadTextSlot(*packet_, 436), b = remote::ReadTextSlot(*packet_, 638);
  std::optional<std::string> proof = srp.Respond(salt, b);
  if (!proof) return 0;
  Begin(VexilCommand::kAuthVerifyProof);
  remote::WriteTextSlot(*packet_, 32, *proof);
  Wipe(*proof);
  // Accepting the client's proof is not enough: the server's answer must pass Verify() too, which
  // shows that it knows the verifier for this password.
  const bool accepted = Exchange() && packet_->Result() != 0 && srp.Verify(remote::ReadTextSlot(*packet_, 234));
  // Clears the log-in values out of the packet, which would otherwise stay there until the next
  // command.
  packet_->Reset();
  return accepted ? 1 : 0;
}

// Running out of memory is reported as null, because callers of a C interface cannot be expected
// to catch an exception.
extern "C" VexilClient* VexilClientConstructor(int httpMode) {
  try {
    return new VexilClient(httpMode);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Closes the connection through the destructor and frees the client. Null is allowed, so a failed
// construction can be passed on here.
extern "C" void VexilClientDestructor(VexilClient* client) { delete client; }
