// The main window as host: a value message crosses to the window's thread with sendMessage and the window
// frees what it carries; a message to a window that is gone is freed by the sender.
#include "hmi/opc/opc_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "hmi/base/hmi_messages.h"
#include "hmi/io/task_memory.h"

namespace hmi::opc {
namespace {

std::mutex gHostLock;
std::vector<int32_t> gIds;
std::vector<int32_t> gPointEnables;

platform::LResult HostProc(platform::WindowId window, uint32_t message, platform::WParam wParam,
                       platform::LParam lParam) {
  if (message == WMR_DRIVERDATA) {
    auto* ids = reinterpret_cast<int32_t*>(wParam);
    auto* records = reinterpret_cast<io::OPCValueRecord*>(lParam);
    std::lock_guard<std::mutex> guard(gHostLock);
    for (int32_t i = 0; ids[i] != 0; ++i) gIds.push_back(ids[i]);
    FreeDriverData(ids, records);
    return 0;
  }
  if (message == WMR_DRIVERWRITEDONE) {
    std::lock_guard<std::mutex> guard(gHostLock);
    gPointEnables.push_back(static_cast<int32_t>(wParam));
    return 0;
  }
  return platform::defWindowProc(window, message, wParam, lParam);
}

// Two points: a text and a bad one (its all-zero record ends nothing: the text after it is freed too).
void Message(int32_t** ids, io::OPCValueRecord** records) {
  *ids = static_cast<int32_t*>(io::TaskMemAlloc(4 * sizeof(int32_t)));
  *records = static_cast<io::OPCValueRecord*>(io::TaskMemAlloc(4 * sizeof(io::OPCValueRecord)));
  std::memset(*records, 0, 4 * sizeof(io::OPCValueRecord));
  const int32_t values[4] = {-1, 2, 3, 0};
  std::memcpy(*ids, values, sizeof values);
  (*records)[1].kind = io::kOpcValueText;
  (*records)[1].value.text = io::TaskMemDupText(u"Pump A");
  (*records)[2].kind = io::kOpcValueText;
  (*records)[2].value.text = io::TaskMemDupText(u"Pump B");
}

TEST(OpcWindowHostTest, ValueMessagesReachTheWindowAndNothingIsLeftAllocated) {
  const long before = io::TaskMemOutstanding();
  platform::WindowClass windowClass;
  windowClass.name = u"OpcHostTestWindow";
  windowClass.proc = &HostProc;
  ASSERT_TRUE(platform::registerClass(windowClass));
  std::atomic<platform::WindowId> window{platform::kNoWindow};
  std::atomic<bool> stop{false};
  std::thread gui([&] {
    platform::CreateParams params;
    params.className = u"OpcHostTestWindow";
    window.store(platform::createWindow(params));
    platform::Message m;
    while (!stop.load()) {
      while (platform::peekMessage(&m)) platform::dispatchMessage(m);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    platform::destroyWindow(window.load());
  });
  while (window.load() == platform::kNoWindow) std::this_thread::yield();

  COpcWindowHost host(window.load());
  int32_t* ids;
  io::OPCValueRecord* records;
  Message(&ids, &records);
  host.SendDriverData(ids, records);
  host.SendPointEnable(7);
  {
    std::lock_guard<std::mutex> guard(gHostLock);
    EXPECT_EQ(gIds, (std::vector<int32_t>{-1, 2, 3}));
    EXPECT_EQ(gPointEnables, std::vector<int32_t>{7});
  }
  stop.store(true);
  gui.join();
  EXPECT_EQ(io::TaskMemOutstanding(), before);

  // The window is gone: the sender frees the message.
  Message(&ids, &records);
  host.SendDriverData(ids, records);
  EXPECT_EQ(io::TaskMemOutstanding(), before);

  host.AddReadCount(5);
  host.AddWriteCount(2);
  uint32_t reads = 0, writes = 0;
  host.TakeCounts(&reads, &writes);
  EXPECT_EQ(reads, 5u);
  EXPECT_EQ(writes, 2u);
  host.TakeCounts(&reads, &writes);
  EXPECT_EQ(reads + writes, 0u);
}

}  // namespace
}  // namespace hmi::opc
