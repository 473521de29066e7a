/*
 * Creates, checks, indexes, copies, resizes and frees typed arrays of several dimensions whose
 * elements may own texts, variants or interface references. A descriptor shares one allocation
 * with a hidden Prefix that holds its element type and check word, while the data sits in a
 * separate zeroed block. Public calls validate a descriptor through prefixOf before using its
 * bounds or data. Ownership of contents runs through two helpers: copyElements makes new owned
 * contents and releaseElements gives them up. The lock count in the descriptor blocks destruction
 * and resizing, and liveArrays follows each descriptor from allocDescriptor to freeDescriptor.
 */
#include "platform/com/safearray.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/com/variant.h"

namespace platform::com {
namespace {

constexpr uint32_t kMaxDims = 64;
// Inclusive limit: 2^28 elements of 8 bytes make exactly 2^31 bytes and pass, one more is refused.
constexpr uint64_t kMaxDataBytes = uint64_t{1} << 31;
constexpr uint32_t kMaxLocks = 65535;
constexpr uint32_t kCheck = 0x53414652u;

// Hidden in front of every descriptor.
struct Prefix {
  uint32_t check;
  VARTYPE vt;
  uint16_t unused;
  uint64_t unused2;
};
// The descriptor starts right after the prefix, so this size also sets its alignment; 16 keeps its
// pointer member aligned.
static_assert(sizeof(Prefix) == 16);

// Relaxed order is enough because the counter publishes no other memory.
std::atomic<int64_t> liveArrays{0};

// Steps back from the public pointer to the hidden prefix and returns null on a mismatch. The
// bytes in front are read before anything is known about the pointer, so they must be readable.
// Because cDims is mixed into the check word, a descriptor whose cDims was changed after creation
// fails too.
Prefix* prefixOf(SAFEARRAY* array) {
  if (array == nullptr) return nullptr;
  auto* prefix = reinterpret_cast<Prefix*>(reinterpret_cast<char*>(array) - sizeof(Prefix));
  if (prefix->check != (kCheck ^ array->cDims)) return nullptr;
  return prefix;
}

// Zero marks a type that cannot be an element; SafeArrayCreate relies on this to refuse it. A type
// added here that owns something also needs cases in featuresOf, releaseElements and copyElements.
uint32_t elementSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: return 8;
    case VT_BSTR: case VT_UNKNOWN: case VT_DISPATCH: return sizeof(void*);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
  }
}

uint16_t featuresOf(VARTYPE vt) {
  switch (vt) {
    case VT_BSTR: return FADF_HAVEVARTYPE | FADF_BSTR;
    case VT_UNKNOWN: return FADF_HAVEVARTYPE | FADF_UNKNOWN;
    case VT_DISPATCH: return FADF_HAVEVARTYPE | FADF_DISPATCH;
    case VT_VARIANT: return FADF_HAVEVARTYPE | FADF_VARIANT;
    default: return FADF_HAVEVARTYPE;
  }
}

// The count of elements, or -1 when the data would pass the limit.
int64_t elementCount(const SAFEARRAY* array) {
  uint64_t count = 1;
  for (uint32_t i = 0; i < array->cDims; ++i) {
    count *= array->rgsabound[i].cElements;
    // Checking after each factor keeps the product within 64 bits: the count so far times the
    // element size is at most 2^31, and the next factor is below 2^32. For 0x10000 by 0x10000
    // VT_I4 elements, the first step gives 2^18 bytes and passes, the second gives 2^34 and
    // returns -1.
    if (count * array->cbElements > kMaxDataBytes) return -1;
  }
  return static_cast<int64_t>(count);
}

