// Tests that run the driver's EGD exchanges send real datagrams: they run in a private network, where the
// fixtures' node 10.0.0.2 lies on loopback (lo has 10.0.0.1/24), so that nothing leaves the machine and
// UDP port 18246 is nobody else's.
//
//   TEST(X, Y) {
//     if (!wqptest::InPrivateNetwork()) return;  // ran there, its result reported here
//     ... the test ...
//   }
#pragma once

namespace wqptest {

// True inside the private network made for this test; otherwise runs this test again there, reports
// whether it passed, and answers false.
bool InPrivateNetwork();

}  // namespace wqptest
