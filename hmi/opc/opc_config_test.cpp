// The OPC client's configuration: the client configuration file on a scratch panel (version 100 switches
// the log on with its settings, anything else leaves it off, a damaged file is named with its item), and
// which devices share a server connection.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hmi/base/diagnostic_log.h"
#include "hmi/io/device_table.h"
#include "hmi/opc/opc_client_config.h"
#include "hmi/opc/opc_server_plan.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace hmi::opc {
namespace {

namespace fs = std::filesystem;
using platform::toUtf8;

TEST(OpcClientConfigurationTest, TheNameHoldsNodeAndProgIdAndIsBounded) {
  // Without a node the ProgID follows the fixed stem directly, and with one the node goes in front
  // of it with no separator between the two.
  EXPECT_EQ(OpcClientConfigurationPath(u"\\P\\", std::nullopt, u"Vendor.OPC.1"),
            u"\\P\\OPCClientConfigurationVendor.OPC.1.txt");
  EXPECT_EQ(OpcClientConfigurationPath(u"\\P\\", u"plant7", u"Vendor.OPC.1"),
            u"\\P\\OPCClientConfigurationplant7Vendor.OPC.1.txt");
  // 260 characters are taken, 261 are not.
  const std::u16string folder = u"\\P\\";
  // The folder has 3 characters and the fixed part of the name 26, so 29 are spoken for. A ProgID
  // of 231 characters then makes a path of exactly 260, and one of 232 makes 261.
  const size_t fixed = folder.size() + std::u16string_view(u"OPCClientConfiguration.txt").size();
  EXPECT_EQ(OpcClientConfigurationPath(folder, std::nullopt, std::u16string(260 - fixed, u'x')).size(), 260u);
  // A path that is too long comes back empty rather than cut short, so a caller can tell it from a
  // usable one.
  EXPECT_EQ(OpcClientConfigurationPath(folder, std::nullopt, std::u16string(261 - fixed, u'x')), u"");
}

TEST(OpcClientConfigurationTest, OnlyVersion100SwitchesTheLogOnWithItsSettings) {
  // The panel has to outlive the reads below: files written under its root are the ones found
  // through paths such as \P\.
  qztest::TempPanel panel;
  fs::create_directories(panel.root() / "P");
  // Folders of 259 and of 258 characters.
  const std::string longFolder = "100 1 \"\\\\" + std::string(258, 'n') + "\" \"opc.log\" 7 2048";
  // The file holds two backslashes inside the quotes, which the reader takes as one. The folder is
  // therefore 1 + 257 = 258 characters here and 1 + 258 = 259 in the string above.
  const std::string folder258 = "100 1 \"\\\\" + std::string(257, 'n') + "\" \"opc.log\" 7 2048";
  struct Row {
    const char* what;
    const char* content;  // null: no file
    bool on;
    // Rows that leave the log off expect the values of a fresh log here and in the next two
    // fields, which shows that nothing of a refused file is applied in part.
    const char* folder;  // the log's afterwards
    const char* name;
    int level;
    std::string error;  // a part of the error; empty: none
  };
  const std::string file = "\\P\\OPCClientConfigurationVendor.OPC.1.txt";
  // The level 388 arrives in the log as 132, which is 388 less 256. A folder without a closing
  // separator gets a slash, while one that ends in a backslash keeps it. A folder that is too long
  // costs just the folder: the log still goes on, with the file's name and level. The row holding
  // longFolder.c_str() relies on that string living as long as the table.
  const Row rows[] = {
      {"no file", nullptr, false, "c:\\", "LogFile.txt", 0, ""},
      {"version 100, on", "100 1 \"\\\\Logs\" \"opc.log\" 388 4096\n", true, "\\Logs/", "opc.log", 132, ""},
      {"a folder with its separator", "100\n1\n\"\\\\Logs\\\\\"\n\"opc.log\"\n4\n4096", true, "\\Logs\\", "opc.log", 4,
       ""},
      {"another version", "101 1 \"\\\\Logs\" \"opc.log\" 4 4096", false, "c:\\", "LogFile.txt", 0, ""},
      {"version 10", "10 1 \"\\\\Logs\" \"opc.log\" 4 4096", false, "c:\\", "LogFile.txt", 0, ""},
      {"logging off", "100 0 \"\\\\Logs\" \"opc.log\" 4 4096", false, "c:\\", "LogFile.txt", 0, ""},
      {"not a number first", "Version 100 1", false, "c:\\", "LogFile.txt", 0, ""},
      {"a folder of 259 characters is not taken", longFolder.c_str(), true, "c:\\", "opc.log", 7, ""},
      {"the file ends early", "100 1 \"\\\\Logs\" \"opc.log\"", false, "c:\\", "LogFile.txt", 0,
       file + ": the fifth item (level threshold): the file ends before it"},
      {"a level that is no number", "100 1 \"\\\\Logs\"\n\"opc.log\"\nhigh 4096", false, "c:\\", "LogFile.txt", 0,
       file + ": the fifth item (level threshold): \"high\" is not a number (line 3)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path path = panel.root() / "P" / "OPCClientConfigurationVendor.OPC.1.txt";
    // All rows use the same path, so the previous row's file must go first, or a row without
    // content would read its predecessor's.
    fs::remove(path);
    // The stream is a temporary, closed at the end of this statement, so the content is on disk
    // before it is read. Binary mode keeps the line ends exactly as the row gives them.
    if (row.content != nullptr) std::ofstream(path, std::ios::binary) << row.content;
    const std::u16string name = OpcClientConfigurationPath(u"\\P\\", std::nullopt, u"Vendor.OPC.1");
    const OpcClientConfiguration read = ReadOpcClientConfiguration(name);
    // Found tells that the file exists, not that it was accepted: it is also true for another
    // version and for a damaged file.
    EXPECT_EQ(read.found, row.content != nullptr);
    // A new log for each row keeps one row's settings from passing for the next one's defaults.
    CDiagnosticLog log;
    EXPECT_EQ(ApplyOpcClientConfiguration(read, log), row.on);
    EXPECT_EQ(log.enabled(), row.on);
    EXPECT_EQ(toUtf8(log.Folder()), row.folder);
    EXPECT_EQ(toUtf8(log.FileName()), row.name);
    EXPECT_EQ(log.level(), row.level);
    // An empty expectation needs its own exact check, because the prefix comparison below would
    // accept every text for it.
    if (row.error.empty()) {
      EXPECT_EQ(read.error, "");
    } else {
      // Searching backwards from position 0 can match just at the start, so this asks whether the
      // error begins with the expected text.
      EXPECT_EQ(read.error.rfind(row.error, 0), 0u) << read.error;
    }
  }
  // A folder of 258 characters is taken by the reader (the log then checks its whole path).
  std::ofstream(panel.root() / "P" / "C.txt", std::ios::binary) << folder258;
  const OpcClientConfiguration read = ReadOpcClientConfiguration(u"\\P\\C.txt");
  // Both levels are checked with an assertion that ends the test, since the next line dereferences
  // them.
  ASSERT_TRUE(read.log && read.log->folder);
  EXPECT_EQ(read.log->folder->size(), 258u);
}

// The device records of a table of devices: name, parameters, second name, conditional-scan word.
struct Device {
  const char16_t* name;
  const char16_t* params;
  const char16_t* second = nullptr;
  int16_t conditionalScan = 0;
};

// Runs the planner on the devices and writes each server as one line, so that a whole plan can be
// compared as text. For example, devices A and B on one address with deadbands 5 and 0 give
// 'Vendor.OPC.1': A(5) B(0). The companion mark and the -F file appear before the colon when the
// server has them.
std::vector<std::string> Planned(const std::vector<Device>& devices) {
  std::vector<io::DriverDeviceRecord> records;
  for (const Device& d : devices) {
    // The record starts zeroed, so the fields not set below have a defined value.
    io::DriverDeviceRecord r{};
    r.deviceName = d.name;
    r.parameters = d.params;
    r.conditionalScan = d.conditionalScan;
    io::SetDeviceSecondName(r, d.second);
    records.push_back(r);
  }
  std::vector<std::string> shown;
  for (const OpcServerPlan& server : PlanOpcServers(records)) {
    std::string line = "'" + toUtf8(server.displayName) + "'" + (server.companion ? " companion" : "") +
                       (server.address.file ? " -F" + toUtf8(*server.address.file) : "") + ":";
    for (const OpcGroupPlan& group : server.groups)
      line += " " + toUtf8(group.name) + "(" + std::to_string(int(group.deadband)) + ")";
    shown.push_back(line);
  }
  return shown;
}

// Servers are expected in the order in which their addresses first appear, and groups in device
// order within each server.
TEST(OpcServerPlanTest, OneServerPerDistinctAddressAndOneGroupPerDevice) {
  struct Row {
    const char* what;
    std::vector<Device> devices;
    std::vector<std::string> servers;
  };
  // Where devices share a server, the first one's spelling is shown: \x\one.cfg joins the server
  // of one.cfg. A deadband of 100 is still accepted, but 101 and 150 both lead to the server with
  // the empty name, with deadband 0, although their ProgIDs differ. The companion ProgID is
  // recognised in either case, yet the two spellings still make two servers. Device C keeps its
  // own name because its conditional scan is 1, and E because its server is no companion.
  const Row rows[] = {
      {"addresses that differ only in the deadband share a server",
       {{u"A", u"Vendor.OPC.1,5"}, {u"B", u"Vendor.OPC.1"}, {u"C", u"Vendor.OPC.1, 100"}},
       {"'Vendor.OPC.1': A(5) B(0) C(100)"}},
      {"the ProgID's case counts",
       {{u"A", u"Vendor.OPC.1"}, {u"B", u"vendor.opc.1"}},
       {"'Vendor.OPC.1': A(0)", "'vendor.opc.1': B(0)"}},
      {"a node makes another server; leading backslashes do not",
       {{u"A", u"\\\\plant7\\Vendor.OPC.1"}, {u"B", u"Vendor.OPC.1"}, {u"C", u"plant7\\Vendor.OPC.1,3"},
        {u"D", u".\\Vendor.OPC.1"}},
       {"'plant7/Vendor.OPC.1': A(0) C(3)", "'Vendor.OPC.1': B(0)", "'./Vendor.OPC.1': D(0)"}},
      {"the configuration file counts",
       {{u"A", u"Vendor.OPC.1 -Fone.cfg"}, {u"B", u"Vendor.OPC.1,9 -F\\x\\one.cfg"}, {u"C", u"Vendor.OPC.1 -Ftwo.cfg"},
        {u"D", u"Vendor.OPC.1"}},
       {"'Vendor.OPC.1' -Fone.cfg: A(0) B(9)", "'Vendor.OPC.1' -Ftwo.cfg: C(0)", "'Vendor.OPC.1': D(0)"}},
      {"a deadband of 150 leaves the server without ProgID",
       {{u"A", u"Vendor.OPC.1,150"}, {u"B", u"Vendor.OPC.1,50"}, {u"C", u"Other.OPC.1,101"}},
       {"'': A(0) C(0)", "'Vendor.OPC.1': B(50)"}},
      {"companion devices are known by their second names while the conditional scan is off",
       {{u"A", u"ZXIP.CorvanaVantorIntegratedOPCDriver.V5", u"Line1"},
        {u"B", u"zxip.corvanavantorintegratedopcdriver.v5,10", u"Line2"},
        {u"C", u"ZXIP.CorvanaVantorIntegratedOPCDriver.V5", u"Line3", 1},
        {u"D", u"ZXIP.CorvanaVantorIntegratedOPCDriver.V5"},
        {u"E", u"Vendor.OPC.1", u"NotUsed"}},
       {"'ZXIP.CorvanaVantorIntegratedOPCDriver.V5' companion: Line1(0) C(0) D(0)",
        "'zxip.corvanavantorintegratedopcdriver.v5' companion: Line2(10)", "'Vendor.OPC.1': E(0)"}},
      {"no devices", {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(Planned(row.devices), row.servers);
  }
}

// A project of the generator: its Device.txt read by the device host gives the records the driver plans its
// servers from, and its client configuration files set up (or leave off) the servers' logs.
TEST(OpcServerPlanTest, AGeneratedProjectsDevicesAndClientConfigurations) {
  qztest::TempPanel panel;
  const fs::path project = panel.root() / "P";
  // The generator runs as a separate Python program; -B keeps Python from writing bytecode files
  // beside the script. In the client options the dash stands in the node's place for a server
  // without one.
  const qztest::ProgramRun generated = qztest::runProgram(
      QZ_PYTHON, {"-B", QZ_PROJECT_GENERATOR, "opc-devices", project.string(),
                  "--opc-device", "Tank", "Vendor.OPC.1,5",
                  "--opc-device", "Pump", "Vendor.OPC.1,20",
                  "--opc-device", "Remote", "plant7\\Vendor.OPC.1",
                  "--opc-device", "Broken", "Vendor.OPC.1,150",
                  "--opc-device", "Line", std::string(toUtf8(kCompanionProgId)),
                  "--opc-device", "Spare", std::string(toUtf8(kCompanionProgId)),
                  "--second", "Line", "Line1",
                  "--client-log", "-", "Vendor.OPC.1", "\\Logs", "opc.log", "132", "4096",
                  "--client-version", "plant7", "Vendor.OPC.1", "101"});
  ASSERT_EQ(generated.code, 0) << generated.err;
  io::CDeviceList list;
  std::vector<io::DeviceMessage> messages;
  // Loading fills the list from which the tables are built, so it must succeed first. Both steps
  // add to the same messages, which are checked once afterwards.
  ASSERT_TRUE(io::LoadDeviceFile(u"\\P\\Device.txt", list, &messages));
  io::CDeviceTables tables;
  ASSERT_TRUE(tables.BuildDevices(list, &messages));
  EXPECT_TRUE(messages.empty());
  std::vector<std::string> servers;
  std::vector<bool> logs;
  for (const OpcServerPlan& server : PlanOpcServers(tables.DeviceRecords())) {
    std::string line = "'" + toUtf8(server.displayName) + "':";
    for (const OpcGroupPlan& group : server.groups)
      line += " " + toUtf8(group.name) + "(" + std::to_string(int(group.deadband)) + ")";
    servers.push_back(line);
    CDiagnosticLog log;
    // A server without a client configuration file must not count as an error; its log merely
    // stays off.
    EXPECT_EQ(ConfigureOpcServerLog(server.address, u"\\P\\", log).error, "");
    logs.push_back(log.enabled());
  }
  // The device table keeps its devices in name order; a companion device without a second name keeps its own.
  EXPECT_EQ(servers, (std::vector<std::string>{"'': Broken(0)",
                                               "'ZXIP.CorvanaVantorIntegratedOPCDriver.V5': Line1(0) Spare(0)",
                                               "'Vendor.OPC.1': Pump(20) Tank(5)", "'plant7/Vendor.OPC.1': Remote(0)"}));
  // The entries run parallel to the servers above. The third has the version 100 file and is on;
  // the fourth, on plant7, has a file of version 101 and stays off.
  EXPECT_EQ(logs, (std::vector<bool>{false, false, true, false}));
}

}  // namespace
}  // namespace hmi::opc
