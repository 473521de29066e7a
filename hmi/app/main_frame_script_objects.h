// The objects that host scripts see: in each script host one function manager, the named item "Vantor",
// and a tree of tag objects built from the tag names. A dotted name gives containers (BOILER.LEVEL: the
// container BOILER with the element LEVEL), an indexed one an array ("SETPOINT[3]": the array SETPOINT
// with the index 3); the tag itself is a variable. The top-level objects become named items of every
// host client.
//
// The objects are made in process by class id (the script components' classes); a child is handed to
// its parent through its dual interface. Each client takes its own reference to what it is handed; the
// model keeps one of its own to every top-level object until FreeScriptObjectLists, which then reports on
// stderr, for each script component library loaded, whether it still holds objects.
//
// Everything here runs on the GUI thread, once, before the host clients start.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/unknown.h"

namespace hmi {

class CScriptHostClients;
class CTag;
class CTagDatabase;

// Hands one named item to one host client, which takes its own reference to the object.
using NamedItemSink = std::function<void(std::u16string_view name, platform::com::IUnknown* object)>;

// The tag's record as the object model reads it.
struct ScriptTagRecord {
  std::u16string_view name;
  int32_t id = 0;
  int32_t dataType = 0;  // 0 digital, 1 analog, 2 text
  bool remote = false;   // a tag of another panel (kind 4)
  bool wholeNumber = false;
};

class ScriptObjectModel {
 public:
  // `clients`: one sink per host client; `window`: the main window's handle, handed to every object.
  ScriptObjectModel(std::vector<NamedItemSink> clients, uint32_t window);
  ~ScriptObjectModel();
  ScriptObjectModel(const ScriptObjectModel&) = delete;
  ScriptObjectModel& operator=(const ScriptObjectModel&) = delete;

  // One function manager per client, initialised with the window and handed to it as "Vantor". The first
  // one that cannot be made or initialised ends the step (E_FAIL): the clients after it get none.
  platform::com::HRESULT CreateFunctionManagers();
  // Every tag in id order that is to be a script object: its script word is set, the part of its name
  // before the first "[" or "." is an object already, it is a tag of another panel, or its name holds
  // "$" or "#". Returns how many tags got an object.
  int32_t BuildTagObjects(const CTagDatabase& tags);
  // The tag's path of objects (its name without "#" and "$", split at its dots). False when the tag gets
  // no object: an index without its "]", an object that cannot be made, or a part of the path that is
  // already an object of another kind.
  bool AddTagObject(const ScriptTagRecord& tag);
  // Hands (name, object) to every client.
  void AddNamedItemToBoth(std::u16string_view name, platform::com::IUnknown* object);

  // Whether BuildTagObjects makes an object of the tag (given the objects known so far).
  bool IsScriptObjectTag(const CTag& tag) const;

 private:
  enum class Kind { kContainer, kArray };
  struct Known {
    Kind kind;
    platform::com::ComPtr<platform::com::IUnknown> object;
  };
  // The object of `path` of that kind: found among the known objects, or made, handed on by `attach` and
  // entered. Null when it cannot be.
  platform::com::ComPtr<platform::com::IUnknown> FindOrMake(
      Kind kind, const std::u16string& path, const std::function<bool(platform::com::IUnknown*)>& attach);
  // A new variable of the tag, initialised; null when it cannot be.
  platform::com::ComPtr<platform::com::IUnknown> MakeVariable(const ScriptTagRecord& tag);
  // Hands `child` to `parent` (a container as `part`) or, without a parent, to the clients as `name`.
  bool Attach(platform::com::IUnknown* parent, std::u16string_view part, platform::com::IUnknown* child,
              const platform::com::IID& childDual);
  // Hands `child` to the array `array` under `index`.
  bool AttachAt(platform::com::IUnknown* array, std::u16string_view index, platform::com::IUnknown* child,
                const platform::com::IID& childDual);

  std::vector<NamedItemSink> clients_;
  uint32_t window_;
  // The objects made so far by full path (without "#" and "$"); only while the tree is built.
  std::map<std::u16string, Known> known_;
};

// Builds the whole model for the host clients: the function managers, then the tag objects of `tags` (none
// when null). The top-level objects are kept until FreeScriptObjectLists. The component libraries of the
// function manager and the tag objects get the program's window calls first.
void LoadScriptObjectModel(std::vector<NamedItemSink> clients, uint32_t window, const CTagDatabase* tags);
// The same for the main window's two clients, queued as their named items (nothing without both).
void LoadScriptObjectModel(CScriptHostClients& clients, uint32_t window, const CTagDatabase* tags);

}  // namespace hmi
