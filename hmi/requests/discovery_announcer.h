// The discovery announcer: makes the panel visible to tools on the local network. Its thread broadcasts a
// small datagram to 255.255.255.255, UDP port 32000, at once and then every 75 s, and one withdrawal when
// the announcer is destroyed. Nothing is received.
//
// Datagram: 0x0A, the type (0x0C announcement, 0x0E withdrawal), the u16 little-endian total length (these
// four bytes and the final NUL counted), then NUL-terminated 8-bit texts and one more NUL. An announcement
// carries the local address in dotted form, the project text (the project id's first 20 characters,
// upper-cased, blanks as '_'), "KVX V8.60.15.6790", the system text (the discovery text's first 40
// characters, "WINDOWS NT" when empty), "8.60" and "VantorProjectDataSource"; a withdrawal the first two.
//
// The address is an own IPv4 address of the interfaces: the one whose dotted text equals the hint, else the
// one sharing the longest leading text with it, else the first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/base/services/network_services.h"
#include "hmi/base/worker_thread.h"

namespace hmi {

inline constexpr uint16_t kDiscoveryPort = 32000;
inline constexpr uint8_t kDiscoveryAnnouncement = 0x0C;
inline constexpr uint8_t kDiscoveryWithdrawal = 0x0E;

// The project and system texts as the datagram carries them.
std::u16string DiscoveryProjectText(std::u16string_view projectId);
std::u16string DiscoverySystemText(std::u16string_view discoveryText);
// The datagram of the type for the address and the texts.
std::vector<uint8_t> BuildDiscoveryDatagram(uint8_t type, uint32_t address, std::u16string_view projectText,
                                            std::u16string_view systemText);
// The address to announce among `own` for the hint (0 when `own` is empty).
uint32_t ChooseLocalAddress(const std::vector<uint32_t>& own, std::u16string_view hint);

class CDiscoveryAnnouncer : public CThreadBase, public IDiscoveryAnnouncer {
 public:
  static constexpr uint32_t kPeriodSeconds = 75;

  // Fills the texts and starts the thread (a failure is not reported; the object exists in any case).
  // `destination` and `port` are for tests (default: the limited broadcast, 32000).
  CDiscoveryAnnouncer(std::u16string_view projectId, std::u16string_view discoveryText, std::u16string_view addressHint,
                      uint32_t destination = 0xFFFFFFFFu, uint16_t port = kDiscoveryPort);
  // Asks the thread to stop and waits for it (it sends the withdrawal within about 1 s).
  ~CDiscoveryAnnouncer() override;

  const std::u16string& ProjectText() const { return project_; }
  const std::u16string& SystemText() const { return system_; }

 protected:
  uint32_t Run() override;

 private:
  std::u16string project_;
  std::u16string system_;
  std::u16string hint_;
  uint32_t destination_;
  uint16_t port_;
};

}  // namespace hmi
