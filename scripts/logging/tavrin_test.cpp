// Tavrin through its plug-in on the recording main window (which names "\" as the root folder and
// "\Project" as the project folder): log file names and slots, the items and their separators, the date's
// language, the CSV documents and the tags their fields go to, the bounds on files, slots and documents, and
// log files and documents used from several threads at once (line scripts and host scripts call it at the
// same time).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hmi/base/hmi_messages.h"
#include "hmi/tags/tag_requests.h"
#include "platform/registry/registry.h"
#include "platform/text/utf.h"
#include "scripts/logging/csv_document.h"
#include "scripts/logging/small_library_testing.h"

namespace {

using namespace small_library_test;
namespace fs = std::filesystem;

// A tag write as the window saw it.
struct Write {
  int32_t id;
  int32_t type;
  // Holds every kind of value as UTF-8 text, so one comparison covers all tag types. An analog
  // value goes through std::to_string, hence six decimals: 12.5 is kept as "12.500000".
  std::string value;
  bool operator==(const Write&) const = default;
};

// Sets the window up so that log and CSV calls resolve their folders inside the scratch panel and
// tag writes end up in writes_. Log handles obtained through Open are closed at the end even when
// an assertion leaves a test early. CSV documents are not tracked, so a test closes those itself.
class TavrinTest : public SmallLibraryTest {
 protected:
  TavrinTest() : SmallLibraryTest("Tavrin.xjs") {}
  void SetUp() override {
    SmallLibraryTest::SetUp();
    fake_.projectFolder = u"\\Project";
    fs::create_directories(Host("Project"));
    // Tag 1 is digital, 2 analog and 3 text. Any other id, such as the 99 used below, is unknown
    // to the window.
    fake_.tags = {{1, {hmi::kRequestDigital, u""}}, {2, {hmi::kRequestAnalog, u""}}, {3, {hmi::kRequestText, u""}}};
    fake_.respond = [this](Record& r) -> std::optional<intptr_t> {
      // lParam points to the caller's pointer. It receives the address of a literal, which stays
      // valid after the handler returns.
      if (r.message == hmi::WMR_ROOTFOLDERPATH) {
        *reinterpret_cast<const char16_t**>(r.lParam) = u"\\";
        return 1;
      }
      if (r.message == hmi::WMR_WRITETAGS) {
        const auto* w = reinterpret_cast<const hmi::TagWriteRequest*>(r.lParam);
        // The request's type decides which member of value is read. The text is copied here
        // because the handler keeps no hold on the request.
        std::string value = w->type == hmi::kWriteTypeText     ? platform::toUtf8(std::u16string_view(w->value.text))
                            : w->type == hmi::kWriteTypeDigital ? std::to_string(w->value.digital)
                                                                : std::to_string(w->value.analog);
        writes_.push_back({w->id, w->type, value});
      }
      return std::nullopt;
    };
  }
  // The log files are closed before the base fixture is taken down, as Result still calls into the
  // loaded library.
  void TearDown() override {
    for (double h : open_) Result("LogCloseFile", {Number(h)});
    SmallLibraryTest::TearDown();
  }
  double Open(const char* function, std::vector<ScriptArg> args) {
    const double handle = Result(function, std::move(args));
    // 0 is a valid log handle and -1 means failure, so the test is >= 0 and failed opens are not
    // remembered.
    if (handle >= 0) open_.push_back(handle);
    return handle;
  }
  void Close(double handle) {
    EXPECT_EQ(Result("LogCloseFile", {Number(handle)}), 1);
    // Forgetting the handle keeps TearDown from closing it a second time. The library gives a
    // freed number out again, so a stale entry could also stand for a later file.
    std::erase(open_, handle);
  }
  std::vector<double> open_;
  std::vector<Write> writes_;
};

TEST_F(TavrinTest, LogFileNamesTakeTheirExtensionNumberAndFolder) {
  // The files must exist beforehand, because LogOpenFile creates nothing.
  for (const char* name : {"data.005", "data.-05", "data.999", "Logs.old/run.007"}) Make(name, "");
  struct Case {
    const char16_t* name;
    double extension;
    const char* file;
  };
  // The number replaces the extension, three characters wide: 5 gives "005", -5.7 is cut to -5 and
  // gives "-05", and 1500 is held at 999. The dot in "Logs.old" belongs to the folder and is not
  // taken for an extension. A folder that does not exist falls back to the root folder's file.
  for (const Case& c : std::vector<Case>{{u"data.txt", 5, "data.005"},
                                         {u"data.txt", -5.7, "data.-05"},
                                         {u"data.txt", 1500, "data.999"},
                                         {u"\\Logs.old\\run", 7, "Logs.old/run.007"},
                                         {u"\\Nowhere\\data.txt", 5, "data.005"}}) {
    const double h = Open("LogOpenFile", {Text(c.name), Number(c.extension)});
    ASSERT_GE(h, 0) << c.file;
    EXPECT_EQ(Result("LogPrintString", {Number(h), Text(u"x")}), 1);
    Close(h);
    EXPECT_EQ(Content(c.file), "x") << c.file;
    // Opening appends, and data.005 serves two of the cases. Without emptying it the later one
    // would read "xx".
    fs::resize_file(Host(c.file), 0);
  }
  // With 999 the name becomes data.999, which exists. Without a number it stays data.txt, which
  // was never made.
  EXPECT_EQ(Result("LogFileExists", {Text(u"data.txt"), Number(999)}), 1);
  EXPECT_EQ(Result("LogFileExists", {Text(u"data.txt")}), -1);
  EXPECT_EQ(Result("LogOpenFile", {Text(u"data.txt"), Number(std::numeric_limits<double>::quiet_NaN())}), -1);
  // A file that exists nowhere: LogOpenFile makes nothing, LogNewFile makes it in the root folder.
  EXPECT_EQ(Result("LogOpenFile", {Text(u"\\Project\\new.log")}), -1);
  EXPECT_FALSE(fs::exists(Host("new.log")) || fs::exists(Host("Project/new.log")));
  const double h = Open("LogNewFile", {Text(u"new.log")});
  ASSERT_GE(h, 0);
  EXPECT_TRUE(fs::exists(Host("new.log")));
  EXPECT_EQ(Result("LogFileExists", {Text(u"NEW.LOG")}), 1);
  // Names do not lead out of the panel root, and drive names are refused.
  EXPECT_EQ(Result("LogNewFile", {Text(u"C:\\x.log")}), -1);
  // The two ".." steps stop at the panel root, so the file becomes up.log there. The check on the
  // parent folder shows that nothing was created above it.
  const double climbing = Open("LogNewFile", {Text(u"\\..\\..\\up.log")});
  ASSERT_GE(climbing, 0);
  EXPECT_TRUE(fs::exists(Host("up.log")));
  EXPECT_FALSE(fs::exists(panel_.root().parent_path() / "up.log"));
}

TEST_F(TavrinTest, ItemsCommasAndLines) {
  Make("log.txt", "old\r\n");
  const double h = Open("LogOpenFile", {Text(u"log.txt")});
  ASSERT_GE(h, 0);
  EXPECT_EQ(Result("LogSetUseComma", {Number(h), Number(1)}), 0);
  // The separator goes between items of one line and not before the first: 1 and 2 give "1,2",
  // while the 3 after the new line stands alone.
  for (double v : {1.0, 2.0}) EXPECT_EQ(Result("LogPrintValue", {Number(h), Number(v)}), 1);
  EXPECT_EQ(Result("LogNewLine", {Number(h)}), 1);
  EXPECT_EQ(Result("LogPrintValue", {Number(h), Number(3)}), 1);
  EXPECT_EQ(Result("LogSetUseComma", {Number(h)}), 0);
  EXPECT_EQ(Result("LogNewLine", {Number(h)}), 1);
  struct Case {
    std::vector<ScriptArg> args;
    const char* text;
  };
  // The third argument is the number of decimals, held between 0 and 30: 40 prints 30 decimals,
  // and -3 counts as 0, where the tie 2.5 goes to the even "2". Without it the shortest fitting
  // form is used, which must keep all 13 digits of 123456789012.5 but turns 1e20 into an exponent.
  for (const Case& c : std::vector<Case>{{{Number(h), Number(3.14159), Number(2)}, "3.14"},
                                         {{Number(h), Number(3.14159), Number(40)}, "3.141589999999999882618340052431"},
                                         {{Number(h), Number(2.5), Number(-3)}, "2"},
                                         {{Number(h), Number(0.1)}, "0.1"},
                                         {{Number(h), Number(1e20)}, "1e+20"},
                                         {{Number(h), Number(123456789012.5)}, "123456789012.5"}}) {
    EXPECT_EQ(Result("LogPrintValue", c.args), 1) << c.text;
    EXPECT_EQ(Result("LogNewLine", {Number(h)}), 1);
  }
  EXPECT_EQ(Result("LogPrintString", {Number(h), Text(u"Öl 5 €")}), 1);
  // Refused: an empty text, a wrong type, a closed or bad handle, a precision that is no number.
  EXPECT_EQ(Result("LogPrintString", {Number(h), Text(u"")}), -1);
  EXPECT_EQ(Result("LogPrintString", {Number(h), Name(u"Panel")}), -1);
  EXPECT_EQ(Result("LogPrintString", {Number(h)}), -1);
  EXPECT_EQ(Result("LogPrintValue", {Number(h), Number(1), Number(std::numeric_limits<double>::quiet_NaN())}), -1);
  // -1 and 16 lie outside the slots 0 to 15, 5 is a slot with no open file, and NaN equals no slot
  // at all.
  for (double bad : {-1.0, 16.0, 5.0, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(Result("LogPrintString", {Number(bad), Text(u"x")}), -1) << bad;
    EXPECT_EQ(Result("LogCloseFile", {Number(bad)}), -1) << bad;
  }
  Close(h);
  EXPECT_EQ(Result("LogNewLine", {Number(h)}), -1);
  // The leading "old" shows that opening keeps the former content. The refused calls left no
  // trace, and the umlaut and the euro sign take one byte each, as in Windows-1252.
  EXPECT_EQ(Content("log.txt"),
            "old\r\n1,2\r\n3\r\n3.14\r\n3.141589999999999882618340052431\r\n2\r\n0.1\r\n1e+20\r\n123456789012.5\r\n"
            "\xD6l 5 \x80");
}

TEST_F(TavrinTest, TimesDatesAndElapsedSeconds) {
  platform::RegKey key;
  // The key has to exist before the language can be stored in it.
  ASSERT_EQ(key.create(platform::RegKey(platform::RegRoot::LocalMachine),
                       u"SOFTWARE\\Halden\\Joinery\\Installed Products"),
            0u);
  const double h = Open("LogNewFile", {Text(u"times.txt")});
  ASSERT_GE(h, 0);
  // The forms are day/month/year, month/day/year and year/month/day. The first number may begin
  // with a blank in the two forms that put the year last.
  const std::vector<std::pair<const char16_t*, std::regex>> languages = {
      {u"German", std::regex("[ 0-3][0-9]/[01][0-9]/20[0-9][0-9]")},
      {u"Polish", std::regex("[ 01][0-9]/[0-3][0-9]/20[0-9][0-9]")},
      {u"English", std::regex("20[0-9][0-9]/[01][0-9]/[0-3][0-9]")}};
  for (const auto& [language, form] : languages) {
    // The language changes while the log file is open, so each LogDate call has to go by the value
    // set just before it.
    ASSERT_EQ(key.setString(u"Language Pack", language), 0u);
    EXPECT_EQ(Result("LogDate", {Number(h)}), 1);
    EXPECT_EQ(Result("LogNewLine", {Number(h)}), 1);
  }
  EXPECT_EQ(Result("LogTime", {Number(h)}), 1);
  EXPECT_EQ(Result("LogNewLine", {Number(h)}), 1);
  EXPECT_EQ(Result("LogElapsed", {Number(h), Number(0)}), 1);
  EXPECT_EQ(Result("LogNewLine", {Number(h)}), 1);
  // Removed once the dates are written, so that the last language does not stay set.
  key.deleteValue(u"Language Pack");
  Close(h);
  std::vector<std::string> lines;
  const std::string text = Content("times.txt");
  // The walk counts on the text ending in "\r\n", which holds because a LogNewLine follows each
  // item above.
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find("\r\n", at);
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_EQ(lines.size(), 5u) << text;
  for (size_t i = 0; i < languages.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], languages[i].second)) << lines[i];
  }
  // The same date in the three forms.
  EXPECT_EQ(lines[0].substr(6), lines[2].substr(0, 4));
  EXPECT_TRUE(std::regex_match(lines[3], std::regex("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]"))) << lines[3];
  EXPECT_EQ(lines[4], "0");
}

