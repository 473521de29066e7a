/*
 * Carries out SRP-6a log-in arithmetic on top of two owning wrappers, one round an OpenSSL BIGNUM
 * and one round a SHA-1 context, which turn library failures into std::bad_alloc. A record is made
 * once from user, password and fresh salt; a log-in then runs Start(), Respond() and Verify() in
 * that order on one VexilSrpClient, since each step reads what the earlier one stored. Incoming
 * text is decoded to minimal bytes, becomes numbers, passes through the hashes and modular powers,
 * and leaves as text again. The group constants are built on first use and shared, while the
 * arithmetic's scratch context belongs to the thread.
 */
#include "remote/shared/vexil_srp.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <new>
#include <utility>

namespace remote {
namespace {

// The ranges must mirror the order of kVexilRadix64Digits, or decoding no longer undoes encoding.
// The -1 is what ends the digits in FromRadix64().
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 36;
  if (c == '.') return 62;
  if (c == '/') return 63;
  return -1;
}

// A character that is no digit gives 0 instead of an error, so FromProofHex() refuses a text for
// its length alone.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

BIGNUM* NewNumber() {
  BIGNUM* bn = BN_new();
  if (!bn) throw std::bad_alloc();
  return bn;
}

// Takes a library result of 0 as failure. The exception is std::bad_alloc even when memory is not
// the cause, for instance a modulus of 0 in Mod().
void Check(int ok) {
  if (!ok) throw std::bad_alloc();
}

// One context per thread for the arithmetic's temporaries.
BN_CTX* Context() {
  // The destructor frees the context when its thread ends.
  struct Holder {
    BN_CTX* ctx = BN_CTX_secure_new();
    ~Holder() { BN_CTX_free(ctx); }
  };
  thread_local Holder holder;
  if (!holder.ctx) throw std::bad_alloc();
  return holder.ctx;
}

// The 1024-bit prime of RFC 5054, appendix A.
constexpr char kGroupPrime[] =
    "EEAF0AB9ADB38DD69C33F80AFA8FC5E86072618775FF3C0B9EA2314C9C256576D674DF7496EA81D3383B4813D692C6E0"
    "E0D5D8E250B98BE48E495C1D6089DAD15DC7D7B46154D6B6CE8EF4AD69B15D4982559B297BCF1885C529F566660E57EC"
    "68EDBC3C05726CC02FD4CBF4976EAA9AFD5138FE8376435B9FC61D2FC0EB06E3";

VexilBigNumber FromDigest(const VexilDigest& d) { return VexilBigNumber(std::span<const uint8_t>(d)); }

}  // namespace

// Bytes 12 34 56 give the digit values 22, 17, 35 and 4 from the low end, collected as "MHZ4" and
// turned round to "4ZHM". At most 4 bits wait in acc when a byte arrives, so it holds no more than
// 12.
std::string ToRadix64(std::span<const uint8_t> bytes) {
  // Six bits at a time from the least significant end.
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = bytes.size(); i-- > 0;) {
    acc |= static_cast<uint32_t>(bytes[i]) << bits;
    bits += 8;
    while (bits >= 6) {
      out.push_back(kVexilRadix64Digits[acc & 63]);
      acc >>= 6;
      bits -= 6;
    }
  }
  // The 2 or 4 bits left over form the top digit. It may be 0, as may digits from leading zero
  // bytes, and the loop below removes those.
  if (bits > 0) out.push_back(kVexilRadix64Digits[acc & 63]);
  while (!out.empty() && out.back() == '0') out.pop_back();
  std::reverse(out.begin(), out.end());
  return out;
}

// "F//" has the digits 15, 63, 63: the two low ones fill FF and leave 4 bits, the 15 completes a
// second FF, and 2 zero bits remain, whose byte is dropped again at the end.
VexilBytes FromRadix64(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n')) ++at;
  size_t end = at;
  while (end < text.size() && DigitValue(text[end]) >= 0) ++end;
  // Bits gathered from the least significant digit on.
  VexilBytes reversed;
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = end; i-- > at;) {
    acc |= static_cast<uint32_t>(DigitValue(text[i])) << bits;
    bits += 6;
    // One test is enough: at most 7 bits wait before a digit adds 6, so no more than one whole
    // byte is ready.
    if (bits >= 8) {
      reversed.push_back(static_cast<uint8_t>(acc & 0xFF));
      acc >>= 8;
      bits -= 8;
    }
  }
  if (bits > 0) reversed.push_back(static_cast<uint8_t>(acc & 0xFF));
  while (!reversed.empty() && reversed.back() == 0) reversed.pop_back();
  return VexilBytes(reversed.rbegin(), reversed.rend());
}

