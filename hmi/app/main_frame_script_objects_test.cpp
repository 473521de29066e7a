// The host scripts' object model: which tags become objects and the tree they are put in, the function
// managers, the named items of both clients and the references, over recording stand-ins of the four
// classes registered in the test's own process.
#include "hmi/app/main_frame_script_objects.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hmi/base/services/script_services.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/com/bstr.h"
#include "platform/com/classes.h"
#include "platform/text/utf.h"
#include "scripts/interfaces/script_components.h"

namespace script_objects_test {

using namespace platform::com;

// Comes back as the last argument of the recorded Initialize calls, which shows that the model
// passes its window on to managers and variables unchanged.
constexpr uint32_t kWindow = 77;

// Every call the stand-ins and the clients were given, in order.
std::vector<std::string> g_calls;

std::string Utf8(std::u16string_view text) { return platform::toUtf8(text); }

// A stand-in's name in the record ("C1": the first container made).
class Labelled {
 public:
  virtual ~Labelled() = default;
  std::string label;
  // Set by the constructors of the container, array and variable. It stays null for a function
  // manager, which goes to a client and never to a parent.
  void* dual = nullptr;  // the dual interface a parent must be handed
};

// What the record shows of a child handed to a parent: its label, marked when it was not its dual.
std::string ChildText(IUnknown* child) {
  auto* labelled = dynamic_cast<Labelled*>(child);
  if (labelled == nullptr) return "?";
  return labelled->label + (static_cast<void*>(child) == labelled->dual ? "" : "(not dual)");
}

// No check of the dual here: a top-level object goes to the clients through the IUnknown pointer
// the model holds, not through its dual interface.
std::string ObjectText(IUnknown* object) {
  auto* labelled = dynamic_cast<Labelled*>(object);
  return labelled != nullptr ? labelled->label : "?";
}

// The interface id is the template argument, so the three duals are distinct types that answer to
// their own ids. The model only queries for a dual and passes it on, so its IDispatch methods can
// all refuse.
template <const IID& Id>
class IFakeDual : public IDispatch {
 public:
  static constexpr const IID& kIid = Id;
  using Base = IDispatch;
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, const char16_t* const*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

 protected:
  ~IFakeDual() = default;
};

using ContainerDual = IFakeDual<scriptcomp::IID_IZXF_DualVariableContainer>;
using ArrayDual = IFakeDual<scriptcomp::IID_IZXF_DualVariableArray>;
using VariableDual = IFakeDual<scriptcomp::IID_IZXF_DualPallact>;

// Plays the container's part in ownership as well as in the record: it keeps its elements alive,
// as the model drops its own references to them once the tree is built.
class FakeContainer final : public ComObject<FakeContainer, scriptcomp::IZXF_VariableContainer, ContainerDual>,
                            public Labelled {
 public:
  FakeContainer() { dual = static_cast<ContainerDual*>(this); }
  HRESULT AddElement(BSTR name, IDispatch* element) override {
    g_calls.push_back(label + ".AddElement(" + Utf8(bstrView(name)) + "," + ChildText(element) + ")");
    // Takes a reference of its own. Without it a variable would be gone as soon as AddTagObject
    // returns, and the counts of live objects would come out too low.
    children_.emplace_back(element);
    return S_OK;
  }

 private:
  std::vector<ComPtr<IDispatch>> children_;
};

// The counterpart for arrays. The index arrives as the text between the brackets, so SETPOINT[3]
// is recorded as A1.AddIndex(3,V1).
class FakeArray final : public ComObject<FakeArray, scriptcomp::IZXF_VariableArray, ArrayDual>, public Labelled {
 public:
  FakeArray() { dual = static_cast<ArrayDual*>(this); }
  HRESULT AddIndex(BSTR index, IDispatch* element) override {
    g_calls.push_back(label + ".AddIndex(" + Utf8(bstrView(index)) + "," + ChildText(element) + ")");
    children_.emplace_back(element);
    return S_OK;
  }

