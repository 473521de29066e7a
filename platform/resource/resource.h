// Program resources: texts by id, dialog templates, menus, and the bitmaps,
// icons and cursors of a program, kept in the program's own resource file.
//
// A resource module is one file "<Name>.res.txt" in the resource folder
// (beside the executable unless set otherwise). A program's own module is
// named after the executable ("Runtime.res.txt"); a resource library that the
// program loads by a file name ("Textpack_VEZEV.dll") is the file of the same
// stem ("Textpack_VEZEV.res.txt"). Names resolve without regard to case.
//
// The file is UTF-8 text, one entry per line, in sections:
//
//   # comment (a '#' outside quotes starts a comment)
//   [texts]
//   6300 = "Runtime Message"
//   20 = "First line\nsecond line"  "continued"   # adjacent strings join
//
//   [bitmaps]                      [icons]                   [cursors]
//   202 = "logo.png"               IDI_SOLVER = "solver.png" 20242 = "cross.png", 7, 7
//
//   [dialog 290]
//   caption = "Keyboard"
//   position = 0, 0                # optional; with style "center" the dialog is centred
//   size = 320, 240                # pixels
//   style = popup, caption, sysmenu, modalframe
//   font = "Tahoma", 13            # face and pixel height; optional
//   control = edit, 1008, "", 8, 8, 304, 24, border, autohscroll, tabstop
//   control = button, 1, "OK", 8, 200, 80, 30, defpushbutton, tabstop
//
//   [menu 159]
//   popup "Runtime"
//     item 32774, "Close"
//     separator
//     item 32775, "About", grayed
//   end
//
// Texts escape \n \r \t \\ \" and \uXXXX. Ids are numbers 0..65535 (decimal
// or 0x hex) or names (letters, digits, '_' and '.'; compared without regard
// to case). Picture paths are relative to the resource file's folder.
// Control classes are button, static, edit, listbox, combobox, listview,
// progress, datetime or a quoted registered class name; controls are child
// windows, visible unless "hidden". Styles are the names of the class's
// styles (see resource.cpp's tables) or numbers.
//
// Any fault in a file is refused with a ResourceError naming the file, the
// line and the field.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gdi/gdi_objects.h"

namespace platform {

class DeviceContext;

// A resource's id: a number or a name (compared without regard to case).
class ResourceId {
 public:
  ResourceId() = default;
  ResourceId(uint32_t number) : number_(number), isNumber_(true) {}      // NOLINT: ids are numbers mostly
  ResourceId(int number) : ResourceId(static_cast<uint32_t>(number)) {}  // NOLINT
  explicit ResourceId(std::u16string_view name);

  bool isNone() const { return !isNumber_ && name_.empty(); }
  bool isNumber() const { return isNumber_; }
  uint32_t number() const { return number_; }
  const std::u16string& name() const { return name_; }
  // "202" or "IDI_SOLVER".
  std::string toString() const;

  friend bool operator==(const ResourceId& a, const ResourceId& b);

