// Copy programs against the independent reference model of tools/copyref: every case of
// copy_cases.txt is built with the real builder and variables, compiled and run here, and what this
// test prints (add results, the compiled operations, the memory image and every variable after each
// dump) must equal, line for line, what the Python model prints for the same case.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "control/copy/copy_opcodes.h"
#include "control/copy/copy_program.h"
#include "control/variables/array_variables.h"
#include "control/variables/fixed_member_variables.h"
#include "control/variables/string_variable.h"
#include "control/variables/variable.h"
#include "ipc/wire/pstream.h"
#include "platform/testing/test_support.h"

namespace control {
namespace {

constexpr int32_t kPool = 2;  // the process heap

std::filesystem::path CasesFile() { return qztest::sourceDir() / "control" / "copy" / "tests" / "copy_cases.txt"; }

// Everything from the first '#' on is dropped. Without a '#', find answers npos and substr keeps
// the whole line. Blank and comment-only lines therefore give an empty vector, which ReadCases
// skips.
std::vector<std::string> Split(const std::string& line) {
  std::istringstream in(line.substr(0, line.find('#')));
  std::vector<std::string> tokens;
  std::string t;
  while (in >> t) tokens.push_back(t);
  return tokens;
}

// Base 0 takes the radix from the prefix: "0x10" is 16, "010" is octal 8 and "10" is ten. A token
// that does not start with a number throws.
int64_t Num(const std::string& s) { return std::stoll(s, nullptr, 0); }

uint64_t Bits(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  return bits;
}

// The maximum length is set by reading the String from its stream form. It goes low byte first
// into bytes 5 and 6, so 300 (0x012C) is stored as 0x2C, 0x01; bits above the low 16 are not
// passed on.
std::unique_ptr<StringVariable> MakeString(uint32_t max) {
  std::unique_ptr<StringVariable> s(new (kPool) StringVariable(kPool));
  const uint8_t stream[13] = {':', 1, 1, 0, 0, static_cast<uint8_t>(max), static_cast<uint8_t>(max >> 8), 0, 0, 0, 0, 0, 0};
  MemStreamBuf buffer(stream, sizeof stream);
  ipstream in(&buffer);
  s->ReadValue(in);
  return s;
}

void SetBool(BoolVariable& b, uint32_t value, bool forced) {
  if (forced) {
    b.SetForced(value);
  } else {
    b.SetValue(value);
  }
}

// A Bool element token: "1", "0" or "1f".
void SetBoolToken(BoolVariable& b, const std::string& token) {
  // "1f" is split into the value "1" and the forced mark. Because a trailing 'f' is always taken
  // as the mark, element values have to be written in decimal: "0x1f" would read as a forced 1.
  const bool forced = !token.empty() && token.back() == 'f';
  SetBool(b, static_cast<uint32_t>(Num(forced ? token.substr(0, token.size() - 1) : token)), forced);
}

// A Bool variable on its own uses a space as separator. Inside a composite the separator is '/',
// because there the space already divides one member from the next.
std::string DumpBool(const BoolVariable& b, char separator) {
  return qztest::format("%u%c%u", b.GetRaw(), separator, b.GetForcedFlag());
}
std::string DumpDInt(const DIntVariable& d) {
  return qztest::format("%d/%u", d.GetValue(), d.GetChangedFlag());
}
// The value is printed as its 64-bit pattern, so the comparison is exact and does not depend on
// decimal rounding: 1.0 prints as 3ff0000000000000, and 0.0 and -0.0 stay distinct.
std::string DumpDReal(const DRealVariable& d) {
  return qztest::format("%016llx/%u", static_cast<unsigned long long>(Bits(d.GetValue())),
                        d.GetChangedFlag());
}

// One named variable of a case.
struct NamedVariable {
  std::string name;
  // Compiled operations hold the address of the variable object. Growth of the vector moves only
  // this pointer, so those addresses stay valid when more variables are added.
  std::unique_ptr<Variable> variable;
};

// `v` holds the tokens after the type name, so v[0] is the first value. The order in which each
// type reads its values is part of the format of the case file.
std::unique_ptr<Variable> MakeVariable(const std::string& type, const std::vector<std::string>& v) {
  // A value left out at the end of the line counts as 0, so a case needs to list only the leading
  // values that matter to it.
  auto n = [&](size_t i) { return i < v.size() ? Num(v[i]) : 0; };
  if (type == "Bool") {
    // Here the forced mark is a token of its own ("1 f"), unlike the "1f" of array elements.
    const bool forced = v.size() > 1 && v[1] == "f";
    return std::unique_ptr<Variable>(new (kPool) BoolVariable(static_cast<uint32_t>(n(0)), forced ? 1 : 0));
  }
  if (type == "DInt") {
    std::unique_ptr<DIntVariable> d(new (kPool) DIntVariable());
    d->SetValue(static_cast<int32_t>(n(0)));
    return d;
  }
  if (type == "DReal") {
    std::unique_ptr<DRealVariable> d(new (kPool) DRealVariable());
    d->SetValue(std::strtod(v.at(0).c_str(), nullptr));
    return d;
  }
  if (type == "String") {
    auto s = MakeString(static_cast<uint32_t>(n(0)));
    std::u16string text;
    // "-" stands for the empty text, since splitting at white space can never give an empty token.
    // Otherwise the token lists 16-bit units in hex, divided by commas: "41,20ac" makes two
    // characters.
    if (v.at(1) != "-") {
      std::istringstream units(v[1]);
      std::string unit;
      while (std::getline(units, unit, ',')) text.push_back(static_cast<char16_t>(std::stoul(unit, nullptr, 16)));
    }
    s->Assign(static_cast<uint32_t>(text.size()), text.data(), 0);
    return s;
  }
  if (type == "Timer") {
    std::unique_ptr<TimerVariable> t(new (kPool) TimerVariable());
    t->pt.SetValue(static_cast<int32_t>(n(0)));
    t->et.SetValue(static_cast<int32_t>(n(1)));
    SetBool(t->q, static_cast<uint32_t>(n(2)), n(3) != 0);
    SetBool(t->ti, static_cast<uint32_t>(n(4)), n(5) != 0);
    return t;
  }
  if (type == "Counter") {
    std::unique_ptr<CounterVariable> c(new (kPool) CounterVariable());
    c->pv.SetValue(static_cast<int32_t>(n(0)));
    c->cv.SetValue(static_cast<int32_t>(n(1)));
    BoolVariable* bools[] = {&c->r, &c->up, &c->qu, &c->qd, &c->q};
    // Each Bool takes two tokens, value and then forced flag, after the two DInts: `r` reads v[2]
    // and v[3], and `q`, with i = 4, reads v[10] and v[11].
    for (size_t i = 0; i < 5; ++i) SetBool(*bools[i], static_cast<uint32_t>(n(2 + 2 * i)), n(3 + 2 * i) != 0);
    return c;
  }
  if (type == "DateTime") {
    std::unique_ptr<DateTimeVariable> d(new (kPool) DateTimeVariable());
    for (size_t i = 0; i < 7; ++i) d->members[i].SetValue(static_cast<int32_t>(n(i)));
    return d;
  }
  if (type == "Time") {
    std::unique_ptr<TimeVariable> t(new (kPool) TimeVariable());
    for (size_t i = 0; i < 5; ++i) t->members[i].SetValue(static_cast<int32_t>(n(i)));
    return t;
  }
  if (type == "SfcStep") {
    std::unique_ptr<SfcStepVariable> s(new (kPool) SfcStepVariable());
    // The first two tokens belong to `x`, so time member i is read from v[2 + i], that is v[2] to
    // v[6].
    SetBool(s->x, static_cast<uint32_t>(n(0)), n(1) != 0);
    for (size_t i = 0; i < 5; ++i) s->t.members[i].SetValue(static_cast<int32_t>(n(2 + i)));
    return s;
  }
  // From here on only array types are left. Their first token is the element count, and element i
  // is read from v[1 + i], with 0 for elements that are not listed.
  const uint32_t count = static_cast<uint32_t>(n(0));
  if (type == "BoolArray") {
    std::unique_ptr<BoolArray> a(new (kPool) BoolArray(count, kPool));
    for (uint32_t i = 0; i < count; ++i) SetBoolToken(*a->Element(i), 1 + i < v.size() ? v[1 + i] : "0");
    return a;
  }
  if (type == "DIntArray") {
    std::unique_ptr<DIntArray> a(new (kPool) DIntArray(count, kPool));
    for (uint32_t i = 0; i < count; ++i) a->Element(i)->SetValue(static_cast<int32_t>(n(1 + i)));
    return a;
  }
  if (type == "DRealArray") {
    std::unique_ptr<DRealArray> a(new (kPool) DRealArray(count, kPool));
    for (uint32_t i = 0; i < count; ++i) {
      a->Element(i)->SetValue(1 + i < v.size() ? std::strtod(v[1 + i].c_str(), nullptr) : 0.0);
    }
    return a;
  }
  ADD_FAILURE() << "unknown type " << type;
  return nullptr;
}

// Gives the text after the variable's name on a "var" line. It is compared character by character
// with the model's line, so a change to spacing, order or number format here needs the same change
// in the model.
std::string Dump(Variable& v) {
  std::string out;
  // The space is added only when something is already in `out`. The same call thus serves for the
  // first part and for parts that follow a prefix set beforehand, as with Counter and SfcStep.
  auto join = [&](const std::string& part) { out += out.empty() ? part : " " + part; };
  switch (v.GetType()) {
    case VarType::kBool: return DumpBool(static_cast<BoolVariable&>(v), ' ');
    case VarType::kDInt: return DumpDInt(static_cast<DIntVariable&>(v));
    case VarType::kDReal: return DumpDReal(static_cast<DRealVariable&>(v));
    case VarType::kString: {
      auto& s = static_cast<StringVariable&>(v);
      std::string units;
      for (uint32_t i = 0; i < s.Length(); ++i)
        units += qztest::format(i ? ",%x" : "%x", static_cast<unsigned>(s.Data()[i]));
      return (units.empty() ? "-" : units) + qztest::format("/%u", s.GetChangedFlag());
    }
    case VarType::kBoolArray: {
      auto& a = static_cast<BoolArray&>(v);
      for (uint32_t i = 0; i < a.GetElementCount(); ++i) join(DumpBool(*a.Element(i), '/'));
      return out;
    }
    case VarType::kDIntArray: {
      auto& a = static_cast<DIntArray&>(v);
      for (uint32_t i = 0; i < a.GetElementCount(); ++i) join(DumpDInt(*a.Element(i)));
      return out;
    }
    case VarType::kDRealArray: {
      auto& a = static_cast<DRealArray&>(v);
      for (uint32_t i = 0; i < a.GetElementCount(); ++i) join(DumpDReal(*a.Element(i)));
      return out;
    }
    case VarType::kTimer: {
      auto& t = static_cast<TimerVariable&>(v);
      return DumpDInt(t.pt) + " " + DumpDInt(t.et) + " " + DumpBool(t.q, '/') + " " + DumpBool(t.ti, '/');
    }
    case VarType::kCounter: {
      auto& c = static_cast<CounterVariable&>(v);
      out = DumpDInt(c.pv) + " " + DumpDInt(c.cv);
      // The same member order as in MakeVariable, so a dumped line can be read against the case's
      // "var" line.
      for (const BoolVariable* b : {&c.r, &c.up, &c.qu, &c.qd, &c.q}) join(DumpBool(*b, '/'));
      return out;
    }
    case VarType::kDateTime:
    case VarType::kTime:
      for (uint32_t i = 0; i < v.GetElementCount(); ++i) join(DumpDInt(*static_cast<DIntVariable*>(v.GetElement(i))));
      return out;
    case VarType::kSfcStep: {
      auto& s = static_cast<SfcStepVariable&>(v);
      out = DumpBool(s.x, '/');
      for (const DIntVariable& m : s.t.members) join(DumpDInt(m));
      return out;
    }
    default: return "-";
  }
}

// Composites are cleared by recursion down to the DInt, DReal and String leaves, leaving the
// values alone. Bools end in the default branch because there is no changed flag to clear, which
// is also why a BoolArray is not walked. Cases use this between runs, so that a changed-only
// operation has something to skip.
void ClearChanged(Variable& v) {
  switch (v.GetType()) {
    case VarType::kDInt: static_cast<DIntVariable&>(v).SetChangedFlag(0); break;
    case VarType::kDReal: static_cast<DRealVariable&>(v).SetChangedFlag(0); break;
    case VarType::kString: static_cast<StringVariable&>(v).SetChangedFlag(0); break;
    case VarType::kBoolArray: break;
    case VarType::kTimer:
    case VarType::kCounter:
    case VarType::kDateTime:
    case VarType::kTime:
    case VarType::kDIntArray:
    case VarType::kDRealArray:
    case VarType::kSfcStep:
      for (uint32_t i = 0; i < v.GetElementCount(); ++i) ClearChanged(*v.GetElement(i));
      break;
    default: break;
  }
}

// Runs one case of the case file and answers the lines it prints.
class CaseRunner {
 public:
  // The directives act on the members of this object and add to `out_`, so a runner serves for one
  // case only; a second call would go on with the first one's variables and lines.
  std::vector<std::string> Run(const std::vector<std::vector<std::string>>& directives) {
    for (const auto& t : directives) Directive(t);
    return out_;
  }

