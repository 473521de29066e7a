// The value encodings of every variable class, byte for byte, against the independent Python encoder of
// tools/varcodec (value streams, force data, variable records, retentive images, descriptors), and the
// DateTime and Time normalisations against Python's datetime on a few hundred random values.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "control/variables/array_variables.h"
#include "control/variables/fixed_member_variables.h"
#include "control/variables/force_table.h"
#include "control/variables/string_variable.h"
#include "control/variables/structure_variable.h"
#include "control/variables/variable.h"
#include "ipc/wire/pstream.h"
#include "platform/testing/test_support.h"

namespace control {
// A namespace of its own: the test files of one program may be compiled together.
namespace variable_codec_test {

using Bytes = std::vector<uint8_t>;

// Two lowercase digits per byte, high nibble first, so 0x3A gives "3a". The tests compare this
// text directly with the encoder's answer lines, so case and digit order are part of the
// comparison.
std::string Hex(const Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

// Inverse of Hex: each pair of digits becomes one byte, and a single digit left at the end is
// ignored. An empty answer gives an empty vector. std::stoi throws when a pair does not begin with
// a number, so text that is not hex ends the test with an exception.
Bytes Unhex(const std::string& s) {
  Bytes b;
  for (size_t i = 0; i + 1 < s.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return b;
}

// The double travels as its 64-bit pattern, which keeps NaN, -0.0 and denormals exact where
// decimal text could lose them. 1.5 gives "3ff8000000000000". The buffer takes 16 digits and the
// terminator.
std::string Bits(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(bits));
  return buf;
}

// Writes UTF-16 code units as hex separated by commas, so u"AB" gives "41,42". The token holds no
// spaces and can sit in a case line whose fields are separated by spaces. Empty text becomes "-"
// so that its field is still present.
std::string TextToken(const std::u16string& t) {
  if (t.empty()) return "-";
  std::string s;
  char buf[8];
  for (size_t i = 0; i < t.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(t[i]));
    if (i) s += ',';
    s += buf;
  }
  return s;
}

// Runs the encoder over a batch of cases and answers one line per case.
std::vector<std::string> RunEncoder(const std::vector<std::string>& cases) {
  // The directory holds both exchange files, so it has to live until the answers have been read at
  // the end of the function.
  qztest::TempPanel temp;
  std::filesystem::path in = temp.root() / "cases.txt";
  std::filesystem::path out = temp.root() / "answers.txt";
  {
    // The inner block closes the file, and so flushes it, before the encoder starts. Without it
    // the child could read a truncated list of cases.
    std::ofstream f(in);
    for (const std::string& c : cases) f << c << "\n";
  }
  // The script is taken from the source tree, so a run needs the sources and a python3 on the
  // machine, not just the test binary.
  std::filesystem::path script = qztest::sourceDir() / "tools" / "varcodec" / "varcodec.py";
  qztest::Child child = qztest::spawnProgram(qztest::findProgram("python3").string(), {script.string(), in.string(), out.string()});
  // An empty result from the wait counts as a failure, just like a nonzero exit code. EXPECT does
  // not return, so the answers are still read and the callers go on to compare them.
  std::optional<int> rc = child.wait(std::chrono::seconds(60));
  EXPECT_TRUE(rc.has_value() && *rc == 0) << "the encoder failed";
  std::vector<std::string> answers;
  // Opened after the wait, because the child has to finish writing before the lines are counted.
  std::ifstream f(out);
  std::string line;
  while (std::getline(f, line)) answers.push_back(line);
  EXPECT_EQ(answers.size(), cases.size());
  // A failed or short run leaves fewer lines than cases. Padding with empty strings keeps
  // answers[i] valid for each case in the callers, which then report mismatches instead of reading
  // past the end.
  answers.resize(cases.size());
  return answers;
}

// The payload of an output stream (after its 5-byte header).
Bytes Written(const std::function<void(opstream&)>& write) {
  // The block is a fixed 65536 bytes, header included, which leaves 65531 for the payload. A
  // larger value would need a larger block.
  std::vector<uint8_t> block(1 << 16);
  MemStreamBuf buffer(block.data(), block.size());
  opstream s(&buffer);
  write(s);
  EXPECT_TRUE(s.good());
  // BytesWritten is counted from the start of the block, header included. The end is therefore
  // measured from begin() while the start skips five bytes: 9 bytes written give a payload of 4.
  return Bytes(block.begin() + 5, block.begin() + buffer.BytesWritten());
}

// An input stream over a payload, with the header in front.
struct In {
  explicit In(const Bytes& payload) : bytes(payload.size() + 5) {
    // Five fixed bytes stand in front of the payload, the same length that Written cuts off.
    // Payloads can therefore pass between Written, the encoder and this reader without any header.
    const uint8_t header[5] = {':', 1, 1, 0, 0};
    std::memcpy(bytes.data(), header, 5);
    // An empty vector may return a null data pointer, and memcpy must not be given one even for
    // zero bytes.
    if (!payload.empty()) std::memcpy(bytes.data() + 5, payload.data(), payload.size());
    // The cast selects the constructor for constant data. Without it data() yields a mutable
    // pointer, which is what Written passes when it wants to write.
    buffer = std::make_unique<MemStreamBuf>(static_cast<const uint8_t*>(bytes.data()), bytes.size());
    stream = std::make_unique<ipstream>(buffer.get());
  }
  // The order of these three members matters. The buffer points into bytes and the stream points
  // to the buffer, and members are destroyed in reverse order, so each goes before what it refers
  // to. bytes must keep its size once the buffer exists, as a reallocation would leave the buffer
  // pointing at freed memory.
  Bytes bytes;
  std::unique_ptr<MemStreamBuf> buffer;
  std::unique_ptr<ipstream> stream;
};

// The (2) is an argument for the class's own operator new, not for the constructor. Objects made
// here are owned by a plain unique_ptr and released with an ordinary delete.
template <typename T, typename... Args>
std::unique_ptr<T> Make(Args&&... args) {
  return std::unique_ptr<T>(new (2) T(std::forward<Args>(args)...));
}

using Factory = std::function<std::unique_ptr<Variable>()>;

// Sets the maximum length by reading a value stream, then assigns the text. The 8-byte header
// holds the maximum in its first two bytes, low byte first (300 is 0x2C, 0x01), and zeros in the
// rest, so no characters follow it. Bits of max above the sixteenth are dropped.
std::unique_ptr<StringVariable> MakeString(uint32_t max, const std::u16string& text) {
  auto s = Make<StringVariable>(2);
  Bytes header{static_cast<uint8_t>(max), static_cast<uint8_t>(max >> 8), 0, 0, 0, 0, 0, 0};
  In in(header);
  s->ReadValue(*in.stream);
  s->Assign(static_cast<uint32_t>(text.size()), text.data(), 0);
  return s;
}

// Fills the elements by flat index, also for two-dimensional arrays: in a 2 by 3 array the six
// values go to indexes 0 to 5. The list must not be longer than the array. Ownership passes in and
// comes out again as the base class pointer.
template <typename Array, typename V>
std::unique_ptr<Variable> MakeArray(std::unique_ptr<Array> a, const std::vector<V>& values) {
  for (size_t i = 0; i < values.size(); ++i) a->Element(static_cast<uint32_t>(i))->SetValue(values[i]);
  return a;
}

// Each part gets a space in front, including the first, so the result can be appended straight
// after a keyword.
std::string Join(const std::vector<std::string>& parts) {
  std::string s;
  for (const std::string& p : parts) s += " " + p;
  return s;
}

// Factories are stored instead of objects because the test needs several independent variables per
// case. Both must build the same class with the same dimensions, or the encoder's bytes would not
// fit the fresh variable.
struct ValueCase {
  std::string encoder;  // the encoder's case line
  Factory made;         // a variable holding the value
  Factory fresh;        // an empty variable of the same class to read into
};

// Each encoder line must describe exactly the value that its first factory builds. Nothing ties
// the two together but the text, so a change to one has to be made in the other as well.
std::vector<ValueCase> ValueCases() {
  const double nan = std::nan("");
  std::vector<ValueCase> cases;
  // Words other than 0 and 1 are included to check how a full 32-bit word passes through the
  // stream. The value is given to the constructor rather than to SetValue.
  for (uint32_t w : {0u, 1u, 5u, 58u, 0xFFFFFFFFu})
    cases.push_back({"value bool " + std::to_string(w), [w] { return std::unique_ptr<Variable>(Make<BoolVariable>(w, 0u)); },
                     [] { return std::unique_ptr<Variable>(Make<BoolVariable>()); }});
  for (int32_t v : {0, -1, 58, INT32_MIN, INT32_MAX})
    cases.push_back({"value dint " + std::to_string(v),
                     [v] {
                       auto d = Make<DIntVariable>();
                       d->SetValue(v);
                       return std::unique_ptr<Variable>(std::move(d));
                     },
                     [] { return std::unique_ptr<Variable>(Make<DIntVariable>()); }});
  // These values expose conversions that a comparison by value would miss: -0.0 equals 0.0 and NaN
  // is unequal to itself. The test compares hex text instead, so the sign of zero and the NaN
  // payload count.
  for (double v : {1.5, -0.0, 1e300, 4.9e-324, nan, -std::numeric_limits<double>::infinity()})
    cases.push_back({"value dreal " + Bits(v),
                     [v] {
                       auto d = Make<DRealVariable>();
                       d->SetValue(v);
                       return std::unique_ptr<Variable>(std::move(d));
                     },
                     [] { return std::unique_ptr<Variable>(Make<DRealVariable>()); }});
  // Covers empty text, a maximum of 0, a text shorter than its maximum, one that fills it exactly
  // (6 of 6) and characters outside ASCII. In the last entry both the maximum, 300, and the
  // length, 280, need more than one byte.
  const std::pair<uint32_t, std::u16string> strings[] = {
      {0, u""}, {0, u"abc"}, {10, u"Pump 1"}, {0, u"caf\u00e9 \u20ac \u4e2d"}, {6, u"ABCDEF"}, {300, std::u16string(280, u'k')},
  };
  for (const auto& entry : strings) {
    // Maximum and text are copied so that the lambda can capture them by value. The factories run
    // after this function has returned, when the strings array no longer exists.
    uint32_t max = entry.first;
    std::u16string text = entry.second;
    cases.push_back({"value string " + std::to_string(max) + " " + TextToken(text),
                     [max, text] { return std::unique_ptr<Variable>(MakeString(max, text)); },
                     [] { return std::unique_ptr<Variable>(Make<StringVariable>(2)); }});
  }
  // The numbers stand for pt, et, q and ti in that order. ti is not set below, so the 0 also
  // checks its initial value.
  cases.push_back({"value timer 5000 -20 1 0",
                   [] {
                     auto t = Make<TimerVariable>();
                     t->pt.SetValue(5000);
                     t->et.SetValue(-20);
                     t->q.SetValue(1);
                     return std::unique_ptr<Variable>(std::move(t));
                   },
                   [] { return std::unique_ptr<Variable>(Make<TimerVariable>()); }});
  // The order is pv, cv, r, up, qu, qd, q. up and qd are left at their initial 0, and the 7 in q
  // checks a Bool member holding something other than 0 or 1.
  cases.push_back({"value counter 10 -3 1 0 1 0 7",
                   [] {
                     auto c = Make<CounterVariable>();
                     c->pv.SetValue(10);
                     c->cv.SetValue(-3);
                     c->r.SetValue(1);
                     c->qu.SetValue(1);
                     c->q.SetValue(7);
                     return std::unique_ptr<Variable>(std::move(c));
                   },
                   [] { return std::unique_ptr<Variable>(Make<CounterVariable>()); }});
  cases.push_back({"value datetime 2024 2 29 23 59 58 999",
                   [] {
                     auto d = Make<DateTimeVariable>();
                     const int32_t f[7] = {2024, 2, 29, 23, 59, 58, 999};
                     d->SetFields(f);
                     return std::unique_ptr<Variable>(std::move(d));
                   },
                   [] { return std::unique_ptr<Variable>(Make<DateTimeVariable>()); }});
  // The fields have mixed signs and Normalize is not called, so the stream has to carry them just
  // as they were set.
  cases.push_back({"value time -1 2 3 4 -5",
                   [] {
                     auto t = Make<TimeVariable>();
                     const int32_t f[5] = {-1, 2, 3, 4, -5};
                     t->SetFields(f);
                     return std::unique_ptr<Variable>(std::move(t));
                   },
                   [] { return std::unique_ptr<Variable>(Make<TimeVariable>()); }});
  // The first number is x, the other five are the fields of t.
  cases.push_back({"value sfcstep 1 0 1 2 3 400",
                   [] {
                     auto s = Make<SfcStepVariable>();
                     s->x.SetValue(1);
                     const int32_t f[5] = {0, 1, 2, 3, 400};
                     s->t.SetFields(f);
                     return std::unique_ptr<Variable>(std::move(s));
                   },
                   [] { return std::unique_ptr<Variable>(Make<SfcStepVariable>()); }});
  // The value of a structure is described by its member count alone. Member ids belong to the
  // initial record, which has a test of its own.
  cases.push_back({"value structure 3",
                   [] {
                     auto s = Make<StructureVariable>();
                     s->SetMemberCount(3);
                     return std::unique_ptr<Variable>(std::move(s));
                   },
                   [] { return std::unique_ptr<Variable>(Make<StructureVariable>()); }});
  cases.push_back({"value boolarray 1 0 2 0 1",
                   [] { return MakeArray(Make<BoolArray>(5u, 2), std::vector<uint32_t>{1, 0, 2, 0, 1}); },
                   [] { return std::unique_ptr<Variable>(Make<BoolArray>(5u, 2)); }});
  // The encoder line is the same kind as for a one-dimensional array and names no dimensions. The
  // elements are expected as one flat list, and the reader learns the shape from the fresh
  // variable.
  cases.push_back({"value boolarray 0 1 1 0 1 1",
                   [] { return MakeArray(Make<BoolArray2D>(2u, 3u, 2), std::vector<uint32_t>{0, 1, 1, 0, 1, 1}); },
                   [] { return std::unique_ptr<Variable>(Make<BoolArray2D>(2u, 3u, 2)); }});
  cases.push_back({"value dintarray 7 -7 2147483647 0",
                   [] { return MakeArray(Make<DIntArray>(4u, 2), std::vector<int32_t>{7, -7, INT32_MAX, 0}); },
                   [] { return std::unique_ptr<Variable>(Make<DIntArray>(4u, 2)); }});
  cases.push_back({"value dintarray 1 2 3 4 5 6",
                   [] { return MakeArray(Make<DIntArray2D>(3u, 2u, 2), std::vector<int32_t>{1, 2, 3, 4, 5, 6}); },
                   [] { return std::unique_ptr<Variable>(Make<DIntArray2D>(3u, 2u, 2)); }});
  cases.push_back({"value drealarray" + Join({Bits(0.5), Bits(-2.0), Bits(nan)}),
                   [nan] { return MakeArray(Make<DRealArray>(3u, 2), std::vector<double>{0.5, -2.0, nan}); },
                   [] { return std::unique_ptr<Variable>(Make<DRealArray>(3u, 2)); }});
  cases.push_back({"value drealarray" + Join({Bits(1.0), Bits(2.0), Bits(3.0), Bits(4.0)}),
                   [] { return MakeArray(Make<DRealArray2D>(2u, 2u, 2), std::vector<double>{1, 2, 3, 4}); },
                   [] { return std::unique_ptr<Variable>(Make<DRealArray2D>(2u, 2u, 2)); }});
  return cases;
}

TEST(VariableCodec, ValueStreamsMatchTheEncoderBothWays) {
  std::vector<ValueCase> cases = ValueCases();
  std::vector<std::string> lines;
  for (const ValueCase& c : cases) lines.push_back(c.encoder);
  // All cases go through one run of the encoder, because starting Python once per value would be
  // slow. Answers are matched to cases by position.
  std::vector<std::string> answers = RunEncoder(lines);
  for (size_t i = 0; i < cases.size(); ++i) {
    // The trace is cut to 80 characters because the line for the 280-character string is very
    // long.
    SCOPED_TRACE(cases[i].encoder.substr(0, 80));
    std::unique_ptr<Variable> v = cases[i].made();
    Bytes written = Written([&](opstream& s) { v->WriteValue(s); });
    EXPECT_EQ(Hex(written), answers[i]);
    // The announced size has to equal the payload exactly, without the stream header.
    EXPECT_EQ(v->GetDataSize(), written.size());
    // Read the encoder's bytes into a fresh variable: every byte is taken and written back the same.
    Bytes encoded = Unhex(answers[i]);
    std::unique_ptr<Variable> back = cases[i].fresh();
    In in(encoded);
    back->ReadValue(*in.stream);
    EXPECT_TRUE(in.stream->good());
    EXPECT_EQ(in.stream->Remaining(), 0u);
    EXPECT_EQ(Hex(Written([&](opstream& s) { back->WriteValue(s); })), answers[i]);
    // Skipping consumes the same bytes and keeps the value; a record reads it too.
    std::unique_ptr<Variable> kept = cases[i].fresh();
    In skip(encoded);
    kept->SkipValue(*skip.stream);
    EXPECT_EQ(skip.stream->Remaining(), 0u);
    In discard(encoded);
    kept->DiscardValue(*discard.stream);
    EXPECT_EQ(discard.stream->Remaining(), 0u);
    // Structures are left out because their initial record holds member ids after the count, so
    // the bytes of a plain value are not a valid record for them.
    if (!v->IsStructure()) {
      std::unique_ptr<Variable> initial = cases[i].fresh();
      In record(encoded);
      initial->ReadInitialValue(*record.stream);
      EXPECT_EQ(record.stream->Remaining(), 0u);
      EXPECT_EQ(Hex(Written([&](opstream& s) { initial->WriteValue(s); })), answers[i]);
    }
    // A value cut short is refused without touching what the variable holds beyond it.
    if (encoded.size() > 1) {
      std::unique_ptr<Variable> cut = cases[i].fresh();
      In shortIn(Bytes(encoded.begin(), encoded.end() - 1));
      cut->ReadValue(*shortIn.stream);
      EXPECT_FALSE(shortIn.stream->good());
    }
  }
}

TEST(VariableCodec, RecordsAndForceDataMatchTheEncoder) {
  // A force line has one number per Bool, and 65535 means that the Bool is not forced. The last
  // line thus leaves elements 0 and 3 alone and forces element 1 to 0 and element 2 to 1.
  std::vector<std::string> lines = {
      "record structure 3 40 41 42", "force 65535", "force 1", "force 65535 0 1 65535",
  };
  std::vector<std::string> answers = RunEncoder(lines);
  auto s = Make<StructureVariable>();
  In record(Unhex(answers[0]));
  s->ReadInitialValue(*record.stream);
  EXPECT_EQ(record.stream->Remaining(), 0u);
  // ASSERT rather than EXPECT, since the member ids below may be read only if the members exist.
  ASSERT_EQ(s->MemberCount(), 3);
  EXPECT_EQ(s->GetMemberId(0), 40u);
  EXPECT_EQ(s->GetMemberId(2), 42u);

  ForceTable table;
  table.EnableForces();
  auto b = Make<BoolVariable>();
  // The marker for "not forced" has to be consumed without adding an entry to the table.
  In none(Unhex(answers[1]));
  b->ReadForceData(*none.stream, &table, 3, 0);
  EXPECT_EQ(table.Count(), 0);
  In one(Unhex(answers[2]));
  b->ReadForceData(*one.stream, &table, 3, 0);
  EXPECT_TRUE(b->IsForced());
  EXPECT_EQ(b->GetValue(), 1u);
  auto a = Make<BoolArray>(4u, 2);
  In four(Unhex(answers[3]));
  a->ReadForceData(*four.stream, &table, 9, 0);
  EXPECT_EQ(four.stream->Remaining(), 0u);
  // One entry comes from the single Bool and two from the array, which makes three. The array's
  // entries are therefore numbers 1 and 2 in the table, and the assertion stops the test before a
  // missing entry is dereferenced.
  ASSERT_EQ(table.Count(), 3);
  EXPECT_EQ(table.Entry(1)->index, 1);
  EXPECT_EQ(table.Entry(1)->value, 0u);
  EXPECT_EQ(table.Entry(2)->index, 2);
  EXPECT_FALSE(a->Element(0)->IsForced());
  // The skips read the same bytes and change nothing.
  In skip(Unhex(answers[3]));
  a->SkipForceData(*skip.stream);
  EXPECT_EQ(skip.stream->Remaining(), 0u);
  In skipInitial(Unhex(answers[3]));
  a->SkipForceDataInitial(*skipInitial.stream);
  EXPECT_EQ(skipInitial.stream->Remaining(), 0u);
  EXPECT_EQ(table.Count(), 3);
}

TEST(VariableCodec, DescriptorsMatchTheEncoder) {
  struct Case {
    std::string line;
    Factory made;
  };
  // The first number of each line is a running one, starting at 7, and has to match the 7 + i
  // computed in the loop below. Inserting or moving a case means renumbering the lines. The
  // remaining numbers are what GetDescriptor has to supply: the 3 by 4 array gives 4 3 4, and the
  // flat array of 12 gives 4 12 0, with zero for the second dimension.
  const std::vector<Case> cases = {
      {"descriptor 7 4 3 4", [] { return std::unique_ptr<Variable>(Make<DIntArray2D>(3u, 4u, 2)); }},
      {"descriptor 8 4 12 0", [] { return std::unique_ptr<Variable>(Make<DIntArray>(12u, 2)); }},
      {"descriptor 9 24 10 0", [] { return std::unique_ptr<Variable>(MakeString(10, u"x")); }},
      {"descriptor 10 32 1 0", [] { return std::unique_ptr<Variable>(Make<StructureVariable>()); }},
      {"descriptor 11 7 7 0", [] { return std::unique_ptr<Variable>(Make<CounterVariable>()); }},
      {"descriptor 12 2 1 0", [] { return std::unique_ptr<Variable>(Make<DRealVariable>()); }},
      {"descriptor 13 22 2 0", [] { return std::unique_ptr<Variable>(Make<SfcStepVariable>()); }},
  };
  std::vector<std::string> lines;
  for (const Case& c : cases) lines.push_back(c.line);
  std::vector<std::string> answers = RunEncoder(lines);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].line);
    // The first two fields are set here by the caller. The other three start at zero, so a field
    // that GetDescriptor leaves alone is compared as 0.
    VariableDescriptor d{12, static_cast<uint16_t>(7 + i), 0, 0, 0};
    cases[i].made()->GetDescriptor(&d);
    Bytes b(sizeof d);
    // The raw memory of the struct is compared, so its field order, sizes and byte order are all
    // part of what is tested, and so would be any padding.
    std::memcpy(b.data(), &d, sizeof d);
    EXPECT_EQ(Hex(b), answers[i]);
  }
}

