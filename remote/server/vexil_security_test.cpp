// The password commands on a scratch panel root: the security state and its file, the stored verifier,
// and log-ins by the shared client arithmetic, one connection's session each; then the real VexilServer
// logged in to by the Python client of tools/vexilpeer from another address of a private network.
#include "remote/server/vexil_security.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/netns.h"
#include "platform/testing/test_support.h"
#include "remote/shared/vexil_srp.h"

namespace remote {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kUser[] = "username";
constexpr char kPassword[] = "Panel#2024";

uint32_t Mode(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0xFFFFFFFF;
}

bool IsFiller(const std::string& text, size_t length) {
  return text.size() == length && text.find_first_not_of(kVexilRadix64Digits) == std::string::npos;
}

struct SecurityFixture : ::testing::Test {
  qztest::TempPanel panel;
  fs::path windows = panel.root() / "Windows";

  void SetUp() override { LoadVexilVerifiers(); }

  VexilPacket Run(VexilPacket packet, VexilSession& session) {
    HandleVexilSecurityCommand(packet, session);
    return packet;
  }
  VexilPacket Command(uint32_t code) {
    VexilPacket p;
    p.SetCommand(code);
    return p;
  }
  VexilPacket Slots(uint32_t code, std::initializer_list<std::string> texts) {
    VexilPacket p = Command(code);
    size_t at = 32;
    for (const std::string& text : texts) {
      WriteTextSlot(p, at, text);
      at += kVexilTextSlotSize;
    }
    return p;
  }
  VexilPacket Names(std::u16string_view a, std::u16string_view b) {
    VexilPacket p = Command(42);
    p.SetText(32, a);
    p.SetText(52, b);
    return p;
  }
  uint32_t SetPassword(const std::string& user, const std::string& password) {
    const auto texts = MakeVerifierTexts(user, password);
    VexilSession session;
    return Run(Slots(43, {texts->user, texts->verifier, texts->salt}), session).Result();
  }

  // Both steps of a log-in; the proof text sent may be shortened by `drop` leading digits.
  struct Outcome {
    uint32_t exchange = 0, verify = 0;
    bool serverProven = false;
    std::string replySalt, replyB, replyProof;
  };
  Outcome LogIn(VexilSession& session, const std::string& user, const std::string& password) {
    Outcome out;
    VexilSrpClient client(user, password);
    VexilPacket p = Run(Slots(44, {user, *client.Start()}), session);
    out.exchange = p.Result();
    out.replySalt = ReadTextSlot(p, 436);
    out.replyB = ReadTextSlot(p, 638);
    const auto m1 = client.Respond(out.replySalt, out.replyB);
    VexilPacket q = Run(Slots(45, {m1.value_or("00")}), session);
    out.verify = q.Result();
    out.replyProof = ReadTextSlot(q, 234);
    out.serverProven = client.Verify(out.replyProof);
    return out;
  }
};

TEST_F(SecurityFixture, TheSecurityNameItsFileAndTheComparison) {
  VexilSession session;
  VexilPacket p = Run(Command(40), session);
  EXPECT_EQ(p.Result(), 0u);
  EXPECT_EQ(p.Text(32, 100), u"") << "+32 stays empty without security";
  EXPECT_EQ(Run(Names(u"xy", u"Admin"), session).Result(), 1u);
  const fs::path file = windows / "folder.bin";
  EXPECT_EQ(qztest::readFile(file), std::string("x\0y\0|\0A\0d\0m\0i\0n\0", 16));
  EXPECT_EQ(Mode(file), 0600u);
  p = Run(Command(40), session);
  EXPECT_EQ(p.Result(), 1u);
  EXPECT_EQ(p.Text(32, 100), u"Admin");
  const std::pair<std::u16string, uint32_t> names[] = {
      {u"Adm", 1}, {u"Admin", 1}, {u"Admins", 0}, {u"adm", 0}, {u"", 0}, {u"B", 0}};
  for (const auto& [name, result] : names) {
    VexilPacket q = Command(41);
    q.SetText(32, name);
    EXPECT_EQ(Run(q, session).Result(), result) << std::string(name.begin(), name.end());
  }
  // The name is the text after the last "|" of the first 120 bytes.
  {
    std::u16string text = u"a|b|" + std::u16string(70, u'N');
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(text.data()), 2 * text.size());
  }
  EXPECT_EQ(Run(Command(40), session).Text(32, 100), std::u16string(56, u'N'));
  // A text A longer than its 9 characters would run into B: refused, the file as it was.
  EXPECT_EQ(Run(Names(u"0123456789", u"X"), session).Result(), 0u);
  // An empty B removes the file; removing it again is no failure.
  EXPECT_EQ(Run(Names(u"xy", u""), session).Result(), 1u);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(Run(Names(u"xy", u""), session).Result(), 1u);
  EXPECT_EQ(Run(Command(40), session).Result(), 0u);
}

