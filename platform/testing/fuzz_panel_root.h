// The scratch panel root of a fuzz target: a folder of this process under the system's temporary folder,
// made and set as the panel root on first use and removed again as the process ends normally.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/panel/panel_root.h"

namespace qzfuzz {

inline const std::filesystem::path& ScratchPanelRoot(const char* name) {
  // Never destroyed: the exit handler, which runs after the statics have ended, still reads it.
  static const std::filesystem::path* root = [name] {
    auto* dir = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                          ("qz_fuzz_" + std::string(name) + "_" + std::to_string(::getpid())));
    std::filesystem::create_directories(*dir);
    platform::setPanelRoot(*dir);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(*root, ignored);
    });
    return dir;
  }();
  return *root;
}

}  // namespace qzfuzz
