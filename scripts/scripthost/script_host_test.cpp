// The active script host, loaded from its file on a panel where the registration program registered it,
// driven as the HMI drives it: two hosts on two threads whose script errors reach the "Script Error" dialog
// of the host's window layer (answered and read by the responder), the edge cases of its operations with
// both languages, and its registration.
//
// The engines are the real engine libraries behind the test library RecordingEngines, registered under the
// engines' class ids, which records the calls that the host makes on them. One panel root serves the whole
// program: the component's copy of the platform layer keeps the root it first saw.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/activescript/activescript.h"
#include "platform/com/classes.h"
#include "platform/com/errorinfo.h"
#include "platform/com/standard_dispatch.h"
#include "platform/com/typeinfo.h"
#include "platform/controls/responder.h"
#include "platform/module/module.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/thread/thread.h"
#include "platform/window/window.h"
#include "scripts/Morvane/contract/script_host_calls.h"
#include "scripts/interfaces/script_components.h"

namespace fs = std::filesystem;
using namespace platform::com;
using platform::fromUtf8;
using platform::toUtf8;

namespace {

// Handed to SetErrorSource. The dialog shows it for an error code that a component returned,
// followed by the script's name in brackets when there is one: "Corvana Vantor Runtime error
// [Scr1]". An error of the engine itself shows the engine's own source instead.
constexpr const char16_t* kErrorSource = u"Corvana Vantor Runtime error";
// {B54F3741-5B07-11CF-A4B0-00AA004A55E8}, {F414C260-6AC0-11CF-B6D1-00AA00BBBB58}
constexpr CLSID kEngineClasses[] = {
    {0xB54F3741, 0x5B07, 0x11CF, {0xA4, 0xB0, 0x00, 0xAA, 0x00, 0x4A, 0x55, 0xE8}},
    {0xF414C260, 0x6AC0, 0x11CF, {0xB6, 0xD1, 0x00, 0xAA, 0x00, 0xBB, 0xBB, 0x58}},
};

// An empty string means that the program ended with code 0, so the result can be stored as an
// error text or compared with "". The message of a failure names the last argument, which is the
// library for the regsvr32 runs; args must therefore not be empty.
std::string run(const std::string& program, const std::vector<std::string>& args) {
  const qztest::ProgramRun done = qztest::runProgram(program, args);
  return done.code == 0 ? std::string()
                        : program + " " + args.back() + ": " + std::to_string(done.code) + " " + done.err;
}

// The panel: regsvr32, the host with its resource file, the engines' libraries and the recording library in
// "\Windows"; the host and the recording library registered; the host handed the test's window calls.
class Installation {
 public:
  // The panel is built on the first call and kept until the program ends. Tests share its
  // registry, so a test that unregisters a library has to register it again before it finishes.
  static Installation& get() {
    static Installation installation;
    return installation;
  }
  // Empty after a complete setup. The constructor returns at the first step that fails and leaves
  // the reason here; SetUp asserts on it, so the failure appears as a test's message and not as a
  // later crash.
  std::string error;
  std::string regsvr32;
  bool jscript = false;  // the JScript engine's library is built
  platform::Module host;

  // The next `count` state changes of the engines fail.
  void refuseStateChanges(int32_t count) {
    auto fn = reinterpret_cast<void (*)(int32_t)>(recorder_.symbol("RefuseStateChanges"));
    // A count of 0 withdraws refusals that are still outstanding, as the case of the failing state
    // change does after its first run.
    if (fn != nullptr) fn(count);
  }

