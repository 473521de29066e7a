/*
 * Checks how resource text files are read into modules that hold texts, dialogs, menus, bitmaps,
 * icons and cursors. Tests on the ResourceFolder fixture write files into a temporary folder,
 * register it and load modules by name, so they cover name lookup, reuse of loaded modules and
 * pictures on disk. The ResourceParse tests skip the folder and hand text or a path straight to
 * ResourceModule, then check the result or the reported file, line and field. The resource folder
 * and the current module live outside a module, so a test that changes them has to put them back.
 */
#include "platform/resource/resource.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/controls/control_constants.h"
#include "platform/gdi/device_context.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps CR-LF and other bytes unchanged. A file that can't be opened reads as an empty
// string, with no failure reported here.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces any earlier content. The stream closes on return, so the bytes are written out before
// the caller loads the file.
void writeFile(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// A PNG with alpha: the left half opaque red, the right half transparent.
void writeHalfTransparentPng(const fs::path& p, int w, int h) {
  // A new image surface starts fully transparent, so painting only the left half leaves the right
  // half with alpha 0.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgba(cr, 1, 0, 0, 1);
  cairo_rectangle(cr, 0, 0, w / 2, h);
  cairo_fill(cr);
  cairo_destroy(cr);
  // A failed ASSERT leaves only this helper; the calling test runs on and meets the missing
  // picture later.
  ASSERT_EQ(cairo_surface_write_to_png(s, p.string().c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(s);
}

// These files serve both as fuzzer seeds and as test data, so an edit to them can change what the
// tests here see.
fs::path corpus() { return qztest::sourceDir() / "platform/resource/fuzz_corpus"; }

// Gives each test its own "res" folder under a temporary root and makes it the folder that module
// names are looked up in. TearDown resets the folder, so that later tests don't search a path
// belonging to a finished one.
class ResourceFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = panel_.root() / "res";
    fs::create_directories(dir_);
    setResourceFolder(dir_);
  }
  void TearDown() override { setResourceFolder({}); }
  // The sample module with its three pictures.
  ResourceModulePtr sample() {
    // The ids and values expected from sample() come from this corpus file; change the two
    // together. The pictures must lie beside it under the names used here.
    writeFile(dir_ / "Sample.res.txt", readFile(corpus() / "sample.res.txt"));
    writeHalfTransparentPng(dir_ / "logo.png", 8, 4);
    writeHalfTransparentPng(dir_ / "solver.png", 16, 16);
    writeHalfTransparentPng(dir_ / "cross.png", 32, 32);
    ResourceError error;
    ResourceModulePtr m = loadResourceModule("Sample", &error);
    // ASSERT can't be used in a function that returns a value, so a failed load is recorded and a
    // null module returned. Callers therefore assert the result before using it.
    EXPECT_TRUE(m) << error.text();
    return m;
  }

  qztest::TempPanel panel_;
  fs::path dir_;
};

TEST_F(ResourceFolder, TextsByIdAndTheMissingIdMessage) {
  ResourceModulePtr m = sample();
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->text(6300));
  EXPECT_EQ(*m->text(6300), u"Runtime Message");
  EXPECT_EQ(*m->text(20), u"Line one\nline two joined");
  EXPECT_EQ(*m->text(21), u"Tab\there, quote \" and backslash \\ and \u00e9 and \u00fc");
  // The ids are expected in ascending order.
  EXPECT_EQ(m->textIds(), (std::vector<uint32_t>{20, 21, 6300}));

  // An absent id gives a null pointer from text(), while loadText returns an empty result and
  // fills in a message that carries the id.
  EXPECT_EQ(m->text(22), nullptr);
  std::u16string missing;
  EXPECT_FALSE(loadText(*m, 22, &missing));
  EXPECT_EQ(missing, u"Resource 22 not found");
  EXPECT_EQ(loadText(*m, 6300, &missing), u"Runtime Message");
}