 private:
  std::vector<ComPtr<IDispatch>> children_;
};

class FakeVariable final : public ComObject<FakeVariable, scriptcomp::IZXF_Pallact, VariableDual>, public Labelled {
 public:
  FakeVariable() { dual = static_cast<VariableDual*>(this); }
  // The record keeps the order of the parameters: name, tag id, data type, remote, whole number,
  // window. A remote integer analog tag with id 0 thus ends in ",0,1,1,1,77)".
  HRESULT Initialize(BSTR name, uint32_t index, uint32_t type, int32_t network, int32_t whole,
                     uint32_t window) override {
    // The model initialises a variable before it attaches it, so this entry comes before the
    // AddElement, AddIndex or client entry of the same variable.
    g_calls.push_back(label + ".Initialize(" + Utf8(bstrView(name)) + "," + std::to_string(index) + "," +
                      std::to_string(type) + "," + std::to_string(network) + "," + std::to_string(whole) + "," +
                      std::to_string(window) + ")");
    return S_OK;
  }
};

class FakeFunctionMgr final : public ComObject<FakeFunctionMgr, scriptcomp::IZXF_VantorFunctionMgr>,
                              public Labelled {
 public:
  HRESULT Initialize(uint32_t window) override {
    g_calls.push_back(label + ".Initialize(" + std::to_string(window) + ")");
    // The call is recorded before it fails, so a failing manager leaves its Initialize in the
    // record but no client entry after it.
    return fail ? E_FAIL : S_OK;
  }
  bool fail = false;
};

// Makes stand-ins labelled with `prefix` and their number; the `failAt`-th creation (1 first) fails, and
// a function manager fails its Initialize when it is the `failInitializeAt`-th.
template <class T>
class FakeFactory final : public ComObject<FakeFactory<T>, IClassFactory> {
 public:
  explicit FakeFactory(std::string prefix) : prefix_(std::move(prefix)) {}
  HRESULT CreateInstance(IUnknown*, REFIID iid, void** object) override {
    // Counts attempts, not successes: a creation that fails uses up its number, and the next
    // object is labelled with the one after it.
    ++made_;
    // The count is at least 1 here, so the default of 0 never matches and nothing fails.
    if (made_ == failAt) {
      *object = nullptr;
      return E_OUTOFMEMORY;
    }
    // Adopts the reference the new object starts with. QueryInterface adds the caller's, and this
    // one is released on return, which also destroys the object if the interface was refused.
    ComPtr<T> made = ComPtr<T>::adopt(new T);
    made->label = prefix_ + std::to_string(made_);
    if constexpr (std::is_same_v<T, FakeFunctionMgr>) made->fail = made_ == failInitializeAt;
    return made->QueryInterface(iid, object);
  }
  HRESULT LockServer(int) override { return S_OK; }
  // Labels from 1 again, nothing failing.
  void Reset() {
    // The factories live through all cases of a test, so without this the second case would start
    // at C2 or V3 instead of C1 and V1, and a failure set for one case would carry over.
    made_ = failAt = failInitializeAt = 0;
  }
  int failAt = 0;
  int failInitializeAt = 0;

