// Morvane's panel, alarm, trend and security functions, loaded from the plug-in's file as a host loads it
// and called with a fake main window: a real window of this program's window layer whose procedure records every
// message that reaches it (sent or posted, wParam, lParam and the text it points at) and answers the
// print-idle question and the alarm counts from a script.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "hmi/app/email_request.h"
#include "hmi/app/main_frame_writes.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/services/panel_services.h"
#include "hmi/datalog/historian_export.h"
#include "hmi/tags/tag_requests.h"
#include "platform/controls/control_constants.h"
#include "platform/controls/dialog.h"
#include "platform/controls/responder.h"
#include "platform/fs/file.h"
#include "platform/kernel/kernel.h"
#include "platform/module/module.h"
#include "platform/panelinfo/panel_info.h"
#include "platform/registry/registry.h"
#include "platform/serial/serial.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/time/calendar.h"
#include "platform/time/sim_clock.h"
#include "platform/window/window.h"
#include "scripts/Morvane/contract/script_call_testing.h"
#include "scripts/Morvane/contract/script_host_calls.h"
#include "scripts/Morvane/contract/script_library.h"
#include "scripts/Morvane/file_helpers.h"
#include "scripts/Morvane/host_window.h"
#include "scripts/Morvane/recording_main_window_testing.h"
#include "scripts/Morvane/script_functions.h"
#include "scripts/Morvane/startup.h"

namespace morvane_functions_test {

// ---- The cases the functions are known by.

TEST_F(MorvaneFunctionsTest, PanelOpenPlacesThePanelInUnitsOfTenCappedAt127) {
  // The expected word packs x into bits 8 to 14 and y into bits 0 to 6, both in tens with the
  // fraction dropped and held within 0 to 127. Bit 0x8000 is set in every row, so a panel placed
  // at 0, 0 (0x8000) differs from an open without a position, which posts wParam 0.
  struct Case {
    double x, y;
    uintptr_t wParam;
  };
  // Traced: 1275 gives 127 (0x7F), which with the marker bit makes the high byte 0xFF, and -4 is
  // held at 0. 59.9 gives 5 and 10 gives 1, so 0x8501. 9.99 is less than one unit and gives 0. The
  // values of 1e300 fit no integer type, so the limits have to be applied before the conversion.
  for (const Case& c : {Case{1275, -4, 0xFF00}, Case{59.9, 10, 0x8501}, Case{0, 0, 0x8000}, Case{9.99, 1270, 0x807F},
                        Case{-1e300, 1e300, 0x807F}}) {
    SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
    double result = 0;
    const char16_t name[] = u"Main";
    ASSERT_EQ(Call("WindowOpen", {Name(name), Number(c.x), Number(c.y)}, &result), 1);
    EXPECT_EQ(result, 1.0);
    std::vector<Record> got = Received();
    // The size is asserted, not just expected, because the lines below index the vector; a missing
    // message must end the test here instead of reading past its end.
    ASSERT_EQ(got.size(), 1u) << Describe(got);
    EXPECT_EQ(got[0].message, hmi::WMR_OPENPANEL);
    EXPECT_TRUE(got[0].posted);
    EXPECT_EQ(got[0].wParam, c.wParam);
    EXPECT_EQ(got[0].text, "Main");
    // A copy of its own on the heap, freed by the window (the argument's text is not handed over).
    EXPECT_NE(got[0].lParam, reinterpret_cast<intptr_t>(name));
  }
}

// Both messages are posted and carry the caller's pointer itself, so the text has to stay alive
// until the window's loop has handled the second one. The string literal used here lives as long
// as the program.
TEST_F(MorvaneFunctionsTest, PanelCloseClosesThePopUpsThenThePanelWithTheArgumentsOwnText) {
  const char16_t* name = u"Settings";
  double result = 0;
  ASSERT_EQ(Call("WindowClose", {Name(name)}, &result), 1);
  EXPECT_EQ(result, 1.0);
  std::vector<Record> got = Received();
  // The order is part of the contract: the request for the pop-ups stands in front of the one for
  // the panel, and a posted queue is worked off in that order.
  ASSERT_EQ(got.size(), 2u) << Describe(got);
  EXPECT_EQ(got[0].message, hmi::WMR_CLOSEPANELDIALOGS);
  EXPECT_EQ(got[1].message, hmi::WMR_CLOSEPANEL);
  for (const Record& r : got) {
    EXPECT_TRUE(r.posted);
    EXPECT_EQ(r.wParam, 0u);
    EXPECT_EQ(r.lParam, reinterpret_cast<intptr_t>(name));
  }
}

// A print is two steps: the idle question is sent, since its answer decides what happens next, and
// only a free HMI gets the request itself. Both print functions go through the same gate, so one
// loop covers them.
TEST_F(MorvaneFunctionsTest, PrintsFailWithNothingElseSentWhileTheHmiPrints) {
  for (const char* print : {"WindowPrint", "AlarmPrint"}) {
    SCOPED_TRACE(print);
    // One scripted answer, 0 for busy. The first call uses it up; the second call of the same turn
    // finds the script empty and is answered as free, which is why its print goes out.
    fake_.printIdleAnswers = {0};
    double result = 0;
    // The return value and the result are separate: 0 returned means that the call failed, while
    // the result is the number that the script would see. A busy HMI gives 0 for both.
    EXPECT_EQ(Call(print, {Name(u"Main")}, &result), 0);
    EXPECT_EQ(result, 0.0);
    std::vector<Record> got = Received();
    ASSERT_EQ(got.size(), 1u) << Describe(got);
    EXPECT_EQ(got[0].message, hmi::WMR_PRINTIDLE);
    EXPECT_FALSE(got[0].posted);
    EXPECT_EQ(got[0].wParam, 0u);
    EXPECT_EQ(got[0].lParam, 0);

    // Free to print: the print request follows, sent.
    EXPECT_EQ(Call(print, {Name(u"Main")}, &result), 1);
    EXPECT_EQ(result, 1.0);
    got = Received();
    ASSERT_EQ(got.size(), 2u) << Describe(got);
    EXPECT_EQ(got[0].message, hmi::WMR_PRINTIDLE);
    EXPECT_FALSE(got[1].posted);
    EXPECT_EQ(got[1].text, "Main");
    // The two prints differ just in how they name the action: the panel has a message of its own,
    // the alarm display shares one message for its commands and tells them apart by the number in
    // wParam, here 101.
    if (std::string(print) == "WindowPrint") {
      EXPECT_EQ(got[1].message, hmi::WMR_PRINTPANEL);
      EXPECT_EQ(got[1].wParam, 0u);
    } else {
      EXPECT_EQ(got[1].message, hmi::WMR_ALARMDISPLAYCMD);
      EXPECT_EQ(got[1].wParam, 101u);
    }
  }
}

// Each row joins its arguments with commas into one text. Because that text is built inside the
// function, the message must be sent and not posted: the receiver has to be done with it before
// the function returns.
TEST_F(MorvaneFunctionsTest, TextsWithParametersAreSentWithTheirNumbersFormatted) {
  struct Case {
    const char* exportName;
    std::vector<ScriptArg> args;
    uint32_t message;
    uintptr_t wParam;
    const char* text;
  };
  // Priorities are cut towards zero and held within 32 bits: 3.9 gives 3, -2.7 gives -2 and 1e12
  // gives 2147483647. Trend numbers keep up to 15 significant digits, so a third becomes
  // 0.333333333333333, and large ones turn to exponent form, 1e+20. The surplus argument in one
  // TrendSetRange row and one TrendSetRate row leaves no trace in the text.
  const std::vector<Case> cases = {
      {"AlarmPriority", {Name(u"Main"), Number(3.9)}, hmi::WMR_ALARMDISPLAYCMD, 114, "Main,3"},
      {"AlarmPriority", {Name(u"Main"), Number(-2.7)}, hmi::WMR_ALARMDISPLAYCMD, 114, "Main,-2"},
      {"AlarmPriority", {Name(u"Main"), Number(1e12)}, hmi::WMR_ALARMDISPLAYCMD, 114, "Main,2147483647"},
      {"AlarmFilter", {Name(u"Main"), Text(u"Pump*")}, hmi::WMR_ALARMDISPLAYCMD, 113, "Main,Pump*"},
      {"TrendSetRange", {Name(u"T1"), Number(0), Number(150.5)}, hmi::WMR_TRENDCMD, 108, "T1,0,150.5"},
      {"TrendSetRange", {Name(u"T1"), Number(-0.1), Number(1e20)}, hmi::WMR_TRENDCMD, 108, "T1,-0.1,1e+20"},
      {"TrendSetRange", {Name(u"T1"), Number(1.0 / 3), Number(2), Number(9)}, hmi::WMR_TRENDCMD, 108,
       "T1,0.333333333333333,2"},
      {"TrendSetRate", {Name(u"T2"), Number(0.5)}, hmi::WMR_TRENDCMD, 107, "T2,0.5"},
      {"TrendSetRate", {Name(u"T2"), Number(30), Number(1)}, hmi::WMR_TRENDCMD, 107, "T2,30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.exportName) + " " + c.text);
    double result = 0;
    ASSERT_EQ(Call(c.exportName, c.args, &result), 1);
    EXPECT_EQ(result, 1.0);
    std::vector<Record> got = Received();
    ASSERT_EQ(got.size(), 1u) << Describe(got);
    EXPECT_FALSE(got[0].posted);  // the text lives on the function's stack
    EXPECT_EQ(got[0].message, c.message);
    EXPECT_EQ(got[0].wParam, c.wParam);
    EXPECT_EQ(got[0].text, c.text);
  }
}

// The enable call packs two numbers into one word, and the two count calls hand the HMI's answer
// back as the script's result without changing it.
TEST_F(MorvaneFunctionsTest, AlarmGroupsTakeTheWordTheNameAndPassTheCountsThrough) {
  double result = 0;
  ASSERT_EQ(Call("AlarmGroupEnable", {Name(u"Boilers"), Number(2), Number(1)}, &result), 1);
  EXPECT_EQ(result, 1.0);
  std::vector<Record> got = Received();
  ASSERT_EQ(got.size(), 1u) << Describe(got);
  EXPECT_EQ(got[0].message, hmi::WMR_ALARMENABLE);
  EXPECT_FALSE(got[0].posted);
  // 258 is 1 * 256 + 2: the second argument, 2, fills the low byte and the third, 1, the high
  // byte. Swapped they would give 513, so unequal arguments are needed to see the order.
  EXPECT_EQ(got[0].wParam, 258u);
  EXPECT_EQ(got[0].text, "Boilers");

  // 0 must come through as a plain count and not as a failure, so the return value is asserted to
  // be 1 for it as well.
  for (intptr_t count : {intptr_t{0}, intptr_t{7}, intptr_t{123456}}) {
    fake_.groupCount = count;
    ASSERT_EQ(Call("AlarmGroupCount", {Name(u"Boilers")}, &result), 1);
    EXPECT_EQ(result, static_cast<double>(count));
    ASSERT_EQ(Call("AlarmGroupCountAll", {Name(u"Boilers")}, &result), 1);
    EXPECT_EQ(result, static_cast<double>(count));
    // Both count calls are made before the records are fetched, so one list holds their two
    // messages in call order; wParam 0 or 1 is the difference between them, as the fake gives both
    // the same count.
    got = Received();
    ASSERT_EQ(got.size(), 2u) << Describe(got);
    EXPECT_EQ(got[0].message, hmi::WMR_ALARMGROUPCOUNT);
    EXPECT_EQ(got[0].wParam, 0u);
    EXPECT_EQ(got[1].wParam, 1u);
    EXPECT_FALSE(got[1].posted);
    EXPECT_EQ(got[1].text, "Boilers");
  }
}

// Every other row of the three tables: what is posted or sent, with which words and text, and the answer.
TEST_F(MorvaneFunctionsTest, EveryOtherRowPostsOrSendsItsMessage) {
  // One expected message. A null text stands for an lParam of 0, which differs from an empty text:
  // that would still need a pointer.
  struct Expected {
    bool posted;
    uint32_t message;
    uintptr_t wParam;
    const char* text;  // null: lParam 0
  };
  // The answer is the function's return value and the result what the script reads. They are kept
  // apart because a call that fits no form can still return 1, with 0.0 as its result and no
  // message.
  struct Case {
    const char* exportName;
    std::vector<ScriptArg> args;
    int32_t answer;
    double result;
    std::vector<Expected> messages;
  };
  // One pointer serves the rows that pass a name, so the loop can compare a posted lParam with
  // this very address and so prove that no copy was made.
  const char16_t* n = u"Obj";
  // Rows to watch: WindowOpen with two or four arguments returns 1 but gives 0.0 and posts
  // nothing; WindowPrint without a name asks the idle question and stops there; TrendClear posts
  // its command and yet gives 0.0; AlarmGrpAck cuts 1.9 down to 1. In the rows at the end the
  // return value itself is 0.
  const std::vector<Case> cases = {
      // Panels.
      {"WindowOpen", {}, 1, 1.0, {{true, hmi::WMR_PANELLIST, 0, nullptr}}},
      {"WindowOpen", {Name(n)}, 1, 1.0, {{true, hmi::WMR_OPENPANEL, 0, "Obj"}}},
      {"WindowOpen", {Name(n), Number(10)}, 1, 0.0, {}},
      {"WindowOpen", {Name(n), Number(10), Number(10), Number(10)}, 1, 0.0, {}},
      {"WindowClose", {}, 1, 1.0, {{true, hmi::WMR_CLOSEALLPANELS, 0, nullptr}}},
      {"WindowIconize", {}, 1, 1.0, {{true, hmi::WMR_MINIMIZEPANEL, 0, nullptr}}},
      {"WindowIconize", {Name(n)}, 1, 1.0, {{true, hmi::WMR_MINIMIZEPANEL, 0, "Obj"}}},
      {"WindowRestore", {}, 1, 1.0, {{true, hmi::WMR_RESTOREALLPANELS, 0, nullptr}}},
      {"WindowRestore", {Name(n)}, 1, 1.0, {{true, hmi::WMR_RESTOREPANEL, 0, "Obj"}}},
      {"WindowHide", {}, 1, 1.0, {{true, hmi::WMR_HIDEPANEL, 0, nullptr}}},
      {"WindowHide", {Name(n)}, 1, 1.0, {{true, hmi::WMR_HIDEPANEL, 0, "Obj"}}},
      {"WindowShow", {}, 1, 1.0, {{true, hmi::WMR_SHOWPANEL, 0, nullptr}}},
      {"WindowShow", {Name(n)}, 1, 1.0, {{true, hmi::WMR_SHOWPANEL, 0, "Obj"}}},
      {"WindowPrint", {}, 1, 1.0, {{false, hmi::WMR_PRINTIDLE, 0, nullptr}}},
      {"WindowIndex", {}, 1, 1.0, {{true, hmi::WMR_PANELLIST, 0, nullptr}}},
      // Alarm displays.
      {"AlarmFirst", {Name(n)}, 1, 1.0, {{true, hmi::WMR_ALARMDISPLAYCMD, 102, "Obj"}}},
      {"AlarmLast", {Name(n)}, 1, 1.0, {{true, hmi::WMR_ALARMDISPLAYCMD, 103, "Obj"}}},
      {"AlarmPrev", {Name(n)}, 1, 1.0, {{true, hmi::WMR_ALARMDISPLAYCMD, 104, "Obj"}}},
      {"AlarmNext", {Name(n)}, 1, 1.0, {{true, hmi::WMR_ALARMDISPLAYCMD, 105, "Obj"}}},
      {"AlarmPgUp", {Name(n)}, 1, 1.0, {{true, hmi::WMR_ALARMDISPLAYCMD, 106, "Obj"}}},
      {"AlarmPgDn", {Name(n)}, 1, 1.0, {{true, hmi::WMR_ALARMDISPLAYCMD, 107, "Obj"}}},
      {"AlarmFilter", {Name(n)}, 1, 1.0, {{true, hmi::WMR_ALARMDISPLAYCMD, 108, "Obj"}}},
      {"AlarmPriority", {Name(n)}, 1, 1.0, {{true, hmi::WMR_ALARMDISPLAYCMD, 109, "Obj"}}},
      {"AlarmClearAll", {Name(n)}, 1, 1.0, {{true, hmi::WMR_ALARMDISPLAYCMD, 110, "Obj"}}},
      {"AlarmClear", {Name(n)}, 1, 1.0, {{true, hmi::WMR_ALARMDISPLAYCMD, 111, "Obj"}}},
      {"AlarmAck", {Name(n)}, 1, 1.0, {{true, hmi::WMR_ALARMDISPLAYCMD, 112, "Obj"}}},
      // Tags and groups.
      {"AlarmTagAck", {Tag(42)}, 1, 1.0, {{true, hmi::WMR_ACKTAG, 42, nullptr}}},
      {"AlarmGrpAck", {Name(n)}, 1, 1.0, {{true, hmi::WMR_ACKGROUP, 0, "Obj"}}},
      {"AlarmGrpAck", {Name(n), Number(1.9)}, 1, 1.0, {{true, hmi::WMR_ACKGROUP, 1, "Obj"}}},
      // Trends.
      {"TrendSetRange", {Name(n)}, 1, 1.0, {{true, hmi::WMR_TRENDCMD, 102, "Obj"}}},
      {"TrendSetRate", {Name(n)}, 1, 1.0, {{true, hmi::WMR_TRENDCMD, 103, "Obj"}}},
      {"TrendClear", {Name(n)}, 1, 0.0, {{true, hmi::WMR_TRENDCMD, 104, "Obj"}}},
      {"TrendEdit", {Name(n)}, 1, 1.0, {{true, hmi::WMR_TRENDCMD, 105, "Obj"}}},
      {"TrendTrigger", {Name(n)}, 1, 1.0, {{true, hmi::WMR_TRENDCMD, 109, "Obj"}}},
      {"TrendPauseDisplay", {Name(n)}, 1, 1.0, {{true, hmi::WMR_TRENDCMD, 110, "Obj"}}},
      {"TrendContinueDisplay", {Name(n)}, 1, 1.0, {{true, hmi::WMR_TRENDCMD, 111, "Obj"}}},
      // A minimum without a maximum fits no form of the call: refused, nothing sent.
      {"TrendSetRange", {Name(n), Number(5)}, 0, 0.0, {}},
      // Calls that name nothing where a name is needed are refused.
      {"AlarmFirst", {}, 0, 0.0, {}},
      {"TrendEdit", {Number(3)}, 0, 0.0, {}},
      {"WindowHide", {Number(3)}, 0, 0.0, {}},
      {"AlarmGroupEnable", {Name(n), Number(1)}, 0, 0.0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.exportName) + " with " + std::to_string(c.args.size()) + " arguments");
    // No row expects -1, so a result that nobody set would show up as a difference.
    double result = -1;
    EXPECT_EQ(Call(c.exportName, c.args, &result), c.answer);
    EXPECT_EQ(result, c.result);
    std::vector<Record> got = Received();
    // The counts must agree before the loop below, which uses one index for both lists.
    ASSERT_EQ(got.size(), c.messages.size()) << Describe(got);
    for (size_t i = 0; i < got.size(); ++i) {
      const Expected& e = c.messages[i];
      EXPECT_EQ(got[i].posted, e.posted) << Describe(got);
      EXPECT_EQ(got[i].message, e.message) << Describe(got);
      EXPECT_EQ(got[i].wParam, e.wParam) << Describe(got);
      if (e.text == nullptr) {
        EXPECT_EQ(got[i].lParam, 0) << Describe(got);
      } else {
        EXPECT_EQ(got[i].text, e.text);
        // Posted names are the argument's own text, which outlives the call.
        if (e.posted && e.message != hmi::WMR_OPENPANEL) {
          EXPECT_EQ(got[i].lParam, reinterpret_cast<intptr_t>(n));
        }
      }
    }
  }
}

// Logon with a user and a password sends "user,password" (the HMI checks it at once); any other form posts
// the empty text, and the HMI opens its log-on dialog from its own loop. Logoff sends the log-out. Both
// leave 0.0 as the result; a text that would not fit the 512 characters is refused, nothing sent.
TEST_F(MorvaneFunctionsTest, LogonSendsTheUserAndPasswordOrPostsForTheDialogAndLogoffSendsTheLogOut) {
  // The two message forms are told apart by `posted`: false means that the HMI has dealt with the
  // log-on by the time the call returns, true that the request waits for the HMI's own loop.
  struct Case {
    std::vector<ScriptArg> args;
    bool posted;
    const char* text;
  };
  // What counts is the kind of the second argument and not its content. An empty text is still a
  // password and gives "Operator,", whereas the number 3 is none and leads to the posted, empty
  // form.
  const std::vector<Case> cases = {
      {{}, true, ""},
      {{Text(u"Operator")}, true, ""},
      {{Text(u"Operator"), Number(3)}, true, ""},
      {{Text(u"Operator"), Text(u"Demo_op_1")}, false, "Operator,Demo_op_1"},
      {{Text(u"Operator"), Text(u"")}, false, "Operator,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " from " + std::to_string(c.args.size()) + " arguments");
    double result = -1;
    ASSERT_EQ(Call("Logon", c.args, &result), 1);
    EXPECT_EQ(result, 0.0);
    const std::vector<Record> got = Received();
    ASSERT_EQ(got.size(), 1u) << Describe(got);
    EXPECT_EQ(got[0].message, hmi::WMR_LOGIN);
    EXPECT_EQ(got[0].posted, c.posted) << Describe(got);
    EXPECT_EQ(got[0].wParam, 0u);
    EXPECT_NE(got[0].lParam, 0) << "the empty text, not none";
    EXPECT_EQ(got[0].text, c.text);
  }
  double result = -1;
  // Logoff takes no argument into account: the text given here changes neither the message nor its
  // lParam of 0.
  ASSERT_EQ(Call("Logoff", {Text(u"ignored")}, &result), 1);
  EXPECT_EQ(result, 0.0);
  std::vector<Record> got = Received();
  ASSERT_EQ(got.size(), 1u) << Describe(got);
  EXPECT_EQ(got[0].message, hmi::WMR_LOGOUT);
  EXPECT_FALSE(got[0].posted);
  EXPECT_EQ(got[0].lParam, 0);

  const std::u16string user(300, u'u');
  const std::u16string fits(210, u'p');  // 300 + 1 + 210 = 511 characters and the terminator
  // 300 + 1 + 211 makes 512 characters, which leaves no place for the terminator. The text is
  // refused whole; a shortened password would be a different one.
  const std::u16string over(211, u'p');
  ASSERT_EQ(Call("Logon", {Text(user.c_str()), Text(fits.c_str())}, &result), 1);
  got = Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text.size(), 511u);
  EXPECT_EQ(Call("Logon", {Text(user.c_str()), Text(over.c_str())}, &result), 0);
  EXPECT_EQ(Received().size(), 0u);

  // With the window gone both ways of delivery fail. The three calls cover the posted log-on, the
  // sent log-on and the sent log-off, and each must report 0 and not pretend success.
  platform::destroyWindow(window_);
  EXPECT_EQ(Call("Logon", {}, &result), 0);
  EXPECT_EQ(Call("Logon", {Text(u"Operator"), Text(u"Demo_op_1")}, &result), 0);
  EXPECT_EQ(Call("Logoff", {}, &result), 0);
}

// A disabled window is no error for the script: the function still returns 1, and only the result,
// 0.0 against 1.0, tells whether the request was posted.
TEST_F(MorvaneFunctionsTest, PanelIndexPostsOnlyWhileTheWindowTakesInput) {
  platform::enableWindow(window_, false);
  double result = -1;
  ASSERT_EQ(Call("WindowIndex", {}, &result), 1);
  EXPECT_EQ(result, 0.0);
  EXPECT_EQ(Received().size(), 0u);
  // Enabled again, the same call posts. This second half shows that the silence above came from
  // the disabled state and not from the call's form.
  platform::enableWindow(window_, true);
  ASSERT_EQ(Call("WindowIndex", {}, &result), 1);
  EXPECT_EQ(result, 1.0);
  EXPECT_EQ(Received().size(), 1u);
}

// The two-argument texts of the alarm displays have 200 characters with the terminator, those of the
// trends 260: a text that would not fit is refused whole, nothing is sent.
TEST_F(MorvaneFunctionsTest, TextsThatWouldNotFitTheirBufferAreRefused) {
  // The name is 100 characters so that the comma and the second text decide the outcome: 98 more
  // give 199 and fit, 99 more give 200 and do not.
  const std::u16string display(100, u'D');
  const std::u16string fits(98, u'f');   // 100 + 1 + 98 = 199 characters
  const std::u16string over(99, u'f');   // 200: no room for the terminator
  double result = 0;
  ASSERT_EQ(Call("AlarmFilter", {Name(display.c_str()), Text(fits.c_str())}, &result), 1);
  std::vector<Record> got = Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text.size(), 199u);
  EXPECT_EQ(Call("AlarmFilter", {Name(display.c_str()), Text(over.c_str())}, &result), 0);
  EXPECT_EQ(result, 0.0);
  EXPECT_EQ(Received().size(), 0u);
  // A formatted number counts against the same limit: 198 characters and ",1" make 200, so even a
  // single digit is one too many.
  const std::u16string longDisplay(198, u'D');  // 198 + ",1" = 200
  EXPECT_EQ(Call("AlarmPriority", {Name(longDisplay.c_str()), Number(1)}, &result), 0);
  EXPECT_EQ(Received().size(), 0u);