TEST_F(ResourceFolder, DialogTemplatesHoldTheirControls) {
  ResourceModulePtr m = sample();
  ASSERT_TRUE(m);
  const DialogTemplate* d = m->dialog(290);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->caption, u"Keyboard");
  EXPECT_EQ(d->x, 10);
  EXPECT_EQ(d->y, 20);
  EXPECT_EQ(d->cx, 320);
  EXPECT_EQ(d->cy, 240);
  // The whole style is compared, so one extra or lost bit fails the test.
  EXPECT_EQ(d->style,
            kStylePopup | kStyleCaption | kStyleSysMenu | kDialogStyleModalFrame | kDialogStyleCenter);
  EXPECT_EQ(d->fontFace, u"Tahoma");
  EXPECT_EQ(d->fontHeight, 13);
  ASSERT_EQ(d->items.size(), 12u);

  const DialogItemTemplate& label = d->items[0];
  EXPECT_EQ(label.className, kStaticClass);
  EXPECT_EQ(label.id, -1);
  EXPECT_EQ(label.text, u"Name:");
  EXPECT_EQ(label.style, kStyleChild | kStyleVisible | kStaticStyleRight);

  const DialogItemTemplate& edit = d->items[1];
  EXPECT_EQ(edit.className, kEditClass);
  EXPECT_EQ(edit.id, 1008);
  // Templates store position and size, while Rect takes edges: left 72 and width 240 give right
  // 312, top 8 and height 24 give bottom 32.
  EXPECT_EQ((Rect{edit.x, edit.y, edit.x + edit.cx, edit.y + edit.cy}), (Rect{72, 8, 312, 32}));
  EXPECT_EQ(edit.style, kStyleChild | kStyleVisible | kStyleBorder | kEditStyleAutoHScroll | kStyleTabStop |
                            kEditStylePassword);

  EXPECT_EQ(d->items[3].style, kStyleChild | kStyleVisible | kListBoxStyleSort | kListBoxStyleNotify |
                                   kListBoxStyleUseTabStops | kStyleVScroll | kStyleBorder);
  // The mask isolates the combo type, so the other style bits of this control are not checked.
  EXPECT_EQ(d->items[4].style & kComboStyleTypeMask, kComboStyleDropDownList);
  EXPECT_EQ(d->items[5].className, kListViewClass);
  // Only the low 16 bits are compared here; the upper half of the style is left out.
  EXPECT_EQ(d->items[5].style & 0xFFFF, kListViewStyleReport | kListViewStyleSingleSel |
                                            kListViewStyleShowSelAlways | kListViewStyleOwnerDrawFixed |
                                            kListViewStyleNoSortHeader);
  EXPECT_EQ(d->items[7].style & kDateTimeStyleFormatMask, kDateTimeStyleTime);
  // A picture named by id, a hidden control, a class by name with a numeric style.
  EXPECT_EQ(d->items[8].text, u"#202");
  EXPECT_EQ(d->items[8].style & kStyleVisible, 0u);
  EXPECT_EQ(d->items[9].className, u"ColorSwatch");
  EXPECT_EQ(d->items[9].style, kStyleChild | kStyleVisible | 0x10);
  EXPECT_EQ(d->items[10].style & kButtonStyleTypeMask, kButtonStyleDefPushButton);

  // Named ids compare without regard to case; numbers as "#n".
  ASSERT_TRUE(m->dialog(ResourceId(u"keypad")));
  EXPECT_EQ(m->dialog(ResourceId(u"keypad"))->style, kStylePopup | kStyleBorder);
  // The same pointer is expected, so "#290" and the number 290 reach one template, not two equal
  // ones.
  EXPECT_EQ(m->dialog(ResourceId(u"#290")), d);
  EXPECT_EQ(m->dialog(291), nullptr);
}

TEST_F(ResourceFolder, MenusNestPopups) {
  ResourceModulePtr m = sample();
  ASSERT_TRUE(m);
  const MenuTemplate* menu = m->menu(159);
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->items.size(), 2u);
  const MenuItemTemplate& popup = menu->items[0];
  EXPECT_EQ(popup.text, u"Runtime");
  EXPECT_EQ(popup.flags, kMenuItemPopup);
  ASSERT_EQ(popup.items.size(), 3u);
  EXPECT_EQ(popup.items[0].id, 32774);
  EXPECT_EQ(popup.items[1].flags, kMenuItemSeparator);
  // The third entry is itself a popup, which proves nesting below the first level.
  ASSERT_EQ(popup.items[2].items.size(), 1u);
  EXPECT_EQ(popup.items[2].items[0].id, 32775);
  EXPECT_EQ(popup.items[2].items[0].flags, kMenuItemGrayed | kMenuItemChecked);
  EXPECT_EQ(menu->items[1].id, 40000);
}

