// The registry handlers' limits, in-process on a scratch panel root: names and classes over 260
// characters, query data over 784 bytes, set requests over 780 bytes and enumerated values that the packet
// cannot carry are refused with 87 and change nothing; what lies just inside the limits is served.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/testing/test_support.h"
#include "remote/server/vexil_registry_commands.h"

namespace remote {
namespace {

using platform::RegKey;
using platform::RegRoot;

constexpr char16_t kTree[] = u"Software\\VexilLimits";

struct Case {
  const char* what;
  std::function<void(VexilPacket&)> fill;  // the request after the command code
  uint32_t code;
};

// ASSERT_TRUE returns from this helper only, so a text that does not fit marks the test as failed
// while the caller goes on.
void Text(VexilPacket& p, size_t offset, const std::u16string& text) { ASSERT_TRUE(p.SetText(offset, text)); }

// Command 26's request: key, type, the name's characters and `units` 16-bit units of data.
void SetRequest(VexilPacket& p, uint32_t key, size_t nameChars, uint32_t units) {
  p.SetWord(32, key);
  p.SetWord(36, 1);
  p.SetWord(48, 3);
  p.SetWord(52, static_cast<uint32_t>(nameChars));
  // Counted in units of 2 bytes, like the name: 10 characters and 380 units are 20 + 760 = 780
  // bytes, the most that is served.
  p.SetWord(56, units);
  const std::u16string name(nameChars, u'n');
  // Only the name is copied, without an end, as word 52 carries its length. The data stay whatever
  // the fresh packet holds, since the tests check their size alone.
  p.CopyIn(60, name.data(), 2 * name.size());
}

// SetUp fills the registry directly through RegKey, past the handlers, so that it can hold names,
// a class and data which the commands must refuse to deliver. Changes made by one request stay
// visible to the next of the same test.
class VexilRegistryLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(tree_.create(RegKey(RegRoot::LocalMachine), kTree), 0u);
    // What the registry may hold beyond the protocol's limits, written by the panel's own programs.
    ASSERT_EQ(tree_.setValue(std::u16string(261, u'v'), platform::RegType::Binary, "ab", 2), 0u);
    // The cases choose by index and count on this order: sub-key 0 is Classed and 1 is Big, and
    // values 0, 1 and 2 of Big are a, b and c.
    RegKey classed;
    ASSERT_EQ(classed.create(tree_, u"Classed", nullptr, std::u16string(261, u'c')), 0u);
    RegKey big;
    ASSERT_EQ(big.create(tree_, u"Big"), 0u);
    std::vector<uint8_t> data(16000);
    ASSERT_EQ(big.setValue(u"a", platform::RegType::Binary, data.data(), static_cast<uint32_t>(kVexilMaxData - 2)), 0u);
    // Six bytes below the limit: 15538 bytes of data, 2 behind them and the name still fit, while
    // the 15542 of "a" leave no room for a name.
    ASSERT_EQ(big.setValue(u"b", platform::RegType::Binary, data.data(), static_cast<uint32_t>(kVexilMaxData - 6)), 0u);
    ASSERT_EQ(big.setValue(u"c", platform::RegType::Binary, data.data(), 16000), 0u);
    tree = handles_.AddKey(tree_);
    bigKey = handles_.AddKey(big);
  }

  // A new packet for each request, so no word of one case reaches the next, while the handle table
  // and the registry carry over.
  VexilPacket Run(uint32_t command, const std::function<void(VexilPacket&)>& fill) {
    VexilPacket p;
    p.SetCommand(command);
    fill(p);
    HandleVexilRegistryCommand(p, handles_);
    return p;
  }

  // First member, hence built first and destroyed last: the keys and handles below are gone before
  // the scratch root is.
  qztest::TempPanel panel_;
  RegKey tree_;
  VexilHandles handles_;
  uint32_t tree = 0, bigKey = 0;
};

