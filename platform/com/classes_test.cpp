/*
 * Drives the class layer end to end with a test component library, registered into a scratch panel
 * through its own DllRegisterServer. The fixture loads the library and finds its registration
 * entries; the tests then compare registry contents, result codes and whether the file is mapped
 * into the process. The fixture's Module and the layer's library table each keep the library
 * loaded, so a test about unloading has to free the first. LocalThing and LocalFactory are a class
 * served by the test program itself, which is to win over the registered one.
 */
#include "platform/com/classes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "platform/com/server.h"
#include "platform/com/testing/tally.h"
#include "platform/com/testing/test_things.h"
#include "platform/module/module.h"
#include "platform/registry/registry.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace platform::com {
namespace {

using comtest::CLSID_Broken;
using comtest::CLSID_Thing;
using comtest::IThing;

bool keyExists(std::u16string_view path) {
  RegKey key;
  return key.open(RegKey(RegRoot::ClassesRoot), path, RegAccess::Read) == 0;
}

std::u16string defaultOf(std::u16string_view path) {
  RegKey key;
  std::u16string value;
  if (key.open(RegKey(RegRoot::ClassesRoot), path, RegAccess::Read) != 0) return u"<none>";
  key.getString(u"", &value);
  return value;
}

// Searches the list of mappings that Linux keeps for the process, so it sees the library whichever
// handle loaded it.
bool mapped(const std::string& file) {
  return qztest::readFile("/proc/self/maps").find(file) != std::string::npos;
}

// A scratch panel with the test library registered through its own entry.
class ClassesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    library_ = Module::load(comtest::kLibraryFile, qztest::binDir(), &error);
    ASSERT_TRUE(library_) << error;
    registerServer_ = library_.find<HRESULT()>("DllRegisterServer");
    unregisterServer_ = library_.find<HRESULT()>("DllUnregisterServer");
    ASSERT_NE(registerServer_, nullptr);
    ASSERT_NE(unregisterServer_, nullptr);
    // S_OK also shows that the thread's count was back at 0, so an unpaired call left by an
    // earlier test on this thread fails here.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  }
  // The library's copy of the platform layer keeps the panel root it first saw: it is unloaded
  // after every test, so that the next one loads it afresh for its own panel.
  void TearDown() override {
    // Both holders must let go before the file is unmapped: first the fixture's handle, then the
    // layer's table. Objects held by a test's local pointers are released by now, as the test body
    // has ended.
    library_.free();
    CoFreeUnusedLibraries();
    CoUninitialize();
  }

  // The first member, so it exists before SetUp loads and registers anything and is destroyed
  // after library_.
  qztest::TempPanel panel_;
  Module library_;
  // These two point into the loaded library and must not be called once it is unmapped.
  HRESULT (*registerServer_)() = nullptr;
  HRESULT (*unregisterServer_)() = nullptr;
};

