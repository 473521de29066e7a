// The function-block host against real test libraries: loading and its refusals, binding instructions,
// calls and their operand blocks, phases and take-over, and faults inside the libraries.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "control/base/event_log.h"
#include "control/fbhost/cfb_library_list.h"
#include "control/fbhost/tests/fb_test_control.h"
#include "control/variables/variable.h"
#include "ipc/wire/pstream.h"
#include "platform/module/module.h"
#include "platform/text/utf.h"

namespace control {
namespace {

namespace fs = std::filesystem;

// A variable in the test's own memory.
template <class V>
class Local {
 public:
  // The variable is built with placement new inside storage_, so its address stays fixed for the
  // life of the Local and can be handed out as an operand. storage_ is only raw bytes, which is
  // why the destructor below has to end the variable by hand.
  Local() : variable_(new (static_cast<void*>(storage_)) V()) {}
  ~Local() { variable_->~V(); }
  // A copied Local would carry a variable_ that points into the other object's storage, and the
  // same variable would be destroyed twice.
  Local(const Local&) = delete;
  Local& operator=(const Local&) = delete;
  V* get() const { return variable_; }
  V* operator->() const { return variable_; }

 private:
  alignas(V) unsigned char storage_[sizeof(V)];
  V* variable_;
};

// An operand code word is the address of the bound variable; the word 0 stands for a blank
// parameter.
CodeWord Word(const void* p) { return reinterpret_cast<CodeWord>(p); }

// One function-block entry of a program.
struct Entry {
  // The name carries no extension. The host lists and reports the library as this text plus
  // ".CFB", in the letters of the entry that first named it.
  std::string library = "Good";
  uint16_t replaceFlag = 0;
  uint16_t unitId = 7;
  // Must equal the version the library returns from GetCFBVersion: the good test library takes 2
  // and refuses 1, the C library takes 1.
  uint32_t version = 2;
  uint16_t index = 0;
  std::vector<uint8_t> config = {37, 0, 0, 0};  // ADD's addend
  size_t cut = 0;                               // bytes dropped from the end

  // Writes the entry in the order the host reads it, low byte first. The default entry takes 29
  // bytes: 5 of stream header, 2 + 2 for flag and unit id, 4 + 4 for the length and text of
  // "Good", 4 for the version, 2 for the index and 2 + 4 for the length and bytes of the
  // configuration.
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> b = {':', 0x01, 0x01, 0, 0};  // stream version 0x101
    auto u16 = [&](uint16_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); };
    auto u32 = [&](uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); };
    u16(replaceFlag);
    u16(unitId);
    u32(static_cast<uint32_t>(library.size()));
    b.insert(b.end(), library.begin(), library.end());
    u32(version);
    u16(index);
    u16(static_cast<uint16_t>(config.size()));
    b.insert(b.end(), config.begin(), config.end());
    // The length fields are already written, so a cut leaves them promising more than follows:
    // with cut 2 the default entry still announces 4 configuration bytes but holds 2. cut must not
    // exceed the entry's size, because the unsigned subtraction would wrap.
    b.resize(b.size() - cut);
    return b;
  }
};

class CfbHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    // The process id keeps test processes running side by side apart, and the serial keeps the
    // tests of one process apart, so no test finds libraries another one installed.
    dir_ = fs::temp_directory_path() / ("qz_fbhost_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
    fs::create_directories(dir_ / "cfb");
    list_.SetFolder(dir_ / "cfb");
    SetProcessEventLog(&log_);
  }
  void TearDown() override {
    // Calls go first because they refer to libraries and instructions that the list holds. The log
    // is detached before the fixture, and log_ with it, is destroyed.
    calls_.clear();
    list_.Clear();
    SetProcessEventLog(nullptr);
    std::error_code ignored;
    if (std::getenv("QZ_KEEP_TEST_DIRS") == nullptr) fs::remove_all(dir_, ignored);
  }

  // Copies a test library into the function-block folder as `file` and opens it beside the host, for
  // its control block.
  fbtest::Control* Install(const std::string& variant, const std::string& file, const fs::path& folder = {}) {
    // The variant chooses the behaviour and `file` the name the host will search for, so one test
    // library can stand in the folder under several names. Each copy is a library of its own with
    // its own control block.
    const fs::path target = (folder.empty() ? dir_ / "cfb" : folder) / file;
    fs::copy_file(fs::path(QZ_FBTEST_LIBRARIES) / (variant + ".so"), target, fs::copy_options::overwrite_existing);
    std::string error;
    // The host later opens this same file and gets the same image, so what a test writes to the
    // control block steers the library the host calls, and what the library records there can be
    // read back.
    platform::Module module = platform::Module::load(target.string(), &error);
    EXPECT_TRUE(module.loaded()) << error;
    auto control = module.find<fbtest::ControlFn>("FbTestGetControl");
    // Keeping the module keeps the library mapped; the returned control block lives inside it and
    // is valid only until modules_ is cleared.
    modules_.push_back(std::move(module));
    return control != nullptr ? control() : nullptr;
  }

  // Feeds one entry to the list as a program stream. The fixture owns the resulting call, so the
  // returned pointer is good until calls_ is cleared; it is null when the entry was refused, with
  // the reason in the list's error record or the event log.
  CfbCall* Load(const Entry& entry) {
    std::vector<uint8_t> bytes = entry.Bytes();
    MemStreamBuf buffer(bytes.data(), bytes.size());
    ipstream stream(&buffer);
    CfbCall* call = list_.LoadEntry(stream);
    if (call != nullptr) calls_.emplace_back(call);
    return call;
  }

  // The number of entries in the event log.
  size_t Events() const {
    // Counts the kind lines, each of which starts with "Controller: ". The pattern includes the
    // line break before it, which works because every entry has another line ahead of its kind.
    const std::u16string text = log_.Text();
    size_t n = 0;
    for (size_t at = text.find(u"\r\nController: "); at != std::u16string::npos;
         at = text.find(u"\r\nController: ", at + 1))
      ++n;
    return n;
  }
  // Kind and message of the newest entry; the line of the site is replaced by "L".
  std::pair<std::string, std::string> Newest() const {
    // The newest entry stands at the top of the text, so its three lines are the first three: a
    // heading that is skipped, the kind and the message. With fewer than three complete lines the
    // result is a pair of empty strings.
    const std::u16string text = log_.Text();
    std::vector<std::string> lines;
    size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
      const size_t end = text.find(u"\r\n", pos);
      if (end == std::u16string::npos) return {};
      lines.push_back(platform::toUtf8(text.substr(pos, end - pos)));
      pos = end + 2;
    }
    // The source line in a site would change with every edit of the host, so "[6011:123]" becomes
    // "[6011:L]" while the module number stays checked.
    return {lines[1], std::regex_replace(lines[2], std::regex(R"(\[(\d+):\d+\])"), "[$1:L]")};
  }

  fs::path dir_;
  EventLog log_;
  CfbLibraryList list_;
  std::vector<platform::Module> modules_;
  // Declared last and so destroyed first, before the modules and the list that the calls depend
  // on, even when TearDown did not clear it.
  std::vector<std::unique_ptr<CfbCall>> calls_;
};