// ---- Retentive images ----------------------------------------------------------------------------------

struct RetentiveItem {
  std::string encoder;     // the encoder's item
  Factory made;            // the variable saved
  Factory fresh;           // the variable restored into
  // The saved variable is passed in for checks that need it. The items built below compare with
  // values captured in their lambdas instead.
  std::function<void(Variable& restored, Variable& saved)> check;
};

// Any nonzero value is expected back as 1. A forced item goes through SetForced, which sets the
// value and the forced state together, so "bool:0:1" is a Bool forced to 0.
RetentiveItem BoolItem(uint32_t v, bool forced) {
  return {"bool:" + std::to_string(v) + ":" + (forced ? "1" : "0"),
          [v, forced] {
            auto b = Make<BoolVariable>();
            if (forced) b->SetForced(v); else b->SetValue(v);
            return std::unique_ptr<Variable>(std::move(b));
          },
          [] { return std::unique_ptr<Variable>(Make<BoolVariable>()); },
          [v, forced](Variable& r, Variable&) {
            auto& b = static_cast<BoolVariable&>(r);
            EXPECT_EQ(b.GetValue(), v != 0 ? 1u : 0u);
            EXPECT_EQ(b.IsForced(), forced);
          }};
}

RetentiveItem DIntItem(int32_t v) {
  return {"dint:" + std::to_string(v),
          [v] {
            auto d = Make<DIntVariable>();
            d->SetValue(v);
            return std::unique_ptr<Variable>(std::move(d));
          },
          [] { return std::unique_ptr<Variable>(Make<DIntVariable>()); },
          [v](Variable& r, Variable&) { EXPECT_EQ(static_cast<DIntVariable&>(r).GetValue(), v); }};
}