// Frees the owned contents of `count` elements from `first` on (the storage stays).
void releaseElements(VARTYPE vt, char* first, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    char* element = first + i * elementSize(vt);
    switch (vt) {
      case VT_BSTR: {
        BSTR* text = reinterpret_cast<BSTR*>(element);
        // The slot is nulled after the free, so releasing the same storage again finds nothing to
        // free.
        SysFreeString(*text);
        *text = nullptr;
        break;
      }
      case VT_UNKNOWN: case VT_DISPATCH: {
        IUnknown** object = reinterpret_cast<IUnknown**>(element);
        if (*object != nullptr) (*object)->Release();
        *object = nullptr;
        break;
      }
      case VT_VARIANT:
        VariantClear(reinterpret_cast<VARIANT*>(element));
        break;
      default:
        // The remaining types own nothing, so the first element already ends the loop.
        return;
    }
  }
}

// Copies `count` elements into zeroed storage; false when a text or value could not be copied.
bool copyElements(VARTYPE vt, char* target, const char* source, uint64_t count) {
  const uint32_t size = elementSize(vt);
  // Types without owned contents can be copied as raw bytes in one go.
  if (vt != VT_BSTR && vt != VT_UNKNOWN && vt != VT_DISPATCH && vt != VT_VARIANT) {
    if (count != 0) std::memcpy(target, source, count * size);
    return true;
  }
  for (uint64_t i = 0; i < count; ++i) {
    const char* from = source + i * size;
    char* to = target + i * size;
    if (vt == VT_BSTR) {
      BSTR text = *reinterpret_cast<BSTR const*>(from);
      // A null text stays null: the target slot is left as it was, which is why it must be zero
      // beforehand.
      if (text != nullptr) {
        BSTR copy = allocBstr(bstrView(text));
        // Elements copied before a failure stay in the target, still owned. SafeArrayCopy frees
        // them by destroying its partial result.
        if (copy == nullptr) return false;
        *reinterpret_cast<BSTR*>(to) = copy;
      }
    } else if (vt == VT_VARIANT) {
      if (FAILED(VariantCopy(reinterpret_cast<VARIANT*>(to), reinterpret_cast<const VARIANT*>(from))))
        return false;
    } else {
      IUnknown* object = *reinterpret_cast<IUnknown* const*>(from);
      // The reference is taken for the target slot; releaseElements gives it back later.
      if (object != nullptr) object->AddRef();
      *reinterpret_cast<IUnknown**>(to) = object;
    }
  }
  return true;
}

// At least one byte is requested, so an array without elements still gets a non-null block and a
// null result can only mean failure.
void* allocData(uint64_t bytes) { return std::calloc(bytes == 0 ? 1 : bytes, 1); }

SAFEARRAY* allocDescriptor(VARTYPE vt, uint32_t dims) {
  // The bounds are sized from their offset, not from sizeof(SAFEARRAY), which already includes
  // one. With 8-byte pointers, two dimensions need 16 + 24 + 2 * 8 = 56 bytes.
  const size_t size = sizeof(Prefix) + offsetof(SAFEARRAY, rgsabound) + dims * sizeof(SAFEARRAYBOUND);
  auto* prefix = static_cast<Prefix*>(std::calloc(size, 1));
  if (prefix == nullptr) return nullptr;
  auto* array = reinterpret_cast<SAFEARRAY*>(prefix + 1);
  array->cDims = static_cast<uint16_t>(dims);
  array->fFeatures = featuresOf(vt);
  array->cbElements = elementSize(vt);
  prefix->vt = vt;
  // The check word depends on cDims, so cDims must be set first.
  prefix->check = kCheck ^ array->cDims;
  // Counting starts here, before any data exists, so a caller whose data allocation fails must
  // undo it through freeDescriptor.
  liveArrays.fetch_add(1, std::memory_order_relaxed);
  return array;
}

// Frees only the descriptor; the caller deals with pvData first. The array must pass prefixOf,
// since the result is used without a null test. The allocation begins at the prefix, so that is
// the pointer to free.
void freeDescriptor(SAFEARRAY* array) {
  Prefix* prefix = prefixOf(array);
  prefix->check = 0;
  std::free(prefix);
  liveArrays.fetch_sub(1, std::memory_order_relaxed);
}