 private:
  uint32_t number_ = 0;
  bool isNumber_ = false;
  std::u16string name_;  // upper-cased
};

// Where and why a resource file was refused.
struct ResourceError {
  std::string file;
  int line = 0;       // 0: the file as a whole
  std::string field;  // e.g. "text 20", "dialog 290 control 3 cx"
  std::string message;
  // "<file>:<line>: <field>: <message>"
  std::string text() const;
};

struct DialogItemTemplate {
  std::u16string className;  // "BUTTON", "EDIT", ... or another registered class
  int id = 0;
  std::u16string text;
  int x = 0;
  int y = 0;
  int cx = 0;
  int cy = 0;
  uint32_t style = 0;  // window and class styles, kStyleChild included
  uint32_t exStyle = 0;
};

struct DialogTemplate {
  ResourceId id;
  std::u16string caption;
  int x = 0;
  int y = 0;
  int cx = 0;
  int cy = 0;
  uint32_t style = 0;
  uint32_t exStyle = 0;
  std::u16string fontFace;  // empty: the standard dialog font
  int fontHeight = 0;       // pixels
  std::vector<DialogItemTemplate> items;
};

struct MenuItemTemplate {
  int id = 0;
  std::u16string text;
  uint32_t flags = 0;                   // kMenuItem* of control_constants.h
  std::vector<MenuItemTemplate> items;  // of a popup
};

struct MenuTemplate {
  ResourceId id;
  std::vector<MenuItemTemplate> items;
};

// An icon or cursor: the picture and its mask. Drawn with drawIcon: mask
// pixels that are white leave the target as it is.
struct Icon {
  BitmapPtr color;  // 32 bits per pixel, black where transparent
  BitmapPtr mask;   // 32 bits per pixel, white = transparent, black = opaque
  Point hotSpot;    // cursors
  int width() const { return color ? color->width() : 0; }
  int height() const { return color ? color->height() : 0; }
};
using IconPtr = std::shared_ptr<const Icon>;

// An icon from a picture with an alpha channel (PNG): pixels of alpha below
// 128 are transparent.
IconPtr iconFromPng(const std::filesystem::path& file, std::string* error = nullptr);
// Draws the icon with its top-left corner at (x, y), stretched to width x
// height when those are above 0.
bool drawIcon(DeviceContext& dc, int x, int y, const Icon& icon, int width = 0, int height = 0);

// Standard cursors, by the panel platform's ids.
inline constexpr uint32_t kCursorArrow = 32512;
inline constexpr uint32_t kCursorIBeam = 32513;
inline constexpr uint32_t kCursorWait = 32514;
inline constexpr uint32_t kCursorCross = 32515;
inline constexpr uint32_t kCursorUpArrow = 32516;
inline constexpr uint32_t kCursorSizeAll = 32646;
inline constexpr uint32_t kCursorNo = 32648;
inline constexpr uint32_t kCursorHand = 32649;
inline constexpr uint32_t kCursorAppStarting = 32650;
inline constexpr uint32_t kCursorHelp = 32651;
// A standard cursor; null for an id that names none.
IconPtr systemCursor(uint32_t id);

class ResourceModule {
 public:
  // Reads a resource file. Null, with `error` naming file, line and field,
  // when it cannot be read or holds a fault.
  static std::shared_ptr<const ResourceModule> loadFile(const std::filesystem::path& file,
                                                        ResourceError* error);
  // Reads resource text; `file` names it in errors and anchors picture paths.
  static std::shared_ptr<const ResourceModule> parse(std::string_view text, const std::filesystem::path& file,
                                                     ResourceError* error);
  // A module without resources (every look-up misses).
  static std::shared_ptr<const ResourceModule> empty(const std::filesystem::path& file = {});

  ~ResourceModule();
  ResourceModule(const ResourceModule&) = delete;
  ResourceModule& operator=(const ResourceModule&) = delete;

  const std::filesystem::path& file() const;
  // The file name without ".res.txt".
  std::string name() const;

  // Null when the module has no text of that id.
  const std::u16string* text(uint32_t id) const;
  std::vector<uint32_t> textIds() const;
  const DialogTemplate* dialog(const ResourceId& id) const;
  const MenuTemplate* menu(const ResourceId& id) const;
  // Pictures are read when first asked for and kept. Null, with `error`
  // naming the resource file, its line and the picture's fault, when the
  // module has no such resource or the picture cannot be read.
  BitmapPtr bitmap(const ResourceId& id, std::string* error = nullptr) const;
  IconPtr icon(const ResourceId& id, std::string* error = nullptr) const;
  IconPtr cursor(const ResourceId& id, std::string* error = nullptr) const;

  struct Data;

 private:
  explicit ResourceModule(std::unique_ptr<Data> data);
  std::unique_ptr<Data> data_;
};
using ResourceModulePtr = std::shared_ptr<const ResourceModule>;

// The folder of resource files: set by setResourceFolder(), else the
// environment variable QZ_RESOURCE_DIR, else the executable's folder.
std::filesystem::path resourceFolder();
// An empty path goes back to the default. Forgets the modules loaded so far.
void setResourceFolder(const std::filesystem::path& folder);

// The resource file of a module name: "Textpack_VEZEV.dll", "Textpack_VEZEV"
// and "textpack_vezev.res.txt" all name "<folder>/Textpack_VEZEV.res.txt"
// (the existing file whose name matches without regard to case; the exact
// name when none exists).
std::filesystem::path resourceFileFor(std::string_view moduleName);
// Loads a module once and keeps it (reloaded when the file changed). Null,
// with `error`, when the file is missing or faulty.
ResourceModulePtr loadResourceModule(std::string_view moduleName, ResourceError* error = nullptr);
// The program's own module (named after the executable); an empty module
// when the program has no resource file. A faulty file is reported on
// standard error once and counts as empty.
ResourceModulePtr programResources();

// The module that dialogs, menus and pictures come from when the caller
// names none: the program's own unless set. Returns the previous one.
ResourceModulePtr setCurrentResources(ResourceModulePtr module);
ResourceModulePtr currentResources();

// What a missing text is reported as: "Resource 20 not found".
std::u16string missingTextMessage(uint32_t id);
// The text of `id`, or nothing (with `missing` set to missingTextMessage).
std::optional<std::u16string> loadText(const ResourceModule& module, uint32_t id,
                                       std::u16string* missing = nullptr);

}  // namespace platform
