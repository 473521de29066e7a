/*
 * Builds the discovery datagrams and sends them from a thread that lives as long as its object.
 * The constructor prepares the texts and starts the thread, which picks one local address, binds a
 * UDP socket to it and repeats the same announcement until asked to stop. It then sends one
 * withdrawal with the same address and texts. The destructor requests the stop and waits, so the
 * fields the thread reads outlive it.
 */
#include "hmi/requests/discovery_announcer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "platform/net/net.h"
#include "platform/text/utf.h"

namespace hmi {

// Cuts first, then changes blanks and ASCII small letters only; other characters pass unchanged.
std::u16string DiscoveryProjectText(std::u16string_view projectId) {
  std::u16string text(projectId.substr(0, 20));
  for (char16_t& c : text) {
    if (c == u' ') c = u'_';
    else if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return text;
}

std::u16string DiscoverySystemText(std::u16string_view discoveryText) {
  return discoveryText.empty() ? std::u16string(u"WINDOWS NT") : std::u16string(discoveryText.substr(0, 40));
}

std::vector<uint8_t> BuildDiscoveryDatagram(uint8_t type, uint32_t address, std::u16string_view projectText,
                                            std::u16string_view systemText) {
  std::vector<std::string> texts = {platform::ipv4ToText(address), platform::toCodePage(projectText)};
  if (type == kDiscoveryAnnouncement) {
    char version[64];
    std::snprintf(version, sizeof version, "KVX V%d.%d.%d.%d", 8, 60, 15, 6790);
    char shortVersion[16];
    std::snprintf(shortVersion, sizeof shortVersion, "%d.%d", 8, 60);
    texts.push_back(version);
    texts.push_back(platform::toCodePage(systemText));
    texts.push_back(shortVersion);
    texts.push_back("VantorProjectDataSource");
  }
  std::vector<uint8_t> datagram = {0x0A, type, 0, 0};
  for (const std::string& t : texts) {
    datagram.insert(datagram.end(), t.begin(), t.end());
    datagram.push_back(0);
  }
  datagram.push_back(0);
  datagram[2] = static_cast<uint8_t>(datagram.size());
  datagram[3] = static_cast<uint8_t>(datagram.size() >> 8);
  return datagram;
}

uint32_t ChooseLocalAddress(const std::vector<uint32_t>& own, std::u16string_view hint) {
  if (own.empty()) return 0;
  const std::string wanted = platform::toUtf8(hint);
  uint32_t best = own.front();
  size_t bestShared = 0;
  for (uint32_t a : own) {
    const std::string text = platform::ipv4ToText(a);
    if (!wanted.empty() && text == wanted) return a;
    size_t shared = 0;
    while (shared < text.size() && shared < wanted.size() && text[shared] == wanted[shared]) ++shared;
    // Strictly greater, so a tie keeps the earlier address.
    if (shared > bestShared) {
      best = a;
      bestShared = shared;
    }
  }
  return best;
}

CDiscoveryAnnouncer::CDiscoveryAnnouncer(std::u16string_view projectId, std::u16string_view discoveryText,
                                         std::u16string_view addressHint, uint32_t destination, uint16_t port)
    : CThreadBase(u"discovery announcer"),
      project_(DiscoveryProjectText(projectId)),
      system_(DiscoverySystemText(discoveryText)),
      hint_(addressHint),
      destination_(destination),
      port_(port) {
  // Started last, because Run reads the fields set above.
  Start();
}

CDiscoveryAnnouncer::~CDiscoveryAnnouncer() {
  RequestStop();
  // The thread uses the object until it has finished; it notices the stop within about a second.
  while (!WaitUntilFinished()) {
  }
}

uint32_t CDiscoveryAnnouncer::Run() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int one = 1;
  int ttl = 10;
  const uint32_t address = ChooseLocalAddress(platform::ownIpv4Addresses(false), hint_);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = address;
  // Without SO_BROADCAST the system refuses to send to a broadcast address. Address 0 is rejected
  // because binding to it would mean any interface.
  if (fd < 0 || address == 0 || ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0) {
    if (fd >= 0) ::close(fd);
    MarkFinished();
    return 0;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  // Used as stored, so it must already be in network byte order; the port is converted.
  to.sin_addr.s_addr = destination_;
  to.sin_port = htons(port_);
  auto send = [&](const std::vector<uint8_t>& datagram) {
    ::sendto(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
  };
  const std::vector<uint8_t> announcement = BuildDiscoveryDatagram(kDiscoveryAnnouncement, address, project_, system_);
  while (!IsStopRequested()) {
    send(announcement);  // a failed send is repeated with the next round
    // The wait is cut into 100 ms slices so that a stop does not have to sit out the whole period.
    for (uint32_t second = 0; second < kPeriodSeconds && !IsStopRequested(); ++second) {
      for (int slice = 0; slice < 10 && !IsStopRequested(); ++slice)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  send(BuildDiscoveryDatagram(kDiscoveryWithdrawal, address, project_, system_));
  ::close(fd);
  // Comes last, since the waiting destructor may let the object go as soon as this is seen.
  MarkFinished();
  return 0;
}

}  // namespace hmi
