// Kestrune through its plug-in on the recording main window: the sample arrays, their statistics (checked
// against Python's statistics module), the ids and sizes that are refused, the saved file, and arrays made,
// fed and freed from several threads at once (line scripts and host scripts call it at the same time).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/module/module.h"
#include "scripts/logging/small_library_testing.h"
#include "scripts/spc/spc_arrays.h"

namespace {

using namespace small_library_test;

// Drives the loaded library the way scripts do, by function name with number, text or panel name
// arguments, and compares the results. Create and Filled make arrays and note their ids, and
// TearDown deletes what was noted, so a test that deletes an array itself must take its id out of
// created_. Result hands back the function's result, while Call, used from the threads, also gives
// the function's own return value. Expected numbers are worked out by hand or asked of Python.
class KestruneTest : public SmallLibraryTest {
 protected:
  KestruneTest() : SmallLibraryTest("Kestrune.xjs") {}
  void TearDown() override {
    // Deleted before the base class cleans up, while the library can still be called. Arrays left
    // behind would use up places that the test of the full table counts on.
    for (double id : created_) Result("spcDeleteArray", {Number(id)});
    SmallLibraryTest::TearDown();
  }
  // Hands refusals back unnoted, so tests can check for -1 and -2 and TearDown never deletes a
  // negative id.
  double Create(double size) {
    const double id = Result("spcCreateArray", {Number(size)});
    if (id >= 0) created_.push_back(id);
    return id;
  }
  // The values go in one by one in the given order; more values than the size push out the oldest.
  double Filled(double size, const std::vector<double>& values) {
    const double id = Create(size);
    EXPECT_GE(id, 0);
    for (double v : values) EXPECT_EQ(Result("spcAddVal", {Number(id), Number(v)}), 1.0);
    return id;
  }
  double Of(const char* function, double id) { return Result(function, {Number(id)}); }
  std::vector<double> created_;
};

TEST_F(KestruneTest, ArraysKeepTheNewestSamplesAndAnswerTheirStatistics) {
  // Size 3 with four values: the 1 is pushed out, and the checks below expect 2, 3, 4.
  const double id = Filled(3, {1, 2, 3, 4});
  EXPECT_EQ(Result("spcGetVal", {Number(id), Number(1)}), 2);
  EXPECT_EQ(Result("spcGetVal", {Number(id), Number(3)}), 4);
  // One past the last sample, then one before the first: both are outside, as indexes run from 1
  // to 3.
  EXPECT_EQ(Result("spcGetVal", {Number(id), Number(4)}), 0);
  EXPECT_EQ(Result("spcGetVal", {Number(id), Number(0)}), 0);
  struct Case {
    const char* function;
    double expected;
  };
  // The mean of 2, 3, 4 is 3; the squared distances 1, 0, 1 divided by 2 give the variance 1 and
  // so the deviation 1.
  for (const Case& c : std::vector<Case>{{"spcSamples", 3}, {"spcMean", 3}, {"spcVariance", 1}, {"spcStdDev", 1},
                                         {"spcRange", 2}, {"spcMin", 2}, {"spcMax", 4}, {"spcSum", 9},
                                         {"spcMedian", 3}}) {
    EXPECT_DOUBLE_EQ(Of(c.function, id), c.expected) << c.function;
  }
  // A new array, a cleared one and one of a single sample.
  const double fresh = Create(5);
  // The id is valid here, so these zeros come from an empty array and not from a refused id.
  for (const char* f : {"spcSamples", "spcMean", "spcMin", "spcMax", "spcMedian", "spcVariance", "spcSum"}) {
    EXPECT_EQ(Of(f, fresh), 0) << f;
  }
  EXPECT_EQ(Of("spcClearArray", id), 1);
  EXPECT_EQ(Of("spcSamples", id), 0);
  EXPECT_EQ(Result("spcGetVal", {Number(id), Number(1)}), 0);
  const double one = Filled(4, {7});
  EXPECT_EQ(Of("spcMean", one), 7);
  // With one sample n - 1 is 0; the answer must be 0, not a NaN from dividing by it.
  EXPECT_EQ(Of("spcVariance", one), 0);
  // A panel name as the value is not added.
  EXPECT_EQ(Result("spcAddVal", {Number(one), Name(u"Panel1")}), 0);
  // The count still being 1 shows that the refused value left no trace in the array.
  EXPECT_EQ(Of("spcSamples", one), 1);
}

// Python's statistics module on the same samples: mean, variance, stdev and the low median.
std::vector<double> PythonStatistics(const std::vector<double>& samples) {
  std::string list;
  // std::to_string keeps six decimals, enough for the whole numbers used here; Python accepts the
  // comma after the last value.
  for (double v : samples) list += std::to_string(v) + ",";
  // median_low takes the lower of the two middle values, 2 for 1, 2, 3, 4, where the plain median
  // would give 2.5.
  const std::string command = "python3 -c 'import statistics as s; v=[" + list +
                              "]; print(s.mean(v), s.variance(v), s.stdev(v), s.median_low(v))'";
  FILE* pipe = popen(command.c_str(), "r");
  // An empty answer stands for failure here and below; the caller checks the size before it reads
  // a value.
  if (pipe == nullptr) return {};
  char line[256] = {};
  const bool read = std::fgets(line, sizeof(line), pipe) != nullptr;
  // Closed before the result is looked at, so the child process is waited for in either case.
  pclose(pipe);
  if (!read) return {};
  std::istringstream in(line);
  std::vector<double> values;
  for (double v; in >> v;) values.push_back(v);
  return values;
}

TEST_F(KestruneTest, MediansPercentagesAndGroupMeans) {
  const double five = Filled(10, {5, 3, 1, 4, 2});
  const double four = Filled(10, {4, 1, 3, 2});
  // Python gets the samples sorted and the arrays got them mixed, so a median that relied on the
  // order of arrival would fail.
  for (const auto& [id, samples] : {std::pair{five, std::vector<double>{1, 2, 3, 4, 5}},
                                    std::pair{four, std::vector<double>{1, 2, 3, 4}}}) {
    const std::vector<double> python = PythonStatistics(samples);
    // Has to stop the test, since python[0] to python[3] are read next.
    ASSERT_EQ(python.size(), 4u) << "python3 did not answer";
    EXPECT_DOUBLE_EQ(Of("spcMean", id), python[0]);
    EXPECT_DOUBLE_EQ(Of("spcVariance", id), python[1]);
    EXPECT_DOUBLE_EQ(Of("spcStdDev", id), python[2]);
    EXPECT_DOUBLE_EQ(Of("spcMedian", id), python[3]);
    EXPECT_DOUBLE_EQ(Result("spcMedian", {Number(id), Number(50)}), python[3]);
  }
  struct Percentage {
    double percent;
    double expected;
  };
  // Outside 0 to 100 the nearest end counts: 150 gives the largest sample, -20 the smallest. For
  // five samples 75 percent is place 3.75, and the fourth sample is expected.
  for (const Percentage& p : std::vector<Percentage>{{0, 1}, {100, 5}, {150, 5}, {10, 1}, {-20, 1}, {75, 4}}) {
    EXPECT_EQ(Result("spcMedian", {Number(five), Number(p.percent)}), p.expected) << p.percent;
  }
  // Groups (1,2), (3,4), (5) of the samples in the order they came: 5,3 / 1,4 / 2.
  const double ordered = Filled(10, {1, 2, 3, 4, 5});
  // The groups' ranges are 1, 1 and 0, the last group holding only the 5, which makes 2/3.
  EXPECT_DOUBLE_EQ(Result("spcRangeMean", {Number(ordered), Number(2)}), 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(Result("spcVarianceMean", {Number(ordered), Number(2)}), (0.5 + 0.5 + 0) / 3);
  EXPECT_DOUBLE_EQ(Result("spcStdDevMean", {Number(ordered), Number(2)}), 2 * std::sqrt(0.5) / 3);
  // Sizes 1, 5 and 9 all give 5 - 1 = 4, the range of the whole array; groups of one sample each
  // would give 0.
  for (double all : {1.0, 5.0, 9.0}) {
    EXPECT_EQ(Result("spcRangeMean", {Number(ordered), Number(all)}), 4) << all;
  }
}

TEST_F(KestruneTest, BadSizesIdsAndIndexesGiveTheErrorResult) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Sizes run from 2 to 16384 after the fraction is cut: 1.9 becomes 1 and is refused, while 2.9
  // below becomes 2 and passes.
  for (double size : {1.0, 16385.0, 0.0, -5.0, nan, 1e300, 1.9}) {
    EXPECT_EQ(Result("spcCreateArray", {Number(size)}), -1) << size;
  }
  // This array, the next one and the filled one are the three that the loop below counts as taken.
  EXPECT_GE(Create(16384), 0);
  EXPECT_GE(Create(2.9), 0);
  const double id = Filled(4, {1, 2});
  // Each would hit a real id or none depending on the conversion: 4294967296 wraps to 0 in 32
  // bits, id + 0.5 truncates to the live id, and id + 1 has not been given out yet.
  for (double bad : {-1.0, nan, 1e20, 4294967296.0, id + 0.5, id + 1}) {
    EXPECT_EQ(Of("spcSamples", bad), 0) << bad;
    EXPECT_EQ(Result("spcAddVal", {Number(bad), Number(1)}), 0) << bad;
    EXPECT_EQ(Of("spcDeleteArray", bad), 0) << bad;
  }
  // -4294967295 would wrap to 1, a valid index and group size, so a 0 shows that it was refused.
  for (double index : {nan, -1.0, 1e20, -4294967295.0}) {
    EXPECT_EQ(Result("spcGetVal", {Number(id), Number(index)}), 0) << index;
    EXPECT_EQ(Result("spcRangeMean", {Number(id), Number(index)}), 0) << index;
  }
  EXPECT_EQ(Result("spcMedian", {Number(id), Number(nan)}), 0);
  // The table holds 256 arrays: three are taken above.
  for (int i = 3; i < 256; ++i) ASSERT_GE(Create(2), 0) << i;
  // A full table answers -2, apart from the -1 of a bad size.
  EXPECT_EQ(Result("spcCreateArray", {Number(2)}), -2);
  // A deleted array's slot is taken again; its old id names nothing meanwhile.
  const double last = created_.back();
  // Taken out because the test deletes this array itself; Create notes the id again below when it
  // comes back.
  created_.pop_back();
  EXPECT_EQ(Of("spcDeleteArray", last), 1);
  EXPECT_EQ(Of("spcSamples", last), 0);
  // The other 255 places are taken, so the new array can only get the freed place and its id.
  EXPECT_EQ(Create(2), last);
}

TEST_F(KestruneTest, SavedArraysListTheirSamplesUnderTheTitle) {
  const double id = Filled(5, {1.5, 2});
  // Given without a closing backslash, so the library has to add it before the plain file name.
  fake_.projectFolder = u"\\Project";
  std::filesystem::create_directories(Host("Project"));
  EXPECT_EQ(Result("spcSaveToFile", {Number(id), Text(u"samples.txt"), Text(u"T")}), 1);
  EXPECT_EQ(Content("Project/samples.txt"), "T\r\n1:1.5\r\n2:2\r\n");
  const double third = Filled(3, {1.0 / 3, 1e-7, 123456789});
  // The backslash makes this a full path, so the project folder plays no part; the missing folder
  // makes the save fail.
  EXPECT_EQ(Result("spcSaveToFile", {Number(third), Text(u"\\Other\\s.txt"), Text(u"Ölstand")}), 0)
      << "no folder Other";
  std::filesystem::create_directories(Host("Other"));
  EXPECT_EQ(Result("spcSaveToFile", {Number(third), Text(u"\\Other\\s.txt"), Text(u"Ölstand")}), 1);
  // Numbers have six significant digits, so 123456789 becomes 1.23457e+08. The Ö is the single
  // byte D6 of the code page, where UTF-8 would take two.
  EXPECT_EQ(Content("Other/s.txt"), "\xD6lstand\r\n1:0.333333\r\n2:1e-07\r\n3:1.23457e+08\r\n");
  EXPECT_EQ(Result("spcSaveToFile", {Number(-1), Text(u"x.txt"), Text(u"T")}), 0);
}

TEST_F(KestruneTest, ThreadsAtOnceEachKeepAnArrayOfTheirOwn) {
  constexpr int kThreads = 4, kRounds = 150;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  // Counted from 1, so each thread expects a sum of its own, 3, 6, 9 or 12, and a sample that
  // strayed in from another thread would show.
  for (int t = 1; t <= kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs. The
    // threads use Call and not Create, as created_ has no lock.
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        double id = 0;
        // The largest arrays, so that making one takes a while.
        if (Call("spcCreateArray", {Number(16384)}, &id) != 1 || id < 0) {
          ++wrong;
          continue;
        }
        double answer = 0;
        // The single answers are not checked; a lost sample shows in the count and the sum.
        for (int i = 0; i < 3; ++i) Call("spcAddVal", {Number(id), Number(t)}, &answer);
        double count = 0, sum = 0, deleted = 0;
        Call("spcSamples", {Number(id)}, &count);
        Call("spcSum", {Number(id)}, &sum);
        Call("spcDeleteArray", {Number(id)}, &deleted);
        if (count != 3 || sum != 3.0 * t || deleted != 1) ++wrong;
      }
    });
  }
  // All threads must have ended before the counter is read and the locals they refer to go away.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(KestruneTest, DescriptiveExports) {
  int32_t count = 0;
  auto index = module_.findOrdinal<XJFunctionIndexFn>(kOrdinalFunctionIndex);
  ASSERT_NE(index, nullptr);
  const char16_t* const* table = index(&count);
  // Stops the test on a wrong count, as entry 17 is read below.
  ASSERT_EQ(count, 18);
  EXPECT_EQ(std::u16string(table[0]), u"SPCCreateArray,x,101");
  EXPECT_EQ(std::u16string(table[17]), u"SPCSaveToFile,xss,118");
  ExpectEveryEntryExported(18);
  auto args = reinterpret_cast<XJFunctionArgsFn>(module_.symbol(kFunctionArgsName));
  char16_t buffer[kUsageTextChars] = {};
  // The name is found in any case and the usage comes back in the table's spelling; the shortened
  // name on the next line comes back unchanged.
  EXPECT_EQ(std::u16string(args(u"spcmedian", buffer)), u"SPCMedian numSPCArrayId ',numPercentage");
  EXPECT_EQ(std::u16string(args(u"SPCMed", buffer)), u"SPCMed");
  auto match = reinterpret_cast<XJFunctionMatchClassFn>(module_.symbol(kFunctionMatchClassName));
  EXPECT_EQ(match(u"spc", u"anything"), 1);
  EXPECT_EQ(match(u"LogFile", u"SPCMin"), 0);
  auto help = reinterpret_cast<XJFunctionHelpFn>(module_.symbol(kFunctionHelpName));
  char16_t file[kHelpFileChars] = {};
  int32_t id = 0;
  help(0, 1, u"SPCStdDevMean", file, &id);
  EXPECT_EQ(std::u16string(file), u"OHScripts.chm");
  EXPECT_EQ(id, 449);
  // The same name with 2 as the second argument has no help id, which shows as -1.
  help(0, 2, u"SPCStdDevMean", file, &id);
  EXPECT_EQ(id, -1);
}

}  // namespace
