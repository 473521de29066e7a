// The registration program, run as a program on a scratch panel where it is placed under
// "\Windows", and the classes it registers made by another process.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/com/classes.h"
#include "platform/com/testing/test_things.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace platform::com {
namespace {

namespace fs = std::filesystem;

// Made in a process of its own: creates the class by ProgID and prints what it computed.
QZ_CHILD_ROLE(create_thing) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(fromUtf8(args.at(0)).c_str(), &clsid);
  if (FAILED(hr)) return 10;
  ComPtr<comtest::IThing> thing;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, comtest::IThing::kIid, thing.putVoid());
  if (FAILED(hr)) return 11;
  int32_t sum = 0;
  if (FAILED(thing->Add(20, 22, &sum)) || sum != 42) return 12;
  thing.reset();
  CoUninitialize();
  return 0;
}

class RegistrationProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program and the library where the panel has them.
    fs::create_directories(panel_.root() / "Windows");
    fs::copy_file(qztest::binDir() / "regsvr32", panel_.root() / "Windows" / "regsvr32");
    fs::copy_file(qztest::binDir() / "ComTestThings.so", panel_.root() / "Windows" / "ComTestThings.so");
    std::string error;
    program_ = resolveProgram("\\Windows\\regsvr32.exe", &error).string();
    ASSERT_FALSE(program_.empty()) << error;
  }

  qztest::ProgramRun run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    return qztest::runProgram(program_, args, std::chrono::seconds(60), env);
  }

  // The keys below HKEY_CLASSES_ROOT, as "path" lines (the empty CLSID folder left out).
  static std::vector<std::u16string> classKeys(const RegKey& parent = RegKey(RegRoot::ClassesRoot)) {
    std::vector<std::u16string> keys;
    std::u16string name;
    for (uint32_t i = 0; parent.enumKey(i, &name) == 0; ++i) {
      RegKey child;
      if (child.open(parent, name, RegAccess::Read) != 0) continue;
      const std::vector<std::u16string> below = classKeys(child);
      if (below.empty() && child.path() != u"CLSID") keys.push_back(child.path());
      keys.insert(keys.end(), below.begin(), below.end());
    }
    return keys;
  }

  qztest::TempPanel panel_;
  std::string program_;
};

TEST_F(RegistrationProgramTest, RegistersForAnotherProcessAndUnregistersEveryKey) {
  const qztest::ProgramRun registered = run({"/s", "\\Windows\\ComTestThings.dll"});
  ASSERT_EQ(registered.code, 0) << registered.err;
  EXPECT_EQ(registered.out + registered.err, "");
  EXPECT_EQ(fromUtf8((panel_.root() / "Windows" / "ComTestThings.so").string()), registeredLibraryOf(comtest::CLSID_Thing));
  EXPECT_FALSE(classKeys().empty());

  for (const char* progId : {"ComTest.Thing.1", "ComTest.Thing"}) {
    qztest::Child child = qztest::spawnRole("create_thing", {progId});
    EXPECT_EQ(child.wait(std::chrono::seconds(60)), 0) << progId;
  }

  const qztest::ProgramRun unregistered = run({"-U", "/S", "\\Windows\\ComTestThings.dll"});
  ASSERT_EQ(unregistered.code, 0) << unregistered.err;
  const std::vector<std::u16string> left = classKeys();
  for (const std::u16string& key : left) ADD_FAILURE() << "left behind: " << toUtf8(key);
  qztest::Child child = qztest::spawnRole("create_thing", {"ComTest.Thing.1"});
  EXPECT_EQ(child.wait(std::chrono::seconds(60)), 10);
}

TEST_F(RegistrationProgramTest, ExitCodesAndMessages) {
  std::ofstream(panel_.root() / "Windows" / "NotALibrary.dll") << "text";
  fs::copy_file(qztest::binDir() / "platform_testplug.so", panel_.root() / "Windows" / "Plain.so");
  struct Row {
    std::vector<std::string> args;
    int code;
    std::string said;  // on standard error
  };
  const Row rows[] = {
      {{"/s", "\\Windows\\Missing.dll"}, 3, "cannot load \"\\Windows\\Missing.dll\""},
      {{"/s", "\\Windows\\NotALibrary.dll"}, 3, "cannot load"},
      {{"/s", "\\Windows\\Plain.dll"}, 4, "has no entry DllRegisterServer"},
      {{"/s", "/u", "\\Windows\\Plain.dll"}, 4, "has no entry DllUnregisterServer"},
      {{"/s"}, 2, "no library given"},
      {{"/s", "a.dll", "b.dll"}, 2, "more than one library"},
      {{"/x", "a.dll"}, 2, "unknown option"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.back());
    const qztest::ProgramRun result = run(row.args);
    EXPECT_EQ(result.code, row.code) << result.err;
    EXPECT_NE(result.err.find(row.said), std::string::npos) << result.err;
  }
  // Without /s the outcome is a message box: logged, and answered by its default button.
  const fs::path log = panel_.root() / "dialogs.log";
  const qztest::ProgramRun told = run({"\\Windows\\ComTestThings.dll"}, {"QZ_DIALOG_LOG=" + log.string(), "DISPLAY="});
  ASSERT_EQ(told.code, 0) << told.err;
  EXPECT_NE(qztest::readFile(log).find("DllRegisterServer in \"\\Windows\\ComTestThings.dll\" succeeded."),
            std::string::npos)
      << qztest::readFile(log);
  const qztest::ProgramRun failed = run({"/u", "\\Windows\\Plain.dll"}, {"QZ_DIALOG_LOG=" + log.string(), "DISPLAY="});
  EXPECT_EQ(failed.code, 4);
  EXPECT_NE(qztest::readFile(log).find("has no entry DllUnregisterServer"), std::string::npos);
}

}  // namespace
}  // namespace platform::com
