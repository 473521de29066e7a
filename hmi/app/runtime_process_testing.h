// For the tests that run the real Runtime program hidden on a scratch panel root: its start until its main
// window answers the ping, and its close. Header-only; for tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/base/hmi_messages.h"
#include "platform/testing/netns.h"
#include "platform/testing/test_support.h"
#include "platform/window/window.h"

namespace hmi::runtime_process_testing {

inline constexpr std::chrono::seconds kRuntimeTimeout{20};

// Starts Runtime hidden on `panelRoot` with the dialog log `dialogLog` (and the further settings `env` and
// flags `flags`; by default /hidegui, the GUI not shown) and waits for its main window, which answers the
// ping. Use with ASSERT_NO_FATAL_FAILURE.
inline void StartHiddenRuntime(const std::filesystem::path& panelRoot, const std::filesystem::path& dialogLog,
                               qztest::Child* runtime, platform::WindowId* window,
                               std::vector<std::string> env = {},
                               const std::vector<std::string>& flags = {"/hidegui"}) {
  env.push_back("QZ_DIALOG_LOG=" + dialogLog.string());
  env.push_back("QZ_START_HIDDEN=1");
  std::vector<std::string> args = {"--panel-root", panelRoot.string()};
  args.insert(args.end(), flags.begin(), flags.end());
  *runtime = qztest::spawnProgram((qztest::binDir() / "Runtime").string(), args, env);
  std::optional<int> ended;
  ASSERT_TRUE(qztest::waitUntil(
      [&] {
        *window = platform::findWindow(u"", kMainFrameTitle);
        ended = runtime->wait(std::chrono::milliseconds(0));
        return *window != platform::kNoWindow || ended.has_value();
      },
      kRuntimeTimeout));
  ASSERT_NE(*window, platform::kNoWindow) << "Runtime ended with " << ended.value_or(-1);
  ASSERT_EQ(platform::sendMessage(*window, WMR_PING), 1);
}

// Closes the main window and waits for Runtime's end; false when it had to be killed.
inline bool CloseRuntime(qztest::Child& runtime, platform::WindowId window) {
  if (window != platform::kNoWindow) platform::postMessage(window, platform::kMsgClose);
  if (runtime.wait(kRuntimeTimeout).has_value()) return true;
  runtime.kill(9);
  return false;
}

// A child role enters a private network of its own, with these extra addresses on "lo"; false (and a line)
// when it cannot.
inline bool EnterNetwork(const std::vector<std::string>& addresses = {}) {
  std::string error;
  bool entered = qztest::enterPrivateNetwork(&error);
  for (const std::string& address : addresses) entered = entered && qztest::addLoopbackAddress(address, &error);
  if (!entered) std::fprintf(stderr, "%s\n", error.c_str());
  return entered;
}

// Runtime started hidden on a panel root, until its main window answers (for child roles, which check by
// their exit codes).
struct HiddenRuntime {
  bool Start(const std::filesystem::path& root) {
    StartHiddenRuntime(root, root / "dialogs.log", &child, &window);
    return window != platform::kNoWindow;
  }
  bool Close() { return CloseRuntime(child, window); }
  qztest::Child child;
  platform::WindowId window = platform::kNoWindow;
};

}  // namespace hmi::runtime_process_testing
