// Resource modules: loading, look-ups, pictures, the resource folder.
#include "platform/resource/resource.h"

#include <cairo.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>

#include "platform/gdi/device_context.h"
#include "platform/gdi/image_io.h"
#include "platform/module/unload.h"
#include "platform/panel/panel_root.h"
#include "platform/resource/resource_internal.h"
#include "platform/text/ustring.h"
#include "platform/text/utf.h"

namespace platform {

using resource_detail::keyOf;
using resource_detail::Picture;
using resource_detail::PictureKind;

// ---------------------------------------------------------------------------
// Ids and errors.

ResourceId::ResourceId(std::u16string_view name) {
  // A name of the form "#12" becomes the number 12, but only if digits fill the rest of it and the
  // value fits 32 bits. "#12x", "#" and "#4294967296" stay names. Names are folded to upper case
  // here, so later comparisons need not care about letter case.
  if (!name.empty() && name[0] == u'#') {
    const auto parsed = parseUInt32(name.substr(1));
    if (parsed.found() && parsed.length == name.size() - 1 && !parsed.outOfRange) {
      number_ = parsed.value;
      isNumber_ = true;
      return;
    }
  }
  name_ = toUpper(name);
}

std::string ResourceId::toString() const {
  if (isNumber_) return std::to_string(number_);
  return toUtf8(name_);
}

// A number and a name are never equal: "#5" is the number 5, while "5" without the sign is a name.
bool operator==(const ResourceId& a, const ResourceId& b) {
  if (a.isNumber_ != b.isNumber_) return false;
  return a.isNumber_ ? a.number_ == b.number_ : a.name_ == b.name_;
}

std::string ResourceError::text() const {
  std::string out = file;
  if (line > 0) out += ":" + std::to_string(line);
  out += ": ";
  if (!field.empty()) out += field + ": ";
  return out + message;
}

// ---------------------------------------------------------------------------
// Icons and cursors.

namespace {

// The drawing libraries behind the resource reader keep process-wide state from their start (pixman sets up
// its implementations once and never frees them). A plug-in that links the reader brings them in; when the
// plug-in is unloaded they must stay, or that state is lost each time and a reload sets it up again. Keep
// them resident for the life of the process.
const bool g_drawingLibrariesResident = [] {
  for (const char* name : {"libcairo.so.2", "libpixman-1.so.0"}) {
    // RTLD_NOLOAD finds a library only if it is already in the process, and RTLD_NODELETE marks it
    // to stay. The dlclose gives back just the reference this call took; it does not undo the
    // mark.
    if (void* handle = ::dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) ::dlclose(handle);
  }
  // The value carries no information. Initialising the constant is what runs the loop.
  return true;
}();

}  // namespace

namespace {

// Turns cairo's ARGB pixels into the colour and mask pair that drawIcon combines. Partial
// transparency is lost: alpha of 128 and more counts as opaque, anything less as clear. The stride
// is counted in pixels, not bytes, and may exceed the width when rows are padded.
IconPtr iconFromArgb(const uint32_t* pixels, int width, int height, int strideWords, Point hotSpot) {
  std::vector<uint32_t> color(size_t(width) * size_t(height));
  std::vector<uint32_t> mask(color.size());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t p = pixels[size_t(y) * size_t(strideWords) + size_t(x)];
      const uint32_t a = p >> 24;
      const size_t i = size_t(y) * size_t(width) + size_t(x);
      if (a >= 128) {
        // Undo cairo's premultiplication.
        const auto un = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
        color[i] = (un((p >> 16) & 0xFF) << 16) | (un((p >> 8) & 0xFF) << 8) | un(p & 0xFF);
        mask[i] = 0;
      } else {
        // A clear pixel needs black colour under a white mask: ANDing with white keeps the
        // background and ORing with black adds nothing. An opaque pixel has mask 0, which blanks
        // the background first.
        color[i] = 0;
        mask[i] = 0x00FFFFFF;
      }
    }
  }
  auto icon = std::make_shared<Icon>();
  icon->color = Bitmap::create(width, height, 32, color.data());
  icon->mask = Bitmap::create(width, height, 32, mask.data());
  icon->hotSpot = hotSpot;
  if (!icon->color || !icon->mask) return nullptr;
  return icon;
}

