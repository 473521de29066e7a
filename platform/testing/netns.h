// A private network for a test: a child role enters its own user and network namespace, where it is root,
// only "lo" exists and fixed ports and extra own addresses clash with nobody. Nothing in it leaves the
// machine.
//
//   QZ_CHILD_ROLE(server) {
//     std::string error;
//     if (!qztest::enterPrivateNetwork(&error) || !qztest::addLoopbackAddress("10.0.0.1/24", &error)) {
//       fprintf(stderr, "%s\n", error.c_str());
//       return 2;
//     }
//     ... listen on 10.0.0.1:12396 ...
//   }
//
//   TEST(X, Y) {
//     std::string why;
//     if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
//     auto child = qztest::spawnRole("server");
//     ...
//   }
#pragma once

#include <string>

namespace qztest {

// True when this machine lets a process make a private network namespace (tried once in a short-lived
// child process and remembered). When not, `why` says what was refused.
bool privateNetworkAvailable(std::string* why = nullptr);

// Moves the calling process into a new user + network namespace (root inside, mapped to the caller's
// user) and brings "lo" up. Must run before the process starts threads. Where user namespaces are refused
// but the caller is privileged, a new network namespace alone is made.
bool enterPrivateNetwork(std::string* error = nullptr);

// Adds an IPv4 address with its prefix length ("10.0.0.1/24"; "/32" when left out) to "lo" of the
// current (private) network namespace.
bool addLoopbackAddress(const std::string& addressWithPrefix, std::string* error = nullptr);

}  // namespace qztest