 private:
  std::string prefix_;
  int made_ = 0;
};

struct TagSpec {
  std::u16string name;
  // Any value other than 0 marks the tag as a script object.
  int32_t scriptWord = 0;
  int32_t type = hmi::kTagTypeAnalog;
  int32_t kind = hmi::kTagKindMemory;
  bool integer = false;
};

// The id that the model passes to a variable is the tag's position in the database, not in
// `specs`; the two agree only when the specs are given in name order.
std::unique_ptr<hmi::CTagDatabase> MakeTags(const std::vector<TagSpec>& specs) {
  auto db = std::make_unique<hmi::CTagDatabase>();
  for (const TagSpec& s : specs) {
    auto tag = std::make_unique<hmi::CTag>(std::u16string_view(s.name));
    tag->SetScriptObject(s.scriptWord != 0);
    tag->SetDataType(s.type);
    tag->SetKind(s.kind);
    tag->SetInteger(s.integer);
    db->InsertTag(std::move(tag));
  }
  db->BindGroups(nullptr);
  return db;
}

class ScriptObjectModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    Register(scriptcomp::CLSID_FunctionMgr, functionMgrs_.get());
    Register(scriptcomp::CLSID_VariableContainer, containers_.get());
    Register(scriptcomp::CLSID_VariableArray, arrays_.get());
    Register(scriptcomp::CLSID_Variable, variables_.get());
    // Taken after the registrations, so the factories are part of the baseline and a case has to
    // come back to exactly this number.
    withFactories_ = liveObjectCount();
  }
  // Every object of a case is gone once the clients and the lists let go; the next case counts from 1.
  void EndCase() {
    // Clients and lists both hold the top-level objects, so both must let go before the count
    // below; the children go with their parents.
    clients_.clear();
    hmi::FreeScriptObjectLists();
    EXPECT_EQ(liveObjectCount(), withFactories_);
    functionMgrs_->Reset();
    containers_->Reset();
    arrays_->Reset();
    variables_->Reset();
    g_calls.clear();
  }
  void TearDown() override {
    clients_.clear();
    // The lists are static and outlive the fixture. A test that did not free them would leave its
    // objects to the next one.
    hmi::FreeScriptObjectLists();
    // The registrations are revoked before the factories are released, as a registered class
    // object is held by the registration too and would still be counted below.
    for (uint32_t cookie : cookies_) EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    functionMgrs_.reset();
    containers_.reset();
    arrays_.reset();
    variables_.reset();
    EXPECT_EQ(liveObjectCount(), objectsBefore_);
    // The names and indexes handed to the components are strings allocated for one call; this
    // shows that all of them were freed.
    EXPECT_EQ(liveBstrCount(), bstrsBefore_);
  }
  void Register(const CLSID& clsid, IUnknown* factory) {
    uint32_t cookie = 0;
    // Registered for the same in-process context that the model asks for, so its CoCreateInstance
    // calls reach these factories. One registration serves any number of creations.
    ASSERT_EQ(CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    cookies_.push_back(cookie);
  }
  // Two clients that record what they are handed and keep a reference each.
  std::vector<hmi::NamedItemSink> Sinks() {
    std::vector<hmi::NamedItemSink> sinks;
    for (size_t i = 0; i < 2; ++i) {
      // The sink captures the fixture, so it must not outlive the test; the client's number is
      // captured by value because the loop variable is gone by the time of the call.
      sinks.emplace_back([this, i](std::u16string_view name, IUnknown* object) {
        g_calls.push_back("client" + std::to_string(i) + ":" + Utf8(name) + "=" + ObjectText(object));
        // The client's own reference, which a sink has to take if it wants to keep the object
        // after the call.
        clients_.emplace_back(object);
      });
    }
    return sinks;
  }

  // Members are initialised in the order of their declaration: the two counts must stay above the
  // factories, or the factories would be counted as having been there before.
  int64_t objectsBefore_ = liveObjectCount();
  int64_t bstrsBefore_ = liveBstrCount();
  ComPtr<FakeFactory<FakeFunctionMgr>> functionMgrs_ =
      ComPtr<FakeFactory<FakeFunctionMgr>>::adopt(new FakeFactory<FakeFunctionMgr>("F"));
  ComPtr<FakeFactory<FakeContainer>> containers_ =
      ComPtr<FakeFactory<FakeContainer>>::adopt(new FakeFactory<FakeContainer>("C"));
  ComPtr<FakeFactory<FakeArray>> arrays_ = ComPtr<FakeFactory<FakeArray>>::adopt(new FakeFactory<FakeArray>("A"));
  ComPtr<FakeFactory<FakeVariable>> variables_ =
      ComPtr<FakeFactory<FakeVariable>>::adopt(new FakeFactory<FakeVariable>("V"));
  int64_t withFactories_ = 0;
  std::vector<uint32_t> cookies_;
  // The references of both clients together, so a top-level tag object appears here twice.
  std::vector<ComPtr<IUnknown>> clients_;
};

// The expected calls are compared as a whole, so a case fixes their order and also that nothing
// else was called.
struct TreeCase {
  const char* what;
  std::vector<TagSpec> tags;  // in name order (the database sorts them)
  std::vector<std::string> calls;
};

