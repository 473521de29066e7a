// The run-time driver in the test's own process (the driver's static library): the detection of the
// local interfaces on the simulated clock, the retries of a driver whose first Initialize found no
// address, and the node kinds built from the configuration.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "iodrivers/wqpedit/config_tree.h"
#include "iodrivers/wqpedit/egd_node.h"
#include "iodrivers/wqpedit/messages.h"
#include "iodrivers/wqpedit/pumped_driver.h"
#include "iodrivers/wqpedit/resolve_address.h"
#include "iodrivers/wqpedit/tests/in_private_network.h"
#include "platform/testing/netns.h"
#include "platform/testing/test_support.h"
#include "platform/time/sim_clock.h"

namespace pumped_test {

using namespace std::chrono_literals;

// A configuration root with nodes of the given protocols (generic devices, one slot each).
wqp::RuntimeDriver* Configuration(std::initializer_list<uint32_t> protocols) {
  auto* root = new wqp::RuntimeDriver(3);
  uint32_t number = 1;
  for (uint32_t protocol : protocols) {
    wqp::NodeConfig config;
    config.nodeNumber = number++;
    config.protocol = protocol;
    // Generic devices whose slot has no data: no exchange, only the receive socket.
    config.family = wqp::kGeneric;
    // EGD devices get an address; Modbus/TCP stations have none, so their connects fail at once (824).
    if (protocol == wqp::kEgd) {
      std::snprintf(config.ipAddress, sizeof config.ipAddress, "10.0.0.%u", 100 + config.nodeNumber);
    }
    auto* node = new wqp::RuntimeNode(config);
    wqp::SlotConfig slot;
    slot.slotNumber = 1;
    node->AddChild(new wqp::RuntimeSlot(slot));
    root->AddChild(node);
  }
  return root;
}

class PumpedDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setClock(&sim_);
    wqp::SetInterfaceSource([this](std::vector<wqp::InterfaceAddress>* out) {
      ++reads_;
      for (int i = 0; i < interfaces_.load(); ++i) out->push_back({htonl(0x0A000001u + i), htonl(0xFFFFFF00u)});
      return true;
    });
  }
  void TearDown() override {
    wqp::SetInterfaceSource({});
    platform::setClock(nullptr);
    wqp::Messages().Reset();
  }
  static uint32_t htonl(uint32_t v) { return __builtin_bswap32(v); }

  platform::SimClock sim_;
  std::atomic<int> interfaces_{0};
  std::atomic<int> reads_{0};
};

TEST_F(PumpedDriverTest, TheFirstInitializeWaitsForAnAddressAndLaterReadsRetryWithoutWaiting) {
  if (!wqptest::InPrivateNetwork()) return;
  std::unique_ptr<wqp::RuntimeDriver> root(Configuration({wqp::kEgd}));
  wqp::PumpedDriver driver(*root);
  auto first = std::async(std::launch::async, [&] { return driver.Initialize(); });
  // 250 ms steps for 30 s of simulated time.
  int steps = 0;
  while (first.wait_for(0ms) != std::future_status::ready && steps < 200) {
    if (sim_.waitForSleepers(1, 100ms)) {
      sim_.advance(250ms);
      ++steps;
    }
  }
  ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(first.get(), 830);
  EXPECT_EQ(steps, 120);
  EXPECT_FALSE(driver.initialised());
  EXPECT_EQ(driver.StartScan(), 844);
  EXPECT_EQ(driver.WriteIO(), 844);
  // Each ReadIO tries again at once, without sleeping.
  const int readsBefore = reads_;
  EXPECT_EQ(driver.ReadIO(), 844);
  EXPECT_EQ(driver.ReadIO(), 844);
  EXPECT_EQ(reads_ - readsBefore, 2);
  EXPECT_EQ(sim_.sleepers(), 0u);
  interfaces_ = 1;
  EXPECT_EQ(driver.ReadIO(), 0);
  EXPECT_TRUE(driver.initialised());
  EXPECT_EQ(std::string(wqp::LocalInterfaceTable()[0].addressText), "10.0.0.1");
  EXPECT_EQ(driver.WriteIO(), 0);
  EXPECT_EQ(driver.StopScan(), 0);
}

