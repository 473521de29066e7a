// A test fixture with a Tally made in the test's own process, as IDispatch; at the end every object
// and BSTR made during the test must be gone.
#pragma once

#include <gtest/gtest.h>

#include "platform/com/testing/tally.h"

namespace comtest {

class TallyTest : public ::testing::Test {
 protected:
  void TearDown() override {
    tally_.reset();
    EXPECT_EQ(liveObjectCount(), objectsBefore_);
    EXPECT_EQ(liveBstrCount(), bstrsBefore_);
  }
  int64_t objectsBefore_ = liveObjectCount();
  int64_t bstrsBefore_ = liveBstrCount();
  ComPtr<IDispatch> tally_ = [] {
    ComPtr<IDispatch> tally;
    createTally(IID_IDispatch, tally.putVoid());
    return tally;
  }();
};

}  // namespace comtest