  // The recorded engine calls since the last time they were taken.
  std::vector<std::string> takeCalls() {
    using Fn = int32_t (*)(char*, int32_t, int32_t);
    auto fn = reinterpret_cast<Fn>(recorder_.symbol("RecordedEngineCalls"));
    // The placeholder line makes a comparison with expected calls fail; an empty list would pass
    // for "the engine was not called".
    if (fn == nullptr) return {"no recorder"};
    // Two calls: the first, without a buffer, only asks for the length and leaves the records in
    // place (last argument 0). The second fills the buffer and takes the records (last argument
    // 1). The extra character is room for the terminating zero.
    std::string text(static_cast<size_t>(fn(nullptr, 0, 0)) + 1, '\0');
    fn(text.data(), static_cast<int32_t>(text.size()), 1);
    std::vector<std::string> lines;
    // Going through c_str() cuts the text at its terminating zero, so the zero does not end up in
    // a last line of its own.
    std::istringstream in(text.c_str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  Installation() {
    const fs::path windows = panel_.root() / "Windows";
    fs::create_directories(windows);
    for (const char* file : {"regsvr32", "OTXScriptHost.so", "OTXScriptHost.res.txt", "RecordingEngines.so",
                             "vbscript.so", "jscript.so"}) {
      std::error_code ec;
      // Copy errors are dropped on purpose of the error_code overload: jscript.so may not have
      // been built, and the flag set after the loop records that. A missing regsvr32 or host
      // library shows itself in the steps that follow.
      fs::copy_file(qztest::binDir() / file, windows / file, ec);
    }
    jscript = fs::exists(windows / "jscript.so");
    // The device path says regsvr32.exe while the copied file is plain regsvr32, and the libraries
    // are registered as .dll while the files end in .so; the platform layer maps the one to the
    // other inside the panel. On failure it writes the reason to error.
    regsvr32 = platform::resolveProgram("\\Windows\\regsvr32.exe", &error).string();
    if (regsvr32.empty()) return;
    for (const char* library : {"\\Windows\\OTXScriptHost.dll", "\\Windows\\RecordingEngines.dll"}) {
      // Sets error to "" on success, so after the loop it holds a text only if a registration
      // failed, and in that case the constructor has already returned.
      error = run(regsvr32, {"/s", library});
      if (!error.empty()) return;
    }
    // Works from the class id, so it has to come after the host's registration.
    host = scriptlib::HandHostWindowCallsToClass(scriptcomp::CLSID_ActiveScriptHost);
    recorder_ = platform::Module::load("RecordingEngines.so", windows, &error);
    if (!host) error = "the host's library was not loaded";
  }
  // Declared before recorder_ and so destroyed after it: the panel outlives the module that was
  // loaded from its directory.
  qztest::TempPanel panel_;
  platform::Module recorder_;
};

// "Vantor": Beep() answers the object's result; it counts its calls.
class TestObject final : public ComObject<TestObject, StandardDispatch<TestObject, IDispatch>> {
 public:
  // The description through which StandardDispatch answers names, type information and calls; it
  // points to the member table below, so a new member needs only a row there.
  static const InterfaceDesc kDispatch;
  explicit TestObject(HRESULT result) : result(result) {}
  // What the script's statement meets: S_OK lets it go on, a failing code such as
  // kErrFunctionFailed turns the call into a run-time error that the engine reports to the host.
  const HRESULT result;
  // Atomic because the interrupt test reads it on its own thread while the script raises it on the
  // worker.
  std::atomic<int> beeps{0};
};
// Beep has dispatch id 1, which the GetItemInfo case checks through the type information. The
// count goes up before the result is returned, so failing calls count too: three failing runs of
// one script leave beeps at 3.
const MemberDesc kTestMembers[] = {
    {1, u"Beep", MemberKind::Method, nullptr, 0, VT_EMPTY,
     [](void* o, VARIANT*, VARIANT*) {
       auto* self = static_cast<TestObject*>(o);
       ++self->beeps;
       return self->result;
     }},
};
const InterfaceDesc TestObject::kDispatch{&IID_IDispatch, u"ITestObject", kTestMembers,
                                          std::size(kTestMembers), false};

// An object without IDispatch.
class PlainObject final : public ComObject<PlainObject, IUnknown> {};

// What one "Script Error" dialog showed, read by the responder from its controls before it pressed OK.
struct Shown {
  // The thread that showed the dialog. With two hosts at work together, this is what assigns a
  // dialog to its worker.
  platform::ThreadId thread = 0;
  std::string caption, templateId, source, description, line, column, code;
};

// Installs a callback for the whole program that holds a pointer to this object, and removes it on
// destruction. It must therefore outlive every run that may show a dialog, and two of them must
// not exist at once, as the later one would replace the first.
class Responder {
 public:
  Responder() {
    platform::setDialogResponder(
        [this](const platform::DialogQuery& q) -> std::optional<platform::DialogAnswer> {
          Shown shown;
          // The callback runs on the thread that shows the dialog, so its current thread is the
          // dialog's thread.
          shown.thread = platform::currentThreadId();
          shown.caption = toUtf8(q.caption);
          shown.templateId = q.templateId.toString();
          platform::WindowId dialog = platform::kNoWindow;
          // The query names no window, so the dialog is looked up by caption among the top-level
          // windows. The caption alone would not do: both workers can have a "Script Error" dialog
          // open at the same moment, and the thread tells them apart.
          for (platform::WindowId w : platform::topLevelWindows()) {
            if (platform::windowThread(w) == shown.thread && platform::windowText(w) == q.caption) dialog = w;
          }
          const auto text = [&](int id) { return toUtf8(platform::getDlgItemText(dialog, id)); };
          // These numbers are the control ids of the host's dialog template, 203. They have to
          // follow any renumbering in the host's resource file.
          shown.source = text(1006);
          shown.description = text(1001);
          shown.line = text(1002);
          shown.column = text(1003);
          shown.code = text(1004);
          // Two workers may be in the callback together. The controls are read before the lock is
          // taken, so it covers only the shared list.
          std::lock_guard lock(mutex_);
          shown_.push_back(shown);
          // 1008 is the id of the OK button; the dialog log later shows it as the entry's answer.
          return platform::DialogAnswer{1008};
        });
  }
  ~Responder() { platform::setDialogResponder({}); }
  std::vector<Shown> take() {
    std::lock_guard lock(mutex_);
    // Leaves an empty list behind, so a later take() returns only dialogs shown since this one.
    return std::exchange(shown_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<Shown> shown_;
};

// The owner window of the hosts' dialogs, on the test's thread.
platform::WindowId MakeOwner() {
  // A window class is registered once per program, while each test makes its own owner window. If
  // the registration fails, every call returns kNoWindow and SetUp stops the test.
  static const bool registered = [] {
    platform::WindowClass c;
    c.name = u"ScriptHostTestOwner";
    c.proc = &platform::defWindowProc;
    return platform::registerClass(c);
  }();
  platform::CreateParams p;
  p.className = u"ScriptHostTestOwner";
  p.title = u"Owner";
  p.style = platform::kStylePopup;
  return registered ? platform::createWindow(p) : platform::kNoWindow;
}

ComPtr<scriptcomp::IZXF_ActiveScriptHost> CreateHost() {
  ComPtr<scriptcomp::IZXF_ActiveScriptHost> host;
  // The result is not looked at: a failure leaves the pointer null, and the callers test that.
  // Creation goes through the registry, so it depends on the registration made by Installation.
  CoCreateInstance(scriptcomp::CLSID_ActiveScriptHost, nullptr, CLSCTX_INPROC_SERVER,
                   scriptcomp::IID_IZXF_ActiveScriptHost, host.putVoid());
  return host;
}

// Holds a BSTR for an input argument, which stays the caller's to free after the call. Copying is
// deleted because two holders would free the same string.
struct Bstr {
  explicit Bstr(std::u16string_view text) : value(allocBstr(text)) {}
  ~Bstr() { SysFreeString(value); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR value;
};

// The texts of one language.
struct Language {
  // The number passed to Initialize, 1 for VBScript and 2 for JScript. It also serves as an index:
  // row number - 1 of kLanguages and of kEngineClasses belongs to it, so both tables must keep
  // this order.
  uint32_t number;
  std::u16string beep;       // calls Vantor.Beep()
  std::u16string failing;    // a run-time error of the engine itself, in the text's first line
  std::u16string thirdLine;  // the same error in the text's third line
};
const Language kLanguages[] = {
    {1, u"Vantor.Beep()", u"a = 1 : x = a / 0", u"a = 1\nb = 2\nx = a / 0"},
    {2, u"Vantor.Beep();", u"var a = 1; a = null.x;", u"var a = 1;\nvar b = 2;\nnull.x;"},
};

// The engine's own report of a text, through a site of the test (the expected source, description, code).
class ReferenceSite final : public ComObject<ReferenceSite, IActiveScriptSite> {
 public:
  HRESULT GetLCID(LCID*) override { return E_NOTIMPL; }
  HRESULT GetItemInfo(const char16_t*, DWORD, IUnknown**, ITypeInfo**) override {
    // The site knows no named objects, so a text for ReferenceRun must not use Vantor.
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT GetDocVersionString(BSTR*) override { return E_NOTIMPL; }
  HRESULT OnScriptTerminate(const VARIANT*, const EXCEPINFO*) override { return S_OK; }
  HRESULT OnStateChange(SCRIPTSTATE) override { return S_OK; }
  HRESULT OnScriptError(IActiveScriptError* error) override {
    EXCEPINFO info;
    error->GetExceptionInfo(&info);
    source = toUtf8(std::u16string(bstrView(info.bstrSource)));
    description = toUtf8(std::u16string(bstrView(info.bstrDescription)));
    // Unsigned, because the failing codes have the top bit set and are printed as hexadecimal
    // digits.
    code = static_cast<uint32_t>(info.scode);
    DWORD context = 0;
    ULONG line = 0;
    int32_t position = 0;
    error->GetSourcePosition(&context, &line, &position);
    // Kept as text, since it is compared with what the dialog's control shows. The line and the
    // context are fetched only because the call returns them together with the position.
    column = std::to_string(position);
    BSTR text = nullptr;
    error->GetSourceLineText(&text);
    statement = toUtf8(std::u16string(bstrView(text)));
    SysFreeString(text);
    // The strings that the engine filled in belong to the receiver. They are freed only after
    // their contents were copied into the members above.
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
    return S_OK;
  }
  HRESULT OnEnterScript() override { return S_OK; }
  HRESULT OnLeaveScript() override { return S_OK; }
  std::string source, description, column, statement;
  uint32_t code = 0;
};

// Runs a text in the engine directly, without the host, and returns the site with what the engine
// reported. This gives the expected wording, code and column without writing an engine's texts
// into the test. If the engine cannot be made or reports nothing, code stays 0, so callers must
// check it before comparing.
ComPtr<ReferenceSite> ReferenceRun(uint32_t language, const std::u16string& text) {
  ComPtr<ReferenceSite> site = ComPtr<ReferenceSite>::adopt(new ReferenceSite);
  ComPtr<IActiveScript> engine;
  if (FAILED(CoCreateInstance(kEngineClasses[language - 1], nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScript,
                              engine.putVoid())))
    return site;
  ComPtr<IActiveScriptParse> parser = engine.as<IActiveScriptParse>();
  // The site comes first, since errors are reported to it; the parser is initialised and the
  // engine connected before the text is parsed, so that the text runs at once.
  engine->SetScriptSite(site.get());
  parser->InitNew();
  engine->SetScriptState(SCRIPTSTATE_CONNECTED);
  parser->ParseScriptText(text.c_str(), nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr);
  // Makes the engine let go of the site, which then lives on only through the returned pointer.
  engine->Close();
  return site;
}

// Upper-case digits without leading zeros, the form the dialog is expected to show.
std::string Hex(uint32_t code) { return qztest::format("0x%X", static_cast<unsigned>(code)); }

class ScriptHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(installation_.error, "");
    // Multithreaded as on the workers: the interrupt test uses one host from two threads.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    owner_ = MakeOwner();
    ASSERT_NE(owner_, platform::kNoWindow);
    // Drops the calls recorded by earlier tests, since the recorder is shared by the whole
    // program.
    installation_.takeCalls();
  }
  void TearDown() override {
    platform::destroyWindow(owner_);
    CoUninitialize();
  }
  Installation& installation_ = Installation::get();
  platform::WindowId owner_ = platform::kNoWindow;
};

// ---- Two hosts on two threads, as the HMI drives them ----

struct WorkerResult {
  platform::ThreadId thread = 0;
  // The starting values are the opposite of what the test expects: if CreateHost gives no host,
  // E_FAIL stands where S_OK is wanted and S_OK where a failure is wanted, so each check fails.
  HRESULT initialized = E_FAIL, named = E_FAIL, withName = S_OK, withoutName = S_OK, quiet = S_OK;
  int beeps = 0;
};

// One worker's whole life with its own host and its own Vantor object. It writes only to its own
// result, which the test reads after joining the thread.
void DriveHost(uintptr_t owner, const Language& language, WorkerResult& result) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  result.thread = platform::currentThreadId();
  {
    // The inner block ends the host and the object before CoUninitialize is called.
    ComPtr<scriptcomp::IZXF_ActiveScriptHost> host = CreateHost();
    // Each Beep() fails, so each of the three runs below ends in a run-time error.
    ComPtr<TestObject> vantor = ComPtr<TestObject>::adopt(new TestObject(scriptcomp::kErrFunctionFailed));
    if (host) {
      result.initialized = host->Initialize(owner, language.number);
      Bstr source(kErrorSource), name(u"Vantor"), script(language.beep), scr1(u"Scr1"), none(u""),
          scr3(u"Scr3");
      host->SetErrorSource(source.value);
      result.named = host->AddObject(name.value, static_cast<IDispatch*>(vantor.get()));
      result.withName = host->RunScript(script.value, 1, scr1.value, 0);
      // An empty script name must leave out the brackets: the dialog's source is then the error
      // source alone.
      result.withoutName = host->RunScript(script.value, 1, none.value, 0x42);
      // The same failing script with the display turned off. The error is still returned and the
      // beep still counted, but no dialog may appear.
      result.quiet = host->RunScript(script.value, 0, scr3.value, 0);
      host->Shutdown();
    }
    result.beeps = vantor->beeps;
  }
  CoUninitialize();
}

class ScriptHostThreadsTest : public ScriptHostTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ScriptHostThreadsTest, TwoHostsOnTwoThreadsShowTheirErrorsInTheDialog) {
  const Language& language = kLanguages[GetParam() - 1];
  if (language.number == 2 && !installation_.jscript) GTEST_SKIP() << "the JScript engine is not built";
  Responder responder;
  // The log belongs to the whole program; clearing it makes the count of four at the end mean this
  // test's dialogs alone.
  platform::clearDialogLog();
  WorkerResult results[2];
  std::atomic<int> done{0};
  std::vector<std::thread> workers;
  for (WorkerResult& result : results) {
    // Capturing result by reference is sound here, as it names an element of the results array and
    // not a variable that ends with the loop's pass.
    workers.emplace_back([&] {
      DriveHost(static_cast<uintptr_t>(owner_), language, result);
      // Raised only after DriveHost has returned, so the owner's thread keeps dispatching messages
      // for as long as a worker may still need an answer.
      ++done;
    });
  }
  // The owner's thread answers what the dialogs send it (they disable and enable it).
  while (done < 2) {
    // Joining straight away would block this thread, and a worker whose dialog sends a message to
    // the owner window would wait for it without end.
    platform::Message m;
    while (platform::peekMessage(&m)) platform::dispatchMessage(m);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (std::thread& worker : workers) worker.join();

  const std::vector<Shown> shown = responder.take();
  for (const WorkerResult& result : results) {
    EXPECT_EQ(result.initialized, S_OK);
    EXPECT_EQ(result.named, S_OK);
    // Only failure is required here. The exact code of the component is checked where it matters
    // to the user, in the dialog's code field.
    EXPECT_LT(result.withName, 0);
    EXPECT_LT(result.withoutName, 0);
    EXPECT_LT(result.quiet, 0);
    EXPECT_EQ(result.beeps, 3);
    // One worker's dialogs appear one after the other, so this list is in the order of its runs,
    // whatever the other worker does in between.
    std::vector<std::string> sources;
    for (const Shown& s : shown) {
      if (s.thread != result.thread) continue;
      EXPECT_EQ(s.caption, "Script Error");
      EXPECT_EQ(s.templateId, "203");
      EXPECT_EQ(s.description,
                "Function call failed.\n\nError occured in statement: '" + toUtf8(language.beep) + "'");
      EXPECT_EQ(s.line, "1");
      EXPECT_EQ(s.code, "0x80047004");
      sources.push_back(s.source);
    }
    // The run with bDisplayError 0 shows nothing.
    EXPECT_EQ(sources, (std::vector<std::string>{"Corvana Vantor Runtime error [Scr1]",
                                                 "Corvana Vantor Runtime error"}));
  }
  // The host's dialog layer logged each dialog, owned by the window and closed by its OK button.
  const std::vector<platform::DialogLogEntry> log = platform::dialogLog();
  // Two workers with two displayed runs each make 4; the quiet runs add nothing.
  ASSERT_EQ(log.size(), 4u);
  for (const platform::DialogLogEntry& entry : log) {
    EXPECT_EQ(toUtf8(entry.text), "#203");
    EXPECT_EQ(entry.answer, 1008);
    EXPECT_EQ(toUtf8(entry.how), "responder");
  }
  // Each dialog disables its owner while it is open. With two dialogs overlapping, the window must
  // still end up enabled.
  EXPECT_TRUE(platform::isWindowEnabled(owner_));
}

INSTANTIATE_TEST_SUITE_P(ScriptLanguages, ScriptHostThreadsTest, ::testing::Values(1u, 2u));

// A script that never ends, ended from another thread as the HMI's client does when it must stop: the
// host's RunScript returns, quietly (no dialog), and the host works on.
class ScriptHostInterruptTest : public ScriptHostTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ScriptHostInterruptTest, AnEndlessScriptEndsWhenInterruptedFromAnotherThread) {
  const uint32_t language = GetParam();
  // Beep() comes before the loop, so the object's count tells the test that the script has really
  // started.
  const std::u16string endless = language == 1 ? u"Vantor.Beep()\nDo\nLoop" : u"Vantor.Beep();\nwhile (true) {}";
  const std::u16string after = language == 1 ? u"Vantor.Beep()" : u"Vantor.Beep();";
  Responder responder;
  platform::clearDialogLog();
  ComPtr<scriptcomp::IZXF_ActiveScriptHost> host = CreateHost();
  ASSERT_TRUE(host);
  // A second interface of the same host, fetched before the worker starts, through which the
  // test's thread can reach the host while RunScript is still busy.
  ComPtr<scriptcomp::IZXF_ScriptHostInterrupt> interrupt = host.as<scriptcomp::IZXF_ScriptHostInterrupt>();
  ASSERT_TRUE(interrupt);
  EXPECT_EQ(interrupt->InterruptScript(), S_OK);  // no engine yet: nothing to end
  ComPtr<TestObject> vantor = ComPtr<TestObject>::adopt(new TestObject(S_OK));
  ASSERT_EQ(host->Initialize(static_cast<uintptr_t>(owner_), language), S_OK);
  Bstr name(u"Vantor"), script(endless), second(after), scriptName(u"Endless");
  ASSERT_EQ(host->AddObject(name.value, static_cast<IDispatch*>(vantor.get())), S_OK);
  const HRESULT kRunning = hresultOf(0x8000000Au);  // not answered yet
  std::atomic<HRESULT> endlessResult{kRunning}, afterResult{kRunning};
  // The host was initialised on the test's thread but runs its scripts on this one, which leaves
  // the test's thread free to interrupt.
  std::thread worker([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    endlessResult = host->RunScript(script.value, 1, scriptName.value, 0);
    afterResult = host->RunScript(second.value, 1, scriptName.value, 0);
    CoUninitialize();
  });
  // One limit of 30 seconds covers both waiting loops, the start of the script and the end of the
  // second run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (vantor->beeps == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(vantor->beeps, 1) << "the script did not start";
  // Gives the script time to get from Beep() into its loop. The result must still be kRunning
  // afterwards, which shows that the later end comes from the interruption.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(endlessResult.load(), kRunning) << "the loop ended by itself";
  EXPECT_EQ(interrupt->InterruptScript(), S_OK);
  // Messages are dispatched here although no dialog is expected: if one did appear, its messages
  // to the owner would be answered and the check of the responder would fail, where otherwise the
  // worker could hang.
  while (afterResult == kRunning && std::chrono::steady_clock::now() < deadline) {
    platform::Message m;
    while (platform::peekMessage(&m)) platform::dispatchMessage(m);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  worker.join();
  // An interrupted run counts as a success and not as a script error.
  EXPECT_EQ(endlessResult.load(), S_OK);
  EXPECT_EQ(afterResult.load(), S_OK);  // the next script runs as usual
  // One beep from the endless script before its loop and one from the script after it.
  EXPECT_EQ(vantor->beeps, 2);
  // Both runs asked for errors to be displayed, so an empty list shows that the interruption is
  // not reported as one.
  EXPECT_TRUE(responder.take().empty());
  EXPECT_EQ(host->Shutdown(), S_OK);
  EXPECT_EQ(interrupt->InterruptScript(), S_OK);  // shut down: nothing to end
}

INSTANTIATE_TEST_SUITE_P(ScriptLanguages, ScriptHostInterruptTest, ::testing::Values(1u, 2u));

// ---- The edge cases, with each language ----

// One host on the test's thread, with its calls' recording and the dialogs' responder.
struct Session {
  Session(Installation& installation, const Language& language, uintptr_t owner)
      : installation(installation), language(language), owner(owner) {}
  Installation& installation;
  const Language& language;
  uintptr_t owner;
  // Declared before host and so destroyed after it; a dialog shown while the host is being
  // released would still be answered.
  Responder responder;
  ComPtr<scriptcomp::IZXF_ActiveScriptHost> host = CreateHost();

  HRESULT initialize() { return host->Initialize(owner, language.number); }
  // The name is freed on return, so the host has to keep its own copy; later scripts find the
  // object by that name.
  HRESULT add(std::u16string_view name, IUnknown* object) {
    Bstr text(name);
    return host->AddObject(text.value, object);
  }
  HRESULT runScript(std::u16string_view script, int32_t display = 1, std::u16string_view name = u"Scr1",
                    uint32_t flags = 0) {
    Bstr text(script), scriptName(name);
    return host->RunScript(text.value, display, scriptName.value, flags);
  }
  // Initialized with the error source, "Vantor" added.
  ComPtr<TestObject> ready(HRESULT beep = scriptcomp::kErrFunctionFailed) {
    ComPtr<TestObject> vantor = ComPtr<TestObject>::adopt(new TestObject(beep));
    EXPECT_EQ(initialize(), S_OK);
    Bstr source(kErrorSource);
    host->SetErrorSource(source.value);
    EXPECT_EQ(add(u"Vantor", static_cast<IDispatch*>(vantor.get())), S_OK);
    return vantor;
  }
  std::vector<std::string> calls() { return installation.takeCalls(); }
};

// The engine calls of the lines that are not the engine's making and ending, without their engine numbers.
std::vector<std::string> Calls(const std::vector<std::string>& lines,
                               std::set<std::string>* engines = nullptr) {
  std::vector<std::string> calls;
  for (const std::string& line : lines) {
    // A line is the engine's number, a blank and the call. "1 SetScriptState 2" gives the call
    // "SetScriptState 2" and puts "1" into engines. Only the first blank splits, so arguments stay
    // with their call, and lines such as "new 1" and "end" are kept as well.
    const size_t blank = line.find(' ');
    if (engines != nullptr) engines->insert(line.substr(0, blank));
    calls.push_back(line.substr(blank + 1));
  }
  return calls;
}

// An interface of the site as its table is laid out: the four dispatch operations after the site's own.
class ISiteTable : public IActiveScriptSite {
 public:
  // The order of these declarations fixes their places in the table right behind the site's own
  // operations. Moving one would make a call land on a different operation of the host.
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
  virtual HRESULT GetIDsOfNames(REFIID, const char16_t* const* names, UINT count, LCID, DISPID* ids) = 0;
};
class ISiteWindowTable : public IActiveScriptSiteWindow {
 public:
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
  virtual HRESULT GetIDsOfNames(REFIID, const char16_t* const* names, UINT count, LCID, DISPID* ids) = 0;
};

// The name of the interface that a site's table describes through its dispatch operations. The host's
// object is no ISiteTable to the type checker (the view only names the table's further entries).
template <class Table, class Site>
__attribute__((no_sanitize("vptr"))) std::string DescribedName(Site* site) {
  // Views the host's real table as the wider one, which works only because the entries lie in the
  // declared order. The attribute keeps the sanitizer from reporting that the object's type is not
  // Table.
  Table* table = reinterpret_cast<Table*>(site);
  UINT count = 0;
  ComPtr<ITypeInfo> info;
  // A count of 1 means that type information is available, and index 0 is then the one description
  // to ask for.
  if (FAILED(table->GetTypeInfoCount(&count)) || count != 1 || FAILED(table->GetTypeInfo(0, 0, info.put())))
    return "no type information";
  BSTR name = nullptr;
  // MEMBERID_NIL asks for the name of the interface itself instead of one of its members.
  info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
  std::string text = toUtf8(std::u16string(bstrView(name)));
  SysFreeString(name);
  return text;
}

// A row of the table run by the Table test. run is a plain function pointer, so the lambdas
// capture nothing and reach everything through the session. An ASSERT that fails inside one leaves
// only that case; the next rows still run.
struct EdgeCase {
  const char* name;
  void (*run)(Session& s);
};

const EdgeCase kEdgeCases[] = {
    {"language 3 fails with E_FAIL and makes no engine",
     [](Session& s) {
       EXPECT_EQ(s.host->Initialize(s.owner, 3), hresultOf(0x80004005u));
       EXPECT_EQ(s.calls(), std::vector<std::string>{});
       // The refused Initialize leaves the host without an engine, which RunScript answers with
       // E_UNEXPECTED.
       EXPECT_EQ(s.runScript(u"x = 1"), E_UNEXPECTED);
     }},
    {"Initialize makes the engine, sets the site and initialises the parser",
     [](Session& s) {
       EXPECT_EQ(s.initialize(), S_OK);
       // The recorder writes the language after "new": language 2 gives "new 2". No state change
       // is expected yet, since the engine is started by the first RunScript.
       EXPECT_EQ(Calls(s.calls()), (std::vector<std::string>{"new " + std::to_string(s.language.number),
                                                             "SetScriptSite", "InitNew"}));
     }},
    {"a second AddObject of a name keeps the first object and does not tell the engine",
     [](Session& s) {
       ComPtr<TestObject> first = s.ready(S_OK);
       ComPtr<TestObject> second = ComPtr<TestObject>::adopt(new TestObject(S_OK));
       EXPECT_EQ(s.add(u"Vantor", static_cast<IDispatch*>(second.get())), S_OK);
       // Names are exact: another spelling is another item, kept even though the engine, whose names
       // compare without regard to case, refuses it.
       EXPECT_LT(s.add(u"vantor", static_cast<IDispatch*>(second.get())), 0);
       ComPtr<IActiveScriptSite> site = s.host.as<IActiveScriptSite>();
       IUnknown* item = nullptr;
       ASSERT_EQ(site->GetItemInfo(u"vantor", SCRIPTINFO_IUNKNOWN, &item, nullptr), S_OK);
       // The returned item carries a reference that adopt takes over. Both sides are compared as
       // IDispatch pointers, because an object's IUnknown pointer need not be the same address.
       EXPECT_EQ(ComPtr<IUnknown>::adopt(item).as<IDispatch>().get(), static_cast<IDispatch*>(second.get()));
       std::vector<std::string> added;
       // Initialize's calls are in the record too. Only the additions matter here: one for
       // "Vantor", although it was added twice, and one for "vantor".
       for (const std::string& call : Calls(s.calls()))
         if (call.rfind("AddNamedItem", 0) == 0) added.push_back(call);
       EXPECT_EQ(added, (std::vector<std::string>{"AddNamedItem Vantor 0x42", "AddNamedItem vantor 0x42"}));
       EXPECT_EQ(s.runScript(s.language.beep), S_OK);
       // The script reached the object added first; the second one under the same name was dropped
       // without an error.
       EXPECT_EQ(first->beeps, 1);
       EXPECT_EQ(second->beeps, 0);
     }},
    {"the first RunScript starts and connects the engine, the second only parses",
     [](Session& s) {
       s.ready(S_OK);
       s.calls();
       EXPECT_EQ(s.runScript(s.language.beep, 1, u"Scr1", 0x42), S_OK);
       // State 1 is started and 2 is connected. The flags given to RunScript arrive at the parser
       // unchanged, here 0x42 and in the next run 0.
       EXPECT_EQ(Calls(s.calls()),
                 (std::vector<std::string>{"SetScriptState 1", "SetScriptState 2", "ParseScriptText 0x42"}));
       EXPECT_EQ(s.runScript(s.language.beep), S_OK);
       EXPECT_EQ(Calls(s.calls()), (std::vector<std::string>{"ParseScriptText 0x0"}));
     }},
    {"a failing state change is answered, and the next RunScript tries the changes again",
     [](Session& s) {
       s.ready(S_OK);
       s.calls();
       s.installation.refuseStateChanges(1);
       EXPECT_EQ(s.runScript(s.language.beep), E_FAIL);
       // The refused first change ends the run: no change to state 2 follows and the text is not
       // parsed.
       EXPECT_EQ(Calls(s.calls()), (std::vector<std::string>{"SetScriptState 1"}));
       s.installation.refuseStateChanges(0);
       EXPECT_EQ(s.runScript(s.language.beep), S_OK);
       // The host must not have noted the engine as started after the failure, so both changes
       // come again, in order.
       EXPECT_EQ(Calls(s.calls()),
                 (std::vector<std::string>{"SetScriptState 1", "SetScriptState 2", "ParseScriptText 0x0"}));
     }},
    {"Shutdown closes the engine; Initialize and RunScript start a new one",
     [](Session& s) {
       ComPtr<TestObject> vantor = s.ready(S_OK);
       EXPECT_EQ(s.runScript(s.language.beep), S_OK);
       s.calls();
       EXPECT_EQ(s.host->Shutdown(), S_OK);
       std::set<std::string> closed;
       // Closing shows as a change to state 4. The "end" after it shows that the host held the
       // last reference to the engine. The engine's number is kept in closed for the comparison
       // below.
       EXPECT_EQ(Calls(s.calls(), &closed), (std::vector<std::string>{"SetScriptState 4", "end"}));
       // The named objects went with the engine.
       EXPECT_EQ(s.runScript(s.language.beep), E_UNEXPECTED);
       // After Shutdown the error source and the object have to be given again, which ready() does
       // with a new TestObject.
       s.ready(S_OK);
       EXPECT_EQ(s.runScript(s.language.beep), S_OK);
       std::set<std::string> engines;
       const std::vector<std::string> calls = Calls(s.calls(), &engines);
       EXPECT_EQ(std::count(calls.begin(), calls.end(), "SetScriptState 1"), 1);
       EXPECT_EQ(std::count(calls.begin(), calls.end(), "SetScriptState 2"), 1);
       // A single number over all these lines means that one engine was made, and that the
       // RunScript refused after Shutdown did not make another.
       EXPECT_EQ(engines.size(), 1u);
       EXPECT_EQ(engines.count(*closed.begin()), 0u) << "a new engine";
       // Only the run before Shutdown reached the first object; the later run called the new one.
       EXPECT_EQ(vantor->beeps, 1);
     }},
    {"a component error code shows its text with the error source and the script's name",
     [](Session& s) {
       s.ready();
       EXPECT_LT(s.runScript(s.language.beep, 1, u"Scr1"), 0);
       EXPECT_LT(s.runScript(s.language.beep, 1, u""), 0);
       const std::vector<Shown> shown = s.responder.take();
       ASSERT_EQ(shown.size(), 2u);
       EXPECT_EQ(shown[0].source, "Corvana Vantor Runtime error [Scr1]");
       EXPECT_EQ(shown[1].source, "Corvana Vantor Runtime error");
       for (const Shown& one : shown) {
         // Only the beginning is compared, as the statement that follows differs between the
         // languages.
         EXPECT_EQ(one.description.rfind("Function call failed.", 0), 0u) << one.description;
         EXPECT_EQ(one.code, "0x80047004");
         EXPECT_EQ(one.line, "1");
       }
     }},
    {"an engine error shows the engine's source and description, upper-case hexadecimal and the statement",
     [](Session& s) {
       // The text runs in the bare engine first, so the dialog can be checked against the engine's
       // own report, whatever its wording.
       const ComPtr<ReferenceSite> reference = ReferenceRun(s.language.number, s.language.failing);
       // A code of 0 would mean that no error was reported, and the comparisons below would then
       // be against empty texts.
       ASSERT_NE(reference->code, 0u);
       s.ready();
       EXPECT_LT(s.runScript(s.language.failing, 1, u"Scr2"), 0);
       const std::vector<Shown> shown = s.responder.take();
       ASSERT_EQ(shown.size(), 1u);
       EXPECT_EQ(shown[0].source, reference->source + " [Scr2]");
       ASSERT_NE(reference->statement, "");
       EXPECT_EQ(shown[0].description,
                 reference->description + "\n\nError occured in statement: '" + reference->statement + "'");
       EXPECT_EQ(shown[0].code, Hex(reference->code));
       // The search is for lower-case hexadecimal digits only; the x of the prefix is not among
       // them.
       EXPECT_EQ(shown[0].code.find_first_of("abcdef"), std::string::npos);
       EXPECT_EQ(shown[0].line, "1") << "the engine's line 0";
       EXPECT_EQ(shown[0].column, reference->column) << "the engine's column as it is";
       if (s.language.number == 1) {
         // (The JScript engine gives no column.)
         EXPECT_NE(shown[0].column, "0") << "the failing statement is not at the line's start";
       }
     }},
    {"the line shown is the engine's line plus one",
     [](Session& s) {
       s.ready();
       EXPECT_LT(s.runScript(s.language.thirdLine), 0);
       const std::vector<Shown> shown = s.responder.take();
       ASSERT_EQ(shown.size(), 1u);
       EXPECT_EQ(shown[0].line, "3");
     }},
    {"with bDisplayError 0 nothing is shown and RunScript answers the engine's failure",
     [](Session& s) {
       s.ready();
       // Both kinds of error are tried, one raised by the engine itself and one returned by
       // Vantor.
       EXPECT_LT(s.runScript(s.language.failing, 0), 0);
       EXPECT_LT(s.runScript(s.language.beep, 0), 0);
       EXPECT_EQ(s.responder.take().size(), 0u);
     }},
    {"GetItemInfo answers the named objects only",
     [](Session& s) {
       ComPtr<TestObject> vantor = s.ready(S_OK);
       ComPtr<IActiveScriptSite> site = s.host.as<IActiveScriptSite>();
       ASSERT_TRUE(site);
       IUnknown* item = nullptr;
       ITypeInfo* info = nullptr;
       EXPECT_EQ(site->GetItemInfo(u"Nobody", SCRIPTINFO_IUNKNOWN | SCRIPTINFO_ITYPEINFO, &item, &info),
                 TYPE_E_ELEMENTNOTFOUND);
       EXPECT_EQ(item, nullptr);
       EXPECT_EQ(info, nullptr);
       // The host compares names exactly, so "vantor" is not found although the engine itself
       // would take it for "Vantor".
       EXPECT_EQ(site->GetItemInfo(u"vantor", SCRIPTINFO_IUNKNOWN, &item, nullptr), TYPE_E_ELEMENTNOTFOUND);
       ASSERT_EQ(site->GetItemInfo(u"Vantor", SCRIPTINFO_IUNKNOWN | SCRIPTINFO_ITYPEINFO, &item, &info),
                 S_OK);
       EXPECT_EQ(ComPtr<IUnknown>::adopt(item).as<IDispatch>().get(), static_cast<IDispatch*>(vantor.get()));
       ASSERT_NE(info, nullptr);
       ComPtr<ITypeInfo> kept = ComPtr<ITypeInfo>::adopt(info);
       MEMBERID beep = 0;
       const char16_t* names[] = {u"Beep"};
       EXPECT_EQ(kept->GetIDsOfNames(names, 1, &beep), S_OK);
       // The id that Beep has in kTestMembers, so this is the object's own type information.
       EXPECT_EQ(beep, 1);
       // An object without type information: the whole answer fails, and the object is not handed out.
       ComPtr<PlainObject> plain = ComPtr<PlainObject>::adopt(new PlainObject);
       EXPECT_EQ(s.add(u"Plain", plain.get()), S_OK);
       // A value that is not null, and is not to be used as an object: only if the host clears the
       // output on failure can the check below find null.
       item = reinterpret_cast<IUnknown*>(&item);
       EXPECT_EQ(site->GetItemInfo(u"Plain", SCRIPTINFO_IUNKNOWN | SCRIPTINFO_ITYPEINFO, &item, &info),
                 TYPE_E_ELEMENTNOTFOUND);
       EXPECT_EQ(item, nullptr);
       EXPECT_EQ(info, nullptr);
       ASSERT_EQ(site->GetItemInfo(u"Plain", SCRIPTINFO_IUNKNOWN, &item, nullptr), S_OK);
       // PlainObject has IUnknown as its only interface, so the pointers can be compared directly.
       // The Release after it returns the reference that came with the answer.
       EXPECT_EQ(item, static_cast<IUnknown*>(plain.get()));
       item->Release();
       site.reset();
       EXPECT_EQ(s.host->Shutdown(), S_OK);
       // 2 is the test's own reference plus the one just added. A reference still held by the host
       // would make it 3.
       EXPECT_EQ(plain->AddRef(), 2u) << "the host dropped its reference and no other is left";
       plain->Release();
     }},
    {"the interfaces in their order, error information for the host's interface, the sites' dispatch "
     "operations",
     [](Session& s) {
       ComPtr<IUnknown> unknown = s.host.as<IUnknown>();
       // The host's own interface comes first in the object, so it shares its address with
       // IUnknown.
       EXPECT_EQ(static_cast<void*>(unknown.get()), static_cast<void*>(s.host.get()));
       ComPtr<ISupportErrorInfo> errors = s.host.as<ISupportErrorInfo>();
       ASSERT_TRUE(errors);
       EXPECT_EQ(errors->InterfaceSupportsErrorInfo(scriptcomp::IID_IZXF_ActiveScriptHost), S_OK);
       EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_IActiveScriptSite), S_FALSE);
       // The site tables contain dispatch operations, yet the host does not offer IDispatch when
       // asked for it.
       EXPECT_FALSE(s.host.as<IDispatch>());
       ComPtr<IActiveScriptSite> site = s.host.as<IActiveScriptSite>();
       ComPtr<IActiveScriptSiteWindow> window = s.host.as<IActiveScriptSiteWindow>();
       ASSERT_TRUE(site && window);
       EXPECT_EQ(DescribedName<ISiteTable>(site.get()), "IActiveScriptSite");
       EXPECT_EQ(DescribedName<ISiteWindowTable>(window.get()), "IActiveScriptSiteWindow");
       // Starts out as its own address, so that null afterwards proves that GetWindow cleared it
       // even though it answers E_NOTIMPL.
       void* hwnd = &hwnd;
       EXPECT_EQ(window->GetWindow(&hwnd), E_NOTIMPL);
       EXPECT_EQ(hwnd, nullptr);
       EXPECT_EQ(window->EnableModeless(1), S_OK);
       LCID lcid = 0;
       EXPECT_EQ(site->GetLCID(&lcid), E_NOTIMPL);
     }},
};

class ScriptHostEdgeCasesTest : public ScriptHostTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ScriptHostEdgeCasesTest, Table) {
  const Language& language = kLanguages[GetParam() - 1];
  if (language.number == 2 && !installation_.jscript) GTEST_SKIP() << "the JScript engine is not built";
  for (const EdgeCase& edge : kEdgeCases) {
    SCOPED_TRACE(edge.name);
    {
      // A new host and responder for each case, so no case depends on what another left behind.
      // The inner block ends them before the objects are counted.
      Session session(installation_, language, static_cast<uintptr_t>(owner_));
      ASSERT_TRUE(session.host);
      // The case starts with an empty record, so the calls it reads are its own.
      installation_.takeCalls();
      edge.run(session);
      // Engine and host refer to each other, the engine through its site. Shutdown breaks that
      // circle; a case may already have called it, so a repeated call must be harmless.
      session.host->Shutdown();
    }
    // A reference that the host or an engine still held to one of the test's objects would show
    // here, under the name of the case.
    EXPECT_EQ(liveObjectCount(), 0) << "every object of the test ended";
  }
}

INSTANTIATE_TEST_SUITE_P(ScriptLanguages, ScriptHostEdgeCasesTest, ::testing::Values(1u, 2u));

TEST_F(ScriptHostTest, AnEngineThatCannotBeMadeIsTheAnswerOfInitialize) {
  // Takes the engine classes out of the registry while the host stays registered, so that only the
  // making of the engine can fail.
  ASSERT_EQ(run(installation_.regsvr32, {"/s", "/u", "\\Windows\\RecordingEngines.dll"}), "");
  {
    ComPtr<scriptcomp::IZXF_ActiveScriptHost> host = CreateHost();
    ASSERT_TRUE(host);
    EXPECT_EQ(host->Initialize(static_cast<uintptr_t>(owner_), 1), REGDB_E_CLASSNOTREG);
    Bstr script(u"x = 1"), name(u"");
    EXPECT_EQ(host->RunScript(script.value, 1, name.value, 0), E_UNEXPECTED);
    EXPECT_EQ(host->Shutdown(), S_OK);
  }
  EXPECT_EQ(installation_.takeCalls(), std::vector<std::string>{});
  // Puts the engines back for the other tests, which share this panel.
  ASSERT_EQ(run(installation_.regsvr32, {"/s", "\\Windows\\RecordingEngines.dll"}), "");
}

// ---- Registration ----

// Every key below HKEY_CLASSES_ROOT with its values, as "path = default" and "path: name = value" lines.
void ClassKeys(const platform::RegKey& parent, std::set<std::string>& lines) {
  std::u16string name;
  // enumKey answers something other than 0 once the index is past the last key, which ends the
  // loop.
  for (uint32_t i = 0; parent.enumKey(i, &name) == 0; ++i) {
    platform::RegKey child;
    if (child.open(parent, name, platform::RegAccess::Read) != 0) continue;
    std::u16string value;
    if (child.getString(u"", &value) == 0) lines.insert(toUtf8(child.path()) + " = " + toUtf8(value));
    if (child.getString(u"ThreadingModel", &value) == 0)
      lines.insert(toUtf8(child.path()) + ": ThreadingModel = " + toUtf8(value));
    ClassKeys(child, lines);
  }
}
std::set<std::string> ClassKeys() {
  std::set<std::string> lines;
  ClassKeys(platform::RegKey(platform::RegRoot::ClassesRoot), lines);
  return lines;
}

TEST_F(ScriptHostTest, RegistrationWritesAndUnregistrationRemovesItsKeys) {
  // Installation registered the host already; it is removed first so that before is the state
  // without its keys.
  ASSERT_EQ(run(installation_.regsvr32, {"/s", "/u", "\\Windows\\OTXScriptHost.dll"}), "");
  const std::set<std::string> before = ClassKeys();
  ASSERT_EQ(run(installation_.regsvr32, {"/s", "\\Windows\\OTXScriptHost.dll"}), "");
  const std::set<std::string> after = ClassKeys();
  std::vector<std::string> written;
  // Needs both ranges sorted, which std::set provides. The result comes out sorted as well, which
  // is why the expected lines are sorted before the comparison.
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(written));
  // The path depends on the panel's temporary root, so it is read back from the registry; this
  // works only while the class is registered.
  const std::string file = toUtf8(registeredLibraryOf(scriptcomp::CLSID_ActiveScriptHost));
  ASSERT_FALSE(file.empty());
  const std::string clsid = "CLSID\\{5F8514E1-AB3D-4074-97D6-4B5CA0D824D6}";
  const std::string lib = "TypeLib\\{E230ED60-F2E6-4F29-AFF7-AF3EB1953EA2}\\1.0";
  std::vector<std::string> expected = {
      "ZXF.OTXScriptHost.1 = ActiveScriptHost Class",
      "ZXF.OTXScriptHost.1\\CLSID = {5F8514E1-AB3D-4074-97D6-4B5CA0D824D6}",
      "ZXF.OTXScriptHost = ActiveScriptHost Class",
      "ZXF.OTXScriptHost\\CLSID = {5F8514E1-AB3D-4074-97D6-4B5CA0D824D6}",
      "ZXF.OTXScriptHost\\CurVer = ZXF.OTXScriptHost.1",  // the class registry's own, as for every class
      clsid + " = ActiveScriptHost Class",
      clsid + "\\ProgID = ZXF.OTXScriptHost.1",
      clsid + "\\VersionIndependentProgID = ZXF.OTXScriptHost",
      clsid + "\\InprocServer32 = " + file,
      clsid + "\\InprocServer32: ThreadingModel = both",
      clsid + "\\TypeLib = {E230ED60-F2E6-4F29-AFF7-AF3EB1953EA2}",  // the class registry's own
      lib + " = ScriptHost 1.0 Type Library",
      lib + "\\0\\win32 = " + file,
      lib + "\\FLAGS = 0",
      lib + "\\HELPDIR = " + fs::path(file).parent_path().string(),
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(written, expected);

  // The registered type library describes the class and its interfaces.
  ComPtr<ITypeLib> typeLib;
  ASSERT_EQ(LoadRegTypeLib(scriptcomp::LIBID_SCRIPTHOSTLib, 1, 0, 0, typeLib.put()), S_OK);
  const auto documentation = [&](int32_t index) {
    BSTR name = nullptr, doc = nullptr;
    typeLib->GetDocumentation(index, &name, &doc, nullptr, nullptr);
    const std::string text =
        toUtf8(std::u16string(bstrView(name))) + ": " + toUtf8(std::u16string(bstrView(doc)));
    SysFreeString(name);
    SysFreeString(doc);
    return text;
  };
  // Index -1 stands for the library itself instead of one of its types.
  EXPECT_EQ(documentation(-1), "SCRIPTHOSTLib: ScriptHost 1.0 Type Library");
  ComPtr<ITypeInfo> hostInfo;
  ASSERT_EQ(typeLib->GetTypeInfoOfGuid(scriptcomp::IID_IZXF_ActiveScriptHost, hostInfo.put()), S_OK);
  // Room for the method's name, which comes first, and its four parameters.
  BSTR names[5] = {};
  UINT count = 0;
  MEMBERID runScript = 0;
  const char16_t* member[] = {u"RunScript"};
  ASSERT_EQ(hostInfo->GetIDsOfNames(member, 1, &runScript), S_OK);
  ASSERT_EQ(hostInfo->GetNames(runScript, names, 5, &count), S_OK);
  std::string joined;
  for (UINT i = 0; i < count; ++i) {
    joined += toUtf8(std::u16string(bstrView(names[i]))) + " ";
    SysFreeString(names[i]);
  }
  // Each name is followed by a blank, hence the one at the end.
  EXPECT_EQ(joined, "RunScript bstrScriptBuf bDisplayError bstrScriptName dwFlags ");
  ComPtr<ITypeInfo> coclass;
  ASSERT_EQ(typeLib->GetTypeInfoOfGuid(scriptcomp::CLSID_ActiveScriptHost, coclass.put()), S_OK);
  BSTR className = nullptr, classDoc = nullptr;
  coclass->GetDocumentation(MEMBERID_NIL, &className, &classDoc, nullptr, nullptr);
  EXPECT_EQ(toUtf8(std::u16string(bstrView(className))) + ": " + toUtf8(std::u16string(bstrView(classDoc))),
            "ActiveScriptHost: ActiveScriptHost Class");
  SysFreeString(className);
  SysFreeString(classDoc);
  BSTR interfaceDoc = nullptr;
  hostInfo->GetDocumentation(MEMBERID_NIL, nullptr, &interfaceDoc, nullptr, nullptr);
  EXPECT_EQ(toUtf8(std::u16string(bstrView(interfaceDoc))), "IActiveScriptHost Interface");
  SysFreeString(interfaceDoc);
  // The type descriptions are let go before the library they came from is unregistered.
  hostInfo.reset();
  coclass.reset();
  typeLib.reset();

  ASSERT_EQ(run(installation_.regsvr32, {"/s", "/u", "\\Windows\\OTXScriptHost.dll"}), "");
  // Equality covers both directions: the host's keys are gone, and no key that was there before
  // went with them.
  EXPECT_EQ(ClassKeys(), before);
  // Leaves the host registered, as the other tests expect to find it.
  ASSERT_EQ(run(installation_.regsvr32, {"/s", "\\Windows\\OTXScriptHost.dll"}), "");
}

}  // namespace