  // The image comes from aligned_alloc and so goes back through free, which accepts the null of a
  // case without an "image" line.
  ~CaseRunner() { std::free(image_); }

 private:
  // An unknown name answers null. In an "add" line this is how a case passes a null variable to
  // the builder; "set" and "clearchanged" use the result at once and need a declared name.
  Variable* Find(const std::string& name) {
    for (NamedVariable& v : variables_) {
      if (v.name == name) return v.variable.get();
    }
    return nullptr;
  }

  // "@0x10" is the image start plus 16. A token without '@' gives a null address, with which a
  // case can check that the builder refuses it. The offset is not compared with the image size, so
  // the case must choose one that keeps the whole item inside.
  void* Address(const std::string& token) {
    if (token.empty() || token[0] != '@') return nullptr;
    return image_ + Num(token.substr(1));
  }

  // Turns an address back into the notation of the case file, because real addresses differ from
  // run to run and the model cannot know them. An address may also be a variable object, as when a
  // DInt is moved into a word of an array; that prints as "&name".
  std::string AddressName(uintptr_t address) {
    const auto base = reinterpret_cast<uintptr_t>(image_);
    if (address >= base && address <= base + size_)
      return qztest::format("@%llu", static_cast<unsigned long long>(address - base));
    for (NamedVariable& v : variables_) {
      if (reinterpret_cast<uintptr_t>(v.variable.get()) == address) return "&" + v.name;
    }
    return "?";
  }