// The restored value is compared with ==, so NaN cannot be used here, and -0.0 would pass as 0.0.
RetentiveItem DRealItem(double v) {
  return {"dreal:" + Bits(v),
          [v] {
            auto d = Make<DRealVariable>();
            d->SetValue(v);
            return std::unique_ptr<Variable>(std::move(d));
          },
          [] { return std::unique_ptr<Variable>(Make<DRealVariable>()); },
          [v](Variable& r, Variable&) { EXPECT_EQ(static_cast<DRealVariable&>(r).GetValue(), v); }};
}

// Elements are written as value/forced pairs joined by commas: {1, false}, {0, true} becomes
// "1/0,0/1". The element count is captured separately because the variable to restore into must be
// built with the same size.
RetentiveItem BoolArrayItem(std::vector<std::pair<uint32_t, bool>> elements) {
  std::string token;
  for (size_t i = 0; i < elements.size(); ++i)
    token += (i ? "," : "") + std::to_string(elements[i].first) + "/" + (elements[i].second ? "1" : "0");
  // An empty array still needs a token after the colon, as empty text does in TextToken.
  if (elements.empty()) token = "-";
  uint32_t n = static_cast<uint32_t>(elements.size());
  return {"boolarray:" + token,
          [elements, n] {
            auto a = Make<BoolArray>(n, 2);
            for (uint32_t i = 0; i < n; ++i) {
              if (elements[i].second) a->Element(i)->SetForced(elements[i].first);
              else a->Element(i)->SetValue(elements[i].first);
            }
            return std::unique_ptr<Variable>(std::move(a));
          },
          [n] { return std::unique_ptr<Variable>(Make<BoolArray>(n, 2)); },
          [elements](Variable& r, Variable&) {
            auto& a = static_cast<BoolArray&>(r);
            for (uint32_t i = 0; i < elements.size(); ++i) {
              EXPECT_EQ(a.Element(i)->GetValue(), elements[i].first != 0 ? 1u : 0u);
              EXPECT_EQ(a.Element(i)->IsForced(), elements[i].second);
            }
          }};
}

