// The publisher registration: the semaphore's name, and its count as another process of the panel sees
// it across loads with and without publishing and the shut-down.
#include "control/controller/publisher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace control {
namespace {

using namespace std::chrono_literals;

constexpr int kNoSemaphore = 200;

// Another process of the panel: opens the semaphore by name and answers its count (taking every count
// and giving all back), or kNoSemaphore when there is none.
QZ_CHILD_ROLE(publisher_count) {
  platform::Semaphore s = platform::Semaphore::open(args.at(0));
  if (!s.valid()) return kNoSemaphore;
  int count = 0;
  while (count < 150 && s.wait(0).acquired()) ++count;
  if (count != 0 && !s.release(count)) return kNoSemaphore + 1;
  return count;
}

// Another process takes one count: 0 when it got one, 1 when the count was 0.
QZ_CHILD_ROLE(publisher_take) {
  platform::Semaphore s = platform::Semaphore::open(args.at(0));
  if (!s.valid()) return kNoSemaphore;
  return s.wait(0).acquired() ? 0 : 1;
}

int RunRole(const char* role, const std::u16string& name) {
  qztest::Child child = qztest::spawnRole(role, {platform::toUtf8(name)});
  std::optional<int> code = child.wait(30s);
  EXPECT_TRUE(code.has_value()) << role << " did not end";
  return code.value_or(-1);
}

int CountSeenByAnotherProcess(const std::u16string& name) { return RunRole("publisher_count", name); }

TEST(PublisherTest, SemaphoreNameByOperatingSystemVersion) {
  EXPECT_EQ(GetPublisherSemaphoreName(4), u"ZXF_VexilPublishers");
  EXPECT_EQ(GetPublisherSemaphoreName(5), u"Global\\ZXF_VexilPublishers");
  EXPECT_EQ(GetPublisherSemaphoreName(10), u"Global\\ZXF_VexilPublishers");
  EXPECT_EQ(GetPublisherSemaphoreName(), u"Global\\ZXF_VexilPublishers") << "this panel counts as version 5";
}

TEST(PublisherTest, CountRisesOnceFallsOnceAndIsGivenBackAtShutDown) {
  qztest::TempPanel panel;
  PublisherRegistration registration;
  const std::u16string name = registration.Name();
  EXPECT_EQ(CountSeenByAnotherProcess(name), kNoSemaphore) << "nothing registered before the first load";

  registration.Update(false);
  EXPECT_FALSE(registration.Published());
  EXPECT_EQ(CountSeenByAnotherProcess(name), kNoSemaphore) << "a project without publishing opens nothing";

  // Loads of projects that publish: the count rises once.
  registration.Update(true);
  EXPECT_TRUE(registration.Published());
  EXPECT_EQ(CountSeenByAnotherProcess(name), 1);
  registration.Update(true);
  registration.Update(true);
  EXPECT_EQ(CountSeenByAnotherProcess(name), 1) << "later publishing loads do not raise it again";
  // The name without the prefix is the same semaphore.
  EXPECT_EQ(CountSeenByAnotherProcess(kPublisherSemaphoreBaseName), 1);

  // A project without publishing: the count falls once.
  registration.Update(false);
  EXPECT_FALSE(registration.Published());
  EXPECT_EQ(CountSeenByAnotherProcess(name), 0);
  registration.Update(false);
  EXPECT_EQ(CountSeenByAnotherProcess(name), 0);

  // Publishing again, then the shut-down gives the count back (once).
  registration.Update(true);
  EXPECT_EQ(CountSeenByAnotherProcess(name), 1);
  registration.Withdraw();
  EXPECT_FALSE(registration.Published());
  EXPECT_EQ(CountSeenByAnotherProcess(name), 0);
  registration.Withdraw();
  EXPECT_EQ(CountSeenByAnotherProcess(name), 0);
}

TEST(PublisherTest, CountsOfOtherPublishersAreKeptAndAZeroCountStaysZero) {
  qztest::TempPanel panel;
  const std::u16string name = GetPublisherSemaphoreName();
  // Another publisher of the panel already holds two counts.
  uint32_t error = 0;
  platform::Semaphore other = platform::Semaphore::create(name, 2, kPublisherSemaphoreMaximum, &error);
  ASSERT_TRUE(other.valid()) << error;

  PublisherRegistration registration(name);
  registration.Update(true);
  EXPECT_EQ(CountSeenByAnotherProcess(name), 3);
  registration.Update(false);
  EXPECT_EQ(CountSeenByAnotherProcess(name), 2) << "only this controller's count is given back";

  // The count is taken away by others while this controller holds one: a down at 0 stays 0.
  registration.Update(true);
  EXPECT_EQ(CountSeenByAnotherProcess(name), 3);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(RunRole("publisher_take", name), 0);
  EXPECT_EQ(RunRole("publisher_take", name), 1) << "the count is 0";
  registration.Withdraw();
  EXPECT_FALSE(registration.Published());
  EXPECT_EQ(CountSeenByAnotherProcess(name), 0);
  registration.Update(true);
  EXPECT_EQ(CountSeenByAnotherProcess(name), 1);
}

TEST(PublisherTest, ASemaphoreThatCannotBeRaisedLeavesTheControllerUnpublished) {
  qztest::TempPanel panel;
  // The count already at its maximum: the raise fails and is not taken as done, so that a later
  // give-back does not take another publisher's count.
  {
    const std::u16string name = u"Global\\FullPublishers";
    platform::Semaphore full = platform::Semaphore::create(name, kPublisherSemaphoreMaximum, kPublisherSemaphoreMaximum);
    ASSERT_TRUE(full.valid());
    PublisherRegistration registration(name);
    registration.Update(true);
    EXPECT_FALSE(registration.Published());
    registration.Update(false);
    int32_t previous = -1;
    uint32_t error = 0;
    EXPECT_FALSE(full.release(1, &previous, &error)) << "still at the maximum";
    EXPECT_EQ(error, platform::kErrorTooManyPosts);
  }
  // The name belongs to an object of another kind: nothing can be opened.
  {
    const std::u16string name = u"Global\\TakenPublishers";
    platform::Event event = platform::Event::create(name, true, false);
    ASSERT_TRUE(event.valid());
    PublisherRegistration registration(name);
    registration.Update(true);
    EXPECT_FALSE(registration.Published());
    EXPECT_EQ(SignalPublisher(name, false), 0);
  }
}

}  // namespace
}  // namespace control
