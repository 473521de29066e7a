// The variable directory: the hash table of resolved address details and the reader of the run file's
// variable section.
#include "hmidrivers/kdv00303/kdv_directory.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "hmidrivers/kdv00303/kdv_scheduler.h"
#include "platform/text/format.h"
#include "platform/text/ustring.h"
#include "platform/text/utf.h"

namespace kdv {

namespace kdv_directory_cpp {

// The key is stored as detail->Key() gave it at insertion, so a later change to the detail does
// not move or rename its entry. The table owns the detail, and FreeDirectory deletes it.
struct DirectoryEntry {
  std::u16string key;
  LSAddressDetail* detail;
};

// One vector per bucket: the first element is the bucket's own entry, the rest its chain, oldest first.
std::unique_ptr<std::vector<DirectoryEntry>[]> g_buckets;
// Counts insertions, so entries with equal keys count separately. Neither this nor g_buckets is
// guarded by a lock.
size_t g_count = 0;

// ---- reading ----

constexpr uint32_t kRunFileMagic = 0x19941994;
// The problem text in ReadRunFileVariables spells out "version 5" and has to change together with
// this value.
constexpr uint32_t kRunFileVersion = 5;
constexpr uint32_t kVariableSection = 2;
constexpr uint16_t kSectionStart = 0xFF20;
// Stands where the next record would have its variable id, so a variable can never carry this id.
constexpr uint16_t kSectionEnd = 0xFF21;
constexpr uint16_t kRecordEnd = 0xFF22;
// The highest section version accepted; the three token values lie above it, so a token in the
// version field is refused.
constexpr uint16_t kMaxSectionVersion = 0xFF00;

// A bounded little-endian reader over the file image.
class ImageReader {
 public:
  // Keeps only a view: the image bytes must outlive the reader.
  explicit ImageReader(std::span<const uint8_t> image) : image_(image) {}

  // Seeking to the very end is allowed, and the next read then fails. The offset is compared in 64
  // bits before it is narrowed.
  bool Seek(uint64_t offset) {
    if (offset > image_.size()) return false;
    pos_ = static_cast<size_t>(offset);
    return true;
  }
  size_t Position() const { return pos_; }
  bool U16(uint16_t* v) {
    // Compares with the bytes left instead of adding to pos_, so nothing can wrap: with 3 bytes
    // and pos_ 2, one is left and the read fails. A failed read leaves pos_ and the output as they
    // were.
    if (image_.size() - pos_ < 2) return false;
    *v = static_cast<uint16_t>(image_[pos_] | (image_[pos_ + 1] << 8));
    pos_ += 2;
    return true;
  }
  // Each byte is widened to uint32_t before its shift, since a byte promoted to int and shifted by
  // 24 could reach the sign bit.
  bool U32(uint32_t* v) {
    if (image_.size() - pos_ < 4) return false;
    *v = static_cast<uint32_t>(image_[pos_]) | (static_cast<uint32_t>(image_[pos_ + 1]) << 8) |
         (static_cast<uint32_t>(image_[pos_ + 2]) << 16) | (static_cast<uint32_t>(image_[pos_ + 3]) << 24);
    pos_ += 4;
    return true;
  }
  // Takes 64 bits so that lengths multiplied by an element size arrive here whole and are refused
  // if too large.
  bool Skip(uint64_t n) {
    if (n > image_.size() - pos_) return false;
    pos_ += static_cast<size_t>(n);
    return true;
  }
  bool Bytes(size_t n, std::string* out) {
    if (n > image_.size() - pos_) return false;
    out->assign(reinterpret_cast<const char*>(image_.data() + pos_), n);
    pos_ += n;
    return true;
  }

