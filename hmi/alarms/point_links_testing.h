// A recording fake of the point-link table, for tests of what hands it requests, owners and slot numbers
// (the tag link table of the data-logging side takes the same place).
#pragma once

#include <string>
#include <vector>

#include "hmi/alarms/point_links.h"

namespace hmi::testing {

class RecordingPointLinkTable : public IPointLinkTable {
 public:
  struct Registration {
    CTag* tag;
    std::u16string owner;
    int32_t expectedType;
    std::u16string address;
  };
  int32_t Register(CTag& tag, std::u16string_view owner, int32_t expectedType, std::u16string_view address) override {
    registrations.push_back({&tag, std::u16string(owner), expectedType, std::u16string(address)});
    return answer;
  }
  void UnregisterOwner(std::u16string_view owner) override { unregistered.emplace_back(owner); }
  void QueueValue(int32_t slotNumber, IPendingDeviceWrites&) override { queued.push_back(slotNumber); }

  int32_t answer = 1;
  std::vector<Registration> registrations;
  std::vector<std::u16string> unregistered;
  std::vector<int32_t> queued;
};

}  // namespace hmi::testing
