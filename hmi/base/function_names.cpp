/*
 * Maps a name to its function number by a linear search over pool-held copies of a constant array,
 * whose index is the number. Look-ups share one table, published through an atomic pointer instead
 * of a lock. FreeFunctionNameTable must not run while another thread is in a look-up or still uses
 * a pointer into the table.
 */
#include "hmi/base/function_names.h"

#include <atomic>
#include <cstring>

#include "hmi/base/memory_pool.h"
#include "hmi/base/services/script_services.h"
#include "hmi/base/text_compare.h"
#include "hmi/base/wide_string.h"

namespace hmi {

// The position is the function number, so the order must match the BuiltinFunction enum.
const char16_t* const kBuiltinFunctionNames[kBuiltinFunctionCount] = {
    u"SQRT", u"INV", u"LOG", u"NLOG", u"ABS", u"SIN", u"COS",
    u"TAN",  u"ASIN", u"ACOS", u"ATAN", u"RND", u"FRAC", u"NOT",
};

FunctionNameTable::FunctionNameTable() {
  for (int32_t i = 0; i < kBuiltinFunctionCount; ++i) {
    // The + 1 makes memcpy take the terminator along: "NOT" needs (3 + 1) * 2 = 8 bytes.
    const size_t bytes = (WStrLen(kBuiltinFunctionNames[i]) + 1) * sizeof(char16_t);
    entries_[i] = static_cast<char16_t*>(CMemoryPool::Alloc(bytes));
    std::memcpy(entries_[i], kBuiltinFunctionNames[i], bytes);
  }
}

FunctionNameTable::~FunctionNameTable() {
  for (char16_t*& entry : entries_) {
    CMemoryPool::Free(entry);
    entry = nullptr;
  }
}

void* FunctionNameTable::operator new(size_t size) { return CMemoryPool::Alloc(size); }

void FunctionNameTable::operator delete(void* block) { CMemoryPool::Free(block); }

int32_t FunctionNameTable::Find(const char16_t* name) const {
  if (name == nullptr) return -1;
  for (int32_t i = 0; i < kBuiltinFunctionCount; ++i) {
    if (CompareNoCase(name, entries_[i]) == 0) return i;
  }
  return -1;
}

const char16_t* FunctionNameTable::Name(int32_t number) const {
  return (number >= 0 && number < kBuiltinFunctionCount) ? entries_[number] : nullptr;
}

namespace function_names_impl {

// The expression module's one table. Built by the first look-up; a second thread that races it throws
// its own table away and uses the one that won.
std::atomic<FunctionNameTable*> g_table{nullptr};

FunctionNameTable& Table() {
  FunctionNameTable* table = g_table.load(std::memory_order_acquire);
  if (table != nullptr) return *table;
  auto* built = new FunctionNameTable();
  // A failed exchange loads the winner's pointer into `table`, so `*table` is valid after `built`
  // is deleted. Release ordering makes the filled entries visible to threads that load the pointer
  // with acquire.
  if (g_table.compare_exchange_strong(table, built, std::memory_order_acq_rel, std::memory_order_acquire)) {
    return *built;
  }
  delete built;
  return *table;
}

}  // namespace function_names_impl

int32_t LookupBuiltinFunction(void* /*compileContext*/, const char16_t* name, int32_t* number) {
  const int32_t found = function_names_impl::Table().Find(name);
  if (found < 0) return 0;
  if (number != nullptr) *number = found;
  return 1;
}

void FreeFunctionNameTable() {
  // Exchanging before deleting gives each table to one caller; a repeated call gets null, which
  // delete ignores.
  delete function_names_impl::g_table.exchange(nullptr, std::memory_order_acq_rel);
}

const FunctionNameTable* CurrentFunctionNameTable() {
  return function_names_impl::g_table.load(std::memory_order_acquire);
}

}  // namespace hmi
