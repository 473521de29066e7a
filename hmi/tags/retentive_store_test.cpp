// The retentive store on a scratch panel root: the files of a first start and their bytes, damaged files
// of both kinds, an index save killed half-way (in a child process), and the Retry/Cancel box when the
// volume has no room for a slot.
#include "hmi/tags/retentive_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hmi/base/string_table.h"
#include "platform/controls/responder.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace hmi {
namespace retentive_store_tests {

namespace fs = std::filesystem;

constexpr char16_t kFolder[] = u"\\Retain\\";

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24;
}
double F64(const std::vector<uint8_t>& b, size_t at) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= uint64_t{b[at + i]} << (8 * i);
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}
std::u16string Name(int i) { return u"Tag_Number_" + platform::fromUtf8(std::to_string(i)); }

class RetentiveStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Dir());
    ASSERT_TRUE(CStringTable::Load());
    platform::setDialogResponder([this](const platform::DialogQuery& query) -> std::optional<platform::DialogAnswer> {
      boxes_.push_back(query);
      return platform::DialogAnswer{answer_};
    });
  }
  void TearDown() override {
    platform::setDialogResponder({});
    CBinaryFile::SetFreeSpaceSource({});
    CStringTable::Free();
  }
  fs::path Dir() const { return panel_.root() / "Retain"; }

  qztest::TempPanel panel_;
  std::vector<platform::DialogQuery> boxes_;
  int answer_ = 0;
};

TEST_F(RetentiveStoreTest, AFirstStartCreatesBothFilesAndSlotsKeepTheirValues) {
  {
    CRetentiveStore store;
    ASSERT_TRUE(store.Open(kFolder));
    EXPECT_EQ(ReadBytes(Dir() / "RETAIN.IDX"), (std::vector<uint8_t>{0x2D, 0x01, 0, 0}));
    EXPECT_EQ(ReadBytes(Dir() / "RETAIN.DAT"), (std::vector<uint8_t>{0x2C, 0x01, 0, 0}));
    double value = 0;
    EXPECT_EQ(store.ReadValue(-1, u"Level", 0, &value), -1);
    EXPECT_EQ(store.WriteValues(-1, u"Level", 0, 12.5), 0);
    EXPECT_EQ(store.WriteValues(-1, u"setPoint", 0, -3.25), 1);
    EXPECT_EQ(store.WriteValues(-1, u"SETPOINT", 5, 99.0), 1);  // the existing slot (zeroed again)
    EXPECT_EQ(store.WriteValues(1, u"", 32, 7.0), 1);
    EXPECT_EQ(store.WriteValues(1, u"", 33, 7.0), -1);
    EXPECT_EQ(store.ReadValue(1, u"", 33, &value), -1);
    EXPECT_TRUE(store.SaveIndex());
    EXPECT_EQ(store.ReadValue(-1, u"level", 0, &value), 0);  // the index stays usable after its save
    EXPECT_EQ(value, 12.5);
  }
  // The bytes, read by offset: 4 + 264 x slot + 8 x value.
  const std::vector<uint8_t> data = ReadBytes(Dir() / "RETAIN.DAT");
  ASSERT_EQ(data.size(), 4u + 2 * 264);
  EXPECT_EQ(U32(data, 0), 300u);
  EXPECT_EQ(F64(data, 4), 12.5);
  EXPECT_EQ(F64(data, 4 + 264), 0.0);  // zeroed by the second add of "SETPOINT"
  EXPECT_EQ(F64(data, 4 + 264 + 5 * 8), 99.0);
  EXPECT_EQ(F64(data, 4 + 264 + 32 * 8), 7.0);
  // The index: descending names, upper-cased.
  std::vector<CNameIndexEntry> entries;
  std::string error;
  ASSERT_TRUE(CNameIndexFile::Decode(ReadBytes(Dir() / "RETAIN.IDX"), &entries, &error)) << error;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, u"SETPOINT");
  EXPECT_EQ(entries[0].index, 1);
  EXPECT_EQ(entries[1].name, u"LEVEL");

  CRetentiveStore again;
  ASSERT_TRUE(again.Open(kFolder));
  double value = 0;
  EXPECT_EQ(again.ReadValue(-1, u"SetPoint", 5, &value), 1);
  EXPECT_EQ(value, 99.0);
  EXPECT_EQ(again.WriteValues(-1, u"Third", 0, 1.0), 2);  // slots are never reused
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(RetentiveStoreTest, DamagedFilesAreEmptiedOrRebuilt) {
  const auto makeTwo = [&] {
    fs::remove(Dir() / "RETAIN.IDX");
    fs::remove(Dir() / "RETAIN.DAT");
    CRetentiveStore store;
    ASSERT_TRUE(store.Open(kFolder));
    ASSERT_EQ(store.WriteValues(-1, u"A", 0, 1.0), 0);
    ASSERT_EQ(store.WriteValues(-1, u"B", 0, 2.0), 1);
    ASSERT_TRUE(store.SaveIndex());
  };
  struct Case {
    const char* what;
    std::function<void()> damage;
    size_t dataSize;  // after the open
    int32_t slotOfB;  // -1: the index was dropped
  };
  const Case cases[] = {
      {"index of another version", [&] { WriteBytes(Dir() / "RETAIN.IDX", {0x2C, 0x01, 0, 0}); }, 4, -1},
      {"index shorter than its count",
       [&] {
         std::vector<uint8_t> idx = ReadBytes(Dir() / "RETAIN.IDX");
         idx.resize(idx.size() - 3);
         WriteBytes(Dir() / "RETAIN.IDX", idx);
       },
       4, -1},
      {"data holding only its version", [&] { WriteBytes(Dir() / "RETAIN.DAT", {0x2C, 0x01, 0, 0}); }, 4 + 2 * 264, 1},
      {"data of another version", [&] { WriteBytes(Dir() / "RETAIN.DAT", std::vector<uint8_t>(600, 9)); }, 4 + 2 * 264,
       1},
  };
  for (const Case& c : cases) {
    makeTwo();
    c.damage();
    CRetentiveStore store;
    ASSERT_TRUE(store.Open(kFolder)) << c.what;
    EXPECT_EQ(fs::file_size(Dir() / "RETAIN.DAT"), c.dataSize) << c.what;
    double value = -1;
    const int32_t slot = store.ReadValue(-1, u"B", 0, &value);
    if (c.slotOfB < 0) {
      EXPECT_EQ(slot, -1) << c.what;
    } else {
      EXPECT_EQ(slot, c.slotOfB) << c.what;
      EXPECT_EQ(value, 0.0) << c.what;  // a rebuilt slot is zeroed
    }
  }
}

