// A driver with Modbus/TCP stations built in the test's own process, with real copy programs and real
// variables on every terminal (Bool for discrete points, DInt for channels): the fixture of the request
// plan, terminal layout and transfer cycle tests. Slot variables are numbered by slot in the order the
// nodes and their slots are given.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "control/copy/copy_program.h"
#include "control/variables/variable.h"
#include "iodrivers/wqpedit/config_tree.h"
#include "iodrivers/wqpedit/mbtcp_node.h"
#include "iodrivers/wqpedit/messages.h"
#include "iodrivers/wqpedit/pumped_driver.h"

namespace mbtcp_fixture {

using control::BoolVariable;
using control::DIntVariable;
using control::Variable;

constexpr int32_t kPool = 2;

// One slot of a station: its record fields and the parameters (key, value) of its output layout.
struct SlotSpec {
  uint32_t number = 1;
  uint16_t inputWords = 0, inputBits = 0, outputWords = 0, outputBits = 0;
  uint32_t inputAsBits = 0, outputAsBits = 0, inputsBytes = 0;
  std::vector<std::pair<uint16_t, uint16_t>> parameters;
  uint16_t moduleId = 100;
  uint16_t word1 = 0, word2 = 0;
  std::vector<uint8_t> inputLayout;
  uint16_t extra = 0;
  // A whole output layout in place of the parameters, with this many fixed output words.
  std::vector<uint8_t> outputLayout;
  uint16_t fixedWords = 0;
};

// One Modbus/TCP station of a driver.
struct NodeSpec {
  uint32_t family = wqp::kModara;
  std::vector<SlotSpec> slots;
  const char* ip = "127.0.0.2";
  uint32_t lsbFirst = 0;
  uint16_t inStart = 0, outStart = 0;
  uint32_t messageTimeout = 100, connectTimeout = 100, reconnectInterval = 200;
  uint16_t holdupTime = 0;
};

// A driver with Modbus/TCP stations, built with real copy programs; every terminal of every slot gets a
// variable of its kind (Bool for discrete points, DInt for channels). Node k is node number k + 1.
class Station {
 public:
  Station(uint32_t family, const std::vector<SlotSpec>& slots, uint32_t lsbFirst = 0, uint16_t inStart = 0,
          uint16_t outStart = 0)
      : Station(std::vector<NodeSpec>{NodeSpec{.family = family, .slots = slots, .lsbFirst = lsbFirst,
                                               .inStart = inStart, .outStart = outStart}}) {}
  explicit Station(const std::vector<NodeSpec>& nodes) {
    wqp::KeptCallbacks& cb = wqp::Callbacks();
    cb.createCopyBuilder = []() -> RtCopyBuilder* { return control::CopyProgram::Create(); };
    cb.deleteCopyBuilder = [](RtCopyBuilder* p) { delete p; };
    wqp::RuntimeDriver root(0);
    for (size_t k = 0; k < nodes.size(); ++k) {
      const NodeSpec& n = nodes[k];
      wqp::NodeConfig config;
      config.nodeNumber = static_cast<uint32_t>(k + 1);
      config.protocol = wqp::kModbusTcp;
      config.family = n.family;
      config.lsbFirst = n.lsbFirst;
      config.unitId = 7;
      config.inputFunction = 4;
      config.inputStartRegister = n.inStart;
      config.outputStartRegister = n.outStart;
      config.messageTimeout = n.messageTimeout;
      config.connectTimeout = n.connectTimeout;
      config.reconnectInterval = n.reconnectInterval;
      config.holdupTime = n.holdupTime;
      std::strncpy(config.ipAddress, n.ip, sizeof config.ipAddress - 1);
      auto* node = new wqp::RuntimeNode(config);
      root.AddChild(node);
      AddSlots(*node, n.slots);
    }
    driver_ = std::make_unique<wqp::PumpedDriver>(root);
    node_ = static_cast<wqp::PumpedNode*>(driver_->children.at(0));
    for (wqp::RuntimeObject* child : driver_->children) {
      const int32_t r = static_cast<wqp::PumpedNode*>(child)->BuildRequests();
      if (r != 0 && result <= 0) result = r;
    }
    if (result < 0) result = 0;
  }
  void AddSlots(wqp::RuntimeNode* node, const std::vector<SlotSpec>& slots) { AddSlots(*node, slots); }
  void AddSlots(wqp::RuntimeNode& nodeRef, const std::vector<SlotSpec>& slots) {
    wqp::RuntimeNode* node = &nodeRef;
    for (const SlotSpec& spec : slots) {
      wqp::SlotConfig s;
      s.slotNumber = spec.number;
      s.hasModule = 1;
      s.moduleId = spec.moduleId;
      s.inputWords = spec.inputWords;
      s.inputBits = spec.inputBits;
      s.outputWords = spec.outputWords;
      s.outputBits = spec.outputBits;
      s.inputAsBits = spec.inputAsBits;
      s.outputAsBits = spec.outputAsBits;
      s.slotBytesAreInputs = spec.inputsBytes;
      s.momentumWord1 = spec.word1;
      s.momentumWord2 = spec.word2;
      s.extraTerminals = spec.extra;
      if (!spec.inputLayout.empty()) {
        std::memcpy(s.inputLayout, spec.inputLayout.data(), std::min<size_t>(40, spec.inputLayout.size()));
      }
      s.parameterCount = static_cast<uint16_t>(spec.parameters.size());
      for (size_t i = 0; i < spec.parameters.size(); ++i) {
        s.outputLayout[6 + 4 * i] = static_cast<uint8_t>(spec.parameters[i].first);
        s.outputLayout[8 + 4 * i] = static_cast<uint8_t>(spec.parameters[i].second);
        s.outputLayout[9 + 4 * i] = static_cast<uint8_t>(spec.parameters[i].second >> 8);
      }
      if (!spec.outputLayout.empty()) {
        std::memcpy(s.outputLayout, spec.outputLayout.data(), std::min<size_t>(40, spec.outputLayout.size()));
        s.parameterCount = spec.fixedWords;
      }
      auto* slot = new wqp::RuntimeSlot(s);
      const uint32_t count = wqp::TerminalCount(s);
      slot->terminals.assign(count, nullptr);
      std::vector<Variable*> row;
      for (uint32_t n = 1; n <= count; ++n) {
        const wqp::Classification c = wqp::ClassifyTerminal(s, n);
        Variable* v = c.kind == wqp::kDiscrete ? static_cast<Variable*>(new (kPool) BoolVariable())
                                               : static_cast<Variable*>(new (kPool) DIntVariable());
        owned_.emplace_back(v);
        row.push_back(v);
        slot->terminals[n - 1] = new wqp::RuntimeTerminal(c.direction, static_cast<uint16_t>(n),
                                                          c.kind == wqp::kDiscrete ? RT_TYPE_BOOL : RT_TYPE_DINT, v);
      }
      variables_.push_back(row);
      node->AddChild(slot);
    }
  }
  ~Station() { wqp::Messages().Reset(); }

