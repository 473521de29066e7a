// Fonts through fontconfig and FreeType, drawn by cairo with monochrome
// glyphs and full hinting so that every run gives the same pixels.
#include "platform/gdi/font_face.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "platform/module/unload.h"
#include "platform/text/ustring.h"
#include "platform/text/utf.h"

namespace platform {
namespace gdi_detail {
namespace {

// fontconfig is not reliably thread-safe across all calls; fonts are
// realised under this lock.
std::mutex g_fontconfigLock;

// One shared object, created on first use and released at unload, so callers must not destroy it.
// Both the scaled fonts and rotated drawing take it, which keeps their rendering settings the
// same.
const cairo_font_options_t* fontOptions() {
  static cairo_font_options_t* options = [] {
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_NONE);
    cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_FULL);
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_ON);
    cairo_font_options_set_subpixel_order(o, CAIRO_SUBPIXEL_ORDER_DEFAULT);
    releaseAtUnload([](void* p) { cairo_font_options_destroy(static_cast<cairo_font_options_t*>(p)); }, o);
    return o;
  }();
  return options;
}

// Face names of the panel's fonts and the installed families that stand in
// for them.
struct FaceMapping {
  const char* face;  // lower case
  const char* family;
};
// fontFamilyFor() lower-cases the requested name before comparing, so keys here must be lower
// case. The table is searched before the installed families and wins even if a family of the
// requested name is installed.
const FaceMapping kFaceMappings[] = {
    {"arial", "Liberation Sans"}, {"times new roman", "Liberation Serif"}, {"courier new", "Liberation Mono"},
    {"tahoma", "DejaVu Sans"},    {"ms sans serif", "DejaVu Sans"},        {"system", "DejaVu Sans"},
};
const char kDefaultFamily[] = "DejaVu Sans";
const char kDefaultMonoFamily[] = "DejaVu Sans Mono";

// Installed families by lower-case name.
const std::map<std::string, std::string>& installedFamilies() {
  // Built once, so families installed later are not seen. The initialiser takes g_fontconfigLock,
  // which is not recursive: calling this function with that lock held would deadlock on first use.
  static const std::map<std::string, std::string> families = [] {
    std::map<std::string, std::string> out;
    std::lock_guard<std::mutex> hold(g_fontconfigLock);
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    if (set) {
      for (int i = 0; i < set->nfont; ++i) {
        FcChar8* name = nullptr;
        // A font can list several family names, and each is indexed. The name points into memory
        // owned by the set, so it is copied before the set is destroyed; emplace keeps the first
        // spelling met.
        for (int k = 0; FcPatternGetString(set->fonts[i], FC_FAMILY, k, &name) == FcResultMatch; ++k) {
          std::string family(reinterpret_cast<const char*>(name));
          out.emplace(toLowerAscii(family), family);
        }
      }
      FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return out;
  }();
  return families;
}

// The low two bits hold the pitch and the high four the family. Fixed pitch is tested first, so a
// fixed-pitch roman request gets the monospaced family.
std::string familyByPitch(uint8_t pitchAndFamily) {
  const int pitch = pitchAndFamily & 0x03;
  const int family = pitchAndFamily & 0xF0;
  if (pitch == kFixedPitch || family == kFamilyModern) return "Liberation Mono";
  if (family == kFamilyRoman) return "Liberation Serif";
  if (family == kFamilySwiss) return "Liberation Sans";
  return kDefaultFamily;
}

// Adding to a fontconfig pattern appends a value, and readers take the first one. Each property is
// therefore deleted first, or a value from the system's configuration would still win.
void forceRenderOptions(FcPattern* p) {
  FcPatternDel(p, FC_ANTIALIAS);
  FcPatternAddBool(p, FC_ANTIALIAS, FcFalse);
  FcPatternDel(p, FC_HINTING);
  FcPatternAddBool(p, FC_HINTING, FcTrue);
  FcPatternDel(p, FC_HINT_STYLE);
  FcPatternAddInteger(p, FC_HINT_STYLE, FC_HINT_FULL);
  FcPatternDel(p, FC_AUTOHINT);
  FcPatternAddBool(p, FC_AUTOHINT, FcFalse);
  FcPatternDel(p, FC_EMBEDDED_BITMAP);
  FcPatternAddBool(p, FC_EMBEDDED_BITMAP, FcFalse);
  FcPatternDel(p, FC_RGBA);
  FcPatternAddInteger(p, FC_RGBA, FC_RGBA_NONE);
  FcPatternDel(p, FC_LCD_FILTER);
  FcPatternAddInteger(p, FC_LCD_FILTER, FC_LCD_NONE);
}

// Returns a face reference that the caller must destroy, or null. fontconfig picks the nearest
// font it has, so a result does not prove that the requested family exists.
cairo_font_face_t* matchFace(const std::string& family, int weight, bool italic) {
  std::lock_guard<std::mutex> hold(g_fontconfigLock);
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  // fontconfig has a weight scale of its own, so the 1 to 1000 value is converted: 400 becomes 80
  // and 700 becomes 200.
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  // Both substitutions must come before FcFontMatch, which expects a pattern completed by the
  // configuration and the defaults.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return nullptr;
  // Applied to the match and not the request, because matching brings in the configuration's own
  // rendering settings.
  forceRenderOptions(match);
  cairo_font_face_t* face = cairo_ft_font_face_create_for_pattern(match);
  FcPatternDestroy(match);
  // cairo reports failure through an object in an error state, not a null pointer, so the status
  // has to be checked. The failed object is turned into null for buildFace().
  if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(face);
    return nullptr;
  }
  return face;
}

