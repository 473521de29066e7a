/*
 * Turns the type ids found in a panel stream into screen objects and reports the first thing that
 * goes wrong on the way. CreateFromStream reads an id, Create builds the object from the factory's
 * own switch or from the registered callbacks, and the object's Read then takes its record, coming
 * back into CreateFromStream for objects embedded in it. Failures go through FailObjectRead, which
 * marks the stream failed, so that the enclosing reads unwind without a second message. The
 * callback table, the nesting depth, the last failure and the message count are plain globals
 * without a lock, which is why the main entry points assert the GUI thread. Callbacks have to be
 * registered before a stream that needs them is read.
 */
#include "hmi/objects/object_factory.h"

#include <array>
#include <string_view>

#include "hmi/base/gui_thread.h"
#include "hmi/base/project_file.h"
#include "hmi/base/string_table.h"
#include "hmi/objects/arc_object.h"
#include "hmi/objects/attribute_set.h"
#include "hmi/objects/bezier_object.h"
#include "hmi/objects/control_objects.h"
#include "hmi/objects/chart_objects.h"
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
#include "hmi/objects/point_array.h"
#include "hmi/objects/polygon_object.h"
#include "hmi/objects/shape_objects.h"
#include "hmi/objects/table_lookup_object.h"
#include "hmi/objects/text_object.h"
#include "platform/controls/dialog.h"
#include "platform/text/format.h"