TEST_F(ClassesTest, RegisteredClassesAreMadeByProgIdAndClassId) {
  ASSERT_EQ(registerServer_(), S_OK);
  const std::u16string clsid = guidText(CLSID_Thing);
  EXPECT_EQ(defaultOf(u"CLSID\\" + clsid), u"Test thing");
  EXPECT_EQ(defaultOf(u"CLSID\\" + clsid + u"\\InprocServer32"), fromUtf8(library_.file().string()));
  EXPECT_EQ(defaultOf(u"CLSID\\" + clsid + u"\\ProgID"), comtest::kThingProgId);
  EXPECT_EQ(defaultOf(u"ComTest.Thing.1\\CLSID"), clsid);
  EXPECT_EQ(defaultOf(u"ComTest.Thing\\CurVer"), u"ComTest.Thing.1");
  RegKey server;
  ASSERT_EQ(server.open(RegKey(RegRoot::ClassesRoot), u"CLSID\\" + clsid + u"\\InprocServer32", RegAccess::Read), 0u);
  std::u16string model;
  ASSERT_EQ(server.getString(u"ThreadingModel", &model), 0u);
  EXPECT_EQ(model, u"Both");

  CLSID found;
  ASSERT_EQ(CLSIDFromProgID(u"comtest.thing.1", &found), S_OK);  // names compare without case
  EXPECT_EQ(found, CLSID_Thing);
  ASSERT_EQ(CLSIDFromProgID(u"ComTest.Thing", &found), S_OK);
  EXPECT_EQ(found, CLSID_Thing);
  char16_t* progId = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(CLSID_Thing, &progId), S_OK);
  EXPECT_EQ(std::u16string_view(progId), comtest::kThingProgId);
  // The text belongs to the caller and goes back to the allocator that ProgIDFromCLSID took it
  // from.
  CoTaskMemFree(progId);

  // The separate-server context is served in this process as well.
  for (uint32_t context : {CLSCTX_INPROC_SERVER, CLSCTX_LOCAL_SERVER, CLSCTX_ALL}) {
    // Declared inside the loop, so that the object of one pass is released before the next and the
    // live count reads 1 each time.
    ComPtr<IThing> thing;
    ASSERT_EQ(CoCreateInstance(found, nullptr, context, IThing::kIid, thing.putVoid()), S_OK);
    int32_t sum = 0;
    ASSERT_EQ(thing->Add(40, 2, &sum), S_OK);
    EXPECT_EQ(sum, 42);
    int64_t live = 0;
    ASSERT_EQ(thing->LiveObjects(&live), S_OK);
    EXPECT_EQ(live, 1);  // the library's own count: the class object is gone already
  }
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_Thing, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.putVoid()), S_OK);
  ComPtr<IThing> thing;
  ComPtr<IUnknown> outer = factory.as<IUnknown>();
  // Aggregation is refused on both ways in: here by the library's own factory, below by
  // CoCreateInstance before it looks for a class object.
  EXPECT_EQ(factory->CreateInstance(outer.get(), IThing::kIid, thing.putVoid()), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(CoCreateInstance(CLSID_Thing, outer.get(), CLSCTX_ALL, IThing::kIid, thing.putVoid()),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(CoCreateInstance(CLSID_Thing, nullptr, CLSCTX_REMOTE_SERVER, IThing::kIid, thing.putVoid()), E_INVALIDARG);
  // This class is registered and its library loads, so the code comes from the library's side and
  // is passed on unchanged.
  EXPECT_EQ(CoCreateInstance(CLSID_Broken, nullptr, CLSCTX_ALL, IThing::kIid, thing.putVoid()), E_OUTOFMEMORY);
  EXPECT_FALSE(thing);
}

TEST_F(ClassesTest, WhatIsNotThereAnswersWithItsCode) {
  CLSID found;
  // Nothing is registered in the fresh panel yet, so this well-formed ProgID fails at the registry
  // lookup; the name with a backslash is refused before it.
  EXPECT_EQ(CLSIDFromProgID(u"ComTest.Thing.1", &found), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromProgID(u"", &found), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromProgID(u"CLSID\\x", &found), CO_E_CLASSSTRING);
  // A class id in text form is taken as it is.
  ASSERT_EQ(CLSIDFromProgID(guidText(CLSID_Thing).c_str(), &found), S_OK);
  EXPECT_EQ(found, CLSID_Thing);
  ComPtr<IThing> thing;
  EXPECT_EQ(CoCreateInstance(CLSID_Thing, nullptr, CLSCTX_ALL, IThing::kIid, thing.putVoid()), REGDB_E_CLASSNOTREG);
  char16_t* progId = nullptr;
  EXPECT_EQ(ProgIDFromCLSID(CLSID_Thing, &progId), REGDB_E_CLASSNOTREG);

  // Registered to a file that is missing, and to one that is no library.
  ASSERT_EQ(registerServer_(), S_OK);
  RegKey server;
  ASSERT_EQ(server.open(RegKey(RegRoot::ClassesRoot), u"CLSID\\" + guidText(CLSID_Thing) + u"\\InprocServer32"), 0u);
  // Only the path is overwritten and the class stays registered, so the lookup succeeds and the
  // failure comes from resolving the file.
  ASSERT_EQ(server.setString(u"", u"\\Windows\\NoSuchServer.dll"), 0u);
  EXPECT_EQ(CoCreateInstance(CLSID_Thing, nullptr, CLSCTX_ALL, IThing::kIid, thing.putVoid()), CO_E_DLLNOTFOUND);
  std::filesystem::create_directories(panel_.root() / "Windows");
  // The temporary stream is closed at the end of this statement, so the text is written before the
  // load is tried.
  std::ofstream(panel_.root() / "Windows" / "NotALibrary.dll") << "text";
  ASSERT_EQ(server.setString(u"", u"\\Windows\\NotALibrary.dll"), 0u);
  // The file resolves this time, and it is Module::load that fails.
  EXPECT_EQ(CoCreateInstance(CLSID_Thing, nullptr, CLSCTX_ALL, IThing::kIid, thing.putVoid()), CO_E_ERRORINDLL);
  // A class the library does not serve.
  constexpr CLSID other{0x6E0A1C52, 0x3F0B, 0x4C8E, {0x9D, 0x2A, 0x7B, 0x51, 0xC0, 0xD4, 0xE9, 0x7F}};
  // The library file is registered under a class id it has no class object for: it loads, and the
  // refusal of its DllGetClassObject is passed on.
  ASSERT_EQ(server.create(RegKey(RegRoot::ClassesRoot), u"CLSID\\" + guidText(other) + u"\\InprocServer32"), 0u);
  ASSERT_EQ(server.setString(u"", fromUtf8(library_.file().string())), 0u);
  EXPECT_EQ(CoCreateInstance(other, nullptr, CLSCTX_ALL, IThing::kIid, thing.putVoid()), CLASS_E_CLASSNOTAVAILABLE);
}

TEST_F(ClassesTest, UnregisteringRemovesEveryKeyItWrote) {
  ASSERT_EQ(registerServer_(), S_OK);
  // Another class has taken the version-independent ProgID over meanwhile: that key stays.
  RegKey taken;
  ASSERT_EQ(taken.create(RegKey(RegRoot::ClassesRoot), u"ComTest.Thing\\CLSID"), 0u);
  ASSERT_EQ(taken.setString(u"", u"{00000000-0000-0000-0000-000000000001}"), 0u);
  ASSERT_EQ(unregisterServer_(), S_OK);
  for (std::u16string key : {u"CLSID\\" + guidText(CLSID_Thing), u"CLSID\\" + guidText(CLSID_Broken),
                             std::u16string(u"ComTest.Thing.1"), std::u16string(u"ComTest.Broken.1")}) {
    EXPECT_FALSE(keyExists(key)) << std::string(key.begin(), key.end());
  }
  EXPECT_EQ(defaultOf(u"ComTest.Thing\\CLSID"), u"{00000000-0000-0000-0000-000000000001}");
  // The key that was rightly kept is removed here, so that the walk below can demand that no other
  // is left.
  RegKey(RegRoot::ClassesRoot).deleteKey(u"ComTest.Thing", RegDeleteMode::WithSubkeys);
  // Nothing is left but, perhaps, the emptied CLSID and TypeLib folders.
  std::u16string name;
  for (uint32_t i = 0; RegKey(RegRoot::ClassesRoot).enumKey(i, &name) == 0; ++i) {
    EXPECT_TRUE(name == u"CLSID" || name == u"TypeLib") << toUtf8(name);
    RegKey folder;
    if (folder.open(RegKey(RegRoot::ClassesRoot), name, RegAccess::Read) == 0) {
      std::u16string below;
      // An error for index 0 means that the folder has no subkey; otherwise below names the
      // leftover in the message.
      EXPECT_NE(folder.enumKey(0, &below), 0u) << toUtf8(name) << "\\" << toUtf8(below);
    }
  }
  EXPECT_EQ(unregisterServer_(), S_OK);  // twice is fine
}

TEST_F(ClassesTest, UnusedLibrariesAreUnloadedWhenTheirObjectsAreGone) {
  ASSERT_EQ(registerServer_(), S_OK);
  const std::string file = library_.file().string();
  // The fixture's handle would keep the file mapped whatever the layer does. From here on
  // registerServer_ and unregisterServer_ must not be called.
  library_.free();
  ASSERT_FALSE(mapped(file));
  ComPtr<IThing> thing;
  ASSERT_EQ(CoCreateInstance(CLSID_Thing, nullptr, CLSCTX_ALL, IThing::kIid, thing.putVoid()), S_OK);
  EXPECT_TRUE(mapped(file));
  // The loaded library tells that an object of it lives, and no longer once it is gone.
  const std::u16string registered = registeredLibraryOf(CLSID_Thing);
  // True while the library is loaded and in use, false when it is loaded but could go, nullopt
  // when it is not in the table.
  auto inUse = [&]() -> std::optional<bool> {
    for (const LoadedLibrary& library : loadedLibraries()) {
      if (library.file == registered) return !library.canUnloadNow;
    }
    return std::nullopt;
  };
  EXPECT_EQ(inUse(), true);
  CoFreeUnusedLibraries();
  EXPECT_TRUE(mapped(file));  // an object lives
  thing.reset();
  // Releasing the last object changes only the answer; the library stays in the table until
  // CoFreeUnusedLibraries runs.
  EXPECT_EQ(inUse(), false);
  CoFreeUnusedLibraries();
  EXPECT_FALSE(mapped(file));
  EXPECT_EQ(inUse(), std::nullopt);
  // So does a type library the library made.
  ComPtr<ITypeLib> lib;
  // The library was unloaded just above, so this loads it afresh, by way of the TypeLib keys and
  // not through a class object.
  ASSERT_EQ(LoadRegTypeLib(comtest::LIBID_Tally, 1, 0, 0, lib.put()), S_OK);
  CoFreeUnusedLibraries();
  EXPECT_TRUE(mapped(file));
  lib.reset();
  CoFreeUnusedLibraries();
  EXPECT_FALSE(mapped(file));
  ASSERT_EQ(CoCreateInstance(CLSID_Thing, nullptr, CLSCTX_ALL, IThing::kIid, thing.putVoid()), S_OK);
  thing.reset();
  CoFreeUnusedLibraries();
}

// A class object of the program itself, found before the registry.
class LocalThing final : public ComObject<LocalThing, IThing> {
 public:
  // Multiplies where the library's class adds, so that the result of Add(6, 7), 42 or 13, tells
  // which of the two made the object.
  HRESULT Add(int32_t a, int32_t b, int32_t* sum) override {
    *sum = a * b;
    return S_OK;
  }
  HRESULT LiveObjects(int64_t* count) override {
    *count = liveObjectCount();
    return S_OK;
  }
};

class LocalFactory final : public ComObject<LocalFactory, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown*, REFIID iid, void** object) override {
    // adopt takes over the first reference without adding one, and a successful QueryInterface
    // adds the caller's. The temporary then drops the first, so the caller's is the only one left,
    // or the object is gone if iid is not served.
    return ComPtr<LocalThing>::adopt(new LocalThing)->QueryInterface(iid, object);
  }
  HRESULT LockServer(int) override { return S_OK; }
};

