/*
 * Builds network namespaces for tests with unshare, /proc, ioctl and netlink calls, and runs the
 * ip program where a veth pair is needed. Since unshare changes the calling process itself, a
 * forked child first probes whether it is allowed. Entering a private network maps the user and
 * then brings lo up. A peer is started by a handshake over two pipes: the child reports its new
 * namespace, the parent links the two, and a byte from the parent lets the child run its command.
 * Failures return false and put a text into the optional error string.
 */
#include "platform/testing/netns.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace qztest {
namespace {

std::string errnoText(const std::string& what, int err) { return what + ": " + std::strerror(err); }

// Opens without O_CREAT, so a missing file fails with ENOENT, which enterPrivateNetwork() accepts
// for setgroups. A short write counts as a failure.
bool writeFile(const char* path, const std::string& text) {
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t n = ::write(fd, text.data(), text.size());
  // close() may change errno, and the callers read it after a failed write.
  int err = errno;
  ::close(fd);
  errno = err;
  return n == static_cast<ssize_t>(text.size());
}

// Tries the namespaces the way enterPrivateNetwork() makes them; returns 0 or the errno of the refusal.
// Uses only calls that are safe in a child forked from a threaded process.
int tryUnshare() {
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0) return 0;
  // The refusal of the first attempt is the one reported, even when the second fails for another
  // reason.
  int err = errno;
  if (::unshare(CLONE_NEWNET) == 0) return 0;
  return err;
}

bool bringLoopbackUp(std::string* error) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = errnoText("socket for lo", errno);
    return false;
  }
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  // The current flags are read first because SIOCSIFFLAGS takes the whole set, not just the bits
  // to add.
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (ok) {
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  if (!ok && error) *error = errnoText("cannot bring lo up", errno);
  ::close(fd);
  return ok;
}

}  // namespace

// The probe runs once, in a forked child, so the caller's own namespaces stay as they are. Later
// calls reuse the stored errno; 0 means available.
bool privateNetworkAvailable(std::string* why) {
  static std::once_flag once;
  static int refusal = 0;
  std::call_once(once, [] {
    pid_t pid = ::fork();
    // An exit status carries 8 bits. EPERM (1), for example, passes through unchanged.
    if (pid == 0) ::_exit(tryUnshare() & 0xFF);
    if (pid < 0) {
      refusal = errno;
      return;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A probe that did not exit normally counts as a refusal.
    refusal = WIFEXITED(status) ? WEXITSTATUS(status) : EPERM;
  });
  if (refusal != 0 && why) {
    *why = errnoText(
        "private network namespaces are not available here (unshare of a user and network "
        "namespace was refused)",
        refusal);
  }
  return refusal == 0;
}

bool enterPrivateNetwork(std::string* error) {
  // Both ids are read before unshare: in a new user namespace without a mapping they would read as
  // the overflow id.
  uid_t uid = ::geteuid();
  gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0) {
    // Root inside, standing for our own user outside.
    if (!writeFile("/proc/self/setgroups", "deny") && errno != ENOENT) {
      if (error) *error = errnoText("cannot write /proc/self/setgroups", errno);
      return false;
    }
    // The fields are the id inside, the id outside and the count: "0 1000 1" makes user 1000 root
    // inside.
    if (!writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n")) {
      if (error) *error = errnoText("cannot write /proc/self/uid_map", errno);
      return false;
    }
    // Without privilege outside, the kernel accepts this map only after setgroups has been denied,
    // hence the order of the writes.
    if (!writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
      if (error) *error = errnoText("cannot write /proc/self/gid_map", errno);
      return false;
    }
  } else {
    // Kept because the next unshare overwrites errno, and the message names both refusals.
    int userErr = errno;
    if (::unshare(CLONE_NEWNET) != 0) {
      if (error) {
        *error = errnoText("cannot make a private network namespace (user namespace: " +
                               std::string(std::strerror(userErr)) + ")",
                           errno);
      }
      return false;
    }
  }
  return bringLoopbackUp(error);
}

// Sends one RTM_NEWADDR request and waits for the kernel's acknowledgement, so the address is in
// place when this returns true.
bool addLoopbackAddress(const std::string& addressWithPrefix, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = "cannot add " + addressWithPrefix + " to lo: " + why;
    return false;
  };
  std::string text = addressWithPrefix;
  int prefix = 32;
  if (size_t slash = text.find('/'); slash != std::string::npos) {
    char* end = nullptr;
    long value = std::strtol(text.c_str() + slash + 1, &end, 10);
    if (*end != '\0' || value < 0 || value > 32 || slash + 1 == text.size()) return fail("bad prefix length");
    prefix = static_cast<int>(value);
    text.resize(slash);
  }
  in_addr address{};
  if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return fail("not an IPv4 address");
  unsigned index = ::if_nametoindex("lo");
  if (index == 0) return fail(std::strerror(errno));

  // The kernel reads header, message and attributes as one block. The two attributes below take 16
  // of the 64 bytes.
  struct {
    nlmsghdr header;
    ifaddrmsg message;
    char attributes[64];
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
  request.header.nlmsg_type = RTM_NEWADDR;
  // With NLM_F_EXCL an address that is already there is refused instead of replaced.
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL;
  request.header.nlmsg_seq = 1;
  request.message.ifa_family = AF_INET;
  request.message.ifa_prefixlen = static_cast<unsigned char>(prefix);
  request.message.ifa_scope = RT_SCOPE_UNIVERSE;
  request.message.ifa_index = index;
  // nlmsg_len doubles as the write position: it starts at 16 + 8 = 24, and each attribute (4 bytes
  // of header, 4 of address) moves it on, to 32 and then 40.
  for (unsigned short type : {IFA_LOCAL, IFA_ADDRESS}) {
    auto* attribute =
        reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) + NLMSG_ALIGN(request.header.nlmsg_len));
    attribute->rta_type = type;
    attribute->rta_len = RTA_LENGTH(sizeof address);
    std::memcpy(RTA_DATA(attribute), &address, sizeof address);
    request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_ALIGN(attribute->rta_len);
  }

  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return fail(errnoText("netlink socket", errno));
  // nl_pid stays 0, which addresses the kernel.
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) < 0) {
    int err = errno;
    ::close(fd);
    return fail(errnoText("netlink send", err));
  }
  char reply[1024];
  ssize_t n = ::recv(fd, reply, sizeof reply, 0);
  int err = errno;
  ::close(fd);
  if (n < 0) return fail(errnoText("netlink receive", err));
  auto* header = reinterpret_cast<nlmsghdr*>(reply);
  if (!NLMSG_OK(header, static_cast<unsigned>(n)) || header->nlmsg_type != NLMSG_ERROR) {
    return fail("unexpected netlink reply");
  }
  // An NLMSG_ERROR message is also the acknowledgement: error 0 means success, otherwise it is a
  // negative errno.
  auto* ack = static_cast<nlmsgerr*>(NLMSG_DATA(header));
  if (ack->error != 0) return fail(std::strerror(-ack->error));
  return true;
}

