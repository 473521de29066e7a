// What a test of an OPC client does first: the fake OPC servers registered into its scratch panel root by
// the registration program, as an installation registers a server, and the controls of the three server
// kinds, each reset.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/com/bstr.h"
#include "platform/com/classes.h"
#include "platform/com/testing/fake_opc.h"
#include "platform/process/process.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/time/sim_clock.h"

namespace fakeopc {

struct FakeOpcControls {
  ComPtr<IFakeOpcControl> control;
  ComPtr<IFakeDaControl> da, companion;
  ComPtr<IFakeAeControl> ae;
};

// Copies the registration program and the library into the root's "Windows" folder and registers it.
inline ::testing::AssertionResult RegisterFakeOpcServers(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  fs::create_directories(root / "Windows");
  for (const char* file : {"regsvr32", "FakeOpcServers.so"})
    fs::copy_file(qztest::binDir() / file, root / "Windows" / file, fs::copy_options::overwrite_existing);
  std::string error;
  const std::string program = platform::resolveProgram("\\Windows\\regsvr32.exe", &error).string();
  if (program.empty()) return ::testing::AssertionFailure() << error;
  const qztest::ProgramRun registered = qztest::runProgram(program, {"/s", "\\Windows\\FakeOpcServers.dll"});
  if (registered.code != 0) return ::testing::AssertionFailure() << registered.err;
  return ::testing::AssertionSuccess();
}

// The controls (the caller has joined the multithreaded apartment), every kind reset.
inline ::testing::AssertionResult OpenFakeOpcControls(FakeOpcControls* controls) {
  if (CoCreateInstance(CLSID_FakeOpcControl, nullptr, CLSCTX_LOCAL_SERVER, IID_IFakeOpcControl,
                       controls->control.putVoid()) != S_OK ||
      controls->control->DataAccess(0, controls->da.put()) != S_OK ||
      controls->control->DataAccess(1, controls->companion.put()) != S_OK ||
      controls->control->AlarmsAndEvents(controls->ae.put()) != S_OK)
    return ::testing::AssertionFailure() << "the fake servers' controls";
  controls->da->Reset();
  controls->companion->Reset();
  controls->ae->Reset();
  return ::testing::AssertionSuccess();
}

// A server kind's call log as text.
template <class Control>
std::string CallLog(Control* control) {
  BSTR text = nullptr;
  control->GetLog(&text);
  std::string result = platform::toUtf8(bstrView(text));
  SysFreeString(text);
  return result;
}

// The lines of a call log that hold `call` and `with` and not `without` (when given).
inline int CountCalls(const std::string& log, std::string_view call, std::string_view with = {},
                      std::string_view without = {}) {
  int n = 0;
  size_t start = 0;
  for (size_t end; start < log.size(); start = end + 1) {
    end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string_view line(log.data() + start, end - start);
    n += line.find(call) != std::string_view::npos && line.find(with) != std::string_view::npos &&
         (without.empty() || line.find(without) == std::string_view::npos);
  }
  return n;
}

// Steps the simulated clock 10 ms at a time, each step once a thread sleeps on it (or `asleep` passed),
// until `done` holds (at most `steps` steps).
template <class F>
bool StepUntil(platform::SimClock& sim, F done, int steps, std::chrono::milliseconds asleep) {
  for (int i = 0; i < steps; ++i) {
    if (done()) return true;
    sim.waitForSleepers(1, asleep);
    sim.advance(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace fakeopc
