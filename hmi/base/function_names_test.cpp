#include "hmi/base/function_names.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "hmi/base/memory_pool.h"
#include "hmi/base/services/script_services.h"
#include "platform/text/utf.h"

namespace hmi {
namespace function_names_test {

struct LookupCase {
  const char16_t* name;
  int32_t expected;  // -1: not a function
};

const LookupCase kLookups[] = {
    // Every name in its number.
    {u"SQRT", 0}, {u"INV", 1}, {u"LOG", 2}, {u"NLOG", 3}, {u"ABS", 4}, {u"SIN", 5}, {u"COS", 6},
    {u"TAN", 7}, {u"ASIN", 8}, {u"ACOS", 9}, {u"ATAN", 10}, {u"RND", 11}, {u"FRAC", 12}, {u"NOT", 13},
    // Letter case does not matter.
    {u"Sqrt", 0}, {u"sqrt", 0}, {u"not", 13}, {u"nLoG", 3}, {u"aTaN", 10},
    // Only whole names: no prefix, no longer name, no blanks, no look-alikes.
    {u"LN", -1}, {u"SQR", -1}, {u"SINH", -1}, {u"SIN ", -1}, {u" SIN", -1}, {u"SQRTX", -1}, {u"LOG10", -1},
    {u"S_IN", -1}, {u"", -1}, {u"\x017Fin", -1},  // a long s is no s
};

class FunctionNamesTest : public ::testing::Test {
 protected:
  void TearDown() override { FreeFunctionNameTable(); }
};

TEST_F(FunctionNamesTest, FindTable) {
  FunctionNameTable table;
  for (const LookupCase& c : kLookups) {
    EXPECT_EQ(table.Find(c.name), c.expected) << platform::toUtf8(c.name);
  }
  EXPECT_EQ(table.Find(nullptr), -1);
}

TEST_F(FunctionNamesTest, TheTableHoldsItsOwnCopiesInThePool) {
  FunctionNameTable table;
  for (int32_t i = 0; i < kBuiltinFunctionCount; ++i) {
    ASSERT_NE(table.Name(i), nullptr);
    EXPECT_NE(table.Name(i), kBuiltinFunctionNames[i]);
    EXPECT_EQ(std::u16string(table.Name(i)), std::u16string(kBuiltinFunctionNames[i]));
#if !(defined(QZ_SANITIZED) && QZ_SANITIZED)
    EXPECT_GE(CMemoryPool::Instance().ClassOf(table.Name(i)), 0);
#endif
  }
  EXPECT_EQ(table.Name(-1), nullptr);
  EXPECT_EQ(table.Name(kBuiltinFunctionCount), nullptr);
}

TEST_F(FunctionNamesTest, LookupStoresTheNumberOnlyOnAHit) {
  for (const LookupCase& c : kLookups) {
    int32_t number = 77;
    const int32_t result = LookupBuiltinFunction(nullptr, c.name, &number);
    if (c.expected >= 0) {
      EXPECT_EQ(result, 1) << platform::toUtf8(c.name);
      EXPECT_EQ(number, c.expected) << platform::toUtf8(c.name);
    } else {
      EXPECT_EQ(result, 0) << platform::toUtf8(c.name);
      EXPECT_EQ(number, 77) << platform::toUtf8(c.name);
    }
  }
  int32_t number = 77;
  EXPECT_EQ(LookupBuiltinFunction(nullptr, nullptr, &number), 0);
  EXPECT_EQ(number, 77);
  EXPECT_EQ(LookupBuiltinFunction(nullptr, u"ABS", nullptr), 1);
}

// One table for the process: built by the first look-up, kept, freed by the clean-up step and built again
// by a later look-up.
TEST_F(FunctionNamesTest, OneProcessWideTable) {
  FreeFunctionNameTable();
  EXPECT_EQ(CurrentFunctionNameTable(), nullptr);
  FreeFunctionNameTable();  // nothing to free: no harm
  int32_t number = -1;
  ASSERT_EQ(LookupBuiltinFunction(nullptr, u"frac", &number), 1);
  EXPECT_EQ(number, kFunctionFrac);
  const FunctionNameTable* first = CurrentFunctionNameTable();
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(LookupBuiltinFunction(nullptr, u"cos", &number), 1);
  EXPECT_EQ(number, kFunctionCos);
  EXPECT_EQ(CurrentFunctionNameTable(), first);
  FreeFunctionNameTable();
  EXPECT_EQ(CurrentFunctionNameTable(), nullptr);
  ASSERT_EQ(LookupBuiltinFunction(nullptr, u"rnd", &number), 1);
  EXPECT_EQ(number, kFunctionRnd);
  EXPECT_NE(CurrentFunctionNameTable(), nullptr);
}

#if !(defined(QZ_SANITIZED) && QZ_SANITIZED)
// The table object and its 14 copies come from the pool and all go back to it.
TEST_F(FunctionNamesTest, BuildingAndFreeingBalanceThePool) {
  FreeFunctionNameTable();
  const MemoryPool::Statistics before = CMemoryPool::GetStatistics();
  int32_t number = -1;
  ASSERT_EQ(LookupBuiltinFunction(nullptr, u"SQRT", &number), 1);
  const MemoryPool::Statistics built = CMemoryPool::GetStatistics();
  EXPECT_EQ(built.allocations - before.allocations, 15u);
  EXPECT_GE(CMemoryPool::Instance().ClassOf(CurrentFunctionNameTable()), 0);
  FreeFunctionNameTable();
  const MemoryPool::Statistics freed = CMemoryPool::GetStatistics();
  EXPECT_EQ(freed.frees - built.frees, 15u);
}
#endif

// Threads that make the first look-up together end up with one table and the right answers.
TEST_F(FunctionNamesTest, FirstLookupsOnSeveralThreads) {
  for (int round = 0; round < 20; ++round) {
    FreeFunctionNameTable();
    std::atomic<bool> go{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        for (const LookupCase& c : kLookups) {
          int32_t number = -1;
          const int32_t result = LookupBuiltinFunction(nullptr, c.name, &number);
          if (result != (c.expected >= 0 ? 1 : 0) || (result == 1 && number != c.expected)) ++wrong;
        }
      });
    }
    go = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_NE(CurrentFunctionNameTable(), nullptr);
  }
}

}  // namespace function_names_test
}  // namespace hmi