// With an identity device transform the font matrix is directly in pixels: sx and sy are the
// horizontal and vertical em. The caller owns the result and has to check its status.
cairo_scaled_font_t* makeScaled(cairo_font_face_t* face, double sx, double sy) {
  cairo_matrix_t fontMatrix, ctm;
  cairo_matrix_init_scale(&fontMatrix, sx, sy);
  cairo_matrix_init_identity(&ctm);
  return cairo_scaled_font_create(face, &fontMatrix, &ctm, fontOptions());
}

// Design metrics of a face in font units.
struct DesignMetrics {
  // These defaults remain in force when the FreeType face cannot be opened, so the sizing
  // arithmetic in buildFace() still has usable numbers.
  double unitsPerEm = 2048;
  double winAscent = 1854;
  // A positive distance below the baseline, unlike hheaDescent, which keeps the font's sign and is
  // negative below it.
  double winDescent = 434;
  double lineGap = 0;
  double hheaAscent = 0;
  double hheaDescent = 0;
  double avgCharWidth = 0;
  double bboxWidth = 0;
  double underlinePosition = -217;
  double underlineThickness = 150;
  double strikePosition = 0;
  double strikeSize = 0;
  bool fixedPitch = false;
};

DesignMetrics readDesignMetrics(cairo_font_face_t* face) {
  DesignMetrics d;
  // The probe size does not affect the result, since the values read are in font units. Table
  // pointers belong to the FreeType face, so everything is copied out before it is unlocked.
  cairo_scaled_font_t* probe = makeScaled(face, 100, 100);
  if (cairo_scaled_font_status(probe) == CAIRO_STATUS_SUCCESS) {
    FT_Face ft = cairo_ft_scaled_font_lock_face(probe);
    if (ft) {
      // A zero would end up as a divisor in buildFace(), so the default stays in that case.
      if (ft->units_per_EM > 0) d.unitsPerEm = ft->units_per_EM;
      d.hheaAscent = ft->ascender;
      d.hheaDescent = ft->descender;
      // First choice for fonts without an OS/2 table; the Windows ascent and descent below replace
      // these unless both are zero.
      d.winAscent = ft->ascender;
      d.winDescent = -ft->descender;
      d.bboxWidth = double(ft->bbox.xMax) - double(ft->bbox.xMin);
      d.underlinePosition = ft->underline_position;
      d.underlineThickness = ft->underline_thickness;
      d.fixedPitch = FT_IS_FIXED_WIDTH(ft);
      if (auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(ft, FT_SFNT_HHEA))) {
        d.lineGap = hhea->Line_Gap;
        d.hheaAscent = hhea->Ascender;
        d.hheaDescent = hhea->Descender;
      }
      if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2))) {
        if (os2->usWinAscent + os2->usWinDescent > 0) {
          d.winAscent = os2->usWinAscent;
          d.winDescent = os2->usWinDescent;
        }
        d.avgCharWidth = os2->xAvgCharWidth;
        d.strikePosition = os2->yStrikeoutPosition;
        d.strikeSize = os2->yStrikeoutSize;
      }
      cairo_ft_scaled_font_unlock_face(probe);
    }
  }
  cairo_scaled_font_destroy(probe);
  // The sum is a divisor when a cell height is turned into an em, so it must be positive. For 2048
  // units per em this gives 1843.2 and 512.
  if (d.winAscent + d.winDescent <= 0) {
    d.winAscent = d.unitsPerEm * 0.9;
    d.winDescent = d.unitsPerEm * 0.25;
  }
  return d;
}

