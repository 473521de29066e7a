// The registration program, run as a program on a scratch panel where it is placed under
// "\Windows", and the classes it registers made by another process.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/com/classes.h"
#include "platform/com/testing/tally.h"
#include "platform/com/testing/test_things.h"
#include "platform/com/typeinfo.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace platform::com {
namespace {

namespace fs = std::filesystem;

// Made in a process of its own: creates the class by ProgID and prints what it computed.
QZ_CHILD_ROLE(create_thing) {
  // Each failure has its own exit code: 10 when the ProgID is not registered, 11 when the class
  // cannot be created, 12 when the call fails or the sum is wrong. The test relies on 10 to tell
  // an unregistered ProgID from a class that is found but not made, so keep the numbers apart.
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(fromUtf8(args.at(0)).c_str(), &clsid);
  if (FAILED(hr)) return 10;
  ComPtr<comtest::IThing> thing;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, comtest::IThing::kIid, thing.putVoid());
  if (FAILED(hr)) return 11;
  int32_t sum = 0;
  if (FAILED(thing->Add(20, 22, &sum)) || sum != 42) return 12;
  // The object is released by hand because the destructor of the ComPtr would run only at the
  // return, after CoUninitialize.
  thing.reset();
  CoUninitialize();
  return 0;
}

// Counts the events it gets.
class TallySink final : public ComObject<TallySink, comtest::ITallyEvents> {
 public:
  HRESULT Changed(int32_t value) override {
    last = value;
    ++events;
    return S_OK;
  }
  // A count rather than a flag, so that an event delivered twice is noticed as well as one that
  // never came.
  int events = 0;
  int32_t last = 0;
};

