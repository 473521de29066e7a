// The control link's variable directory: a hash table of resolved address details, keyed by
// "CONNECTION.ADDRESS" in upper case.
//
// On the panel that runs the control runtime the driver reads the variable section of the runtime's run file
// once per build and enters every variable, array element and member; a point whose address names such an
// entry needs no round trip to the controller. Addresses resolved through the controller are entered too,
// so an address is normally resolved once. The run file describes the local controller only: it is read
// only for a device on the local connection.
//
// Entries made from the run file (VAR is the variable's name in upper case):
//   Bool, DInt, DReal          VAR
//   String                     VAR (dimension 1 = maximum length)
//   arrays                     one entry per element: VAR[i] or VAR[i,j]; each index printed with the digits
//                              its own dimension needs (below 11: "%d", 101: "%02d", 1001: "%03d", else "%04d")
//   Timer                      .PT .ET .Q .TI
//   Counter                    .PV .CV .R .UP .QU .QD .Q
//   DateTime                   .YR .MO .DAY .HR .MIN .SEC .MS
//   Time                       .DAY .HR .MIN .SEC .MS
//   SFC step                   .X .DAY .HR .MIN .SEC .MS
//   structures and others      none
// (An array element whose flat index does not fit the IPC calls' 16 bits gets no entry.)
//
// The table (7919 buckets, chains without limit) lives from the first address request of a build until the
// I/O object's shutdown at the next reset. It owns its entries. Entries are never removed one by one; of
// two entries with one key the older is found.
//
// Threads: no lock of its own (see kdv_scheduler.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace kdv {

class LSAddressDetail;
class LSDeviceDetail;

inline constexpr uint32_t kDirectoryBuckets = 7919;

// h = h * 33 + c over the key's UTF-16 units (32-bit unsigned), modulo the bucket count.
uint32_t DirectoryHash(std::u16string_view key);

// Creates the empty table when none exists.
void AllocateDirectory();
bool DirectoryAllocated();
// The first entry whose key equals `key`, or null (also when no table exists).
LSAddressDetail* DirectoryFind(std::u16string_view key);
// Appends `detail` (taken over) at the end of its bucket's chain. Creates the table when none exists.
void DirectoryInsert(LSAddressDetail* detail);
// Deletes every entry and the table (the I/O object's shutdown at a reset).
void FreeDirectory();
// Number of entries (for tests and traces).
size_t DirectoryCount();

// ---------------------------------------------------------------------------------------------------------
// Reading the run file

// One variable record of the run file's variable section, as the directory uses it.
struct RunFileVariable {
  uint16_t variableId = 0;
  uint16_t typeCode = 0;
  uint16_t dimension1 = 0;  // arrays: first dimension; String: maximum length
  uint16_t dimension2 = 0;  // arrays: second dimension or 0
  std::u16string name;      // as written (converted from Windows-1252)
};

// Outcome of reading a run file image.
enum class RunFileRead {
  kDone,     // every record read (or the section ended early with its end token)
  kRetry,    // not a run file with a variable section this reader knows (header, directory, start token or
             // version): nothing was read; worth trying again later
  kDamaged,  // a record could not be read (short, a text too long, a bad end of record): the records before
             // it were delivered; reading again would give the same
};

// Longest text of a variable record's name, in bytes.
inline constexpr size_t kMaxRunFileName = 289;

// Reads the variable section (id 2) of the run file image `image`: calls `add` for every variable record in
// order. `problem` (may be null) receives a description naming the record and field when the result is not
// kDone. Never reads outside `image`.
RunFileRead ReadRunFileVariables(std::span<const uint8_t> image,
                                 const std::function<void(const RunFileVariable&)>& add,
                                 std::u16string* problem = nullptr);

// Enters the directory entries of one variable (see the table at the top), each on `device`.
void AddDirectoryVariable(const RunFileVariable& variable, LSDeviceDetail* device);

// The entry names of an array variable in the order they are entered (j outer, i inner), for tests.
std::u16string ArrayElementName(std::u16string_view name, uint16_t dimension1, uint16_t dimension2, uint16_t i,
                                uint16_t j);

}  // namespace kdv