TEST_F(VexilRegistryLimits, OverTheLimitsIsRefusedWith87AndJustInsideIsServed) {
  // Key paths of two names each (one name may have 255 characters).
  const std::u16string long261 = std::u16string(130, u'k') + u"\\" + std::u16string(130, u'k');
  // 130 + 1 + 129 = 260 characters, the separator included; the limit counts the whole path, not
  // one name.
  const std::u16string long260 = std::u16string(130, u'k') + u"\\" + std::u16string(129, u'k');
  const Case cases[] = {
      {"18: a sub-key of 261 characters", [&](VexilPacket& p) { p.SetWord(32, tree); Text(p, 92, long261); }, 87},
      {"18: a sub-key of 260 characters", [&](VexilPacket& p) { p.SetWord(32, tree); Text(p, 92, long260); }, 0},
      {"18: a class of 261 characters",
       [&](VexilPacket& p) {
         p.SetWord(32, tree);
         Text(p, 92, u"K");
         p.SetWord(44, 1);
         p.SetWord(48, 2);
         Text(p, 96, long261);
       },
       87},
      {"19: a sub-key of 261 characters", [&](VexilPacket& p) { p.SetWord(32, tree); Text(p, 36, long261); }, 87},
      {"20: a value name of 261 characters",
       [&](VexilPacket& p) { p.SetWord(32, tree); p.SetWord(36, 1); Text(p, 40, long261); }, 87},
      {"23: a sub-key without its end before +840",
       [&](VexilPacket& p) {
         p.SetWord(32, kVexilLocalMachine);
         p.SetWord(36, 1);
         // (840 - 56) / 2 = 392 characters reach exactly to +840 and leave no place for an end.
         const std::u16string full((kVexilFixedSize - 56) / 2, u's');
         p.CopyIn(56, full.data(), 2 * full.size());
       },
       87},
      {"25: a data buffer of 785 bytes",
       [&](VexilPacket& p) { p.SetWord(32, tree); p.SetWord(36, 1); p.SetWord(48, 785); Text(p, 52, u"x"); }, 87},
      {"25: a value name of 261 characters",
       [&](VexilPacket& p) { p.SetWord(32, tree); p.SetWord(36, 1); p.SetWord(48, 10); Text(p, 52, long261); }, 87},
      {"26: a name of 261 characters", [&](VexilPacket& p) { SetRequest(p, tree, 261, 0); }, 87},
      {"26: name and data of 782 bytes", [&](VexilPacket& p) { SetRequest(p, tree, 10, 381); }, 87},
      {"26: name and data of 780 bytes", [&](VexilPacket& p) { SetRequest(p, tree, 10, 380); }, 0},
      {"21: a class of 261 characters",
       [&](VexilPacket& p) {
         p.SetWord(32, tree);
         p.SetWord(36, 0);  // "Classed" (1 is "Big")
         p.SetWord(48, 261);
         p.SetWord(56, 1);
         p.SetWord(64, 300);
       },
       87},
      {"22: a value name of 261 characters",
       [&](VexilPacket& p) { p.SetWord(32, tree); p.SetWord(36, 0); p.SetWord(48, 300); p.SetWord(68, 10); }, 87},
      // Data, rounded down to even, plus 2 and the name: 15542 + 4 bytes pass the 15544 of the packet.
      {"22: data and name one character past the packet",
       [&](VexilPacket& p) { p.SetWord(32, bigKey); p.SetWord(48, 2); p.SetWord(68, 20000); }, 87},
      {"22: data and name that fill the packet",
       [&](VexilPacket& p) { p.SetWord(32, bigKey); p.SetWord(36, 1); p.SetWord(48, 2); p.SetWord(68, 20000); }, 0},
      {"22: data that the client's buffer holds and the packet does not",
       [&](VexilPacket& p) { p.SetWord(32, bigKey); p.SetWord(36, 2); p.SetWord(48, 2); p.SetWord(68, 20000); }, 87},
      {"22: data larger than the client's buffer", [&](VexilPacket& p) {
         // The value has 16000 bytes, too many for the packet as well, yet the answer is 234 (more
         // data) and not 87: the client's buffer is judged first.
         p.SetWord(32, bigKey); p.SetWord(36, 2); p.SetWord(48, 2); p.SetWord(68, 100); }, 234},
      {"22: a data buffer of 0 bytes", [&](VexilPacket& p) {
         p.SetWord(32, bigKey); p.SetWord(36, 0); p.SetWord(48, 2); p.SetWord(68, 0); }, 234},
  };
  // The command of each case, by position. The assertion below checks only that both lists are
  // equally long, so a new case needs its code at the same place here.
  const uint32_t codes[] = {18, 18, 18, 19, 20, 23, 25, 25, 26, 26, 26, 21, 22, 22, 22, 22, 22, 22};
  static_assert(std::size(codes) == std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    const VexilPacket p = Run(codes[i], cases[i].fill);
    EXPECT_EQ(p.Status(), cases[i].code);
    EXPECT_EQ(p.Result(), cases[i].code);
    EXPECT_GE(p.TotalLength(), kVexilFixedSize);
    EXPECT_LE(p.TotalLength(), kVexilPacketSize);
  }
  // The refused requests left nothing behind; the served ones are there.
  platform::RegKeyInfo info;
  ASSERT_EQ(tree_.queryInfo(&info), 0u);
  // This counts direct children, so the two-part path of 260 characters adds one; the "K" with its
  // refused class would make it 4.
  EXPECT_EQ(info.subKeys, 3u);  // Big, Classed and the 260-character key
  uint32_t size = 0;
  EXPECT_EQ(tree_.queryValue(std::u16string(10, u'n'), nullptr, nullptr, &size), 0u);
  EXPECT_EQ(size, 760u);
  // Code 2, not found: the request with this name of 261 characters wrote no value.
  EXPECT_EQ(tree_.queryValue(std::u16string(261, u'n'), nullptr, nullptr, &size), 2u);
}

TEST_F(VexilRegistryLimits, AnEnumeratedValueThatFillsThePacketArrivesWhole) {
  const VexilPacket p = Run(22, [&](VexilPacket& q) {
    q.SetWord(32, bigKey);
    q.SetWord(36, 1);
    q.SetWord(48, 2);
    q.SetWord(68, 20000);
  });
  ASSERT_EQ(p.Status(), 0u);
  const uint32_t size = kVexilMaxData - 6;
  EXPECT_EQ(p.Word(68), size);
  // Word 44 gives the distance from +72 to the name: 15538 bytes of data and 2 more, so the name
  // is read at +72 + 15540.
  EXPECT_EQ(p.Word(44), size + 2);
  EXPECT_EQ(p.Text(72 + size + 2, 260), u"b");
  EXPECT_EQ(p.TotalLength(), kVexilPacketSize);
}

}  // namespace
}  // namespace remote