// A read position in a string owned by the caller, which must outlive the cairo call that reads
// from it.
struct PngBytes {
  const std::string* data;
  size_t pos = 0;
};

// Called by cairo for each piece of the stream. It must deliver exactly the length asked for or
// fail. The position never passes the end, so the subtraction cannot wrap around.
cairo_status_t readPngBytes(void* closure, unsigned char* out, unsigned int length) {
  auto* r = static_cast<PngBytes*>(closure);
  if (r->data->size() - r->pos < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(out, r->data->data() + r->pos, length);
  r->pos += length;
  return CAIRO_STATUS_SUCCESS;
}

// The size is checked before memory is taken for the content. On failure the reason goes to the
// error, if there is one, without the file's name; callers add that.
bool readWholeFile(const std::filesystem::path& file, size_t limit, std::string* out, std::string* error) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) {
    if (error) *error = ec.message();
    return false;
  }
  if (size > limit) {
    if (error) *error = "file too large (" + std::to_string(size) + " bytes)";
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot be opened";
    return false;
  }
  out->resize(size);
  in.read(out->data(), static_cast<std::streamsize>(size));
  // Catches a file that became shorter between the size query and the read.
  if (static_cast<size_t>(in.gcount()) != size) {
    if (error) *error = "read failed";
    return false;
  }
  return true;
}

IconPtr iconFromPngFile(const std::filesystem::path& file, Point hotSpot, std::string* error) {
  std::string bytes;
  // The limit is 64 MiB, the same as for resource files.
  if (!readWholeFile(file, 64u << 20, &bytes, error)) {
    if (error) *error = file.string() + ": " + *error;
    return nullptr;
  }
  PngBytes reader{&bytes};
  // Cairo returns a surface object even when decoding fails, so the status has to be asked for,
  // and the surface destroyed in that case too.
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(readPngBytes, &reader);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    if (error) *error = file.string() + ": PNG: " + cairo_status_to_string(cairo_surface_status(s));
    cairo_surface_destroy(s);
    return nullptr;
  }
  // Bring every format to ARGB32.
  const int w = cairo_image_surface_get_width(s);
  const int h = cairo_image_surface_get_height(s);
  cairo_surface_t* argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(argb);
  // SOURCE copies colour and alpha as they are instead of blending them over the target.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, s, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  // Drawing may still be pending; cairo wants a flush before its pixel memory is read directly.
  cairo_surface_flush(argb);
  IconPtr icon;
  if (cairo_surface_status(argb) == CAIRO_STATUS_SUCCESS && w > 0 && h > 0) {
    icon = iconFromArgb(reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(argb)), w, h,
                        cairo_image_surface_get_stride(argb) / 4, hotSpot);
  }
  // The icon was built from arrays that iconFromArgb filled itself, so both surfaces can go.
  cairo_surface_destroy(argb);
  cairo_surface_destroy(s);
  if (!icon && error) *error = file.string() + ": PNG: picture cannot be held";
  return icon;
}

}  // namespace

IconPtr iconFromPng(const std::filesystem::path& file, std::string* error) {
  return iconFromPngFile(file, {}, error);
}

// Draws in two passes: the mask is ANDed to blank the icon's shape, then the colours are ORed into
// the gap. The order matters, since the other way round the mask would erase the colours just
// drawn. A width or height of 0 or less means the icon's own size.
bool drawIcon(DeviceContext& dc, int x, int y, const Icon& icon, int width, int height) {
  if (!icon.color || !icon.mask) return false;
  const int w = icon.width(), h = icon.height();
  if (width <= 0) width = w;
  if (height <= 0) height = h;
  auto mem = DeviceContext::createCompatible(&dc);
  if (!mem) return false;
  mem->selectBitmap(icon.mask);
  bool ok = width == w && height == h ? dc.bitBlt(x, y, w, h, mem.get(), 0, 0, kRopSrcAnd)
                                      : dc.stretchBlt(x, y, width, height, mem.get(), 0, 0, w, h, kRopSrcAnd);
  mem->selectBitmap(icon.color);
  // The second pass stands before "&& ok", so it runs even if the first one failed; the result is
  // true only if both succeed.
  ok =
      (width == w && height == h ? dc.bitBlt(x, y, w, h, mem.get(), 0, 0, kRopSrcPaint)
                                 : dc.stretchBlt(x, y, width, height, mem.get(), 0, 0, w, h, kRopSrcPaint)) &&
      ok;
  return ok;
}

