/*
 * Drives the registry through RegKey against store files in a temporary panel folder. The fixture
 * collects what the registry reports, so the tests can compare status codes, reports and the files
 * on disk. Beyond single calls they cover other processes writing the same store, stores that are
 * corrupt or cannot be written, and a change of panel while the program runs. The child roles run
 * in processes of their own, and their exit codes tell which step failed.
 */
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "platform/panel/panel_root.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::u16string kVexil = u"Software\\Halden\\Joinery\\Configuration\\Vexil";

// Reads in binary mode so that the comparison is byte for byte. A file that cannot be opened gives
// an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reporter captures this fixture, so TearDown has to remove it before the fixture is
    // destroyed.
    setRegistryReporter([this](const std::string& m) { reports.push_back(m); });
  }
  void TearDown() override { setRegistryReporter(nullptr); }
  // Each root key has a store file of its own, named after the root.
  fs::path storeFile(const char* stem = "HKEY_LOCAL_MACHINE") const {
    return panel.root() / "Registry" / (std::string(stem) + ".reg");
  }

  qztest::TempPanel panel;
  std::vector<std::string> reports;
};

TEST_F(RegistryTest, CreateSetQueryEnumerate) {
  RegKey key;
  RegDisposition disposition{};
  // One call makes the whole chain of missing parents; the disposition tells whether the last key
  // was new.
  ASSERT_EQ(key.create(RegRoot::LocalMachine, kVexil, &disposition, u"settings"), 0u);
  EXPECT_EQ(disposition, RegDisposition::Created);
  EXPECT_EQ(key.path(), kVexil);
  // Names are found in any letter case and keep the spelling they were made with.
  RegKey again;
  // One trailing backslash is accepted and does not show up in path(), while a leading one or an
  // empty name in the middle is refused, as StatusCodes checks.
  ASSERT_EQ(
      again.create(RegRoot::LocalMachine, u"SOFTWARE\\halden\\JOINERY\\configuration\\vexil\\", &disposition),
      0u);
  EXPECT_EQ(disposition, RegDisposition::Opened);
  EXPECT_EQ(again.path(), kVexil);

  ASSERT_EQ(key.setString(u"WebRoot", u"\\Flash Storage\\www"), 0u);
  ASSERT_EQ(key.setNumber(u"Port", 57176), 0u);
  const uint8_t blob[] = {0, 1, 2, 0xFF};
  ASSERT_EQ(key.setValue(u"Password", RegType::Binary, blob, sizeof blob), 0u);
  // Two strings with a zero unit each, then the closing zero unit: 5 units, 10 bytes. The length
  // is given because the literal contains zeros.
  const std::string multi = toUtf16Le(std::u16string(u"a\0b\0\0", 5));
  ASSERT_EQ(key.setValue(u"List", RegType::MultiString, multi.data(), multi.size()), 0u);
  ASSERT_EQ(key.setString(u"Path", u"%WINDIR%\\x", RegType::ExpandString), 0u);
  // A null pointer is allowed here because the size is 0; with a size of 3 it is an invalid
  // parameter.
  ASSERT_EQ(key.setValue(u"", RegType::Binary, nullptr, 0), 0u);  // the default value, empty

  std::u16string text;
  uint32_t number = 0;
  // Reading through the second handle shows that both handles see one key, not copies taken when
  // they were opened.
  EXPECT_EQ(again.getString(u"webroot", &text), 0u);
  EXPECT_EQ(text, u"\\Flash Storage\\www");
  EXPECT_EQ(again.getNumber(u"PORT", &number), 0u);
  EXPECT_EQ(number, 57176u);
  EXPECT_EQ(again.getString(u"path", &text), 0u);
  EXPECT_EQ(text, u"%WINDIR%\\x");
  RegType type{};
  uint8_t buf[16];
  uint32_t size = sizeof buf;
  ASSERT_EQ(again.queryValue(u"password", &type, buf, &size), 0u);
  EXPECT_EQ(type, RegType::Binary);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size),
            std::string(reinterpret_cast<const char*>(blob), 4));
  // The size is the buffer's capacity going in and the data's length coming out. The last query
  // left 4 in it, too little for the 10 bytes of the list.
  size = sizeof buf;
  ASSERT_EQ(again.queryValue(u"list", &type, buf, &size), 0u);
  EXPECT_EQ(type, RegType::MultiString);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size), multi);
  // Overwriting keeps the first spelling.
  ASSERT_EQ(key.setNumber(u"PORT", 1), 0u);

  std::vector<std::u16string> names;
  std::u16string name;
  // No data buffer is passed, so the size is only an output here. Any status other than 0 ends the
  // loop, and a failure part way would show as a short list of names.
  for (uint32_t i = 0; key.enumValue(i, &name, &type, nullptr, &size) == 0; ++i) names.push_back(name);
  // Values are listed in the order they were first set. Setting PORT again changed the data of
  // Port but neither its place nor its spelling.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"WebRoot", u"Port", u"Password", u"List", u"Path", u""}));

  RegKey software;
  ASSERT_EQ(software.open(RegRoot::LocalMachine, u"software\\halden\\joinery"), 0u);
  ASSERT_EQ(software.create(software, u"InstallDetails\\Vantor\\Development"), 0u);  // parent is *this
  // The create call moved this handle down to the Development key, so it is opened at Joinery
  // again before the children are listed.
  ASSERT_EQ(software.open(RegRoot::LocalMachine, u"software\\halden\\joinery"), 0u);
  std::u16string className;
  uint64_t time = 0;
  ASSERT_EQ(software.enumKey(0, &name, &className, &time), 0u);
  EXPECT_EQ(name, u"Configuration");
  ASSERT_EQ(software.enumKey(1, &name), 0u);
  EXPECT_EQ(name, u"InstallDetails");
  EXPECT_EQ(software.enumKey(2, &name), kErrorNoMoreItems);
  // The time is that of child 0, as the later enumKey calls pass no pointer for it.
  EXPECT_GT(time, 130000000000000000ULL);  // a current panel file time

  RegKeyInfo info;
  ASSERT_EQ(key.queryInfo(&info), 0u);
  EXPECT_EQ(info.className, u"settings");
  EXPECT_EQ(info.subKeys, 0u);
  EXPECT_EQ(info.values, 6u);
  // Names are measured in characters but data in bytes: the longest text has 18 characters and a
  // terminator, 19 units of two bytes, which makes 38.
  EXPECT_EQ(info.maxValueNameLength, 8u);  // "Password"
  EXPECT_EQ(info.maxValueLength, 38u);     // "\Flash Storage\www" and its terminator
  EXPECT_EQ(key.flush(), 0u);
  EXPECT_TRUE(reports.empty());
}

