// The variable directory: the table, the entry names, and the directory read from run files written by the
// run-file generator (presets, descriptions and its named mutations).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "hmidrivers/kdv00303/kdv_directory.h"
#include "hmidrivers/kdv00303/kdv_directory_test_support.h"
#include "hmidrivers/kdv00303/kdv_scheduler.h"

namespace kdv_directory_test {

using kdv::LSAddressDetail;
using kdv::LSDeviceDetail;
using kdv::LSScheduler;
using kdv::RunFileRead;
using kdv::RunFileVariable;
using kdv_dir_testing::DirectoryFixture;

// Collects the delivered records by name as written, case included. A second record with the same
// name overwrites the first, so the map's size counts distinct names rather than records. Records
// delivered before a failure stay in the map, which is what the kDamaged checks look at.
std::map<std::u16string, RunFileVariable> ReadAll(const std::vector<uint8_t>& image, RunFileRead* result,
                                                  std::u16string* problem = nullptr) {
  std::map<std::u16string, RunFileVariable> out;
  *result = kdv::ReadRunFileVariables(image, [&](const RunFileVariable& v) { out[v.name] = v; }, problem);
  return out;
}

// Uses details without a device, so their keys begin with a bare dot: the detail for "A" is looked
// up as ".A".
TEST(DirectoryTable, HashChainsAndRelease) {
  EXPECT_EQ(kdv::DirectoryHash(u"A"), 65u);
  // Recomputes the hash independently. The 14 characters overflow 32 bits, so h must wrap as
  // unsigned and be reduced once at the end; reducing inside the loop would generally give another
  // bucket.
  uint32_t h = 0;
  for (char16_t c : std::u16string_view(u"PLC1.MOTOR[07]")) h = h * 33u + c;
  EXPECT_EQ(kdv::DirectoryHash(u"PLC1.MOTOR[07]"), h % kdv::kDirectoryBuckets);

  EXPECT_EQ(kdv::DirectoryFind(u".A"), nullptr);  // no table yet
  // Two entries get the same key on purpose. They are told apart by pointer, to show that a later
  // insert does not hide an earlier one.
  auto* older = new LSAddressDetail(u"A", nullptr);
  auto* newer = new LSAddressDetail(u"A", nullptr);
  older->variableId = 1;
  newer->variableId = 2;
  // The table takes over the object here, so the test has no delete of its own; FreeDirectory
  // releases all three details.
  kdv::DirectoryInsert(older);
  kdv::DirectoryInsert(newer);
  // Keys that share a bucket: both are found.
  std::u16string other;
  // Searches for a second key in the bucket of ".A", which is 46 * 33 + 65 = 1583. A million
  // candidates over 7919 buckets make a hit practically certain, and the loop stops at the first
  // one.
  for (int n = 0; n < 1000000 && other.empty(); ++n) {
    std::u16string candidate = u"K";
    for (char c : std::to_string(n)) candidate.push_back(static_cast<char16_t>(c));
    if (kdv::DirectoryHash(u"." + candidate) == kdv::DirectoryHash(u".A")) other = candidate;
  }
  // Without a colliding key the chain walk below would go untested, so the test stops here.
  ASSERT_FALSE(other.empty());
  auto* sameBucket = new LSAddressDetail(other, nullptr);
  kdv::DirectoryInsert(sameBucket);
  // Inserting appends to the chain and the search returns the first match, so the older of two
  // equal keys wins.
  EXPECT_EQ(kdv::DirectoryFind(u".A"), older);
  // This entry sits behind both ".A" entries in the same chain, so finding it proves that the
  // search compares whole keys and walks on after a mismatch.
  EXPECT_EQ(kdv::DirectoryFind(u"." + other), sameBucket);
  // The table compares keys exactly as given. Converting an address to upper case is the caller's
  // job.
  EXPECT_EQ(kdv::DirectoryFind(u".a"), nullptr);
  EXPECT_EQ(kdv::DirectoryCount(), 3u);
  EXPECT_EQ(older->userOwned, 1);
  // From here on older, newer and sameBucket point to deleted objects and must not be used.
  kdv::FreeDirectory();
  EXPECT_FALSE(kdv::DirectoryAllocated());
  EXPECT_EQ(kdv::DirectoryFind(u".A"), nullptr);
}

// The width comes from the largest index, which is the dimension less one: 10 elements end at 9
// and need one digit, 11 end at 10 and need two.
TEST(DirectoryNames, IndexWidthFollowsEachDimension) {
  struct Case {
    uint16_t d1, d2, i, j;
    std::u16string expected;
  };
  // The one-dimensional cases sit on both sides of each change of width: 10 and 11, 100 and 101,
  // 1000 and 1001. A second dimension of 0 leaves out the comma and j. The rest show that each
  // dimension sets its own width, so 3 by 150 gives one digit and then three.
  const Case cases[] = {
      {10, 0, 9, 0, u"V[9]"},         {11, 0, 5, 0, u"V[05]"},          {100, 0, 0, 0, u"V[00]"},
      {101, 0, 7, 0, u"V[007]"},      {1000, 0, 999, 0, u"V[999]"},     {1001, 0, 12, 0, u"V[0012]"},
      {3, 150, 2, 149, u"V[2,149]"},  {3, 150, 0, 0, u"V[0,000]"},      {12, 5, 3, 4, u"V[03,4]"},
      {2000, 2000, 1, 2, u"V[0001,0002]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kdv::ArrayElementName(u"V", c.d1, c.d2, c.i, c.j), c.expected) << c.d1 << "x" << c.d2;
  }
}

TEST(DirectoryNames, EntriesOfEachType) {
  // Arrays: j outer, i inner; members with their indexes and element types; nothing for a structure.
  LSDeviceDetail* none = nullptr;
  // A 2 by 3 array with a lower case name; the entries are expected under the upper case one.
  RunFileVariable m{40, 4, 2, 3, u"m"};
  kdv::AddDirectoryVariable(m, none);
  const char16_t* order[] = {u"M[0,0]", u"M[1,0]", u"M[0,1]", u"M[1,1]", u"M[0,2]", u"M[1,2]"};
  for (const char16_t* name : order) ASSERT_NE(kdv::DirectoryFind(std::u16string(u".") + name), nullptr) << std::u16string_view(name).size();
  const LSAddressDetail* m12 = kdv::DirectoryFind(u".M[1,2]");
  // The flat index is index1 * dimension2 + index2, here 1 * 3 + 2 = 5. It does not follow the
  // order of entry: M[1,0] is entered second but has flat index 3.
  EXPECT_EQ(m12->FlatIndex(), 5);
  EXPECT_EQ(m12->elementType, 1);
  EXPECT_EQ(kdv::DirectoryCount(), 6u);

  // Elements beyond the 16-bit flat index get no entry.
  kdv::AddDirectoryVariable(RunFileVariable{43, 5, 300, 300, u"Big"}, none);
  // Of the 90000 elements, those with flat index 0 to 65535 are entered. With j outer and i inner
  // the oversized ones are scattered: [219,000] is 65700 and is left out, yet [000,001], entered
  // later, is 1. Each element therefore has to be checked by itself; stopping at the first
  // oversized one would lose valid entries.
  EXPECT_EQ(kdv::DirectoryCount(), 6u + 65536u);
  // 218 * 300 + 135 = 65535 is the last flat index that fits 16 bits; the next element, 65536, is
  // the first left out.
  EXPECT_NE(kdv::DirectoryFind(u".BIG[218,135]"), nullptr);
  EXPECT_EQ(kdv::DirectoryFind(u".BIG[218,136]"), nullptr);
  EXPECT_EQ(kdv::DirectoryFind(u".BIG[299,000]"), nullptr);
  EXPECT_EQ(kdv::DirectoryFind(u".BIG[000,299]")->FlatIndex(), 299);

  // Type codes 32 and 23 add nothing, so the count must stay as it was.
  kdv::AddDirectoryVariable(RunFileVariable{41, 32, 0, 0, u"S"}, none);
  kdv::AddDirectoryVariable(RunFileVariable{42, 23, 0, 0, u"Odd"}, none);
  EXPECT_EQ(kdv::DirectoryCount(), 6u + 65536u);
  kdv::FreeDirectory();
}

TEST_F(DirectoryFixture, RunFileEntriesServeEveryVariableElementAndMember) {
  InstallRunFile("project/qzControl.run");
  RunFileRead result;
  // Reads the same file directly to learn the variable ids, so the expectations below do not
  // depend on the numbers the generator assigned.
  const auto vars = ReadAll(ReadFile(RunFileFolder() / "qzControl.run"), &result);
  ASSERT_EQ(result, RunFileRead::kDone);
  ASSERT_TRUE(vars.count(u"After"));  // read past the structure
  ASSERT_TRUE(vars.count(u"#ScanCount") || vars.size() > 25u);

  LSScheduler scheduler;
  // A connection name in lower case finds its entries like any other.
  auto* device = Keep(scheduler.DeviceDetailFactory(u"local/first"));
  ASSERT_NE(device, nullptr);
  struct Case {
    const char16_t* address;
    const char16_t* variable;
    uint16_t type, element, d1, d2, i1, i2;
  };
  // For a member, index1 is its position in the type's member list and dimension1 is 1: C.Q is the
  // seventh counter member, so 6, and Fill.SEC the fifth of its step, so 4. The element type is 0
  // for the Bool members .Q and .X and 1 for the numeric ones. For the string Message, dimension1
  // is the maximum length, 32.
  const Case cases[] = {
      {u"flags[5]", u"flags", 3, 0, 10, 0, 5, 0},       {u"MANY[05]", u"Many", 3, 0, 100, 0, 5, 0},
      {u"M[1,2]", u"M", 4, 1, 2, 3, 1, 2},              {u"b[2,149]", u"B", 5, 2, 3, 150, 2, 149},
      {u"Wide[1199]", u"Wide", 4, 1, 1200, 0, 1199, 0}, {u"Speed", u"Speed", 1, 1, 0, 0, 0, 0},
      {u"Run", u"Run", 0, 0, 0, 0, 0, 0},               {u"Ratio", u"Ratio", 2, 2, 0, 0, 0, 0},
      {u"Message", u"Message", 24, 24, 32, 0, 0, 0},    {u"C.PV", u"C", 7, 1, 1, 0, 0, 0},
      {u"C.Q", u"C", 7, 0, 1, 0, 6, 0},                 {u"Delay.TI", u"Delay", 6, 1, 1, 0, 3, 0},
      {u"Started.MS", u"Started", 20, 1, 1, 0, 6, 0},   {u"Shift.DAY", u"Shift", 21, 1, 1, 0, 0, 0},
      {u"Fill.X", u"Fill", 22, 0, 1, 0, 0, 0},          {u"Fill.SEC", u"Fill", 22, 1, 1, 0, 4, 0},
      {u"Batch.Size", u"Batch.Size", 1, 1, 0, 0, 0, 0}, {u"After", u"After", 1, 1, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address, c.address + std::u16string_view(c.address).size()));
    auto* detail = static_cast<LSAddressDetail*>(scheduler.AddressDetailFactory(device, c.address, 2, 0));
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->variableId, vars.at(c.variable).variableId);
    EXPECT_EQ(detail->typeCode, c.type);
    EXPECT_EQ(detail->elementType, c.element);
    EXPECT_EQ(detail->dimension1, c.d1);
    EXPECT_EQ(detail->dimension2, c.d2);
    EXPECT_EQ(detail->index1, c.i1);
    EXPECT_EQ(detail->index2, c.i2);
    EXPECT_EQ(detail->resolutionKind, 0);
    EXPECT_EQ(detail->device, device);
    // The same object serves every later request, writes included.
    EXPECT_EQ(scheduler.AddressDetailFactory(device, c.address, 130, 0), detail);
  }
  // The fake records every lookup it receives, even one that fails, so an empty list proves that
  // the run file alone answered all the addresses.
  EXPECT_TRUE(fake.infoQueries.empty());
  EXPECT_TRUE(scheduler.DirectoryLoaded());

