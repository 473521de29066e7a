// The body of qzrender: draws the screen objects of an object stream into a PNG picture.
//
//   qzrender [options] INPUT OUTPUT.png
//
// INPUT is a file of screen objects as a panel file holds them, one after the other (type id and record):
// the text form when its name ends in ".txt", the binary form when it ends in ".bin" (UTF-16 strings when
// it ends in "-u16.bin" or with --utf16). The objects are read through the type-id factory and drawn
// through their own Draw, in stream order, on a memory device context over a 32-bit DIB that starts filled
// with the background colour; the picture is written as PNG.
//
// Options:
//   --width=N, --height=N     picture size (800 x 600)
//   --background=RRGGBB       background colour, hexadecimal red, green, blue (FFFFFF)
//   --utf16                   the binary form's strings are UTF-16
//   --time=YYYY-MM-DDTHH:MM:SS  the local time that clocks and calendars show (a fixed clock, zone UTC);
//                             without it they show the time of the host
//   --language=NAME           the language in force: Languages/NAME.LNG beside INPUT
//   --rotate=ID:ANGLE[:PX:PY][,...]  turns the object with that object id by ANGLE degrees (clockwise on
//                             the screen) about the centre of its rectangle moved by (PX, PY), as a panel's
//                             animation does at run time; may be given more than once
//   --press=ID[,...]          presses the buttons with those object ids (as a finger on the panel does)
//   and the options of the program's addition (qzrender: the trends', hmi/trends/trend_render.h)
//
// INPUT's folder stands for the project folder: languages and the picture files of image objects are found
// there.
//
// Exit codes: 0 written; 1 the stream could not be read to its end or the picture not written (the reason
// on standard error; nothing is written); 2 a bad command line.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/base/gui_thread.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_file.h"
#include "hmi/base/string_table.h"
#include "hmi/objects/group_object.h"
#include "hmi/objects/language_file.h"
#include "hmi/objects/object_factory.h"
#include "hmi/objects/render_scene.h"
#include "hmi/objects/render_tool.h"
#include "hmi/objects/translated_text.h"
#include "platform/cli/program_usage.h"
#include "platform/fs/file.h"
#include "platform/gdi/image_io.h"
#include "platform/panel/panel_root.h"
#include "platform/text/utf.h"
#include "platform/time/clock.h"
#include "platform/time/sim_clock.h"

namespace {

constexpr char kUsageHead[] =
    "usage: qzrender [--width=N] [--height=N] [--background=RRGGBB] [--utf16]\n"
    "                [--time=YYYY-MM-DDTHH:MM:SS] [--language=NAME] [--rotate=ID:ANGLE[:PX:PY][,...]]\n"
    "                [--press=ID[,...]]\n";
constexpr char kUsageTail[] = "                INPUT OUTPUT.png\n";

std::string UsageText(const hmi::RenderToolAddition* addition) {
  std::string text = kUsageHead;
  if (addition != nullptr) text += addition->Usage();
  return text + kUsageTail;
}

struct RenderArguments {
  hmi::SceneOptions scene;
  bool utf16 = false;
  std::optional<platform::SystemTime> time;
  std::vector<hmi::SceneRotation> rotations;
  std::vector<int32_t> pressed;
  std::string language;
  std::filesystem::path input;
  std::filesystem::path output;
};

bool ParseNumber(std::string_view text, int base, long long low, long long high, long long& out) {
  if (text.empty()) return false;
  std::string copy(text);
  char* end = nullptr;
  const long long value = std::strtoll(copy.c_str(), &end, base);
  if (end == nullptr || *end != '\0' || value < low || value > high) return false;
  out = value;
  return true;
}


// "ID:ANGLE[:PX:PY]" items separated by commas.
bool ParseRotations(std::string_view text, std::vector<hmi::SceneRotation>& out) {
  if (text.empty()) return false;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view item = text.substr(start, comma - start);
    long long values[4] = {0, 0, 0, 0};
    int count = 0;
    size_t from = 0;
    while (from <= item.size()) {
      const size_t colon = std::min(item.find(':', from), item.size());
      if (count == 4 || !ParseNumber(item.substr(from, colon - from), 10, INT32_MIN, INT32_MAX, values[count])) {
        return false;
      }
      ++count;
      from = colon + 1;
    }
    if (count != 2 && count != 4) return false;
    out.push_back({int32_t(values[0]), int32_t(values[1]), int32_t(values[2]), int32_t(values[3])});
    start = comma + 1;
  }
  return true;
}

