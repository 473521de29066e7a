// The tag objects as a host script meets them: the component library registered by regsvr32 in a scratch
// panel root and loaded from its file, its objects made by class id and set up as the HMI sets them up,
// driven through IDispatch as a script engine drives them (and once by a VBScript text through the engine
// shell) against a real main window over a loaded tag table; and the interface's table of names, DISPIDs
// and sub-field codes, read from the registered type library and seen in the requests the objects send.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/project_file.h"
#include "hmi/base/project_folder.h"
#include "hmi/base/string_table.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "hmi/tags/tag_requests.h"
#include "platform/com/classes.h"
#include "platform/com/typeinfo.h"
#include "platform/module/module.h"
#include "platform/registry/registry.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/vbscript/testing/test_site.h"
#include "platform/vbscript/vbscript.h"
#include "platform/window/window.h"
#include "scripts/Morvane/contract/script_host_calls.h"
#include "scripts/interfaces/script_components.h"

namespace pallact_test {

using namespace hmi;
using namespace platform::com;
namespace fs = std::filesystem;

// One panel root for the whole test program: a process serves its windows from the panel root where it
// published its first window, and the class registry lives in it.
const qztest::TempPanel& Panel() {
  // Made on first use and kept until the program ends, so the registration done by the first test
  // still holds for the later ones.
  static const qztest::TempPanel panel;
  return panel;
}

// The library copied with the registration program into the panel's "Windows" folder and registered, as
// an installation registers it; empty on success, else why not.
std::string Register() {
  const fs::path windows = Panel().root() / "Windows";
  fs::create_directories(windows);
  // Overwriting lets the copy succeed when the files are already there. The library has to lie
  // below the panel root, because it is registered by its panel path.
  for (const char* file : {"regsvr32", "Pallact.so"})
    fs::copy_file(qztest::binDir() / file, windows / file, fs::copy_options::overwrite_existing);
  // The copied program is run, not the one in the build folder. Its argument is a panel path with
  // the name Pallact.dll, although the file copied above is Pallact.so.
  const qztest::ProgramRun run = qztest::runProgram((windows / "regsvr32").string(), {"/s", "\\Windows\\Pallact.dll"});
  return run.code == 0 ? std::string() : "regsvr32: " + run.err;
}
// Once for the test program (the library stays loaded once made).
const std::string& RegisterPallact() {
  // The static keeps the outcome as well as the one run: after a failed registration each fixture
  // test stops in SetUp with the same text, without trying again.
  static const std::string registered = Register();
  return registered;
}

// An argument of a call, as a script passes it.
using Arg = std::variant<int32_t, double, bool, std::u16string>;
// The way a case writes its literal picks the VARIANT type: 5 becomes VT_I4, 5.0 VT_R8, true
// VT_BOOL and u"5" VT_BSTR. A text allocates a string that the caller must clear, which Invoke
// does after the call.
VARIANT VariantOf(const Arg& arg) {
  if (const auto* i = std::get_if<int32_t>(&arg)) return variantOfI4(*i);
  if (const auto* d = std::get_if<double>(&arg)) return variantOfR8(*d);
  if (const auto* b = std::get_if<bool>(&arg)) return variantOfBool(*b);
  return variantOfText(std::get<std::u16string>(arg));
}

// Selects the dispatch flags in Invoke, and for kPut also the named argument and the null result.
enum class Kind { kGet, kPut, kCall };

// Calls a member by name as a script engine does: GetIDsOfNames, then Invoke with the arguments in
// reverse order (a put's value as the named DISPID_PROPERTYPUT). The HRESULT a script sees: an exception's
// code instead of DISP_E_EXCEPTION.
HRESULT Invoke(IDispatch* object, const std::u16string& member, Kind kind, const std::vector<Arg>& args,
               VARIANT* result) {
  const char16_t* names[] = {member.c_str()};
  DISPID id = DISPID_UNKNOWN;
  const HRESULT named = object->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  // A name that the object does not know ends here with the lookup's own code. The arguments are
  // not built yet, so there is nothing to free.
  if (FAILED(named)) return named;
  std::vector<VARIANT> reversed;
  // IDispatch takes the last argument first: SetBit with {3, -1} sends -1 in rgvarg[0] and 3 in
  // rgvarg[1].
  for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(VariantOf(*it));
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params;
  params.rgvarg = reversed.data();
  params.cArgs = static_cast<UINT>(reversed.size());
  // A property put must mark its value with the named DISPID_PROPERTYPUT. Named arguments come
  // first in rgvarg, so the value is expected in place 0, where a put's single argument lies.
  if (kind == Kind::kPut) {
    params.rgdispidNamedArgs = &put;
    params.cNamedArgs = 1;
  }
  // A call sends both the method and the property-get flag, as a script engine does when it cannot
  // tell Object.Member(x) used for its value from an indexed property.
  const WORD flags = kind == Kind::kGet ? DISPATCH_PROPERTYGET
                                        : kind == Kind::kPut ? DISPATCH_PROPERTYPUT
                                                             : DISPATCH_METHOD | DISPATCH_PROPERTYGET;
  EXCEPINFO info;
  UINT argErr = 0;
  HRESULT hr = object->Invoke(id, IID_NULL, 0, flags, &params, kind == Kind::kPut ? nullptr : result, &info, &argErr);
  // The three strings of an EXCEPINFO belong to the caller once Invoke returns this code, so they
  // are freed here. The scode replaces the general code, which lets the cases compare with values
  // such as kErrBitPosition directly.
  if (hr == DISP_E_EXCEPTION) {
    hr = info.scode;
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
  }
  // Runs after failed calls too, so the texts made by VariantOf do not leak.
  for (VARIANT& v : reversed) VariantClear(&v);
  return hr;
}

// A tag object made by class id and set up as the HMI sets one up.
ComPtr<IDispatch> MakeVariable(const std::u16string& name, uint32_t id, uint32_t type, bool network, bool integer,
                               platform::WindowId window) {
  ComPtr<scriptcomp::IZXF_Pallact> object;
  EXPECT_EQ(CoCreateInstance(scriptcomp::CLSID_Variable, nullptr, CLSCTX_INPROC_SERVER, scriptcomp::IID_IZXF_Pallact,
                             object.putVoid()),
            S_OK);
  // The failure is already recorded by the expectation above; the empty pointer lets the caller
  // stop with its own assertion instead of calling through null.
  if (!object) return {};
  BSTR text = allocBstr(name);
  // Initialize belongs to the custom interface, so it is a direct virtual call and not an Invoke.
  // Flags travel as 0 or 1 and the window as a 32-bit number.
  EXPECT_EQ(object->Initialize(text, id, type, network ? 1 : 0, integer ? 1 : 0, static_cast<uint32_t>(window)),
            S_OK);
  SysFreeString(text);
  // The IDispatch pointer holds its own reference, so the object outlives the local pointer it was
  // initialized through.
  return object.as<IDispatch>();
}

// Gives a null pointer after a failed creation, with the failure recorded; callers assert on the
// result before using it.
template <class I>
ComPtr<I> MakeObject(const CLSID& clsid) {
  ComPtr<I> object;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, I::kIid, object.putVoid()), S_OK);
  return object;
}