  // Not entries: an index in another width, the counter itself, the structure.
  for (const char16_t* key : {u"LOCAL.FLAGS[05]", u"LOCAL.MANY[5]", u"LOCAL.C", u"LOCAL.BATCH", u"LOCAL.FILL.T.DAY"}) {
    // Flags has 10 elements and prints one digit, Many has 100 and prints two, so the first two
    // keys have the wrong width. Counters and structures have no entry under their bare name,
    // although a simple member such as Batch.Size has its own.
    EXPECT_EQ(kdv::DirectoryFind(key), nullptr);
  }
  // Such an address goes to the controller instead.
  fake.Variable(u"MANY[5]", vars.at(u"Many").variableId, 3, 100, 0, 5, 0, 0, 0, 0);
  auto* resolved = static_cast<LSAddressDetail*>(scheduler.AddressDetailFactory(device, u"Many[5]", 1, 0));
  ASSERT_NE(resolved, nullptr);
  // The controller is asked for the upper case address without the connection name. The fake
  // matches names exactly, so a query in the original case would have failed.
  EXPECT_EQ(fake.infoQueries, std::vector<std::u16string>{u"MANY[5]"});
  // The resolved detail was entered in the table, so another spelling of the same address finds
  // that object without a second query.
  EXPECT_EQ(scheduler.AddressDetailFactory(device, u"many[5]", 129, 0), resolved);
  EXPECT_EQ(fake.infoQueries.size(), 1u);
}

