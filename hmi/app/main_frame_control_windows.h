// The main window's registries of the panel windows that scripts address by name: the ActiveX control
// windows (WMR_REGCONTROL, WMR_CONTROLREQUEST) and the list and combo box windows (WMR_REGLISTBOX,
// WMR_LISTBOX). Each window registers itself when it is made and unregisters when it goes; a script's
// request goes to the first registered window, newest first, whose window text (its first 255 characters)
// equals the request's name ignoring case. The windows belong to their panel objects, never to a registry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hmi/app/main_frame_module.h"
#include "hmi/base/memory_pool.h"
#include "hmi/base/services/control_window_services.h"
#include "platform/text/ustring.h"
#include "platform/window/window.h"

namespace hmi {

// Characters of a window text that a look-up compares (the rest of a longer text is not read).
inline constexpr size_t kRegistryTextLength = 255;

// One registered window (a node from the memory pool).
template <class Window>
struct WndListNode {
  Window* window;
  WndListNode* next;
  WndListNode* previous;
};

// A doubly linked list of registered windows, newest at the head. The same window may be registered
// twice; it then has two nodes.
template <class Window>
class WndRegistry {
 public:
  using Node = WndListNode<Window>;

  WndRegistry() = default;
  WndRegistry(const WndRegistry&) = delete;
  WndRegistry& operator=(const WndRegistry&) = delete;
  ~WndRegistry() { Clear(); }

  void Register(Window* window) {
    auto* node = static_cast<Node*>(CMemoryPool::Alloc(sizeof(Node)));
    *node = Node{window, head, nullptr};
    if (head) head->previous = node;
    head = node;
    ++count;
  }
  // Removes the node nearest the head of `window`; nothing when it has none.
  void Unregister(const Window* window) {
    Node* node = head;
    for (int32_t i = 0; node && i < count; ++i, node = node->next) {
      if (node->window != window) continue;
      (node->previous ? node->previous->next : head) = node->next;
      if (node->next) node->next->previous = node->previous;
      CMemoryPool::Free(node);
      --count;
      return;
    }
  }
  // The first window from the head for which `match` holds, or null.
  template <class Match>
  Window* FindFirst(Match match) const {
    const Node* node = head;
    for (int32_t i = 0; node && i < count; ++i, node = node->next) {
      if (match(*node->window)) return node->window;
    }
    return nullptr;
  }
  // The first window from the head whose window text equals `name` ignoring case (any letter's, as the
  // window system compares window texts).
  Window* FindByText(std::u16string_view name) const {
    return FindFirst([name](const Window& window) {
      std::u16string text = platform::windowText(window.Window());
      if (text.size() > kRegistryTextLength) text.resize(kRegistryTextLength);
      return platform::equalsNoCase(text, name);
    });
  }
  // Frees every node; the windows are not touched.
  void Clear() {
    while (head) {
      Node* next = head->next;
      CMemoryPool::Free(head);
      head = next;
    }
    count = 0;
  }

  Node* head = nullptr;
  int32_t count = 0;
};

// A module of the main window that keeps one registry.
template <class Window>
class WindowRegistryModule : public FrameModule {
 public:
  // The register message: wParam 0 unregisters the window in lParam, anything else registers it; a null
  // window does nothing. Result 0.
  platform::LResult OnRegister(platform::WParam flag, platform::LParam lParam) {
    auto* window = reinterpret_cast<Window*>(lParam);
    if (window == nullptr) return 0;
    if (flag != 0) {
      registry.Register(window);
    } else {
      registry.Unregister(window);
    }
    return 0;
  }

  WndRegistry<Window> registry;
};

// The ActiveX control windows (WMR_REGCONTROL, WMR_CONTROLREQUEST).
class ControlWindowsModule : public WindowRegistryModule<IActiveXControlWindow> {
 public:
  std::string_view ModuleName() const override { return "controls"; }
  // The main window's ClearActiveXRegistry.
  void CleanUp(CMainFrame& frame) override;
  void RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map) override;
  // A script's request (public for the tests); a miss sets the record's result to 0.
  platform::LResult OnRequest(platform::WParam code, platform::LParam record);
};

// The list and combo box windows (WMR_REGLISTBOX, WMR_LISTBOX).
class ListBoxModule : public WindowRegistryModule<IListBoxWindow> {
 public:
  std::string_view ModuleName() const override { return "list boxes"; }
  // The main window's ClearListBoxRegistry.
  void CleanUp(CMainFrame& frame) override;
  void RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map) override;
  // A script's request (public for the tests); a miss leaves the record as it was.
  platform::LResult OnRequest(platform::WParam code, platform::LParam record);
  // The first registered window whose object name equals `objectName` exactly (case counts), or null.
  IListBoxWindow* FindByObjectName(std::u16string_view objectName) const;
};

}  // namespace hmi
