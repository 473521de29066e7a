/*
 * Answers tag reads by id, by name, from the start of the table or through a byte map, and builds
 * the pool-allocated records for tag writes. The reads meet in FillTagReadRequest, which fills one
 * record from one tag; MarkIntegerRecord may then change the record's type. The description,
 * array, range and history calls look tags up in the same database, and range expansion tests its
 * candidate names with one-record calls of ReadTagsByName. This code keeps no state between calls:
 * results go into the caller's records, map or tags. The trend calls return 0 for success, while
 * the description and array calls return 1.
 */
#include "hmi/tags/tag_requests.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <new>

#include "hmi/base/memory_pool.h"
#include "hmi/base/numeric.h"
#include "hmi/base/wide_string.h"
#include "hmi/tags/reference_text.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"

namespace hmi {

namespace tag_requests_impl {

// The C library's wide "text to long": leading blanks, an optional sign, decimal digits; stops at the
// first other character; 0 without digits; saturates at the 32-bit limits.
int32_t TextToLong(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    // One above INT32_MAX is kept because it is the magnitude of INT32_MIN. "-9999999999" stops at
    // 2147483648 and negates to exactly INT32_MIN, while the same digits without a sign are
    // clamped to 2147483647 at the end. Another digit times ten still fits in 64 bits.
    if (value > int64_t(INT32_MAX) + 1) value = int64_t(INT32_MAX) + 1;  // saturated; keep it bounded
  }
  if (negative) value = -value;
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// A null text becomes an empty view, so callers can pass optional names and texts without testing
// them first.
std::u16string_view View(const char16_t* text) {
  return text ? std::u16string_view(text, WStrLen(text)) : std::u16string_view();
}

// Builds the request in pool memory with placement new, so it must go back through
// FreeTagWriteRequest and never through delete. The value is left for the caller to set, in the
// member that matches the type. Null means the pool gave no memory.
TagWriteRequest* NewWriteRequest(int32_t id, int32_t fieldCode, int32_t type) {
  void* memory = CMemoryPool::Alloc(sizeof(TagWriteRequest));
  if (!memory) return nullptr;
  TagWriteRequest* request = new (memory) TagWriteRequest;
  request->id = id;
  request->fieldCode = fieldCode;
  request->type = type;
  return request;
}

}  // namespace tag_requests_impl

namespace tri = tag_requests_impl;

// ---- Reads ---------------------------------------------------------------------------------------------

void FillTagReadRequest(const CTagDatabase& database, TagRequestRecord& record, ReadForm form) {
  // Cleared first and set to 1 only at the very end, so a record whose id has no tag reads as not
  // found. Its other fields then keep what they held before.
  record.found = 0;
  // An extended read names the room of its buffer in the text length: the characters it holds besides
  // the zero (so that a record filled before keeps room for its tag's text).
  const uint16_t room = record.textLength;
  CTag* tag = database.GetTag(record.id);
  if (tag == nullptr) return;
  int32_t qualityCode = 0;
  const uint16_t good = tag->GetQuality(&qualityCode);
  // The two forms report different things: the extended form takes the return value of GetQuality,
  // the plain form the code delivered through its out parameter.
  record.status = form == ReadForm::kExtended ? good : static_cast<uint16_t>(qualityCode);
  // This overwrites the room the caller passed in the same field, so that had to be saved above.
  // The length is held to 16 bits: a text of 70000 characters is reported as 65535.
  record.textLength = static_cast<uint16_t>(std::clamp<int32_t>(tag->GetStringLength(), 0, UINT16_MAX));
  record.description = tag->GetDescription();
  record.address = tag->GetAddress();
  // The tag's own data type counts only for the value field. Any other field is read as a number,
  // even on a text or digital tag, and so takes the default branch below.
  record.type = record.fieldCode != kFieldValue ? kTagTypeAnalog : tag->GetDataType();
  switch (record.type) {
    case kTagTypeDigital:
      // The analog member is zeroed before the digital one is set; the other order could wipe the
      // 0 or 1 where the two share storage.
      record.value.analog = 0.0;
      record.value.digital = SaturateToInt32(tag->GetValue(record.fieldCode)) != 0 ? 1 : 0;
      break;
    case kTagTypeText:
      if (form == ReadForm::kPlain) {
        // The plain form copies no characters: the record receives the pointer GetText returns and
        // is usable only as long as that pointer stays valid.
        record.value.text = tag->GetText();
      } else if (record.value.buffer != nullptr) {
        // At most the room the caller gave; a caller that gave none made room for the length reported in
        // the record and its zero. An alias or an indexed tag may hand out a longer
        // text of its target, which is cut there.
        const std::u16string_view text = tri::View(tag->GetText());
        size_t copied = std::min<size_t>(text.size(), record.textLength);
        // With room 10 and a text of 25, ten characters are copied and the zero goes to
        // buffer[10], so the buffer must hold room + 1 characters. With room 0, a reported length
        // of 5 and a target text of 8, five are copied. The record still reports the full length,
        // which tells the caller of a cut.
        if (room != 0) copied = std::min<size_t>(copied, room);
        std::copy_n(text.begin(), copied, record.value.buffer);
        record.value.buffer[copied] = 0;
      }
      break;
    default:
      record.value.analog = tag->GetValue(record.fieldCode);
      break;
  }
  record.name = tag->GetName();
  record.found = 1;
}

void MarkIntegerRecord(const CTagDatabase& database, TagRequestRecord& record) {
  // A record that was not found has no type from this read, so it is left alone. For the others
  // only the type is replaced; the value stays in the member FillTagReadRequest chose.
  if (record.found == 0) return;
  const CTag* tag = database.GetTag(record.id);
  if (tag != nullptr && tag->IsInteger()) record.type = kRequestInteger;
}

void ReadTagsById(const CTagDatabase& database, TagRequestRecord* records, size_t count, ReadForm form,
                  bool markIntegers) {
  if (records == nullptr) return;
  for (size_t i = 0; i < count; ++i) {
    // A missing id affects its own record only; the batch goes on with the next one.
    FillTagReadRequest(database, records[i], form);
    if (markIntegers) MarkIntegerRecord(database, records[i]);
  }
}

void ReadTagsByName(const CTagDatabase& database, TagRequestRecord* records, size_t count, ReadForm form,
                    bool markIntegers) {
  if (records == nullptr) return;
  // No record of the batch may keep a found flag of an earlier request, also those after a failure.
  for (size_t i = 0; i < count; ++i) records[i].found = 0;
  for (size_t i = 0; i < count; ++i) {
    TagRequestRecord& record = records[i];
    const char16_t* reference = record.name;
    // A null name skips just this record, whereas a reference that cannot be parsed ends the whole
    // batch. The records after it then stay not found thanks to the clearing pass above.
    if (reference == nullptr) continue;
    int32_t id = -1;
    int32_t fieldCode = -1;
    if (!database.ParseReference(tri::View(reference), &id, &fieldCode)) return;
    record.id = id;
    record.fieldCode = fieldCode;
    FillTagReadRequest(database, record, form);
    if (markIntegers) MarkIntegerRecord(database, record);
    // FillTagReadRequest puts the tag's own name here. The caller's pointer is restored so that
    // the same record can be sent again with its original reference, including any field part.
    record.name = reference;
  }
}

int32_t ReadFirstTags(const CTagDatabase& database, TagRequestRecord* records, int64_t capacity,
                      ReadForm form, bool markIntegers) {
  if (records == nullptr || capacity <= 0) return 0;
  // The minimum is taken in 64 bits before the cast, so a very large capacity cannot overflow. The
  // result counts the records visited; one whose position holds no tag is included with found 0.
  const int32_t filled = static_cast<int32_t>(std::min<int64_t>(capacity, database.GetCount()));
  for (int32_t i = 0; i < filled; ++i) {
    records[i].id = i;
    records[i].fieldCode = kFieldValue;
    FillTagReadRequest(database, records[i], form);
    if (markIntegers) MarkIntegerRecord(database, records[i]);
  }
  return filled;
}

int32_t ReadPublishedTagRecords(const CTagDatabase& database, TagRequestRecord* records, int64_t capacity) {
  if (records == nullptr || capacity <= 0) return 0;
  int32_t filled = 0;
  for (int32_t id = 0; id < database.GetCount() && filled < capacity; ++id) {
    const CTag* tag = database.GetTag(id);
    if (tag == nullptr || !tag->IsPublished()) continue;
    // A slot is used up only for a published tag, so the records are packed without gaps and in id
    // order, and the returned count is also the next free index.
    TagRequestRecord& record = records[filled++];
    record.id = id;
    record.fieldCode = kFieldValue;
    FillTagReadRequest(database, record, ReadForm::kPlain);
    MarkIntegerRecord(database, record);
    record.name = tag->GetName();
  }
  return filled;
}

void ReadMapTagByName(const CTagDatabase& database, std::span<uint8_t> map, ReadForm form,
                      bool markIntegers) {
  if (map.size() < kPointXchgRecordSize) return;
  // The flag in the map is cleared before anything can fail, so each return below leaves the
  // answer as not found.
  EncodePointXchgFound(map, 0);
  const std::u16string reference = ReadPointXchgText(map);
  int32_t id = -1;
  int32_t fieldCode = -1;
  if (!database.ParseReference(reference, &id, &fieldCode)) return;

  TagRequestRecord record;
  record.id = id;
  record.fieldCode = fieldCode;
  record.value.buffer = nullptr;  // a text read through the map never writes through an address
  FillTagReadRequest(database, record, form);
  if (record.found == 0) return;

  PointXchgRecord answer;
  answer.id = record.id;
  answer.fieldCode = record.fieldCode;
  answer.found = record.found;
  answer.type = record.type;
  answer.status = record.status;
  answer.textLength = record.textLength;
  if (record.type == kTagTypeDigital) {
    answer.SetDigital(record.value.digital);
  } else if (record.type != kTagTypeText) {
    answer.SetAnalog(record.value.analog);
  }
  // Noted before MarkIntegerRecord, which may replace the type; the text must still be written
  // according to the type the value was read with.
  const bool text = record.type == kTagTypeText;
  if (markIntegers) {
    MarkIntegerRecord(database, record);
    answer.type = record.type;
  }
  EncodePointXchgRecord(map, answer);
  if (text) WritePointXchgText(map, tri::View(database.GetTag(id)->GetText()));
}

// ---- Write records ---------------------------------------------------------------------------------------

TagWriteRequest* NewTagWriteDiscrete(int32_t id, int32_t fieldCode, int32_t value) {
  TagWriteRequest* request = tri::NewWriteRequest(id, fieldCode, kWriteTypeDigital);
  if (request) request->value.digital = value;
  return request;
}

TagWriteRequest* NewTagWriteAnalog(int32_t id, int32_t fieldCode, double value) {
  TagWriteRequest* request = tri::NewWriteRequest(id, fieldCode, kWriteTypeAnalog);
  if (request) request->value.analog = value;
  return request;
}

TagWriteRequest* NewTagWriteText(int32_t id, int32_t fieldCode, const char16_t* text) {
  TagWriteRequest* request = tri::NewWriteRequest(id, fieldCode, kWriteTypeText);
  if (request) request->value.text = text;
  return request;
}

void FreeTagWriteRequest(TagWriteRequest* request) {
  if (!request) return;
  // The destructor is called by hand because the object was made with placement new; the pool call
  // then releases only the memory.
  request->~TagWriteRequest();
  CMemoryPool::Free(request);
}

// ---- Texts and descriptions ----------------------------------------------------------------------------

int32_t CopyDescriptionToText(CTagDatabase& database, int32_t sourceId, int32_t destinationId,
                              const std::function<void(CTag&)>& queue) {
  CTag* source = database.GetTag(sourceId);
  CTag* destination = database.GetTag(destinationId);
  if (source == nullptr || destination == nullptr || destination->GetDataType() != kTagTypeText) return 0;
  // An indexed source stands for another tag, so the description is taken from the tag it resolves
  // to. The destination is used as given and must be a text tag.
  if (source->IsIndexed()) {
    source = source->ResolveIndexed();
    if (source == nullptr) return 0;
  }
  destination->SetText(source->GetDescription());
  // Called after the text is set, so the callback sees the new value. An empty function is allowed
  // and the copy is still made.
  if (queue) queue(*destination);
  return 1;
}

int32_t WriteTagDescription(CTagDatabase& database, const TagTextRecord& record) {
  CTag* tag = database.GetTag(record.id);
  if (tag == nullptr || record.text == nullptr) return 0;
  if (tag->IsIndexed()) {
    tag = tag->ResolveIndexed();
    if (tag == nullptr) return 0;
  }
  // Counted only as far as the limit: the text may be long.
  size_t length = 0;
  while (length <= kMaxTagDescriptionChars && record.text[length] != 0) ++length;
  // The count stops at one past the limit, which is enough to tell the cases apart: a text of
  // exactly the limit is accepted, a longer one is refused whole rather than cut, and the old
  // description stays.
  if (length > kMaxTagDescriptionChars) return 0;
  tag->SetDescription(record.text);
  return 1;
}

// ---- Arrays --------------------------------------------------------------------------------------------

bool ParseArrayIndexes(std::u16string_view name, int32_t* first, int32_t* second) {
  // "Grid[2,5]" gives 2 and 5, "Grid[7]" gives 7 and -1 for the absent second index. TextToLong
  // stops at the comma or bracket by itself. Without a closed bracket the outputs are not touched,
  // so callers must set them beforehand.
  const size_t open = name.find(u'[');
  if (open == std::u16string_view::npos || FindClosingBracket(name, open) == std::u16string_view::npos) {
    return false;
  }
  const int32_t firstIndex = tri::TextToLong(name.substr(open + 1));
  const size_t comma = name.find(u',', open);
  const int32_t secondIndex =
      comma == std::u16string_view::npos ? -1 : tri::TextToLong(name.substr(comma + 1));
  if (first) *first = firstIndex;
  if (second) *second = secondIndex;
  return true;
}

int32_t ResolveTagArray(const CTagDatabase& database, TagArrayInfo& info) {
  // Every result is zeroed first because several paths below fill only some of them. The return
  // value tells whether the name led to a tag; info.found can still be 0 when it did.
  info.firstIndex = info.secondIndex = info.firstDimension = info.secondDimension = info.found = 0;
  const std::u16string_view name = tri::View(info.name);
  const CTag* tag = name.empty() ? nullptr : database.FindTag(name);
  if (tag == nullptr) return 0;
  if (tag->IsIndexed()) {
    // For an indexed tag the index fields carry its dimension sizes, and the dimension fields stay
    // 0.
    info.firstIndex = tag->GetFirstDimensionSize();
    info.secondIndex = tag->GetSecondDimensionSize();
    info.found = 1;
    return 1;
  }
  ParseArrayIndexes(tri::View(tag->GetName()), &info.firstIndex, &info.secondIndex);
  const size_t cut = name.rfind(u'[');
  const std::u16string_view prefix = cut == std::u16string_view::npos ? name : name.substr(0, cut + 1);
  // The sizes come from the tag this lookup returns, taken as the last element. For "Grid[2,5]"
  // the prefix is "Grid["; if the lookup gives "Grid[9,4]", the dimensions are 10 and 5.
  const CTag* last = database.FindByPrefix(prefix, false);
  if (last != nullptr) {
    int32_t lastFirst = 0;
    int32_t lastSecond = 0;
    if (ParseArrayIndexes(tri::View(last->GetName()), &lastFirst, &lastSecond)) {
      info.firstDimension = static_cast<int32_t>(std::min<int64_t>(int64_t(lastFirst) + 1, INT32_MAX));
      // An absent second index is -1, so adding one gives dimension 0 for a one-dimensional array.
      // The sum is made in 64 bits so that an index of INT32_MAX does not overflow.
      info.secondDimension = static_cast<int32_t>(std::min<int64_t>(int64_t(lastSecond) + 1, INT32_MAX));
    }
    info.found = 1;
  }
  return 1;
}

void ExpandTagRange(const CTagDatabase& database, TagRangeRequest& request) {
  request.count = 0;
  request.success = 0;
  const std::u16string_view pattern = tri::View(request.pattern);
  // The first top-level bracket group with a '-' inside is the range; "[*]" ends the search.
  size_t open = std::u16string_view::npos;
  size_t close = std::u16string_view::npos;
  size_t dash = std::u16string_view::npos;
  // The search resumes after the closing bracket, so a group nested inside another is not examined
  // by itself.
  for (size_t at = pattern.find(u'['); at != std::u16string_view::npos; at = pattern.find(u'[', close + 1)) {
    if (pattern.substr(at, 3) == u"[*]") return;
    close = FindClosingBracket(pattern, at);
    if (close == std::u16string_view::npos) return;
    const size_t minus = pattern.substr(at, close - at).find(u'-');
    if (minus != std::u16string_view::npos) {
      open = at;
      dash = at + minus;
      break;
    }
  }
  if (open == std::u16string_view::npos) return;
  // For "Tank[1-3].x" open is 4, dash 6 and close 8, which gives the bounds 1 and 3, the head
  // "Tank[" and the tail "].x".
  const int64_t lo = tri::TextToLong(pattern.substr(open + 1, dash - open - 1));
  const int64_t hi = tri::TextToLong(pattern.substr(dash + 1, close - dash - 1));
  // The bounds must ascend: "[3-1]" and "[2-2]" yield nothing here, whereas CTagRef accepts bounds
  // in either order.
  if (lo >= hi) return;

  const std::u16string_view head = pattern.substr(0, open + 1);
  const std::u16string_view tail = pattern.substr(close);
  for (int64_t i = lo; i <= hi; ++i) {
    TagRequestRecord record;
    bool found = false;
    // Index 7 is tried as 7, 07, 007, 0007 and 00007, and the first name that is found wins, so
    // the shortest spelling has priority.
    for (int width = 1; width <= 5 && !found; ++width) {
      std::u16string candidate(head);
      candidate += ZeroFilled(i, static_cast<size_t>(width));
      candidate += tail;
      // Each attempt starts from a fresh record, so nothing from a failed spelling carries over.
      record = TagRequestRecord();
      record.name = candidate.c_str();
      ReadTagsByName(database, &record, 1, ReadForm::kPlain, true);
      found = record.found != 0;
    }
    // A gap ends the expansion. The count and the ids stored so far remain, so the caller must
    // look at success before using them.
    if (!found) {
      request.success = 0;
      return;
    }
    // Without an id array the elements are only counted and the capacity is ignored, so a caller
    // can ask for the size first and then call again with an array.
    if (request.ids != nullptr) {
      if (request.count >= request.capacity) {
        request.success = 0;
        return;
      }
      request.ids[request.count] = record.id;
    }
    // The field code is overwritten for each element, so the request ends up with that of the last
    // one found.
    request.fieldCode = record.fieldCode;
    ++request.count;
    request.success = 1;
  }
}

// ---- Trending ------------------------------------------------------------------------------------------

int32_t TrendEnableHistory(CTagDatabase& database, std::span<const uint8_t> map) {
  const std::u16string reference = ReadTrendText(map);
  CTag* tag = reference.empty() ? nullptr : database.FindTag(reference);
  if (tag == nullptr) return 1;
  tag->EnableHistory();
  return 0;
}

int32_t TrendHistoryValue(CTagDatabase& database, std::span<uint8_t> map) {
  const std::u16string request = ReadTrendText(map);
  const size_t at = request.find(u'@');
  const std::u16string reference = at == std::u16string::npos ? std::u16string() : request.substr(0, at);
  // The parameter: the request without any "reference@".
  std::u16string parameter = request;
  const std::u16string marker = reference + u'@';
  // The search goes on from the erased position, so repeated markers all disappear: "Tank@Tank@5"
  // leaves "5". The marker holds at least the '@', so each pass shortens the text and the loop
  // ends.
  for (size_t pos = parameter.find(marker); pos != std::u16string::npos; pos = parameter.find(marker, pos)) {
    parameter.erase(pos, marker.size());
  }
  CTag* tag = reference.empty() ? nullptr : database.FindTag(reference);
  if (tag == nullptr) return 1;
  const std::u16string answer = tag->GetHistoryValue(parameter.c_str());
  // The answer is written even when it is empty; the return value then reports failure. If no tag
  // is found, the map is left as it was.
  WriteTrendAnswer(map, request.size(), answer);
  return answer.empty() ? 1 : 0;
}

}  // namespace hmi
