// A function-block library for the host's tests, built in several variants (fbhost.cmake):
//   FBTEST_OMIT_ORDINAL=<n>   the ordinal table lacks ordinal n (its feature bit stays announced);
//   FBTEST_BAD_SIGNATURE      GetCFBVersion hands back another signature than the one it was given;
//   FBTEST_FAULT_KIND=1 / 2   the export named by Control::faultAt throws / writes through a null pointer;
//   FBTEST_FAULT_AT=<Fault>   the initial faultAt.
//
// Instructions: 0 ADD (IN input DINT, OUT output DINT; configuration: a DINT addend; work data: a scan
// count and the last result): OUT = IN + addend while powered, power passes through. 1 PASS (no
// parameters): power passes through. 2 NOEX: described, but without an execute export; it exists only
// when instructionCount is raised to 3.
#include <cstring>
#include <stdexcept>

#include "control/fbhost/fb_library_interface.h"
#include "control/fbhost/tests/fb_test_control.h"
#include "platform/module/exports.h"

#ifndef FBTEST_FAULT_KIND
#define FBTEST_FAULT_KIND 0
#endif
#ifndef FBTEST_FAULT_AT
#define FBTEST_FAULT_AT 0
#endif
#ifndef FBTEST_OMIT_ORDINAL
// No entry has ordinal 0, so with this default FBTEST_ENTRY leaves the ordinal table complete.
#define FBTEST_OMIT_ORDINAL 0
#endif

// The fault must reach the processor, not a sanitizer's check of the same mistake.
#define FBTEST_RAW_FAULT __attribute__((no_sanitize("undefined"), noinline))

namespace {

// The last row is the recorded part: lastPhase, replaceState and platformSeen start at -1, so a
// test can tell "not called yet" from a recorded 0, and the counters start at 0. With two
// instructions announced, NOEX stays hidden.
fbtest::Control g_control = {
    FBTEST_FAULT_AT,
    CFB_FEATURES_REQUIRED | CFB_FEATURE_BIT(CFB_ORDINAL_VALIDITY_STATE) |
        CFB_FEATURE_BIT(CFB_ORDINAL_INSTRUCTION_STATE) | CFB_FEATURE_BIT(CFB_ORDINAL_REPLACE) |
        CFB_FEATURE_BIT(CFB_ORDINAL_SET_PLATFORM),
    2,   // instructions
    0,   // stateResult
    0,   // replaceResult
    10,  // acceptPlatform
    -1, 0, 0, -1, 0, -1, 0, 0, 0,
};

// The entries are null until SetupCallbacks accepts a block, so a powered ExecuteADD has to come
// after it.
RuntimeCallbacks g_callbacks = {};
uint32_t g_signature = 0;
// Fail writes this pair and GetErrorString reads it. One pair serves all instructions, so a later
// failure replaces an earlier one.
int32_t g_lastError = 0;
const char16_t* g_lastErrorText = u"";

struct Parameter {
  int32_t direction;
  uint32_t type;
  const char16_t* name;
};
struct Instruction {
  const char16_t* name;
  const char16_t* description;
  int32_t parameterCount;
  int32_t configSize;
  int32_t stateSize;
  Parameter parameters[2];
};
// The position is the instruction index. The sizes have to match what ExecuteADD uses: 4
// configuration bytes for one int32_t addend, 8 state bytes for state[0] and state[1].
const Instruction kInstructions[] = {
    {u"ADD", u"Adds the configured constant to its input", 2, 4, 8,
     {{CFB_DIRECTION_INPUT, CFB_TYPE_DINT, u"IN"}, {CFB_DIRECTION_OUTPUT, CFB_TYPE_DINT, u"OUT"}}},
    {u"PASS", u"Passes power", 0, 0, 0, {}},
    {u"NOEX", u"Has no execute export", 1, 0, 0, {{CFB_DIRECTION_INPUT, CFB_TYPE_BOOL, u"IN"}}},
};
// Bounds ValidIndex when a test raises instructionCount: with a count of 5, index 3 is still
// refused instead of reading past kInstructions.
constexpr int32_t kDefined = 3;

#if FBTEST_FAULT_KIND == 2
// Being volatile, the pointer has to be read at run time, so the compiler cannot see the null and
// drop or replace the store.
int* volatile g_nowhere = nullptr;
#endif

// The exports call this before they count or check anything, so a call that faults leaves its
// counters and records as they were.
FBTEST_RAW_FAULT void Fault(int32_t where) {
  if (g_control.faultAt != where) return;
#if FBTEST_FAULT_KIND == 1
  throw std::runtime_error("test library fault");
#elif FBTEST_FAULT_KIND == 2
  *g_nowhere = 1;
#endif
}

// The size counts char16_t units including the terminator, and longer text is cut. With size 3,
// "ADD" copies A and D, stops at n = 2 because n + 1 is no longer below 3, and puts the terminator
// there.
void CopyText(char16_t* buffer, uint32_t size, const char16_t* text) {
  if (buffer == nullptr || size == 0) return;
  uint32_t n = 0;
  while (n + 1 < size && text[n] != 0) {
    buffer[n] = text[n];
    ++n;
  }
  buffer[n] = 0;
}

// Keeps only the pointer to the text, so callers must pass a string that outlives the call, such
// as a literal. Returning the code lets an export record and answer in one statement.
int32_t Fail(int32_t code, const char16_t* text) {
  g_lastError = code;
  g_lastErrorText = text;
  return code;
}

bool ValidIndex(int32_t index) { return index >= 0 && index < g_control.instructionCount && index < kDefined; }

}  // namespace