TEST_F(ScriptObjectModelTest, TagsBecomeTheTreeOfObjects) {
  // The ids in the calls count skipped and failed tags as well: GOOD has id 2 after two BAD tags
  // without an object. K[1] fails when its array is looked up, before a variable is made, so the
  // record has no V2.
  const std::vector<TreeCase> cases = {
      {"A.X with its script word makes A known, so A.Y joins it",
       {{u"A.X", 1}, {u"A.Y", 0}},
       {"client0:A=C1", "client1:A=C1", "V1.Initialize(A.X,0,1,0,0,77)", "C1.AddElement(X,V1)",
        "V2.Initialize(A.Y,1,1,0,0,77)", "C1.AddElement(Y,V2)"}},
      {"the script word on the later tag only: the earlier one is reached while A is unknown",
       {{u"A.X", 0}, {u"A.Y", 1}},
       {"client0:A=C1", "client1:A=C1", "V1.Initialize(A.Y,1,1,0,0,77)", "C1.AddElement(Y,V1)"}},
      {"a system tag is the named item of its name without '#', its variable keeps the full name",
       {{u"#UserName", 0, hmi::kTagTypeText}},
       {"V1.Initialize(#UserName,0,2,0,0,77)", "client0:UserName=V1", "client1:UserName=V1"}},
      {"'$' goes from the object path too, and a dotted one makes a container",
       {{u"$Sys.Time", 0, hmi::kTagTypeText}},
       {"client0:Sys=C1", "client1:Sys=C1", "V1.Initialize($Sys.Time,0,2,0,0,77)", "C1.AddElement(Time,V1)"}},
      {"an indexed tag is an array with its index",
       {{u"SETPOINT[3]", 1}},
       {"client0:SETPOINT=A1", "client1:SETPOINT=A1", "V1.Initialize(SETPOINT[3],0,1,0,0,77)",
        "A1.AddIndex(3,V1)"}},
      {"an index without its ']' gets no object; the next tag goes on",
       {{u"BAD[3", 1}, {u"BAD[4.X", 1}, {u"GOOD", 1, hmi::kTagTypeDigital}},
       {"V1.Initialize(GOOD,2,0,0,0,77)", "client0:GOOD=V1", "client1:GOOD=V1"}},
      {"an indexed middle part: the array's element is a container of the full path, found again",
       {{u"TANK[2].LEVEL", 1}, {u"TANK[2].TEMP", 0}, {u"TANK[3].LEVEL", 0}},
       {"client0:TANK=A1", "client1:TANK=A1", "A1.AddIndex(2,C1)", "V1.Initialize(TANK[2].LEVEL,0,1,0,0,77)",
        "C1.AddElement(LEVEL,V1)", "V2.Initialize(TANK[2].TEMP,1,1,0,0,77)", "C1.AddElement(TEMP,V2)",
        "A1.AddIndex(3,C2)", "V3.Initialize(TANK[3].LEVEL,2,1,0,0,77)", "C2.AddElement(LEVEL,V3)"}},
      {"deeper containers hang from their parents, a tag of another panel is one by its kind",
       {{u"NODE1.Pump.Speed", 0, hmi::kTagTypeAnalog, hmi::kTagKindRemote, true}},
       {"client0:NODE1=C1", "client1:NODE1=C1", "C1.AddElement(Pump,C2)",
        "V1.Initialize(NODE1.Pump.Speed,0,1,1,1,77)", "C2.AddElement(Speed,V1)"}},
      {"a tag without a reason gets nothing",
       {{u"PLAIN", 0}, {u"PLAIN.X", 0}},
       {}},
      {"a path that is a container already cannot be an array as well",
       {{u"K.X", 1}, {u"K[1]", 1}},
       {"client0:K=C1", "client1:K=C1", "V1.Initialize(K.X,0,1,0,0,77)", "C1.AddElement(X,V1)"}},
  };
  for (const TreeCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<hmi::CTagDatabase> tags = MakeTags(c.tags);
    {
      // The model lives in a block of its own, so that it is gone before EndCase counts the live
      // objects.
      hmi::ScriptObjectModel model(Sinks(), kWindow);
      model.BuildTagObjects(*tags);
    }
    EXPECT_EQ(g_calls, c.calls);
    EndCase();
  }
}

