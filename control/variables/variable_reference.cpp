// Variable reference texts ("Tab[2,4].X[7]"): parsing, and resolution against the database.
#include "control/variables/variable_reference.h"

#include <cstring>
#include <iterator>

#include "control/variables/variable.h"
#include "control/variables/variable_database.h"
#include "platform/text/ustring.h"

namespace control {

namespace {

// Turns a reference text into a record, and a record into the cell it addresses, in two separate
// stages. Parsing scans for the end of the name, asking for access at the separators it meets,
// then hands the rest to the index, member or selector reader, which fills its part of the same
// record. Resolution reads that record, finds the variable and tests what parsing leaves open,
// such as whether a member belongs to the type or an index lies inside the array. Parsing takes
// and gives back access itself, while resolution runs under access held by the caller.
constexpr int kTypeStructure = static_cast<int>(VarType::kStructure);

// Number texts longer than this are refused before they are looked at.
constexpr size_t kNumberTextMax = 256;

// The member names of the fixed-member types, as one space-separated list.
constexpr std::u16string_view kMemberNames =
    u"PV CV R UP QU QD Q PT ET TI YR MO DAY HR MIN SEC MS X T T.DAY T.HR T.MIN T.SEC T.MS";

constexpr size_t kNotFound = std::u16string_view::npos;

// Reads a number text that IsIntegerText accepted. False when its value lies
// outside 0..32767 (a record number is 16 bits and never negative).
bool ReadNumber(std::u16string_view text, int16_t* value) {
  // This test comes first because the loops below rely on it: at least one digit follows the white
  // space and sign, so skipping them needs no length check.
  if (!IsIntegerText(text)) return false;
  size_t p = 0;
  while (platform::isSpace(text[p])) ++p;
  bool negative = false;
  if (text[p] == u'+' || text[p] == u'-') negative = text[p++] == u'-';
  int32_t v = 0;
  for (; p < text.size(); ++p) {
    v = v * 10 + (text[p] - u'0');
    // Testing after each digit keeps v small enough that the next step cannot overflow: at most
    // 32767 * 10 + 9 = 327679. A text of 20 nines therefore stops at its fifth digit.
    if (v > 32767) return false;
  }
  // "-0" passes as 0, while "-1" is refused.
  if (negative && v != 0) return false;
  *value = static_cast<int16_t>(v);
  return true;
}

// The text between `open` + 1 and the next ']' at or after it, or false when
// there is no ']' or the text is too long. `close` receives the ']' position.
bool BracketText(std::u16string_view text, size_t open, std::u16string_view* inner, size_t* close) {
  size_t end = text.find(u']', open + 1);
  if (end == kNotFound) return false;
  // Exactly 256 units between the brackets still pass. An empty text, as in "[]", passes here too
  // and is refused later by ReadNumber.
  if (end - (open + 1) > kNumberTextMax) return false;
  *inner = text.substr(open + 1, end - (open + 1));
  *close = end;
  return true;
}

// Tests the upper bound only, since ReadNumber yields no negative number. The limits follow from a
// 32-bit value: 32 bits, 4 bytes or 2 words, counted from 0.
bool IsValidSelectorNumber(int16_t selector, int16_t n) {
  switch (selector) {
    case kSelectBit: return n <= 31;
    case kSelectByte: return n <= 3;
    case kSelectWord: return n <= 1;
    default: return false;
  }
}

// Reads ".X[n]" starting at `at`; the selector must end the text. For an
// element selector, the closing ']' must also lie within the first 255 units.
bool ReadSelector(std::u16string_view text, size_t at, bool checkRange, VariableReference* record,
                  int numberSlot) {
  int16_t selector = GetSelectorCode(text.substr(at));
  if (selector == 0) return false;
  record->selector = selector;
  std::u16string_view number;
  size_t close = 0;
  // GetSelectorCode has confirmed the shape ".X[", so the '[' stands two units after the point.
  if (!BracketText(text, at + 2, &number, &close)) return false;
  if (close != text.size() - 1) return false;
  // This limit counts from the start of the whole text, not of the selector. With a 255-unit name,
  // "[1].X[1]" behind it is refused although each piece is well formed.
  if (checkRange && close >= 255) return false;
  int16_t n = 0;
  if (!ReadNumber(number, &n)) return false;
  record->numbers[numberSlot] = n;
  if (checkRange && !IsValidSelectorNumber(selector, n)) return false;
  return true;
}

// The part after a '[' that ended the name.
int ParseIndexes(std::u16string_view text, size_t open, VariableReference* record) {
  std::u16string_view inner;
  size_t close = 0;
  if (!BracketText(text, open, &inner, &close)) return 0;

  int count = 0;
  size_t comma = inner.find(u',');
  if (comma != kNotFound) {
    std::u16string_view second = inner.substr(comma + 1);
    while (!second.empty() && second.front() == u' ') second.remove_prefix(1);
    // The part before the comma is read as it stands, so "2 ,3" fails on the trailing space. In
    // "1,2,3" the second part is "2,3", which is no integer text and fails as well.
    if (!ReadNumber(inner.substr(0, comma), &record->numbers[0])) return 0;
    if (!ReadNumber(second, &record->numbers[1])) return 0;
    count = 2;
  } else {
    if (!ReadNumber(inner, &record->numbers[0])) return 0;
    count = 1;
  }

  // A second bracket counts only directly behind the first one, and gives the same record as the
  // comma form: "[2][4]" and "[2,4]" both store 2 and 4. After a comma pair it would be a third
  // index and is refused.
  if (close + 1 < text.size() && text[close + 1] == u'[') {
    if (count == 2) return 0;
    std::u16string_view second;
    size_t secondClose = 0;
    if (!BracketText(text, close + 1, &second, &secondClose)) return 0;
    if (!ReadNumber(second, &record->numbers[1])) return 0;
    count = 2;
    close = secondClose;
  }

  if (close + 1 == text.size()) {
    record->kind = count == 1 ? kReferenceElement : kReferenceElement2D;
    return 1;
  }
  record->kind = count == 1 ? kReferenceElementSelected : kReferenceElement2DSelected;
  // The count of indexes is also the next free slot of numbers: "[3].B[2]" stores 2 in numbers[1],
  // "[2,4].X[7]" stores 7 in numbers[2]. A third bracket, as in "[1][2][3]", also arrives here and
  // fails because it does not start with a point.
  return ReadSelector(text, close + 1, true, record, count) ? 1 : 0;
}

// The part after a '.' that ended the name: a member or a selector.
int ParseMemberOrSelector(std::u16string_view text, size_t point, VariableReference* record) {
  std::u16string_view after = text.substr(point + 1);
  // The member test must see the whole rest of the text, which keeps "Step1.X" (a member) apart
  // from "Count.X[5]" (a selector). Whether the variable's type has such a member is left to
  // ResolveMember, so "Count.PT" parses.
  if (IsMemberName(after)) {
    record->kind = kReferenceMember;
    record->member[0] = u'.';
    // The case is kept as written. At most six of the seven units are filled, and the cleared
    // record supplies the terminating zero.
    for (size_t i = 0; i < after.size() && i < 5; ++i) record->member[i + 1] = after[i];
    return 1;
  }
  record->kind = kReferenceSelected;
  // No range test here: the bit, byte and word operations of the variable
  // refuse a number outside it.
  return ReadSelector(text, point, false, record, 1) ? 1 : 0;
}

}  // namespace

int IsMemberName(std::u16string_view text) {
  // Five units is the length of the longest names, such as "T.DAY", so the buffer below is large
  // enough for what passes.
  if (text.empty() || text.size() > 5) return 0;
  char16_t upper[5];
  for (size_t i = 0; i < text.size(); ++i) upper[i] = platform::toUpper(text[i]);
  std::u16string_view wanted(upper, text.size());
  size_t start = 0;
  // Compares whole words between spaces. A plain search in the list would also accept pieces such
  // as "AY" or "V C". After the last word, start becomes size + 1 and ends the loop.
  while (start <= kMemberNames.size()) {
    size_t end = kMemberNames.find(u' ', start);
    if (end == kNotFound) end = kMemberNames.size();
    if (kMemberNames.substr(start, end - start) == wanted) return 1;
    start = end + 1;
  }
  return 0;
}

int16_t GetSelectorCode(std::u16string_view text) {
  if (text.size() < 3 || text[0] != u'.' || text[2] != u'[') return 0;
  switch (text[1]) {
    case u'X': case u'x': return kSelectBit;
    case u'B': case u'b': return kSelectByte;
    case u'W': case u'w': return kSelectWord;
    default: return 0;
  }
}

int IsIntegerText(std::u16string_view text) {
  size_t p = 0;
  while (p < text.size() && platform::isSpace(text[p])) ++p;
  if (p < text.size() && (text[p] == u'+' || text[p] == u'-')) ++p;
  if (p == text.size()) return 0;  // no digit at all
  for (; p < text.size(); ++p)
    if (text[p] < u'0' || text[p] > u'9') return 0;
  return 1;
}

int ParseVariableReference(std::u16string_view text, VariableReference* record,
                           ReferenceNameLookup& names) {
  // Fields that a kind does not use stay zero because of this, and the member text gets its
  // terminator from it.
  std::memset(record, 0, sizeof *record);
  record->kind = kReferenceWhole;
  size_t zero = text.find(u'\0');
  if (zero != kNotFound) text = text.substr(0, zero);

  // The name is the text up to the first '.' or '[' behind which a variable
  // other than a structure ends, or the whole text.
  size_t end = 0;
  bool ended = false;
  // The bound is inclusive so that a name of exactly 255 units can still meet its separator or the
  // end of the text at position 255.
  for (; end <= kReferenceNameMax; ++end) {
    if (end == text.size()) {
      ended = true;
      break;
    }
    char16_t unit = text[end];
    if (unit != u'[' && unit != u'.') continue;
    // Without access the name ends at this separator unchecked. "Tab[3]" still parses correctly,
    // but "Motor.Speed" is cut to "Motor" and then refused, as "Speed" is neither member nor
    // selector.
    if (!names.AcquireAccess()) {
      ended = true;
      break;
    }
    int type = names.TypeOfName(text.substr(0, end));
    names.ReleaseAccess();
    // Type code 0 is a real type, so only negative codes mean unknown. For an unknown name or a
    // structure the separator becomes part of the name: "Motor.Gear.Ratio[2]" passes "Motor" and
    // "Motor.Gear" and ends at the '['. "Nothing[3]" runs to the end and becomes a whole reference
    // of that name.
    if (type >= 0 && type != kTypeStructure) {
      ended = true;
      break;
    }
  }
  if (!ended) return 0;  // a name of more than 255 units
  for (size_t i = 0; i < end; ++i) record->name[i] = text[i];
  record->name[end] = 0;

  if (end == text.size()) return 1;
  if (text[end] == u'.') return ParseMemberOrSelector(text, end, record);
  return ParseIndexes(text, end, record);
}

namespace {

class DatabaseNames : public ReferenceNameLookup {
 public:
  explicit DatabaseNames(VariableDatabase& database) : database_(database) {}
  int AcquireAccess() override { return database_.AcquireAccess(); }
  void ReleaseAccess() override { database_.ReleaseAccess(); }
  int TypeOfName(std::u16string_view name) override {
    Variable* variable = database_.GetVariableById(database_.FindIdByName(name));
    return variable != nullptr ? static_cast<int>(variable->GetType()) : -1;
  }