namespace {

// Runs `ip` with the arguments to its end; false (with what it printed) when it failed.
bool runIp(const std::vector<std::string>& args, std::string* error) {
  const ProgramRun run = runProgram(findProgram("ip").string(), args, std::chrono::seconds(20));
  if (run.code == 0) return true;
  if (error) {
    *error = "ip";
    for (const std::string& a : args) *error += " " + a;
    *error += ": " + run.err + run.out;
  }
  return false;
}

}  // namespace

bool startInPeerNamespace(const std::string& name, const std::string& localAddress, const std::string& peerAddress,
                          const std::vector<std::string>& command, Child* child, std::string* error,
                          const std::vector<std::string>& extraPeerAddresses) {
  if (name.empty() || name.size() > 8 || command.empty() || child == nullptr) {
    if (error) *error = "startInPeerNamespace: bad arguments";
    return false;
  }
  const std::string here = name + "a", there = name + "b";
  // The child makes its namespace, says so, and waits for the link before it runs the command.
  int ready[2], go[2];
  // O_CLOEXEC keeps the pipe ends out of the command that the child finally runs.
  if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0) {
    if (error) *error = errnoText("pipe", errno);
    return false;
  }
  // "set -e" ends the shell at the first failing ip call, so the command does not start on a
  // half-configured link.
  std::vector<std::string> script = {"set -e", "ip link set lo up"};
  script.push_back("ip addr add " + peerAddress + " dev " + there);
  for (const std::string& extra : extraPeerAddresses) script.push_back("ip addr add " + extra + " dev " + there);
  script.push_back("ip link set " + there + " up");
  script.push_back("ip route add default dev " + there);
  // exec puts the command in the shell's place under the same pid, so signals and the exit code of
  // the Child are the command's own.
  script.push_back("exec \"$@\"");
  std::string joined;
  for (const std::string& line : script) joined += line + "\n";
  // Built before the fork: the child only makes system calls until it runs the shell.
  std::vector<const char*> argv = {"sh", "-c", joined.c_str(), "sh"};
  // The "sh" before these words fills $0, so "$@" begins with command[0].
  for (const std::string& a : command) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    if (error) *error = errnoText("fork", errno);
    return false;
  }
  if (pid == 0) {
    ::close(ready[0]);
    ::close(go[1]);
    const char status = ::unshare(CLONE_NEWNET) == 0 ? 0 : 1;
    if (::write(ready[1], &status, 1) != 1 || status != 0) ::_exit(120);
    char started = 0;
    // If the parent gives up, it closes its end and this read returns 0, so the child exits
    // instead of waiting forever. That needs the child's own copy of go[1] closed, as above.
    if (::read(go[0], &started, 1) != 1 || started != 1) ::_exit(121);
    ::execvp("sh", const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  ::close(ready[1]);
  ::close(go[0]);
  // Owns the pid from here on: an early return kills and reaps the child through the destructor.
  Child started(pid);
  char status = 1;
  const bool made = ::read(ready[0], &status, 1) == 1 && status == 0;
  ::close(ready[0]);
  // Keeps a message that runIp() has already written; that is why its callers pass an empty text.
  auto fail = [&](const std::string& why) {
    if (error && error->empty()) *error = why;
    ::close(go[1]);
    return false;
  };
  if (error) error->clear();
  if (!made) return fail("the peer could not make its network namespace");
  // The far end is created directly in the child's namespace, named by its pid, so this must come
  // after the child's report.
  if (!runIp({"link", "add", here, "type", "veth", "peer", "name", there, "netns", std::to_string(pid)}, error) ||
      !runIp({"addr", "add", localAddress, "dev", here}, error) || !runIp({"link", "set", here, "up"}, error)) {
    return fail("");
  }
  // A default route through the first pair only: the limited broadcast and the multicast groups go there.
  const ProgramRun routes = runProgram(findProgram("ip").string(), {"route", "show", "default"}, std::chrono::seconds(20));
  if (routes.out.empty() && !runIp({"route", "add", "default", "dev", here}, error)) return fail("");
  const char go1 = 1;
  if (::write(go[1], &go1, 1) != 1) return fail(errnoText("cannot start the peer", errno));
  ::close(go[1]);
  *child = std::move(started);
  return true;
}

}  // namespace qztest
