// ZqWenk_VEZEV: the I/O network datagram instructions ZQDGR (a datagram with reply) and ZQDG (a datagram
// without reply), one execute function at both execute ordinals. The exchange itself is in
// zqwenk_datagram.cpp, the control block it shares with the driver in zqwenk_interface.h.
#include <cstring>
#include <string>
#include <vector>

#include "control/fbhost/fb_library_interface.h"
#include "functionblocks/ZqWenk_VEZEV/zqwenk_config.h"
#include "functionblocks/ZqWenk_VEZEV/zqwenk_datagram.h"
#include "functionblocks/ZqWenk_VEZEV/zqwenk_interface.h"
#include "functionblocks/common/fb_common.h"
#include "platform/module/exports.h"
#include "platform/text/format.h"

namespace {

using zqwenk::Param;

constexpr uint32_t kFeatures = 0xFFFF;
constexpr int32_t kVersion = 1;
constexpr int32_t kInstructions = 2;

// The string table: names, descriptions and parameter names.
constexpr cfb::TextEntry kStringEntries[] = {
    {3000, u"ZQDGR"}, {3001, u"Send Corium Datagram with Reply"},
    {3002, u"ZQDG"},  {3003, u"Send Corium Datagram"},
    {3004, u"CTRL"},  {3005, u"DEV"}, {3006, u"HPRTY"}, {3007, u"LEN"}, {3008, u"DG"}, {3009, u"STAT"},
    {3010, u"RLEN"},  {3011, u"REP"},
};
constexpr cfb::TextTable kStrings(kStringEntries);

// The error texts, formatted "[code] text".
constexpr cfb::TextEntry kErrorEntries[] = {
    {1, u"Incorrect buffer size detected."},
    {2, u"Invalid instruction ID (%d) passed to function."},
    {3, u"Invalid param ID (%d) for instruction ID (%d) passed to function."},
    {600, u"DEV must be a DINT."},
    {601, u"HPRTY must be a BOOL or left blank."},
    {602, u"LEN must be a DINT or left blank."},
    {603, u"DG must be a DINT array or left blank."},
    {604, u"LEN cannot be left blank if DG is assigned a variable."},
    {605, u"STAT must be a DINT."},
    {606, u"The variable assigned to STAT is in use on another ZQDG or ZQDGR instruction."},
    {607, u"RLEN must be a DINT or left blank."},
    {608, u"REP must be a DINT array or left blank."},
    {609, u"The control block must be assigned a DINT array of at least %d elements."},
    {610, u"RLEN cannot be blank if REP is assigned a variable."},
    {650, u"Invalid DEV specified."},
    {651, u"Invalid LEN specified."},
    {652, u"DG is too small."},
    {653, u"Control block is too small to hold DG."},
    {654, u"Internal error, please contact technical support."},
    {655, u"REP is too small."},
    {656, u"Destination device is not present so datagram was not sent."},
    {657, u"Syntax error"},
    {658, u"Process error."},
    {659, u"Control block is too small to hold reply."},
    {660, u"The instruction has not been configured."},
    {661, u"Corium driver is not present or control terminal not mapped to it."},
    {700, u"The %s (16#%X) datagram requires input data so LEN should be assigned."},
    {701, u"The %s (16#%X) datagram requires at least %d byte(s) of data."},
    {702, u"%s (16#%X) generates a reply so RLEN should be assigned a variable."},
    {703, u"Reply [%s (16#%X)] contains at least %d byte(s) of data."},
    {704, u"The instruction has not been configured."},
};
// Codes 600 to 610 and 700 to 704 are raised by Validate, while 650 to 661 are the status codes an
// exchange leaves in STAT. The arguments given to Fail must match the placeholders of the text in
// number and order.
constexpr cfb::TextTable kErrors(kErrorEntries);

// The order must follow zqwenk::Param, because Validate and the exchange address the operands by
// those indexes. ZQDG uses the first six entries of the same array, so a parameter for both
// instructions cannot simply be appended.
constexpr cfb::ParamSpec kParams[] = {
    {CFB_DIRECTION_IN_OUT, CFB_TYPE_DINT_ARRAY, 3004}, {CFB_DIRECTION_INPUT, CFB_TYPE_DINT, 3005},
    {CFB_DIRECTION_INPUT, CFB_TYPE_BOOL, 3006},        {CFB_DIRECTION_INPUT, CFB_TYPE_DINT, 3007},
    {CFB_DIRECTION_INPUT, CFB_TYPE_DINT_ARRAY, 3008},  {CFB_DIRECTION_OUTPUT, CFB_TYPE_DINT, 3009},
    {CFB_DIRECTION_OUTPUT, CFB_TYPE_DINT, 3010},       {CFB_DIRECTION_OUTPUT, CFB_TYPE_DINT_ARRAY, 3011},
};
// Indexed by instruction: entry 0 must be ZQDGR and entry 1 ZQDG, as kZqdgr and kZqdg say.
const cfb::InstructionSpec kSpecs[kInstructions] = {
    {3000, 3001, ZQ_CONFIG_SIZE, zqwenk::kWorkSize, std::span(kParams, zqwenk::kZqdgrParams)},
    {3002, 3003, ZQ_CONFIG_SIZE, zqwenk::kWorkSize, std::span(kParams, zqwenk::kZqdgParams)},
};

// The engineering side's values of GetParamDetailEx.
constexpr int32_t kCtrlLimit = 72;
// Both limits need static storage, since GetParamDetailEx hands out their addresses and not their
// values.
constexpr int32_t kDataLimit = 75;

// The STAT variables seen during one validation pass (ValidityState forgets them).
std::vector<RtVariable*>& StatusVariables() {
  // Lives across calls, because duplicates are found between separate isValid calls. The pointers
  // are only compared here, never followed.
  static std::vector<RtVariable*> list;
  return list;
}

bool ValidIndex(int32_t index) { return index >= 0 && index < kInstructions; }

// Keeps code and text of a failure as the last error and returns the code.
template <class... A>
int32_t Fail(int32_t code, const A&... args) {
  const std::u16string_view text = kErrors.Find(code);
  // A code missing from the table still reaches the caller, with a generic text.
  if (text.empty()) return cfb::TheLastError().Set(code, u"[%d] Undefined Error.", code);
  // Formatted in two steps, first the text with its own arguments, then the prefix. Code 609 with
  // 12 gives "[609] The control block must be assigned a DINT array of at least 12 elements."
  return cfb::TheLastError().Set(code, u"[%d] %s", code, platform::formatText(text, args...));
}

// A parameter that may be left blank has CFB_TYPE_NONE among its accepted types.
bool Is(const CfbValidationBlock* block, int32_t p, std::initializer_list<uint32_t> types) {
  const uint32_t type = cfb::TypeOf(block, p);
  for (uint32_t t : types) {
    if (t == type) return true;
  }
  return false;
}
bool Blank(const CfbValidationBlock* block, int32_t p) { return cfb::TypeOf(block, p) == CFB_TYPE_NONE; }

// Returns 0, the first warning or the first error. An error found after a warning takes its place,
// both as result and as last error, so a block that is not configured but also has a wrong DEV
// type reports 600 and not 704.
int32_t Validate(int32_t index, const CfbValidationBlock* block) {
  zqwenk::DatagramConfig config;
  // Missing configuration bytes count as not configured and lead to warning 704, not to an error.
  zqwenk::ReadConfig(block->config, block->config != nullptr ? ZQ_CONFIG_SIZE : 0, &config);
  // The first warning is the result (and the last error), errors end the check at once: LEN or RLEN left
  // blank forces its array blank too, whose count then falls short as well, and the first warning names
  // the cause.
  int32_t warning = 0;
  auto warn = [&](int32_t code, auto&&... args) {
    // Calling Fail only for the first warning also protects the last error text. With a minimum
    // length of 4 and both LEN and DG blank, 700 is kept and 701 is dropped.
    if (warning == 0) warning = Fail(code, args...);
  };
  const bool configured = config.Configured();
  const bool identified = configured && config.Identified();
  if (!configured) warn(704);

  // Twelve elements hold the header only, with no data. Whether the actual data fits depends on
  // LEN and is checked by Send when the request is posted.
  if (!Is(block, Param::kCtrl, {CFB_TYPE_DINT_ARRAY}) || cfb::CountOf(block, Param::kCtrl) < ZQ_CTRL_MIN_ELEMENTS)
    return Fail(609, ZQ_CTRL_MIN_ELEMENTS);
  if (!Is(block, Param::kDev, {CFB_TYPE_DINT})) return Fail(600);
  if (!Is(block, Param::kPriority, {CFB_TYPE_BOOL, CFB_TYPE_NONE})) return Fail(601);
  if (!Is(block, Param::kStat, {CFB_TYPE_DINT})) return Fail(605);
  // Without a handle for STAT the duplicate check is skipped and validation goes on.
  RtVariable* status = block->handles != nullptr ? block->handles[Param::kStat] : nullptr;
  if (status != nullptr) {
    std::vector<RtVariable*>& seen = StatusVariables();
    // The second instruction of a pass that names the same STAT variable fails. So does the same
    // instruction validated twice, unless ValidityState is called in between.
    for (RtVariable* v : seen) {
      if (v == status) return Fail(606);
    }
    // Recorded before the remaining checks, so an instruction that fails further down still
    // occupies its STAT variable for this pass.
    seen.push_back(status);
  }
  if (!Is(block, Param::kLength, {CFB_TYPE_DINT, CFB_TYPE_NONE})) return Fail(602);
  const bool lengthBlank = Blank(block, Param::kLength);
  if (identified && config.minLength != 0 && lengthBlank) warn(700, config.name, config.code2);
  if (!Is(block, Param::kData, {CFB_TYPE_DINT_ARRAY, CFB_TYPE_NONE})) return Fail(603);
  // A DG array with LEN blank would send nothing, since a blank LEN reads as 0 when the block
  // runs.
  if (!Blank(block, Param::kData) && lengthBlank) return Fail(604);
  if (identified && cfb::CountOf(block, Param::kData) < config.minLength)
    warn(701, config.name, config.code2, config.minLength);
  // Has to come before the reply checks: a ZQDG has only six parameters, and the indexes 6 and 7
  // used below do not exist for it.
  if (index == zqwenk::kZqdg) return warning;

  if (!Is(block, Param::kReplyLength, {CFB_TYPE_DINT, CFB_TYPE_NONE})) return Fail(607);
  const bool replyLengthBlank = Blank(block, Param::kReplyLength);
  if (configured && config.minReplyLength != 0 && replyLengthBlank) warn(702, config.name, config.code2);
  if (!Is(block, Param::kReply, {CFB_TYPE_DINT_ARRAY, CFB_TYPE_NONE})) return Fail(608);
  // Send and Unpack never depend on RLEN being present; the pairing of REP with RLEN is enforced
  // only here.
  if (!Blank(block, Param::kReply) && replyLengthBlank) return Fail(610);
  if (configured && cfb::CountOf(block, Param::kReply) < config.minReplyLength)
    warn(703, config.replyName, config.replyCode, config.minReplyLength);
  return warning;
}

}  // namespace

