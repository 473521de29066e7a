// Indexed (array) tags: the name's index group, the binding to the element range at start-up and the
// resolution of the element selected by the index tags' current values.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "hmi/base/text_compare.h"
#include "hmi/tags/reference_text.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"

namespace hmi {

namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

std::u16string_view Trimmed(std::u16string_view text) {
  while (!text.empty() && text.front() == u' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
  return text;
}

// The decimal number at the start of `text` (0 when it has no digit there).
int64_t LeadingNumber(std::u16string_view text) {
  int64_t value = 0;
  for (char16_t c : text) {
    if (!IsDigit(c)) break;
    if (value < 100000000000LL) value = value * 10 + (c - u'0');
  }
  return value;
}

// The number of decimal digits at the start of `text`.
size_t DigitCount(std::u16string_view text) {
  size_t n = 0;
  while (n < text.size() && IsDigit(text[n])) ++n;
  return n;
}

size_t DecimalDigits(int64_t value) {
  size_t digits = 1;
  for (int64_t v = value < 0 ? -value : value; v >= 10; v /= 10) ++digits;
  return digits;
}

// A tag's value truncated to an integer; false when it is no number an index can be (NaN, infinite or
// beyond 32 bits), which selects no element.
bool IndexValue(const CTag* tag, int64_t* out) {
  if (tag == nullptr) {
    *out = 0;
    return true;
  }
  const double value = tag->GetValue(kFieldValue);
  if (!std::isfinite(value) || value <= -2147483649.0 || value >= 2147483648.0) return false;
  *out = static_cast<int64_t>(value);
  return true;
}

void AppendNumber(std::u16string& out, int64_t value, size_t width) { out += ZeroFilled(value, width); }

// The display text of the element names: the name's own '%' doubled, the numbers as "%0Nd".
std::u16string PatternText(const CTagElementForm& form, bool twoDimensional) {
  auto escaped = [](std::u16string_view text) {
    std::u16string out;
    for (char16_t c : text) {
      out += c;
      if (c == u'%') out += u'%';
    }
    return out;
  };
  auto number = [](size_t width) { return u"%0" + ZeroFilled(static_cast<int64_t>(width), 1) + u"d"; };
  std::u16string text = escaped(form.base) + number(form.firstWidth);
  if (twoDimensional) text += u"," + number(form.secondWidth);
  text += escaped(form.middle);
  if (form.hasMemberIndex) text += number(form.firstWidth) + u"]";
  return text;
}

// Where the member part's index group lies: its '[' and ']' in the name, or false. Only a group after
// `after` (the index group's ']') counts.
bool FindMemberIndex(std::u16string_view name, size_t after, size_t* open, size_t* close) {
  const std::u16string masked = MaskDotsInBrackets(name);
  const size_t dot = masked.rfind(u'.');
  if (dot == std::u16string::npos || dot <= after) return false;
  const std::u16string_view member = name.substr(dot + 1);
  size_t o = 0;
  size_t c = 0;
  if (!FindIndexBrackets(member, &o, &c)) return false;
  *open = dot + 1 + o;
  *close = dot + 1 + c;
  return true;
}

// The index group: the first bracket group from the left whose content is symbolic.
bool FindIndexGroup(std::u16string_view name, size_t* open, size_t* close) {
  size_t from = 0;
  while (from < name.size()) {
    size_t o = 0;
    size_t c = 0;
    if (!FindIndexBrackets(name.substr(from), &o, &c)) return false;
    o += from;
    c += from;
    if (IsSymbolicIndex(name.substr(o + 1, c - o - 1))) {
      *open = o;
      *close = c;
      return true;
    }
    from = c + 1;
  }
  return false;
}

}  // namespace

// ---- Helpers

bool FindIndexBrackets(std::u16string_view text, size_t* open, size_t* close) {
  int depth = 0;
  size_t first = std::u16string_view::npos;
  size_t closing = std::u16string_view::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'[') {
      if (first == std::u16string_view::npos) first = i;
      ++depth;
    } else if (text[i] == u']') {
      if (--depth < 0) return false;
      if (depth == 0 && closing == std::u16string_view::npos && first != std::u16string_view::npos) closing = i;
    }
  }
  if (depth != 0 || first == std::u16string_view::npos || closing == std::u16string_view::npos) return false;
  *open = first;
  *close = closing;
  return true;
}

size_t FindAtBracketDepth0(std::u16string_view text, char16_t character) {
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'[') {
      ++depth;
    } else if (text[i] == u']') {
      if (depth > 0) --depth;
    } else if (depth == 0 && text[i] == character) {
      return i;
    }
  }
  return std::u16string_view::npos;
}

bool IsSymbolicIndex(std::u16string_view text) {
  for (char16_t c : text)
    if (!IsDigit(c) && c != u',' && c != u' ') return true;
  return false;
}