 private:
  std::span<const uint8_t> image_;
  // Never exceeds image_.size(); every subtraction above relies on that.
  size_t pos_ = 0;
};

template <class... A>
void SetProblem(std::u16string* problem, std::u16string_view format, const A&... args) {
  // Without a problem string the formatting is skipped, and the reader works the same.
  if (problem != nullptr) *problem = platform::formatText(format, args...);
}

// Bytes of the value block of a record whose type has a fixed layout (every type but String and structure).
uint64_t FixedValueBytes(uint16_t type, uint64_t elements) {
  // Only the array types 3 to 5 depend on the element count: a type 5 array of 4 by 6 takes 24 * 8
  // = 192 bytes. The count is at most 65535 * 65535, so the products fit in 64 bits. Unknown types
  // are taken as 4 bytes; if that is wrong, reading goes out of step and the check for the
  // record's end token normally shows it.
  switch (type) {
    case 2:
      return 8;
    case 3:
    case 4:
      return 4 * elements;
    case 5:
      return 8 * elements;
    // The first factor here and in the cases below equals the number of entries in that type's
    // member table, so a change to a table concerns this size too.
    case 6:
      return 4 * 4;
    case 7:
    case 20:
      return 7 * 4;
    case 21:
      return 5 * 4;
    case 22:
      return 6 * 4;
    default:
      return 4;
  }
}

// The suffix includes its dot, and elementType uses the codes of the scalar types 0 and 1. A
// member's position in its table becomes its index1, so the order must not change: .Q is 2 for
// type 6 but 6 for type 7.
struct Member {
  const char16_t* suffix;
  uint16_t elementType;
};
constexpr Member kTimerMembers[] = {{u".PT", 1}, {u".ET", 1}, {u".Q", 0}, {u".TI", 1}};
constexpr Member kCounterMembers[] = {{u".PV", 1}, {u".CV", 1}, {u".R", 0}, {u".UP", 0},
                                      {u".QU", 0}, {u".QD", 0}, {u".Q", 0}};
constexpr Member kDateTimeMembers[] = {{u".YR", 1},  {u".MO", 1},  {u".DAY", 1}, {u".HR", 1},
                                       {u".MIN", 1}, {u".SEC", 1}, {u".MS", 1}};
constexpr Member kTimeMembers[] = {{u".DAY", 1}, {u".HR", 1}, {u".MIN", 1}, {u".SEC", 1}, {u".MS", 1}};
constexpr Member kStepMembers[] = {{u".X", 0}, {u".DAY", 1}, {u".HR", 1}, {u".MIN", 1}, {u".SEC", 1}, {u".MS", 1}};

// Types without a table, such as 32, get an empty span, so AddDirectoryVariable adds no entry for
// them. The spans refer to constants and stay valid.
std::span<const Member> MembersOf(uint16_t type) {
  switch (type) {
    case 6:
      return kTimerMembers;
    case 7:
      return kCounterMembers;
    case 20:
      return kDateTimeMembers;
    case 21:
      return kTimeMembers;
    case 22:
      return kStepMembers;
    default:
      return {};
  }
}

// The index format of a dimension: the digits its largest index needs, in the widths the engineering tool
// uses.
int IndexWidth(uint16_t dimension) {
  // Width 0 means no padding. Dimension 10 ends at index 9 and needs one digit, 11 ends at 10 and
  // needs two, and 101 ends at 100 and needs three.
  if (dimension < 11) return 0;
  if (dimension < 101) return 2;
  if (dimension < 1001) return 3;
  return 4;
}

// Index 7 of dimension 50 becomes "07". The width is only a minimum, so index 10000 still prints
// all five digits, which fit the buffer.
void AppendIndex(std::u16string& out, uint16_t value, uint16_t dimension) {
  char digits[16];
  const int width = IndexWidth(dimension);
  const int n = width == 0 ? std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(value))
                           : std::snprintf(digits, sizeof digits, "%0*u", width, static_cast<unsigned>(value));
  for (int k = 0; k < n; ++k) out.push_back(static_cast<char16_t>(digits[k]));
}

// Fills only what all entries of a variable share; element type, dimensions and indexes are left
// to the caller, which must pass the entry to DirectoryInsert or delete it.
LSAddressDetail* NewEntry(std::u16string name, const RunFileVariable& variable, LSDeviceDetail* device) {
  auto* detail = new LSAddressDetail(std::move(name), device);
  detail->variableId = variable.variableId;
  detail->typeCode = variable.typeCode;
  return detail;
}

}  // namespace kdv_directory_cpp

// ---------------------------------------------------------------------------------------------------------
// The table