  // The trend texts are tested at both sides of their own, larger limit. ",0.5" has four
  // characters and brings the text to 259; ",0.25" and ",10,2" have five and bring it to 260,
  // which has no room for the terminator.
  const std::u16string trend(255, u'T');  // 255 + ",0.5" = 259 characters: fits
  ASSERT_EQ(Call("TrendSetRate", {Name(trend.c_str()), Number(0.5)}, &result), 1);
  got = Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text.size(), 259u);
  EXPECT_EQ(Call("TrendSetRate", {Name(trend.c_str()), Number(0.25)}, &result), 0);  // 260
  EXPECT_EQ(Call("TrendSetRange", {Name(trend.c_str()), Number(10), Number(2)}, &result), 0);  // 260
  EXPECT_EQ(Received().size(), 0u);
}

// A message that cannot be posted (the window has gone) fails the call; the open request's name block,
// which nobody else would free then, is freed by the function.
TEST_F(MorvaneFunctionsTest, AWindowThatHasGoneFailsTheCall) {
  // Destroying the window before the calls makes the post itself fail, so the failure comes from
  // the delivery and not from the arguments, which are valid in all four calls.
  platform::destroyWindow(window_);
  double result = 0;
  EXPECT_EQ(Call("WindowOpen", {Name(u"Main")}, &result), 0);
  EXPECT_EQ(Call("WindowClose", {Name(u"Main")}, &result), 0);
  EXPECT_EQ(Call("AlarmFirst", {Name(u"Main")}, &result), 0);
  EXPECT_EQ(Call("TrendEdit", {Name(u"Main")}, &result), 0);
  EXPECT_EQ(result, 0.0);
}

// ---- The trend print.

TEST_F(MorvaneFunctionsTest, TrendPrintAsksAboutEveryTenthOfASecondThenPrintsItsOwnCopyOfTheName) {
  // The call returns at once and the questions come afterwards, one for each answer listed here:
  // three times busy, then free. The fifth message is then the print.
  fake_.printIdleAnswers = {0, 0, 0, 1};
  std::u16string name = u"Trend1";
  double result = -5;
  ScriptFunction print = Function("TrendPrint");
  // The argument points straight into `name`, so changing that string later changes what this
  // pointer shows.
  ScriptArg arg = Name(name.c_str());
  ASSERT_EQ(print(host_, 1, &arg, &result), 1);
  EXPECT_EQ(result, -5);  // not written
  // Six characters over six, written into the same storage. A print that had kept the caller's
  // pointer would now send XXXXXX instead of Trend1.
  name.assign(u"XXXXXX");  // the caller's text changes after the call
  ASSERT_TRUE(qztest::waitUntil(
      [&] {
        // The questions are sent by the print while this thread waits, and the fake window belongs
        // to this thread. Without pumping here nobody would answer them, and the count would never
        // reach 5.
        Pump(fake_);
        return fake_.Count() >= 5;
      },
      std::chrono::seconds(10)));
  std::vector<Record> got = fake_.Take();
  ASSERT_EQ(got.size(), 5u) << Describe(got);
  // The first four records are the questions. They are sent, since the print needs the answer of
  // each one before it can decide to wait or to go on.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(got[i].message, hmi::WMR_PRINTIDLE);
    EXPECT_FALSE(got[i].posted);
  }
  // The gaps are measured between neighbouring questions. 90 ms allows a little slack below a
  // tenth of a second; the upper limit of 2 s is wide so that a busy machine does not fail the
  // test.
  for (int i = 1; i < 4; ++i) {
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(got[i].at - got[i - 1].at);
    EXPECT_GE(gap.count(), 90) << "question " << i;
    EXPECT_LT(gap.count(), 2000) << "question " << i;
  }
  EXPECT_EQ(got[4].message, hmi::WMR_TRENDCMD);
  EXPECT_FALSE(got[4].posted);
  EXPECT_EQ(got[4].wParam, 101u);
  EXPECT_EQ(got[4].text, "Trend1");
}

TEST_F(MorvaneFunctionsTest, ASecondTrendPrintFailsWhileOneWaitsAndStartsAnewOnceItFinished) {
  {
    std::lock_guard lock(fake_.mutex);
    // At about ten questions a second, 1000 busy answers last some 100 s, longer than the waits of
    // this test together, so the first print cannot finish until the answers are cleared.
    fake_.printIdleAnswers.assign(1000, 0);  // the HMI prints for a long time
  }
  double result = 0;
  ASSERT_EQ(Call("TrendPrint", {Name(u"A")}, &result), 1);
  // Two questions prove that the first print is running and waiting. Only then does the refusal of
  // the second call below mean something.
  ASSERT_TRUE(qztest::waitUntil(
      [&] {
        Pump(fake_);
        return fake_.Count() >= 2;
      },
      std::chrono::seconds(10)));
  // The refused call must leave nothing behind: its name may not turn up among the prints at the
  // end, neither at once nor after the first print is done.
  EXPECT_EQ(Call("TrendPrint", {Name(u"B")}, &result), 0);
  // The HMI becomes free: the first print goes out, then the worker is finished.
  {
    std::lock_guard lock(fake_.mutex);
    // An empty script of answers means free, so the next question lets the first print go.
    fake_.printIdleAnswers.clear();
  }
  ASSERT_TRUE(qztest::waitUntil(
      [&] {
        // Pumping comes before the lock: the window procedure that it runs adds to the records
        // that this mutex guards.
        Pump(fake_);
        std::lock_guard lock(fake_.mutex);
        return !fake_.records.empty() && fake_.records.back().message == hmi::WMR_TRENDCMD;
      },
      std::chrono::seconds(10)));
  // Finished: the next call starts a new print (at most a moment after the last message).
  int32_t answer = 0;
  ASSERT_TRUE(qztest::waitUntil(
      [&] {
        Pump(fake_);
        // The call is repeated until it is accepted and then no more, because waitUntil stops at
        // the first true. The print of C therefore starts exactly once, however many tries were
        // refused before.
        answer = Call("TrendPrint", {Name(u"C")}, &result);
        return answer == 1;
      },
      std::chrono::seconds(5)));
  ASSERT_TRUE(qztest::waitUntil(
      [&] {
        Pump(fake_);
        std::lock_guard lock(fake_.mutex);
        // The list cannot be empty here: the records of the first print have not been taken yet,
        // so back() is valid even before C has gone out.
        return fake_.records.back().message == hmi::WMR_TRENDCMD && fake_.records.back().text == "C";
      },
      std::chrono::seconds(10)));
  std::vector<Record> got = fake_.Take();
  std::vector<std::string> printed;
  for (const Record& r : got) {
    if (r.message == hmi::WMR_TRENDCMD) printed.push_back(r.text);
  }
  // The order and the number are both checked: A once, C once and no B.
  EXPECT_EQ(printed, (std::vector<std::string>{"A", "C"}));
}

// Unloading the library while a trend print still waits for the HMI stops the wait and ends the worker
// before the code goes. The fake main window runs on a thread of its own, answering "busy" for ever.
QZ_CHILD_ROLE(unload_while_printing) {
  // This body runs in a process of its own, and its exit code names the step that failed: 10 for
  // the load, 12 for the window, 13 for a refused print, 14 for missing questions and 15 for
  // questions that still came after the unload.
  std::string error;
  platform::Module module = scriptlib::testing::LoadLibraryForHost("Morvane.xjs", qztest::binDir(), &error);
  if (!module) return 10;
  FakeMain fake;
  // Enough busy answers never to run out while the role runs, so the print has no way to finish by
  // itself and the unload has to end it.
  fake.printIdleAnswers.assign(1000000, 0);
  g_fake = &fake;
  // The window's number is handed from the thread that creates it to this one; 0 stands for not
  // created yet, which is what the wait below looks for.
  std::atomic<uint32_t> window{0};
  std::atomic<bool> stop{false};
  // The window lives on its own thread because this one is about to block in the unload. If the
  // questions had to be answered here, the waiting print and the unload would each wait for the
  // other.
  std::thread gui([&] {
    platform::WindowClass c;
    c.name = u"MorvaneFakeMain";
    c.proc = &FakeMainProc;
    platform::registerClass(c);
    platform::CreateParams p;
    p.className = u"MorvaneFakeMain";
    p.style = platform::kStylePopup;
    window = static_cast<uint32_t>(platform::createWindow(p));
    while (!stop) {
      Pump(fake);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The window is destroyed by the thread that created it, after its loop has ended.
    platform::destroyWindow(static_cast<platform::WindowId>(window.load()));
  });
  if (!qztest::waitUntil([&] { return window != 0; }, std::chrono::seconds(5))) return 12;
  auto print = module.find<ScriptFunction>("TrendPrint");
  ScriptArg arg = Name(u"T");
  double result = 0;
  if (print(window.load(), 1, &arg, &result) != 1) return 13;
  // Three questions show that the print is in its waiting loop, so the unload below hits it in the
  // middle of a wait and not before its start.
  if (!qztest::waitUntil([&] { return fake.Count() >= 3; }, std::chrono::seconds(5))) return 14;
  module = platform::Module();  // unloads: the waiting worker must be gone before the code is
  // The count is taken after the unload and compared 300 ms later, a time in which a print that
  // was still alive would have asked about three more times.
  const size_t questions = fake.Count();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const bool quiet = fake.Count() == questions;
  // The loop runs on until the quiet time has been measured; stopping it earlier could hide a
  // question that nobody was there to record.
  stop = true;
  gui.join();
  // `fake` is local to this role, so the global pointer to it is taken back before it goes out of
  // scope, and after the thread that uses it has been joined.
  g_fake = nullptr;
  return quiet ? 0 : 15;
}

// Running the unload in a child keeps a crash in it away from the other tests: the parent just
// sees an exit code other than 0.
TEST(MorvaneTrendPrint, UnloadingTheLibraryEndsAWaitingPrint) {
  qztest::Child child = qztest::spawnRole("unload_while_printing");
  EXPECT_EQ(child.wait(std::chrono::seconds(30)), 0);
}

// Without the host's window calls the library reaches nothing: every call fails.
TEST(MorvaneHostCalls, ALibraryHandedNoCallsFailsItsCalls) {
  std::string error;
  // Loaded directly and not through the host's loader used elsewhere here, so that handing over
  // the calls is left to this test, which hands over none.
  platform::Module module = platform::Module::load("Morvane.xjs", qztest::binDir(), &error);
  ASSERT_TRUE(module) << error;
  auto set = module.find<XJSetHostCallsFn>(kSetHostCallsName);
  ASSERT_NE(set, nullptr);
  set(nullptr);
  for (const char* name : {"WindowOpen", "WindowIndex", "AlarmGroupCount", "TrendPrint", "TrendSetRate"}) {
    auto f = module.find<ScriptFunction>(name);
    ScriptArg args[2] = {Name(u"X"), Number(1)};
    double result = 0;
    // The window number 1 is a mere placeholder, since without calls nothing can be sent to it.
    // WindowOpen finds no form for two arguments and returns 1 before it needs the host; the other
    // four go on to the host and fail.
    EXPECT_EQ(f(1, 2, args, &result), name == std::string("WindowOpen") ? 1 : 0) << name;  // 2 arguments: no form
    // With one argument WindowOpen has a valid form as well, needs the host and fails like the
    // rest.
    EXPECT_EQ(f(1, 1, args, &result), 0) << name;
    EXPECT_EQ(result, 0.0) << name;
  }
}

// ---- Strings, dates, files and INI files.

// The text of a tag write, or none.
struct Written {
  // Kept apart from the text because writing an empty text and writing nothing are different
  // outcomes: SubString beyond the end does the first, a refused number the second.
  bool any = false;
  std::string text;
};
Written NoWrite() { return {}; }
Written Writes(const char* text) { return {true, text}; }

// Checks that `got` is one sent tag write of the text to `tagId` (type text, sub-field 0, wParam 0), or
// nothing at all.
void ExpectWrite(const std::vector<Record>& got, int32_t tagId, const Written& expected) {
  if (!expected.any) {
    EXPECT_EQ(got.size(), 0u) << Describe(got);
    return;
  }
  ASSERT_EQ(got.size(), 1u) << Describe(got);
  EXPECT_EQ(got[0].message, hmi::WMR_WRITETAGS);
  EXPECT_FALSE(got[0].posted);
  EXPECT_EQ(got[0].wParam, 0u);
  EXPECT_EQ(got[0].tagId, tagId);
  EXPECT_EQ(got[0].fieldCode, 0);
  EXPECT_EQ(got[0].tagType, hmi::kWriteTypeText);
  EXPECT_EQ(got[0].text, expected.text);
}

TEST_F(MorvaneFunctionsTest, StringAndIniFunctionsWriteAndAnswerAsTheirTableSays) {
  // NaN compares false with everything, so a range check written as "below the minimum or above
  // the maximum" would let it pass. Many rows use it to prove that the number arguments are
  // checked the other way round.
  const double nan = std::nan("");
  // The two lengths stand on either side of a limit of 259 characters and the terminator.
  // SubString and StringPos accept the shorter text and refuse the longer one.
  const std::u16string long259(259, u'x');
  const std::u16string long260(260, u'x');
  // Positions count from 1: SubString of ABCDEF from 2 for 3 is BCD, StringPos finds "cd" in
  // "abCDef" at 3, and 0 means not found. Comparisons ignore case unless the last argument asks
  // for it; 0.6 is already enough. A start of 0 or 7 in a text of six writes an empty text, a
  // start of -1 is refused without a write.
  struct Case {
    const char* exportName;
    std::vector<ScriptArg> args;
    // The meaning of the result changes from function to function: StringFromNum gives 0.0 when it
    // wrote and 1.0 when it refused, HexStringFromNum just the reverse, and DecToASCII gives 0.0
    // either way, so there only the write tells.
    double result;
    // Checked even for the functions that merely answer, to show that they write no tag.
    Written written;
  };
  // The tag number is arbitrary; the fake does not have to know the tag, as these functions write
  // without reading it first.
  const int32_t t = 7;
  // Field widths: 2 places, a point and 2 decimals make five characters, " 3.14", and a negative
  // first count fills with zeros, "03.14"; a count of 40 is held at 9. Byte orders: 4660 is 0x1234
  // and becomes 3412 when swapped; 16706 is 0x4142 and DecToASCII takes the low byte first, giving
  // "BA"; ASCIIToDec goes the same way, 65 + 66 * 256 = 16961. StringToNum in mode 2 swaps the
  // first two hex digits: "1F" is read as 0xF1, 241.
  const std::vector<Case> cases = {
      // Numbers to text: the field form, the plain form, and the counts that are no numbers.
      {"StringFromNum", {Tag(t), Number(3.14159), Number(2), Number(2)}, 0.0, Writes(" 3.14")},
      {"StringFromNum", {Tag(t), Number(3.14159), Number(-2), Number(2)}, 0.0, Writes("03.14")},
      {"StringFromNum", {Tag(t), Number(7), Number(-3), Number(0)}, 0.0, Writes("007")},
      {"StringFromNum", {Tag(t), Number(-7), Number(-3), Number(0)}, 0.0, Writes("-7")},
      {"StringFromNum", {Tag(t), Number(2.5), Number(40), Number(-3)}, 0.0, Writes("        2")},
      {"StringFromNum", {Tag(t), Number(1e-12)}, 0.0, Writes("0")},
      {"StringFromNum", {Tag(t), Number(-1e-12)}, 0.0, Writes("-0")},
      {"StringFromNum", {Tag(t), Number(12.5)}, 0.0, Writes("12.5")},
      {"StringFromNum", {Tag(t), Number(100)}, 0.0, Writes("100")},
      // "%.10f" with 28 integer digits (27 and a sign) fills the 40 characters with the terminator.
      {"StringFromNum", {Tag(t), Number(1e27)}, 0.0, Writes("1000000000000000013287555072")},
      {"StringFromNum", {Tag(t), Number(2e28)}, 1.0, NoWrite()},
      {"StringFromNum", {Tag(t), Number(-1e26)}, 0.0, Writes("-100000000000000004764729344")},
      {"StringFromNum", {Tag(t), Number(-1e27)}, 1.0, NoWrite()},
      {"StringFromNum", {Tag(t), Number(1), Number(2)}, 1.0, NoWrite()},
      {"StringFromNum", {Tag(t), Number(1), Number(nan), Number(2)}, 1.0, NoWrite()},
      {"StringFromNum", {Tag(t), Number(1), Number(2), Number(1e10)}, 1.0, NoWrite()},
      {"HexStringFromNum", {Tag(t), Number(255), Number(1)}, 1.0, Writes("FF")},
      {"HexStringFromNum", {Tag(t), Number(256), Number(1)}, 0.0, NoWrite()},
      {"HexStringFromNum", {Tag(t), Number(4660), Number(2), Number(1)}, 1.0, Writes("3412")},
      {"HexStringFromNum", {Tag(t), Number(4660), Number(2), Number(0)}, 1.0, Writes("1234")},
      {"HexStringFromNum", {Tag(t), Number(-1), Number(4)}, 1.0, Writes("FFFFFFFF")},
      {"HexStringFromNum", {Tag(t), Number(10)}, 1.0, Writes("0000000A")},
      {"HexStringFromNum", {Tag(t), Number(3e9)}, 0.0, NoWrite()},
      {"HexStringFromNum", {Tag(t), Number(1), Number(5)}, 0.0, NoWrite()},
      {"HexStringFromNum", {Tag(t), Number(1), Number(nan)}, 0.0, NoWrite()},
      {"HexStringFromNum", {Tag(t), Number(nan)}, 0.0, NoWrite()},
      // Texts cut and copied.
      {"StringCopy", {Tag(t), Text(u"Pump 1")}, 1.0, Writes("Pump 1")},
      {"SubString", {Tag(t), Text(u"ABCDEF"), Number(2), Number(3)}, 1.0, Writes("BCD")},
      {"SubString", {Tag(t), Text(u"ABCDEF"), Number(4), Number(30)}, 1.0, Writes("DEF")},
      {"SubString", {Tag(t), Text(u"ABCDEF"), Number(7), Number(3)}, 1.0, Writes("")},
      {"SubString", {Tag(t), Text(u"ABCDEF"), Number(0), Number(3)}, 1.0, Writes("")},
      {"SubString", {Tag(t), Text(u"ABCDEF"), Number(2), Number(0)}, 1.0, Writes("")},
      {"SubString", {Tag(t), Text(u"ABCDEF"), Number(-1), Number(3)}, 0.0, NoWrite()},
      {"SubString", {Tag(t), Text(u"ABCDEF"), Number(2), Number(nan)}, 0.0, NoWrite()},
      {"SubString", {Tag(t), Text(long259.c_str()), Number(259), Number(1)}, 1.0, Writes("x")},
      {"SubString", {Tag(t), Text(long260.c_str()), Number(1), Number(1)}, 0.0, NoWrite()},
      {"DecToASCII", {Tag(t), Number(16706), Number(2)}, 0.0, Writes("BA")},
      {"DecToASCII", {Tag(t), Number(16706)}, 0.0, Writes("B")},
      {"DecToASCII", {Tag(t), Number(16640), Number(2)}, 0.0, Writes("")},  // a first code 0 ends the text
      {"DecToASCII", {Tag(t), Number(0)}, 0.0, Writes("")},
      {"DecToASCII", {Tag(t), Number(-5)}, 0.0, NoWrite()},
      {"DecToASCII", {Tag(t), Number(nan)}, 0.0, NoWrite()},
      {"DecToASCII", {Tag(t), Number(65), Number(1), Number(1)}, 0.0, NoWrite()},
      // Answers without a write.
      {"StringToNum", {Text(u"0x1F"), Number(1)}, 31.0, NoWrite()},
      {"StringToNum", {Text(u"-1f"), Number(1)}, -31.0, NoWrite()},
      {"StringToNum", {Text(u"0x1FFFFFFFF"), Number(1)}, 2147483647.0, NoWrite()},
      {"StringToNum", {Text(u"1F"), Number(2)}, 241.0, NoWrite()},
      {"StringToNum", {Text(u"3A99"), Number(2)}, 163.0, NoWrite()},
      {"StringToNum", {Text(u"A"), Number(2)}, 0.0, NoWrite()},
      {"StringToNum", {Text(u"12abc"), Number(0)}, 12.0, NoWrite()},
      {"StringToNum", {Text(u"  -2.5e2x")}, -250.0, NoWrite()},
      {"StringToNum", {Text(u"12"), Number(3)}, 0.0, NoWrite()},
      {"StringToNum", {Text(u"12"), Number(9)}, 12.0, NoWrite()},  // out of the modes: mode 0
      {"StringToNum", {Text(u"12"), Number(nan)}, 12.0, NoWrite()},
      {"StringPos", {Text(u"cd"), Text(u"abCDef")}, 3.0, NoWrite()},
      {"StringPos", {Text(u"cd"), Text(u"abCDef"), Number(1)}, 0.0, NoWrite()},
      {"StringPos", {Text(u"CD"), Text(u"abCDef"), Number(1)}, 3.0, NoWrite()},
      {"StringPos", {Text(u""), Text(u"abc")}, 1.0, NoWrite()},
      {"StringPos", {Text(u"x"), Text(long259.c_str())}, 1.0, NoWrite()},
      {"StringPos", {Text(u"x"), Text(long260.c_str())}, 0.0, NoWrite()},
      {"StringCompare", {Text(u"abc"), Text(u"ABC")}, 0.0, NoWrite()},
      {"StringCompare", {Text(u"abc"), Text(u"ABC"), Number(1)}, 1.0, NoWrite()},
      {"StringCompare", {Text(u"ABC"), Text(u"abc"), Number(0.6)}, -1.0, NoWrite()},
      {"StringCompare", {Text(u"abc"), Text(u"ABD")}, -1.0, NoWrite()},
      {"StringCompare", {Text(u"b"), Text(u"A")}, 1.0, NoWrite()},
      {"StringLength", {Text(u"Pump")}, 4.0, NoWrite()},
      {"StringLength", {Text(u"")}, 0.0, NoWrite()},
      {"StringLength", {}, 0.0, NoWrite()},
      {"ASCIIToDec", {Text(u"AB"), Number(2)}, 16961.0, NoWrite()},
      {"ASCIIToDec", {Text(u"AB")}, 65.0, NoWrite()},
      {"ASCIIToDec", {Text(u"A"), Number(2)}, 65.0, NoWrite()},
      {"ASCIIToDec", {Text(u""), Number(2)}, 0.0, NoWrite()},
      {"ASCIIToDec", {Text(u"AB"), Number(2), Number(2)}, 0.0, NoWrite()},
      // The INI functions: the reads find nothing (the text read is the empty one), the writes store nothing.
      {"IniForceIniPath", {Text(u"\\Storage Card\\Settings")}, 1.0, NoWrite()},
      {"IniReadString", {Text(u"a.ini"), Text(u"S"), Text(u"K"), Tag(t), Text(u"default")}, 0.0, Writes("")},
      {"IniReadNumber", {Text(u"a.ini"), Text(u"S"), Text(u"K"), Number(12.5)}, 0.0, NoWrite()},
      {"IniWriteString", {Text(u"a.ini"), Text(u"S"), Text(u"K"), Text(u"v")}, 0.0, NoWrite()},
      {"IniWriteNumber", {Text(u"a.ini"), Text(u"S"), Text(u"K"), Number(3)}, 0.0, NoWrite()},
  };
  for (const Case& c : cases) {
    // The rows have no names, so the position in the vector identifies a failing one. The
    // subtraction needs the loop variable to be a reference into the vector and not a copy.
    SCOPED_TRACE(std::string(c.exportName) + " case " + std::to_string(&c - cases.data()));
    double result = -1;
    // Refusals in this table show in the result and in the missing write; the return value is 1
    // for every row.
    ASSERT_EQ(Call(c.exportName, c.args, &result), 1);
    EXPECT_EQ(result, c.result);
    ExpectWrite(Received(), t, c.written);
  }
}

// StringConcat reads the tag's text first (the extended read, wParam 0) and writes the joined text only
// into a text tag; texts beyond its buffers (511 read, 1023 joined) are refused, nothing written.
TEST_F(MorvaneFunctionsTest, StringConcatJoinsOnlyOntoATextTag) {
  // Tag 5 is the plain case, 6 has the wrong type, 8 leaves room for exactly 523 more characters,
  // and 9 holds 512, one more than the read takes. Tag 42 of the loop is not in the map, so it is
  // not found.
  fake_.tags[5] = {hmi::kRequestText, u"Pump "};
  fake_.tags[6] = {hmi::kRequestAnalog, u""};
  fake_.tags[8] = {hmi::kRequestText, std::u16string(500, u'a')};
  fake_.tags[9] = {hmi::kRequestText, std::u16string(512, u'a')};
  const std::u16string fits(523, u'b');  // 500 + 523 = 1023
  const std::u16string over(524, u'b');
  struct Case {
    int32_t tag;
    const char16_t* text;
    double result;
    bool writes;
  };
  // Tag 8 comes twice: 500 + 523 = 1023 is written, 500 + 524 = 1024 is refused. Tag 9 is refused
  // although the added text is empty, because its own text already exceeds the read.
  for (const Case& c : {Case{5, u"On", 1.0, true}, Case{6, u"On", 0.0, false}, Case{42, u"On", 0.0, false},
                        Case{8, fits.c_str(), 1.0, true}, Case{8, over.c_str(), 0.0, false},
                        Case{9, u"", 0.0, false}}) {
    SCOPED_TRACE(c.tag);
    double result = -1;
    ASSERT_EQ(Call("StringConcat", {Tag(c.tag), Text(c.text)}, &result), 1);
    EXPECT_EQ(result, c.result);
    const std::vector<Record> got = Received();
    // The read is there in every case; a refusal shows as the absence of the second record.
    ASSERT_EQ(got.size(), c.writes ? 2u : 1u) << Describe(got);
    EXPECT_EQ(got[0].message, hmi::WMR_READTAGSEX);
    EXPECT_FALSE(got[0].posted);
    EXPECT_EQ(got[0].wParam, 0u);
    EXPECT_EQ(got[0].tagId, c.tag);
    EXPECT_EQ(got[0].fieldCode, 0);
    if (c.writes) {
      // The expected text is built from what the fake holds for the tag, which is still the text
      // from before the write.
      const std::u16string joined = fake_.tags[c.tag].second + c.text;
      ExpectWrite({got[1]}, c.tag, Writes(platform::toUtf8(joined).c_str()));
    }
  }
}

// Through the plug-in the clock is the real one, in the zone that TZ names: the text is the local time.
TEST_F(MorvaneFunctionsTest, DatesThroughThePlugInAreTheLocalTimeOfTheZoneInForce) {
  const char* saved = std::getenv("TZ");
  // A copy is needed, as the pointer from getenv may no longer be valid once setenv has changed
  // the variable. The zone set next is 5 hours 45 minutes ahead of UTC: in this notation a minus
  // sign means east.
  const std::string before = saved ? saved : "";
  ::setenv("TZ", "QZT-05:45", 1);
  ::tzset();
  std::string local[2];
  double dayOfYear = 0, dayOfWeek = 0, result = -1;
  std::vector<Record> got;
  // The two clock readings around the calls may fall on different days if midnight lies between
  // them. Such a round proves nothing about the day numbers and is repeated, at most twice.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const auto text = [] {
      // The precise wall clock, as the plug-in reads it: time() reads the coarse one, which can still show
      // the second before.
      timespec precise{};
      ::clock_gettime(CLOCK_REALTIME, &precise);
      const time_t now = precise.tv_sec;
      tm parts{};
      ::localtime_r(&now, &parts);
      char buffer[32];
      std::strftime(buffer, sizeof(buffer), "%Y-%m-%d %H:%M:%S", &parts);
      return std::make_pair(std::string(buffer), parts);
    };
    // The clock is read before and after the plug-in's calls, so the moment that the plug-in saw
    // lies between two known ones.
    const auto [first, parts] = text();
    ASSERT_EQ(Call("CopyDateToString", {Tag(3), Number(4)}, &result), 1);
    ASSERT_EQ(Call("GetDayOfYear", {}, &dayOfYear), 1);
    ASSERT_EQ(Call("GetDayOfWeek", {}, &dayOfWeek), 1);
    const auto [second, later] = text();
    // Fetched in every round, so `got` ends up with the write of the last round alone and matches
    // the two texts stored next to it.
    got = Received();
    local[0] = first;
    local[1] = second;
    // tm_yday and tm_wday start at 0, the script functions at 1: January 1 is day 1, and Sunday, 0
    // in C, is 1.
    if (parts.tm_yday == later.tm_yday) {
      EXPECT_EQ(dayOfYear, parts.tm_yday + 1);
      EXPECT_EQ(dayOfWeek, parts.tm_wday + 1);
      break;
    }
  }
  // The zone is put back ahead of the remaining checks, since the assertion among them could leave
  // the test early and later tests would run in the wrong zone.
  if (before.empty()) {
    ::unsetenv("TZ");
  } else {
    ::setenv("TZ", before.c_str(), 1);
  }
  ::tzset();
  EXPECT_EQ(result, 0.0);
  ASSERT_EQ(got.size(), 1u) << Describe(got);
  // A second may have begun between the two readings, so either text is right.
  EXPECT_TRUE(got[0].text == local[0] || got[0].text == local[1]) << got[0].text << " not " << local[0];
}

