// Serlink: ASCII messages on the serial ports. MSGWR formats a value into a message buffer, MSGRD parses
// one out of it, MSGTX and MSGRX hand a message to the serial-port driver and take one from it through a
// control block (a DINT array the driver serves as part of its I/O).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "functionblocks/Serlink/msg_format.h"
#include "functionblocks/Serlink/parse_lists.h"
#include "functionblocks/Serlink/serlink_interface.h"
#include "functionblocks/common/fb_common.h"
#include "platform/module/exports.h"
#include "platform/text/utf.h"

namespace serlink {
namespace {

using cfb::CountOf;
using cfb::Handle;
using cfb::TypeOf;

constexpr int32_t kInstructionCount = 4;
constexpr uint32_t kFeatures = 0x7FFF;
constexpr int32_t kVersion = 1;

constexpr cfb::TextEntry kTextEntries[] = {
    {14, u"."},
    {15, u" or a STRING variable with a max length of at least %d."},
    {17, u"defgiouxs%"},
    {18, u" or LREAL variable"},
    {28, u", LREAL, or STRING variable"},
    {30, u"array or STRING variable"},
    {32, u"MSGWR"},
    {33, u"MSGRD"},
    {34, u"MSGTX"},
    {35, u"MSGRX"},
    {36, u"Format message buffer"},
    {37, u"Parse message buffer"},
    {38, u"Transmit msg buffer"},
    {39, u"Receive msg buffer"},
    // Parameter p of instruction i: 40 + 6i + p.
    {40, u"IN"},
    {41, u"POS"},
    {42, u"OUT"},
    {43, u"LEN"},
    {46, u"IN"},
    {47, u"LEN"},
    {48, u"POS"},
    {49, u"OUT"},
    {50, u"ERR"},
    {51, u"NXT"},
    {52, u"CTRL"},
    {53, u"IN"},
    {54, u"LEN"},
    {55, u"STAT"},
    {58, u"CTRL"},
    {59, u"LEN"},
    {60, u"OUT"},
    {61, u"STAT"},
    {62, u"RD"},
    {600, u"Control parameter should be a DINT array of at least size %d."},
    {601, u"IN should be a DINT %s."},
    {602, u"OUT should be a DINT %s."},
    {603, u"STAT should be a DINT."},
    {604, u"LEN should be a DINT."},
    {605, u"RD should be a DINT."},
    {606, u"ERR should be a DINT."},
    {607, u"POS should be a DINT."},
    {608, u"NXT should be a DINT."},
    {609, u"OUT should be a DINT array of at least size %d%s"},
    {610, u"Format string specifies that IN should be a STRING variable"},
    {650, u"Incorrect buffer size detected."},
    {651, u"Invalid instruction ID (%d) passed to function."},
    {653, u"Unable to obtain value for input parameter.  Result code = %d."},
    {654, u"Unable to set value for output parameter.  Result code = %d."},
    {655, u"Failed to parse input array."},
    {700, u"STAT variable should not be used on more than one MSGTX or MSGRX."},
    {701, u"No format string has been specified."},
};
constexpr cfb::TextTable kTexts(kTextEntries);

// The order must agree with the WrParam enum, because operands are looked up by position. The type
// is only what is announced for the parameter: ValidateWr also accepts an LREAL, a STRING or
// nothing for IN.
constexpr cfb::ParamSpec kWrParams[] = {
    {CFB_DIRECTION_INPUT, CFB_TYPE_DINT, 40},
    {CFB_DIRECTION_INPUT, CFB_TYPE_DINT, 41},
    {CFB_DIRECTION_OUTPUT, CFB_TYPE_DINT_ARRAY, 42},
    {CFB_DIRECTION_OUTPUT, CFB_TYPE_DINT, 43},
};
constexpr cfb::ParamSpec kRdParams[] = {
    {CFB_DIRECTION_INPUT, CFB_TYPE_DINT_ARRAY, 46}, {CFB_DIRECTION_INPUT, CFB_TYPE_DINT, 47},
    {CFB_DIRECTION_INPUT, CFB_TYPE_DINT, 48},       {CFB_DIRECTION_OUTPUT, CFB_TYPE_DINT, 49},
    {CFB_DIRECTION_OUTPUT, CFB_TYPE_DINT, 50},      {CFB_DIRECTION_OUTPUT, CFB_TYPE_DINT, 51},
};
// CTRL is in-out because the block writes its request there and reads the driver's answer from the
// same array.
constexpr cfb::ParamSpec kTxParams[] = {
    {CFB_DIRECTION_IN_OUT, CFB_TYPE_DINT_ARRAY, 52},
    {CFB_DIRECTION_INPUT, CFB_TYPE_DINT_ARRAY, 53},
    {CFB_DIRECTION_INPUT, CFB_TYPE_DINT, 54},
    {CFB_DIRECTION_OUTPUT, CFB_TYPE_DINT, 55},
};
constexpr cfb::ParamSpec kRxParams[] = {
    {CFB_DIRECTION_IN_OUT, CFB_TYPE_DINT_ARRAY, 58}, {CFB_DIRECTION_INPUT, CFB_TYPE_DINT, 59},
    {CFB_DIRECTION_OUTPUT, CFB_TYPE_DINT_ARRAY, 60}, {CFB_DIRECTION_OUTPUT, CFB_TYPE_DINT, 61},
    {CFB_DIRECTION_OUTPUT, CFB_TYPE_DINT, 62},
};
// The position is the instruction number: 0 MSGWR, 1 MSGRD, 2 MSGTX, 3 MSGRX. The switches in
// isValid, InstructionState and InstrConstruct rely on this order. The first two numbers of an
// entry are ids of its name and description in kTextEntries.
constexpr cfb::InstructionSpec kInstructions[kInstructionCount] = {
    {32, 36, kTextConfigSize, 4, kWrParams},
    {33, 37, kTextConfigSize, 4, kRdParams},
    {34, 38, kTxConfigSize, kExchangeWorkSize, kTxParams},
    {35, 39, kRxConfigSize, kExchangeWorkSize, kRxParams},
};

// Parameters by instruction.
enum WrParam { kWrIn, kWrPos, kWrOut, kWrLen };
enum RdParam { kRdIn, kRdLen, kRdPos, kRdOut, kRdErr, kRdNxt };
enum TxParam { kTxCtrl, kTxIn, kTxLen, kTxStat };
enum RxParam { kRxCtrl, kRxLen, kRxOut, kRxStat, kRxRd };

// Characters of a STRING that the blocks read or write at most.
constexpr uint32_t kMaxStringChars = 4095;
// Characters of a message that MSGRD parses at most.
constexpr size_t kMaxParseChars = 4095;
constexpr size_t kMaxTextChars = 256;

// Set by SetPlatform. Here it changes only the wording of error messages, not which operands are
// accepted.
int32_t g_platform = CFB_PLATFORM_ID;
// The STAT variables seen during one validation pass.
std::vector<RtVariable*> g_statusVariables;

const cfb::Runtime& Rt() { return cfb::TheRuntime(); }
int32_t Fail(int32_t code) { return cfb::TheLastError().Set(code, kTexts.Find(code)); }
template <class... A>
int32_t Fail(int32_t code, const A&... args) {
  return cfb::TheLastError().Set(code, kTexts.Find(code), args...);
}
bool ValidIndex(int32_t index) { return index >= 0 && index < kInstructionCount; }

// ---- Configuration texts ----

// The format or parse text of a MSGWR or MSGRD instance: the 8-bit text up to its terminator (at most
// 259 bytes), cut to 256 characters.
std::string_view ConfigText(const void* config) {
  if (config == nullptr) return {};
  const char* bytes = static_cast<const char*>(config);
  // The bound keeps the scan inside the configuration even when the text has no terminator.
  const size_t n = strnlen(bytes, kTextConfigSize - 1);
  return std::string_view(bytes, std::min(n, kMaxTextChars));
}

void ToText16(std::string_view bytes, std::u16string& out) {
  out.clear();
  platform::appendFromCodePage(out, bytes);
}

// ---- Operands ----

bool IsDInt(uint32_t type) { return type == CFB_TYPE_DINT; }
bool IsBlank(uint32_t type) { return type == CFB_TYPE_NONE; }

// A DINT input; a blank one reads as 0. False for another type or a failed read.
bool ReadDIntOrBlank(const CfbOperands* ops, int32_t p, int32_t* value) {
  *value = 0;
  // Tested first, so that a blank operand succeeds with 0 without a read.
  if (IsBlank(TypeOf(ops, p))) return true;
  return IsDInt(TypeOf(ops, p)) && Rt().ReadDInt(Handle(ops, p), value);
}

// The result matters where the write decides the rung output; callers that merely report a status
// ignore it.
bool WriteDIntParam(const CfbOperands* ops, int32_t p, int32_t value) {
  return IsDInt(TypeOf(ops, p)) && Rt().WriteDInt(Handle(ops, p), value);
}

// Reads a STRING's characters from `offset` on into buffer (capacity characters, terminator included).
bool ReadString(RtVariable* variable, uint32_t offset, char16_t* buffer, uint16_t capacity, uint16_t* length) {
  // Hands the buffer and its capacity to the runtime, which fills in the length. That length is
  // limited to capacity - 1 afterwards, so callers can index the buffer with it.
  RtTextRecord record{capacity, 0, buffer};
  buffer[0] = 0;
  const RuntimeCallbacks& t = Rt().table();
  // An entry of the callback table can be null, so it is tested before the call.
  if (t.ReadElement == nullptr || variable == nullptr) return false;
  if (t.ReadElement(variable, offset, &record) != 0) return false;
  *length = std::min<uint16_t>(record.length, static_cast<uint16_t>(capacity - 1));
  return true;
}

// Writes text (mutable: the service terminates it) to a STRING at character `offset`.
bool WriteString(RtVariable* variable, uint32_t offset, char16_t* text, size_t length) {
  const RuntimeCallbacks& t = Rt().table();
  if (t.WriteElement == nullptr || variable == nullptr) return false;
  // The record's capacity is n + 1 in 16 bits, so n must stop at 0xFFFE or the sum would wrap to
  // 0.
  const uint16_t n = static_cast<uint16_t>(std::min<size_t>(length, 0xFFFE));
  const RtTextRecord record{static_cast<uint16_t>(n + 1), n, text};
  return t.WriteElement(variable, offset, record) == 0;
}

// Goes through WriteValue, which takes no offset, for outputs that receive one complete text: OUT
// of MSGRX and OUT of MSGRD.
bool WriteWholeString(RtVariable* variable, char16_t* text, size_t length) {
  const RuntimeCallbacks& t = Rt().table();
  if (t.WriteValue == nullptr || variable == nullptr) return false;
  const uint16_t n = static_cast<uint16_t>(std::min<size_t>(length, 0xFFFE));
  const RtTextRecord record{static_cast<uint16_t>(n + 1), n, text};
  return t.WriteValue(variable, record) == 0;
}

// The first byte goes into the lowest eight bits and absent bytes count as 0: "AB" gives 0x4241,
// which is 16961. UnpackWord is the reverse.
int32_t PackWord(const unsigned char* bytes, size_t n) {
  uint32_t word = 0;
  for (size_t k = 0; k < 4 && k < n; ++k) word |= static_cast<uint32_t>(bytes[k]) << (8 * k);
  return static_cast<int32_t>(word);
}

void UnpackWord(int32_t word, unsigned char* bytes) {
  const uint32_t w = static_cast<uint32_t>(word);
  // Shifting instead of copying memory gives the same byte order on each host.
  for (int k = 0; k < 4; ++k) bytes[k] = static_cast<unsigned char>(w >> (8 * k));
}

// The scratch text of MSGWR, kept so that formatting in the scan allocates only when a text outgrows it.
std::u16string& Scratch() {
  // One text serves all MSGWR instances, so ExecuteWrite clears it before use and nothing in it
  // may be expected to last until the next call.
  static std::u16string text = [] {
    std::u16string s;
    s.reserve(8192);
    return s;
  }();
  return text;
}

// ---- Validation ----

bool IsDIntArray(const CfbValidationBlock* b, int32_t p, uint32_t atLeast) {
  return cfb::TypeOf(b, p) == CFB_TYPE_DINT_ARRAY && cfb::CountOf(b, p) >= atLeast;
}

// Checks the STAT variable of a MSGTX or MSGRX against those of this validation pass and adds it.
int32_t CheckStatusVariable(const CfbValidationBlock* b, int32_t p) {
  // Without a handle there is no variable to compare, and the check passes.
  RtVariable* stat = b->handles != nullptr ? b->handles[p] : nullptr;
  // Variables are compared by address. The list holds those of MSGTX and MSGRX together, so a STAT
  // shared between the two kinds is found as well.
  if (stat != nullptr &&
      std::find(g_statusVariables.begin(), g_statusVariables.end(), stat) != g_statusVariables.end()) {
    return Fail(700);
  }
  if (stat != nullptr) g_statusVariables.push_back(stat);
  return 0;
}

// Text 18 leaves out STRING and text 28 names it; the types accepted are the same in both cases.
const char16_t* NumberOrString() { return kTexts.Find(g_platform == 0 ? 18 : 28); }

// The first failed check decides the message, and a missing format is reported last. The format
// rule itself is not tested here: AppendFormatted refuses a broken format when the block runs.
int32_t ValidateWr(const CfbValidationBlock* b) {
  std::u16string format;
  ToText16(ConfigText(b->config), format);
  const uint32_t in = cfb::TypeOf(b, kWrIn);
  if (!cfb::InList(static_cast<int32_t>(in), {CFB_TYPE_DINT, CFB_TYPE_LREAL, CFB_TYPE_STRING, CFB_TYPE_NONE})) {
    return Fail(601, NumberOrString());
  }
  // A STRING input needs no look at the conversion here. For the other types a "%s" is refused,
  // and only the first percent of the format is examined.
  if (in != CFB_TYPE_STRING) {
    // The first "%", followed only by digits, reaching an "s".
    const size_t percent = format.find(u'%');
    if (percent != std::u16string::npos) {
      size_t i = percent + 1;
      while (i < format.size() && format[i] >= u'0' && format[i] <= u'9') ++i;
      if (i < format.size() && (format[i] == u's' || format[i] == u'S')) return Fail(610);
    }
  }
  const uint32_t pos = cfb::TypeOf(b, kWrPos);
  if (!IsDInt(pos) && !IsBlank(pos)) return Fail(607);
  const uint32_t length = static_cast<uint32_t>(format.size());
  // Four characters go into one DINT, rounded up: a format of 10 characters needs 3 elements.
  const uint32_t elements = (length + 3) / 4;
  // Measures OUT against the length of the format, not of the formatted text, which is known only
  // at run time. ExecuteWrite handles a text that turns out longer.
  const bool outOk = IsDIntArray(b, kWrOut, elements) ||
                     (cfb::TypeOf(b, kWrOut) == CFB_TYPE_STRING && cfb::CountOf(b, kWrOut) >= length);
  if (!outOk) {
    if (g_platform == 0) return Fail(609, static_cast<int32_t>(elements), kTexts.Find(14));
    // Text 15 has a number of its own, so it is formatted first and then put into text 609 as a
    // finished piece.
    const std::u16string piece = platform::formatText(kTexts.Find(15), static_cast<int32_t>(length));
    return Fail(609, static_cast<int32_t>(elements), piece);
  }
  if (!IsDInt(cfb::TypeOf(b, kWrLen))) return Fail(604);
  if (format.empty()) return Fail(701);
  return 0;
}

// POS, ERR and NXT may be left blank; IN, LEN and OUT may not.
int32_t ValidateRd(const CfbValidationBlock* b) {
  const uint32_t in = cfb::TypeOf(b, kRdIn);
  if (in != CFB_TYPE_DINT_ARRAY && in != CFB_TYPE_STRING) return Fail(601, kTexts.Find(30));
  if (!IsDInt(cfb::TypeOf(b, kRdLen))) return Fail(604);
  const uint32_t pos = cfb::TypeOf(b, kRdPos);
  if (!IsDInt(pos) && !IsBlank(pos)) return Fail(607);
  const uint32_t out = cfb::TypeOf(b, kRdOut);
  if (out != CFB_TYPE_DINT && out != CFB_TYPE_LREAL && out != CFB_TYPE_STRING) return Fail(602, NumberOrString());
  const uint32_t err = cfb::TypeOf(b, kRdErr);
  if (!IsDInt(err) && !IsBlank(err)) return Fail(606);
  const uint32_t nxt = cfb::TypeOf(b, kRdNxt);
  if (!IsDInt(nxt) && !IsBlank(nxt)) return Fail(608);
  if (ConfigText(b->config).empty()) return Fail(701);
  return 0;
}

int32_t ValidateTx(const CfbValidationBlock* b) {
  if (!IsDIntArray(b, kTxCtrl, kMinControlElements)) return Fail(600, static_cast<int32_t>(kMinControlElements));
  const uint32_t in = cfb::TypeOf(b, kTxIn);
  if (in != CFB_TYPE_DINT_ARRAY && in != CFB_TYPE_STRING) return Fail(601, kTexts.Find(30));
  if (!IsDInt(cfb::TypeOf(b, kTxLen))) return Fail(604);
  if (!IsDInt(cfb::TypeOf(b, kTxStat))) return Fail(603);
  // Comes last because it also records the variable: a block refused for another reason leaves no
  // entry behind.
  return CheckStatusVariable(b, kTxStat);
}

int32_t ValidateRx(const CfbValidationBlock* b) {
  if (!IsDIntArray(b, kRxCtrl, kMinControlElements)) return Fail(600, static_cast<int32_t>(kMinControlElements));
  if (!IsDInt(cfb::TypeOf(b, kRxLen))) return Fail(604);
  const uint32_t out = cfb::TypeOf(b, kRxOut);
  if (out != CFB_TYPE_DINT_ARRAY && out != CFB_TYPE_STRING) return Fail(602, kTexts.Find(30));
  if (!IsDInt(cfb::TypeOf(b, kRxStat))) return Fail(603);
  if (!IsDInt(cfb::TypeOf(b, kRxRd))) return Fail(605);
  return CheckStatusVariable(b, kRxStat);
}

// ---- Instance states ----

uint32_t* WorkWords(CfbOperands* ops) { return static_cast<uint32_t*>(ops->state); }

// Gives 1 for a format such as "%Le" and 0 for "%e", for one without a conversion and for one that
// breaks the rule.
uint32_t LongFloatingFlag(const void* config) {
  std::u16string format;
  ToText16(ConfigText(config), format);
  return CheckFormat(format).longFloating ? 1u : 0u;
}

// Asks for the exact size, while the execute functions also accept a larger one.
bool ValidOperands(const CfbOperands* ops) { return ops != nullptr && ops->size == CFB_OPERANDS_SIZE; }

// ---- MSGTX and MSGRX: the handshake ----

struct Exchange {
  // 1 once a request has finished with power on. It holds the rung output on and blocks a new
  // request until power goes off.
  uint32_t* latch;
  // 1 from the moment this instance posts a request until it has handled the answer.
  uint32_t* pending;
};

// Points into the instance's work data, so a change made through the result lasts until the next
// scan.
Exchange ExchangeOf(CfbOperands* ops) {
  uint32_t* w = WorkWords(ops);
  return Exchange{&w[0], &w[1]};
}

uint32_t ConfigWord(const void* config, size_t offset) {
  uint32_t v = 0;
  // Copying the bytes asks no alignment of the configuration. Offsets count bytes, and a null
  // configuration reads as 0.
  if (config != nullptr) std::memcpy(&v, static_cast<const unsigned char*>(config) + offset, sizeof v);
  return v;
}

// The status of a completed request: 3, or the driver's error code.
int32_t CompletionStatus(int32_t flags) {
  const uint32_t f = static_cast<uint32_t>(flags);
  // The shift is done on the unsigned value so that a set top bit does not spread: with the error
  // bit set and 5 in the upper half, the status is 5.
  if ((f & kCtrlError) != 0) return static_cast<int32_t>(f >> 16);
  return kStatDone;
}

// The message of a STRING as 8-bit characters (at most `limit`).
size_t StringBytes(RtVariable* variable, uint32_t limit, unsigned char* bytes) {
  char16_t text[kMaxStringChars + 1];
  uint16_t length = 0;
  // A failed read and an empty STRING both give 0 characters.
  if (!ReadString(variable, 0, text, static_cast<uint16_t>(kMaxStringChars + 1), &length)) return 0;
  const size_t n = std::min<size_t>(length, limit);
  for (size_t k = 0; k < n; ++k) bytes[k] = static_cast<unsigned char>(platform::charToCodePage(text[k]));
  return n;
}

// Checks the length, fills the control block and posts it. Returns 1 only for an empty message; a
// posted request returns 0, because its answer is picked up by RunExchange in a later scan.
int32_t PostTransmit(CfbOperands* ops, Exchange x) {
  RtVariable* ctrl = Handle(ops, kTxCtrl);
  const uint32_t ctrlCount = CountOf(ops, kTxCtrl);
  int32_t length = 0;
  if (!IsDInt(TypeOf(ops, kTxLen)) || !Rt().ReadDInt(Handle(ops, kTxLen), &length)) {
    WriteDIntParam(ops, kTxStat, kStatLenUnreadable);
    return 0;
  }
  const uint32_t inType = TypeOf(ops, kTxIn);
  // With -1 any length fails the test below, so an IN of another type is refused without a branch
  // of its own.
  int64_t capacity = -1;
  if (inType == CFB_TYPE_DINT_ARRAY) capacity = 4 * static_cast<int64_t>(CountOf(ops, kTxIn));
  if (inType == CFB_TYPE_STRING) capacity = std::min<int64_t>(CountOf(ops, kTxIn), kMaxStringChars);
  // Computed in 64 bits, because adding 3 to a length near the DINT maximum would overflow.
  const int64_t elements = (static_cast<int64_t>(length) + 3) / 4;
  // The message has to fit twice: in IN, and in CTRL behind its header elements. A length of 10
  // takes 3 elements there.
  if (length < 0 || length > capacity || kCtrlMessage + elements > ctrlCount) {
    WriteDIntParam(ops, kTxStat, kStatBufferTooSmall);
    return 0;
  }
  // An empty message needs no driver: it counts as done at once, and the latch keeps it from being
  // handled again while power stays on.
  if (length == 0) {
    WriteDIntParam(ops, kTxStat, kStatDone);
    *x.latch = 1;
    return 1;
  }
  const cfb::Runtime& rt = Rt();
  // A failed write leaves before the handshake is set. Nothing is posted then, the latch stays 0,
  // and the next scan with power tries again.
  if (!rt.WriteElementDInt(ctrl, kCtrlRequest, kRequestTransmit) || !rt.WriteElementDInt(ctrl, kCtrlLength, length) ||
      !rt.WriteElementDInt(ctrl, kCtrlTimeout, static_cast<int32_t>(ConfigWord(ops->config, 0)))) {
    return 0;
  }
  if (inType == CFB_TYPE_DINT_ARRAY) {
    const uint32_t inCount = CountOf(ops, kTxIn);
    for (uint32_t e = 0; e < static_cast<uint32_t>(elements); ++e) {
      int32_t word = 0;
      if (e < inCount && !rt.ReadElementDInt(Handle(ops, kTxIn), e, &word)) return 0;
      if (!rt.WriteElementDInt(ctrl, kCtrlMessage + e, word)) return 0;
    }
  } else {
    // Zeroed and four bytes longer than the longest text, so the last word can be packed whole: a
    // message of 5 characters gives a second word with one character and three zero bytes.
    unsigned char bytes[kMaxStringChars + 4] = {};
    StringBytes(Handle(ops, kTxIn), static_cast<uint32_t>(length), bytes);
    for (uint32_t e = 0; e < static_cast<uint32_t>(elements); ++e) {
      if (!rt.WriteElementDInt(ctrl, kCtrlMessage + e, PackWord(bytes + 4 * e, 4))) return 0;
    }
  }
  // Has to be the last write to CTRL: this bit tells the driver that request, length, timeout and
  // message are complete.
  if (!rt.WriteElementDInt(ctrl, kCtrlHandshake, kCtrlPost)) return 0;
  WriteDIntParam(ops, kTxStat, kStatPosted);
  *x.pending = 1;
  return 0;
}

// Posts a receive request built from the configuration: end characters at byte 0, timeout at 4,
// number of end characters at 8 and the fixed-length switch at 12. InstrConstruct writes the same
// layout.
int32_t PostReceive(CfbOperands* ops, Exchange x) {
  RtVariable* ctrl = Handle(ops, kRxCtrl);
  int32_t length = 0;
  if (!IsDInt(TypeOf(ops, kRxLen)) || !Rt().ReadDInt(Handle(ops, kRxLen), &length)) return 0;
  const cfb::Runtime& rt = Rt();
  const uint32_t fixed = ConfigWord(ops->config, 12);
  // The end characters share one 32-bit word, so there can be no more than four.
  const uint32_t endCount = std::min<uint32_t>(ConfigWord(ops->config, 8), 4);
  // LEN is passed on as it is; DeliverReceived later bounds what arrives by CTRL and OUT.
  if (!rt.WriteElementDInt(ctrl, kCtrlLength, length)) return 0;
  if (fixed != 0) {
    if (!rt.WriteElementDInt(ctrl, kCtrlRequest, kRequestFixed)) return 0;
  } else {
    // The number of end characters goes into the top byte: 2 adds 0x02000000 to the request code.
    const uint32_t request = kRequestToEnd + (endCount << 24);
    if (!rt.WriteElementDInt(ctrl, kCtrlRequest, static_cast<int32_t>(request))) return 0;
    // The end characters use the first message element, the same place from which DeliverReceived
    // later reads the message.
    if (!rt.WriteElementDInt(ctrl, kCtrlMessage, static_cast<int32_t>(ConfigWord(ops->config, 0)))) return 0;
  }
  if (!rt.WriteElementDInt(ctrl, kCtrlTimeout, static_cast<int32_t>(ConfigWord(ops->config, 4)))) return 0;
  // Written last, as in PostTransmit. It replaces the whole element, so done and error bits of an
  // earlier request vanish and cannot be taken for the answer to this one.
  if (!rt.WriteElementDInt(ctrl, kCtrlHandshake, kCtrlPost)) return 0;
  WriteDIntParam(ops, kRxStat, kStatPosted);
  *x.pending = 1;
  return 0;
}

// Hands the received message to OUT and RD. The message fills ceil(length / 4) elements from CTRL
// element 4 on, bounded by what CTRL holds there and by OUT; false (status 650) when OUT is too short.
bool DeliverReceived(CfbOperands* ops, int32_t* status) {
  const cfb::Runtime& rt = Rt();
  RtVariable* ctrl = Handle(ops, kRxCtrl);
  const uint32_t ctrlCount = CountOf(ops, kRxCtrl);
  int32_t received = 0;
  if (!rt.ReadElementDInt(ctrl, kCtrlLength, &received)) return false;
  const int64_t held = 4 * static_cast<int64_t>(ctrlCount - kCtrlMessage);
  // The length comes from the control block and may be anything: a negative one becomes 0, and one
  // beyond the array is cut to what CTRL holds. A CTRL of 24 elements holds 80 characters.
  int64_t length = std::clamp<int64_t>(received, 0, held);
  const uint32_t outType = TypeOf(ops, kRxOut);
  const uint32_t outCount = CountOf(ops, kRxOut);
  bool fits = true;
  if (outType == CFB_TYPE_DINT_ARRAY) {
    const uint32_t elements = static_cast<uint32_t>((length + 3) / 4);
    fits = elements <= outCount;
    // Runs over the whole of OUT, not just the message: elements behind the message are set to 0
    // so that no part of an older message remains. When OUT is too short, it receives the part
    // that fits.
    for (uint32_t e = 0; e < outCount; ++e) {
      int32_t word = 0;
      if (e < elements && !rt.ReadElementDInt(ctrl, kCtrlMessage + e, &word)) return false;
      if (!rt.WriteElementDInt(Handle(ops, kRxOut), e, word)) return false;
    }
  } else if (outType == CFB_TYPE_STRING) {
    // A STRING takes what fits, and a longer message is cut without an error; RD then gives the
    // shortened length.
    length = std::min<int64_t>({length, static_cast<int64_t>(outCount), kMaxStringChars});
    char16_t text[kMaxStringChars + 1];
    for (int64_t e = 0; 4 * e < length; ++e) {
      int32_t word = 0;
      if (!rt.ReadElementDInt(ctrl, kCtrlMessage + static_cast<uint32_t>(e), &word)) return false;
      unsigned char bytes[4];
      UnpackWord(word, bytes);
      for (int k = 0; k < 4 && 4 * e + k < length; ++k) text[4 * e + k] = platform::codePageToChar(bytes[k]);
    }
    if (!WriteWholeString(Handle(ops, kRxOut), text, static_cast<size_t>(length))) return false;
  } else {
    // No message is written for another type of OUT, but RD still receives the length before the
    // failure is reported.
    fits = false;
  }
  if (!WriteDIntParam(ops, kRxRd, static_cast<int32_t>(length))) return false;
  if (!fits) *status = kStatBufferTooSmall;
  return fits;
}

// One scan of the handshake. Power off clears the latch; power on posts a request when none
// stands; otherwise a pending request is watched until the driver reports done or error. Loss of
// power does not cancel a request: it is still completed and delivered, but the latch stays 0, so
// the next scan with power can post again.
int32_t RunExchange(bool receive, int32_t power, CfbOperands* ops) {
  if (ops == nullptr || ops->size < CFB_OPERANDS_SIZE || ops->state == nullptr) return 0;
  const int32_t ctrlParam = receive ? int32_t{kRxCtrl} : int32_t{kTxCtrl};
  const int32_t statParam = receive ? int32_t{kRxStat} : int32_t{kTxStat};
  if (TypeOf(ops, ctrlParam) != CFB_TYPE_DINT_ARRAY || CountOf(ops, ctrlParam) < kMinControlElements) return 0;
  RtVariable* ctrl = Handle(ops, ctrlParam);
  int32_t flags = 0;
  if (!Rt().ReadElementDInt(ctrl, kCtrlHandshake, &flags)) return 0;
  const Exchange x = ExchangeOf(ops);
  if (power == 0) {
    *x.latch = 0;
    WriteDIntParam(ops, statParam, kStatRungFalse);
  }
  // While the post bit stands, no new request is written over the control block, whichever block
  // set the bit.
  if (power != 0 && *x.latch == 0 && (flags & kCtrlPost) == 0) {
    return receive ? PostReceive(ops, x) : PostTransmit(ops, x);
  }
  // The flag lies in the instance's own work data, so only the instance that posted the request
  // takes the answer.
  if (*x.pending != 0) {
    if ((flags & (kCtrlDone | kCtrlError)) != 0) {
      int32_t status = CompletionStatus(flags);
      bool delivered = true;
      // The message must be taken out before the handshake is cleared below, because after that
      // the control block is free for another request.
      if (receive) delivered = DeliverReceived(ops, &status);
      WriteDIntParam(ops, statParam, status);
      *x.latch = delivered && power != 0 ? 1 : 0;
      *x.pending = 0;
      // Frees the control block for the next request but leaves the done and error bits as they
      // are.
      if (!Rt().WriteElementDInt(ctrl, kCtrlHandshake, flags & ~(kCtrlPost | kCtrlWorking))) return 0;
    } else if ((flags & kCtrlWorking) != 0) {
      WriteDIntParam(ops, statParam, kStatWorking);
    }
  }
  return static_cast<int32_t>(*x.latch);
}

// ---- MSGWR ----

int32_t ExecuteWrite(int32_t power, CfbOperands* ops) {
  // Formats anew in each scan with power; there is no edge detection. Without power LEN and OUT
  // keep what they had.
  if (power == 0 || ops == nullptr || ops->size < CFB_OPERANDS_SIZE) return 0;
  const cfb::Runtime& rt = Rt();
  int32_t pos = 0;
  if (!ReadDIntOrBlank(ops, kWrPos, &pos) || pos < 0) return 0;

  // The bytes of OUT's start element before POS.
  const uint32_t outType = TypeOf(ops, kWrOut);
  const uint32_t outCount = CountOf(ops, kWrOut);
  unsigned char kept[4] = {};
  // POS counts characters: POS 6 gives start element 1 and 2 characters to keep in front of the
  // text.
  const uint32_t start = static_cast<uint32_t>(pos) / 4;
  const size_t keep = static_cast<uint32_t>(pos) % 4;
  if (outType == CFB_TYPE_DINT_ARRAY) {
    // Refuses a POS behind the array before anything is written.
    if (start >= outCount) return 0;
    int32_t word = 0;
    if (!rt.ReadElementDInt(Handle(ops, kWrOut), start, &word)) return 0;
    UnpackWord(word, kept);
  }

  FormatInput input;
  // Takes 255 characters of IN and a terminator. It is declared out here because input.text only
  // points into it and must stay valid until AppendFormatted has run.
  char16_t text[256];
  switch (TypeOf(ops, kWrIn)) {
    case CFB_TYPE_NONE:
      break;
    case CFB_TYPE_BOOL:
    case CFB_TYPE_DINT:
      input.kind = FormatInput::Kind::kInteger;
      if (!rt.ReadDInt(Handle(ops, kWrIn), &input.integer)) return 0;
      break;
    case CFB_TYPE_LREAL:
      input.kind = FormatInput::Kind::kFloating;
      if (!rt.ReadLReal(Handle(ops, kWrIn), &input.floating)) return 0;
      break;
    case CFB_TYPE_STRING: {
      uint16_t length = 0;
      if (!ReadString(Handle(ops, kWrIn), 0, text, 256, &length)) return 0;
      input.kind = FormatInput::Kind::kText;
      input.text = std::u16string_view(text, length);
      break;
    }
    default:
      return 0;
  }

  std::u16string format;
  ToText16(ConfigText(ops->config), format);
  std::u16string& out = Scratch();
  out.clear();
  if (!AppendFormatted(out, format, input)) {
    // A format that breaks the rule, or a value that cannot feed its conversion: nothing is written.
    WriteDIntParam(ops, kWrLen, 0);
    return 0;
  }

  int32_t length = 0;
  if (outType == CFB_TYPE_DINT_ARRAY) {
    // The kept characters count as the start of the output. With POS 6 and the text "ABCDE" the
    // total is 7: element 1 gets two kept characters and "AB", element 2 gets "CDE" and a zero
    // byte, and LEN becomes 11.
    const size_t total = keep + out.size();
    uint32_t element = start;
    for (size_t k = 0; k < total; k += 4, ++element) {
      // Tested per element, so the part that fits is already in OUT when the overflow is noticed.
      // LEN then gives the size of OUT in characters and the rung output stays off.
      if (element >= outCount) {
        WriteDIntParam(ops, kWrLen, static_cast<int32_t>(std::min<uint64_t>(outCount * uint64_t{4}, INT32_MAX)));
        return 0;
      }
      // Starts at zero for each element, so the places behind the text in the last one are
      // overwritten with 0.
      unsigned char bytes[4] = {};
      for (size_t b = 0; b < 4 && k + b < total; ++b) {
        const size_t at = k + b;
        bytes[b] = at < keep ? kept[at] : static_cast<unsigned char>(platform::charToCodePage(out[at - keep]));
      }
      if (!rt.WriteElementDInt(Handle(ops, kWrOut), element, PackWord(bytes, 4))) {
        // Tells how far writing got: the position at which the failed element starts.
        WriteDIntParam(ops, kWrLen, static_cast<int32_t>(element * 4));
        return 0;
      }
    }
    length = pos + static_cast<int32_t>(out.size());
  } else if (outType == CFB_TYPE_STRING) {
    if (!WriteString(Handle(ops, kWrOut), static_cast<uint32_t>(pos), out.data(), out.size())) return 0;
    // Compared only after the write, so an overlong text has already gone to the runtime when LEN
    // is set to the STRING's size and the rung output goes off.
    if (static_cast<uint64_t>(pos) + out.size() > outCount) {
      WriteDIntParam(ops, kWrLen, static_cast<int32_t>(outCount));
      return 0;
    }
    length = pos + static_cast<int32_t>(out.size());
  } else {
    // For an OUT of another type nothing is written, but LEN still tells how long the text is.
    length = static_cast<int32_t>(out.size());
  }
  return WriteDIntParam(ops, kWrLen, length) ? 1 : 0;
}

// ---- MSGRD ----

int32_t ExecuteRead(int32_t power, CfbOperands* ops) {
  if (power == 0 || ops == nullptr || ops->size < CFB_OPERANDS_SIZE || ops->state == nullptr) return 0;
  const cfb::Runtime& rt = Rt();
  int32_t length = 0;
  int32_t pos = 0;
  if (!ReadDIntOrBlank(ops, kRdLen, &length) || !ReadDIntOrBlank(ops, kRdPos, &pos)) return 0;
  // LEN counts from the start of IN, not from POS, so POS must lie below it. A blank or zero LEN
  // therefore ends here.
  if (pos < 0 || pos >= length) return 0;

  // The spare bytes let the last DINT be unpacked whole: at the limit of 4095 characters the last
  // word fills bytes 4092 to 4095.
  char message[kMaxParseChars + 4];
  size_t base = 0;
  size_t size = 0;
  size_t cursor = 0;
  const uint32_t inType = TypeOf(ops, kRdIn);
  if (inType == CFB_TYPE_DINT_ARRAY) {
    if (static_cast<int64_t>(length) > 4 * static_cast<int64_t>(CountOf(ops, kRdIn))) return 0;
    const uint32_t first = static_cast<uint32_t>(pos) / 4;
    // Reading starts at the element that holds POS, and the cursor skips the characters before it.
    // POS 6 gives first 1, base 4 and cursor 2, and with LEN 20 the size is 16.
    base = size_t{first} * 4;
    size = std::min<size_t>(static_cast<size_t>(length) - base, kMaxParseChars);
    for (size_t k = 0; k < size; k += 4) {
      int32_t word = 0;
      if (!rt.ReadElementDInt(Handle(ops, kRdIn), first + static_cast<uint32_t>(k / 4), &word)) return 0;
      UnpackWord(word, reinterpret_cast<unsigned char*>(message + k));
    }
    cursor = static_cast<uint32_t>(pos) % 4;
  } else if (inType == CFB_TYPE_STRING) {
    if (static_cast<uint32_t>(length) > CountOf(ops, kRdIn)) return 0;
    char16_t text[kMaxParseChars + 1];
    uint16_t got = 0;
    if (!ReadString(Handle(ops, kRdIn), static_cast<uint32_t>(pos), text, kMaxParseChars + 1, &got)) return 0;
    // A STRING is read from POS itself, so the cursor stays 0 and base alone carries the offset.
    base = static_cast<size_t>(pos);
    // The STRING may hold fewer characters than LEN says; only those that were read are parsed.
    size = std::min<size_t>(got, static_cast<size_t>(length - pos));
    for (size_t k = 0; k < size; ++k) message[k] = platform::charToCodePage(text[k]);
  } else {
    return 0;
  }

  // Find may also correct the work word. It gives null when the parse text did not compile, and
  // the block then writes nothing.
  const ParseList* list = TheParseLists().Find(ops->state, WorkWords(ops));
  if (list == nullptr) return 0;
  const uint32_t outType = TypeOf(ops, kRdOut);
  const ParseList::Result r = list->Run(std::string_view(message, size), cursor, outType == CFB_TYPE_STRING);

  bool written = false;
  switch (outType) {
    case CFB_TYPE_DINT: {
      // Keeps the low 32 bits, so "FFFFFFFF" read by "%x" arrives as -1.
      int32_t v = static_cast<int32_t>(r.integerValue);
      if (!r.integer) {
        const double d = r.floatingValue;
        // NaN has to be caught first, because clamping passes it through and converting it to an
        // integer is undefined. The limits are the DINT range, so a larger number gives the
        // nearest end of it.
        v = d != d ? 0 : static_cast<int32_t>(std::clamp(d, -2147483648.0, 2147483647.0));
      }
      written = rt.WriteDInt(Handle(ops, kRdOut), v);
      break;
    }
    case CFB_TYPE_LREAL:
      written = rt.WriteLReal(Handle(ops, kRdOut), r.integer ? static_cast<double>(r.integerValue) : r.floatingValue);
      break;
    case CFB_TYPE_STRING: {
      char16_t text[kMaxParseChars + 1];
      // Without a "%s" in the parse text textLength is 0 and OUT becomes the empty text; a number
      // that was read does not go to a STRING.
      for (size_t k = 0; k < r.textLength; ++k) {
        text[k] = platform::codePageToChar(static_cast<unsigned char>(message[r.textStart + k]));
      }
      written = WriteWholeString(Handle(ops, kRdOut), text, r.textLength);
      break;
    }
    default:
      break;
  }
  // OUT has been written even after a mismatch: it then holds what was read so far, or 0 when the
  // value item was not reached.
  if (!written) return 0;
  if (!IsBlank(TypeOf(ops, kRdErr)) && !WriteDIntParam(ops, kRdErr, r.error)) return 0;
  // base turns the cursor, which counts within the buffer, back into a position in IN: base 4 and
  // cursor 9 give 13. That is where a following MSGRD can start.
  if (!IsBlank(TypeOf(ops, kRdNxt)) && !WriteDIntParam(ops, kRdNxt, static_cast<int32_t>(base + r.cursor))) return 0;
  return r.error == 0 ? power : 0;
}

}  // namespace
}  // namespace serlink