uint32_t DirectoryHash(std::u16string_view key) {
  // The sum wraps modulo 2^32, which is well defined for unsigned values. "AB" gives 65 * 33 + 66
  // = 2211 before the remainder. Case matters, so a key must be looked up in the form it was
  // stored in.
  uint32_t h = 0;
  for (char16_t c : key) h = h * 33u + c;
  return h % kDirectoryBuckets;
}

void AllocateDirectory() {
  using namespace kdv_directory_cpp;
  // An existing table is kept with its entries, which lets DirectoryInsert call this every time.
  if (!g_buckets) {
    g_buckets = std::make_unique<std::vector<DirectoryEntry>[]>(kDirectoryBuckets);
    g_count = 0;
  }
}

bool DirectoryAllocated() { return kdv_directory_cpp::g_buckets != nullptr; }

// The result stays owned by the table and is valid until FreeDirectory. Among equal keys the
// oldest entry wins, as the bucket is searched in insertion order.
LSAddressDetail* DirectoryFind(std::u16string_view key) {
  using namespace kdv_directory_cpp;
  if (!g_buckets) return nullptr;
  for (const DirectoryEntry& entry : g_buckets[DirectoryHash(key)]) {
    if (entry.key == key) return entry.detail;
  }
  return nullptr;
}

// Takes ownership. Equal keys are not refused, but the same object must not be inserted twice,
// because FreeDirectory deletes once per entry.
void DirectoryInsert(LSAddressDetail* detail) {
  using namespace kdv_directory_cpp;
  if (detail == nullptr) return;
  AllocateDirectory();
  std::u16string key = detail->Key();
  // The bucket must be computed before the key is moved into the entry.
  const uint32_t bucket = DirectoryHash(key);
  g_buckets[bucket].push_back(DirectoryEntry{std::move(key), detail});
  ++g_count;
}

// Pointers obtained from DirectoryFind are dangling after this. A later DirectoryInsert allocates
// a new table.
void FreeDirectory() {
  using namespace kdv_directory_cpp;
  if (!g_buckets) return;
  for (uint32_t b = 0; b < kDirectoryBuckets; ++b) {
    for (DirectoryEntry& entry : g_buckets[b]) delete entry.detail;
  }
  g_buckets.reset();
  g_count = 0;
}

size_t DirectoryCount() { return kdv_directory_cpp::g_count; }

// ---------------------------------------------------------------------------------------------------------
// Entries of one variable

std::u16string ArrayElementName(std::u16string_view name, uint16_t dimension1, uint16_t dimension2, uint16_t i,
                                uint16_t j) {
  // "ARR" with dimensions 20 and 6 and indexes 3 and 2 gives "ARR[03,2]", each index padded for
  // its own dimension. With dimension2 0 the result is "ARR[03]" and j is ignored.
  std::u16string out(name);
  out.push_back(u'[');
  kdv_directory_cpp::AppendIndex(out, i, dimension1);
  if (dimension2 != 0) {
    out.push_back(u',');
    kdv_directory_cpp::AppendIndex(out, j, dimension2);
  }
  out.push_back(u']');
  return out;
}

