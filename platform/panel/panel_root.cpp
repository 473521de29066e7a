/*
 * Decides which host folder is the panel's root, remembers it for the process and derives the
 * object tag from it. The root is resolved on the first panelRoot() call, or set earlier or later
 * by setPanelRoot(), which also writes the environment variable that child processes inherit.
 * takePanelRootArgument() goes through setPanelRoot() too, so a command line option overrides the
 * environment. objectScope() keeps nothing and so follows a later change of the root.
 */
#include "platform/panel/panel_root.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform {
namespace {

std::mutex g_lock;
std::filesystem::path g_root;  // empty until first use

std::filesystem::path resolveRoot() {
  // A variable that is set but empty counts as not set.
  if (const char* env = std::getenv("QZ_PANEL_ROOT"); env && *env) return env;
  return executableFolder() / "panel";
}

// FNV-1a over the canonical path: stable across processes of one panel.
std::string hashTag(const std::string& text) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  static const char digits[] = "0123456789abcdefghijklmnopqrstuv";
  std::string tag;
  // Ten digits of 5 bits each use the low 50 bits of the hash, lowest first: a hash of 33 would
  // begin "11" and go on with zeros.
  for (int i = 0; i < 10; ++i) {
    tag.push_back(digits[h & 31]);
    h >>= 5;
  }
  return tag;
}

}  // namespace

std::filesystem::path executableFolder() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Falls back to the working folder, whereas executablePath() returns an empty path in this case.
  if (ec) return std::filesystem::current_path();
  return self.parent_path();
}

std::filesystem::path executablePath() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return self;
}

std::filesystem::path panelRoot() {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_root.empty()) {
    g_root = resolveRoot();
    std::error_code ec;
    std::filesystem::create_directories(g_root, ec);
    auto canon = std::filesystem::weakly_canonical(g_root, ec);
    // weakly_canonical also accepts a path whose last parts don't exist. If it fails, the root
    // stays as it was resolved.
    if (!ec) g_root = canon;
  }
  return g_root;
}

void setPanelRoot(const std::filesystem::path& root) {
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  auto canon = std::filesystem::weakly_canonical(root, ec);
  // The file system work is done before the lock is taken, which covers just the new root and its
  // copy in the environment.
  std::lock_guard<std::mutex> hold(g_lock);
  g_root = ec ? root : canon;
  ::setenv("QZ_PANEL_ROOT", g_root.c_str(), 1);
}

bool takePanelRootArgument(int& argc, char** argv) {
  static const char kFlag[] = "--panel-root";
  const size_t flagLen = sizeof(kFlag) - 1;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // Matches only the beginning. The character after it decides: '=' or the end of the word is
    // the option, anything else, as in "--panel-rooted", is passed over.
    if (std::strncmp(arg, kFlag, flagLen) != 0) continue;
    int used = 0;
    if (arg[flagLen] == '=') {
      setPanelRoot(arg + flagLen + 1);
      used = 1;
    } else if (arg[flagLen] == '\0' && i + 1 < argc) {
      setPanelRoot(argv[i + 1]);
      used = 2;
    } else {
      continue;
    }
    // Moves the closing null pointer along too. With argc 4, i 2 and used 2, argv[4] goes to
    // argv[2] and argc becomes 2.
    for (int j = i; j + used <= argc; ++j) argv[j] = argv[j + used];
    argc -= used;
    return true;
  }
  return false;
}

std::string objectScope() {
  if (const char* env = std::getenv("QZ_OBJECT_SCOPE"); env && *env) return env;
  return hashTag(panelRoot().string());
}

}  // namespace platform
