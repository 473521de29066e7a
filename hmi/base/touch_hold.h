// The touch hold: a flag and a key word kept by the main window and set only by panel windows. While the
// flag is on, every panel window ignores new presses and panel keys. A hold started by a touch keeps the
// key word kTouchHoldByTouch, one started by a panel key the key's code.
#pragma once

#include <cstdint>

namespace hmi {

inline constexpr int32_t kTouchHoldByTouch = 0xFFFF;  // the key word of a hold started by a touch

class TouchHold {
 public:
  // When `flag` differs from the kept flag, flag and key word are both replaced; otherwise nothing
  // changes (a second hold keeps the first one's key).
  void Set(int32_t flag, int32_t key) {
    if (flag == flag_) return;
    flag_ = flag;
    key_ = key;
  }
  int32_t GetFlag() const { return flag_; }
  int32_t GetKey() const { return key_; }

 private:
  int32_t flag_ = 0;
  int32_t key_ = 0;
};

}  // namespace hmi