void AddDirectoryVariable(const RunFileVariable& variable, LSDeviceDetail* device) {
  using namespace kdv_directory_cpp;
  // Stored in upper case because the table compares keys exactly.
  const std::u16string name = platform::toUpper(variable.name);
  switch (variable.typeCode) {
    case 0:
    case 1:
    case 2: {
      LSAddressDetail* detail = NewEntry(name, variable, device);
      detail->elementType = variable.typeCode;
      DirectoryInsert(detail);
      return;
    }
    case 24: {
      LSAddressDetail* detail = NewEntry(name, variable, device);
      detail->elementType = 24;
      // For type 24 this is the maximum text length, not an element count.
      detail->dimension1 = variable.dimension1;
      DirectoryInsert(detail);
      return;
    }
    case 3:
    case 4:
    case 5: {
      const uint16_t d1 = variable.dimension1;
      const uint16_t d2 = variable.dimension2;
      // A second dimension of 0 marks a one-dimensional array, which still needs one pass with j =
      // 0. A first dimension of 0 adds nothing.
      const uint32_t rows = d2 == 0 ? 1u : d2;
      for (uint32_t j = 0; j < rows; ++j) {
        // The flat index is i * d2 + j, so the second index runs fastest. In a 300 by 300 array,
        // [218,135] gives 65535 and gets an entry, while [218,136] gives 65536 and gets none.
        for (uint32_t i = 0; i < d1; ++i) {
          // The IPC calls take a 16-bit flat index: an element beyond it cannot be served by its entry.
          if (i * (d2 == 0 ? 1u : d2) + j > 0xFFFFu) continue;
          LSAddressDetail* detail = NewEntry(
              ArrayElementName(name, d1, d2, static_cast<uint16_t>(i), static_cast<uint16_t>(j)), variable, device);
          // Array types 3, 4 and 5 map to the scalar codes 0, 1 and 2.
          detail->elementType = static_cast<uint16_t>(variable.typeCode - 3);
          detail->dimension1 = d1;
          detail->dimension2 = d2;
          detail->index1 = static_cast<uint16_t>(i);
          detail->index2 = static_cast<uint16_t>(j);
          DirectoryInsert(detail);
        }
      }
      return;
    }
    default: {
      const std::span<const Member> members = MembersOf(variable.typeCode);
      // A variable TMR of type 6 yields TMR.PT with index1 0 up to TMR.TI with index1 3, all under
      // the same variable id.
      for (size_t m = 0; m < members.size(); ++m) {
        LSAddressDetail* detail = NewEntry(name + members[m].suffix, variable, device);
        detail->elementType = members[m].elementType;
        detail->dimension1 = 1;
        detail->index1 = static_cast<uint16_t>(m);
        DirectoryInsert(detail);
      }
      return;
    }
  }
}

// ---------------------------------------------------------------------------------------------------------
// The run file

