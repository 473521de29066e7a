/*
 * Builds the tree of driver, nodes, slots and terminals from binary configuration records and
 * checks each record against what is already there. RegisterRecord is the way in: level 0 creates
 * the one driver object, and levels 1 to 3 go to RegisterNode, RuntimeNode::RegisterSlot and
 * RuntimeSlot::RegisterTerminal, so a parent must be registered before its children. Problems are
 * raised through the message table and come back as codes. Error counts on the objects decide
 * whether later records below them are still taken.
 */
#include "iodrivers/wqpedit/config_tree.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "iodrivers/common/record_reader.h"
#include "iodrivers/wqpedit/mbtcp_limits.h"
#include "iodrivers/wqpedit/messages.h"
#include "platform/net/net.h"

namespace wqp {

KeptCallbacks& Callbacks() {
  static KeptCallbacks callbacks;
  return callbacks;
}

int32_t ReadDIntVariable(const char16_t* name, int32_t missing) {
  // `missing` is the answer when a callback is not set or the variable is not found. It is also
  // preset in `value`, so it stays if readValue writes nothing.
  const KeptCallbacks& cb = Callbacks();
  if (cb.findUserVariable == nullptr || cb.readValue == nullptr) return missing;
  RtVariable* variable = cb.findUserVariable(RT_TYPE_DINT, name, -1);
  if (variable == nullptr) return missing;
  int32_t value = missing;
  cb.readValue(variable, &value);
  return value;
}

// ---- RuntimeObject and ObjectList ---------------------------------------------------------------------------

RuntimeObject::~RuntimeObject() {
  // Children are owned by their parent, so deleting the driver object takes down the nodes and
  // slots below it.
  for (RuntimeObject* child : children) delete child;
}

int32_t RuntimeObject::AddChild(RuntimeObject* child) {
  try {
    children.push_back(child);
  } catch (const std::bad_alloc&) {
    // The child belongs to this call even when it fails: it is deleted here, and the caller must
    // not touch it after a nonzero result. The code is only returned, not raised; the callers do
    // that.
    delete child;
    return kOutOfMemory;
  }
  child->parent = this;
  return 0;
}

RuntimeObject* RuntimeObject::FindChild(uint32_t number) const {
  for (RuntimeObject* child : children) {
    if (child->GetNumber() == number) return child;
  }
  return nullptr;
}

int32_t RuntimeObject::MarkDuplicate(uint32_t number) {
  RuntimeObject* child = FindChild(number);
  if (child == nullptr) return 0;
  // The count goes to the child already present, not to the newcomer. A slot marked this way
  // refuses its terminals in RuntimeSlot::RegisterTerminal.
  ++child->errorCount;
  return 1;
}

bool ObjectList::Append(RuntimeObject* object) {
  // The only object of a list has both links null, just like an unlinked one, so it has to be
  // recognised by first_.
  if (object == nullptr || object->previous != nullptr || object->next != nullptr || first_ == object) return false;
  object->previous = last_;
  if (last_ != nullptr) last_->next = object;
  else first_ = object;
  last_ = object;
  ++count_;
  return true;
}

void ObjectList::Remove(RuntimeObject* object) {
  if (object == nullptr) return;
  // Only an object of this list: its neighbours (or the list's ends) point at it.
  const bool inList = object->previous != nullptr ? object->previous->next == object : first_ == object;
  if (!inList) return;
  if (object->previous != nullptr) object->previous->next = object->next;
  else first_ = object->next;
  if (object->next != nullptr) object->next->previous = object->previous;
  else last_ = object->previous;
  // Null links are what lets Append take the object again.
  object->previous = object->next = nullptr;
  --count_;
}

void ObjectList::Clear(bool deleteObjects) {
  RuntimeObject* at = first_;
  while (at != nullptr) {
    // Read before the links are cleared and the object is possibly deleted.
    RuntimeObject* next = at->next;
    at->previous = at->next = nullptr;
    if (deleteObjects) delete at;
    at = next;
  }
  first_ = last_ = nullptr;
  count_ = 0;
}

RuntimeObject* ObjectList::Cursor::Next() {
  RuntimeObject* object = current_;
  // The cursor has moved on before the caller sees the object, so a loop may remove or delete the
  // one it was given. The object after it must stay in place until the next call. At the end,
  // further calls keep returning null.
  if (object != nullptr) current_ = object->next;
  return object;
}

// ---- Records ------------------------------------------------------------------------------------------------

NodeConfig NodeConfig::FromRecord(const unsigned char* record) {
  // The numbers below are fixed byte offsets into the record, with gaps for bytes that are not
  // used here. The record must span kNodeRecordSize bytes.
  const iodrv::RecordReader r(record, kNodeRecordSize);
  NodeConfig n;
  n.nodeNumber = r.U32(4);
  r.Bytes(12, n.ipAddress, sizeof n.ipAddress);
  n.family = r.U32(28);
  n.lsbFirst = r.U32(296);
  n.holdupTime = r.U16(304);
  n.messageTimeout = r.U32(308);
  n.connectTimeout = r.U32(312);
  n.reconnectInterval = r.U32(316);
  n.protocol = r.U32(320);
  n.producedExchangeId = r.U32(324);
  n.producedAddressing = r.U32(328);
  n.producedGroup = r.U16(332);
  n.producedPeriod = r.U32(336);
  n.consumedExchangeId = r.U32(340);
  n.consumedAddressing = r.U32(344);
  n.consumedGroup = r.U16(348);
  n.consumedPeriod = r.U32(352);
  n.updateTimeout = r.U32(356);
  n.unitId = r.U8(368);
  n.inputFunction = r.U8(369);
  n.inputStartRegister = r.U16(370);
  n.outputStartRegister = r.U16(372);
  return n;
}

std::string_view NodeConfig::Address() const {
  // The field may be filled to its last byte with no terminator, hence the bounded length. The
  // view points into this NodeConfig and is valid only as long as it is.
  return std::string_view(ipAddress, strnlen(ipAddress, sizeof ipAddress));
}

SlotConfig SlotConfig::FromRecord(const unsigned char* record) {
  const iodrv::RecordReader r(record, kSlotRecordSize);
  SlotConfig s;
  s.slotNumber = r.U32(4);
  s.hasModule = r.I8(8);
  s.moduleId = r.U16(284);
  s.momentumWord1 = r.U16(286);
  s.momentumWord2 = r.U16(288);
  s.inputWords = r.U16(290);
  s.inputBits = r.U16(292);
  s.inputAsBits = r.U32(296);
  s.outputWords = r.U16(300);
  s.outputBits = r.U16(302);
  s.outputAsBits = r.U32(304);
  s.extraTerminals = r.U16(308);
  s.parameterCount = r.U16(310);
  r.Bytes(312, s.inputLayout, sizeof s.inputLayout);
  // Kept as raw bytes because FindParameter reads the slot's parameter list out of this same area.
  r.Bytes(352, s.outputLayout, sizeof s.outputLayout);
  s.inputReals = r.U16(392);
  s.outputReals = r.U16(394);
  s.slotBytes = r.U16(398);
  s.slotBytesAreInputs = r.U32(400);
  return s;
}

namespace {

// Bits that count as words, or words that count as bits (the repacking of one direction).
void Repack(uint32_t& words, uint32_t& bits, uint32_t asBits) {
  // With asBits 0, 32 bits become 2 words, while 20 bits stay bits because they do not fill whole
  // words. With asBits 1, 2 words become 32 bits. A direction that has both words and bits is left
  // alone.
  if (words == 0 && bits != 0 && bits % 16 == 0 && asBits == 0) {
    words = bits / 16;
    bits = 0;
  } else if (words != 0 && bits == 0 && asBits == 1) {
    bits = 16 * words;
    words = 0;
  }
}

}  // namespace

EffectiveCounts Effective(const SlotConfig& s) {
  // Works on copies, each direction by itself. The record keeps its raw counts, which BytesOf and
  // the station byte sums use.
  EffectiveCounts c{s.inputWords, s.inputBits, s.outputWords, s.outputBits};
  Repack(c.inputWords, c.inputBits, s.inputAsBits);
  Repack(c.outputWords, c.outputBits, s.outputAsBits);
  return c;
}

uint32_t TerminalCount(const SlotConfig& s) {
  // Repacking changes the result: 2 input words count as 2 terminals, or as 32 when inputAsBits is
  // 1.
  const EffectiveCounts c = Effective(s);
  return c.inputWords + c.inputBits + c.outputWords + c.outputBits + s.inputReals + s.outputReals + s.extraTerminals;
}

Classification ClassifyTerminal(const SlotConfig& s, uint32_t n) {
  // Reals take precedence over the ranges below: with one input real in the slot, every terminal
  // number is classified as a real input.
  if (s.inputReals > 0) return {kReal, kInput};
  if (s.outputReals > 0) return {kReal, kOutput};
  const EffectiveCounts c = Effective(s);
  // Terminals are numbered input bits first, then input words, output bits and output words. With
  // 8, 2, 4 and 1 of them, 1-8 are discrete inputs, 9-10 analog inputs, 11-14 discrete outputs and
  // 15 an analog output; 16 and up, such as extra terminals, fall through to analog input. Number
  // 0 lands in the first range that is tested, so the caller has to reject it.
  const uint64_t y = c.inputBits, x = c.inputWords, z = c.outputBits, w = c.outputWords;
  if (n <= y) return {kDiscrete, kInput};
  if (n <= y + x) return {kAnalog, kInput};
  if (n <= y + x + z) return {kDiscrete, kOutput};
  if (n <= y + x + z + w) return {kAnalog, kOutput};
  return {kAnalog, kInput};
}

bool FindParameter(const SlotConfig& s, uint16_t key, uint16_t* value) {
  const iodrv::RecordReader list(s.outputLayout, sizeof s.outputLayout);
  // Limits the reads to the list's room in the layout, whatever count the record states.
  const uint16_t count = std::min<uint16_t>(s.parameterCount, kMaxParameters);
  for (uint16_t i = 0; i < count; ++i) {
    // Entries are four bytes each, key then value, from byte 6 on: entry 2 has its key at 14 and
    // its value at 16. The first match wins.
    if (list.U16(6 + 4u * i) == key) {
      *value = list.U16(8 + 4u * i);
      return true;
    }
  }
  *value = 0;
  return false;
}

SlotBytes BytesOf(const SlotConfig& s) {
  uint16_t w = 0;
  FindParameter(s, 1, &w);
  // Parameter 1 divided by 8 is the byte size of one word or real: a value of 16 makes 3 words
  // count 6 bytes. Without the parameter the unit is 0, and only bits count. Bits are cut to whole
  // bytes, so 12 of them add 1.
  const uint64_t unit = w / 8;
  return {unit * s.inputWords + unit * s.inputReals + s.inputBits / 8u,
          unit * s.outputWords + unit * s.outputReals + s.outputBits / 8u};
}

// ---- Slots and terminals ------------------------------------------------------------------------------------

RuntimeSlot::~RuntimeSlot() {
  // Numbers that were never registered have null entries, which delete ignores.
  for (RuntimeTerminal* t : terminals) delete t;
}

int32_t RuntimeSlot::RegisterTerminal(const unsigned char* slotRecord, const unsigned char* terminalRecord,
                                      uint32_t typeCode, uint32_t ioUsage, RtVariable* variable) {
  // Set when a second slot record with the same number arrived; see MarkDuplicate.
  if (errorCount > 0) return RaiseInternal(kModuleSlot, __LINE__);
  if (typeCode == RT_TYPE_NONE) return 0;
  const SlotConfig record = SlotConfig::FromRecord(slotRecord);
  const uint32_t number = iodrv::RecordReader(terminalRecord, kTerminalRecordSize).U32(4);
  // The kind and direction come from the slot record passed in, but the number of places further
  // down comes from the stored config.
  const Classification c = ClassifyTerminal(record, number);
  // Usage 4 fits either direction; any other usage has to equal the terminal's direction.
  if (c.kind != typeCode || (c.direction != ioUsage && ioUsage != 4)) {
    iodrv::MessageTable& m = Messages();
    // The first matching test picks the message, so the order matters: a BOOL used as input (1) on
    // an analog output terminal reports the wrong direction, not the wrong type.
    if (ioUsage == 0) return m.Raise(kInternalVariable);
    if (ioUsage == 1 && c.direction == kOutput) return m.Raise(kInputOnOutput);
    if (ioUsage == 2 && c.direction == kInput) return m.Raise(kOutputOnInput);
    if (typeCode == RT_TYPE_BOOL && c.kind == kAnalog) return m.Raise(kBoolOnAnalog);
    if (typeCode == RT_TYPE_DINT && c.kind == kDiscrete) return m.Raise(kAnalogOnDiscrete);
    return m.Raise(kTypeNotSupported);
  }
  // Stored at its number - 1 of this slot's terminals: a number outside them has no place.
  const uint32_t count = TerminalCount(config);
  if (number == 0 || number > count) return RaiseInternal(kModuleSlot, __LINE__);
  try {
    // Sized once for all terminals of the slot, so they can be registered in any order and number
    // - 1 is a valid index.
    if (terminals.empty()) terminals.assign(count, nullptr);
    RuntimeTerminal* terminal = new RuntimeTerminal(c.direction, static_cast<uint16_t>(number), typeCode, variable);
    // Registering a number again replaces its terminal. The new one is allocated first, so if that
    // throws, the old one remains in place.
    delete terminals[number - 1];
    terminals[number - 1] = terminal;
  } catch (const std::bad_alloc&) {
    return Messages().Raise(kOutOfMemory);
  }
  return 0;
}

// ---- Nodes --------------------------------------------------------------------------------------------------

namespace {

bool Generic(uint32_t family) { return family == kGeneric || family == kGenericModbus; }

bool InModuleRange(uint32_t family, uint16_t id, int32_t* code) {
  struct Range {
    uint16_t from, to;
    int32_t code;
  };
  // Indexed by the family value, so the rows must stay in the order of those values. RegisterNode
  // lets no family above kGenericModbus through, which keeps the index inside the table. The code
  // is set even when the id is in range; callers use it only after a false result.
  static const Range kRanges[] = {{100, 162, kNotModara}, {1, 23, kNotMomentum}, {500, 629, kNotWago},
                                  {800, 807, kNotGeneric}, {900, 942, kNotOrvane}, {800, 807, kNotGeneric}};
  const Range& r = kRanges[family];
  *code = r.code;
  return id >= r.from && id <= r.to;
}

// The data bytes of an EGD exchange.
constexpr int32_t kEgdDataBytes = 1400;

// The bytes of one slot in a station's exchange: two per word, the bits rounded up to whole bytes.
uint64_t StationBytes(uint16_t words, uint16_t bits) { return 2u * words + (bits + 7u) / 8u; }

}  // namespace

int32_t RuntimeNode::RegisterSlot(const unsigned char* slotRecord) {
  if (errorCount > 0) return 0;
  const SlotConfig slot = SlotConfig::FromRecord(slotRecord);
  // The repeated record is dropped and 0 returned; the mark on the first slot makes its terminals
  // fail later.
  if (MarkDuplicate(slot.slotNumber) != 0) return 0;
  iodrv::MessageTable& m = Messages();
  const std::string_view address = config.Address();
  // An end module or end plate is treated like an empty slot. For kMomentum that is an error at
  // once. Otherwise only a truly empty slot outside the generic families is refused, and the
  // remaining cases just set afterEmptySlot for the slots that follow.
  if (slot.hasModule == 0 || slot.moduleId == kEndModule || slot.moduleId == kEndPlate) {
    if (config.family == kMomentum) return m.Raise(kNoMomentumBase, config.nodeNumber, address);
    if (slot.hasModule == 0 && !Generic(config.family)) {
      return m.Raise(kNoModule, slot.slotNumber, config.nodeNumber, address);
    }
    afterEmptySlot = 1;
    return 0;
  }
  int32_t code = 0;
  if (!InModuleRange(config.family, slot.moduleId, &code)) {
    return m.Raise(code, slot.slotNumber, config.nodeNumber, address);
  }
  // The parameter list lies inside the output layout; a longer list has no place in the record. Terminal
  // numbers are 16-bit: a slot has at most 65535 terminals.
  if (slot.parameterCount > kMaxParameters) return RaiseInternal(kModuleNode, __LINE__);
  if (TerminalCount(slot) > 0xFFFF) return RaiseInternal(kModuleNode, __LINE__);
  int32_t result = 0;
  if (afterEmptySlot == 1) {
    if (config.family == kModara) return m.Raise(kAfterEmptyModara, slot.slotNumber, config.nodeNumber, address);
    if (config.family == kWago || config.family == kOrvane) {
      // Only a warning: the slot still goes through the checks below and is added, and this code
      // is returned at the end. For kModara the same situation refuses the slot.
      result = m.Raise(kAfterEndModule, slot.slotNumber, config.nodeNumber, address);
    }
  }
  if (config.family == kModara && config.protocol == kEgd) {
    // A station's exchange carries 4 status bytes and its modules' data, at most 1400 bytes each way.
    uint64_t inputs = 4 + StationBytes(slot.inputWords, slot.inputBits);
    uint64_t outputs = 4 + StationBytes(slot.outputWords, slot.outputBits);
    // The new slot is already in the starting sums. Earlier slots add their raw counts: 3 words
    // and 12 bits make 6 + 2 = 8 bytes. A total of exactly 1400, status bytes included, still
    // passes.
    for (const RuntimeObject* child : children) {
      const SlotConfig& other = static_cast<const RuntimeSlot*>(child)->config;
      inputs += StationBytes(other.inputWords, other.inputBits);
      outputs += StationBytes(other.outputWords, other.outputBits);
    }
    if (inputs > kEgdDataBytes) return m.Raise(kTooManyInputs, config.nodeNumber, address, kEgdDataBytes);
    if (outputs > kEgdDataBytes) return m.Raise(kTooManyOutputs, config.nodeNumber, address, kEgdDataBytes);
  }
  if (Generic(config.family)) {
    // Every slot counts by the bytes of its channels, the new one included.
    SlotBytes total = BytesOf(slot);
    for (const RuntimeObject* child : children) {
      const SlotBytes b = BytesOf(static_cast<const RuntimeSlot*>(child)->config);
      total.inputs += b.inputs;
      total.outputs += b.outputs;
    }
    // A limit of 0 means no check, as for a kGenericModbus node whose protocol is kEgd. A total
    // equal to the limit is accepted.
    uint64_t inputLimit = 0, outputLimit = 0;
    if (config.family == kGeneric && config.protocol == kEgd) inputLimit = outputLimit = kEgdDataBytes;
    if (config.protocol == kModbusTcp) {
      inputLimit = 250;
      outputLimit = 200;
    }
    if (inputLimit != 0 && total.inputs > inputLimit) {
      return m.Raise(kTooManyInputs, config.nodeNumber, address, static_cast<int32_t>(inputLimit));
    }
    if (outputLimit != 0 && total.outputs > outputLimit) {
      return m.Raise(kTooManyOutputs, config.nodeNumber, address, static_cast<int32_t>(outputLimit));
    }
  }
  if (config.protocol == kModbusTcp) {
    // Runs before the slot object exists, so a refusal leaves nothing to undo and the node's
    // children do not yet include the new slot.
    if (const int32_t refused = CheckModbusSlot(*this, slot); refused != 0) return refused;
  }
  RuntimeSlot* added = new (std::nothrow) RuntimeSlot(slot);
  if (added == nullptr) return m.Raise(kOutOfMemory);
  const int32_t appended = AddChild(added);
  // AddChild has already deleted the slot at this point, so only the message is left to raise.
  if (appended != 0) return m.Raise(appended);
  return result;
}

int32_t RuntimeNode::RegisterTerminal(const unsigned char* slotRecord, const unsigned char* terminalRecord,
                                      uint32_t typeCode, uint32_t ioUsage, RtVariable* variable) {
  if (errorCount > 0) return RaiseInternal(kModuleNode, __LINE__);
  const uint32_t number = iodrv::RecordReader(slotRecord, kSlotRecordSize).U32(4);
  // The cast holds because RegisterSlot puts nothing but RuntimeSlot objects among a node's
  // children.
  auto* slot = static_cast<RuntimeSlot*>(FindChild(number));
  if (slot == nullptr) return RaiseInternal(kModuleNode, __LINE__);
  return slot->RegisterTerminal(slotRecord, terminalRecord, typeCode, ioUsage, variable);
}

void RuntimeNode::HandSlotsTo(RuntimeObject& to) {
  // Ownership moves along with the pointers. Children that `to` held before would be dropped
  // without being deleted, so it should have none.
  to.children = std::move(children);
  // Makes sure this node's list is empty after the move; otherwise its destructor could delete
  // slots that now belong to `to`.
  children.clear();
  for (RuntimeObject* slot : to.children) slot->parent = &to;
}

// ---- The driver object and RegisterLevel ---------------------------------------------------------------------

RuntimeDriver*& DriverObject() {
  // Handed out by reference so that RegisterRecord and DeleteDriverObject can set and clear the
  // one pointer.
  static RuntimeDriver* object = nullptr;
  return object;
}

void DeleteDriverObject() {
  delete DriverObject();
  // The null pointer lets a level 0 record create a new driver object; until then a second one is
  // refused.
  DriverObject() = nullptr;
}

namespace {

// Whether the two families may share one address (the new node first).
int32_t PartnerCheck(const NodeConfig& added, const NodeConfig& existing) {
  const bool g1 = added.family == kGeneric, g2 = existing.family == kGeneric;
  const bool o1 = added.family == kOrvane, o2 = existing.family == kOrvane;
  const bool modbus1 = added.protocol == kModbusTcp, modbus2 = existing.protocol == kModbusTcp;
  const bool gm1 = Generic(added.family) && modbus1, gm2 = Generic(existing.family) && modbus2;
  // A result of 0 allows the pair. Two kGeneric nodes may share an address unless both use EGD
  // with the same consumed exchange id. A generic node on Modbus TCP and a kOrvane node may share
  // one in either order. Every other pair is a duplicate address, two kWago nodes for example.
  if (g1 && g2) {
    const bool bothEgd = added.protocol == kEgd && existing.protocol == kEgd;
    return bothEgd && added.consumedExchangeId == existing.consumedExchangeId ? kDuplicateConsumed : 0;
  }
  if ((gm1 && o2) || (o1 && gm2)) return 0;
  return kDuplicateAddress;
}

int32_t RegisterNode(RuntimeDriver& root, const unsigned char* record) {
  iodrv::MessageTable& m = Messages();
  const NodeConfig node = NodeConfig::FromRecord(record);
  const std::string_view address = node.Address();
  uint32_t parsed = 0;
  if (!platform::ipv4FromText(address, &parsed) || address == "255.255.255.255") {
    // Once the driver object has an error, RegisterRecord ignores slot and terminal records, while
    // further nodes are still checked and report their own errors.
    ++root.errorCount;
    return m.Raise(kInvalidAddress, address, node.nodeNumber);
  }
  // A family or protocol outside the tables has no checks and no run-time form.
  if (node.family > kGenericModbus || node.protocol > kModbusTcp) return RaiseInternal(kModuleDriver, __LINE__);
  for (const RuntimeObject* child : root.children) {
    const NodeConfig& other = static_cast<const RuntimeNode*>(child)->config;
    uint32_t otherAddress = 0;
    // Compared in parsed form, so two texts that parse to the same address count as equal.
    if (!platform::ipv4FromText(other.Address(), &otherAddress) || otherAddress != parsed) continue;
    const int32_t code = PartnerCheck(node, other);
    if (code == kDuplicateConsumed) {
      ++root.errorCount;
      return m.Raise(kDuplicateConsumed, node.nodeNumber, address);
    }
    if (code != 0) {
      ++root.errorCount;
      return m.Raise(kDuplicateAddress, address, node.nodeNumber);
    }
  }
  // Numbers have to be unique because slot and terminal records find their node by number alone.
  if (root.FindChild(node.nodeNumber) != nullptr) {
    ++root.errorCount;
    return m.Raise(kDuplicateNodeNumber, node.nodeNumber);
  }
  int32_t warning = 0;
  if (node.protocol == kEgd) {
    for (const RuntimeObject* child : root.children) {
      const NodeConfig& other = static_cast<const RuntimeNode*>(child)->config;
      if (other.protocol == kEgd && other.producedExchangeId == node.producedExchangeId) {
        return m.Raise(kDuplicateProduced, node.nodeNumber, address);
      }
    }
    // The timeout must be longer than the period: with a period of 200, a timeout of 200 is
    // refused and 201 passes.
    if (node.updateTimeout <= node.consumedPeriod) return m.Raise(kUpdateTimeoutShort, node.nodeNumber, address);
  } else {
    // Held in 64 bits so that the unsigned timeouts compare by value with a signed variable. A
    // variable that is missing, zero or negative turns its check off.
    const int64_t target = ReadDIntVariable(u"#TargetScan", -1);
    const int64_t watchdog = ReadDIntVariable(u"#WatchdogTime", -1);
    if (target > 0) {
      // A timeout equal to the target scan already warns: with a target of 100, 99 is quiet and
      // 100 is not. The node is still added, and the warning is the return value.
      if (node.messageTimeout >= target) warning = m.Raise(kTimeoutOverTargetScan, node.nodeNumber, address);
      if (node.connectTimeout >= target) warning = m.Raise(kTimeoutOverTargetScan, node.nodeNumber, address);
    }
    if (watchdog > 0) {
      // Both timeouts are tested before returning, so one node can raise the message twice, each
      // time adding to the error count.
      bool over = false;
      if (node.messageTimeout >= watchdog) {
        ++root.errorCount;
        m.Raise(kTimeoutOverWatchdog, node.nodeNumber, address);
        over = true;
      }
      if (node.connectTimeout >= watchdog) {
        ++root.errorCount;
        m.Raise(kTimeoutOverWatchdog, node.nodeNumber, address);
        over = true;
      }
      if (over) return kTimeoutOverWatchdog;
    }
  }
  RuntimeNode* added = new (std::nothrow) RuntimeNode(node);
  if (added == nullptr) return m.Raise(kOutOfMemory);
  const int32_t appended = root.AddChild(added);
  if (appended != 0) return m.Raise(appended);
  return warning;
}

}  // namespace

int32_t RegisterRecord(uint32_t level, unsigned char** records, uint32_t typeCode, uint32_t ioUsage,
                      RtVariable* variable) {
  // A reference to the shared pointer, so the assignment at level 0 stores the new driver object
  // for later calls.
  RuntimeDriver*& object = DriverObject();
  // records[n] is the record of level n, and the ones between the driver and the target must be
  // there too: a terminal needs records[1] for its node, records[2] for its slot and records[3]
  // for itself.
  if (records == nullptr || level >= kLevelCount) return 0;
  if (level == 0) {
    if (object != nullptr) return RaiseInternal(kModuleEntryPoints, __LINE__);
    const uint32_t parameter = iodrv::RecordReader(records[0], kDriverRecordSize).U32(4);
    object = new (std::nothrow) RuntimeDriver(parameter);
    return object == nullptr ? Messages().Raise(kOutOfMemory) : 0;
  }
  // Levels 1-3 add to a configuration root; a run-time driver takes no more configuration.
  if (object == nullptr || object->AsPumped() != nullptr || records[1] == nullptr) return 0;
  if (level == 1) return RegisterNode(*object, records[1]);
  if (object->errorCount > 0) return 0;
  const uint32_t nodeNumber = iodrv::RecordReader(records[1], kNodeRecordSize).U32(4);
  auto* node = static_cast<RuntimeNode*>(object->FindChild(nodeNumber));
  // The node is absent when its own record was refused; its slots and terminals are then passed
  // over without a further message.
  if (node == nullptr || records[2] == nullptr) return 0;
  if (level == 2) return node->RegisterSlot(records[2]);
  if (records[3] == nullptr) return 0;
  return node->RegisterTerminal(records[2], records[3], typeCode, ioUsage, variable);
}

}  // namespace wqp