// The file functions in a scratch panel root, made before the library is loaded.
class MorvaneFileFunctionsTest : public MorvaneFunctionsTest {
 protected:
  // The window has to be shown for the boxes of the file functions to appear, and the dialog log
  // is emptied so that the tests can count from zero. The responder answers each box with a
  // default answer, as nobody sits at the screen to close it; the one in force before is kept for
  // the tear-down.
  void SetUp() override {
    MorvaneFunctionsTest::SetUp();
    platform::showWindow(window_, platform::kShowNormal);
    platform::clearDialogLog();
    previous_ = platform::setDialogResponder(
        [](const platform::DialogQuery&) { return std::optional<platform::DialogAnswer>(platform::DialogAnswer{}); });
  }
  void TearDown() override {
    platform::setDialogResponder(previous_);
    MorvaneFunctionsTest::TearDown();
  }
  // Turns a path below the panel's root into the real path on this machine, so a test can look at
  // the outcome without using the functions it tests.
  std::filesystem::path Host(const std::string& relative) const { return panel_.root() / relative; }
  // Missing folders are made on the way, and the file is written in binary so that its bytes are
  // exactly those given.
  void Make(const std::string& relative, const std::string& content) {
    std::filesystem::create_directories(Host(relative).parent_path());
    std::ofstream(Host(relative), std::ios::binary) << content;
  }
  // A file that cannot be opened gives "(missing)", so an absent file and an empty one compare
  // differently.
  std::string Content(const std::string& relative) const {
    std::ifstream in(Host(relative), std::ios::binary);
    if (!in) return "(missing)";
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> Names(const std::string& relative) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Host(relative))) {
      names.push_back(entry.path().filename().string());
    }
    // A directory is listed in no particular order; sorting makes the list comparable with a fixed
    // one.
    std::sort(names.begin(), names.end());
    return names;
  }
  // Gives just the script's result for tests that do not care about messages. It fetches and drops
  // the records, so a later Received() in the same test does not find the ones left by this call.
  double Run(const char* exportName, std::vector<ScriptArg> args) {
    double result = -1;
    EXPECT_EQ(Call(exportName, std::move(args), &result), 1) << exportName;
    Received();
    return result;
  }

  qztest::TempPanel panel_;  // made before the fixture loads the library
  platform::DialogResponder previous_;
};

using NameList = std::vector<std::string>;

// Drives copy, rename and delete over the same three files, each step starting from the folders
// that the one before it left, so the order of the steps matters.
TEST_F(MorvaneFileFunctionsTest, CopyRenameAndDeleteWalkTheWildcardsWithTheDestinationsMapping) {
  Make("Src/a.txt", "A");
  Make("Src/b.TXT", "B");
  Make("Src/c.log", "C");
  std::filesystem::create_directories(Host("Dst"));
  // Every text file to a folder: under its own name.
  EXPECT_EQ(Run("FileCopy", {Text(u"\\Src\\*.txt"), Text(u"\\Dst")}), 1.0);
  // The pattern *.txt also takes b.TXT, and the copy keeps the spelling of the source's name.
  EXPECT_EQ(Names("Dst"), (NameList{"a.txt", "b.TXT"}));
  EXPECT_EQ(Content("Dst/a.txt"), "A");
  // The extension mapped onto "bak"; the folder's name in another case.
  EXPECT_EQ(Run("FileCopy", {Text(u"\\src\\*.*"), Text(u"\\Bak\\*.bak")}), 0.0);  // no folder Bak
  // The failed copy above did not make the folder: the destination's folder has to exist, and the
  // same call succeeds once it does.
  std::filesystem::create_directories(Host("Bak"));
  EXPECT_EQ(Run("FileCopy", {Text(u"\\src\\*.*"), Text(u"\\Bak\\*.bak")}), 1.0);
  // `*` in the destination stands for the source's base name and the extension is replaced, so
  // a.txt, b.TXT and c.log all end in .bak.
  EXPECT_EQ(Names("Bak"), (NameList{"a.bak", "b.bak", "c.bak"}));
  // Matched place by place against the base name "a": `x` is literal and uses up the place of the
  // "a", `?` would take the second character, `y` is literal again and `*` takes the rest, of
  // which there is none. The outcome is "xy" with the extension "b".
  EXPECT_EQ(Run("FileCopy", {Text(u"\\Src\\a.txt"), Text(u"\\Bak\\x?y*.b")}), 1.0);
  EXPECT_EQ(Content("Bak/xy.b"), "A");  // '?' past the end of the name takes nothing
  // Fail-if-exists refuses an existing copy.
  Make("Dst/a.txt", "old");
  EXPECT_EQ(Run("FileCopy", {Text(u"\\Src\\a.txt"), Text(u"\\Dst"), Number(1)}), 0.0);
  EXPECT_EQ(Content("Dst/a.txt"), "old");
  // An explicit 0 behaves like the missing argument: the copy replaces what is there.
  EXPECT_EQ(Run("FileCopy", {Text(u"\\Src\\a.txt"), Text(u"\\Dst"), Number(0)}), 1.0);
  EXPECT_EQ(Content("Dst/a.txt"), "A");
  EXPECT_EQ(Run("FileRename", {Text(u"\\Bak\\*.bak"), Text(u"\\Bak\\*.old")}), 1.0);
  // xy.b did not match *.bak and keeps its name, so the rename touched its matches alone.
  EXPECT_EQ(Names("Bak"), (NameList{"a.old", "b.old", "c.old", "xy.b"}));
  // Deletes: nothing matched gives 0.0; every match deleted gives 1.0.
  EXPECT_EQ(Run("FileDelete", {Text(u"\\Bak\\*.none")}), 0.0);
  // A folder that does not exist gives the same 0.0 as a pattern without a match.
  EXPECT_EQ(Run("FileDelete", {Text(u"\\Nowhere\\*.*")}), 0.0);
  EXPECT_EQ(Run("FileDelete", {Text(u"\\Bak\\*.old")}), 1.0);
  EXPECT_EQ(Names("Bak"), (NameList{"xy.b"}));
  EXPECT_EQ(Run("FileCopy", {Text(u"\\Src\\none.*"), Text(u"\\Dst")}), 0.0);
}

// Without fail-if-exists a move replaces the destination; with it the move fails; a missing source, or the
// destination being the source itself, never costs the destination.
TEST_F(MorvaneFileFunctionsTest, FileMoveReplacesOnlyWithASourceAndHonoursFailIfExists) {
  Make("M/d.txt", "old");
  // The destination already exists here, so its content afterwards shows whether it was removed
  // before the source had been looked for.
  EXPECT_EQ(Run("FileMove", {Text(u"\\M\\missing.txt"), Text(u"\\M\\d.txt")}), 0.0);
  EXPECT_EQ(Content("M/d.txt"), "old");
  EXPECT_EQ(Run("FileMove", {Text(u"\\M\\missing.txt"), Text(u"\\M\\d.txt"), Number(0)}), 0.0);
  EXPECT_EQ(Content("M/d.txt"), "old");
  Make("M/s.txt", "new");
  // With fail-if-exists set both files must be as they were, the source as well as the
  // destination.
  EXPECT_EQ(Run("FileMove", {Text(u"\\M\\s.txt"), Text(u"\\M\\d.txt"), Number(1)}), 0.0);
  EXPECT_EQ(Content("M/d.txt"), "old");
  EXPECT_EQ(Content("M/s.txt"), "new");
  // The successful move leaves one file with the new content: the destination was replaced and the
  // source is gone.
  EXPECT_EQ(Run("FileMove", {Text(u"\\M\\s.txt"), Text(u"\\M\\d.txt")}), 1.0);
  EXPECT_EQ(Content("M/d.txt"), "new");
  EXPECT_EQ(Names("M"), (NameList{"d.txt"}));
  // A file moved onto itself (in any letter case) is still there: the destination is never deleted
  // ahead of the move.
  EXPECT_EQ(Run("FileMove", {Text(u"\\M\\d.txt"), Text(u"\\M\\d.txt")}), 1.0);
  // Both spellings name one file, as paths are matched without regard to case. A comparison of the
  // two texts alone would miss that.
  EXPECT_EQ(Run("FileMove", {Text(u"\\m\\D.TXT"), Text(u"\\M\\d.txt")}), 1.0);
  EXPECT_EQ(Content("M/d.txt"), "new");
  // Fail-if-exists does not stand in the way when the destination is free.
  EXPECT_EQ(Run("FileMove", {Text(u"\\M\\d.txt"), Text(u"\\M\\e.txt"), Number(1)}), 1.0);
  EXPECT_EQ(Names("M"), (NameList{"e.txt"}));
  // NaN as the flag is neither yes nor no: the call gives 0.0 and moves nothing.
  EXPECT_EQ(Run("FileMove", {Text(u"\\M\\e.txt"), Text(u"\\M\\f.txt"), Number(std::nan(""))}), 0.0);
  EXPECT_EQ(Names("M"), (NameList{"e.txt"}));
}

// In the demonstration mode the first match is announced in one information box on the host's window and
// nothing is touched; while the HMI suppresses boxes none is shown.
TEST_F(MorvaneFileFunctionsTest, TheDemonstrationModeAnnouncesTheFirstMatchInOneBoxAndTouchesNothing) {
  Make("Src/a.txt", "A");
  Make("Src/b.txt", "B");
  Make("Src/c.txt", "C");
  std::filesystem::create_directories(Host("Dst"));
  // The switch works from above 0.5: 0.6 turns the mode on, and 0.5 turns it off again at the end
  // of the test.
  EXPECT_EQ(Run("FileSetDemoMode", {Number(0.6)}), 0.0);
  double result = -1;
  ASSERT_EQ(Call("FileCopy", {Text(u"\\Src\\*.txt"), Text(u"\\Dst")}, &result), 1);
  EXPECT_EQ(result, 0.0);
  std::vector<Record> got = Received();
  // Three files match, but there is one question and one box, so the walk stops after its first
  // match.
  ASSERT_EQ(got.size(), 1u) << Describe(got);
  EXPECT_EQ(got[0].message, hmi::WMR_BOXESSUPPRESSED);
  EXPECT_EQ(got[0].wParam, 0u);
  EXPECT_EQ(got[0].lParam, 0);
  std::vector<platform::DialogLogEntry> boxes = platform::dialogLog();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, platform::DialogKind::kMessageBox);
  EXPECT_EQ(platform::toUtf8(boxes[0].caption), "FileCopy");
  // The text shows the destination after the mapping, \Dst\a.txt, although the call named only the
  // folder: the names are worked out as for a real copy.
  EXPECT_EQ(platform::toUtf8(boxes[0].text), "Demonstration mode: \\Src\\a.txt would be copied to \\Dst\\a.txt.");
  EXPECT_EQ(platform::toUtf8(boxes[0].buttons), "OK");
  EXPECT_TRUE(Names("Dst").empty());

  EXPECT_EQ(Run("FileMove", {Text(u"\\Src\\b.txt"), Text(u"\\Dst\\b.txt")}), 0.0);
  EXPECT_EQ(Run("FileDelete", {Text(u"\\Src\\*.txt")}), 0.0);
  boxes = platform::dialogLog();
  // The log keeps growing through the test, so the three boxes are the copy's and the two of the
  // calls just above.
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(platform::toUtf8(boxes[1].text), "Demonstration mode: \\Src\\b.txt would be moved to \\Dst\\b.txt.");
  EXPECT_EQ(platform::toUtf8(boxes[2].caption), "FileDelete");
  EXPECT_EQ(platform::toUtf8(boxes[2].text), "Demonstration mode: \\Src\\a.txt would be deleted.");
  EXPECT_EQ(Names("Src"), (NameList{"a.txt", "b.txt", "c.txt"}));

  // Two separate reasons for showing no box, tried one after the other: first the HMI answers that
  // boxes are suppressed, then the window is hidden. The count stays at 3 after both.
  fake_.boxesSuppressed = 1;
  EXPECT_EQ(Run("FileCopy", {Text(u"\\Src\\*.txt"), Text(u"\\Dst")}), 0.0);
  fake_.boxesSuppressed = 0;
  platform::showWindow(window_, platform::kShowHide);
  EXPECT_EQ(Run("FileCopy", {Text(u"\\Src\\*.txt"), Text(u"\\Dst")}), 0.0);
  EXPECT_EQ(platform::dialogLog().size(), 3u);
  EXPECT_TRUE(Names("Dst").empty());

  EXPECT_EQ(Run("FileSetDemoMode", {Number(0.5)}), 0.0);
  // The window is still hidden here. With the mode off that makes no difference, and the files are
  // really copied.
  EXPECT_EQ(Run("FileCopy", {Text(u"\\Src\\*.txt"), Text(u"\\Dst")}), 1.0);
  EXPECT_EQ(Names("Dst"), (NameList{"a.txt", "b.txt", "c.txt"}));
}