// Late-bound calls of the Tally in a process of its own; the exit code is the number of the first
// step that went wrong (0: all as expected), and what went wrong is on standard error.
QZ_CHILD_ROLE(late_bound_tally) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // Raised before each check, so a failure returns the number of the check it belongs to, from 1
  // up; 0 stays free for success. A new check needs its own increment, or it reports the number of
  // the one before.
  int step = 0;
  auto fail = [&step](const char* what) {
    std::fprintf(stderr, "step %d: %s\n", step, what);
    return step;
  };
  CLSID clsid;
  ++step;
  if (FAILED(CLSIDFromProgID(comtest::kTallyProgId, &clsid))) return fail("ProgID not found");
  ComPtr<IDispatch> tally;
  ++step;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, tally.putVoid())))
    return fail("not created");
  // The HRESULT is not looked at: a name that is not found leaves DISPID_UNKNOWN, which differs
  // from each id expected below.
  auto idOf = [&](const char16_t* name) {
    DISPID id = DISPID_UNKNOWN;
    tally->GetIDsOfNames(IID_NULL, &name, 1, 0, &id);
    return id;
  };
  // The names are spelled in mixed case on purpose, as Automation matches member names without
  // regard to case.
  const DISPID scale = idOf(u"scale"), value = idOf(u"VALUE"), fault = idOf(u"Fail");
  ++step;
  if (scale != 1 || value != DISPID_VALUE || fault != 3) return fail("names");

  // Events: advise, put the value, see it arrive.
  ComPtr<IConnectionPointContainer> container = tally.as<IConnectionPointContainer>();
  ComPtr<IConnectionPoint> point;
  ComPtr<TallySink> sink = ComPtr<TallySink>::adopt(new TallySink);
  uint32_t cookie = 0;
  ++step;
  if (!container || FAILED(container->FindConnectionPoint(comtest::IID_ITallyEvents, point.put())) ||
      FAILED(point->Advise(static_cast<comtest::ITallyEvents*>(sink.get()), &cookie)))
    return fail("advise");

  // One Invoke and what it must give: result counts only when the call succeeds, argErr only when
  // it fails.
  struct Row {
    const char* what;
    DISPID member;
    WORD flags;
    std::vector<VARIANT> args;  // reversed, as Invoke takes them
    std::vector<DISPID> named;
    HRESULT hr;
    double result;
    UINT argErr;
  };
  std::vector<Row> rows;
  // The order matters: the put stores the text "12", which has to be converted to a number, and
  // the next row reads 12 back. A property put must name its value DISPID_PROPERTYPUT.
  rows.push_back({"property put", value, DISPATCH_PROPERTYPUT, {variantOfText(u"12")}, {DISPID_PROPERTYPUT}, S_OK, 0, 0});
  rows.push_back({"property get", value, DISPATCH_PROPERTYGET, {}, {}, S_OK, 12, 0});
  // The ids in named go with the arguments by position: 3 is for parameter 1 and 0.5 for parameter
  // 0, so the result is 0.5 * 3 = 1.5.
  rows.push_back({"named arguments", scale, DISPATCH_METHOD, {variantOfI4(3), variantOfR8(0.5)}, {1, 0}, S_OK, 1.5, 0});
  // Only the first parameter is given; 2.5 = 0.25 * 10 shows that the one left out counts as 10.
  rows.push_back({"missing optional", scale, DISPATCH_METHOD, {variantOfR8(0.25)}, {}, S_OK, 2.5, 0});
  // The arguments are reversed, so the text "x", the first parameter, is at index 1 of the array,
  // and that index is what argErr must report.
  rows.push_back({"type mismatch", scale, DISPATCH_METHOD, {variantOfI4(2), variantOfText(u"x")}, {}, DISP_E_TYPEMISMATCH,
                  0, 1});
  for (Row& row : rows) {
    ++step;
    DISPPARAMS params{row.args.data(), row.named.data(), static_cast<UINT>(row.args.size()),
                      static_cast<UINT>(row.named.size())};
    VARIANT result;
    // A value that no row expects, so a failing call that leaves argErr untouched does not match
    // by chance.
    UINT argErr = 77;
    const HRESULT hr = tally->Invoke(row.member, IID_NULL, 0, row.flags, &params, &result, nullptr, &argErr);
    VARIANT real;
    // A result is converted to VT_R8 before it is compared, so its own type does not matter; an
    // empty one is accepted, as a property put returns nothing.
    const bool same = hr == row.hr && (FAILED(hr) ? argErr == row.argErr
                                                  : (result.vt == VT_EMPTY ||
                                                     (SUCCEEDED(VariantChangeType(&real, &result, 0, VT_R8)) &&
                                                      real.dblVal == row.result)));
    // The result and the arguments are freed before the verdict, so a failing row does not skip
    // it.
    VariantClear(&result);
    for (VARIANT& v : row.args) VariantClear(&v);
    if (!same) return fail(row.what);
  }
  ++step;
  // Of the rows only the put changes the value, hence exactly one event. Nothing waits here: the
  // event must have arrived by the time the rows are through.
  if (sink->events != 1 || sink->last != 12) return fail("the Changed event");
  EXCEPINFO info;
  DISPPARAMS none;
  ++step;
  if (tally->Invoke(fault, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, &info, nullptr) != DISP_E_EXCEPTION ||
      info.scode != E_INVALIDARG || bstrView(info.bstrDescription) != u"Nothing to fail at." ||
      bstrView(info.bstrSource) != u"Test.Tally")
    return fail("EXCEPINFO");
  // The strings of an EXCEPINFO belong to the caller once Invoke has returned.
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  ++step;
  if (FAILED(point->Unadvise(cookie))) return fail("unadvise");

  // Type information: the object's, and the registered library's, whose class makes another Tally.
  UINT infoCount = 0;
  ComPtr<ITypeInfo> typeInfo;
  ComPtr<ITypeLib> containing, registered;
  TLIBATTR* attr = nullptr;
  ++step;
  if (FAILED(tally->GetTypeInfoCount(&infoCount)) || infoCount != 1 || FAILED(tally->GetTypeInfo(0, 1024, typeInfo.put())) ||
      FAILED(typeInfo->GetContainingTypeLib(containing.put(), nullptr)) || FAILED(containing->GetLibAttr(&attr)))
    return fail("the object's type information");
  // The comparison is kept in a variable because attr must not be read after ReleaseTLibAttr, and
  // the attributes have to be given back on the failing path too.
  const bool sameLibrary = attr->guid == comtest::LIBID_Tally;
  containing->ReleaseTLibAttr(attr);
  if (!sameLibrary) return fail("the containing library's id");
  ++step;
  ComPtr<ITypeInfo> coclass;
  ComPtr<IDispatch> another;
  // Goes from the registry to an object without a ProgID: the library by its id and version, the
  // class in it by its CLSID, then an instance made by the type information itself.
  if (FAILED(LoadRegTypeLib(comtest::LIBID_Tally, 1, 0, 0, registered.put())) ||
      FAILED(registered->GetTypeInfoOfGuid(comtest::CLSID_Tally, coclass.put())) ||
      FAILED(coclass->CreateInstance(nullptr, IID_IDispatch, another.putVoid())) || idOf(u"split") != 2)
    return fail("the registered library");
  // All interfaces obtained from the library are let go before CoUninitialize; left to their
  // destructors they would be released after it.
  another.reset();
  coclass.reset();
  registered.reset();
  containing.reset();
  typeInfo.reset();
  point.reset();
  container.reset();
  tally.reset();
  CoUninitialize();
  return 0;
}

class RegistrationProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program and the library where the panel has them.
    fs::create_directories(panel_.root() / "Windows");
    // The files keep their host names, "regsvr32" and "ComTestThings.so", while the tests name
    // them "regsvr32.exe" and "ComTestThings.dll"; finding the one by the other is part of what is
    // tested.
    fs::copy_file(qztest::binDir() / "regsvr32", panel_.root() / "Windows" / "regsvr32");
    fs::copy_file(qztest::binDir() / "ComTestThings.so", panel_.root() / "Windows" / "ComTestThings.so");
    std::string error;
    program_ = resolveProgram("\\Windows\\regsvr32.exe", &error).string();
    ASSERT_FALSE(program_.empty()) << error;
  }

  qztest::ProgramRun run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    return qztest::runProgram(program_, args, std::chrono::seconds(60), env);
  }

  // The keys below HKEY_CLASSES_ROOT, as "path" lines (the empty CLSID and TypeLib folders left out).
  static std::vector<std::u16string> classKeys(const RegKey& parent = RegKey(RegRoot::ClassesRoot)) {
    std::vector<std::u16string> keys;
    std::u16string name;
    for (uint32_t i = 0; parent.enumKey(i, &name) == 0; ++i) {
      RegKey child;
      if (child.open(parent, name, RegAccess::Read) != 0) continue;
      const std::vector<std::u16string> below = classKeys(child);
      // Only keys with nothing listed below them are added, since the path of a deeper key already
      // shows its parents. The two exceptions are compared by whole path.
      if (below.empty() && child.path() != u"CLSID" && child.path() != u"TypeLib") keys.push_back(child.path());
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
  // With /s a success says nothing on either stream.
  EXPECT_EQ(registered.out + registered.err, "");
  EXPECT_EQ(fromUtf8((panel_.root() / "Windows" / "ComTestThings.so").string()), registeredLibraryOf(comtest::CLSID_Thing));
  // Shows that classKeys does see the registration; without this, the empty list expected after
  // unregistering would prove little.
  EXPECT_FALSE(classKeys().empty());
  // The type library by id and version: the major one, a minor one at least the one asked for.
  struct Version {
    const GUID* libid;
    WORD major, minor;
    HRESULT hr;
  };
  // Version 1.0 is the registered one: 1.1 asks for a higher minor version than there is, majors 2
  // and 0 do not match, and the last row passes a class id where a library id belongs.
  const Version versions[] = {{&comtest::LIBID_Tally, 1, 0, S_OK},
                              {&comtest::LIBID_Tally, 1, 1, TYPE_E_LIBNOTREGISTERED},
                              {&comtest::LIBID_Tally, 2, 0, TYPE_E_LIBNOTREGISTERED},
                              {&comtest::LIBID_Tally, 0, 0, TYPE_E_LIBNOTREGISTERED},
                              {&comtest::CLSID_Tally, 1, 0, TYPE_E_LIBNOTREGISTERED}};
  for (const Version& v : versions) {
    ComPtr<ITypeLib> lib;
    EXPECT_EQ(LoadRegTypeLib(*v.libid, v.major, v.minor, 0, lib.put()), v.hr) << v.major << "." << v.minor;
    EXPECT_EQ(static_cast<bool>(lib), v.hr == S_OK);
    if (lib) {
      EXPECT_EQ(lib->GetTypeInfoCount(), 3u);
    }
  }

  // Both the ProgID with a version and the one without must lead to the class, each looked up by a
  // fresh process that can know it only from the registry.
  for (const char* progId : {"ComTest.Thing.1", "ComTest.Thing"}) {
    qztest::Child child = qztest::spawnRole("create_thing", {progId});
    EXPECT_EQ(child.wait(std::chrono::seconds(60)), 0) << progId;
  }
  qztest::Child lateBound = qztest::spawnRole("late_bound_tally");
  EXPECT_EQ(lateBound.wait(std::chrono::seconds(60)), 0) << "see the step on standard error";

  // The other spelling of the options: a dash and capital letters must work like "/u /s".
  const qztest::ProgramRun unregistered = run({"-U", "/S", "\\Windows\\ComTestThings.dll"});
  ASSERT_EQ(unregistered.code, 0) << unregistered.err;
  const std::vector<std::u16string> left = classKeys();
  for (const std::u16string& key : left) ADD_FAILURE() << "left behind: " << toUtf8(key);
  qztest::Child child = qztest::spawnRole("create_thing", {"ComTest.Thing.1"});
  // 10 means that the ProgID itself is gone, not merely that the class can no longer be created.
  EXPECT_EQ(child.wait(std::chrono::seconds(60)), 10);
  ComPtr<ITypeLib> lib;
  EXPECT_EQ(LoadRegTypeLib(comtest::LIBID_Tally, 1, 0, 0, lib.put()), TYPE_E_LIBNOTREGISTERED);
}

TEST_F(RegistrationProgramTest, ExitCodesAndMessages) {
  // A file that exists but is no library has to end with code 3, just like a missing one; Plain.so
  // loads but lacks both entries, which gives code 4.
  std::ofstream(panel_.root() / "Windows" / "NotALibrary.dll") << "text";
  fs::copy_file(qztest::binDir() / "platform_testplug.so", panel_.root() / "Windows" / "Plain.so");
  struct Row {
    std::vector<std::string> args;
    int code;
    std::string said;  // on standard error
  };
  // The rows with a library pass /s so that the message goes to standard error, where it can be
  // searched. "/x" has no second slash, so it is taken for an option and not for a host path.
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
  // The exit code must be the same as with /s, though the failure is now told in a message box.
  // The text looked for names DllUnregisterServer, so the entry logged by the run before cannot
  // satisfy it.
  const qztest::ProgramRun failed = run({"/u", "\\Windows\\Plain.dll"}, {"QZ_DIALOG_LOG=" + log.string(), "DISPLAY="});
  EXPECT_EQ(failed.code, 4);
  EXPECT_NE(qztest::readFile(log).find("has no entry DllUnregisterServer"), std::string::npos);
}

}  // namespace
}  // namespace platform::com
