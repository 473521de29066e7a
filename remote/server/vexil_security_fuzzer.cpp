// The password commands 40 to 45 in any order on one connection, with slots and texts of arbitrary bytes,
// on a scratch panel root whose stored verifier knows the user "username". No crash, every reply a whole
// packet, and no log-in without the password: the connection is never authenticated.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/testing/fuzz_panel_root.h"
#include "remote/server/vexil_security.h"
#include "remote/shared/vexil_srp.h"

namespace {

// Bytes of the input, handed out in order; zeros once it is used up.
struct Input {
  const uint8_t* data;
  size_t size;
  uint8_t Byte() { return size ? (--size, *data++) : 0; }
  size_t Take(uint8_t* out, size_t most) {
    const size_t n = most < size ? most : size;
    std::memcpy(out, data, n);
    data += n;
    size -= n;
    return n;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    qzfuzz::ScratchPanelRoot("vexil_security");
    const auto texts = remote::MakeVerifierTexts("username", "the password");
    remote::VexilSession setter;
    auto p = std::make_unique<remote::VexilPacket>();
    p->SetCommand(43);
    remote::WriteTextSlot(*p, 32, texts->user);
    remote::WriteTextSlot(*p, 234, texts->verifier);
    remote::WriteTextSlot(*p, 436, texts->salt);
    remote::HandleVexilSecurityCommand(*p, setter);
    return p->Result() == 1;
  }();
  if (!ready) std::abort();
  remote::LoadVexilVerifiers();
  Input in{data, size};
  remote::VexilSession session;
  auto packet = std::make_unique<remote::VexilPacket>();
  for (int step = 0; step < 16 && in.size; ++step) {
    const uint8_t op = in.Byte();
    packet->Reset();
    packet->SetCommand(40 + op % 6);
    if (op & 0x80) {
      // Raw bytes over the parameters: texts without terminators, slots without lengths.
      const size_t n = in.Byte() * 4u;
      uint8_t raw[1024];
      packet->CopyIn(32, raw, in.Take(raw, n < 808 ? n : 808));
    } else {
      // Up to four slots of random text; the user's name in the first one now and then.
      for (size_t slot = 0; slot < 4; ++slot) {
        uint8_t text[256];
        const size_t n = in.Take(text, in.Byte());
        if (slot == 0 && (op & 0x40)) {
          remote::WriteTextSlot(*packet, 32, "username");
          continue;
        }
        remote::WriteTextSlot(*packet, 32 + slot * remote::kVexilTextSlotSize,
                              std::string_view(reinterpret_cast<const char*>(text), n));
      }
    }
    remote::HandleVexilSecurityCommand(*packet, session);
    const uint32_t length = packet->TotalLength();
    if (length < remote::kVexilFixedSize || length > remote::kVexilPacketSize) std::abort();
    if (session.authenticated) std::abort();
    if (op % 6 == 5 && packet->Result() != 0) std::abort();
  }
  return 0;
}
