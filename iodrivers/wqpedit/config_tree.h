// The Ethernet I/O driver's configuration: the records of its four levels as the control runtime hands
// them over, checked one by one and kept as a tree. The root (RuntimeDriver) owns the nodes (RuntimeNode:
// an EGD device or a Modbus/TCP station), a node owns its slots (RuntimeSlot) and a slot its terminals
// (RuntimeTerminal, one controller variable bound to one I/O point).
//
// Records are packed little-endian (offsets below); the host's record buffers hold at least the size
// EnumDriverLevels announced for the level, and every field is read through a bounds-checked reader.
// Beyond the checks of the configuration itself, every count, offset and index that a record carries is
// bounded before it is used: a terminal numbered outside its slot, a parameter list longer than its field,
// a family or protocol without meaning, a slot of more than 65535 terminals is refused with 802; a node's
// byte limits count every slot by the size the driver computes from the slot's channels (never by the byte
// count the record claims), and a Modara station on EGD is held to the 1400 data bytes of its exchange
// like a generic EGD device (862, 863).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "control/driverhost/runtime_callbacks.h"

namespace wqp {

// Record sizes of the levels 0-3.
inline constexpr uint32_t kDriverRecordSize = 12;
inline constexpr uint32_t kNodeRecordSize = 376;
inline constexpr uint32_t kSlotRecordSize = 404;
inline constexpr uint32_t kTerminalRecordSize = 12;
inline constexpr uint32_t kLevelCount = 4;

// Node families and protocols.
enum Family : uint32_t { kModara = 0, kMomentum = 1, kWago = 2, kGeneric = 3, kOrvane = 4, kGenericModbus = 5 };
enum Protocol : uint32_t { kEgd = 0, kModbusTcp = 1 };
// Terminal kinds and directions.
enum TerminalKind : uint32_t { kDiscrete = 0, kAnalog = 1, kReal = 2 };
enum Direction : uint32_t { kInput = 1, kOutput = 2 };

// Module ids of end modules and end plates.
inline constexpr uint16_t kEndModule = 598;
inline constexpr uint16_t kEndPlate = 942;
// The parameter list of a slot lies in bytes 6 .. 39 of its output layout: at most this many pairs.
inline constexpr uint16_t kMaxParameters = 8;

// The driver's callbacks, kept from SetDriverCallbacks (null until then).
struct KeptCallbacks {
  RtFindVariableFn findUserVariable = nullptr;
  RtFindVariableFn findVariable = nullptr;
  RtDescribeVariableFn describeVariable = nullptr;
  RtWriteValueFn writeValue = nullptr;
  RtReadValueFn readValue = nullptr;
  RtReadElementFn readElement = nullptr;
  RtWriteElementFn writeElement = nullptr;
  RtCreateCopyBuilderFn createCopyBuilder = nullptr;
  RtDeleteCopyBuilderFn deleteCopyBuilder = nullptr;
};
KeptCallbacks& Callbacks();
// The value of a DInt variable found by name through FindUserVariable, or `missing`.
int32_t ReadDIntVariable(const char16_t* name, int32_t missing);

class RuntimeObject {
 public:
  RuntimeObject() = default;
  RuntimeObject(const RuntimeObject&) = delete;
  RuntimeObject& operator=(const RuntimeObject&) = delete;
  // Deletes the children.
  virtual ~RuntimeObject();
  virtual uint32_t GetNumber() const { return 0; }

  // Appends a child (it becomes the child's parent). 0, or 801 when memory runs out (the child is then
  // deleted).
  int32_t AddChild(RuntimeObject* child);
  // The first child whose number is `number`, or null.
  RuntimeObject* FindChild(uint32_t number) const;
  // 1 after counting a fault against the first child numbered `number`; 0 when there is none.
  int32_t MarkDuplicate(uint32_t number);

  // Links of an ObjectList; null while in none.
  RuntimeObject* previous = nullptr;
  RuntimeObject* next = nullptr;
  uint32_t errorCount = 0;
  RuntimeObject* parent = nullptr;
  std::vector<RuntimeObject*> children;
};

// An intrusive list of objects through their two links. An object is in at most one list.
class ObjectList {
 public:
  // Appends an object whose links are null; false (nothing changed) otherwise.
  bool Append(RuntimeObject* object);
  // Unlinks an object of this list and nulls its links.
  void Remove(RuntimeObject* object);
  int32_t Count() const { return count_; }
  RuntimeObject* First() const { return first_; }
  // Forgets every object; with `deleteObjects` each is deleted first.
  void Clear(bool deleteObjects);

  class Cursor {
   public:
    explicit Cursor(const ObjectList& list) : list_(list), current_(list.first_) {}
    void Reset() { current_ = list_.first_; }
    // The current object (null at the end), advancing past it.
    RuntimeObject* Next();

   private:
    const ObjectList& list_;
    RuntimeObject* current_;
  };

 private:
  RuntimeObject* first_ = nullptr;
  RuntimeObject* last_ = nullptr;
  int32_t count_ = 0;
};

class PumpedDriver;

class RuntimeDriver : public RuntimeObject {
 public:
  explicit RuntimeDriver(uint32_t driverParameter) : driverParameter_(driverParameter) {}
  uint32_t GetDriverParameter() const { return driverParameter_; }
  // Null for the configuration root; the run-time driver answers itself.
  virtual PumpedDriver* AsPumped() { return nullptr; }