// Walks one call through its whole normal life: load, bind, execute. The library's control block
// shows the host's side of the exchange, and the event log must stay empty throughout.
TEST_F(CfbHostTest, GoodLibraryBindsAndPassesPowerThroughItsExecuteExport) {
  fbtest::Control* control = Install("fbtest_good", "GOOD_VEZEV.so");
  ASSERT_NE(control, nullptr);
  CfbCall* call = Load(Entry{});
  ASSERT_NE(call, nullptr) << platform::toUtf8(list_.GetErrorRecord().Message());
  EXPECT_EQ(Events(), 0u);
  // What the library was handed while it was loaded.
  EXPECT_EQ(control->callbacksSize, RUNTIME_CALLBACKS_SIZE);
  EXPECT_EQ(control->copyBuilderEntriesNull, 1);
  EXPECT_EQ(control->platformSeen, CFB_PLATFORM_ID);
  EXPECT_EQ(call->GetId(), 7);
  EXPECT_EQ(call->GetListed(), 0u);
  EXPECT_TRUE(call->ParamIsInput(0));
  EXPECT_FALSE(call->ParamIsInput(1));
  // Index 2 lies beyond ADD's two parameters and is answered with false.
  EXPECT_FALSE(call->ParamIsInput(2));

  Local<DIntVariable> in, out;
  in->SetValue(5);
  const CodeWord operands[] = {Word(in.get()), Word(out.get())};
  ASSERT_TRUE(call->BindParameters(2, operands));
  const CfbOperands* block = call->GetOperands();
  EXPECT_EQ(block->size, CFB_OPERANDS_SIZE);
  EXPECT_EQ(block->parameters[0].size, CFB_PARAM_DESCRIPTOR_SIZE);
  EXPECT_EQ(block->parameters[0].type, CFB_TYPE_DINT);
  EXPECT_EQ(block->parameters[0].count, 1u);
  EXPECT_EQ(block->handles[1], out.get());
  ASSERT_NE(block->config, nullptr);
  ASSERT_NE(block->state, nullptr);

  // The execute entry as the logic engine calls it, and through the guarded call.
  EXPECT_EQ(call->GetExecuteEntry()(1, call->GetOperands()), 1);
  // 5 + 37, the addend from the entry's configuration. The next run gives -40 + 37 = -3.
  EXPECT_EQ(out->GetValue(), 42);
  in->SetValue(-40);
  EXPECT_EQ(call->Execute(1), 1);
  EXPECT_EQ(out->GetValue(), -3);
  in->SetValue(100);
  // Without power in, ADD passes none on and leaves OUT at -3 instead of writing 137. The run
  // still counts: the first word of the work data reaches 3 after three calls, one of them
  // unpowered.
  EXPECT_EQ(call->Execute(0), 0);
  EXPECT_EQ(out->GetValue(), -3);
  EXPECT_EQ(static_cast<const int32_t*>(block->state)[0], 3);
  EXPECT_EQ(control->executeCalls, 3);

  // A second entry naming the library in other letters uses the same library and instruction; an
  // instruction without configuration or work data has neither block.
  Entry other;
  other.library = "gOOD";
  other.unitId = 8;
  CfbCall* second = Load(other);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->GetInstruction(), call->GetInstruction());
  Entry pass;
  pass.index = 1;
  pass.config.clear();
  CfbCall* passCall = Load(pass);
  ASSERT_NE(passCall, nullptr);
  EXPECT_EQ(passCall->GetOperands()->config, nullptr);
  EXPECT_EQ(passCall->GetOperands()->state, nullptr);
  // An instruction without parameters still has to be bound, with a count of 0 and no operand
  // array.
  ASSERT_TRUE(passCall->BindParameters(0, nullptr));
  EXPECT_EQ(passCall->Execute(1), 1);
  EXPECT_EQ(list_.Count(), 1u);
  // Three entries were loaded but they use only two instructions; the second ADD shares the
  // details read for the first.
  EXPECT_EQ(control->detailCalls, 2);  // once per instruction used
  EXPECT_EQ(Events(), 0u);
}

// The folder holds no "_VEZEV" file here, so the host has to fall back to the plain name. Letter
// case is ignored both in the file search and in the list.
TEST_F(CfbHostTest, LibraryFoundUnderItsSecondFileName) {
  ASSERT_NE(Install("fbtest_good", "Fallback.so"), nullptr);
  Entry entry;
  entry.library = "fallback";
  ASSERT_NE(Load(entry), nullptr);
  // The list keeps the spelling of the entry, not that of the file or of the search text. The
  // extension is part of the key, so a search without it finds nothing.
  EXPECT_EQ(list_.Find(u"FALLBACK.cfb")->GetName(), u"fallback.CFB");
  EXPECT_EQ(list_.Find(u"FALLBACK"), nullptr);
  calls_.clear();
  list_.Clear();
  EXPECT_EQ(list_.Count(), 0u);
}

// The interface is plain C, and this library also covers interface version 1. Its instruction
// inverts power flow and has neither parameters nor configuration, hence the empty config and the
// bind with 0 operands.
TEST_F(CfbHostTest, LibraryWrittenInC) {
  const fs::path target = dir_ / "cfb" / "Inverter.so";
  fs::copy_file(fs::path(QZ_FBTEST_LIBRARIES) / "fbtest_c.so", target);
  Entry entry;
  entry.library = "Inverter";
  entry.version = 1;
  entry.config.clear();
  CfbCall* call = Load(entry);
  ASSERT_NE(call, nullptr) << platform::toUtf8(log_.Text());
  ASSERT_TRUE(call->BindParameters(0, nullptr));
  EXPECT_EQ(call->Execute(1), 0);
  EXPECT_EQ(call->Execute(0), 1);
  EXPECT_EQ(call->SetPhase(CFB_STATE_STARTED), 0);
  EXPECT_EQ(Events(), 0u);
}