namespace {

// The standard cursors are drawn here: 32 x 32, black outlines on white.
IconPtr makeCursor(uint32_t id) {
  constexpr int kSize = 32;
  // All pixels start with alpha 0, which iconFromArgb turns into clear ones; only what put touches
  // becomes opaque.
  std::vector<uint32_t> argb(kSize * kSize, 0);
  auto put = [&](int x, int y, uint32_t rgb) {
    // Points outside the square are dropped, so shapes may run over the edge.
    if (x >= 0 && y >= 0 && x < kSize && y < kSize) argb[size_t(y) * kSize + size_t(x)] = 0xFF000000u | rgb;
  };
  auto line = [&](int x0, int y0, int x1, int y1, uint32_t rgb) {
    // Takes one step per pixel of the longer side, which leaves no gaps. For a single point the
    // step count is 0, and the checks below then avoid dividing by it.
    const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    for (int i = 0; i <= steps; ++i)
      put(x0 + (steps ? (x1 - x0) * i / steps : 0), y0 + (steps ? (y1 - y0) * i / steps : 0), rgb);
  };
  Point hot{0, 0};
  switch (id) {
    case kCursorArrow:
    case kCursorAppStarting:
    case kCursorHelp:
    case kCursorUpArrow:
      // A left-pointing arrow head with a tail.
      for (int y = 0; y < 17; ++y)
        for (int x = 0; x <= y / 2 + y / 4 && x < 12; ++x)
          put(x, y, x == 0 || x == y / 2 + y / 4 ? 0 : 0xFFFFFF);
      // Closes the head at the bottom. The slanted edge lies at y / 2 + y / 4, which is 6 in row 8
      // and would be 12 in row 16, but the head is cut at column 11.
      line(0, 16, 11, 16, 0);
      // The tail is three pixels wide and shifts right by one every three rows, from columns 4 to
      // 6 down to 6 to 8. Drawn after the base line, it breaks through it in row 16.
      for (int y = 14; y < 22; ++y) line(4 + (y - 14) / 3, y, 6 + (y - 14) / 3, y, 0xFFFFFF);
      break;
    case kCursorWait:
      // An hourglass.
      hot = {12, 15};
      for (int y = 2; y < 30; ++y) {
        // Half the width of the glass: 11 in row 2, shrinking to 2 in row 15, then 1 in row 16 and
        // growing to 10 in row 29.
        const int half = y < 16 ? 11 - (y - 2) * 10 / 14 : 1 + (y - 16) * 10 / 14;
        line(12 - half, y, 12 + half, y, 0xFFFFFF);
        put(12 - half, y, 0);
        put(12 + half, y, 0);
      }
      line(0, 1, 24, 1, 0);
      line(0, 30, 24, 30, 0);
      break;
    case kCursorIBeam:
      hot = {4, 10};
      line(4, 0, 4, 20, 0);
      line(1, 0, 7, 0, 0);
      line(1, 20, 7, 20, 0);
      break;
    case kCursorCross:
    case kCursorSizeAll:
    case kCursorHand:
    case kCursorNo:
      // These four ids share one plain cross, with the hot spot where its lines meet.
      hot = {15, 15};
      line(15, 0, 15, 30, 0);
      line(0, 15, 30, 15, 0);
      break;
    default:
      return nullptr;
  }
  return iconFromArgb(argb.data(), kSize, kSize, kSize, hot);
}

}  // namespace

