// The control link's connections: connect and attach rules, the two connection lists, reconnection on its
// own thread, and the database-change check of the failed points.
#include <gtest/gtest.h>

#include <memory>

#include "hmidrivers/kdv00303/kdv_connection.h"
#include "hmidrivers/kdv00303/kdv_link_test_support.h"
#include "hmidrivers/kdv00303/kdv_scheduler.h"

namespace kdv_connection_test {

using kdv_link_testing::FakeLinkController;

// gtest builds a new fixture object for each test, so the counters and the variables of fake_
// start over every time.
class ConnectionTest : public kdv_link_testing::LinkLogFixture {
 protected:
  void TearDown() override {
    // Runs before the base teardown and while the member fake_ still exists: deleting a connection
    // waits for its reconnect thread and closes its handle through LinkIpc.
    kdv::DeleteAllConnections();
    LinkLogFixture::TearDown();
  }
  FakeLinkController fake_;
};

// Checks the constructor and ConnectionNameOf against the same cases, because FindConnection only
// works if the name computed for a lookup equals the one the connection stored. "a/b/c" gives "a",
// so the first slash counts, not the last; "/x" gives an empty name.
TEST_F(ConnectionTest, NameIsTheParameterTextUpToTheFirstSlash) {
  const struct {
    std::u16string parameters;
    std::u16string name;
  } cases[] = {
      {u"10.0.0.5/Fast", u"10.0.0.5"}, {u"PANEL7", u"PANEL7"}, {u"a/b/c", u"a"}, {u"/x", u""}, {u"", u""}};
  for (const auto& c : cases) {
    kdv::LSConnection connection(c.parameters.c_str());
    EXPECT_EQ(connection.name(), c.name);
    EXPECT_EQ(kdv::ConnectionNameOf(c.parameters), c.name);
  }
}

TEST_F(ConnectionTest, DevicesWithTheSameAddressShareOneConnectionWhicheverListHoldsIt) {
  // Handed to the global list, which owns it from here; TearDown deletes it, whichever list it
  // ends in.
  auto* a = new kdv::LSConnection(u"A/B");
  kdv::ConnectedConnections().Add(a);
  EXPECT_EQ(kdv::FindConnection(kdv::ConnectionNameOf(u"a/C")), a);
  kdv::MoveToLost(a);
  EXPECT_FALSE(kdv::ConnectedConnections().Contains(a));
  EXPECT_TRUE(kdv::LostConnections().Contains(a));
  EXPECT_EQ(kdv::FindConnection(u"A"), a);
  // "B" stood after the slash of "A/B", so it is no part of the name and must not be found.
  EXPECT_EQ(kdv::FindConnection(u"B"), nullptr);
  // Moving a connection that is not in the list it leaves changes nothing.
  kdv::MoveToLost(a);
  EXPECT_EQ(kdv::LostConnections().Count(), 1);
  kdv::MoveToConnected(a);
  EXPECT_TRUE(kdv::ConnectedConnections().Contains(a));
  EXPECT_EQ(kdv::LostConnections().Count(), 0);
}

TEST_F(ConnectionTest, ConnectRetriesOnceAndAttachesInSharedMode) {
  LogEverything();
  // One failing connect, then success: the two attempts inside connect() give connects == 2, and
  // the caller sees only the 0.
  fake_.failConnects = 1;
  kdv::LSConnection connection(u"PLC/x");
  EXPECT_EQ(connection.connect(), 0);
  EXPECT_TRUE(connection.IsConnected());
  EXPECT_EQ(fake_.connects, 2);
  EXPECT_EQ(fake_.hosts.back(), u"PLC");
  EXPECT_EQ(fake_.attaches, 1);
  EXPECT_EQ(fake_.lastAttachMode, 2);
  // A failure that the second attempt mended leaves no trace.
  EXPECT_EQ(Log().find("Failed IpcConnect"), std::string::npos);
}

TEST_F(ConnectionTest, TwoFailedConnectsAreTracedAndGiveTheCode) {
  LogEverything();
  // With -1 the fake refuses connect after connect, so both attempts are used up and no handle
  // exists to attach. The code of the failure must come back unchanged and also appear in the log
  // as a number.
  fake_.failConnects = -1;
  fake_.connectCode = kIpcShortReply;
  kdv::LSConnection connection(u"PLC");
  EXPECT_EQ(connection.connect(), kIpcShortReply);
  EXPECT_FALSE(connection.IsConnected());
  EXPECT_EQ(connection.handle(), nullptr);
  EXPECT_EQ(fake_.connects, 2);
  EXPECT_EQ(fake_.attaches, 0);
  const std::string log = Log();
  EXPECT_NE(log.find("Failed IpcConnect call to: PLC"), std::string::npos) << log;
  EXPECT_NE(log.find("Return code from IpcConnect(8)"), std::string::npos) << log;
}

// Here the connect itself succeeds and only the attach fails. connect() then holds an open handle
// that it has to close itself, since its caller gets a null handle and could not; hence one
// disconnect and nothing left open.
TEST_F(ConnectionTest, RefusedAttachClosesTheConnection) {
  fake_.attachCode = kIpcAttachRefused;
  kdv::LSConnection connection(u"PLC");
  EXPECT_EQ(connection.connect(), kIpcAttachRefused);
  EXPECT_EQ(connection.handle(), nullptr);
  EXPECT_FALSE(connection.IsConnected());
  EXPECT_EQ(fake_.disconnects, 1);
  EXPECT_TRUE(fake_.open.empty());
}

TEST_F(ConnectionTest, LocalnessComesFromTheOpenConnection) {
  kdv::LSConnection connection(u".");
  EXPECT_FALSE(connection.IsLocal());  // not connected
  fake_.local = true;
  ASSERT_EQ(connection.connect(), 0);
  EXPECT_TRUE(connection.IsLocal());
  // The fake still answers local = true after this, so the false that follows must come from the
  // missing handle.
  connection.Disconnect();
  EXPECT_FALSE(connection.IsLocal());
  EXPECT_EQ(fake_.disconnects, 1);
}

TEST_F(ConnectionTest, ReconnectRunsOneThreadAtATimeAndReportsTheNextCall) {
  fake_.failConnects = -1;
  auto* connection = new kdv::LSConnection(u"PLC");
  kdv::LostConnections().Add(connection);
  ASSERT_NE(connection->connect(), 0);
  // Holding the connect keeps the reconnect thread inside its call, so the checks of
  // IsReconnecting and of the repeated attempts do not depend on timing.
  fake_.With([](FakeLinkController& c) {
    c.failConnects = 0;
    c.holdConnect = true;
    return 0;
  });

  EXPECT_EQ(connection->attemptReconnect(), 0);  // starts the thread
  EXPECT_TRUE(connection->IsReconnecting());
  EXPECT_FALSE(connection->IsConnected());
  EXPECT_EQ(connection->attemptReconnect(), 0);  // one is running: nothing more
  EXPECT_EQ(connection->attemptReconnect(), 0);
  fake_.Hold(false);
  ASSERT_TRUE(fake_.WaitConnects(3));
  ASSERT_TRUE(connection->WaitForReconnect(10000));
  // Had either of the two further calls started a thread of its own, the count would have gone
  // past 3.
  EXPECT_EQ(fake_.With([](FakeLinkController& c) { return c.connects; }), 3);  // 2 failed + 1 thread
  EXPECT_TRUE(connection->IsConnected());

  // The thread itself reports nothing: the success is returned and logged by the first
  // attemptReconnect after the running flag is clear.
  EXPECT_EQ(connection->attemptReconnect(), 1);
  EXPECT_NE(Log().find("Connection re-established to PLC"), std::string::npos);
}

// attemptReconnect returns 0 both for a start and for a failure already over, so a caller just
// keeps calling. Each round waits for the thread to end, which lets the next call start a new one.
TEST_F(ConnectionTest, AReconnectThatFailsIsTriedAgainByTheNextAttempt) {
  fake_.failConnects = -1;
  kdv::LSConnection connection(u"PLC");
  for (int round = 1; round <= 3; ++round) {
    EXPECT_EQ(connection.attemptReconnect(), 0);
    ASSERT_TRUE(connection.WaitForReconnect(10000));
    EXPECT_FALSE(connection.IsConnected());
    // Each thread makes the two attempts of connect(), so the count goes 2, 4, 6.
    EXPECT_EQ(fake_.With([](FakeLinkController& c) { return c.connects; }), 2 * round);
  }
}

TEST_F(ConnectionTest, DeletingAConnectionWaitsForItsReconnectThread) {
  fake_.Hold(true);
  auto connection = std::make_unique<kdv::LSConnection>(u"PLC");
  EXPECT_EQ(connection->attemptReconnect(), 0);
  // The hold has to be lifted from another thread, because reset() blocks this one in the
  // destructor until the connect returns. The delay gives the destructor time to be waiting by
  // then.
  std::thread release([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    fake_.Hold(false);
  });
  connection.reset();  // must not return before the thread has finished with the object
  release.join();
  EXPECT_EQ(fake_.connects, 1);
  EXPECT_TRUE(fake_.open.empty());  // the connection the thread made was closed by the destructor
}

// ---------------------------------------------------------------------------------------------------------
// Failed points and the database-change check

class FailedPointTest : public ConnectionTest {
 protected:
  void SetUp() override {
    ConnectionTest::SetUp();
    connection_ = new kdv::LSConnection(u"PLC/fast");
    kdv::ConnectedConnections().Add(connection_);
    // HasPointChanged answers 0 without a connected handle, so a failed connect would let the
    // "unchanged" tests pass for the wrong reason.
    ASSERT_EQ(connection_->connect(), 0);
    device_ = std::make_unique<kdv::LSDeviceDetail>(connection_);
  }
  void TearDown() override {
    // Deleting the connection deletes its failed points, which were built with a pointer to
    // device_; the device therefore goes last. The base teardown then finds both lists empty.
    kdv::DeleteAllConnections();
    device_.reset();
    ConnectionTest::TearDown();
  }
  // The caller owns the result until AddPoint returns 1; after a 0 it still has to delete it.
  kdv::LSAddressDetail* Point(const std::u16string& address) {
    return new kdv::LSAddressDetail(address, device_.get());
  }