using namespace serlink;

QZ_EXPORT_C uint32_t GetFeatureSet() { return kFeatures; }

QZ_EXPORT_C int32_t GetNumInstructions() { return kInstructionCount; }

QZ_EXPORT_C void SetupCallbacks(const RuntimeCallbacks* table, uint32_t guard) {
  cfb::TheRuntime().Setup(table, guard, cfb::TableRule::kAtLeast40);
  // Called for its effect alone: the text is reserved now instead of during the first scan that
  // formats.
  Scratch();
}

QZ_EXPORT_C int32_t GetCFBVersion(uint32_t* guard) { return cfb::TheRuntime().Version(guard, kVersion); }

QZ_EXPORT_C int32_t GetInstrDetail(int32_t index, InstrDetail* detail) {
  // The size is checked before anything is written, because the caller's structure must have the
  // layout that is filled in here.
  if (detail == nullptr || detail->size != CFB_INSTR_DETAIL_SIZE) return Fail(650);
  if (!ValidIndex(index)) return Fail(651, index);
  cfb::FillInstrDetail(kInstructions[index], kTexts, detail);
  return 0;
}

QZ_EXPORT_C int32_t GetParamDetail(int32_t index, int32_t count, ParamDetail* details) {
  if (!ValidIndex(index)) return Fail(651, index);
  const cfb::InstructionSpec& spec = kInstructions[index];
  // The caller may ask for fewer entries than there are. A negative count gives a negative n and
  // the loop does not run.
  const int32_t n = std::min<int32_t>(count, static_cast<int32_t>(spec.params.size()));
  if (details == nullptr && n > 0) return Fail(650);
  for (int32_t p = 0; p < n; ++p) {
    // Checked entry by entry, so entries before a wrong one have already been filled when this
    // fails.
    if (details[p].size != CFB_PARAM_DETAIL_SIZE) return Fail(650);
    details[p].direction = spec.params[p].direction;
    details[p].type = spec.params[p].type;
    cfb::CopyText(details[p].name, details[p].nameSize, kTexts.Find(spec.params[p].nameId));
  }
  return 0;
}

