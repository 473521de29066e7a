#include "control/controller/publisher.h"

#include <map>
#include <utility>

#include "platform/kernel/kernel.h"
#include "platform/panel/panel_root.h"

namespace control {

std::u16string GetPublisherSemaphoreName(uint32_t majorVersion) {
  std::u16string name = majorVersion >= 5 ? u"Global\\" : u"";
  name += kPublisherSemaphoreBaseName;
  return name;
}

namespace {

// Handles opened by SignalPublisher, kept for the life of the process (never destroyed, so that no
// static destructor closes one while the process still runs). Keyed by the panel's object namespace as
// well as the name: a process that changes its panel root reaches another panel's objects.
struct SemaphoreTable {
  std::mutex mutex;
  std::map<std::pair<std::string, std::u16string>, platform::Semaphore> handles;
};

SemaphoreTable& Table() {
  static SemaphoreTable* table = new SemaphoreTable;
  return *table;
}

}  // namespace

int SignalPublisher(std::u16string_view name, bool up) {
  SemaphoreTable& table = Table();
  std::lock_guard<std::mutex> hold(table.mutex);
  auto key = std::make_pair(platform::objectScope(), std::u16string(name));
  auto it = table.handles.find(key);
  if (it == table.handles.end()) {
    platform::Semaphore semaphore = platform::Semaphore::create(name, 0, kPublisherSemaphoreMaximum);
    if (!semaphore.valid()) return 0;
    it = table.handles.emplace(std::move(key), std::move(semaphore)).first;
  }
  if (up) return it->second.release(1) ? 1 : 0;
  it->second.wait(0);  // a count of 0 stays 0
  return 1;
}

PublisherRegistration::PublisherRegistration(std::u16string name) : name_(std::move(name)) {}

void PublisherRegistration::Update(bool publish) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (published_ == 0 && publish) {
    published_ = static_cast<uint32_t>(SignalPublisher(name_, true));
  } else if (published_ == 1 && !publish) {
    published_ = 1u - static_cast<uint32_t>(SignalPublisher(name_, false));
  }
}

void PublisherRegistration::Withdraw() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (published_ != 0) published_ = 1u - static_cast<uint32_t>(SignalPublisher(name_, false));
}

bool PublisherRegistration::Published() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return published_ != 0;
}

PublisherRegistration& GetPublisherRegistration() {
  static PublisherRegistration registration;
  return registration;
}

}  // namespace control