// A library that cannot be used is reported once, stays listed and gives null for every entry naming it.
TEST_F(CfbHostTest, LibrariesRefusedWhileLoading) {
  // The bad library hands back the expected signature plus one, and the host prints it as a signed
  // decimal: 0x44D5CFB2 appears as 1154863026.
  const std::string signature = std::to_string(static_cast<int32_t>(CFB_DM_SIGNATURE + 1));
  struct Case {
    const char* variant;  // null: no file
    // Bits taken out of the library's feature mask, so the host sees an export as not announced
    // although the library has it.
    uint32_t clearFeatures;
    int32_t faultAt;
    std::string message;
  };
  // Three kinds of refusal appear here: a required export that is unannounced or absent, an
  // announced export that is absent (InstructionState), and a handshake that fails through a wrong
  // signature or a fault. A C++ exception is reported as 0xE06D7363 and a memory fault as
  // 0xC0000005.
  const Case cases[] = {
      {"fbtest_missing", 0, 0, "[122] CFB missing mandatory function: GetInstrDetail"},
      {"fbtest_good", CFB_FEATURE_BIT(CFB_ORDINAL_GET_ERROR_STRING), 0,
       "[122] CFB missing mandatory function: GetErrorString"},
      {"fbtest_good", CFB_FEATURE_BIT(CFB_ORDINAL_SETUP_CALLBACKS), 0,
       "[122] CFB missing mandatory function: SetupCallBacks"},
      {"fbtest_nostate", 0, 0, "[121] CFB missing function: InstructionState"},
      {"fbtest_badsig", 0, 0,
       "[123] CFB returned incorrect DM Signature (" + signature +
           ").  An error may have occurred in SetupCallbacks and an updated CFB must be obtained."},
      {"fbtest_throw", 0, fbtest::kFaultNumInstructions,
       "[137] S/W exception occurred during CFB load sequence: 0xE06D7363."},
      {"fbtest_crash", 0, fbtest::kFaultSetupCallbacks,
       "[137] S/W exception occurred during CFB load sequence: 0xC0000005."},
      {nullptr, 0, 0, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "Lib" + std::to_string(n++);
    SCOPED_TRACE(name);
    std::string message = c.message;
    if (c.variant != nullptr) {
      fbtest::Control* control = Install(c.variant, name + "_VEZEV.so");
      ASSERT_NE(control, nullptr);
      // The mask and the fault point must be set before Load, because the host reads and calls the
      // library only on the first entry that names it.
      control->features &= ~c.clearFeatures;
      control->faultAt = c.faultAt;
    } else {
      message = "[139] Could not open CFB Library at " + (dir_ / "cfb" / (name + ".CFB")).string() + ".";
    }
    const size_t before = Events();
    Entry entry;
    entry.library = name;
    EXPECT_EQ(Load(entry), nullptr);
    // An unset record together with a null call tells the caller that the library itself was the
    // problem, already reported in the log, and not this entry.
    EXPECT_FALSE(list_.GetErrorRecord().IsSet());  // the caller reports "Unknown CFB Instruction"
    EXPECT_EQ(Events(), before + 1);
    EXPECT_EQ(Newest().first, "Controller: CFB Load Error");
    EXPECT_EQ(Newest().second, name + ".CFB " + message + " [6011:L] ");
    ASSERT_NE(list_.Find(platform::fromUtf8(name + ".cfb")), nullptr);
    EXPECT_FALSE(list_.Find(platform::fromUtf8(name + ".cfb"))->IsLoaded());
    // Not tried again.
    EXPECT_EQ(Load(entry), nullptr);
    // The failed library stays in the list as a marker, so a program with many entries for it
    // produces one event instead of one per entry.
    EXPECT_EQ(Events(), before + 1);
  }
  EXPECT_EQ(list_.Count(), std::size(cases));
}

TEST_F(CfbHostTest, LibraryNamesWithAFolderPartAreRefused) {
  // A library outside the function-block folder that a crafted name would reach.
  fbtest::Control* outside = Install("fbtest_good", "evil_VEZEV.so", dir_);
  ASSERT_NE(outside, nullptr);
  // Parent and subfolder paths with either slash, a drive prefix, a bare "..", an empty name and
  // one of 300 characters. The host judges the text before it opens a file, so the message is
  // about the name and not about a failed open.
  const std::string names[] = {"../evil", "..\\evil", "sub/evil", "C:evil", "..", "", std::string(300, 'a')};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    Entry entry;
    entry.library = name;
    EXPECT_EQ(Load(entry), nullptr);
    EXPECT_EQ(Newest().first, "Controller: CFB Load Error");
    // The log keeps the first 255 characters of a message.
    const std::string message = name + ".CFB CFB library name is not a file name of the function-block folder: \"" +
                                name + ".CFB\". [6011:L] ";
    if (name.size() < 100) {
      EXPECT_EQ(Newest().second, message);
    }
    // The 300-character name alone fills the logged message, so only the part that survives the
    // cut is compared. Shorter messages are compared whole, since substr stops at the end of the
    // text.
    EXPECT_EQ(Newest().second.substr(0, 255), message.substr(0, 255));
  }
  // The size is recorded when SetupCallbacks runs, so 0 proves that the host never reached this
  // library, although "../evil" would lead to it.
  EXPECT_EQ(outside->callbacksSize, 0u);  // never loaded by the host
  EXPECT_EQ(Events(), std::size(names));
}