TEST_F(ResourceFolder, PicturesLoadOnFirstUse) {
  ResourceModulePtr m = sample();
  ASSERT_TRUE(m);
  std::string error;
  BitmapPtr logo = m->bitmap(202, &error);
  ASSERT_TRUE(logo) << error;
  EXPECT_EQ(logo->width(), 8);
  EXPECT_EQ(logo->pixel(0, 0), rgb(255, 0, 0));
  // Compares pointers: the second call has to hand back the same object, not a fresh decode of the
  // file.
  EXPECT_EQ(m->bitmap(202), logo) << "kept after the first read";

  IconPtr icon = m->icon(ResourceId(u"idi_solver"), &error);
  ASSERT_TRUE(icon) << error;
  EXPECT_EQ(icon->width(), 16);
  IconPtr cursor = m->cursor(20242, &error);
  ASSERT_TRUE(cursor) << error;
  EXPECT_EQ(cursor->hotSpot, (Point{7, 9}));

  // Drawn on grey, the transparent half keeps the grey.
  BitmapPtr target = Bitmap::create(16, 16, 32);
  auto dc = DeviceContext::createCompatible(nullptr);
  // A memory context needs a bitmap selected before drawing; the grey fill then gives the
  // transparent pixels a known background.
  dc->selectBitmap(target);
  dc->fillRect({0, 0, 16, 16}, *Brush::createSolid(rgb(128, 128, 128)));
  ASSERT_TRUE(drawIcon(*dc, 0, 0, *icon));
  // The icon is 16 wide, so columns 0 to 7 are red and 8 to 15 transparent: x = 2 shows the icon,
  // x = 12 the background.
  EXPECT_EQ(dc->getPixel(2, 5), rgb(255, 0, 0));
  EXPECT_EQ(dc->getPixel(12, 5), rgb(128, 128, 128));

  // A resource of another kind, or none, is not found; the message names it.
  EXPECT_FALSE(m->icon(202, &error));
  // 202 exists as a bitmap, so this shows that ids are looked up separately for each kind.
  EXPECT_NE(error.find("icon 202 not found"), std::string::npos) << error;
}

TEST_F(ResourceFolder, BrokenPicturesNameTheResourceLine) {
  writeFile(dir_ / "Pics.res.txt", "[bitmaps]\n\n7 = \"missing.png\"\n8 = \"garbage.bmp\"\n");
  writeFile(dir_ / "garbage.bmp", "not a picture");
  ResourceError rerr;
  ResourceModulePtr m = loadResourceModule("Pics", &rerr);
  // Loading succeeds although both pictures are unusable, because the picture files are opened
  // only when bitmap() asks for them.
  ASSERT_TRUE(m) << rerr.text();
  std::string error;
  EXPECT_FALSE(m->bitmap(7, &error));
  EXPECT_NE(error.find("Pics.res.txt:3: bitmap 7: "), std::string::npos) << error;
  EXPECT_NE(error.find("missing.png"), std::string::npos) << error;
  EXPECT_FALSE(m->bitmap(8, &error));
  EXPECT_NE(error.find("Pics.res.txt:4: bitmap 8: "), std::string::npos) << error;
}

TEST_F(ResourceFolder, ModuleNamesResolveWithoutRegardToCase) {
  writeFile(dir_ / "textpack_vezev.res.txt", "[texts]\n1 = \"one\"\n");
  // The spellings differ in case, in extension and in a leading backslash path; each must lead to
  // the one lower-case file.
  for (const char* name : {"Textpack_VEZEV.dll", "TEXTPACK_VEZEV", "\\Flash Storage\\x\\Textpack_VEZEV.dll",
                           "Textpack_Vezev.res.txt"}) {
    ResourceError error;
    ResourceModulePtr m = loadResourceModule(name, &error);
    ASSERT_TRUE(m) << name << ": " << error.text();
    EXPECT_EQ(*m->text(1), u"one");
    EXPECT_EQ(m->name(), "textpack_vezev");
  }
  ResourceError error;
  EXPECT_FALSE(loadResourceModule("Nothing.dll", &error));
  // The message names the file that was looked for, with ".dll" replaced by ".res.txt".
  EXPECT_NE(error.text().find("Nothing.res.txt"), std::string::npos) << error.text();
  EXPECT_NE(error.text().find("resource file not found"), std::string::npos) << error.text();
}

