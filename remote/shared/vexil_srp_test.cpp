// The log-in's text forms against hand-worked tables, its verifier against the one `openssl srp` writes
// for the same salt and password, and the interleaved key's byte order.
#include "remote/shared/vexil_srp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/testing/test_support.h"

namespace remote {
namespace {

TEST(VexilRadix64, EncodesMinimalNumbersAndDecodesWhatPeersSend) {
  struct Case {
    VexilBytes bytes;
    std::string text;
  };
  const Case encoded[] = {
      {{}, ""},
      {{0x00}, ""},
      {{0x01}, "1"},
      {{0x3F}, "/"},
      {{0x40}, "10"},
      {{0x00, 0x00, 0x01}, "1"},  // leading zero bytes are lost
      {{0xFF, 0xFF}, "F//"},
      {{0x12, 0x34, 0x56}, "4ZHM"},
  };
  for (const Case& c : encoded) {
    EXPECT_EQ(ToRadix64(c.bytes), c.text);
    VexilBytes minimal = c.bytes;
    while (!minimal.empty() && minimal.front() == 0) minimal.erase(minimal.begin());
    EXPECT_EQ(FromRadix64(c.text), minimal) << c.text;
  }
  const std::pair<const char*, VexilBytes> decoded[] = {
      {" \t\nF//", {0xFF, 0xFF}},  // leading blanks, tabs and line feeds skipped
      {"F//,rest", {0xFF, 0xFF}},  // stops at the first character outside the alphabet
      {"0001", {0x01}},
      {"\r1", {}},                 // a carriage return is not skipped
      {"", {}},
  };
  for (const auto& [text, bytes] : decoded) EXPECT_EQ(FromRadix64(text), bytes) << text;
  // Round trips of random numbers of every length up to that of N.
  for (size_t length = 1; length <= 129; ++length) {
    VexilBytes bytes(length);
    ASSERT_TRUE(VexilRandomBytes(bytes.data(), bytes.size()));
    bytes[0] |= 1;
    EXPECT_EQ(FromRadix64(ToRadix64(bytes)), bytes) << length;
  }
}

TEST(VexilProofHex, FortyDigitsOutAndShortTextsRightAligned) {
  VexilDigest proof{};
  for (size_t i = 0; i < proof.size(); ++i) proof[i] = static_cast<uint8_t>(i * 17);
  proof[0] = 0;  // the leading zero byte a shortened text would drop
  const std::string hex = ToProofHex(proof);
  ASSERT_EQ(hex.size(), 40u);
  EXPECT_EQ(hex.substr(0, 6), "001122");
  EXPECT_EQ(FromProofHex(hex), proof);
  EXPECT_EQ(FromProofHex(hex.substr(2)), proof) << "38 digits of a peer that drops the zero byte";
  EXPECT_EQ(FromProofHex(hex.substr(1)), proof) << "an odd first digit stands alone";

  VexilDigest upper{};
  upper[19] = 0xAB;
  EXPECT_EQ(FromProofHex("AB"), upper);
  VexilDigest odd{};
  odd[18] = 0x0A;
  odd[19] = 0xBC;
  EXPECT_EQ(FromProofHex("abc"), odd);
  VexilDigest junk{};
  junk[19] = 0x05;
  EXPECT_EQ(FromProofHex("z5"), junk) << "a character that is no digit counts as 0";
  EXPECT_EQ(FromProofHex(""), VexilDigest{});
  EXPECT_FALSE(FromProofHex(std::string(41, '1')).has_value());
}

// What `openssl srp -add -gn 1024` writes: its verifier for the salt and password, computed by our code.
TEST(VexilSrp, TheVerifierEqualsTheOneOfOpensslForItsSaltAndPassword) {
  const auto openssl = qztest::findProgram("openssl");
  if (!std::filesystem::exists(openssl)) GTEST_SKIP() << "no openssl program";
  qztest::TempPanel scratch;
  const auto file = scratch.root() / "verifiers.txt";
  std::ofstream(file).close();
  const std::pair<const char*, const char*> users[] = {
      {"username", "Secret1"}, {"alice", "correct horse"}, {"bob", "xy12"}, {"operator", "p\xe4ss"}};
  for (const auto& [user, password] : users) {
    const auto run = qztest::runProgram(
        openssl.string(), {"srp", "-srpvfile", file.string(), "-add", "-gn", "1024", "-passout",
                           std::string("pass:") + password, user});
    ASSERT_EQ(run.code, 0) << run.err;
  }
  // Lines "V <tab> verifier <tab> salt <tab> user <tab> group <tab>".
  std::istringstream lines(qztest::readFile(file));
  std::string line;
  size_t checked = 0;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string f; std::getline(split, f, '\t');) fields.push_back(f);
    ASSERT_GE(fields.size(), 5u) << line;
    ASSERT_EQ(fields[0], "V");
    EXPECT_EQ(fields[4], "1024");
    const char* password = nullptr;
    for (const auto& [user, pass] : users) {
      if (fields[3] == user) password = pass;
    }
    ASSERT_NE(password, nullptr) << fields[3];
    // Its salt has 20 bytes; a leading zero byte is gone from the text's number.
    VexilBytes salt = FromRadix64(fields[2]);
    ASSERT_LE(salt.size(), 20u);
    salt.insert(salt.begin(), 20 - salt.size(), 0);
    std::string expected = fields[1];
    // It writes whole groups of digits from the front; ours has no leading zero digit.
    expected.erase(0, expected.find_first_not_of('0'));
    EXPECT_EQ(ToRadix64(SrpVerifier(salt, fields[3], password).Bytes()), expected) << fields[3];
    ++checked;
  }
  EXPECT_EQ(checked, std::size(users));
}