// Draws each cursor once and hands out the same object afterwards. The lock is held while drawing,
// so two threads cannot make the same one twice. An unknown id gives null, and that is remembered
// as well.
IconPtr systemCursor(uint32_t id) {
  static std::mutex lock;
  static std::map<uint32_t, IconPtr> cursors;
  std::lock_guard<std::mutex> guard(lock);
  auto it = cursors.find(id);
  if (it != cursors.end()) return it->second;
  IconPtr made = makeCursor(id);
  cursors[id] = made;
  return made;
}

// ---------------------------------------------------------------------------
// Modules.

ResourceModule::ResourceModule(std::unique_ptr<Data> data) : data_(std::move(data)) {}
// Defined here because unique_ptr needs the complete Data type in order to delete it.
ResourceModule::~ResourceModule() = default;

std::shared_ptr<const ResourceModule> ResourceModule::parse(std::string_view text,
                                                            const std::filesystem::path& file,
                                                            ResourceError* error) {
  // The path is not opened here; it is kept in the module and passed to the parser. If parsing
  // fails, the half-filled data is dropped and the caller gets null.
  auto data = std::make_unique<Data>();
  data->file = file;
  if (!resource_detail::parseResources(text, file, *data, error)) return nullptr;
  return std::shared_ptr<const ResourceModule>(new ResourceModule(std::move(data)));
}

std::shared_ptr<const ResourceModule> ResourceModule::loadFile(const std::filesystem::path& file,
                                                               ResourceError* error) {
  std::string text, why;
  if (!readWholeFile(file, 64u << 20, &text, &why)) {
    if (error) *error = ResourceError{file.string(), 0, "", why};
    return nullptr;
  }
  return parse(text, file, error);
}

std::shared_ptr<const ResourceModule> ResourceModule::empty(const std::filesystem::path& file) {
  // The module has no entries but keeps its path, so messages about failed picture look-ups still
  // name a file.
  auto data = std::make_unique<Data>();
  data->file = file;
  return std::shared_ptr<const ResourceModule>(new ResourceModule(std::move(data)));
}

const std::filesystem::path& ResourceModule::file() const { return data_->file; }

std::string ResourceModule::name() const {
  std::string n = data_->file.filename().string();
  const std::string suffix = ".res.txt";
  // The suffix is matched in any letter case. The strict comparison keeps a file called just
  // ".res.txt" from ending up with an empty name.
  if (n.size() > suffix.size() && toLower(fromUtf8(n.substr(n.size() - suffix.size()))) == fromUtf8(suffix))
    n.resize(n.size() - suffix.size());
  return n;
}

// The pointer leads into the module's own data and is valid only as long as the module lives; the
// same holds for dialog and menu below. Null means there is no such id.
const std::u16string* ResourceModule::text(uint32_t id) const {
  auto it = data_->texts.find(id);
  return it == data_->texts.end() ? nullptr : &it->second;
}

