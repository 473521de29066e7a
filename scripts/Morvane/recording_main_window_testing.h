// The recording main window of Morvane's tests: a real window of this program's window layer whose
// procedure records every message that reaches it (sent or posted, wParam, lParam and the text it points at)
// and answers the print-idle question, the alarm counts, the extended tag reads, the project folder and the
// box question from its settings, and the fixture that loads the plug-in from its file as a host does.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hmi/base/hmi_messages.h"
#include "hmi/tags/tag_requests.h"
#include "platform/module/module.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/window/window.h"
#include "scripts/Morvane/contract/script_call_testing.h"
#include "scripts/Morvane/contract/script_library.h"

namespace morvane_functions_test {

using namespace scriptlib;
using Clock = std::chrono::steady_clock;

// ---- The fake main window.

struct Record {
  uint32_t message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  std::string text;  // what lParam points at ("" for 0)
  bool posted = false;
  Clock::time_point at;
  // A tag write or read record: its tag id, sub-field and type.
  int32_t tagId = -1;
  int32_t fieldCode = -1;
  int32_t tagType = -1;
};

// The messages whose lParam is a text (or 0).
inline bool CarriesText(uint32_t message) {
  switch (message) {
    case hmi::WMR_FINDLIBRARY:
    case hmi::WMR_RUNLIBFUNCTION:
    case hmi::WMR_LANGUAGE:
    case hmi::WMR_PANELOBJECT:
    case hmi::WMR_RECIPE:
    case hmi::WMR_SAVERECIPE:
    case hmi::WMR_LOGEVENT:
    case hmi::WMR_LOGSWITCH:
    case hmi::WMR_AUTOLOG:
    case hmi::WMR_OPENPANEL:
    case hmi::WMR_CLOSEPANEL:
    case hmi::WMR_MINIMIZEPANEL:
    case hmi::WMR_RESTOREPANEL:
    case hmi::WMR_HIDEPANEL:
    case hmi::WMR_SHOWPANEL:
    case hmi::WMR_PRINTPANEL:
    case hmi::WMR_ACKGROUP:
    case hmi::WMR_ALARMDISPLAYCMD:
    case hmi::WMR_TRENDCMD:
    case hmi::WMR_ALARMENABLE:
    case hmi::WMR_ALARMGROUPCOUNT:
    case hmi::WMR_CLOSEPANELDIALOGS:
    case hmi::WMR_LOGIN:
    case hmi::WMR_PANELTEXTCMD:
      return true;
    default:
      return false;
  }
}

struct FakeMain {
  std::mutex mutex;
  std::vector<Record> records;
  std::deque<intptr_t> printIdleAnswers;  // answers of 2083 in turn; 1 once they are used up
  intptr_t groupCount = 0;                // the answer of 2058
  bool dispatchingPosted = false;         // set while the pump dispatches a posted message
  // The tags that the extended read (2183) answers: type and text by id; unknown ids are not found.
  std::map<int32_t, std::pair<int32_t, std::u16string>> tags;
  const char16_t* projectFolder = nullptr;  // the answer of 2181
  intptr_t boxesSuppressed = 0;             // the answer of 2135
  // A test's own reading of the messages above: it may describe the record in `text` while lParam is
  // valid, and give the answer.
  std::function<std::optional<intptr_t>(Record&)> decode;
  // Answers a message of its own (called before the record is kept, outside the lock): the answer, or
  // nothing for the window's usual one. It may fill in the record's text.
  std::function<std::optional<intptr_t>(Record&)> respond;

