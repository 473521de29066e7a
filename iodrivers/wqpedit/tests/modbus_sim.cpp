// modbus-sim: a Modbus/TCP station built on libmodbus for the driver's benchmark and fault tests.
//
//   modbus-sim ADDRESS [--port N] [--late MS] [--hold] [--exception CODE] [--silent]
//
// Serves 65536 holding and input registers (and coils and discrete inputs) on ADDRESS:502 (or N) to any
// number of clients. --late answers every request MS milliseconds late, --hold answers each request only
// once the station gets a SIGUSR1 (one answer a signal; a signal that comes first is kept for the next
// request), so that an answer is late by the caller's choice rather than by a time that a busy machine may
// outlast, --exception answers every request with that exception code, --silent reads requests and never
// answers. It prints "ready" once listening and runs until it is killed. --help prints the usage; a wrong command line ends it with the usage and
// exit code 2 before it listens.
#include <modbus/modbus.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/cli/program_usage.h"

namespace {

constexpr platform::ProgramUsage kUsage{"modbus-sim",
    "usage: modbus-sim ADDRESS [--port N] [--late MS] [--hold] [--exception CODE] [--silent]\n"
    "A Modbus/TCP station serving 65536 registers, coils and inputs on ADDRESS (port 502 or N).\n"
    "  --late MS         answer every request MS milliseconds late\n"
    "  --hold            answer each request only once the station gets a SIGUSR1\n"
    "  --exception CODE  answer every request with that exception code\n"
    "  --silent          read requests and never answer\n"};

}  // namespace

int main(int argc, char** argv) {
  if (platform::asksForHelp(argc, argv)) return kUsage.help();
  if (argc < 2) return kUsage.wrong("no address given");
  if (argv[1][0] == '-') return kUsage.unknown(argv[1]);
  int port = 502, lateMs = 0, exception = 0;
  bool silent = false, hold = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) port = std::atoi(argv[++i]);
    else if (a == "--late" && i + 1 < argc) lateMs = std::atoi(argv[++i]);
    else if (a == "--exception" && i + 1 < argc) exception = std::atoi(argv[++i]);
    else if (a == "--hold") hold = true;
    else if (a == "--silent") silent = true;
    else return kUsage.unknown(a);
  }
  // SIGUSR1 stays blocked: --hold takes it with sigwait, which keeps one that came early pending.
  sigset_t release;
  sigemptyset(&release);
  sigaddset(&release, SIGUSR1);
  sigprocmask(SIG_BLOCK, &release, nullptr);
  modbus_t* ctx = modbus_new_tcp(argv[1], port);
  modbus_mapping_t* map = modbus_mapping_new(65535, 65535, 65535, 65535);
  if (ctx == nullptr || map == nullptr) return 1;
  const int server = modbus_tcp_listen(ctx, 64);
  if (server < 0) {
    std::fprintf(stderr, "modbus-sim: cannot listen on %s:%d: %s\n", argv[1], port, modbus_strerror(errno));
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  fd_set all;
  FD_ZERO(&all);
  FD_SET(server, &all);
  int top = server;
  uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
  for (;;) {
    fd_set ready = all;
    if (select(top + 1, &ready, nullptr, nullptr, nullptr) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    for (int fd = 0; fd <= top; ++fd) {
      if (!FD_ISSET(fd, &ready)) continue;
      if (fd == server) {
        const int client = accept(server, nullptr, nullptr);
        if (client >= 0 && client < FD_SETSIZE) {
          FD_SET(client, &all);
          if (client > top) top = client;
        } else if (client >= 0) {
          close(client);
        }
        continue;
      }
      modbus_set_socket(ctx, fd);
      const int n = modbus_receive(ctx, query);
      if (n <= 0) {
        if (n < 0) {
          close(fd);
          FD_CLR(fd, &all);
        }
        continue;
      }
      if (silent) continue;
      if (lateMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(lateMs));
      if (hold) {
        int signal = 0;
        while (sigwait(&release, &signal) != 0) {
        }
      }
      if (exception != 0) modbus_reply_exception(ctx, query, static_cast<unsigned>(exception));
      else modbus_reply(ctx, query, n, map);
    }
  }
}