std::u16string MaskDotsInBrackets(std::u16string_view name) {
  std::u16string out(name);
  int depth = 0;
  for (char16_t& c : out) {
    if (c == u'[') {
      ++depth;
    } else if (c == u']') {
      if (depth > 0) --depth;
    } else if (c == u'.' && depth > 0) {
      c = u'_';
    }
  }
  return out;
}

// ---- The tag's operations

bool CTag::SplitMemberReference(MemberReference* out) const {
  const std::u16string_view name(GetName());
  size_t open = 0;
  size_t close = 0;
  if (!FindIndexGroup(name, &open, &close)) return false;
  const std::u16string masked = MaskDotsInBrackets(name);
  const size_t dot = masked.rfind(u'.');
  if (dot == std::u16string::npos || dot <= close) return false;
  const std::u16string_view content = name.substr(open + 1, close - open - 1);
  const size_t comma = FindAtBracketDepth0(content, u',');
  out->first.assign(Trimmed(content.substr(0, comma)));
  out->second.assign(comma == std::u16string_view::npos ? std::u16string_view() : Trimmed(content.substr(comma + 1)));
  size_t mOpen = 0;
  size_t mClose = 0;
  out->member.clear();
  if (FindMemberIndex(name, close, &mOpen, &mClose)) out->member.assign(Trimmed(name.substr(mOpen + 1, mClose - mOpen - 1)));
  out->memberIsNumber = true;
  for (char16_t c : out->member)
    if (!IsDigit(c)) out->memberIsNumber = false;
  return true;
}

int32_t CTag::SetupIndexed(size_t* openOut, size_t* closeOut) {
  const std::u16string_view name(GetName());
  size_t open = 0;
  size_t close = 0;
  indexTags_.reset();
  twoDimensional_ = 0;
  if (!FindIndexGroup(name, &open, &close)) return 0;
  if (openOut) *openOut = open;
  if (closeOut) *closeOut = close;
  auto find = [this](std::u16string_view tagName) -> CTag* {
    return tagDatabase_ != nullptr ? tagDatabase_->FindTag(tagName) : nullptr;
  };
  auto form = std::make_unique<CTagElementForm>();
  const std::u16string_view content = name.substr(open + 1, close - open - 1);
  const size_t comma = FindAtBracketDepth0(content, u',');
  size_t mOpen = 0;
  size_t mClose = 0;
  form->hasMemberIndex = FindMemberIndex(name, close, &mOpen, &mClose);
  std::u16string_view member;
  if (form->hasMemberIndex) member = Trimmed(name.substr(mOpen + 1, mClose - mOpen - 1));
  form->memberSymbolic = false;
  for (char16_t c : member)
    if (!IsDigit(c)) form->memberSymbolic = true;
  form->memberNumber = form->memberSymbolic ? 0 : LeadingNumber(member);
  form->base.assign(name.substr(0, open + 1));
  form->middle.assign(form->hasMemberIndex ? name.substr(close, mOpen + 1 - close) : name.substr(close));
  int32_t result = 1;
  if (comma == std::u16string_view::npos) {
    const int slots = form->memberSymbolic ? 2 : 1;
    indexTags_ = std::make_unique<CTag*[]>(slots);
    indexTags_[0] = find(Trimmed(content));
    if (slots == 2) indexTags_[1] = find(member);
  } else {
    twoDimensional_ = 1;
    const int slots = form->memberSymbolic ? 3 : 2;
    indexTags_ = std::make_unique<CTag*[]>(slots);
    for (int s = 0; s < slots; ++s) indexTags_[s] = nullptr;
    const std::u16string_view parts[2] = {Trimmed(content.substr(0, comma)), Trimmed(content.substr(comma + 1))};
    int64_t* numbers[2] = {&form->firstNumber, &form->secondNumber};
    for (int p = 0; p < 2; ++p) {
      if (!parts[p].empty() && IsDigit(parts[p].front())) {
        *numbers[p] = LeadingNumber(parts[p]);
        continue;
      }
      indexTags_[p] = find(parts[p]);
      if (indexTags_[p] == nullptr) result = 0;
    }
    if (slots == 3) indexTags_[2] = find(member);
  }
  elementForm_ = std::move(form);
  return result;
}

