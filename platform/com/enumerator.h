// The enumerators of the layer (IEnumVARIANT, IEnumConnections, IEnumConnectionPoints): a counted
// object over a snapshot of items taken when it was made. Next hands out copies (each item's
// own copy: a VARIANT copied, an interface AddRef'ed) and S_FALSE when fewer were left than asked;
// Skip moves on (S_FALSE past the end), Reset goes back to the first, and Clone gives another
// enumerator over the same snapshot at the same place. The place is guarded: an enumerator may be
// used from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/unknown.h"

namespace platform::com {

// Traits: `static HRESULT copy(Item& to, const Item& from)` gives the caller's copy (to is raw
// storage), `static void clear(Item& item)` frees one the snapshot holds.
template <class Interface, class Item, class Traits>
class SnapshotEnumerator final : public ComObject<SnapshotEnumerator<Interface, Item, Traits>, Interface> {
 public:
  // Takes the items (their references or copies become the snapshot's).
  static HRESULT make(std::vector<Item> items, Interface** out) {
    if (out == nullptr) {
      for (Item& item : items) Traits::clear(item);
      return E_POINTER;
    }
    *out = new SnapshotEnumerator(std::make_shared<const Snapshot>(std::move(items)), 0);
    return S_OK;
  }

  HRESULT Next(ULONG count, Item* out, ULONG* fetched) override {
    if (fetched != nullptr) *fetched = 0;
    if (out == nullptr && count != 0) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    const std::vector<Item>& items = snapshot_->items;
    ULONG n = 0;
    for (; n < count && at_ + n < items.size(); ++n) {
      const HRESULT hr = Traits::copy(out[n], items[at_ + n]);
      if (FAILED(hr)) {
        for (ULONG k = 0; k < n; ++k) Traits::clear(out[k]);
        return hr;
      }
    }
    at_ += n;
    if (fetched != nullptr) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t left = snapshot_->items.size() - at_;
    at_ += count < left ? count : left;
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    std::lock_guard<std::mutex> lock(mutex_);
    at_ = 0;
    return S_OK;
  }
  HRESULT Clone(Interface** copy) override {
    if (copy == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    *copy = new SnapshotEnumerator(snapshot_, at_);
    return S_OK;
  }

 private:
  struct Snapshot {
    explicit Snapshot(std::vector<Item> taken) : items(std::move(taken)) {}
    ~Snapshot() {
      for (Item& item : items) Traits::clear(item);
    }
    std::vector<Item> items;
  };
  SnapshotEnumerator(std::shared_ptr<const Snapshot> snapshot, size_t at) : snapshot_(std::move(snapshot)), at_(at) {}

  std::shared_ptr<const Snapshot> snapshot_;
  std::mutex mutex_;
  size_t at_;
};

// Traits for items that are counted interface pointers.
template <class T>
struct InterfaceItem {
  static HRESULT copy(T*& to, T* const& from) {
    to = from;
    if (to != nullptr) to->AddRef();
    return S_OK;
  }
  static void clear(T*& item) {
    if (item != nullptr) item->Release();
    item = nullptr;
  }
};

}  // namespace platform::com