// The element offset of an index list (leftmost dimension first), or -1 when out of bounds.
int64_t offsetOf(const SAFEARRAY* array, const int32_t* indexes) {
  uint64_t offset = 0;
  uint64_t stride = 1;
  for (uint32_t dim = 0; dim < array->cDims; ++dim) {
    // The index list runs from the leftmost dimension but the bounds are stored from the
    // rightmost, so the bounds are walked backwards.
    const SAFEARRAYBOUND& bound = array->rgsabound[array->cDims - 1 - dim];
    // The subtraction is done in 64 bits, since an index of INT32_MIN with a positive lower bound
    // would not fit in 32.
    const int64_t relative = static_cast<int64_t>(indexes[dim]) - bound.lLbound;
    if (relative < 0 || relative >= static_cast<int64_t>(bound.cElements)) return -1;
    // With bounds -1..1 and 5..6, the list {0, 6} gives 1 * 1 from the first dimension, then the
    // stride becomes 3 and the second adds 1 * 3, so the offset is 4.
    offset += static_cast<uint64_t>(relative) * stride;
    stride *= bound.cElements;
  }
  return static_cast<int64_t>(offset);
}

// Holds one lock for a scope. The destructor unlocks only if the constructor's lock succeeded, so
// a refused lock never lowers a count that others hold. Callers must test status() before touching
// the data.
class ScopedLock {
 public:
  explicit ScopedLock(SAFEARRAY* array) : array_(array), hr_(SafeArrayLock(array)) {}
  ~ScopedLock() {
    if (SUCCEEDED(hr_)) SafeArrayUnlock(array_);
  }
  HRESULT status() const { return hr_; }

 private:
  SAFEARRAY* array_;
  HRESULT hr_;
};

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, uint32_t dims, const SAFEARRAYBOUND* bounds) {
  if (elementSize(vt) == 0 || dims == 0 || dims > kMaxDims || bounds == nullptr) return nullptr;
  SAFEARRAY* array = allocDescriptor(vt, dims);
  if (array == nullptr) return nullptr;
  // Reverses the caller's leftmost-first list into the descriptor's order. This must come before
  // elementCount, which reads the stored bounds.
  for (uint32_t i = 0; i < dims; ++i) array->rgsabound[dims - 1 - i] = bounds[i];
  const int64_t count = elementCount(array);
  array->pvData = count < 0 ? nullptr : allocData(static_cast<uint64_t>(count) * array->cbElements);
  if (array->pvData == nullptr) {
    freeDescriptor(array);
    return nullptr;
  }
  return array;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, int32_t lowerBound, uint32_t elements) {
  const SAFEARRAYBOUND bound{elements, lowerBound};
  return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (array == nullptr) return S_OK;
  Prefix* prefix = prefixOf(array);
  if (prefix == nullptr) return E_INVALIDARG;
  if (array->cLocks != 0) return DISP_E_ARRAYISLOCKED;
  // The contents go first, while the bounds and the data block that describe them still exist.
  releaseElements(prefix->vt, static_cast<char*>(array->pvData),
                  static_cast<uint64_t>(elementCount(array)));
  std::free(array->pvData);
  freeDescriptor(array);
  return S_OK;
}

uint32_t SafeArrayGetDim(SAFEARRAY* array) { return prefixOf(array) ? array->cDims : 0; }