QZ_EXPORT_C uint32_t GetFeatureSet() { return kFeatures; }

QZ_EXPORT_C int32_t GetNumInstructions() { return kInstructions; }

QZ_EXPORT_C void SetupCallbacks(const RuntimeCallbacks* table, uint32_t guard) {
  // TheRuntime, which receives the table here, is the object that the execute, state and replace
  // functions pass on to the exchange for its variable access.
  cfb::TheRuntime().Setup(table, guard, cfb::TableRule::kAtLeast40);
}

QZ_EXPORT_C int32_t GetCFBVersion(uint32_t* guard) { return cfb::TheRuntime().Version(guard, kVersion); }

QZ_EXPORT_C int32_t GetInstrDetail(int32_t index, InstrDetail* detail) {
  // The caller sets the size mark before the call; a smaller record is refused before anything is
  // written to it.
  if (detail == nullptr || detail->size < CFB_INSTR_DETAIL_SIZE) return Fail(1);
  if (!ValidIndex(index)) return Fail(2, index);
  cfb::FillInstrDetail(kSpecs[index], kStrings, detail);
  return 0;
}

QZ_EXPORT_C int32_t GetParamDetail(int32_t index, int32_t count, ParamDetail* details) {
  if (!ValidIndex(index)) return Fail(2, index);
  const int32_t params = static_cast<int32_t>(kSpecs[index].params.size());
  // Reports the first parameter number that does not exist: asking for 8 parameters of ZQDG, index
  // 1, names parameter 6. A smaller count is accepted and describes just the leading parameters.
  if (count > params) return Fail(3, params, index);
  if (count > 0 && details == nullptr) return Fail(1);
  // The size marks of all records are checked before the first is filled, so a bad one leaves the
  // whole array as it was.
  for (int32_t p = 0; p < count; ++p) {
    if (details[p].size < CFB_PARAM_DETAIL_SIZE) return Fail(1);
  }
  cfb::FillParamDetails(kSpecs[index], kStrings, count, details);
  return 0;
}