TEST_F(RegistryTest, StatusCodes) {
  // The four handles stand for four states: writable, read-only, never opened, and open on a key
  // that is then deleted.
  RegKey key, readOnly, closed, gone;
  ASSERT_EQ(key.create(RegRoot::CurrentUser, u"A\\B\\C"), 0u);
  ASSERT_EQ(key.setString(u"Long", u"0123456789"), 0u);  // 22 bytes with the terminator
  ASSERT_EQ(readOnly.open(RegRoot::CurrentUser, u"A", RegAccess::Read), 0u);
  ASSERT_EQ(gone.create(RegRoot::CurrentUser, u"A\\Gone"), 0u);
  RegKey a(RegRoot::CurrentUser);
  ASSERT_EQ(a.open(RegRoot::CurrentUser, u"A"), 0u);
  // Deletes the key behind the handle gone, which stays open and must answer with kErrorKeyDeleted
  // from now on.
  ASSERT_EQ(a.deleteKey(u"gone", RegDeleteMode::KeyOnly), 0u);

  char small[4];
  uint32_t size = 0;
  uint32_t number = 0;
  std::u16string text;
  // Each call is a closure, so it runs in the loop below and not while the table is built. The
  // closures share the size variable by reference; rows that depend on its starting value set it
  // first.
  struct Case {
    const char* what;
    std::function<RegStatus()> call;
    RegStatus expected;
  } cases[] = {
      {"open a missing key",
       [&] {
         RegKey k;
         return k.open(RegRoot::CurrentUser, u"A\\Nope");
       },
       kErrorFileNotFound},
      {"open with an empty name inside",
       [&] {
         RegKey k;
         return k.open(RegRoot::CurrentUser, u"A\\\\B");
       },
       kErrorInvalidParameter},
      {"open with a leading backslash",
       [&] {
         RegKey k;
         return k.open(RegRoot::CurrentUser, u"\\A");
       },
       kErrorInvalidParameter},
      {"create a name of 256 characters",
       [&] {
         RegKey k;
         return k.create(RegRoot::CurrentUser, std::u16string(256, u'k'));
       },
       kErrorInvalidParameter},
      {"query a missing value", [&] { return key.queryValue(u"none", nullptr, small, &size); },
       kErrorFileNotFound},
      {"query into a small buffer",
       [&] {
         size = sizeof small;
         return key.queryValue(u"long", nullptr, small, &size);
       },
       kErrorMoreData},
      {"query data without a size", [&] { return key.queryValue(u"long", nullptr, small, nullptr); },
       kErrorInvalidParameter},
      {"query the size only",
       [&] {
         // With no buffer there is nothing to overflow, so a size of 0 is no error, unlike the
         // small buffer above.
         size = 0;
         return key.queryValue(u"long", nullptr, nullptr, &size);
       },
       0u},
      {"enumerate values past the end",
       [&] {
         // The key holds only the value Long, at index 0, so index 1 is the first one past the
         // end.
         std::u16string n;
         return key.enumValue(1, &n, nullptr, nullptr, nullptr);
       },
       kErrorNoMoreItems},
      {"enumerate into a small buffer",
       [&] {
         std::u16string n;
         size = 2;
         return key.enumValue(0, &n, nullptr, small, &size);
       },
       kErrorMoreData},
      {"set through a read-only key", [&] { return readOnly.setNumber(u"x", 1); }, kErrorAccessDenied},
      {"create below a read-only key",
       [&] {
         RegKey k;
         return k.create(readOnly, u"New");
       },
       kErrorAccessDenied},
      {"delete through a read-only key", [&] { return readOnly.deleteKey(u"B", RegDeleteMode::WithSubkeys); },
       kErrorAccessDenied},
      {"delete a key with sub-keys", [&] { return a.deleteKey(u"B", RegDeleteMode::KeyOnly); },
       kErrorAccessDenied},
      {"delete a missing key", [&] { return a.deleteKey(u"Nope", RegDeleteMode::WithSubkeys); },
       kErrorFileNotFound},
      {"delete with no name", [&] { return a.deleteKey(u"", RegDeleteMode::WithSubkeys); },
       kErrorInvalidParameter},
      {"delete a missing value", [&] { return key.deleteValue(u"none"); }, kErrorFileNotFound},
      {"number of 2 bytes", [&] { return key.setValue(u"n", RegType::Number, "ab", 2); },
       kErrorInvalidParameter},
      {"data missing", [&] { return key.setValue(u"n", RegType::Binary, nullptr, 3); },
       kErrorInvalidParameter},
      {"value name too long", [&] { return key.setNumber(std::u16string(16384, u'v'), 1); },
       kErrorInvalidParameter},
      {"number read from a string", [&] { return key.getNumber(u"long", &number); }, kErrorInvalidData},
      {"use a key that is not open", [&] { return closed.setNumber(u"x", 1); }, kErrorInvalidHandle},
      {"open below a key that is not open",
       [&] {
         RegKey k;
         return k.open(closed, u"A");
       },
       kErrorInvalidHandle},
      {"use a key deleted meanwhile", [&] { return gone.getString(u"x", &text); }, kErrorKeyDeleted},
      {"key information without a record", [&] { return readOnly.queryInfo(nullptr); },
       kErrorInvalidParameter},
  };
  for (const auto& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;

  // The failed small-buffer query reported the needed size.
  size = sizeof small;
  EXPECT_EQ(key.queryValue(u"long", nullptr, small, &size), kErrorMoreData);
  EXPECT_EQ(size, 22u);
  // Nothing that failed reached the store.
  EXPECT_EQ(slurp(storeFile("HKEY_CURRENT_USER")).find("\"n\""), std::string::npos);

  // Deleting B takes C with it. The handle still open on C reports a deleted key, while a new open
  // of the same path reports that nothing is found.
  ASSERT_EQ(a.deleteKey(u"b", RegDeleteMode::WithSubkeys), 0u);
  EXPECT_EQ(key.getString(u"long", &text), kErrorKeyDeleted);
  RegKey check;
  EXPECT_EQ(check.open(RegRoot::CurrentUser, u"A\\B\\C"), kErrorFileNotFound);
  // The roots are separate.
  EXPECT_EQ(check.open(RegRoot::LocalMachine, u"A"), kErrorFileNotFound);
}

// Runs in a child process. Exit code 2 means the key could not be made and 3 that the value could
// not be set, so a failed wait in the test names the step.
QZ_CHILD_ROLE(registry_writer) {
  RegKey key;
  if (key.create(RegRoot::LocalMachine, kVexil) != 0) return 2;
  if (key.setString(u"WebServerPort", fromUtf8(args.at(0))) != 0) return 3;
  return 0;
}

TEST_F(RegistryTest, ValueWrittenByAnotherProcessIsRead) {
  RegKey key;
  // This process has read the (empty) store before the writer runs.
  EXPECT_EQ(key.open(RegRoot::LocalMachine, kVexil, RegAccess::Read), kErrorFileNotFound);
  // The second round starts when this process has already read the store with 8080 in it. A copy
  // kept in memory without a look at the file would still give the old port.
  for (const char* port : {"8080", "81"}) {
    auto writer = qztest::spawnRole("registry_writer", {port});
    ASSERT_EQ(writer.wait(60s), 0);
    std::u16string text;
    ASSERT_EQ(key.open(RegRoot::LocalMachine, kVexil, RegAccess::Read), 0u);
    ASSERT_EQ(key.getString(u"webserverport", &text), 0u);
    EXPECT_EQ(text, fromUtf8(port));
  }
}

// The argument is put before each number, giving names from "a-0" to "a-39", so writers never
// touch each other's values. Each call changes the shared store file separately, which gives the
// processes 40 chances to collide.
QZ_CHILD_ROLE(registry_counter) {
  RegKey key;
  if (key.create(RegRoot::LocalMachine, u"Software\\Counters") != 0) return 2;
  for (int i = 0; i < 40; ++i) {
    if (key.setNumber(fromUtf8(args.at(0) + "-" + std::to_string(i)), static_cast<uint32_t>(i)) != 0)
      return 3;
  }
  return 0;
}

TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
  // All writers are started before the first wait, so that their changes can overlap.
  std::vector<qztest::Child> writers;
  for (const char* name : {"a", "b", "c", "d"})
    writers.push_back(qztest::spawnRole("registry_counter", {name}));
  for (auto& w : writers) ASSERT_EQ(w.wait(120s), 0);
  RegKey key;
  ASSERT_EQ(key.open(RegRoot::LocalMachine, u"Software\\Counters"), 0u);
  RegKeyInfo info;
  ASSERT_EQ(key.queryInfo(&info), 0u);
  // Four writers with 40 values each. A writer that saved an outdated copy of the store would wipe
  // out values of another and make the count smaller.
  EXPECT_EQ(info.values, 160u);
  uint32_t n = 0;
  EXPECT_EQ(key.getNumber(u"C-39", &n), 0u);
  EXPECT_EQ(n, 39u);
}