void CTag::BindIndexed(CTagDatabase* database) {
  if (indexed_ == 0 || database == nullptr) return;
  tagDatabase_ = database;
  firstElementId_ = 0;
  lastElementId_ = 0;
  firstDimension_ = 0;
  secondDimension_ = 0;
  elementNamePattern_.reset();
  SetupIndexed();
  std::unique_ptr<CTagElementForm> form = std::move(elementForm_);
  if (!form) return;
  const CTag* first = database->FindByPrefix(form->base, true);
  const CTag* last = database->FindByPrefix(form->base, false);
  // Without an element that shares the base the tag stays unbound.
  if (first == nullptr || last == nullptr || first->IsIndexed() || last->IsIndexed()) return;
  firstElementId_ = first->GetId();
  lastElementId_ = last->GetId();
  // The last element in name order carries the highest indexes (zero-padded indexes make it so).
  const std::u16string_view lastName(last->GetName());
  const std::u16string_view afterOpen = lastName.substr(form->base.size());
  // The element names are written as wide as the last element writes its indexes (Level[00] ..
  // Level[02] are two digits wide, though three elements need only one).
  firstDimension_ = static_cast<int32_t>(LeadingNumber(afterOpen) + 1);
  form->firstWidth = std::max(DecimalDigits(firstDimension_ - 1), DigitCount(afterOpen));
  if (twoDimensional_ != 0) {
    const size_t comma = afterOpen.find(u',');
    const std::u16string_view second =
        comma == std::u16string_view::npos ? std::u16string_view() : afterOpen.substr(comma + 1);
    secondDimension_ = static_cast<int32_t>(LeadingNumber(second) + 1);
    form->secondWidth = std::max(DecimalDigits(secondDimension_ - 1), DigitCount(second));
  }
  elementNamePattern_ = CopyTagText(std::u16string_view(PatternText(*form, twoDimensional_ != 0)));
  form->name.reserve(lastName.size() + 24);
  elementForm_ = std::move(form);
  // Every element hears of this tag and this tag of every element (kind 8000).
  for (int32_t id = firstElementId_; id <= lastElementId_; ++id) {
    CTag* element = database->GetTag(id);
    if (element == nullptr || element->IsIndexed()) continue;
    element->AddDependant(kDependantIndexed, id_);
    AddDependant(kDependantIndexed, id);
  }
}

CTag* CTag::ResolveIndexed() const {
  const CTagElementForm* form = elementForm_.get();
  if (form == nullptr || tagDatabase_ == nullptr || !indexTags_) return nullptr;
  int64_t i = 0;
  int64_t j = 0;
  int64_t k = form->memberNumber;
  int64_t linear = 0;
  if (twoDimensional_ == 0) {
    if (!IndexValue(indexTags_[0], &i)) return nullptr;
    linear = i;
    if (form->memberSymbolic) {
      const CTag* memberTag = indexTags_[1];
      if (memberTag == nullptr || memberTag == indexTags_[0]) {
        k = i;
      } else if (!IndexValue(memberTag, &k)) {
        return nullptr;
      }
    }
  } else {
    int64_t* values[2] = {&i, &j};
    const int64_t numbers[2] = {form->firstNumber, form->secondNumber};
    for (int p = 0; p < 2; ++p) {
      if (numbers[p] >= 0) {
        *values[p] = numbers[p];
      } else if (indexTags_[p] == nullptr || !IndexValue(indexTags_[p], values[p])) {
        return nullptr;
      }
    }
    if (form->memberSymbolic && !IndexValue(indexTags_[2], &k)) return nullptr;
    linear = i * secondDimension_ + j;
  }
  // Indexes beyond the array select nothing.
  if (linear < 0) return nullptr;
  if (twoDimensional_ == 0 ? i >= firstDimension_ : linear >= int64_t{firstDimension_} * secondDimension_)
    return nullptr;
  // The wanted name, built from its parts (a '%' of the tag's name is an ordinary character).
  std::u16string& name = form->name;
  name.assign(form->base);
  AppendNumber(name, i, form->firstWidth);
  if (twoDimensional_ != 0) {
    name += u',';
    AppendNumber(name, j, form->secondWidth);
  }
  name += form->middle;
  if (form->hasMemberIndex) {
    AppendNumber(name, k, form->firstWidth);
    name += u']';
  }
  // The element stands at first element id + linear index in a complete array, where the first
  // comparison matches. Missing elements are tolerated: with elements missing before it the element
  // stands lower, so the walk goes on downwards from the computed place after the walk upwards. Names
  // outside the run of names that begin with the base cannot match (the table is sorted by name).
  const std::u16string_view base(form->base);
  auto inRun = [&base](std::u16string_view tagName) {
    return tagName.size() >= base.size() && CompareNoCase(tagName.substr(0, base.size()), base) == 0;
  };
  const int64_t start = std::min<int64_t>(firstElementId_ + linear, lastElementId_);
  const int32_t count = tagDatabase_->GetCount();
  for (int64_t id = start; id < count; ++id) {
    CTag* tag = tagDatabase_->GetTag(static_cast<int32_t>(id));
    const std::u16string_view tagName(tag->GetName());
    if (CompareNoCase(tagName, name) == 0) return tag;
    if (!inRun(tagName)) break;
  }
  for (int64_t id = start - 1; id >= firstElementId_; --id) {
    CTag* tag = tagDatabase_->GetTag(static_cast<int32_t>(id));
    const std::u16string_view tagName(tag->GetName());
    if (CompareNoCase(tagName, name) == 0) return tag;
    if (!inRun(tagName)) break;
  }
  return nullptr;
}

}  // namespace hmi