TEST_F(DirectoryFixture, RunFileIsReadOnlyForTheLocalController) {
  InstallRunFile("project/qzControl.run");
  // Id 77 marks an answer from the fake controller; an entry made from the run file is recognised
  // by a different id.
  fake.Variable(u"SPEED", 77, 1, 0, 0, 0, 0, 0, 0, 1);
  fake.local = false;
  {
    LSScheduler scheduler;
    auto* device = Keep(scheduler.DeviceDetailFactory(u"10.1.2.3"));
    auto* detail = static_cast<LSAddressDetail*>(scheduler.AddressDetailFactory(device, u"Speed", 2, 0));
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->variableId, 77);  // the other panel's controller, not this panel's run file
    EXPECT_FALSE(scheduler.DirectoryLoaded());
    // The single entry is the Speed just resolved through the controller. A run file load would
    // have added many more.
    EXPECT_EQ(kdv::DirectoryCount(), 1u);
    EXPECT_EQ(scheduler.AddressDetailFactory(device, u"Flags[5]", 1, 0), nullptr);
  }
  // The table and the connections outlive the scheduler, so both are cleared here to give the
  // second half a fresh start with a local controller.
  kdv::FreeDirectory();
  kdv::DeleteAllConnections();
  fake.local = true;
  fake.infoQueries.clear();
  LSScheduler scheduler;
  auto* device = Keep(scheduler.DeviceDetailFactory(u"."));
  auto* detail = static_cast<LSAddressDetail*>(scheduler.AddressDetailFactory(device, u"Speed", 2, 0));
  ASSERT_NE(detail, nullptr);
  EXPECT_NE(detail->variableId, 77);
  EXPECT_TRUE(scheduler.DirectoryLoaded());
  EXPECT_TRUE(fake.infoQueries.empty());
}