// Going up never leaves the panel root: ".." at the root stays there.
TEST_F(MorvaneFileFunctionsTest, PathsThatClimbStayInsideThePanelRoot) {
  Make("x.txt", "X");
  // The process number keeps the name apart from that of a test run going on at the same time,
  // should the file ever land in a folder above the scratch root that both share.
  const std::string outside = "qz_outside_" + std::to_string(::getpid()) + ".txt";
  const std::u16string target = u"..\\..\\..\\" + platform::fromUtf8(outside);
  // Source and destination both climb further than the panel has levels, and both end at its root:
  // x.txt is found there and the copy is placed beside it.
  EXPECT_EQ(Run("FileCopy", {Text(u"..\\..\\x.txt"), Text(target.c_str())}), 1.0);
  EXPECT_EQ(Content(outside), "X");
  // The two folders above the root are looked at directly on this machine, since the functions
  // themselves cannot see that far.
  EXPECT_FALSE(std::filesystem::exists(panel_.root().parent_path() / outside));
  EXPECT_FALSE(std::filesystem::exists(panel_.root().parent_path().parent_path() / outside));
  // The delete climbs in the same way and so must hit the same file that the copy made.
  EXPECT_EQ(Run("FileDelete", {Text(target.c_str())}), 1.0);
  EXPECT_EQ(Content(outside), "(missing)");
}

// ---- The same functions from the library's static form, in this process: the clock and zone in force
// are the test's simulated ones, and the library reaches the recording window through this program's
// window calls.

class MorvaneLibraryFunctionsTest : public MorvaneFunctionsTest {
 protected:
  // The statically linked functions have their own state, separate from that of the loaded
  // plug-in, so they need the window calls handed to them as well. The clock is replaced last,
  // after the base set-up has run in real time.
  void SetUp() override {
    MorvaneFunctionsTest::SetUp();
    morvane::SetHostCalls(&scriptlib::HostWindowCalls());
    platform::setClock(&clock_);
  }
  void TearDown() override {
    // Undone in the reverse order. The clock is a member of this class, so it must no longer be
    // the one in force when the object goes.
    platform::setClock(nullptr);
    morvane::SetHostCalls(nullptr);
    MorvaneFunctionsTest::TearDown();
  }
  // Sets the moment as UTC and the zone's offset apart from it, so a test can move the local time
  // across midnight. Noon with offset 0 is the default, which leaves the local date equal to the
  // one given.
  void At(uint16_t year, uint16_t month, uint16_t day, uint16_t hour = 12, uint16_t minute = 0,
          uint16_t second = 0, int32_t offsetMinutes = 0) {
    platform::SystemTime utc;
    utc.year = year;
    utc.month = month;
    utc.day = day;
    utc.hour = hour;
    utc.minute = minute;
    utc.second = second;
    ASSERT_TRUE(clock_.setWallClock(utc));
    clock_.setUtcOffsetMinutes(offsetMinutes);
  }
  void SetLanguagePack(const std::u16string& pack) {
    platform::RegKey key;
    ASSERT_EQ(key.create(platform::RegKey(platform::RegRoot::LocalMachine),
                         u"SOFTWARE\\Halden\\Joinery\\Installed Products"),
              0u);
    ASSERT_EQ(key.setString(u"Language Pack", pack), 0u);
  }
  // The text that the function wrote into tag 4.
  std::string Written(decltype(&morvane::CopyDateToString) function, std::vector<ScriptArg> args) {
    double result = -1;
    EXPECT_EQ(function(host_, static_cast<int32_t>(args.size()), args.data(), &result), 1);
    EXPECT_EQ(result, 0.0);
    const std::vector<Record> got = Received();
    // The function returns a string, so it cannot use the ASSERT macros, which return nothing. It
    // reports the failure itself and gives an empty text, which then fails the caller's comparison
    // too.
    if (got.size() != 1 || got[0].message != hmi::WMR_WRITETAGS || got[0].tagId != 4 ||
        got[0].tagType != hmi::kWriteTypeText || got[0].posted) {
      ADD_FAILURE() << Describe(got);
      return "";
    }
    return got[0].text;
  }
  // Called with a count of 0 and no argument array at all, so the function must not look at the
  // pointer. It has to answer without a message to the window.
  double Answer(decltype(&morvane::GetDayOfYear) function) {
    double result = -1;
    EXPECT_EQ(function(host_, 0, nullptr, &result), 1);
    EXPECT_EQ(Received().size(), 0u);
    return result;
  }

  qztest::TempPanel panel_;
  platform::SimClock clock_;
};

TEST_F(MorvaneLibraryFunctionsTest, DatesAndTimesOfTheClockInForceInEveryFormat) {
  // Day, month and two-digit year are 05, 03 and 07, three different numbers with a leading zero,
  // so a swapped order or a lost zero shows.
  At(2007, 3, 5);
  struct Case {
    double format;
    const char* text;
  };
  // The forms differ in order, separator and the length of the year. -1 and 1e12 name no format
  // and give the month first with the full year, the same as format 10.
  for (const Case& c : {Case{1, "2007/03/05"}, Case{2, "07/03/05"}, Case{3, "03/05/07"}, Case{7, "05/03/07"},
                        Case{8, "05/03/2007"}, Case{10, "03/05/2007"}, Case{-1, "03/05/2007"}, Case{1e12, "03/05/2007"}}) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(Written(&morvane::CopyDateToString, {Tag(4), Number(c.format)}), c.text);
  }
  At(2026, 12, 16, 9, 5, 7);
  // The single-digit hour, minute and second must be filled up to two digits. The fractions in
  // formats 5 and 6 are zeros.
  for (const Case& c : {Case{4, "2026-12-16 09:05:07"}, Case{5, "[d'2026-12-16 00:00:00.000000']"},
                        Case{6, "[dt'2026-12-16 09:05:07:000000']"}, Case{9, "16-12-2026 09:05:07"},
                        Case{0, "12/16/2026"}}) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(Written(&morvane::CopyDateToString, {Tag(4), Number(c.format)}), c.text);
  }
  // Format 0, also without the argument, follows the language pack.
  EXPECT_EQ(Written(&morvane::CopyDateToString, {Tag(4)}), "12/16/2026");
  SetLanguagePack(u"French");
  // The pack is looked up at the call: the same call gives the other order right after the
  // registry value has changed, without reloading anything.
  EXPECT_EQ(Written(&morvane::CopyDateToString, {Tag(4)}), "16/12/2026");
  EXPECT_EQ(Written(&morvane::CopyDateToString, {Tag(4), Number(0)}), "16/12/2026");
  // Formats with a number of their own keep their order whatever the language pack says; format 3
  // still puts the month first under French.
  EXPECT_EQ(Written(&morvane::CopyDateToString, {Tag(4), Number(3)}), "12/16/26");
  SetLanguagePack(u"english");
  EXPECT_EQ(Written(&morvane::CopyDateToString, {Tag(4)}), "12/16/2026");
  At(1999, 7, 4);
  // The year is cut to its last two digits, 99, and is not counted from 2000.
  EXPECT_EQ(Written(&morvane::CopyDateToString, {Tag(4), Number(2)}), "99/07/04");
  // The zone's offset moves the local date: 23:30 UTC is half past midnight an hour east.
  At(2026, 12, 16, 23, 30, 0, 60);
  EXPECT_EQ(Written(&morvane::CopyDateToString, {Tag(4), Number(4)}), "2026-12-17 00:30:00");

  At(2026, 12, 16, 14, 3, 9);
  // Format 1 adds hundredths, which are zero with this clock, and -3 falls back to that form.
  // Leaving the argument out gives format 2 instead, so a missing number and a bad one are not the
  // same.
  EXPECT_EQ(Written(&morvane::CopyTimeToString, {Tag(4), Number(1)}), "14:03:09.00");
  EXPECT_EQ(Written(&morvane::CopyTimeToString, {Tag(4), Number(2)}), "14:03:09");
  EXPECT_EQ(Written(&morvane::CopyTimeToString, {Tag(4), Number(-3)}), "14:03:09.00");
  EXPECT_EQ(Written(&morvane::CopyTimeToString, {Tag(4)}), "14:03:09");
  // An offset of -900 minutes takes 15 hours from 14:03:09 and ends on the evening before,
  // 23:03:09. The hour must wrap around and not go negative.
  At(2026, 12, 16, 14, 3, 9, -15 * 60);
  EXPECT_EQ(Written(&morvane::CopyTimeToString, {Tag(4)}), "23:03:09");
}

TEST_F(MorvaneLibraryFunctionsTest, DayOfTheYearCountsLeapYearsAndTheWeekStartsOnSunday) {
  struct Case {
    uint16_t year, month, day;
    double dayOfYear, dayOfWeek;
  };
  // March 1 is 31 + 29 + 1 = 61 in 2024 and 60 in 2025. 2000 is a leap year because it divides by
  // 400, 2100 is none: 366 against 365 days. The weekdays run from Sunday, 1, to Saturday, 7, so
  // Friday, March 1, 2024 is 6.
  for (const Case& c : {Case{2024, 3, 1, 61, 6}, Case{2025, 3, 1, 60, 7}, Case{2000, 12, 31, 366, 1},
                        Case{2100, 12, 31, 365, 6}, Case{2026, 12, 13, 347, 1}, Case{2026, 1, 1, 1, 5}}) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day));
    At(c.year, c.month, c.day);
    EXPECT_EQ(Answer(&morvane::GetDayOfYear), c.dayOfYear);
    EXPECT_EQ(Answer(&morvane::GetDayOfWeek), c.dayOfWeek);
  }
}

// The INI reads find nothing and the writes store nothing; the folder is kept with its backslash and each
// call puts its file name after it, as long as both fit the 259 characters.
TEST_F(MorvaneLibraryFunctionsTest, IniFunctionsBuildTheirPathsAndReadNothing) {
  // The script functions share one signature, so the type of one of them serves for the whole
  // group.
  const auto call = [&](decltype(&morvane::IniForceIniPath) function, std::vector<ScriptArg> args) {
    double result = -1;
    EXPECT_EQ(function(host_, static_cast<int32_t>(args.size()), args.data(), &result), 1);
    return result;
  };
  EXPECT_EQ(call(&morvane::IniForceIniPath, {Text(u"\\Storage Card\\Settings")}), 1.0);
  EXPECT_EQ(platform::toUtf8(morvane::CurrentIniPath()), "\\Storage Card\\Settings\\");
  // A backslash that is already there is not doubled, so both spellings of a folder lead to the
  // same kind of path.
  EXPECT_EQ(call(&morvane::IniForceIniPath, {Text(u"\\Storage Card\\Other\\")}), 1.0);
  EXPECT_EQ(platform::toUtf8(morvane::CurrentIniPath()), "\\Storage Card\\Other\\");
  // The default of 12.5 is not handed back: the answer is 0.0. The call still changes the current
  // path, which the next line shows.
  EXPECT_EQ(call(&morvane::IniReadNumber, {Text(u"a.ini"), Text(u"S"), Text(u"K"), Number(12.5)}), 0.0);
  EXPECT_EQ(platform::toUtf8(morvane::CurrentIniPath()), "\\Storage Card\\Other\\a.ini");
  EXPECT_EQ(call(&morvane::IniWriteNumber, {Text(u"b.ini"), Text(u"S"), Text(u"K"), Number(3)}), 0.0);
  EXPECT_EQ(call(&morvane::IniWriteString, {Text(u"c.ini"), Text(u"S"), Text(u"K"), Text(u"v")}), 0.0);
  EXPECT_EQ(platform::toUtf8(morvane::CurrentIniPath()), "\\Storage Card\\Other\\c.ini");
  Received();
  EXPECT_EQ(call(&morvane::IniReadString, {Text(u"d.ini"), Text(u"S"), Text(u"K"), Tag(4), Text(u"dflt")}), 0.0);
  ExpectWrite(Received(), 4, Writes(""));
  // A file name that does not fit after the folder leaves the path alone and writes nothing.
  const std::u16string longName(240, u'n');
  EXPECT_EQ(call(&morvane::IniReadString, {Text(longName.c_str()), Text(u"S"), Text(u"K"), Tag(4), Text(u"")}), 0.0);
  EXPECT_EQ(Received().size(), 0u);
  // The folder has 20 characters, and 20 + 240 = 260 is one over the limit. The path of the call
  // before, with d.ini, stays in force.
  EXPECT_EQ(platform::toUtf8(morvane::CurrentIniPath()), "\\Storage Card\\Other\\d.ini");
  const std::u16string longFolder(259, u'f');
  // 259 characters would fit alone, but the closing backslash makes 260. A refused folder must not
  // replace the one in use.
  EXPECT_EQ(call(&morvane::IniForceIniPath, {Text(longFolder.c_str())}), 0.0);
  EXPECT_EQ(platform::toUtf8(morvane::CurrentIniPath()), "\\Storage Card\\Other\\d.ini");
  // Without a folder: the project folder the HMI names, asked once (the detach step forgets an earlier one).
  morvane::Detach();
  fake_.projectFolder = u"\\Flash Storage\\Project";
  EXPECT_EQ(call(&morvane::IniForceIniPath, {}), 1.0);
  EXPECT_EQ(platform::toUtf8(morvane::CurrentIniPath()), "\\Flash Storage\\Project\\");
  // The second call is there for the count below: both succeed, but the HMI is asked just for the
  // first, so the answer has been kept.
  EXPECT_EQ(call(&morvane::IniForceIniPath, {}), 1.0);
  const std::vector<Record> got = Received();
  ASSERT_EQ(got.size(), 1u) << Describe(got);
  EXPECT_EQ(got[0].message, hmi::WMR_GETPROJECTFOLDER);
  EXPECT_FALSE(got[0].posted);
}

// The folder tree copy of the publishing functions: everything below the folder, each copy's time moved by
// the offset; a folder that cannot be made and a file that cannot be copied are named in the error text.
TEST_F(MorvaneLibraryFunctionsTest, TheFolderTreeCopyCopiesEverythingAndNamesWhatFailed) {
  // The static library gets its start step by hand here, as no loader does it; the matching detach
  // closes the test.
  ASSERT_EQ(morvane::Attach(), 1);
  const auto make = [&](const std::string& relative, const std::string& content) {
    std::filesystem::create_directories((panel_.root() / relative).parent_path());
    std::ofstream(panel_.root() / relative, std::ios::binary) << content;
  };
  make("T/a.txt", "A");
  make("T/sub/deeper/b.txt", "B");
  platform::FileTime before = 0;
  // The time of the source is read through the platform layer, in the same units in which the
  // copy's time is compared below.
  ASSERT_TRUE(platform::fileTimes(u"\\T\\a.txt", nullptr, nullptr, &before));
  int32_t status = -1;
  std::u16string error;
  // One hour in steps of 100 ns: 3600 seconds of 10,000,000 steps each.
  const int64_t hour = 36000000000;
  // Neither \U nor \U\V exists yet, so the copy has to make both levels of the target itself.
  morvane::CopyFolderTree(u"\\T", u"\\U\\V", hour, &status, &error);
  EXPECT_EQ(status, 0) << platform::toUtf8(error);
  EXPECT_TRUE(std::filesystem::is_regular_file(panel_.root() / "U/V/a.txt"));
  EXPECT_TRUE(std::filesystem::is_regular_file(panel_.root() / "U/V/sub/deeper/b.txt"));
  platform::FileTime after = 0;
  ASSERT_TRUE(platform::fileTimes(u"\\U\\V\\a.txt", nullptr, nullptr, &after));
  EXPECT_EQ(after, before + static_cast<uint64_t>(hour));
  // A single file to its new path.
  morvane::CopyFolderTree(u"\\T\\a.txt", u"\\W\\one.txt", 0, &status, &error);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(std::filesystem::is_regular_file(panel_.root() / "W/one.txt"));

  // Below a file no folder can be made: the last failure of the level is the one reported.
  make("F.txt", "F");
  morvane::CopyFolderTree(u"\\T", u"\\F.txt\\U", 0, &status, &error);
  EXPECT_EQ(status, morvane::kTreeCopyFolderFailed);
  // \T holds a file and the folder "sub". The target lies below a file, so both fail, and the text
  // names "sub", which came last, and not the first target that failed.
  EXPECT_EQ(platform::toUtf8(error), "A folder cannot be created: \\F.txt\\U\\sub");
  // A folder where the copy of a file should go.
  std::filesystem::create_directories(panel_.root() / "X/a.txt");
  morvane::CopyFolderTree(u"\\T\\a.txt", u"\\X\\a.txt", 0, &status, &error);
  // A file that cannot be written has its own status, different from that of a folder that cannot
  // be made, and the text names the destination.
  EXPECT_EQ(status, morvane::kTreeCopyFileFailed);
  EXPECT_EQ(platform::toUtf8(error), "A file cannot be copied: \\X\\a.txt");
  morvane::Detach();
}

