// EGD nodes on recording copy programs: where the layouts of the generic device and the Modara station put
// each terminal, the 1400-byte bound of the images, the node status from its exchanges, the fault history
// and the fault texts of the driver's resource file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control/copy/copy_program.h"
#include "iodrivers/common/driver_texts.h"
#include "iodrivers/wqpedit/egd_handler.h"
#include "iodrivers/wqpedit/egd_node.h"
#include "iodrivers/wqpedit/fault_tables.h"
#include "iodrivers/wqpedit/messages.h"
#include "iodrivers/wqpedit/pumped_driver.h"
#include "iodrivers/wqpedit/tests/in_private_network.h"
#include "platform/text/utf.h"

namespace egd_node_test {

// One add operation: the program, what was added, at which byte of which image, with which mask.
struct Added {
  char program;  // 'i' input, 'o' output
  std::string what;
  intptr_t at;   // address of the image byte
  uint32_t mask;
  RtVariable* variable;
};

class Recorder : public control::CopyBuilder {
 public:
  explicit Recorder(std::vector<Added>* log, char program) : log_(log), program_(program) {}
  uint32_t layout() const { return byteLayout_; }
  int AddByteIn(void* a, RtVariable* v) override { return Log("byte", a, 0, v); }
  int AddWordIn(void* a, RtVariable* v) override { return Log("word", a, 0, v); }
  int AddDWordIn(void* a, RtVariable* v) override { return Log("dword", a, 0, v); }
  int AddFloatIn(void* a, RtVariable* v) override { return Log("real", a, 0, v); }
  int AddDoubleIn(void* a, RtVariable* v) override { return Log("lreal", a, 0, v); }
  int AddBitInByte(void* a, RtVariable* v, uint32_t m) override { return Log("bit8", a, m, v); }
  int AddBitInWord(void* a, RtVariable* v, uint32_t m) override { return Log("bit16", a, m, v); }
  int AddBitInDWord(void* a, RtVariable* v, uint32_t m) override { return Log("bit32", a, m, v); }
  int AddDIntByteOut(RtVariable* v, void* a) override { return Log("byte", a, 0, v); }
  int AddDIntWordOut(RtVariable* v, void* a) override { return Log("word", a, 0, v); }
  int AddDIntDWordOut(RtVariable* v, void* a) override { return Log("dword", a, 0, v); }
  int AddDRealFloatOut(RtVariable* v, void* a) override { return Log("real", a, 0, v); }
  int AddDRealDoubleOut(RtVariable* v, void* a) override { return Log("lreal", a, 0, v); }
  int AddBitOutByte(RtVariable* v, void* a, uint32_t m) override { return Log("bit8", a, m, v); }
  int AddBitOutWord(RtVariable* v, void* a, uint32_t m) override { return Log("bit16", a, m, v); }
  int AddBitOutDWord(RtVariable* v, void* a, uint32_t m) override { return Log("bit32", a, m, v); }
  int Compile() override { return 1; }