QZ_EXPORT_C int32_t isValid(int32_t index, CfbValidationBlock* block) {
  // The parameter array is required here, while the handles and the configuration may be null
  // because Validate copes with their absence.
  if (block == nullptr || block->size < CFB_VALIDATION_BLOCK_SIZE || block->parameters == nullptr) return Fail(1);
  if (!ValidIndex(index)) return Fail(2, index);
  return Validate(index, block);
}

QZ_EXPORT_C int32_t GetErrorString(int32_t index, int32_t code, char16_t* buffer, int32_t capacity) {
  if (buffer == nullptr || capacity <= 0) return 1;
  // The text comes from the last error that Fail stored, with its arguments already filled in;
  // nothing is looked up in kErrors again.
  return cfb::TheLastError().CopyTo(code, buffer, capacity, 1);
}

QZ_EXPORT_C int32_t ValidityState(int32_t flag) {
  // Must run between validation passes, or the STAT variables of the previous pass would be
  // reported as duplicates with 606. The flag has no influence.
  StatusVariables().clear();
  StatusVariables().shrink_to_fit();
  return 0;
}

QZ_EXPORT_C int32_t InstructionState(int32_t index, int32_t state, CfbOperands* operands) {
  if (!ValidIndex(index)) return Fail(2, index);
  if (operands == nullptr || operands->size < CFB_OPERANDS_SIZE) return Fail(1);
  // States other than created and destroyed are accepted and change nothing. Creation must precede
  // the first execution, because it records whether the instance has reply parameters.
  if (state == CFB_STATE_CREATED) zqwenk::Create(index, operands);
  if (state == CFB_STATE_DESTROYED) zqwenk::Abandon(cfb::TheRuntime(), operands);
  return 0;
}