// Fills `args`; prints what is wrong and returns false for a bad command line.
bool ParseArguments(int argc, char** argv, RenderArguments& args, hmi::RenderToolAddition* addition) {
  std::vector<std::string_view> files;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const size_t eq = arg.find('=');
    const std::string_view key = arg.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : arg.substr(eq + 1);
    long long number = 0;
    if (key == "--width" || key == "--height") {
      if (!ParseNumber(value, 10, 1, platform::Bitmap::kMaxSide, number)) {
        std::fprintf(stderr, "qzrender: %s needs a size of 1 to %d, not \"%s\"\n", std::string(key).c_str(),
                     platform::Bitmap::kMaxSide, std::string(value).c_str());
        return false;
      }
      (key == "--width" ? args.scene.width : args.scene.height) = static_cast<int32_t>(number);
    } else if (key == "--background") {
      if (value.size() != 6 || !ParseNumber(value, 16, 0, 0xFFFFFF, number)) {
        std::fprintf(stderr, "qzrender: --background needs RRGGBB in hexadecimal, not \"%s\"\n",
                     std::string(value).c_str());
        return false;
      }
      args.scene.background = platform::rgb(int(number >> 16) & 0xFF, int(number >> 8) & 0xFF, int(number) & 0xFF);
    } else if (arg == "--utf16") {
      args.utf16 = true;
    } else if (key == "--time") {
      args.time = hmi::ParseToolTime(value);
      if (!args.time) {
        std::fprintf(stderr, "qzrender: --time needs YYYY-MM-DDTHH:MM:SS, not \"%s\"\n", std::string(value).c_str());
        return false;
      }
    } else if (key == "--language") {
      if (value.empty()) {
        std::fprintf(stderr, "qzrender: --language needs the name of a language file\n");
        return false;
      }
      args.language = std::string(value);
    } else if (key == "--rotate") {
      if (!ParseRotations(value, args.rotations)) {
        std::fprintf(stderr, "qzrender: --rotate needs ID:ANGLE[:PX:PY][,...], not \"%s\"\n",
                     std::string(value).c_str());
        return false;
      }
    } else if (key == "--press") {
      std::string list(value);
      size_t start = 0;
      while (start <= list.size()) {
        const size_t comma = std::min(list.find(',', start), list.size());
        long long id = 0;
        if (!ParseNumber(std::string_view(list).substr(start, comma - start), 10, INT_MIN, INT_MAX, id)) {
          std::fprintf(stderr, "qzrender: --press needs ID[,...], not \"%s\"\n", list.c_str());
          return false;
        }
        args.pressed.push_back(static_cast<int32_t>(id));
        start = comma + 1;
      }
    } else if (std::string error; addition != nullptr && addition->TakeOption(key, value, error)) {
      if (!error.empty()) {
        std::fprintf(stderr, "qzrender: %s\n", error.c_str());
        return false;
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "qzrender: unknown option %s\n", argv[i]);
      return false;
    } else {
      files.push_back(arg);
    }
  }
  if (files.size() != 2) {
    std::fprintf(stderr, "qzrender: give one input file and one output file\n");
    return false;
  }
  args.input = std::filesystem::path(std::string(files[0]));
  args.output = std::filesystem::path(std::string(files[1]));
  return true;
}