// Line scripts and the script engines' threads call the library at once: the INI path, the file functions'
// state and the text slots are each worked on by one thread at a time (the thread sanitizer run of this
// test sees every access).
TEST_F(MorvaneLibraryFunctionsTest, ScriptsOnSeveralThreadsShareThePathTheSlotsAndTheFileState) {
  ASSERT_EQ(morvane::Attach(), 1);
  // F.txt is a plain file, so no folder can ever be made below it. Every copy in the threads must
  // fail in the same way, which makes a mixed-up status or text recognizable.
  std::ofstream(panel_.root() / "F.txt") << "F";
  std::ofstream(panel_.root() / "a.txt") << "A";
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  // The threads count their mismatches instead of reporting them one by one; the number is
  // compared after they have been joined.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k) {
    // `k` is captured by value because the loop goes on changing it while the thread runs; the
    // rest lives until the join and is shared by reference.
    threads.emplace_back([&, k] {
      const std::u16string folder = u"\\Dir" + platform::fromUtf8(std::to_string(k));
      const std::u16string file = u"f" + platform::fromUtf8(std::to_string(k)) + u".ini";
      for (int i = 0; i < kRounds; ++i) {
        std::vector<ScriptArg> force = {Text(folder.c_str())};
        std::vector<ScriptArg> read = {Text(file.c_str()), Text(u"S"), Text(u"K"), Number(1)};
        // The demonstration mode is switched to and fro by all the threads. The delete next to it
        // matches nothing, so its result is 0.0 in either mode and stays predictable.
        std::vector<ScriptArg> mode = {Number(i % 2)};
        std::vector<ScriptArg> remove = {Text(u"\\Nowhere\\*.txt")};
        double result = 0;
        if (morvane::IniForceIniPath(host_, 1, force.data(), &result) != 1 || result != 1.0) ++wrong;
        if (morvane::IniReadNumber(host_, 4, read.data(), &result) != 1 || result != 0.0) ++wrong;
        if (morvane::FileSetDemoMode(host_, 1, mode.data(), &result) != 1) ++wrong;
        if (morvane::FileDelete(host_, 1, remove.data(), &result) != 1 || result != 0.0) ++wrong;
        int32_t status = 0;
        std::u16string error;
        morvane::CopyFolderTree(u"\\a.txt", u"\\F.txt\\x\\a.txt", 0, &status, &error);
        // The status and the error text are this thread's own variables. The text must be complete
        // and must name this call's folder, although other threads are building theirs at the same
        // time.
        if (status != morvane::kTreeCopyFolderFailed || platform::toUtf8(error) != "A folder cannot be created: \\F.txt\\x") {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  const std::string path = platform::toUtf8(morvane::CurrentIniPath());
  // Which thread came last is open, so the test accepts any folder, alone or with any thread's
  // file name: another thread's read may well follow this thread's folder. What must not appear is
  // a path made up of parts of two writes.
  bool wellFormed = false;
  for (int k = 0; k < kThreads; ++k) {
    const std::string folder = "\\Dir" + std::to_string(k) + "\\";
    for (int j = 0; j < kThreads; ++j) wellFormed |= path == folder + "f" + std::to_string(j) + ".ini";
    wellFormed |= path == folder;
  }
  EXPECT_TRUE(wellFormed) << path;
  morvane::Detach();
}

// A host built before the message box was added hands a smaller record: the library takes its calls, and
// the demonstration mode shows no box (the field past the record's size is never called).
TEST_F(MorvaneFileFunctionsTest, AnEarlierHostsRecordWorksWithoutTheMessageBox) {
  // Static, so that the function below can set it without a capture; a lambda with captures would
  // not convert to the plain function pointer that the record holds.
  static bool called = false;
  scriptlib::ScriptHostCalls calls = scriptlib::HostWindowCalls();
  // The field is filled in but lies beyond the stated size. The library must go by the size alone,
  // and `called` would show it if it did not.
  calls.size = scriptlib::kScriptHostCallsFirstSize;
  calls.messageBox = [](ScriptHostWindow, const char16_t*, const char16_t*, uint32_t) -> int32_t {
    called = true;
    return 1;
  };
  auto set = module_.find<XJSetHostCallsFn>(kSetHostCallsName);
  ASSERT_NE(set, nullptr);
  set(&calls);
  Make("Src/a.txt", "A");
  EXPECT_EQ(Run("FileSetDemoMode", {Number(1)}), 0.0);
  // The mode still holds back the copy even though it cannot announce it: the answer is 0.0, and
  // b.txt is not made.
  EXPECT_EQ(Run("FileCopy", {Text(u"\\Src\\a.txt"), Text(u"\\Src\\b.txt")}), 0.0);
  EXPECT_FALSE(called);
  EXPECT_TRUE(platform::dialogLog().empty());
  EXPECT_EQ(Content("Src/b.txt"), "(missing)");
  // One byte less than the smallest record that is taken. After it the library has no calls at
  // all, not the earlier ones, so StringCopy fails.
  calls.size = scriptlib::kScriptHostCallsFirstSize - 1;  // too small: forgotten, the calls fail
  set(&calls);
  double result = 0;
  EXPECT_EQ(Call("StringCopy", {Tag(1), Text(u"x")}, &result), 0);
}

// ---- Programs, windows, message boxes, random numbers, tags, sounds, devices and the historian export.

// The file functions' fixture (a scratch panel root, the window shown) with the boxes' questions kept and
// answered "yes".
class MorvaneMiscFunctionsTest : public MorvaneFileFunctionsTest {
 protected:
  // Runs after the base class has stored the previous responder, so the tear-down there also
  // removes this one, which refers to this object.
  void SetUp() override {
    MorvaneFileFunctionsTest::SetUp();
    platform::setDialogResponder([this](const platform::DialogQuery& query) {
      queries_.push_back(query);
      // Runs once, for the first box shown after it was set.
      const std::function<void()> hook = std::exchange(onBox_, nullptr);
      // The hook has already been taken out of onBox_ when it runs, so a box shown from inside the
      // hook does not run it again.
      if (hook) hook();
      return std::optional<platform::DialogAnswer>(platform::DialogAnswer{platform::kIdYes});
    });
  }
  // A program that writes its arguments, one a line, and whether it was started hidden into "<name>.args".
  std::string Recorder(const std::string& name) {
    // The script writes to a .tmp file and renames it when done. A test that waits for the .args
    // file therefore never reads a half-written one.
    Make(name,
         "#!/bin/sh\n{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo \"hidden=$QZ_START_HIDDEN\"; } "
         "> \"$0.tmp\" && "
         "mv \"$0.tmp\" \"$0.args\"\n");
    std::filesystem::permissions(Host(name), std::filesystem::perms::owner_all);
    return Host(name).string();
  }
  // What the recorder wrote, once it has run ("(missing)" when it did not within 20 s); the record is taken.
  std::string Recorded(const std::string& name) {
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(Host(name + ".args")) && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string content = Content(name + ".args");
    // Removing the record makes the next run start from nothing; otherwise the wait above would
    // end at once with the old content.
    std::filesystem::remove(Host(name + ".args"));
    return content;
  }
  // The children of this process that have ended and were not collected.
  static int EndedChildren() {
    int ended = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      // In /proc the folders named with digits alone are the processes; the others are skipped.
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      // A process may end while it is read: its file then reads as an error (ESRCH), and counts as nothing.
      std::string stat;
      try {
        std::ifstream in(entry.path() / "stat");
        stat.assign(std::istreambuf_iterator<char>(in), {});
      } catch (const std::exception&) {
        continue;
      }
      // The program's name stands in parentheses and may itself contain blanks or a closing
      // parenthesis, so the fields are read from behind the last one. State and parent are the
      // first two after it.
      const size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      long parent = 0;
      // Z is the state of a process that has ended and whose exit code nobody has collected. Those
      // of other parents are left out, since this test is not responsible for them.
      if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) == 2 && state == 'Z' &&
          parent == static_cast<long>(::getpid())) {
        ++ended;
      }
    }
    return ended;
  }
  void Decode(std::function<std::optional<intptr_t>(Record&)> decode) {
    // The window procedure uses this function while messages arrive, so it is replaced under the
    // lock that guards the fake.
    std::lock_guard lock(fake_.mutex);
    fake_.decode = std::move(decode);
  }

  std::vector<platform::DialogQuery> queries_;
  std::function<void()> onBox_;
};

// The recorder program writes down what it was given, so the test sees the split into arguments as
// the started program sees it.
TEST_F(MorvaneMiscFunctionsTest, AppExecStartsTheProgramWithoutAShellAndAppendsTheTagText) {
  const std::string program = Recorder("rec");
  {
    std::lock_guard lock(fake_.mutex);
    fake_.tags[7] = {hmi::kRequestText, u"-t"};
  }
  // The characters mean something to a shell: a separator, two kinds of substitution, a pipe and a
  // redirection. They must arrive as plain text. The quotes alone are taken up by the split and
  // keep "q r" together.
  const std::u16string command = platform::fromUtf8(program + " a;b $(touch x) `y` \"q r\" |z>w");
  double result = 0;
  ASSERT_EQ(Call("AppExec", {Text(command.c_str()), Number(9), Tag(7)}, &result), 1);
  EXPECT_EQ(result, 1.0);
  const std::vector<Record> got = Received();
  ASSERT_EQ(got.size(), 1u) << Describe(got);
  EXPECT_EQ(got[0].message, hmi::WMR_READTAGSEX);
  EXPECT_EQ(got[0].tagId, 7);
  // The tag's text follows the command without a blank, so it lengthens the last argument: |z>w
  // becomes |z>w-t. Mode 9 starts the program visibly, which leaves the hidden mark empty.
  EXPECT_EQ(Recorded("rec"), "a;b\n$(touch\nx)\n`y`\nq r\n|z>w-t\nhidden=\n");

  // The start modes: the low 16 bits above 7 show normally, 0 starts hidden; no unsigned number: nothing.
  struct Case {
    std::vector<ScriptArg> mode;
    double result;
    std::string recorded;
  };
  const std::u16string plain = platform::fromUtf8(program);
  // 65536 has 0 in its low 16 bits and so starts hidden like 0 itself. -1, NaN and 1e10 are no
  // unsigned 32-bit numbers and start nothing.
  for (const Case& c :
       {Case{{}, 1.0, "hidden=\n"}, Case{{Number(3)}, 1.0, "hidden=\n"}, Case{{Number(0)}, 1.0, "hidden=1\n"},
        Case{{Number(65536)}, 1.0, "hidden=1\n"}, Case{{Number(-1)}, 0.0, "(missing)"},
        Case{{Number(std::nan(""))}, 0.0, "(missing)"}, Case{{Number(1e10)}, 0.0, "(missing)"}}) {
    SCOPED_TRACE(c.recorded + (c.mode.empty() ? "no mode" : std::to_string(c.mode[0].value.number)));
    std::vector<ScriptArg> args{Text(plain.c_str())};
    args.insert(args.end(), c.mode.begin(), c.mode.end());
    result = -1;
    ASSERT_EQ(Call("AppExec", args, &result), 1);
    EXPECT_EQ(result, c.result);
    if (c.result == 0.0) {
      // Absence cannot be waited for, so a started program gets 200 ms to leave its record before
      // the check that there is none.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_EQ(Content("rec.args"), "(missing)");
    } else {
      EXPECT_EQ(Recorded("rec"), c.recorded);
    }
  }

  // A program whose path holds a blank: the whole text names it (the second attempt).
  const std::string spaced = Recorder("My Tools/rec");
  const std::u16string spacedCommand = platform::fromUtf8(spaced);
  // Split at the blank, the text would name a program ending in "My" that does not exist. The
  // whole text then works as the path, without any quotes around it.
  ASSERT_EQ(Call("AppExec", {Text(spacedCommand.c_str())}, &result), 1);
  EXPECT_EQ(result, 1.0);
  EXPECT_EQ(Recorded("My Tools/rec"), "hidden=\n");
  // A text with no blank that names no program fails every attempt.
  ASSERT_EQ(Call("AppExec", {Text(u"NoSuchProgramAnywhere")}, &result), 1);
  EXPECT_EQ(result, 0.0);
  EXPECT_TRUE(Received().empty());

  // The programs that ended are collected by the next call: none stays behind as an ended process.
  const auto until = Clock::now() + std::chrono::seconds(20);
  // Each further call gives the library a chance to collect, even a call that starts nothing. The
  // loop repeats because a program may end a little after its record was written.
  while (EndedChildren() != 0 && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Call("AppExec", {Text(u"NoSuchProgramAnywhere")}, &result);
  }
  EXPECT_EQ(EndedChildren(), 0);
}

TEST_F(MorvaneMiscFunctionsTest, MessageConvertsLineBreaksTakesTheBoxTypeAndAnswersThePressedButton) {
  // The responder presses "yes"; a box without it answers its default button.
  struct Case {
    std::vector<ScriptArg> args;
    std::u16string shown;
    uint32_t type;
    double answer;
  };
  // In this source a doubled backslash is one character: the first row holds a backslash and an n
  // and shows a line break, the second holds two backslashes and shows one, followed by the n. A
  // lone backslash at the end stays. Types 7 and 70, -1, NaN and a missing type all become 65; 36,
  // 69 and 20 are passed on.
  for (const Case& c :
       {Case{{Text(u"Line1\\nLine2"), Number(36)}, u"Line1\nLine2", 36, 6},
        Case{{Text(u"Line1\\\\nLine2"), Number(7)}, u"Line1\\nLine2", 65, 1},
        Case{{Text(u"\\n\\")}, u"\n\\", 65, 1}, Case{{Text(u"a"), Number(69)}, u"a", 69, 4},
        Case{{Text(u"a"), Number(70)}, u"a", 65, 1}, Case{{Text(u"a"), Number(-1)}, u"a", 65, 1},
        Case{{Text(u"a"), Number(std::nan(""))}, u"a", 65, 1}, Case{{Text(u"a"), Number(20)}, u"a", 20, 6}}) {
    SCOPED_TRACE(platform::toUtf8(c.shown) + " " + std::to_string(c.type));
    queries_.clear();
    double result = 0;
    ASSERT_EQ(Call("Message", c.args, &result), 1);
    // The responder's "yes" is 6. The boxes of types 65 and 69 have no such button and answer with
    // their default, 1 and 4.
    EXPECT_EQ(result, c.answer);
    ASSERT_EQ(queries_.size(), 1u);
    EXPECT_EQ(queries_[0].kind, platform::DialogKind::kMessageBox);
    EXPECT_EQ(queries_[0].text, c.shown);
    EXPECT_EQ(queries_[0].caption, u"");
    EXPECT_EQ(queries_[0].type, c.type);
    const std::vector<Record> got = Received();
    // The box stands between the last two messages: the count goes up before it opens and down
    // after it closes, so the HMI is not left believing that a box is open.
    ASSERT_EQ(got.size(), 3u) << Describe(got);
    EXPECT_EQ(got[0].message, 0x499u);
    EXPECT_EQ(got[0].wParam, 0u);
    EXPECT_EQ(got[1].message, hmi::WMR_MODALCOUNT);
    EXPECT_EQ(got[1].wParam, 1u);
    EXPECT_EQ(got[2].message, hmi::WMR_MODALCOUNT);
    EXPECT_EQ(got[2].wParam, 0u);
  }

  // While its box is open a second Message answers 0.0 at once and shows nothing.
  queries_.clear();
  double nested = -1;
  int32_t nestedAnswer = -1;
  // The hook runs inside the responder, that is while the outer box waits for its answer, and on
  // the same thread. A second box that waited for the first would hang here.
  onBox_ = [&] { nestedAnswer = Call("Message", {Text(u"inner")}, &nested); };
  double result = 0;
  ASSERT_EQ(Call("Message", {Text(u"outer"), Number(4)}, &result), 1);
  EXPECT_EQ(result, 6.0);
  // The inner call succeeds as a call; its result of 0.0, which is no button, tells the script
  // that nothing was shown.
  EXPECT_EQ(nestedAnswer, 1);
  EXPECT_EQ(nested, 0.0);
  ASSERT_EQ(queries_.size(), 1u);
  EXPECT_EQ(queries_[0].text, u"outer");
  // A hidden main window shows no box.
  Received();
  platform::showWindow(window_, platform::kShowHide);
  queries_.clear();
  ASSERT_EQ(Call("Message", {Text(u"hidden")}, &result), 1);
  EXPECT_EQ(result, 0.0);
  EXPECT_TRUE(queries_.empty());
}

// Both bounds belong to the range. With equal bounds just one value is possible, which makes the
// first check exact in spite of the chance.
TEST_F(MorvaneMiscFunctionsTest, RandomStaysWithinItsBoundsInEitherOrder) {
  double result = 0;
  ASSERT_EQ(Call("RandomNum", {Number(5), Number(5)}, &result), 1);
  EXPECT_EQ(result, 5.0);
  std::map<double, int> seen;
  for (int i = 0; i < 2000; ++i) {
    // The larger bound comes first and 10.9 is cut to 10, so the range is 1 to 10.
    ASSERT_EQ(Call("RandomNum", {Number(10.9), Number(1)}, &result), 1);
    ASSERT_TRUE(result >= 1 && result <= 10) << result;
    ++seen[result];
  }
  EXPECT_EQ(seen.size(), 10u);  // every value of 1-10 drawn (each misses 2000 draws with chance 0.9^2000)
  // The widest range of 32-bit numbers holds 4294967296 values, one more than an unsigned 32-bit
  // count can express. It must neither fail nor leave the bounds.
  ASSERT_EQ(Call("RandomNum", {Number(-2147483648.0), Number(2147483647.0)}, &result), 1);
  EXPECT_TRUE(result >= -2147483648.0 && result <= 2147483647.0);
  for (double bad : {std::nan(""), 1e10, -1e10}) {
    result = -1;
    ASSERT_EQ(Call("RandomNum", {Number(bad), Number(1)}, &result), 1);
    EXPECT_EQ(result, 0.0) << bad;
  }
  EXPECT_TRUE(Received().empty());
}

// The function reads first and writes only for a digital tag that was found. The fake answers the
// read by filling in the request itself, as the HMI would.
TEST_F(MorvaneMiscFunctionsTest, ToggleDiscreteWritesOnlyADigitalTagsOtherValue) {
  Decode([](Record& record) -> std::optional<intptr_t> {
    if (record.message == hmi::WMR_READTAGS) {
      auto* read = reinterpret_cast<hmi::TagReadRequest*>(record.lParam);
      record.tagId = read->id;
      record.fieldCode = read->fieldCode;
      // Tag 3 is off and tag 4 on, so both directions are covered; tag 5 is analog; a tag not
      // named here stays not found.
      if (read->id == 3 || read->id == 4) {
        read->found = 1;
        read->type = hmi::kRequestDigital;
        read->value.digital = read->id == 3 ? 0 : 1;
      } else if (read->id == 5) {
        read->found = 1;
        read->type = hmi::kRequestAnalog;
        read->value.analog = 0.0;
      }
    }
    if (record.message == hmi::WMR_WRITETAGS) {
      // The written value is turned into text while the message is being handled, because the
      // request belongs to the sender and is not kept after the call.
      record.text = std::to_string(reinterpret_cast<hmi::TagWriteRequest*>(record.lParam)->value.digital);
    }
    return std::nullopt;
  });
  struct Case {
    int32_t tag;
    double result;
    std::string written;  // "" when nothing is written
  };
  for (const Case& c : {Case{3, 1.0, "1"}, Case{4, 1.0, "0"}, Case{5, 0.0, ""}, Case{9, 0.0, ""}}) {
    SCOPED_TRACE(c.tag);
    double result = -1;
    ASSERT_EQ(Call("ToggleDiscrete", {Tag(c.tag)}, &result), 1);
    EXPECT_EQ(result, c.result);
    const std::vector<Record> got = Received();
    // A tag of the wrong type or an unknown one leaves the read as the single message.
    ASSERT_EQ(got.size(), c.written.empty() ? 1u : 2u) << Describe(got);
    EXPECT_EQ(got[0].message, hmi::WMR_READTAGS);
    EXPECT_EQ(got[0].tagId, c.tag);
    EXPECT_EQ(got[0].fieldCode, 0);
    if (c.written.empty()) continue;
    EXPECT_EQ(got[1].message, hmi::WMR_WRITETAGS);
    EXPECT_EQ(got[1].tagId, c.tag);
    EXPECT_EQ(got[1].tagType, hmi::kWriteTypeDigital);
    EXPECT_EQ(got[1].text, c.written);
    EXPECT_FALSE(got[1].posted);
  }
}

TEST_F(MorvaneMiscFunctionsTest, TagDescriptionsTakeTwoTagsOrATagAndAText) {
  // The two messages carry different things: the copy points to two tag numbers, the target and
  // the source as given, and the text write points to a record of tag and text. Answering 1 stands
  // for success and becomes the script's 1.0.
  Decode([](Record& record) -> std::optional<intptr_t> {
    if (record.message == hmi::WMR_COPYTEXT) {
      const auto* ids = reinterpret_cast<const int32_t*>(record.lParam);
      record.text = std::to_string(ids[0]) + "," + std::to_string(ids[1]);
      return 1;
    }
    if (record.message == hmi::WMR_WRITETEXT) {
      const auto* text = reinterpret_cast<const hmi::TagTextRecord*>(record.lParam);
      record.tagId = text->id;
      record.text = platform::toUtf8(text->text);
      return 1;
    }
    return std::nullopt;
  });
  double result = 0;
  ASSERT_EQ(Call("GetTagDescription", {Tag(5), Tag(6)}, &result), 1);
  EXPECT_EQ(result, 1.0);
  std::vector<Record> got = Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, hmi::WMR_COPYTEXT);
  EXPECT_EQ(got[0].wParam, 0u);
  EXPECT_EQ(got[0].text, "5,6");

  // 255 characters are the longest description taken; the one below with 256 is refused without
  // any message.
  const std::u16string longest(255, u'd');
  ASSERT_EQ(Call("SetTagDescription", {Tag(5), Text(longest.c_str())}, &result), 1);
  EXPECT_EQ(result, 1.0);
  got = Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, hmi::WMR_WRITETEXT);
  EXPECT_EQ(got[0].tagId, 5);
  EXPECT_EQ(got[0].text, std::string(255, 'd'));

  const std::u16string tooLong(256, u'd');
  // The kinds of the arguments count, not just their number: a plain name is not accepted as the
  // text, a text is not accepted as the tag, and neither a missing nor a surplus argument is
  // tolerated.
  const std::vector<std::pair<const char*, std::vector<ScriptArg>>> refused = {
      {"SetTagDescription", {Tag(5), Text(tooLong.c_str())}},
      {"SetTagDescription", {Tag(5), Name(u"plain name")}},
      {"SetTagDescription", {Tag(5)}},
      {"SetTagDescription", {Text(u"Tank"), Text(u"d")}},
      {"SetTagDescription", {Tag(5), Text(u"d"), Number(1)}},
      {"GetTagDescription", {Tag(5), Text(u"Tank")}},
      {"GetTagDescription", {Tag(5)}},
  };
  for (const auto& [name, args] : refused) {
    result = -1;
    ASSERT_EQ(Call(name, args, &result), 1) << name;
    EXPECT_EQ(result, 0.0) << name;
  }
  EXPECT_TRUE(Received().empty());
}

