// DnetMsg_VEZEV: the DeviceNet explicit message instruction DNMSGx. The exchange is in
// dnetmsg_message.cpp, the control block it shares with the driver in dnetmsg_interface.h. All texts of
// the library sit in one table of its own.
#include <initializer_list>
#include <vector>

#include "control/fbhost/fb_library_interface.h"
#include "functionblocks/DnetMsg_VEZEV/dnetmsg_interface.h"
#include "functionblocks/DnetMsg_VEZEV/dnetmsg_message.h"
#include "functionblocks/common/fb_common.h"
#include "platform/module/exports.h"

namespace {

using dnetmsg::Param;

// The runtime gets this mask unchanged from GetFeatureSet.
constexpr uint32_t kFeatures = 0x7FFF;
constexpr int32_t kVersion = 1;

// Ids 20 to 31 name the instruction and its parameters and are referred to by kSpec and kParams.
// The ids from 600 on double as the error codes that Validate returns, so changing one changes
// what the caller sees. The placeholders in a text must agree in number, order and type with the
// arguments given to Fail.
constexpr cfb::TextEntry kTextEntries[] = {
    {1, u"Incorrect buffer size detected."},
    {2, u"Invalid instruction ID (%d) passed to function."},
    {3, u"Invalid param ID (%d) for instruction ID (%d) passed to function."},
    {8, u"%s should be in the range 0 to %d."},
    {9, u"%s should be in the range 16#0 to 16#%X."},
    {13, u"%s must be in the range [%d...%d]."},
    {20, u"DNMSGx"},
    {21, u"DeviceNet Extended Explicit Message."},
    {22, u"ExpMSG"}, {23, u"Service"}, {24, u"Class"}, {25, u"Inst"}, {26, u"Attr"},
    {27, u"In"}, {28, u"Len"}, {29, u"Out"}, {30, u"RD"}, {31, u"Status"},
    {600, u"The instruction has not been configured."},
    {610, u"DNMSGX control block must be a DINT array with at least %d elements."},
    {620, u"Service ID must be a DINT or constant."},
    {621, u"Class ID must be a DINT or constant."},
    {622, u"Instance (INST) must be a DINT or constant."},
    {623, u"Attribute (ATTR) must be a DINT, constant or left blank."},
    {624, u"Input Data (IN) must be a DINT Array or left blank."},
    {625, u"Input Length (LEN) must be a DINT or constant."},
    {626, u"Output Data (OUT) must be a DINT Array."},
    {627, u"Output Length (RD) must be a DINT."},
    {628, u"Status must be a DINT."},
    {629, u"The variable assigned to Status is in use on another WXXXX instruction."},
};
constexpr cfb::TextTable kTexts(kTextEntries);

// The rows stand in the order of the Param enum, because operands are addressed by that index; the
// last number is the text id of the name, so row 6 (kLength) has 28, "Len". The types are the
// nominal ones: Validate also lets constants and some blanks through.
constexpr cfb::ParamSpec kParams[dnetmsg::kParams] = {
    {CFB_DIRECTION_IN_OUT, CFB_TYPE_DINT_ARRAY, 22}, {CFB_DIRECTION_INPUT, CFB_TYPE_DINT, 23},
    {CFB_DIRECTION_INPUT, CFB_TYPE_DINT, 24},        {CFB_DIRECTION_INPUT, CFB_TYPE_DINT, 25},
    {CFB_DIRECTION_INPUT, CFB_TYPE_DINT, 26},        {CFB_DIRECTION_INPUT, CFB_TYPE_DINT_ARRAY, 27},
    {CFB_DIRECTION_INPUT, CFB_TYPE_DINT, 28},        {CFB_DIRECTION_OUTPUT, CFB_TYPE_DINT_ARRAY, 29},
    {CFB_DIRECTION_OUTPUT, CFB_TYPE_DINT, 30},       {CFB_DIRECTION_OUTPUT, CFB_TYPE_DINT, 31},
};
const cfb::InstructionSpec kSpec = {20, 21, DN_CONFIG_SIZE, dnetmsg::kWorkSize, std::span(kParams)};

// The Status variables seen during one validation pass (ValidityState forgets them).
std::vector<RtVariable*>& StatusVariables() {
  // One list serves the whole library, not one instruction, which is what lets Validate compare an
  // instruction with those checked before it.
  static std::vector<RtVariable*> list;
  return list;
}

template <class... A>
int32_t Fail(int32_t code, const A&... args) {
  // The code is both the key of the text and the value handed back, so callers can return the
  // result directly. The formatted message waits in TheLastError until GetErrorStr asks for it.
  return cfb::TheLastError().Set(code, kTexts.Find(code), args...);
}

bool Is(const CfbValidationBlock* block, int32_t p, std::initializer_list<uint32_t> types) {
  const uint32_t type = cfb::TypeOf(block, p);
  for (uint32_t t : types) {
    if (t == type) return true;
  }
  return false;
}

constexpr uint32_t kConstantDInt = CFB_TYPE_CONSTANT_DINT;
constexpr uint32_t kConstantLReal = CFB_TYPE_CONSTANT_LREAL;

// The first check that fails decides the code, so the order is visible to the caller: a block with
// a bad Service and a bad Status reports 620, not 628.
int32_t Validate(const CfbValidationBlock* block) {
  if (!Is(block, Param::kMsg, {CFB_TYPE_DINT_ARRAY}) || cfb::CountOf(block, Param::kMsg) < DN_CTRL_MIN_ELEMENTS)
    return Fail(610, DN_CTRL_MIN_ELEMENTS);
  const std::initializer_list<uint32_t> scalarOrBlank = {CFB_TYPE_DINT, kConstantDInt, kConstantLReal, CFB_TYPE_NONE};
  const std::initializer_list<uint32_t> scalar = {CFB_TYPE_DINT, kConstantDInt, kConstantLReal};
  // Service, Class, Inst and Attr may be blank because the posting code then takes the value from
  // the configuration.
  if (!Is(block, Param::kService, scalarOrBlank)) return Fail(620);
  if (!Is(block, Param::kClass, scalarOrBlank)) return Fail(621);
  if (!Is(block, Param::kInstance, scalarOrBlank)) return Fail(622);
  if (!Is(block, Param::kAttribute, scalarOrBlank)) return Fail(623);
  // A blank In counts as zero bytes when the request is posted, so it goes only with a length of
  // 0.
  if (!Is(block, Param::kIn, {CFB_TYPE_DINT_ARRAY, CFB_TYPE_NONE})) return Fail(624);
  // Len has no configured value to fall back on, so a blank is refused here.
  if (!Is(block, Param::kLength, scalar)) return Fail(625);
  if (!Is(block, Param::kOut, {CFB_TYPE_DINT_ARRAY})) return Fail(626);
  if (!Is(block, Param::kResponseLength, scalar)) return Fail(627);
  if (!Is(block, Param::kStatus, scalar)) return Fail(628);
  // Only a variable can be shared by two instructions.
  RtVariable* status = block->handles != nullptr ? block->handles[Param::kStatus] : nullptr;
  if (status != nullptr && cfb::TypeOf(block, Param::kStatus) == CFB_TYPE_DINT) {
    std::vector<RtVariable*>& seen = StatusVariables();
    for (RtVariable* v : seen) {
      if (v == status) return Fail(629);
    }
    // Registered only after all other checks have passed, so an instruction refused earlier does
    // not block its Status variable for others. Validating the same instruction twice without
    // ValidityState in between gives 0 and then 629.
    seen.push_back(status);
  }
  return 0;
}

}  // namespace

