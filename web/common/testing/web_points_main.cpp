// A small program that reads and writes HMI points the way every web extension does, through web/common's
// point services, for the tests that check the HMI's side of the point exchange from another process.
//
//   web_points [--panel-root DIR] OUT_FILE STEP...
//     read NAME           prints "read <value, or the text of what went wrong>"
//     record NAME         the raw record the HMI fills for NAME (message 2043), for the tests that need
//                         the point's id or sub-field code: prints "record <found> <type> <id> <sub-field>
//                         <value>" (digital the integer, analog "%.17g", text the text), or "record
//                         <what went wrong>" (no hmi, busy, no answer)
//     write NAME VALUE    prints "write <1 sent, 0 not> <error text>"
//     writable            prints "writable <1 when the HMI lets web clients write, else 0>"
//     foreign             sends the map's messages with an lParam that is no -1 (an address in this
//                         process) and a by-id read; prints "foreign <results>" (the HMI must refuse them)
// Exit code 0 when the steps ran; 2 for a wrong command line (usage on standard error). --help prints the
// usage. Texts are printed as UTF-8.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/cli/program_usage.h"
#include "platform/panel/panel_root.h"
#include "platform/text/utf.h"
#include "platform/window/window.h"
#include "web/common/hmi_points.h"
#include "web/common/point_exchange.h"

namespace {

constexpr platform::ProgramUsage kUsage{"web_points",
    "usage: web_points [--panel-root DIR] OUT_FILE STEP...\n"
    "Reads and writes HMI points as the web extensions do; writes its answers to OUT_FILE. Steps:\n"
    "  read NAME | record NAME | write NAME VALUE | writable | foreign\n"};

int StepLength(int argc, char** argv, int i) {
  const std::string step = argv[i];
  if ((step == "read" || step == "record") && i + 1 < argc) return 2;
  if (step == "write" && i + 2 < argc) return 3;
  if (step == "writable" || step == "foreign") return 1;
  return 0;
}

// The record of `name` through the exchange's one reader, as the step prints it.
std::string Record(std::u16string_view name) {
  web::PointExchange x;
  if (!x.Ready()) return "no hmi";
  if (!x.Lock(10000)) return "busy";
  if (!x.Ask(web::kMsgReadTagsByName, name)) return "no answer";
  const int32_t found = x.GetI32(web::kExchangeFoundOffset);
  const int32_t type = x.GetI32(web::kExchangeTypeOffset);
  std::string line = std::to_string(found) + " " + std::to_string(type) + " " +
                     std::to_string(x.GetI32(web::kExchangeIdOffset)) + " " +
                     std::to_string(x.GetI32(web::kExchangeFieldOffset)) + " ";
  if (found == 0) return line + "-";
  if (type == web::kExchangeDigital) return line + std::to_string(x.GetI32(web::kExchangeValueOffset));
  if (type == web::kExchangeText) return line + platform::toUtf8(x.GetText());
  char number[64];
  std::snprintf(number, sizeof number, "%.17g", x.GetF64(web::kExchangeValueOffset));
  return line + number;
}

int Run(int argc, char** argv) {
  if (platform::asksForHelp(argc, argv)) return kUsage.help();
  platform::takePanelRootArgument(argc, argv);
  if (argc > 1 && platform::isLongOption(argv[1])) return kUsage.unknown(argv[1]);
  if (argc < 3) return kUsage.wrong(argc < 2 ? "no output file given" : "no step given");
  for (int i = 2; i < argc;) {
    const int length = StepLength(argc, argv, i);
    if (length == 0) return kUsage.wrong(std::string("bad step \"") + argv[i] + "\"");
    i += length;
  }
  std::ofstream out(argv[1]);
  for (int i = 2; i < argc;) {
    const std::string step = argv[i];
    if (step == "read") {
      out << "read " << platform::toUtf8(web::ReadHmiPoint(platform::fromUtf8(argv[i + 1]))) << "\n";
    } else if (step == "record") {
      out << "record " << Record(platform::fromUtf8(argv[i + 1])) << "\n";
    } else if (step == "write") {
      std::u16string error;
      const bool sent = web::WriteHmiPoint(platform::fromUtf8(argv[i + 1]), platform::fromUtf8(argv[i + 2]), &error);
      out << "write " << (sent ? 1 : 0) << " " << platform::toUtf8(error) << "\n";
    } else if (step == "writable") {
      out << "writable " << (web::HmiAllowsWebWrites() ? 1 : 0) << "\n";
    } else {
      std::vector<uint8_t> records(400, 0);
      const auto address = reinterpret_cast<platform::LParam>(records.data());
      const platform::WindowId hmi = platform::findWindow(u"", u"Vantor Runtime");
      out << "foreign";
      for (uint32_t message : {web::kMsgReadTagsByName, web::kMsgWriteTags, 2186u, 2042u}) {
        const platform::SendResult r = platform::trySendMessage(hmi, message, 1, address);
        out << " " << (r.status == platform::SendStatus::kDone ? std::to_string(r.result) : "refused");
      }
      out << "\n";
    }
    out.flush();
    i += StepLength(argc, argv, i);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