TEST_F(TavrinTest, SixteenLogFilesAtOnce) {
  std::vector<double> handles;
  for (int i = 0; i < 16; ++i) {
    // The loop number is also the extension, giving many.000 to many.015, sixteen separate files.
    // Handles come out in order from 0.
    handles.push_back(Open("LogNewFile", {Text(u"many.txt"), Number(i)}));
    EXPECT_EQ(handles.back(), i);
  }
  // With all slots taken the call fails, and it must do so before creating many.016.
  EXPECT_EQ(Result("LogNewFile", {Text(u"many.txt"), Number(16)}), -1);
  EXPECT_FALSE(fs::exists(Host("many.016")));
  Close(handles[3]);
  // The freed slot 3 is given to the next file. TearDown closes it together with the other
  // fifteen.
  EXPECT_EQ(Open("LogNewFile", {Text(u"many.txt"), Number(16)}), 3);
}

TEST_F(TavrinTest, ThreadsAtOnceEachKeepTheirOwnFilesAndDocuments) {
  // Four threads with one log file and one document each stay well below the limit of sixteen, so
  // no call may fail for want of a slot.
  constexpr int kThreads = 4, kRounds = 100;
  for (int t = 1; t <= kThreads; ++t) {
    std::string lines;
    // Thread t's file has t lines, so a thread that is answered from another's document sees a
    // wrong line count.
    for (int i = 0; i < t; ++i) lines += "a;b\r\n";
    Make("t" + std::to_string(t) + ".csv", lines);
  }
  // The threads only count what went wrong, and the main thread judges the total after joining
  // them.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 1; t <= kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run. The rest is
    // captured by reference and outlives them thanks to the join below.
    threads.emplace_back([&, t] {
      // Full names: the functions ask the window nothing.
      const std::u16string csv = u"\\t" + platform::fromUtf8(std::to_string(t)) + u".csv";
      const std::u16string log = u"\\log" + platform::fromUtf8(std::to_string(t)) + u".txt";
      double handle = -1, answer = 0;
      if (Call("LogNewFile", {Text(log.c_str())}, &handle) != 1 || handle < 0) {
        ++wrong;
        return;
      }
      for (int round = 0; round < kRounds; ++round) {
        // Fresh zeros each round keep a failed call from passing on the previous round's answer.
        double document = 0, lines = 0, closed = 0;
        Call("CSVOpenFile", {Text(csv.c_str()), Text(u";")}, &document);
        Call("CSVGetNumLines", {Number(document)}, &lines);
        Call("CSVCloseFile", {Number(document)}, &closed);
        if (document < 1 || lines != t || closed != 1) ++wrong;
        // Zero decimals print the round as a plain integer, which is what the expected text is
        // built from.
        Call("LogPrintValue", {Number(handle), Number(round), Number(0)}, &answer);
        Call("LogNewLine", {Number(handle)}, &answer);
      }
      Call("LogCloseFile", {Number(handle)}, &answer);
      // Only the answer to LogCloseFile is looked at here. Lost or misplaced prints show up in the
      // file contents compared at the end.
      if (answer != 1) ++wrong;
    });
  }
  // Must come before wrong and the log files are read, since until then the threads may still be
  // writing.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  std::string expected;
  // Each log must hold "0" to "99", one per line and in order, so a lost, doubled or foreign item
  // breaks the comparison.
  for (int round = 0; round < kRounds; ++round) expected += std::to_string(round) + "\r\n";
  for (int t = 1; t <= kThreads; ++t) EXPECT_EQ(Content("log" + std::to_string(t) + ".txt"), expected) << t;
}

