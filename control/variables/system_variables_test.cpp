// The system variables: the listing against the reference table written out by hand,
// the entries and slots that their creation makes, and their release.
#include "control/variables/system_variables.h"

#include <gtest/gtest.h>

#include <string>

#include "control/variables/array_variables.h"
#include "control/variables/string_variable.h"
#include "control/variables/variable_database.h"
#include "control/variables/variable_database_test_support.h"

namespace control {
namespace {

using testing::TestDatabase;

// The reference table of the system variables, written out by hand rather than taken from the C++
// table: id, name, type, count, default, help topic, attribute.
const char kExpectedListing[] = R"(| Id | Name | Type | Count | Default | Help topic | Attribute |
| 0 | #Status | DInt | 1 | 0 | 2220 | 1 |
| 1 | #ScanCount | DInt | 1 | 0 | 2200 | 1 |
| 2 | #ScanTime | DInt | 1 | 0 | 2210 | 1 |
| 3 | #AvgScanTime | DInt | 1 | 0 | 2020 | 1 |
| 4 | #LogicTime | DInt | 1 | 0 | 2150 | 1 |
| 5 | #AvgLogicTime | DInt | 1 | 0 | 2010 | 1 |
| 6 | #WatchdogTime | DInt | 1 | 500 | 2330 | 1 |
| 7 | #TargetScan | DInt | 1 | 10 | 2310 | 1 |
| 8 | #PercentMemCheck | DInt | 1 | 0 | 2190 | 1 |
| 9 | #FaultOnMinor | Bool | 1 | 0 | 2080 | 1 |
| 10 | #Fault | Bool | 1 | 0 | 2060 | 1 |
| 11 | #FaultRung | DInt | 1 | 0 | 2090 | 1 |
| 12 | #OverFlow | Bool | 1 | 0 | 2160 | 1 |
| 13 | #Version | DInt | 1 | 0 | 2320 | 1 |
| 14 | #IOFault | Bool | 1 | 0 | 2130 | 1 |
| 15 | #IOStatus | DInt array | 10 | 0 | 2140 | 1 |
| 16 | #OCLStatus | DInt | 1 | 0 | 2350 | 1 |
| 17 | #OCLScan | DInt | 1 | 0 | 2340 | 1 |
| 18 | #FaultCode | DInt | 1 | 0 | 2070 | 1 |
| 19 | #ForceCount | DInt | 1 | 0 | 2100 | 1 |
| 20 | #StopScans | DInt | 1 | 0 | 2240 | 1 |
| 21 | #StopPending | Bool | 1 | 0 | 2230 | 1 |
| 22 | #EditCount | DInt | 1 | 0 | 2050 | 1 |
| 23 | #DisableAutoStart | Bool | 1 | 0 | 2040 | 1 |
| 24 | #Command | DInt | 1 | 0 | 2030 | 1 |
| 25 | #PercentAlloc | DInt | 1 | 0 | 2180 | 1 |
| 26 | #CurrentTime | DateTime | 1 | 0 | 2035 | 1 |
| 27 | #HrtNTShutdown | Bool | 1 | 0 | 2120 | 1 |
| 28 | #HrtDelayShutdown | Bool | 1 | 1 | 2110 | 1 |
| 29 | #Platform | DInt | 1 | 1 | 2170 | 1 |
| 30 | #IOStatusText[9] | String | 1 | 1 | 2360 | 128 |
| 31 | #IOStatusText[8] | String | 1 | 1 | 2360 | 128 |
| 32 | #IOStatusText[7] | String | 1 | 1 | 2360 | 128 |
| 33 | #IOStatusText[6] | String | 1 | 1 | 2360 | 128 |
| 34 | #IOStatusText[5] | String | 1 | 1 | 2360 | 128 |
| 35 | #IOStatusText[4] | String | 1 | 1 | 2360 | 128 |
| 36 | #IOStatusText[3] | String | 1 | 1 | 2360 | 128 |
| 37 | #IOStatusText[2] | String | 1 | 1 | 2360 | 128 |
| 38 | #IOStatusText[1] | String | 1 | 1 | 2360 | 128 |
| 39 | #IOStatusText[0] | String | 1 | 1 | 2360 | 128 |
| 40 | #StandbyStatus | DInt | 1 | 0 | 2370 | 1 |
| 41 | #StandbyStatusLog | DInt array | 5 | 0 | 2378 | 1 |
| 42 | #StandbySetup | DInt | 1 | 0 | 2376 | 1 |
| 43 | #StandbyPrimary | DInt | 1 | 0 | 2374 | 1 |
| 44 | #StandbyActive | DInt | 1 | 0 | 2380 | 1 |
| 45 | #StandbySync | DInt | 1 | 0 | 2382 | 1 |
| 46 | #StandbyCommand | DInt | 1 | 0 | 2372 | 1 |
| 47 | #ALW_ON | Bool | 1 | 1 | 2390 | 1 |
| 48 | #ALW_OFF | Bool | 1 | 0 | 2400 | 1 |
| 49 | #SramStatus | DInt | 1 | 0 | 2410 | 1 |
| 50 | #STCompileBool | Bool | 1 | 0 | 2450 | 1 |
| 51 | #STCompileInt | DInt | 1 | 0 | 2460 | 1 |
| 52 | #STCompileReal | DReal | 1 | 0 | 2470 | 1 |
| 53 | #TRUE | Bool | 1 | 1 | 2430 | 1 |
| 54 | #FALSE | Bool | 1 | 0 | 2440 | 1 |
| 55 | #ControllerState | DInt | 1 | 0 | 2480 | 1 |
| 56 | #FaultBlockId | DInt | 1 | 0 | 2071 | 1 |
| 57 | #FaultVarId | DInt | 1 | 0 | 2072 | 1 |
| 58 | #FaultBlockOffset | DInt | 1 | 0 | 2073 | 1 |
)";

// The listing is compared as one string, header row and final newline included, so a changed name,
// default, help topic or attribute in the table has to be repeated by hand in the expected text.
TEST(SystemVariablesTest, ListingMatchesTheTable) {
  TestDatabase db;
  db->CreateSystemVariables();
  // Checked first with an assert, so that a failed creation stops the test here and does not show
  // up as a long text difference.
  ASSERT_FALSE(db->GetErrorRecord().IsSet());
  EXPECT_EQ(FormatSystemVariables(*db), kExpectedListing);
}

TEST(SystemVariablesTest, TableAccessorAnswersRowsHelpAndAttributes) {
  const SystemVariableTable& table = SystemVariableTable::Get();
  EXPECT_EQ(table.RowCount(), 59);
  EXPECT_EQ(table.IndexedRowCount(), 25);
  // 99 is none of the expected answers, so each check below also proves that the call wrote its
  // output, even where the expected value is 0.
  uint32_t type = 99, count = 99, def = 99;
  EXPECT_EQ(std::u16string(table.RowInfo(15, &type, &count, &def)), u"#IOStatus");
  EXPECT_EQ(type, VarType::kDIntArray);
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(def, 0u);
  // Null is accepted for each output the caller does not want; only the default of row 6 is asked
  // for here.
  EXPECT_EQ(std::u16string(table.RowInfo(6, nullptr, nullptr, &def)), u"#WatchdogTime");
  EXPECT_EQ(def, 500u);
  // Ids run from 0 to 58, so 59 is the first one past the end; it and -1 answer a null name.
  EXPECT_EQ(table.RowInfo(59, &type, &count, &def), nullptr);
  EXPECT_EQ(table.RowInfo(-1, nullptr, nullptr, nullptr), nullptr);

  const char16_t* file = nullptr;
  EXPECT_EQ(table.HelpTopic(41, 0, &file), 2378u);
  EXPECT_EQ(std::u16string(file), u"qzControl.chm");
  // The second argument changes only the help file: row 41 keeps topic 2378 with both 0 and 1.
  EXPECT_EQ(table.HelpTopic(41, 1, &file), 2378u);
  EXPECT_EQ(std::u16string(file), u"OHqzControl.chm");
  EXPECT_EQ(table.HelpTopic(59, 0, &file), 0u);
  // The pointer still held the name from the call before, so null here shows that an unknown row
  // clears it and does not leave a stale file name.
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(table.Attribute(35), 128u);
  EXPECT_EQ(table.Attribute(0), 1u);
}

TEST(SystemVariablesTest, IndexedRowsAndPlatformBecomeEntries) {
  TestDatabase db;
  // Set before the creation, which takes the value over into #Platform. 0x2A differs from the
  // table default of 1, so the value check further down can tell the two apart.
  db.host.platformId = 0x2A;
  db->CreateSystemVariables();
  // The count covers ids, not objects: all 59 ids exist, but only 26 of them hold a variable.
  EXPECT_EQ(db->GetCount(), 59);
  const SystemVariableTable& table = SystemVariableTable::Get();
  for (uint32_t id = 0; id < 59; ++id) {
    // Ids 0 to 24 are the indexed rows; 29 is #Platform, the one optional row that gets an entry
    // at creation.
    const bool entered = id < 25 || id == 29;
    EXPECT_EQ(db->GetVariable(id) != nullptr, entered) << id;
    // An id without a variable answers an empty name, although the table has a name for that row.
    EXPECT_EQ(db->GetVariableName(id), entered ? std::u16string(table.RowInfo(id, nullptr, nullptr, nullptr))
                                               : std::u16string())
        << id;
    if (id < 25) {
      // The slot and the entry point to the same object, so a value written through one is seen
      // through the other.
      EXPECT_EQ(db->GetSystemVariableSlot(id), db->GetVariable(id)) << id;
    }
    EXPECT_EQ(db->GetNotRetentiveMark(id), 0u);
  }
  // Access by number stops after the 25 indexed rows: 25 is a valid table row, yet reading its
  // slot gives null and setting it answers 0.
  EXPECT_EQ(db->GetSystemVariableSlot(25), nullptr);
  EXPECT_EQ(db->SetSystemVariableSlot(25, nullptr), 0);
  EXPECT_EQ(db->GetSystemVariableSlot(-1), nullptr);

  Variable* platform = db->GetVariable(SystemRow::kPlatform);
  ASSERT_NE(platform, nullptr);
  EXPECT_EQ(platform, db->FindOptionalSystemVariable(u"#PLATFORM"));
  EXPECT_EQ(GetDIntValue(platform), 0x2A);
  // The general name search also ignores case and leads to the object that the numbered slot
  // holds.
  EXPECT_EQ(db->FindByName(u"#status"), db->GetSystemVariableSlot(SystemRow::kStatus));
}

TEST(SystemVariablesTest, OptionalRowsAreFoundByNameWhateverTheCase) {
  TestDatabase db;
  db->CreateSystemVariables();
  Variable* sram = db->FindOptionalSystemVariable(u"#sramstatus");
  ASSERT_NE(sram, nullptr);
  EXPECT_EQ(sram->GetType(), VarType::kDInt);
  // One character short of #SramStatus: the whole name has to match, a prefix is not enough.
  EXPECT_EQ(db->FindOptionalSystemVariable(u"#SramStatu"), nullptr);
  EXPECT_EQ(db->FindOptionalSystemVariable(u"#Status"), nullptr) << "indexed rows are reached by number";
  Variable* text = db->FindOptionalSystemVariable(u"#iostatustext[3]");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->GetType(), VarType::kString);
  // The count column of row 41 becomes the number of array elements.
  EXPECT_EQ(db->FindOptionalSystemVariable(u"#StandbyStatusLog")->GetElementCount(), 5u);