  kdv::LSConnection* connection_ = nullptr;
  std::unique_ptr<kdv::LSDeviceDetail> device_;
};

TEST_F(FailedPointTest, ASecondPointWithTheSameAddressIsNotListed) {
  EXPECT_EQ(connection_->AddPoint(Point(u"MISSING")), 1);
  // A different object with equal address text: the list compares the text, not just the pointer.
  // The refused point stays with the test, which deletes it.
  kdv::LSAddressDetail* again = Point(u"MISSING");
  EXPECT_EQ(connection_->AddPoint(again), 0);
  delete again;
  EXPECT_EQ(connection_->failedPoints().size(), 1u);
  // Disconnect deletes the failed points (the leak checker sees the rest).
  connection_->Disconnect();
  EXPECT_TRUE(connection_->failedPoints().empty());
}

TEST_F(FailedPointTest, AVariableThatAppearsIsADatabaseChange) {
  connection_->AddPoint(Point(u"LATER"));
  EXPECT_EQ(connection_->checkBadPoints(), 0);  // still unknown: unchanged
  EXPECT_EQ(Log().find("Database change detected"), std::string::npos);
  // The four values are variable id, type code, first and second dimension. The query now
  // succeeds, and its words differ from those of a point that was never resolved.
  fake_.With([](FakeLinkController& c) { return c.variables[u"LATER"] = {7, kIpcTypeDInt, 1, 0}; });
  EXPECT_EQ(connection_->checkBadPoints(), 1);
  EXPECT_NE(Log().find("Database change detected on PLC"), std::string::npos);
}

// Only addresses with two indexes need the extended query, as the plain one returns no second
// dimension. Indexes and selectors such as .PV or .X[4] are cut off before asking, while the dot
// in LINE1.SPEED belongs to the name.
TEST_F(FailedPointTest, EachAddressKindIsAskedWithTheRightCall) {
  const struct {
    std::u16string address;
    std::u16string name;
    bool extended;
  } cases[] = {
      {u"ARR[2,3]", u"ARR", true},   {u"ARR[2][3]", u"ARR", true}, {u"ARR[2][3].X[1]", u"ARR", true},
      {u"ARR[2]", u"ARR", false},    {u"VAR", u"VAR", false},      {u"LINE1.SPEED", u"LINE1.SPEED", false},
      {u"TMR.PV", u"TMR", false},    {u"VAR.X[4]", u"VAR", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address.begin(), c.address.end()));
    std::unique_ptr<kdv::LSAddressDetail> point(Point(c.address));
    fake_.With([](FakeLinkController& f) {
      f.details = f.detailsEx = 0;
      f.queried.clear();
      return 0;
    });
    // The fake knows none of these variables, so every query fails and counts as unchanged; the
    // test looks at which call was made.
    EXPECT_EQ(connection_->HasPointChanged(point.get()), 0);
    EXPECT_EQ(fake_.detailsEx, c.extended ? 1 : 0);
    EXPECT_EQ(fake_.details, c.extended ? 0 : 1);
    ASSERT_EQ(fake_.queried.size(), 1u);
    EXPECT_EQ(fake_.queried[0], c.name);
  }
}