TEST_F(DirectoryFixture, RemoteDeviceFirstLeavesTheLoadToTheFirstLocalOne) {
  InstallRunFile("project/qzControl.run");
  fake.Variable(u"SPEED", 77, 1, 0, 0, 0, 0, 0, 0, 1);
  fake.remoteHost = u"10.1.2.3";
  LSScheduler scheduler;
  auto* remote = Keep(scheduler.DeviceDetailFactory(u"10.1.2.3/x"));
  auto* local = Keep(scheduler.DeviceDetailFactory(u"."));
  auto* far = static_cast<LSAddressDetail*>(scheduler.AddressDetailFactory(remote, u"Speed", 2, 0));
  ASSERT_NE(far, nullptr);
  EXPECT_EQ(far->variableId, 77);
  // A remote request must leave the load pending. If it marked the directory as loaded, the local
  // device would never get its entries from the run file.
  EXPECT_FALSE(scheduler.DirectoryLoaded());
  auto* near = static_cast<LSAddressDetail*>(scheduler.AddressDetailFactory(local, u"Speed", 2, 0));
  ASSERT_NE(near, nullptr);
  EXPECT_TRUE(scheduler.DirectoryLoaded());
  // Both connections have a Speed. The connection name in the key keeps the remote entry, already
  // in the table, from answering for the local device.
  EXPECT_NE(near->variableId, 77);
  EXPECT_EQ(near->device, local);
  EXPECT_EQ(fake.infoQueries.size(), 1u);
  // The run file's entries serve the local connection only.
  EXPECT_EQ(scheduler.AddressDetailFactory(remote, u"Flags[5]", 1, 0), nullptr);
  // The remote request went to the controller, which does not know the element; the failed query
  // still counts. The local request below adds none.
  EXPECT_EQ(fake.infoQueries.size(), 2u);
  EXPECT_NE(scheduler.AddressDetailFactory(local, u"Flags[5]", 1, 0), nullptr);
  EXPECT_EQ(fake.infoQueries.size(), 2u);
}