uint32_t SafeArrayGetElemsize(SAFEARRAY* array) { return prefixOf(array) ? array->cbElements : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) {
  const Prefix* prefix = prefixOf(array);
  if (prefix == nullptr || vt == nullptr) return E_INVALIDARG;
  *vt = prefix->vt;
  return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, uint32_t dim, int32_t* bound) {
  if (prefixOf(array) == nullptr || bound == nullptr) return E_INVALIDARG;
  // Dimension 0 would select rgsabound[cDims], one past the last bound, so both ends are checked.
  if (dim < 1 || dim > array->cDims) return DISP_E_BADINDEX;
  *bound = array->rgsabound[array->cDims - dim].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, uint32_t dim, int32_t* bound) {
  if (prefixOf(array) == nullptr || bound == nullptr) return E_INVALIDARG;
  if (dim < 1 || dim > array->cDims) return DISP_E_BADINDEX;
  const SAFEARRAYBOUND& b = array->rgsabound[array->cDims - dim];
  // Computed in 64 bits because the sum can pass the int32_t range: a lower bound of INT32_MAX
  // with two elements gives 2^31, reported as overflow.
  const int64_t upper = static_cast<int64_t>(b.lLbound) + b.cElements - 1;
  if (upper > INT32_MAX) return DISP_E_OVERFLOW;
  *bound = static_cast<int32_t>(upper);
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* array) {
  if (prefixOf(array) == nullptr) return E_INVALIDARG;
  // Lock counts are not atomic in the published design either: an array is used by one thread
  // at a time.
  if (array->cLocks >= kMaxLocks) return E_UNEXPECTED;
  ++array->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* array) {
  if (prefixOf(array) == nullptr) return E_INVALIDARG;
  if (array->cLocks == 0) return E_UNEXPECTED;
  --array->cLocks;
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (data == nullptr) return E_INVALIDARG;
  // The lock stays held after success, so each successful call needs one SafeArrayUnaccessData. On
  // failure no lock is held and *data is not written.
  const HRESULT hr = SafeArrayLock(array);
  if (FAILED(hr)) return hr;
  *data = array->pvData;
  return S_OK;
}

// Shares one count with SafeArrayUnlock, so the two can stand in for each other.
HRESULT SafeArrayUnaccessData(SAFEARRAY* array) { return SafeArrayUnlock(array); }

HRESULT SafeArrayPtrOfIndex(SAFEARRAY* array, const int32_t* indexes, void** element) {
  if (prefixOf(array) == nullptr || indexes == nullptr || element == nullptr) return E_INVALIDARG;
  const int64_t offset = offsetOf(array, indexes);
  if (offset < 0) return DISP_E_BADINDEX;
  *element = static_cast<char*>(array->pvData) + static_cast<uint64_t>(offset) * array->cbElements;
  return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* array, const int32_t* indexes, void* out) {
  if (out == nullptr) return E_INVALIDARG;
  void* element = nullptr;
  HRESULT hr = SafeArrayPtrOfIndex(array, indexes, &element);
  if (FAILED(hr)) return hr;
  ScopedLock lock(array);
  if (FAILED(lock.status())) return lock.status();
  const VARTYPE vt = prefixOf(array)->vt;
  // The output is reset first because copyElements expects zeroed storage. It writes nothing for a
  // null text, so without this `out` would keep its old pointer.
  if (vt == VT_VARIANT) VariantInit(static_cast<VARIANT*>(out));
  else if (vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH) *static_cast<void**>(out) = nullptr;
  return copyElements(vt, static_cast<char*>(out), static_cast<const char*>(element), 1) ? S_OK
                                                                                          : E_OUTOFMEMORY;
}