TEST_F(TavrinTest, CsvDocumentsAndTheirFieldsInTags) {
  // The line end after "c" opens no third line, so the count below is 2.
  Make("Project/two.csv", "a,b\r\nc\r\n");
  const double doc = Result("CSVOpenFile", {Text(u"two.csv")});
  ASSERT_EQ(doc, 1);
  EXPECT_EQ(Result("CSVGetNumLines", {Number(doc)}), 2);
  EXPECT_EQ(Result("CSVGetNumFields", {Number(doc)}), 2);
  EXPECT_EQ(Result("CSVGetValue", {Number(doc), Number(2), Number(2), Tag(3)}), 0);
  EXPECT_EQ(Result("CSVGetValue", {Number(doc), Number(3), Number(1), Tag(3)}), 0);
  EXPECT_TRUE(writes_.empty());
  EXPECT_EQ(Result("CSVGetValue", {Number(doc), Number(1), Number(2), Tag(3)}), 1);
  EXPECT_EQ(writes_, (std::vector<Write>{{3, hmi::kWriteTypeText, "b"}}));
  // Tabs and semicolons; the root folder's file when the project folder has none; spaces and numbers.
  Make("tabs.csv", " 12.5 \t\xD6l \r\nx\ty\tz");
  // A bare "\n" ends a line too, and the last line counts without any line end.
  Make("semi.csv", "1;2;3\n4;5");
  // The separator is passed as two characters, a backslash and a t, which the library takes as a
  // tab.
  const double tabs = Result("CSVOpenFile", {Text(u"tabs.csv"), Text(u"\\t")});
  const double semi = Result("CSVOpenFile", {Text(u"\\semi.csv"), Text(u";")});
  ASSERT_EQ(tabs, 2);
  ASSERT_EQ(semi, 3);
  // The widest line decides: the first has two fields, the second three.
  EXPECT_EQ(Result("CSVGetNumFields", {Number(tabs)}), 3);
  EXPECT_EQ(Result("CSVGetNumLines", {Number(semi)}), 2);
  writes_.clear();
  // The same field " 12.5 " is converted to suit the tag: 12 for the digital one, 12.5 for the
  // analog one. A text tag gets it with its blanks when the last argument is 1, and otherwise
  // trimmed, as with the umlaut field.
  EXPECT_EQ(Result("CSVGetValue", {Number(tabs), Number(1), Number(1), Tag(1)}), 1);
  EXPECT_EQ(Result("CSVGetValue", {Number(tabs), Number(1), Number(1), Tag(2)}), 1);
  EXPECT_EQ(Result("CSVGetValue", {Number(tabs), Number(1), Number(1), Tag(3), Number(1)}), 1);
  EXPECT_EQ(Result("CSVGetValue", {Number(tabs), Number(1), Number(2), Tag(3)}), 1);
  // The field "z" holds no number, so the analog tag receives 0.
  EXPECT_EQ(Result("CSVGetValue", {Number(tabs), Number(2), Number(3), Tag(2)}), 1);
  EXPECT_EQ(Result("CSVGetValue", {Number(semi), Number(2), Number(2), Tag(99)}), 1) << "an unknown tag";
  // Six calls answered 1 but only five writes are expected, as the unknown tag 99 gets none.
  EXPECT_EQ(writes_, (std::vector<Write>{{1, hmi::kWriteTypeDigital, "12"},
                                         {2, hmi::kWriteTypeAnalog, "12.500000"},
                                         {3, hmi::kWriteTypeText, " 12.5 "},
                                         {3, hmi::kWriteTypeText, "Öl"},
                                         {2, hmi::kWriteTypeAnalog, "0.000000"}}));
  // Bad handles and numbers; a closed document's handle is given again.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Document handles start at 1, so 0 is invalid here, and 4 is the first one not yet given out.
  // NaN and 1e20 fit no integer handle and have to be refused all the same.
  for (double bad : {0.0, -1.0, 4.0, nan, 1e20}) {
    EXPECT_EQ(Result("CSVGetNumLines", {Number(bad)}), 0) << bad;
    EXPECT_EQ(Result("CSVCloseFile", {Number(bad)}), 0) << bad;
  }
  for (double bad : {nan, -1.0, 0.0, 1e20}) {
    EXPECT_EQ(Result("CSVGetValue", {Number(doc), Number(bad), Number(1), Tag(3)}), 0) << bad;
    EXPECT_EQ(Result("CSVGetValue", {Number(doc), Number(1), Number(bad), Tag(3)}), 0) << bad;
  }
  EXPECT_EQ(Result("CSVOpenFile", {Text(u"missing.csv")}), 0);
  EXPECT_EQ(Result("CSVOpenFile", {Text(u"")}), 0);
  EXPECT_EQ(Result("CSVCloseFile", {Number(tabs)}), 1);
  EXPECT_EQ(Result("CSVGetNumLines", {Number(tabs)}), 0);
  // Handle 2 was freed by closing the tabs document and is the lowest free one, so it comes back
  // for a different file.
  EXPECT_EQ(Result("CSVOpenFile", {Text(u"two.csv")}), 2);
  // At most 16 documents at once.
  for (int i = 4; i <= 16; ++i) ASSERT_EQ(Result("CSVOpenFile", {Text(u"two.csv")}), i);
  // Handles 1 to 16 are all in use now, so the seventeenth document is refused with 0.
  EXPECT_EQ(Result("CSVOpenFile", {Text(u"two.csv")}), 0);
  for (int i = 1; i <= 16; ++i) EXPECT_EQ(Result("CSVCloseFile", {Number(i)}), 1) << i;
}

