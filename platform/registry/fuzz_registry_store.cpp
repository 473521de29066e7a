// Feeds arbitrary bytes to the registry store reader. Whatever it accepts must write back to a text
// that reads to the same tree.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/registry/registry_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace platform::registry;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Node root;
  StoreError error;
  if (!parseStore(text, root, &error)) return 0;
  const std::string written = writeStore(root);
  Node again;
  if (!parseStore(written, again, &error)) std::abort();
  if (writeStore(again) != written) std::abort();
  return 0;
}