TEST_F(DirectoryFixture, MissingRunFileIsLoggedOnceAndAddressesGoToTheController) {
  fake.Variable(u"SPEED", 77, 1, 0, 0, 0, 0, 0, 0, 1);
  LSScheduler scheduler;
  auto* device = Keep(scheduler.DeviceDetailFactory(u"."));
  EXPECT_NE(scheduler.AddressDetailFactory(device, u"Speed", 2, 0), nullptr);
  EXPECT_EQ(scheduler.AddressDetailFactory(device, u"Other", 2, 0), nullptr);
  // A file that cannot be opened also ends the loading. The second address therefore makes no new
  // attempt, and the message is logged once for two requests.
  EXPECT_TRUE(scheduler.DirectoryLoaded());
  EXPECT_EQ(LogCount("Could Not Open the File"), 1u) << Log();
  EXPECT_EQ(fake.infoQueries.size(), 2u);
}

TEST_F(DirectoryFixture, UnknownSectionIsTriedAgainAtTheNextAddress) {
  InstallRunFile("bad-start-token-minimal.run");
  LSScheduler scheduler;
  auto* device = Keep(scheduler.DeviceDetailFactory(u"."));
  // With no entries to search, the address still goes to the controller, and the result is null
  // because the fake knows no variables here.
  EXPECT_EQ(scheduler.AddressDetailFactory(device, u"Speed", 2, 0), nullptr);
  EXPECT_FALSE(scheduler.DirectoryLoaded());
  EXPECT_EQ(kdv::DirectoryCount(), 0u);
  // The file is replaced by a good one: the next address loads it.
  InstallRunFile("project/qzControl.run");
  // An unreadable section leaves the directory unloaded, so this request reads the replaced file
  // and is answered from it.
  EXPECT_NE(scheduler.AddressDetailFactory(device, u"Speed", 2, 0), nullptr);
  EXPECT_TRUE(scheduler.DirectoryLoaded());
  EXPECT_EQ(fake.infoQueries.size(), 1u);  // only the first, which the directory could not answer
}

TEST_F(DirectoryFixture, DamagedSectionKeepsTheRecordsBeforeTheDamage) {
  InstallRunFile("missing-eov-demo.run");
  const std::filesystem::path file = RunFileFolder() / "qzControl.run";
  RunFileRead result;
  std::u16string problem;
  auto vars = ReadAll(ReadFile(file), &result, &problem);
  EXPECT_EQ(result, RunFileRead::kDamaged);
  EXPECT_NE(problem.find(u"variable id"), std::u16string::npos);
  EXPECT_GE(vars.size(), 25u);  // the system variables before the first user record

  LSScheduler scheduler;
  auto* device = Keep(scheduler.DeviceDetailFactory(u"."));
  // This record lies before the damage, so its entry was made and no controller is needed; the
  // fake knows no variables.
  EXPECT_NE(scheduler.AddressDetailFactory(device, u"#ScanCount", 2, 0), nullptr) << Log();
  EXPECT_TRUE(scheduler.DirectoryLoaded());  // not read again: it would give the same
  EXPECT_EQ(LogCount("is damaged"), 1u) << Log();
}