 private:
  int Log(const char* what, void* a, uint32_t m, RtVariable* v) {
    log_->push_back({program_, what, reinterpret_cast<intptr_t>(a), m, v});
    return 1;
  }
  // SetByteLayout stores into the program's layout word: the same place as in a CopyProgram.
  [[maybe_unused]] void* items_ = nullptr;
  uint32_t byteLayout_ = 0;
  std::vector<Added>* log_;
  char program_;
};

std::vector<Added>* g_log = nullptr;
int g_created = 0;
RtCopyBuilder* CreateRecorder() {
  // The driver creates input, output, status and fault programs in this order.
  static const char names[] = {'i', 'o', 's', 'f'};
  return new Recorder(g_log, names[g_created++ % 4]);
}
void DeleteRecorder(RtCopyBuilder* b) { delete b; }

RtVariable* Var(int n) { return reinterpret_cast<RtVariable*>(static_cast<intptr_t>(0x1000 + n)); }

// A slot with parameters (key, value) and terminals (direction, kind) numbered from 1, each its own
// variable (Var(base + number)).
struct SlotSpec {
  wqp::SlotConfig config;
  std::vector<std::pair<uint16_t, uint16_t>> parameters;
  std::vector<std::pair<uint32_t, uint32_t>> terminals;
};

class EgdNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log = &log_;
    g_created = 0;
    wqp::Callbacks().createCopyBuilder = &CreateRecorder;
    wqp::Callbacks().deleteCopyBuilder = &DeleteRecorder;
    wqp::SetInterfaceSource([](std::vector<wqp::InterfaceAddress>* out) {
      out->push_back({0x0100000Au, 0x00FFFFFFu});  // 10.0.0.1/24
      return true;
    });
    wqp::Messages().Reset();
  }
  void TearDown() override {
    driver_.reset();
    root_.reset();
    handler_.reset();
    wqp::Callbacks() = wqp::KeptCallbacks{};
    wqp::SetInterfaceSource({});
    wqp::Messages().Reset();
  }

  // Builds the driver around one EGD node of `family` with the slots, and registers its exchanges.
  int32_t Register(uint32_t family, const std::vector<SlotSpec>& slots) {
    root_ = std::make_unique<wqp::RuntimeDriver>(3);
    wqp::NodeConfig config;
    config.nodeNumber = 4;
    config.family = family;
    config.protocol = wqp::kEgd;
    std::strcpy(config.ipAddress, "10.0.0.7");
    config.consumedExchangeId = 1;
    config.producedExchangeId = 2;
    config.consumedPeriod = config.producedPeriod = 10;
    config.updateTimeout = 100;
    auto* node = new wqp::RuntimeNode(config);
    int base = 0;
    for (const SlotSpec& spec : slots) {
      wqp::SlotConfig c = spec.config;
      c.parameterCount = static_cast<uint16_t>(spec.parameters.size());
      for (size_t i = 0; i < spec.parameters.size(); ++i) {
        std::memcpy(c.outputLayout + 6 + 4 * i, &spec.parameters[i].first, 2);
        std::memcpy(c.outputLayout + 8 + 4 * i, &spec.parameters[i].second, 2);
      }
      auto* slot = new wqp::RuntimeSlot(c);
      for (size_t i = 0; i < spec.terminals.size(); ++i) {
        slot->terminals.push_back(new wqp::RuntimeTerminal(spec.terminals[i].first, static_cast<uint16_t>(i + 1),
                                                           spec.terminals[i].second, Var(base + int(i) + 1)));
      }
      base += 100;
      node->AddChild(slot);
    }
    root_->AddChild(node);
    driver_ = std::make_unique<wqp::PumpedDriver>(*root_);
    EXPECT_EQ(driver_->DetectLocalInterfaces(), 0);
    handler_ = std::make_unique<wqp::EGDHandler>();
    return Node().RegisterExchanges(handler_.get());
  }
  wqp::PumpedEGDNode& Node() { return *driver_->egdNodes()[0]; }
  // The image offset of an item.
  intptr_t In(const Added& a) { return a.at - reinterpret_cast<intptr_t>(Node().inputImage); }
  intptr_t Out(const Added& a) { return a.at - reinterpret_cast<intptr_t>(Node().outputImage); }
  static std::vector<std::pair<uint32_t, uint32_t>> Terminals(uint32_t n, uint32_t direction, uint32_t kind) {
    return std::vector<std::pair<uint32_t, uint32_t>>(n, {direction, kind});
  }

  std::vector<Added> log_;
  std::unique_ptr<wqp::RuntimeDriver> root_;
  std::unique_ptr<wqp::PumpedDriver> driver_;
  std::unique_ptr<wqp::EGDHandler> handler_;
};