RetentiveItem StringItem(uint32_t max, std::u16string text) {
  return {"string:" + std::to_string(max) + ":" + TextToken(text),
          [max, text] { return std::unique_ptr<Variable>(MakeString(max, text)); },
          [max] { return std::unique_ptr<Variable>(MakeString(max, u"")); },
          [max, text](Variable& r, Variable&) {
            auto& s = static_cast<StringVariable&>(r);
            std::u16string expected;
            for (char16_t c : text.substr(0, max)) {
              if ((c & 0xFF) == 0) break;
              expected += static_cast<char16_t>(c & 0xFF);
            }
            EXPECT_EQ(std::u16string(s.Data(), s.Length()), max == 0 ? u"" : expected);
          }};
}

RetentiveItem TimerItem(int32_t pt, int32_t et, uint32_t q, uint32_t ti) {
  return {"timer:" + std::to_string(pt) + ":" + std::to_string(et) + ":" + std::to_string(q) + ":" + std::to_string(ti),
          [=] {
            auto t = Make<TimerVariable>();
            t->pt.SetValue(pt);
            t->et.SetValue(et);
            t->q.SetValue(q);
            t->ti.SetValue(ti);
            return std::unique_ptr<Variable>(std::move(t));
          },
          [] { return std::unique_ptr<Variable>(Make<TimerVariable>()); },
          [=](Variable& r, Variable&) {
            auto& t = static_cast<TimerVariable&>(r);
            EXPECT_EQ(t.pt.GetValue(), pt);
            EXPECT_EQ(t.et.GetValue(), et);
            EXPECT_EQ(t.q.GetValue(), q);
            EXPECT_EQ(t.ti.GetValue(), ti);
          }};
}