TEST_F(TavrinTest, CsvWrittenByPythonReadsBackFieldByField) {
  // UTF-8 text, with letters outside ASCII, a negative number, a blank inside a field, and empty
  // fields at the start and end of a line.
  const std::vector<std::vector<std::string>> rows = {
      {"Tank", "Level", "Unit"}, {"T1", "12.5", "m\xC2\xB3"}, {"T2 \xC3\x96l", "-0.25", "%"}, {"", "7", ""}};
  // The file is written in cp1252, the one-byte encoding the library reads, and newline='' keeps
  // Python from altering the line ends of its csv writer.
  std::string python = "import csv,sys\nw=csv.writer(open(sys.argv[1],'w',encoding='cp1252',newline=''),"
                       "delimiter=';')\n";
  for (const auto& row : rows) {
    python += "w.writerow([";
    // Fields are pasted between single quotes unescaped, so a row added above must contain no
    // single quote or backslash.
    for (const std::string& field : row) python += "'" + field + "',";
    python += "])\n";
  }
  Make("py.txt", python);
  // The first argument is the script, the second becomes sys.argv[1], the CSV file in the project
  // folder. The file is complete once the program has ended.
  const qztest::ProgramRun run = qztest::runProgram("/usr/bin/python3", {Host("py.txt").string(), Host("Project/py.csv").string()});
  ASSERT_EQ(run.code, 0) << run.err;
  const double doc = Result("CSVOpenFile", {Text(u"py.csv"), Text(u";")});
  ASSERT_EQ(doc, 1);
  ASSERT_EQ(Result("CSVGetNumLines", {Number(doc)}), rows.size());
  ASSERT_EQ(Result("CSVGetNumFields", {Number(doc)}), 3);
  for (size_t line = 0; line < rows.size(); ++line) {
    for (size_t field = 0; field < rows[line].size(); ++field) {
      // Cleared so that exactly one entry afterwards proves this call wrote the tag, even for an
      // empty field.
      writes_.clear();
      // The loops count from 0 and the library from 1. The final 1 asks for the field with its
      // blanks untouched.
      EXPECT_EQ(Result("CSVGetValue", {Number(doc), Number(line + 1.0), Number(field + 1.0), Tag(3), Number(1)}), 1);
      ASSERT_EQ(writes_.size(), 1u);
      EXPECT_EQ(writes_[0].value, rows[line][field]) << line << "/" << field;
    }
  }
  EXPECT_EQ(Result("CSVCloseFile", {Number(doc)}), 1);
}

