// The discovery announcer: its texts and datagrams, and in a private network a socat listener on UDP
// 32000 in a second namespace that receives the announcement and, once the announcer goes, one withdrawal.
#include "hmi/requests/discovery_announcer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <string>

#include "hmi/requests/request_server_testing.h"
#include "platform/net/net.h"
#include "platform/testing/netns.h"
#include "platform/testing/test_support.h"

namespace hmi {
namespace {

using namespace std::chrono_literals;

TEST(DiscoveryTextsTest, ProjectAndSystemTextsAndTheAddress) {
  EXPECT_EQ(DiscoveryProjectText(u"line panel 7 a"), u"LINE_PANEL_7_A");
  EXPECT_EQ(DiscoveryProjectText(u"abcdefghijklmnopqrstuvwxyz"), u"ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(DiscoverySystemText(u""), u"WINDOWS NT");
  EXPECT_EQ(DiscoverySystemText(std::u16string(50, u'x')), std::u16string(40, u'x'));
  const std::vector<uint32_t> own = {Ip("192.168.1.5"), Ip("10.1.0.1"), Ip("10.1.7.9")};
  EXPECT_EQ(ChooseLocalAddress(own, u"10.1.0.1"), Ip("10.1.0.1"));
  EXPECT_EQ(ChooseLocalAddress(own, u"10.1.7"), Ip("10.1.7.9"));
  EXPECT_EQ(ChooseLocalAddress(own, u""), Ip("192.168.1.5"));
  EXPECT_EQ(ChooseLocalAddress({}, u"x"), 0u);
}

// The texts of a datagram after its header; checks the header and the length word.
std::vector<std::string> Texts(const std::vector<uint8_t>& d) {
  std::vector<std::string> texts;
  EXPECT_GE(d.size(), 5u);
  EXPECT_EQ(d[0], 0x0A);
  EXPECT_EQ(size_t(d[2] | d[3] << 8), d.size());
  EXPECT_EQ(d.back(), 0);
  std::string current;
  for (size_t i = 4; i + 1 < d.size(); ++i) {
    if (d[i] == 0) {
      texts.push_back(current);
      current.clear();
    } else {
      current.push_back(char(d[i]));
    }
  }
  return texts;
}

TEST(DiscoveryTextsTest, DatagramLayout) {
  const auto a = BuildDiscoveryDatagram(kDiscoveryAnnouncement, Ip("10.1.0.1"), u"LINE", u"WINDOWS NT");
  EXPECT_EQ(a[1], 0x0C);
  EXPECT_EQ(Texts(a), (std::vector<std::string>{"10.1.0.1", "LINE", "KVX V8.60.15.6790", "WINDOWS NT", "8.60",
                                                "VantorProjectDataSource"}));
  size_t expected = 4 + 1;
  for (const auto& t : Texts(a)) expected += t.size() + 1;
  EXPECT_EQ(a.size(), expected);
  const auto w = BuildDiscoveryDatagram(kDiscoveryWithdrawal, Ip("10.1.0.1"), u"LINE", u"WINDOWS NT");
  EXPECT_EQ(w[1], 0x0E);
  EXPECT_EQ(Texts(w), (std::vector<std::string>{"10.1.0.1", "LINE"}));
}

// The datagrams in the file socat appended them to.
std::vector<std::vector<uint8_t>> Datagrams(const std::string& path) {
  const std::string bytes = qztest::readFile(path);
  std::vector<std::vector<uint8_t>> out;
  for (size_t at = 0; at + 4 <= bytes.size();) {
    const size_t n = uint8_t(bytes[at + 2]) | uint8_t(bytes[at + 3]) << 8;
    if (n < 5 || at + n > bytes.size()) break;
    out.emplace_back(bytes.begin() + long(at), bytes.begin() + long(at + n));
    at += n;
  }
  return out;
}

QZ_CHILD_ROLE(announce_to_socat) {
  std::string error;
  if (!qztest::enterPrivateNetwork(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  const std::string file = args.at(0);
  qztest::Child socat;
  if (!qztest::startInPeerNamespace("dsc", "10.1.0.1/24", "10.1.0.2/24",
                                    {"socat", "-u", "UDP4-RECV:32000", "OPEN:" + file + ",creat,append"}, &socat,
                                    &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 3;
  }
  // socat listens once a probe reaches the file; the file is emptied again before the announcer starts.
  const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = Ip("10.1.0.2");
  to.sin_port = htons(kDiscoveryPort);
  const uint8_t dummy[5] = {0x0A, 0x00, 5, 0, 0};
  CHECK_OR(qztest::waitUntil(
               [&] {
                 ::sendto(probe, dummy, sizeof dummy, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
                 std::this_thread::sleep_for(20ms);
                 return !Datagrams(file).empty();
               },
               10s),
           11);
  ::close(probe);
  std::this_thread::sleep_for(100ms);  // probes still under way
  std::filesystem::resize_file(file, 0);
  auto announcer = std::make_unique<CDiscoveryAnnouncer>(u"Line panel 7 a long name here", u"", u"10.1.0.1");
  CHECK_OR(qztest::waitUntil([&] { return Datagrams(file).size() == 1; }, 5s), 4);
  const auto first = Datagrams(file)[0];
  CHECK_OR(first[1] == 0x0C, 5);
  CHECK_OR(Texts(first) == (std::vector<std::string>{"10.1.0.1", "LINE_PANEL_7_A_LONG_", "KVX V8.60.15.6790",
                                                     "WINDOWS NT", "8.60", "VantorProjectDataSource"}),
           6);
  const auto start = std::chrono::steady_clock::now();
  announcer.reset();
  CHECK_OR(std::chrono::steady_clock::now() - start < 1500ms, 7);
  CHECK_OR(qztest::waitUntil([&] { return Datagrams(file).size() == 2; }, 5s), 8);
  std::this_thread::sleep_for(300ms);
  const auto all = Datagrams(file);
  CHECK_OR(all.size() == 2 && all[1][1] == 0x0E, 9);
  CHECK_OR(Texts(all[1]) == (std::vector<std::string>{"10.1.0.1", "LINE_PANEL_7_A_LONG_"}), 10);
  return 0;
}

TEST(DiscoveryAnnouncerNetnsTest, SocatReceivesTheAnnouncementAndOneWithdrawal) {
  std::string why;
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  if (!std::filesystem::exists(qztest::findProgram("socat"))) GTEST_SKIP() << "socat is not installed";
  const std::string file = ::testing::TempDir() + "/discovery_" + std::to_string(::getpid()) + ".bin";
  std::remove(file.c_str());
  auto child = qztest::spawnRole("announce_to_socat", {file});
  EXPECT_EQ(child.wait(60s), 0);
  std::remove(file.c_str());
}

}  // namespace
}  // namespace hmi