TEST_F(EgdNodeTest, GenericWordsAndBits) {
  SlotSpec words{{}, {{1, 16}}, Terminals(4, 1, wqp::kAnalog)};
  words.config.inputWords = 4;
  words.config.slotBytesAreInputs = 1;
  SlotSpec bits{{}, {{3, 8}}, Terminals(16, 2, wqp::kDiscrete)};
  bits.config.outputBits = 16;
  ASSERT_EQ(Register(wqp::kGeneric, {words, bits}), 0);
  EXPECT_EQ(Node().ConsumedLength(), 8);
  EXPECT_EQ(Node().ProducedLength(), 2);
  ASSERT_EQ(log_.size(), 20u);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(log_[k].program, 'i');
    EXPECT_EQ(log_[k].what, "word");
    EXPECT_EQ(In(log_[k]), 2 * k);
  }
  for (int k = 0; k < 16; ++k) {
    const Added& a = log_[4 + k];
    EXPECT_EQ(a.program, 'o');
    EXPECT_EQ(a.what, "bit8");
    EXPECT_EQ(Out(a), k / 8);
    EXPECT_EQ(a.mask, 1u << (k % 8));
    EXPECT_EQ(a.variable, Var(100 + k + 1));
  }
  // Both exchanges are in the handler with the layout's lengths.
  ASSERT_NE(handler_->FindConsumed(1, Node().ConsumedProducerId()), nullptr);
  EXPECT_EQ(handler_->FindConsumed(1, Node().ConsumedProducerId())->dataLength, 8);
  ASSERT_NE(handler_->FindProduced(2, Node().OwnProducerId()), nullptr);
  EXPECT_EQ(Node().DestinationText(), "10.0.0.7");
  EXPECT_EQ(Node().ReceiveAddressText(), "10.0.0.1");
}

TEST_F(EgdNodeTest, GenericBitsInWiderUnitsAndOneKindPerSlot) {
  SlotSpec bits{{}, {{3, 16}}, Terminals(20, 1, wqp::kDiscrete)};
  bits.config.inputBits = 20;
  bits.config.slotBytesAreInputs = 1;
  // Words and bits: only the words are mapped; its offset follows the 20 bits' 2 bytes.
  SlotSpec mixed{{}, {{1, 32}, {3, 8}}, Terminals(2, 1, wqp::kAnalog)};
  mixed.config.inputWords = 2;
  mixed.config.inputBits = 8;
  mixed.config.slotBytesAreInputs = 1;
  ASSERT_EQ(Register(wqp::kGeneric, {bits, mixed}), 0);
  ASSERT_EQ(log_.size(), 22u);
  for (int k = 0; k < 20; ++k) {
    EXPECT_EQ(log_[k].what, "bit16");
    EXPECT_EQ(In(log_[k]), k < 16 ? 0 : 2);
    EXPECT_EQ(log_[k].mask, 1u << (k % 16));
  }
  EXPECT_EQ(log_[20].what, "dword");
  EXPECT_EQ(In(log_[20]), 2);
  EXPECT_EQ(In(log_[21]), 6);
  EXPECT_EQ(Node().ConsumedLength(), 10);
  EXPECT_EQ(Node().ProducedLength(), 0);
  EXPECT_EQ(handler_->FindProduced(2, Node().OwnProducerId()), nullptr);
}

TEST_F(EgdNodeTest, GenericRefusals) {
  struct Case {
    const char* name;
    uint16_t width, unit, words, bits;
    int32_t code;
  };
  const Case cases[] = {
      {"analog width 12", 12, 8, 2, 0, 802},
      {"bit unit 4", 16, 4, 0, 8, 802},
      // 1399 bytes of words, then 16 bits in 16-bit units from byte 1399: the unit ends past the image.
      {"bits past the image", 8, 16, 1399, 16, 862},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    SlotSpec first{{}, {{1, c.width}, {3, c.unit}}, {}};
    first.config.inputWords = c.words;
    first.config.inputBits = c.words == 1399 ? 0 : c.bits;
    first.config.slotBytesAreInputs = 1;
    std::vector<SlotSpec> slots = {first};
    if (c.words == 1399) {
      SlotSpec second{{}, {{3, c.unit}}, {}};
      second.config.inputBits = c.bits;
      second.config.slotBytesAreInputs = 1;
      slots.push_back(second);
    }
    EXPECT_EQ(Register(wqp::kGeneric, slots), c.code);
    EXPECT_EQ(handler_->FindConsumed(1, Node().ConsumedProducerId()), nullptr);
  }
  log_.clear();
  EXPECT_EQ(Register(7, {}), 802);
}