TEST_F(MorvaneMiscFunctionsTest, BitmapsValueEntryServersAndDevicesAreSentWithTheirRecords) {
  // Each message has its own record behind lParam. It is read here, inside the handling, and
  // flattened into one text with bars, so the table can compare all of them alike.
  Decode([](Record& record) -> std::optional<intptr_t> {
    switch (record.message) {
      case hmi::WMR_CHANGEBITMAP: {
        const auto* r = reinterpret_cast<const hmi::ChangeBitmapRecord*>(record.lParam);
        record.text = platform::toUtf8(r->fileName) + "|" + platform::toUtf8(r->objectName) + "|" +
                      platform::toUtf8(r->panelName);
        return std::nullopt;
      }
      case hmi::WMR_ENTERVALUE: {
        const auto* r = reinterpret_cast<const hmi::ValueEntryRequest*>(record.lParam);
        record.tagId = r->tagId;
        record.text = platform::toUtf8(r->prompt) + "|" + std::to_string(r->minimum) + "|" +
                      std::to_string(r->maximum) + "|" + std::to_string(r->password);
        return std::nullopt;
      }
      case hmi::WMR_NETREQUEST:
      case hmi::WMR_DEVICECMD:
        record.text = platform::toUtf8(reinterpret_cast<const char16_t*>(record.lParam));
        // The two numbers returned in this function tell the two uses apart: the 7 reaches the
        // script as 1.0, for it counts merely as not zero, whereas the 5 of the driver request is
        // handed on as it is.
        return 7;
      case hmi::WMR_DRIVERREQUEST: {
        const auto* args = reinterpret_cast<const ScriptArg*>(record.lParam);
        // wParam is the number of arguments, and lParam points to the script's own argument array:
        // the driver gets them unchanged.
        for (uintptr_t i = 0; i < record.wParam; ++i)
          record.text += platform::toUtf8(args[i].value.text) + "|";
        return 5;
      }
      default:
        return std::nullopt;
    }
  });
  // Without limits the value entry is given the lowest and the highest finite double. They are
  // formatted by the same function as the record's fields, so the texts agree digit for digit.
  const std::string lowest = std::to_string(-1.7976931348623157e308),
                    highest = std::to_string(1.7976931348623157e308);
  struct Case {
    const char* function;
    std::vector<ScriptArg> args;
    double result;
    uint32_t message;
    uintptr_t wParam;
    std::string text;
  };
  // The last argument of TriggerInput is a switch: 2 arrives as 1, and 0 as 0. ChangeBitmap takes
  // panel, object and file, while the record is printed here with the file first.
  const std::vector<Case> cases = {
      {"ChangeBitmap",
       {Name(u"Main"), Name(u"Pic"), Text(u"pump.bmp")},
       0.0,
       hmi::WMR_CHANGEBITMAP,
       0,
       "pump.bmp|Pic|Main"},
      {"TriggerInput",
       {Tag(4), Text(u"Level?")},
       0.0,
       hmi::WMR_ENTERVALUE,
       0,
       "Level?|" + lowest + "|" + highest + "|0"},
      {"TriggerInput",
       {Tag(4), Text(u"Level?"), Number(-5), Number(100), Number(2)},
       0.0,
       hmi::WMR_ENTERVALUE,
       0,
       "Level?|-5.000000|100.000000|1"},
      {"TriggerInput",
       {Tag(4), Text(u"PIN"), Number(0), Number(9), Number(0)},
       0.0,
       hmi::WMR_ENTERVALUE,
       0,
       "PIN|0.000000|9.000000|0"},
      {"NetChangeServer", {Name(u"SRV2")}, 1.0, hmi::WMR_NETREQUEST, 0, "SRV2"},
      {"DeviceChangeDriver", {Text(u"st10:0")}, 1.0, hmi::WMR_DEVICECMD, 0, "st10:0"},
      {"ChangeDeviceParameters",
       {Text(u"st10:0"), Text(u"9600,8,N,1")},
       5.0,
       hmi::WMR_DRIVERREQUEST,
       2,
       "st10:0|9600,8,N,1|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function + (" " + c.text));
    double result = -1;
    ASSERT_EQ(Call(c.function, c.args, &result), 1);
    EXPECT_EQ(result, c.result);
    const std::vector<Record> got = Received();
    ASSERT_EQ(got.size(), 1u) << Describe(got);
    EXPECT_EQ(got[0].message, c.message);
    EXPECT_EQ(got[0].wParam, c.wParam);
    EXPECT_EQ(got[0].text, c.text);
    EXPECT_FALSE(got[0].posted);
    if (c.message == hmi::WMR_ENTERVALUE) {
      // The tag is decoded for the value entry alone, so it is compared for that message only.
      EXPECT_EQ(got[0].tagId, 4);
    }
  }

  // The beeper, help and the entry points that do nothing here send nothing.
  double result = -1;
  // Two kinds of doing nothing: the beeper and the help return 1 with 0.0, XJSendKeys and
  // SendValue return 0, which the script sees as a failed call.
  EXPECT_EQ(Call("XJBeep", {Number(3)}, &result), 1);
  EXPECT_EQ(result, 0.0);
  EXPECT_EQ(Call("AppHelp", {Text(u"pump.hlp"), Text(u"valve")}, &result), 1);
  EXPECT_EQ(result, 0.0);
  EXPECT_EQ(Call("XJSendKeys", {Text(u"abc")}, &result), 0);
  EXPECT_EQ(Call("SendValue", {Number(1)}, &result), 0);
  EXPECT_TRUE(Received().empty());
}

TEST_F(MorvaneMiscFunctionsTest, HistorianExportPostsOnlyValidDates) {
  Decode([](Record& record) -> std::optional<intptr_t> {
    if (record.message != hmi::WMR_HISTORIANCSV) return std::nullopt;
    auto* r = reinterpret_cast<hmi::HistorianExportRequest*>(record.lParam);
    record.text = std::to_string(r->year) + "-" + std::to_string(r->month) + "-" + std::to_string(r->day) +
                  " " + std::to_string(r->dateFormat) + " " + platform::toUtf8(r->prefix);
    // The block belongs to whoever receives the posted message, so it is freed here, after its
    // fields have been copied into the record's text.
    hmi::FreeHistorianExportRequest(r);  // as the HMI does
    return std::nullopt;
  });
  struct Case {
    std::vector<ScriptArg> args;
    std::string posted;  // "" when the date is refused
  };
  // As numbers the date comes as month, day, year. As a text its order follows the last argument:
  // 0 or none is month first, 1 year first, 2 day first, with slashes and a year of four digits.
  // February 29 passes in 2000 and 2024 but not in 1900 or 2023, and day 0, month 13, year 0 and
  // April 31 are refused.
  const std::vector<Case> cases = {
      {{Number(2), Number(29), Number(2023), Text(u"SRV")}, ""},
      {{Number(2), Number(29), Number(2024), Text(u"SRV")}, "2024-2-29 0 SRV"},
      {{Text(u"2024/02/29"), Text(u"SRV"), Number(1)}, "2024-2-29 1 SRV"},
      {{Text(u"29/02/2024"), Text(u"Hist"), Number(2)}, "2024-2-29 2 Hist"},
      {{Text(u"12/31/2000"), Text(u"SRV")}, "2000-12-31 0 SRV"},
      {{Text(u"02/29/2000"), Text(u"SRV")}, "2000-2-29 0 SRV"},
      {{Text(u"02/29/1900"), Text(u"SRV")}, ""},
      {{Text(u"1/2/24"), Text(u"SRV")}, ""},
      {{Text(u"13/01/2024"), Text(u"SRV")}, ""},
      {{Text(u"04/31/2024"), Text(u"SRV")}, ""},
      {{Text(u"01/00/2024"), Text(u"SRV")}, ""},
      {{Text(u"01/01/0000"), Text(u"SRV")}, ""},
      {{Text(u"2024/02/29"), Text(u"SRV"), Number(3)}, ""},
      {{Text(u"2024-02-29"), Text(u"SRV"), Number(1)}, ""},
      {{Text(u"2024/02/29"), Text(u"SRV"), Number(std::nan(""))}, ""},
      {{Number(2), Number(std::nan("")), Number(2024), Text(u"SRV")}, ""},
      {{Text(u"01/02/2024")}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.posted.empty() ? "refused" : c.posted);
    double result = -1;
    // A refused date fails the call itself, so the return value is 0 and not just the result.
    EXPECT_EQ(Call("VantorLogToHistorianCSV", c.args, &result), c.posted.empty() ? 0 : 1);
    if (!c.posted.empty()) {
      EXPECT_EQ(result, 1.0);
    }
    const std::vector<Record> got = Received();
    if (c.posted.empty()) {
      EXPECT_TRUE(got.empty()) << Describe(got);
      continue;
    }
    ASSERT_EQ(got.size(), 1u) << Describe(got);
    EXPECT_EQ(got[0].message, hmi::WMR_HISTORIANCSV);
    EXPECT_TRUE(got[0].posted);
    EXPECT_EQ(got[0].text, c.posted);
  }
}

TEST_F(MorvaneMiscFunctionsTest, PlaySoundRecordsTheFileFoundDirectlyOrInTheProjectFolder) {
  Make("Sounds/ding.wav", "RIFF");
  Make("Project/chime.wav", "RIFF");
  {
    std::lock_guard lock(fake_.mutex);
    fake_.projectFolder = u"\\Project\\";
  }
  // The path is written in other letter cases than the file has. The record below still shows the
  // file's real name, so the lookup gives back what it found and not what was asked for.
  EXPECT_EQ(Run("XJPlaySound", {Text(u"\\sounds\\DING.wav")}), 1.0);
  EXPECT_EQ(Run("XJPlaySound", {Text(u"chime.wav")}), 1.0);
  EXPECT_EQ(Run("XJPlaySound", {Text(u"missing.wav")}), 0.0);
  // Two lines for three calls: the missing file gives 0.0 and leaves no line. The entries are real
  // paths on this machine, in the order of the calls.
  EXPECT_EQ(Content("SoundRequests.txt"), (panel_.root() / "Sounds/ding.wav").string() + "\n" +
                                              (panel_.root() / "Project/chime.wav").string() + "\n");
}

// Windows are found by title or class among the panel's windows; ActivateApp asks the HMI to bring the one
// found to the top, AppShow shows it itself.
TEST_F(MorvaneLibraryFunctionsTest, ActivateAppAndAppShowFindTheWindowByTitleOrClass) {
  // Static, so the class is registered once even if the test runs repeatedly in one process, where
  // a second registration of the same name might fail.
  static const bool registered = [] {
    platform::WindowClass c;
    c.name = u"MorvaneOtherProgram";
    c.proc = &platform::defWindowProc;
    return platform::registerClass(c);
  }();
  ASSERT_TRUE(registered);
  platform::CreateParams p;
  p.className = u"MorvaneOtherProgram";
  p.title = u"Pump Station";
  p.style = platform::kStylePopup;
  p.width = 50;
  p.height = 50;
  const platform::WindowId other = platform::createWindow(p);
  ASSERT_TRUE(platform::isWindow(other));
  {
    std::lock_guard lock(fake_.mutex);
    fake_.decode = [](Record& record) -> std::optional<intptr_t> {
      // The HMI's part is played by a plain rule: a window was named, so it was brought to the
      // top, or lParam is 0 and it was not.
      if (record.message != hmi::WMR_BRINGTOTOP) return std::nullopt;
      return record.lParam != 0 ? 1 : 0;
    };
  }
  auto activate = [&](std::vector<ScriptArg> args, double* result) {
    return morvane::ActivateApp(host_, static_cast<int32_t>(args.size()), args.data(), result);
  };
  struct Case {
    std::vector<ScriptArg> args;
    platform::WindowId found;
  };
  // Without a second argument the text is a title, compared without regard to case; with 1 it is a
  // class name. Rows three and four give the right text for the wrong kind and must find nothing.
  for (const Case& c :
       {Case{{Text(u"pump station")}, other}, Case{{Text(u"MorvaneOtherProgram"), Number(1)}, other},
        Case{{Text(u"MorvaneOtherProgram")}, platform::kNoWindow},
        Case{{Text(u"Pump Station"), Number(1)}, platform::kNoWindow},
        Case{{Text(u"No such window title")}, platform::kNoWindow}}) {
    double result = -1;
    ASSERT_EQ(activate(c.args, &result), 1);
    EXPECT_EQ(result, c.found == platform::kNoWindow ? 0.0 : 1.0);
    const std::vector<Record> got = Received();
    // The HMI is asked even when no window was found. lParam is then 0, and its answer gives the
    // 0.0.
    ASSERT_EQ(got.size(), 1u) << Describe(got);
    EXPECT_EQ(got[0].message, hmi::WMR_BRINGTOTOP);
    EXPECT_EQ(got[0].wParam, 0u);
    EXPECT_EQ(got[0].lParam, static_cast<intptr_t>(c.found));
  }

  // A host's record from before the window search: no window of the host can be named, so none is.
  scriptlib::ScriptHostCalls older = scriptlib::HostWindowCalls();
  // The size ends right in front of the search function, so the field counts as absent although it
  // is filled in. Had it been called, lParam would be 1 and not 0.
  older.size = offsetof(scriptlib::ScriptHostCalls, findWindow);
  older.findWindow = [](const char16_t*, const char16_t*) -> ScriptHostWindow { return 1; };
  morvane::SetHostCalls(&older);
  {
    std::vector<ScriptArg> args = {Text(u"Pump Station")};
    double result = -1;
    ASSERT_EQ(activate(args, &result), 1);
    EXPECT_EQ(result, 0.0);
    const std::vector<Record> got = Received();
    ASSERT_EQ(got.size(), 1u) << Describe(got);
    EXPECT_EQ(got[0].lParam, 0);
  }
  // The full record is handed over again, as AppShow below searches for windows too.
  morvane::SetHostCalls(&scriptlib::HostWindowCalls());

  auto show = [&](std::vector<ScriptArg> args) {
    double result = 0;  // as the host sets it
    EXPECT_EQ(morvane::AppShow(host_, static_cast<int32_t>(args.size()), args.data(), &result), 1);
    return result;
  };
  // Showing does three things: the window becomes visible, comes to the front and gets the input
  // focus.
  EXPECT_EQ(show({Text(u"Pump Station"), Number(12)}), 1.0);
  EXPECT_TRUE(platform::isWindowVisible(other));
  EXPECT_EQ(platform::foregroundWindow(), other);
  EXPECT_EQ(platform::focusWindow(), other);
  EXPECT_EQ(show({Text(u"MorvaneOtherProgram"), Number(0), Number(1)}), 1.0);
  EXPECT_FALSE(platform::isWindowVisible(other));
  EXPECT_EQ(show({Text(u"MorvaneOtherProgram"), Number(5)}), 0.0);  // a title, not found
  // 0, 5 and 12 are accepted in this test; 13 lies just past them, and the rest are no usable
  // numbers. The window is hidden at this point, so the check after the loop shows that none of
  // these calls brought it back.
  for (double bad : {13.0, -1.0, std::nan(""), 1e12}) {
    EXPECT_EQ(show({Text(u"Pump Station"), Number(bad)}), 0.0) << bad;
  }
  EXPECT_FALSE(platform::isWindowVisible(other));
  EXPECT_EQ(show({Text(u"Pump Station"), Number(5)}), 1.0);
  EXPECT_TRUE(platform::isWindowVisible(other));
  // AppShow works on the window it found directly, so the main window has received nothing from
  // all the calls above.
  EXPECT_TRUE(Received().empty());
  platform::destroyWindow(other);
}

// ---- Security, system, recipe and logging functions.

// The requests that only pass their arguments on: message, wParam, lParam (or its text) and result.
TEST_F(MorvaneFunctionsTest, SystemAndLoggingRequestsCarryTheirArgumentsAsTheTableSays) {
  // EditUserList and RunCommand do nothing for a hidden main window, so the rows for them need it
  // shown.
  platform::showWindow(window_, platform::kShowNormal);
  fake_.respond = [](Record& r) -> std::optional<intptr_t> {
    // The answer is the library's number, here 2, or -1 for an unknown one. RunCommand passes that
    // number on as the wParam of its second message and stops after the first if it is -1.
    if (r.message == hmi::WMR_FINDLIBRARY) return r.text == "Mod" ? 2 : -1;
    if (r.message == hmi::WMR_LANGUAGE) return 3;
    return std::nullopt;
  };
  struct Case {
    const char* exportName;
    std::vector<ScriptArg> args;
    double result;
    std::vector<std::tuple<uint32_t, uintptr_t, intptr_t, std::string, bool>> sent;  // message, w, l, text, posted
  };
  // -1 works as the marker because no row expects it as a real lParam.
  const intptr_t kText = -1;  // the lParam is a text: compare that
  // AssignIndirect packs the target tag into the low 16 bits and the source plus the whole part of
  // the offset into the high ones: 12 + 3 = 15. The sum wraps at 16 bits: 65535 + 2 gives 1.
  // SystemExit turns its argument round, 1 sends 0 and 0 or none sends 1. A recipe number has at
  // least three digits, .003, and grows when it needs more, .1234.
  const std::vector<Case> cases = {
      {"AssignIndirect", {Tag(5), Tag(12), Number(3.9)}, 1.0, {{hmi::WMR_ASSIGNINDIRECT, 0, 15 * 65536 + 5, "", false}}},
      {"AssignIndirect", {Tag(5), Tag(12)}, 1.0, {{hmi::WMR_ASSIGNINDIRECT, 0, 12 * 65536 + 5, "", false}}},
      {"AssignIndirect", {Tag(5), Tag(65535), Number(2)}, 1.0, {{hmi::WMR_ASSIGNINDIRECT, 0, 1 * 65536 + 5, "", false}}},
      {"CopyUserToString", {Tag(7)}, 0.0, {{hmi::WMR_COPYUSERNAME, 7, 0, "", false}}},
      {"EditUserList", {}, 0.0, {{hmi::WMR_USEREDIT, 0, 0, "", true}}},
      {"RunCommand", {Text(u"Mod"), Text(u"Go 1")}, 0.0,
       {{hmi::WMR_FINDLIBRARY, 0, kText, "Mod", false}, {hmi::WMR_RUNLIBFUNCTION, 2, kText, "Go 1", true}}},
      {"RunCommand", {Text(u"None"), Text(u"Go 1")}, 0.0, {{hmi::WMR_FINDLIBRARY, 0, kText, "None", false}}},
      {"SetLanguage", {Text(u"French")}, 3.0, {{hmi::WMR_LANGUAGE, 0, kText, "French", false}}},
      {"SystemExit", {}, 0.0, {{hmi::WMR_SHUTDOWN, 1, 0, "", true}}},
      {"SystemExit", {Number(0)}, 0.0, {{hmi::WMR_SHUTDOWN, 1, 0, "", true}}},
      {"SystemExit", {Number(1)}, 0.0, {{hmi::WMR_SHUTDOWN, 0, 0, "", true}}},
      {"RestartDDE", {}, 1.0, {{0x80B, 0, 0, "", true}}},
      {"ScreenSelectObject", {Text(u"Pump 2")}, 0.0, {{hmi::WMR_PANELOBJECT, 0, kText, "Pump 2", false}}},
      {"LogEvent", {Text(u"Door open")}, 1.0, {{hmi::WMR_LOGEVENT, 999, kText, "Door open", false}}},
      {"LogGroupEnable", {Text(u"Oven"), Number(0.7)}, 0.0, {{hmi::WMR_LOGSWITCH, 0, kText, "Oven", false}}},
      {"LogGroupEnable", {Text(u"Oven"), Number(1)}, 0.0, {{hmi::WMR_LOGSWITCH, 1, kText, "Oven", false}}},
      {"LogGroupPeriod", {Text(u"Oven"), Number(60.5)}, 0.0, {{hmi::WMR_AUTOLOG, 60, kText, "Oven", false}}},
      {"LoadRecipe", {Text(u"Recipes\\Mix"), Number(3)}, 0.0, {{hmi::WMR_RECIPE, 0, kText, "Recipes\\Mix.003", false}}},
      {"LoadRecipe", {Text(u"Batch"), Number(1234)}, 0.0, {{hmi::WMR_RECIPE, 0, kText, "Batch.1234", false}}},
      {"LoadRecipe", {Text(u"Batch")}, 0.0, {{hmi::WMR_RECIPE, 0, kText, "Batch", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exportName);
    double result = -5;
    // Drops whatever the fake recorded before this row, so that the count below belongs to this
    // call alone.
    fake_.Take();
    ASSERT_EQ(CallExport(module_, c.exportName, host_, c.args, &result), 1);
    EXPECT_EQ(result, c.result);
    const std::vector<Record> got = Received();
    ASSERT_EQ(got.size(), c.sent.size()) << Describe(got);
    for (size_t i = 0; i < got.size(); ++i) {
      const auto& [message, wParam, lParam, text, posted] = c.sent[i];
      EXPECT_EQ(got[i].message, message);
      EXPECT_EQ(got[i].wParam, wParam);
      if (lParam == kText) {
        EXPECT_EQ(got[i].text, text);
      } else {
        EXPECT_EQ(got[i].lParam, lParam);
      }
      EXPECT_EQ(got[i].posted, posted);
    }
  }
}

// Numbers that would become a count, an offset or a state are checked first, and texts beyond the working
// buffers are refused: the call fails and nothing is sent.
TEST_F(MorvaneFunctionsTest, SystemAndRecipeCallsRefuseBadNumbersAndOverlongNamesSendingNothing) {
  // 256 + 4 = 260, one over the limit: the name fits by itself, but the number's extension no
  // longer does.
  const std::u16string longName(256, u'R');  // with ".003" beyond the 259 characters of a recipe name
  // NaN and 1e300 cannot be turned into an offset, -1 is no state, and 5e9 is more than an
  // unsigned 32-bit number holds, 4294967295. The rows with a plain number in place of a tag fail
  // by the kind of the argument.
  const std::vector<std::pair<const char*, std::vector<ScriptArg>>> cases = {
      {"AssignIndirect", {Tag(5), Tag(12), Number(std::nan(""))}},
      {"AssignIndirect", {Tag(5), Tag(12), Number(1e300)}},
      {"AssignIndirect", {Tag(5), Number(12)}},
      {"LogGroupEnable", {Text(u"Oven"), Number(-1)}},
      {"LogGroupEnable", {Text(u"Oven"), Number(std::nan(""))}},
      {"LogGroupPeriod", {Text(u"Oven"), Number(5e9)}},
      {"LoadRecipe", {Text(u"Mix"), Number(std::nan(""))}},
      {"LoadRecipe", {Text(longName.c_str()), Number(3)}},
      {"ValidateRecipe", {Text(longName.c_str()), Tag(4), Number(3)}},
      {"CopyUserToString", {Number(7)}},
  };
  for (const auto& [name, args] : cases) {
    SCOPED_TRACE(name);
    double result = 0;
    EXPECT_EQ(Call(name, args, &result), 0);
    EXPECT_EQ(result, 0.0);
    EXPECT_EQ(Received().size(), 0u);
  }
  double result = -5;
  // This one fails with arguments of ordinary size, and it still sets the result: the -5 is gone
  // and the script reads 0.0.
  EXPECT_EQ(Call("ScreenSetCursorPos", {Number(3), Number(4)}, &result), 0);
  EXPECT_EQ(result, 0.0);
}

// The user-list editor and the module commands are only for a main window that shows.
TEST_F(MorvaneFunctionsTest, EditorAndCommandsOfAHiddenMainWindowSendNothing) {
  // The test relies on the base set-up leaving the window hidden, so that is asserted first;
  // otherwise it would prove nothing.
  ASSERT_FALSE(platform::isWindowVisible(window_));
  for (const auto& [name, args] : std::vector<std::pair<const char*, std::vector<ScriptArg>>>{
           {"EditUserList", {}}, {"RunCommand", {Text(u"Mod"), Text(u"Go 1")}}}) {
    SCOPED_TRACE(name);
    double result = -5;
    // Nothing is sent, not even the search for the library, and the call still counts as
    // successful.
    ASSERT_EQ(Call(name, args, &result), 1);
    EXPECT_EQ(result, 0.0);
    EXPECT_EQ(Received().size(), 0u);
  }
}

// Two steps: the name is looked up through the HMI, and the number found is then assigned as
// AssignIndirect does it.
TEST_F(MorvaneFunctionsTest, AssignIndiFromStrAssignsOnlyATagThatIsFound) {
  fake_.respond = [](Record& r) -> std::optional<intptr_t> {
    if (r.message != hmi::WMR_READTAGSBYNAME) return std::nullopt;
    auto* read = reinterpret_cast<hmi::TagReadRequest*>(r.lParam);
    r.text = platform::toUtf8(std::u16string_view(read->name));
    if (r.text == "Tank.Level") {
      read->found = 1;
      read->id = 12;
    }
    // The answer of the message is 0 in both cases; whether the tag exists is told by the
    // request's own `found` field.
    return 0;
  };
  double result = -5;
  ASSERT_EQ(Call("AssignIndiFromStr", {Tag(5), Text(u"Tank.Level"), Number(3)}, &result), 1);
  // The result runs against expectation: 0.0 means assigned, 1.0 means that no tag has the name.
  EXPECT_EQ(result, 0.0);
  std::vector<Record> got = Received();
  ASSERT_EQ(got.size(), 2u) << Describe(got);
  EXPECT_EQ(got[0].text, "Tank.Level");
  EXPECT_EQ(got[1].message, hmi::WMR_ASSIGNINDIRECT);
  // 12 from the lookup and the offset 3 make 15 in the high half, the target tag 5 stands in the
  // low half.
  EXPECT_EQ(got[1].lParam, 15 * 65536 + 5);

  ASSERT_EQ(Call("AssignIndiFromStr", {Tag(5), Text(u"Nothing")}, &result), 1);
  EXPECT_EQ(result, 1.0);
  got = Received();
  ASSERT_EQ(got.size(), 1u) << Describe(got);
  EXPECT_EQ(got[0].message, hmi::WMR_READTAGSBYNAME);
}

// The check's code is the result; the line in error goes into an analog line tag only, and a call without
// a line tag sends the check alone.
TEST_F(MorvaneFunctionsTest, ValidateRecipeWritesTheLineInErrorIntoAnAnalogLineTagOnly) {
  fake_.respond = [](Record& r) -> std::optional<intptr_t> {
    if (r.message == hmi::WMR_RECIPEREC) {
      // Mirrors the record behind lParam. The order and the types of the fields have to match what
      // the function sends, as the pointer is simply cast; the fake writes its two answers through
      // it.
      struct Check {
        const char16_t* fileName;
        int32_t* line;
        int32_t result;
      };
      auto* check = reinterpret_cast<Check*>(r.lParam);
      r.text = platform::toUtf8(std::u16string_view(check->fileName));
      *check->line = 5;
      check->result = -4;
      return 0;
    }
    if (r.message == hmi::WMR_READTAGSSTATUS) {
      auto* read = reinterpret_cast<hmi::TagReadRequest*>(r.lParam);
      r.tagId = read->id;
      read->found = 1;
      // Tag 4 is analog and 6 an integer, both of which can take a line number; any other tag is
      // reported as text and must be left alone.
      read->type = read->id == 4 ? hmi::kRequestAnalog : read->id == 6 ? hmi::kRequestInteger : hmi::kRequestText;
      return 0;
    }
    if (r.message == hmi::WMR_WRITETAGS) {
      auto* write = reinterpret_cast<hmi::TagWriteRequest*>(r.lParam);
      r.tagId = write->id;
      r.tagType = write->type;
      r.fieldCode = write->fieldCode;
      // The value is read as an analog one for both types, so the integer tag too is given its
      // line number as a floating-point value.
      r.text = std::to_string(write->value.analog);
      return 1;
    }
    return std::nullopt;
  };
  struct Case {
    std::vector<ScriptArg> args;
    std::string file;
    std::vector<uint32_t> messages;
  };
  // The first row also has a recipe number, which becomes the extension .007. The third names a
  // text tag: it is looked at but not written. The fourth has no tag, so even the look is left
  // out.
  for (const Case& c : {Case{{Text(u"Mix"), Tag(4), Number(7)}, "Mix.007",
                             {hmi::WMR_RECIPEREC, hmi::WMR_READTAGSSTATUS, hmi::WMR_WRITETAGS}},
                        Case{{Text(u"Mix"), Tag(6)}, "Mix", {hmi::WMR_RECIPEREC, hmi::WMR_READTAGSSTATUS, hmi::WMR_WRITETAGS}},
                        Case{{Text(u"Mix"), Tag(9)}, "Mix", {hmi::WMR_RECIPEREC, hmi::WMR_READTAGSSTATUS}},
                        Case{{Text(u"Mix")}, "Mix", {hmi::WMR_RECIPEREC}}}) {
    SCOPED_TRACE(c.file + " " + std::to_string(c.messages.size()));
    double result = 0;
    ASSERT_EQ(Call("ValidateRecipe", c.args, &result), 1);
    // The check's code comes through as it is in all four cases, whether or not the line could be
    // stored.
    EXPECT_EQ(result, -4.0);
    const std::vector<Record> got = Received();
    ASSERT_EQ(got.size(), c.messages.size()) << Describe(got);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].message, c.messages[i]);
    EXPECT_EQ(got[0].text, c.file);
    if (got.size() > 1) {
      EXPECT_EQ(got[1].wParam, 1u);
    }
    if (got.size() == 3) {
      EXPECT_EQ(got[2].tagId, got[1].tagId);
      EXPECT_EQ(got[2].tagType, got[1].tagId == 4 ? hmi::kRequestAnalog : hmi::kRequestInteger);
      EXPECT_EQ(got[2].fieldCode, 0);
      EXPECT_EQ(got[2].text, "5.000000");
    }
  }
}

// The restart asks unless told not to, and a refusal neither restarts nor leaves the box counted.
TEST_F(MorvaneFileFunctionsTest, RestartWindowsAsksUnlessToldNotToAndRecordsOneRebootRequest) {
  // Every restart asked for leaves one line in this file and nothing is really restarted, so
  // counting line ends counts the requests. No file yet means none.
  const auto rebootLines = [&] {
    const std::string text = Content("RebootRequests.txt");
    return text == "(missing)" ? 0 : static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  };
  double result = -5;
  // With 1 the function neither asks nor looks whether boxes are suppressed: no message and no
  // box, but the request is there.
  ASSERT_EQ(Call("RestartWindows", {Number(1)}, &result), 1);
  EXPECT_EQ(result, 1.0);
  EXPECT_EQ(Received().size(), 0u);
  EXPECT_EQ(platform::dialogLog().size(), 0u);
  EXPECT_EQ(rebootLines(), 1);

  fake_.boxesSuppressed = 1;
  // When the HMI suppresses boxes the question is skipped and taken as agreed to, so the restart
  // goes ahead.
  ASSERT_EQ(Call("RestartWindows", {}, &result), 1);
  EXPECT_EQ(result, 1.0);
  std::vector<Record> got = Received();
  ASSERT_EQ(got.size(), 1u) << Describe(got);
  EXPECT_EQ(got[0].message, hmi::WMR_BOXESSUPPRESSED);
  EXPECT_EQ(rebootLines(), 2);
  fake_.boxesSuppressed = 0;

  platform::setDialogResponder([](const platform::DialogQuery&) {
    // 7 is the "no" button, 6 further down is "yes".
    return std::optional<platform::DialogAnswer>(platform::DialogAnswer{.button = 7});
  });
  ASSERT_EQ(Call("RestartWindows", {Number(0)}, &result), 1);
  EXPECT_EQ(result, 0.0);
  got = Received();
  // The question about suppressed boxes comes first, then the count up and down around the box.
  // The count goes down after a refusal too.
  ASSERT_EQ(got.size(), 3u) << Describe(got);
  EXPECT_EQ(got[1].message, hmi::WMR_MODALCOUNT);
  EXPECT_EQ(got[1].wParam, 1u);
  EXPECT_EQ(got[2].message, hmi::WMR_MODALCOUNT);
  EXPECT_EQ(got[2].wParam, 0u);
  ASSERT_EQ(platform::dialogLog().size(), 1u);
  EXPECT_EQ(platform::dialogLog()[0].kind, platform::DialogKind::kMessageBox);
  // Still two: the refusal added no request.
  EXPECT_EQ(rebootLines(), 2);

  platform::setDialogResponder([](const platform::DialogQuery&) {
    return std::optional<platform::DialogAnswer>(platform::DialogAnswer{.button = 6});
  });
  ASSERT_EQ(Call("RestartWindows", {}, &result), 1);
  EXPECT_EQ(result, 1.0);
  EXPECT_EQ(Received().size(), 3u);
  EXPECT_EQ(rebootLines(), 3);

  // 0 on a hidden main window: nobody to ask, the restart at once.
  platform::showWindow(window_, platform::kShowHide);
  ASSERT_EQ(Call("RestartWindows", {Number(0)}, &result), 1);
  EXPECT_EQ(result, 1.0);
  EXPECT_EQ(Received().size(), 0u);
  // The log still holds just the two boxes of the answered questions, so this restart showed none.
  EXPECT_EQ(platform::dialogLog().size(), 2u);
  EXPECT_EQ(rebootLines(), 4);
}

// Levels 0-100 become the device values 0-16 (1-9 raised to 10); this host's platform record has no
// brightness control, so the contrast is set, running the other way.
TEST_F(MorvaneFileFunctionsTest, SetDisplayBrightnessMapsTheLevelAndReportsTheBacklightStatus) {
  platform::RegKey key;
  ASSERT_EQ(key.create(platform::RegKey(platform::RegRoot::LocalMachine), u"Software\\qzVantorRuntime"), 0u);
  const auto contrast = [&] {
    platform::RegKey read;
    // Keeps its 99 when the value is absent, so "not set" can be told from each real level, 0 to
    // 16.
    uint32_t value = 99;
    read.open(platform::RegKey(platform::RegRoot::LocalMachine), u"Software\\qzVantorRuntime",
              platform::RegAccess::Read);
    read.getNumber(u"DisplayContrast", &value);
    return value;
  };
  struct Case {
    uint32_t status;
    std::vector<ScriptArg> args;
    double result;
    uint32_t contrast;  // 99: not set
  };
  // The level is cut to a whole number, multiplied by 16 and divided by 100: 50.9 gives 8, 10
  // gives 1, and 5 is first raised to 10. The contrast is 16 minus that. Out of range, NaN and a
  // missing argument give -2.0; status 1 gives -3.0; status 3 sets the level and gives 1.0. Level
  // 0 sets nothing.
  for (const Case& c : {Case{0, {Number(5)}, 0.0, 16 - 1}, Case{0, {Number(100)}, 0.0, 0}, Case{0, {Number(50.9)}, 0.0, 16 - 8},
                        Case{3, {Number(10)}, 1.0, 16 - 1}, Case{0, {Number(101)}, -2.0, 99},
                        Case{0, {Number(-1)}, -2.0, 99}, Case{0, {Number(std::nan(""))}, -2.0, 99},
                        Case{0, {}, -2.0, 99}, Case{1, {Number(40)}, -3.0, 99}, Case{2, {Number(0)}, 0.0, 99},
                        Case{0, {Number(0)}, 0.0, 99}, Case{3, {Number(0)}, 1.0, 99}}) {
    SCOPED_TRACE(std::to_string(c.status) + " " + (c.args.empty() ? "-" : std::to_string(c.args[0].value.number)));
    key.setNumber(u"BacklightStatus", c.status);
    // Without the delete a value left by the row before could pass for one that this row set.
    key.deleteValue(u"DisplayContrast");
    double result = 0;
    ASSERT_EQ(Call("SetDisplayBrightness", c.args, &result), 1);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(contrast(), c.contrast);
  }
}

// A platform record with a brightness control sets the brightness (the contrast, when the record has it
// running forward, unreversed); a back light that is off is woken first and asked again after 500 ms of
// the clock in force, its second answer deciding the result.
TEST_F(MorvaneLibraryFunctionsTest, BrightnessControlAndTheWakeOfABackLightThatIsOff) {
  platform::RegKey key;
  ASSERT_EQ(key.create(platform::RegKey(platform::RegRoot::LocalMachine), platform::kPlatformInfoKey), 0u);
  const auto level = [&](const char16_t* name) {
    uint32_t value = 99;
    key.getNumber(name, &value);
    return value;
  };
  struct Case {
    const char* control;  // the setting that the record is made from
    uint32_t before;      // the back light's status at the call
    int64_t after;        // its status once woken (-1: not asked again)
    double brightness;    // the argument
    double result;
    uint32_t brightnessValue, contrastValue;  // 99: not set
  };
  // The same mapping as above, now unreversed: 5 gives 1, 40 gives 6, 50.9 gives 8 and 100 gives
  // 16. The last four rows by status 2 are woken, and the second reading decides: 0 gives 0.0, 3
  // gives 1.0, 2 gives -4.0 and 1 gives -3.0. The level is set in each of them, even if the light
  // stays off.
  const std::vector<Case> cases = {
      {"brightness", 0, -1, 5, 0.0, 1, 99},          {"brightness", 0, -1, 100, 0.0, 16, 99},
      {"brightness", 3, -1, 50.9, 1.0, 8, 99},       {"contrast forward", 0, -1, 5, 0.0, 99, 1},
      {"contrast forward", 0, -1, 100, 0.0, 99, 16}, {"brightness", 2, 0, 40, 0.0, 6, 99},
      {"brightness", 2, 3, 40, 1.0, 6, 99},          {"brightness", 2, 2, 40, -4.0, 6, 99},
      {"brightness", 2, 1, 40, -3.0, 6, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.control) + " status " + std::to_string(c.before) + "/" +
                 std::to_string(c.after) + " level " + std::to_string(c.brightness));
    const bool byBrightness = std::string(c.control) == "brightness";
    key.setNumber(platform::kDisplayBrightnessControlValue, byBrightness ? 1 : 0);
    key.setNumber(platform::kDisplayContrastForwardValue, byBrightness ? 0 : 1);
    key.setNumber(u"BacklightStatus", c.before);
    key.deleteValue(u"DisplayBrightness");
    key.deleteValue(u"DisplayContrast");
    // The platform record is read at this step, so the row's settings have to be in the registry
    // before it, and each row needs its own attach and detach.
    ASSERT_EQ(morvane::Attach(), 1);  // reads the platform record
    platform::Event wake = platform::Event::create(u"BackLightWakeUp", true, false);
    ASSERT_TRUE(wake.valid());
    // The event has a name and is shared with the library, and it stays set until it is reset. A
    // row that woke the light would otherwise look like a wake in the next one.
    ASSERT_TRUE(wake.reset());
    std::vector<ScriptArg> args = {Number(c.brightness)};
    double result = -9;
    std::atomic<bool> done{false};
    // The call sleeps on the simulated clock, which this thread has to move on, so it must run on
    // a thread of its own.
    std::thread call([&] {
      EXPECT_EQ(morvane::SetDisplayBrightness(host_, 1, args.data(), &result), 1);
      done = true;
    });
    if (c.after >= 0) {
      // The clock may only be advanced once the call is really asleep on it; moved earlier, the
      // step would pass unnoticed, and the call would wait for ever.
      ASSERT_TRUE(clock_.waitForSleepers(1, std::chrono::seconds(5)));
      EXPECT_TRUE(wake.isSet());
      key.setNumber(u"BacklightStatus", static_cast<uint32_t>(c.after));
      clock_.advance(std::chrono::milliseconds(499));
      // A short real pause gives a call that woke too early the time to finish, so that the check
      // for `done` can catch it at 499 ms.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_FALSE(done.load());  // still waiting for the back light
      clock_.advance(std::chrono::milliseconds(1));
    }
    // The join also makes it valid to read the result that the other thread wrote.
    call.join();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(level(u"DisplayBrightness"), c.brightnessValue);
    EXPECT_EQ(level(u"DisplayContrast"), c.contrastValue);
    if (c.after < 0) {
      // A back light that is not off is not woken, so the event must be untouched.
      EXPECT_FALSE(wake.isSet());
    }
    morvane::Detach();
  }
}