TEST_F(RegistryTest, CorruptStoreIsSetAsideAndReported) {
  // The folder is made by hand because opening a stream for writing creates no folders.
  fs::create_directories(storeFile().parent_path());
  const std::string corrupt = "qzreg 1\nkey \"Software\" 1 \"\"\nvalue \"x\" 4 num:oops\n";
  // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
  // before the registry opens it.
  std::ofstream(storeFile(), std::ios::binary) << corrupt;

  RegKey key;
  // The key line for Software is well formed, yet the key is not found: one bad line discards the
  // whole store, not just what follows it.
  EXPECT_EQ(key.open(RegRoot::LocalMachine, u"Software"), kErrorFileNotFound);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find(storeFile().string()), std::string::npos) << reports[0];
  EXPECT_NE(reports[0].find("line 3"), std::string::npos) << reports[0];
  EXPECT_EQ(slurp(storeFile().string() + ".bad"), corrupt);
  // Opening a key does not write a fresh store in place of the one moved away.
  EXPECT_FALSE(fs::exists(storeFile()));

  // The empty root works, and a second corrupt store does not replace the first one set aside.
  ASSERT_EQ(key.create(RegRoot::LocalMachine, u"Software"), 0u);
  ASSERT_EQ(key.setNumber(u"x", 5), 0u);
  std::ofstream(storeFile(), std::ios::binary | std::ios::trunc) << "garbage";
  uint32_t n = 0;
  // The handle was open when the store was replaced. The corrupt text is treated as an empty root,
  // so the key counts as deleted.
  EXPECT_EQ(key.getNumber(u"x", &n), kErrorKeyDeleted);
  EXPECT_EQ(reports.size(), 2u);
  EXPECT_EQ(slurp(storeFile().string() + ".bad"), corrupt);
  EXPECT_EQ(slurp(storeFile().string() + ".1.bad"), "garbage");
}