// bools must hold at least five values, in the order r, up, qu, qd, q; the loops below index it
// without checking. The encoder's item uses the same order after pv and cv.
RetentiveItem CounterItem(int32_t pv, int32_t cv, std::vector<uint32_t> bools) {
  std::string line = "counter:" + std::to_string(pv) + ":" + std::to_string(cv);
  for (uint32_t b : bools) line += ":" + std::to_string(b);
  return {line,
          [=] {
            auto c = Make<CounterVariable>();
            c->pv.SetValue(pv);
            c->cv.SetValue(cv);
            BoolVariable* members[5] = {&c->r, &c->up, &c->qu, &c->qd, &c->q};
            for (int i = 0; i < 5; ++i) members[i]->SetValue(bools[i]);
            return std::unique_ptr<Variable>(std::move(c));
          },
          [] { return std::unique_ptr<Variable>(Make<CounterVariable>()); },
          [=](Variable& r, Variable&) {
            auto& c = static_cast<CounterVariable&>(r);
            EXPECT_EQ(c.cv.GetValue(), cv);
            BoolVariable* members[5] = {&c.r, &c.up, &c.qu, &c.qd, &c.q};
            for (int i = 0; i < 5; ++i) EXPECT_EQ(members[i]->GetValue(), bools[i]);
          }};
}