QZ_EXPORT_C uint32_t GetFeatureSet() { return kFeatures; }

QZ_EXPORT_C int32_t GetNumInstructions() { return 1; }

// Fills the runtime object that ExecuteDNMSG later reads and writes variables through, so it has
// to run before the first execution.
QZ_EXPORT_C void SetupCallbacks(const RuntimeCallbacks* table, uint32_t guard) {
  cfb::TheRuntime().Setup(table, guard, cfb::TableRule::kAtLeast40);
}

QZ_EXPORT_C int32_t GetCFBVersion(uint32_t* guard) { return cfb::TheRuntime().Version(guard, kVersion); }

QZ_EXPORT_C int32_t GetInstrDetail(int32_t index, InstrDetail* detail) {
  // The caller sets the size field before the call; a different size means another structure
  // layout, and nothing is filled in.
  if (detail == nullptr || detail->size != CFB_INSTR_DETAIL_SIZE) return Fail(1);
  if (index != 0) return Fail(2, index);
  cfb::FillInstrDetail(kSpec, kTexts, detail);
  return 0;
}

QZ_EXPORT_C int32_t GetParamDetail(int32_t index, int32_t count, ParamDetail* details) {
  if (index != 0) return Fail(2, index);
  if (count > dnetmsg::kParams) return Fail(3, dnetmsg::kParams, index);
  if (count > 0 && details == nullptr) return Fail(1);
  // All sizes are checked before the first entry is filled, so a wrong one, even the last, leaves
  // the whole array untouched.
  for (int32_t p = 0; p < count; ++p) {
    if (details[p].size != CFB_PARAM_DETAIL_SIZE) return Fail(1);
  }
  cfb::FillParamDetails(kSpec, kTexts, count, details);
  return 0;
}

