/*
 * Records reboot requests, carries them out when the environment asks for it, and reports free
 * memory through a replaceable reader. A request is counted, then logged, and only then can it
 * reach the system call, so the record is written before the host goes down. The counter is
 * atomic, and the log file and the reader each have their own mutex.
 */
#include "platform/power/power.h"

#include <sys/reboot.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>

#include "platform/panel/panel_root.h"

namespace platform {
namespace {

std::atomic<uint64_t> g_rebootRequests{0};

struct ReaderSlot {
  std::mutex mutex;
  MemoryReader reader;
};

ReaderSlot& Reader() {
  // Never deleted, so memory can still be queried while static objects are destroyed at exit.
  static ReaderSlot* slot = new ReaderSlot();
  return *slot;
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

bool RealRebootEnabled() {
  const char* value = std::getenv(kRebootActionVariable);
  return value != nullptr && std::strcmp(value, "system") == 0;
}

}  // namespace

bool requestReboot(std::string_view reason, std::string* error) {
  static std::mutex fileMutex;
  // Counted before the file is opened, so the count does not depend on whether the log can be
  // written.
  ++g_rebootRequests;
  {
    std::lock_guard<std::mutex> hold(fileMutex);
    std::ofstream out(panelRoot() / kRebootRequestsFile, std::ios::app);
    if (out) out << UtcNow() << " reboot requested: " << reason << '\n';
  }
  if (!RealRebootEnabled()) return true;
  ::sync();
  if (::reboot(RB_AUTOBOOT) != 0) {
    if (error) *error = std::string("the reboot was refused: ") + std::strerror(errno);
    return false;
  }
  return true;
}

uint64_t rebootRequestCount() { return g_rebootRequests.load(); }

uint64_t systemAvailablePhysicalMemory() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return UINT64_MAX;
  // The kernel gives both amounts in units of mem_unit bytes. Widening before the multiplication
  // keeps the product from overflowing where long has 32 bits.
  return static_cast<uint64_t>(info.freeram + info.bufferram) * info.mem_unit;
}

uint64_t availablePhysicalMemory() {
  // The reader is copied under the lock and called outside it, so a slow reader blocks nobody and
  // may itself call setMemoryReader.
  MemoryReader reader;
  {
    ReaderSlot& slot = Reader();
    std::lock_guard<std::mutex> hold(slot.mutex);
    reader = slot.reader;
  }
  return reader ? reader() : systemAvailablePhysicalMemory();
}

void setMemoryReader(MemoryReader reader) {
  ReaderSlot& slot = Reader();
  std::lock_guard<std::mutex> hold(slot.mutex);
  slot.reader = std::move(reader);
}

}  // namespace platform