// N has to be the number of fields that T's GetFields writes, since it sizes the array that
// receives them. The vector must hold as many values, because SetFields gets a bare pointer
// without a length.
template <typename T, int N>
RetentiveItem FieldsItem(const char* kind, std::vector<int32_t> f) {
  std::string line = kind;
  for (int32_t v : f) line += ":" + std::to_string(v);
  return {line,
          [f] {
            auto t = Make<T>();
            t->SetFields(f.data());
            return std::unique_ptr<Variable>(std::move(t));
          },
          [] { return std::unique_ptr<Variable>(Make<T>()); },
          [f](Variable& r, Variable&) {
            int32_t got[N];
            static_cast<T&>(r).GetFields(got);
            EXPECT_EQ(std::vector<int32_t>(got, got + N), f);
          }};
}

// t must have five entries: they are passed as a bare pointer and compared with the five fields
// read back.
RetentiveItem StepItem(uint32_t x, std::vector<int32_t> t) {
  std::string line = "sfcstep:" + std::to_string(x);
  for (int32_t v : t) line += ":" + std::to_string(v);
  return {line,
          [x, t] {
            auto s = Make<SfcStepVariable>();
            s->x.SetValue(x);
            s->t.SetFields(t.data());
            return std::unique_ptr<Variable>(std::move(s));
          },
          [] { return std::unique_ptr<Variable>(Make<SfcStepVariable>()); },
          [x, t](Variable& r, Variable&) {
            auto& s = static_cast<SfcStepVariable&>(r);
            EXPECT_EQ(s.x.GetValue(), x);
            int32_t got[5];
            s.t.GetFields(got);
            EXPECT_EQ(std::vector<int32_t>(got, got + 5), t);
          }};
}

