// The alarm printer end to end on the demo project: qzControl runs the demo controller, Runtime the demo HMI
// project with Alarm.txt asking for printing on port 5 (COM1:, mapped in the registry to one end of a
// pseudo-terminal pair made by socat) with the priority (5 wide), the point (10 wide) and the state (4 wide):
// as Tank_Level rises past its Hi alarm at 80, one line of 19 characters, CR, LF and a zero byte reaches the
// other end, its state "ALRM"; Runtime shows no message box. (Without the ids that the tag file's load gives,
// the start-up found no "#AlarmPrinting" and nothing was printed.)
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "hmi/alarms/alarm_printer_testing.h"
#include "hmi/panels/demo_panel_e2e_testing.h"
#include "platform/panel/panel_root.h"

namespace alarm_printer_e2e {

using namespace std::chrono_literals;
using namespace demo_panel_e2e;
using namespace hmi::alarm_printer_testing;

class DemoPrinter : public DemoPanel {
 protected:
  void SetUp() override {
    ::setenv("QZ_OBJECT_SCOPE", ("demoprinter" + std::to_string(::getpid())).c_str(), 1);
    DemoPanel::SetUp();
  }
  void TearDown() override {
    DemoPanel::TearDown();
    ::unsetenv("QZ_OBJECT_SCOPE");
  }
  // The demo's Alarm.txt replaced by the skeleton generator's with the printer items.
  void AskForPrinting(const std::string& printer) {
    const fs::path skeleton = Root() / "printer-skeleton";
    const qztest::ProgramRun run = qztest::runProgram(
        qztest::findProgram("python3").string(),
        {"-B", (qztest::sourceDir() / "tools" / "projgen" / "gen_project.py").string(), "skeleton", skeleton.string(),
         "--alarm-settings", "303,200,7", "--alarm-printer", printer});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    fs::copy_file(skeleton / "Flash Storage" / "QzProject" / "Alarm.txt",
                  Root() / "Flash Storage" / "DemoProject" / "Alarm.txt", fs::copy_options::overwrite_existing);
  }
};

TEST_F(DemoPrinter, TheRaiseOfTheLevelsAlarmPrintsOneLine) {
  ASSERT_EQ(fs::weakly_canonical(platform::panelRoot()), fs::weakly_canonical(Root()));
  PtyPair pty(Root());
  ASSERT_TRUE(pty.Ready());
  ASSERT_TRUE(MapPrinterPort(u"COM1:", pty.PrinterEnd()));
  ASSERT_NO_FATAL_FAILURE(AskForPrinting("5,5:5:1,7:10:2,2:4:3"));
  StartRuntime({}, {"QZ_START_HIDDEN=1"});
  // The level swings 0 .. 100 and back: its raise comes within a minute, then its return.
  const std::string line = pty.Read(22, 90s);
  ASSERT_GE(line.size(), 22u) << "printed: " << line;
  const std::string first = line.substr(0, 22);
  EXPECT_EQ(first.substr(5), std::string("Tank_LevelALRM\r\n\0", 17)) << first;
  EXPECT_EQ(first.find_first_not_of("0123456789"), first.find(' ')) << first;  // the priority, then blanks
  EXPECT_EQ(first.substr(first.find(' '), 5 - first.find(' ')), std::string(5 - first.find(' '), ' ')) << first;
}

}  // namespace alarm_printer_e2e