TEST_F(PumpedDriverTest, AnAddressThatComesWhileTheFirstInitializeWaits) {
  if (!wqptest::InPrivateNetwork()) return;
  std::unique_ptr<wqp::RuntimeDriver> root(Configuration({wqp::kEgd}));
  wqp::PumpedDriver driver(*root);
  auto first = std::async(std::launch::async, [&] { return driver.Initialize(); });
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(sim_.waitForSleepers(1, 5s));
    sim_.advance(250ms);
  }
  // Asleep after its fourth look: the addresses come, and the next look finds them.
  ASSERT_TRUE(sim_.waitForSleepers(1, 5s));
  interfaces_ = 12;
  sim_.advance(250ms);
  ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(first.get(), 0);
  EXPECT_EQ(reads_, 5);
  // Ten entries at most, in the order found; the table ends with an empty entry only when shorter.
  const wqp::LocalInterface* table = wqp::LocalInterfaceTable();
  EXPECT_EQ(std::string(table[9].addressText), "10.0.0.10");
  EXPECT_EQ(table[9].mask, htonl(0xFFFFFF00u));
}

TEST_F(PumpedDriverTest, NodesBecomeModbusOrEgdNodesAndKeepTheirSlots) {
  if (!wqptest::InPrivateNetwork()) return;
  interfaces_ = 1;
  std::unique_ptr<wqp::RuntimeDriver> root(Configuration({wqp::kModbusTcp, wqp::kEgd, wqp::kModbusTcp}));
  wqp::PumpedDriver driver(*root);
  // The configuration nodes keep no slots: deleting the configuration leaves the run-time nodes whole.
  for (const wqp::RuntimeObject* node : root->children) EXPECT_TRUE(node->children.empty());
  root.reset();
  ASSERT_EQ(driver.children.size(), 2u);
  ASSERT_EQ(driver.egdNodes().size(), 1u);
  EXPECT_EQ(driver.egdNodes()[0]->GetNumber(), 2u);
  EXPECT_EQ(driver.egdNodes()[0]->statusIndex, 2);
  for (const wqp::RuntimeObject* node : driver.children) {
    ASSERT_EQ(node->children.size(), 1u);
    EXPECT_EQ(node->children[0]->parent, node);
  }
  EXPECT_EQ(driver.GetDriverParameter(), 3u);
  EXPECT_EQ(driver.Initialize(), 0);
  // The Modbus/TCP nodes have no address to connect to: every attempt fails with 824.
  EXPECT_EQ(driver.StartScan(), 824);
  EXPECT_EQ(driver.ReadIO(), 824);
  EXPECT_EQ(driver.WriteIO(), 824);
  EXPECT_EQ(driver.StopScan(), 0);
}

TEST_F(PumpedDriverTest, TheLocalAddressForADestinationIsTheRoutesAndItsTextTheTables) {
  if (!wqptest::InPrivateNetwork()) return;
  wqp::SetInterfaceSource([](std::vector<wqp::InterfaceAddress>* out) {
    out->push_back({htonl(0x0A000001u), htonl(0xFFFFFF00u)});
    out->push_back({htonl(0x7F000001u), htonl(0xFF000000u)});
    return true;
  });
  std::unique_ptr<wqp::RuntimeDriver> root(Configuration({wqp::kEgd}));
  wqp::PumpedDriver driver(*root);
  ASSERT_EQ(driver.Initialize(), 0);
  // Datagrams to 127.0.0.9 leave from 127.0.0.1 (the routing table's answer; nothing is sent).
  EXPECT_EQ(driver.LocalAddressFor(htonl(0x7F000009u)), htonl(0x7F000001u));
  EXPECT_EQ(driver.LocalAddressTextFor(htonl(0x7F000009u)), "127.0.0.1");
}

TEST(ObjectList, AppendsRemovesAndWalks) {
  wqp::ObjectList list;
  auto* a = new wqp::RuntimeObject;
  auto* b = new wqp::RuntimeObject;
  auto* c = new wqp::RuntimeObject;
  EXPECT_TRUE(list.Append(a));
  EXPECT_TRUE(list.Append(b));
  EXPECT_TRUE(list.Append(c));
  EXPECT_FALSE(list.Append(b));  // in a list already
  list.Remove(b);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(b->previous, nullptr);
  EXPECT_EQ(b->next, nullptr);
  wqp::ObjectList::Cursor cursor(list);
  EXPECT_EQ(cursor.Next(), a);
  EXPECT_EQ(cursor.Next(), c);
  EXPECT_EQ(cursor.Next(), nullptr);
  cursor.Reset();
  EXPECT_EQ(cursor.Next(), a);
  list.Remove(b);  // not in the list: nothing changes
  EXPECT_EQ(list.Count(), 2);
  delete b;
  list.Clear(true);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.First(), nullptr);
}