// The reader's bounds: larger files, and lines with more fields, are refused whole.
TEST(TavrinCsvDocument, BoundsRefuseTheWholeFile) {
  EXPECT_FALSE(tavrin::CsvDocument::Parse(std::string(tavrin::kMaxCsvBytes + 1, 'a'), u','));
  // One comma fewer than the limit makes exactly the permitted number of fields, since n commas
  // separate n + 1 fields. One more comma tips the line over.
  EXPECT_TRUE(tavrin::CsvDocument::Parse(std::string(tavrin::kMaxCsvFieldsPerLine - 1, ','), u','));
  EXPECT_FALSE(tavrin::CsvDocument::Parse(std::string(tavrin::kMaxCsvFieldsPerLine, ','), u','));
  EXPECT_FALSE(tavrin::CsvDocument::Parse(std::string(tavrin::kMaxCsvLines + 1, '\n'), u','));
  const std::optional<tavrin::CsvDocument> empty = tavrin::CsvDocument::Parse("", u',');
  // Empty input is a valid document with no lines, unlike refused input, which gives no document.
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->Lines(), 0u);
  // Leading blanks and a plus sign are accepted, and reading stops at the first character that
  // does not fit: "3.5e1" is 35 and the "x" is ignored.
  EXPECT_EQ(tavrin::FieldNumber(u"  +3.5e1x"), 35.0);
  EXPECT_EQ(tavrin::FieldNumber(u"abc"), 0.0);
}

