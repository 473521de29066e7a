// The controller's registration as a publisher towards the panel's remote-target server.
//
// The panel counts its publishers in a named counting semaphore (initial count 0, maximum 256): every
// process that publishes holds one count. The controller holds one while the loaded project asks for
// publishing: the first load of such a project raises the count, later loads leave it, a load of a
// project without publishing gives it back, and so does the shut-down.
//
// The semaphore's name carries the "Global\" prefix on an operating system of major version 5 or later.
// On this panel the kernel objects (platform/kernel) live in one namespace that every process of the
// panel shares, whatever session it runs in; that is the multi-session namespace which the prefix asks
// for on those versions, so the panel reports itself as version 5 (platform::kPanelSystemMajorVersion). The
// kernel objects accept the prefix and ignore it, so a reader that opens the name without it finds the
// same semaphore.
//
// The semaphore exists while some process holds a handle to it; the controller keeps its handle open for
// the life of the process, so the count it added stays visible to the remote-target server.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/kernel/kernel.h"

namespace control {

inline constexpr char16_t kPublisherSemaphoreBaseName[] = u"ZXF_VexilPublishers";
inline constexpr int32_t kPublisherSemaphoreMaximum = 256;

// "Global\ZXF_VexilPublishers" for a major version of 5 or more, else the name without prefix.
std::u16string GetPublisherSemaphoreName(uint32_t majorVersion = platform::kPanelSystemMajorVersion);

// Opens the named semaphore, creating it with count 0 and maximum 256 when it does not exist, and
// keeps the handle for the life of the process. `up` adds 1 to the count; otherwise 1 is taken from it
// without waiting (a count of 0 stays 0). 1 when the semaphore could be opened or created and, for `up`,
// the count was raised (a count already at its maximum is not); 0 otherwise.
int SignalPublisher(std::u16string_view name, bool up);

// The controller's `published` flag and what changes it.
class PublisherRegistration {
 public:
  explicit PublisherRegistration(std::u16string name = GetPublisherSemaphoreName());
  PublisherRegistration(const PublisherRegistration&) = delete;
  PublisherRegistration& operator=(const PublisherRegistration&) = delete;

  // After a load (or a reload) with the project's publish flag: raises the count when not yet published
  // and the flag is set; gives it back when published and the flag is clear; else nothing.
  void Update(bool publish);
  // The shut-down: gives the count back when published.
  void Withdraw();
  bool Published() const;
  const std::u16string& Name() const { return name_; }

 private:
  const std::u16string name_;
  mutable std::mutex mutex_;
  uint32_t published_ = 0;
};

// The controller's registration (one per process) and its two operations.
PublisherRegistration& GetPublisherRegistration();
inline void UpdatePublisher(bool publish) { GetPublisherRegistration().Update(publish); }
inline void WithdrawPublisher() { GetPublisherRegistration().Withdraw(); }

}  // namespace control