 protected:
  uint32_t driverParameter_;
};

// The fields of a node record.
struct NodeConfig {
  uint32_t reconnectInterval = 0, messageTimeout = 0, connectTimeout = 0, nodeNumber = 0;
  uint16_t holdupTime = 0;
  uint32_t family = 0;
  char ipAddress[16] = {};
  uint32_t protocol = 0, producedExchangeId = 0, producedAddressing = 0;
  uint16_t producedGroup = 0;
  uint32_t producedPeriod = 0, consumedExchangeId = 0;
  uint16_t consumedGroup = 0;
  uint32_t consumedPeriod = 0, updateTimeout = 0;
  uint8_t unitId = 0, inputFunction = 0;
  uint16_t inputStartRegister = 0, outputStartRegister = 0;
  uint32_t consumedAddressing = 0, lsbFirst = 0;

  static NodeConfig FromRecord(const unsigned char* record);
  std::string_view Address() const;
};

// The fields of a slot record.
struct SlotConfig {
  uint32_t slotNumber = 0;
  int8_t hasModule = 0;
  uint16_t moduleId = 0, momentumWord1 = 0, momentumWord2 = 0;
  uint16_t inputWords = 0, inputBits = 0, outputWords = 0, outputBits = 0;
  uint32_t inputAsBits = 0, outputAsBits = 0;
  uint16_t extraTerminals = 0, parameterCount = 0;
  uint8_t inputLayout[40] = {}, outputLayout[40] = {};
  uint16_t inputReals = 0, outputReals = 0, slotBytes = 0;
  uint32_t slotBytesAreInputs = 0;

  static SlotConfig FromRecord(const unsigned char* record);
};

// Input words, input bits, output words, output bits after repacking.
struct EffectiveCounts {
  uint32_t inputWords, inputBits, outputWords, outputBits;
};
EffectiveCounts Effective(const SlotConfig& slot);
// The number of terminals of a slot (not wrapped: every count is a u16, the sum fits).
uint32_t TerminalCount(const SlotConfig& slot);
struct Classification {
  uint32_t kind, direction;
};
Classification ClassifyTerminal(const SlotConfig& slot, uint32_t terminalNumber);
// The value of the first parameter pair with `key` (1: width in bits of an analog channel), and whether
// there is one. At most kMaxParameters pairs are read.
bool FindParameter(const SlotConfig& slot, uint16_t key, uint16_t* value);
// The bytes a slot takes in its node's input and output images, counted from its channels.
struct SlotBytes {
  uint64_t inputs, outputs;
};
SlotBytes BytesOf(const SlotConfig& slot);

class RuntimeTerminal {
 public:
  RuntimeTerminal(uint32_t direction, uint16_t number, uint32_t kind, RtVariable* variable)
      : direction(direction), number(number), kind(kind), variable(variable) {}
  virtual ~RuntimeTerminal() = default;
  virtual uint32_t GetNumber() const { return number; }

  uint32_t direction;
  uint16_t number;
  uint32_t kind;
  RtVariable* variable;
};

class RuntimeSlot : public RuntimeObject {
 public:
  explicit RuntimeSlot(const SlotConfig& config) : config(config) {}
  ~RuntimeSlot() override;
  uint32_t GetNumber() const override { return config.slotNumber; }
  // The terminal checks; 0 or a code.
  int32_t RegisterTerminal(const unsigned char* slotRecord, const unsigned char* terminalRecord, uint32_t typeCode,
                           uint32_t ioUsage, RtVariable* variable);

  SlotConfig config;
  // TerminalCount entries, indexed by terminal number - 1; empty until the first terminal.
  std::vector<RuntimeTerminal*> terminals;
};

class RuntimeNode : public RuntimeObject {
 public:
  explicit RuntimeNode(const NodeConfig& config) : config(config) {}
  // Copies the node's fields, not its children.
  explicit RuntimeNode(const RuntimeNode& other) : RuntimeObject(), config(other.config) {}
  uint32_t GetNumber() const override { return config.nodeNumber; }
  // The slot checks; 0 or a code.
  virtual int32_t RegisterSlot(const unsigned char* slotRecord);
  virtual int32_t RegisterTerminal(const unsigned char* slotRecord, const unsigned char* terminalRecord,
                                   uint32_t typeCode, uint32_t ioUsage, RtVariable* variable);
  // Moves this node's slots to `to` (their parent becomes `to`); this node keeps none.
  void HandSlotsTo(RuntimeObject& to);

  NodeConfig config;
  uint32_t afterEmptySlot = 0;
};

// The driver object: the configuration root while the configuration is registered, the run-time driver
// from Initialize on; null before level 0 and after ClearRegistry.
RuntimeDriver*& DriverObject();
// Deletes the driver object (ClearRegistry).
void DeleteDriverObject();

// The RegisterLevel export: checks and keeps one record (records[level] the record, records[0 .. level - 1] its
// parents). 0, a warning (935) or the refusing code.
int32_t RegisterRecord(uint32_t level, unsigned char** records, uint32_t typeCode, uint32_t ioUsage,
                      RtVariable* variable);

}  // namespace wqp
