// Fuzz target of the project file reader: the input is a project file, read in the text form, the
// binary form and as UTF-16 text with a mix of every item kind. The first byte picks the mix.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "hmi/base/project_file.h"
#include "platform/testing/fuzz_panel_root.h"

namespace {

// Two bits of the recipe pick the item kind of each step, lowest pair first, repeating every four
// steps: 0xE4 gives kinds 0, 1, 2, 3, then 0 again. The cap of 64 steps ends the loop when the
// reads never reach the end. IsOpen is tested too, because a file that failed to open has the
// failed state, not the end-of-file one.
void readAll(hmi::CProjectFile& file, uint8_t recipe) {
  for (int i = 0; i < 64 && !file.IsEof() && file.IsOpen(); ++i) {
    switch ((recipe >> ((i % 4) * 2)) & 3) {
      case 0: {
        int32_t v;
        file.ReadInt(v);
        uint32_t u;
        file.ReadUInt(u);
        break;
      }
      case 1: {
        double d;
        file.ReadDouble(d);
        break;
      }
      case 2: {
        const int32_t n = file.GetStringLength();
        // The length counts the NUL and is at least 1, so the buffer takes the whole string.
        std::u16string buffer(static_cast<size_t>(n), u'\0');
        file.ReadString(buffer.data(), buffer.size());
        break;
      }
      default: {
        if (file.IsTextMode()) {
          file.FindAnyOf(u"\"\r\n");
          std::u16string s;
          file.ReadString(s);
        } else {
          const int32_t n = file.GetByteStringLength();
          std::u16string buffer(static_cast<size_t>(n), u'\0');
          file.ReadByteString(buffer.data(), buffer.size());
          unsigned char raw[16];
          // The remainder is 0 to 16, so the copy never exceeds raw: a recipe of 33 asks for
          // exactly 16 bytes.
          file.ReadBytes(raw, recipe % 17);
        }
        break;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path root = [] {
    const std::filesystem::path& dir = qzfuzz::ScratchPanelRoot("project_file");
    return dir;
  }();
  // Without a first byte there is no recipe, and size - 1 below would wrap.
  if (size == 0) return 0;
  const uint8_t recipe = data[0];
  {
    // The enclosing block closes the stream, so the bytes are written out before the readers open
    // the file.
    std::ofstream out(root / "F.TXT", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  for (const uint32_t encoding : {hmi::kEncodingAnsi, hmi::kEncodingUtf16}) {
    hmi::CProjectFile text(u"\\F.txt", hmi::kOpenRead | hmi::kOpenExisting, 3, encoding);
    readAll(text, recipe);
    hmi::CProjectFile binary(u"\\F.txt", hmi::kOpenRead | hmi::kOpenExisting, 3, encoding);
    binary.SetTextMode(false);
    readAll(binary, recipe);
  }
  return 0;
}
