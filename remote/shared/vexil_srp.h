// The password log-in's arithmetic, shared by the server and the client library: SRP-6a over the 1024-bit
// group (N of RFC 5054, g = 2) with SHA-1, and the two text forms its values travel in.
//
// Byte choices both sides must make alike:
//   - numbers are big-endian byte strings without leading zero bytes (the minimal form); a hash of a number
//     is taken of that form, nothing is widened to the length of N;
//   - k = SHA-1(N, g); u = SHA-1(B, A) (B first); x = SHA-1(salt, SHA-1(user, ":", password));
//   - the key K is the 40-byte interleaved hash of S, both halves taken from the end of S backwards;
//   - M1 = SHA-1(SHA-1(N) XOR SHA-1(g), SHA-1(user), salt, A, B, K); M2 = SHA-1(A, M1, K);
//   - B = (g^b mod N) + k*v with the plain product, N subtracted once when the sum exceeds N.
//
// Radix-64 text: digits "0-9A-Za-z./" (0 to 63), most significant first, no leading zero digits and no
// fill (zero is the empty text). Proofs travel as hexadecimal text of 40 lower-case digits; a shorter text
// (a peer that drops leading zero bytes) is read right-aligned.
//
// The back-end is OpenSSL 3. Secrets are cleared when their holders are destroyed or Clear()ed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

typedef struct bignum_st BIGNUM;

namespace remote {

using VexilBytes = std::vector<uint8_t>;
inline constexpr size_t kVexilDigestSize = 20;
using VexilDigest = std::array<uint8_t, kVexilDigestSize>;
using VexilKey = std::array<uint8_t, 2 * kVexilDigestSize>;

// The digits of radix-64 text, 0 to 63.
inline constexpr char kVexilRadix64Digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz./";

// Radix-64 text of the number that `bytes` hold (big-endian).
std::string ToRadix64(std::span<const uint8_t> bytes);
// The minimal bytes of a radix-64 text: leading blanks, tabs and line feeds skipped, read up to the first
// character outside the alphabet.
VexilBytes FromRadix64(std::string_view text);

// The 40 lower-case hexadecimal digits of a proof.
std::string ToProofHex(const VexilDigest& digest);
// A proof from its hexadecimal text: right-aligned in the 20 bytes, an odd first digit a byte of its own,
// a character that is no digit counting as 0. Nothing for a text of more than 40 characters.
std::optional<VexilDigest> FromProofHex(std::string_view text);

// Random bytes of the system's generator; false when it has none to give.
bool VexilRandomBytes(uint8_t* out, size_t size);

// A non-negative big number.
class VexilBigNumber {
 public:
  VexilBigNumber();
  explicit VexilBigNumber(uint32_t value);
  explicit VexilBigNumber(std::span<const uint8_t> bigEndian);
  ~VexilBigNumber();  // clears the digits
  VexilBigNumber(const VexilBigNumber& other);
  VexilBigNumber& operator=(const VexilBigNumber& other);
  VexilBigNumber(VexilBigNumber&& other) noexcept;
  VexilBigNumber& operator=(VexilBigNumber&& other) noexcept;

  // The minimal big-endian form (empty for 0).
  VexilBytes Bytes() const;
  bool IsZero() const;
  bool IsOne() const;
  size_t Bits() const;
  // -1, 0 or 1.
  int Compare(const VexilBigNumber& other) const;
  // Overwrites the digits with zeros; the number is 0 afterwards.
  void Clear();

  static VexilBigNumber Sum(const VexilBigNumber& a, const VexilBigNumber& b);
  // a - b; a must not be smaller than b.
  static VexilBigNumber Difference(const VexilBigNumber& a, const VexilBigNumber& b);
  static VexilBigNumber Product(const VexilBigNumber& a, const VexilBigNumber& b);
  static VexilBigNumber Mod(const VexilBigNumber& a, const VexilBigNumber& m);
  static VexilBigNumber ModProduct(const VexilBigNumber& a, const VexilBigNumber& b, const VexilBigNumber& m);
  // base^exponent mod m, in constant time over the exponent (m odd).
  static VexilBigNumber ModPower(const VexilBigNumber& base, const VexilBigNumber& exponent, const VexilBigNumber& m);

 private:
  BIGNUM* bn_;
};

// SHA-1, fed in pieces.
class VexilSha1 {
 public:
  VexilSha1();
  ~VexilSha1();
  VexilSha1(const VexilSha1& other);
  VexilSha1& operator=(const VexilSha1& other);

  VexilSha1& Add(std::span<const uint8_t> bytes);
  VexilSha1& Add(std::string_view text);
  // A number's minimal form.
  VexilSha1& Add(const VexilBigNumber& number);
  // The digest of what was fed so far (the state goes on).
  VexilDigest Digest() const;

 private:
  void* ctx_;
};

// The group and its derived values.
struct VexilSrpGroup {
  VexilBigNumber n, g;
  VexilDigest k;           // SHA-1(N, g)
  VexilDigest nXorG;       // SHA-1(N) XOR SHA-1(g)
  VexilBigNumber kNumber;
  static const VexilSrpGroup& Standard();
};

// The constant-time equality of two digests.
bool SameDigest(const VexilDigest& a, const VexilDigest& b);

// x = SHA-1(salt, SHA-1(user, ":", password)) as a number.
VexilBigNumber SrpPrivateKey(std::span<const uint8_t> salt, std::string_view user, std::string_view password);
// v = g^x mod N.
VexilBigNumber SrpVerifier(std::span<const uint8_t> salt, std::string_view user, std::string_view password);
// u = SHA-1(B, A) as a number.
VexilBigNumber SrpScrambler(const VexilBigNumber& b, const VexilBigNumber& a);
// The 40-byte interleaved hash of S.
VexilKey SrpInterleavedKey(const VexilBigNumber& s);
// The random exponent of a side: 32 random bytes (at most as many as N has); 1024 added when it is not
// above the bit length of N. Nothing when the generator fails.
std::optional<VexilBigNumber> SrpSecretExponent();
// A fresh salt: 10 random bytes, not all zero, the first one 255 where it was 0.
std::optional<VexilBytes> SrpSalt();

// A verifier record's three texts for the user and password (a fresh salt).
struct VexilVerifierTexts {
  std::string user, verifier, salt;
};
std::optional<VexilVerifierTexts> MakeVerifierTexts(std::string_view user, std::string_view password);

// The client's side of one log-in.
class VexilSrpClient {
 public:
  VexilSrpClient(std::string user, std::string password);
  ~VexilSrpClient();
  VexilSrpClient(const VexilSrpClient&) = delete;
  VexilSrpClient& operator=(const VexilSrpClient&) = delete;

  // A = g^a mod N in radix-64 (for the slot of the first step); nothing when the generator fails.
  std::optional<std::string> Start();
  // From the first step's salt and B: the proof M1 in hexadecimal text; nothing when B is 0 (mod N) or
  // u is 0 (the log-in is refused on this side).
  std::optional<std::string> Respond(std::string_view saltText, std::string_view bText);
  // Whether the server's proof (hexadecimal text) is SHA-1(A, M1, K).
  bool Verify(std::string_view serverProof) const;

  const VexilKey& Key() const { return key_; }
  const VexilDigest& ClientProof() const { return m1_; }

 private:
  std::string user_, password_;
  VexilBigNumber a_, bigA_;
  VexilKey key_{};
  VexilDigest m1_{}, m2_{};
};

}  // namespace remote