bool EndsWith(const std::string& text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    char c = text[text.size() - suffix.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

int Render(const RenderArguments& args, hmi::RenderToolAddition* addition) {
  std::error_code ec;
  const std::filesystem::path input = std::filesystem::absolute(args.input, ec);
  const uint32_t attributes = ec ? platform::kInvalidFileAttributes
                                 : platform::fileAttributes(platform::HostPath(input));
  if (attributes == platform::kInvalidFileAttributes || (attributes & platform::kFileAttributeDirectory) != 0) {
    std::fprintf(stderr, "qzrender: %s: no such file\n", args.input.string().c_str());
    return 1;
  }
  const std::string fileName = input.filename().string();
  if (!EndsWith(fileName, ".txt") && !EndsWith(fileName, ".bin")) {
    std::fprintf(stderr, "qzrender: %s: the name must end in .txt (text form) or .bin (binary form)\n",
                 args.input.string().c_str());
    return 1;
  }
  const std::filesystem::path output = std::filesystem::absolute(args.output, ec);

  // The input's folder stands for the panel's file system, so that the stream is opened as a panel file.
  platform::setPanelRoot(input.parent_path());
  hmi::SetGuiThread();
  // No operator is there to answer a message box: failures are printed instead.
  hmi::SetMessageBoxSuppression([]() -> int32_t { return 1; });
  hmi::CStringTable::Load();
  hmi::ClearObjectFactories();
  hmi::RegisterObjectFactory(&hmi::CreateNewerGraphicObject);
  if (addition != nullptr) addition->RegisterFactories();

  std::unique_ptr<platform::SimClock> clock;
  if (args.time) {
    clock = std::make_unique<platform::SimClock>();
    clock->setUtcOffsetMinutes(0);
    clock->setWallClock(*args.time);
    platform::setClock(clock.get());
  }

  // The input's folder is the project folder too: pictures of image objects are found there.
  hmi::ReadProjectFolder(u"\\");
  if (!args.language.empty()) {
    if (hmi::LoadLanguageFile(platform::fromUtf8(args.language)) != 1) {
      std::fprintf(stderr, "qzrender: --language=%s: %s\n", args.language.c_str(), hmi::GetLanguageLoadError().c_str());
      if (clock) platform::setClock(nullptr);
      return 1;
    }
  }

  const uint32_t encoding = args.utf16 || EndsWith(fileName, "-u16.bin") ? hmi::kEncodingUtf16 : hmi::kEncodingAnsi;
  int code = 0;
  {
    hmi::SceneObjects scene = hmi::ReadSceneObjects(u"\\" + platform::fromUtf8(fileName), encoding);
    for (const hmi::SceneRotation& rotation : args.rotations) {
      if (scene.error.empty() && !hmi::RotateSceneObject(*scene.root, rotation)) {
        scene.error = "--rotate: the stream holds no object with the object id " + std::to_string(rotation.objectId);
      }
    }
    for (int32_t id : args.pressed) {
      if (scene.error.empty() && !hmi::PressSceneButton(*scene.root, id))
        scene.error = "--press: the stream holds no button with the object id " + std::to_string(id);
    }
    if (!scene.error.empty()) {
      std::fprintf(stderr, "qzrender: %s\n", scene.error.c_str());
      code = 1;
    } else {
      hmi::SceneCanvas canvas = hmi::MakeSceneCanvas(args.scene);
      if (!canvas.dc) {
        std::fprintf(stderr, "qzrender: a picture of %d x %d pixels cannot be made\n", args.scene.width,
                     args.scene.height);
        code = 1;
      } else {
        hmi::DrawScene(*scene.root, canvas);
        std::string error = addition != nullptr ? addition->DrawOver(*scene.root, canvas) : std::string();
        if (!error.empty()) {
          std::fprintf(stderr, "qzrender: %s\n", error.c_str());
          code = 1;
        } else if (!platform::savePng(*canvas.bitmap, nullptr, output, &error)) {
          std::fprintf(stderr, "qzrender: %s: %s\n", args.output.string().c_str(), error.c_str());
          code = 1;
        } else {
          std::printf("%s: %d objects drawn into %d x %d pixels\n", args.output.string().c_str(), scene.objects,
                      args.scene.width, args.scene.height);
        }
      }
    }
  }
  if (addition != nullptr) addition->End();
  if (!args.language.empty()) hmi::LoadLanguageFile(u"");
  if (clock) platform::setClock(nullptr);
  hmi::ClearObjectFactories();
  return code;
}

}  // namespace

namespace hmi {

std::optional<platform::SystemTime> ParseToolTime(std::string_view text) {
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != ' ') ||
      text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  long long year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!ParseNumber(text.substr(0, 4), 10, 1601, 9999, year) || !ParseNumber(text.substr(5, 2), 10, 1, 12, month) ||
      !ParseNumber(text.substr(8, 2), 10, 1, 31, day) || !ParseNumber(text.substr(11, 2), 10, 0, 23, hour) ||
      !ParseNumber(text.substr(14, 2), 10, 0, 59, minute) || !ParseNumber(text.substr(17, 2), 10, 0, 59, second)) {
    return std::nullopt;
  }
  platform::SystemTime t;
  t.year = static_cast<uint16_t>(year);
  t.month = static_cast<uint16_t>(month);
  t.day = static_cast<uint16_t>(day);
  t.hour = static_cast<uint16_t>(hour);
  t.minute = static_cast<uint16_t>(minute);
  t.second = static_cast<uint16_t>(second);
  return t;
}

int RunRenderTool(int argc, char** argv, RenderToolAddition* addition) {
  const std::string usage = UsageText(addition);
  if (platform::asksForHelp(argc, argv)) return platform::ProgramUsage("qzrender", usage).help();
  RenderArguments args;
  if (argc < 2 || !ParseArguments(argc, argv, args, addition)) {
    std::fputs(usage.c_str(), stderr);
    return platform::kExitUsage;
  }
  return Render(args, addition);
}

}  // namespace hmi
