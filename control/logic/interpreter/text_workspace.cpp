// The working buffers of the text instructions.
#include "control/logic/interpreter/text_workspace.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "control/variables/variable_database.h"
#include "ipc/wire/ut_string.h"

namespace control {
namespace {

// The default: texts of 256 characters.
constexpr uint32_t kDefaultCapacity = StringVariable::kUnboundedLimit + 2;
// The number-to-text conversions print at most 32 units ("%.15f" of a value up to 1e15, "%.15E"); the
// reserve leaves room for any of them.
constexpr size_t kFormatReserve = 64;

struct OwnedWorkspace {
  TextWorkspace view;
  std::unique_ptr<char16_t[]> text;
  std::unique_ptr<char[]> ascii;
  std::u16string format;
};

char16_t g_defaultText[kDefaultCapacity];
char g_defaultAscii[kDefaultCapacity];
std::u16string* DefaultFormat() {
  static std::u16string* format = [] {
    auto* s = new std::u16string();
    s->reserve(kFormatReserve);
    return s;
  }();
  return format;
}
TextWorkspace g_default{kDefaultCapacity, g_defaultText, g_defaultAscii, DefaultFormat()};

std::atomic<const TextWorkspace*> g_current{&g_default};
std::mutex g_growLock;
// Every workspace made, kept until the process ends (a scan may still use a replaced one).
std::vector<std::unique_ptr<OwnedWorkspace>>& Grown() {
  static auto* grown = new std::vector<std::unique_ptr<OwnedWorkspace>>();
  return *grown;
}

}  // namespace

const TextWorkspace& CurrentTextWorkspace() noexcept { return *g_current.load(std::memory_order_acquire); }

bool ReserveTextWorkspace(uint32_t longestText) {
  const uint64_t need = uint64_t{std::min<uint32_t>(longestText, StringVariable::kMaxLengthLimit)} + 2;
  std::lock_guard<std::mutex> lock(g_growLock);
  if (need <= CurrentTextWorkspace().capacity) return true;
  // Powers of two, so that a table of growing maximums replaces the workspace only a few times.
  uint32_t capacity = 512;
  while (capacity < need) capacity *= 2;
  auto grown = std::unique_ptr<OwnedWorkspace>(new (std::nothrow) OwnedWorkspace());
  if (grown == nullptr) return false;
  grown->text.reset(new (std::nothrow) char16_t[capacity]);
  grown->ascii.reset(new (std::nothrow) char[capacity]);
  if (grown->text == nullptr || grown->ascii == nullptr) return false;
  try {
    grown->format.reserve(kFormatReserve);
    Grown().push_back(nullptr);
  } catch (const std::bad_alloc&) {
    return false;
  }
  grown->view = TextWorkspace{capacity, grown->text.get(), grown->ascii.get(), &grown->format};
  const TextWorkspace* view = &grown->view;
  Grown().back() = std::move(grown);
  g_current.store(view, std::memory_order_release);
  return true;
}

uint32_t LongestStringText(VariableTableInterface& variables) {
  uint32_t longest = StringVariable::kUnboundedLimit;
  for (uint32_t id = 0; id <= 0xFFFF; ++id) {
    const Variable* v = variables.GetVariable(id);
    if (v != nullptr && v->GetType() == VarType::kString) {
      longest = std::max(longest, static_cast<const StringVariable*>(v)->MaxLength());
    }
  }
  return longest;
}

void StoreText(CodeWord word, const char16_t* text, uint32_t length) {
  auto* v = reinterpret_cast<Variable*>(word);
  if (v->GetType() != VarType::kString) return;
  static_cast<StringVariable*>(v)->AssignUTString(UTString(text, length));
}

}  // namespace control