  std::string VariableName(uintptr_t operand) {
    for (NamedVariable& v : variables_) {
      if (reinterpret_cast<uintptr_t>(v.variable.get()) == operand) return v.name;
    }
    return "?";
  }

  // Prints one compiled operation in the model's notation. The special opcodes are tested first,
  // and what remains at the end is printed with the variable in operand1 alone. A new opcode with
  // other operands needs its own branch, or those operands go unchecked.
  std::string CodeLine(const CopyOperation& op) {
    const uint32_t o = op.opcode;
    std::string line = qztest::format("code %u", o);
    // These opcodes are printed bare, so their operands take no part in the comparison. 132 is
    // kCopyEnd, the last operation of a program.
    static const uint32_t kNoOperands[] = {1, 2, 3, 76, 77, 80, 81, 110, 111, 8, 9, 10, 74, 75, 78, 79, 106, 107, 108, 109, 5, 132};
    for (uint32_t n : kNoOperands) {
      if (n == o) return line;
    }
    if (o == 0) return line + " " + AddressName(op.operand2);
    if (o == 6 || o == 14)
      return line +
             qztest::format(" %s %u", VariableName(op.operand1).c_str(), static_cast<unsigned>(op.operand2));
    if (o == 16 || o == 30)
      return line + qztest::format(" %s 0x%x", VariableName(op.operand1).c_str(),
                                   static_cast<unsigned>(op.operand2));
    // Both masks are printed, the value mask from operand2 and the force mask from operand3, so
    // swapping the two shows up as a difference.
    if (o == 60 || o == 86) {
      return line + qztest::format(" %s 0x%x 0x%x", VariableName(op.operand1).c_str(),
                                   static_cast<unsigned>(op.operand2), static_cast<unsigned>(op.operand3));
    }
    if (o == 44 || o == 45) return line + qztest::format(" %u", static_cast<unsigned>(op.operand1));
    // The two counts are 16-bit values held in pointer-sized operands; only their low 16 bits are
    // compared.
    if (copyops::IsStructuredKind(o)) {
      return line + qztest::format(" %s %u %u", VariableName(op.operand1).c_str(),
                                   static_cast<unsigned>(op.operand2 & 0xFFFF),
                                   static_cast<unsigned>(op.operand3 & 0xFFFF));
    }
    return line + " " + VariableName(op.operand1);
  }

