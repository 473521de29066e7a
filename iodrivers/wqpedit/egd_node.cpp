/*
 * Turns a node's slot configuration into copy items and EGD exchanges, and later reports how those
 * exchanges are doing. RegisterExchanges comes first: it runs the layout for the node's family,
 * which ties terminal variables to positions in the input and output images and fixes the two data
 * lengths, then hands those lengths, ids and addresses to the handler. UpdateStatus looks the
 * exchanges up again by the same ids and condenses their health, errors and counters into the
 * node's status. A separate ring of fault words can be copied out and formatted as text.
 */
#include "iodrivers/wqpedit/egd_node.h"

#include <cstring>

#include "control/copy/copy_program.h"
#include "iodrivers/common/driver_texts.h"
#include "iodrivers/wqpedit/egd_handler.h"
#include "iodrivers/wqpedit/messages.h"
#include "iodrivers/wqpedit/resolve_address.h"
#include "platform/net/net.h"
#include "platform/text/format.h"

namespace wqp {

namespace {

// Passed with __LINE__ to RaiseInternal, so moving code in here changes the number that goes with
// an internal error.
constexpr const char16_t* kNodeModule = u"Runtime\\PumpedEGDNode";

}  // namespace

// ---- Fault history ------------------------------------------------------------------------------------------

void FaultHistory::Reset() {
  // The zeros matter to Push: it compares with the entry before next, so right after a reset a
  // word of 0 counts as a repeat and is not stored.
  std::memset(entries, 0, sizeof entries);
  oldest = next = 0;
}

// Drops a word equal to the one pushed last; the same word is stored again once a different one
// has come between.
void FaultHistory::Push(uint32_t word) {
  const uint32_t before = next == 0 ? kEntries - 1 : next - 1;
  if (entries[before] == word) return;
  entries[next] = word;
  next = (next + 1) % kEntries;
  // The slot at next stays empty, so that next == oldest means an empty ring. The ring therefore
  // holds at most kEntries - 1 words, and a push into a full one gives up the oldest.
  if (next == oldest) oldest = (oldest + 1) % kEntries;
  entries[next] = 0;
}

// Writes the newest word first by walking back from next until oldest. The caller must provide
// room for 32 words, since all of them are cleared before the copy and those beyond the history
// stay 0.
bool FaultHistory::CopyRecent(uint32_t* out) const {
  if (out == nullptr) return false;
  std::memset(out, 0, 32 * sizeof(uint32_t));
  uint32_t at = next;
  for (uint32_t n = 0; n < kEntries - 1 && at != oldest; ++n) {
    at = at == 0 ? kEntries - 1 : at - 1;
    out[n] = entries[at];
  }
  return true;
}

// Returns the text's length without the terminator, at most 259, even when nothing was written.
// The buffer is filled only if capacity exceeds that length, so a short buffer is left untouched
// rather than given a cut text.
int32_t FormatFaultText(uint32_t word, char16_t* buffer, uint32_t capacity, const iodrv::TextSource* texts) {
  static const iodrv::DriverTexts own = iodrv::DriverTexts::OfModule(reinterpret_cast<const void*>(&FormatFaultText));
  if (texts == nullptr) texts = &own;
  auto text = [&](uint32_t id) -> std::u16string {
    const char16_t* t = texts->Text(id);
    std::u16string s = t != nullptr ? t : u"";
    if (s.size() > 259) s.resize(259);
    return s;
  };
  // Lowest byte first: 0x05030201 is rack 1, slot 2, point 3, code 5. The two words tested first,
  // 0 and 0xFFFFFFFF, have texts of their own and are not split up.
  const uint32_t rack = word & 0xFF, slot = word >> 8 & 0xFF, point = word >> 16 & 0xFF, code = word >> 24;
  std::u16string out;
  if (word == 0) {
    out = text(42);
  } else if (word == 0xFFFFFFFFu) {
    out = text(41);
  } else if (code >= 36) {
    out = platform::formatText(text(1), rack, slot, point, code);
  } else {
    // Codes 0 to 35 have names in texts 3 to 38, so code 5 takes text 8; higher codes are printed
    // as numbers above. A slot of 0 leaves out the whole position, a point of 0 only the point.
    const std::u16string name = text(code + 3);
    if (slot == 0) {
      out = platform::formatText(text(40), name.c_str());
    } else if (point == 0) {
      out = platform::formatText(text(39), rack, slot, name.c_str());
    } else {
      out = platform::formatText(text(2), rack, slot, point, name.c_str());
    }
  }
  if (out.size() > 259) out.resize(259);
  if (buffer != nullptr && capacity > out.size()) {
    std::memcpy(buffer, out.c_str(), (out.size() + 1) * sizeof(char16_t));
  }
  return static_cast<int32_t>(out.size());
}

// ---- The node -----------------------------------------------------------------------------------------------

PumpedEGDNode::PumpedEGDNode(PumpedDriver& driver, RuntimeNode& configuration) : PumpedNodeBase(driver, configuration) {
  // The layouts add no copy item for a position without a suitable variable, so no item of theirs
  // replaces the zeros there.
  std::memset(inputImage, 0, sizeof inputImage);
  std::memset(outputImage, 0, sizeof outputImage);
}

// An address that is not IPv4 text gives 0xFFFFFFFF instead of an error. Registration and status
// both call this, so they use the same id for the consumed exchange.
uint32_t PumpedEGDNode::ConsumedProducerId() const {
  uint32_t address = 0;
  return platform::ipv4FromText(config.Address(), &address) ? address : 0xFFFFFFFFu;
}

uint32_t PumpedEGDNode::OwnProducerId() {
  // 0 stands for not yet known and is asked for again at the next call. Once an address is found
  // it is kept, because the produced exchange is registered and looked up under it.
  if (ownProducerId_ == 0) ownProducerId_ = Driver().LocalAddressFor(ConsumedProducerId());
  return ownProducerId_;
}

namespace {

// The terminal of slot `slot` numbered k + 1 when it suits a position of `kind` in direction `input`.
RtVariable* TerminalFor(const RuntimeSlot& slot, uint32_t k, uint32_t kind, bool input) {
  if (k >= slot.terminals.size()) return nullptr;
  const RuntimeTerminal* t = slot.terminals[k];
  if (t == nullptr || t->kind != kind || t->variable == nullptr) return nullptr;
  // Direction 4 suits both images, 1 only the input and 2 only the output. A mismatch yields null,
  // which the layout treats as an unused position, not as an error.
  const bool suits = input ? (t->direction == 1 || t->direction == 4) : (t->direction == 2 || t->direction == 4);
  return suits ? t->variable : nullptr;
}

// Adds the copy items of one node into its two programs, each item checked against its image.
class Layout {
 public:
  // Either program may be null: positions are then still checked but no item is added. The refusal
  // target receives the code raised by a failed check and must outlive this object.
  Layout(PumpedEGDNode& node, RtCopyBuilder* in, RtCopyBuilder* out, int32_t* refusal)
      : node_(node), in_(in), out_(out), refusal_(refusal) {}