// The two numbers count from 1; 0 stands for no failure.
struct ManagerCase {
  const char* what;
  int failCreateAt;
  int failInitializeAt;
  std::vector<std::string> calls;
};

TEST_F(ScriptObjectModelTest, FunctionManagersThenTheTagsForBothClients) {
  const std::vector<ManagerCase> cases = {
      {"each client its own manager, initialised with the window",
       0,
       0,
       {"F1.Initialize(77)", "client0:Vantor=F1", "F2.Initialize(77)", "client1:Vantor=F2", "client0:BOILER=C1",
        "client1:BOILER=C1", "V1.Initialize(BOILER.LEVEL,0,1,0,0,77)", "C1.AddElement(LEVEL,V1)"}},
      {"no manager can be made: no client gets one, the tags are still built",
       1,
       0,
       {"client0:BOILER=C1", "client1:BOILER=C1", "V1.Initialize(BOILER.LEVEL,0,1,0,0,77)",
        "C1.AddElement(LEVEL,V1)"}},
      {"the second manager fails its Initialize: the second client has none",
       0,
       2,
       {"F1.Initialize(77)", "client0:Vantor=F1", "F2.Initialize(77)", "client0:BOILER=C1", "client1:BOILER=C1",
        "V1.Initialize(BOILER.LEVEL,0,1,0,0,77)", "C1.AddElement(LEVEL,V1)"}},
  };
  for (const ManagerCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Set before the model is built and cleared again by EndCase. With failAt 1 the first creation
    // ends the step, so a second manager is not even tried and no F entry appears.
    functionMgrs_->failAt = c.failCreateAt;
    functionMgrs_->failInitializeAt = c.failInitializeAt;
    std::unique_ptr<hmi::CTagDatabase> tags = MakeTags({{u"BOILER.LEVEL", 1}, {u"OTHER", 0}});
    {
      hmi::ScriptObjectModel model(Sinks(), kWindow);
      // The sum is 0 only when neither failure is set. A failure after the first client was served
      // is still reported as E_FAIL.
      EXPECT_EQ(model.CreateFunctionManagers(), c.failCreateAt + c.failInitializeAt == 0 ? S_OK : E_FAIL);
      // Counts tags, not objects: BOILER.LEVEL gives a container and a variable but counts once,
      // and OTHER has no reason to become an object.
      EXPECT_EQ(model.BuildTagObjects(*tags), 1);
    }
    EXPECT_EQ(g_calls, c.calls);
    EndCase();
  }
}

TEST_F(ScriptObjectModelTest, TheListsKeepTheTopLevelObjectsUntilTheyAreFreed) {
  std::unique_ptr<hmi::CTagDatabase> tags = MakeTags({{u"BOILER.LEVEL", 1}, {u"SETPOINT[3]", 1}, {u"#UserName", 0}});
  const int64_t factories = withFactories_;
  // The model is local to this call and already destroyed when it returns, so the counts below
  // come from the clients, the lists and the parents alone.
  hmi::LoadScriptObjectModel(Sinks(), kWindow, tags.get());
  // Two managers, BOILER with LEVEL, SETPOINT with its element, the variable UserName.
  EXPECT_EQ(liveObjectCount(), factories + 7);
  // The clients let go (their hosts shut down): the lists still hold the managers and the top of the tree.
  clients_.clear();
  // Of the seven, the lists hold five: two managers, BOILER, SETPOINT and UserName. The other two,
  // LEVEL and the element with index 3, live on through their parents.
  EXPECT_EQ(liveObjectCount(), factories + 7);
  hmi::FreeScriptObjectLists();
  EXPECT_EQ(liveObjectCount(), factories);
  // A second call finds the lists empty and must do no harm; TearDown relies on that as well.
  hmi::FreeScriptObjectLists();
}

}  // namespace script_objects_test