TEST_F(SecurityFixture, TheStoredVerifierItsLimitsAndItsReloadAtStart) {
  const auto texts = MakeVerifierTexts(kUser, kPassword);
  VexilSession session;
  EXPECT_EQ(Run(Slots(43, {texts->user, texts->verifier, texts->salt}), session).Result(), 1u);
  const fs::path file = windows / "secdata.bin";
  const std::string bytes = qztest::readFile(file);
  ASSERT_EQ(bytes.size(), 594u);
  EXPECT_EQ(Mode(file), 0600u);
  EXPECT_EQ(std::string(bytes.c_str()), kUser);
  EXPECT_EQ(std::string(bytes.c_str() + 198), texts->verifier);
  EXPECT_EQ(std::string(bytes.c_str() + 396), texts->salt);
  EXPECT_EQ(bytes.find_first_not_of('\0', 396 + texts->salt.size()), std::string::npos);
  // Refused, nothing changed: a name over 31 characters, a comma in a field, texts over 193 together.
  const std::vector<std::vector<std::string>> refused = {
      {std::string(32, 'u'), texts->verifier, texts->salt},
      {"user,name", texts->verifier, texts->salt},
      {kUser, std::string(190, 'v'), "1234"},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(Run(Slots(43, {r[0], r[1], r[2]}), session).Result(), 0u) << r[0];
    EXPECT_EQ(qztest::readFile(file), bytes);
  }
  // A restart reads it back: the log-in works. A file cut short is read as far as it goes: the user is
  // known, but no proof matches the verifier's remains.
  LoadVexilVerifiers();
  VexilSession after;
  EXPECT_EQ(LogIn(after, kUser, kPassword).verify, 1u);
  fs::resize_file(file, 198 + 5);
  LoadVexilVerifiers();
  const Outcome cut = LogIn(after, kUser, kPassword);
  EXPECT_EQ(cut.exchange, 1u);
  EXPECT_EQ(cut.verify, 0u);
  fs::remove(file);
  LoadVexilVerifiers();
  EXPECT_EQ(LogIn(after, kUser, kPassword).exchange, 0u);
}

TEST_F(SecurityFixture, LogInsRightWrongUnknownAndOutOfOrder) {
  ASSERT_EQ(SetPassword(kUser, kPassword), 1u);
  VexilSession session;
  Outcome right = LogIn(session, kUser, kPassword);
  EXPECT_EQ(right.exchange, 1u);
  EXPECT_EQ(right.verify, 1u);
  EXPECT_TRUE(right.serverProven);
  EXPECT_EQ(right.replyProof.size(), 40u);
  EXPECT_TRUE(session.authenticated);
  EXPECT_EQ(session.login, nullptr);

  // A wrong password on the same connection clears the flag; its reply is filler.
  Outcome wrong = LogIn(session, kUser, "panel#2024");
  EXPECT_EQ(wrong.exchange, 1u);
  EXPECT_EQ(wrong.verify, 0u);
  EXPECT_TRUE(IsFiller(wrong.replyProof, 20)) << wrong.replyProof;
  EXPECT_FALSE(session.authenticated);

  // An unknown user: 0 with 14 and 20 filler characters, and no pending log-in.
  Outcome unknown = LogIn(session, "someone", kPassword);
  EXPECT_EQ(unknown.exchange, 0u);
  EXPECT_TRUE(IsFiller(unknown.replySalt, 14)) << unknown.replySalt;
  EXPECT_TRUE(IsFiller(unknown.replyB, 20)) << unknown.replyB;
  EXPECT_EQ(unknown.verify, 0u);
  // A name over 31 characters is no user, even when a slot's record would match its start.
  EXPECT_EQ(LogIn(session, std::string(kUser) + std::string(30, 'x'), kPassword).exchange, 0u);

  // Step 2 without step 1.
  VexilSession fresh;
  VexilPacket p = Run(Slots(45, {std::string(40, '0')}), fresh);
  EXPECT_EQ(p.Result(), 0u);
  EXPECT_TRUE(IsFiller(ReadTextSlot(p, 234), 20));
  // The short proof SHA-1(B, K) is answered with SHA-1(A, K).
  VexilSrpClient client(kUser, kPassword);
  const std::string aText = *client.Start();
  p = Run(Slots(44, {kUser, aText}), fresh);
  client.Respond(ReadTextSlot(p, 436), ReadTextSlot(p, 638));
  const VexilBigNumber bigB(FromRadix64(ReadTextSlot(p, 638)));
  const VexilDigest shortProof = VexilSha1().Add(bigB).Add(client.Key()).Digest();
  p = Run(Slots(45, {ToProofHex(shortProof)}), fresh);
  EXPECT_EQ(p.Result(), 1u);
  EXPECT_EQ(ReadTextSlot(p, 234),
            ToProofHex(VexilSha1().Add(VexilBigNumber(FromRadix64(aText))).Add(client.Key()).Digest()));
}