  // A value of `bytes` bytes at `offset` of the input image, into `variable`.
  bool Input(const RuntimeSlot& slot, uint32_t k, uint32_t kind, uint64_t offset, uint32_t bytes,
             int (control::CopyBuilder::*add)(void*, RtVariable*)) {
    // The range is checked before the terminal is looked up, so a position without a variable must
    // fit as well. It then returns true without adding an item, and the positions after it keep
    // their places.
    if (!Fits(offset, bytes, kTooManyInputs)) return false;
    if (RtVariable* v = TerminalFor(slot, k, kind, true); v != nullptr && in_ != nullptr) {
      (in_->*add)(node_.inputImage + offset, v);
    }
    return true;
  }
  // The mask counts within a unit of 1, 2 or 4 bytes starting at offset, and the unit's width
  // selects the kind of copy item.
  bool InputBit(const RuntimeSlot& slot, uint32_t k, uint64_t offset, uint32_t bytes, uint32_t mask) {
    if (!Fits(offset, bytes, kTooManyInputs)) return false;
    if (RtVariable* v = TerminalFor(slot, k, kDiscrete, true); v != nullptr && in_ != nullptr) {
      void* at = node_.inputImage + offset;
      if (bytes == 1) in_->AddBitInByte(at, v, mask);
      if (bytes == 2) in_->AddBitInWord(at, v, mask);
      if (bytes == 4) in_->AddBitInDWord(at, v, mask);
    }
    return true;
  }
  bool Output(const RuntimeSlot& slot, uint32_t k, uint32_t kind, uint64_t offset, uint32_t bytes,
              int (control::CopyBuilder::*add)(RtVariable*, void*)) {
    if (!Fits(offset, bytes, kTooManyOutputs)) return false;
    if (RtVariable* v = TerminalFor(slot, k, kind, false); v != nullptr && out_ != nullptr) {
      (out_->*add)(v, node_.outputImage + offset);
    }
    return true;
  }
  bool OutputBit(const RuntimeSlot& slot, uint32_t k, uint64_t offset, uint32_t bytes, uint32_t mask) {
    if (!Fits(offset, bytes, kTooManyOutputs)) return false;
    if (RtVariable* v = TerminalFor(slot, k, kDiscrete, false); v != nullptr && out_ != nullptr) {
      void* at = node_.outputImage + offset;
      if (bytes == 1) out_->AddBitOutByte(v, at, mask);
      if (bytes == 2) out_->AddBitOutWord(v, at, mask);
      if (bytes == 4) out_->AddBitOutDWord(v, at, mask);
    }
    return true;
  }