TEST_F(EgdNodeTest, StationLayout) {
  SlotSpec bits{{}, {}, Terminals(16, 1, wqp::kDiscrete)};
  bits.config.inputBits = 16;
  bits.config.inputAsBits = 1;
  SlotSpec words{{}, {}, Terminals(2, 1, wqp::kAnalog)};
  words.config.inputWords = 2;
  SlotSpec outputs{{}, {}, Terminals(12, 2, wqp::kDiscrete)};
  outputs.config.outputBits = 12;
  ASSERT_EQ(Register(wqp::kModara, {bits, words, outputs}), 0);
  EXPECT_EQ(Node().ConsumedLength(), 10);
  EXPECT_EQ(Node().ProducedLength(), 6);
  ASSERT_EQ(log_.size(), 16u + 2u + 12u);
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(log_[k].what, "bit8");
    EXPECT_EQ(In(log_[k]), 4 + k / 8);
    EXPECT_EQ(log_[k].mask, 1u << (k % 8));
  }
  EXPECT_EQ(log_[16].what, "word");
  EXPECT_EQ(In(log_[16]), 6);
  EXPECT_EQ(In(log_[17]), 8);
  for (int k = 0; k < 12; ++k) EXPECT_EQ(Out(log_[18 + k]), 4 + k / 8);

  // With the first slot's flag clear its 16 bits are one word at byte 4.
  log_.clear();
  bits.terminals = Terminals(1, 1, wqp::kAnalog);
  bits.config.inputAsBits = 0;
  ASSERT_EQ(Register(wqp::kModara, {bits, words}), 0);
  EXPECT_EQ(Node().ConsumedLength(), 10);
  ASSERT_EQ(log_.size(), 3u);
  EXPECT_EQ(log_[0].what, "word");
  EXPECT_EQ(In(log_[0]), 4);
  EXPECT_EQ(In(log_[1]), 6);

  // Words presented as bits begin in the byte after the previous group.
  log_.clear();
  SlotSpec asBits{{}, {}, Terminals(16, 1, wqp::kDiscrete)};
  asBits.config.inputWords = 1;
  asBits.config.inputAsBits = 1;
  ASSERT_EQ(Register(wqp::kModara, {words, asBits}), 0);
  ASSERT_EQ(log_.size(), 18u);
  EXPECT_EQ(In(log_[2]), 8);
  EXPECT_EQ(log_[2].mask, 1u);
  EXPECT_EQ(In(log_[17]), 9);
}

TEST_F(EgdNodeTest, AStationWhoseDataPassTheImagesIsRefused) {
  // 700 words of inputs in two slots: 4 + 1400 bytes.
  SlotSpec a{{}, {}, {}}, b{{}, {}, {}};
  a.config.inputWords = 600;
  b.config.inputWords = 100;
  EXPECT_EQ(Register(wqp::kModara, {a, b}), 862);
  EXPECT_TRUE(log_.empty());
  SlotSpec c{{}, {}, {}};
  c.config.outputWords = 697;
  c.config.outputBits = 17;  // 4 + 1394 + 3
  EXPECT_EQ(Register(wqp::kModara, {c}), 863);
  c.config.outputBits = 16;  // exactly 1400
  EXPECT_EQ(Register(wqp::kModara, {c}), 0);
  EXPECT_EQ(Node().ProducedLength(), 1400);
}

