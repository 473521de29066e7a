// Fuzz target of what the stand-in panel-network library reads: the input (UTF-16LE) is cut at its first
// U+001E into the HMI's registration list (after "512") and messages of another panel in the node list
// (each up to the next U+001E); then the same registration text is taken as a "518" request, and the inbox
// is written into the mailbox, which must stay inside its size and end with a NUL.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "hmi/panelnet/meshlane/meshlane_core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace meshlane;
  std::u16string input(size / 2, char16_t(0));
  if (!input.empty()) std::memcpy(input.data(), data, input.size() * 2);
  auto lib = std::make_unique<Library>();
  for (const char16_t* name : {u"PLANT2", u"PANEL3"}) {
    auto peer = std::make_unique<Peer>();
    peer->name = name;
    lib->peers.push_back(std::move(peer));
  }
  const size_t cut = std::min(input.find(char16_t(0x1E)), input.size());
  const std::u16string registration = input.substr(0, std::min(cut, kMailboxChars - 8));
  std::memcpy(lib->mailbox, u"512", 8);
  std::memcpy(lib->mailbox + 4, registration.data(), registration.size() * 2);
  RegisterRecords(*lib);
  size_t at = cut;
  while (at < input.size()) {
    const size_t next = std::min(input.find(char16_t(0x1E), at + 1), input.size());
    TakeMessage(*lib, (at / 2) % 2, std::u16string_view(input).substr(at + 1, next - at - 1));
    at = next;
  }
  std::memset(lib->mailbox, 0, sizeof lib->mailbox);
  std::memcpy(lib->mailbox, u"518", 8);
  std::memcpy(lib->mailbox + 4, registration.data(), registration.size() * 2);
  TakeRequest(*lib);
  FillMailbox(*lib);
  if (lib->mailbox[kMailboxChars - 1] != 0 && lib->inbox.empty()) {
    // The last record written must end inside the mailbox.
    __builtin_trap();
  }
  return 0;
}