// A destination without a folder goes into the project folder, a template found only there is taken from
// there, and a template found nowhere sends nothing.
TEST_F(MorvaneFileFunctionsTest, SaveRecipeFindsItsTemplateAndDestinationInTheProjectFolder) {
  Make("Project/Mix.tpl", "T");
  fake_.projectFolder = u"\\Project\\";
  std::vector<std::string> requests;
  fake_.respond = [&](Record& r) -> std::optional<intptr_t> {
    if (r.message != hmi::WMR_SAVERECIPE) return std::nullopt;
    const char16_t* names = reinterpret_cast<const char16_t*>(r.lParam);
    // One pointer carries both names: the second starts right behind the first one's terminator,
    // at the first length plus 1.
    const std::u16string first(names);
    r.text = platform::toUtf8(first) + "|" + platform::toUtf8(std::u16string_view(names + first.size() + 1));
    return 1;
  };
  double result = 0;
  // The template does not exist in the folder given, so the file of the same name in the project
  // folder is taken. The destination names no folder and gets that one too, along with the number
  // as .002.
  ASSERT_EQ(Call("SaveRecipe", {Text(u"\\Elsewhere\\Mix.tpl"), Text(u"Out"), Number(2)}, &result), 1);
  EXPECT_EQ(result, 1.0);
  std::vector<Record> got = Received();
  // The search may ask the HMI for its folder beforehand, so the test counts from the end: the
  // last message is the save and the one before it the begin.
  ASSERT_GE(got.size(), 2u) << Describe(got);
  EXPECT_EQ(got[got.size() - 2].message, hmi::WMR_BEGINRECIPESAVE);
  EXPECT_EQ(got.back().text, "\\Project\\Mix.tpl|\\Project\\Out.002");

  // A template that exists and a destination with a folder go out as they were given, and without
  // a number there is no extension.
  ASSERT_EQ(Call("SaveRecipe", {Text(u"\\Project\\Mix.tpl"), Text(u"\\Data\\Out")}, &result), 1);
  EXPECT_EQ(result, 1.0);
  got = Received();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().text, "\\Project\\Mix.tpl|\\Data\\Out");

  result = -5;
  ASSERT_EQ(Call("SaveRecipe", {Text(u"Missing.tpl"), Text(u"Out")}, &result), 1);
  EXPECT_EQ(result, 0.0);
  got = Received();
  for (const Record& r : got) {
    // Not even the begin message may go out, or the HMI would be told of a save that never comes.
    EXPECT_NE(r.message, hmi::WMR_BEGINRECIPESAVE);
    EXPECT_NE(r.message, hmi::WMR_SAVERECIPE);
  }
}

// ---- Panel snapshots.

// Both snapshots send "<panel>,<file>" and give the HMI's answer; a request beyond 291 characters is
// refused with nothing sent.
TEST_F(MorvaneFunctionsTest, PanelSnapshotsSendThePanelAndTheFileAndGiveTheHmisAnswer) {
  fake_.respond = [](Record& r) -> std::optional<intptr_t> {
    if (r.message != hmi::WMR_PANELTEXTCMD) return std::nullopt;
    // The fake refuses the .gif names alone, so a row shows that the HMI's refusal becomes 0.0
    // although the request was sent.
    return r.text.find(".gif") == std::string::npos ? 1 : 0;
  };
  const std::u16string panel(150, u'P');
  const std::u16string fits(140, u'f');  // 291 characters with the comma
  // 150 + 1 + 141 = 292, one over the limit.
  const std::u16string tooLong(141, u'f');
  struct Case {
    const char* exportName;
    std::vector<ScriptArg> args;
    double result;
    std::string sent;  // "": nothing
  };
  // The functions do not judge the file's extension: "shot.JPG" and "shot.gif" are both sent as
  // written. A missing file or a number in its place gives 0.0 with nothing sent, while the call
  // itself still returns 1.
  for (const Case& c :
       {Case{"PanelToJpeg", {Name(u"Shot"), Text(u"shot.JPG")}, 1.0, "Shot,shot.JPG"},
        Case{"PanelToBitmap", {Name(u"Shot"), Text(u"\\Web\\shot.bmp")}, 1.0, "Shot,\\Web\\shot.bmp"},
        Case{"PanelToJpeg", {Name(u"Shot"), Text(u"shot.gif")}, 0.0, "Shot,shot.gif"},
        Case{"PanelToBitmap",
             {Name(panel.c_str()), Text(fits.c_str())},
             1.0,
             platform::toUtf8(panel) + "," + platform::toUtf8(fits)},
        Case{"PanelToBitmap", {Name(panel.c_str()), Text(tooLong.c_str())}, 0.0, ""},
        Case{"PanelToJpeg", {Name(u"Shot")}, 0.0, ""},
        Case{"PanelToJpeg", {Name(u"Shot"), Number(1)}, 0.0, ""}}) {
    SCOPED_TRACE(std::string(c.exportName) + " " + c.sent.substr(0, 20));
    double result = -1;
    ASSERT_EQ(Call(c.exportName, c.args, &result), 1);
    EXPECT_EQ(result, c.result);
    const std::vector<Record> got = Received();
    if (c.sent.empty()) {
      EXPECT_TRUE(got.empty()) << Describe(got);
      continue;
    }
    ASSERT_EQ(got.size(), 1u) << Describe(got);
    EXPECT_EQ(got[0].message, hmi::WMR_PANELTEXTCMD);
    EXPECT_FALSE(got[0].posted);
    EXPECT_EQ(got[0].text, c.sent);
  }
}

// ---- E-mail.

