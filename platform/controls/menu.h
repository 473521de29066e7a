// Pop-up menus from the menu templates of the resource files: items can be
// greyed and checked, and a menu is tracked at a screen point until the
// operator taps an item or outside it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/resource/resource.h"
#include "platform/window/window.h"

namespace platform {

struct Menu;
using MenuPtr = std::shared_ptr<Menu>;

struct MenuItem {
  int id = 0;
  std::u16string text;
  uint32_t flags = 0;  // kMenuItem* of control_constants.h
  MenuPtr popup;       // the items of a pop-up entry
};

struct Menu {
  std::vector<MenuItem> items;
};

// A menu from a template of `module` (null: the current resources); null
// when the module has no such menu.
MenuPtr loadMenu(const ResourceModule* module, const ResourceId& id);
MenuPtr menuFromTemplate(const std::vector<MenuItemTemplate>& items);
// The pop-up at a position (null when that item is no pop-up).
MenuPtr subMenu(const MenuPtr& menu, int position);
// Grey (disable) or enable, check or uncheck the item with `id`, searched
// through the pop-ups too. Return the previous state: 1 greyed / checked, 0
// not, -1 no such item.
int enableMenuItem(Menu& menu, int id, bool enable);
int checkMenuItem(Menu& menu, int id, bool check);

inline constexpr uint32_t kTrackReturnCommand = 0x0100;  // return the id instead of sending kMsgCommand

// Shows the menu with its top-left corner at the screen point (moved to stay
// on the screen) and waits for a choice. The chosen id goes to `owner` as
// kMsgCommand (id, code 0), or is returned with kTrackReturnCommand; 0 when
// nothing was chosen. Without a display the menu responder chooses, or
// nothing is chosen.
int trackPopupMenu(const Menu& menu, Point screenPoint, WindowId owner, uint32_t flags = 0);

// Chooses in menus tracked without a display (tests): returns an item id or 0.
using MenuResponder = std::function<int(const Menu& menu)>;
MenuResponder setMenuResponder(MenuResponder responder);

}  // namespace platform
