// The test function-block library's control block: what the tests set before the host loads the library
// and what the library records of the host's calls. The tests open the library file themselves (the same
// file, so the same state) and reach the block through the export FbTestGetControl.
#pragma once

#include <cstdint>

namespace fbtest {

// Where the library faults (throws or crashes, by its build).
enum Fault : int32_t {
  kFaultNone = 0,
  kFaultExecute,
  kFaultNumInstructions,
  kFaultSetupCallbacks,
  kFaultInstrDetail,
  kFaultParamDetail,
  kFaultInstructionState,
  kFaultReplace,
  kFaultErrorString,
  kFaultSetPlatform,
};

struct Control {
  int32_t faultAt;           // a Fault
  uint32_t features;         // what GetFeatureSet returns
  int32_t instructionCount;  // what GetNumInstructions returns
  int32_t stateResult;       // what InstructionState returns
  int32_t replaceResult;     // what Replace returns
  int32_t acceptPlatform;    // the platform id SetPlatform accepts
  // Recorded.
  int32_t lastPhase;
  int32_t phaseCalls;
  int32_t replaceCalls;
  int32_t replaceState;      // first word of the receiving call's work data when Replace ran
  int32_t executeCalls;
  int32_t platformSeen;
  uint32_t callbacksSize;
  int32_t copyBuilderEntriesNull;
  int32_t detailCalls;
};

using ControlFn = Control* (*)();

}  // namespace fbtest