// An empty VARIANT prints as an empty string, so a row for a put or a refused call can simply
// expect "".
std::string Printed(const VARIANT& v) { return v.vt == VT_EMPTY ? std::string() : vbtest::printed(v); }

// ---- Against the main window ------------------------------------------------------------------------

class PallactTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registration comes first, because the class is looked up by its id further down. The ASSERTs
    // leave SetUp at the first failed step, and the test body is then not run.
    ASSERT_EQ(RegisterPallact(), "");
    ASSERT_TRUE(CStringTable::Load());
    CWindowGeometry::Load(800, 600);
    const fs::path project = Panel().root() / "Flash Storage" / "QzProject";
    fs::create_directories(project);
    fs::copy_file(fs::path(QZ_VARIABLES_TAGS) / "Tags.txt", project / "Tags.txt", fs::copy_options::overwrite_existing);
    auto database = std::make_unique<CTagDatabase>();
    CProjectFile file(u"\\Flash Storage\\QzProject\\Tags.txt");
    // The table is read afresh for each test, so values written by one test are not seen by the
    // next: HiHiLmt of Level is written as 99.5 in one test and reads 95.75 again in another.
    const CTagDatabase::LoadResult loaded = database->LoadTags(file, CTagDatabase::LoadOptions{});
    ASSERT_TRUE(loaded.ok) << platform::toUtf8(loaded.message);
    database->BindGroups(nullptr);
    frame_ = std::make_unique<CMainFrame>(true, false, false);
    ASSERT_TRUE(frame_->Create(u"", kMainFrameTitle, 0)) << frame_->LastError();
    // The frame owns the database from here on. Tag() reads it through the frame, so the pointers
    // it returns are good only until TearDown.
    frame_->m_tags.tagDatabase = std::move(database);
    // As the HMI does before it makes the first object: the library takes the window calls.
    library_ = scriptlib::HandHostWindowCallsToClass(scriptcomp::CLSID_Variable);
    ASSERT_TRUE(library_);
  }
  // Undoes SetUp in reverse: the window and its tags go before the string table that was loaded
  // ahead of them.
  void TearDown() override {
    frame_.reset();
    CStringTable::Free();
  }

  // Null when the table has no tag of that name; Variable relies on this to choose its stand-alone
  // id.
  CTag* Tag(std::u16string_view name) { return frame_->TagDatabase()->FindExact(name); }
  // The object of a tag of the table; a name that is not there gets an id that names no tag (an analog tag
  // of whole numbers).
  ComPtr<IDispatch> Variable(const std::u16string& name, bool network = false) {
    const CTag* tag = Tag(name);
    if (tag == nullptr) return MakeVariable(name, 100000, kRequestAnalog, network, true, frame_->GetSafeHwnd());
    // Id, data type and the whole-number flag come from the loaded tag, as the object is told them
    // once, in Initialize, and the bit, byte and word calls depend on that flag.
    return MakeVariable(name, static_cast<uint32_t>(tag->GetId()), static_cast<uint32_t>(tag->GetDataType()), network,
                        tag->IsInteger(), frame_->GetSafeHwnd());
  }
  // Whether the library holds no object any more.
  bool LibraryUnused() {
    // DllCanUnloadNow answers S_OK once no object is alive, so a test must drop its own pointers
    // and VARIANTs before asking. A library without that entry counts as still in use.
    auto canUnload = reinterpret_cast<HRESULT (*)()>(library_.symbol("DllCanUnloadNow"));
    return canUnload != nullptr && canUnload() == S_OK;
  }

  std::unique_ptr<CMainFrame> frame_;
  platform::Module library_;
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Each row makes a new object, calls one member through IDispatch and then looks at the tag in the
// frame's own database. A refused write is thus seen to have changed nothing, not merely to have
// returned an error.
TEST_F(PallactTest, TagAccessThroughTheMainWindowsRequests) {
  // The buffer is 512 characters with the closing zero, which leaves 511 for the text.
  const std::string note511(511, 'n');
  struct Case {
    const char* what;
    std::u16string tag;
    bool network;
    std::u16string member;
    Kind kind;
    std::vector<Arg> args;
    std::optional<double> preset;  // the tag's value before the call
    HRESULT expected;
    std::string result;  // the result as a script prints it ("" for none)
    // Field 0 is the tag's own value; other numbers are the sub-field codes, such as 4 for
    // HiHiLmt.
    int32_t field;       // the sub-field whose value is checked afterwards
    std::optional<double> stored;
  };
  // Rows run in order on shared tags, and one without a preset starts from what earlier rows left:
  // the network read of HiHiLmt expects the 99.5 written before it. The numbers of the bit rows
  // follow from shifts: 2 at bit 3 is 2 << 3 = 16, while -1 counts as a single set bit and gives
  // 8. Byte 1 of 0x1234 replaced by 0xAB makes 0xAB34 = 43828, and word 1 set to 1 over 0x5678
  // makes 0x15678 = 87672.
  const Case cases[] = {
      {"a digital tag that is on reads True", u"Pump", false, u"Value", Kind::kGet, {}, {}, S_OK, "True", 0, 1.0},
      {"a text written to a digital tag is refused", u"Valve", false, u"Value", Kind::kPut, {u"on"}, {},
       scriptcomp::kErrUpdateVariable, "", 0, 0.0},
      {"writing 5 to a digital tag stores 1", u"Valve", false, u"Value", Kind::kPut, {5}, {}, S_OK, "", 0, 1.0},
      {"True written to a digital tag stores 1", u"Valve", false, u"Value", Kind::kPut, {true}, 0.0, S_OK, "", 0, 1.0},
      {"an analog tag reads its double", u"Level", false, u"Value", Kind::kGet, {}, {}, S_OK, "42.5", 0, 42.5},
      {"an analog tag takes a whole number", u"Level", false, u"Value", Kind::kPut, {12}, {}, S_OK, "", 0, 12.0},
      {"a text written to an analog tag is refused", u"Level", false, u"Value", Kind::kPut, {u"12"}, 42.5,
       scriptcomp::kErrUpdateVariable, "", 0, 42.5},
      {"a text tag reads its text", u"Label", false, u"Value", Kind::kGet, {}, {}, S_OK, "idle", 0, {}},
      {"a text tag's value is cut to the 512-character buffer", u"Note", false, u"Value", Kind::kGet, {}, {}, S_OK,
       note511, 0, {}},
      {"a number written to a text tag is refused", u"Label", false, u"Value", Kind::kPut, {3}, {},
       scriptcomp::kErrUpdateVariable, "", 0, {}},
      {"a tag the HMI does not find is not read", u"Gone", false, u"Value", Kind::kGet, {}, {},
       scriptcomp::kErrVariableNotFound, "", 0, {}},
      {"nor written", u"Gone", false, u"Value", Kind::kPut, {1}, {}, scriptcomp::kErrUpdateVariable, "", 0, {}},
      // Sub-fields: the HMI's codes, whatever the DISPIDs.
      {"HiHiLmt reads sub-field 4", u"Level", false, u"HiHiLmt", Kind::kGet, {}, {}, S_OK, "95.75", 4, 95.75},
      {"LoLoLmt reads sub-field 1", u"Level", false, u"lololmt", Kind::kGet, {}, {}, S_OK, "5.5", 1, 5.5},
      {"HiHiLmt writes sub-field 4", u"Level", false, u"HiHiLmt", Kind::kPut, {99.5}, {}, S_OK, "", 4, 99.5},
      {"HiLmt writes sub-field 3", u"Level", false, u"HiLmt", Kind::kPut, {81}, {}, S_OK, "", 3, 81.0},
      {"a sub-field write to a digital tag is refused", u"Pump", false, u"HiLmt", Kind::kPut, {1.0}, {},
       scriptcomp::kErrUpdateVariable, "", 0, 1.0},
      {"a sub-field read of a tag not found", u"Gone", false, u"HiLmt", Kind::kGet, {}, {},
       scriptcomp::kErrVariableNotFound, "", 0, {}},
      {"a network tag's sub-field is not read", u"Level", true, u"HiHiLmt", Kind::kGet, {}, {}, E_NOTIMPL, "", 4,
       99.5},
      {"nor written", u"Level", true, u"LoLmt", Kind::kPut, {1.0}, {}, E_NOTIMPL, "", 2, 10.25},
      {"while its value is", u"Level", true, u"Value", Kind::kGet, {}, 42.5, S_OK, "42.5", 0, {}},
      // Bits, bytes and words of a tag of whole numbers.
      {"GetBit 32 is refused", u"Word", false, u"GetBit", Kind::kCall, {32}, 255.0, scriptcomp::kErrBitPosition, "", 0,
       {}},
      {"GetBit -1 is refused", u"Word", false, u"GetBit", Kind::kCall, {-1}, {}, scriptcomp::kErrBitPosition, "", 0, {}},
      {"GetBit of a tag of reals is refused", u"Level", false, u"GetBit", Kind::kCall, {0}, {},
       scriptcomp::kErrBitPosition, "", 0, {}},
      {"GetBit 3 of 8", u"Word", false, u"GetBit", Kind::kCall, {3}, 8.0, S_OK, "1", 0, {}},
      {"GetBit 31 of -1", u"Word", false, u"GetBit", Kind::kCall, {31}, -1.0, S_OK, "1", 0, {}},
      {"GetByte 3 of -1", u"Word", false, u"GetByte", Kind::kCall, {3}, -1.0, S_OK, "255", 0, {}},
      {"SetBit 3 with -1 on 0 writes 8", u"Word", false, u"SetBit", Kind::kCall, {3, -1}, 0.0, S_OK, "", 0, 8.0},
      {"SetBit 3 with 2 on 0 writes 16", u"Word", false, u"SetBit", Kind::kCall, {3, 2}, 0.0, S_OK, "", 0, 16.0},
      {"SetBit 0 with 0 clears the bit only", u"Word", false, u"SetBit", Kind::kCall, {0, 0}, 7.0, S_OK, "", 0, 6.0},
      {"SetBit 32 is refused and writes nothing", u"Word", false, u"SetBit", Kind::kCall, {32, 1}, 5.0,
       scriptcomp::kErrBitPosition, "", 0, 5.0},
      {"SetBit of a tag the HMI does not take fails", u"Gone", false, u"SetBit", Kind::kCall, {1, 1}, {}, E_FAIL, "", 0,
       {}},
      {"GetByte 1 of 0x1234", u"Word", false, u"GetByte", Kind::kCall, {1}, 4660.0, S_OK, "18", 0, {}},
      {"GetByte 4 is refused", u"Word", false, u"GetByte", Kind::kCall, {4}, {}, scriptcomp::kErrBitPosition, "", 0, {}},
      {"SetByte 0 with 300 on 0 writes 300", u"Word", false, u"SetByte", Kind::kCall, {0, 300}, 0.0, S_OK, "", 0,
       300.0},
      {"SetByte 1 replaces byte 1", u"Word", false, u"SetByte", Kind::kCall, {1, 0xAB}, 4660.0, S_OK, "", 0, 43828.0},
      {"SetByte with NaN is refused and writes nothing", u"Word", false, u"SetByte", Kind::kCall, {0, kNaN}, 5.0,
       scriptcomp::kErrBitPosition, "", 0, 5.0},
      {"SetByte with 2^40 is refused", u"Word", false, u"SetByte", Kind::kCall, {0, 1099511627776.0}, 5.0,
       scriptcomp::kErrBitPosition, "", 0, 5.0},
      {"GetWord 1 of 0x12345678", u"Word", false, u"GetWord", Kind::kCall, {1}, 305419896.0, S_OK, "4660", 0, {}},
      {"GetWord 2 is refused", u"Word", false, u"GetWord", Kind::kCall, {2}, {}, scriptcomp::kErrBitPosition, "", 0, {}},
      {"SetWord 1 with 1 on 0x5678", u"Word", false, u"SetWord", Kind::kCall, {1, 1}, 22136.0, S_OK, "", 0, 87672.0},
      // The name.
      {"Name is the tag's name", u"Level", false, u"Name", Kind::kGet, {}, {}, S_OK, "Level", 0, {}},
      {"Name is not written", u"Level", false, u"Name", Kind::kPut, {u"Other"}, {}, E_NOTIMPL, "", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The preset goes straight into the tag, past the library. Tag() is null for "Gone", so rows
    // with that name must leave both preset and stored empty.
    if (c.preset) Tag(c.tag)->SetValue(*c.preset);
    // The object lives for one row only. Releasing it at the end of the pass is what lets the
    // library report itself unused after the loop.
    ComPtr<IDispatch> object = Variable(c.tag, c.network);
    ASSERT_TRUE(object);
    VARIANT result;
    EXPECT_EQ(Invoke(object.get(), c.member, c.kind, c.args, &result), c.expected);
    // Checked for failing rows as well: they expect "", so a call that fails must also leave the
    // result empty.
    EXPECT_EQ(Printed(result), c.result);
    VariantClear(&result);
    // Also covers rows that expect an error, where the stored number is the value from before the
    // call.
    if (c.stored) {
      EXPECT_DOUBLE_EQ(Tag(c.tag)->GetValue(c.field), *c.stored);
    }
  }
  // Texts go in whole; a refused write changed nothing.
  ComPtr<IDispatch> label = Variable(u"Label");
  VARIANT none;
  EXPECT_EQ(Invoke(label.get(), u"Value", Kind::kPut, {u"running"}, &none), S_OK);
  EXPECT_EQ(std::u16string(Tag(u"Label")->GetText()), u"running");
  // The last object made by this test has to go before the question below, which would otherwise
  // be answered with no.
  label.reset();
  EXPECT_TRUE(LibraryUnused());
}

// Elements are told apart by their Name: a lookup counts as right only when the object found
// reports the name of the tag stored under that key.
TEST_F(PallactTest, ContainersAndArraysFindTheirElements) {
  ComPtr<IDispatch> level = Variable(u"Level");
  ComPtr<IDispatch> pump = Variable(u"Pump");
  ComPtr<IDispatch> word = Variable(u"Word");
  auto container = MakeObject<scriptcomp::IZXF_VariableContainer>(scriptcomp::CLSID_VariableContainer);
  auto array = MakeObject<scriptcomp::IZXF_VariableArray>(scriptcomp::CLSID_VariableArray);
  ASSERT_TRUE(container && array);
  // The member pointer lets one helper serve AddElement and AddIndex. The key text can be freed
  // right after the call, because the containers store a converted copy of it.
  auto add = [](auto* to, auto method, const char16_t* key, IDispatch* element) {
    BSTR text = allocBstr(key);
    const HRESULT hr = (to->*method)(text, element);
    SysFreeString(text);
    return hr;
  };
  using C = scriptcomp::IZXF_VariableContainer;
  using A = scriptcomp::IZXF_VariableArray;
  EXPECT_EQ(add(container.get(), &C::AddElement, u"Level", level.get()), S_OK);
  // The object of Word goes in under the name Pump first, so that a replacement that failed to
  // happen would show up as the name "Word" in the lookup of Pump.
  EXPECT_EQ(add(container.get(), &C::AddElement, u"Pump", word.get()), S_OK);
  EXPECT_EQ(add(container.get(), &C::AddElement, u"PUMP", pump.get()), S_OK);  // replaces "Pump"
  EXPECT_EQ(add(container.get(), &C::AddElement, u"Empty", nullptr), E_FAIL);
  EXPECT_EQ(add(array.get(), &A::AddIndex, u"1", level.get()), S_OK);
  // The leading zero and the blank vanish when the parts are read as numbers, so Index with 1 and
  // 2 has to find this entry.
  EXPECT_EQ(add(array.get(), &A::AddIndex, u"01, 2", pump.get()), S_OK);
  EXPECT_EQ(add(array.get(), &A::AddIndex, u"7", word.get()), S_OK);
  // Index 0 is filled on purpose: the case of -0.5 would prove nothing if element 0 did not exist,
  // since a wrong cut to 0 would then fail as well.
  EXPECT_EQ(add(array.get(), &A::AddIndex, u"0", level.get()), S_OK);
  EXPECT_EQ(add(array.get(), &A::AddIndex, u"x1", word.get()), E_FAIL);
  EXPECT_EQ(add(array.get(), &A::AddIndex, u"", word.get()), E_FAIL);
  EXPECT_EQ(add(array.get(), &A::AddIndex, u"2", nullptr), E_FAIL);
  // These are further references to the same two objects, so both sets of pointers have to be
  // reset before the containers end.
  ComPtr<IDispatch> byName = container.as<IDispatch>();
  ComPtr<IDispatch> byIndex = array.as<IDispatch>();
  ASSERT_TRUE(byName && byIndex);

  struct Case {
    const char* what;
    // Borrowed from byName or byIndex, which stay alive until the loop over the cases is done.
    IDispatch* in;
    std::u16string member;
    std::vector<Arg> args;
    HRESULT expected;
    std::string name;  // the found element's Name
  };
  // The two large reals are chosen to hit stored keys if they were cut to 32 bits: 4294967297
  // would wrap to 1, which finds Level, and 4294967298 to 2, which as the second index finds Pump.
  // Both must find nothing.
  const Case cases[] = {
      {"Element level finds Level", byName.get(), u"Element", {u"level"}, S_OK, "Level"},
      {"a name stored twice keeps the last", byName.get(), u"Element", {u"Pump"}, S_OK, "Pump"},
      {"a name not there", byName.get(), u"Element", {u"Lvl"}, scriptcomp::kErrNoElement, ""},
      {"Index 1", byIndex.get(), u"Index", {1}, S_OK, "Level"},
      {"Index 1.9 is cut toward zero", byIndex.get(), u"Index", {1.9}, S_OK, "Level"},
      {"Index True is 1", byIndex.get(), u"Index", {true}, S_OK, "Level"},
      {"Index 1, 2 meets AddIndex 01, 2", byIndex.get(), u"Index", {1, 2}, S_OK, "Pump"},
      {"Index 1.5, 2.5", byIndex.get(), u"Index", {1.5, 2.5}, S_OK, "Pump"},
      {"Index 7.999", byIndex.get(), u"Index", {7.999}, S_OK, "Word"},
      {"an index not there", byIndex.get(), u"Index", {2}, scriptcomp::kErrNoIndex, ""},
      {"a text is no index", byIndex.get(), u"Index", {u"1"}, scriptcomp::kErrNoIndex, ""},
      {"NaN finds nothing", byIndex.get(), u"Index", {kNaN}, scriptcomp::kErrNoIndex, ""},
      {"Index 0.5 is 0", byIndex.get(), u"Index", {0.5}, S_OK, "Level"},
      {"a negative real finds nothing (not 0)", byIndex.get(), u"Index", {-0.5}, scriptcomp::kErrNoIndex, ""},
      {"a real past 32 bits finds nothing", byIndex.get(), u"Index", {4294967297.0}, scriptcomp::kErrNoIndex, ""},
      {"nor as the second index", byIndex.get(), u"Index", {1, 4294967298.0}, scriptcomp::kErrNoIndex, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VARIANT found;
    ASSERT_EQ(Invoke(c.in, c.member, Kind::kCall, c.args, &found), c.expected);
    // A failed lookup has no element whose Name could be asked.
    if (c.expected != S_OK) continue;
    ASSERT_EQ(found.vt, VT_DISPATCH);
    VARIANT name;
    EXPECT_EQ(Invoke(found.pdispVal, u"Name", Kind::kGet, {}, &name), S_OK);
    EXPECT_EQ(Printed(name), c.name);
    VariantClear(&name);
    // Releases the reference that the lookup added. Left out, it would keep the element alive and
    // the last check of this test would fail.
    VariantClear(&found);
  }

  // The containers hold the last references: dropping them ends every object of the library.
  level.reset();
  pump.reset();
  word.reset();
  // The test's own references are gone here, so this shows that the containers keep their elements
  // alive.
  EXPECT_FALSE(LibraryUnused());
  container.reset();
  array.reset();
  byName.reset();
  byIndex.reset();
  EXPECT_TRUE(LibraryUnused());
}

// Boiler, Setpoint and Pump become global names of the script. It runs on a second thread while
// this one handles messages, so each tag access crosses from the script's thread to the window's.
TEST_F(PallactTest, AVBScriptTextOnAThreadOfItsOwnReadsAndWritesThroughTheObjects) {
  auto boiler = MakeObject<scriptcomp::IZXF_VariableContainer>(scriptcomp::CLSID_VariableContainer);
  auto setpoint = MakeObject<scriptcomp::IZXF_VariableArray>(scriptcomp::CLSID_VariableArray);
  ASSERT_TRUE(boiler && setpoint);
  BSTR text = allocBstr(u"LEVEL");
  // The temporary object loses its own pointer at the end of the statement; the reference kept by
  // the container is what keeps it alive for the script.
  EXPECT_EQ(boiler->AddElement(text, Variable(u"Level").get()), S_OK);
  SysFreeString(text);
  text = allocBstr(u"3");
  EXPECT_EQ(setpoint->AddIndex(text, Variable(u"Word").get()), S_OK);
  SysFreeString(text);
  {
    // The site and the engine hold references to the tag objects. This block ends them before the
    // test asks whether the library is unused.
    ComPtr<vbtest::Site> site = ComPtr<vbtest::Site>::adopt(new vbtest::Site);
    site->items[u"Boiler"] = boiler.as<IUnknown>();
    site->items[u"Setpoint"] = setpoint.as<IUnknown>();
    site->items[u"Pump"] = Variable(u"Pump").as<IUnknown>();
    auto engine = ComPtr<platform::activescript::ScriptEngine>::adopt(platform::vbscript::makeEngine());
    // The site is set before the named items are added and the engine connected, so the names can
    // be resolved when the script text is run.
    ASSERT_EQ(engine->SetScriptSite(site.get()), S_OK);
    site->addItemsTo(engine.get());
    ASSERT_EQ(engine->SetScriptState(SCRIPTSTATE_CONNECTED), S_OK);
    // Index(3) and Index(3.9) reach the same element, Word: it is set to 7, bit 3 adds 8, and
    // GetByte(0) then reads 15. The last two calls fail on purpose under On Error Resume Next, and
    // Err.Clear between them makes sure the second number printed is its own.
    const char16_t* script =
        u"Out.Print Boiler.Element(\"level\").Value\n"
        u"Out.Print Boiler.Element(\"Level\").HiHiLmt\n"
        u"Setpoint.Index(3).Value = 7\n"
        u"Setpoint.Index(3.9).SetBit 3, -1\n"
        u"Out.Print Setpoint.Index(3).GetByte(0)\n"
        u"If Pump.Value Then Out.Print \"on\"\n"
        u"On Error Resume Next\n"
        u"x = Pump.GetBit(32)\n"
        u"Out.Print Hex(Err.Number)\n"
        u"Err.Clear\n"
        u"x = Boiler.Element(\"Steam\")\n"
        u"Out.Print Hex(Err.Number)\n";
    // As the HMI runs its host scripts: on a thread of their own, while the main window's thread handles
    // the requests the objects send it.
    std::atomic<bool> done{false};
    // A plain variable suffices: the runner writes it, and this thread reads it only after the
    // join.
    HRESULT parsed = E_FAIL;
    std::thread runner([&] {
      parsed = engine->ParseScriptText(script, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr);
      done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Requests sent from the other thread are answered only while this thread handles messages;
    // without the loop the script would wait at its first tag access. The deadline bounds the
    // pumping to 30 seconds.
    while (!done && std::chrono::steady_clock::now() < deadline) {
      platform::Message message;
      while (platform::peekMessage(&message)) platform::dispatchMessage(message);
      // Gives up the processor between rounds, so that waiting for the script does not become a
      // busy loop.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // After the join the result and the printed lines are complete and can be read without a lock.
    runner.join();
    EXPECT_EQ(parsed, S_OK);
    std::string printed;
    for (const std::string& line : site->out->lines) printed += line + "\n";
    // The two hexadecimal lines are the codes of the refused GetBit(32) and of the element that is
    // not in the container, as the script sees them in Err.Number.
    EXPECT_EQ(printed, "42.5\n95.75\n15\non\n80047008\n80047005\n");
    engine->Close();
  }
  // Read from the database and not through the objects, which confirms that the script's writes
  // arrived: 7 with bit 3 set is 15.
  EXPECT_DOUBLE_EQ(Tag(u"Word")->GetValue(), 15.0);
  boiler.reset();
  setpoint.reset();
  EXPECT_TRUE(LibraryUnused());
}

// ---- The interface's table --------------------------------------------------------------------------

// The sub-field properties: name, DISPID, the HMI's sub-field code.
struct Property {
  const char16_t* name;
  DISPID dispid;
  int32_t code;
};
// Written out separately from the macro list in pallact.h, so that a change there fails here
// instead of being carried along. Mind the rows where the two numbers differ: HiHiLmt has DISPID
// 45 and code 4, AlmAckDP 44 and 38.
const Property kProperties[] = {
    {u"LoLoLmt", 2, 1},    {u"LoLmt", 3, 2},       {u"HiLmt", 4, 3},       {u"MinLmtPct", 5, 5},
    {u"MajLmtPct", 6, 6},  {u"TargetPct", 7, 7},   {u"MinLmt", 8, 8},      {u"MajLmt", 9, 9},
    {u"Target", 10, 10},   {u"RoCLmt", 11, 11},    {u"LogBand", 12, 12},   {u"LoLo", 13, 13},
    {u"LoLoEnbl", 14, 14}, {u"Lo", 15, 15},        {u"LoEnbl", 16, 16},    {u"Hi", 17, 17},
    {u"HiEnbl", 18, 18},   {u"HiHi", 19, 19},      {u"HiHiEnbl", 20, 20},  {u"MinPct", 21, 21},
    {u"MinEnblPct", 22, 22}, {u"MajPct", 23, 23},  {u"MajEnblPct", 24, 24}, {u"Min", 25, 25},
    {u"MinEnbl", 26, 26},  {u"Maj", 27, 27},       {u"MajEnbl", 28, 28},   {u"RoC", 29, 29},
    {u"RoCEnbl", 30, 30},  {u"LogEnbl", 31, 31},   {u"Flags", 32, 32},     {u"AlmVal", 33, 33},
    {u"AlmValDP", 34, 34}, {u"AlmValDV", 35, 35},  {u"AlmValRC", 36, 36},  {u"AlmAck", 37, 37},
    {u"AlmAckDV", 38, 39}, {u"AlmAckRC", 39, 40},  {u"AlmBand", 40, 41},   {u"LowLimit", 41, 43},
    {u"HighLimit", 42, 44}, {u"Status", 43, 42},   {u"AlmAckDP", 44, 38},  {u"HiHiLmt", 45, 4},
    {u"RangeError", 60, 45},
};

// A window that answers every tag read with the sub-field code plus a half, takes every write, and keeps
// the code and the type of each record it was sent.
struct RecordingWindow {
  struct Sent {
    uint32_t message;
    int32_t code;
    int32_t type;
  };
  // The window procedure is a static function without a context argument, so the test hands it the
  // list through this pointer. While it is null, requests go to the default procedure.
  static inline std::vector<Sent>* sent = nullptr;
  static platform::LResult Proc(platform::WindowId window, uint32_t message, platform::WParam wParam,
                                platform::LParam lParam) {
    // Everything but a tag request with a record goes to the default handling, including the
    // messages that come with making and destroying the window.
    if ((message != WMR_READTAGS && message != WMR_WRITETAGS) || lParam == 0 || sent == nullptr)
      return platform::defWindowProc(window, message, wParam, lParam);
    // The message carries the record's address, so what is written here is what the sending object
    // reads when the call returns.
    auto* record = reinterpret_cast<TagRequestRecord*>(lParam);
    sent->push_back({message, record->fieldCode, record->type});
    // Makes the answer depend on the code asked for: HiHiLmt must read 4.5. A property that asked
    // for the wrong sub-field would thus show it in its value.
    if (message == WMR_READTAGS) record->value.analog = record->fieldCode + 0.5;
    // Set for writes as well as reads, so that the object takes both requests as successful.
    record->found = 1;
    return 0;
  }
};

// Goes from the registry to the type library and then to live requests, comparing each with
// expectations written out here. It does not use the fixture, so it registers the library and
// hands over the window calls itself.
TEST(PallactTable, NamesDispidsAndCodesInTheTypeLibraryAndTheRequests) {
  ASSERT_EQ(RegisterPallact(), "");
  // The classes' keys: description and threading model, and the classes under their ProgIDs.
  for (auto [clsid, description] : {std::pair{scriptcomp::CLSID_Variable, u"Variable Class"},
                                    std::pair{scriptcomp::CLSID_VariableContainer, u"VariableContainer Class"},
                                    std::pair{scriptcomp::CLSID_VariableArray, u"VariableArray Class"}}) {
    // The registry lists a class under its id in text form, with the description as the key's
    // unnamed value.
    const std::u16string key = u"CLSID\\" + guidText(clsid);
    platform::RegKey klass, server;
    ASSERT_EQ(klass.open(platform::RegKey(platform::RegRoot::ClassesRoot), key, platform::RegAccess::Read), 0u);
    ASSERT_EQ(server.open(klass, u"InprocServer32", platform::RegAccess::Read), 0u);
    std::u16string text, model;
    EXPECT_EQ(klass.getString(u"", &text), 0u);
    EXPECT_EQ(server.getString(u"ThreadingModel", &model), 0u);
    EXPECT_EQ(platform::toUtf8(text), platform::toUtf8(description));
    EXPECT_EQ(platform::toUtf8(model), "Both");
  }
  for (auto [progId, clsid] : {std::pair{u"Pallact.Variable.1", scriptcomp::CLSID_Variable},
                               std::pair{u"Pallact.Variable", scriptcomp::CLSID_Variable},
                               std::pair{u"Pallact.VariableContainer.1", scriptcomp::CLSID_VariableContainer},
                               std::pair{u"Pallact.VariableArray", scriptcomp::CLSID_VariableArray}}) {
    // Starts as a null id, so a failed lookup cannot pass the comparison with an id left by the
    // pass before.
    CLSID found{};
    EXPECT_EQ(CLSIDFromProgID(progId, &found), S_OK) << platform::toUtf8(progId);
    EXPECT_TRUE(found == clsid) << platform::toUtf8(progId);
  }
  ComPtr<ITypeLib> lib;
  ASSERT_EQ(LoadRegTypeLib(scriptcomp::LIBID_PALLACTLib, 1, 0, 0, lib.put()), S_OK);
  BSTR name = nullptr;
  BSTR help = nullptr;
  // The index -1 asks for the library's own name and help text, not those of one of its types.
  // Both strings belong to the caller.
  ASSERT_EQ(lib->GetDocumentation(-1, &name, &help, nullptr, nullptr), S_OK);
  EXPECT_EQ(platform::toUtf8(bstrView(name)), "PALLACTLib");
  EXPECT_EQ(platform::toUtf8(bstrView(help)), "Pallact 1.0 Type Library");
  SysFreeString(name);
  SysFreeString(help);
  // The help text for the tag class is "Pallact Class" here, while its registry key says "Variable
  // Class"; the two come from different places and must not be made equal.
  for (auto [clsid, text] : {std::pair{scriptcomp::CLSID_Variable, u"Pallact Class"},
                             std::pair{scriptcomp::CLSID_VariableArray, u"VariableArray Class"}}) {
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(clsid, info.put()), S_OK);
    // MEMBERID_NIL asks for the text of the type itself instead of one of its members.
    ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, nullptr, &help, nullptr, nullptr), S_OK);
    EXPECT_EQ(platform::toUtf8(bstrView(help)), platform::toUtf8(text));
    SysFreeString(help);
  }
  ComPtr<ITypeInfo> dual;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(scriptcomp::IID_IZXF_DualPallact, dual.put()), S_OK);

  // Each property: its DISPID and help text in the type library, and its code in a read and a write
  // through a tag object (data type 1) on the recording window.
  static const bool windowClass = [] {
    // The surrounding static runs this once per process, so the class name is not registered a
    // second time when the test is repeated.
    platform::WindowClass c;
    c.name = u"PallactRecordingWindow";
    c.proc = &RecordingWindow::Proc;
    return platform::registerClass(c);
  }();
  ASSERT_TRUE(windowClass);
  platform::CreateParams p;
  p.className = u"PallactRecordingWindow";
  p.style = platform::kStylePopup;
  p.width = 100;
  p.height = 100;
  const platform::WindowId window = platform::createWindow(p);
  ASSERT_TRUE(platform::isWindow(window));
  // The object sends its requests through these window calls, so they are handed over before the
  // first access. The module is held in a local until the test ends.
  platform::Module library = scriptlib::HandHostWindowCallsToClass(scriptcomp::CLSID_Variable);
  ASSERT_TRUE(library);
  std::vector<RecordingWindow::Sent> sent;
  RecordingWindow::sent = &sent;
  // The object must not be a network tag, since its sub-field properties would return E_NOTIMPL
  // and send nothing. The window given here is the one its requests go to.
  ComPtr<IDispatch> object = MakeVariable(u"Tank", 3, kRequestAnalog, false, false, window);
  ASSERT_TRUE(object);
  for (const Property& property : kProperties) {
    const std::string what = platform::toUtf8(property.name);
    SCOPED_TRACE(what);
    const char16_t* names[] = {property.name};
    // Reset for each property, so an id that was not written cannot be mistaken for the previous
    // one.
    MEMBERID id = MEMBERID_NIL;
    EXPECT_EQ(dual->GetIDsOfNames(names, 1, &id), S_OK);
    EXPECT_EQ(id, property.dispid);
    ASSERT_EQ(dual->GetDocumentation(id, nullptr, &help, nullptr, nullptr), S_OK);
    EXPECT_EQ(platform::toUtf8(bstrView(help)), "property " + what);
    SysFreeString(help);
    // Empties the record for each property, so that exactly one read and one write are expected
    // below.
    sent.clear();
    VARIANT value;
    EXPECT_EQ(Invoke(object.get(), property.name, Kind::kGet, {}, &value), S_OK);
    // The expected text is made from the code in the table: Status, with DISPID 43 and code 42,
    // must print 42.5.
    EXPECT_EQ(Printed(value), platform::toUtf8(platform::toText(property.code + 0.5)));
    EXPECT_EQ(Invoke(object.get(), property.name, Kind::kPut, {2.0}, nullptr), S_OK);
    // Stops the test when a request is missing, because the next lines index both entries.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].message, WMR_READTAGS);
    EXPECT_EQ(sent[0].code, property.code);
    EXPECT_EQ(sent[1].message, WMR_WRITETAGS);
    EXPECT_EQ(sent[1].code, property.code);
    EXPECT_EQ(sent[1].type, kRequestAnalog);
  }
  // The methods and Name keep their DISPIDs.
  for (auto [method, dispid] : {std::pair{u"Value", 1}, std::pair{u"GetBit", 46}, std::pair{u"SetBit", 47},
                                std::pair{u"GetByte", 48}, std::pair{u"SetByte", 49}, std::pair{u"GetWord", 50},
                                std::pair{u"SetWord", 51}, std::pair{u"Name", 52}}) {
    const char16_t* names[] = {method};
    MEMBERID id = MEMBERID_NIL;
    EXPECT_EQ(dual->GetIDsOfNames(names, 1, &id), S_OK);
    EXPECT_EQ(id, dispid) << platform::toUtf8(method);
  }
  // The list is a local of this test, so the static pointer must not outlive it. Clearing it also
  // keeps the window's last messages out of the list.
  RecordingWindow::sent = nullptr;
  // The object goes before the window that it sends its requests to.
  object.reset();
  platform::destroyWindow(window);
}

}  // namespace pallact_test