// An explicit family in the request wins over the name. "Mono" is tested before the rest, so
// "DejaVu Sans Mono" counts as modern, and a name with both "Sans" and "Serif" is not taken for
// roman.
uint8_t familyNibble(const LogFont& lf, const std::string& family) {
  if (lf.pitchAndFamily & 0xF0) return lf.pitchAndFamily & 0xF0;
  if (family.find("Mono") != std::string::npos) return kFamilyModern;
  if (family.find("Serif") != std::string::npos && family.find("Sans") == std::string::npos)
    return kFamilyRoman;
  return kFamilySwiss;
}

// Order matters here: the matched face gives the design metrics, these give the em, and the pixel
// metrics, stretch and scaled font all follow from the em.
std::shared_ptr<FontFace> buildFace(const LogFont& lf) {
  auto f = std::make_shared<FontFace>();
  f->family = fontFamilyFor(lf.faceNameString(), lf.pitchAndFamily);
  const int weight = lf.weight <= 0 ? 400 : std::clamp(lf.weight, 1, 1000);
  // A null result is replaced by cairo's built-in "sans-serif" toy face, so the steps below have a
  // face to work with.
  f->face = matchFace(f->family, weight, lf.italic != 0);
  if (!f->face)
    f->face = cairo_toy_font_face_create("sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);

  const DesignMetrics d = readDesignMetrics(f->face);
  const double cellUnits = d.winAscent + d.winDescent;
  constexpr int64_t kMaxPixels = 4096;
  // Widened to 64 bits before the sign is flipped, because the lowest 32-bit value has no positive
  // counterpart.
  const int64_t asked = lf.height;
  int64_t cellHeight = 0;  // asked cell height, 0 when the character height was asked
  // A negative height asks for the em itself, so -16 gives 16. A positive one asks for ascent plus
  // descent: with 2048 units per em and a cell of 1854 + 434 units, 16 gives an em of about 14.3.
  // Zero is treated as 16.
  if (asked < 0) {
    f->em = double(std::min<int64_t>(-asked, kMaxPixels));
  } else {
    cellHeight = asked == 0 ? 16 : std::min<int64_t>(asked, kMaxPixels);
    f->em = double(cellHeight) * d.unitsPerEm / cellUnits;
  }
  if (f->em < 1) f->em = 1;
  const double s = f->em / d.unitsPerEm;

  TextMetrics& tm = f->metrics;
  tm.ascent = int(std::lround(d.winAscent * s));
  // For a requested cell height the descent takes what the rounded ascent leaves, so that the two
  // add up to exactly that height. In the 16-pixel example the ascent is 13 and the descent 3.
  tm.descent =
      cellHeight > 0 ? std::max<int>(0, int(cellHeight) - tm.ascent) : int(std::lround(d.winDescent * s));
  tm.height = tm.ascent + tm.descent;
  tm.internalLeading = std::max(0, tm.height - int(std::lround(f->em)));
  // What the font's recommended line spacing adds to the cell. hheaDescent is negative, so
  // subtracting it adds: 1854 + 434 + 67 - 2288 leaves 67 units, or 1 pixel at an em of 32.
  tm.externalLeading =
      std::max(0, int(std::lround((d.hheaAscent - d.hheaDescent + d.lineGap - cellUnits) * s)));
  const double naturalAverage = d.avgCharWidth > 0 ? d.avgCharWidth * s : f->em / 2;
  // A requested width is an average character width, reached by stretching: 10 against a natural 8
  // gives 1.25. The clamp bounds extreme requests, and a width of 0 keeps the natural proportions.
  if (lf.width > 0 && naturalAverage > 0)
    f->xScale = std::clamp(double(lf.width) / naturalAverage, 0.05, 20.0);
  tm.aveCharWidth = std::max(1, int(std::lround(naturalAverage * f->xScale)));
  tm.maxCharWidth = std::max(tm.aveCharWidth, int(std::lround(d.bboxWidth * s * f->xScale)));
  tm.weight = weight;
  tm.italic = lf.italic ? 1 : 0;
  tm.underlined = lf.underline ? 1 : 0;
  tm.struckOut = lf.strikeOut ? 1 : 0;
  tm.charSet = lf.charSet;
  tm.firstChar = 0x20;
  tm.lastChar = 0xFFFC;
  tm.defaultChar = u'?';
  tm.breakChar = u' ';
  tm.digitizedAspectX = 96;
  tm.digitizedAspectY = 96;
  // Bit 0 is set for proportional faces and clear for fixed-pitch ones, the reverse of what its
  // neighbour d.fixedPitch says.
  tm.pitchAndFamily = uint8_t((d.fixedPitch ? 0 : 1) | 0x06 | familyNibble(lf, f->family));

  f->underlineThickness = std::max(1, int(std::lround(d.underlineThickness * s)));
  // The font measures upwards and the offset downwards, hence the minus. The line starts at least
  // one pixel below the baseline and, where there is room, ends within the descent; the inner max
  // keeps the upper bound from falling below 1, as std::clamp requires.
  f->underlineOffset = std::clamp(int(std::lround(-d.underlinePosition * s)), 1,
                                  std::max(1, tm.descent - f->underlineThickness));
  if (d.strikeSize > 0) {
    f->strikeThickness = std::max(1, int(std::lround(d.strikeSize * s)));
    f->strikeOffset = -int(std::lround(d.strikePosition * s));
  } else {
    // Without strike-out data the line borrows the underline's thickness and sits a third of the
    // ascent above the baseline: an ascent of 13 gives -4.
    f->strikeThickness = f->underlineThickness;
    f->strikeOffset = -std::max(1, tm.ascent / 3);
  }
  // Escapement is in tenths of a degree, so 900 becomes a quarter turn.
  f->angle = double(lf.escapement) * M_PI / 1800.0;
  // Carries the stretch but not the angle, so layout() measures rotated text as if it were
  // horizontal.
  f->scaled = makeScaled(f->face, f->em * f->xScale, f->em);
  return f;
}

}  // namespace