TEST_F(DirectoryFixture, RunFileFaultsAreToldApart) {
  InstallRunFile("project/qzControl.run");
  const std::filesystem::path base = RunFileFolder() / "qzControl.run";
  // Each case's file faults/<name>.run is the generator's, given the case's arguments with BASE for the
  // project's description (testdata/directory_project.json) and OUT for the file; faults/<name>.args
  // holds the arguments that directory.cmake gave it.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    RunFileRead expected;
  };
  // Faults in the header, the section directory or the start token give kRetry; a fault inside a
  // record gives kDamaged. The names of 289 and 290 bytes sit on both sides of kMaxRunFileName.
  const Case cases[] = {
      {"bad-start-token", {"mutate", "bad-start-token", "OUT", "--base", "BASE"}, RunFileRead::kRetry},
      {"offset-past-end", {"mutate", "offset-past-end", "OUT", "--base", "BASE"}, RunFileRead::kRetry},
      {"three-dimensions", {"mutate", "three-dimensions", "OUT", "--base", "BASE"}, RunFileRead::kDamaged},
      {"version-3", {"mutate", "version-3", "OUT", "--base", "BASE"}, RunFileRead::kDone},
      {"header-magic", {"edit", "BASE", "OUT", "--set", "header.magic=0x19941995"}, RunFileRead::kRetry},
      {"header-version", {"edit", "BASE", "OUT", "--set", "header.version=4"}, RunFileRead::kRetry},
      {"directory-magic", {"edit", "BASE", "OUT", "--set", "dir.magic=7"}, RunFileRead::kRetry},
      {"no-variable-section", {"edit", "BASE", "OUT", "--drop-section", "2"}, RunFileRead::kRetry},
      {"variable-type", {"edit", "BASE", "OUT", "--set", "sec2:var[After].type=2"}, RunFileRead::kDamaged},
      {"name-290", {"edit", "BASE", "OUT", "--set", "sec2:var[Speed].name=" + std::string(290, 'N')},
       RunFileRead::kDamaged},
      {"name-289", {"edit", "BASE", "OUT", "--set", "sec2:var[Speed].name=" + std::string(289, 'N')},
       RunFileRead::kDone},
      {"count-5", {"edit", "BASE", "OUT", "--set", "sec2:count=5"}, RunFileRead::kDone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string args;
    for (const std::string& a : c.args) args += (args.empty() ? "" : " ") + a;
    // Compares this table with the arguments used at build time. Changing a case here without
    // changing directory.cmake fails on this line instead of silently testing a file made with
    // other arguments.
    EXPECT_EQ(qztest::readFile(Generated("faults/" + std::string(c.name) + ".args")), args + "\n");
    RunFileRead result;
    std::u16string problem;
    const auto vars = ReadAll(ReadFile(Generated("faults/" + std::string(c.name) + ".run")), &result, &problem);
    EXPECT_EQ(result, c.expected);
    // kRetry promises that nothing was delivered. Since the file is read again later, records
    // handed out now would be entered twice.
    if (result == RunFileRead::kRetry) {
      EXPECT_TRUE(vars.empty());
    }
    if (result != RunFileRead::kDone) {
      EXPECT_FALSE(problem.empty());
    }
  }
  // A prefix of a good file is refused or read up to the damage, never read past its end. (The variable
  // section's directory entry comes first: a cut after it loses nothing the directory needs.)
  const std::vector<uint8_t> image = ReadFile(base);
  // The next line reads bytes 8 to 11.
  ASSERT_GT(image.size(), 12u);
  // Bytes 8 to 11 hold a little-endian offset, and the 16 bytes from there must be present: 10 02
  // 00 00 in hex is 528, so needed is 544. The top byte is widened before the shift because a
  // value of 128 or more would not fit a 32-bit int.
  const size_t needed = (image[8] | (image[9] << 8) | (image[10] << 16) | (size_t{image[11]} << 24)) + 16;
  for (size_t cut = 0; cut < image.size(); cut += 7) {
    RunFileRead result;
    // The prefix is copied into a vector of exactly that length, so a read past the cut leaves the
    // allocation and a memory checker can catch it. Cut 0 covers the empty image.
    ReadAll(std::vector<uint8_t>(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(cut)), &result);
    // From this length on the outcome depends on where the cut falls, so no particular result is
    // required.
    if (cut < needed) {
      EXPECT_NE(result, RunFileRead::kDone) << cut;
    }
  }
}

}  // namespace kdv_directory_test