// Hands out the live block, not a copy: a test's change applies from the next call on, and the
// recorded fields can be read at any time.
QZ_EXPORT_C fbtest::Control* FbTestGetControl() { return &g_control; }

QZ_EXPORT_C uint32_t GetFeatureSet() { return g_control.features; }

// The count is passed on as the test set it, without the kDefined limit, so the library can
// announce more instructions than it describes.
QZ_EXPORT_C int32_t GetNumInstructions() {
  Fault(fbtest::kFaultNumInstructions);
  return g_control.instructionCount;
}

QZ_EXPORT_C void SetupCallbacks(const RuntimeCallbacks* callbacks, uint32_t signature) {
  Fault(fbtest::kFaultSetupCallbacks);
  if (callbacks == nullptr) return;
  // Recorded before the size check, so a test can also see the size of a block that is then
  // refused.
  g_control.callbacksSize = callbacks->size;
  g_control.copyBuilderEntriesNull = callbacks->CreateCopyBuilder == nullptr && callbacks->DeleteCopyBuilder == nullptr;
  // A block that is too short leaves the earlier callbacks and signature in force, and
  // GetCFBVersion goes on answering with that earlier signature.
  if (callbacks->size < RUNTIME_CALLBACKS_SIZE) return;
  // Copied by value, so ExecuteADD does not depend on the caller's block staying alive.
  g_callbacks = *callbacks;
  g_signature = signature;
}

QZ_EXPORT_C int32_t GetCFBVersion(uint32_t* signature) {
#ifdef FBTEST_BAD_SIGNATURE
  // One more than the stored value differs from it for every signature, even where the addition
  // wraps to 0.
  if (signature != nullptr) *signature = g_signature + 1;
#else
  if (signature != nullptr) *signature = g_signature;
#endif
  return 2;
}

QZ_EXPORT_C int32_t GetInstrDetail(int32_t index, InstrDetail* detail) {
  Fault(fbtest::kFaultInstrDetail);
  // Counted before the checks, so refused calls are included.
  ++g_control.detailCalls;
  // The size must match exactly, since it shows that both sides use the same record layout.
  // Nothing is written to a refused record.
  if (detail == nullptr || detail->size != CFB_INSTR_DETAIL_SIZE) return Fail(610, u"Bad detail record");
  if (!ValidIndex(index)) return Fail(612, u"Bad instruction index");
  const Instruction& instruction = kInstructions[index];
  CopyText(detail->name, detail->nameSize, instruction.name);
  CopyText(detail->description, detail->descriptionSize, instruction.description);
  detail->parameterCount = instruction.parameterCount;
  detail->configSize = instruction.configSize;
  detail->stateSize = instruction.stateSize;
  return 0;
}

QZ_EXPORT_C int32_t GetParamDetail(int32_t index, int32_t count, ParamDetail* details) {
  Fault(fbtest::kFaultParamDetail);
  if (!ValidIndex(index)) return Fail(612, u"Bad instruction index");
  const Instruction& instruction = kInstructions[index];
  // The caller has to pass the parameterCount that GetInstrDetail gave, 2 for ADD and 0 for PASS.
  // For PASS the loop does not run and details is never touched.
  if (count != instruction.parameterCount) return Fail(611, u"Bad parameter count");
  for (int32_t p = 0; p < count; ++p) {
    // Each record is checked just before it is filled, so a bad second record leaves the first one
    // already written.
    if (details[p].size != CFB_PARAM_DETAIL_SIZE) return Fail(610, u"Bad parameter record");
    details[p].direction = instruction.parameters[p].direction;
    details[p].type = instruction.parameters[p].type;
    CopyText(details[p].name, details[p].nameSize, instruction.parameters[p].name);
  }
  return 0;
}

QZ_EXPORT_C int32_t isValid(int32_t index, CfbValidationBlock* block) { return 0; }