TEST_F(ResourceFolder, ChangedFileIsReadAgainAndCurrentModuleIsSettable) {
  writeFile(dir_ / "Live.res.txt", "[texts]\n1 = \"old\"\n");
  ResourceModulePtr first = loadResourceModule("Live");
  ASSERT_TRUE(first);
  // While the file is unchanged, a second load returns the same module object.
  EXPECT_EQ(loadResourceModule("Live"), first);
  writeFile(dir_ / "Live.res.txt", "[texts]\n1 = \"new text\"\n");
  // Both writes may fall within one tick of the file clock; moving the time two seconds on makes
  // the stamps differ for certain.
  fs::last_write_time(dir_ / "Live.res.txt",
                      fs::last_write_time(dir_ / "Live.res.txt") + std::chrono::seconds(2));
  ResourceModulePtr second = loadResourceModule("Live");
  ASSERT_TRUE(second);
  EXPECT_EQ(*second->text(1), u"new text");
  EXPECT_EQ(*first->text(1), u"old") << "a module in use stays as it was";

  // Without a resource file the program's own module is empty, not missing.
  ResourceModulePtr program = programResources();
  ASSERT_TRUE(program);
  EXPECT_EQ(currentResources(), program);
  // The setter returns the module it replaces, which is used below to restore the program's module
  // for later tests.
  ResourceModulePtr previous = setCurrentResources(second);
  EXPECT_EQ(currentResources(), second);
  EXPECT_EQ(setCurrentResources(previous), second);
  EXPECT_EQ(currentResources(), program);
}

// Faulty files: each names the file, the line and the field.
struct BadFile {
  // The complete content of the file to parse.
  const char* text;
  // Counted from 1, like the line numbers in the message.
  int line;
  // Compared exactly; empty when the fault belongs to no field.
  const char* field;
  // Only a part of the message, searched for as a substring.
  const char* message;
};

TEST(ResourceParse, FaultsNameFileLineAndField) {
  const BadFile cases[] = {
      {"1 = \"x\"\n", 1, "", "outside a section"},
      {"[texts]\n1 = \"x\"\n1 = \"y\"\n", 3, "text 1", "defined twice (first at line 2)"},
      {"[texts]\n70000 = \"x\"\n", 2, "text id", "out of range 0..65535"},
      {"[texts]\nabc = \"x\"\n", 2, "text id", "expected a text id"},
      {"[texts]\n5 = x\n", 2, "text 5", "expected a quoted text"},
      {"[texts]\n5 = \"open\n", 2, "entry", "not closed"},
      {"[texts]\n5 = \"bad \\q\"\n", 2, "entry", "unknown escape \\q"},
      {"[texts]\n5 = \"\\u12\"\n", 2, "entry", "four hexadecimal digits"},
      {"[texts]\n5 = \"\xC3\x28\"\n", 2, "entry", "not valid UTF-8"},
      {"[texts]\n5 = \"a\" extra\n", 2, "text 5", "unexpected name \"extra\""},
      {"[pictures]\n", 1, "section", "unknown section \"pictures\""},
      {"[dialog 3]\ncaption = \"x\"\n", 1, "dialog 3 size", "missing"},
      {"[dialog 3]\nsize = 10\n", 2, "dialog 3 size", "expected ','"},
      {"[dialog 3]\nsize = 10, -4\n", 2, "dialog 3 size cy", "out of range 0..32767"},
      {"[dialog 3]\nsize = 1, 1\ncolour = 4\n", 3, "dialog 3 colour", "unknown field"},
      {"[dialog 3]\nsize = 1, 1\nstyle = popup, wobbly\n", 3, "dialog 3 style", "unknown style \"wobbly\""},
      {"[dialog 3]\nsize = 1, 1\ncontrol = slider, 1, \"\", 0, 0, 1, 1\n", 3, "dialog 3 control 1 class",
       "unknown control class \"slider\""},
      {"[dialog 3]\nsize = 1, 1\ncontrol = edit, 1, \"\", 0, 0, 1, 1\ncontrol = edit, 2, \"\", 0, 0, x, 1\n",
       4, "dialog 3 control 2 cx", "expected a number, found name \"x\""},
      {"[dialog 3]\nsize = 1, 1\ncontrol = button, 1, \"\", 0, 0, 1, 1, checkbox, radiobutton\n", 3,
       "dialog 3 control 1 style", "conflicts"},
      {"[dialog 3]\nsize = 1, 1\ncontrol = edit, 1, \"\", 0, 0, 1, 1, sort\n", 3, "dialog 3 control 1 style",
       "unknown style \"sort\""},
      {"[dialog 3]\nsize = 1, 1\n[dialog 3]\nsize = 1, 1\n", 3, "dialog 3",
       "defined twice (first at line 1)"},
      {"[menu 4]\nitem 1, \"a\"\nend\n", 3, "menu 4 end", "without an open popup"},
      {"[menu 4]\npopup \"a\"\nitem 1, \"b\"\n", 1, "menu 4", "popup not closed"},
      {"[menu 4]\nitem 1, \"a\", bold\n", 2, "menu 4 item flags", "expected grayed, disabled or checked"},
      {"[cursors]\n1 = \"c.png\", 300, 2\n", 2, "cursor 1 hot spot x", "out of range 0..255"},
      {"[bitmaps]\n1 = \"\"\n", 2, "bitmap 1 file", "empty file name"},
      {"[texts]\n1 = \"a\" ; 2\n", 2, "entry", "unexpected ';'"},
      {"[texts]\n0x1G = \"a\"\n", 2, "entry", "bad number"},
  };
  for (const BadFile& c : cases) {
    ResourceError error;
    // EXPECT rather than ASSERT lets the remaining cases run after one fails.
    EXPECT_FALSE(ResourceModule::parse(c.text, "Bad.res.txt", &error)) << c.text;
    EXPECT_EQ(error.file, "Bad.res.txt");
    EXPECT_EQ(error.line, c.line) << c.text << "\n" << error.text();
    EXPECT_EQ(error.field, c.field) << c.text << "\n" << error.text();
    EXPECT_NE(error.message.find(c.message), std::string::npos) << c.text << "\n" << error.text();
    // Searching backwards from position 0 can match only at the start, so this tests that the text
    // begins with file and line.
    EXPECT_EQ(error.text().rfind("Bad.res.txt:" + std::to_string(c.line) + ": ", 0), 0u) << error.text();
  }
}