// Adds `from` .. `to` - 1 and saves the index; with the hook the save is killed after its first block.
QZ_CHILD_ROLE(retentive_index_saver) {
  const int from = std::stoi(args.at(0)), to = std::stoi(args.at(1));
  if (args.size() > 2) CNameIndexFile::SetSaveHook([](size_t) { ::_exit(9); });
  CRetentiveStore store;
  if (!store.Open(kFolder)) return 2;
  for (int i = from; i < to; ++i)
    if (store.WriteValues(-1, Name(i), 0, i) != i) return 3;
  return store.SaveIndex() ? 0 : 4;
}

TEST_F(RetentiveStoreTest, AnIndexSaveKilledHalfWayLosesNothing) {
  qztest::Child first = qztest::spawnRole("retentive_index_saver", {"0", "400"});
  ASSERT_EQ(first.wait(std::chrono::seconds(30)), 0);
  const uintmax_t savedSize = fs::file_size(Dir() / "RETAIN.IDX");
  ASSERT_GT(savedSize, 4096u);  // the save of 800 names is cut after one block of 4096 bytes
  qztest::Child killed = qztest::spawnRole("retentive_index_saver", {"400", "800", "kill"});
  ASSERT_EQ(killed.wait(std::chrono::seconds(30)), 9);

  CRetentiveStore store;
  ASSERT_TRUE(store.Open(kFolder));
  for (int i = 0; i < 400; ++i) {
    double value = -1;
    ASSERT_EQ(store.ReadValue(-1, Name(i), 0, &value), i) << i;
    EXPECT_EQ(value, i);
  }
  // The names of the killed run are not in the index; their slots are given again.
  double value = 0;
  EXPECT_EQ(store.ReadValue(-1, Name(400), 0, &value), -1);
  EXPECT_EQ(store.WriteValues(-1, Name(400), 0, 1.0), 400);
}

TEST_F(RetentiveStoreTest, NoRoomForASlotAsksRetryOrCancel) {
  CRetentiveStore store;
  ASSERT_TRUE(store.Open(kFolder));
  uint64_t free = 263;
  CBinaryFile::SetFreeSpaceSource([&](std::u16string_view, uint64_t* out) {
    *out = free;
    return true;
  });
  answer_ = platform::kIdCancel;
  EXPECT_EQ(store.WriteValues(-1, u"A", 0, 1.0), CRetentiveStore::kCancelled);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].caption, CStringTable::Get(kTextRetentiveDiskFullCaption));
  EXPECT_EQ(boxes_[0].text, CStringTable::Get(kTextRetentiveDiskFull));
  EXPECT_EQ(boxes_[0].buttons, (std::vector<int>{platform::kIdRetry, platform::kIdCancel}));
  answer_ = platform::kIdRetry;
  EXPECT_EQ(store.WriteValues(-1, u"A", 0, 1.0), -1);
  EXPECT_EQ(store.Index().GetCount(), 0);
  // A slot's write needs no room; exactly one slot of room is enough for a new one.
  free = 264;
  EXPECT_EQ(store.WriteValues(-1, u"A", 0, 1.0), 0);
  free = 0;
  EXPECT_EQ(store.WriteValues(0, u"A", 3, 2.0), 0);
  EXPECT_EQ(boxes_.size(), 2u);

  // Creating RETAIN.DAT for the index's entries needs their slots' room: the open fails.
  ASSERT_TRUE(store.SaveIndex());
  fs::remove(Dir() / "RETAIN.DAT");
  CRetentiveStore second;
  free = 263;
  answer_ = platform::kIdCancel;
  EXPECT_FALSE(second.Open(kFolder));
  EXPECT_EQ(boxes_.size(), 3u);
}

}  // namespace retentive_store_tests
}  // namespace hmi
