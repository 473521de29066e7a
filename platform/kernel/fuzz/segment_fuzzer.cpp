// Opening a named object whose segment holds arbitrary bytes (as left behind
// by a process that died while writing it): it must be refused or cleaned up,
// never trusted beyond its size.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_internal.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string scope = "fuzz" + std::to_string(::getpid());
  ::setenv("QZ_OBJECT_SCOPE", scope.c_str(), 1);
  return 0;
}

namespace {

// Writes the bytes as the segment of "fz". With `live`, the header is made to
// name "fz" and list this process as a holder, so that the object is joined
// instead of being cleaned up as stale.
void plant(const std::string& shmName, const uint8_t* input, size_t size, bool live) {
  using platform::kernel_detail::SharedHeader;
  std::string bytes(reinterpret_cast<const char*>(input), size);
  if (live && size >= sizeof(SharedHeader)) {
    const uint32_t nameLength = 2;
    const platform::kernel_detail::Holder self{static_cast<int32_t>(::getpid()), 1,
                                               platform::kernel_detail::ownStartTime()};
    std::memcpy(bytes.data() + offsetof(SharedHeader, nameLength), &nameLength, sizeof nameLength);
    std::memcpy(bytes.data() + offsetof(SharedHeader, name), "fz", 2);
    std::memcpy(bytes.data() + offsetof(SharedHeader, holders), &self, sizeof self);
  }
  const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
  int fd = ::shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

template <class T>
void exercise(T&& object) {
  if (object.valid()) object.wait(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace platform;
  const std::string shmName = kernel_detail::segmentName("fz");
  for (int kind = 0; kind < 10; ++kind) {
    plant(shmName, data, size, kind >= 5);
    switch (kind % 5) {
      case 0:
        exercise(Event::open("fz"));
        break;
      case 1:
        exercise(Mutex::open("fz"));
        break;
      case 2: {
        Semaphore s = Semaphore::open("fz");
        if (s.valid()) {
          s.wait(0);
          s.release(1);
        }
        break;
      }
      case 3:
      case 4: {
        FileMapping map = kind % 5 == 3 ? FileMapping::open("fz") : FileMapping::create("fz", 16);
        if (map.valid()) std::memset(map.data(), 0xA5, map.size());
        break;
      }
    }
    ::shm_unlink(shmName.c_str());
  }
  return 0;
}
