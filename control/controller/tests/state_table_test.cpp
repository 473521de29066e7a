// Every row of the controller's reaction table, driven through the service
// commands (PostCommandAndWait) and through #Command, with the state and
// #Status checked after each. The expected rows are written by
// state_table.py from the reaction and status tables, independently of the
// controller's code.
#include <gtest/gtest.h>

#include <string>

#include "control/controller/tests/controller_harness.h"
#include "control/variables/system_variables.h"

namespace control::testing {
namespace {

using S = StateId;

// The order of the values is part of the contract, because EventName uses them as indexes into its
// list of names. CommandOf maps all eight to service commands, while BitOf knows six of them: kRms
// and kShutdown have no bit in #Command.
enum class Ev { kReset, kRms, kStart, kPause, kContinue, kStep, kStop, kShutdown };

// One cell of the reaction table. The test puts the controller in `from`, raises `event` once and
// expects to end in `to` with exactly `status`, so a row doesn't depend on the rows before it.
struct Row {
  S from;
  Ev event;
  // Chooses the route of the event: true writes the bit from BitOf to #Command and runs a pass,
  // false sends the number from CommandOf as a service command. The two routes can end with
  // different status words, so both are listed.
  bool viaCommandVariable;
  S to;
  // The whole #Status word after the event, not a mask. It depends on the state left as well as on
  // the one entered: kReady with kRms gives 0x1A2C60 and kStopped with kRms gives 0x022C60, though
  // both end in kRmsLoad.
  uint32_t status;
};

// The #Status word that each row starts from. It has some bits set and others clear, so both a
// clearing and a setting can be seen: a kInitial row ends at 0x1A2C60, which is the seed without
// 0x10, and a kLoadError row that stays put ends at 0x1A3C70, which is the seed with 0x1000 added.
// The kTerminate rows expect it back unchanged. Changing the seed means new expected words in the
// table.
constexpr uint32_t kSeed = 0x1A2C70;

// First the service command rows, eight events for each of 16 states, then the #Command rows, six
// for each. The second part is no copy of the first: kStopped with kStart expects 0x020000 by
// service command but 0x1A0000 by #Command, where the bits 0x180000 of the seed are still there.
// Rows where `from` equals `to` matter too, since they pin down that the state ignores the event.
const Row kRows[] = {
    {S::kShutDown, Ev::kReset, false, S::kShutDown, 0x122C60},
    {S::kShutDown, Ev::kRms, false, S::kShutDown, 0x122C60},
    {S::kShutDown, Ev::kStart, false, S::kShutDown, 0x122C60},
    {S::kShutDown, Ev::kPause, false, S::kShutDown, 0x122C60},
    {S::kShutDown, Ev::kContinue, false, S::kShutDown, 0x122C60},
    {S::kShutDown, Ev::kStep, false, S::kShutDown, 0x122C60},
    {S::kShutDown, Ev::kStop, false, S::kShutDown, 0x122C60},
    {S::kShutDown, Ev::kShutdown, false, S::kShutDown, 0x122C60},
    {S::kStopping, Ev::kReset, false, S::kStopping, 0x122C60},
    {S::kStopping, Ev::kRms, false, S::kStopping, 0x122C60},
    {S::kStopping, Ev::kStart, false, S::kStopping, 0x122C60},
    {S::kStopping, Ev::kPause, false, S::kStopping, 0x122C60},
    {S::kStopping, Ev::kContinue, false, S::kStopping, 0x122C60},
    {S::kStopping, Ev::kStep, false, S::kStopping, 0x122C60},
    {S::kStopping, Ev::kStop, false, S::kStopping, 0x122C60},
    {S::kStopping, Ev::kShutdown, false, S::kStopping, 0x122C60},
    {S::kInitial, Ev::kReset, false, S::kInitial, 0x1A2C60},
    {S::kInitial, Ev::kRms, false, S::kInitial, 0x1A2C60},
    {S::kInitial, Ev::kStart, false, S::kInitial, 0x1A2C60},
    {S::kInitial, Ev::kPause, false, S::kInitial, 0x1A2C60},
    {S::kInitial, Ev::kContinue, false, S::kInitial, 0x1A2C60},
    {S::kInitial, Ev::kStep, false, S::kInitial, 0x1A2C60},
    {S::kInitial, Ev::kStop, false, S::kInitial, 0x1A2C60},
    {S::kInitial, Ev::kShutdown, false, S::kInitial, 0x1A2C60},
    {S::kLoading, Ev::kReset, false, S::kLoading, 0x000000},
    {S::kLoading, Ev::kRms, false, S::kLoading, 0x000000},
    {S::kLoading, Ev::kStart, false, S::kLoading, 0x000000},
    {S::kLoading, Ev::kPause, false, S::kLoading, 0x000000},
    {S::kLoading, Ev::kContinue, false, S::kLoading, 0x000000},
    {S::kLoading, Ev::kStep, false, S::kLoading, 0x000000},
    {S::kLoading, Ev::kStop, false, S::kLoading, 0x000000},
    {S::kLoading, Ev::kShutdown, false, S::kTerminate, 0x000000},
    {S::kRmsLoad, Ev::kReset, false, S::kRmsLoad, 0x1A2C60},
    {S::kRmsLoad, Ev::kRms, false, S::kRmsLoad, 0x1A2C60},
    {S::kRmsLoad, Ev::kStart, false, S::kRmsLoad, 0x1A2C60},
    {S::kRmsLoad, Ev::kPause, false, S::kRmsLoad, 0x1A2C60},
    {S::kRmsLoad, Ev::kContinue, false, S::kRmsLoad, 0x1A2C60},
    {S::kRmsLoad, Ev::kStep, false, S::kRmsLoad, 0x1A2C60},
    {S::kRmsLoad, Ev::kStop, false, S::kRmsLoad, 0x1A2C60},
    {S::kRmsLoad, Ev::kShutdown, false, S::kTerminate, 0x022C60},
    {S::kLoadError, Ev::kReset, false, S::kLoading, 0x000000},
    {S::kLoadError, Ev::kRms, false, S::kRmsLoad, 0x1A3C70},
    {S::kLoadError, Ev::kStart, false, S::kLoadError, 0x1A3C70},
    {S::kLoadError, Ev::kPause, false, S::kLoadError, 0x1A3C70},
    {S::kLoadError, Ev::kContinue, false, S::kLoadError, 0x1A3C70},
    {S::kLoadError, Ev::kStep, false, S::kLoadError, 0x1A3C70},
    {S::kLoadError, Ev::kStop, false, S::kLoadError, 0x1A3C70},
    {S::kLoadError, Ev::kShutdown, false, S::kTerminate, 0x023C70},
    {S::kReady, Ev::kReset, false, S::kLoading, 0x000000},
    {S::kReady, Ev::kRms, false, S::kRmsLoad, 0x1A2C60},
    {S::kReady, Ev::kStart, false, S::kStarting, 0x1A0000},
    {S::kReady, Ev::kPause, false, S::kReady, 0x1A2C60},
    {S::kReady, Ev::kContinue, false, S::kReady, 0x1A2C60},
    {S::kReady, Ev::kStep, false, S::kStarting, 0x1A0000},
    {S::kReady, Ev::kStop, false, S::kReady, 0x1A2C60},
    {S::kReady, Ev::kShutdown, false, S::kShutDown, 0x122C60},
    {S::kStarting, Ev::kReset, false, S::kLoading, 0x000000},
    {S::kStarting, Ev::kRms, false, S::kRmsLoad, 0x1A0000},
    {S::kStarting, Ev::kStart, false, S::kStarting, 0x1A0000},
    {S::kStarting, Ev::kPause, false, S::kStarting, 0x1A0000},
    {S::kStarting, Ev::kContinue, false, S::kStarting, 0x1A0000},
    {S::kStarting, Ev::kStep, false, S::kStarting, 0x1A0000},
    {S::kStarting, Ev::kStop, false, S::kStopped, 0x020000},
    {S::kStarting, Ev::kShutdown, false, S::kShutDown, 0x120000},
    {S::kFirstScan, Ev::kReset, false, S::kFirstScan, 0x132C60},
    {S::kFirstScan, Ev::kRms, false, S::kFirstScan, 0x132C60},
    {S::kFirstScan, Ev::kStart, false, S::kFirstScan, 0x132C60},
    {S::kFirstScan, Ev::kPause, false, S::kBreakPoint, 0x1A2C60},
    {S::kFirstScan, Ev::kContinue, false, S::kFirstScan, 0x132C60},
    {S::kFirstScan, Ev::kStep, false, S::kFirstScan, 0x132C60},
    {S::kFirstScan, Ev::kStop, false, S::kStopping, 0x122C60},
    {S::kFirstScan, Ev::kShutdown, false, S::kStopping, 0x122C60},
    {S::kRunning, Ev::kReset, false, S::kRunning, 0x132C60},
    {S::kRunning, Ev::kRms, false, S::kRmsLoad, 0x132C60},
    {S::kRunning, Ev::kStart, false, S::kRunning, 0x132C60},
    {S::kRunning, Ev::kPause, false, S::kBreakPoint, 0x1A2C60},
    {S::kRunning, Ev::kContinue, false, S::kRunning, 0x132C60},
    {S::kRunning, Ev::kStep, false, S::kRunning, 0x132C60},
    {S::kRunning, Ev::kStop, false, S::kStopping, 0x122C60},
    {S::kRunning, Ev::kShutdown, false, S::kStopping, 0x122C60},
    {S::kBreakPoint, Ev::kReset, false, S::kBreakPoint, 0x1A2C60},
    {S::kBreakPoint, Ev::kRms, false, S::kBreakPoint, 0x1A2C60},
    {S::kBreakPoint, Ev::kStart, false, S::kBreakPoint, 0x1A2C60},
    {S::kBreakPoint, Ev::kPause, false, S::kBreakPoint, 0x1A2C60},
    {S::kBreakPoint, Ev::kContinue, false, S::kRunning, 0x132C60},
    {S::kBreakPoint, Ev::kStep, false, S::kSingleScan, 0x1B2C60},
    {S::kBreakPoint, Ev::kStop, false, S::kStopping, 0x122C60},
    {S::kBreakPoint, Ev::kShutdown, false, S::kStopping, 0x122C60},
    {S::kSingleScan, Ev::kReset, false, S::kSingleScan, 0x1B2C60},
    {S::kSingleScan, Ev::kRms, false, S::kSingleScan, 0x1B2C60},
    {S::kSingleScan, Ev::kStart, false, S::kSingleScan, 0x1B2C60},
    {S::kSingleScan, Ev::kPause, false, S::kSingleScan, 0x1B2C60},
    {S::kSingleScan, Ev::kContinue, false, S::kSingleScan, 0x1B2C60},
    {S::kSingleScan, Ev::kStep, false, S::kSingleScan, 0x1B2C60},
    {S::kSingleScan, Ev::kStop, false, S::kStopping, 0x122C60},
    {S::kSingleScan, Ev::kShutdown, false, S::kStopping, 0x122C60},
    {S::kStopped, Ev::kReset, false, S::kLoading, 0x000000},
    {S::kStopped, Ev::kRms, false, S::kRmsLoad, 0x022C60},
    {S::kStopped, Ev::kStart, false, S::kStarting, 0x020000},
    {S::kStopped, Ev::kPause, false, S::kStopped, 0x022C60},
    {S::kStopped, Ev::kContinue, false, S::kStopped, 0x022C60},
    {S::kStopped, Ev::kStep, false, S::kStarting, 0x020000},
    {S::kStopped, Ev::kStop, false, S::kStopped, 0x022C60},
    {S::kStopped, Ev::kShutdown, false, S::kShutDown, 0x022C60},
    {S::kMajorFault, Ev::kReset, false, S::kLoading, 0x000000},
    {S::kMajorFault, Ev::kRms, false, S::kMajorFault, 0x022D61},
    {S::kMajorFault, Ev::kStart, false, S::kMajorFault, 0x022D61},
    {S::kMajorFault, Ev::kPause, false, S::kMajorFault, 0x022D61},
    {S::kMajorFault, Ev::kContinue, false, S::kMajorFault, 0x022D61},
    {S::kMajorFault, Ev::kStep, false, S::kMajorFault, 0x022D61},
    {S::kMajorFault, Ev::kStop, false, S::kMajorFault, 0x022D61},
    {S::kMajorFault, Ev::kShutdown, false, S::kShutDown, 0x022D61},
    {S::kMinorFault, Ev::kReset, false, S::kLoading, 0x000000},
    {S::kMinorFault, Ev::kRms, false, S::kRmsLoad, 0x022E62},
    {S::kMinorFault, Ev::kStart, false, S::kStarting, 0x020000},
    {S::kMinorFault, Ev::kPause, false, S::kMinorFault, 0x022E62},
    {S::kMinorFault, Ev::kContinue, false, S::kMinorFault, 0x022E62},
    {S::kMinorFault, Ev::kStep, false, S::kStarting, 0x020000},
    {S::kMinorFault, Ev::kStop, false, S::kMinorFault, 0x022E62},
    {S::kMinorFault, Ev::kShutdown, false, S::kShutDown, 0x022E62},
    {S::kTerminate, Ev::kReset, false, S::kTerminate, 0x1A2C70},
    {S::kTerminate, Ev::kRms, false, S::kTerminate, 0x1A2C70},
    {S::kTerminate, Ev::kStart, false, S::kTerminate, 0x1A2C70},
    {S::kTerminate, Ev::kPause, false, S::kTerminate, 0x1A2C70},
    {S::kTerminate, Ev::kContinue, false, S::kTerminate, 0x1A2C70},
    {S::kTerminate, Ev::kStep, false, S::kTerminate, 0x1A2C70},
    {S::kTerminate, Ev::kStop, false, S::kTerminate, 0x1A2C70},
    {S::kTerminate, Ev::kShutdown, false, S::kTerminate, 0x1A2C70},
    {S::kShutDown, Ev::kReset, true, S::kShutDown, 0x122C60},
    {S::kShutDown, Ev::kStart, true, S::kShutDown, 0x122C60},
    {S::kShutDown, Ev::kPause, true, S::kShutDown, 0x122C60},
    {S::kShutDown, Ev::kContinue, true, S::kShutDown, 0x122C60},
    {S::kShutDown, Ev::kStep, true, S::kShutDown, 0x122C60},
    {S::kShutDown, Ev::kStop, true, S::kShutDown, 0x122C60},
    {S::kStopping, Ev::kReset, true, S::kStopping, 0x122C60},
    {S::kStopping, Ev::kStart, true, S::kStopping, 0x122C60},
    {S::kStopping, Ev::kPause, true, S::kStopping, 0x122C60},
    {S::kStopping, Ev::kContinue, true, S::kStopping, 0x122C60},
    {S::kStopping, Ev::kStep, true, S::kStopping, 0x122C60},
    {S::kStopping, Ev::kStop, true, S::kStopping, 0x122C60},
    {S::kInitial, Ev::kReset, true, S::kInitial, 0x1A2C60},
    {S::kInitial, Ev::kStart, true, S::kInitial, 0x1A2C60},
    {S::kInitial, Ev::kPause, true, S::kInitial, 0x1A2C60},
    {S::kInitial, Ev::kContinue, true, S::kInitial, 0x1A2C60},
    {S::kInitial, Ev::kStep, true, S::kInitial, 0x1A2C60},
    {S::kInitial, Ev::kStop, true, S::kInitial, 0x1A2C60},
    {S::kLoading, Ev::kReset, true, S::kLoading, 0x000000},
    {S::kLoading, Ev::kStart, true, S::kLoading, 0x000000},
    {S::kLoading, Ev::kPause, true, S::kLoading, 0x000000},
    {S::kLoading, Ev::kContinue, true, S::kLoading, 0x000000},
    {S::kLoading, Ev::kStep, true, S::kLoading, 0x000000},
    {S::kLoading, Ev::kStop, true, S::kLoading, 0x000000},
    {S::kRmsLoad, Ev::kReset, true, S::kRmsLoad, 0x1A2C60},
    {S::kRmsLoad, Ev::kStart, true, S::kRmsLoad, 0x1A2C60},
    {S::kRmsLoad, Ev::kPause, true, S::kRmsLoad, 0x1A2C60},
    {S::kRmsLoad, Ev::kContinue, true, S::kRmsLoad, 0x1A2C60},
    {S::kRmsLoad, Ev::kStep, true, S::kRmsLoad, 0x1A2C60},
    {S::kRmsLoad, Ev::kStop, true, S::kRmsLoad, 0x1A2C60},
    {S::kLoadError, Ev::kReset, true, S::kLoading, 0x000000},
    {S::kLoadError, Ev::kStart, true, S::kLoadError, 0x1A3C70},
    {S::kLoadError, Ev::kPause, true, S::kLoadError, 0x1A3C70},
    {S::kLoadError, Ev::kContinue, true, S::kLoadError, 0x1A3C70},
    {S::kLoadError, Ev::kStep, true, S::kLoadError, 0x1A3C70},
    {S::kLoadError, Ev::kStop, true, S::kLoadError, 0x1A3C70},
    {S::kReady, Ev::kReset, true, S::kLoading, 0x000000},
    {S::kReady, Ev::kStart, true, S::kStarting, 0x1A0000},
    {S::kReady, Ev::kPause, true, S::kReady, 0x1A2C60},
    {S::kReady, Ev::kContinue, true, S::kReady, 0x1A2C60},
    {S::kReady, Ev::kStep, true, S::kStarting, 0x1A0000},
    {S::kReady, Ev::kStop, true, S::kReady, 0x1A2C60},
    {S::kStarting, Ev::kReset, true, S::kLoading, 0x000000},
    {S::kStarting, Ev::kStart, true, S::kStarting, 0x1A0000},
    {S::kStarting, Ev::kPause, true, S::kStarting, 0x1A0000},
    {S::kStarting, Ev::kContinue, true, S::kStarting, 0x1A0000},
    {S::kStarting, Ev::kStep, true, S::kStarting, 0x1A0000},
    {S::kStarting, Ev::kStop, true, S::kStopped, 0x020000},
    {S::kFirstScan, Ev::kReset, true, S::kFirstScan, 0x132C60},
    {S::kFirstScan, Ev::kStart, true, S::kFirstScan, 0x132C60},
    {S::kFirstScan, Ev::kPause, true, S::kBreakPoint, 0x1A2C60},
    {S::kFirstScan, Ev::kContinue, true, S::kFirstScan, 0x132C60},
    {S::kFirstScan, Ev::kStep, true, S::kFirstScan, 0x132C60},
    {S::kFirstScan, Ev::kStop, true, S::kStopping, 0x122C60},
    {S::kRunning, Ev::kReset, true, S::kRunning, 0x132C60},
    {S::kRunning, Ev::kStart, true, S::kRunning, 0x132C60},
    {S::kRunning, Ev::kPause, true, S::kBreakPoint, 0x1A2C60},
    {S::kRunning, Ev::kContinue, true, S::kRunning, 0x132C60},
    {S::kRunning, Ev::kStep, true, S::kRunning, 0x132C60},
    {S::kRunning, Ev::kStop, true, S::kStopping, 0x122C60},
    {S::kBreakPoint, Ev::kReset, true, S::kBreakPoint, 0x1A2C60},
    {S::kBreakPoint, Ev::kStart, true, S::kBreakPoint, 0x1A2C60},
    {S::kBreakPoint, Ev::kPause, true, S::kBreakPoint, 0x1A2C60},
    {S::kBreakPoint, Ev::kContinue, true, S::kRunning, 0x132C60},
    {S::kBreakPoint, Ev::kStep, true, S::kSingleScan, 0x1B2C60},
    {S::kBreakPoint, Ev::kStop, true, S::kStopping, 0x122C60},
    {S::kSingleScan, Ev::kReset, true, S::kSingleScan, 0x1B2C60},
    {S::kSingleScan, Ev::kStart, true, S::kSingleScan, 0x1B2C60},
    {S::kSingleScan, Ev::kPause, true, S::kSingleScan, 0x1B2C60},
    {S::kSingleScan, Ev::kContinue, true, S::kSingleScan, 0x1B2C60},
    {S::kSingleScan, Ev::kStep, true, S::kSingleScan, 0x1B2C60},
    {S::kSingleScan, Ev::kStop, true, S::kStopping, 0x122C60},
    {S::kStopped, Ev::kReset, true, S::kLoading, 0x000000},
    {S::kStopped, Ev::kStart, true, S::kStarting, 0x1A0000},
    {S::kStopped, Ev::kPause, true, S::kStopped, 0x022C60},
    {S::kStopped, Ev::kContinue, true, S::kStopped, 0x022C60},
    {S::kStopped, Ev::kStep, true, S::kStarting, 0x1A0000},
    {S::kStopped, Ev::kStop, true, S::kStopped, 0x022C60},
    {S::kMajorFault, Ev::kReset, true, S::kLoading, 0x000000},
    {S::kMajorFault, Ev::kStart, true, S::kMajorFault, 0x022D61},
    {S::kMajorFault, Ev::kPause, true, S::kMajorFault, 0x022D61},
    {S::kMajorFault, Ev::kContinue, true, S::kMajorFault, 0x022D61},
    {S::kMajorFault, Ev::kStep, true, S::kMajorFault, 0x022D61},
    {S::kMajorFault, Ev::kStop, true, S::kMajorFault, 0x022D61},
    {S::kMinorFault, Ev::kReset, true, S::kLoading, 0x000000},
    {S::kMinorFault, Ev::kStart, true, S::kStarting, 0x1A0000},
    {S::kMinorFault, Ev::kPause, true, S::kMinorFault, 0x022E62},
    {S::kMinorFault, Ev::kContinue, true, S::kMinorFault, 0x022E62},
    {S::kMinorFault, Ev::kStep, true, S::kStarting, 0x1A0000},
    {S::kMinorFault, Ev::kStop, true, S::kMinorFault, 0x022E62},
    {S::kTerminate, Ev::kReset, true, S::kTerminate, 0x1A2C70},
    {S::kTerminate, Ev::kStart, true, S::kTerminate, 0x1A2C70},
    {S::kTerminate, Ev::kPause, true, S::kTerminate, 0x1A2C70},
    {S::kTerminate, Ev::kContinue, true, S::kTerminate, 0x1A2C70},
    {S::kTerminate, Ev::kStep, true, S::kTerminate, 0x1A2C70},
    {S::kTerminate, Ev::kStop, true, S::kTerminate, 0x1A2C70},
};

// Gives the event's name for the trace of a failing row. The lookup is by position, so a new Ev
// value needs its name at the same place in the array; without one the index would run past the
// end.
const char* EventName(Ev e) {
  static const char* const names[] = {"Reset", "Rms", "Start", "Pause", "Continue", "Step", "Stop", "Shutdown"};
  return names[static_cast<int>(e)];
}

// Turns an event into the number that the harness sends as a service command. The switch has no
// default, which lets a compiler that checks switches over enums report an Ev value that was added
// without a case.
int32_t CommandOf(Ev e) {
  switch (e) {
    case Ev::kReset: return ControllerCommand::kReset;
    case Ev::kRms: return ControllerCommand::kRmsRequest;
    case Ev::kStart: return ControllerCommand::kStart;
    case Ev::kPause: return ControllerCommand::kPause;
    case Ev::kContinue: return ControllerCommand::kContinue;
    case Ev::kStep: return ControllerCommand::kStep;
    case Ev::kStop: return ControllerCommand::kStop;
    case Ev::kShutdown: return ControllerCommand::kShutdown;
  }
  // Reached only with a value outside the enumerators; it gives the function a result on every
  // path.
  return 0;
}

// Turns an event into the value to write to #Command. These bits are a separate set of constants
// from the command numbers in CommandOf, so the two functions can't stand in for each other.
int32_t BitOf(Ev e) {
  switch (e) {
    case Ev::kStop: return CommandBits::kStop;
    case Ev::kStart: return CommandBits::kStart;
    case Ev::kReset: return CommandBits::kReset;
    case Ev::kStep: return CommandBits::kStep;
    case Ev::kContinue: return CommandBits::kContinue;
    case Ev::kPause: return CommandBits::kPause;
    // Takes kRms and kShutdown, which can't be asked for through #Command. A 0 there would request
    // nothing, so the #Command part of the table has no rows for these two events.
    default: return 0;
  }
}

// Converts a state's name to a narrow string for traces and comparisons. Each char16_t unit is cut
// down to one char, which is lossless for the plain ASCII names that
// StateNamesAreTheOnesClientsSee lists.
std::string Name(const ControllerHarness& h, S s) {
  // The cast gives access to Ctl() from a const harness; only the name is read through it.
  const char16_t* n = const_cast<ControllerHarness&>(h).Ctl().GetState(s)->GetName();
  std::string out;
  for (; *n; ++n) out.push_back(static_cast<char>(*n));
  return out;
}

// Runs every row on one harness, so the set-up at the top of the loop has to undo whatever the
// previous row left behind. Each row is one event and one check; the states aren't followed any
// further, so a row that ends in kStopping says nothing about where the stopping leads.
TEST(ControllerStateTable, EveryRowThroughCommandsAndTheCommandVariable) {
  ControllerHarness h;
  // Counted per route while the loop runs and compared with the expected size of the table at the
  // end.
  int queueRows = 0, variableRows = 0;
  for (const Row& row : kRows) {
    SCOPED_TRACE(Name(h, row.from) + " + " + EventName(row.event) +
                 (row.viaCommandVariable ? " (#Command)" : " (service command)"));
    // Sets the starting point of the row. #Command and the RMS switch go back to 0 so that a
    // request from an earlier row can't act in this one.
    h.OnController([&](Controller& c) {
      c.SetState(row.from);
      // Must come after SetState: entering a state already writes status bits, as
      // EnteringAStateShowsItsStatusBeforeItsFirstAction shows, and these would otherwise alter
      // the seed.
      c.SetSystemDInt(SystemRow::kStatus, static_cast<int32_t>(kSeed));
      c.SetSystemDInt(SystemRow::kCommand, 0);
      h.App().SetRmsSwitchActive(0);
    });
    // By variable, the request takes effect when the pass reads #Command, so the bit is written
    // first and a single pass follows. By service command, the expected result is 0 in every row,
    // even where the state ignores the event, such as kShutDown with kStart; the result therefore
    // doesn't tell whether the state changed.
    if (row.viaCommandVariable) {
      h.SetDInt(SystemRow::kCommand, BitOf(row.event));
      h.Pass();
      ++variableRows;
    } else {
      // Reset's argument 0 asks for a reload that keeps the retained values.
      EXPECT_EQ(h.Command(CommandOf(row.event), 0), 0);
      ++queueRows;
    }
    // Compares names instead of ids so that a mismatch prints readable states.
    EXPECT_EQ(Name(h, h.State()), Name(h, row.to));
    EXPECT_EQ(h.Status(), row.status) << std::hex << "0x" << h.Status() << " expected 0x" << row.status;
    // The variable has to be cleared even when the state ignored the request, as with kStart in
    // kShutDown. kTerminate is exempt: its rows expect nothing to change, and the test makes no
    // demand on #Command there.
    if (row.viaCommandVariable && row.from != S::kTerminate) {
      EXPECT_EQ(h.GetDInt(SystemRow::kCommand), 0) << "#Command is cleared once it was read";
    }
  }
  // Guards the table itself, since the loop would pass just as well with rows missing: 16 states
  // by 8 events is 128 service command rows, and 16 by 6 is 96 #Command rows.
  EXPECT_EQ(queueRows, 16 * 8);
  EXPECT_EQ(variableRows, 16 * 6);
}

// The details of the rows that the table above checks only by state.
class StateEventTest : public ::testing::Test {
 protected:
  // GoogleTest builds the fixture anew for each test, so every test begins with a fresh harness.
  // Within a test it is shared, which is why the tests that loop over cases reset what they
  // measure.
  ControllerHarness h;
};

// The table shows that Stop leads from kRunning to kStopping; this checks what the Stopping state
// was handed on the way: where to go afterwards, that stop scans are wanted, and how many.
TEST_F(StateEventTest, StopFromRunningRunsStopScansTowardsStopped) {
  // Written before the Stop, because savedStopScans already holds the number when the command has
  // been handled. The value 3 can't be confused with the 0 or 1 of withStopScans.
  h.SetDInt(SystemRow::kStopScans, 3);
  h.Enter(S::kRunning);
  h.Command(ControllerCommand::kStop, 0);
  h.OnController([](Controller& c) {
    EXPECT_EQ(c.CurrentStateId(), S::kStopping);
    EXPECT_EQ(c.Stopping().nextState, c.GetState(S::kStopped));
    EXPECT_EQ(c.Stopping().withStopScans, 1u);
    EXPECT_EQ(c.Stopping().savedStopScans, 3);
  });
}

// kStarting skips the Stopping state altogether, unlike kFirstScan, kRunning, kBreakPoint and
// kSingleScan, from which the table expects kStopping. One command is therefore enough to reach
// kStopped.
TEST_F(StateEventTest, StopFromStartingGoesStraightToStopped) {
  h.Enter(S::kStarting);
  h.Command(ControllerCommand::kStop, 0);
  EXPECT_EQ(h.State(), S::kStopped);
}

// In the table this event looks like one that is ignored, as the state stays kStopping. The effect
// is in nextState: the Stop aims it at kStopped, the Shutdown that follows turns it to kShutDown,
// and the withStopScans of the Stop is kept.
TEST_F(StateEventTest, ShutdownWhileStoppingOnlyChangesWhereStoppingEnds) {
  h.Enter(S::kRunning);
  h.Command(ControllerCommand::kStop, 0);
  h.Command(ControllerCommand::kShutdown, 0);
  h.OnController([](Controller& c) {
    EXPECT_EQ(c.CurrentStateId(), S::kStopping);
    EXPECT_EQ(c.Stopping().nextState, c.GetState(S::kShutDown));
    EXPECT_EQ(c.Stopping().withStopScans, 1u) << "the stop scans still run";
  });
}

// The command sent here is Shutdown, hence the expected nextState of kShutDown. The point is
// withStopScans: it is 0 when kStopping is entered from kBreakPoint, whereas a Stop from kRunning
// sets it to 1.
TEST_F(StateEventTest, StopFromBreakPointRunsNoStopScans) {
  h.Enter(S::kBreakPoint);
  h.Command(ControllerCommand::kShutdown, 0);
  h.OnController([](Controller& c) {
    EXPECT_EQ(c.Stopping().nextState, c.GetState(S::kShutDown));
    EXPECT_EQ(c.Stopping().withStopScans, 0u);
  });
}

// Checks two effects of a Reset that the state alone doesn't show. The reload flag is the inverse
// of the argument: 0 gives 1, and the nonzero arguments 5, 7 and 1 give 0. In these cases the
// header is updated just when the argument is 0, except from kLoadError, where no update is
// expected with either argument.
TEST_F(StateEventTest, ResetHandsItsFlagToTheLoaderAndMarksTheHeaderNotRunning) {
  struct Case {
    S from;
    int32_t argument;
    // Expected in Loading().reload after the command.
    uint32_t reload;
    size_t headerUpdates;  // updates with flag 0 before the load
  } cases[] = {
      {S::kReady, 0, 1, 1},      {S::kReady, 5, 0, 0},      {S::kStopped, 0, 1, 1},
      {S::kMajorFault, 0, 1, 1}, {S::kMinorFault, 7, 0, 0}, {S::kStarting, 0, 1, 1},
      {S::kLoadError, 0, 1, 0},  {S::kLoadError, 1, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.from));
    h.OnController([&](Controller& c) {
      c.SetState(k.from);
      // A value that no case expects, so a Reset that fails to write the flag can't pass on what
      // the previous case left there.
      c.Loading().reload = 99;
      // Cleared after SetState so that nothing recorded while entering the state is counted.
      h.Actions().retentiveFlags.clear();
    });
    // The pass of an idle fault or stopped state updates the header itself
    // before the command; count only what the Reset adds.
    size_t before = 0;
    // Two examples of the sum checked below: kStopped with argument 0 expects 1 from the pass plus
    // 1 from the Reset, so 2 updates; kMinorFault with argument 7 expects 1 plus 0, so 1.
    if (k.from == S::kStopped || k.from == S::kMajorFault || k.from == S::kMinorFault) before = 1;
    h.Command(ControllerCommand::kReset, k.argument);
    h.OnController([&](Controller& c) {
      EXPECT_EQ(c.CurrentStateId(), S::kLoading);
      EXPECT_EQ(c.Loading().reload, k.reload);
      EXPECT_EQ(h.Actions().retentiveFlags.size(), before + k.headerUpdates);
      // Holds for the updates of the idle pass as well as for those of the Reset: none may mark
      // the header with anything but 0.
      for (uint32_t f : h.Actions().retentiveFlags) EXPECT_EQ(f, 0u);
    });
  }
}

// Complements the table, which writes a single command bit. With 0x40 set beside the Reset bit,
// the final 0 shows that the whole variable is wiped and not just the bit that was acted on.
TEST_F(StateEventTest, ResetFromReadyClearsTheCommandVariable) {
  h.Enter(S::kReady);
  h.SetDInt(SystemRow::kCommand, CommandBits::kReset | 0x40);
  h.Pass();
  EXPECT_EQ(h.State(), S::kLoading);
  EXPECT_EQ(h.GetDInt(SystemRow::kCommand), 0);
}

// Every command carries the argument 3, which becomes the start mode when no cold start is forced;
// a forced one gives mode 0. The exception is Step from kStopped, which keeps 3 even with the
// force set, while Step from kReady and kMinorFault follows it. Code that treats all Step commands
// alike would break that case.
TEST_F(StateEventTest, StartAndStepSetTheStartModeUnlessAColdStartIsForced) {
  struct Case {
    S from;
    int32_t command;
    // Handed to the harness's actions as forceCold; 1 forces the cold start.
    uint32_t forceCold;
    uint32_t mode;
    // 1 for Step and 0 for Start: the difference between two commands that both lead to kStarting.
    uint32_t singleScan;
  } cases[] = {
      {S::kReady, ControllerCommand::kStart, 0, 3, 0},      {S::kReady, ControllerCommand::kStart, 1, 0, 0},
      {S::kReady, ControllerCommand::kStep, 0, 3, 1},       {S::kReady, ControllerCommand::kStep, 1, 0, 1},
      {S::kStopped, ControllerCommand::kStart, 1, 0, 0},    {S::kStopped, ControllerCommand::kStep, 1, 3, 1},
      {S::kMinorFault, ControllerCommand::kStep, 1, 0, 1},  {S::kMinorFault, ControllerCommand::kStart, 0, 3, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(k.from) << " command " << k.command << " cold "
                                      << k.forceCold);
    h.OnController([&](Controller& c) {
      // The value 77 is expected by no case. It proves that both fields are written each time,
      // including the 0 that a Start has to store so that an earlier single scan request doesn't
      // survive.
      c.SetState(k.from);
      c.SetStartMode(77);
      c.SetSingleScanRequested(77);
    });
    // Set before the command is sent, since the start mode is settled while the command is
    // handled.
    h.Actions().forceCold = k.forceCold;
    EXPECT_EQ(h.Command(k.command, 3), 0);
    h.OnController([&](Controller& c) {
      EXPECT_EQ(c.CurrentStateId(), S::kStarting);
      EXPECT_EQ(c.StartMode(), k.mode);
      EXPECT_EQ(c.SingleScanRequested(), k.singleScan);
    });
  }
}

// No pass runs between SetState and the checks, so the bits can only come from entering the state.
// They are added to what is there: from 0, kMajorFault gives 0x101, and kBreakPoint then adds
// 0x80000 to make 0x80101, without clearing the fault bits.
TEST_F(StateEventTest, EnteringAStateShowsItsStatusBeforeItsFirstAction) {
  h.OnController([](Controller& c) {
    c.SetSystemDInt(SystemRow::kStatus, 0);
    c.SetState(S::kMajorFault);
    EXPECT_EQ(c.Database().GetStatusWord(), 0x101u);
    c.SetState(S::kBreakPoint);
    EXPECT_EQ(c.Database().GetStatusWord(), 0x80101u);
  });
}

// Checkpoint does nothing in kInitial, kLoading, kLoadError, kTerminate and kShutDown, even when
// called with 1. In the other three states it checks the run file once and updates the header
// once. There kRunning records 1 although it was called with 0, while kReady and kStopped record
// the flag they were given.
TEST_F(StateEventTest, CheckpointFollowsTheStateRules) {
  struct Case {
    S state;
    // The argument of Checkpoint. It differs from flagSeen for kRunning, which shows that this
    // state doesn't simply pass it on.
    uint32_t flag;
    // Expected number of run file checks, 0 or 1.
    int checks;
    int32_t flagSeen;  // -1: no header update
  } cases[] = {
      {S::kInitial, 1, 0, -1},  {S::kLoading, 1, 0, -1},  {S::kLoadError, 1, 0, -1}, {S::kTerminate, 1, 0, -1},
      {S::kShutDown, 1, 0, -1}, {S::kRunning, 0, 1, 1},   {S::kReady, 0, 1, 0},      {S::kStopped, 1, 1, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.state));
    h.OnController([&](Controller& c) {
      c.SetState(k.state);
      // Both records are reset after SetState and inside the same callback, so what is counted
      // below comes from the direct Checkpoint call alone.
      h.Actions().retentiveFlags.clear();
      h.Actions().runFileChecks = 0;
      c.CurrentState()->Checkpoint(k.flag);
      EXPECT_EQ(h.Actions().runFileChecks, k.checks);
      if (k.flagSeen < 0) {
        EXPECT_TRUE(h.Actions().retentiveFlags.empty());
      } else {
        // An ASSERT, because the next line reads element 0 and must not do so on an empty list. It
        // leaves only the lambda, so the remaining cases still run.
        ASSERT_EQ(h.Actions().retentiveFlags.size(), 1u);
        EXPECT_EQ(h.Actions().retentiveFlags[0], static_cast<uint32_t>(k.flagSeen));
      }
    });
  }
}