FontFace::~FontFace() {
  // Gives back the references taken in buildFace(). Copying is deleted in the class, so they are
  // dropped only once.
  if (scaled) cairo_scaled_font_destroy(scaled);
  if (face) cairo_font_face_destroy(face);
}

// Decodes the text, adds unseen code points to the glyph cache, then walks the pen along. Glyph
// entries are per code point, while unitEnds and `advances` are per UTF-16 unit.
GlyphRun FontFace::layout(std::u16string_view text, const int* advances) {
  GlyphRun run;
  // Code points and the UTF-16 units they span.
  struct Item {
    uint32_t cp;
    size_t units;
  };
  std::vector<Item> items;
  items.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t units = 1;
    const uint32_t cp = codePointAt(text, i, &units);
    items.push_back({cp, units});
    i += units;
  }
  // Fonts with equal records share this object, so threads may meet here. The lock covers both the
  // cache and the use of the FreeType face.
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<uint32_t> missing;
  for (const Item& it : items)
    if (!glyphs_.count(it.cp)) missing.push_back(it.cp);
  if (!missing.empty() && scaled && cairo_scaled_font_status(scaled) == CAIRO_STATUS_SUCCESS) {
    // Sorted and made unique so that a repeated new character is looked up and measured once.
    std::sort(missing.begin(), missing.end());
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
    std::vector<unsigned long> indexes(missing.size(), 0);
    // All indexes are fetched in one go, and the face is unlocked before cairo measures with the
    // same scaled font. If it cannot be locked they stay 0, the font's missing glyph.
    if (FT_Face ft = cairo_ft_scaled_font_lock_face(scaled)) {
      for (size_t i = 0; i < missing.size(); ++i) indexes[i] = FT_Get_Char_Index(ft, missing[i]);
      cairo_ft_scaled_font_unlock_face(scaled);
    }
    for (size_t i = 0; i < missing.size(); ++i) {
      cairo_glyph_t g{indexes[i], 0, 0};
      cairo_text_extents_t e;
      cairo_scaled_font_glyph_extents(scaled, &g, 1, &e);
      // Advances are rounded to whole pixels here, once per character, so the pen stays on integer
      // positions and a width is the exact sum of its parts.
      glyphs_[missing[i]] = Glyph{indexes[i], int(std::lround(e.x_advance))};
    }
  }
  // Pen positions stay far from overflowing whatever the text's length.
  constexpr int64_t kMaxPen = int64_t(1) << 30;
  int64_t pen = 0;
  size_t unit = 0;
  run.unitEnds.reserve(text.size());
  for (const Item& it : items) {
    auto found = glyphs_.find(it.cp);
    // Reached without an entry when the scaled font is unusable: the text then has zero width, but
    // unitEnds still has one value per unit.
    const Glyph g = found != glyphs_.end() ? found->second : Glyph{0, 0};
    run.glyphs.push_back(g.index);
    run.x.push_back(int(pen));
    int64_t advance = g.advance;
    // A surrogate pair is one glyph but two entries, so both are added. Given advances replace the
    // glyph's own entirely.
    if (advances) {
      advance = 0;
      for (size_t k = 0; k < it.units; ++k) advance += advances[unit + k];
    }
    // Clamped on both sides because the given advances may be negative.
    pen = std::clamp<int64_t>(pen + advance, -kMaxPen, kMaxPen);
    // Both halves of a pair get the same end. A character 7 wide followed by a pair 12 wide gives
    // x = 0, 7, unitEnds = 7, 19, 19 and width 19.
    for (size_t k = 0; k < it.units; ++k) run.unitEnds.push_back(int(pen));
    unit += it.units;
  }
  run.width = int(pen);
  return run;
}