std::string ToProofHex(const VexilDigest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * digest.size());
  for (uint8_t b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// For "abc" the pair "bc" goes to byte 19 and the single "a" to byte 18 as 0A. The empty text is
// accepted and gives twenty zero bytes.
std::optional<VexilDigest> FromProofHex(std::string_view text) {
  // This bound also keeps the index below in range: 40 characters use up the 20 bytes exactly, and
  // 39 fill 19 by pairs and the first by the odd digit.
  if (text.size() > 2 * kVexilDigestSize) return std::nullopt;
  VexilDigest out{};
  // Pairs from the end, so that a short text lands in the last bytes; an odd first digit stands alone.
  size_t byte = kVexilDigestSize;
  size_t i = text.size();
  while (i >= 2) {
    out[--byte] = static_cast<uint8_t>(HexValue(text[i - 2]) << 4 | HexValue(text[i - 1]));
    i -= 2;
  }
  if (i == 1) out[--byte] = static_cast<uint8_t>(HexValue(text[0]));
  return out;
}

bool VexilRandomBytes(uint8_t* out, size_t size) {
  return size == 0 || RAND_bytes(out, static_cast<int>(size)) == 1;
}

VexilBigNumber::VexilBigNumber() : bn_(NewNumber()) {}

VexilBigNumber::VexilBigNumber(uint32_t value) : bn_(NewNumber()) { Check(BN_set_word(bn_, value)); }

VexilBigNumber::VexilBigNumber(std::span<const uint8_t> bigEndian) : bn_(NewNumber()) {
  Check(BN_bin2bn(bigEndian.data(), static_cast<int>(bigEndian.size()), bn_) != nullptr);
}

// bn_ is owned here and can be null after a move in which BN_new() failed, hence the tests for
// null in this class.
VexilBigNumber::~VexilBigNumber() {
  if (bn_) BN_clear_free(bn_);
}

VexilBigNumber::VexilBigNumber(const VexilBigNumber& other) : bn_(BN_dup(other.bn_)) {
  if (!bn_) throw std::bad_alloc();
}

VexilBigNumber& VexilBigNumber::operator=(const VexilBigNumber& other) {
  if (this != &other) Check(BN_copy(bn_, other.bn_) != nullptr);
  return *this;
}

// The moved-from number is 0 again.
VexilBigNumber::VexilBigNumber(VexilBigNumber&& other) noexcept : bn_(std::exchange(other.bn_, BN_new())) {}

// Swapping hands this number's old digits to the other one, whose destructor clears them.
VexilBigNumber& VexilBigNumber::operator=(VexilBigNumber&& other) noexcept {
  std::swap(bn_, other.bn_);
  return *this;
}

VexilBytes VexilBigNumber::Bytes() const {
  if (!bn_) return {};
  VexilBytes out(static_cast<size_t>(BN_num_bytes(bn_)));
  BN_bn2bin(bn_, out.data());
  return out;
}

bool VexilBigNumber::IsZero() const { return !bn_ || BN_is_zero(bn_); }
bool VexilBigNumber::IsOne() const { return bn_ && BN_is_one(bn_); }
size_t VexilBigNumber::Bits() const { return bn_ ? static_cast<size_t>(BN_num_bits(bn_)) : 0; }

int VexilBigNumber::Compare(const VexilBigNumber& other) const {
  const int c = BN_cmp(bn_, other.bn_);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

void VexilBigNumber::Clear() {
  if (bn_) BN_clear(bn_);
}

VexilBigNumber VexilBigNumber::Sum(const VexilBigNumber& a, const VexilBigNumber& b) {
  VexilBigNumber r;
  Check(BN_add(r.bn_, a.bn_, b.bn_));
  return r;
}

// A negative result becomes 0, because Bytes() writes the magnitude without a sign. A caller that
// needs a modular difference has to add the modulus first, as Respond() does.
VexilBigNumber VexilBigNumber::Difference(const VexilBigNumber& a, const VexilBigNumber& b) {
  VexilBigNumber r;
  Check(BN_sub(r.bn_, a.bn_, b.bn_));
  if (BN_is_negative(r.bn_)) BN_zero(r.bn_);
  return r;
}

VexilBigNumber VexilBigNumber::Product(const VexilBigNumber& a, const VexilBigNumber& b) {
  VexilBigNumber r;
  Check(BN_mul(r.bn_, a.bn_, b.bn_, Context()));
  return r;
}

// The remainder lies in 0 to m - 1.
VexilBigNumber VexilBigNumber::Mod(const VexilBigNumber& a, const VexilBigNumber& m) {
  VexilBigNumber r;
  Check(BN_nnmod(r.bn_, a.bn_, m.bn_, Context()));
  return r;
}

VexilBigNumber VexilBigNumber::ModProduct(const VexilBigNumber& a, const VexilBigNumber& b, const VexilBigNumber& m) {
  VexilBigNumber r;
  Check(BN_mod_mul(r.bn_, a.bn_, b.bn_, m.bn_, Context()));
  return r;
}

VexilBigNumber VexilBigNumber::ModPower(const VexilBigNumber& base, const VexilBigNumber& exponent, const VexilBigNumber& m) {
  VexilBigNumber r;
  VexilBigNumber reduced = Mod(base, m);
  Check(BN_mod_exp_mont_consttime(r.bn_, reduced.bn_, exponent.bn_, m.bn_, Context(), nullptr));
  return r;
}

// The header keeps ctx_ as void* and so needs no OpenSSL digest type; the casts here restore it.
VexilSha1::VexilSha1() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha1(), nullptr) != 1) throw std::bad_alloc();
}

