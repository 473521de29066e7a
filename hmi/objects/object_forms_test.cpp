// Every class of the object streams reads the same from the text form, the 8-bit binary form and the UTF-16
// binary form of a panel file, and keeps the values that the file's writer was given.
//
// The files come from tools/projgen (objects-samples), written from the record layouts independently of the
// readers here; beside each sample the writer leaves the state that a reader must keep (<sample>.dump, see
// tools/projgen/objects.py). The test reads each form through the factory, writes the same kind of dump
// from the objects read, and compares: each form with the expectation, and the forms with each other by the
// objects' own field dumps.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "hmi/base/paths.h"
#include "hmi/base/project_file.h"
#include "hmi/base/string_table.h"
#include "hmi/objects/arc_object.h"
#include "hmi/objects/attribute_tables.h"
#include "hmi/objects/bezier_object.h"
#include "hmi/objects/chart_objects.h"
#include "hmi/objects/control_objects.h"
#include "hmi/objects/coordinate_mapping.h"
#include "hmi/objects/graphic_array.h"
#include "hmi/objects/graphic_brush.h"
#include "hmi/objects/graphic_color.h"
#include "hmi/objects/graphic_font.h"
#include "hmi/objects/graphic_object.h"
#include "hmi/objects/graphic_pen.h"
#include "hmi/objects/group_object.h"
#include "hmi/objects/image_object.h"
#include "hmi/objects/list_box_object.h"
#include "hmi/objects/object_factory.h"
#include "hmi/objects/point_array.h"
#include "hmi/objects/polygon_object.h"
#include "hmi/objects/shape_objects.h"
#include "hmi/objects/table_lookup_object.h"
#include "hmi/objects/text_object.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace hmi {
namespace object_forms_test {

// Reads prepared panel samples through the object factory and compares text with text. The index
// names the samples and becomes the list of test parameters; for each one a test takes the number
// of objects from the expected dump and reads that many from each form. Dumper turns the objects
// into indented lines, calling itself for nested ones, and a failed read becomes a line too, so a
// sample may expect a failure. The factory table, the attribute tables and the last failure are
// shared state, so the fixture resets them around the reads.
const std::filesystem::path kSamples = QZ_OBJECT_SAMPLES_DIR;

// Type ids whose classes another part of the screen objects builds; samples holding them are not read
// here (SamplesOfUnbuiltClassesWaitForTheirClasses checks that they are still unbuilt).
const std::set<int32_t> kUnbuiltTypes = {};

// One line of the index: the sample's name, then the type ids its objects use. The line "a 10008
// 10023 10008" gives the name "a" and the set {10008, 10023}.
struct Sample {
  std::string name;
  std::set<int32_t> types;
};

// An index that cannot be opened gives an empty list without an error here;
// EveryClassOfTheStreamsHasASample then fails for each id it asks about.
std::vector<Sample> ReadIndex() {
  std::vector<Sample> samples;
  std::ifstream in(kSamples / "index.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Sample sample;
    fields >> sample.name;
    // The loop ends at the end of the line or at the first field that is not a number, so anything
    // after such a field is ignored.
    int32_t type = 0;
    while (fields >> type) sample.types.insert(type);
    // A blank line leaves the name empty and adds no sample.
    if (!sample.name.empty()) samples.push_back(sample);
  }
  return samples;
}

// One unbuilt type rules out the whole sample, because an unknown type id makes the entire read
// fail. While kUnbuiltTypes is empty, each sample passes.
bool IsBuiltHere(const Sample& sample) {
  for (int32_t type : sample.types) {
    if (kUnbuiltTypes.count(type) != 0) return false;
  }
  return true;
}

std::vector<std::string> BuiltSampleNames() {
  std::vector<std::string> names;
  for (const Sample& sample : ReadIndex()) {
    if (IsBuiltHere(sample)) names.push_back(sample.name);
  }
  return names;
}

// Binary mode keeps the line ends as stored, since the text is compared character by character
// with dumps that end their lines in a bare "\n". A missing file gives an empty string, which the
// count check in the test then catches.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- The expected-state dump, as tools/projgen/objects.py writes it -------------------------------------

std::string Quoted(std::u16string_view text) {
  // Puts a backslash before quotes and backslashes and passes the rest through as UTF-8: a"b
  // becomes "a\"b". Control characters are not escaped, so a carriage return in a value would land
  // raw in the dump.
  std::string out = "\"";
  for (char c : platform::toUtf8(text)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// ---- Buttons, ActiveX placeholders and table-lookup objects: their fields, "" for other classes.
std::string ControlFields(const CGraphicObject* o) {
  // A null string prints as (null) without quotes and so stays distinct from an empty one, which
  // prints as "". The list box fields below do not make this difference.
  const auto text = [](const char16_t* t) { return t != nullptr ? Quoted(t) : std::string("(null)"); };
  if (const auto* b = dynamic_cast<const CButtonObject*>(o)) {
    return qztest::format(" keepHollow=%d caption=", b->GetKeepHollow()) + text(b->GetStoredCaption()) +
           qztest::format(" edge=%d style=%d pressCode=%d colours=%u,%u,%u flags=%d,%d,%d tag=",
                          b->GetEdgeWidth(), b->GetStyle(), b->GetPressCode(), b->GetShadowColor(),
                          b->GetHighlightColor(), b->GetOutlineColor(), b->GetBlackEdgesOnBlackFill(),
                          b->GetMomentary(), b->GetShowOnlyPressed()) +
           text(b->GetMomentaryTagName());
  }
  if (const auto* a = dynamic_cast<const CActiveXObject*>(o)) {
    // The data path is the project folder followed by the file name: the folder shows as "folder+".
    const char16_t* folder = GetProjectFolder();
    std::u16string data = a->GetDataPath() != nullptr ? a->GetDataPath() : u"";
    // Taking the project folder off keeps the dump independent of where the panel lies: with the
    // folder "C:\p\" the path "C:\p\a.dat" shows as "folder+a.dat". A path outside the folder is
    // printed whole. Without a folder the prefix is empty and matches everything, so "folder+"
    // then stands before the full path.
    const std::u16string prefix = folder != nullptr ? folder : u"";
    if (data.compare(0, prefix.size(), prefix) == 0) data = u"folder+" + data.substr(prefix.size());
    return qztest::format(" keepHollow=%d control=", a->GetKeepHollow()) + text(a->GetControlName()) +
           " host=" + text(a->GetHostText()) + " data=" + Quoted(data) +
           qztest::format(" bordered=%d", a->GetBordered());
  }
  if (const auto* t = dynamic_cast<const CTableLookupObject*>(o)) {
    // Tells whether there is a shown object but not what it holds, so differences inside it do not
    // appear in this dump.
    return qztest::format(" option=%d shown=%s", t->GetOptionWord(),
                          t->GetShownObject() != nullptr ? "some" : "none");
  }
  return "";
}
// ---- end of the control objects' fields

// ---- List and combo boxes: their fields, "" for other classes.
std::string ListBoxFields(const CGraphicObject* o) {
  const auto* b = dynamic_cast<const CListBoxObject*>(o);
  if (b == nullptr) return "";
  const auto text = [](const char16_t* t) { return Quoted(t != nullptr ? t : u""); };
  std::string stops;
  // The stops are joined with commas, as in "8,16". Their number is printed separately from
  // GetTabStopCount, so a count that disagrees with the list shows up in the comparison.
  for (int32_t stop : b->GetTabStops()) stops += qztest::format("%s%d", stops.empty() ? "" : ",", stop);
  std::string items;
  // Texts and data are parallel lists, and both must hold at least GetItemCount entries. Two items
  // "a" with 5 and "b" with 0 come out as items=2:"a"/5,"b"/0.
  for (int32_t i = 0; i < b->GetItemCount(); ++i) {
    items += (i == 0 ? "" : ",") + Quoted(b->GetItemTexts()[size_t(i)]) +
             qztest::format("/%u", b->GetItemData()[size_t(i)]);
  }
  return qztest::format(" keepHollow=%d name=", b->GetKeepHollow()) + text(b->GetName()) +
         " tag=" + text(b->GetTagName()) +
         qztest::format(" sort=%d separator=%d equal=%d tabStops=%d:", b->GetSortFlag(),
                        b->GetTabSubstitute(), b->GetEqualSpacing(), b->GetTabStopCount()) +
         stops + qztest::format(" items=%d:", b->GetItemCount()) + items +
         qztest::format(" selected=%d windowFont=%d", b->GetSelectedIndex(), b->GetWindowFont() ? 1 : 0);
}
// ---- end of the list and combo boxes' fields

// The fields of a drawable class beyond the drawable's own, as the writer's dump lists them after
// "brushStyle=".
std::string ClassFields(const CGraphicObject* o) {
  // An empty result means "not one of my classes", which works because each class handled there
  // prints at least its field names. The first match decides the line, so a class derived from
  // another one in this chain must be tested before it or inside its branch, as the arc fill is
  // inside the arc.
  if (std::string fields = ControlFields(o); !fields.empty()) return fields;
  if (std::string fields = ListBoxFields(o); !fields.empty()) return fields;
  if (const auto* t = dynamic_cast<const CTextObject*>(o)) {
    std::u16string verticalText = t->GetVerticalText();
    // Quoted leaves carriage returns alone, so they are turned into bars first, in the local copy:
    // "A\rB" is dumped as "A|B". The expected dump has to use the same replacement.
    for (char16_t& ch : verticalText) ch = ch == u'\r' ? u'|' : ch;
    // The insets are read as four consecutive values, also when HasFrameInsets reports none, so
    // the pointer must lead to four entries in either case.
    const int32_t* in = t->GetFrameInsets();
    return qztest::format(
               " version=%d align=%d boxed=%d reserved=%d dateTime=%d box=%d,%d vertical=%d frame=%d,%d,%d"
               " insets=%d,%d,%d,%d capacity=%d anchor=%d,%d text=",
               t->GetRecordVersion(), t->GetAlignment(), t->IsBoxed(), t->GetReserved(), t->GetDateTimeWord(),
               t->GetBoxWidth(), t->GetBoxHeight(), t->IsVertical(), t->HasFrame(), t->HasRoundedFrame(),
               t->HasFrameInsets(), in[0], in[1], in[2], in[3], t->GetCapacity(), t->GetAnchor().GetX(),
               t->GetAnchor().GetY()) +
           Quoted(t->GetText() != nullptr ? t->GetText() : u"") + " vtext=" + Quoted(verticalText);
  }
  // ---- Charts
  if (const auto* c = dynamic_cast<const CDataBoundObject*>(o)) {
    // Gives just the number of series; their contents follow as lines of their own from Drawable.
    return qztest::format(" keepHollow=%d barMode=%d barLabel=%d valueLabel=%d gap=%d series=%d",
                          c->GetKeepHollow(), c->GetBarMode(), c->GetBarLabelKind(), c->GetValueLabelKind(),
                          c->GetGap(), c->GetSeriesCount());
  }
  // ---- end of the charts
  if (const auto* r = dynamic_cast<const CRectangleObjectEx*>(o))
    return qztest::format(" keepHollow=%d", r->GetKeepHollow());
  if (const auto* l = dynamic_cast<const CLineObject*>(o))
    return qztest::format(" reserved=%d", l->GetReserved());
  if (const auto* r = dynamic_cast<const CRoundRectObject*>(o))
    return qztest::format(" cornerStyle=%d", r->GetCornerStyle());
  if (const auto* a = dynamic_cast<const CArcObject*>(o)) {
    // Angles are printed with six decimals so that floating-point values can be compared as text;
    // a difference too small to change the sixth decimal goes unnoticed.
    std::string fields =
        qztest::format(" start=%d,%d end=%d,%d angles=%.6f,%.6f angleMode=%d", a->GetStartPoint().GetX(),
                       a->GetStartPoint().GetY(), a->GetEndPoint().GetX(), a->GetEndPoint().GetY(),
                       a->GetStartAngle(), a->GetEndAngle(), a->GetAngleMode());
    // An arc fill keeps the arc's fields and appends its own to the same line. With a separate
    // test after this branch it would never be reached, as the branch returns.
    if (const auto* f = dynamic_cast<const CArcFillObject*>(o)) {
      fields +=
          qztest::format(" scale=%.6f,%.6f,%d kind=%d ticks=%d style=%d startFlag=%d", f->GetScaleCenterX(),
                         f->GetScaleCenterY(), f->GetScaleRadius(), f->GetScaleKind(), f->GetTickCount(),
                         f->GetTickStyle(), f->GetScaleStartFlag());
    }
    return fields;
  }
  if (const auto* c = dynamic_cast<const CCurveObject*>(o))
    return qztest::format(" segments=%d", c->GetSegments());
  if (const auto* p = dynamic_cast<const CPictureObject*>(o)) {
    std::string fields = qztest::format(" picture=%d,%d colour=%d", p->GetPictureWidth(),
                                        p->GetPictureHeight(), p->GetColor());
    // Works like the arc fill: the picture's fields come first, then those of the image.
    if (const auto* i = dynamic_cast<const CImageObject*>(o)) {
      fields += qztest::format(" bpp=%d missing=%d file=", i->GetBitsPerPixel(), i->IsMissing()) +
                Quoted(i->GetFileName());
    }
    return fields;
  }
  return "";
}

// Builds the dump line by line in one string. Item finds the class of an object and hands it to
// the matching method; the methods for groups, arrays and point lists call Item again one level
// deeper, so the indentation shows which object holds which. The result is compared as a whole
// string, so the order of the lines, the spelling of the roles and the spaces are part of the
// format shared with the writer.
class Dumper {
 public:
  std::string Text() const { return text_; }

  // Indents by two spaces a level. Depth 2 with the role "color" and the body "null colour" gives
  // "    color: null colour"; objects at the top pass a null role and get no prefix.
  void Line(int depth, const char* role, const std::string& body) {
    text_ += std::string(size_t(depth) * 2, ' ');
    if (role != nullptr) text_ += std::string(role) + ": ";
    text_ += body + "\n";
  }

  // Accepts null and prints it, so an attribute without a colour can still be dumped. Pen, Brush
  // and Font do not check their own pointer and need an object.
  void Color(int depth, const char* role, const CGraphicColor* c) {
    if (c == nullptr) return Line(depth, role, "null colour");
    int32_t r = 0, g = 0, b = 0;
    c->GetRGB(r, g, b);
    Line(depth, role,
         qztest::format("%d rgb=%d,%d,%d flags=%d value=0x%08X", c->GetType(), r, g, b, c->GetPaletteFlags(),
                        c->GetColorRef()));
  }

  void Pen(int depth, const char* role, const CGraphicPen* p) {
    Line(depth, role,
         qztest::format("%d style=%d width=%d rop=%d bkmode=%d", p->GetType(), p->GetStyle(), p->GetWidth(),
                        p->GetRasterOp(), p->GetBackMode()));
    Color(depth + 1, "color", p->GetColor());
    Color(depth + 1, "back", p->GetBackColor());
  }

  void Brush(int depth, const char* role, const CGraphicBrush* b) {
    Line(depth, role, qztest::format("%d style=%d", b->GetType(), b->GetStyle()));
    Color(depth + 1, "color", b->GetForeColor());
    Color(depth + 1, "back", b->GetBackColor());
  }

  void Font(int depth, const char* role, const CGraphicFont* f) {
    std::string body =
        qztest::format("%d bits=%d spare=%d bkmode=%d height=%d family=%d", f->GetType(), f->GetStyleBits(),
                       f->GetSpareWord(), f->GetBackMode(), f->GetHeight(), f->GetFamily());
    // An extended font adds its logical font to the same line, which is why the body is collected
    // first and handed to Line once: Line ends what it writes with a line break.
    if (const auto* ex = dynamic_cast<const CGraphicFontEx*>(f)) {
      const platform::LogFont& lf = ex->GetLogFont();
      body += qztest::format(" logfont=%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d face=", lf.height, lf.width,
                             lf.escapement, lf.orientation, lf.weight, lf.italic, lf.underline, lf.strikeOut,
                             lf.charSet, lf.outPrecision, lf.clipPrecision, lf.quality, lf.pitchAndFamily);
      body += Quoted(lf.faceNameString());
    }
    Line(depth, role, body);
    Color(depth + 1, "color", f->GetTextColor());
    Color(depth + 1, "back", f->GetBackColor());
  }

  // Writes the object's own line, then its parts one level deeper in a fixed order: pen, brush,
  // font, and after them what the class adds, such as frame, children, clip and mapping, series or
  // points. A new part must be placed where the writer puts it, or the comparison fails for the
  // samples that have it.
  void Drawable(int depth, const char* role, const CGraphicObject* o) {
    std::string body =
        qztest::format("%d rect=%d,%d,%d,%d rot=%d,%d,%d id=%d hidden=%d penStyle=%d brushStyle=%d",
                       o->GetType(), o->GetLeft(), o->GetTop(), o->GetRight(), o->GetBottom(),
                       o->GetRotationAngle(), o->GetPivotOffsetX(), o->GetPivotOffsetY(), o->GetObjectId(),
                       o->IsHidden(), o->GetPenStyleAsRead(), o->GetBrushStyleAsRead());
    body += ClassFields(o);
    const auto* group = dynamic_cast<const CGroupObject*>(o);
    if (group != nullptr) body += qztest::format(" children=%d", group->GetCount());
    Line(depth, role, body);
    // The shared default is recognised by its address, not by its values. A pen stored in the
    // record is therefore dumped in full even if it equals the default, and the dump tells whether
    // the object kept the default or got a pen of its own. Brush and font work the same way.
    if (o->GetPen() == GetDefaultPen())
      Line(depth + 1, "pen", "default");
    else
      Pen(depth + 1, "pen", o->GetPen());
    if (o->GetBrush() == GetDefaultBrush())
      Line(depth + 1, "brush", "default");
    else
      Brush(depth + 1, "brush", o->GetBrush());
    if (o->GetFont() == GetDefaultFont())
      Line(depth + 1, "font", "default");
    else
      Font(depth + 1, "font", o->GetFont());
    if (const auto* t = dynamic_cast<const CTextObject*>(o)) {
      // Unlike pen, brush and font above, the frame's attributes have no shared default to fall
      // back on here: null is a normal state and prints as "none".
      if (t->GetFrameBrush() == nullptr) Line(depth + 1, "frameBrush", "none");
      else Brush(depth + 1, "frameBrush", t->GetFrameBrush());
      if (t->GetFramePen() == nullptr) Line(depth + 1, "framePen", "none");
      else Pen(depth + 1, "framePen", t->GetFramePen());
    }
    if (group != nullptr) {
      // Goes through Item, so a child that is itself a group prints its own children one level
      // deeper, in stored order.
      for (int32_t i = 0; i < group->GetCount(); ++i) Item(depth + 1, "child", group->GetAt(i));
    }
    if (const auto* picture = dynamic_cast<const CPictureObject*>(o)) {
      if (picture->GetClipRect() == nullptr) Line(depth + 1, "clip", "none");
      else Item(depth + 1, "clip", const_cast<CGraphicRect*>(picture->GetClipRect()));
      // The cast is there because Item takes a plain pointer. A null mapping needs no branch of
      // its own, as Item prints "null" for it, whereas a missing clip rectangle is expected to
      // read "none".
      Item(depth + 1, "mapping", const_cast<CCoordinateMapping*>(picture->GetMapping()));
      if (const auto* image = dynamic_cast<const CImageObject*>(o)) {
        if (image->GetTransparentColor() == nullptr) Line(depth + 1, "transparent", "none");
        else Color(depth + 1, "transparent", image->GetTransparentColor());
      }
    }
    // ---- Charts: the series and the label record
    if (const auto* chart = dynamic_cast<const CDataBoundObject*>(o)) {
      // Shared by the series and the label record, which have the same fields; the role alone
      // tells them apart in the dump.
      auto series = [&](const char* role, const CChartSeries& r) {
        Line(depth + 1, role,
             "ref=" + Quoted(r.GetReference()) + " label=" + Quoted(r.GetLabel()) +
                 qztest::format(" colors=0x%08X,0x%08X style=%d", r.GetColor1(), r.GetColor2(),
                                r.GetBrushStyle()));
      };
      for (int32_t i = 0; i < chart->GetSeriesCount(); ++i) series("series", *chart->GetSeries(i));
      // Printed even for a chart without series, so the label line is there in each chart's dump.
      series("labelRef", chart->GetLabelRef());
    }
    // ---- end of the charts
    if (const auto* poly = dynamic_cast<const CPolyShapeObject*>(o)) {
      PointList(depth + 1, "points", poly->GetPoints());
      if (const auto* curve = dynamic_cast<const CCurveObject*>(o)) {
        // The generated points are compared as well as the stored ones, so a change in how the
        // curve is computed fails the test even if the record is read correctly. Without a
        // generated polyline the line reads "count=0 points="; two points print as "1,2;3,4".
        const CPolylineObject* generated = curve->GetCurve();
        std::string points;
        const int32_t count = generated != nullptr ? generated->GetPointCount() : 0;
        for (int32_t i = 0; i < count; ++i) {
          const CGraphicPoint* p = generated->GetPoints()->GetPointAt(i);
          points += qztest::format("%s%d,%d", i == 0 ? "" : ";", p->GetX(), p->GetY());
        }
        Line(depth + 1, "curve", qztest::format("count=%d points=", count) + points);
      }
    }
  }

  void PointList(int depth, const char* role, const CPointArray* list) {
    Line(depth, role,
         qztest::format("%d count=%d growBy=%d", list->GetType(), list->GetCount(), list->GetGrowBy()));
    // Points go through Item, so each gets its own line with its type id, and a null entry shows
    // as "null".
    for (int32_t i = 0; i < list->GetCount(); ++i) Item(depth + 1, "point", list->GetAt(i));
  }

  void Array(int depth, const char* role, CObjectArray* a) {
    std::string palette;
    // The palette starts with two 16-bit numbers, low byte first, the second being the number of
    // entries; four bytes for each entry follow from offset 4. A block beginning 0x00, 0x03, 3, 0
    // prints as "768,3" followed by 12 byte values. Without a palette the text after "palette="
    // stays empty.
    const uint8_t* block = a->GetPalette();
    if (block != nullptr) {
      const int count = block[2] | block[3] << 8;
      palette = qztest::format("%d,%d", block[0] | block[1] << 8, count);
      for (int i = 0; i < 4 * count; ++i) palette += qztest::format(",%d", block[4 + i]);
    }
    Line(depth, role,
         qztest::format("%d count=%d capacity=%d growBy=%d palette=", a->GetType(), a->GetCount(),
                        a->GetCapacity(), a->GetGrowBy()) +
             palette);
    for (int32_t i = 0; i < a->GetCount(); ++i) Item(depth + 1, "element", a->GetAt(i));
  }

  // Tries the classes in turn and stops at the first that fits, so a derived class must come
  // before its base or it would be dumped as the base. What fits none of them prints its type id
  // alone. The item stays with the caller.
  void Item(int depth, const char* role, CGraphicItem* item) {
    if (item == nullptr) return Line(depth, role, "null");
    if (auto* o = dynamic_cast<CGraphicObject*>(item)) return Drawable(depth, role, o);
    if (auto* c = dynamic_cast<CGraphicColor*>(item)) return Color(depth, role, c);
    if (auto* p = dynamic_cast<CGraphicPen*>(item)) return Pen(depth, role, p);
    if (auto* b = dynamic_cast<CGraphicBrush*>(item)) return Brush(depth, role, b);
    if (auto* f = dynamic_cast<CGraphicFont*>(item)) return Font(depth, role, f);
    if (auto* a = dynamic_cast<CObjectArray*>(item)) return Array(depth, role, a);
    if (auto* list = dynamic_cast<CPointArray*>(item)) return PointList(depth, role, list);
    if (auto* m = dynamic_cast<CCoordinateMapping*>(item)) {
      const CGraphicRect& out = m->GetOutputRect();
      Line(depth, role,
           qztest::format("%d template=%d value=%d stretch=%d scale=%d,%d output=%d,%d,%d,%d", m->GetType(),
                          m->GetTemplateIndex(), m->GetValue(), m->GetStretch(), m->GetScalePoint().GetX(),
                          m->GetScalePoint().GetY(), out.GetLeft(), out.GetTop(), out.GetRight(),
                          out.GetBottom()));
      // Local copies give Item the changeable rectangles it asks for and leave the mapping's own
      // untouched. The output rectangle stands on the mapping's line, these two on lines below it.
      CGraphicRect extent(m->GetExtentRect());
      CGraphicRect window(m->GetWindowRect());
      Item(depth + 1, "extent", &extent);
      Item(depth + 1, "window", &window);
      return;
    }
    if (auto* pt = dynamic_cast<CGraphicPoint*>(item))
      return Line(depth, role, qztest::format("%d x=%d y=%d", pt->GetType(), pt->GetX(), pt->GetY()));
    if (auto* r = dynamic_cast<CGraphicRect*>(item)) {
      return Line(depth, role,
                  qztest::format("%d rect=%d,%d,%d,%d rot=%d,%d,%d", r->GetType(), r->GetLeft(), r->GetTop(),
                                 r->GetRight(), r->GetBottom(), r->GetRotationAngle(), r->GetPivotOffsetX(),
                                 r->GetPivotOffsetY()));
    }
    Line(depth, role, qztest::format("%d", item->GetType()));  // the attribute base: no state
  }

  // Lists the used slots of the shared pattern table, both ends of the range included; a slot
  // holding neither a name nor an id prints nothing. Reading objects can fill the table, so this
  // has to run after the last object and before the tables are reset.
  void CustomPatterns() {
    for (int32_t style = kFirstCustomPattern; style <= kLastCustomPattern; ++style) {
      const FillPatternEntry& entry = GetFillPatternName(style);
      if (entry.kind == FillPatternEntry::Kind::kName) {
        // For a named pattern the bitmap id is looked up from the entry, so the line also checks
        // that lookup. An entry stored by id needs none and prints the same number twice: id 7
        // gives "id=7 bitmap=7".
        Line(0, nullptr,
             qztest::format("pattern %d name=", style) + Quoted(entry.name) +
                 qztest::format(" bitmap=%d", FindFillPatternId(entry)));
      } else if (entry.kind == FillPatternEntry::Kind::kId) {
        Line(0, nullptr, qztest::format("pattern %d id=%d bitmap=%d", style, entry.id, entry.id));
      }
    }
  }

 private:
  std::string text_;
};

// These words appear in the expected dumps and must match the writer's spelling. The switch has no
// default, which lets a compiler warn when an enumerator is added without a word; a value outside
// the enumeration gives "?".
const char* FailureName(ObjectReadError error) {
  switch (error) {
    case ObjectReadError::kNone:
      return "none";
    case ObjectReadError::kUnknownType:
      return "unknown-type";
    case ObjectReadError::kEndsEarly:
      return "ends-early";
    case ObjectReadError::kNotNumber:
      return "not-number";
    case ObjectReadError::kCountTooLarge:
      return "count-too-large";
    case ObjectReadError::kOutOfRange:
      return "out-of-range";
    case ObjectReadError::kWrongKind:
      return "wrong-kind";
  }
  return "?";
}

// ---- Reading one form ----------------------------------------------------------------------------------

struct FormResult {
  std::string dump;        // in the writer's format
  std::string fieldDumps;  // the objects' own DumpTo, for comparing the forms
};

struct Form {
  const char* suffix;
  uint32_t encoding;
};
// The first two rows differ in the suffix alone, so the file name is all that tells CProjectFile
// which of them is binary. The text form has to stay first, as the test compares the field dumps
// of the others with entry 0.
const Form kForms[] = {{".txt", kEncodingAnsi}, {".bin", kEncodingAnsi}, {"-u16.bin", kEncodingUtf16}};

class ObjectFormsTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // The earlier hook is kept so that TearDown can put it back and later tests see the message
    // boxes as before.
    previousSuppression_ = SetMessageBoxSuppression([]() -> int32_t { return 1; });
    CStringTable::Load();
    // The factory table outlives a test and has a fixed number of slots, so registering for test
    // after test without clearing it would end in a refusal.
    ClearObjectFactories();
    RegisterObjectFactory(&CreateNewerGraphicObject);
  }
  void TearDown() override {
    ResetSharedAttributeTables();
    ClearObjectFactories();
    SetMessageBoxSuppression(previousSuppression_);
  }

  // Reads up to the given number of objects from one form of a sample. A failed read adds a
  // failure line and ends the loop; what was dumped before it stays in the result, so the
  // comparison shows how far the reader got.
  FormResult ReadForm(const std::string& sample, const Form& form, int objects) {
    const std::string name = sample + form.suffix;
    std::filesystem::copy_file(kSamples / name, panel_.root() / name,
                               std::filesystem::copy_options::overwrite_existing);
    ResetSharedAttributeTables();  // the custom patterns start empty for every form
    // Otherwise a failure left by the form read before could be taken for one of this form.
    ClearObjectReadFailure();
    CProjectFile file(u"\\" + platform::fromUtf8(name), kOpenRead | kOpenExisting, 3, form.encoding);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
    // used in a function that returns a result.
    EXPECT_TRUE(file.IsOpen()) << name;
    FormResult result;
    Dumper dumper;
    // The count was taken from the expected dump, so this line agrees by construction. A file with
    // too few objects shows as a failure line, one with too many through the end-of-file check
    // below.
    dumper.Line(0, nullptr, qztest::format("objects %d", objects));
    for (int i = 0; i < objects; ++i) {
      std::unique_ptr<CGraphicItem> item(CGraphicObjectFactory::CreateFromStream(file));
      if (!item) {
        const ObjectReadFailure& failure = LastObjectReadFailure();
        dumper.Line(0, nullptr, qztest::format("failure %s %d", FailureName(failure.error), failure.typeId));
        break;
      }
      dumper.Item(0, nullptr, item.get());
      result.fieldDumps += DumpObject(item.get()) + "\n";
    }
    // A failed read stops inside a record, so what remains says nothing then; the check is made
    // just for streams read without failure.
    if (!ObjectStreamFailed(file)) {
      // Nothing may be left behind the objects.
      int32_t extra = 0;
      // One more read is tried before asking IsEof, so that the end is tested by reading past the
      // last object rather than by standing right behind it.
      file.ReadInt(extra);
      EXPECT_TRUE(file.IsEof()) << name << " holds more than its objects";
    }
    dumper.CustomPatterns();
    result.dump = dumper.Text();
    return result;
  }

  qztest::TempPanel panel_;
  MessageBoxSuppression previousSuppression_ = nullptr;
};

TEST_P(ObjectFormsTest, EveryFormReadsTheWrittenValues) {
  const std::string sample = GetParam();
  const std::string expected = ReadText(kSamples / (sample + ".dump"));
  int objects = 0;
  // The first line, such as "objects 3", says how many objects to read. A missing or empty dump
  // converts nothing, and the test stops here instead of comparing against an empty text.
  ASSERT_EQ(std::sscanf(expected.c_str(), "objects %d", &objects), 1) << sample;
  std::vector<FormResult> results;
  // A mismatch does not end the loop, so one run shows which of the forms are wrong.
  for (const Form& form : kForms) {
    results.push_back(ReadForm(sample, form, objects));
    EXPECT_EQ(results.back().dump, expected) << sample << form.suffix;
  }
  // The field dumps may hold values that the writer's format leaves out, so forms can agree with
  // the expectation and still differ here. Entry 0, the text form, is the reference.
  for (size_t i = 1; i < results.size(); ++i)
    EXPECT_EQ(results[i].fieldDumps, results[0].fieldDumps)
        << sample << kForms[i].suffix << " against the text form";
}

// The sample name becomes part of the test's name, so names in the index must be unique and
// consist of letters, digits and underscores, as googletest requires.
INSTANTIATE_TEST_SUITE_P(Samples, ObjectFormsTest, ::testing::ValuesIn(BuiltSampleNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST(ObjectFormsIndexTest, EveryClassOfTheStreamsHasASample) {
  std::set<int32_t> covered;
  for (const Sample& sample : ReadIndex()) {
    // Only samples that the parameterised test reads count as cover; a type that occurs solely in
    // skipped samples is reported as missing.
    if (IsBuiltHere(sample)) covered.insert(sample.types.begin(), sample.types.end());
  }
  // The list is kept by hand: a class added to the streams is not demanded here until its id is
  // added.
  for (int32_t type : {type_id::kPoint, type_id::kRect, type_id::kGraphicObject, type_id::kShape,
                       type_id::kGroup, type_id::kGroupEx, type_id::kPanelGroup, type_id::kObjectList,
                       type_id::kObjectArray, type_id::kGraphicAttribute, type_id::kColor, type_id::kPen,
                       type_id::kBrush, type_id::kFont, type_id::kFontEx, type_id::kText}) {
    EXPECT_EQ(covered.count(type), 1u) << type;
  }
}

TEST(ObjectFormsIndexTest, SamplesOfUnbuiltClassesWaitForTheirClasses) {
  // When one of these classes gets built, take it out of kUnbuiltTypes: its samples then run above.
  ClearObjectFactories();
  // The newer classes come from this registered factory; without it they would look unbuilt even
  // when they can be created.
  RegisterObjectFactory(&CreateNewerGraphicObject);
  // With an empty set the loop does nothing and the test passes.
  for (int32_t type : kUnbuiltTypes) {
    std::unique_ptr<CGraphicItem> item(CGraphicObjectFactory::Create(type));
    EXPECT_EQ(item, nullptr) << type << " is built now";
  }
  ClearObjectFactories();
}

}  // namespace object_forms_test
}  // namespace hmi