QZ_EXPORT_C int32_t isValid(int32_t index, CfbValidationBlock* block) {
  if (!ValidIndex(index)) return Fail(651, index);
  if (block == nullptr || block->size != CFB_VALIDATION_BLOCK_SIZE || block->parameters == nullptr) return Fail(650);
  switch (index) {
    case 0:
      return ValidateWr(block);
    case 1:
      return ValidateRd(block);
    case 2:
      return ValidateTx(block);
    // ValidIndex has let through only 0 to 3, so this is MSGRX.
    default:
      return ValidateRx(block);
  }
}

QZ_EXPORT_C int32_t GetErrorString(int32_t index, int32_t code, char16_t* buffer, int32_t capacity) {
  if (!ValidIndex(index)) return -1;
  return cfb::TheLastError().CopyTo(code, buffer, capacity, -1);
}

QZ_EXPORT_C int32_t ValidityState(int32_t flag) {
  if (flag != 0) {
    // Forgets the STAT variables of the last pass. If they stayed, validating the same block once
    // more would find its own variable and fail with 700.
    g_statusVariables.clear();
    g_statusVariables.shrink_to_fit();
  }
  return 0;
}

QZ_EXPORT_C int32_t InstructionState(int32_t index, int32_t state, CfbOperands* operands) {
  if (!ValidIndex(index)) return Fail(651, index);
  if (!ValidOperands(operands) || operands->state == nullptr) return Fail(650);
  uint32_t* work = WorkWords(operands);
  // Creation has to set the work words itself and does not rely on what the memory held before.
  if (state == CFB_STATE_CREATED) {
    switch (index) {
      case 0:
        work[0] = LongFloatingFlag(operands->config);
        break;
      case 1:
        // Fails only when the list cannot be stored. A text that breaks the rules still succeeds
        // here and leaves the word 0, so ExecuteRead finds no list.
        if (!TheParseLists().Compile(operands->state, ConfigText(operands->config), &work[0])) return Fail(655);
        break;
      default:
        // Latch and pending start at 0, so the first scan with power can post a request.
        work[0] = 0;
        work[1] = 0;
        break;
    }
  } else if (state == CFB_STATE_DESTROYED && index == 1) {
    // MSGRD is the one instruction here that owns something outside its work data, so it alone has
    // to be released.
    TheParseLists().Release(operands->state, &work[0]);
  }
  return 0;
}

