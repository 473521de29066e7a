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
//
// Several namespaces: a process in a private network starts a program in a second network namespace
// joined to its own by a veth pair (startInPeerNamespace). Each side gets its address on its end of the
// pair and a default route through it, so unicast, subnet and limited broadcast and multicast cross the
// pair and nothing else; more pairs join more namespaces to the first one.
//
//   QZ_CHILD_ROLE(consumer) {
//     if (!qztest::enterPrivateNetwork(&error)) return 2;
//     qztest::Child peer;
//     if (!qztest::startInPeerNamespace("eg", "10.1.0.1/24", "10.1.0.2/24", {"python3", "peer.py"}, &peer,
//                                       &error)) return 3;
//     ... talk to 10.1.0.2 ...
//   }
#pragma once

#include <string>
#include <vector>

#include "platform/testing/test_support.h"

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

// Starts `command` (argv; found on PATH) in a new network namespace joined to the current one by the
// veth pair "<name>a" (here, with `localAddress`) and "<name>b" (there, with `peerAddress`); `name` has
// at most 8 characters. The command is started once both ends are up; `extraPeerAddresses` are added to
// the peer's end as well (a second sender address). Must run in a private network (enterPrivateNetwork).
bool startInPeerNamespace(const std::string& name, const std::string& localAddress, const std::string& peerAddress,
                          const std::vector<std::string>& command, Child* child, std::string* error = nullptr,
                          const std::vector<std::string>& extraPeerAddresses = {});

}  // namespace qztest