TEST(ResourceParse, LenientFormsAreAccepted) {
  // A byte-order mark, CR-LF line ends, comments, hex ids and names of mixed case.
  const std::string text =
      "\xEF\xBB\xBF# head\r\n[Texts]\r\n0x10 = \"sixteen\" # a comment with \"quotes\"\r\n\r\n"
      "[DIALOG Key_Pad.2]\r\nSize = 4, 4\r\nStyle = 0x80000000\r\n";
  ResourceError error;
  auto m = ResourceModule::parse(text, "Ok.res.txt", &error);
  ASSERT_TRUE(m) << error.text();
  // The hex id 0x10 is found as 16, and the quotes inside the trailing comment don't disturb the
  // value.
  EXPECT_EQ(*m->text(16), u"sixteen");
  ASSERT_TRUE(m->dialog(ResourceId(u"KEY_PAD.2")));
  // The numeric style 0x80000000 has to come out as exactly the popup bit, with nothing added.
  EXPECT_EQ(m->dialog(ResourceId(u"key_pad.2"))->style, kStylePopup);
}

TEST(ResourceParse, SeedCorpusFilesReadAsExpected) {
  // The good seeds read, the bad ones are refused: the fuzzer starts from both kinds.
  for (const auto& entry : fs::directory_iterator(corpus())) {
    const std::string name = entry.path().filename().string();
    ResourceError error;
    const bool ok = ResourceModule::loadFile(entry.path(), &error) != nullptr;
    // The file name decides the expected outcome: a new seed that must be refused needs one of
    // these prefixes, and other names must load.
    const bool bad = name.starts_with("bad_") || name.starts_with("unclosed_");
    EXPECT_EQ(ok, !bad) << name << ": " << error.text();
    if (!ok) {
      EXPECT_NE(error.text().find(name), std::string::npos) << error.text();
    }
  }
}

TEST(ResourceCursors, StandardCursorsExist) {
  for (uint32_t id : {kCursorArrow, kCursorWait, kCursorCross, kCursorIBeam}) {
    IconPtr c = systemCursor(id);
    ASSERT_TRUE(c) << id;
    EXPECT_EQ(c->width(), 32);
    // Asking again for the same id must yield the same object.
    EXPECT_EQ(systemCursor(id), c);
  }
  // An id without a standard cursor gives null rather than a default.
  EXPECT_FALSE(systemCursor(9));
}

}  // namespace
}  // namespace platform