TEST(ClassifyTerminal, RepackingAndTheOrderOfTerminals) {
  wqp::SlotConfig s;
  s.inputBits = 32;  // words 0, bits as words: two analog inputs
  EXPECT_EQ(wqp::TerminalCount(s), 2u);
  for (uint32_t n : {1u, 2u}) {
    const wqp::Classification c = wqp::ClassifyTerminal(s, n);
    EXPECT_EQ(c.kind, wqp::kAnalog);
    EXPECT_EQ(c.direction, wqp::kInput);
  }
  s = {};
  s.inputBits = 4;
  s.inputWords = 1;
  s.outputBits = 2;
  s.outputWords = 3;
  s.outputAsBits = 1;  // outputs with bits set stay as they are
  s.extraTerminals = 5;
  struct Case {
    uint32_t n, kind, direction;
  };
  const Case cases[] = {{1, wqp::kDiscrete, wqp::kInput}, {4, wqp::kDiscrete, wqp::kInput},
                        {5, wqp::kAnalog, wqp::kInput},   {6, wqp::kDiscrete, wqp::kOutput},
                        {7, wqp::kDiscrete, wqp::kOutput}, {8, wqp::kAnalog, wqp::kOutput},
                        {10, wqp::kAnalog, wqp::kOutput},  {11, wqp::kAnalog, wqp::kInput}};
  for (const Case& c : cases) {
    const wqp::Classification got = wqp::ClassifyTerminal(s, c.n);
    EXPECT_EQ(got.kind, c.kind) << c.n;
    EXPECT_EQ(got.direction, c.direction) << c.n;
  }
  EXPECT_EQ(wqp::TerminalCount(s), 4u + 1 + 2 + 3 + 5);
  // Words as bits.
  s = {};
  s.inputWords = 2;
  s.inputAsBits = 1;
  EXPECT_EQ(wqp::TerminalCount(s), 32u);
  EXPECT_EQ(wqp::ClassifyTerminal(s, 32).kind, wqp::kDiscrete);
  // Reals: every terminal is a real of the reals' direction.
  s.outputReals = 2;
  EXPECT_EQ(wqp::ClassifyTerminal(s, 1).kind, wqp::kReal);
  EXPECT_EQ(wqp::ClassifyTerminal(s, 1).direction, wqp::kOutput);
  // The largest slot: every count at its maximum, counted without wrapping.
  s = {};
  s.inputWords = s.outputWords = s.inputBits = s.outputBits = s.inputReals = s.outputReals = s.extraTerminals = 0xFFFF;
  EXPECT_EQ(wqp::TerminalCount(s), 7u * 0xFFFF);
}

}  // namespace pumped_test

namespace pumped_test {

TEST(ResolveAddress, DottedAddressesAndNamesOfTheHostsFile) {
  uint32_t address = 7;
  EXPECT_EQ(wqp::ResolveAddress("", &address), 0);
  EXPECT_EQ(address, 7u);
  EXPECT_EQ(wqp::ResolveAddress("10.0.0.7", &address), 1);
  EXPECT_EQ(address, __builtin_bswap32(0x0A000007u));
  EXPECT_EQ(wqp::ResolveAddress("255.255.255.255", &address), 1);
  EXPECT_EQ(address, 0xFFFFFFFFu);
  EXPECT_EQ(wqp::ResolveAddress("localhost", &address), 1);
  EXPECT_EQ(address, __builtin_bswap32(0x7F000001u));
}

// In a network of its own nothing reaches a name server: an unknown name has no address, and nothing
// leaves the machine.
QZ_CHILD_ROLE(resolve_unknown) {
  std::string error;
  if (!qztest::enterPrivateNetwork(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  uint32_t address = 7;
  return wqp::ResolveAddress("no-such-node.invalid", &address) == 0 && address == 7 ? 0 : 1;
}

TEST(ResolveAddress, AnUnknownNameHasNone) {
  std::string why;
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  qztest::Child child = qztest::spawnRole("resolve_unknown");
  EXPECT_EQ(child.wait(60s), 0);
}

}  // namespace pumped_test