  // t[0] is "add" and t[1] the operation's name, so argument 0 is t[2]. Arguments stand in the
  // order of the C++ parameters, and a missing one throws through `at`.
  int Add(const std::vector<std::string>& t) {
    const std::string& op = t[1];
    auto arg = [&](size_t i) -> const std::string& { return t.at(2 + i); };
    auto var = [&](size_t i) { return Find(arg(i)); };
    auto addr = [&](size_t i) { return Address(arg(i)); };
    // Parsing in 64 bits and then narrowing lets a case write a full mask either as 0xFFFFFFFF or
    // as -1.
    auto num = [&](size_t i) { return static_cast<uint32_t>(Num(arg(i))); };
    // The calls go through the interface type, and so through the virtual table, the way a driver
    // plug-in makes them.
    CopyBuilder& b = *program_;
    using OutFn = int (CopyBuilder::*)(Variable*, void*);
    using InFn = int (CopyBuilder::*)(void*, Variable*);
    using BitOutFn = int (CopyBuilder::*)(Variable*, void*, uint32_t);
    using BitInFn = int (CopyBuilder::*)(void*, Variable*, uint32_t);
    // Operations of the same signature share a table. A pointer to a virtual member still
    // dispatches on the object, so the CopyProgram override runs although the tables name
    // CopyBuilder. The tables are kept apart because inputs take the address first and outputs the
    // variable first.
    static const std::map<std::string, OutFn> outs = {
        {"AddDRealChangedOut", &CopyBuilder::AddDRealChangedOut}, {"AddDRealDoubleOut", &CopyBuilder::AddDRealDoubleOut},
        {"AddDRealFloatOut", &CopyBuilder::AddDRealFloatOut},     {"AddDIntDWordOut", &CopyBuilder::AddDIntDWordOut},
        {"AddDIntChangedOut", &CopyBuilder::AddDIntChangedOut},   {"AddDIntDWordOutAlt", &CopyBuilder::AddDIntDWordOutAlt},
        {"AddDIntWordOut", &CopyBuilder::AddDIntWordOut},         {"AddDIntIntOut", &CopyBuilder::AddDIntIntOut},
        {"AddDIntByteOut", &CopyBuilder::AddDIntByteOut}};
    static const std::map<std::string, InFn> ins = {
        {"AddDoubleIn", &CopyBuilder::AddDoubleIn}, {"AddFloatIn", &CopyBuilder::AddFloatIn},
        {"AddDWordIn", &CopyBuilder::AddDWordIn},   {"AddDWordInAlt", &CopyBuilder::AddDWordInAlt},
        {"AddWordIn", &CopyBuilder::AddWordIn},     {"AddIntIn", &CopyBuilder::AddIntIn},
        {"AddByteIn", &CopyBuilder::AddByteIn}};
    static const std::map<std::string, BitOutFn> bitOuts = {{"AddBitOutDWord", &CopyBuilder::AddBitOutDWord},
                                                            {"AddBitOutWord", &CopyBuilder::AddBitOutWord},
                                                            {"AddBitOutByte", &CopyBuilder::AddBitOutByte}};
    static const std::map<std::string, BitInFn> bitIns = {{"AddBitInDWord", &CopyBuilder::AddBitInDWord},
                                                          {"AddBitInWord", &CopyBuilder::AddBitInWord},
                                                          {"AddBitInByte", &CopyBuilder::AddBitInByte}};
    if (auto it = outs.find(op); it != outs.end()) return (b.*(it->second))(var(0), addr(1));
    if (auto it = ins.find(op); it != ins.end()) return (b.*(it->second))(addr(0), var(1));
    if (auto it = bitOuts.find(op); it != bitOuts.end()) return (b.*(it->second))(var(0), addr(1), num(2));
    if (auto it = bitIns.find(op); it != bitIns.end()) return (b.*(it->second))(addr(0), var(1), num(2));
    if (op == "AddDWordInEx") return b.AddDWordInEx(addr(0), var(1), static_cast<uint8_t>(num(2)));
    if (op == "AddWordInEx") {
      return b.AddWordInEx(addr(0), var(1), static_cast<uint8_t>(num(2)), static_cast<uint8_t>(num(3)));
    }
    if (op == "AddByteConstantOut") return b.AddByteConstantOut(num(0), addr(1));
    if (op == "AddWordConstantOut") return b.AddWordConstantOut(num(0), addr(1));
    if (op == "AddBitForceIn") return b.AddBitForceIn(addr(0), var(1), num(2), num(3));
    if (op == "AddBitForceOut") return b.AddBitForceOut(var(0), addr(1), num(2), num(3));
    if (op == "AddDIntToArrayWord") {
      return b.AddDIntToArrayWord(var(0), var(1), num(2), static_cast<uint8_t>(num(3)), static_cast<uint8_t>(num(4)));
    }
    if (op == "AddCompositeIn") {
      // The counts narrow to 16 bits as in the interface, so 65536 in a case would reach the
      // builder as 0.
      return b.AddCompositeIn(addr(0), static_cast<uint16_t>(num(1)), static_cast<uint16_t>(num(2)), var(3));
    }
    if (op == "AddCompositeOut") {
      return b.AddCompositeOut(var(0), addr(1), static_cast<uint16_t>(num(2)), static_cast<uint16_t>(num(3)),
                               static_cast<int>(num(4)));
    }
    if (op == "Reserved4") return b.Reserved4(num(0), var(1));
    if (op == "Reserved17") return b.Reserved17(num(0), num(1));
    if (op == "Reserved25") return b.Reserved25(num(0), num(1));
    ADD_FAILURE() << "unknown operation " << op;
    // Differs from the 0 and 1 that add operations answer, so the printed line cannot pass for a
    // real result.
    return -1;
  }