// SendEmail checks its argument count and its status tag first, then hands the HMI one record: the texts,
// the attachment (a bare name in the project folder; with nine arguments only when not blank), the log-in
// with nine arguments, the status tag and where the start code goes.
TEST_F(MorvaneFunctionsTest, SendEmailHandsTheHmiOneRecordOnceItsStatusTagIsANumber) {
  // Tags 3 and 5 are numbers and can take the status, 4 is a text and 9 is unknown; the last two
  // must stop the mail.
  const std::map<int32_t, int32_t> types = {
      {3, hmi::kRequestAnalog}, {5, hmi::kRequestInteger}, {4, hmi::kRequestText}};
  fake_.projectFolder = u"\\Project\\";
  fake_.respond = [&](Record& r) -> std::optional<intptr_t> {
    if (r.message == hmi::WMR_READTAGSSTATUS) {
      auto* read = reinterpret_cast<hmi::TagReadRequest*>(r.lParam);
      r.tagId = read->id;
      const auto type = types.find(read->id);
      if (r.wParam == 1 && type != types.end()) {
        read->found = 1;
        read->type = type->second;
      }
      return 0;
    }
    if (r.message != hmi::WMR_SENDEMAIL) return std::nullopt;
    const auto* e = reinterpret_cast<const hmi::EmailRequest*>(r.lParam);
    // A null pointer and an empty text print differently: no log-in at all shows as (null), an
    // empty password as nothing.
    auto text = [](const char16_t* t) { return t ? platform::toUtf8(t) : std::string("(null)"); };
    r.text = text(e->server) + "|" + text(e->recipients) + "|" + text(e->sender) + "|" + text(e->subject) +
             "|" + text(e->body) + "|" + text(e->attachment) + "|" + text(e->user) + "|" + text(e->password) +
             "|" + std::to_string(e->statusTag);
    *e->result = -4.0;  // another e-mail is being sent
    // The result is written through the record's own pointer, so the -4.0 of the rows below comes
    // from the HMI and not from the returned 1.
    return 1;
  };
  const std::vector<ScriptArg> mail = {Text(u"mail.example"), Text(u"ops@x"), Text(u"panel@x"),
                                       Text(u"Alarm"), Text(u"Tank high")};
  // Puts the status tag in front and the optional part behind the five fixed texts, which gives
  // calls of six, seven or nine arguments, and of eight, which is no valid form.
  auto with = [&](ScriptArg status, std::vector<ScriptArg> extra) {
    std::vector<ScriptArg> args = {status};
    args.insert(args.end(), mail.begin(), mail.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  // "\Project\" has nine characters: 9 + 250 = 259 just fits, and 251 does not.
  const std::u16string fullName(250, u'n');  // with the project folder the panel's 259 characters
  const std::u16string longName(251, u'n');  // one more
  const std::string sent = "mail.example|ops@x|panel@x|Alarm|Tank high|";
  struct Case {
    std::vector<ScriptArg> args;
    double result;
    std::string record;  // "": nothing sent after the tag check; "-": not even that
  };
  // The order of the checks can be read from the messages: a wrong count, -1.0, and a status that
  // is no tag, -3.0, stop before any message; a text tag or an unknown one, -3.0, and a path that
  // is too long, -1.0, stop after the tag was looked at.
  const std::vector<Case> cases = {
      {with(Tag(3), {}), -4.0, sent + "(null)|(null)|(null)|3"},
      {with(Tag(5), {Text(u"report.csv")}), -4.0, sent + "\\Project\\report.csv|(null)|(null)|5"},
      {with(Tag(3), {Text(u"\\Data\\r.csv")}), -4.0, sent + "\\Data\\r.csv|(null)|(null)|3"},
      {with(Tag(3), {Text(u"  "), Text(u"op"), Text(u"pw")}), -4.0, sent + "(null)|op|pw|3"},
      {with(Tag(3), {Text(u"a.csv"), Text(u"op"), Text(u"")}), -4.0, sent + "\\Project\\a.csv|op||3"},
      {with(Tag(3), {Text(u"a.csv"), Text(u"op")}), -1.0, "-"},
      {{Tag(3), Text(u"mail.example")}, -1.0, "-"},
      {with(Tag(4), {}), -3.0, ""},
      {with(Tag(9), {}), -3.0, ""},
      {with(Number(3), {}), -3.0, "-"},
      {with(Tag(3), {Text(fullName.c_str())}), -4.0,
       sent + "\\Project\\" + platform::toUtf8(fullName) + "|(null)|(null)|3"},
      {with(Tag(3), {Text(longName.c_str())}), -1.0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.args.size()) + " arguments, " + std::to_string(c.result));
    double result = 0;
    ASSERT_EQ(Call("SendEmail", c.args, &result), 1);
    EXPECT_EQ(result, c.result);
    std::vector<Record> got = Received();
    // The question for the project folder is asked only where it is needed and not yet known, so
    // it is taken out before counting.
    std::erase_if(got, [](const Record& r) { return r.message == hmi::WMR_GETPROJECTFOLDER; });
    if (c.record == "-") {
      EXPECT_TRUE(got.empty()) << Describe(got);
      continue;
    }
    ASSERT_GE(got.size(), 1u) << Describe(got);
    EXPECT_EQ(got[0].message, hmi::WMR_READTAGSSTATUS);
    EXPECT_EQ(got[0].tagId, c.args[0].value.tagId);
    ASSERT_EQ(got.size(), c.record.empty() ? 1u : 2u) << Describe(got);
    if (!c.record.empty()) {
      EXPECT_EQ(got[1].message, hmi::WMR_SENDEMAIL);
      EXPECT_FALSE(got[1].posted);
      EXPECT_EQ(got[1].text, c.record);
    }
  }
}

// ---- Serial ports, over a pair of pseudo-terminals that socat joins: COM1 is one end, the test the other.

class MorvaneSerialFunctionsTest : public MorvaneFileFunctionsTest {
 protected:
  void SetUp() override {
    MorvaneFileFunctionsTest::SetUp();
    // A fatal failure in the base set-up returns from that function alone; without this line the
    // rest would go on with a half-made fixture.
    if (HasFatalFailure()) return;
    const std::filesystem::path socat = qztest::findProgram("socat");
    if (!std::filesystem::exists(socat)) GTEST_SKIP() << "socat is not installed";
    port_ = Host("com1").string();
    peerPath_ = Host("peer").string();
    // Both ends are raw and without echo, so the bytes cross unchanged and the peer's writes do
    // not come back to it. The links give the two devices, whose numbers vary, fixed names in the
    // scratch root.
    socat_ = qztest::spawnProgram(
        socat.string(), {"-d", "pty,link=" + port_ + ",raw,echo=0", "pty,link=" + peerPath_ + ",raw,echo=0"});
    ASSERT_TRUE(qztest::waitUntil(
        [&] { return std::filesystem::exists(port_) && std::filesystem::exists(peerPath_); },
        std::chrono::seconds(10)));
    // Opened without waiting, so that reads return when nothing is there, and without letting the
    // terminal become the controlling one of the test process.
    peer_ = ::open(peerPath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(peer_, 0) << peerPath_;
    termios t{};
    ASSERT_EQ(::tcgetattr(peer_, &t), 0);
    ::cfmakeraw(&t);
    ASSERT_EQ(::tcsetattr(peer_, TCSANOW, &t), 0);
    // The setting leads COM1 to the link. COM2 leads to a name that does not exist, for the test
    // of a device that cannot be opened.
    ASSERT_TRUE(platform::writeSerialPortSetting(u"COM1:", platform::fromUtf8(port_)));
    ASSERT_TRUE(
        platform::writeSerialPortSetting(u"COM2:", platform::fromUtf8(Host("no-such-device").string())));
  }
  void TearDown() override {
    // The tear-down also runs after a skipped or failed set-up, so the module is checked first.
    // Closing a port that is not open is harmless: it gives a status, which is dropped.
    if (module_) {
      for (double port : {1.0, 2.0}) Run("ComPortClose", {Number(port)});
    }
    if (peer_ >= 0) ::close(peer_);
    MorvaneFileFunctionsTest::TearDown();
  }
  // Writes to the port from the other end.
  void PeerWrite(const std::string& bytes) {
    ASSERT_EQ(::write(peer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // What reached the other end: `count` bytes, or what came within `wait`.
  std::string PeerRead(size_t count, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    std::string got;
    const auto until = Clock::now() + wait;
    while (got.size() < count && Clock::now() < until) {
      pollfd p{peer_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buffer[4096];
      // Never takes more than was asked for, so that surplus bytes stay in the line and show up in
      // the next read.
      const ssize_t n = ::read(peer_, buffer, std::min(sizeof(buffer), count - got.size()));
      if (n > 0) got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }
  // The port's line as stty shows it.
  std::string Stty() {
    return qztest::runProgram(qztest::findProgram("stty").string(), {"-F", port_, "-a"}).out;
  }
  // The text that the one tag write wrote into tag 4.
  std::string TagWritten() {
    const std::vector<Record> got = Received();
    if (got.size() != 1 || got[0].message != hmi::WMR_WRITETAGS || got[0].tagId != 4 ||
        got[0].tagType != hmi::kWriteTypeText) {
      ADD_FAILURE() << Describe(got);
      return "";
    }
    return got[0].text;
  }

  std::string port_, peerPath_;
  qztest::Child socat_;
  int peer_ = -1;
};

// The settings text sets the line (read back with stty); every status of opening, closing and flushing. A
// pseudo-terminal keeps 8 data bits without a parity bit whatever it is asked (the parity's sense stays).
TEST_F(MorvaneSerialFunctionsTest, OpeningSetsTheLineAndNamesEachFaultByItsStatus) {
  struct Line {
    const char16_t* settings;
    // The leading blank matters: "-parodd" contains "parodd", so " parodd" with its blank finds
    // the switch only when it is on.
    std::vector<std::string> stty;  // words that stty shows
  };
  // The fields are speed, parity, data bits and stop bits, in either letter case, then two for the
  // handshake: X as the first of these turns on ixoff, X as the second ixon, C as the second
  // crtscts. Left out, or given as N or D, they leave all three off.
  for (const Line& c :
       {Line{u"9600,n,8,1", {"speed 9600", " cs8", "-parenb", "-cstopb", "-ixon", "-ixoff", "-crtscts"}},
        Line{u"9600,N,8,1,X,C", {"speed 9600", "-ixon", " ixoff", " crtscts"}},
        Line{u"19200,e,7,2,N,X", {"speed 19200", "-parodd", " cstopb", " ixon", "-ixoff", "-crtscts"}},
        Line{u"115200,O,5,1,D,D", {"speed 115200", " parodd", "-cstopb", "-ixon", "-ixoff", "-crtscts"}}}) {
    SCOPED_TRACE(platform::toUtf8(c.settings));
    ASSERT_EQ(Run("ComPortOpen", {Number(1), Text(c.settings)}), 0.0);
    const std::string stty = Stty();
    for (const std::string& word : c.stty)
      EXPECT_NE(stty.find(word), std::string::npos) << word << " in " << stty;
    EXPECT_EQ(Run("ComPortFlush", {Number(1)}), 0.0);
    // Closed in every turn, as the next open of the same port would otherwise be refused.
    EXPECT_EQ(Run("ComPortClose", {Number(1)}), 0.0);
  }

  struct Fault {
    std::vector<ScriptArg> args;
    double status;
  };
  // The status names the field at fault: 2 the port number, 5 the speed or the text's form, 6 the
  // parity, 7 the data bits, 8 the stop bits or the handshake, and 9 a device that could not be
  // opened or set. Five fields are no valid form: the handshake fields come as a pair or not at
  // all.
  for (const Fault& c :
       {Fault{{Number(1), Text(u"9601,N,8,1")}, 5}, Fault{{Number(1), Text(u"9600,N,8,1,N")}, 5},
        Fault{{Number(1), Text(u"9600")}, 5}, Fault{{Number(1), Text(u"9600;N;8;1")}, 5},
        Fault{{Number(1), Text(u"9600,P,8,1")}, 6}, Fault{{Number(1), Text(u"9600,N,9,1")}, 7},
        Fault{{Number(1), Text(u"9600,N,8,3")}, 8}, Fault{{Number(1), Text(u"9600,N,8,1,N,Q")}, 8},
        Fault{{Number(33), Text(u"9600,N,8,1")}, 2}, Fault{{Number(0), Text(u"9600,N,8,1")}, 2},
        Fault{{Number(std::nan("")), Text(u"9600,N,8,1")}, 2},
        // A listed rate without a termios speed, and a device that is not there.
        Fault{{Number(1), Text(u"14400,N,8,1")}, 9}, Fault{{Number(2), Text(u"9600,N,8,1")}, 9}}) {
    SCOPED_TRACE(c.args.size() > 1 ? platform::toUtf8(c.args[1].value.text) : "");
    EXPECT_EQ(Run("ComPortOpen", c.args), c.status);
  }
  EXPECT_EQ(Run("ComPortOpen", {Number(1), Text(u"9600,N,8,1")}), 0.0);
  // The second open of an open port gives 3 and leaves the port as it is, which the successful
  // close after it shows.
  EXPECT_EQ(Run("ComPortOpen", {Number(1), Text(u"9600,N,8,1")}), 3.0);
  EXPECT_EQ(Run("ComPortClose", {Number(1)}), 0.0);
  EXPECT_EQ(Run("ComPortClose", {Number(1)}), 4.0);
  EXPECT_EQ(Run("ComPortFlush", {Number(1)}), 4.0);
  EXPECT_EQ(Run("ComPortClose", {Number(40)}), 2.0);
  EXPECT_EQ(Run("ComPortFlush", {Number(-1)}), 2.0);
}

// Texts and hexadecimal bytes both ways, with the reads' counts, stop characters and time-outs; a port
// that is not open moves nothing.
TEST_F(MorvaneSerialFunctionsTest, TextsAndHexBytesCrossToThePeerAndBack) {
  ASSERT_EQ(Run("ComPortOpen", {Number(1), Text(u"9600,N,8,1")}), 0.0);
  // 514 hex digits are 257 bytes. The text is refused whole, nothing of it reaches the peer.
  const std::u16string tooLong(514, u'A');  // more than 256 bytes
  struct Put {
    const char* exportName;
    std::vector<ScriptArg> args;
    double result;
    std::string peerGets;
  };
  // The third argument adds an ending, 1 a CR and 2 a CR and LF, and the result counts these too:
  // "Hi" gives 3. Each character goes out as one byte, é as 0xE9. In hex, a single digit left over
  // at the end is a byte of its own, A gives 0x0A, and digits that are none give 0.
  for (const Put& c : {Put{"ComPortPut", {Number(1), Text(u"Hello")}, 5, "Hello"},
                       Put{"ComPortPut", {Number(1), Text(u"Hi"), Number(1)}, 3, "Hi\r"},
                       Put{"ComPortPut", {Number(1), Text(u"caf\u00e9"), Number(2)}, 6, "caf\xe9\r\n"},
                       Put{"ComPortPutHex", {Number(1), Text(u"4142A")}, 3, "AB\n"},
                       Put{"ComPortPutHex", {Number(1), Text(u"01zz")}, 2, std::string("\x01\x00", 2)},
                       Put{"ComPortPut", {Number(5), Text(u"none")}, 0, ""},
                       Put{"ComPortPutHex", {Number(1), Text(tooLong.c_str())}, 0, ""}}) {
    SCOPED_TRACE(c.exportName + std::string(" ") + std::to_string(c.result));
    EXPECT_EQ(Run(c.exportName, c.args), c.result);
    EXPECT_EQ(PeerRead(c.peerGets.size()), c.peerGets);
  }
  EXPECT_EQ(PeerRead(1, std::chrono::milliseconds(300)), "");  // nothing more

  struct Get {
    const char* exportName;
    std::string peerSends;
    double maximum;
    double result;
    std::string tagText;
  };
  // A positive maximum is a count; a negative one is the code of a stop character. In the first
  // row -13 stops at the CR, and the "def" behind it is read and dropped, since the next row
  // starts with its own bytes. The 4 of "abcdef" leaves "ef" for the row after it. -0x20 cuts the
  // three bytes in front of the 0x20 and keeps one.
  for (const Get& c : {Get{"ComPortGet", "abc\rdef", -13, 3, "abc"},  // until quiet, cut at the CR
                       Get{"ComPortGet", "abcdef", 4, 4, "abcd"},     // the rest stays for the next read
                       Get{"ComPortGet", "", 10, 2, "ef"},
                       Get{"ComPortGet", "", 10, 0, ""},     // nothing came: the tag emptied
                       Get{"ComPortGet", "xyz", 0, 1, "x"},  // 0: one byte
                       Get{"ComPortGet", "", -1, 2, "yz"}, Get{"ComPortGetHex", "\x01\xab", 10, 2, "01AB"},
                       Get{"ComPortGetHex", "\x10\x20\x30", -0x20, 1, "10"}}) {
    SCOPED_TRACE(c.exportName + std::string(" ") + std::to_string(c.maximum));
    PeerWrite(c.peerSends);
    double result = -1;
    ASSERT_EQ(Call(c.exportName, {Number(1), Tag(4), Number(c.maximum), Number(300)}, &result), 1);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(TagWritten(), c.tagText);
  }
  // Bad counts and time-outs, a port not open: nothing read, no tag written.
  for (const auto& args :
       std::vector<std::vector<ScriptArg>>{{Number(1), Tag(4), Number(std::nan("")), Number(10)},
                                           {Number(1), Tag(4), Number(5), Number(-1)},
                                           {Number(1), Number(4), Number(5), Number(10)},
                                           {Number(3), Tag(4), Number(5), Number(10)}}) {
    double result = -1;
    ASSERT_EQ(Call("ComPortGet", args, &result), 1);
    EXPECT_EQ(result, 0.0);
    EXPECT_EQ(Received().size(), 0u);
  }
}

// Files both ways: a file larger than one piece arrives whole; GetFile stores what came (cut at the stop
// character of a negative maximum), checks its start and stop codes, and stores nothing when nothing came.
TEST_F(MorvaneSerialFunctionsTest, FilesCrossWholeAndTheReceivedFileIsChecked) {
  ASSERT_EQ(Run("ComPortOpen", {Number(1), Text(u"115200,N,8,1")}), 0.0);
  std::string content;
  for (int i = 0; i < 3000; ++i) content += static_cast<char>('A' + i % 26);
  Make("Project/send.txt", content);
  fake_.projectFolder = u"\\Project\\";
  // The bare name is not in the root, so it is looked for in the project folder that the fake
  // names.
  EXPECT_EQ(Run("ComPortPutFile", {Number(1), Text(u"send.txt")}), 0.0);  // found in the project folder
  EXPECT_EQ(PeerRead(content.size()), content);
  EXPECT_EQ(Run("ComPortPutFile", {Number(1), Text(u"missing.txt")}), -1.0);
  // The byte is there so that the failure comes from the folder that does not exist and not from
  // an empty line.
  PeerWrite("x");
  EXPECT_EQ(Run("ComPortGetFile", {Number(1), Text(u"\\No folder\\got.bin"), Number(1), Number(300)}), -1.0);

  struct Case {
    std::string peerSends;
    std::vector<ScriptArg> extra;  // maximum, time-out, codes
    double result;
    std::string stored;  // "(missing)": no file
  };
  const std::string big(1500, 'z');
  // The start and stop codes may be given as characters, "AB", or as decimal codes, "65,66," and
  // "13,10". A wrong start gives -3, but the file has been stored by then and stays. When nothing
  // came the result is -2 and no file is made.
  for (const Case& c :
       {Case{big, {Number(1500), Number(300)}, 1500, big},
        Case{"line one\nrest", {Number(-10), Number(300)}, 8, "line one"},
        Case{"", {Number(0), Number(100)}, -2, "(missing)"},
        Case{"", {Number(50), Number(100)}, -2, "(missing)"},
        Case{"abc", {Number(2000000000), Number(200)}, 3, "abc"},  // a large maximum costs what arrives
        Case{"AB data\r\n", {Number(9), Number(300), Text(u"AB"), Text(u"13,10")}, 9, "AB data\r\n"},
        Case{"AB data\r\n", {Number(9), Number(300), Text(u"65,66,"), Text(u"\r\n")}, 9, "AB data\r\n"},
        Case{"AB data\r\n", {Number(9), Number(300), Text(u"XY"), Text(u"13,10")}, -3, "AB data\r\n"}}) {
    SCOPED_TRACE(std::to_string(c.result) + " " + c.stored.substr(0, 12));
    // A file left by the row before would otherwise pass for one stored by this row, above all
    // where none is expected.
    std::filesystem::remove(Host("got.bin"));
    PeerWrite(c.peerSends);
    std::vector<ScriptArg> args = {Number(1), Text(u"\\got.bin")};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(Run("ComPortGetFile", args), c.result);
    EXPECT_EQ(Content("got.bin"), c.stored);
    Run("ComPortFlush", {Number(1)});  // what a cut left behind
  }
}

// With XON/XOFF on the output, the peer's XOFF holds the port: what it cannot send fails the call (a file
// not sent whole gives -1.0), and its XON lets the rest go.
TEST_F(MorvaneSerialFunctionsTest, APortHeldByItsPeerFailsWhatItCouldNotSend) {
  ASSERT_EQ(Run("ComPortOpen", {Number(1), Text(u"115200,N,8,1,N,X")}), 0.0);
  Make("send.txt", std::string(600, 'f'));
  // First a transfer while nothing holds the line, so the failures that follow can be put down to
  // the XOFF.
  EXPECT_EQ(Run("ComPortPut", {Number(1), Text(u"go")}), 2.0);
  EXPECT_EQ(PeerRead(2), "go");
  PeerWrite("\x13");  // XOFF
  // The byte has to pass through socat and reach the port's line before the next write, which
  // takes a moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Run("ComPortPutFile", {Number(1), Text(u"\\send.txt")}), -1.0);
  EXPECT_EQ(Run("ComPortPut", {Number(1), Text(u"held")}), 0.0);
  PeerWrite("\x11");  // XON
  EXPECT_EQ(Run("ComPortPut", {Number(1), Text(u"on")}), 2.0);
  // Far more is asked for than can come, so the read ends by its time and collects everything.
  const std::string got = PeerRead(1 << 20, std::chrono::milliseconds(500));  // all that was held, then "on"
  ASSERT_GE(got.size(), 2u);
  // How much of the held data was kept in the line is left open, so just the end is compared: what
  // was put last comes out last.
  EXPECT_EQ(got.substr(got.size() - 2), "on");
}

// Scripts on other threads share the table: a port closed while another script reads it stays alive until
// that read ends, and every open, close and read answers one of its own results.
TEST_F(MorvaneSerialFunctionsTest, ScriptsOnSeveralThreadsOpenCloseAndReadOnePort) {
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::thread reader([&] {
    while (!stop) {
      double result = 0;
      // 0.0 is the answer for a port that is closed at that moment, -2.0 that of an open one on
      // which nothing came. Any other number would come from a port caught halfway.
      if (Call("ComPortGetFile", {Number(1), Text(u"\\t.bin"), Number(10), Number(20)}, &result) != 1 ||
          (result != 0.0 && result != -2.0)) {
        ++wrong;
      }
    }
  });
  for (int i = 0; i < 50; ++i) {
    double opened = -1, closed = -1;
    Call("ComPortOpen", {Number(1), Text(u"9600,N,8,1")}, &opened);
    Call("ComPortClose", {Number(1)}, &closed);
    // Only this thread opens and closes, so each open must find the port closed and each close
    // must find it open, even while the reader still holds the port from the round before.
    if (opened != 0.0 || closed != 0.0) ++wrong;
  }
  stop = true;
  reader.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Round trips through a peer of its own (pyserial in another process) that sends back what it receives:
// a text, and a file larger than one piece that comes back whole into another file.
TEST_F(MorvaneSerialFunctionsTest, TextsAndFilesMakeARoundTripThroughAnEchoingPeer) {
  const std::string python = "/usr/bin/python3";
  if (qztest::runProgram(python, {"-c", "import serial"}).code != 0) {
    GTEST_SKIP() << "python3-serial is not installed";
  }
  ::close(peer_);  // the peer's end is the other program's
  // Marks the descriptor as gone, so that the tear-down does not close a number that may by then
  // belong to something else.
  peer_ = -1;
  const std::string ready = Host("peer.ready").string();
  qztest::Child echo = qztest::spawnProgram(
      python, {"-B", (qztest::sourceDir() / "scripts/Morvane/testdata/serial_echo_peer.py").string(),
               peerPath_, ready, "3"});
  // The other program writes this file when it is listening. A text sent earlier might be lost.
  ASSERT_TRUE(qztest::waitUntil([&] { return Content("peer.ready") == "ready"; }, std::chrono::seconds(20)));
  ASSERT_EQ(Run("ComPortOpen", {Number(1), Text(u"115200,N,8,1")}), 0.0);

  // The CR is added and counted: 5 + 1 = 6. It comes back with the echo and is the stop character
  // of the read below, which gives the 5 characters in front of it.
  EXPECT_EQ(Run("ComPortPut", {Number(1), Text(u"Hello"), Number(1)}), 6.0);
  double result = -1;
  ASSERT_EQ(Call("ComPortGet", {Number(1), Tag(4), Number(-13), Number(1000)}, &result), 1);
  EXPECT_EQ(result, 5.0);
  EXPECT_EQ(TagWritten(), "Hello");

  std::string content;
  // 7 and 256 have no common factor, so the bytes run through all 256 values, among them 0, CR and
  // the XON and XOFF codes. None of them may be changed or swallowed on the way.
  for (int i = 0; i < 5000; ++i) content += static_cast<char>(i * 7 % 256);
  Make("send.bin", content);
  EXPECT_EQ(Run("ComPortPutFile", {Number(1), Text(u"\\send.bin")}), 0.0);
  EXPECT_EQ(Run("ComPortGetFile", {Number(1), Text(u"\\back.bin"), Number(5000), Number(2000)}), 5000.0);
  const std::string back = Content("back.bin");
  // Compared as a truth value so that a failure does not print 5000 binary bytes. The message
  // gives the length and the place where the first eight bytes were found, which shows whether the
  // data is short or shifted.
  EXPECT_TRUE(back == content) << back.size() << " bytes came back, the first at "
                               << back.find(content.substr(0, 8));
  EXPECT_EQ(echo.wait(std::chrono::seconds(20)), 0);
}

}  // namespace morvane_functions_test