VexilSha1::~VexilSha1() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

VexilSha1::VexilSha1(const VexilSha1& other) : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_MD_CTX_copy_ex(static_cast<EVP_MD_CTX*>(ctx_), static_cast<EVP_MD_CTX*>(other.ctx_)) != 1)
    throw std::bad_alloc();
}

VexilSha1& VexilSha1::operator=(const VexilSha1& other) {
  if (this != &other)
    Check(EVP_MD_CTX_copy_ex(static_cast<EVP_MD_CTX*>(ctx_), static_cast<EVP_MD_CTX*>(other.ctx_)));
  return *this;
}

VexilSha1& VexilSha1::Add(std::span<const uint8_t> bytes) {
  Check(EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size()));
  return *this;
}

VexilSha1& VexilSha1::Add(std::string_view text) {
  return Add(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// The byte copy is wiped after hashing since the number may be secret. A number of 0 has no bytes
// and leaves the hash unchanged.
VexilSha1& VexilSha1::Add(const VexilBigNumber& number) {
  VexilBytes bytes = number.Bytes();
  Add(bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return *this;
}

// Finishing ends a context, so a copy is finished and this one can still take more input.
VexilDigest VexilSha1::Digest() const {
  VexilSha1 copy(*this);
  VexilDigest out{};
  unsigned size = 0;
  Check(EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(copy.ctx_), out.data(), &size));
  return out;
}

// The static local is initialised once, even when several threads arrive together, and is only
// read afterwards.
const VexilSrpGroup& VexilSrpGroup::Standard() {
  static const VexilSrpGroup group = [] {
    VexilSrpGroup g;
    BIGNUM* n = nullptr;
    Check(BN_hex2bn(&n, kGroupPrime) != 0);
    // BN_hex2bn() allocates n, which has to be freed here. The value travels as bytes because a
    // VexilBigNumber cannot adopt a BIGNUM from outside.
    VexilBytes bytes(static_cast<size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, bytes.data());
    BN_free(n);
    g.n = VexilBigNumber(bytes);
    g.g = VexilBigNumber(2);
    // The hash covers 129 bytes: the 128 of N and the single byte 02 for g. Padding g to the
    // length of N would change k and every proof built on it.
    g.k = VexilSha1().Add(g.n).Add(g.g).Digest();
    g.kNumber = FromDigest(g.k);
    const VexilDigest hn = VexilSha1().Add(g.n).Digest();
    const VexilDigest hg = VexilSha1().Add(g.g).Digest();
    for (size_t i = 0; i < kVexilDigestSize; ++i) g.nXorG[i] = hn[i] ^ hg[i];
    return g;
  }();
  return group;
}

bool SameDigest(const VexilDigest& a, const VexilDigest& b) { return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0; }

// The salt is hashed byte for byte, leading zeros included, unlike the numbers. Registration and
// log-in must therefore pass identical salt bytes to reach the same x.
VexilBigNumber SrpPrivateKey(std::span<const uint8_t> salt, std::string_view user, std::string_view password) {
  VexilDigest inner = VexilSha1().Add(user).Add(std::string_view(":")).Add(password).Digest();
  VexilDigest outer = VexilSha1().Add(salt).Add(inner).Digest();
  VexilBigNumber x = FromDigest(outer);
  OPENSSL_cleanse(inner.data(), inner.size());
  OPENSSL_cleanse(outer.data(), outer.size());
  return x;
}

VexilBigNumber SrpVerifier(std::span<const uint8_t> salt, std::string_view user, std::string_view password) {
  const VexilSrpGroup& group = VexilSrpGroup::Standard();
  VexilBigNumber x = SrpPrivateKey(salt, user, password);
  VexilBigNumber v = VexilBigNumber::ModPower(group.g, x, group.n);
  x.Clear();
  return v;
}

// Swapping the arguments gives a different u, and the two sides would no longer agree on a key.
VexilBigNumber SrpScrambler(const VexilBigNumber& b, const VexilBigNumber& a) {
  return FromDigest(VexilSha1().Add(b).Add(a).Digest());
}

// For S = 01 02 03 04, e is 04 02 and f is 03 01. With an odd length the first byte is not used,
// and an S shorter than two bytes leaves both halves empty. The digests alternate in the key, g at
// the even places and h at the odd ones.
VexilKey SrpInterleavedKey(const VexilBigNumber& s) {
  VexilBytes bytes = s.Bytes();
  const size_t length = bytes.size();
  const size_t half = length / 2;
  VexilBytes e(half), f(half);
  for (size_t i = 0; i < half; ++i) {
    e[i] = bytes[length - 1 - 2 * i];
    f[i] = bytes[length - 2 - 2 * i];
  }
  VexilDigest g = VexilSha1().Add(e).Digest();
  VexilDigest h = VexilSha1().Add(f).Digest();
  VexilKey key{};
  for (size_t i = 0; i < kVexilDigestSize; ++i) {
    key[2 * i] = g[i];
    key[2 * i + 1] = h[i];
  }
  OPENSSL_cleanse(bytes.data(), bytes.size());
  OPENSSL_cleanse(e.data(), e.size());
  OPENSSL_cleanse(f.data(), f.size());
  OPENSSL_cleanse(g.data(), g.size());
  OPENSSL_cleanse(h.data(), h.size());
  return key;
}

// N has 128 bytes, so the size comes to 32.
std::optional<VexilBigNumber> SrpSecretExponent() {
  const VexilSrpGroup& group = VexilSrpGroup::Standard();
  std::array<uint8_t, 32> random{};
  const size_t size = std::min(random.size(), group.n.Bytes().size());
  if (!VexilRandomBytes(random.data(), size)) return std::nullopt;
  VexilBigNumber secret(std::span<const uint8_t>(random.data(), size));
  OPENSSL_cleanse(random.data(), random.size());
  const VexilBigNumber bits(static_cast<uint32_t>(group.n.Bits()));
  // With g = 2 and an exponent under 1024, the power stays below N and its bit length would show
  // the exponent. A draw of 5 becomes 1029, and the result is at least 1024.
  if (secret.Compare(bits) <= 0) secret = VexilBigNumber::Sum(secret, bits);
  return secret;
}

std::optional<VexilBytes> SrpSalt() {
  VexilBytes salt(10);
  do {
    if (!VexilRandomBytes(salt.data(), salt.size())) return std::nullopt;
  } while (std::all_of(salt.begin(), salt.end(), [](uint8_t b) { return b == 0; }));
  // Radix-64 text loses leading zero bytes. MakeVerifierTexts() hashes the raw salt but Respond()
  // hashes the decoded one, so a first byte of 0 would give the two a different x.
  if (salt[0] == 0) salt[0] = 255;
  return salt;
}

std::optional<VexilVerifierTexts> MakeVerifierTexts(std::string_view user, std::string_view password) {
  auto salt = SrpSalt();
  if (!salt) return std::nullopt;
  VexilBigNumber v = SrpVerifier(*salt, user, password);
  return VexilVerifierTexts{std::string(user), ToRadix64(v.Bytes()), ToRadix64(*salt)};
}

VexilSrpClient::VexilSrpClient(std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password)) {}

VexilSrpClient::~VexilSrpClient() {
  OPENSSL_cleanse(password_.data(), password_.size());
  OPENSSL_cleanse(key_.data(), key_.size());
  a_.Clear();
}

// Respond() uses both a_ and bigA_, so this must have succeeded before it. Another call replaces
// the pair, and an answer to the earlier A no longer fits.
std::optional<std::string> VexilSrpClient::Start() {
  auto a = SrpSecretExponent();
  if (!a) return std::nullopt;
  const VexilSrpGroup& group = VexilSrpGroup::Standard();
  a_ = std::move(*a);
  bigA_ = VexilBigNumber::ModPower(group.g, a_, group.n);
  return ToRadix64(bigA_.Bytes());
}

// On refusal key_, m1_ and m2_ keep their earlier values, so Key() and ClientProof() are to be
// read only after a proof was returned.
std::optional<std::string> VexilSrpClient::Respond(std::string_view saltText, std::string_view bText) {
  const VexilSrpGroup& group = VexilSrpGroup::Standard();
  const VexilBytes salt = FromRadix64(saltText);
  // b stays as received for the hashes, and only the arithmetic reduces it. B can still exceed N
  // after the server's one subtraction, and hashing the reduced value would then give another u
  // and M1.
  const VexilBigNumber b(FromRadix64(bText));
  if (VexilBigNumber::Mod(b, group.n).IsZero()) return std::nullopt;
  const VexilBigNumber u = SrpScrambler(b, bigA_);
  if (u.IsZero()) return std::nullopt;
  VexilBigNumber x = SrpPrivateKey(salt, user_, password_);
  VexilBigNumber v = VexilBigNumber::ModPower(group.g, x, group.n);
  // (B - k*v) mod N: the server added k*v unreduced and took N off at most once.
  VexilBigNumber kv = VexilBigNumber::ModProduct(group.kNumber, v, group.n);
  // Both b mod N and kv are below N, so adding N first keeps the difference positive. With N = 23,
  // b mod N = 4 and kv = 9 this gives 4 + 23 - 9 = 18, where 4 - 9 would be cut to 0.
  VexilBigNumber base = VexilBigNumber::Mod(VexilBigNumber::Difference(VexilBigNumber::Sum(VexilBigNumber::Mod(b, group.n), group.n), kv),
                                      group.n);
  // The exponent is a plain integer and must not be reduced modulo N, since exponents do not
  // repeat with period N. The power equals the server's (A * v^u)^b mod N.
  VexilBigNumber exponent = VexilBigNumber::Sum(a_, VexilBigNumber::Product(u, x));
  VexilBigNumber s = VexilBigNumber::ModPower(base, exponent, group.n);
  key_ = SrpInterleavedKey(s);
  m1_ = VexilSha1()
            .Add(group.nXorG)
            .Add(VexilSha1().Add(user_).Digest())
            .Add(salt)
            .Add(bigA_)
            .Add(b)
            .Add(key_)
            .Digest();
  // The expected answer is worked out now, while the inputs are at hand, which leaves Verify() a
  // mere comparison.
  m2_ = VexilSha1().Add(bigA_).Add(m1_).Add(key_).Digest();
  x.Clear();
  v.Clear();
  kv.Clear();
  base.Clear();
  exponent.Clear();
  s.Clear();
  return ToProofHex(m1_);
}

// m2_ is set by Respond(), which must have returned a proof first. A text of more than 40
// characters fails before any comparison.
bool VexilSrpClient::Verify(std::string_view serverProof) const {
  const auto proof = FromProofHex(serverProof);
  return proof && SameDigest(*proof, m2_);
}

}  // namespace remote