  // Carries out one line of a case. "image" has to come before the directives that use the image
  // or the program ("fill", "layout", "add", "compile", "run"), as it creates both, and a variable
  // has to be declared before a line that names it.
  void Directive(const std::vector<std::string>& t) {
    const std::string& d = t[0];
    if (d == "case") {
      out_.push_back("case " + t[1]);
    } else if (d == "image") {
      size_ = static_cast<size_t>(Num(t[1]));
      // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding up to
      // 16; the extra 16 keep the block non-empty for an image of size 0. A size of 20 gives 32 +
      // 16 = 48 bytes, of which only the first 20 are cleared and dumped.
      image_ = static_cast<uint8_t*>(std::aligned_alloc(16, (size_ + 15) / 16 * 16 + 16));
      std::memset(image_, 0, size_);
      program_.reset(CopyProgram::Create());
    } else if (d == "fill") {
      // The offset follows the usual number rules but the bytes are plain hex: "fill 4 0a ff" sets
      // byte 4 to 10 and byte 5 to 255.
      size_t off = static_cast<size_t>(Num(t[1]));
      for (size_t i = 2; i < t.size(); ++i) image_[off++] = static_cast<uint8_t>(std::stoul(t[i], nullptr, 16));
    } else if (d == "var") {
      variables_.push_back({t[1], MakeVariable(t[2], std::vector<std::string>(t.begin() + 3, t.end()))});
    } else if (d == "set") {
      Variable* v = Find(t[1]);
      if (v->GetType() == VarType::kBool) {
        SetBool(*static_cast<BoolVariable*>(v), static_cast<uint32_t>(Num(t[2])), t.size() > 3 && t[3] == "f");
      } else if (v->GetType() == VarType::kDInt) {
        static_cast<DIntVariable*>(v)->SetValue(static_cast<int32_t>(Num(t[2])));
      } else {
        // Types other than Bool and DInt are taken to be DReal without a check, so "set" may name
        // only variables of these three types.
        static_cast<DRealVariable*>(v)->SetValue(std::strtod(t[2].c_str(), nullptr));
      }
    } else if (d == "clearchanged") {
      for (size_t i = 1; i < t.size(); ++i) ClearChanged(*Find(t[i]));
    } else if (d == "layout") {
      // Add operations capture the layout when they are called, so this affects only the "add"
      // lines that follow it, not items added before.
      program_->SetByteLayout(static_cast<uint32_t>(Num(t[1])));
    } else if (d == "add") {
      out_.push_back(qztest::format("add %s %d", t[1].c_str(), Add(t)));
    } else if (d == "compile") {
      const int result = program_->Compile();
      out_.push_back(qztest::format("compile %d", result));
      // Compile answers 0 for a program that is already compiled. Its code still exists then, and
      // without this test the same operations would be printed a second time.
      if (result == 1) {
        for (uint32_t i = 0; i < program_->CodeCount(); ++i) out_.push_back(CodeLine(program_->code[i]));
      }
    } else if (d == "run") {
      // A run prints nothing itself; its effect shows in the next "dump".
      program_->Execute();
    } else if (d == "dump") {
      std::string hex;
      for (size_t i = 0; i < size_; ++i) hex += qztest::format("%02x", image_[i]);
      out_.push_back("image " + hex);
      // Every variable is dumped, in order of declaration, not only those the program writes, so a
      // stray write into another variable shows up too.
      for (NamedVariable& v : variables_) out_.push_back("var " + v.name + " " + Dump(*v.variable));
    } else if (d == "end") {
      out_.push_back("end");
    } else {
      ADD_FAILURE() << "unknown directive " << d;
    }
  }