TEST_F(RegistryTest, FailedWriteIsReportedAndNotKept) {
  RegKey key;
  ASSERT_EQ(key.create(RegRoot::LocalMachine, u"Software"), 0u);
  // The temporary file cannot be made: a folder is in its place.
  fs::create_directories(storeFile().string() + ".tmp");
  // The change must not live on in memory when it could not be written; the look-up after it would
  // otherwise find the value.
  EXPECT_EQ(key.setNumber(u"x", 1), kErrorRegistryIo);
  uint32_t n = 0;
  EXPECT_EQ(key.getNumber(u"x", &n), kErrorFileNotFound);
  EXPECT_FALSE(reports.empty());
  fs::remove(storeFile().string() + ".tmp");
  // The handle needs no reopening after the failure. Once the folder is out of the way the same
  // call succeeds.
  EXPECT_EQ(key.setNumber(u"x", 1), 0u);
  EXPECT_EQ(key.getNumber(u"x", &n), 0u);
}

TEST_F(RegistryTest, FollowsThePanelRoot) {
  RegKey key;
  ASSERT_EQ(key.create(RegRoot::ClassesRoot, u"Qz.Thing\\CLSID"), 0u);
  ASSERT_TRUE(fs::exists(storeFile("HKEY_CLASSES_ROOT")));
  qztest::TempPanel other;  // another panel: its own, empty registry
  // The root is resolved again on each open, so a handle used earlier under the first panel does
  // not reach back to it.
  EXPECT_EQ(key.open(RegRoot::ClassesRoot, u"Qz.Thing\\CLSID"), kErrorFileNotFound);
}

}  // namespace
}  // namespace platform