  // A run file that declares an optional row at an id of its own puts the object there.
  DIntVariable* replacement = new (0) DIntVariable();
  // An unknown name answers 0 and stores nothing, so the same object can still be handed to the
  // next call.
  EXPECT_EQ(db->SetOptionalSystemVariable(u"#NoSuchRow", replacement), 0);
  EXPECT_EQ(db->SetOptionalSystemVariable(u"#standbysync", replacement), 1);
  EXPECT_EQ(db->FindOptionalSystemVariable(u"#StandbySync"), replacement);
}

TEST(SystemVariablesTest, ObjectsAreReleasedWhenTheTableIsCleared) {
  // Objects in the process heap, where the leak checker of the sanitizer build sees them.
  TestDatabase db(false);
  db->CreateSystemVariables();
  // #Platform's entry dropped by a shorter table: the object stays reachable through its slot.
  ASSERT_TRUE(db->Resize(26));
  // Resizing to 26 keeps ids 0 to 25, so the entry at 29 is gone.
  EXPECT_EQ(db->GetVariable(SystemRow::kPlatform), nullptr);
  ASSERT_NE(db->FindOptionalSystemVariable(u"#Platform"), nullptr);
  // An optional row declared twice (at id 25 and, after growing, at id 40) is one object.
  Variable* alarm = db->FindOptionalSystemVariable(u"#ALW_ON");
  // Id 25 is free because its own row, #PercentAlloc, is optional and got no entry.
  ASSERT_EQ(db->AddVariable(25, u"#ALW_ON", alarm, 0, 1), 1);
  ASSERT_TRUE(db->Resize(41));
  ASSERT_EQ(db->AddVariable(40, u"#ALW_ON", alarm, 0, 1), 1);
  // Three pointers now lead to the #ALW_ON object, its slot and two entries, while #Platform is
  // held by its slot alone. Clearing has to delete each object exactly once: going by entries only
  // would leak #Platform, and deleting per pointer would free #ALW_ON repeatedly.
  db->Clear();
  // The slot address is used because it reaches all 59 rows, whereas the numbered slot getter
  // answers null from 25 on whatever the slot holds.
  for (int32_t row = 0; row < 59; ++row) EXPECT_EQ(*db->SystemSlotAddress(row), nullptr) << row;
  EXPECT_EQ(db->FindOptionalSystemVariable(u"#Platform"), nullptr);
  // And they can be created again.
  db->CreateSystemVariables();
  // Clearing leaves the database usable: a second creation fills the entries again.
  EXPECT_NE(db->GetVariable(SystemRow::kStatus), nullptr);
}

TEST(SystemVariablesTest, AFailedResizeCreatesNothing) {
  TestDatabase db(true, 1024);
  db->CreateSystemVariables();
  // The creation call's failure is read from the error record.
  EXPECT_TRUE(db->GetErrorRecord().IsSet());
  EXPECT_EQ(db->GetCount(), 0);
  // No slot may keep an object after the failure, neither of an indexed nor of an optional row.
  for (int32_t row = 0; row < 59; ++row) EXPECT_EQ(*db->SystemSlotAddress(row), nullptr) << row;
}

}  // namespace
}  // namespace control
