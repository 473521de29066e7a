// Tag requests: the records that script libraries, script components, the request server and other
// programs hand the main window to read and write tags, and the handlers' work on the tag database.
//
// The records travel by address inside the HMI process (lParam of a sent message points to an array of
// them); they keep their fields in order with native pointer sizes. A program in another process uses
// the point-exchange map instead (point_exchange.h), whose record is the fixed pointer-free layout.
//
// Everything here runs on the GUI thread, one message at a time, and takes no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "hmi/tags/point_exchange.h"

namespace hmi {

class CTag;
class CTagDatabase;

// The 8-byte value of a request record: digital 32-bit 0 or 1, analog double, or a text address.
union TagRequestValue {
  int32_t digital;
  double analog;
  const char16_t* text;  // read: the tag's own text; write: the new text
  char16_t* buffer;      // extended read: the caller's buffer (room for text length + 1), or null
};
static_assert(sizeof(TagRequestValue) == 8);

// The common layout of the three request records.
struct TagRequestRecord {
  int32_t id = 0;         // tag id: input of by-id requests, output of by-name requests
  int32_t fieldCode = 0;  // sub-field code, 0 the value; same direction as the id
  TagRequestValue value{.analog = 0.0};
  int32_t found = 0;               // 1 when filled (read) or accepted (write)
  const char16_t* name = nullptr;  // reference text of by-name requests
  int32_t type = 0;                // 0 digital, 1 analog, 2 text, 3 analog holding whole numbers
  uint16_t status = 0;             // read: quality code; extended read: 1 good, else 0
  uint16_t textLength = 0;         // the tag's maximum text length; extended read, on the way in: the
                                   // characters the caller's buffer holds besides its zero (0: room for
                                   // the tag's text length)
  const char16_t* description = nullptr;
  const char16_t* address = nullptr;
};

// Read by id or by name; a text value comes back as the address of the tag's own text.
struct TagReadRequest : TagRequestRecord {};
// The same, but a text is copied into the caller's buffer in the value field (none when it is null), cut
// to the room given in the text length, and the status is 1 (good) or 0.
struct TagReadRequestEx : TagRequestRecord {};
static_assert(sizeof(TagReadRequest) == sizeof(TagRequestRecord) &&
              sizeof(TagReadRequestEx) == sizeof(TagRequestRecord));

// Request types.
inline constexpr int32_t kRequestDigital = 0;
inline constexpr int32_t kRequestAnalog = 1;
inline constexpr int32_t kRequestText = 2;
inline constexpr int32_t kRequestInteger = 3;

// The write record of WMR_WRITETAG, with the same layout: the value holds the new value; found is the
// answer. The main window's tag writes (hmi/app/main_frame_writes.h) make, handle and free it; modules
// below the main window send it.
struct TagWriteRequest : TagRequestRecord {};
// The 8-byte value of a write: digital 32-bit word, analog double, text pointer.
using TagWriteValue = TagRequestValue;
// Types of a write request.
inline constexpr int32_t kWriteTypeDigital = kRequestDigital;
inline constexpr int32_t kWriteTypeAnalog = kRequestAnalog;
inline constexpr int32_t kWriteTypeText = kRequestText;
inline constexpr int32_t kWriteTypeWholeNumber = kRequestInteger;  // analog holding whole numbers

// Records for WMR_WRITETAG, allocated from the memory pool; the handler frees them with
// FreeTagWriteRequest. The text variant points at the caller's text: it must live until the message
// has been handled (send it).
TagWriteRequest* NewTagWriteDiscrete(int32_t id, int32_t fieldCode, int32_t value);
TagWriteRequest* NewTagWriteAnalog(int32_t id, int32_t fieldCode, double value);
TagWriteRequest* NewTagWriteText(int32_t id, int32_t fieldCode, const char16_t* text);
void FreeTagWriteRequest(TagWriteRequest* request);

// lParam of WMR_WRITETEXT.
struct TagTextRecord {
  int32_t id = 0;
  int32_t unused = 0;
  const char16_t* text = nullptr;
};

// lParam of WMR_RESOLVETAG.
struct TagArrayInfo {
  const char16_t* name = nullptr;
  int32_t firstIndex = 0;
  int32_t secondIndex = 0;
  int32_t firstDimension = 0;
  int32_t secondDimension = 0;
  int32_t found = 0;
};

// ExpandTagRange's request.
struct TagRangeRequest {
  int32_t* ids = nullptr;             // output: ids of the elements found, in index order (or null)
  const char16_t* pattern = nullptr;  // a reference with one range group: Boiler[1-10], Boiler[1-10]:HiLmt
  int32_t count = 0;                  // output: elements found
  int32_t fieldCode = 0;              // output: the field code of the last element found
  int32_t success = 0;                // output: 1 when every index of the range was found
  int32_t capacity = 0;  // input: room of `ids` (the expansion stops unsuccessful when it is full)
};

// The longest description WMR_WRITETEXT takes.
inline constexpr size_t kMaxTagDescriptionChars = 255;

// How a record is filled.
enum class ReadForm {
  kPlain,     // TagReadRequest: status is the quality code, a text is given by address
  kExtended,  // TagReadRequestEx: status 1/0, a text is copied into the caller's buffer
};

// Fills one record from its id and field code: found 0 and nothing else when no tag has the id.
void FillTagReadRequest(const CTagDatabase& database, TagRequestRecord& record, ReadForm form);
// Type 3 for a filled record whose tag holds whole numbers.
void MarkIntegerRecord(const CTagDatabase& database, TagRequestRecord& record);

// Reads `count` records by id (found cleared first in each), optionally marking integers.
void ReadTagsById(const CTagDatabase& database, TagRequestRecord* records, size_t count, ReadForm form,
                  bool markIntegers);
// Reads `count` records by their reference texts. Every record's found is cleared first; a record
// without a reference text is passed over; the first reference that cannot be resolved ends the batch.
void ReadTagsByName(const CTagDatabase& database, TagRequestRecord* records, size_t count, ReadForm form,
                    bool markIntegers);
// Ids 0, 1, ... of the table into at most `capacity` records (field code 0); returns the number filled.
int32_t ReadFirstTags(const CTagDatabase& database, TagRequestRecord* records, int64_t capacity,
                      ReadForm form, bool markIntegers);
// The published tags in table order into at most `capacity` records, integers marked, each with the tag's
// name in `name`; the number filled.
int32_t ReadPublishedTagRecords(const CTagDatabase& database, TagRequestRecord* records, int64_t capacity);

// The read by name of the record in the point-exchange map, on a snapshot of its bytes: the reference
// is the text area; the answer replaces the record, and a text value goes into the text area (cut to
// 2027 characters). Nothing is written through an address.
void ReadMapTagByName(const CTagDatabase& database, std::span<uint8_t> map, ReadForm form, bool markIntegers);

// WMR_COPYTEXT: the source tag's description becomes the destination text tag's text. `queue` is told
// the destination that changed. 1 done, 0 refused.
int32_t CopyDescriptionToText(CTagDatabase& database, int32_t sourceId, int32_t destinationId,
                              const std::function<void(CTag&)>& queue);
// WMR_WRITETEXT: replaces a tag's description. 1 done, 0 refused.
int32_t WriteTagDescription(CTagDatabase& database, const TagTextRecord& record);
// WMR_RESOLVETAG: the index and dimension facts of an array element name. 1 found, 0 not.
int32_t ResolveTagArray(const CTagDatabase& database, TagArrayInfo& info);
// The first bracket group of a name: first := the number after '[', second := the number after the first
// ',' that follows the '[' (-1 without one). False, the outputs untouched, without a '[' and its ']'.
bool ParseArrayIndexes(std::u16string_view name, int32_t* first, int32_t* second);
// Expands the range group of a reference into the ids of its elements (the request server's export).
void ExpandTagRange(const CTagDatabase& database, TagRangeRequest& request);

// The trending exchanges on the bytes of "PointXchgMemMapForTrending". Both answer 0 when they did
// their work, 1 otherwise (no tag of that name; for the value request also an empty answer).
// The value history of the tag the whole text names is turned on.
int32_t TrendEnableHistory(CTagDatabase& database, std::span<const uint8_t> map);
// "reference@key": the value the tag recorded under the key replaces the request in the map.
int32_t TrendHistoryValue(CTagDatabase& database, std::span<uint8_t> map);

}  // namespace hmi