QZ_EXPORT_C int32_t isValid(int32_t index, CfbValidationBlock* block) {
  if (index != 0) return Fail(2, index);
  // The handles may be null: Validate then skips the search for a shared Status variable.
  if (block == nullptr || block->size != CFB_VALIDATION_BLOCK_SIZE || block->parameters == nullptr) return Fail(1);
  return Validate(block);
}

QZ_EXPORT_C int32_t GetErrorStr(int32_t index, int32_t code, char16_t* buffer, int32_t capacity) {
  if (buffer == nullptr || capacity <= 0) return 1;
  // The text is cut to the capacity: with room for 4 characters, code 2 gives "Inv" and the
  // terminator. The last argument is the result for a code other than the stored one, in which
  // case the buffer stays as it was.
  return cfb::TheLastError().CopyTo(code, buffer, capacity, 1);
}

QZ_EXPORT_C int32_t ValidityState(int32_t flag) {
  // Without this, the variables of the previous pass would still be listed and an unchanged
  // program would fail with 629 when validated again. The flag plays no part.
  StatusVariables().clear();
  StatusVariables().shrink_to_fit();
  return 0;
}

QZ_EXPORT_C int32_t InstructionState(int32_t index, int32_t state, CfbOperands* operands) {
  if (index != 0) return Fail(2, index);
  if (operands == nullptr || operands->size != CFB_OPERANDS_SIZE) return Fail(1);
  // The runtime hands the work data over uninitialised: the latch and the pending flag start at 0.
  if (state == CFB_STATE_CREATED) dnetmsg::Create(operands);
  return 0;
}

QZ_EXPORT_C int32_t Replace(int32_t index, CfbOperands* receiving, CfbOperands* previous) {
  if (index != 0) return Fail(2, index);
  // Only the two blocks are checked; no work data is carried from the previous instance to the
  // receiving one.
  if (receiving == nullptr || previous == nullptr || receiving->size != CFB_OPERANDS_SIZE ||
      previous->size != CFB_OPERANDS_SIZE)
    return Fail(1);
  return 0;
}

QZ_EXPORT_C int32_t SetPlatform(int32_t, int32_t platform) {
  // 0 accepts the platform and 1 refuses it; for example 7 is accepted and 11 is not.
  return cfb::InList(platform, {0, 3, 6, 7, 10}) ? 0 : 1;
}

QZ_EXPORT_C int32_t ExecuteDNMSG(int32_t power, CfbOperands* operands) {
  return dnetmsg::Execute(cfb::TheRuntime(), power, operands);
}

// The runtime can look exports up by number as well as by name, so both are part of the interface
// and must stay stable.
QZ_EXPORT_ORDINALS({99, "GetFeatureSet"}, {100, "GetNumInstructions"}, {101, "SetupCallbacks"},
                   {102, "GetCFBVersion"}, {103, "GetInstrDetail"}, {104, "GetParamDetail"}, {105, "isValid"},
                   {106, "GetErrorStr"}, {107, "ValidityState"}, {110, "InstructionState"}, {111, "Replace"},
                   {114, "SetPlatform"}, {132, "ExecuteDNMSG"})