TEST_F(TavrinTest, DescriptiveExports) {
  auto args = module_.find<XJFunctionArgsFn>(kFunctionArgsName);
  char16_t buffer[kUsageTextChars] = {};
  // The beginning of a name is enough, in any case. "logp" also fits LogPrintValue, yet
  // LogPrintString is the one returned. A name that fits nothing comes back unchanged.
  EXPECT_EQ(std::u16string(args(u"logp", buffer)), u"LogPrintString numFileHandle,strString");
  EXPECT_EQ(std::u16string(args(u"CSVGetNumF", buffer)), u"CSVGetNumFields numHandle");
  EXPECT_EQ(std::u16string(args(u"Nothing", buffer)), u"Nothing");
  auto match = module_.find<XJFunctionMatchClassFn>(kFunctionMatchClassName);
  EXPECT_EQ(match(u"LogFile", u"logfileexists"), 1);
  EXPECT_EQ(match(u"LogFile", u"CSVOpenFile"), 0);
  EXPECT_EQ(match(u"CSV", u"CSVOpenFile"), 1);
  // Class matching, unlike the usage look-up, wants the whole function name, so "CSVOpen" does not
  // match.
  EXPECT_EQ(match(u"CSV", u"CSVOpen"), 0);
  auto help = module_.find<XJFunctionHelpFn>(kFunctionHelpName);
  char16_t file[kHelpFileChars] = {};
  int32_t id = 0;
  // Selectors 0 and 1 give a function's ids for two different help files. LogDate is a known
  // function but still gets -1, because selector 3 names no help file.
  for (const auto& [name, selector, expected] : std::vector<std::tuple<const char16_t*, int, int>>{
           {u"LogOpenFile", 0, 170}, {u"LogFileExists", 1, 467}, {u"CSVCloseFile", 1, 3004}, {u"LogDate", 3, -1}}) {
    help(0, selector, name, file, &id);
    EXPECT_EQ(id, expected) << platform::toUtf8(name);
  }
  // Eleven Log functions and five CSV functions.
  ExpectEveryEntryExported(16);
}

}  // namespace