QZ_EXPORT_C int32_t Replace(int32_t index, CfbOperands* receiving, CfbOperands* previous) {
  if (!ValidIndex(index)) return Fail(651, index);
  if (!ValidOperands(receiving) || !ValidOperands(previous) || receiving->state == nullptr ||
      previous->state == nullptr) {
    return Fail(650);
  }
  // Taken from the new configuration, since the format may have changed. For MSGTX and MSGRX
  // nothing is done here: their latch and pending words stay as the caller set them.
  if (index == 0) WorkWords(receiving)[0] = LongFloatingFlag(receiving->config);
  if (index == 1 && !TheParseLists().HandOver(previous->state, WorkWords(previous), receiving->state,
                                              WorkWords(receiving), ConfigText(receiving->config))) {
    return Fail(655);
  }
  return 0;
}

QZ_EXPORT_C int32_t InstrConstruct(int32_t index, void* config) {
  if (!ValidIndex(index)) return Fail(651, index);
  if (config == nullptr) return Fail(650);
  auto* bytes = static_cast<unsigned char*>(config);
  switch (index) {
    case 0:
    case 1:
      // An all-zero text is an empty one, which ValidateWr and ValidateRd refuse with 701 until a
      // text is entered.
      std::memset(bytes, 0, kTextConfigSize);
      break;
    case 2: {
      const uint32_t timeout = kDefaultTimeoutMs;
      std::memcpy(bytes, &timeout, 4);
      break;
    }
    default: {
      // The order must match the offsets that PostReceive reads: end characters, timeout, their
      // number, fixed length. The carriage return lies in the low byte, so the first word is
      // 0x0A0D, and the 2 says that both characters count.
      const uint32_t words[4] = {'\r' | ('\n' << 8), kDefaultTimeoutMs, 2, 0};
      std::memcpy(bytes, words, sizeof words);
      break;
    }
  }
  return 0;
}

