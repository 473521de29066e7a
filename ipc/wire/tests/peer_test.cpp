// The client's requests and the test server's replies against the Python encoder of tools/ipcpeer, which
// was written from the protocol's description and not from this code. For every message family the
// Python side decodes the client's request and the C++ reply to the expected fields and encodes both again
// byte for byte; the client then reads the Python reply.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ipc/ipc_api.h"
#include "ipc/wire/ipc_client_connection.h"
#include "ipc/wire/tests/fake_server.h"
#include "ipc/wire/ut_list.h"
#include "platform/testing/test_support.h"

// Drives a table of scenarios through the client API, with a transport callback standing in for
// the network. The callback takes the fake server's reply, sends request and reply as hex to a
// Python child over pipes, and hands the child's own encoding back to the client, so a passing run
// has the client parse bytes that Python produced. Expectations are matched by position: the
// exchanges a case causes must come in the order of its JSON strings. One child process serves the
// whole table, while server, transport and connection are created afresh for each case.
extern char** environ;

namespace {

// The high nibble goes first and the digits are lower case, so 0x3A becomes "3a" and an empty
// vector an empty string.
std::string hex(const Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

Bytes unhex(const std::string& s) {
  Bytes b;
  // Testing i + 1 against the size avoids size() - 1, which would wrap around for an empty string.
  // It also drops a lone last digit: "0a0" gives the single byte 0x0A.
  for (size_t i = 0; i + 1 < s.size(); i += 2)
    b.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return b;
}

// n counts bytes, not digits, when the text is one two-digit pair: repeatHex("11", 792) is 1584
// characters long.
std::string repeatHex(const char* byte, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += byte;
  return s;
}

// The Python checker, fed one JSON line per exchange.
class PythonPeer {
 public:
  // Does not throw on failure. The members keep or get values that make Running() false, and the
  // caller has to check that before the first Ask().
  PythonPeer() {
    // Both pairs are named from the child's side: it reads its input from in[0] and writes its
    // answers to out[1], while this process keeps in[1] and out[0].
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The child must not inherit the write end of its own input. With it open, closing to_ here
    // would never show up as end of input there, and the destructor would wait forever.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::filesystem::path script = qztest::sourceDir() / "ipc" / "wire" / "tests" / "peer_check.py";
    // The source tree is tried first; the directory compiled in through the macro serves when the
    // script is not found there.
    if (!std::filesystem::exists(script)) script = std::filesystem::path(QZ_WIRE_TESTS_DIR) / "peer_check.py";
    // Needs a named string, since argv points into its buffer and has to stay valid through the
    // spawn call.
    std::string scriptText = script.string();
    char* argv[] = {const_cast<char*>("python3"), const_cast<char*>(scriptText.c_str()), nullptr};
    // Searches PATH for the interpreter and passes on this process's environment. The error comes
    // back as the return value, and pid_ is not to be relied on after a failure, hence the reset
    // to -1.
    if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends are closed on this side. If out[1] stayed open here, fgets in Ask() would
    // block instead of seeing end of file after the child has exited.
    close(in[0]);
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
  }
  // The order matters: closing to_ gives a child waiting for its next line an end of input, and
  // only then can waitpid collect it without a deadlock.
  ~PythonPeer() {
    if (to_ != nullptr) fclose(to_);
    if (from_ != nullptr) fclose(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  // fdopen answers null on failure, so a started child alone is not enough; both streams must
  // exist as well.
  bool Running() const { return pid_ > 0 && to_ != nullptr && from_ != nullptr; }

  // Strictly one line out, one line back. The text must not contain a newline itself, or the child
  // would see two requests and later answers would be off by one.
  std::string Ask(const std::string& line) {
    fputs(line.c_str(), to_);
    fputc('\n', to_);
    // stdio buffers writes to a pipe. Without the flush the line could stay here while both
    // processes wait for each other.
    fflush(to_);
    std::string answer;
    char chunk[65536];
    // One fgets call yields at most 65535 characters, so a longer answer arrives in pieces that
    // are joined until the newline. At end of file the loop returns what it has, possibly nothing.
    while (fgets(chunk, sizeof chunk, from_) != nullptr) {
      answer += chunk;
      if (!answer.empty() && answer.back() == '\n') break;
    }
    return answer;
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

// The value of a string member of a flat JSON answer.
std::string member(const std::string& json, const std::string& name) {
  // Matches exactly one blank after the colon, as Python's json.dumps writes it by default; a more
  // compact layout would not be found.
  std::string key = "\"" + name + "\": \"";
  size_t at = json.find(key);
  // A missing member gives an empty string, which unhex() turns into an empty vector.
  if (at == std::string::npos) return {};
  size_t start = at + key.size();
  // A quote after a backslash belongs to the value, so the search goes on to the next one. The
  // escapes themselves stay in the returned text.
  size_t end = json.find('"', start);
  while (end != std::string::npos && json[end - 1] == '\\') end = json.find('"', end + 1);
  // Without a closing quote, end is npos and substr cuts the count down to the rest of the line.
  return json.substr(start, end - start);
}

// One row of the table. The JSON strings are counted per exchange and not per API call: a list
// call can put several messages into one exchange, and one call can cause several exchanges.
struct Case {
  // Goes into the JSON line without escaping, so it must not contain quotes or backslashes.
  const char* name;
  // May be null. Otherwise it runs after the five standard variables have been added, so it can
  // extend or cut that set.
  std::function<void(FakeServer&)> setup;
  // Runs the call(s) on the handle and checks the outputs.
  std::function<void(IpcClientConnection*)> run;
  // One expectation per exchange: {"requests": [...], "replies": [...], "contexts": [...]}
  std::vector<std::string> exchanges;
};

// Hands the transport of the current case to makeTransport, which is a plain function and cannot
// capture it.
IpcNetConnection* g_transport = nullptr;
// Empties the slot while reading it, so a second call without a new assignment returns null and
// not the same object again.
IpcNetConnection* makeTransport(uint32_t) { return std::exchange(g_transport, nullptr); }

// These texts must agree in byte value and length with the records the "hmi" case puts into the
// server: 792 bytes of 0x11, 864 of 0x22 and 1848 of 0x33. The 260 zero bytes match the
// zero-initialised name in its browse request.
const std::string kRecord792 = repeatHex("11", 792);
const std::string kRecord864 = repeatHex("22", 864);
const std::string kBlock1848 = repeatHex("33", 1848);
const std::string kName260 = repeatHex("00", 260);

// Only the fields that differ between the test variables are parameters. size is 24 where the info
// stands alone and 280 where it is part of a browse record.
std::string infoJson(int size, int id, int type, int dim1, int elementType) {
  return "{\"size\": " + std::to_string(size) + ", \"variable_id\": " + std::to_string(id) +
         ", \"type\": " + std::to_string(type) + ", \"dimension1\": " + std::to_string(dim1) +
         ", \"dimension2\": 0, \"index1\": 0, \"index2\": 0, \"resolution_kind\": 0, \"resolution_index\": "
         "0, "
         "\"element_type\": " +
         std::to_string(elementType) + ", \"reserved\": 0}";
}

// Each element pairs a run function with its expected exchanges, so adding, removing or moving a
// call means changing the JSON strings with it. "contexts" tells the decoder what the expected
// message fields do not include, such as the type asked for in a variable read.
std::vector<Case> cases() {
  std::vector<Case> c;
  // The first 0 of the call has no field in the expected request; just 2 and the last 0 appear, as
  // mode and priority.
  c.push_back(
      {"attach",
       nullptr,
       [](auto* h) { EXPECT_EQ(_IpcSetAttachMode(h, 0, 2, 0), 0); },
       {R"({"requests": [{"code": 1, "mode": 2, "priority": 0}], "replies": [{"code": 1, "status": 0}]})"}});
  // 0x01020304 is 16909060 in decimal. Its four bytes all differ, so a swapped byte order changes
  // the decoded number.
  c.push_back({"attachEx",
               nullptr,
               [](auto* h) { EXPECT_EQ(_IpcSetAttachModeEx(h, 0, 3, 1, 0x01020304), 0); },
               {R"({"requests": [{"code": 52, "mode": 3, "priority": 1, "owner": 16909060}],
                    "replies": [{"code": 52, "status": 0}]})"}});
  c.push_back({"solver",
               nullptr,
               [](auto* h) { EXPECT_EQ(_IpcSolverCmd(h, 2, 1, 0), 0); },
               {R"({"requests": [{"code": 3, "command": 2, "argument1": 1, "argument2": 0}],
                    "replies": [{"code": 3, "status": 0}]})"}});
  c.push_back(
      {"forceList",
       [](FakeServer& s) { s.forceList = {1, 2, 3, 4, 5, 6, 7, 8}; },
       [](auto* h) {
         // Twice as large as the reply, so a length of 8 can only come from the server's data and
         // not from the buffer size.
         uint8_t b[16] = {};
         uint32_t length = 0;
         EXPECT_EQ(_IpcGetForceList(h, b, 16, &length), 0);
         EXPECT_EQ(length, 8u);
         EXPECT_EQ(b[7], 8);
       },
       {R"({"requests": [{"code": 4}], "replies": [{"code": 4, "status": 0, "data": "0102030405060708"}]})"}});
  // The same function sends different codes depending on its flag: enabling is 5 and disabling 6,
  // setting a force is 7 and clearing it 8, and by name 57 and 58. The clearing requests carry no
  // value.
  c.push_back(
      {"forcing",
       nullptr,
       [](auto* h) {
         EXPECT_EQ(_IpcEnableForces(h, 1), 0);
         EXPECT_EQ(_IpcEnableForces(h, 0), 0);
         EXPECT_EQ(_IpcSetForce(h, 0, 2, 1, 1), 0);
         EXPECT_EQ(_IpcSetForce(h, 0, 2, 0, 1), 0);
         EXPECT_EQ(_IpcSetForcebyName(h, u"Start", 0, 1, 1), 0);
         EXPECT_EQ(_IpcSetForcebyName(h, u"Start", 0, 0, 1), 0);
       },
       {R"({"requests": [{"code": 5}], "replies": [{"code": 5, "status": 0}]})",
        R"({"requests": [{"code": 6}], "replies": [{"code": 6, "status": 0}]})",
        R"({"requests": [{"code": 7, "variable_id": 0, "element": 2, "value": 1}], "replies": [{"code": 7, "status": 0}]})",
        R"({"requests": [{"code": 8, "variable_id": 0, "element": 2}], "replies": [{"code": 8, "status": 0}]})",
        R"({"requests": [{"code": 57, "name": "Start", "element": 0, "value": 1}], "replies": [{"code": 57, "status": 0}]})",
        R"({"requests": [{"code": 58, "name": "Start", "element": 0}], "replies": [{"code": 58, "status": 0}]})"}});
  // The server holds the name as bytes with 0x80, which is the euro sign in code page 1252. The
  // wide name of the call must be converted to that byte to be found as id 5.
  c.push_back({"detail",
               [](FakeServer& s) { s.Add({.id = 5, .name = "Temp\x80", .type = 2}); },
               [](auto* h) {
                 uint16_t id = 0, type = 0, count = 0;
                 EXPECT_EQ(_IpcGetVarDetail(h, u"Temp\u20AC", &id, &type, &count), 0);
                 EXPECT_EQ(id, 5);
                 // The status inside the reply becomes the return value. The expected reply has no
                 // fields after a status of 9.
                 EXPECT_EQ(_IpcGetVarDetail(h, u"Nothing", &id, &type, &count), 9);
                 // The caller fills in size beforehand; the same 12 is expected as record_size in
                 // the request. The info record below works alike with 24.
                 IpcVarDetail d{.size = 12};
                 EXPECT_EQ(_IpcGetVarDetailEx(h, u"Counts", &d), 0);
                 EXPECT_EQ(d.elementCount, 10);
                 IpcVarInfo info{.size = 24};
                 EXPECT_EQ(_IpcGetVarInfo(h, u"Level", &info), 0);
                 EXPECT_EQ(info.elementType, 2);
                 char name[16];
                 // The name comes back in its one-byte form, so it is compared with 0x80 and not
                 // with the wide euro sign.
                 EXPECT_EQ(_IpcGetVarName(h, 5, name, 16), 0);
                 EXPECT_STREQ(name, "Temp\x80");
               },
               {R"({"requests": [{"code": 9, "name": "Temp\u20ac"}],
                    "replies": [{"code": 9, "status": 0, "variable_id": 5, "type": 2, "count": 1}]})",
                R"({"requests": [{"code": 9, "name": "Nothing"}], "replies": [{"code": 9, "status": 9}]})",
                R"({"requests": [{"code": 31, "name": "Counts", "record_size": 12}],
                    "replies": [{"code": 31, "status": 0, "record": {"size": 12, "variable_id": 4, "type": 4, "count": 10, "reserved": 0}}],
                    "contexts": [{"record_size": 12}]})",
                R"({"requests": [{"code": 32, "name": "Level", "record_size": 24}],
                    "replies": [{"code": 32, "status": 0, "record": )" +
                    infoJson(24, 2, 2, 1, 2) + "}]}",
                R"({"requests": [{"code": 56, "variable_id": 5, "size": 16}],
                    "replies": [{"code": 56, "status": 0, "name": "Temp\u20ac"}]})"}});
  c.push_back({"readVariable",
               nullptr,
               [](auto* h) {
                 uint32_t w = 0;
                 double d = 0;
                 char16_t t[255];
                 // 0xFFFF goes out unchanged as element 65535, while the text read below uses
                 // element 0.
                 EXPECT_EQ(_IpcReadVariable(h, 1, 1, 0xFFFF, &w), 0);
                 EXPECT_EQ(w, 1500u);
                 EXPECT_EQ(_IpcReadVariable(h, 2, 2, 0xFFFF, &d), 0);
                 EXPECT_EQ(d, 12.5);
                 EXPECT_EQ(_IpcReadVariable(h, 24, 3, 0, t), 0);
                 // Compares exactly the 12 characters of "Pump running" and so does not depend on
                 // what follows them in the buffer.
                 EXPECT_EQ(std::u16string(t, 12), u"Pump running");
               },
               {R"({"requests": [{"code": 10, "variable_id": 1, "element": 65535}],
                    "replies": [{"code": 10, "status": 0, "size": 4, "value": 1500}], "contexts": [{"type": 1}]})",
                R"({"requests": [{"code": 10, "variable_id": 2, "element": 65535}],
                    "replies": [{"code": 10, "status": 0, "size": 8, "value": 12.5}], "contexts": [{"type": 2}]})",
                R"({"requests": [{"code": 10, "variable_id": 3, "element": 0}],
                    "replies": [{"code": 10, "status": 0, "size": 20, "capacity": 80, "text": "Pump running"}],
                    "contexts": [{"type": 24}]})"}});
  c.push_back({"readList",
               nullptr,
               [](auto* h) {
                 uint32_t speed = 0;
                 double level = 0;
                 char label[32];
                 // The three items travel in one exchange. The first is expected as code 11, whose
                 // reply has no size and needs no context; the other two use code 10 with their
                 // type as context.
                 IpcTransaction* list = _IpcCreateList();
                 _IpcAddReadItem(list, 1, 1, 0, &speed);
                 _IpcAddReadItem(list, 2, 2, 0, &level);
                 // Passes the buffer size, and the text arrives as narrow characters, unlike the
                 // char16_t text of "readVariable" for the same type 24.
                 _IpcAddReadItemEx(list, 3, 24, 0, label, sizeof label);
                 // The output variables are filled here and not when the items are added, so they
                 // have to outlive this call.
                 EXPECT_EQ(_IpcReadList(h, list), 0);
                 EXPECT_EQ(speed, 1500u);
                 EXPECT_EQ(level, 12.5);
                 EXPECT_STREQ(label, "Pump running");
                 _IpcDeleteList(list);
               },
               {R"({"requests": [{"code": 11, "variable_id": 1}, {"code": 10, "variable_id": 2, "element": 0},
                                 {"code": 10, "variable_id": 3, "element": 0}],
                    "replies": [{"code": 11, "status": 0, "value": 1500}, {"code": 10, "status": 0, "size": 8, "value": 12.5},
                                {"code": 10, "status": 0, "size": 20, "capacity": 80, "text": "Pump running"}],
                    "contexts": [null, {"type": 2}, {"type": 24}]})"}});
  c.push_back(
      {"writes",
       nullptr,
       [](auto* h) {
         // The expected JSON shows the unsigned form of the same 32 bits: 4294967296 - 5 =
         // 4294967291.
         int32_t v = -5;
         double d = 2.25;
         // 0xFF02 and 5 appear as resolution_kind 65282 and resolution_index 5. This write and the
         // next take an exchange each, whereas the two list items below share one.
         EXPECT_EQ(_IpcSetVarData(h, 1, 1, 0, 0xFF02, 5, &v), 0);
         EXPECT_EQ(_IpcSetVarData(h, 2, 2, 0, 0, 0, &d), 0);
         IpcTransaction* list = _IpcCreateList();
         _IpcAddWriteItem(list, 3, 24, 0, 0, 0, u"Stopped");
         _IpcAddWriteItem(list, 4, 4, 3, 0xFF04, 1, &v);
         EXPECT_EQ(_IpcWriteList(h, list), 0);
         _IpcDeleteList(list);
       },
       {R"({"requests": [{"code": 12, "variable_id": 1, "type": 1, "element": 0, "resolution_kind": 65282,
                                  "resolution_index": 5, "value": 4294967291}], "replies": [{"code": 12, "status": 0}]})",
        R"({"requests": [{"code": 12, "variable_id": 2, "type": 2, "element": 0, "resolution_kind": 0,
                                  "resolution_index": 0, "value": 2.25}], "replies": [{"code": 12, "status": 0}]})",
        R"({"requests": [{"code": 12, "variable_id": 3, "type": 24, "element": 0, "resolution_kind": 0,
                                  "resolution_index": 0, "value": "Stopped"},
                                 {"code": 12, "variable_id": 4, "type": 4, "element": 3, "resolution_kind": 65284,
                                  "resolution_index": 1, "value": 4294967291}],
                    "replies": [{"code": 12, "status": 0}, {"code": 12, "status": 0}]})"}});
  c.push_back(
      {"program",
       [](FakeServer& s) {
         s.sections[3] = {0x0A, 0x0B, 0x0C};
       },
       [](auto* h) {
         const uint8_t block[] = {0x20, 0xFF, 0x02, 0x00};
         EXPECT_EQ(_IpcAddVariable(h, block, 4), 0);
         // The 99 does not reach the wire: the request is expected to have 0 in its reserved
         // field.
         EXPECT_EQ(_IpcDeleteRung(h, 12, 99), 0);
         // The length argument decides, not the array: with 2, just 20 ff of the four bytes is
         // sent.
         EXPECT_EQ(_IpcInsertRung(h, block, 2), 0);
         EXPECT_EQ(_IpcInsertLabel(h, 7, block, 2), 0);
         EXPECT_EQ(_IpcInsertSubroutine(h, 8, block, 2), 0);
         EXPECT_EQ(_IpcReplaceRung(h, block, 2), 0);
         uint8_t b[16] = {};
         uint16_t length16 = 0;
         EXPECT_EQ(_IpcGetRUNFileSection(h, 3, b, 16, &length16), 0);
         EXPECT_EQ(length16, 3);
         // With room for two of the three bytes the call returns 19. The reply still states the
         // full length 3, but its block has only 0a 0b.
         EXPECT_EQ(_IpcGetRUNFileSection(h, 3, b, 2, &length16), 19);
         uint32_t length = 0;
         // Starting at offset 1 of three bytes leaves 3 - 1 = 2. length receives the bytes
         // delivered, while the reply's total stays 3.
         EXPECT_EQ(_IpcReadFileBlock(h, 3, b, 1, 16, &length), 0);
         EXPECT_EQ(length, 2u);
         EXPECT_EQ(b[0], 0x0B);
         char text[64];
         // The expected path is written with doubled backslashes because the raw literal keeps
         // both and JSON reads each pair as one.
         EXPECT_EQ(_IpcGetInfoText(h, text, sizeof text), 0);
       },
       {R"({"requests": [{"code": 14, "block": "20ff0200"}], "replies": [{"code": 14, "status": 0}]})",
        R"({"requests": [{"code": 15, "rung": 12, "reserved": 0}], "replies": [{"code": 15, "status": 0}]})",
        R"({"requests": [{"code": 16, "block": "20ff"}], "replies": [{"code": 16, "status": 0}]})",
        R"({"requests": [{"code": 17, "position": 7, "block": "20ff"}], "replies": [{"code": 17, "status": 0}]})",
        R"({"requests": [{"code": 18, "position": 8, "block": "20ff"}], "replies": [{"code": 18, "status": 0}]})",
        R"({"requests": [{"code": 19, "block": "20ff"}], "replies": [{"code": 19, "status": 0}]})",
        R"({"requests": [{"code": 34, "section": 3, "size": 16}],
                    "replies": [{"code": 34, "status": 0, "length": 3, "block": "0a0b0c"}], "contexts": [{"buffer": true}]})",
        R"({"requests": [{"code": 34, "section": 3, "size": 2}],
                    "replies": [{"code": 34, "status": 19, "length": 3, "block": "0a0b"}], "contexts": [{"buffer": true}]})",
        R"({"requests": [{"code": 53, "section": 3, "offset": 1, "size": 16}],
                    "replies": [{"code": 53, "status": 0, "total": 3, "block": "0b0c"}], "contexts": [{"buffer": true}]})",
        R"({"requests": [{"code": 13}],
                    "replies": [{"code": 13, "status": 0, "text": "\\Flash Storage\\qzControl\\Project\\qzControl.run"}]})"}});
  c.push_back(
      {"cvd",
       [](FakeServer& s) {
         s.cvd = {0xAA, 0xBB, 0xCC};
       },
       [](auto* h) {
         uint8_t b[16];
         uint32_t length = 0;
         // One call makes two exchanges: the first asks with first = 1 and gets the three bytes,
         // the second with first = 0 gets an empty block, which ends the transfer. Both state a
         // capacity of 1344 although the caller's buffer has 16 bytes.
         EXPECT_EQ(_IpcGetCVD(h, nullptr, b, 16, &length), 0);
         EXPECT_EQ(length, 3u);
       },
       {R"({"requests": [{"code": 26, "first": 1, "capacity": 1344}], "replies": [{"code": 26, "status": 0, "data": "aabbcc"}]})",
        R"({"requests": [{"code": 26, "first": 0, "capacity": 1344}], "replies": [{"code": 26, "status": 0, "data": ""}]})"}});
  // Cuts the five standard variables to Start and Speed, so a single page of two records covers
  // the whole set.
  c.push_back({"browse",
               [](FakeServer& s) { s.variables.resize(2); },
               [](auto* h) {
                 IpcBrowseRecord r[2];
                 uint16_t remaining = 1, returned = 0;
                 EXPECT_EQ(_IpcBrowseVariables(h, &remaining, &returned, r, 2, 0), 0);
                 EXPECT_EQ(returned, 2);
                 EXPECT_STREQ(r[1].name, "Speed");
               },
               {R"({"requests": [{"code": 33, "page_size": 2, "start": 0, "record_size": 280}],
                    "replies": [{"code": 33, "status": 0, "remaining": 2, "records": [{"info": )" +
                infoJson(280, 0, 0, 1, 0) + R"(, "name": "Start"}, {"info": )" + infoJson(280, 1, 1, 1, 1) +
                R"(, "name": "Speed"}]}]})"}});
  c.push_back(
      {"notify",
       nullptr,
       [](auto* h) {
         uint32_t speed = 0;
         double level = 0;
         char16_t label[32];
         // Members not named here are zero, which is why the expected items show 0 for the user
         // words and 0.0 for the deadband where none is given.
         IpcNotifyItem items[3] = {
             {.variableId = 1,
              .typeCode = 1,
              .valueBuffer = &speed,
              .valueBufferSize = 4,
              .userWord1 = 5,
              .userWord2 = 6},
             {.variableId = 2, .typeCode = 2, .deadband = 0.5, .valueBuffer = &level, .valueBufferSize = 8},
             {.variableId = 3, .typeCode = 24, .valueBuffer = label, .valueBufferSize = 32}};
         IpcNotifyList* list = _IpcCreateNotifyList();
         // Adding to a list that is not registered yet causes no exchange; both items go out
         // together in the code 35 request, with indexes 0 and 1.
         _IpcAddNotifyItem(list, &items[0]);
         _IpcAddNotifyItem(list, &items[1]);
         EXPECT_EQ(_IpcRegisterNotifyList(h, list), 0);
         uint32_t count = 0;
         IpcNotifyItem** changed = nullptr;
         // Both items are reported on the first check. The values land directly in the buffers the
         // items point to.
         EXPECT_EQ(_IpcCheckNotifications(h, list, &count, &changed), 0);
         EXPECT_EQ(count, 2u);
         EXPECT_EQ(level, 12.5);
         // On a registered list the new item needs its own request, code 37, and gets the next
         // index, 2.
         EXPECT_EQ(_IpcAddRegisteredNotifyItem(h, list, &items[2]), 0);
         // Only index 2 is reported now, since the other two have not changed since the last
         // check. The context nevertheless lists all three types, because a report names its item
         // by index.
         EXPECT_EQ(_IpcCheckNotifications(h, list, &count, &changed), 0);
         EXPECT_EQ(std::u16string(label), u"Pump running");
         EXPECT_EQ(_IpcRemoveRegisteredNotifyItem(h, list, &items[0]), 0);
         // Deregistering still needs the list, for its id, so it comes before the delete.
         EXPECT_EQ(_IpcDeregisterNotifyList(h, list), 0);
         _IpcDeleteNotifyList(list);
       },
       {R"({"requests": [{"code": 35, "reserved": 0, "items": [
                      {"index": 0, "user1": 5, "user2": 6, "variable_id": 1, "element": 0, "deadband": 0.0},
                      {"index": 1, "user1": 0, "user2": 0, "variable_id": 2, "element": 0, "deadband": 0.5}]}],
                    "replies": [{"code": 35, "status": 0, "list_id": 1}]})",
        R"({"requests": [{"code": 39, "list_id": 1}],
                    "replies": [{"code": 39, "status": 0, "reports": [
                      {"index": 0, "word": 0, "unused": 0, "value": 1500},
                      {"index": 1, "word": 0, "unused": 0, "size": 8, "value": 12.5}]}],
                    "contexts": [{"types": [1, 2]}]})",
        R"({"requests": [{"code": 37, "list_id": 1, "item":
                      {"index": 2, "user1": 0, "user2": 0, "variable_id": 3, "element": 0, "deadband": 0.0}}],
                    "replies": [{"code": 37, "status": 0}]})",
        R"({"requests": [{"code": 39, "list_id": 1}],
                    "replies": [{"code": 39, "status": 0, "reports": [
                      {"index": 2, "word": 0, "unused": 0, "capacity": 80, "text": "Pump running"}]}],
                    "contexts": [{"types": [1, 2, 24]}]})",
        R"({"requests": [{"code": 38, "list_id": 1, "index": 0}], "replies": [{"code": 38, "status": 0}]})",
        R"({"requests": [{"code": 36, "list_id": 1}], "replies": [{"code": 36, "status": 0}]})"}});
  c.push_back(
      {"controller",
       nullptr,
       [](auto* h) {
         EXPECT_EQ(_IpcCheckControllerReady(h), 0);
         EXPECT_EQ(_IpcNoOperation(h), 0);
         uint32_t t = 0;
         // Read before the set call below, so 30000 is the value the fake server starts with.
         EXPECT_EQ(_IpcGetServerTimeout(h, &t), 0);
         EXPECT_EQ(t, 30000u);
         EXPECT_EQ(_IpcSetServerTimeout(h, 45000), 0);
       },
       {R"({"requests": [{"code": 46}], "replies": [{"code": 46, "status": 0}]})",
        R"({"requests": [{"code": 47}], "replies": [{"code": 47, "status": 0}]})",
        R"({"requests": [{"code": 54}], "replies": [{"code": 54, "status": 0, "timeout": 30000}]})",
        R"({"requests": [{"code": 55, "timeout": 45000}], "replies": [{"code": 55, "status": 0}]})"}});
  c.push_back({"namedRecords",
               [](FakeServer& s) { s.variables.resize(2); },
               [](auto* h) {
                 uint32_t needed = 0;
                 // Without a table the call only asks for the size: two variables of 280 bytes
                 // each make 560.
                 EXPECT_EQ(_IpcGetNamedRecords(h, nullptr, nullptr, 0, &needed), 0);
                 EXPECT_EQ(needed, 560u);
                 UTNameTable table(2);
                 int fill = 1;
                 // A size of 1 is enough to have the entries sent, although 560 is reported as
                 // needed; it appears unchanged in the request.
                 EXPECT_EQ(_IpcGetNamedRecords(h, &fill, &table, 1, &needed), 0);
                 // A writable array, since the table works on non-const names. Lower case finds
                 // the entry although the server calls it "Speed".
                 char16_t q[] = u"speed";
                 ASSERT_NE(table.Find(q), nullptr);
                 IpcFreeNamedRecords(&table);
               },
               {R"({"requests": [{"code": 48, "size": 0}],
                    "replies": [{"code": 48, "status": 0, "needed": 560, "needed_again": 560}], "contexts": [{"fill": false}]})",
                R"({"requests": [{"code": 48, "size": 1}],
                    "replies": [{"code": 48, "status": 0, "needed": 560, "needed_again": 560, "entries": [
                      {"name": "Start", "info": )" +
                    infoJson(24, 0, 0, 1, 0) + R"(},
                      {"name": "Speed", "info": )" +
                    infoJson(24, 1, 1, 1, 1) + R"(}]}], "contexts": [{"fill": true}]})"}});
  c.push_back(
      {"hmi",
       [](FakeServer& s) {
         s.queryResult = 77;
         s.xmlReply = "<ok/>";
         s.hmiBrowse = {Bytes(792, 0x11)};
         s.hmiRecords = {Bytes(864, 0x22)};
         s.hmiBlocks = {Bytes(1848, 0x33)};
       },
       [](auto* h) {
         EXPECT_EQ(_IpcHmiTextCommand(h, u"Screen", 3), 0);
         uint32_t result = 0;
         // The output pointer stands between the two numbers: 1 is sent as first and 2 as second.
         EXPECT_EQ(_IpcHmiTextQuery(h, u"Q", 1, &result, 2), 0);
         EXPECT_EQ(result, 77u);
         EXPECT_EQ(_IpcHmiWordCommand(h, 9), 0);
         char16_t reply[16];
         EXPECT_EQ(_IpcXmlRequest(h, u"<get/>", reply, 16), 0);
         EXPECT_EQ(std::u16string(reply), u"<ok/>");
         IpcHmiBlock block;
         std::memset(block.bytes, 0x44, sizeof block.bytes);
         EXPECT_EQ(_IpcHmiPutBlock(h, &block), 0);
         IpcHmiBrowseRecord browse[1];
         IpcHmiName names[1] = {};
         uint16_t remaining = 1, returned = 0, start = 0;
         EXPECT_EQ(_IpcBrowseExtended(h, &remaining, &returned, browse, 1, 0, &start, 1, names), 0);
         // Index 791 is the last byte of the 792, so a record copied short would show here.
         EXPECT_EQ(browse[0].bytes[791], 0x11);
         IpcHmiRecord records[1];
         uint16_t third = 0;
         // The previous call has written to this variable, so it is set again to give this one the
         // same starting value.
         remaining = 1;
         EXPECT_EQ(_IpcHmiRecordList(h, &remaining, &returned, records, 1, 0, &third), 0);
         EXPECT_EQ(records[0].bytes[0], 0x22);
         IpcHmiBlock blocks[1];
         uint16_t total = 0, next = 0;
         EXPECT_EQ(_IpcHmiBlockList(h, &total, &returned, blocks, 1, 0, &next), 0);
         EXPECT_EQ(blocks[0].bytes[0], 0x33);
       },
       {R"({"requests": [{"code": 40, "text": "Screen", "value": 3}], "replies": [{"code": 40, "status": 0}]})",
        R"({"requests": [{"code": 41, "text": "Q", "first": 1, "second": 2}], "replies": [{"code": 41, "status": 0, "result": 77}]})",
        R"({"requests": [{"code": 42, "value": 9}], "replies": [{"code": 42, "status": 0}]})",
        R"({"requests": [{"code": 43, "request": "<get/>"}], "replies": [{"code": 43, "status": 0, "text": "<ok/>"}]})",
        R"({"requests": [{"code": 50, "size": 1848, "block": ")" + repeatHex("44", 1848) +
            R"("}], "replies": [{"code": 50, "status": 0}]})",
        R"({"requests": [{"code": 45, "page_size": 1, "start": 0, "record_size": 792, "names": [")" +
            kName260 +
            R"("]}], "replies": [{"code": 45, "status": 0, "remaining": 1, "next_start": 1, "records": [")" +
            kRecord792 + R"("]}], "contexts": [{"records": true}]})",
        R"({"requests": [{"code": 49, "page_size": 1, "start": 0, "record_size": 864}],
                    "replies": [{"code": 49, "status": 0, "remaining": 1, "third": 7, "records": [")" +
            kRecord864 + R"("]}], "contexts": [{"records": true}]})",
        R"({"requests": [{"code": 51, "page_size": 1, "start": 0, "record_size": 1848}],
                    "replies": [{"code": 51, "status": 0, "total": 1, "next_start": 1, "records": [")" +
            kBlock1848 + R"("]}], "contexts": [{"records": true}]})"}});
  // Here the failure is in the envelope and not in a message: the reply holds no messages at all,
  // and the 10 must still become the result of the call.
  c.push_back({"envelopeStatus",
               [](FakeServer& s) { s.envelopeStatus = 10; },
               [](auto* h) { EXPECT_EQ(_IpcNoOperation(h), 10); },
               {R"({"requests": [{"code": 47}], "replies": [], "reply_status": 10})"}});
  return c;
}