TEST(VariableCodec, RetentiveImagesMatchTheEncoderAndRestore) {
  struct Layout {
    const char* what;
    // The image is filled with this byte before the save, and the encoder is given the same byte.
    // Positions that a save leaves untouched thus show up in the comparison, which a zero fill
    // alone could hide.
    uint8_t fill;
    std::vector<RetentiveItem> items;
  };
  std::vector<RetentiveItem> seventeen;
  // The two remainders give all four combinations of value and force: Bool 0 is 1 and forced, 1 is
  // 0 and free, 3 is 1 and free, 5 is 0 and forced.
  for (int i = 0; i < 17; ++i) seventeen.push_back(BoolItem(i % 3 == 0 ? 1 : 0, i % 5 == 0));
  std::vector<std::pair<uint32_t, bool>> twenty;
  // Values alternate and just element 7 is forced, so a force restored to the wrong index is
  // noticed.
  for (int i = 0; i < 20; ++i) twenty.push_back({static_cast<uint32_t>(i % 2), i == 7});
  // The order of items within a layout matters, because Bools share words and the position reached
  // by one variable decides where the next one goes. The mixed layouts put Bools before and after
  // wider items for that reason.
  const std::vector<Layout> layouts = {
      {"three Bools, a DInt, a Bool", 0x00, {BoolItem(1, false), BoolItem(0, true), BoolItem(1, true), DIntItem(5), BoolItem(1, false)}},
      {"seventeen Bools take two words", 0xEE, seventeen},
      {"a Bool array after a Bool starts its own words", 0xEE, {BoolItem(1, false), BoolArrayItem(twenty), BoolItem(1, false)}},
      {"an empty Bool array keeps one word", 0x55, {DIntItem(1), BoolArrayItem({}), DIntItem(2)}},
      {"DReal, String, Timer, Counter", 0xEE,
       {DRealItem(-2.5), StringItem(6, u"AB"), TimerItem(5000, 20, 1, 1), CounterItem(10, 3, {1, 0, 1, 1, 0}), BoolItem(1, false)}},
      {"Strings of every length", 0xA5,
       {StringItem(10, u"0123456789xyz"), StringItem(3, u"abc"), StringItem(0, u"free"), StringItem(5, u"\u0141\u0100x"), DIntItem(-9)}},
      {"DateTime, Time and SFC step", 0x00,
       {FieldsItem<DateTimeVariable, 7>("datetime", {2024, 2, 29, 1, 2, 3, 4}), BoolItem(1, false),
        FieldsItem<TimeVariable, 5>("time", {-1, 2, 3, 4, 5}), StepItem(1, {0, 0, 1, 2, 3}), BoolItem(0, true)}},
  };
  std::vector<std::string> lines;
  for (const Layout& l : layouts) {
    char fill[4];
    std::snprintf(fill, sizeof fill, "%02x", l.fill);
    std::string line = std::string("retentive ") + fill;
    for (const RetentiveItem& item : l.items) line += " " + item.encoder;
    lines.push_back(line);
  }
  std::vector<std::string> answers = RunEncoder(lines);
  for (size_t i = 0; i < layouts.size(); ++i) {
    SCOPED_TRACE(layouts[i].what);
    std::vector<std::unique_ptr<Variable>> saved;
    Bytes image(4096, layouts[i].fill);
    // These three carry the walk from one variable to the next: the end of the image so far, and
    // the word and bit position for Bools. They start at zero for each layout and must be passed
    // on unchanged between items.
    uint32_t offset = 0, wordOffset = 0, mask = 0;
    for (const RetentiveItem& item : layouts[i].items) {
      saved.push_back(item.made());
      saved.back()->SaveRetentive(image.data(), &offset, &wordOffset, &mask);
    }
    // Just the part up to the final offset is compared; the rest of the 4096 bytes still holds the
    // fill.
    EXPECT_EQ(Hex(Bytes(image.begin(), image.begin() + offset)), answers[i]);

    // Restore into fresh variables: the walk ends at the same offset, the values come back and every
    // forced Bool is forced again and listed under (id, element index).
    ForceTable table;
    table.EnableForces();
    // The restore has its own offset so that it can be compared with the save's at the end. The
    // word offset and mask are reused and have to be cleared, as they still hold the position
    // where the save stopped.
    uint32_t restoredOffset = 0;
    wordOffset = 0;
    mask = 0;
    std::vector<std::unique_ptr<Variable>> restored;
    size_t expectedForces = 0;
    for (size_t k = 0; k < layouts[i].items.size(); ++k) {
      restored.push_back(layouts[i].items[k].fresh());
      // The item's position serves as the variable's id, which lets the loop over the force table
      // find the object again through restored[e->id].
      restored.back()->RestoreRetentive(image.data(), &restoredOffset, &wordOffset, &mask, static_cast<uint32_t>(k), 0,
                                        &table);
      layouts[i].items[k].check(*restored.back(), *saved[k]);
      // Forces are counted from the saved variables, for single Bools and for array elements.
      // Bools inside timers, counters and steps need no counting, because the items here set them
      // without forcing.
      if (saved[k]->GetType() == VarType::kBool && saved[k]->IsForced()) ++expectedForces;
      if (saved[k]->GetType() == VarType::kBoolArray)
        for (uint32_t e = 0; e < saved[k]->GetElementCount(); ++e) expectedForces += saved[k]->GetElement(e)->IsForced();
    }
    EXPECT_EQ(restoredOffset, offset);
    EXPECT_EQ(static_cast<size_t>(table.Count()), expectedForces);
    for (int32_t f = 0; f < table.Count(); ++f) {
      const ForceEntry* e = table.Entry(f);
      Variable* v = restored[e->id].get();
      // An entry must point at the restored object itself, or at the element for an array, not at
      // the variable that was saved.
      EXPECT_EQ(e->target, v->IsArray() ? v->GetElement(e->index) : v);
    }
  }
}