TEST_F(EgdNodeTest, AProduceOnlyNodeTakesHealthAndCountersFromItsProducedExchange) {
  SlotSpec outputs{{}, {{1, 16}}, Terminals(1, 2, wqp::kAnalog)};
  outputs.config.outputWords = 1;
  ASSERT_EQ(Register(wqp::kGeneric, {outputs}), 0);
  wqp::EGDExchange* produced = handler_->FindProduced(2, Node().OwnProducerId());
  ASSERT_NE(produced, nullptr);
  produced->health = wqp::kHealthy;
  produced->counters[wqp::kSendsConfirmed] = 12;
  EXPECT_EQ(Node().UpdateStatus(), 0);
  EXPECT_EQ(Node().status.healthy, 1u);
  EXPECT_EQ(Node().status.messagesSuccessful, 12u);
  produced->lastError = 868;
  produced->health = wqp::kUnhealthy;
  produced->counters[wqp::kFailures] = 1;
  EXPECT_EQ(Node().UpdateStatus(), 868);
  EXPECT_EQ(Node().status.healthy, 0u);
  EXPECT_EQ(Node().status.lastError, 868);
  EXPECT_EQ(Node().status.messagesFailed, 1u);
  // The same error in the next scan is not raised again; a new one is.
  wqp::Messages().Reset();
  EXPECT_EQ(Node().UpdateStatus(), 868);
  EXPECT_EQ(wqp::Messages().LastCode(), 0);
  produced->lastError = 858;
  EXPECT_EQ(Node().UpdateStatus(), 858);
  EXPECT_EQ(wqp::Messages().LastCode(), 858);
}