// One line of JSON on one line.
std::string oneLine(std::string s) {
  // The raw literals span several lines, but a newline ends a request to the child. A blank is
  // equally good between JSON tokens, and no string value here contains a line break.
  for (char& ch : s) {
    if (ch == '\n') ch = ' ';
  }
  return s;
}

TEST(PythonPeer, EveryMessageFamilyMatchesTheIndependentEncoder) {
  PythonPeer peer;
  ASSERT_TRUE(peer.Running()) << "python3 could not be started";
  for (Case& c : cases()) {
    // Adds the case name to each failure reported below, including those raised inside the
    // callback and the run function.
    SCOPED_TRACE(c.name);
    FakeServer server;
    server.Add({.id = 0, .name = "Start", .type = 0, .word = 1});
    server.Add({.id = 1, .name = "Speed", .type = 1, .word = 1500});
    server.Add({.id = 2, .name = "Level", .type = 2, .real = 12.5});
    server.Add({.id = 3, .name = "Label", .type = 24, .text = "Pump running", .capacity = 80});
    server.Add({.id = 4, .name = "Counts", .type = 4, .count = 10, .word = 7});
    if (c.setup) c.setup(server);
    size_t exchange = 0;
    // The lambda refers to locals of this iteration, so the connection has to be closed before
    // they go out of scope.
    auto* transport = new FakeTransport([&](const Bytes& request) {
      // The server answers before anything is checked, so its state moves on even for an exchange
      // that was not expected.
      Bytes cpp = server.Answer(request);
      if (exchange >= c.exchanges.size()) {
        // Records the failure but still returns a usable reply, so the client can finish the run.
        ADD_FAILURE() << "an exchange more than expected: " << hex(request);
        return cpp;
      }
      // The expectation is inserted as a JSON object and not as a quoted string; the hex digits
      // beside it need no escaping.
      std::string line = "{\"case\": \"" + std::string(c.name) + "\", \"request_hex\": \"" + hex(request) +
                         "\", \"reply_hex\": \"" + hex(cpp) +
                         "\", \"expect\": " + oneLine(c.exchanges[exchange]) + "}";
      // Counted before asking, so the message below numbers exchanges from 1.
      ++exchange;
      std::string answer = peer.Ask(line);
      // An empty answer from a child that has ended lacks the mark too and is reported the same
      // way.
      if (answer.find("\"ok\": true") == std::string::npos) {
        ADD_FAILURE() << "exchange " << exchange << ": " << answer;
        return cpp;
      }
      Bytes python = unhex(member(answer, "reply_hex"));
      EXPECT_EQ(python, cpp);
      // Returns the Python bytes and not the C++ ones, so the checks in the run function test how
      // the client reads an independent encoding.
      return python;
    });
    // Must be set before connecting, because that is when the factory picks it up.
    g_transport = transport;
    IpcSetTransportFactory(&makeTransport);
    IpcClientConnection* h = nullptr;
    IpcConnectionSettings settings{};
    ASSERT_EQ(_IpcConnectEx(u"plc", &h, IPCNET_KIND_TCP, settings), 0);
    c.run(h);
    // Catches too few exchanges; too many are caught in the callback. Connecting causes none,
    // since the count begins at 0 with the case's own first call.
    EXPECT_EQ(exchange, c.exchanges.size());
    EXPECT_EQ(_IpcDisconnect(h), 0);
    IpcSetTransportFactory(nullptr);
  }
}

}  // namespace