namespace {

// The three plug-ins link no HMI library: no static TLS in their dynamic section (which an HMI library's
// thread-local state would bring and which a plug-in loaded late cannot always get) and no HMI symbol.
TEST(SmallScriptLibraries, PluginsLinkNoHmiLibrary) {
  for (const char* plugin : {"Tavrin.so", "Kestrune.so", "Wembral.so"}) {
    const std::string file = (qztest::binDir() / plugin).string();
    const qztest::ProgramRun dynamic = qztest::runProgram("/usr/bin/readelf", {"-d", file});
    ASSERT_EQ(dynamic.code, 0) << dynamic.err;
    // Shows that readelf really printed a dynamic section. Otherwise empty output would pass the
    // STATIC_TLS check below.
    EXPECT_NE(dynamic.out.find("(NEEDED)"), std::string::npos) << plugin;
#ifndef QZ_SANITIZED
    // (The sanitizer build's fuzz coverage keeps its stack depth in initial-exec thread-local storage.)
    EXPECT_EQ(dynamic.out.find("STATIC_TLS"), std::string::npos) << plugin;
#endif
    // -C demangles the names, without which no "hmi::" could be found in them.
    const qztest::ProgramRun symbols = qztest::runProgram("/usr/bin/nm", {"-C", file});
    ASSERT_EQ(symbols.code, 0) << symbols.err;
    // No symbol of the HMI's own (a name in hmi::); the contract's records may appear in the types of
    // parameters of the plug-in's own functions where an unoptimised build keeps them.
    std::istringstream lines(symbols.out);
    for (std::string line; std::getline(lines, line);) {
      // "<16 hex digits or blanks> <type> <name>"
      EXPECT_FALSE(line.size() > 19 && line.compare(19, 5, "hmi::") == 0) << plugin << ": " << line;
    }
  }
}

}  // namespace