 private:
  VariableDatabase& database_;
};

// Member names by type, numbered as the IPC server numbers members.
struct MemberName {
  std::u16string_view name;
  uint16_t number;
};
// A name's number depends on the type, hence one table for each: Q is 2 in a timer but 6 in a
// counter.
constexpr MemberName kTimerMembers[] = {{u"PT", 0}, {u"ET", 1}, {u"Q", 2}, {u"TI", 3}};
constexpr MemberName kCounterMembers[] = {{u"PV", 0}, {u"CV", 1}, {u"R", 2}, {u"UP", 3},
                                          {u"QU", 4}, {u"QD", 5}, {u"Q", 6}};
constexpr MemberName kDateTimeMembers[] = {{u"YR", 0},  {u"MO", 1},  {u"DAY", 2}, {u"HR", 3},
                                           {u"MIN", 4}, {u"SEC", 5}, {u"MS", 6}};
constexpr MemberName kTimeMembers[] = {{u"DAY", 0}, {u"HR", 1}, {u"MIN", 2}, {u"SEC", 3}, {u"MS", 4}};
// The step's time is its member 1; its own members are numbered 1..5 after X.
constexpr MemberName kStepMembers[] = {{u"X", 0},     {u"T.DAY", 1}, {u"T.HR", 2},
                                       {u"T.MIN", 3}, {u"T.SEC", 4}, {u"T.MS", 5}};

template <size_t N>
const MemberName* FindMember(const MemberName (&table)[N], std::u16string_view name) {
  for (const MemberName& m : table)
    if (platform::equalsNoCase(m.name, name)) return &m;
  return nullptr;
}

int ResolveMember(Variable* variable, const VariableReference& record, ResolvedReference* out) {
  size_t length = 0;
  while (length < std::size(record.member) && record.member[length] != 0) ++length;
  std::u16string_view member(record.member, length);
  if (member.empty() || member[0] != u'.') return 0;
  member.remove_prefix(1);
  const MemberName* found = nullptr;
  switch (variable->GetType()) {
    case VarType::kTimer: found = FindMember(kTimerMembers, member); break;
    case VarType::kCounter: found = FindMember(kCounterMembers, member); break;
    case VarType::kDateTime: found = FindMember(kDateTimeMembers, member); break;
    case VarType::kTime: found = FindMember(kTimeMembers, member); break;
    case VarType::kSfcStep: {
      found = FindMember(kStepMembers, member);
      if (found == nullptr) return 0;
      if (found->number == 0) {
        out->element = variable->GetElement(0);
      } else {
        Variable* time = variable->GetElement(1);
        // T.SEC has number 4, so it is element 3 of the step's time, while index1 keeps the 4.
        out->element = time != nullptr ? time->GetElement(found->number - 1u) : nullptr;
      }
      out->index1 = found->number;
      return out->element != nullptr ? 1 : 0;
    }
    default: return 0;
  }
  if (found == nullptr) return 0;
  out->element = variable->GetElement(found->number);
  out->index1 = found->number;
  return out->element != nullptr ? 1 : 0;
}

bool SelectorFits(const VariableReference& record, int16_t n, ResolvedReference* out) {
  // The parser lets "Count.X[40]" through, so the range is tested here for whole variables as well
  // as for elements.
  if (!IsValidSelectorNumber(record.selector, n)) return false;
  out->selector = record.selector;
  out->selectorIndex = static_cast<uint16_t>(n);
  return true;
}

}  // namespace

int ParseVariableReference(std::u16string_view text, VariableReference* record,
                           VariableDatabase& database) {
  DatabaseNames names(database);
  return ParseVariableReference(text, record, names);
}

int ResolveVariableReference(VariableDatabase& database, const VariableReference& record,
                             ResolvedReference* out) {
  *out = ResolvedReference{VariableDatabase::kNoId, nullptr, nullptr, 0, 0, kSelectNone, 0};
  // The scan is bounded, so a name without a terminator is refused instead of being read past its
  // end.
  size_t length = 0;
  while (length <= kReferenceNameMax && record.name[length] != 0) ++length;
  if (length > kReferenceNameMax) return 0;
  uint16_t id = database.FindIdByName(std::u16string_view(record.name, length));
  Variable* variable = database.GetVariableById(id);
  if (variable == nullptr) return 0;
  out->id = id;
  out->variable = variable;

  const uint32_t type = variable->GetType();
  const bool array1D = variable->IsArray() && !variable->Is2D();
  const bool array2D = variable->IsArray() && variable->Is2D();
  int16_t i = record.numbers[0];
  int16_t j = record.numbers[1];
  switch (record.kind) {
    case kReferenceWhole:
      out->element = variable;
      return 1;
    case kReferenceMember:
      return ResolveMember(variable, record, out);
    case kReferenceSelected:
      if (type != VarType::kDInt || !SelectorFits(record, j, out)) return 0;
      out->element = variable;
      return 1;
    case kReferenceElement:
    case kReferenceElementSelected:
      if (!array1D || i < 0) return 0;
      if (record.kind == kReferenceElementSelected &&
          (type != VarType::kDIntArray || !SelectorFits(record, j, out)))
        return 0;
      // The upper end of a one-dimensional array is tested through the null element that comes
      // back for an index past it.
      out->element = variable->GetElement(static_cast<uint32_t>(i));
      out->index1 = static_cast<uint16_t>(i);
      return out->element != nullptr ? 1 : 0;
    case kReferenceElement2D:
    case kReferenceElement2DSelected: {
      if (!array2D || i < 0 || j < 0) return 0;
      if (record.kind == kReferenceElement2DSelected &&
          (type != VarType::kDIntArray || !SelectorFits(record, record.numbers[2], out)))
        return 0;
      VariableDescriptor descriptor{sizeof(VariableDescriptor), id, 0, 0, 0};
      variable->GetDescriptor(&descriptor);
      // Both indexes are tested before they are combined. In a 3 by 5 array, [0,5] would give
      // offset 5, which is the existing cell [1,0].
      if (static_cast<uint32_t>(i) >= descriptor.dim1 || static_cast<uint32_t>(j) >= descriptor.dim2) return 0;
      // Rows lie one after another: in a 3 by 5 array, [2,4] is cell 2 * 5 + 4 = 14.
      out->element = variable->GetElement(static_cast<uint32_t>(i) * descriptor.dim2 + static_cast<uint32_t>(j));
      out->index1 = static_cast<uint16_t>(i);
      out->index2 = static_cast<uint16_t>(j);
      return out->element != nullptr ? 1 : 0;
    }
    default:
      return 0;
  }
}

}  // namespace control