// Fixes the exact spelling, such as the space in "RMS Load" and its absence in "LoadError". The
// list is in the order of the StateId values, so reordering the enum or adding a state means
// changing it too.
TEST_F(StateEventTest, StateNamesAreTheOnesClientsSee) {
  const char16_t* expected[] = {u"Initial",    u"Loading",   u"RMS Load",  u"LoadError",  u"Ready",     u"Starting",
                                u"FirstScan",  u"Running",   u"BreakPoint", u"SingleScan", u"Stopped",   u"MajorFault",
                                u"MinorFault", u"ShutDown",  u"Terminate", u"Stopping"};
  // The bound comes from the controller, not from the array: kStateCount has to match the 16
  // names, or the index would leave the list.
  for (int i = 0; i < kStateCount; ++i) {
    // Wrapped in strings so that the text is compared; two char16_t pointers would compare by
    // address.
    EXPECT_EQ(std::u16string(h.Ctl().GetState(static_cast<S>(i))->GetName()), std::u16string(expected[i])) << i;
    // The state stored under an id must report that same id, otherwise GetState and CurrentStateId
    // would disagree about which state is meant.
    EXPECT_EQ(h.Ctl().GetState(static_cast<S>(i))->Id(), static_cast<S>(i));
  }
}

}  // namespace
}  // namespace control::testing