HRESULT SafeArrayPutElement(SAFEARRAY* array, const int32_t* indexes, void* value) {
  void* element = nullptr;
  HRESULT hr = SafeArrayPtrOfIndex(array, indexes, &element);
  if (FAILED(hr)) return hr;
  const VARTYPE vt = prefixOf(array)->vt;
  // Null is a legal element for the pointer kinds; for the others it would be read as the address
  // of a value.
  if (value == nullptr && vt != VT_BSTR && vt != VT_UNKNOWN && vt != VT_DISPATCH) return E_INVALIDARG;
  ScopedLock lock(array);
  if (FAILED(lock.status())) return lock.status();
  const uint32_t size = array->cbElements;
  // Zeroed and large enough for every element type, so copyElements can build the new contents
  // here before the old ones are touched.
  alignas(VARIANT) char fresh[sizeof(VARIANT)] = {};
  // For the pointer kinds the value is the pointer itself; copy from where it is held.
  const void* source = (vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH) ? &value : value;
  // Copying before releasing leaves the old element intact on failure, and lets `value` refer to
  // the very element being replaced.
  if (!copyElements(vt, fresh, static_cast<const char*>(source), 1)) return E_OUTOFMEMORY;
  releaseElements(vt, static_cast<char*>(element), 1);
  // A raw move: ownership passes from `fresh` to the array, so `fresh` must not be released
  // afterwards.
  std::memcpy(element, fresh, size);
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy) {
  if (copy == nullptr) return E_INVALIDARG;
  *copy = nullptr;
  if (array == nullptr) return S_OK;
  const Prefix* prefix = prefixOf(array);
  if (prefix == nullptr) return E_INVALIDARG;
  // The features come from the element type alone and the lock count starts at zero, so a
  // fixed-size flag or locks on the source do not carry over.
  SAFEARRAY* result = allocDescriptor(prefix->vt, array->cDims);
  if (result == nullptr) return E_OUTOFMEMORY;
  std::memcpy(result->rgsabound, array->rgsabound, array->cDims * sizeof(SAFEARRAYBOUND));
  const auto count = static_cast<uint64_t>(elementCount(array));
  result->pvData = allocData(count * array->cbElements);
  if (result->pvData == nullptr) {
    freeDescriptor(result);
    return E_OUTOFMEMORY;
  }
  if (!copyElements(prefix->vt, static_cast<char*>(result->pvData),
                    static_cast<const char*>(array->pvData), count)) {
    // The storage began zeroed, so the elements not reached are empty and the normal destroy frees
    // just those already copied.
    SafeArrayDestroy(result);
    return E_OUTOFMEMORY;
  }
  *copy = result;
  return S_OK;
}

HRESULT SafeArrayRedim(SAFEARRAY* array, const SAFEARRAYBOUND* lastDimension) {
  const Prefix* prefix = prefixOf(array);
  if (prefix == nullptr || lastDimension == nullptr) return E_INVALIDARG;
  if (array->fFeatures & FADF_FIXEDSIZE) return E_INVALIDARG;
  // A resize replaces the data block, so pointers handed out by SafeArrayAccessData must no longer
  // be in use.
  if (array->cLocks != 0) return DISP_E_ARRAYISLOCKED;
  const auto oldCount = static_cast<uint64_t>(elementCount(array));
  const SAFEARRAYBOUND oldBound = array->rgsabound[0];
  // The new bound is stored before its size is known to be acceptable because elementCount reads
  // the descriptor; the failure path puts the old one back.
  array->rgsabound[0] = *lastDimension;
  const int64_t newCount = elementCount(array);
  void* data = newCount < 0 ? nullptr : allocData(static_cast<uint64_t>(newCount) * array->cbElements);
  if (data == nullptr) {
    array->rgsabound[0] = oldBound;
    return E_OUTOFMEMORY;
  }
  // The rightmost dimension varies slowest: the elements kept are the first ones, in place.
  const uint64_t kept = oldCount < static_cast<uint64_t>(newCount) ? oldCount : static_cast<uint64_t>(newCount);
  char* old = static_cast<char*>(array->pvData);
  // The kept elements move as raw bytes with their ownership, so only the tail is released below.
  // Shrinking a vector from 3 to 2 moves two and releases one; growing a 2 by 2 grid to 2 by 3
  // moves four, and the last two stay zero.
  if (kept != 0) std::memcpy(data, old, kept * array->cbElements);
  releaseElements(prefix->vt, old + kept * array->cbElements, oldCount - kept);
  std::free(old);
  array->pvData = data;
  return S_OK;
}

bool isSafeArray(SAFEARRAY* array) { return prefixOf(array) != nullptr; }

int64_t liveSafeArrayCount() { return liveArrays.load(std::memory_order_relaxed); }

}  // namespace platform::com
