// The requests of each station family and where every terminal's value lies in them.
//
// Every place a terminal's item takes is checked against the data of the request it lies in (the register
// block the request reads or writes): register indexes and offsets that come from configuration records
// never reach past a buffer, and a configuration whose requests or places would not fit is refused with
// 802 (865 or 866 for a generic device's register blocks).
#include <algorithm>
#include <new>

#include "control/copy/copy_program.h"
#include "iodrivers/wqpedit/mbtcp_limits.h"
#include "iodrivers/wqpedit/mbtcp_node.h"
#include "iodrivers/wqpedit/messages.h"

namespace wqp {

namespace {

using Var = RtVariable;

int32_t Internal(int line) { return RaiseInternal(kModulePumpedNode, line); }

uint64_t Swapped(uint64_t k) { return k ^ 1u; }
uint16_t Swap16(uint32_t v) { return static_cast<uint16_t>(((v & 0xFF) << 8) | ((v >> 8) & 0xFF)); }

// The data of a request: a read request's response data, a write request's register data.
uint8_t* Place(ModbusRequest* r, bool read, uint64_t offset, uint32_t width) {
  if (r == nullptr) return nullptr;
  const uint64_t data = read ? r->plannedResponseLength - 9u : r->requestLength - 13u;
  if (offset + width > data) return nullptr;
  return (read ? r->response + 9 : r->request + 13) + offset;
}

// The terminal at `index` of a slot when it qualifies for an item of `kind` in direction `input`.
Var* Terminal(const RuntimeSlot& slot, uint64_t index, uint32_t kind, bool input) {
  if (index >= slot.terminals.size()) return nullptr;
  const RuntimeTerminal* t = slot.terminals[index];
  if (t == nullptr || t->kind != kind || t->variable == nullptr) return nullptr;
  const bool either = t->direction == 4;
  if (!either && t->direction != (input ? kInput : kOutput)) return nullptr;
  return t->variable;
}

// The items of one direction: bit, byte, word and 32-bit items between a place and a variable.
struct Items {
  RtCopyBuilder* program;
  bool input;
  bool Bit8(uint8_t* at, Var* v, uint32_t mask) const {
    return input ? program->AddBitInByte(at, v, mask) : program->AddBitOutByte(v, at, mask);
  }
  bool Bit16(uint8_t* at, Var* v, uint32_t mask) const {
    return input ? program->AddBitInWord(at, v, mask) : program->AddBitOutWord(v, at, mask);
  }
  bool Bit32(uint8_t* at, Var* v, uint32_t mask) const {
    return input ? program->AddBitInDWord(at, v, mask) : program->AddBitOutDWord(v, at, mask);
  }
  bool Byte(uint8_t* at, Var* v) const { return input ? program->AddByteIn(at, v) : program->AddDIntByteOut(v, at); }
  bool Word(uint8_t* at, Var* v) const { return input ? program->AddWordIn(at, v) : program->AddDIntWordOut(v, at); }
  bool DInt(uint8_t* at, Var* v) const { return input ? program->AddDWordIn(at, v) : program->AddDIntDWordOut(v, at); }
  bool Real(uint8_t* at, Var* v) const { return input ? program->AddFloatIn(at, v) : program->AddDRealFloatOut(v, at); }
  bool LReal(uint8_t* at, Var* v) const {
    return input ? program->AddDoubleIn(at, v) : program->AddDRealDoubleOut(v, at);
  }
};

// The counts of one direction of a slot, with the repacking applied.
struct Direction {
  uint32_t words, bits;      // as configured
  uint32_t effWords, effBits;  // after repacking
  bool bitsAsWords() const { return bits != 0 && effBits == 0; }
  bool wordsAsBits() const { return words != 0 && effWords == 0; }
  // Terminals of the discrete part and of the analog part.
  uint32_t discreteTerminals() const { return bitsAsWords() ? bits / 16 : bits; }
  uint32_t analogTerminals() const { return wordsAsBits() ? 16 * words : words; }
};

Direction Of(const SlotConfig& s, bool input) {
  const EffectiveCounts c = Effective(s);
  return input ? Direction{s.inputWords, s.inputBits, c.inputWords, c.inputBits}
               : Direction{s.outputWords, s.outputBits, c.outputWords, c.outputBits};
}

// A new request of `count` registers, appended to the node's list; null (with the code) when it cannot be
// made or would not fit its buffers.
ModbusRequest* NewRequest(PumpedNode& node, bool read, uint8_t unit, uint8_t function, uint16_t start, uint64_t count,
                          int32_t* code, int line) {
  if (count > (read ? kMaxReadRegisters : kMaxWriteRegisters)) {
    *code = Internal(line);
    return nullptr;
  }
  ModbusRequest* r = new (std::nothrow) ModbusRequest(read);
  if (r == nullptr) {
    *code = Messages().Raise(kOutOfMemory);
    return nullptr;
  }
  r->Fill(unit, function, start, static_cast<uint16_t>(count));
  node.AddRequest(r, read);
  return r;
}

RuntimeSlot* SlotAt(const PumpedNode& node, size_t i) { return static_cast<RuntimeSlot*>(node.children[i]); }

// ---- Generic devices ---------------------------------------------------------------------------------------

int32_t LayoutGeneric(PumpedNode& node, ModbusRequest* request, bool input) {
  RtCopyBuilder* program = input ? node.Driver().inputProgram() : node.Driver().outputProgram();
  if (request == nullptr || program == nullptr) return Internal(__LINE__);
  const Items items{program, input};
  const bool lsb = node.config.lsbFirst != 0;
  uint64_t offset = 0;
  for (size_t k = 0; k < node.children.size(); ++k) {
    const RuntimeSlot* slot = SlotAt(node, k);
    if (slot == nullptr) return Internal(__LINE__);
    const SlotConfig& s = slot->config;
    if ((s.slotBytesAreInputs != 0) != input) continue;
    const uint32_t words = input ? s.inputWords : s.outputWords;
    const uint32_t reals = input ? s.inputReals : s.outputReals;
    const uint32_t bits = input ? s.inputBits : s.outputBits;
    uint16_t w = 0;
    FindParameter(s, 1, &w);
    if (words != 0 || reals != 0) {
      program->SetByteLayout(1);
      const bool real = words == 0;
      const uint32_t n = real ? reals : words;
      for (uint32_t i = 0; i < n; ++i, offset += w / 8u) {
        Var* v = Terminal(*slot, i, real ? RT_TYPE_DREAL : RT_TYPE_DINT, input);
        if (v == nullptr) continue;
        const uint32_t width = w / 8u;
        const bool known = real ? (w == 32 || w == 64) : (w == 8 || w == 16 || w == 32);
        if (!known) return Internal(__LINE__);
        uint8_t* at = Place(request, input, (!real && w == 8 && lsb) ? Swapped(offset) : offset, width);
        if (at == nullptr) return Internal(__LINE__);
        if (real) w == 32 ? items.Real(at, v) : items.LReal(at, v);
        else if (w == 8) items.Byte(at, v);
        else if (w == 16) items.Word(at, v);
        else items.DInt(at, v);
      }
    } else if (bits != 0) {
      program->SetByteLayout(0);
      uint16_t g = 0;
      FindParameter(s, 3, &g);
      if (g != 8 && g != 16 && g != 32) return Internal(__LINE__);
      for (uint32_t i = 0; i < bits; ++i) {
        if (i > 0 && i % g == 0) offset += g / 8u;
        if (i >= slot->terminals.size() || slot->terminals[i] == nullptr) continue;
        Var* v = Terminal(*slot, i, RT_TYPE_BOOL, input);
        if (v == nullptr) return Internal(__LINE__);
        const uint32_t b = lsb ? i % g : g - 1 - i % g;
        uint8_t* at = Place(request, input, (g == 8 && lsb) ? Swapped(offset) : offset, g / 8u);
        if (at == nullptr) return Internal(__LINE__);
        if (g == 8) items.Bit8(at, v, 1u << b);
        else if (g == 16) items.Bit16(at, v, Swap16(1u << b));
        else items.Bit32(at, v, __builtin_bswap32(1u << b));
      }
      offset += g / 8u;
    }
  }
  return 0;
}

// ---- Station families ---------------------------------------------------------------------------------------

// Discrete points `first` .. `first` + count - 1 of a slot: point i in the byte at place(i) with the mask
// 1 << bit(i). 0, or 802 when a place lies outside the request's data.
template <class Byte, class Bit>
int32_t LayPoints(const RuntimeSlot& slot, uint64_t first, uint64_t count, const Items& items, ModbusRequest* r,
                  Byte place, Bit bit) {
  for (uint64_t i = 0; i < count; ++i) {
    Var* v = Terminal(slot, first + i, RT_TYPE_BOOL, items.input);
    if (v == nullptr) continue;
    uint8_t* at = Place(r, items.input, place(i), 1);
    if (at == nullptr) return Internal(__LINE__);
    items.Bit8(at, v, 1u << bit(i));
  }
  return 0;
}

// Channels `first` .. `first` + count - 1 of a slot: channel i a register at place(i).
template <class Offset>
int32_t LayWords(const RuntimeSlot& slot, uint64_t first, uint64_t count, const Items& items, ModbusRequest* r,
                 Offset place) {
  for (uint64_t i = 0; i < count; ++i) {
    Var* v = Terminal(slot, first + i, RT_TYPE_DINT, items.input);
    if (v == nullptr) continue;
    uint8_t* at = Place(r, items.input, place(i), 2);
    if (at == nullptr) return Internal(__LINE__);
    items.Word(at, v);
  }
  return 0;
}

// The terminals before a slot's first output terminal.
uint64_t InputTerminals(const SlotConfig& s) {
  const Direction in = Of(s, true);
  return in.discreteTerminals() + in.analogTerminals();
}

// The analog part of one slot and direction at `cursor`: its channels, or their bits eight to a byte at the
// swapped positions. Terminals from `first` on.
int32_t LayAnalog(const RuntimeSlot& slot, const Direction& d, uint64_t first, const Items& items, ModbusRequest* r,
                  uint64_t cursor) {
  if (d.wordsAsBits()) {
    return LayPoints(slot, first, 16u * d.words, items, r, [&](uint64_t i) { return Swapped(cursor + i / 8); },
                     [](uint64_t i) { return i % 8; });
  }
  return LayWords(slot, first, d.words, items, r, [&](uint64_t i) { return cursor + 2 * i; });
}

// Modara and Orvane stations: discrete points (or channels counted as words) at the discrete cursor, each
// slot from a fresh byte (Orvane: a fresh register), then the analog part at the analog cursor.
int32_t LayoutStationSlot(const RuntimeSlot& slot, const Items& items, bool orvane, uint64_t base,
                          ModbusRequest* discrete, uint64_t* dc, ModbusRequest* analog, uint64_t* ac) {
  const Direction d = Of(slot.config, items.input);
  const uint64_t at = *dc;
  int32_t r = 0;
  if (d.bitsAsWords()) {
    r = LayWords(slot, base, d.bits / 16, items, discrete, [&](uint64_t i) { return at + 2 * i; });
    *dc += 2u * (d.bits / 16);
  } else if (d.bits != 0) {
    r = LayPoints(slot, base, d.bits, items, discrete, [&](uint64_t i) { return Swapped(at + i / 8); },
                  [](uint64_t i) { return i % 8; });
    *dc += (d.bits + 7u) / 8u;
    if (orvane) *dc += *dc % 2;
  }
  if (r != 0) return r;
  r = LayAnalog(slot, d, base + d.discreteTerminals(), items, analog, *ac);
  *ac += 2u * d.words;
  return r;
}

int32_t LayoutStation(PumpedNode& node, bool orvane, bool input, ModbusRequest* discrete, ModbusRequest* analog) {
  RtCopyBuilder* program = input ? node.Driver().inputProgram() : node.Driver().outputProgram();
  if (discrete == nullptr && analog == nullptr) return 0;
  if (program == nullptr) return Internal(__LINE__);
  const Items items{program, input};
  uint64_t dc = 0, ac = 0;
  for (size_t k = 0; k < node.children.size(); ++k) {
    const RuntimeSlot* slot = SlotAt(node, k);
    if (slot == nullptr) continue;
    const SlotConfig& s = slot->config;
    if (!orvane && s.inputWords == 0 && s.outputWords == 0 && s.inputBits == 0 && s.outputBits == 0 &&
        s.extraTerminals == 0) {
      break;
    }
    const uint64_t base = input ? 0 : InputTerminals(s);
    if (const int32_t r = LayoutStationSlot(*slot, items, orvane, base, discrete, &dc, analog, &ac); r != 0) return r;
  }
  return 0;
}

// Wago stations: the analog data of all slots, then their discrete points as one stream without gaps.
int32_t LayoutWago(PumpedNode& node, bool input, ModbusRequest* request) {
  RtCopyBuilder* program = input ? node.Driver().inputProgram() : node.Driver().outputProgram();
  if (request == nullptr) return 0;
  if (program == nullptr) return Internal(__LINE__);
  const Items items{program, input};
  uint64_t cursor = 0;
  for (size_t k = 0; k < node.children.size(); ++k) {
    const RuntimeSlot* slot = SlotAt(node, k);
    if (slot == nullptr) continue;
    const Direction d = Of(slot->config, input);
    if (d.words == 0) continue;
    const uint64_t base = input ? 0 : InputTerminals(slot->config);
    if (const int32_t r = LayAnalog(*slot, d, base, items, request, cursor); r != 0) return r;
    cursor += 2u * d.words;
  }
  uint64_t p = 0;
  for (size_t k = 0; k < node.children.size(); ++k) {
    const RuntimeSlot* slot = SlotAt(node, k);
    if (slot == nullptr) continue;
    const Direction d = Of(slot->config, input);
    if (d.bits == 0) continue;
    const uint64_t base = input ? 0 : InputTerminals(slot->config);
    if (!d.bitsAsWords()) {
      const int32_t r = LayPoints(*slot, base, d.bits, items, request,
                                  [&](uint64_t i) { return Swapped(cursor + (p + i) / 8); },
                                  [&](uint64_t i) { return (p + i) % 8; });
      if (r != 0) return r;
    }
    p += d.bits;
  }
  return 0;
}

uint16_t LayoutU16(const uint8_t* layout, size_t at) { return static_cast<uint16_t>(layout[at] | layout[at + 1] << 8); }

// Momentum stations: the I/O base's layout record gives the register of its discrete data (byte 0), the
// bit of the first point (byte 1), the register of its analog data (byte 2) and, for inputs, the data
// offsets of the extra channels (u16 at 6 + 4i).
int32_t LayoutMomentum(PumpedNode& node, const RuntimeSlot& base, bool input, ModbusRequest* request) {
  RtCopyBuilder* program = input ? node.Driver().inputProgram() : node.Driver().outputProgram();
  if (request == nullptr || program == nullptr) return Internal(__LINE__);
  const Items items{program, input};
  const SlotConfig& s = base.config;
  const uint8_t* layout = input ? s.inputLayout : s.outputLayout;
  const Direction d = Of(s, input);
  const uint64_t first = input ? 0 : InputTerminals(s);
  const uint64_t discreteAt = 2u * layout[0], analogAt = 2u * layout[2];
  int32_t r = 0;
  if (d.bitsAsWords()) {
    r = LayWords(base, first, d.bits / 16, items, request, [&](uint64_t i) { return discreteAt + 2 * i; });
  } else {
    r = LayPoints(base, first, d.bits, items, request, [&](uint64_t i) { return discreteAt + Swapped(i / 8); },
                  [&](uint64_t i) { return (layout[1] + i) % 8; });
  }
  if (r != 0) return r;
  if (d.wordsAsBits()) {
    r = LayPoints(base, first + d.discreteTerminals(), 16u * d.words, items, request,
                  [&](uint64_t i) { return analogAt + Swapped(i / 8); }, [](uint64_t i) { return i % 8; });
  } else {
    r = LayWords(base, first + d.discreteTerminals(), d.words, items, request,
                 [&](uint64_t i) { return analogAt + 2 * i; });
  }
  if (r != 0 || !input) return r;
  // Extra input channels after every effective channel and point of the slot.
  const EffectiveCounts c = Effective(s);
  if (6u + 4u * s.extraTerminals > sizeof s.inputLayout + 2u) return Internal(__LINE__);
  return LayWords(base, uint64_t{c.inputWords} + c.outputWords + c.inputBits + c.outputBits, s.extraTerminals, items,
                  request, [&](uint64_t i) { return LayoutU16(layout, 6 + 4 * i); });
}

}  // namespace

int32_t PumpedNode::PlanGeneric() {
  uint64_t in = 0, out = 0;
  for (size_t k = 0; k < children.size(); ++k) {
    const RuntimeSlot* slot = SlotAt(*this, k);
    if (slot == nullptr) return Internal(__LINE__);
    const SlotConfig& s = slot->config;
    uint16_t w = 0;
    FindParameter(s, 1, &w);
    in += (uint64_t{w} * s.inputWords) / 8 + (uint64_t{w} * s.inputReals) / 8 + s.inputBits / 8u;
    out += (uint64_t{w} * s.outputWords) / 8 + (uint64_t{w} * s.outputReals) / 8 + s.outputBits / 8u;
    if (in >= 250 || out >= 200) return Internal(__LINE__);
  }
  in += in % 2;
  out += out % 2;
  int32_t code = 0;
  if (in > 0) {
    // The register block must end within the register space, and its response must fit its buffer.
    if (2u * config.inputStartRegister + in >= 65536 || in / 2 > kMaxReadRegisters) {
      return RaiseNode(kInvalidInputRegisters);
    }
    ModbusRequest* r = NewRequest(*this, true, config.unitId, config.inputFunction, config.inputStartRegister,
                                  in / 2, &code, __LINE__);
    if (r == nullptr) return code;
    if (const int32_t e = LayoutGeneric(*this, r, true); e != 0) return e;
  }
  if (out > 0) {
    if (2u * config.outputStartRegister + out >= 65536 || out / 2 > kMaxWriteRegisters) {
      return RaiseNode(kInvalidOutputRegisters);
    }
    ModbusRequest* r = NewRequest(*this, false, config.unitId, 16, config.outputStartRegister, out / 2, &code, __LINE__);
    if (r == nullptr) return code;
    return LayoutGeneric(*this, r, false);
  }
  return 0;
}

int32_t PumpedNode::PlanModara(bool orvane) {
  uint64_t ai = 0, ao = 0, di = 0, dout = 0;
  for (size_t k = 0; k < children.size(); ++k) {
    const RuntimeSlot* slot = SlotAt(*this, k);
    if (slot == nullptr) continue;
    const SlotConfig& s = slot->config;
    ai += 2u * s.inputWords;
    ao += 2u * s.outputWords;
    if (orvane) {
      di += (s.inputBits + 15u) / 16u;
      dout += (s.outputBits + 15u) / 16u;
    } else {
      di += (s.inputBits + 7u) / 8u;
      dout += (s.outputBits + 7u) / 8u;
    }
  }
  if (!orvane) {
    di = (di + 1) / 2;
    dout = (dout + 1) / 2;
  }
  const uint8_t unit = orvane ? 1 : 0;
  const uint16_t aiStart = orvane ? 0x00C0 : 0x0080, aoStart = orvane ? 0x0240 : 0x0180;
  const uint16_t doStart = orvane ? 0x0180 : 0x0100;
  int32_t code = 0;
  ModbusRequest *analogIn = nullptr, *discreteIn = nullptr, *analogOut = nullptr, *discreteOut = nullptr;
  if (ai / 2 > 0 && (analogIn = NewRequest(*this, true, unit, 3, aiStart, ai / 2, &code, __LINE__)) == nullptr) return code;
  if (di > 0 && (discreteIn = NewRequest(*this, true, unit, 3, 0, di, &code, __LINE__)) == nullptr) return code;
  if (ao / 2 > 0 && (analogOut = NewRequest(*this, false, unit, 16, aoStart, ao / 2, &code, __LINE__)) == nullptr) {
    return code;
  }
  if (dout > 0 && (discreteOut = NewRequest(*this, false, unit, 16, doStart, dout, &code, __LINE__)) == nullptr) {
    return code;
  }
  PumpedDriver& d = Driver();
  if (d.inputProgram() != nullptr) d.inputProgram()->SetByteLayout(1);
  if (d.outputProgram() != nullptr) d.outputProgram()->SetByteLayout(1);
  const int32_t in = LayoutStation(*this, orvane, true, discreteIn, analogIn);
  const int32_t out = LayoutStation(*this, orvane, false, discreteOut, analogOut);
  return in != 0 ? in : out;
}

int32_t PumpedNode::PlanWago() {
  uint64_t ai = 0, ao = 0, di = 0, dout = 0;
  for (size_t k = 0; k < children.size(); ++k) {
    const RuntimeSlot* slot = SlotAt(*this, k);
    if (slot == nullptr) continue;
    ai += 2u * slot->config.inputWords;
    ao += 2u * slot->config.outputWords;
    di += slot->config.inputBits;
    dout += slot->config.outputBits;
  }
  uint64_t r = ai + (di + 7) / 8, w = ao + (dout + 7) / 8;
  r += r % 2;
  w += w % 2;
  int32_t code = 0;
  ModbusRequest *read = nullptr, *write = nullptr;
  if (r > 0 && (read = NewRequest(*this, true, 0, 3, 0, r / 2, &code, __LINE__)) == nullptr) return code;
  if (w > 0 && (write = NewRequest(*this, false, 0, 16, 0, w / 2, &code, __LINE__)) == nullptr) return code;
  PumpedDriver& d = Driver();
  if (d.inputProgram() != nullptr) d.inputProgram()->SetByteLayout(1);
  if (d.outputProgram() != nullptr) d.outputProgram()->SetByteLayout(1);
  const int32_t in = LayoutWago(*this, true, read);
  const int32_t out = LayoutWago(*this, false, write);
  return in != 0 ? in : out;
}

int32_t PumpedNode::PlanMomentum() {
  const auto* base = static_cast<const RuntimeSlot*>(FindChild(1));
  if (base == nullptr) return Internal(__LINE__);
  const SlotConfig& s = base->config;
  PumpedDriver& d = Driver();
  if (s.momentumWord1 > 0) {
    const uint32_t count = s.momentumWord1 / 2u;
    if (count == 0 || count > kMaxReadRegisters) return Internal(__LINE__);
    auto* r = new (std::nothrow) ModbusRequest(true);
    if (r == nullptr) return Messages().Raise(kOutOfMemory);
    r->Fill(0, 3, 0, static_cast<uint16_t>(count));
    if (d.inputProgram() != nullptr) d.inputProgram()->SetByteLayout(1);
    // The node keeps the request also when the layout stops: items added before point into it.
    AddRequest(r, true);
    if (const int32_t e = LayoutMomentum(*this, *base, true, r); e != 0) return e;
  }
  if (s.momentumWord2 > 0) {
    const uint32_t count = s.momentumWord2 / 2u;
    if (count == 0 || count > kMaxWriteRegisters) return Internal(__LINE__);
    auto* r = new (std::nothrow) ModbusRequest(false);
    if (r == nullptr) return Messages().Raise(kOutOfMemory);
    r->Fill(0, 16, 0, static_cast<uint16_t>(count));
    // Fixed output words: pairs of register index and value from byte 4 of the output layout on.
    if (4u + 4u * s.parameterCount > sizeof s.outputLayout) {
      delete r;
      return Internal(__LINE__);
    }
    for (uint32_t k = 0; k < s.parameterCount; ++k) {
      const uint16_t reg = LayoutU16(s.outputLayout, 4 + 4 * k), value = LayoutU16(s.outputLayout, 6 + 4 * k);
      uint8_t* at = Place(r, false, 2u * reg, 2);
      if (at == nullptr) {
        delete r;
        return Internal(__LINE__);
      }
      at[0] = static_cast<uint8_t>(value >> 8);
      at[1] = static_cast<uint8_t>(value);
    }
    if (d.outputProgram() != nullptr) d.outputProgram()->SetByteLayout(1);
    AddRequest(r, false);
    return LayoutMomentum(*this, *base, false, r);
  }
  return 0;
}

// ---- Limits at registration ---------------------------------------------------------------------------------

namespace {

// The data bytes one direction of a Momentum I/O base reaches with all its terminals laid out.
uint64_t MomentumReach(const SlotConfig& s, bool input) {
  const uint8_t* layout = input ? s.inputLayout : s.outputLayout;
  const Direction d = Of(s, input);
  uint64_t reach = 0;
  if (d.bits != 0) {
    reach = d.bitsAsWords() ? 2u * layout[0] + 2u * (d.bits / 16) : 2u * layout[0] + Swapped((d.bits - 1) / 8) + 1;
  }
  if (d.words != 0) {
    reach = std::max<uint64_t>(reach, d.wordsAsBits() ? 2u * layout[2] + Swapped((16u * d.words - 1) / 8) + 1
                                                       : 2u * layout[2] + 2u * d.words);
  }
  if (input) {
    for (uint32_t i = 0; i < s.extraTerminals && 8u + 4u * i <= sizeof s.inputLayout; ++i) {
      reach = std::max<uint64_t>(reach, LayoutU16(layout, 6 + 4 * i) + 2u);
    }
  } else {
    for (uint32_t k = 0; k < s.parameterCount && 8u + 4u * k <= sizeof s.outputLayout; ++k) {
      reach = std::max<uint64_t>(reach, 2u * LayoutU16(layout, 4 + 4 * k) + 2u);
    }
  }
  return reach;
}

}  // namespace

int32_t CheckModbusSlot(const RuntimeNode& node, const SlotConfig& slot) {
  const NodeConfig& c = node.config;
  const auto raise = [&](int line) { return Internal(line); };
  if (c.family == kMomentum) {
    if (slot.slotNumber != 1) return 0;
    const uint64_t in = 2u * (slot.momentumWord1 / 2u), out = 2u * (slot.momentumWord2 / 2u);
    if (in / 2 > kMaxReadRegisters || out / 2 > kMaxWriteRegisters) return raise(__LINE__);
    if (6u + 4u * slot.extraTerminals > sizeof slot.inputLayout + 2u) return raise(__LINE__);
    if (4u + 4u * slot.parameterCount > sizeof slot.outputLayout) return raise(__LINE__);
    if (MomentumReach(slot, true) > in || MomentumReach(slot, false) > out) return raise(__LINE__);
    return 0;
  }
  // The register counts of the station's requests with the new slot added.
  uint64_t ai = 2u * slot.inputWords, ao = 2u * slot.outputWords, di = 0, dout = 0, bi = slot.inputBits,
           bo = slot.outputBits, gin = 0;
  const bool orvane = c.family == kOrvane;
  auto discrete = [&](const SlotConfig& s) {
    di += orvane ? (s.inputBits + 15u) / 16u : (s.inputBits + 7u) / 8u;
    dout += orvane ? (s.outputBits + 15u) / 16u : (s.outputBits + 7u) / 8u;
  };
  discrete(slot);
  gin = BytesOf(slot).inputs;
  for (const RuntimeObject* child : node.children) {
    const SlotConfig& s = static_cast<const RuntimeSlot*>(child)->config;
    ai += 2u * s.inputWords;
    ao += 2u * s.outputWords;
    bi += s.inputBits;
    bo += s.outputBits;
    discrete(s);
    gin += BytesOf(s).inputs;
  }
  if (!orvane) {
    di = (di + 1) / 2;
    dout = (dout + 1) / 2;
  }
  switch (c.family) {
    case kModara:
    case kOrvane:
      if (ai / 2 > kMaxReadRegisters || di > kMaxReadRegisters || ao / 2 > kMaxWriteRegisters ||
          dout > kMaxWriteRegisters) {
        return raise(__LINE__);
      }
      return 0;
    case kWago: {
      const uint64_t r = ai + (bi + 7) / 8, w = ao + (bo + 7) / 8;
      if ((r + 1) / 2 > kMaxReadRegisters || (w + 1) / 2 > kMaxWriteRegisters) return raise(__LINE__);
      return 0;
    }
    default:
      // A generic device's response must fit: its input bytes, rounded up to whole registers.
      if ((gin + 1) / 2 > kMaxReadRegisters) {
        return Messages().Raise(kInvalidInputRegisters, c.nodeNumber, c.Address());
      }
      return 0;
  }
}

}  // namespace wqp