std::vector<uint32_t> ResourceModule::textIds() const {
  std::vector<uint32_t> ids;
  ids.reserve(data_->texts.size());
  for (const auto& [id, text] : data_->texts) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

const DialogTemplate* ResourceModule::dialog(const ResourceId& id) const {
  auto it = data_->dialogs.find(keyOf(id));
  return it == data_->dialogs.end() ? nullptr : &it->second;
}

const MenuTemplate* ResourceModule::menu(const ResourceId& id) const {
  auto it = data_->menus.find(keyOf(id));
  return it == data_->menus.end() ? nullptr : &it->second;
}

namespace {

// Finds a picture and loads its file on first request. The kind letter in front of the key keeps
// bitmap 5, icon 5 and cursor 5 apart in one map. Each picture has its own lock, so loading one
// does not hold up requests for others, while two requests for the same one read the file once.
Picture* findPicture(const ResourceModule::Data& data, char16_t kind, const ResourceId& id,
                     const char* kindName, std::string* error) {
  auto it = data.pictures.find(kind + keyOf(id));
  if (it == data.pictures.end()) {
    if (error) *error = data.file.string() + ": " + kindName + " " + id.toString() + " not found";
    return nullptr;
  }
  Picture* p = it->second.get();
  std::lock_guard<std::mutex> guard(p->lock);
  if (!p->tried) {
    // Set before loading, so a failure counts as well: the file is not tried again for the life of
    // this module, and later calls get the stored error.
    p->tried = true;
    std::string why;
    if (p->kind == PictureKind::kBitmap) {
      p->bitmap = loadImageFile(p->path, &why);
      if (!p->bitmap) p->error = why;
    } else {
      p->icon = iconFromPngFile(p->path, p->hotSpot, &why);
      if (!p->icon) p->error = why;
    }
    // The place and the id are put in front once, in the loading step. Later calls return the text
    // unchanged, such as "a.res.txt:12: icon 5: reason".
    if (!p->error.empty())
      p->error = data.file.string() + ":" + std::to_string(p->line) + ": " + kindName + " " + id.toString() +
                 ": " + p->error;
  }
  if (!p->error.empty()) {
    if (error) *error = p->error;
    return nullptr;
  }
  // The caller reads the picture after the lock is released. That works because its bitmap and
  // icon are not written again once the first attempt is over.
  return p;
}

}  // namespace

BitmapPtr ResourceModule::bitmap(const ResourceId& id, std::string* error) const {
  Picture* p = findPicture(*data_, u'B', id, "bitmap", error);
  return p ? p->bitmap : nullptr;
}

IconPtr ResourceModule::icon(const ResourceId& id, std::string* error) const {
  Picture* p = findPicture(*data_, u'I', id, "icon", error);
  return p ? p->icon : nullptr;
}

// A cursor is an icon with a hot spot, so it is loaded through the same path and kept in the
// picture's icon field.
IconPtr ResourceModule::cursor(const ResourceId& id, std::string* error) const {
  Picture* p = findPicture(*data_, u'C', id, "cursor", error);
  return p ? p->icon : nullptr;
}

// ---------------------------------------------------------------------------
// The resource folder and the loaded modules.

namespace {

// The time and size are those of the file when it was loaded; a difference in either makes
// loadResourceModule read it again.
struct Cached {
  std::filesystem::file_time_type time;
  uintmax_t size = 0;
  ResourceModulePtr module;
};

// The state shared by the functions below, read and written only with the lock held. The modules
// are keyed by file path.
struct Registry {
  std::mutex lock;
  std::filesystem::path folder;  // set by setResourceFolder
  std::map<std::string, Cached> modules;
  ResourceModulePtr current;
  ResourceModulePtr program;
  bool programLoaded = false;
};

Registry& registry() {
  static Registry* r = keepUntilUnload(new Registry());
  return *r;
}

// The caller must hold the lock. A folder set by setResourceFolder wins, then a non-empty
// QZ_RESOURCE_DIR, then the folder of the executable.
std::filesystem::path folderLocked(Registry& r) {
  if (!r.folder.empty()) return r.folder;
  if (const char* env = std::getenv("QZ_RESOURCE_DIR"); env && *env) return env;
  return executableFolder();
}

// Strips the folder, with either kind of slash, and then one ending: "lib/Panel.dll" gives "Panel"
// and "a.b.res.txt" gives "a.b". A dot in first place does not count, so ".hidden" stays whole.
std::string stemOf(std::string_view moduleName) {
  const size_t slash = moduleName.find_last_of("/\\");
  std::string name(slash == std::string_view::npos ? moduleName : moduleName.substr(slash + 1));
  const std::string lowered = toUtf8(toLower(fromUtf8(name)));
  const std::string suffix = ".res.txt";
  if (lowered.size() > suffix.size() && lowered.ends_with(suffix)) {
    name.resize(name.size() - suffix.size());
  } else if (const size_t dot = name.find_last_of('.'); dot != std::string::npos && dot > 0) {
    name.resize(dot);
  }
  return name;
}

// Tries the exact spelling first and scans the folder in any letter case only if that is missing.
// If several names differ just in case, the first one the scan meets is taken. With no match the
// exact path is returned, so the caller has a name to report.
std::filesystem::path fileInFolder(const std::filesystem::path& folder, const std::string& stem) {
  const std::string wanted = stem + ".res.txt";
  std::filesystem::path exact = folder / wanted;
  std::error_code ec;
  if (std::filesystem::exists(exact, ec)) return exact;
  const std::u16string folded = toLower(fromUtf8(wanted));
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (toLower(fromUtf8(it->path().filename().string())) == folded) return it->path();
  }
  return exact;
}

std::string programStem() {
  std::error_code ec;
  // The link leads to the running executable, whatever name it was started by. If it cannot be
  // read, a fixed stem stands in.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("program") : exe.filename().string();
}

}  // namespace

