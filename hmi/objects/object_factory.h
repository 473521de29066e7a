// Object streams: reading screen objects from panel files by type id.
//
// Inside a panel file every object is an int32 type id followed by the record of its class; records carry
// no length, so a reader can only go on when it knows the class. CGraphicObjectFactory::CreateFromStream
// reads one id, builds the class in its reading form (shapes and groups keeping the shared default
// attributes until their record replaces them) and lets the object read its record. Ids outside the
// factory's own table go to the registered factories (RegisterObjectFactory), in registration order.
//
// Failures. A stream can only be followed while every record is understood, so the first failure ends the
// whole read: an unknown type id, a file that ends inside a record, an item that is not a number, a count
// larger than the rest of the file (or an array) can hold, an object of the wrong kind where a record
// expects a drawable, objects nested deeper than kMaxObjectNesting. The failure is shown once (message 20217 for an unknown type, 7250 with the file,
// class, field, value and reason for the others), the stream is marked failed, and the object being read is
// dropped: CreateFromStream answers null, and every reader of embedded objects (shapes, groups, arrays) stops
// at its first null or failed read. Everything the stream yields afterwards reads as 0, and later calls of
// CreateFromStream on that stream answer null without a further message. The caller that opened the file
// sees the failure in the stream's state (ObjectStreamFailed) and abandons the panel.
#pragma once

#include <cstdint>
#include <string>

#include "hmi/objects/graphic_item.h"

namespace hmi {

class CProjectFile;
class CGraphicFont;
class CGraphicObject;

// Texts of the object-stream failures.
inline constexpr uint32_t kTextUnknownObjectType = 20217;  // %s file, %d type id
inline constexpr uint32_t kTextObjectRecordDamaged = 7250;  // %s file, %s class, %s field, %s value, %s reason
inline constexpr uint32_t kTextRecordEndsEarly = 7251;
inline constexpr uint32_t kTextRecordCountTooLarge = 7252;
inline constexpr uint32_t kTextRecordOutOfRange = 7253;
inline constexpr uint32_t kTextRecordNotNumber = 7254;
inline constexpr uint32_t kTextRecordWrongKind = 7255;

// How deep objects may nest inside each other in a stream (a group in a group ... ); deeper nesting fails the
// read (kOutOfRange, field "nesting depth").
inline constexpr int32_t kMaxObjectNesting = 256;

// A factory callback: a new object of `typeId` built for reading (its record not read), or null when the id
// is not its own.
using ObjectFactory = CGraphicItem* (*)(int32_t typeId);

// The factory table has five slots.
inline constexpr int kObjectFactorySlots = 5;

// Appends the callback to the factory table and returns it. The table is filled at start-up and never
// changes afterwards; a registration beyond the five slots is refused (null is returned and the table stays
// as it was), and so is a null callback.
ObjectFactory RegisterObjectFactory(ObjectFactory factory);
int32_t RegisteredObjectFactoryCount();
// Empties the table (program end and tests).
void ClearObjectFactories();

// The factory of the newer classes: builds them in their reading form, null for any other id.
CGraphicItem* CreateNewerGraphicObject(int32_t typeId);

class CGraphicObjectFactory {
 public:
  // Reads one type id and the record behind it; the caller owns the result. Null (with the stream marked
  // failed) when the object cannot be read; see the failures above.
  static CGraphicItem* CreateFromStream(CProjectFile& stream);
  // The same, for records that expect a drawable (group children): an object that is not a drawable is a
  // failure of the read.
  static CGraphicObject* CreateDrawableFromStream(CProjectFile& stream);
  // The object that the factory's own table or a registered factory builds for `typeId`, in its reading
  // form, or null.
  static CGraphicItem* Create(int32_t typeId);
};

// The kinds of object-stream failures.
enum class ObjectReadError : int32_t {
  kNone = 0,
  kUnknownType,    // no factory builds the type id
  kEndsEarly,      // the file ended inside a record
  kNotNumber,      // an item is not a number
  kCountTooLarge,  // a count or size larger than the rest of the file can hold
  kOutOfRange,     // a value outside its range (a negative count, more elements than an array may hold)
  kWrongKind,      // an object of the wrong kind where a record expects another
};

// The first failure of an object read, as reported.
struct ObjectReadFailure {
  ObjectReadError error = ObjectReadError::kNone;
  int32_t typeId = 0;     // the class whose record failed (the unknown id for kUnknownType)
  std::string field;      // the record's field
  int64_t value = 0;      // the value read
  std::u16string message; // the text shown
};

// True when the stream was failed by an object read (or by the stream itself).
bool ObjectStreamFailed(const CProjectFile& stream);

// The last failure reported (GUI thread; for the panel's own message and for tests), and a reset.
const ObjectReadFailure& LastObjectReadFailure();
void ClearObjectReadFailure();
// The number of failure messages shown so far (tests check that one failure shows one message).
uint64_t ObjectReadFailureMessages();

// Reports a failure of the record of `typeId` (field, value) once: shows the message, records it and marks
// the stream failed. Nothing when the stream has failed already.
void FailObjectRead(CProjectFile& stream, ObjectReadError error, int32_t typeId, const char* field,
                    int64_t value);

// Checks the stream after the items of a record of `typeId` were read: an item that was not a number or a
// record cut off by the end of the file fails the read (`field` names the last item). True when the stream
// is still good.
bool CheckRecordRead(CProjectFile& stream, int32_t typeId, const char* field, int64_t value = 0);

// Checks a count read from a record: it must lie in 0..`limit` (kOutOfRange), and
// `count` items of at least `minItemsEach` int32 each must fit into the rest of the stream (kCountTooLarge).
// Fails the read and answers false otherwise.
bool CheckRecordCount(CProjectFile& stream, int32_t typeId, const char* field, int32_t count,
                      int32_t minItemsEach, int32_t limit);

// Reads one object of the stream that must be a font (a font field of `ownerType`'s record): the new font,
// owned by the caller, or null when the read failed; an object of another kind fails it (kWrongKind).
CGraphicFont* ReadFontObject(CProjectFile& stream, int32_t ownerType, const char* field);

// The number of int32 items that the rest of the stream can hold at most.
uint64_t MaxItemsLeft(CProjectFile& stream);

// The name of a class by type id ("CGroupObject"), for messages and dumps; "type <id>" when unknown.
std::u16string ObjectClassName(int32_t typeId);

}  // namespace hmi
