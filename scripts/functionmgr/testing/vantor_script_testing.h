// What the manager's tests share: the component registered into a scratch panel root, a manager made by
// class id with the host's window calls handed to its library (tag requests counted), and a VBScript
// engine with a small site that has the manager as the named item "Vantor".
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "platform/activescript/activescript.h"
#include "platform/com/classes.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/vbscript/testing/test_site.h"
#include "platform/vbscript/vbscript.h"
#include "platform/window/window.h"
#include "scripts/Morvane/contract/script_host_calls.h"
#include "scripts/interfaces/script_components.h"

namespace vantortest {

using namespace platform::com;

// regsvr32 and Orrisel in the panel's "\Windows", the component registered there.
inline ::testing::AssertionResult RegisterOrrisel(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  const fs::path windows = root / "Windows";
  fs::create_directories(windows);
  for (const char* file : {"regsvr32", "Orrisel.so"}) {
    fs::copy_file(qztest::binDir() / file, windows / file, fs::copy_options::overwrite_existing);
  }
  const qztest::ProgramRun run = qztest::runProgram((windows / "regsvr32").string(), {"/s", "\\Windows\\Orrisel.dll"});
  if (run.code != 0) return ::testing::AssertionFailure() << "regsvr32: " << run.err;
  return ::testing::AssertionSuccess();
}

// The tag requests the component sent, by message.
inline std::map<uint32_t, int>& Sent() {
  static std::map<uint32_t, int> sent;
  return sent;
}
// The host's window calls, counting what is sent.
inline const scriptlib::ScriptHostCalls& CountingCalls() {
  static const scriptlib::ScriptHostCalls calls = [] {
    scriptlib::ScriptHostCalls c = scriptlib::HostWindowCalls();
    c.send = [](scriptlib::ScriptHostWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
      ++Sent()[message];
      return scriptlib::HostWindowCalls().send(window, message, wParam, lParam);
    };
    return c;
  }();
  return calls;
}

// A manager as the HMI makes it, initialised with `host`; `component` keeps its library (which holds the
// counting calls).
inline void MakeManager(uint32_t host, ComPtr<scriptcomp::IZXF_VantorFunctionMgr>& manager,
                        platform::Module& component) {
  ASSERT_EQ(CoCreateInstance(scriptcomp::CLSID_FunctionMgr, nullptr, CLSCTX_INPROC_SERVER,
                             scriptcomp::IID_IZXF_VantorFunctionMgr, manager.putVoid()),
            S_OK);
  component = scriptlib::HandHostWindowCallsToClass(scriptcomp::CLSID_FunctionMgr);
  ASSERT_TRUE(component);
  auto set = component.find<scriptlib::XJSetHostCallsFn>(scriptlib::kSetHostCallsName);
  ASSERT_NE(set, nullptr);
  set(&CountingCalls());
  ASSERT_EQ(manager->Initialize(host), S_OK);
}

// A VBScript engine, started, with "Vantor" (and the site's "Out").
class ScriptRunner {
 public:
  void Start(IUnknown* vantor) {
    site_ = ComPtr<vbtest::Site>::adopt(new vbtest::Site);
    site_->items[u"Vantor"] = ComPtr<IUnknown>(vantor);
    engine_ = ComPtr<IActiveScript>::adopt(platform::vbscript::makeEngine());
    parser_ = engine_.as<IActiveScriptParse>();
    ASSERT_TRUE(parser_);
    engine_->SetScriptSite(site_.get());
    parser_->InitNew();
    site_->addItemsTo(engine_.get());
    engine_->SetScriptState(SCRIPTSTATE_STARTED);
  }
  void Stop() {
    if (engine_) engine_->Close();
    parser_.reset();
    engine_.reset();
    site_.reset();
  }
  // Runs `statement` under On Error Resume Next and answers "<Err.Number in hexadecimal>|<r>".
  std::string Run(const std::string& statement) {
    site_->out->lines.clear();
    const std::u16string text = platform::fromUtf8("On Error Resume Next\nr = Empty\n" + statement +
                                                   "\nOut.Print Hex(Err.Number) & \"|\" & r\n");
    const HRESULT hr = parser_->ParseScriptText(text.c_str(), nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr);
    if (hr != S_OK) return "ParseScriptText " + std::to_string(hr);
    std::string out;
    for (const std::string& line : site_->out->lines) out += (out.empty() ? "" : "\n") + line;
    return out;
  }
  // The same on a thread of its own, as the HMI runs its host scripts, while this thread handles the
  // messages sent to its windows.
  std::string RunOnWorker(const std::string& statement) {
    std::atomic<bool> done{false};
    std::string out;
    std::thread worker([&] {
      out = Run(statement);
      done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done && std::chrono::steady_clock::now() < deadline) {
      platform::Message message;
      while (platform::peekMessage(&message)) platform::dispatchMessage(message);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worker.join();  // a script that hangs hangs the test here, past its time-out
    return out;
  }

 private:
  ComPtr<vbtest::Site> site_;
  ComPtr<IActiveScript> engine_;
  ComPtr<IActiveScriptParse> parser_;
};

}  // namespace vantortest