RunFileRead ReadRunFileVariables(std::span<const uint8_t> image,
                                 const std::function<void(const RunFileVariable&)>& add, std::u16string* problem) {
  using namespace kdv_directory_cpp;
  // Up to the first record each failure returns kRetry, and add has not been called. Within the
  // records a failure returns kDamaged, and the variables passed to add before it are not taken
  // back.
  ImageReader in(image);

  // Header: magic, file version, directory offset (the file has no stream prefix in front).
  uint32_t magic = 0, version = 0, directory = 0;
  if (!in.U32(&magic) || !in.U32(&version) || !in.U32(&directory)) {
    SetProblem(problem, u"the file is shorter than its header (%u bytes)", image.size());
    return RunFileRead::kRetry;
  }
  if (magic != kRunFileMagic || version != kRunFileVersion) {
    SetProblem(problem, u"not a run file of version 5 (magic %08x, version %u)", magic, version);
    return RunFileRead::kRetry;
  }
  uint32_t directoryMagic = 0, entries = 0;
  if (!in.Seek(directory) || !in.U32(&directoryMagic) || directoryMagic != kRunFileMagic || !in.U32(&entries)) {
    SetProblem(problem, u"the section directory at offset %u is damaged", directory);
    return RunFileRead::kRetry;
  }
  bool found = false;
  uint32_t sectionOffset = 0;
  // The entry count comes from the file, but the first read past the image ends the loop, so a
  // huge count cannot run on. The first entry with the wanted id is used.
  for (uint32_t e = 0; e < entries && !found; ++e) {
    uint32_t id = 0, offset = 0;
    if (!in.U32(&id) || !in.U32(&offset)) {
      SetProblem(problem, u"the section directory ends within entry %u", e);
      return RunFileRead::kRetry;
    }
    if (id == kVariableSection) {
      found = true;
      sectionOffset = offset;
    }
  }
  if (!found) {
    SetProblem(problem, u"the file has no variable section");
    return RunFileRead::kRetry;
  }
  uint16_t start = 0, sectionVersion = 0, count = 0;
  if (!in.Seek(sectionOffset) || !in.U16(&start) || start != kSectionStart || !in.U16(&sectionVersion) ||
      sectionVersion > kMaxSectionVersion || !in.U16(&count)) {
    SetProblem(problem, u"the variable section at offset %u does not start with its token and version", sectionOffset);
    return RunFileRead::kRetry;
  }

  // Ends at the end token or after count records, whichever comes first; in the second case no end
  // token is required.
  for (uint32_t r = 0; r < count; ++r) {
    const size_t recordStart = in.Position();
    // A new object per record, so a one-dimensional array cannot inherit the second dimension of
    // the record before it.
    RunFileVariable v;
    uint16_t spare = 0;
    if (!in.U16(&v.variableId)) {
      SetProblem(problem, u"record %u (offset %u): the section ends before its end token", r, recordStart);
      return RunFileRead::kDamaged;
    }
    if (v.variableId == kSectionEnd) return RunFileRead::kDone;
    // From here on a failure names the record's variable id.
    auto damaged = [&](std::u16string_view field) {
      SetProblem(problem, u"variable id %u (offset %u): field %s cannot be read", v.variableId, recordStart, field);
      return RunFileRead::kDamaged;
    };
    if (!in.U16(&spare)) return damaged(u"flags");
    if (!in.U16(&v.typeCode)) return damaged(u"type");
    uint64_t elements = 1;
    if (v.typeCode >= 3 && v.typeCode <= 5) {
      uint16_t dims = 0;
      if (!in.U16(&dims)) return damaged(u"dimension count");
      if (dims != 1 && dims != 2) {
        SetProblem(problem, u"variable id %u (offset %u): dimension count %u (1 or 2 expected)", v.variableId, recordStart, dims);
        return RunFileRead::kDamaged;
      }
      if (!in.U16(&v.dimension1)) return damaged(u"dimension 1");
      if (dims == 2 && !in.U16(&v.dimension2)) return damaged(u"dimension 2");
      // Widened before multiplying, as 65535 * 65535 does not fit in an int. Two dimensions with
      // the second 0 count as one, just as AddDirectoryVariable treats them.
      elements = v.dimension2 != 0 ? uint64_t{v.dimension1} * v.dimension2 : v.dimension1;
    }
    uint32_t length = 0;
    std::string name;
    if (!in.U32(&length)) return damaged(u"name");
    // Checked before Bytes copies, so a damaged length gives its own message and no large
    // allocation.
    if (length > kMaxRunFileName) {
      SetProblem(problem, u"variable id %u (offset %u): name of %u bytes (at most %u)", v.variableId, recordStart, length, kMaxRunFileName);
      return RunFileRead::kDamaged;
    }
    if (!in.Bytes(length, &name)) return damaged(u"name");
    v.name = platform::fromCodePage(name);
    if (!in.U16(&spare)) return damaged(u"extra word");
    if (!in.U32(&length) || !in.Skip(length)) return damaged(u"extra text");
    // Value block.
    if (v.typeCode == 24) {
      uint32_t maximum = 0;
      if (!in.U32(&maximum)) return damaged(u"maximum length");
      // Clipped because dimension1 has 16 bits: 70000 becomes 65535 instead of wrapping to 4464.
      v.dimension1 = static_cast<uint16_t>(maximum > 0xFFFF ? 0xFFFF : maximum);
      if (!in.U32(&length) || !in.Skip(length)) return damaged(u"initial text");
    } else if (v.typeCode == 32) {
      uint32_t members = 0;
      // In 32 bits a member count of 0x40000000 times 4 would wrap to 0 and pass as an empty
      // block.
      if (!in.U32(&members) || !in.Skip(uint64_t{members} * 4)) return damaged(u"members");
    } else if (!in.Skip(FixedValueBytes(v.typeCode, elements))) {
      return damaged(u"value");
    }
    // Force words of Bool variables.
    if (v.typeCode == 0 && !in.Skip(2)) return damaged(u"force");
    // One 16-bit word per element: a 4 by 6 array skips 48 bytes here, after the 96 of its values.
    if (v.typeCode == 3 && !in.Skip(2 * elements)) return damaged(u"force");
    uint16_t end = 0;
    if (!in.U16(&spare)) return damaged(u"attribute");
    if (!in.U16(&end)) return damaged(u"end of record");
    // Confirms that the sizes skipped above matched the record; a wrong one would leave the reader
    // in the middle of other data.
    if (end != kRecordEnd) {
      SetProblem(problem, u"variable id %u (offset %u): record ends with %04x, not ff22", v.variableId, recordStart, end);
      return RunFileRead::kDamaged;
    }
    // Called only once the whole record has proved readable. The variable lives just for this
    // round, so the callback must copy what it keeps.
    add(v);
  }
  return RunFileRead::kDone;
}

}  // namespace kdv
