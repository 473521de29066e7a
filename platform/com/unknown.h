// Interface identities and the root interface of every component object.
//
// A GUID is the 16-byte identity of an interface or a class, in the published field layout
// (32-bit, two 16-bit, eight bytes). IUnknown is the root of every interface: QueryInterface hands
// out another interface of the same object (counted), AddRef and Release count the references, and
// the object ends when the count falls to zero. Interfaces are abstract classes of virtual
// functions; calls cross no process (see the class registry). Every interface names its id as
// `static constexpr const IID& kIid`.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/com/hresult.h"

namespace platform::com {

struct GUID {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  uint8_t Data4[8] = {};

  friend bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
};
static_assert(sizeof(GUID) == 16);

using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using ULONG = uint32_t;

inline constexpr IID IID_NULL{};
// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

class IUnknown {
 public:
  static constexpr const IID& kIid = IID_IUnknown;

  // S_OK with a counted pointer in *object, or E_NOINTERFACE with *object null; E_POINTER for a
  // null `object`.
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;  // objects end through Release
};

// GUID text: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with hexadecimal digits (upper case when
// written; either case and the braces required when read).
std::u16string guidText(REFIID guid);
// E_INVALIDARG for anything but that form.
HRESULT guidFromText(std::u16string_view text, GUID* guid);
// The published calls: StringFromGUID2 writes the text and its NUL into `buffer` and returns the
// count of characters with the NUL (0 when `capacity` is below 39).
int StringFromGUID2(REFIID guid, char16_t* buffer, int capacity);
HRESULT CLSIDFromString(const char16_t* text, CLSID* clsid);  // CO_E_CLASSSTRING when malformed
HRESULT IIDFromString(const char16_t* text, IID* iid);        // E_INVALIDARG when malformed
inline bool IsEqualGUID(REFIID a, REFIID b) { return a == b; }

// Memory that crosses a component boundary ([out] buffers, texts handed over): any copy of the
// layer frees what another allocated. Null is ignored by the free, and a zero size gives a block.
void* CoTaskMemAlloc(size_t size);
void* CoTaskMemRealloc(void* block, size_t size);
void CoTaskMemFree(void* block);

// A counted interface pointer: owns one reference, released when it goes or is replaced.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a new reference to `p` (AddRef).
  explicit ComPtr(T* p) : p_(p) {
    if (p_ != nullptr) p_->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.p_) {}
  ComPtr(ComPtr&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  ComPtr& operator=(const ComPtr& other) {
    ComPtr(other).swap(*this);
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    ComPtr(std::move(other)).swap(*this);
    return *this;
  }
  ~ComPtr() { reset(); }

  // Adopts a reference the caller already owns (no AddRef).
  static ComPtr adopt(T* p) {
    ComPtr result;
    result.p_ = p;
    return result;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Gives up the reference to the caller.
  T* detach() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }
  void reset() {
    if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
  }
  // For [out] parameters: releases what is held and gives the slot.
  T** put() {
    reset();
    return &p_;
  }
  void** putVoid() { return reinterpret_cast<void**>(put()); }
  // Another interface of the same object; empty when it has none.
  template <class U>
  ComPtr<U> as() const {
    ComPtr<U> result;
    if (p_ != nullptr) p_->QueryInterface(U::kIid, result.putVoid());
    return result;
  }
  void swap(ComPtr& other) noexcept { std::swap(p_, other.p_); }

 private:
  T* p_ = nullptr;
};

// The count of objects made on ComObject (below) and not yet ended, in this copy of the layer (each
// program and component library links its own: a library's objects are counted in the library).
int64_t liveObjectCount();

namespace detail {
void countObject(int delta);

template <class I, class = void>
struct HasBase : std::false_type {};
template <class I>
struct HasBase<I, std::void_t<typename I::Base>> : std::true_type {};

// Whether interface I answers to `iid`: its own id, or that of an interface it derives from (an
// interface names that one as `using Base = ...;`), IUnknown always.
template <class I>
bool answers(REFIID iid) {
  if (iid == I::kIid || iid == IID_IUnknown) return true;
  if constexpr (HasBase<I>::value) return answers<typename I::Base>(iid);
  return false;
}
}  // namespace detail

// The object base: atomic reference counts, the live count, and QueryInterface over the listed
// interfaces in order (the first that answers to the id is given; IUnknown is the first one's).
// Objects are made with `new` with a count of 1 and end with `delete this` at 0:
//   class Thing final : public ComObject<Thing, IThing, IOther> { ... };
//   ComPtr<IThing> thing = ComPtr<IThing>::adopt(new Thing);
// A class with more interfaces than it inherits (or one made at run time) overrides
// queryExtra, which is asked first.
template <class Derived, class... Interfaces>
class ComObject : public Interfaces... {
 public:
  ComObject() { detail::countObject(1); }
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;
  virtual ~ComObject() { detail::countObject(-1); }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = queryExtra(iid);
    if (*object == nullptr) (void)((detail::answers<Interfaces>(iid) &&
                                    (*object = static_cast<Interfaces*>(this), true)) || ...);
    if (*object == nullptr) return E_NOINTERFACE;
    static_cast<IUnknown*>(*object)->AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // An interface pointer (not counted yet) for `iid`, or null to go on with the list.
  virtual void* queryExtra(REFIID) { return nullptr; }

 private:
  std::atomic<ULONG> refs_{1};
};

}  // namespace platform::com
