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
  // The cut falls after the twentieth letter, T.
  EXPECT_EQ(DiscoveryProjectText(u"abcdefghijklmnopqrstuvwxyz"), u"ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(DiscoverySystemText(u""), u"WINDOWS NT");
  EXPECT_EQ(DiscoverySystemText(std::u16string(50, u'x')), std::u16string(40, u'x'));
  const std::vector<uint32_t> own = {Ip("192.168.1.5"), Ip("10.1.0.1"), Ip("10.1.7.9")};
  EXPECT_EQ(ChooseLocalAddress(own, u"10.1.0.1"), Ip("10.1.0.1"));
  EXPECT_EQ(ChooseLocalAddress(own, u"10.1.7"), Ip("10.1.7.9"));
  // Nothing is shared with an empty hint, so the first address stays chosen.
  EXPECT_EQ(ChooseLocalAddress(own, u""), Ip("192.168.1.5"));
  EXPECT_EQ(ChooseLocalAddress({}, u"x"), 0u);
}

// The texts of a datagram after its header, its header and length word checked.
std::vector<std::string> Texts(const std::vector<uint8_t>& d) {
  // A failed expectation does not end the test here; the empty list goes back and the caller's
  // comparison fails as well.
  const std::vector<std::string> texts = DiscoveryTexts(d);
  EXPECT_FALSE(texts.empty()) << "a datagram with a wrong header, length word or end";
  return texts;
}

TEST(DiscoveryTextsTest, DatagramLayout) {
  const auto a = BuildDiscoveryDatagram(kDiscoveryAnnouncement, Ip("10.1.0.1"), u"LINE", u"WINDOWS NT");
  EXPECT_EQ(a[1], 0x0C);
  EXPECT_EQ(Texts(a), (std::vector<std::string>{"10.1.0.1", "LINE", "KVX V8.60.15.6790", "WINDOWS NT", "8.60",
                                                "VantorProjectDataSource"}));
  // Four header bytes and the final NUL, then each text with its own NUL: 77 bytes for this
  // announcement.
  size_t expected = 4 + 1;
  for (const auto& t : Texts(a)) expected += t.size() + 1;
  EXPECT_EQ(a.size(), expected);
  // The system text is passed here too, but a withdrawal must leave it out.
  const auto w = BuildDiscoveryDatagram(kDiscoveryWithdrawal, Ip("10.1.0.1"), u"LINE", u"WINDOWS NT");
  EXPECT_EQ(w[1], 0x0E);
  EXPECT_EQ(Texts(w), (std::vector<std::string>{"10.1.0.1", "LINE"}));
}

// Runs in a child process, since it moves itself into a private network. Each step has its own
// exit code, so the number the parent sees tells which one failed.
QZ_CHILD_ROLE(announce_to_socat) {
  std::string error;
  if (!qztest::enterPrivateNetwork(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  const std::string file = args.at(0);
  qztest::Child socat;
  // The listener has to be up before the announcer exists: the first announcement goes out at once
  // and the next only 75 s later, far beyond the 5 s wait below.
  if (!StartDiscoveryListener(file, &socat, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 3;
  }
  // The twentieth character of this id is a blank, so the expected project text ends in an
  // underscore.
  auto announcer = std::make_unique<CDiscoveryAnnouncer>(u"Line panel 7 a long name here", u"", u"10.1.0.1");
  CHECK_OR(qztest::waitUntil([&] { return DiscoveryDatagrams(file).size() == 1; }, 5s), 4);
  const auto first = DiscoveryDatagrams(file)[0];
  CHECK_OR(first[1] == 0x0C, 5);
  CHECK_OR(Texts(first) == (std::vector<std::string>{"10.1.0.1", "LINE_PANEL_7_A_LONG_", "KVX V8.60.15.6790",
                                                     "WINDOWS NT", "8.60", "VantorProjectDataSource"}),
           6);
  const auto start = std::chrono::steady_clock::now();
  announcer.reset();
  // The reset blocks until the thread has finished, so this bound shows that the 75 s wait is
  // broken off.
  CHECK_OR(std::chrono::steady_clock::now() - start < 1500ms, 7);
  CHECK_OR(qztest::waitUntil([&] { return DiscoveryDatagrams(file).size() == 2; }, 5s), 8);
  // Leaves time for a surplus datagram to arrive before the count is checked.
  std::this_thread::sleep_for(300ms);
  const auto all = DiscoveryDatagrams(file);
  CHECK_OR(all.size() == 2 && all[1][1] == 0x0E, 9);
  CHECK_OR(Texts(all[1]) == (std::vector<std::string>{"10.1.0.1", "LINE_PANEL_7_A_LONG_"}), 10);
  return 0;
}

TEST(DiscoveryAnnouncerNetnsTest, SocatReceivesTheAnnouncementAndOneWithdrawal) {
  std::string why;
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  if (!std::filesystem::exists(qztest::findProgram("socat"))) GTEST_SKIP() << "socat is not installed";
  // The process id keeps test runs at the same time from sharing a capture file.
  const std::string file = ::testing::TempDir() + "/discovery_" + std::to_string(::getpid()) + ".bin";
  // Datagrams left in an old file would upset the counts the child waits for.
  std::remove(file.c_str());
  auto child = qztest::spawnRole("announce_to_socat", {file});
  EXPECT_EQ(child.wait(60s), 0);
  std::remove(file.c_str());
}

}  // namespace
}  // namespace hmi