QZ_EXPORT_C int32_t GetErrorString(int32_t index, int32_t code, char16_t* buffer, int32_t capacity) {
  Fault(fbtest::kFaultErrorString);
  // Only the code of the latest Fail has a text, whatever the index. For another code, or without
  // room for a terminator, the buffer stays untouched.
  if (code != g_lastError || capacity <= 0) return -1;
  CopyText(buffer, static_cast<uint32_t>(capacity), g_lastErrorText);
  return 0;
}

QZ_EXPORT_C int32_t ValidityState(int32_t flag) { return 0; }

QZ_EXPORT_C int32_t InstructionState(int32_t index, int32_t state, CfbOperands* operands) {
  Fault(fbtest::kFaultInstructionState);
  // The call and its phase are recorded before anything can refuse it, so a test sees the phase
  // that was asked for even when the answer is an error.
  ++g_control.phaseCalls;
  g_control.lastPhase = state;
  if (operands == nullptr || operands->size != CFB_OPERANDS_SIZE) return Fail(613, u"Bad operand block");
  if (g_control.stateResult != 0) return Fail(g_control.stateResult, u"State refused by the test");
  return 0;
}

QZ_EXPORT_C int32_t Replace(int32_t index, CfbOperands* receiving, CfbOperands* previous) {
  Fault(fbtest::kFaultReplace);
  ++g_control.replaceCalls;
  // For ADD the first state word is the scan count, so the recorded value shows which work data
  // the receiving call held at this moment. A null block or null state gives -1.
  g_control.replaceState = receiving != nullptr && receiving->state != nullptr
                               ? *static_cast<const int32_t*>(receiving->state)
                               : -1;
  if (g_control.replaceResult != 0) return Fail(g_control.replaceResult, u"Replace refused by the test");
  return 0;
}

QZ_EXPORT_C int32_t SetPlatform(int32_t index, int32_t platform) {
  Fault(fbtest::kFaultSetPlatform);
  // Recorded before the comparison, so a refused platform can be seen too. The refusal answers 1
  // without Fail, which leaves the last error as it was.
  g_control.platformSeen = platform;
  return platform == g_control.acceptPlatform ? 0 : 1;
}

// Reads IN through handle 0, adds the configured addend and writes OUT through handle 1. With an
// addend of 5 and IN = 7, state[1] and OUT become 12 and the power value is handed on. A failed
// read or write returns 0 and so ends the power flow.
QZ_EXPORT_C int32_t ExecuteADD(int32_t power, CfbOperands* operands) {
  Fault(fbtest::kFaultExecute);
  ++g_control.executeCalls;
  if (operands == nullptr || operands->size != CFB_OPERANDS_SIZE) return 0;
  auto* state = static_cast<int32_t*>(operands->state);
  // Counted before the power test, so unpowered scans count too, while state[1] and OUT keep their
  // last values.
  ++state[0];
  if (power == 0) return 0;
  int32_t in = 0;
  if (g_callbacks.ReadValue(operands->handles[0], &in) != 0) return 0;
  int32_t addend = 0;
  // Copied bytewise, so the configuration block need not be aligned for an int32_t.
  std::memcpy(&addend, operands->config, sizeof addend);
  state[1] = in + addend;
  if (g_callbacks.WriteValue(operands->handles[1], state[1]) != 0) return 0;
  return power;
}

QZ_EXPORT_C int32_t ExecutePASS(int32_t power, CfbOperands* operands) {
  Fault(fbtest::kFaultExecute);
  // Shares the counter with ExecuteADD, so executeCalls is the sum over both instructions.
  ++g_control.executeCalls;
  return power;
}

// With FBTEST_OMIT_ORDINAL=111 the Replace entry gets ordinal 1 while the others keep theirs. The
// table keeps its length, but a search for 111 finds nothing.
#define FBTEST_ENTRY(ordinal, name) {FBTEST_OMIT_ORDINAL == (ordinal) ? 1u : (ordinal), #name}

// Ordinal 1 is never looked up: it stands in for an omitted entry.
QZ_EXPORT_ORDINALS(FBTEST_ENTRY(99, GetFeatureSet), FBTEST_ENTRY(100, GetNumInstructions),
                   FBTEST_ENTRY(101, SetupCallbacks), FBTEST_ENTRY(102, GetCFBVersion),
                   FBTEST_ENTRY(103, GetInstrDetail), FBTEST_ENTRY(104, GetParamDetail),
                   FBTEST_ENTRY(105, isValid), FBTEST_ENTRY(106, GetErrorString),
                   FBTEST_ENTRY(107, ValidityState), FBTEST_ENTRY(110, InstructionState),
                   FBTEST_ENTRY(111, Replace), FBTEST_ENTRY(114, SetPlatform), FBTEST_ENTRY(132, ExecuteADD),
                   FBTEST_ENTRY(133, ExecutePASS))