void FontFace::draw(cairo_t* cr, const GlyphRun& run, double x, double y) const {
  std::vector<cairo_glyph_t> gl(run.glyphs.size());
  cairo_save(cr);
  // Moves the origin to the baseline start, so glyphs and lines can use the run's own coordinates.
  // The rotation must come after this, or it would swing the start point as well.
  cairo_translate(cr, x, y);
  if (angle != 0) {
    // With y pointing down, a positive cairo rotation turns clockwise on screen, so the
    // counter-clockwise angle is negated. The stored scaled font is made for an unrotated
    // transform; here cairo gets the face, matrix and options and builds one that fits.
    cairo_rotate(cr, -angle);
    cairo_set_font_face(cr, face);
    cairo_matrix_t m;
    cairo_matrix_init_scale(&m, em * xScale, em);
    cairo_set_font_matrix(cr, &m);
    cairo_set_font_options(cr, fontOptions());
  } else {
    cairo_set_scaled_font(cr, scaled);
  }
  for (size_t i = 0; i < gl.size(); ++i) gl[i] = cairo_glyph_t{run.glyphs[i], double(run.x[i]), 0.0};
  if (!gl.empty()) cairo_show_glyphs(cr, gl.data(), int(gl.size()));
  // Drawn under the same transform as the glyphs, so the lines turn with the text. Their offsets
  // are the distances from the baseline worked out in buildFace().
  if (metrics.underlined && run.width > 0) {
    cairo_rectangle(cr, 0, underlineOffset, run.width, underlineThickness);
    cairo_fill(cr);
  }
  if (metrics.struckOut && run.width > 0) {
    cairo_rectangle(cr, 0, strikeOffset, run.width, strikeThickness);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

std::shared_ptr<FontFace> realizeFont(const LogFont& logFont) {
  // Equal records share one realised face while any font uses it.
  LogFont key = logFont;
  // The whole record is compared byte by byte as the cache key, so the name is first written
  // afresh from its string form.
  key.setFaceName(logFont.faceNameString());
  static std::mutex cacheLock;
  // Weak pointers keep the cache from holding faces alive: a face goes when the last font using it
  // does.
  static std::map<std::string, std::weak_ptr<FontFace>> cache;
  const std::string id(reinterpret_cast<const char*>(&key), sizeof(key));
  {
    std::lock_guard<std::mutex> hold(cacheLock);
    auto it = cache.find(id);
    if (it != cache.end())
      if (auto face = it->second.lock()) return face;
  }
  // Built without the cache lock, so slow font matching does not hold up other threads. Two
  // threads may then build the same record; the later one takes the cache entry and both faces
  // remain usable.
  auto face = buildFace(key);
  std::lock_guard<std::mutex> hold(cacheLock);
  // Entries of released faces are swept out on each miss, which keeps the map from growing with
  // every font ever asked for.
  for (auto it = cache.begin(); it != cache.end();)
    it = it->second.expired() ? cache.erase(it) : std::next(it);
  cache[id] = face;
  return face;
}

}  // namespace gdi_detail

// Tries the fixed mappings, then the installed families without regard to ASCII case, then a
// default by pitch. A blank name skips all this and goes by pitch and family alone.
std::string fontFamilyFor(std::u16string_view faceName, uint8_t pitchAndFamily) {
  std::string name = toUtf8(faceName);
  const auto first = name.find_first_not_of(' ');
  if (first == std::string::npos) return gdi_detail::familyByPitch(pitchAndFamily);
  // Trims blanks at both ends: for " Arial " first is 1 and the last non-blank is 5, so five
  // characters are kept.
  name = name.substr(first, name.find_last_not_of(' ') - first + 1);
  const std::string lower = toLowerAscii(name);
  for (const auto& m : gdi_detail::kFaceMappings)
    if (lower == m.face) return m.family;
  const auto& installed = gdi_detail::installedFamilies();
  // Returns the installed spelling, not the caller's.
  if (auto it = installed.find(lower); it != installed.end()) return it->second;
  return (pitchAndFamily & 0x03) == kFixedPitch ? gdi_detail::kDefaultMonoFamily : gdi_detail::kDefaultFamily;
}

FontPtr Font::create(const LogFont& logFont) { return std::make_shared<Font>(logFont); }

// The face is realised on first need, and call_once makes threads sharing the font wait for a
// single result. The reference stays valid as long as this Font, which holds the shared pointer.
gdi_detail::FontFace& Font::face() const {
  std::call_once(realised_, [this] { face_ = gdi_detail::realizeFont(logFont_); });
  return *face_;
}

// The family chosen by fontFamilyFor(), which can differ from the name in the logical font. Asking
// for it realises the font.
const std::string& Font::family() const { return face().family; }
const TextMetrics& Font::metrics() const { return face().metrics; }

}  // namespace platform
