/*
 * Keeps a single State with the text library, a ring of text slots, the platform record and two
 * cached folder names. Attach fills it and Detach empties it, but the object itself stays, so a
 * later Attach starts afresh. A look-up by id goes through FillSlot, which copies the library's
 * text into the next slot under the slots' lock. Attach and Detach have to run while no script
 * uses the other fields.
 */
#include "scripts/Morvane/startup.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/resource/resource.h"

namespace morvane {
namespace {

struct State {
  platform::ResourceModulePtr texts;
  std::mutex slotsMutex;              // the slots and the index are shared by the scripts of every thread
  std::unique_ptr<char16_t[]> slots;  // kTextSlotCount x kTextSlotChars
  int nextSlot = 0;
  std::array<uint8_t, platform::kPlatformInfoSize> platformInfo{};
  std::u16string projectFolder;
  std::u16string programFolder;
};

State& TheState() {
  static State state;
  return state;
}

void ReadPlatformInfo(std::array<uint8_t, platform::kPlatformInfoSize>& block) {
  block.fill(0);
  const uint32_t size = platform::kPlatformInfoSize;
  // The first four bytes hold the block's size when the host is asked to fill it. On failure the
  // block is zeroed again, so not even that size remains.
  std::memcpy(block.data(), &size, sizeof(size));
  if (platform::HostPlatformInfo(block.data(), block.size()) != 0) block.fill(0);
}

}  // namespace

int Attach() {
  State& s = TheState();
  s.projectFolder.clear();
  s.programFolder.clear();
  // This host's window layer needs no registration of the library.
  {
    std::lock_guard lock(s.slotsMutex);
    s.slots = std::make_unique<char16_t[]>(static_cast<size_t>(kTextSlotCount) * kTextSlotChars);
    s.nextSlot = 0;
  }
  s.texts = platform::loadResourceModule(kTextLibraryName);
  if (!s.texts) {
    // Detach takes the slots' lock itself, so the block above must have released it: std::mutex is
    // not recursive.
    Detach();
    return 0;
  }
  ReadPlatformInfo(s.platformInfo);
  return 1;
}

void Detach() {
  State& s = TheState();
  {
    std::lock_guard lock(s.slotsMutex);
    s.slots.reset();
    s.nextSlot = 0;
  }
  s.projectFolder.clear();
  s.projectFolder.shrink_to_fit();
  s.programFolder.clear();
  s.programFolder.shrink_to_fit();
  s.texts.reset();
  s.platformInfo.fill(0);
}

bool Attached() { return TheState().texts != nullptr; }

int TextSlotCount() { return TheState().slots ? kTextSlotCount : 0; }

const std::array<uint8_t, platform::kPlatformInfoSize>& PlatformInfo() { return TheState().platformInfo; }

namespace {

// Fills the next slot; the caller holds the slots' lock.
const char16_t* FillSlot(State& s, uint32_t id) {
  if (!s.slots) return u"";
  char16_t* slot = s.slots.get() + static_cast<size_t>(s.nextSlot) * kTextSlotChars;
  // Moves on before the look-up, so an id without a text uses up a slot too; slot 19 is followed
  // by 0.
  s.nextSlot = (s.nextSlot + 1) % kTextSlotCount;
  slot[0] = 0;
  if (!s.texts) return slot;
  const std::u16string* text = s.texts->text(id);
  if (!text) return slot;
  const size_t n = std::min<size_t>(text->size(), kSlotTextLimit);
  std::memcpy(slot, text->data(), n * sizeof(char16_t));
  slot[n] = 0;
  return slot;
}

}  // namespace

const char16_t* SlotText(uint32_t id) {
  State& s = TheState();
  std::lock_guard lock(s.slotsMutex);
  return FillSlot(s, id);
}

std::u16string SlotTextCopy(uint32_t id) {
  State& s = TheState();
  std::lock_guard lock(s.slotsMutex);
  // The returned string is built before the lock is released.
  return FillSlot(s, id);
}

std::u16string& CachedProjectFolder() { return TheState().projectFolder; }
std::u16string& CachedProgramFolder() { return TheState().programFolder; }

}  // namespace morvane
