// This program links the pool's operator new and delete: every allocation of
// the test program itself comes from the program's pool.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hmi/base/memory_pool.h"
#include "platform/testing/test_support.h"

namespace hmi {
namespace {

#if defined(QZ_SANITIZED) && QZ_SANITIZED
constexpr bool kPoolInUse = false;
#else
constexpr bool kPoolInUse = true;
#endif

TEST(PoolOperatorNewTest, ObjectsComeFromThePoolAndGoBackToIt) {
  if (!kPoolInUse) GTEST_SKIP() << "sanitizer builds keep the standard allocator";
  MemoryPool& pool = CMemoryPool::Instance();
  ASSERT_TRUE(pool.GetStatistics().initialised);  // the test framework allocated before main

  struct Case {
    size_t bytes;
    int cls;
  };
  for (const Case& c : {Case{1, 0}, Case{16, 0}, Case{17, 1}, Case{300, 5}, Case{2048, 7}, Case{2049, -1},
                        Case{1 << 20, -1}}) {
    SCOPED_TRACE(c.bytes);
    const MemoryPool::Statistics before = pool.GetStatistics();
    auto block = std::make_unique<char[]>(c.bytes);
    // With every class free the request lands in its own class, or in the heap.
    if (c.cls >= 0) {
      EXPECT_GE(pool.ClassOf(block.get()), c.cls);
    } else {
      EXPECT_EQ(pool.ClassOf(block.get()), -1);
      EXPECT_TRUE(pool.IsLargeBlock(block.get()));
    }
    EXPECT_EQ(pool.GetStatistics().allocations, before.allocations + 1);
    void* address = block.get();
    block.reset();
    EXPECT_EQ(pool.GetStatistics().frees, before.frees + 1);
    EXPECT_FALSE(pool.IsLargeBlock(address));
  }

  // Objects and containers of the program.
  const uint64_t before = pool.GetStatistics().allocations;
  std::vector<std::string> texts;
  for (int i = 0; i < 100; ++i) texts.push_back(std::string(40 + i, 'x'));
  EXPECT_GE(pool.GetStatistics().allocations, before + 100);
  auto number = std::make_unique<int>(7);
  EXPECT_EQ(pool.ClassOf(number.get()), 0);
  int* nothrowBlock = new (std::nothrow) int[4];
  EXPECT_EQ(pool.ClassOf(nothrowBlock), 0);
  delete[] nothrowBlock;
}

// The direct calls and operator new go the same way: both into the pool's class 3 (97..128 bytes) and its
// counts, or, in sanitizer builds, both past the pool to the standard allocator (no class, no count).
TEST(PoolOperatorNewTest, DirectCallsShareThePoolWithNew) {
  MemoryPool& pool = CMemoryPool::Instance();
  const MemoryPool::Statistics before = pool.GetStatistics();
  void* a = CMemoryPool::Alloc(100);
  char* b = new char[100];
  std::memset(a, 0xA5, 100);
  std::memset(b, 0x5A, 100);
  const MemoryPool::Statistics during = pool.GetStatistics();
  const int expectedClass = kPoolInUse ? 3 : -1;
  EXPECT_EQ(pool.ClassOf(a), expectedClass);
  EXPECT_EQ(pool.ClassOf(b), expectedClass);
  EXPECT_EQ(during.allocations - before.allocations, kPoolInUse ? 2u : 0u);
  CMemoryPool::Free(a);
  delete[] b;
  CMemoryPool::Free(nullptr);
  EXPECT_EQ(pool.GetStatistics().frees - during.frees, kPoolInUse ? 2u : 0u);
}

// Fills every class of the program's pool and the whole large-block table, then
// asks for one block more. Making the message allocates too: those requests
// must not find their way back into the fatal path.
QZ_CHILD_ROLE(program_pool_exhausted) {
  setenv("QZ_DIALOG_LOG", args.at(0).c_str(), 1);
  const MemoryPool::Statistics s = CMemoryPool::GetStatistics();
  uint64_t blocks = 0;
  for (const auto& k : s.classes) blocks += k.blockCount;
  for (uint64_t i = 0; i < blocks; ++i) CMemoryPool::Alloc(16);
  for (size_t i = 0; i < MemoryPool::kLargeTableEntries + 1; ++i) CMemoryPool::Alloc(2049);
  return 99;  // not reached
}

TEST(PoolOperatorNewTest, ExhaustedProgramPoolShowsItsMessageAndEnds) {
  if (!kPoolInUse) GTEST_SKIP() << "sanitizer builds keep the standard allocator";
  qztest::TempPanel temp;
  const std::string log = (temp.root() / "messages.log").string();
  qztest::Child child = qztest::spawnRole("program_pool_exhausted", {log});
  const std::optional<int> code = child.wait(std::chrono::seconds(60));
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, kFatalMemoryExitStatus);
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("message\tcaption=Memory error\ttext=Too many large memory blocks"), std::string::npos)
      << text.str();
}

}  // namespace
}  // namespace hmi
