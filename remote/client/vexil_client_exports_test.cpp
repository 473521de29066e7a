// What the library exports, as the dynamic linker sees it (nm -D): the class's members, its table of
// virtual operations and type information, and the two plain functions; nothing of the layers linked in.
// And the receive of a reply's HTTP head, in-process.
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/test_support.h"
#include "remote/client/vexil_client_receive.h"

namespace vexil_client_exports {
namespace {

using namespace std::chrono_literals;

// Runs nm on the built library and keeps what follows the second space of a line. Demangled names
// hold spaces themselves, so "0001 V vtable for VexilClient" must give "vtable for VexilClient"
// whole.
std::vector<std::string> ExportedNames() {
  const auto run = qztest::runProgram(
      "/usr/bin/env", {"nm", "-D", "-C", "--defined-only", (qztest::binDir() / "libVexilClient.so").string()}, 30s);
  std::vector<std::string> names;
  for (size_t at = 0; at < run.out.size();) {
    const size_t end = run.out.find('\n', at);
    const std::string line = run.out.substr(at, end - at);
    // "<address> <kind> <name>"
    const size_t first = line.find(' '), second = line.find(' ', first + 1);
    if (second != std::string::npos) names.push_back(line.substr(second + 1));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return names;
}

TEST(VexilClientExports, OnlyTheClassAndThePlainFunctions) {
  const auto names = ExportedNames();
  // An nm that failed would give no names, and the loop below would then pass without checking
  // anything.
  ASSERT_FALSE(names.empty());
  std::set<std::string> seen;
  for (const std::string& name : names) {
    const bool ours = name.rfind("VexilClient::", 0) == 0 || name == "vtable for VexilClient" ||
                      name == "typeinfo for VexilClient" || name == "typeinfo name for VexilClient" ||
                      name == "VexilClientConstructor" || name == "VexilClientDestructor";
    EXPECT_TRUE(ours) << "exported: " << name;
    // Cutting at the parenthesis drops the parameters, so overloads fall together and the list
    // below can name members without signatures. A name without one stays whole.
    seen.insert(name.substr(0, name.find('(')));
  }
  for (const char* wanted :
       {"VexilClientConstructor", "VexilClientDestructor", "vtable for VexilClient", "VexilClient::VexilClient",
        "VexilClient::~VexilClient", "VexilClient::operator=", "VexilClient::OpenConnection", "VexilClient::HPut",
        "VexilClient::TReadFile", "VexilClient::TRegQueryValueEx", "VexilClient::TValidateUserDetails",
        "VexilClient::TUpdateSecurity", "VexilClient::GetLastSocketError"})
    EXPECT_TRUE(seen.count(wanted)) << "not exported: " << wanted;
}

// A reader over fixed bytes.
remote::VexilReader Over(const std::string& bytes, size_t* at) {
  // The reader holds references to the caller's bytes and position, so both must outlive it. A
  // request for more than is left fails and takes nothing.
  return [&bytes, at](void* data, size_t size) {
    if (bytes.size() - *at < size) return false;
    std::memcpy(data, bytes.data() + *at, size);
    *at += size;
    return true;
  };
}

TEST(VexilClientReceive, ResponseHeadsAndTheirStatus) {
  struct Case {
    std::string bytes;
    bool read;
    int status;
    size_t consumed;
  };
  // Ten bytes past the limit and no line end, so the read has to stop at the limit and not at the
  // end of the stream.
  const std::string big(remote::kHttpHeadLimit + 10, 'x');
  // The consumed counts include the empty line and skipped blank lines. In the first case 22 + 19
  // + 2 = 43, which leaves "NEXT" unread; in the second 4 + 21 + 4 = 29.
  const std::vector<Case> cases = {
      {"HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\nNEXT", true, 201, 43},
      {"\r\n\r\nHTTP/1.1 409 Conflict\r\n\r\n", true, 409, 29},
      {"HTTP/1.0 200\n\n", true, 200, 14},
      {"HTTP/1.1 20x OK\r\n\r\n", true, 0, 19},
      {"GET / HTTP/1.1\r\n\r\n", true, 0, 18},
      {"HTTP/1.1 200 OK\r\nno end", false, 0, 0},
      {big, false, 0, 0},
  };
  for (const Case& c : cases) {
    size_t at = 0;
    remote::HttpMessage message;
    EXPECT_EQ(remote::ReceiveHttpHead(Over(c.bytes, &at), message), c.read) << c.bytes.substr(0, 40);
    // A failed read leaves no head to judge, so the status and count in such rows are not
    // compared.
    if (!c.read) continue;
    EXPECT_EQ(remote::HttpResponseStatus(message), c.status) << c.bytes;
    // The packet of a tunnelled reply begins right after the head, so one byte taken too many
    // would damage it.
    EXPECT_EQ(at, c.consumed) << c.bytes;
  }
}

}  // namespace
}  // namespace vexil_client_exports
