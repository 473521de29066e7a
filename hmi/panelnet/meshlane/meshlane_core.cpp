/*
 * Turns records the HMI leaves in the mailbox into messages for other panels, and those panels'
 * messages into records for the HMI. RegisterRecords fills the registries that tie names to
 * positions; until it has run, lookups find nothing and requests and messages are dropped. After
 * that TakeRequest feeds the peers' outboxes, while TakeMessage and the connection events append
 * to the inbox. FillMailbox copies the inbox over the same mailbox the requests are read from, so
 * a request must be taken before it runs. Queue locks only the peer's outbox; everything else is
 * changed without a lock here.
 */
#include "hmi/panelnet/meshlane/meshlane_core.h"

#include <algorithm>
#include <cstdio>

#include "platform/text/ustring.h"

namespace meshlane {

std::u16string Lower(std::u16string_view text) { return platform::toLower(text); }

void Log(const std::string& text) { std::fprintf(stderr, "Meshlane: %s\n", text.c_str()); }

// Cuts at most max - 1 times, so the last piece keeps any further separators: "16,0,0,1,12.5,0"
// with max 4 gives "16", "0", "0" and "1,12.5,0". There is always at least one piece, so f[0]
// exists even for empty text. The pieces are views and last only as long as the text behind them.
std::vector<std::u16string_view> Split(std::u16string_view text, char16_t by, size_t max) {
  std::vector<std::u16string_view> out;
  size_t at = 0;
  while (out.size() + 1 < max) {
    const size_t next = text.find(by, at);
    if (next == std::u16string_view::npos) break;
    out.push_back(text.substr(at, next - at));
    at = next + 1;
  }
  out.push_back(text.substr(at));
  return out;
}

int64_t Number(std::u16string_view text) { return platform::parseInt64(text).value; }

std::u16string Num(int64_t n) { return platform::toText(n); }

void Queue(Library& lib, size_t peer, std::u16string message) {
  Peer& p = *lib.peers[peer];
  {
    // The peer's lock is taken inside the library's, so code holding a peer's lock must not go on
    // to take the library's.
    std::lock_guard<std::mutex> guard(p.lock);
    p.outbox.push_back(std::move(message));
  }
  p.wake.notify_one();
}

// Every field is preceded by a separator, the first included, which is why TakeMessage skips two
// characters to reach the fields.
std::u16string Message(char16_t kind, std::initializer_list<std::u16string_view> fields) {
  std::u16string m(1, kind);
  for (std::u16string_view f : fields) {
    m += kSep;
    m += f;
  }
  return m;
}

// ---- Records of the HMI -------------------------------------------------------------------------------

// A block record's payload (the characters between the length field and the closing NUL).
std::u16string_view BlockPayload(const char16_t* record, size_t available, size_t* total) {
  size_t before = 0;
  while (before < available && record[before] != 0 && record[before] != 0x0B) ++before;
  // Twelve characters are the least a block needs after its prefix: the 0x0B marker, ten for the
  // length and the closing NUL.
  if (before + 12 > available || record[before] != 0x0B) return {};
  size_t length = 0;
  // A length shorter than ten digits is padded with NULs, so the first NUL ends the number.
  for (size_t i = 1; i <= 10 && record[before + i] != 0; ++i) length = length * 10 + (record[before + i] - u'0');
  // The check above guarantees that this subtraction cannot wrap below zero.
  if (length > available - before - 12) return {};
  *total = before + length + 12;
  return std::u16string_view(record + before + 11, length);
}

// Counterpart of BlockPayload. A payload of 5 characters gets the length "5" and nine NULs. The
// record thus holds NULs inside and brings its own closing one, which FillMailbox does not double.
std::u16string BlockRecord(int64_t group, std::u16string_view part, std::u16string_view payload) {
  std::u16string length = Num(static_cast<int64_t>(payload.size()));
  length.resize(10, char16_t(0));
  return u"4096," + Num(group) + u"," + std::u16string(part) + u"," + char16_t(0x0B) + length +
         std::u16string(payload) + char16_t(0);
}

void RegisterRecords(Library& lib) {
  const char16_t* m = lib.mailbox;
  // Skips "512" and its NUL. An empty record, meaning two NULs in a row, ends the list.
  size_t at = 4;
  while (at < kMailboxChars && m[at] != 0) {
    size_t length = 0;
    while (at + length < kMailboxChars && m[at + length] != 0) ++length;
    const std::u16string_view record(m + at, length);
    at += record.size() + 1;
    const auto f = Split(record, u',', 6);
    if (f.size() < 4) continue;
    const int64_t code = Number(f[0]);
    const std::u16string node(f[1]);
    const std::u16string name(f[2]);
    const int64_t position = Number(f[3]);
    // The number of peers stands for "no such peer" until a name matches, ignoring case.
    size_t peer = lib.peers.size();
    for (size_t i = 0; i < lib.peers.size(); ++i)
      if (Lower(lib.peers[i]->name) == Lower(node)) peer = i;
    Registry* registry = code == 1 ? &lib.points : code == 256 ? &lib.groups : nullptr;
    if (registry == nullptr) continue;
    if (node == u"." || peer == lib.peers.size()) {
      registry->local[Lower(name)] = position;
      // Lookups use the lower-case name, but the registered spelling is kept here because outgoing
      // messages carry it.
      registry->localNames[position] = name;
    } else {
      registry->remote[{Lower(node), Lower(name)}] = position;
      registry->owners[position] = {peer, name};
    }
  }
  // The other panels are asked for their points now; the registration's read waits for the values.
  for (const auto& [position, owner] : lib.points.owners) Queue(lib, owner.first, Message(u'S', {owner.second, u"0"}));
  lib.pendingRegistration = true;
}

// One record of a 518 exchange.
void TakeRequest(Library& lib) {
  const char16_t* record = lib.mailbox + 4;
  const size_t available = kMailboxChars - 4;
  size_t length = 0;
  while (length < available && record[length] != 0) ++length;
  const std::u16string_view text(record, length);
  const auto f = Split(text, u',', 4);
  const int64_t code = Number(f[0]);
  // A missing position becomes -1.
  const int64_t position = f.size() > 1 ? Number(f[1]) : -1;
  if (code == 16 && f.size() == 4) {
    const std::u16string sub(f[2]);
    // A value for another panel's point goes to its owner as a write; one for this panel's own
    // point goes to each peer watching that sub-field. With PLANT3 watching Level at position 0,
    // "16,0,0,1,12.5,0" is sent to it as W, Level, 0, "1,12.5,0".
    if (auto owner = lib.points.owners.find(position); owner != lib.points.owners.end()) {
      Queue(lib, owner->second.first, Message(u'W', {owner->second.second, sub, f[3]}));
    } else if (auto name = lib.points.localNames.find(position); name != lib.points.localNames.end()) {
      for (size_t peer : lib.pointWatchers[{position, Number(sub)}]) Queue(lib, peer, Message(u'W', {name->second, sub, f[3]}));
    }
  } else if (code == 8192 || code == 32768) {
    if (auto owner = lib.groups.owners.find(position); owner != lib.groups.owners.end()) {
      // Remembered beyond this message, so that PeerConnected can ask for the group again after a
      // loss.
      if (code == 8192) lib.watchedGroups.insert(position);
      else lib.watchedGroups.erase(position);
      Queue(lib, owner->second.first, Message(code == 8192 ? u'G' : u'H', {owner->second.second}));
    }
  } else if (code == 4096 && f.size() >= 3) {
    size_t total = 0;
    // Read from the raw record, not from text, which stops at the first NUL and so may end within
    // the padded length.
    const std::u16string_view payload = BlockPayload(record, available, &total);
    const std::u16string part(f[2].substr(0, f[2].find(u',')));
    if (auto owner = lib.groups.owners.find(position); owner != lib.groups.owners.end()) {
      Queue(lib, owner->second.first, Message(u'B', {owner->second.second, part, payload}));
    } else if (auto name = lib.groups.localNames.find(position); name != lib.groups.localNames.end()) {
      for (size_t peer : lib.groupWatchers[position]) Queue(lib, peer, Message(u'B', {name->second, part, payload}));
    }
  }
  // 16384 (the echo of a watch) stays here: the watching panel needs nothing of it.
}

// ---- Messages of other panels -------------------------------------------------------------------------

// The position of a point or group named by `peer`: first as one of that panel's (a value or record it
// owns), then as one of this panel's (a write or request for it); -1 when neither.
int64_t Resolve(const Registry& registry, const Peer& peer, std::u16string_view name, bool* isLocal) {
  // The sender's own entry wins when both panels have a point of the same name, so its value is
  // not mistaken for a write to the local one.
  if (auto r = registry.remote.find({Lower(peer.name), Lower(name)}); r != registry.remote.end()) {
    *isLocal = false;
    return r->second;
  }
  if (auto l = registry.local.find(Lower(name)); l != registry.local.end()) {
    *isLocal = true;
    return l->second;
  }
  return -1;
}

void TakeMessage(Library& lib, size_t peer, std::u16string_view message) {
  if (message.empty()) return;
  const char16_t kind = message[0];
  // The minimum keeps substr from throwing on a one-character message. Three pieces at most leave
  // separators inside a block's payload untouched.
  const auto f = Split(message.substr(std::min<size_t>(2, message.size())), kSep, 3);
  const Peer& from = *lib.peers[peer];
  bool isLocal = false;
  switch (kind) {
    case u'W': {
      if (f.size() != 3) return;
      const int64_t position = Resolve(lib.points, from, f[0], &isLocal);
      if (position < 0) return;
      // Only sub-field 0 is collected for the registration, the one RegisterRecords subscribes to.
      // A later value replaces an earlier one, and the record still goes to the inbox as well.
      if (!isLocal && lib.pendingRegistration && Number(f[1]) == 0) lib.registrationValues[position] = f[2];
      lib.inbox.push_back(u"16," + Num(position) + u"," + std::u16string(f[1]) + u"," + std::u16string(f[2]));
      return;
    }
    case u'S':
    case u'U': {
      if (f.size() != 2) return;
      auto l = lib.points.local.find(Lower(f[0]));
      if (l == lib.points.local.end()) return;
      const int64_t sub = Number(f[1]);
      const std::u16string point = Num(l->second) + u"," + Num(sub);
      std::set<size_t>& watchers = lib.pointWatchers[{l->second, sub}];
      if (kind == u'S') {
        // A panel that asks again (its connection came back) gets the value again, and still counts once.
        if (!watchers.insert(peer).second) lib.inbox.push_back(u"8," + point);
        lib.inbox.push_back(u"4," + point);
      } else if (watchers.erase(peer) != 0) {
        lib.inbox.push_back(u"8," + point);
      }
      return;
    }
    case u'G':
    case u'H': {
      auto l = lib.groups.local.find(Lower(f[0]));
      if (l == lib.groups.local.end()) return;
      std::set<size_t>& watchers = lib.groupWatchers[l->second];
      if (kind == u'G') {
        // Asked again: the list again, the watcher still counted once.
        if (!watchers.insert(peer).second) lib.inbox.push_back(u"32768," + Num(l->second));
        lib.inbox.push_back(u"8192," + Num(l->second) + u"," + from.name);
      } else if (watchers.erase(peer) != 0) {
        lib.inbox.push_back(u"32768," + Num(l->second));
      }
      return;
    }
    case u'B': {
      if (f.size() != 3) return;
      const int64_t position = Resolve(lib.groups, from, f[0], &isLocal);
      const int64_t part = Number(f[1]);
      if (position < 0 || part < 1 || part > 5) return;
      // Records of a group flow from its panel (parts 1, 4); acknowledgements and commands to it (2, 3, 5).
      if (isLocal != (part == 2 || part == 3 || part == 5)) return;
      lib.inbox.push_back(BlockRecord(position, f[1], f[2]));
      return;
    }
    default:
      return;
  }
}

// ---- Connections --------------------------------------------------------------------------------------

namespace {

void GroupStates(Library& lib, size_t peer, int state) {
  for (const auto& [position, owner] : lib.groups.owners) {
    if (owner.first == peer) lib.inbox.push_back(u"65536," + Num(position) + u"," + Num(state));
  }
}

}  // namespace

void PeerConnected(Library& lib, size_t peer) {
  GroupStates(lib, peer, kGroupStateWaiting);
  Peer& p = *lib.peers[peer];
  // On the first connection the messages queued since registration are still in the outbox; asking
  // here too would send them twice.
  if (p.everConnected) {
    // What went on the lost connection may not have arrived: the subscriptions and watches again.
    for (const auto& [position, owner] : lib.points.owners)
      if (owner.first == peer) Queue(lib, peer, Message(u'S', {owner.second, u"0"}));
    for (int64_t position : lib.watchedGroups) {
      auto owner = lib.groups.owners.find(position);
      if (owner != lib.groups.owners.end() && owner->second.first == peer) Queue(lib, peer, Message(u'G', {owner->second.second}));
    }
  }
  p.everConnected = true;
}

void PeerLost(Library& lib, size_t peer) { GroupStates(lib, peer, kGroupStateUnreachable); }

// Concerns what the peer watches here, whereas PeerLost concerns this panel's view of the peer's
// groups. Only set members are erased, not map entries, so the loops' iterators stay valid.
void PeerGone(Library& lib, size_t peer) {
  for (auto& [point, watchers] : lib.pointWatchers) {
    if (watchers.erase(peer) != 0) lib.inbox.push_back(u"8," + Num(point.first) + u"," + Num(point.second));
  }
  for (auto& [group, watchers] : lib.groupWatchers) {
    if (watchers.erase(peer) != 0) lib.inbox.push_back(u"32768," + Num(group));
  }
}

// Write the inbox into the mailbox, as many records as fit; the rest waits for the next scan.
void FillMailbox(Library& lib) {
  size_t at = 0;
  while (!lib.inbox.empty()) {
    std::u16string& r = lib.inbox.front();
    const size_t need = r.size() + (r.empty() || r.back() != 0 ? 1 : 0);
    // The extra character is reserved for the NUL that ends the list. With at = 32760 a plain
    // record of 6 characters still fits (32760 + 7 + 1 = 32768), one of 7 does not. Stopping at
    // the first that does not fit keeps the records in order.
    if (at + need + 1 > kMailboxChars) break;
    std::copy(r.begin(), r.end(), lib.mailbox + at);
    at += r.size();
    if (r.empty() || r.back() != 0) lib.mailbox[at++] = 0;
    // Must come last, as r refers to the element removed here.
    lib.inbox.pop_front();
  }
  lib.mailbox[at] = 0;
}

}  // namespace meshlane
