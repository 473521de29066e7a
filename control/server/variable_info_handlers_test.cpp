// The variable information handlers through the dispatcher, with requests and replies of the IPC
// client's message classes.
#include <cstring>
#include <map>
#include <string>

#include "control/server/handlers_vars_test_support.h"
#include "ipc/wire/ut_list.h"
#include "platform/text/utf.h"

namespace control::testing {
namespace {

// Exercises the server's variable queries end to end: requests built from client message objects,
// or from raw bytes for small dump pages, go through the fixture's send helpers, and the same
// message classes decode the replies into local outputs. The assertions then compare results,
// outputs and unread reply bytes with the fixture's variables. Paged browsing keeps its position
// in the client's start id, while the value dump keeps it in the server, one cursor per
// connection, so the order of dump calls matters. Blocking the store stays in force for the rest
// of a test, so it comes after the checks that need access. kNotSet marks outputs that a reply
// left alone.
constexpr uint16_t kNotSet = 0xBEEF;

using InfoHandlers = VarHandlerTest;

// ---- 9: id, type and element count by name -------------------------------------------------------------

struct DetailCase {
  const char* name;
  int32_t status;
  // Failing rows hold kNotSet in all three, which means the outputs must keep their preset values
  // and not be zeroed.
  uint16_t id, type, count;
};

TEST_F(InfoHandlers, VarDetailByNameAndMemberSuffix) {
  // The count is the number of elements the name addresses: T1 covers 4, T1.PT picks 1 of them,
  // and Grid with its 2 by 3 dimensions gives 6.
  const DetailCase cases[] = {
      {"Count", 0, kCount, 1, 1},
      {"count", 0, kCount, 1, 1},  // the store finds names whatever their case
      {"T1", 0, kTimer, 6, 4},
      {"T1.PT", 0, kTimer, 6, 1},
      // Member suffixes compare case-sensitively here: the counter itself.
      {"C1.pv", 0, kCounter, 7, 7},
      {"C1.QD", 0, kCounter, 7, 1},
      {"Step1.T.DAY", 0, kStep, 22, 1},
      {"Tab", 0, kTab, 4, 5},
      {"Grid", 0, kGrid, 4, 6},
      {"Motor.Speed", 0, kMotorSpeed, 1, 1},
      {"Nope", 9, kNotSet, kNotSet, kNotSet},
      {"Nope.PV", 9, kNotSet, kNotSet, kNotSet},
  };
  for (const DetailCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, because a 9 left from an earlier one would otherwise pass for the
    // status of this one.
    SetOclStatus(0);
    const std::u16string name = platform::u16(c.name);
    uint16_t id = kNotSet, type = kNotSet, count = kNotSet;
    Exchange x = Send1(new GetVarDetailMessage(name.c_str(), &id, &type, &count));
    // Must be fatal: the next line indexes the vector, which would be out of bounds if no result
    // came back.
    ASSERT_EQ(x.results.size(), 1u);
    EXPECT_EQ(x.results[0], c.status);
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(OclStatus(), c.status);
    // The client's reader must use up the whole reply. Leftover bytes would mean that the two
    // sides disagree about the layout, on success or on failure.
    EXPECT_EQ(x.unread, 0u);
  }
}

TEST_F(InfoHandlers, VarDetailRefusalsAndTheControllerCount) {
  // A suffix beyond 31 units and a name beyond 127 units are never looked up.
  const std::u16string longSuffix = u"Count." + std::u16string(31, u'A');
  // 128 units is one past the limit. The suffix above reaches 32 units when its dot is counted
  // with the 31 letters.
  const std::u16string longName(128, u'N');
  for (const std::u16string& name : {longSuffix, longName}) {
    uint16_t id = kNotSet, type = kNotSet, count = kNotSet;
    EXPECT_EQ(Send1(new GetVarDetailMessage(name.c_str(), &id, &type, &count)).results.at(0), 9);
    EXPECT_EQ(id, kNotSet);
  }
  BlockStore();
  uint16_t id = kNotSet, type = kNotSet, count = kNotSet;
  // A refused store answers 8 here, so a client can tell it from the 9 of an unknown name.
  EXPECT_EQ(Send1(new GetVarDetailMessage(u"Count", &id, &type, &count)).results.at(0), 8);
  // The controller's variable count needs no access.
  EXPECT_EQ(Send1(new GetVarDetailMessage(u"#ControllerVarCount", &id, &type, &count)).results.at(0), 0);
  // The number arrives in the id output, while type and count are written as 0 instead of being
  // left as they were.
  EXPECT_EQ(id, kEnd);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(count, 0);
}

// ---- 31: the detail record ---------------------------------------------------------------------------

TEST_F(InfoHandlers, VarDetailExRecords) {
  struct Case {
    const char16_t* name;
    int32_t status;
    IpcVarDetail record;
  };
  // Unlike message 9, this record keeps the dimensions apart: Grid gives 2 in elementCount and 3
  // in reserved, not the product 6. Arrays with one dimension and plain variables have 0 in
  // reserved.
  const Case cases[] = {
      {u"Grid", 0, {12, kGrid, 4, 2, 3}},
      {u"Tab", 0, {12, kTab, 4, 5, 0}},
      {u"T1", 0, {12, kTimer, 6, 4, 0}},
      {u"Flag", 0, {12, kFlag, 0, 1, 0}},
      {u"T1.PT", 9, {12, 0, 0, 0, 0}},  // exact names only
      {u"Nope", 9, {12, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.name));
    SetOclStatus(0);
    // Preset to exactly what the failing rows expect, so a refused lookup must leave the size at
    // 12 and the other fields at zero.
    IpcVarDetail record{12, 0, 0, 0, 0};
    Exchange x = Send1(new GetVarDetailExMessage(c.name, &record));
    EXPECT_EQ(x.results.at(0), c.status);
    // Compares the raw bytes of the record, so the size field and any change outside the expected
    // values count as well.
    EXPECT_EQ(std::memcmp(&record, &c.record, sizeof record), 0)
        << record.variableId << " " << record.typeCode << " " << record.elementCount << " " << record.reserved;
    EXPECT_EQ(OclStatus(), c.status);
  }
  const std::u16string longName(128, u'N');
  IpcVarDetail record{12, 0, 0, 0, 0};
  EXPECT_EQ(Send1(new GetVarDetailExMessage(longName.c_str(), &record)).results.at(0), 9);
  BlockStore();
  // The name is one that succeeded above, so the 8 can come only from the blocked store.
  EXPECT_EQ(Send1(new GetVarDetailExMessage(u"Tab", &record)).results.at(0), 8);
}

// ---- 32: reference texts -------------------------------------------------------------------------------

struct InfoCase {
  const char* text;
  // With a nonzero status the loop skips the field comparison, which is why those rows leave f
  // empty.
  int32_t status;
  // id, type, dim1, dim2, index1, index2, resolution kind, resolution index, element type
  uint16_t f[9];
};

TEST_F(InfoHandlers, VarInfoOfEveryKindOfReference) {
  // Limits follow from the sizes: a 32-bit Count has bits 0 to 31, bytes 0 to 3 and words 0 to 1,
  // so X[32] and W[2] fail. Tab has 5 elements, so index 4 is the last. For members, index1
  // carries the element position, such as 5 for C1.QD and 3 for T1.TI, and dimension1 is 1.
  const InfoCase cases[] = {
      {"Count", 0, {kCount, 1, 1, 0, 0, 0, 0, 0, 1}},
      {"Count.X[5]", 0, {kCount, 1, 1, 0, 0, 0, 0xFF02, 5, 0}},
      {"Count.B[3]", 0, {kCount, 1, 1, 0, 0, 0, 0xFF03, 3, 1}},
      {"Count.W[1]", 0, {kCount, 1, 1, 0, 0, 0, 0xFF04, 1, 1}},
      {"Count.W[2]", 9, {}},
      {"Count.X[32]", 9, {}},
      {"Real.X[1]", 9, {}},  // only a DInt has bits, bytes and words
      {"Real", 0, {kReal, 2, 1, 0, 0, 0, 0, 0, 2}},
      {"Flag", 0, {kFlag, 0, 1, 0, 0, 0, 0, 0, 0}},
      {"Text", 0, {kText, 24, 0, 0, 0, 0, 0, 0, 24}},
      {"Tab[4]", 0, {kTab, 4, 5, 0, 4, 0, 0, 0, 1}},
      {"Tab[5]", 9, {}},
      {"Bits[3]", 0, {kBits, 3, 4, 0, 3, 0, 0, 0, 0}},
      {"Reals[2]", 0, {kReals, 5, 3, 0, 2, 0, 0, 0, 2}},
      {"Tab[1].B[2]", 0, {kTab, 4, 5, 0, 1, 0, 0xFF03, 2, 0}},
      {"Bits[1].X[0]", 9, {}},
      {"Grid[1,2]", 0, {kGrid, 4, 2, 3, 1, 2, 0, 0, 1}},
      {"Grid[1][2]", 0, {kGrid, 4, 2, 3, 1, 2, 0, 0, 1}},
      {"Grid[2,0]", 9, {}},
      {"Grid[0,3]", 9, {}},
      {"Grid[3]", 9, {}},  // one index on a two-dimensional array
      {"Grid[1,2].X[31]", 0, {kGrid, 4, 2, 3, 1, 2, 0xFF02, 31, 0}},
      {"Grid[1,3].X[0]", 9, {}},  // the element must exist
      {"Tab[1,1]", 9, {}},
      {"C1.pv", 0, {kCounter, 7, 1, 0, 0, 0, 0, 0, 1}},  // member texts are capitalised first
      {"C1.QD", 0, {kCounter, 7, 1, 0, 5, 0, 0, 0, 0}},
      {"T1.TI", 0, {kTimer, 6, 1, 0, 3, 0, 0, 0, 0}},
      {"T1.PV", 9, {}},  // a counter's member is no timer's member
      {"T1", 9, {}},     // a variable with members needs a member
      {"Tab", 9, {}},    // an array needs an index
      {"Stamp.SEC", 0, {kStamp, 20, 1, 0, 5, 0, 0, 0, 1}},
      {"Span.MS", 0, {kSpan, 21, 1, 0, 4, 0, 0, 0, 1}},
      {"Step1", 0, {kStep, 22, 2, 0, 0, 0, 0, 0, 1}},
      {"Step1.X", 0, {kStep, 22, 1, 0, 0, 0, 0, 0, 0}},
      {"Step1.T.MIN", 0, {kStep, 22, 1, 0, 3, 0, 0, 0, 1}},
      {"Motor.Speed", 0, {kMotorSpeed, 1, 1, 0, 0, 0, 0, 0, 1}},
      {"Motor", 0, {kMotor, 32, 1, 0, 0, 0, 0, 0, 32}},
      {"Nope", 9, {}},
      {"Tab[", 9, {}},
      {"", 9, {}},
  };
  for (const InfoCase& c : cases) {
    SCOPED_TRACE(c.text);
    const std::u16string text = platform::u16(c.text);
    IpcVarInfo record{};
    record.size = 24;
    // A marker no successful reply should leave behind. It lets the failing cases prove that the
    // record was not filled in.
    record.variableId = kNotSet;
    Exchange x = Send1(new GetVarInfoMessage(text.c_str(), &record));
    ASSERT_EQ(x.results.size(), 1u);
    EXPECT_EQ(x.results[0], c.status);
    EXPECT_EQ(x.unread, 0u);
    if (c.status != 0) {
      EXPECT_EQ(record.variableId, kNotSet);  // nothing but the status came back
      continue;
    }
    // The order must match that of InfoCase::f, since the two are compared position by position.
    const uint16_t got[9] = {record.variableId, record.typeCode,       record.dimension1,
                             record.dimension2, record.index1,         record.index2,
                             record.resolutionKind, record.resolutionIndex, record.elementType};
    // Compared as vectors so that a mismatch prints all nine values at once.
    EXPECT_EQ(std::vector<uint16_t>(got, got + 9), std::vector<uint16_t>(c.f, c.f + 9));
    EXPECT_EQ(record.size, 24u);
  }
}

TEST_F(InfoHandlers, VarInfoWithoutAccessOrWithATooLongTextIsNotFound) {
  IpcVarInfo record{};
  record.size = 24;
  // 6 units for the reference and 122 blanks make 128, the length at which names are refused too.
  // The reference itself is valid, so the 9 is not due to a bad index.
  const std::u16string longText = u"Tab[1]" + std::u16string(122, u' ');
  EXPECT_EQ(Send1(new GetVarInfoMessage(longText.c_str(), &record)).results.at(0), 9);
  // Done after the length check, so that the first 9 cannot come from the block. This message
  // reports refused access as 9, where messages 9 and 31 answer 8.
  BlockStore();
  EXPECT_EQ(Send1(new GetVarInfoMessage(u"Count", &record)).results.at(0), 9);
}

// ---- 33: browsing in pages --------------------------------------------------------------------------------

TEST_F(InfoHandlers, BrowseInPagesCoversEveryIdOnce) {
  std::vector<IpcBrowseRecord> all;
  uint16_t start = 0;
  uint16_t firstRemaining = 0;
  // The bound stops the test if the server never sends an empty page. The size check after the
  // loop then reports the wrong total.
  for (int page = 0; page < 20; ++page) {
    std::vector<IpcBrowseRecord> records(7);
    uint16_t remaining = 0, n = 0;
    Exchange x = Send1(new BrowseVariablesMessage(7, start, records.data(), &remaining, &n));
    ASSERT_EQ(x.results.at(0), 0);
    if (page == 0) firstRemaining = remaining;
    // The remainder is counted from the start of the page and includes the records just sent: kEnd
    // for start 0, kEnd - 7 for start 7, and 0 on the closing empty page.
    EXPECT_EQ(remaining, kEnd - start);
    // Only the first n records were filled. The last page with data may hold fewer than 7.
    all.insert(all.end(), records.begin(), records.begin() + n);
    if (n == 0) break;
    // Advances by what came, not by the page size, so a short page neither skips nor repeats ids.
    start = static_cast<uint16_t>(start + n);
  }
  EXPECT_EQ(firstRemaining, kEnd);
  ASSERT_EQ(all.size(), size_t{kEnd});
  // A record's position equals its id, because ids without a variable take up a record too.
  // Without those the later records would shift.
  for (uint16_t id = 0; id < kEnd; ++id) {
    const IpcBrowseRecord& r = all[id];
    // The size here is 280, not the 24 of a single reference query, as the record comes with its
    // name.
    EXPECT_EQ(r.info.size, 280u);
    EXPECT_EQ(std::string(r.name), platform::toUtf8(db_->GetVariableName(id))) << id;
    // For a gap in the ids only the size and the name are checked, not the id in the record.
    if (db_->GetVariableById(id) != nullptr) {
      EXPECT_EQ(r.info.variableId, id);
    }
  }
  // Records carry the detail also where the name alone addresses nothing (an array, a timer).
  EXPECT_EQ(all[kTab].info.typeCode, 4);
  EXPECT_EQ(all[kTab].info.dimension1, 5);
  EXPECT_EQ(all[kTimer].info.typeCode, 6);
  EXPECT_EQ(all[kCount].info.elementType, 1);
  EXPECT_EQ(all[kText].info.elementType, 24);
}

TEST_F(InfoHandlers, BrowseBeyondTheEndAndWithoutAccess) {
  std::vector<IpcBrowseRecord> records(5);
  // n starts at 99 so that the 0 expected below must have been written by the reply.
  uint16_t remaining = 0, n = 99;
  Exchange x = Send1(new BrowseVariablesMessage(5, kEnd + 3, records.data(), &remaining, &n));
  EXPECT_EQ(x.results.at(0), 0);
  // kEnd - (kEnd + 3) is -3, which becomes 65533. A client past the end must therefore go by n,
  // not by the remainder.
  EXPECT_EQ(remaining, static_cast<uint16_t>(kEnd - (kEnd + 3)));  // wrapped to 16 bits
  EXPECT_EQ(n, 0);
  EXPECT_EQ(x.unread, 0u);
  BlockStore();
  // Browsing, too, reports a blocked store as 9 and not 8.
  EXPECT_EQ(Send1(new BrowseVariablesMessage(5, 0, records.data(), &remaining, &n)).results.at(0), 9);
}

// Messages whose requests carry a word that the server has no use for stay in step with the next one.
TEST_F(InfoHandlers, UnusedWordsAreConsumedSoTheNextMessageIsReadInStep) {
  std::vector<IpcBrowseRecord> records(2);
  uint16_t remaining = 0, n = 0;
  char name[64] = {};
  uint16_t id = kNotSet, type = kNotSet, count = kNotSet;
  // All three travel in one request. A word left over from the first or second would shift the
  // reading of the next, and its id or name would no longer match.
  Exchange x = Send(Messages(new BrowseVariablesMessage(2, kCount, records.data(), &remaining, &n),
                             new GetVarNameMessage(kTab, name, sizeof name),
                             new GetVarDetailMessage(u"Count", &id, &type, &count)));
  EXPECT_EQ(x.results, (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(n, 2);
  // Two records from kCount on are Count and the variable with the next id, Real.
  EXPECT_STREQ(records[1].name, "Real");
  EXPECT_STREQ(name, "Tab");
  EXPECT_EQ(id, kCount);
  EXPECT_EQ(x.unread, 0u);
}

// ---- 56: names by id --------------------------------------------------------------------------------------

TEST_F(InfoHandlers, VarNameById) {
  // Two letters outside ASCII show the conversion: each must come back as a single byte, F6 and
  // DF, not as a UTF-8 pair.
  ASSERT_EQ(db_->SetVariableName(kFlag, u"Gr\u00f6\u00dfe"), 1);
  struct Case {
    uint16_t id;
    int32_t status;
    std::string name;
  };
  // The literal for the renamed flag is split before its last letter because a hex escape takes in
  // every hex digit that follows, and e is one.
  const Case cases[] = {
      {kCount, 0, "Count"},
      {kFlag, 0, "Gr\xf6\xdf" "e"},  // in the panel's code page
      {kMotorSpeed, 0, "Motor.Speed"},
      {25, 9, ""},  // an id without a variable
      {kEnd, 9, ""},
      {0xFFFF, 9, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    char buffer[64];
    // With the fill in place, a reply without its terminating zero would run on into the x
    // characters and fail the comparison.
    std::memset(buffer, 'x', sizeof buffer);
    Exchange x = Send1(new GetVarNameMessage(c.id, buffer, sizeof buffer));
    EXPECT_EQ(x.results.at(0), c.status);
    if (c.status == 0) {
      EXPECT_EQ(std::string(buffer), c.name);
    }
  }
  // The client's buffer decides what fits: the whole name always comes.
  char small[3];
  // Count needs 6 bytes with its terminator and only 3 are there, so the client's message reports
  // the error itself.
  EXPECT_EQ(Send1(new GetVarNameMessage(kCount, small, sizeof small)).results.at(0), kIpcBufferTooSmall);
}

// ---- 48: all names and records ----------------------------------------------------------------------------

TEST_F(InfoHandlers, NamedRecordsSizeQueryAndTable) {
  uint32_t needed = 0;
  UTNameTable table;
  // Flag 0: the size twice (the client reads the first).
  Exchange size = Send1(new GetNamedRecordsMessage(nullptr, &table, 0, &needed));
  EXPECT_EQ(size.results.at(0), 0);
  // 280 bytes for each id up to kEnd, gaps included, the same record size that browsing reports.
  EXPECT_EQ(needed, uint32_t{kEnd} * 280u);
  // The second copy of the 32-bit size stays unread, so exactly 4 bytes are left.
  EXPECT_EQ(size.unread, 4u);

  // Room for every id and a quarter more, reserved before the second request puts entries into the
  // table.
  ASSERT_TRUE(table.Reserve(kEnd + kEnd / 4));
  const int fill = 1;
  Exchange all = Send1(new GetNamedRecordsMessage(&fill, &table, 1, &needed));
  EXPECT_EQ(all.results.at(0), 0);
  EXPECT_EQ(all.unread, 0u);
  char16_t tab[] = u"TAB";
  // The table hands back untyped pointers. The cast must name the type that was stored, as must
  // the delete further down. Lookup ignores case, so TAB finds Tab.
  auto* record = static_cast<IpcVarInfo*>(table.Find(tab));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->variableId, kTab);
  EXPECT_EQ(record->typeCode, 4);
  EXPECT_EQ(record->dimension1, 5);
  char16_t speed[] = u"motor.speed";
  record = static_cast<IpcVarInfo*>(table.Find(speed));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->variableId, kMotorSpeed);
  EXPECT_EQ(record->elementType, 1);
  // The names and records are the table owner's.
  table.ForEach([](char16_t* name, void* info) {
    // Names are arrays and need delete[]. The record must be cast first, because deleting through
    // a void pointer is undefined.
    delete[] name;
    delete static_cast<IpcVarInfo*>(info);
  });
  // The entries still point to freed memory after the loop. They have to go before the table is
  // passed to the next request.
  table.Reset();

  BlockStore();
  EXPECT_EQ(Send1(new GetNamedRecordsMessage(&fill, &table, 1, &needed)).results.at(0), 8);
}

// ---- 26: the dump of current values ----------------------------------------------------------------------

// The dump read chunk by chunk as the client does, and taken apart again.
struct DumpEntry {
  // Held in the panel's code page as sent. Parse converts it before looking up the variable.
  std::string name;
  uint32_t type = 0;
  // The raw bytes of all the variable's elements, one after the other.
  std::vector<uint8_t> value;
};

// Reads the dump page by page and splits it into entries. ReadDump repeats ChunkOn, which sends
// one raw request over a chosen connection, and Parse works on the joined bytes, so page
// boundaries do not matter to it. Parse takes the value sizes from the live store, so values such
// as string lengths must not change between reading and parsing.
class CvdDump : public VarHandlerTest {
 protected:
  // Chunks until an empty one; false when a chunk failed.
  bool ReadDump(std::vector<uint8_t>* bytes, int* chunks, uint16_t capacity = kIpcCvdChunk,
                IpcCommandThread* on = nullptr) {
    // A 1 makes the server start at the first variable. The following requests send 0 and go on
    // from its cursor.
    uint16_t first = 1;
    for (*chunks = 0; *chunks < 1000; ++*chunks) {
      std::vector<uint8_t> chunk(kIpcCvdChunk);
      uint16_t n = 0;
      if (!ChunkOn(on, first, capacity, chunk.data(), &n)) return false;
      // An empty page also comes when the next name does not fit, so the capacity must be large
      // enough for every name or the dump would end early.
      if (n == 0) return true;
      bytes->insert(bytes->end(), chunk.begin(), chunk.begin() + n);
      first = 0;
    }
    return false;
  }

  bool ChunkOn(IpcCommandThread* on, uint16_t first, uint16_t capacity, uint8_t* chunk, uint16_t* n) {
    // The client asks for its chunk capacity; tests ask for less with a raw request.
    std::vector<uint8_t> body = {26, 0, static_cast<uint8_t>(first), 0, static_cast<uint8_t>(capacity),
                                 static_cast<uint8_t>(capacity >> 8)};
    std::vector<std::unique_ptr<IpcMessage>> readers;
    // This object serves only to decode the reply. The request is the raw body, whose capacity is
    // split into low and high byte, 40 giving 40 and 0.
    readers.emplace_back(new GetCvdMessage(first, chunk, n));
    // Picks the connection whose cursor is used, with null for the fixture's own. It is reset
    // after sending so that later requests do not go to the other client.
    target_ = on;
    Exchange x = SendRaw(body, 1, readers);
    target_ = nullptr;
    return x.results.size() == 1 && x.results[0] == 0;
  }

  // Splits the stream by the store's own layout: name, type, then the values of its elements.
  std::vector<DumpEntry> Parse(const std::vector<uint8_t>& bytes, bool* ended) {
    std::vector<DumpEntry> entries;
    size_t at = 0;
    *ended = false;
    auto u32 = [&](size_t p) {
      uint32_t v = 0;
      std::memcpy(&v, bytes.data() + p, 4);
      return v;
    };
    while (at + 4 <= bytes.size()) {
      const uint32_t length = u32(at);
      // The end marker stands where the next name's length would be, so it has to be tested before
      // the length is used.
      if (length == 0xFFFFFFAAu) {
        *ended = true;
        // Steps over the marker, so that the position check at the end also proves that nothing
        // follows it.
        at += 4;
        break;
      }
      DumpEntry e;
      e.name.assign(reinterpret_cast<const char*>(bytes.data() + at + 4), length);
      at += 4 + length;
      e.type = u32(at);
      at += 4;
      // The stream holds no value length, so the variable itself is needed to know how far to
      // read. An unknown name stops the parsing with ended still false.
      Variable* v = db_->GetVariableById(db_->FindIdByName(platform::fromCodePage(e.name)));
      if (v == nullptr) return entries;
      size_t size = 0;
      // Element numbers run from 0 until the store returns null. Grid gives 6 times 4 bytes, 24 in
      // all.
      for (uint32_t k = 0; v->GetElement(k) != nullptr; ++k) size += v->GetElement(k)->GetDataSize();
      // A stream cut off inside a value yields a short value instead of reading past the end. The
      // position then exceeds the size and the check below fails.
      e.value.assign(bytes.begin() + at, bytes.begin() + std::min(bytes.size(), at + size));
      at += size;
      entries.push_back(std::move(e));
    }
    EXPECT_EQ(at, bytes.size());
    return entries;
  }
};

TEST_F(CvdDump, WholeDumpInChunksWithOneEndMarker) {
  // Four different bytes make the byte order visible: the dump must hold 4, 3, 2, 1, the lowest
  // byte first.
  Var<DIntVariable>(kCount)->SetValue(0x01020304);
  Var<StringVariable>(kText)->AssignUTString(UTString(u"hello"));
  // The same entries must come out of full pages and of 40-byte pages. Each pass starts over,
  // since ReadDump opens with first set to 1.
  for (uint16_t capacity : {uint16_t{kIpcCvdChunk}, uint16_t{40}}) {
    SCOPED_TRACE(capacity);
    std::vector<uint8_t> bytes;
    int chunks = 0;
    ASSERT_TRUE(ReadDump(&bytes, &chunks, capacity));
    bool ended = false;
    std::vector<DumpEntry> entries = Parse(bytes, &ended);
    EXPECT_TRUE(ended);
    if (capacity == 40) {
      EXPECT_GT(chunks, 5);
    }
    // Every defined variable but the structure, in id order.
    std::vector<std::string> names;
    for (const DumpEntry& e : entries) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Flag", "Count", "Real", "Bits", "Tab", "Reals", "Grid", "T1", "C1",
                                               "Stamp", "Span", "Step1", "Text", "Motor.Speed"}));
    for (const DumpEntry& e : entries) {
      if (e.name == "Count") {
        EXPECT_EQ(e.type, 1u);
        EXPECT_EQ(e.value, (std::vector<uint8_t>{4, 3, 2, 1}));
      }
      if (e.name == "Grid") {
        EXPECT_EQ(e.value.size(), 24u);
      }
      if (e.name == "Text") {
        EXPECT_EQ(e.type, 24u);
        // Fatal because the next line starts at byte 8. The 5 letters of the text follow 8 bytes,
        // 13 in total.
        ASSERT_EQ(e.value.size(), 4u + 4u + 5u);
        EXPECT_EQ(std::string(e.value.begin() + 8, e.value.end()), "hello");
      }
    }
  }
}

