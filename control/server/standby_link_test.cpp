#include "control/server/standby_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <atomic>

#include "control/server/ipc_server.h"
#include "platform/testing/netns.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace control {
namespace {

using namespace std::chrono_literals;

std::u16string FixtureOf(const std::string& name) {
  return platform::fromUtf8((std::filesystem::path(QZ_STANDBY_FIXTURES_DIR) / name / "qzControl.run").string());
}

std::u16string NameOf(const StandbyLink::Settings& s) { return std::u16string(s.partnerName); }

// A host whose run file is the fixture named by `current`.
struct Host {
  Host() : host(ServerContext{}) {
    host.SetRunFileSource([this] { return FixtureOf(current); });
  }
  int32_t Read(const std::string& fixture) {
    current = fixture;
    return host.ReadStandbyConfig();
  }
  int32_t Load(const std::string& fixture) {
    current = fixture;
    return host.OnLoad();
  }
  qztest::TempPanel panel;
  std::string current;
  CommHost host;
};

// The section's settings, read one fixture after the other into one link: each row states the code and
// the settings the link holds afterwards (unchanged ones included).
TEST(StandbyConfig, SectionTwelveOfGeneratedRunFiles) {
  Host h;
  const std::u16string name35 = u"PARTNER-ABCDEFGHIJKLMNOPQRSTU";  // the first 29 of 35 characters
  ASSERT_EQ(name35.size(), 29u);
  struct Row {
    const char* fixture;
    int32_t code;
    uint16_t linkMode, port, minor;
    std::u16string name;
  } rows[] = {
      {"primary", 0, 1, 3, 1, u"10.51.0.2"},
      {"none", 830, 1, 3, 1, u"10.51.0.2"},     // no section: the old settings stay
      {"size101", 830, 1, 3, 1, u"10.51.0.2"},  // 101 bytes: as absent
      {"version3", 830, 1, 3, 1, u"10.51.0.2"},
      {"bad_start", 830, 1, 3, 1, u"10.51.0.2"},
      {"size100", 0, 1, 0, 0, std::u16string(29, u'N')},
      {"secondary", 0, 2, 0, 0, u"10.51.0.1"},
      {"rm_role0", 0, 0, 1, 0, u"PLC2"},  // reflective memory: no link
      {"rm_role1", 0, 0, 1, 0, u"PLC2"},
      {"mode0", 0, 0, 2, 0, u"PLC2"},
      {"long35", 0, 2, 4, 0, name35},
      {"short", 0, 2, 4, 0, u"B"},  // nothing of the longer name is left
      {"empty", 847, 1, 5, 1, u""},  // mode, port and fault word stored all the same
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fixture);
    EXPECT_EQ(h.Read(row.fixture), row.code);
    const StandbyLink::Settings s = h.host.Link().GetSettings();
    EXPECT_EQ(s.linkMode, row.linkMode);
    EXPECT_EQ(s.switchPort, row.port);
    EXPECT_EQ(s.switchOnMinor, row.minor);
    EXPECT_EQ(NameOf(s), row.name);
    for (size_t i = row.name.size(); i < StandbyLink::kNameCapacity; ++i) EXPECT_EQ(s.partnerName[i], 0) << i;
  }
  // A run file that does not exist reads as no section.
  EXPECT_EQ(h.Read("no-such-case"), 830);
  EXPECT_EQ(h.host.Link().GetSettings().linkMode, 1);
}

