// What the HMI needs of the data logging, the Network.txt settings and the
// network services: the discovery announcer that the address change
// restarts, the first network path, and the data logging members of the
// main window. The bases answer as a panel without network settings and
// without logged tags.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace hmi {

// Announces the panel on the network while it exists.
class IDiscoveryAnnouncer {
 public:
  virtual ~IDiscoveryAnnouncer() = default;
};

class INetworkServices {
 public:
  virtual ~INetworkServices() = default;
  // The first text of Network.txt, with '\' appended when asked.
  virtual std::u16string GetNetworkPath(bool addBackslash) const { return addBackslash ? u"\\" : u""; }
  // Starts an announcer; null when none can be started.
  virtual std::unique_ptr<IDiscoveryAnnouncer> CreateDiscoveryAnnouncer(std::u16string_view projectId,
                                                                        std::u16string_view discoveryText,
                                                                        std::u16string_view networkPath) {
    return nullptr;
  }
};

// The main window's data-logging members.
class IDataLogServices {
 public:
  virtual ~IDataLogServices() = default;
  virtual void LogEverySecond() {}
  virtual void LogEveryMinute() {}
  virtual void SwitchDataLogging(bool stop) {}
  // Closes the data log (module clean-up).
  virtual void Shutdown() {}
};

}  // namespace hmi