TEST_F(ClassesTest, ClassObjectsOfTheProgramComeFirst) {
  ASSERT_EQ(registerServer_(), S_OK);
  // Counted before the factory is made, so that the comparison after the revoke covers the factory
  // as well as the object it made.
  const int64_t before = liveObjectCount();
  uint32_t cookie = 0;
  {
    // The test's own reference ends with this block; after it the class object lives by the one
    // that CoRegisterClassObject took.
    ComPtr<LocalFactory> factory = ComPtr<LocalFactory>::adopt(new LocalFactory);
    ASSERT_EQ(CoRegisterClassObject(CLSID_Thing, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  }
  ComPtr<IThing> thing;
  ASSERT_EQ(CoCreateInstance(CLSID_Thing, nullptr, CLSCTX_ALL, IThing::kIid, thing.putVoid()), S_OK);
  int32_t result = 0;
  ASSERT_EQ(thing->Add(6, 7, &result), S_OK);
  EXPECT_EQ(result, 42);
  thing.reset();
  ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
  EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
  EXPECT_EQ(liveObjectCount(), before);
  // With the entry revoked, the same call falls through to the registry and reaches the library's
  // class.
  ASSERT_EQ(CoCreateInstance(CLSID_Thing, nullptr, CLSCTX_ALL, IThing::kIid, thing.putVoid()), S_OK);
  ASSERT_EQ(thing->Add(6, 7, &result), S_OK);
  EXPECT_EQ(result, 13);
}

TEST(CoInitializeTest, CountsPerThread) {
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  // The differing apartment flag plays no part: the count is already 1, hence S_FALSE.
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  CoUninitialize();
  CoUninitialize();
  // Two calls were undone by two CoUninitialize, so the count is 0 and this is a first call again.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  CoUninitialize();
}

}  // namespace
}  // namespace platform::com