 private:
  // Every item's last byte lies inside its image; else the configuration is refused.
  bool Fits(uint64_t offset, uint32_t bytes, int32_t code) {
    // An item may end exactly at the image's end: its last byte is offset + bytes - 1.
    if (offset + bytes <= PumpedEGDNode::kImageSize) return true;
    *refusal_ = Messages().Raise(code, node_.config.nodeNumber, node_.config.Address(),
                                 static_cast<int32_t>(PumpedEGDNode::kImageSize));
    return false;
  }

  PumpedEGDNode& node_;
  RtCopyBuilder* in_;
  RtCopyBuilder* out_;
  int32_t* refusal_;
};

using control::CopyBuilder;

}  // namespace

// Packs the slots in child order without padding, each wholly input or wholly output. A refusal in
// a later slot leaves the items of earlier slots in the programs.
int32_t PumpedEGDNode::GenericLayout() {
  RtCopyBuilder* in = Driver().inputProgram();
  RtCopyBuilder* out = Driver().outputProgram();
  int32_t refusal = 0;
  Layout layout(*this, in, out, &refusal);
  uint64_t inputOffset = 0, outputOffset = 0;
  for (RuntimeObject* child : children) {
    auto* slot = static_cast<RuntimeSlot*>(child);
    if (slot == nullptr) return RaiseInternal(kNodeModule, __LINE__);
    const SlotConfig& c = slot->config;
    const bool input = c.slotBytesAreInputs != 0;
    // Each direction has its own running offset, so input and output slots may alternate without
    // leaving gaps in either image.
    uint64_t& offset = input ? inputOffset : outputOffset;
    // A slot that would start at the end of a full image is an internal error, even if it has no
    // items; one that starts inside and runs past the end is refused by the layout's own check.
    if (offset >= kImageSize) return RaiseInternal(kNodeModule, __LINE__);
    // Both widths are in bits: w for words and reals, u for the unit that groups bits. They start
    // at 0, which every width check below refuses.
    uint16_t w = 0, u = 0;
    FindParameter(c, 1, &w);
    FindParameter(c, 3, &u);
    const uint32_t words = input ? c.inputWords : c.outputWords;
    const uint32_t bits = input ? c.inputBits : c.outputBits;
    const uint32_t reals = input ? c.inputReals : c.outputReals;
    // Just one kind is laid out per slot: words go before bits, and bits before reals.
    if (words > 0) {
      if (w != 8 && w != 16 && w != 32) return RaiseInternal(kNodeModule, __LINE__);
      const uint32_t size = w / 8u;
      for (uint32_t k = 0; k < words; ++k) {
        // Three 16-bit words from offset 10 lie at 10, 12 and 14, and the next slot of this
        // direction starts at 16.
        const uint64_t at = offset + uint64_t{k} * size;
        bool ok;
        if (input) {
          ok = layout.Input(*slot, k, kAnalog, at, size,
                            size == 1 ? &CopyBuilder::AddByteIn : size == 2 ? &CopyBuilder::AddWordIn : &CopyBuilder::AddDWordIn);
        } else {
          ok = layout.Output(*slot, k, kAnalog, at, size,
                             size == 1   ? &CopyBuilder::AddDIntByteOut
                             : size == 2 ? &CopyBuilder::AddDIntWordOut
                                         : &CopyBuilder::AddDIntDWordOut);
        }
        if (!ok) return refusal;
      }
      offset += uint64_t{words} * size;
    } else if (bits > 0) {
      if (u != 8 && u != 16 && u != 32) return RaiseInternal(kNodeModule, __LINE__);
      const uint32_t unitBytes = u / 8u;
      for (uint32_t k = 0; k < bits; ++k) {
        // With 16-bit units, bit 19 is in unit 1, two bytes past the slot's start, under mask 1 <<
        // 3.
        const uint64_t at = offset + uint64_t{k / u} * unitBytes;
        const uint32_t mask = 1u << (k % u);
        const bool ok = input ? layout.InputBit(*slot, k, at, unitBytes, mask) : layout.OutputBit(*slot, k, at, unitBytes, mask);
        if (!ok) return refusal;
      }
      offset += bits / 8u;
    } else if (reals > 0) {
      if (w != 32 && w != 64) return RaiseInternal(kNodeModule, __LINE__);
      const uint32_t size = w / 8u;
      for (uint32_t k = 0; k < reals; ++k) {
        const uint64_t at = offset + uint64_t{k} * size;
        const bool ok =
            input ? layout.Input(*slot, k, kReal, at, size, size == 4 ? &CopyBuilder::AddFloatIn : &CopyBuilder::AddDoubleIn)
                  : layout.Output(*slot, k, kReal, at, size,
                                  size == 4 ? &CopyBuilder::AddDRealFloatOut : &CopyBuilder::AddDRealDoubleOut);
        if (!ok) return refusal;
      }
      offset += uint64_t{reals} * size;
    }
  }
  // The items are inside the images, so the lengths are too.
  consumedLength_ = static_cast<uint16_t>(std::min<uint64_t>(inputOffset, kImageSize));
  producedLength_ = static_cast<uint16_t>(std::min<uint64_t>(outputOffset, kImageSize));
  return 0;
}

int32_t PumpedEGDNode::StationLayout() {
  RtCopyBuilder* in = Driver().inputProgram();
  RtCopyBuilder* out = Driver().outputProgram();
  // Both directions begin with 4 bytes that no slot uses; UpdateStatus reads the first of them in
  // the input image. Bits are rounded up to whole bytes for each slot, so 12 bits take 2 bytes.
  uint64_t consumed = 4, produced = 4;
  for (RuntimeObject* child : children) {
    const SlotConfig& c = static_cast<RuntimeSlot*>(child)->config;
    consumed += 2u * c.inputWords + (c.inputBits + 7u) / 8u;
    produced += 2u * c.outputWords + (c.outputBits + 7u) / 8u;
  }
  iodrv::MessageTable& m = Messages();
  // The totals are checked before any copy item is added, so a station that is too large leaves
  // the programs as they were.
  if (consumed > kImageSize) return m.Raise(kTooManyInputs, config.nodeNumber, config.Address(), int32_t{kImageSize});
  if (produced > kImageSize) return m.Raise(kTooManyOutputs, config.nodeNumber, config.Address(), int32_t{kImageSize});
  int32_t refusal = 0;
  Layout layout(*this, in, out, &refusal);
  // A cursor names the last byte used, not the next free one; 3 is the end of the 4 leading bytes.
  // A slot with 12 input bits and 2 input words puts its bits in bytes 4 and 5 and its words at 6
  // and 8, leaving the cursor at 9.
  uint64_t inCursor = 3, outCursor = 3;
  // One direction of a slot: its bits, then its words, each presented as bits or words.
  auto part = [&](RuntimeSlot& slot, uint32_t* k, uint64_t* cursor, bool input, uint16_t bits, uint16_t words,
                  uint32_t asBits) {
    // Presenting bits as words, or words as bits, changes the number of terminals but not the
    // bytes: 32 bits become 2 words and still take 4 bytes. That keeps the cursors in step with
    // the totals computed above, which ignore the presentation.
    const bool bitsAsWords = bits != 0 && bits % 16 == 0 && words == 0 && asBits == 0;
    auto word = [&](uint32_t index) {
      const uint64_t at = *cursor + 1;
      *cursor += 2;
      return input ? layout.Input(slot, index, kAnalog, at, 2, &CopyBuilder::AddWordIn)
                   : layout.Output(slot, index, kAnalog, at, 2, &CopyBuilder::AddDIntWordOut);
    };
    auto bit = [&](uint32_t index, uint32_t n) {
      // Each run of bits opens a new byte at its first bit and at every eighth after it, so bits
      // never share a byte with the previous slot.
      if (n % 8 == 0) *cursor += 1;
      const uint32_t mask = 1u << (n % 8);
      return input ? layout.InputBit(slot, index, *cursor, 1, mask) : layout.OutputBit(slot, index, *cursor, 1, mask);
    };
    if (bitsAsWords) {
      for (uint32_t n = 0; n < bits / 16u; ++n)
        if (!word((*k)++)) return false;
    } else {
      for (uint32_t n = 0; n < bits; ++n)
        if (!bit((*k)++, n)) return false;
    }
    const bool wordsAsBits = words != 0 && bits == 0 && asBits == 1;
    if (wordsAsBits) {
      for (uint32_t n = 0; n < words * 16u; ++n)
        if (!bit((*k)++, n)) return false;
    } else {
      for (uint32_t n = 0; n < words; ++n)
        if (!word((*k)++)) return false;
    }
    return true;
  };
  for (RuntimeObject* child : children) {
    auto& slot = *static_cast<RuntimeSlot*>(child);
    const SlotConfig& c = slot.config;
    if (c.inputWords == 0 && c.outputWords == 0 && c.inputBits == 0 && c.outputBits == 0 && c.extraTerminals == 0) {
      continue;
    }
    // Terminals are numbered through the whole slot, inputs before outputs, so the input part must
    // run first: after 2 input words the first output takes index 2.
    uint32_t k = 0;
    if (!part(slot, &k, &inCursor, true, c.inputBits, c.inputWords, c.inputAsBits)) return refusal;
    if (!part(slot, &k, &outCursor, false, c.outputBits, c.outputWords, c.outputAsBits)) return refusal;
  }
  consumedLength_ = static_cast<uint16_t>(consumed);
  producedLength_ = static_cast<uint16_t>(produced);
  return 0;
}

int32_t PumpedEGDNode::RegisterExchanges(EGDHandler* handler) {
  if (handler == nullptr) return RaiseInternal(kNodeModule, __LINE__);
  for (RtCopyBuilder* program : {Driver().inputProgram(), Driver().outputProgram()}) {
    if (program != nullptr) program->SetByteLayout(0);
  }
  int32_t r;
  if (config.family == kModara) {
    r = StationLayout();
  } else if (config.family == kGeneric) {
    r = GenericLayout();
  } else {
    return RaiseInternal(kNodeModule, __LINE__);
  }
  // A refused layout returns before handler_ is set, and UpdateStatus then does nothing. A refusal
  // by the handler further down comes after that, so the status is still evaluated.
  if (r != 0) return r;
  handler_ = handler;
  const std::string address(config.Address());
  nodeAddressText_ = address;
  uint32_t resolved = 0;
  // An address that does not resolve is not refused here but gives interface 0.
  const uint32_t interfaceAddress = ResolveAddress(address, &resolved) != 0 ? Driver().LocalAddressFor(resolved) : 0;
  // Addressing 1 means multicast: group 5 becomes 224.0.7.5. Otherwise data is received on the
  // local address used towards the node, and the produced data goes to the node's own address.
  receiveText_ = config.consumedAddressing == 1 ? "224.0.7." + std::to_string(config.consumedGroup)
                                                : Driver().LocalAddressTextFor(ConsumedProducerId());
  destinationText_ = config.producedAddressing == 1 ? "224.0.7." + std::to_string(config.producedGroup) : address;
  // A direction without data gets no exchange. A station's lengths are at least 4, so it asks for
  // both, while a generic node may have one or none.
  if (consumedLength_ > 0) {
    r = handler->AddConsumedExchange(config.consumedPeriod, config.updateTimeout, config.consumedExchangeId,
                                     ConsumedProducerId(), nodeAddressText_, receiveText_, interfaceAddress,
                                     consumedLength_, 0);
    if (r != 0) return r;
  }
  if (producedLength_ > 0) {
    r = handler->AddProducedExchange(config.producedPeriod, config.producedExchangeId, OwnProducerId(),
                                     Driver().LocalAddressTextFor(ConsumedProducerId()), destinationText_,
                                     interfaceAddress, producedLength_, 0);
    if (r != 0) return r;
  }
  return 0;
}

// Returns a nonzero code only while the node is marked unhealthy, because both healthy branches
// clear it. An error of the produced exchange can thus be raised as a message while the result is
// 0.
int32_t PumpedEGDNode::UpdateStatus() {
  uint32_t health = 1;
  int32_t code = 0, detail = 0;
  if (handler_ == nullptr) return 0;
  handler_->GetHealth(config.consumedExchangeId, ConsumedProducerId(), &health);
  handler_->GetError(config.consumedExchangeId, ConsumedProducerId(), &code, &detail);
  if (code == 0) {
    // The consumed exchange's health decides if it exists; the produced one's is used only when
    // the first lookup gave 0, meaning no exchange. The produced one's error is read in either
    // case.
    if (health == 0) handler_->GetHealth(config.producedExchangeId, OwnProducerId(), &health);
    handler_->GetError(config.producedExchangeId, OwnProducerId(), &code, &detail);
  }
  SetDeviceError(code);
  iodrv::MessageTable& m = Messages();
  // An error is raised when it comes, not again every scan while it stays (raising formats its text, and a
  // scan allocates nothing).
  if (code != 0 && (code != raisedCode_ || detail != raisedDetail_)) {
    m.Raise(code, config.nodeNumber, config.Address(), detail);
  }
  // Stored even when 0, so that an error that goes away and comes back is raised again.
  raisedCode_ = code;
  raisedDetail_ = detail;
  if (config.family == kModara) {
    bool canBeHealthy = true;
    // This bit in the station's leading bytes overrides the exchange's code and keeps the node
    // unhealthy even while datagrams arrive. raisedStation_ limits the message to once per
    // appearance.
    if (inputImage[0] & 0x40) {
      canBeHealthy = false;
      if (raisedStation_ == 0) m.Raise(kEgdProducerProblem, config.nodeNumber, config.Address());
      code = kEgdProducerProblem;
      SetDeviceError(code);
    }
    raisedStation_ = canBeHealthy ? 0 : 1;
    if (health == 1 && canBeHealthy) {
      code = 0;
      SetDeviceError(0);
      status.healthy = 1;
    } else {
      status.healthy = 0;
    }
  } else if (health != 2) {
    code = 0;
    SetDeviceError(0);
    status.healthy = 1;
  } else {
    status.healthy = 0;
  }
  uint32_t stats[kCounterCount];
  handler_->GetStatistics(config.consumedExchangeId, ConsumedProducerId(), stats);
  // The produced exchange's counters are shown until the consumed one has counted something; from
  // then on the status switches to the consumed side.
  if (stats[kAccepted] == 0 && stats[kFailures] == 0) {
    handler_->GetStatistics(config.producedExchangeId, OwnProducerId(), stats);
    status.messagesSuccessful = stats[kSendsConfirmed];
    status.messagesFailed = stats[kFailures];
  } else {
    status.messagesSuccessful = stats[kAccepted];
    status.messagesFailed = stats[kFailures];
  }
  return code;
}

}  // namespace wqp