TEST_F(CvdDump, APageTooSmallForTheNextNameSendsNothingAndKeepsThePlace) {
  std::vector<uint8_t> chunk(kIpcCvdChunk);
  uint16_t n = 99;
  // "Flag" needs 4 + 12 bytes: 10 are not enough, and the cursor stays.
  ASSERT_TRUE(ChunkOn(nullptr, 1, 10, chunk.data(), &n));
  EXPECT_EQ(n, 0);
  // Sent with first 0: a 1 would restart the dump and hide whether the refused page had moved the
  // cursor.
  ASSERT_TRUE(ChunkOn(nullptr, 0, 20, chunk.data(), &n));
  // 16 of the 20 bytes are used. The remaining 4 cannot hold the start of Count, so the page ends
  // after one variable.
  ASSERT_EQ(n, 4u + 4 + 4 + 4);  // the name, its type and its value
  EXPECT_EQ(std::string(chunk.begin() + 4, chunk.begin() + 8), "Flag");
}

TEST_F(CvdDump, EachConnectionHasItsOwnCursor) {
  // A second connection on the same context with another client id. The store is shared but the
  // position in the dump is not.
  IpcCommandThread other(kOtherClient, nullptr, context_);
  std::vector<uint8_t> mine, theirs;
  std::vector<uint8_t> chunk(kIpcCvdChunk);
  uint16_t n = 0;
  // Interleaved pages of two clients: each gets its own complete dump.
  uint16_t firstMine = 1, firstTheirs = 1;
  bool doneMine = false, doneTheirs = false;
  // The bound ends the test if one of the clients never gets its empty page. The check after the
  // loop then fails.
  for (int i = 0; i < 200 && !(doneMine && doneTheirs); ++i) {
    if (!doneMine) {
      ASSERT_TRUE(ChunkOn(nullptr, firstMine, 48, chunk.data(), &n));
      mine.insert(mine.end(), chunk.begin(), chunk.begin() + n);
      doneMine = n == 0;
      firstMine = 0;
    }
    if (!doneTheirs) {
      ASSERT_TRUE(ChunkOn(&other, firstTheirs, 48, chunk.data(), &n));
      theirs.insert(theirs.end(), chunk.begin(), chunk.begin() + n);
      doneTheirs = n == 0;
      firstTheirs = 0;
    }
  }
  EXPECT_TRUE(doneMine && doneTheirs);
  // With a common cursor each client would get only some of the pages, and the two streams would
  // differ.
  EXPECT_EQ(mine, theirs);
  bool ended = false;
  EXPECT_EQ(Parse(mine, &ended).size(), 14u);
  EXPECT_TRUE(ended);
}

TEST_F(CvdDump, RefusedAccessAnswers7AndEndsTheRequest) {
  BlockStore();
  std::vector<uint8_t> chunk(kIpcCvdChunk);
  uint16_t n = 0;
  uint16_t id = kNotSet, type = kNotSet, count = kNotSet;
  // The second message asks for the one name that needs no access. It would succeed on its own, so
  // its missing result shows that the request ended at the refusal.
  Exchange x = Send(Messages(new GetCvdMessage(1, chunk.data(), &n),
                             new GetVarDetailMessage(u"#ControllerVarCount", &id, &type, &count)));
  // Both messages were sent, yet only one result comes back, and the outputs of the second stay
  // untouched.
  EXPECT_EQ(x.count, 2);
  EXPECT_EQ(x.results, (std::vector<int32_t>{7}));  // nothing behind the refusal
  EXPECT_EQ(id, kNotSet);
}

}  // namespace
}  // namespace control::testing