TEST(VariableCodec, RestoreKeepsAForceThatIsAlreadyInEffect) {
  Bytes image(8, 0);
  auto b = Make<BoolVariable>();
  b->SetValue(1);
  uint32_t offset = 0, word = 0, mask = 0;
  b->SaveRetentive(image.data(), &offset, &word, &mask);  // saved unforced with value 1
  auto target = Make<BoolVariable>();
  // The forced 0 differs from the saved 1, so a restore that overwrote the value would be seen.
  target->SetForced(0);
  // The restore has to start where the save started, so the position is set back to zero.
  offset = word = mask = 0;
  target->RestoreRetentive(image.data(), &offset, &word, &mask, 1, 0, nullptr);
  EXPECT_TRUE(target->IsForced());
  EXPECT_EQ(target->GetValue(), 0u);
}

// ---- Normalisation -------------------------------------------------------------------------------------

TEST(VariableCodec, DateTimeNormalisationAgreesWithPythonDatetime) {
  // A fixed seed repeats the same inputs on each run with a given standard library. The
  // generator's sequence is laid down by the standard, but the distribution's mapping is not, so
  // another library may produce other dates.
  std::mt19937 random(20240229);
  auto in = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  std::vector<std::array<int32_t, 7>> inputs;
  for (int i = 0; i < 400; ++i) {
    // Mostly near a valid date, with every field pushed out of range now and then.
    std::array<int32_t, 7> f = {in(1901, 2099), in(1, 12), in(1, 28), in(0, 23), in(0, 59), in(0, 59), in(0, 999)};
    // Each of the eight variants gets 50 of the 400 inputs. Cases 0 to 5 disturb one field each,
    // from the last up to the month, so a failure points at one carry. Case 6 disturbs four
    // together, which makes the carries interact.
    switch (i % 8) {
      case 0: f[6] = in(-100000, 100000); break;
      case 1: f[5] = in(-5000, 5000); break;
      case 2: f[4] = in(-5000, 5000); break;
      case 3: f[3] = in(-500, 500); break;
      case 4: f[2] = in(-800, 800); break;
      case 5: f[1] = in(-40, 40); break;
      case 6:
        f[1] = in(-30, 30);
        f[2] = in(-400, 400);
        f[3] = in(-100, 100);
        f[6] = in(-90000, 90000);
        break;
      // A day such as 31 in April, or 30 in February, has to roll over into the next month.
      default: f[2] = in(28, 31); break;  // month ends and leap days
    }
    inputs.push_back(f);
  }
  std::vector<std::string> lines;
  for (const auto& f : inputs) {
    std::string line = "datetime_norm";
    for (int32_t v : f) line += " " + std::to_string(v);
    lines.push_back(line);
  }
  std::vector<std::string> answers = RunEncoder(lines);
  for (size_t i = 0; i < inputs.size(); ++i) {
    auto dt = Make<DateTimeVariable>();
    // The fields go in out of range and are brought into range by Normalize, so reading them back
    // in between would give the raw input.
    dt->SetFields(inputs[i].data());
    dt->Normalize();
    int32_t got[7];
    dt->GetFields(got);
    std::string text;
    // Joined by single spaces, like the encoder's answer. Comparing the whole line shows all seven
    // fields when one differs, and the input line is printed with it.
    for (int k = 0; k < 7; ++k) text += (k ? " " : "") + std::to_string(got[k]);
    EXPECT_EQ(text, answers[i]) << lines[i];
  }
}

TEST(VariableCodec, TimeNormalisationAgreesWithTheEncoder) {
  std::mt19937 random(86400);
  auto in = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  std::vector<std::string> lines;
  std::vector<std::array<int32_t, 5>> inputs;
  for (int i = 0; i < 200; ++i) {
    // The first field is the largest unit and has no upper limit to carry into. The others can be
    // far outside their range with either sign, so carries and borrows run through several fields
    // at once.
    std::array<int32_t, 5> f = {in(-50, 50), in(-30, 30), in(-100, 100), in(-100, 100), in(-100000, 100000)};
    // Every fourth input, 50 of 200, has its last four fields already in range, though the first
    // may be negative. The draws above have been made by then, so these rounds use ten random
    // numbers instead of five.
    if (i % 4 == 0) f = {in(-5, 5), in(0, 23), in(0, 59), in(0, 59), in(0, 999)};
    inputs.push_back(f);
    std::string line = "time_norm";
    for (int32_t v : f) line += " " + std::to_string(v);
    lines.push_back(line);
  }
  std::vector<std::string> answers = RunEncoder(lines);
  for (size_t i = 0; i < inputs.size(); ++i) {
    auto t = Make<TimeVariable>();
    t->SetFields(inputs[i].data());
    t->Normalize();
    int32_t got[5];
    t->GetFields(got);
    std::string text;
    for (int k = 0; k < 5; ++k) text += (k ? " " : "") + std::to_string(got[k]);
    // The input line is added to the message, so a failing case can be given to the encoder again
    // by itself.
    EXPECT_EQ(text, answers[i]) << lines[i];
  }
}

}  // namespace variable_codec_test
}  // namespace control