QZ_EXPORT_C int32_t Replace(int32_t index, CfbOperands* receiving, CfbOperands* previous) {
  if (!ValidIndex(index)) return Fail(2, index);
  // Both pointers are checked here because zqwenk::Replace reads their configuration without a
  // check of its own.
  if (receiving == nullptr || previous == nullptr || receiving->size < CFB_OPERANDS_SIZE ||
      previous->size < CFB_OPERANDS_SIZE)
    return Fail(1);
  zqwenk::Replace(cfb::TheRuntime(), index, receiving, previous);
  return 0;
}

QZ_EXPORT_C int32_t SetPlatform(int32_t, int32_t platform) { return platform == 6 || platform == 10 ? 0 : 1; }

QZ_EXPORT_C int32_t GetParamDetailEx(int32_t index, int32_t count, ZqParamDetailEx* records) {
  if (!ValidIndex(index)) return Fail(2, index);
  if (count > 0 && records == nullptr) return Fail(1);
  // Each record is checked and then filled in turn, so unlike in GetParamDetail a failure at a
  // later record leaves the earlier ones filled.
  for (int32_t p = 0; p < count; ++p) {
    if (p >= zqwenk::kZqdgrParams) return Fail(3, p, index);
    if (records[p].size < ZQ_PARAM_DETAIL_EX_SIZE) return Fail(1);
    switch (p) {
      case Param::kCtrl:
        records[p].kind = 0, records[p].array = 1, records[p].limit = &kCtrlLimit;
        break;
      case Param::kData:
      case Param::kReply:
        records[p].kind = 2, records[p].array = 1, records[p].limit = &kDataLimit;
        break;
      case Param::kStat:
        records[p].kind = 0, records[p].array = 0, records[p].limit = nullptr;
        break;
      // DEV, HPRTY, LEN and RLEN end up here: scalars without a limit.
      default:
        records[p].kind = 2, records[p].array = 0, records[p].limit = nullptr;
        break;
    }
  }
  return 0;
}

// Both instructions: ZQDGR at ordinal 132 and, as the same function, ZQDG at 133.
QZ_EXPORT_C int32_t ExecuteZQDGR(int32_t power, CfbOperands* operands) {
  // Unusable operands give no power out, the same answer as an exchange that is still running.
  if (operands == nullptr || operands->size < CFB_OPERANDS_SIZE) return 0;
  return zqwenk::Execute(cfb::TheRuntime(), power, operands);
}
// The alias names its target by linker symbol, so ExecuteZQDGR must keep C linkage and stay
// defined in this source file. The shared code tells the two instructions apart by
// kReplyParamsMark in the work data.
extern "C" QZ_EXPORT int32_t ExecuteZQDG(int32_t power, CfbOperands* operands) __attribute__((alias("ExecuteZQDGR")));

QZ_EXPORT_ORDINALS({99, "GetFeatureSet"}, {100, "GetNumInstructions"}, {101, "SetupCallbacks"},
                   {102, "GetCFBVersion"}, {103, "GetInstrDetail"}, {104, "GetParamDetail"}, {105, "isValid"},
                   {106, "GetErrorString"}, {107, "ValidityState"}, {110, "InstructionState"}, {111, "Replace"},
                   {114, "SetPlatform"}, {115, "GetParamDetailEx"}, {132, "ExecuteZQDGR"}, {133, "ExecuteZQDG"})