// A Modara station (node 4, 16 input bits) in a driver at 10.0.0.2 on the private network's 10.0.0.0/24,
// producing at every pass, initialised and started.
class EgdStationTest : public EgdNodeTest {
 protected:
  void StartStation() {
    SlotSpec bits{{}, {}, Terminals(16, 1, wqp::kDiscrete)};
    bits.config.inputBits = 16;
    bits.config.inputAsBits = 1;
    ASSERT_EQ(Register(wqp::kModara, {bits}), 0);  // consumed 6 bytes, produced 4
    config_ = Node().config;
    std::strcpy(config_.ipAddress, "10.0.0.2");
    config_.producedPeriod = 0;
    root_ = std::make_unique<wqp::RuntimeDriver>(3);
    auto* node = new wqp::RuntimeNode(config_);
    node->AddChild(new wqp::RuntimeSlot(bits.config));
    root_->AddChild(node);
    driver_ = std::make_unique<wqp::PumpedDriver>(*root_);
    wqp::SetInterfaceSource({});
    ASSERT_EQ(driver_->Initialize(), 0);
    ASSERT_EQ(driver_->StartScan(), 0);
  }
  // A datagram of the station: status byte 0 as given, a fault at slot 2, point 3 with code 5.
  void Receive(uint8_t status0) {
    const uint32_t producer = Node().ConsumedProducerId();
    std::vector<uint8_t> d(32 + 6, 0);
    d[0] = 13;
    d[1] = 1;
    d[2] = static_cast<uint8_t>(id_);
    d[3] = static_cast<uint8_t>(id_++ >> 8);
    std::memcpy(&d[4], &producer, 4);
    d[8] = static_cast<uint8_t>(config_.consumedExchangeId);
    d[32] = status0;
    d[33] = 2;
    d[34] = 3;
    d[35] = 5;
    driver_->egdHandler()->AcceptDatagram(d.data(), static_cast<uint32_t>(d.size()), producer);
  }
  // WriteIO once the worker has sent the datagram before (so that this pass's datagram goes out).
  int32_t Write() {
    wqp::EGDExchange* e = driver_->egdHandler()->FindProduced(config_.producedExchangeId, Node().OwnProducerId());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (e != nullptr && e->sendStatus.load() != 0 && e->sendStatus.load() != wqp::kSendDone &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return driver_->WriteIO();
  }
  // The control byte of the last produced datagram.
  uint8_t ControlByteSent() {
    uint8_t b = 0;
    driver_->egdHandler()->ReadData(config_.producedExchangeId, Node().OwnProducerId(), 0, 1, &b);
    return b;
  }

  wqp::NodeConfig config_;
  uint16_t id_ = 1;
};

// A Modara station's fault report through the scans: taken into the history while the node is healthy,
// acknowledged in the control byte of the next produced datagram, then held until the acknowledgement
// went out; the status bit 6 makes the node unhealthy with 857.
TEST_F(EgdStationTest, AStationsFaultIsCapturedAcknowledgedAndHeld) {
  if (!wqptest::InPrivateNetwork()) return;
  StartStation();
  wqp::PumpedEGDNode& station = Node();
  driver_->ReadIO();  // the first pass after opening
  Receive(0x81);      // a fault of rack 1
  driver_->ReadIO();
  uint32_t recent[32];
  station.faultHistory.CopyRecent(recent);
  EXPECT_EQ(recent[0], 0x05030201u);
  EXPECT_EQ(station.faultAcknowledgePending, 1u);
  Write();
  EXPECT_EQ(ControlByteSent() & 1, 1);        // acknowledged in the datagram that went out
  EXPECT_EQ(station.outputImage[0] & 0x81, 0);  // and cleared once it went
  EXPECT_EQ(station.faultCaptureHold, 1u);
  // While held, the same report is not taken again; the next datagram out carries no acknowledgement.
  Receive(0x81);
  driver_->ReadIO();
  EXPECT_EQ(station.faultAcknowledgePending, 0u);
  Write();
  EXPECT_EQ(ControlByteSent() & 1, 0);
  EXPECT_EQ(station.faultCaptureHold, 0u);
  // Bit 6: the station does not receive the panel's exchange.
  Receive(0x40);
  driver_->ReadIO();
  EXPECT_EQ(Write(), 857);
  EXPECT_EQ(station.status.healthy, 0u);
  EXPECT_EQ(station.status.currentError, 857);
  Receive(0x00);
  driver_->ReadIO();
  EXPECT_EQ(Write(), 0);
  EXPECT_EQ(station.status.healthy, 1u);
  EXPECT_EQ(driver_->StopScan(), 0);
}

// The fault variables of a program without "WQPFaultTable" that selects node 4 and asks for a clear, with
// "MQDAllFaultTables" declared up to element 129 (node 4's elements 128 and 129 only); the values the driver
// writes, by variable.
std::map<RtVariable*, int32_t>* g_written = nullptr;
int32_t g_clear = 1;

RtVariable* FindFaultVariable(uint32_t type, const char16_t* name, int32_t index) {
  const std::u16string_view n(name);
  if (n == u"WQPFaultAddress" && type == RT_TYPE_STRING) return Var(900);
  if (n == u"WQPFaultClear" && type == RT_TYPE_BOOL) return Var(901);
  if (n == u"MQDAllFaultTables" && type == RT_TYPE_DINT && index >= 0 && index <= 129) return Var(2000 + index);
  return nullptr;
}

int32_t ReadFaultVariable(RtVariable* v, void* out) {
  if (v == Var(900)) {
    auto* text = static_cast<RtTextRecord*>(out);
    text->text[0] = u'4';
    text->text[1] = 0;
    text->length = 1;
  } else if (v == Var(901)) {
    *static_cast<int32_t*>(out) = g_clear;
  }
  return 0;
}

int32_t WriteFaultVariable(RtVariable* v, ...) {
  if (v == Var(900)) return 0;  // a text
  va_list args;
  va_start(args, v);
  (*g_written)[v] = va_arg(args, int32_t);
  va_end(args);
  if (v == Var(901)) g_clear = (*g_written)[v];
  return 0;
}

// The fault variables above in place of the program's, "WQPFaultClear" reading `clear`.
void UseFaultVariables(std::map<RtVariable*, int32_t>* written, int32_t clear) {
  g_written = written;
  g_clear = clear;
  wqp::Callbacks().findUserVariable = &FindFaultVariable;
  wqp::Callbacks().readValue = &ReadFaultVariable;
  wqp::Callbacks().writeValue = &WriteFaultVariable;
}

// Without a table the program can still clear a station: bit 7 goes out, the history empties and the
// driver resets "WQPFaultClear". "MQDAllFaultTables" follows the history in the elements that exist.
TEST_F(EgdStationTest, AClearWithoutATableAndTheStationsElementsOfAllTables) {
  if (!wqptest::InPrivateNetwork()) return;
  std::map<RtVariable*, int32_t> written;
  UseFaultVariables(&written, 0);
  StartStation();
  EXPECT_EQ(driver_->faults().tableEnabled, 0u);
  EXPECT_EQ(driver_->faults().clearEnabled, 1u);
  EXPECT_EQ(Node().allFaultElementCount, 2u);
  driver_->ReadIO();
  Receive(0x81);
  driver_->ReadIO();
  Write();
  EXPECT_EQ(written[Var(2128)], 0x05030201);
  EXPECT_EQ(written[Var(2129)], 0);
  EXPECT_EQ(written.count(Var(2127)) + written.count(Var(2130)), 0u);
  g_clear = 1;
  Receive(0x00);
  driver_->ReadIO();
  EXPECT_EQ(Node().faultClearRequest, 1u);
  EXPECT_EQ(driver_->faults().pendingEgdClearNode, 0);
  Write();
  EXPECT_EQ(ControlByteSent(), 0x80);
  EXPECT_EQ(Node().faultClearRequest, 0u);
  EXPECT_EQ(driver_->faults().pendingEgdClearNode, -1);
  EXPECT_EQ(g_clear, 0);  // reset by the driver
  driver_->ReadIO();
  EXPECT_EQ(written[Var(2128)], 0);
  EXPECT_EQ(driver_->faults().refreshAfterClear, 0u);
  Write();
  EXPECT_EQ(ControlByteSent(), 0x00);
  EXPECT_EQ(driver_->StopScan(), 0);
  g_written = nullptr;
}

// A produced datagram that could not go out (the one before it still in flight) did not carry the clear:
// the clear stays pending, with bit 7 kept, until a datagram with it is sent.
TEST_F(EgdStationTest, AClearStaysPendingUntilADatagramCarryingItIsSent) {
  if (!wqptest::InPrivateNetwork()) return;
  std::map<RtVariable*, int32_t> written;
  UseFaultVariables(&written, 1);
  StartStation();
  wqp::EGDExchange* produced = driver_->egdHandler()->FindProduced(config_.producedExchangeId, Node().OwnProducerId());
  ASSERT_NE(produced, nullptr);
  driver_->ReadIO();
  ASSERT_EQ(Node().faultClearRequest, 1u);
  produced->sendStatus.store(wqp::kSendInFlight);
  EXPECT_EQ(driver_->WriteIO(), 868);
  EXPECT_EQ(Node().faultClearRequest, 1u);
  EXPECT_EQ(Node().outputImage[0] & 0x80, 0x80);
  EXPECT_EQ(driver_->faults().pendingEgdClearNode, 0);
  EXPECT_EQ(g_clear, 1);
  produced->sendStatus.store(wqp::kSendDone);
  driver_->ReadIO();
  Write();
  EXPECT_EQ(ControlByteSent(), 0x80);
  EXPECT_EQ(Node().faultClearRequest, 0u);
  EXPECT_EQ(driver_->faults().pendingEgdClearNode, -1);
  EXPECT_EQ(g_clear, 0);
  EXPECT_EQ(driver_->StopScan(), 0);
  g_written = nullptr;
}

int32_t g_anySender = 0;

TEST_F(EgdNodeTest, TheProgramsSettingLetsAnySenderWriteTheExchanges) {
  wqp::Callbacks().findUserVariable = [](uint32_t type, const char16_t* name, int32_t) -> RtVariable* {
    return type == RT_TYPE_BOOL && std::u16string_view(name) == u"WQPEGDAcceptAnySender" ? Var(999) : nullptr;
  };
  wqp::Callbacks().readValue = [](RtVariable* v, void* out) -> int32_t {
    if (v == Var(999)) *static_cast<int32_t*>(out) = g_anySender;
    return 0;
  };
  SlotSpec outputs{{}, {{1, 16}}, Terminals(1, 2, wqp::kAnalog)};
  outputs.config.outputWords = 1;
  for (int32_t value : {0, 1}) {
    g_anySender = value;
    ASSERT_EQ(Register(wqp::kGeneric, {outputs}), 0);
    ASSERT_EQ(driver_->Initialize(), 0);
    ASSERT_NE(driver_->egdHandler(), nullptr);
    EXPECT_EQ(driver_->egdHandler()->AcceptAnySender(), value == 1);
  }
}

TEST(FaultHistory, RepeatsAreKeptOnceAndTheNewest32Stay) {
  wqp::FaultHistory h;
  h.Reset();
  uint32_t out[32];
  EXPECT_FALSE(h.CopyRecent(nullptr));
  h.Push(0x05000201);
  h.Push(0x05000201);
  ASSERT_TRUE(h.CopyRecent(out));
  EXPECT_EQ(out[0], 0x05000201u);
  EXPECT_EQ(out[1], 0u);
  h.Reset();
  for (uint32_t i = 1; i <= 33; ++i) h.Push(i);
  ASSERT_TRUE(h.CopyRecent(out));
  for (uint32_t n = 0; n < 32; ++n) EXPECT_EQ(out[n], 33 - n);  // 1 was dropped
  EXPECT_EQ(h.entries[h.next], 0u);
}

TEST(FaultText, TextsOfTheResourceFile) {
  std::string error;
  const iodrv::DriverTexts texts = iodrv::DriverTexts::Beside(
      std::filesystem::path(QZ_WQPEDIT_TEXTS).parent_path() / "wqpedit_VEZEV.so", &error);
  ASSERT_FALSE(texts.empty()) << error;
  auto format = [&](uint32_t word) {
    char16_t buffer[300];
    const int32_t n = wqp::FormatFaultText(word, buffer, 300, &texts);
    EXPECT_EQ(static_cast<size_t>(n), std::char_traits<char16_t>::length(buffer));
    return platform::toUtf8(buffer);
  };
  EXPECT_EQ(format(0), "No Fault");
  EXPECT_EQ(format(0xFFFFFFFFu), "Invalid");
  EXPECT_EQ(format(0x05000201u), "Rack 1, Slot 2: Fuse Blown");             // point 0: text 39
  EXPECT_EQ(format(0x06000000u), "ELQU: Loss of I/O Module");               // slot 0: text 40
  EXPECT_EQ(format(0x28030201u), "Rack 1, Slot 2, Point 3: Undefined Fault = 0x28");  // code 40: text 1
  EXPECT_EQ(format(0x0A030201u), "Rack 1, Slot 2, Point 3: Open Wire");
  // Too small a buffer: nothing copied, the length still answered.
  char16_t small[4] = {u'x', 0, 0, 0};
  EXPECT_EQ(wqp::FormatFaultText(0, small, 4, &texts), 8);
  EXPECT_EQ(small[0], u'x');
  EXPECT_EQ(wqp::FormatFaultText(0, nullptr, 0, &texts), 8);
}

}  // namespace egd_node_test
