// The stand-in panel-network library's state and protocol, apart from its threads and sockets: the
// registration it reads from the HMI, the HMI's requests it turns into messages for other panels, and the
// messages of other panels it turns into records for the HMI (see meshlane.cpp). The library's threads
// call these under Library::lock; the fuzz target calls them directly.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace meshlane {

using Clock = std::chrono::steady_clock;

inline constexpr int kRegistrationWaitMs = 1500;
inline constexpr size_t kMailboxChars = 32768;
inline constexpr uint32_t kMaxMessageBytes = 1u << 20;
inline constexpr char16_t kSep = 0x1F;
// The connection states of a group of another panel ("65536,group,state" records): connected and waiting
// for the group's alarm list (which sets 0 when it ends), and unreachable.
inline constexpr int kGroupStateWaiting = 3;
inline constexpr int kGroupStateUnreachable = 4;

struct Peer {
  std::u16string name;  // as the node list spells it
  uint32_t address = 0;
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::u16string> outbox;
  int fd = -1;
  Clock::time_point lastTry{};
  Clock::time_point lastSend{};
  std::thread sender;
  // Under Library::lock: the connection to the peer was made once (a later one asks again for what this
  // panel watches there), and the connections from the peer that are open.
  bool everConnected = false;
  int openReaders = 0;
};

// The positions of the HMI's points (or groups): this panel's by name (lower case), the other panels' by
// node and name; and back.
struct Registry {
  std::map<std::u16string, int64_t> local;
  std::map<std::pair<std::u16string, std::u16string>, int64_t> remote;
  std::map<int64_t, std::u16string> localNames;
  std::map<int64_t, std::pair<size_t, std::u16string>> owners;  // peer, name
};

struct Library {
  std::mutex lock;
  char16_t mailbox[kMailboxChars] = {};
  std::vector<std::unique_ptr<Peer>> peers;
  // Registration: this panel's points and groups by name, the other panels' by node and name.
  Registry points, groups;
  // Who watches this panel's points (position, sub-field) and groups (position).
  std::map<std::pair<int64_t, int64_t>, std::set<size_t>> pointWatchers;
  std::map<int64_t, std::set<size_t>> groupWatchers;
  // The groups of other panels that this panel watches (positions).
  std::set<int64_t> watchedGroups;
  // What arrived for the HMI.
  std::deque<std::u16string> inbox;
  // Registration: current values that came while it waits (position -> "type,value,quality").
  std::map<int64_t, std::u16string> registrationValues;
  bool pendingRegistration = false;
  std::atomic<bool> running{false};
  int listener = -1;
  std::thread acceptor;
  std::vector<std::thread> readers;
  std::vector<int> readerSockets;
};

std::u16string Lower(std::u16string_view text);
void Log(const std::string& text);
std::vector<std::u16string_view> Split(std::u16string_view text, char16_t by, size_t max);
int64_t Number(std::u16string_view text);
std::u16string Num(int64_t n);
// Appends a message for the peer's sender thread.
void Queue(Library& lib, size_t peer, std::u16string message);
std::u16string Message(char16_t kind, std::initializer_list<std::u16string_view> fields);
// The HMI's "512" registration in the mailbox: this panel's points and groups and the other panels'.
void RegisterRecords(Library& lib);
// The HMI's "518" request in the mailbox.
void TakeRequest(Library& lib);
// A message of the panel `peer` (already known to be in the node list).
void TakeMessage(Library& lib, size_t peer, std::u16string_view message);
// The inbox into the mailbox, as many records as fit.
void FillMailbox(Library& lib);
// The connection to `peer` was made: its groups wait for their lists; after a loss, the points and groups
// this panel watches there are asked for again.
void PeerConnected(Library& lib, size_t peer);
// The connection to `peer` was lost: its groups are unreachable.
void PeerLost(Library& lib, size_t peer);
// The last connection from `peer` ended: it watches nothing here any more.
void PeerGone(Library& lib, size_t peer);

}  // namespace meshlane