TEST(VexilSrp, TheKeyInterleavesTheHalvesFromTheEndOfS) {
  // S = 00 01 02 03 04 05 06: the leading zero byte drops (L = 6, h = 3): E = 06 04 02, F = 05 03 01.
  const VexilBigNumber s(VexilBytes{0, 1, 2, 3, 4, 5, 6});
  const VexilDigest g = VexilSha1().Add(VexilBytes{6, 4, 2}).Digest();
  const VexilDigest h = VexilSha1().Add(VexilBytes{5, 3, 1}).Digest();
  const VexilKey key = SrpInterleavedKey(s);
  for (size_t i = 0; i < kVexilDigestSize; ++i) {
    EXPECT_EQ(key[2 * i], g[i]);
    EXPECT_EQ(key[2 * i + 1], h[i]);
  }
  // An odd length leaves out the first byte.
  EXPECT_EQ(SrpInterleavedKey(VexilBigNumber(VexilBytes{9, 1, 2, 3, 4, 5, 6})), key);
}

TEST(VexilSrp, SaltsKeepTenBytesAndExponentsExceedTheBitLength) {
  for (int i = 0; i < 200; ++i) {
    const auto salt = SrpSalt();
    ASSERT_TRUE(salt.has_value());
    ASSERT_EQ(salt->size(), 10u);
    EXPECT_NE((*salt)[0], 0);
    EXPECT_EQ(FromRadix64(ToRadix64(*salt)), *salt);
    const auto secret = SrpSecretExponent();
    ASSERT_TRUE(secret.has_value());
    EXPECT_GT(secret->Compare(VexilBigNumber(1024)), 0);
    EXPECT_LE(secret->Bits(), 256u);
  }
}

// The group's derived values, and the arithmetic of a log-in done by hand against the client's.
TEST(VexilSrp, ClientAndServerArithmeticAgree) {
  const VexilSrpGroup& group = VexilSrpGroup::Standard();
  EXPECT_EQ(group.n.Bits(), 1024u);
  EXPECT_EQ(ToProofHex(group.k), ToProofHex(VexilSha1().Add(group.n).Add(VexilBigNumber(2)).Digest()));
  const auto salt = SrpSalt();
  ASSERT_TRUE(salt);
  const VexilBigNumber v = SrpVerifier(*salt, "username", "pw");
  for (int round = 0; round < 5; ++round) {
    VexilSrpClient client("username", "pw");
    const auto aText = client.Start();
    ASSERT_TRUE(aText);
    const VexilBigNumber a(FromRadix64(*aText));
    const auto b = SrpSecretExponent();
    VexilBigNumber bigB = VexilBigNumber::Sum(VexilBigNumber::ModPower(group.g, *b, group.n),
                                        VexilBigNumber::Product(group.kNumber, v));
    if (bigB.Compare(group.n) > 0) bigB = VexilBigNumber::Difference(bigB, group.n);
    const auto m1 = client.Respond(ToRadix64(*salt), ToRadix64(bigB.Bytes()));
    ASSERT_TRUE(m1);
    const VexilBigNumber u = SrpScrambler(bigB, a);
    const VexilBigNumber t = VexilBigNumber::ModProduct(a, VexilBigNumber::ModPower(v, u, group.n), group.n);
    const VexilKey key = SrpInterleavedKey(VexilBigNumber::ModPower(t, *b, group.n));
    EXPECT_EQ(key, client.Key());
    const VexilDigest m2 = VexilSha1().Add(a).Add(client.ClientProof()).Add(key).Digest();
    EXPECT_TRUE(client.Verify(ToProofHex(m2)));
    VexilDigest wrong = m2;
    wrong[5] ^= 1;
    EXPECT_FALSE(client.Verify(ToProofHex(wrong)));
  }
}

TEST(VexilSrp, TheClientRefusesABOfZeroModuloN) {
  const VexilSrpGroup& group = VexilSrpGroup::Standard();
  for (const VexilBigNumber& b : {VexilBigNumber(), group.n, VexilBigNumber::Sum(group.n, group.n)}) {
    VexilSrpClient client("username", "pw");
    ASSERT_TRUE(client.Start());
    EXPECT_FALSE(client.Respond("12345", ToRadix64(b.Bytes())).has_value());
  }
}

}  // namespace
}  // namespace remote