// Each connection has its own pending log-in: two at once both succeed, and a proof seen on one cannot
// be replayed on another.
TEST_F(SecurityFixture, PendingLogInsBelongToTheirConnections) {
  ASSERT_EQ(SetPassword(kUser, kPassword), 1u);
  VexilSession one, two, thief;
  VexilSrpClient c1(kUser, kPassword), c2(kUser, kPassword);
  VexilPacket p1 = Run(Slots(44, {kUser, *c1.Start()}), one);
  VexilPacket p2 = Run(Slots(44, {kUser, *c2.Start()}), two);
  const std::string m1 = *c1.Respond(ReadTextSlot(p1, 436), ReadTextSlot(p1, 638));
  const std::string m2 = *c2.Respond(ReadTextSlot(p2, 436), ReadTextSlot(p2, 638));
  // The thief starts its own log-in and sends the proof it saw.
  VexilSrpClient c3(kUser, "guess");
  Run(Slots(44, {kUser, *c3.Start()}), thief);
  EXPECT_EQ(Run(Slots(45, {m1}), thief).Result(), 0u);
  EXPECT_FALSE(thief.authenticated);
  EXPECT_EQ(Run(Slots(45, {m1}), one).Result(), 1u);
  EXPECT_EQ(Run(Slots(45, {m2}), two).Result(), 1u);
  // The proof of an ended log-in is worth nothing on its own connection either.
  Run(Slots(44, {kUser, *c3.Start()}), one);
  EXPECT_EQ(Run(Slots(45, {m1}), one).Result(), 0u);
}

// A client proof whose first byte is 0 succeeds, in 40 digits and in the 38 of a peer that drops it.
TEST_F(SecurityFixture, AProofWithALeadingZeroByteSucceedsInFortyAndThirtyEightDigits) {
  ASSERT_EQ(SetPassword(kUser, kPassword), 1u);
  for (size_t drop : {0, 2}) {
    VexilSession session;
    std::string proof;
    for (int attempt = 0; attempt < 20000 && proof.empty(); ++attempt) {
      VexilSrpClient client(kUser, kPassword);
      VexilPacket p = Run(Slots(44, {kUser, *client.Start()}), session);
      const std::string m1 = *client.Respond(ReadTextSlot(p, 436), ReadTextSlot(p, 638));
      if (m1.compare(0, 2, "00") == 0) proof = m1.substr(drop);
    }
    ASSERT_FALSE(proof.empty());
    EXPECT_EQ(Run(Slots(45, {proof}), session).Result(), 1u) << proof;
  }
}

