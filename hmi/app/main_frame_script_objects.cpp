#include "hmi/app/main_frame_script_objects.h"

#include <cstdio>
#include <memory>
#include <utility>

#include "hmi/base/services/script_services.h"
#include "hmi/expressions/script_host_client.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/com/bstr.h"
#include "platform/com/classes.h"
#include "platform/module/module.h"
#include "platform/text/utf.h"
#include "scripts/Morvane/contract/script_host_calls.h"
#include "scripts/interfaces/script_components.h"

namespace hmi {

namespace {

using platform::com::ComPtr;
using platform::com::HRESULT;
using platform::com::IDispatch;
using platform::com::IID;
using platform::com::IUnknown;
using platform::com::REFCLSID;

inline constexpr std::u16string_view kFunctionManagerName = u"Vantor";

// A text handed to a component for the length of one call.
class CallText {
 public:
  explicit CallText(std::u16string_view text) : text_(platform::com::allocBstr(text)) {}
  ~CallText() { platform::com::SysFreeString(text_); }
  CallText(const CallText&) = delete;
  CallText& operator=(const CallText&) = delete;
  platform::com::BSTR get() const { return text_; }

 private:
  platform::com::BSTR text_;
};

// The objects handed to the host clients, one reference each, until FreeScriptObjectLists: the function
// managers and the top-level tag objects.
struct ScriptObjectLists {
  std::vector<ComPtr<IUnknown>> functionManagers;
  std::vector<ComPtr<IUnknown>> tagObjects;
};

ScriptObjectLists& Lists() {
  static ScriptObjectLists lists;
  return lists;
}

template <class I>
ComPtr<I> Create(REFCLSID clsid) {
  ComPtr<I> object;
  if (platform::com::CoCreateInstance(clsid, nullptr, platform::com::CLSCTX_INPROC_SERVER, I::kIid,
                                      object.putVoid()) < 0) {
    object.reset();
  }
  return object;
}

// The dual interface of `object` that a parent stores.
ComPtr<IDispatch> DualOf(IUnknown* object, const IID& dual) {
  ComPtr<IDispatch> result;
  if (object == nullptr || object->QueryInterface(dual, result.putVoid()) < 0) result.reset();
  return result;
}

// The text between the "[" at `open` and the first "]" after it; false without that "]".
bool IndexText(std::u16string_view part, size_t open, std::u16string_view* index) {
  const size_t close = part.find(u']', open + 1);
  if (close == std::u16string_view::npos) return false;
  *index = part.substr(open + 1, close - open - 1);
  return true;
}

}  // namespace

ScriptObjectModel::ScriptObjectModel(std::vector<NamedItemSink> clients, uint32_t window)
    : clients_(std::move(clients)), window_(window) {}

ScriptObjectModel::~ScriptObjectModel() = default;

HRESULT ScriptObjectModel::CreateFunctionManagers() {
  for (const NamedItemSink& client : clients_) {
    ComPtr<scriptcomp::IZXF_VantorFunctionMgr> manager =
        Create<scriptcomp::IZXF_VantorFunctionMgr>(scriptcomp::CLSID_FunctionMgr);
    if (!manager || manager->Initialize(window_) < 0) return platform::com::E_FAIL;
    client(kFunctionManagerName, manager.get());
    Lists().functionManagers.emplace_back(manager.get());
  }
  return platform::com::S_OK;
}

void ScriptObjectModel::AddNamedItemToBoth(std::u16string_view name, IUnknown* object) {
  for (const NamedItemSink& client : clients_) client(name, object);
  Lists().tagObjects.emplace_back(object);
}

bool ScriptObjectModel::IsScriptObjectTag(const CTag& tag) const {
  if (tag.IsScriptObject() || tag.GetKind() == kTagKindRemote) return true;
  const std::u16string_view name = tag.GetName();
  if (name.find_first_of(u"$#") != std::u16string_view::npos) return true;
  for (const char16_t separator : {u'[', u'.'}) {
    const size_t at = name.find(separator);
    if (at != std::u16string_view::npos && at > 0 && known_.count(std::u16string(name.substr(0, at))) != 0)
      return true;
  }
  return false;
}

int32_t ScriptObjectModel::BuildTagObjects(const CTagDatabase& tags) {
  int32_t made = 0;
  for (int32_t id = 0; id < tags.GetCount(); ++id) {
    const CTag* tag = tags.GetTag(id);
    if (tag == nullptr || !IsScriptObjectTag(*tag)) continue;
    const ScriptTagRecord record{tag->GetName(), id, tag->GetDataType(), tag->GetKind() == kTagKindRemote,
                                 tag->IsInteger()};
    if (AddTagObject(record)) ++made;
  }
  // The tree holds itself together now: the parents and the clients keep its objects.
  known_.clear();
  return made;
}

bool ScriptObjectModel::Attach(IUnknown* parent, std::u16string_view part, IUnknown* child, const IID& childDual) {
  if (parent == nullptr) {
    AddNamedItemToBoth(part, child);
    return true;
  }
  ComPtr<IDispatch> dual = DualOf(child, childDual);
  ComPtr<scriptcomp::IZXF_VariableContainer> container;
  if (!dual || parent->QueryInterface(scriptcomp::IID_IZXF_VariableContainer, container.putVoid()) < 0) return false;
  CallText name(part);
  return container->AddElement(name.get(), dual.get()) >= 0;
}

bool ScriptObjectModel::AttachAt(IUnknown* array, std::u16string_view index, IUnknown* child, const IID& childDual) {
  ComPtr<IDispatch> dual = DualOf(child, childDual);
  ComPtr<scriptcomp::IZXF_VariableArray> elements;
  if (!dual || array->QueryInterface(scriptcomp::IID_IZXF_VariableArray, elements.putVoid()) < 0) return false;
  CallText text(index);
  return elements->AddIndex(text.get(), dual.get()) >= 0;
}

ComPtr<IUnknown> ScriptObjectModel::FindOrMake(Kind kind, const std::u16string& path,
                                               const std::function<bool(IUnknown*)>& attach) {
  if (auto it = known_.find(path); it != known_.end()) {
    // A path that is an object of the other kind already (A[1] and then A.X) cannot be both.
    return it->second.kind == kind ? it->second.object : ComPtr<IUnknown>();
  }
  ComPtr<IUnknown> object =
      Create<IUnknown>(kind == Kind::kArray ? scriptcomp::CLSID_VariableArray : scriptcomp::CLSID_VariableContainer);
  if (!object || !attach(object.get())) return ComPtr<IUnknown>();
  known_.emplace(path, Known{kind, object});
  return object;
}

ComPtr<IUnknown> ScriptObjectModel::MakeVariable(const ScriptTagRecord& tag) {
  ComPtr<scriptcomp::IZXF_Pallact> variable = Create<scriptcomp::IZXF_Pallact>(scriptcomp::CLSID_Variable);
  if (!variable) return ComPtr<IUnknown>();
  // The variable talks to the HMI with the tag's name as it is ("#UserName"), not its object path.
  CallText name(tag.name);
  if (variable->Initialize(name.get(), static_cast<uint32_t>(tag.id), static_cast<uint32_t>(tag.dataType),
                           tag.remote ? 1 : 0, tag.wholeNumber ? 1 : 0, window_) < 0) {
    return ComPtr<IUnknown>();
  }
  return variable.as<IUnknown>();
}

bool ScriptObjectModel::AddTagObject(const ScriptTagRecord& tag) {
  std::u16string path;  // the object path: the name without "#" and "$"
  for (const char16_t c : tag.name) {
    if (c != u'#' && c != u'$') path.push_back(c);
  }
  const IID& containerDual = scriptcomp::IID_IZXF_DualVariableContainer;
  ComPtr<IUnknown> parent;  // a container, or none at the top
  size_t start = 0;
  for (;;) {
    const size_t dot = path.find(u'.', start);
    const bool last = dot == std::u16string::npos;
    const size_t end = last ? path.size() : dot;
    const std::u16string_view part = std::u16string_view(path).substr(start, end - start);
    const size_t open = part.find(u'[');
    const bool indexed = open != std::u16string_view::npos && open > 0;
    std::u16string_view index;
    if (indexed && !IndexText(part, open, &index)) return false;
    // An indexed part's array: an element of the parent, or a named item at the top.
    ComPtr<IUnknown> array;
    if (indexed) {
      const std::u16string_view name = part.substr(0, open);
      array = FindOrMake(Kind::kArray, path.substr(0, start + open), [&](IUnknown* made) {
        return Attach(parent.get(), name, made, scriptcomp::IID_IZXF_DualVariableArray);
      });
      if (!array) return false;
    }
    if (last) {
      ComPtr<IUnknown> variable = MakeVariable(tag);
      if (!variable) return false;
      return indexed ? AttachAt(array.get(), index, variable.get(), scriptcomp::IID_IZXF_DualPallact)
                     : Attach(parent.get(), part, variable.get(), scriptcomp::IID_IZXF_DualPallact);
    }
    // The next parent: a container of the path so far (an indexed part's one is the array's element).
    parent = FindOrMake(Kind::kContainer, path.substr(0, end), [&](IUnknown* made) {
      return indexed ? AttachAt(array.get(), index, made, containerDual) : Attach(parent.get(), part, made, containerDual);
    });
    if (!parent) return false;
    start = end + 1;
  }
}

void LoadScriptObjectModel(std::vector<NamedItemSink> clients, uint32_t window, const CTagDatabase* tags) {
  // The libraries take the window calls before their first object; they stay loaded for the rest of the
  // program, as their objects may outlive the main window.
  static std::vector<platform::Module>* libraries = nullptr;
  if (libraries == nullptr) {
    libraries = new std::vector<platform::Module>;
    for (const platform::com::CLSID& clsid : {scriptcomp::CLSID_FunctionMgr, scriptcomp::CLSID_Variable}) {
      platform::Module library = scriptlib::HandHostWindowCallsToClass(clsid);
      if (library) libraries->push_back(std::move(library));
    }
  }
  ScriptObjectModel model(std::move(clients), window);
  // Without a function manager the clients still get the tag objects.
  (void)model.CreateFunctionManagers();
  if (tags != nullptr) model.BuildTagObjects(*tags);
}

void LoadScriptObjectModel(CScriptHostClients& clients, uint32_t window, const CTagDatabase* tags) {
  if (!clients.Complete()) return;
  std::vector<NamedItemSink> sinks;
  for (ScriptHostClient* client : {clients.First(), clients.Second()}) {
    sinks.emplace_back([client](std::u16string_view name, IUnknown* object) { client->AddNamedItem(name, object); });
  }
  LoadScriptObjectModel(std::move(sinks), window, tags);
}

void FreeScriptObjectLists() {
  {
    ScriptObjectLists lists;
    std::swap(lists, Lists());
  }
  // By now the hosts and the clients let go too: a script component that still holds objects leaks them.
  for (const platform::com::LoadedLibrary& library : platform::com::loadedLibraries()) {
    for (const platform::com::CLSID& clsid :
         {scriptcomp::CLSID_ActiveScriptHost, scriptcomp::CLSID_FunctionMgr, scriptcomp::CLSID_Variable}) {
      if (platform::com::registeredLibraryOf(clsid) != library.file) continue;
      std::fprintf(stderr, "script component %s at the end: %s\n", platform::toUtf8(library.file).c_str(),
                   library.canUnloadNow ? "no objects left" : "objects still live");
      break;
    }
  }
}

}  // namespace hmi
