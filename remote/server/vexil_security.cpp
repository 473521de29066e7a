/*
 * Answers the commands 40 to 45 from three pieces of state: two files in the panel's folder, a
 * process-wide verifier table under one lock, and the pending log-in in each connection's session.
 * HandleVexilSecurityCommand passes the packet to a handler, which reads its texts there and
 * writes the reply into the same packet. A log-in takes two commands: ExchangeKeys finds the
 * record and stores the expected proofs and their answers in the session, and VerifyProof uses
 * them up. LoadVexilVerifiers has to run before a log-in can use the verifier kept on disk.
 */
#include "remote/server/vexil_security.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string_view>

#include <openssl/crypto.h>

#include "platform/fs/file.h"
#include "platform/fs/panel_path.h"
#include "remote/server/vexil_vnc.h"
#include "remote/shared/vexil_srp.h"

namespace remote {

// A pending log-in: what step 2 compares and answers. Zeroed when it ends.
struct VexilLogin {
  // While this is false the digests are all zero, so step 2 must ask it first: otherwise a proof
  // of 40 zeros would match.
  bool keyed = false;        // a key was made (A was usable)
  VexilDigest fullProof{};   // M1
  VexilDigest shortProof{};  // SHA-1(B, K)
  VexilDigest fullAnswer{};  // SHA-1(A, M1, K)
  VexilDigest shortAnswer{}; // SHA-1(A, K)
  ~VexilLogin() {
    OPENSSL_cleanse(fullProof.data(), fullProof.size());
    OPENSSL_cleanse(shortProof.data(), shortProof.size());
    OPENSSL_cleanse(fullAnswer.data(), fullAnswer.size());
    OPENSSL_cleanse(shortAnswer.data(), shortAnswer.size());
  }
};

namespace {

// Slots of the password commands.
constexpr size_t kSlot1 = 32, kSlot2 = 234, kSlot3 = 436, kSlot4 = 638;
constexpr size_t kTextA = 32, kTextB = 52;
// 120 bytes are 60 characters, text A and the bar included: with "a|b|" in front, 56 remain for
// the name.
constexpr size_t kNameBytes = 120;  // of the security file, read for the name

struct Record {
  std::string user, verifier, salt;
};

// Held just for access to the table; neither file access nor the arithmetic of a log-in runs under
// it, because Lookup hands out a copy.
std::mutex tableLock;
std::array<std::optional<Record>, kVexilVerifierSlots> table;

// The record of the last slot that names `user`.
std::optional<Record> Lookup(const std::string& user) {
  std::lock_guard<std::mutex> hold(tableLock);
  for (size_t i = table.size(); i-- > 0;) {
    if (table[i] && table[i]->user == user) return table[i];
  }
  return std::nullopt;
}

bool FitsRecord(const std::string& user, const std::string& verifier, const std::string& salt) {
  if (user.size() > kVexilMaxUserName) return false;
  // With at most 193 bytes in all, each text is shorter than its 198-byte field in the file, so
  // SetVerifier can copy without further checks and a zero byte follows each text. "username" with
  // 190 and 4 characters makes 202 and is refused.
  if (user.size() + verifier.size() + salt.size() > kVexilRecordLimit) return false;
  // A comma would end a field early.
  return user.find(',') == std::string::npos && verifier.find(',') == std::string::npos &&
         salt.find(',') == std::string::npos;
}

// `count` random digits of the radix-64 alphabet.
std::string Filler(size_t count) {
  std::array<uint8_t, 32> random{};
  // `count` must not pass 32, the size of the array; the callers ask for 14 and 20. Without random
  // bytes the filler becomes the alphabet's first digit repeated.
  if (!VexilRandomBytes(random.data(), count)) random.fill(0);
  std::string out;
  for (size_t i = 0; i < count; ++i) out.push_back(kVexilRadix64Digits[random[i] & 63]);
  return out;
}

// A reply slot's text. B may fill all 198 bytes (k*v is added unreduced, so B can have 1184 bits): then
// it has no terminator in its slot, and the reader stops at the slot's end.
void WriteReplySlot(VexilPacket& packet, size_t offset, std::string_view text) {
  if (text.size() < kVexilTextSlotText) return WriteTextSlot(packet, offset, text);
  text = text.substr(0, kVexilTextSlotText);
  // The length goes low byte first: 198 characters give the head 1, 0, 0xC6, 0.
  const uint8_t head[4] = {1, 0, static_cast<uint8_t>(text.size() & 0xFF), static_cast<uint8_t>(text.size() >> 8)};
  packet.CopyIn(offset, head, sizeof head);
  packet.CopyIn(offset + 4, text.data(), text.size());
}

std::filesystem::path Host(std::u16string_view panelPath) { return platform::resolvePanelPath(panelPath); }

// Reads up to `size` bytes of the file at the panel path; how many, or nothing when it cannot be opened.
std::optional<size_t> ReadStart(std::u16string_view panelPath, uint8_t* out, size_t size) {
  const auto file = Host(panelPath);
  const int fd = file.empty() ? -1 : ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, out + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return got;
}

// The 8-bit text of `field` bytes at `at`, up to its first 0.
std::string Field(const std::array<uint8_t, kVexilSecdataSize>& bytes, size_t at) {
  const auto* begin = reinterpret_cast<const char*>(bytes.data() + at);
  return std::string(begin, strnlen(begin, kVexilSecdataField));
}

void SecurityState(VexilPacket& packet, bool compare) {
  const std::optional<std::u16string> name = ReadVexilSecurityName();
  uint32_t result = 0;
  if (compare) {
    const auto asked = packet.Text(kSlot1, kVexilFixedSize, kVexilFixedSize);
    // The name must begin with the text asked for, case included: "Adm" fits "Admin", "Admins"
    // does not. An empty text would fit every name, so it is refused.
    result = asked && !asked->empty() && name && name->size() >= asked->size() &&
             name->compare(0, asked->size(), *asked) == 0;
  } else if (name) {
    packet.SetText(kSlot1, *name, kVexilFixedSize);
    // A file without a bar yields an empty name and answers 0 here, like a missing file.
    result = !name->empty();
  }
  packet.SetStatus(0);
  packet.SetResult(result);
}

bool WriteSecurityFile(const std::filesystem::path& file, std::u16string_view a, std::u16string_view b);

uint32_t SetSecurityName(VexilPacket& packet) {
  // Text A must end before text B begins.
  const auto a = packet.Text(kTextA, (kTextB - kTextA) / 2 - 1, kTextB);
  const auto b = packet.Text(kTextB, kVexilFixedSize, kVexilFixedSize);
  if (!a || !b || !EnsureWindowsFolder()) return 0;
  const auto file = Host(kVexilSecurityFile);
  if (file.empty()) return 0;
  if (b->empty()) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    if (ec) return 0;
  } else if (!WriteSecurityFile(file, *a, *b)) {
    return 0;
  }
  // Reached only once the file is written or removed. The first two characters of A are left out;
  // the minimum keeps substr from throwing when A is shorter.
  SetUpVncServer(std::u16string_view(*a).substr(std::min<size_t>(2, a->size())));
  return 1;
}

bool WriteSecurityFile(const std::filesystem::path& file, std::u16string_view a, std::u16string_view b) {
  // A may hold bars itself, since the reader looks for the last one. "xy" and "Admin" become
  // "xy|Admin", 16 bytes.
  std::u16string text = std::u16string(a) + u"|" + std::u16string(b);
  std::vector<uint8_t> bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  const bool written = WriteOwnerOnlyFile(file, bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  OPENSSL_cleanse(text.data(), text.size() * sizeof(char16_t));
  return written;
}

uint32_t SetVerifier(VexilPacket& packet) {
  Record record{ReadTextSlot(packet, kSlot1), ReadTextSlot(packet, kSlot2), ReadTextSlot(packet, kSlot3)};
  if (!FitsRecord(record.user, record.verifier, record.salt)) return 0;
  {
    std::lock_guard<std::mutex> hold(tableLock);
    table[0] = record;
  }
  if (!EnsureWindowsFolder()) return 0;
  std::array<uint8_t, kVexilSecdataSize> bytes{};
  std::copy(record.user.begin(), record.user.end(), bytes.begin());
  std::copy(record.verifier.begin(), record.verifier.end(), bytes.begin() + kVexilSecdataField);
  std::copy(record.salt.begin(), record.salt.end(), bytes.begin() + 2 * kVexilSecdataField);
  const auto file = Host(kVexilVerifierFile);
  const bool written = !file.empty() && WriteOwnerOnlyFile(file, bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return written;
}

// Step 1: the salt and B for a known user, and the pending log-in of this connection.
uint32_t ExchangeKeys(VexilPacket& packet, VexilSession& session) {
  // Dropped before anything can fail, so a step 1 that is refused leaves no older log-in for step
  // 2.
  session.login.reset();
  const std::string user = ReadTextSlot(packet, kSlot1);
  const std::optional<Record> record =
      user.size() <= kVexilMaxUserName ? Lookup(user) : std::optional<Record>();
  std::optional<VexilBigNumber> b = record ? SrpSecretExponent() : std::nullopt;
  if (!record || !b) {
    WriteTextSlot(packet, kSlot3, Filler(14));
    WriteTextSlot(packet, kSlot4, Filler(20));
    return 0;
  }
  const VexilSrpGroup& group = VexilSrpGroup::Standard();
  const VexilBytes salt = FromRadix64(record->salt);
  VexilBigNumber v(FromRadix64(record->verifier));
  // B is k*v + (g^b mod N). At most one N is taken off below, so B may stay larger than N; the
  // proofs hash this same number, hence it must go out exactly as it is used here.
  VexilBigNumber bigB = VexilBigNumber::Sum(VexilBigNumber::ModPower(group.g, *b, group.n),
                                      VexilBigNumber::Product(group.kNumber, v));
  if (bigB.Compare(group.n) > 0) bigB = VexilBigNumber::Difference(bigB, group.n);
  WriteTextSlot(packet, kSlot3, ToRadix64(salt));
  WriteReplySlot(packet, kSlot4, ToRadix64(bigB.Bytes()));

  auto login = std::make_shared<VexilLogin>();
  const VexilBigNumber a(FromRadix64(ReadTextSlot(packet, kSlot2)));
  // An A that is 0 modulo N would make S 0 whatever the password. The log-in is still stored and
  // step 1 still answers 1, but there is no key.
  if (!VexilBigNumber::Mod(a, group.n).IsZero()) {
    const VexilBigNumber u = SrpScrambler(bigB, a);
    VexilBigNumber t = VexilBigNumber::ModProduct(a, VexilBigNumber::ModPower(v, u, group.n), group.n);
    const VexilBigNumber last = VexilBigNumber::Difference(group.n, VexilBigNumber(1));
    // S is t^b, so a t of 0, 1 or N - 1 could give only 0, 1 or N - 1, values that can be guessed
    // without the password.
    if (!t.IsZero() && !t.IsOne() && t.Compare(last) != 0) {
      VexilBigNumber s = VexilBigNumber::ModPower(t, *b, group.n);
      VexilKey key = SrpInterleavedKey(s);
      login->fullProof = VexilSha1()
                             .Add(group.nXorG)
                             .Add(VexilSha1().Add(user).Digest())
                             .Add(salt)
                             .Add(a)
                             .Add(bigB)
                             .Add(key)
                             .Digest();
      login->shortProof = VexilSha1().Add(bigB).Add(key).Digest();
      login->fullAnswer = VexilSha1().Add(a).Add(login->fullProof).Add(key).Digest();
      login->shortAnswer = VexilSha1().Add(a).Add(key).Digest();
      login->keyed = true;
      s.Clear();
      OPENSSL_cleanse(key.data(), key.size());
    }
    t.Clear();
  }
  b->Clear();
  v.Clear();
  session.login = std::move(login);
  return 1;
}

// Step 2: the client's proof against the pending log-in, which ends.
uint32_t VerifyProof(VexilPacket& packet, VexilSession& session) {
  // Taken out of the session before it is judged, so each step 1 allows a single try, right or
  // wrong.
  const std::shared_ptr<VexilLogin> login = std::move(session.login);
  session.login.reset();
  uint32_t result = 0;
  if (login && login->keyed) {
    const auto proof = FromProofHex(ReadTextSlot(packet, kSlot1));
    // Both compared, in constant time, whatever the first gives.
    const bool shortMatch = proof && SameDigest(*proof, login->shortProof);
    const bool fullMatch = proof && SameDigest(*proof, login->fullProof);
    if (shortMatch || fullMatch) {
      // The answer follows the kind of proof: SHA-1(B, K) gets SHA-1(A, K), and M1 gets SHA-1(A,
      // M1, K). With it the client can check that the server has the key too.
      WriteTextSlot(packet, kSlot2, ToProofHex(shortMatch ? login->shortAnswer : login->fullAnswer));
      result = 1;
    }
  }
  if (!result) WriteTextSlot(packet, kSlot2, Filler(20));
  // Set on every call, so a failed attempt also ends an earlier log-in of the connection.
  session.authenticated = result == 1;
  return result;
}

}  // namespace

bool EnsureWindowsFolder() {
  if (platform::createDirectory(u"\\Windows")) return true;
  // 183 means that the folder already exists, which is as good as having made it.
  return platform::lastError() == 183;
}

bool WriteOwnerOnlyFile(const std::filesystem::path& file, std::span<const uint8_t> bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // The mode given to open holds only for a file it creates; an existing file keeps its own, so it
  // is narrowed here before any byte is written.
  bool ok = ::fchmod(fd, 0600) == 0;
  size_t done = 0;
  while (ok && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  // close comes first in the condition, so the descriptor is closed after a failure too, and an
  // error it reports makes the write count as failed.
  return ::close(fd) == 0 && ok;
}

std::optional<std::u16string> ReadVexilSecurityName() {
  std::array<uint8_t, kNameBytes> bytes{};
  const std::optional<size_t> read = ReadStart(kVexilSecurityFile, bytes.data(), bytes.size());
  if (!read) return std::nullopt;
  const size_t got = *read;
  std::u16string text;
  for (size_t i = 0; i + 1 < got; i += 2) text.push_back(static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8));
  OPENSSL_cleanse(bytes.data(), bytes.size());
  const size_t bar = text.rfind(u'|');
  std::u16string name = bar == std::u16string::npos ? std::u16string() : text.substr(bar + 1);
  // A name ends at a 0 character, as text does.
  name.resize(std::find(name.begin(), name.end(), u'\0') - name.begin());
  OPENSSL_cleanse(text.data(), text.size() * sizeof(char16_t));
  return name;
}

void LoadVexilVerifiers() {
  std::array<uint8_t, kVexilSecdataSize> bytes{};
  // A shorter file counts as zero bytes past its end.
  const bool read = ReadStart(kVexilVerifierFile, bytes.data(), bytes.size()).has_value();
  Record record{Field(bytes, 0), Field(bytes, kVexilSecdataField), Field(bytes, 2 * kVexilSecdataField)};
  OPENSSL_cleanse(bytes.data(), bytes.size());
  std::lock_guard<std::mutex> hold(tableLock);
  for (auto& slot : table) slot.reset();
  // Without `read`, a missing file would store a record of three empty texts. A file cut to 203
  // bytes still loads, with the user, five digits of the verifier and no salt.
  if (read && FitsRecord(record.user, record.verifier, record.salt)) table[0] = std::move(record);
}

// For the six commands served here the status is 0 even when the step fails; the result alone, 1
// or 0, tells the outcome.
void HandleVexilSecurityCommand(VexilPacket& packet, VexilSession& session) {
  switch (static_cast<VexilCommand>(packet.Command())) {
    case VexilCommand::kIsSecurityEnabled:
      return SecurityState(packet, false);
    case VexilCommand::kCheckSecurityName:
      return SecurityState(packet, true);
    case VexilCommand::kUpdateSecurityName:
      packet.SetStatus(0);
      packet.SetResult(SetSecurityName(packet));
      return;
    case VexilCommand::kUpdateVerifier:
      packet.SetStatus(0);
      packet.SetResult(SetVerifier(packet));
      return;
    case VexilCommand::kAuthExchangeKeys:
      packet.SetStatus(0);
      packet.SetResult(ExchangeKeys(packet, session));
      return;
    case VexilCommand::kAuthVerifyProof:
      packet.SetStatus(0);
      packet.SetResult(VerifyProof(packet, session));
      return;
    default:
      packet.Reset();
      packet.SetStatus(kVexilNotServed);
      return;
  }
}

}  // namespace remote