// Failures of an entry of a loaded library: the list's record says why.
TEST_F(CfbHostTest, EntriesRefusedByTheirInstruction) {
  struct Case {
    const char* what;
    Entry entry;
    void (*setup)(fbtest::Control*);
    uint32_t module;
    int32_t code;
    const char* ownText;  // for code -1
    const char* event;    // message of the new event, or null for none
  };
  auto none = [](fbtest::Control*) {};
  Entry badVersion;
  badVersion.version = 1;
  // The good library reports two instructions, so 0 and 1 are valid and 2 is the first index out
  // of range.
  Entry badIndex;
  badIndex.index = 2;
  // The same index 2, but the case raises the instruction count to 3. The range check then passes
  // and the entry fails later, because nothing is exported at ordinal 132 + 2 = 134.
  Entry noExecute;
  noExecute.index = 2;
  noExecute.config.clear();
  Entry badConfig;
  badConfig.config = {1, 2, 3};
  Entry truncated;
  truncated.cut = 2;
  // Code 147 covers every reason an instruction cannot be bound; configuration problems carry
  // their own text instead. The "Id" in the events is the instruction index, not the unit id: the
  // entries all have unit id 7, yet the messages show 2 and 0.
  const Case cases[] = {
      {"version", badVersion, none, kModuleCfbCalls, 145, nullptr, nullptr},
      {"index equal to the count", badIndex, none, kModuleCfbCalls, 146, nullptr, nullptr},
      {"no execute export", noExecute, [](fbtest::Control* c) { c->instructionCount = 3; }, kModuleCfbCalls, 147,
       nullptr, "GOOD.CFB  (Id: 2) [122] CFB missing mandatory function: Execute  [6002:L] "},
      {"platform refused", Entry{}, [](fbtest::Control* c) { c->acceptPlatform = 6; }, kModuleCfbCalls, 147, nullptr,
       nullptr},
      {"no SetPlatform", Entry{},
       [](fbtest::Control* c) { c->features &= ~CFB_FEATURE_BIT(CFB_ORDINAL_SET_PLATFORM); }, kModuleCfbCalls, 147,
       nullptr, nullptr},
      {"configuration size", badConfig, none, kModuleCfbCallConfig, kErrorOwnText, "CFB Config Size Mis-match",
       "GOOD.CFB  (Id: 0) [126] CFB config size mismatch. Expected: 4, File: 3.  [6004:L] "},
      {"truncated configuration", truncated, none, kModuleCfbCallConfig, kErrorOwnText,
       "CFB entry ends inside its configuration data", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts with a freshly loaded library. Calls, list and the test's own module must
    // all let go of it, or loading the same path again could return the old image with the
    // settings of the previous case.
    calls_.clear();
    list_.Clear();
    modules_.clear();
    fs::remove_all(dir_ / "cfb");
    fs::create_directories(dir_ / "cfb");
    fbtest::Control* control = Install("fbtest_good", "good_vezev.so");
    ASSERT_NE(control, nullptr);
    c.setup(control);
    Entry entry = c.entry;
    // The file is "good_vezev.so" while the entry says "GOOD", so each case also depends on the
    // file search ignoring case.
    entry.library = "GOOD";
    const size_t before = Events();
    EXPECT_EQ(Load(entry), nullptr);
    const ErrorRecord& record = list_.GetErrorRecord();
    EXPECT_TRUE(record.IsSet());
    EXPECT_EQ(record.module, c.module);
    EXPECT_EQ(record.code, c.code);
    if (c.ownText != nullptr) {
      EXPECT_EQ(std::u16string(record.detail), platform::fromUtf8(c.ownText));
    }
    if (c.event != nullptr) {
      EXPECT_EQ(Events(), before + 1);
      EXPECT_EQ(Newest().first, "Controller: CFB Instr Error");
      EXPECT_EQ(Newest().second, c.event);
    } else {
      EXPECT_EQ(Events(), before);
    }
    // The library stays usable.
    control->instructionCount = 2;
    control->acceptPlatform = 10;
    if ((control->features & CFB_FEATURE_BIT(CFB_ORDINAL_SET_PLATFORM)) != 0) {
      Entry good;
      good.library = "good";
      EXPECT_NE(Load(good), nullptr);
    }
  }
}

// Covers the check of the operand count and what the descriptors say when a bind succeeds. The
// count has to match exactly; the types do not have to match the declaration.
TEST_F(CfbHostTest, OperandsOfACall) {
  ASSERT_NE(Install("fbtest_good", "GOOD_VEZEV.so"), nullptr);
  CfbCall* call = Load(Entry{});
  ASSERT_NE(call, nullptr);
  Local<DIntVariable> in;
  Local<BoolVariable> flag;
  const CodeWord one[] = {Word(in.get())};
  const size_t before = Events();
  EXPECT_FALSE(call->BindParameters(1, one));
  EXPECT_EQ(call->GetErrorRecord().module, kModuleCfbCallConfig);
  EXPECT_EQ(std::u16string(call->GetErrorRecord().detail), u"CFB Parameter Number Mis-match");
  EXPECT_EQ(Events(), before + 1);
  EXPECT_EQ(Newest().second, "Good.CFB  (Id: 0) [127] CFB parameter mismatch. Expected: 2, File: 1.  [6004:L] ");

  // A blank operand and an operand of another type than declared: the descriptors say what is bound.
  const CodeWord two[] = {0, Word(flag.get())};
  ASSERT_TRUE(call->BindParameters(2, two));
  // A successful bind clears the error left by the failed one, so the record describes the latest
  // attempt.
  EXPECT_FALSE(call->GetErrorRecord().IsSet());
  const CfbOperands* block = call->GetOperands();
  EXPECT_EQ(block->parameters[0].type, CFB_TYPE_NONE);
  EXPECT_EQ(block->parameters[0].count, 0u);
  EXPECT_EQ(block->handles[0], nullptr);
  EXPECT_EQ(block->parameters[1].type, CFB_TYPE_BOOL);
  EXPECT_EQ(block->handles[1], flag.get());
}

// Follows a run-mode edit: an instance runs, a new one for the same instruction takes over its
// work data, and the library's Replace is called only if the incoming entry carries the replace
// flag.
TEST_F(CfbHostTest, PhasesAndTakingOverARunningCall) {
  fbtest::Control* control = Install("fbtest_good", "GOOD_VEZEV.so");
  ASSERT_NE(control, nullptr);
  Local<DIntVariable> in, out;
  const CodeWord operands[] = {Word(in.get()), Word(out.get())};
  CfbCall* running = Load(Entry{});
  Entry replacing;
  replacing.replaceFlag = 1;
  CfbCall* incoming = Load(replacing);
  ASSERT_NE(running, nullptr);
  ASSERT_NE(incoming, nullptr);
  ASSERT_TRUE(running->BindParameters(2, operands));
  ASSERT_TRUE(incoming->BindParameters(2, operands));
  EXPECT_TRUE(incoming->SameConfig(*running));

  EXPECT_EQ(running->SetPhase(CFB_STATE_CREATED), 0);
  EXPECT_EQ(running->SetPhase(CFB_STATE_STARTED), 0);
  EXPECT_EQ(control->lastPhase, CFB_STATE_STARTED);
  // Leaves 3 runs in the first word of the work data and the last sum, 0 + 37, in the second. Both
  // values are looked for in the incoming call below.
  for (int i = 0; i < 3; ++i) running->Execute(1);

  // The work data comes along; Replace runs because the incoming call's flag is set.
  EXPECT_EQ(incoming->CopyResults(*running), 0);
  EXPECT_EQ(control->replaceCalls, 1);
  // Replace saw 3 in the receiving block, so the work data had been copied before it was called. A
  // library can rely on that order and adjust the copy in place.
  EXPECT_EQ(control->replaceState, 3);
  EXPECT_EQ(static_cast<const int32_t*>(incoming->GetOperands()->state)[1], 37);  // IN 0 + 37
  // Without the flag only the work data is copied.
  EXPECT_EQ(running->CopyResults(*incoming), 0);
  EXPECT_EQ(control->replaceCalls, 1);

  // Calls without work data still call Replace when flagged.
  Entry pass;
  pass.index = 1;
  pass.config.clear();
  CfbCall* passOld = Load(pass);
  pass.replaceFlag = 1;
  CfbCall* passNew = Load(pass);
  ASSERT_NE(passNew, nullptr);
  EXPECT_EQ(passNew->CopyResults(*passOld), 0);
  EXPECT_EQ(control->replaceCalls, 2);
  EXPECT_EQ(control->replaceState, -1);

  // Refusals are reported with the library's own text.
  const size_t before = Events();
  // A refusal code comes back to the caller unchanged. The host also asks GetErrorString for the
  // text and puts it in the event, one event per refusal.
  control->stateResult = 77;
  EXPECT_EQ(running->SetPhase(CFB_STATE_STOPPED), 77);
  EXPECT_EQ(Newest().first, "Controller: CFB Instr Error");
  EXPECT_EQ(Newest().second,
            "Good.CFB  (Id: 0) [129] InstructionState call failed. State: 2, Error: 77. State refused by the test "
            "[6001:L] ");
  control->replaceResult = 5;
  EXPECT_EQ(incoming->CopyResults(*running), 5);
  EXPECT_EQ(Newest().second, "Good.CFB  (Id: 0) [130] Replace call failed. Error: 5. Replace refused by the test [6001:L] ");
  EXPECT_EQ(Events(), before + 2);
}

// InstructionState and Replace are optional as long as the mask does not announce them. Phases and
// take-over then succeed with 0 and never enter the library, even though both entries have the
// replace flag set. The bits are cleared before the first Load so that the host never sees them.
TEST_F(CfbHostTest, LibraryWithoutInstructionStateHasNoPhases) {
  fbtest::Control* control = Install("fbtest_good", "GOOD_VEZEV.so");
  ASSERT_NE(control, nullptr);
  control->features &= ~(CFB_FEATURE_BIT(CFB_ORDINAL_INSTRUCTION_STATE) | CFB_FEATURE_BIT(CFB_ORDINAL_REPLACE));
  Entry entry;
  entry.replaceFlag = 1;
  CfbCall* a = Load(entry);
  CfbCall* b = Load(entry);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(a->GetLibrary()->HasInstructionState());
  EXPECT_EQ(a->SetPhase(CFB_STATE_CREATED), 0);
  EXPECT_EQ(b->CopyResults(*a), 0);
  EXPECT_EQ(control->phaseCalls, 0);
  EXPECT_EQ(control->replaceCalls, 0);
}

// A library that throws or crashes in a call is reported with the exception's code, the call fails and the
// library is called no more; the process goes on.
TEST_F(CfbHostTest, FaultsInsideLibraryCalls) {
  struct Case {
    const char* variant;
    int32_t faultAt;
    const char* message;  // with the exception code and the fault's text
    const char* code;
    const char* detail;
  };
  const char* thrown = "C++ exception: test library fault";
  const char* segv = "access violation at address 0x0 (SIGSEGV)";
  const Case cases[] = {
      {"fbtest_throw", fbtest::kFaultExecute, "[128] S/W exception occurred in Execute function", "0xE06D7363", thrown},
      {"fbtest_crash", fbtest::kFaultExecute, "[128] S/W exception occurred in Execute function", "0xC0000005", segv},
      {"fbtest_throw", fbtest::kFaultInstructionState, "[131] S/W exception occurred in InstructionState function",
       "0xE06D7363", thrown},
      {"fbtest_crash", fbtest::kFaultReplace, "[132] S/W exception occurred in Replace function", "0xC0000005", segv},
      {"fbtest_crash", fbtest::kFaultErrorString, "[133] S/W exception occurred in GetErrorString function",
       "0xC0000005", segv},
      {"fbtest_throw", fbtest::kFaultInstrDetail, "[134] S/W exception occurred in GetInstrDetail function",
       "0xE06D7363", thrown},
      {"fbtest_crash", fbtest::kFaultParamDetail, "[135] S/W exception occurred in GetParamDetail function",
       "0xC0000005", segv},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A faulted library stays unusable for the rest of its life in the list, so every case needs a
    // library under its own name.
    const std::string name = "Fault" + std::to_string(n++);
    SCOPED_TRACE(name);
    fbtest::Control* control = Install(c.variant, name + "_VEZEV.so");
    ASSERT_NE(control, nullptr);
    control->faultAt = fbtest::kFaultNone;
    // GetInstrDetail and GetParamDetail run inside Load, on the first use of the instruction, so
    // their faults have to be armed beforehand. The other faults are armed only after loading and
    // binding have succeeded.
    const bool whileBinding = c.faultAt == fbtest::kFaultInstrDetail || c.faultAt == fbtest::kFaultParamDetail;
    if (whileBinding) control->faultAt = c.faultAt;
    Entry entry;
    entry.library = name;
    entry.replaceFlag = 1;
    CfbCall* call = Load(entry);
    // A second instance of the same instruction, needed as the source of the take-over in the
    // Replace case.
    CfbCall* other = whileBinding ? nullptr : Load(entry);
    const size_t before = Events();
    if (!whileBinding) {
      ASSERT_NE(call, nullptr);
      Local<DIntVariable> in, out;
      const CodeWord operands[] = {Word(in.get()), Word(out.get())};
      ASSERT_TRUE(call->BindParameters(2, operands));
      control->faultAt = c.faultAt;
      switch (c.faultAt) {
        case fbtest::kFaultExecute:
          EXPECT_EQ(call->Execute(1), 0);
          break;
        case fbtest::kFaultInstructionState:
          EXPECT_EQ(call->SetPhase(CFB_STATE_STARTED), -1);
          break;
        case fbtest::kFaultReplace:
          EXPECT_EQ(call->CopyResults(*other), -1);
          break;
        case fbtest::kFaultErrorString:
          // GetErrorString is called only after a failed call, so InstructionState must refuse
          // first for its fault to be reached.
          control->stateResult = 9;
          EXPECT_EQ(call->SetPhase(CFB_STATE_STARTED), 9);  // the refusal stands; its text is lost
          break;
      }
      // The GetErrorString case writes two events, the fault and then the refusal; the others
      // write one.
      EXPECT_GE(Events(), before + 1);
    } else {
      EXPECT_EQ(call, nullptr);
      EXPECT_EQ(list_.GetErrorRecord().code, 147);
    }
    // The fault's report (for GetErrorString it comes before the refusal's).
    const std::string expected =
        name + ".CFB  (Id: 0) " + c.message + ": " + c.code + ". " + c.detail + " [6001:L] ";
    // The log holds a real source line where `expected` has "L", so the search text is cut after
    // "[6001:".
    EXPECT_NE(platform::toUtf8(log_.Text()).find(expected.substr(0, expected.find(" [6001:L]")) + " [6001:"),
              std::string::npos)
        << platform::toUtf8(log_.Text());
    if (c.faultAt != fbtest::kFaultErrorString) {
      EXPECT_EQ(Newest().second, expected);
    }

    // The library is done: no more calls into it, no more reports, no new calls of it.
    const size_t after = Events();
    // With the fault disarmed the library would work again. Unchanged execute and event counts
    // therefore show that the host itself keeps away from it.
    control->faultAt = fbtest::kFaultNone;
    const int32_t executed = control->executeCalls;
    if (call != nullptr) {
      EXPECT_EQ(call->Execute(1), 0);
      EXPECT_EQ(call->SetPhase(CFB_STATE_STOPPED), -1);
      EXPECT_EQ(control->executeCalls, executed);
      EXPECT_TRUE(call->GetLibrary()->IsFaulted());
    }
    EXPECT_EQ(Load(entry), nullptr);
    EXPECT_EQ(Events(), after);
  }
}

// SetPlatform is asked while an instruction is bound: a fault there refuses the instruction and the
// library.
TEST_F(CfbHostTest, FaultInSetPlatform) {
  fbtest::Control* control = Install("fbtest_throw", "Thrower_VEZEV.so");
  ASSERT_NE(control, nullptr);
  control->faultAt = fbtest::kFaultSetPlatform;
  Entry entry;
  entry.library = "Thrower";
  EXPECT_EQ(Load(entry), nullptr);
  EXPECT_EQ(list_.GetErrorRecord().code, 147);
  EXPECT_EQ(Events(), 1u);
  EXPECT_EQ(Newest().first, "Controller: CFB Load Error");
  // The fault is reported as part of the load sequence, although it occurs while an instruction is
  // bound, and the entry's own record says 147.
  EXPECT_EQ(Newest().second, "Thrower.CFB [137] S/W exception occurred during CFB load sequence: 0xE06D7363. [6011:L] ");
  control->faultAt = fbtest::kFaultNone;
  EXPECT_EQ(Load(entry), nullptr);
  // SetPlatform comes before GetInstrDetail, so the details were never requested; the second Load
  // is refused without calling the library or adding an event.
  EXPECT_EQ(control->detailCalls, 0);
  EXPECT_EQ(Events(), 1u);
}

}  // namespace
}  // namespace control