TEST(CommHostOnLoad, StartsRestartsAndKeepsTheLink) {
  Host h;
  // Without a section, or with an empty name, no thread starts.
  EXPECT_EQ(h.Load("none"), 830);
  EXPECT_FALSE(h.host.Link().HeartbeatThreadExists());
  EXPECT_EQ(h.Load("empty"), 847);
  EXPECT_EQ(h.host.Link().ConfigurationStatus(), 847);
  EXPECT_FALSE(h.host.Link().HeartbeatThreadExists());
  // A primary starts; paused until its logic runs.
  EXPECT_EQ(h.Load("primary_local"), 0);
  EXPECT_EQ(h.host.Link().ConfigurationStatus(), 0);
  EXPECT_TRUE(h.host.Link().HeartbeatThreadExists());
  EXPECT_TRUE(h.host.Link().Paused());
  // No section: the link runs on with its settings.
  EXPECT_EQ(h.Load("none"), 830);
  EXPECT_TRUE(h.host.Link().HeartbeatThreadExists());
  EXPECT_EQ(h.host.Link().GetSettings().linkMode, 1);
  // Reflective memory: link mode 0; the running link is not stopped.
  EXPECT_EQ(h.Load("rm_role0"), 0);
  EXPECT_EQ(h.host.Link().GetSettings().linkMode, 0);
  EXPECT_TRUE(h.host.Link().HeartbeatThreadExists());
  // An empty name while it runs: 847 is published, the link runs on.
  EXPECT_EQ(h.Load("empty"), 847);
  EXPECT_EQ(h.host.Link().PublishedStatus(), 847);
  EXPECT_TRUE(h.host.Link().HeartbeatThreadExists());
  // The next good load restarts it and clears the error.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(h.Load("primary_local"), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2700ms);
  EXPECT_EQ(h.host.Link().ConfigurationStatus(), 0);
  EXPECT_FALSE(h.host.Link().Broken());
  h.host.Shutdown();
  EXPECT_FALSE(h.host.Link().Broken());
}

TEST(CommHostOnLoad, LogicStartAndStopMoveOnlyAPrimary) {
  Host h;
  ASSERT_EQ(h.Load("primary_local"), 0);
  h.current = "primary_local";
  EXPECT_EQ(h.host.OnLogicStart(), 0);
  EXPECT_EQ(h.host.Link().RunState(), 1);
  EXPECT_FALSE(h.host.Link().Paused());
  auto before = std::chrono::steady_clock::now();
  h.host.OnLogicStop();
  const auto primaryStop = std::chrono::steady_clock::now() - before;
  EXPECT_GE(primaryStop, 1000ms);  // "Idle   " for about a second
  EXPECT_LT(primaryStop, 1500ms);
  EXPECT_EQ(h.host.Link().RunState(), 0);
  EXPECT_TRUE(h.host.Link().Paused());

  ASSERT_EQ(h.Load("secondary_local"), 0);
  h.current = "secondary_local";
  EXPECT_EQ(h.host.OnLogicStart(), 0);
  EXPECT_EQ(h.host.Link().RunState(), 0);
  EXPECT_TRUE(h.host.Link().Paused());
  before = std::chrono::steady_clock::now();
  h.host.OnLogicStop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 300ms);
  EXPECT_EQ(h.host.Link().RunState(), 0);
  h.host.Shutdown();
}

TEST(StandbyHeartbeats, OnlyThePartnersExactTextsCount) {
  const uint32_t partner = 0x0100000Au, other = 0x0300000Au;
  auto d = [](uint32_t from, std::string text, size_t size = StandbyLink::kDatagramSize) {
    StandbyLink::Datagram g{from, std::vector<uint8_t>(size, 0)};
    if (size > 0) std::memcpy(g.bytes.data(), text.data(), std::min(text.size(), size));
    return g;
  };
  struct Case {
    const char* what;
    std::vector<StandbyLink::Datagram> datagrams;
    int32_t code;
    std::string text;
  } cases[] = {
      {"running", {d(partner, "Running")}, 0, "Running"},
      {"idle wins", {d(partner, "Running"), d(partner, "Idle   "), d(partner, "Running")}, 0, "Idle   "},
      {"trailing blank", {d(partner, "Running ")}, 842, ""},
      {"capitals", {d(partner, "RUNNING")}, 842, ""},
      {"no zero byte", {d(partner, "Running", 7)}, 842, ""},
      {"last one empty", {d(partner, "Running"), d(partner, "", 0)}, 842, "Running"},
      {"none", {}, 842, ""},
      {"other host's running", {d(other, "Running")}, 842, ""},
      {"other host's idle", {d(other, "Idle   "), d(partner, "Running")}, 0, "Running"},
      {"other host's empty last", {d(partner, "Running"), d(other, "", 0)}, 0, "Running"},
  };
  for (const Case& c : cases) {
    char text[8] = "xxxxxxx";
    EXPECT_EQ(StandbyLink::FoldHeartbeats(c.datagrams, partner, text), c.code) << c.what;
    EXPECT_EQ(std::string(text), c.text) << c.what;
  }
}

}  // namespace
}  // namespace control

