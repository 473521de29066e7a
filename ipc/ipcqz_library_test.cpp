// The ipcQz shared library as the control runtime uses it: loaded at run time
// by "IpcQz.DLL", its transport bound by export name, serving a client of the
// local channel from another process.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "ipc/ipcnet_api.h"
#include "ipc/transport/ipc_net_connection.h"
#include "platform/module/module.h"
#include "platform/testing/test_support.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Every export a header of the library declares, read from the header itself
// so that a function added there and not exported is caught.
std::set<std::string> declaredExports(const char* header, const char* pattern) {
  std::ifstream in(qztest::sourceDir() / header);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
    names.insert((*it)[1].str());
  }
  return names;
}

TEST(IpcQzLibrary, LoadsByItsPanelNameAndExportsEveryDeclaredFunction) {
  std::string error;
  platform::Module library = platform::Module::load("IpcQz.DLL", qztest::binDir(), &error);
  ASSERT_TRUE(library) << error;
  EXPECT_EQ(library.file().filename(), "ipcQz.so");
  const auto net = declaredExports("ipc/ipcnet_api.h", R"(IPCNET_API\s+[\w\s\*]+?\b(_\w+)\s*\()");
  EXPECT_GE(net.size(), 21u);
  for (const std::string& name : net) EXPECT_NE(library.symbol(name, &error), nullptr) << name << ": " << error;
  const auto client = declaredExports("ipc/ipc_api.h", R"(QZ_EXPORT\s+[\w\s\*]+?\b(_Ipc\w+)\s*\()");
  EXPECT_GE(client.size(), 40u);
  for (const std::string& name : client) {
    EXPECT_NE(library.symbol(name, &error), nullptr) << name << ": " << error;
  }
  // The transport's own start-up is internal: nothing but the declared API is exported.
  EXPECT_EQ(library.symbol("IpcNetStartup"), nullptr);
  EXPECT_EQ(library.symbol("_ZN16IpcNetConnection4OpenEv"), nullptr);
}

// Loads the library like the control runtime, binds its transport by name and
// answers one client of the local channel with the message reversed.
QZ_CHILD_ROLE(ipcqz_loaded_server) {
  platform::Module library = platform::Module::load("IpcQz.DLL", qztest::binDir());
  if (!library) return 2;
  auto create = library.find<IpcNetCreateConnectionExFn>("_IPCNetCreateConnectionEx");
  auto listen = library.find<IpcNetListenFn>("_IPCNetListen");
  auto receive = library.find<IpcNetReceiveFn>("_IPCNetReceive");
  auto send = library.find<IpcNetSendFn>("_IPCNetSend");
  auto disconnect = library.find<IpcNetDisconnectFn>("_IPCNetDisconnect");
  auto destroy = library.find<IpcNetDestroyHandleFn>("_IPCNetDestroyHandle");
  if (!create || !listen || !receive || !send || !disconnect || !destroy) return 3;
  IpcNetHandle point = create(kIpcKindLocal, nullptr);
  if (!point) return 4;
  std::ofstream(args.at(0)) << "ready";
  IpcNetHandle client = create(kIpcKindLocal, nullptr);
  if (!listen(client)) return 5;
  Bytes message(65536);
  uint32_t received = 0;
  if (!receive(client, message.data(), uint32_t(message.size()), &received)) return 6;
  Bytes reply(message.rend() - received, message.rend());
  if (!send(client, reply.data(), uint32_t(reply.size()))) return 7;
  // Wait for the client to read the reply and go.
  receive(client, message.data(), uint32_t(message.size()), &received);
  disconnect(client);
  destroy(client);
  destroy(point);
  return 0;
}

TEST(IpcQzLibrary, LoadedLibraryServesTheLocalChannelOfAnotherProcess) {
  qztest::TempPanel panel;
  const std::string ready = (panel.root() / "ready").string();
  qztest::Child server = qztest::spawnRole("ipcqz_loaded_server", {ready});
  ASSERT_TRUE(qztest::waitUntil([&] { return std::filesystem::exists(ready); }, 20s));

  int32_t error = 1;
  IpcNetHandle h = nullptr;
  ASSERT_TRUE(qztest::waitUntil(
      [&] { return (h = _IPCNetCall(nullptr, kIpcKindLocal, IpcConnectionSettings{{2}}, &error)) != nullptr; },
      20s));
  Bytes request(40000);
  for (size_t i = 0; i < request.size(); ++i) request[i] = uint8_t(i * 7 + 3);
  Bytes reply(65536);
  uint32_t received = 0;
  ASSERT_EQ(_IPCNetTransact(h, request.data(), uint32_t(request.size()), reply.data(), uint32_t(reply.size()),
                            &received),
            1);
  reply.resize(received);
  EXPECT_EQ(reply, Bytes(request.rbegin(), request.rend()));
  _IPCNetCloseConnection(h);
  _IPCNetDestroyHandle(h);
  EXPECT_EQ(server.wait(30s), 0);
}

}  // namespace