std::filesystem::path resourceFolder() {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  return folderLocked(r);
}

void setResourceFolder(const std::filesystem::path& folder) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  // Modules from the old folder are forgotten here, but those still held elsewhere stay alive
  // through their shared pointers. The module chosen by setCurrentResources is kept. An empty path
  // goes back to the environment variable or the executable's folder.
  r.folder = folder;
  r.modules.clear();
  r.program.reset();
  r.programLoaded = false;
}

std::filesystem::path resourceFileFor(std::string_view moduleName) {
  return fileInFolder(resourceFolder(), stemOf(moduleName));
}

ResourceModulePtr loadResourceModule(std::string_view moduleName, ResourceError* error) {
  const std::filesystem::path file = resourceFileFor(moduleName);
  std::error_code ec;
  // Time and size are taken before the content is read. If the file changes in between, the older
  // stamp is stored and the next call loads it again.
  const auto time = std::filesystem::last_write_time(file, ec);
  if (ec) {
    if (error) *error = ResourceError{file.string(), 0, "", "resource file not found"};
    return nullptr;
  }
  const auto size = std::filesystem::file_size(file, ec);
  Registry& r = registry();
  {
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.modules.find(file.string());
    if (it != r.modules.end() && it->second.time == time && it->second.size == size) return it->second.module;
  }
  // The lock is not held while reading and parsing. Two threads may therefore load the same file
  // at once; both get a usable module, and the later one stays in the cache.
  ResourceModulePtr module = ResourceModule::loadFile(file, error);
  if (!module) return nullptr;
  std::lock_guard<std::mutex> guard(r.lock);
  r.modules[file.string()] = Cached{time, size, module};
  return module;
}

ResourceModulePtr programResources() {
  Registry& r = registry();
  {
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.programLoaded) return r.program;
  }
  // loadResourceModule takes the same lock, which is not recursive, so it has to be called with
  // the lock released.
  const std::string stem = programStem();
  ResourceError error;
  ResourceModulePtr module = loadResourceModule(stem, &error);
  if (!module) {
    // A program without a resource file is normal and stays silent; any other failure is printed.
    // The text compared must stay the same as the one set in loadResourceModule.
    if (error.line > 0 || error.message != "resource file not found") std::cerr << error.text() << '\n';
    module = ResourceModule::empty(resourceFileFor(stem));
  }
  std::lock_guard<std::mutex> guard(r.lock);
  // Another thread may have finished first. Its module is then kept and this one dropped, so that
  // all callers share the same object.
  if (!r.programLoaded) {
    r.program = module;
    r.programLoaded = true;
  }
  return r.program;
}

// Returns the module set before, so the caller can put it back later. Setting null makes
// currentResources fall back to the program's own module.
ResourceModulePtr setCurrentResources(ResourceModulePtr module) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  ResourceModulePtr previous = r.current;
  r.current = std::move(module);
  return previous;
}

ResourceModulePtr currentResources() {
  {
    // The inner block releases the lock before programResources takes it again; holding it across
    // that call would deadlock.
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.current) return r.current;
  }
  return programResources();
}

std::u16string missingTextMessage(uint32_t id) { return u"Resource " + toText(id) + u" not found"; }

// Returns a copy that does not depend on the module's lifetime. A text that exists but is empty
// counts as found; the message is written only when the id is missing.
std::optional<std::u16string> loadText(const ResourceModule& module, uint32_t id, std::u16string* missing) {
  if (const std::u16string* t = module.text(id)) return *t;
  if (missing) *missing = missingTextMessage(id);
  return std::nullopt;
}

}  // namespace platform