namespace hmi {

namespace object_factory_impl {

// ---- The factory table ----------------------------------------------------------------------------------

struct FactoryTable {
  // Entries 0 to count - 1 hold callbacks without gaps and the rest are null. Create calls the
  // entries below count without a null test, so a null must never be stored there.
  std::array<ObjectFactory, kObjectFactorySlots> slots{};
  int32_t count = 0;
};
// Shared by all streams; what is registered here affects each later Create call.
FactoryTable g_factories;

// The factory's own classes, 10003..10039 and 10100, in their reading form. The ids whose classes are not
// built yet (images and the other later parts of the object tree) read as unknown types.
CGraphicItem* CreateOwnClass(int32_t typeId) {
  // The zero corners last only until Read fills the object from its record. An id without a case
  // gives null, which CreateFromStream reports as an unknown type. A class added here also needs
  // HasOwnRow to answer true for its id, or Create will not come to this switch for it.
  switch (typeId) {
    case type_id::kColor:
      return new CGraphicColor();
    case type_id::kPen:
      return new CGraphicPen();
    case type_id::kFont:
      return new CGraphicFont();
    case type_id::kBrush:
      return new CGraphicBrush();
    case type_id::kPoint:
      return new CGraphicPoint();
    case type_id::kGraphicObject:
      return new CGraphicObject();
    case type_id::kShape:
      return new CShapeObject(0, 0, 0, 0, 1);
    case type_id::kRect:
      return new CGraphicRect();
    case type_id::kText:
      return new CTextObject(0, 0, nullptr, 1);
    case type_id::kLine:
      return new CLineObject(0, 0, 0, 0, 1);
    case type_id::kRectangle:
      return new CRectangleObject(0, 0, 0, 0, 1);
    case type_id::kEllipse:  // a stored older ellipse is built as the newer class
      return new CEllipseObjectEx(0, 0, 0, 0, 1);
    case type_id::kRoundRect:
      return new CRoundRectObject(0, 0, 0, 0, 1);
    case type_id::kArc:
      return new CArcObject(0, 0, 0, 0, 0, 0, 0, 0);
    case type_id::kArcFill:
      return new CArcFillObject(0, 0, 0, 0, 0, 0, 0, 0);
    case type_id::kPointArray:
      return new CPointArray(0, 0);
    case type_id::kPolyShape:
      return new CPolyShapeObject(0, 0, 0, 0, 1);
    case type_id::kCoordinateMapping:
      return new CCoordinateMapping(5, 1);
    case type_id::kPolygon:
      return new CPolygonObject(0, 0, 0, 0, 1);
    case type_id::kPolyline:
      return new CPolylineObject(0, 0, 0, 0, 1);
    case type_id::kSpline:
      return new CSplineObject(0, 0, 0, 0, 1);
    case type_id::kGroup:
      return new CGroupObject(1);
    case type_id::kGroupEx:
      return new CGroupObjectEx(1);
    case type_id::kObjectList:
      return new CObjectList(1);
    case type_id::kObjectArray:
      return new CObjectArray(0, 0);
    case type_id::kGraphicAttribute:
      return new CGraphicAttribute();
    // ---- Pictures and images ----
    case type_id::kImage:
      return new CImageObject(0, 0, 0, 0, 1);
    case type_id::kPicture:
      return new CPictureObject(0, 0, 0, 0, 1);
    // ---- (end of pictures and images) ----
    // ---- table lookup object
    case type_id::kTableLookup:
      return new CTableLookupObject(0, 0, 0, 0, 1);
    // ---- end table lookup object
    default:
      return nullptr;
  }
}

// True for the ids of the factory's own table: 10100 and 10003..10039 except the gaps.
bool HasOwnRow(int32_t typeId) {
  // Tested first because this id lies outside the range checked on the next line and would be
  // turned away there.
  if (typeId == type_id::kGraphicAttribute) return true;
  if (typeId < type_id::kPointArray || typeId > type_id::kTableLookup) return false;
  // These ids pass the range test but do not belong to the own table, so Create offers them to the
  // registered callbacks. 10022, for instance, gives false here and goes on to the slots, whereas
  // an id that gives true is settled by CreateOwnClass alone, even if the answer is null.
  switch (typeId) {
    case 10021:
    case 10022:
    case 10024:
    case 10026:
    case 10027:
    case 10028:
    case 10030:
    case 10036:
    case 10037:
      return false;
    default:
      return true;
  }
}

// ---- Failures -------------------------------------------------------------------------------------------

ObjectReadFailure g_lastFailure;
// Only ever counts up; ClearObjectReadFailure leaves it alone, so a caller that wants the messages
// of one read has to compare the values before and after it.
uint64_t g_failureMessages = 0;

// Pairs a text id with its wording. The placeholders in a wording must match, in number and order,
// the arguments that FailObjectRead passes for that id.
struct FactoryBuiltInText {
  uint32_t id;
  const char16_t* text;
};
// The catalogue's texts, for reads before the text library is loaded.
constexpr std::array<FactoryBuiltInText, 7> kFactoryBuiltInTexts{{
    {kTextUnknownObjectType, u"The panel file %s holds a screen object of unknown type %d. The panel cannot be read."},
    {kTextObjectRecordDamaged, u"The panel file %s cannot be read: record %s, field %s, value %s: %s"},
    {kTextRecordEndsEarly, u"the file ends inside the record."},
    {kTextRecordCountTooLarge, u"the count is larger than the rest of the file can hold."},
    {kTextRecordOutOfRange, u"the value lies outside its range."},
    {kTextRecordNotNumber, u"the item is not a number."},
    {kTextRecordWrongKind, u"an object of that type cannot stand there."},
}};

// The loaded string table wins, but an empty entry there counts as missing and the built-in
// wording is used. An id found in neither place gives an empty string, so a new failure text needs
// a row in kFactoryBuiltInTexts as well.
std::u16string FailureText(uint32_t id) {
  if (CStringTable::IsLoaded()) {
    std::u16string text = CStringTable::Get(id);
    if (!text.empty()) return text;
  }
  for (const FactoryBuiltInText& t : kFactoryBuiltInTexts)
    if (t.id == id) return t.text;
  return {};
}

// Maps the error kind to the last part of the damaged-record message. kUnknownType does not come
// here, since FailObjectRead gives it a message of its own; a new error kind without a case would
// be described as an early end of the file.
uint32_t ReasonText(ObjectReadError error) {
  switch (error) {
    case ObjectReadError::kEndsEarly:
      return kTextRecordEndsEarly;
    case ObjectReadError::kNotNumber:
      return kTextRecordNotNumber;
    case ObjectReadError::kCountTooLarge:
      return kTextRecordCountTooLarge;
    case ObjectReadError::kOutOfRange:
      return kTextRecordOutOfRange;
    case ObjectReadError::kWrongKind:
      return kTextRecordWrongKind;
    default:
      return kTextRecordEndsEarly;
  }
}

// Widens char by char without decoding, so it is right for ASCII only. Its uses here are field
// names and decimal numbers; UTF-8 text would come out garbled.
std::u16string FactoryAscii(std::string_view text) { return std::u16string(text.begin(), text.end()); }

// Keeps the message readable when the stream has no path to show.
std::u16string StreamName(const CProjectFile& stream) {
  return stream.OpenedPath().empty() ? std::u16string(u"(unnamed)") : stream.OpenedPath();
}

// Objects being read inside each other at the moment.
int32_t g_readDepth = 0;

// The state bits that end an object read: failed, a damaged item, or the end of the file.
constexpr uint32_t kStopStates = kStateFailed | kStateFormatError | kStateEof;

}  // namespace object_factory_impl
using namespace object_factory_impl;

// ---- Registration ---------------------------------------------------------------------------------------

ObjectFactory RegisterObjectFactory(ObjectFactory factory) {
  AssertGuiThread("object factory table");
  // Nothing checks for duplicates: the same callback registered twice takes two slots. With five
  // slots filled, a sixth call returns null, and the caller has to look at the result to notice
  // it.
  if (factory == nullptr || g_factories.count >= kObjectFactorySlots) return nullptr;
  g_factories.slots[static_cast<size_t>(g_factories.count++)] = factory;
  return factory;
}

int32_t RegisteredObjectFactoryCount() { return g_factories.count; }

void ClearObjectFactories() {
  AssertGuiThread("object factory table");
  // Replacing the whole table resets the slots and the count together, so no old callback stays
  // behind the count.
  g_factories = FactoryTable{};
}

// Has the signature of ObjectFactory and can therefore be handed to RegisterObjectFactory. Create
// does not call it by itself: until it is registered, these classes are not reached through it
// when a stream is read. Null for a foreign id matters, because it lets Create go on to the next
// slot.
CGraphicItem* CreateNewerGraphicObject(int32_t typeId) {
  switch (typeId) {
    case type_id::kFontEx:
      return new CGraphicFontEx();
    case type_id::kPanelGroup:
      return new CPanelGroupObject(1);
    case type_id::kRectangleEx:
      return new CRectangleObjectEx(0, 0, 0, 0, 1);
    case type_id::kEllipseEx:
      return new CEllipseObjectEx(0, 0, 0, 0, 1);
    case type_id::kPanelAttributes:
      return new CPanelAttributes();
    // ---- buttons and ActiveX placeholders
    case type_id::kButton:
      return new CButtonObject(0, 0, 0, 0, 0);
    case type_id::kActiveX:
      return new CActiveXObject(0, 0, 0, 0, 1);
    // ---- end buttons and ActiveX placeholders
    // ---- Charts over tag arrays (chart_objects.h)
    case type_id::kPieChart:
      return new CPieChartObject(0, 0, 0, 0, 1);
    case type_id::kArrayChart:
      return new CArrayChartObject(0, 0, 0, 0, 1);
    case type_id::kBarGraph:
      return new CBarGraphObject(0, 0, 0, 0, 1);
    case type_id::kArrayLineChart:
      return new CArrayLineChartObject(0, 0, 0, 0, 1);
    // ---- end of the charts
    // ---- List and combo boxes (list_box_object.h)
    case type_id::kListBox:
      return new CListBoxObject(0, 0, 0, 0, 1);
    case type_id::kComboBox:
      return new CComboBoxObject(0, 0, 0, 0, 1);
    // ---- end of the list and combo boxes
    default:
      return nullptr;
  }
}

// ---- Reading --------------------------------------------------------------------------------------------

CGraphicItem* CGraphicObjectFactory::Create(int32_t typeId) {
  AssertGuiThread("object factory");
  // The ids of the factory's own table are never offered to the registered factories.
  if (HasOwnRow(typeId)) return CreateOwnClass(typeId);
  // The first callback that answers with an object wins, so when two of them know the same id, the
  // order of registration decides which class is built.
  for (int32_t i = 0; i < g_factories.count; ++i) {
    if (CGraphicItem* item = g_factories.slots[static_cast<size_t>(i)](typeId)) return item;
  }
  return nullptr;
}

// Success is judged by the state of the stream after the read, not by anything the object's Read
// returns. Each level deletes its own item when the read failed, so a failure deep inside a group
// also drops the groups around it on the way out.
CGraphicItem* CGraphicObjectFactory::CreateFromStream(CProjectFile& stream) {
  // A stream that failed before (reported already, or failed by the file itself) yields nothing more.
  if (stream.State() & (kStateFailed | kStateFormatError)) return nullptr;
  int32_t typeId = 0;
  stream.ReadInt(typeId);
  // The end of the file counts as a failure here too, because a caller asks for an object only
  // where one must stand. When both states are set, the damaged item is the one reported.
  if (stream.State() & kStopStates) {
    FailObjectRead(stream, (stream.State() & kStateFormatError) ? ObjectReadError::kNotNumber
                                                                 : ObjectReadError::kEndsEarly,
                   0, "type id", typeId);
    return nullptr;
  }
  // Objects inside objects are read (and later drawn, copied and freed) by recursion: a file may not nest
  // them deeper than the stack allows.
  if (g_readDepth >= kMaxObjectNesting) {
    // The depth counts the objects whose Read is still running. The outermost object sees 0, the
    // 256th level sees 255 and is still built, and the 257th sees 256 and is refused with the
    // value 257. The test comes before Create, so there is nothing to free.
    FailObjectRead(stream, ObjectReadError::kOutOfRange, typeId, "nesting depth", g_readDepth + 1);
    return nullptr;
  }
  CGraphicItem* item = Create(typeId);
  if (item == nullptr) {
    FailObjectRead(stream, ObjectReadError::kUnknownType, typeId, "type id", typeId);
    return nullptr;
  }
  // The count must be raised before Read, which may re-enter this function for children, and
  // lowered before the returns below; a missed decrement would shrink the depth left for all later
  // streams.
  ++g_readDepth;
  item->Read(stream);
  --g_readDepth;
  // If an embedded object has already reported a failure, CheckRecordRead answers false silently,
  // and the message keeps the type of the inner record. The field name "record" shows up only when
  // the object's own Read left a bad state unreported.
  if (!CheckRecordRead(stream, typeId, "record") || ObjectStreamFailed(stream)) {
    delete item;
    return nullptr;
  }
  return item;
}

CGraphicObject* CGraphicObjectFactory::CreateDrawableFromStream(CProjectFile& stream) {
  CGraphicItem* item = CreateFromStream(stream);
  if (item == nullptr) return nullptr;
  auto* drawable = dynamic_cast<CGraphicObject*>(item);
  if (drawable == nullptr) {
    // The message names the type of the object that was found, not the record that holds it. The
    // type is read before the delete, as the item is gone afterwards.
    FailObjectRead(stream, ObjectReadError::kWrongKind, item->GetType(), "object", item->GetType());
    delete item;
    return nullptr;
  }
  return drawable;
}

// ---- Failures -------------------------------------------------------------------------------------------

bool ObjectStreamFailed(const CProjectFile& stream) { return (stream.State() & kStateFailed) != 0; }

// Refers to the global itself, so the next failure or a reset changes what the caller sees; copy
// it to keep it.
const ObjectReadFailure& LastObjectReadFailure() { return g_lastFailure; }

void ClearObjectReadFailure() { g_lastFailure = ObjectReadFailure{}; }

uint64_t ObjectReadFailureMessages() { return g_failureMessages; }

// Works as a latch on the stream: the first call wins and later ones return at once. For
// kUnknownType, pass the unknown id as the value too, because that message prints the value and
// not typeId.
void FailObjectRead(CProjectFile& stream, ObjectReadError error, int32_t typeId, const char* field,
                    int64_t value) {
  AssertGuiThread("object read failure");
  if (ObjectStreamFailed(stream)) return;
  // Marked before the message is put together and shown, so code that uses the stream in the
  // meantime already finds it failed.
  stream.SetFailed();
  ObjectReadFailure failure;
  failure.error = error;
  failure.typeId = typeId;
  // Building a std::string from a null pointer is undefined, so a missing field name becomes an
  // empty one.
  failure.field = field ? field : "";
  failure.value = value;
  const std::u16string file = StreamName(stream);
  if (error == ObjectReadError::kUnknownType) {
    failure.message = platform::formatText(FailureText(kTextUnknownObjectType), file, value);
  } else {
    // With the built-in texts, a field "count" of -2 in a CPointArray record ends as "record
    // CPointArray, field count, value -2: the value lies outside its range."
    failure.message =
        platform::formatText(FailureText(kTextObjectRecordDamaged), file, ObjectClassName(typeId), FactoryAscii(failure.field),
                             FactoryAscii(std::to_string(value)), FailureText(ReasonText(error)));
  }
  // Stored and counted before the box opens, so the failure can already be queried while the
  // message is on screen.
  g_lastFailure = failure;
  ++g_failureMessages;
  ShowMessageBox(platform::kNoWindow, g_lastFailure.message, u"", platform::kMessageBoxOk, true);
}

// The order of the tests matters: a failed stream has had its message and only yields false, and a
// format error is reported ahead of the end of the file when both are set. The value is not
// checked, only passed on to the message.
bool CheckRecordRead(CProjectFile& stream, int32_t typeId, const char* field, int64_t value) {
  const uint32_t state = stream.State();
  if (state & kStateFailed) return false;
  if (state & kStateFormatError) {
    FailObjectRead(stream, ObjectReadError::kNotNumber, typeId, field, value);
    return false;
  }
  if (state & kStateEof) {
    FailObjectRead(stream, ObjectReadError::kEndsEarly, typeId, field, value);
    return false;
  }
  return true;
}

// Classes derived from CGraphicFont are accepted as well. Unlike CreateDrawableFromStream, a wrong
// object is blamed on the owner's record and field, with the type found as the value. After the
// delete, font is still null, so the last return gives the caller null.
CGraphicFont* ReadFontObject(CProjectFile& stream, int32_t ownerType, const char* field) {
  CGraphicItem* item = CGraphicObjectFactory::CreateFromStream(stream);
  if (item == nullptr) return nullptr;
  auto* font = dynamic_cast<CGraphicFont*>(item);
  if (font == nullptr) {
    FailObjectRead(stream, ObjectReadError::kWrongKind, ownerType, field, item->GetType());
    delete item;
  }
  return font;
}

// An upper bound, not a count of the items really there. Ten binary bytes give 2, the odd two
// bytes being ignored; the five characters "1 2 3" in text mode give (5 + 1) / 2 = 3.
uint64_t MaxItemsLeft(CProjectFile& stream) {
  const uint64_t bytes = stream.RemainingBytes();
  // A binary int32 takes four bytes; a text item at least one character and a separator (the last one
  // needs no separator).
  return stream.IsTextMode() ? (bytes + 1) / 2 : bytes / 4;
}

// Meant to run before a reader allocates or loops by a count taken from the file. Of the stream's
// states only the failed one is looked at here; items that were damaged or cut off are for
// CheckRecordRead to find.
bool CheckRecordCount(CProjectFile& stream, int32_t typeId, const char* field, int32_t count,
                      int32_t minItemsEach, int32_t limit) {
  if (ObjectStreamFailed(stream)) return false;
  // Negative counts must be turned away before the conversion to unsigned below, where -1 would
  // become a huge number.
  if (count < 0 || count > limit) {
    FailObjectRead(stream, ObjectReadError::kOutOfRange, typeId, field, count);
    return false;
  }
  // Both factors stay below 2^31, so the 64-bit product cannot overflow. Raising minItemsEach to
  // at least 1 keeps a zero or negative value from defeating the test. Three elements of four
  // items need 12; 40 binary bytes hold 10, so the read fails, while a count of 0 needs nothing
  // and passes.
  const uint64_t need = uint64_t(count) * uint64_t(minItemsEach < 1 ? 1 : minItemsEach);
  if (need > MaxItemsLeft(stream)) {
    FailObjectRead(stream, ObjectReadError::kCountTooLarge, typeId, field, count);
    return false;
  }
  return true;
}

// Names the stored id, not the class built for it: kEllipse gives CEllipseObject although
// CreateOwnClass builds a CEllipseObjectEx. A name here does not mean that the id can be built;
// kTrend, for one, has no case in either switch above.
std::u16string ObjectClassName(int32_t typeId) {
  switch (typeId) {
    case type_id::kPointArray: return u"CPointArray";
    case type_id::kColor: return u"CGraphicColor";
    case type_id::kPen: return u"CGraphicPen";
    case type_id::kFont: return u"CGraphicFont";
    case type_id::kBrush: return u"CGraphicBrush";
    case type_id::kPoint: return u"CGraphicPoint";
    case type_id::kText: return u"CTextObject";
    case type_id::kGraphicObject: return u"CGraphicObject";
    case type_id::kShape: return u"CShapeObject";
    case type_id::kLine: return u"CLineObject";
    case type_id::kRectangle: return u"CRectangleObject";
    case type_id::kEllipse: return u"CEllipseObject";
    case type_id::kArc: return u"CArcObject";
    case type_id::kArcFill: return u"CArcFillObject";
    case type_id::kPolyShape: return u"CPolyShapeObject";
    case type_id::kPolygon: return u"CPolygonObject";
    case type_id::kPolyline: return u"CPolylineObject";
    case type_id::kRoundRect: return u"CRoundRectObject";
    case type_id::kRect: return u"CGraphicRect";
    case type_id::kGroup: return u"CGroupObject";
    case type_id::kGroupEx: return u"CGroupObjectEx";
    case type_id::kSpline: return u"CSplineObject";
    case type_id::kCoordinateMapping: return u"CCoordinateMapping";
    case type_id::kImage: return u"CImageObject";
    case type_id::kPicture: return u"CPictureObject";
    case type_id::kObjectList: return u"CObjectList";
    case type_id::kObjectArray: return u"CObjectArray";
    case type_id::kTableLookup: return u"CTableLookupObject";
    case type_id::kGraphicAttribute: return u"CGraphicAttribute";
    case type_id::kFontEx: return u"CGraphicFontEx";
    case type_id::kPanelAttributes: return u"CPanelAttributes";
    case type_id::kRectangleEx: return u"CRectangleObjectEx";
    case type_id::kEllipseEx: return u"CEllipseObjectEx";
    case type_id::kPanelGroup: return u"CPanelGroupObject";
    case type_id::kButton: return u"CButtonObject";
    case type_id::kAlarmDisplay: return u"CAlarmDisplayObject";
    case type_id::kListBox: return u"CListBoxObject";
    case type_id::kTrend: return u"CTrendObject";
    case type_id::kComboBox: return u"CComboBoxObject";
    case type_id::kActiveX: return u"CActiveXObject";
    case type_id::kPieChart: return u"CPieChartObject";
    case type_id::kArrayChart: return u"CArrayChartObject";
    case type_id::kBarGraph: return u"CBarGraphObject";
    case type_id::kArrayLineChart: return u"CArrayLineChartObject";
    case type_id::kHistoricalTrend: return u"CHistoricalTrendObject";
    // An id without a case still gives a usable text, such as "type 12345", so messages are never
    // left without a class.
    default: return u"type " + FactoryAscii(std::to_string(typeId));
  }
}

}  // namespace hmi