// ARR[9,9] lies outside the 4 by 6 array, so such a point can be on the failed list although its
// variable exists. It must not count as a change until the description itself differs.
TEST_F(FailedPointTest, APointIsComparedWordByWordWithItsDescription) {
  fake_.variables[u"ARR"] = {5, kIpcTypeDIntArray, 4, 6};
  std::unique_ptr<kdv::LSAddressDetail> flat(Point(u"ARR[2]"));
  std::unique_ptr<kdv::LSAddressDetail> grid(Point(u"ARR[9,9]"));
  // As described at the build (an index out of range): unchanged.
  for (kdv::LSAddressDetail* p : {flat.get(), grid.get()}) {
    p->variableId = 5;
    p->typeCode = kIpcTypeDIntArray;
    p->dimension1 = 4;
    p->dimension2 = 6;
  }
  // HasPointChanged starts its fourth word at 0 and the plain query leaves it so; with 6 left here
  // the point would look changed on every check.
  flat->dimension2 = 0;  // the plain detail query has no second dimension
  EXPECT_EQ(connection_->HasPointChanged(flat.get()), 0);
  EXPECT_EQ(connection_->HasPointChanged(grid.get()), 0);
  // A download that grows the array changes both.
  fake_.variables[u"ARR"] = {5, kIpcTypeDIntArray, 10, 10};
  EXPECT_EQ(connection_->HasPointChanged(flat.get()), 1);
  EXPECT_EQ(connection_->HasPointChanged(grid.get()), 1);
}

TEST_F(FailedPointTest, ALostConnectionChangesNothing) {
  fake_.variables[u"LATER"] = {7, kIpcTypeDInt, 1, 0};
  // Disconnect comes before AddPoint because it deletes the failed points already listed.
  connection_->Disconnect();
  connection_->AddPoint(Point(u"LATER"));
  EXPECT_EQ(connection_->checkBadPoints(), 0);  // no handle
  // While a reconnect runs the connection is not in service either, even once the handle is made.
  fake_.Hold(true);
  EXPECT_EQ(connection_->attemptReconnect(), 0);
  EXPECT_EQ(connection_->checkBadPoints(), 0);
  fake_.Hold(false);
  ASSERT_TRUE(connection_->WaitForReconnect(10000));
  EXPECT_EQ(connection_->checkBadPoints(), 1);
  // A single query in the whole test: the checks without a handle and during the reconnect
  // returned before asking the controller.
  EXPECT_EQ(fake_.details, 1);
}

}  // namespace kdv_connection_test