  std::vector<std::string> out_;
  std::vector<NamedVariable> variables_;
  // Declared after `variables_` and therefore destroyed before them, so the program never outlives
  // the variables whose addresses it holds.
  std::unique_ptr<CopyProgram> program_;
  uint8_t* image_ = nullptr;
  // The size the case asked for, not the larger allocated one; "dump" and AddressName go by it.
  size_t size_ = 0;
};

// The directives of every case, by name, in file order.
std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>> ReadCases() {
  std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>> cases;
  std::ifstream in(CasesFile());
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> t = Split(line);
    if (t.empty()) continue;
    // The "case" line opens a new entry and is then stored as that entry's first directive too, so
    // that the runner prints the heading the reference also starts with. Lines before the first
    // "case" are dropped.
    if (t[0] == "case") cases.push_back({t.at(1), {}});
    if (!cases.empty()) cases.back().second.push_back(t);
  }
  return cases;
}

// The reference model's lines for every case, split by case name: its answers for the case file, written
// at build time.
std::map<std::string, std::vector<std::string>> Reference() {
  const std::filesystem::path out = std::filesystem::path(QZ_COPYREF_DIR) / "copy_cases.out";
  std::map<std::string, std::vector<std::string>> byCase;
  std::ifstream in(out);
  // A missing file is reported but does not stop the function. The map stays empty, and the test
  // then ends at its check for a reference of that name.
  EXPECT_TRUE(in.is_open()) << "no answers of the reference model at " << out;
  std::string line, current;
  while (std::getline(in, line)) {
    // A line starting with "case " switches the current name, which is the rest after these 5
    // characters. The line itself is filed under the new name, as the first expected line.
    if (line.rfind("case ", 0) == 0) current = line.substr(5);
    byCase[current].push_back(line);
  }
  return byCase;
}

class CopyGolden : public ::testing::TestWithParam<std::string> {};

TEST_P(CopyGolden, MatchesReferenceModel) {
  const auto cases = ReadCases();
  const auto reference = Reference();
  for (const auto& [name, directives] : cases) {
    // Each test instance reads both files again and runs just the case it is named after, so cases
    // share no state and can be run singly.
    if (name != GetParam()) continue;
    CaseRunner runner;
    const std::vector<std::string> actual = runner.Run(directives);
    ASSERT_TRUE(reference.count(name)) << "no reference for " << name;
    const std::vector<std::string>& expected = reference.at(name);
    for (size_t i = 0; i < std::max(actual.size(), expected.size()); ++i) {
      ASSERT_EQ(i < actual.size() ? actual[i] : "<none>", i < expected.size() ? expected[i] : "<none>")
          << "line " << i << " of case " << name;
    }
    return;
  }
  FAIL() << "no case " << GetParam();
}

// GoogleTest calls this while it registers the tests, before any of them runs, so the case file
// must be readable by then.
std::vector<std::string> CaseNames() {
  std::vector<std::string> names;
  for (const auto& c : ReadCases()) names.push_back(c.first);
  return names;
}

// The case name becomes the test name. GoogleTest requires such names to be unique and made of
// letters, digits and underscores only, so the names in the case file must keep to that.
INSTANTIATE_TEST_SUITE_P(Cases, CopyGolden, ::testing::ValuesIn(CaseNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace control
