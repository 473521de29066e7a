// The stand-in library's state apart from its threads and sockets: what the HMI learns when a connection to
// another panel is made, made again or lost, and what a panel that asks again or goes away leaves behind.
// PANEL1 (this panel) registers its point Level and group Tanks, PLANT2's point Flow and group Boilers and
// PLANT3's group Pumps.
#include "hmi/panelnet/meshlane/meshlane_core.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text/utf.h"

namespace meshlane {
namespace {

constexpr size_t kPlant2 = 0, kPlant3 = 1;

class MeshlaneCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char16_t* name : {u"PLANT2", u"PLANT3"}) {
      auto peer = std::make_unique<Peer>();
      peer->name = name;
      lib.peers.push_back(std::move(peer));
    }
    // "512", then the registration records, each ended by a NUL, and the end.
    std::u16string box = std::u16string(u"512") + char16_t(0);
    for (const char16_t* r : {u"1,.,Level,0,0,0", u"1,PLANT2,Flow,1,0,0", u"256,.,Tanks,0", u"256,PLANT2,Boilers,1",
                              u"256,PLANT3,Pumps,2"})
      box += std::u16string(r) + char16_t(0);
    std::copy(box.begin(), box.end(), lib.mailbox);
    RegisterRecords(lib);
    Outbox(kPlant2);  // the registration's subscription of Flow
  }
  // What the HMI takes next, and what waits for a peer, emptied.
  std::vector<std::string> Inbox() {
    std::vector<std::string> out;
    for (const auto& r : lib.inbox) out.push_back(platform::toUtf8(r));
    lib.inbox.clear();
    return out;
  }
  std::vector<std::string> Outbox(size_t peer) {
    std::vector<std::string> out;
    for (auto m : lib.peers[peer]->outbox) {
      for (char16_t& c : m) c = c == kSep ? u'|' : c;
      out.push_back(platform::toUtf8(m));
    }
    lib.peers[peer]->outbox.clear();
    return out;
  }
  // A record the HMI hands over ("518" exchange).
  void Request(std::u16string_view record) {
    std::fill(std::begin(lib.mailbox), std::end(lib.mailbox), char16_t(0));
    const std::u16string box = std::u16string(u"518") + char16_t(0) + std::u16string(record);
    std::copy(box.begin(), box.end(), lib.mailbox);
    TakeRequest(lib);
  }
  void From(size_t peer, std::u16string message) {
    for (char16_t& c : message) c = c == u'|' ? kSep : c;
    TakeMessage(lib, peer, message);
  }

  Library lib;
};

TEST_F(MeshlaneCoreTest, ConnectionsAreToldAsTheStatesOfThatPanelsGroupsAndAReconnectionAsksAgain) {
  Request(u"8192,1,watch");  // the HMI watches Boilers
  EXPECT_EQ(Outbox(kPlant2), std::vector<std::string>{"G|Boilers"});
  struct Step {
    const char* what;
    void (*act)(Library&, size_t);
    size_t peer;
    std::vector<std::string> inbox, plant2 = {}, plant3 = {};
  };
  const std::vector<Step> steps = {
      {"the first connection: PLANT2's group waits for its list", &PeerConnected, kPlant2, {"65536,1,3"}},
      {"PLANT3's connection tells only PLANT3's group", &PeerConnected, kPlant3, {"65536,2,3"}},
      {"a loss: unreachable", &PeerLost, kPlant2, {"65536,1,4"}},
      {"made again: the subscription and the watch once more", &PeerConnected, kPlant2, {"65536,1,3"},
       {"S|Flow|0", "G|Boilers"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.act(lib, s.peer);
    EXPECT_EQ(Inbox(), s.inbox);
    EXPECT_EQ(Outbox(kPlant2), s.plant2);
    EXPECT_EQ(Outbox(kPlant3), s.plant3);
  }
  // A group no longer watched is not asked for again.
  Request(u"32768,1");
  EXPECT_EQ(Outbox(kPlant2), std::vector<std::string>{"H|Boilers"});
  PeerConnected(lib, kPlant2);
  EXPECT_EQ(Outbox(kPlant2), std::vector<std::string>{"S|Flow|0"});
}

TEST_F(MeshlaneCoreTest, APanelThatAsksAgainCountsOnceAndOneThatWentWatchesNothing) {
  const std::vector<std::pair<std::u16string, std::vector<std::string>>> steps = {
      {u"S|Level|0", {"4,0,0"}},
      {u"S|Level|0", {"8,0,0", "4,0,0"}},  // the value again, the watch counted once
      {u"G|Tanks", {"8192,0,PLANT2"}},
      {u"G|Tanks", {"32768,0", "8192,0,PLANT2"}},
  };
  for (const auto& [message, inbox] : steps) {
    From(kPlant2, message);
    EXPECT_EQ(Inbox(), inbox) << platform::toUtf8(message);
  }
  From(kPlant3, u"S|Level|0");
  Inbox();
  PeerGone(lib, kPlant2);
  EXPECT_EQ(Inbox(), (std::vector<std::string>{"8,0,0", "32768,0"}));
  // Gone already: its end of a watch changes nothing; PLANT3 still gets Level's values.
  From(kPlant2, u"U|Level|0");
  From(kPlant2, u"H|Tanks");
  EXPECT_TRUE(Inbox().empty());
  Request(u"16,0,0,1,12.5,0");
  EXPECT_TRUE(Outbox(kPlant2).empty());
  EXPECT_EQ(Outbox(kPlant3), std::vector<std::string>{"W|Level|0|1,12.5,0"});
}

}  // namespace
}  // namespace meshlane