  std::vector<Record> Take() {
    std::lock_guard lock(mutex);
    std::vector<Record> taken;
    taken.swap(records);
    return taken;
  }
  size_t Count() {
    std::lock_guard lock(mutex);
    return records.size();
  }
};

inline FakeMain* g_fake = nullptr;

inline platform::LResult FakeMainProc(platform::WindowId window, uint32_t message, platform::WParam wParam,
                               platform::LParam lParam) {
  if (g_fake == nullptr || message < platform::kMsgUser) return platform::defWindowProc(window, message, wParam, lParam);
  Record record;
  record.message = message;
  record.wParam = wParam;
  record.lParam = lParam;
  record.posted = g_fake->dispatchingPosted;
  record.at = Clock::now();
  if (CarriesText(message) && lParam != 0) {
    record.text = platform::toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(lParam)));
  }
  if (message == hmi::WMR_WRITETAGS && lParam != 0) {
    const auto* write = reinterpret_cast<const hmi::TagWriteRequest*>(lParam);
    record.tagId = write->id;
    record.fieldCode = write->fieldCode;
    record.tagType = write->type;
    if (write->type == hmi::kWriteTypeText && write->value.text != nullptr) {
      record.text = platform::toUtf8(std::u16string_view(write->value.text));
    }
  }
  if (message == hmi::WMR_READTAGSEX && lParam != 0) {
    auto* read = reinterpret_cast<hmi::TagReadRequestEx*>(lParam);
    record.tagId = read->id;
    record.fieldCode = read->fieldCode;
    std::lock_guard lock(g_fake->mutex);
    const auto tag = g_fake->tags.find(read->id);
    if (tag != g_fake->tags.end()) {
      read->found = 1;
      read->type = tag->second.first;
      read->textLength = static_cast<uint16_t>(tag->second.second.size());
      if (read->type == hmi::kRequestText && read->value.buffer != nullptr) {
        std::copy(tag->second.second.begin(), tag->second.second.end(), read->value.buffer);
        read->value.buffer[tag->second.second.size()] = 0;
      }
    }
  }
  if (message == hmi::WMR_GETPROJECTFOLDER && lParam != 0) {
    *reinterpret_cast<const char16_t**>(lParam) = g_fake->projectFolder;
  }
  std::optional<intptr_t> own;
  if (g_fake->respond) own = g_fake->respond(record);
  if (own) {
    std::lock_guard lock(g_fake->mutex);
    g_fake->records.push_back(record);
    return *own;
  }
  // The HMI frees the name block of an open request after handling it.
  if (message == hmi::WMR_OPENPANEL) std::free(reinterpret_cast<void*>(lParam));
  const std::optional<intptr_t> decoded = g_fake->decode ? g_fake->decode(record) : std::nullopt;
  std::lock_guard lock(g_fake->mutex);
  g_fake->records.push_back(record);
  if (decoded) return *decoded;
  if (message == hmi::WMR_PRINTIDLE) {
    if (g_fake->printIdleAnswers.empty()) return 1;
    const intptr_t answer = g_fake->printIdleAnswers.front();
    g_fake->printIdleAnswers.pop_front();
    return answer;
  }
  if (message == hmi::WMR_ALARMGROUPCOUNT) return g_fake->groupCount;
  if (message == hmi::WMR_BOXESSUPPRESSED) return g_fake->boxesSuppressed;
  return 0;
}

// Dispatches the waiting messages (sent ones from other threads are handled inside peekMessage).
inline void Pump(FakeMain& fake) {
  platform::Message message;
  while (platform::peekMessage(&message)) {
    fake.dispatchingPosted = true;
    platform::dispatchMessage(message);
    fake.dispatchingPosted = false;
  }
}

using scriptlib::testing::CallExport;
inline ScriptArg Name(const char16_t* text) { return scriptlib::testing::NameArg(text); }
inline ScriptArg Text(const char16_t* text) { return scriptlib::testing::TextArg(text); }
inline ScriptArg Number(double value) { return scriptlib::testing::NumberArg(value); }
inline ScriptArg Tag(int32_t id) { return scriptlib::testing::TagArg(id); }

class MorvaneFunctionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    module_ = scriptlib::testing::LoadLibraryForHost("Morvane.xjs", qztest::binDir(), &error);
    ASSERT_TRUE(module_) << error;
    static const bool registered = [] {
      platform::WindowClass c;
      c.name = u"MorvaneFakeMain";
      c.proc = &FakeMainProc;
      return platform::registerClass(c);
    }();
    ASSERT_TRUE(registered);
    g_fake = &fake_;
    platform::CreateParams p;
    p.className = u"MorvaneFakeMain";
    p.style = platform::kStylePopup;
    p.width = 100;
    p.height = 100;
    window_ = platform::createWindow(p);
    ASSERT_TRUE(platform::isWindow(window_));
    host_ = static_cast<ScriptHostWindow>(window_);
  }
  void TearDown() override {
    // A print that still waits is let go and handled before the window goes.
    {
      std::lock_guard lock(fake_.mutex);
      fake_.printIdleAnswers.clear();
    }
    Pump(fake_);
    if (platform::isWindow(window_)) platform::destroyWindow(window_);
    module_ = platform::Module();
    g_fake = nullptr;
  }

  ScriptFunction Function(const char* exportName) {
    auto f = reinterpret_cast<ScriptFunction>(module_.symbol(exportName));
    EXPECT_NE(f, nullptr) << exportName;
    return f;
  }
  // Calls the export as the host does (result 0.0 first); the answer.
  int32_t Call(const char* exportName, std::vector<ScriptArg> args, double* result) {
    const int32_t answer = CallExport(module_, exportName, host_, std::move(args), result);
    EXPECT_NE(answer, -1) << exportName;
    return answer;
  }
  // The messages that reached the window, once the posted ones are handled.
  std::vector<Record> Received() {
    Pump(fake_);
    return fake_.Take();
  }

  platform::Module module_;
  FakeMain fake_;
  platform::WindowId window_ = platform::kNoWindow;
  ScriptHostWindow host_ = 0;
};

inline std::string Describe(const std::vector<Record>& records) {
  std::string out;
  for (const Record& r : records) {
    out += (r.posted ? "post " : "send ") + std::to_string(r.message) + " w=" + std::to_string(r.wParam) +
           " l=\"" + r.text + "\"" + (r.lParam == 0 ? " (0)" : "") + "\n";
  }
  return out;
}

}  // namespace morvane_functions_test
