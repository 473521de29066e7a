// The XML gateway in the real VexilServer, in a private network: curl posts request documents to "/OCL",
// the gateway talks to the real qzControl (a generated run file) and the real Runtime (a generated project
// that lets web clients write). Every answer must be well-formed XML (xmllint); ipcq reads what the
// gateway wrote and forced; the point read of the web extensions reads what a script wrote.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/netns.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/window/window.h"
#include "remote/server/vexil_server.h"
#include "remote/server/vexil_settings.h"
#include "web/OCLQXG/gateway.h"
#include "web/common/hmi_points.h"

namespace oclqxg {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Prints the reason and returns 1, so that a setup step can end the child role with "return
// Fail(...)"; the parent test sees only the exit code.
int Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return 1;
}

// Returns curl's standard output alone. With "-s" a refused connection leaves it empty, which the
// start-up wait below uses as its sign that the server is not up yet. A body must not start with
// '@', which curl would take as a file name.
std::string Post(const std::string& body) {
  return qztest::runProgram("/usr/bin/env", {"curl", "-s", "--data-binary", body, "http://127.0.0.1:8080/OCL"}, 30s).out;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The 18 skipped characters are the length of connectionHandle=" with its quote. An answer without
// the attribute gives an empty string, which the check after the open treats as a failure.
std::string HandleOf(const std::string& answer) {
  const size_t at = answer.find("connectionHandle=\"");
  if (at == std::string::npos) return "";
  return answer.substr(at + 18, answer.find('"', at + 18) - at - 18);
}

// The environment variable keeps the tools from leaving compiled bytecode in the source tree.
qztest::ProgramRun Python(const std::vector<std::string>& args) {
  return qztest::runProgram(QZ_PYTHON, args, 120s, {"PYTHONDONTWRITEBYTECODE=1"});
}

QZ_CHILD_ROLE(oclqxg_gateway_server) {
  std::string error;
  // Comes before any program is spawned, so that the servers, curl and ipcq all run in the same
  // private network and the fixed port 8080 meets no other server.
  if (!qztest::enterPrivateNetwork(&error)) return Fail(error);
  qztest::TempPanel panel;
  const fs::path root = panel.root();
  platform::RegKey vexil, control;
  if (vexil.create(platform::RegKey(platform::RegRoot::LocalMachine), remote::kVexilSettingsKey) != 0 ||
      control.create(platform::RegKey(platform::RegRoot::LocalMachine), u"Software\\qzControl\\IpcServer") != 0)
    return Fail("registry");
  // The settings are written before either server starts, so both find them at start-up.
  vexil.setString(u"WebServerEnabled", u"true");
  vexil.setString(u"WebServerPort", u"8080");
  control.setString(u"ListenAddresses", u"127.0.0.1");

  // The extension, the controller with its IPC library and its run file, the HMI's project.
  const fs::path extensions = root / "Windows" / "QXG";
  const fs::path software = root / "Software";
  const fs::path project = root / "Storage Card HPC" / "qzControl" / "Project";
  for (const fs::path& folder : {extensions, software, project, root / "Flash Storage"}) fs::create_directories(folder);
  fs::copy_file(qztest::binDir() / "OCLQXG.so", extensions / "OCLQXG.so");
  fs::copy_file(qztest::binDir() / "qzControl", software / "qzControl");
  fs::copy_file(qztest::binDir() / "ipcQz.so", software / "ipcQz.so");
  std::ofstream(root / "Flash Storage" / "init.ctl") << "";
  const fs::path tools = qztest::sourceDir() / "tools";
  qztest::ProgramRun run = Python({(tools / "runfile" / "gen_runfile.py").string(), "build",
                                   (qztest::sourceDir() / "web" / "OCLQXG" / "testdata" / "gateway_project.json").string(),
                                   project.string()});
  if (run.code != 0) return Fail("run file: " + run.out + run.err);
  run = Python({(tools / "projgen" / "gen_project.py").string(), "skeleton", root.string(), "--app", "web_access=1"});
  if (run.code != 0) return Fail("project: " + run.out + run.err);
  run = Python({(tools / "projgen" / "gen_project.py").string(), "tags", "304", "txt",
                (root / "Flash Storage" / "QzProject").string()});
  if (run.code != 0) return Fail("tags: " + run.out + run.err);

  qztest::Child controller = qztest::spawnProgram((software / "qzControl").string(), {"--panel-root", root.string()},
                                                  {"QZ_START_HIDDEN=1"});
  qztest::Child server = qztest::spawnProgram((qztest::binDir() / "VexilServer").string(), {});
  // Runs ipcq against the controller directly, past the gateway, so that what the gateway claims
  // to have written can be checked independently.
  auto ipcq = [&](const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--panel-root", root.string(), "127.0.0.1"};
    all.insert(all.end(), args.begin(), args.end());
    return qztest::runProgram((qztest::binDir() / "ipcq").string(), all, 30s);
  };
  // Waits for a successful read of a project variable and not just for the process: the run file
  // must be loaded before the requests below can find their variables.
  if (!qztest::waitUntil([&] { return ipcq({"read", "Speed"}).code == 0; }, 30s)) return Fail("qzControl does not serve");
  // A close of a handle that names no connection makes a harmless probe: it changes nothing, yet
  // it gets an answer as soon as the gateway is reachable.
  if (!qztest::waitUntil([] { return !Post("<closeConnection connectionHandle=\"1\"/>").empty(); }, 10s))
    return Fail("VexilServer does not answer");

  int failures = 0;
  // Counts a failed check and goes on, so one run shows every failure; the count decides the exit
  // code at the end.
  auto expect = [&](bool ok, const std::string& what, const std::string& answer) {
    if (!ok) {
      ++failures;
      std::fprintf(stderr, "FAIL %s\n%s\n", what.c_str(), answer.c_str());
    }
  };
  // Every answer is well-formed XML.
  const fs::path answerFile = root / "answer.xml";
  auto lint = [&] { return qztest::runProgram("/usr/bin/env", {"xmllint", "--noout", answerFile.string()}, 30s); };
  // Sends a request and lints its answer through a file. An empty answer fails the lint, so a
  // request that is meant to get no answer cannot be sent this way.
  auto ask = [&](const std::string& request) {
    const std::string answer = Post(request);
    std::ofstream(answerFile, std::ios::binary | std::ios::trunc) << answer;
    const qztest::ProgramRun linted = lint();
    expect(linted.code == 0, "xmllint " + linted.err, answer);
    return answer;
  };
  const std::string no = "<PCxmlRequestResponse wasSuccessful=\"false\"/>";
  const std::string yes = "<PCxmlRequestResponse wasSuccessful=\"true\"/>";

  // The control runtime.
  const std::string opened = ask("<PCxmlRequest command=\"openConnection\"/>");
  const std::string c = HandleOf(opened);
  // "-1" is the handle that a failed open answers, so it is ruled out along with a missing one.
  expect(Has(opened, "wasSuccessful=\"true\"") && !c.empty() && c != "-1", "open", opened);
  // The prefix ends in a blank because an attribute is found only right after one; "command="
  // follows it directly.
  const std::string on = "<PCxmlRequest connectionHandle=\"" + c + "\" ";
  expect(ask(on + "command=\"readList\" listHandle=\"5\"/>") == no, "readList of no list", "");
  // Three variables are announced and two given. variableNumber counts from 0, so the missing
  // third one is number 2.
  std::string a = ask(on + "command=\"createReadList\" n=\"3\"><var name=\"Speed\"/><var name=\"Ratio\"/></PCxmlRequest>");
  expect(a == "<PCxmlRequestResponse wasSuccessful=\"false\" listHandle=\"0\" error=\"unableToFindVariableElement\" "
              "variableNumber=\"2\"/>", "n=3 with two vars", a);
  // The name is taken as it stands, without decoding: &quot;<& stays five signs and more long, and
  // escaping then turns each '&' into &amp; and the '<' into &lt;. The raw '<' does no harm in the
  // request, which is searched as text.
  a = ask(on + "command=\"createReadList\" n=\"1\"><var name=\"&quot;<&\"/></PCxmlRequest>");
  expect(Has(a, "error=\"invalidVariable\" variable=\"&amp;quot;&lt;&amp;\""), "escaped name", a);
  // The failed lists took no entry: the first list made is list 1.
  a = ask(on + "command=\"createReadList\" n=\"2\"><var name=\"Levels\"/><var name=\"Speed\"/></PCxmlRequest>");
  expect(a == "<PCxmlRequestResponse wasSuccessful=\"true\" listHandle=\"1\"/>", "createReadList", a);
  // The first read of a new list reports both variables. "o" is the variable's place in the list,
  // so Levels is 0 and Speed is 1, and the array's elements run from 0 to 90 in steps of 10.
  a = ask(on + "command=\"readList\" listHandle=\"1\"/>");
  std::string elements = "<var o=\"0\" n=\"10\">";
  for (int e = 0; e < 10; ++e) elements += "<elem i=\"" + std::to_string(e) + "\" v=\"" + std::to_string(10 * e) + "\"/>";
  expect(Has(a, elements + "</var>") && Has(a, "<var o=\"1\" v=\"1500\"/>"), "readList of DInt[10]", a);
  expect(ask(on + "command=\"readList\" listHandle=\"1\"/>") ==
             "<PCxmlRequestResponse wasSuccessful=\"true\" numberOfChanges=\"0\"></PCxmlRequestResponse>",
         "nothing changed", "");
  a = ask(on + "command=\"getVariable\" name=\"Speed\"/>");
  expect(a == "<PCxmlRequestResponse wasSuccessful=\"true\"><var name=\"Speed\" value=\"1500\"/></PCxmlRequestResponse>",
         "getVariable", a);

  // Without the HMI nothing may be written or forced.
  expect(ask(on + "command=\"setVariable\" name=\"Ratio\" value=\"abc\"/>") == no, "write while refused", "");
  expect(ask(on + "command=\"setForce\" name=\"Flag\" force=\"set\" value=\"on\"/>") == no, "force while refused", "");
  // Read back past the gateway: a refusal must leave the old value in the controller, not just
  // answer "false".
  run = ipcq({"read", "Ratio"});
  expect(Has(run.out, "0.75"), "Ratio kept", run.out);

  // The HMI lets web clients write.
  qztest::Child runtime = qztest::spawnProgram((qztest::binDir() / "Runtime").string(),
                                               {"--panel-root", root.string(), "/hidegui"},
                                               {"QZ_START_HIDDEN=1", "QZ_DIALOG_LOG=" + (root / "dialogs.log").string()});
  // Waits for the permission itself, since the HMI's process exists well before it can answer
  // whether web clients may write.
  if (!qztest::waitUntil([] { return web::HmiAllowsWebWrites(); }, 30s)) return Fail("Runtime does not allow web writes");
  // The same request as the refused one above. "abc" holds no number and converts to 0, so the
  // write succeeds and stores 0.
  expect(ask(on + "command=\"setVariable\" name=\"Ratio\" value=\"abc\"/>") == yes, "setVariable", "");
  run = ipcq({"read", "Ratio"});
  // "Ratio = 0" would also match the start of "Ratio = 0.75", hence the second condition.
  expect(Has(run.out, "Ratio = 0") && !Has(run.out, "0.75"), "Ratio 0.0", run.out);
  // The write permission is not enough here: a DInt is refused, while the Bool in the next check
  // is accepted.
  expect(ask(on + "command=\"setForce\" name=\"Speed\" force=\"set\" value=\"on\"/>") == no, "force DInt", "");
  expect(ask(on + "command=\"setForce\" name=\"Flag\" force=\"set\" value=\"on\"/>") == yes, "force Bool", "");
  run = ipcq({"read", "#ForceCount", "Flag"});
  expect(Has(run.out, "#ForceCount = 1") && Has(run.out, "Flag = 1"), "forced", run.out);
  expect(ask(on + "command=\"setForce\" name=\"Flag\" force=\"clear\" value=\"off\"/>") == yes, "force cleared", "");
  run = ipcq({"read", "#ForceCount"});
  expect(Has(run.out, "#ForceCount = 0"), "no force", run.out);
  expect(ask(on + "command=\"closeConnection\"/>") == yes, "close", "");
  // The handle stops working with the close, so a later request that names it gets the plain
  // failure answer.
  expect(ask(on + "command=\"getVariable\" name=\"Speed\"/>") == no, "closed", "");

  // The HMI: scripts only with the gateway's setting, other requests forwarded unchanged.
  const std::string hmi = HandleOf(ask("<openConnection/>"));
  const std::string script = "<executeScript connectionHandle=\"" + hmi + "\" script=\"Analog_Plain := 42\"/>";
  expect(ask(script) == "<executeScriptResponse wasSuccessful=\"false\"/>", "script refused", "");
  platform::RegKey gatewayKey;
  // Written while the server runs. The setting is read at every script request, so the very
  // request refused above must now pass without a restart.
  if (gatewayKey.create(platform::RegKey(platform::RegRoot::LocalMachine), kGatewaySettingsKey) != 0 ||
      gatewayKey.setNumber(kAllowScriptsValue, 1) != 0)
    return Fail("gateway setting");
  expect(ask(script) == "<executeScriptResponse wasSuccessful=\"true\"/>", "script run", "");
  std::string value;
  // Polls the tag through another path than the gateway, because the script's effect may show some
  // time after its answer.
  expect(qztest::waitUntil([&] { return (value = platform::toUtf8(web::ReadHmiPoint(u"Analog_Plain"))) == "42"; }, 10s),
         "script's tag", value);
  a = ask("<xmlRequest connectionHandle=\"" + hmi + "\" command=\"IPCVersion\"/>");
  // The answer's root element is the HMI's own and not the gateway's xmlRequestResponse, which
  // shows that the text came through unchanged.
  expect(a == "<IPCVersion wasSuccessful=\"true\" version=\"1\"/>", "forwarded", a);
  expect(ask("<closeConnection connectionHandle=\"" + hmi + "\"/>") == "<closeConnection wasSuccessful=\"true\"/>",
         "close HMI", "");
  // The harness can fail: an answer that is no XML is caught.
  std::ofstream(answerFile, std::ios::binary | std::ios::trunc) << "<a b=\"<\"/>";
  expect(lint().code != 0, "lint fails", "");

  platform::postMessage(platform::findWindow(u"", u"Vantor Runtime"), platform::kMsgClose);
  platform::Event exit = platform::Event::open(std::string_view(remote::kVexilExitEvent));
  // The conditions run in order: the event must exist, then be set, and only then is the server
  // given its 10 s to end.
  if (!exit.valid() || !exit.set() || !server.wait(10s)) return Fail("VexilServer did not stop");
  controller.kill(SIGTERM);
  if (!controller.wait(20s)) return Fail("qzControl did not stop");
  if (!runtime.wait(20s)) return Fail("Runtime did not stop");
  // A failed check does not stop the run, so the exit code becomes non-zero only here.
  return failures == 0 ? 0 : Fail(std::to_string(failures) + " checks failed");
}

// The work runs in a child process because entering the private network changes the whole process.
// Without support for such a network the test is skipped, not failed.
TEST(GatewayServer, RequestsThroughTheRealServerToBothRuntimes) {
  std::string why;
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  auto child = qztest::spawnRole("oclqxg_gateway_server");
  const auto code = child.wait(240s);
  // No exit code within the time limit means that the child still runs; this is checked before the
  // code is read.
  ASSERT_TRUE(code.has_value()) << "still running";
  EXPECT_EQ(*code, 0);
}

}  // namespace
}  // namespace oclqxg