  wqp::ModbusRequest* Request(bool read, int i) const {
    wqp::RuntimeObject* o = node_->Requests(read).First();
    for (; o != nullptr && i > 0; --i) o = o->next;
    return static_cast<wqp::ModbusRequest*>(o);
  }
  int Count(bool read) const { return node_->Requests(read).Count(); }
  // Function, start and count of a request.
  std::vector<uint32_t> Shape(bool read, int i) const {
    const uint8_t* b = Request(read, i)->request;
    return {b[6], b[7], b[8] * 256u + b[9], b[10] * 256u + b[11]};
  }
  // Puts `bytes` into the data of read request i and runs the input program.
  void Input(int i, const std::vector<uint8_t>& bytes) {
    Compile();
    wqp::ModbusRequest* r = Request(true, i);
    std::memset(r->response + 9, 0, r->responseCapacity - 9);
    std::memcpy(r->response + 9, bytes.data(), bytes.size());
    driver_->inputProgram()->Execute();
  }
  // Runs the output program and gives the data of write request i.
  std::vector<uint8_t> Output(int i) {
    Compile();
    driver_->outputProgram()->Execute();
    wqp::ModbusRequest* r = Request(false, i);
    return std::vector<uint8_t>(r->request + 13, r->request + r->requestLength);
  }
  uint32_t Bit(size_t slot, uint32_t terminal) const {
    return static_cast<BoolVariable*>(variables_[slot][terminal - 1])->GetValue() != 0 ? 1u : 0u;
  }
  int32_t Value(size_t slot, uint32_t terminal) const {
    return static_cast<DIntVariable*>(variables_[slot][terminal - 1])->GetValue();
  }
  void SetBit(size_t slot, uint32_t terminal, uint32_t v) {
    static_cast<BoolVariable*>(variables_[slot][terminal - 1])->SetValue(v);
  }
  void SetValue(size_t slot, uint32_t terminal, int32_t v) {
    static_cast<DIntVariable*>(variables_[slot][terminal - 1])->SetValue(v);
  }

  int32_t result = -1;
  wqp::PumpedDriver& driver() { return *driver_; }
  wqp::PumpedNode& node(size_t k) { return *static_cast<wqp::PumpedNode*>(driver_->children.at(k)); }

  void Compile() {
    if (compiled_) return;
    driver_->inputProgram()->Compile();
    driver_->outputProgram()->Compile();
    compiled_ = true;
  }
  struct Delete {
    void operator()(Variable* v) const { delete v; }
  };
  std::vector<std::unique_ptr<Variable, Delete>> owned_;
  std::vector<std::vector<Variable*>> variables_;
  std::unique_ptr<wqp::PumpedDriver> driver_;
  wqp::PumpedNode* node_ = nullptr;
  bool compiled_ = false;
};

}  // namespace mbtcp_fixture