namespace control {
namespace {

// A heartbeat thread held up past its stop limit is never killed: the stop lets it go, the link refuses
// to start again (831) while it runs, and starts once it has ended.
TEST(StandbyStop, AThreadThatDoesNotEndInTimeIsLetGo) {
  qztest::TempPanel panel;
  StandbyLink link;
  StandbyLink::Settings settings;
  settings.linkMode = 1;
  std::u16string name = u"127.0.0.1";
  std::copy(name.begin(), name.end(), settings.partnerName);
  link.SetSettings(settings);
  std::atomic<int> hold{0};  // ms the next pass waits
  std::atomic<int> passes{0};
  link.SetPassProbe([&] {
    ++passes;
    const int ms = hold.exchange(0);
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  });
  ASSERT_EQ(link.Start(), 0);
  ASSERT_TRUE(qztest::waitUntil([&] { return passes.load() > 0; }, 5s));
  hold = 1500;
  ASSERT_TRUE(qztest::waitUntil([&] { return hold.load() == 0; }, 5s));  // the pass is held now
  auto before = std::chrono::steady_clock::now();
  link.Stop();
  const auto stopped = std::chrono::steady_clock::now() - before;
  EXPECT_GE(stopped, 550ms);
  EXPECT_LT(stopped, 1200ms);
  EXPECT_TRUE(link.Broken());
  EXPECT_EQ(link.Start(), StandbyLink::kThreadFailed);
  // The thread ends by itself once its pass returns.
  EXPECT_TRUE(qztest::waitUntil([&] { return !link.Broken(); }, 5s));
  const int before2 = passes.load();
  EXPECT_EQ(link.Start(), 0);
  EXPECT_TRUE(qztest::waitUntil([&] { return passes.load() > before2; }, 5s));
  before = std::chrono::steady_clock::now();
  link.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 700ms);
  EXPECT_FALSE(link.Broken());
}

}  // namespace
}  // namespace control

namespace control {
namespace {

// In a private network (where no name server answers and nothing leaves): a primary whose partner name
// resolves to nothing reports 848 once its logic runs, and keeps trying.
QZ_CHILD_ROLE(standby_unknown_partner) {
  std::string error;
  if (!qztest::enterPrivateNetwork(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  Host h;
  if (h.Load("primary_unknown") != 0) return 3;
  h.host.OnLogicStart();
  if (!qztest::waitUntil([&] { return h.host.Link().PublishedStatus() == StandbyLink::kPartnerUnknown; }, 10s)) {
    std::fprintf(stderr, "status %d\n", h.host.Link().PublishedStatus());
    return 4;
  }
  std::this_thread::sleep_for(2500ms);
  if (h.host.Link().PublishedStatus() != StandbyLink::kPartnerUnknown) return 5;
  h.host.Shutdown();
  return h.host.Link().Broken() ? 6 : 0;
}

TEST(StandbyPartner, AnUnknownNameGives848) {
  std::string why;
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  qztest::Child child = qztest::spawnRole("standby_unknown_partner");
  EXPECT_EQ(child.wait(60s), 0);
}

}  // namespace
}  // namespace control