QZ_EXPORT_C int32_t SetPlatform(int32_t, int32_t platform) {
  // An unlisted number leaves the platform as it was. The result 1 sets no error text.
  if (!cfb::InList(platform, {0, 6, 10, 11})) return 1;
  g_platform = platform;
  return 0;
}

QZ_EXPORT_C int32_t ExecuteWR(int32_t power, CfbOperands* operands) { return ExecuteWrite(power, operands); }
QZ_EXPORT_C int32_t ExecuteRD(int32_t power, CfbOperands* operands) { return ExecuteRead(power, operands); }
// MSGTX and MSGRX are also worked on without power, so that a request already posted can finish
// and the latch can be cleared.
QZ_EXPORT_C int32_t ExecuteTX(int32_t power, CfbOperands* operands) { return RunExchange(false, power, operands); }
QZ_EXPORT_C int32_t ExecuteRX(int32_t power, CfbOperands* operands) { return RunExchange(true, power, operands); }

// Ties each exported name to a fixed number. A caller that finds a function by its number depends
// on these pairs, so a new function needs a number of its own.
QZ_EXPORT_ORDINALS({99, "GetFeatureSet"}, {100, "GetNumInstructions"}, {101, "SetupCallbacks"},
                   {102, "GetCFBVersion"}, {103, "GetInstrDetail"}, {104, "GetParamDetail"}, {105, "isValid"},
                   {106, "GetErrorString"}, {107, "ValidityState"}, {110, "InstructionState"}, {111, "Replace"},
                   {113, "InstrConstruct"}, {114, "SetPlatform"}, {132, "ExecuteWR"}, {133, "ExecuteRD"},
                   {134, "ExecuteTX"}, {135, "ExecuteRX"})