// B is k*v added unreduced and can have 1184 bits: 198 radix-64 characters, its whole slot, with no room
// for a terminator. Such a B still logs in.
TEST_F(SecurityFixture, ABThatFillsItsWholeSlotLogsIn) {
  // A verifier with k*v of at least 2^1183 makes every B longer than 2^1182: 198 digits.
  const VexilSrpGroup& group = VexilSrpGroup::Standard();
  std::optional<VexilVerifierTexts> texts;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    texts = MakeVerifierTexts(kUser, kPassword);
    if (VexilBigNumber::Product(group.kNumber, VexilBigNumber(FromRadix64(texts->verifier))).Bits() >= 1183) break;
  }
  VexilSession session;
  ASSERT_EQ(Run(Slots(43, {texts->user, texts->verifier, texts->salt}), session).Result(), 1u);
  for (int attempt = 0; attempt < 3; ++attempt) {
    const Outcome out = LogIn(session, kUser, kPassword);
    EXPECT_EQ(out.replyB.size(), kVexilTextSlotText);
    EXPECT_EQ(out.verify, 1u) << "B of " << out.replyB.size() << " characters";
  }
}

// An A of 0 modulo N would make the server's S 0 whatever the password: such a log-in gets no key.
TEST_F(SecurityFixture, AnAOfZeroModuloNNeverLogsIn) {
  ASSERT_EQ(SetPassword(kUser, kPassword), 1u);
  const VexilSrpGroup& group = VexilSrpGroup::Standard();
  for (const VexilBigNumber& a : {VexilBigNumber(), group.n, VexilBigNumber::Product(group.n, VexilBigNumber(3))}) {
    VexilSession session;
    VexilPacket p = Run(Slots(44, {kUser, ToRadix64(a.Bytes())}), session);
    EXPECT_EQ(p.Result(), 1u);
    // The proof of an attacker who takes S = 0.
    const VexilKey key = SrpInterleavedKey(VexilBigNumber());
    const VexilBigNumber bigB(FromRadix64(ReadTextSlot(p, 638)));
    const VexilDigest m1 = VexilSha1()
                               .Add(group.nXorG)
                               .Add(VexilSha1().Add(std::string_view(kUser)).Digest())
                               .Add(FromRadix64(ReadTextSlot(p, 436)))
                               .Add(a)
                               .Add(bigB)
                               .Add(key)
                               .Digest();
    EXPECT_EQ(Run(Slots(45, {ToProofHex(m1)}), session).Result(), 0u);
    EXPECT_FALSE(session.authenticated);
  }
}

// The real program in a private network: the Python client sets the password from the panel's own
// address, then logs in from another one (tools/vexilpeer/vexilsrp.py has the cases). The traffic log of
// the runs must hold no form of the password.
QZ_CHILD_ROLE(vexil_srp_scenario) {
  std::string error;
  if (!qztest::enterPrivateNetwork(&error) || !qztest::addLoopbackAddress("10.77.0.1/24", &error) ||
      !qztest::addLoopbackAddress("10.77.0.2/24", &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  qztest::TempPanel panel;
  platform::RegKey key;
  if (key.create(platform::RegKey(platform::RegRoot::LocalMachine), kVexilSettingsKey) != 0) return 1;
  key.setString(u"LoggingEnabled", u"1");
  key.setString(u"FullPathToLogFile", u"\\Vexil.log");
  key.setString(u"MaximumLogFileSize", u"100000000");  // the whole run in one file
  qztest::Child server = qztest::spawnProgram((qztest::binDir() / "VexilServer").string(), {});
  const qztest::ProgramRun run = qztest::runProgram(
      QZ_PYTHON,
      {(qztest::sourceDir() / "tools" / "vexilpeer" / "vexilsrp.py").string(), "--host", "10.77.0.1", "--source",
       "10.77.0.2", "--root", panel.root().string(), "--log", (panel.root() / "Vexil.log").string()},
      240s);
  std::printf("%s%s", run.out.c_str(), run.err.c_str());
  platform::Event exit = platform::Event::open(std::string_view(kVexilExitEvent));
  const bool stopped = exit.valid() && exit.set() && server.wait(10s) == 0;
  if (run.code != 0 || run.out.find("PASS login") == std::string::npos) return 1;
  return stopped ? 0 : 2;
}

TEST(VexilSrpPeer, ThePythonClientLogsInFromAnotherAddress) {
  std::string why;
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  auto child = qztest::spawnRole("vexil_srp_scenario");
  const auto code = child.wait(300s);
  ASSERT_TRUE(code.has_value()) << "still running";
  EXPECT_EQ(*code, 0);
}

}  // namespace
}  // namespace remote
