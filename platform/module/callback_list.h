// A fixed list of callbacks with a context each, run once, the last added first: the releases and detach
// steps of a plug-in. Constant-initialised and without a destructor, so usable whatever the order in which
// static objects end. Private to the module facility.
#pragma once

#include <mutex>

namespace platform::module_detail {

template <int kCapacity>
class CallbackList {
 public:
  // Past the capacity the rest are dropped.
  void add(void (*callback)(void*), void* context) noexcept {
    if (!callback) return;
    std::lock_guard<std::mutex> hold(lock_);
    if (count_ < kCapacity) entries_[count_++] = Entry{callback, context};
  }

  // Runs every callback added so far, the last added first, outside the lock, and empties the list.
  void runAll() noexcept {
    Entry taken[kCapacity];
    int count;
    {
      std::lock_guard<std::mutex> hold(lock_);
      count = count_;
      for (int i = 0; i < count; ++i) taken[i] = entries_[i];
      count_ = 0;
    }
    while (count > 0) {
      const Entry& e = taken[--count];
      e.callback(e.context);
    }
  }

 private:
  struct Entry {
    void (*callback)(void*);
    void* context;
  };
  std::mutex lock_;
  Entry entries_[kCapacity] = {};
  int count_ = 0;
};

}  // namespace platform::module_detail
