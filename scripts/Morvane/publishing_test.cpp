// Web documents: the template engine, the template tags and the publishing functions, in a scratch panel
// root on the simulated clock, reaching the recording main window (which answers the tag reads by name from
// the test's table and writes a small picture for each panel request); every document and index they
// write must pass xmllint's HTML parser. The exports are called once through the plug-in too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/fs/file.h"
#include "platform/fs/panel_path.h"
#include "platform/registry/registry.h"
#include "platform/panelsys/panel_sys.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/time/calendar.h"
#include "platform/time/clock.h"
#include "platform/time/sim_clock.h"
#include "scripts/Morvane/contract/script_host_calls.h"
#include "scripts/Morvane/file_helpers.h"
#include "scripts/Morvane/host_window.h"
#include "scripts/Morvane/publishing.h"
#include "scripts/Morvane/recording_main_window_testing.h"
#include "scripts/Morvane/script_functions.h"
#include "scripts/Morvane/startup.h"
#include "scripts/Morvane/template_engine.h"
#include "scripts/Morvane/template_tags.h"

namespace morvane_functions_test {
namespace {

namespace fs = std::filesystem;
using NameList = std::vector<std::string>;

// ---- Publishing in a scratch panel root.

struct HmiTag {
  HmiTag() = default;
  HmiTag(int32_t t, double v, std::u16string s = {}) : type(t), value(v), text(std::move(s)) {}
  int32_t type = 1;
  double value = 0;
  std::u16string text;
};

class PublishingTest : public MorvaneFunctionsTest {
 protected:
  void SetUp() override {
    MorvaneFunctionsTest::SetUp();
    ASSERT_EQ(morvane::Attach(), 1);  // the texts by id
    morvane::SetHostCalls(&scriptlib::HostWindowCalls());
    morvane::CachedProjectFolder().clear();
    morvane::ResetPublishing();
    platform::setClock(&clock_);
    At(2030, 3, 1, 10, 0, 0);
    fake_.boxesSuppressed = 1;
    fake_.respond = [this](Record& r) -> std::optional<intptr_t> {
      if (r.message == hmi::WMR_READNAMESTATUS) {
        auto* request = reinterpret_cast<hmi::TagReadRequest*>(r.lParam);
        r.text = platform::toUtf8(request->name);
        r.fieldCode = request->fieldCode;
        std::string upper = r.text;  // the HMI finds tags without regard to case
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
        const auto tag = tags_.find(upper);
        request->found = tag != tags_.end() ? 1 : 0;
        if (tag != tags_.end()) {
          request->type = tag->second.type;
          if (tag->second.type == hmi::kRequestText) {
            request->value.text = tag->second.text.c_str();
          } else if (tag->second.type == hmi::kRequestDigital) {
            request->value.digital = static_cast<int32_t>(tag->second.value);
          } else {
            request->value.analog = tag->second.value;
          }
        }
        return 0;
      }
      if (r.message == hmi::WMR_PANELTEXTCMD) {
        const std::u16string text(reinterpret_cast<const char16_t*>(r.lParam));
        const size_t comma = text.find(u',');
        std::ofstream(platform::resolvePanelPath(text.substr(comma + 1)), std::ios::binary) << "BM picture";
        return 1;
      }
      if (r.message == hmi::WMR_LOGSYSERROR) r.text = platform::toUtf8(reinterpret_cast<const char16_t*>(r.lParam));
      return std::nullopt;
    };
  }
  void TearDown() override {
    fake_.respond = nullptr;
    platform::setClock(nullptr);
    morvane::SetHostCalls(nullptr);
    morvane::CachedProjectFolder().clear();
    morvane::Detach();
    MorvaneFunctionsTest::TearDown();
  }
  void At(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute, uint16_t second) {
    platform::SystemTime utc;
    utc.year = year;
    utc.month = month;
    utc.day = day;
    utc.hour = hour;
    utc.minute = minute;
    utc.second = second;
    ASSERT_TRUE(clock_.setWallClock(utc));
    clock_.setUtcOffsetMinutes(0);
  }
  fs::path Web(const std::string& relative = "") const {
    return panel_.root() / "Flash Storage" / "qzVantorRuntime" / "Project" / "WebRoot" / relative;
  }
  void Make(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
  }
  static NameList Names(const fs::path& folder) {
    NameList names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Calls a function of the static library; its result.
  double Run(decltype(&morvane::PublishDocument) function, std::vector<ScriptArg> args) {
    double result = -1;
    EXPECT_EQ(function(host_, static_cast<int32_t>(args.size()), args.data(), &result), 1);
    return result;
  }
  double Publish(const char16_t* name, const char16_t* variables, const char16_t* names, double copies,
                 double index = 0, double period = 0) {
    return Run(&morvane::PublishDocument,
               {Text(name), Text(variables), Text(names), Number(copies), Number(index), Number(period)});
  }
  // xmllint's HTML parser takes the file without a word.
  static ::testing::AssertionResult Parses(const fs::path& file) {
    const qztest::ProgramRun run = qztest::runProgram(qztest::findProgram("xmllint").string(), {"--html", "--noout", file.string()});
    if (run.code == 0 && run.err.empty() && run.out.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << file << ": " << run.code << " " << run.out << run.err << "\n"
                                         << qztest::readFile(file);
  }
  std::vector<Record> Messages(uint32_t message) {
    std::vector<Record> got = Received();
    std::erase_if(got, [&](const Record& r) { return r.message != message; });
    return got;
  }

  qztest::TempPanel panel_;
  platform::SimClock clock_;
  std::map<std::string, HmiTag> tags_;
};

// The template of the growing report: a value, a name, a record block with a value of its own, a picture and
// the index of the folders beside it (none).
constexpr char kReport[] =
    "<html><head><title>Report</title></head><body>\r\n"
    "<h1><WGVNAME value=\"Line one\"></h1>\r\n"
    "<p>Level <wgvvalue variable=\"$v1\" decimals=\"1\"> and <WGVVALUE variable=\"Tank:HiLmt\" field=\"HiLmt\"></p>\r\n"
    "<WGVPANELTOBITMAP panel=\"$p1\" height=\"48\" width=\"96\">\r\n"
    "<table>\r\n<WGVRECORD><tr><td><WGVVALUE variable=\"Count\"></td></tr>\r\n</WGVRECORD></table>\r\n"
    "<WGVINDEX></body></html>\r\n";

TEST_F(PublishingTest, ADocumentGrowsByOneRecordPerPublicationAndRefreshesItsValuesInPlace) {
  Make(Web("Report/Document.html"), kReport);
  tags_["TANK_LEVEL"] = {1, 12.345};
  tags_["TANK:HILMT"] = {1, 80};
  tags_["COUNT"] = {3, 7.9};
  std::string expectedRows;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    tags_["TANK_LEVEL"].value = 10.0 + i;
    tags_["COUNT"].value = 7.9 + i;
    EXPECT_EQ(Publish(u"Report", u"$v1=Tank_Level", u"$p1=Main", 1), 1.0);
    expectedRows += "<TR><TD>" + std::to_string(7 + i) + "</TD></TR>\r\n";
    const std::string document = qztest::readFile(Web("Report/Document_qz.HTML"));
    EXPECT_EQ(document, "<html><head><title>Report</title></head><body>\r\n"
                        "<h1>LINE ONE</h1>\r\n"
                        "<p>Level " + std::to_string(10 + i) + ".0 and 80.00</p>\r\n"
                        "<IMG SRC=\"Main_qz.bmp\" HEIGHT=48 WIDTH=96>\r\n"
                        "<table>\r\n" + expectedRows + "</table>\r\n" +
                        "<form method=\"POST\" action=\"/qxg/QXGVariableQuery.dll\"><table>\r\n</table>\r\n</form>"
                        "</body></html>\r\n");
    EXPECT_TRUE(Parses(Web("Report/Document_qz.HTML")));
    EXPECT_EQ(qztest::readFile(Web("Report/Main_qz.bmp")), "BM picture");
    const std::vector<Record> reads = Messages(hmi::WMR_READNAMESTATUS);
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[0].text, "Tank_Level");  // the list's text keeps its case
    EXPECT_EQ(reads[1].fieldCode, 3);
  }
  // Only the engine's files and the document are left: no temporary file.
  EXPECT_EQ(Names(Web("Report")), (NameList{"Document.html", "Document_qz.HTML", "Main_qz.bmp",
                                            "SeekOffsetCurrent.txt", "SeekOffsetTemplate.txt"}));
  // An unknown tag, a missing name, a reference without its item: the error text, and the document goes on.
  Make(Web("Errors/Document.htm"),
       "<p><WGVVALUE variable=\"Nothing\"> <WGVNAME> <WGVNAME value=\"$p9\"> <WGVPANELTOGIF panel=\"x\"></p>");
  EXPECT_EQ(Publish(u"Errors", u"", u"", 1), 1.0);
  EXPECT_EQ(qztest::readFile(Web("Errors/Document_qz.HTM")), "<p>[Variable Error] [Variable Error] $P9 </p>");
}

TEST_F(PublishingTest, TextsAreEscapedAndAttributesThatSizeTheOutputAreBounded) {
  Make(Web("Esc/Document.html"),
       "<html><body><p><WGVVALUE variable=\"Msg\"></p><p><WGVNAME value=\"$p1\"></p>"
       "<p><WGVVALUE variable=\"Pi\" decimals=\"12\"> <WGVVALUE variable=\"Pi\" decimals=\"-3\"> "
       "<WGVVALUE variable=\"Pi\"> <WGVVALUE variable=\"On\" decimals=\"5\"></p>"
       "<WGVPANELTOJPEG panel=\"A B\" height=\"1234567\" width=\"5\">"
       "<WGVPANELTOJPEG panel=\"C\" height=\"5\" width=\"5 onerror=x\"></body></html>");
  tags_["MSG"] = {2, 0, u"<script>alert(1)</script>"};
  tags_["PI"] = {1, 3.14159265358979};
  tags_["ON"] = {0, 1};
  EXPECT_EQ(Publish(u"Esc", u"", u"$p1=Tom \"&\" Jerry", 1), 1.0);
  EXPECT_EQ(qztest::readFile(Web("Esc/Document_qz.HTML")),
            "<html><body><p>&lt;script&gt;alert(1)&lt;/script&gt;</p><p>Tom &quot;&amp;&quot; Jerry</p>"
            "<p>3.141592654 3 3.14 1</p><IMG SRC=\"A%20B_qz.jpg\"><IMG SRC=\"C_qz.jpg\"></body></html>");
  EXPECT_TRUE(Parses(Web("Esc/Document_qz.HTML")));
  // A name that a page wrote into its attribute escaped (as the query page does) names the tag it holds.
  Make(Web("Named/Document.html"), "<p><TCPValue variable=\"&lt;b&gt;x &amp; &#34;y&#x22;\"></TCPValue></p>");
  tags_["<B>X & \"Y\""] = {1, 3.25};
  EXPECT_EQ(Publish(u"Named", u"", u"", 1), 1.0);
  EXPECT_EQ(qztest::readFile(Web("Named/Document_qz.HTML")), "<p>3.25</p>");
  // A plain-text document gets the texts as they are.
  Make(Web("Plain/Document.txt"), "<WGVVALUE variable=\"Msg\">");
  EXPECT_EQ(Publish(u"Plain", u"", u"", 1), 1.0);
  EXPECT_EQ(qztest::readFile(Web("Plain/Document_qz.TXT")), "<script>alert(1)</script>");
}

TEST_F(PublishingTest, CopiesRollOverByDayAndTheOldestGoesWithItsPictures) {
  Make(Web("Daily/Document.html"), "<html><body><WGVPANELTOBITMAP panel=\"M\"><WGVRECORD><p>x</p></WGVRECORD></body></html>");
  std::vector<std::string> copies;
  for (int day = 1; day <= 4; ++day) {
    SCOPED_TRACE(day);
    At(2030, 3, static_cast<uint16_t>(day), 8, 0, 0);
    EXPECT_EQ(Publish(u"Daily", u"", u"", 3, 0, morvane::kRollOverDay), 1.0);
    At(2030, 3, static_cast<uint16_t>(day), 9, 30, 0);  // later that day: the day's copy goes on
    EXPECT_EQ(Publish(u"Daily", u"", u"", 3, 0, morvane::kRollOverDay), 1.0);
    const std::string copy = "Document_203003" + qztest::format("%02d", day) + "_080000.HTML";
    EXPECT_EQ(qztest::readFile(Web("Daily/" + copy)),
              "<html><body><IMG SRC=\"M_203003" + qztest::format("%02d", day) + "_080000.bmp\"><P>X</P><P>X</P></body></html>");
    EXPECT_TRUE(Parses(Web("Daily/" + copy)));
    copies.push_back(copy);
  }
  const NameList names = Names(Web("Daily"));
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.rfind("Document_", 0) == 0; }), 3);
  EXPECT_FALSE(fs::exists(Web("Daily/" + copies[0])));
  EXPECT_FALSE(fs::exists(Web("Daily/M_20300301_080000.bmp")));
  EXPECT_TRUE(fs::exists(Web("Daily/M_20300302_080000.bmp")));
  // The clock set back before the last write: no new copy.
  At(2030, 3, 2, 12, 0, 0);
  EXPECT_FALSE(morvane::IsRollOverDue(platform::toPanelPath(Web("Daily")) + u"\\", platform::fromUtf8(copies[3]),
                                      morvane::kRollOverMinute));
}

TEST_F(PublishingTest, MarkersAndAChangedTemplateStartTheDocumentAfresh) {
  Make(Web("Mark/Document.html"), "<html><body><WGVRECORD><p>r</p></WGVRECORD></body></html>");
  const std::u16string folder = platform::toPanelPath(Web("Mark")) + u"\\";
  auto publish = [&] { return Publish(u"Mark", u"", u"", 2, 0, morvane::kRollOverNever); };
  EXPECT_EQ(publish(), 1.0);
  At(2030, 3, 1, 10, 0, 5);
  EXPECT_EQ(publish(), 1.0);
  EXPECT_EQ(qztest::readFile(Web("Mark/Document_20300301_100000.HTML")), "<html><body><P>R</P><P>R</P></body></html>");
  // "RollOver_Now": a new copy, and the marker is gone.
  Make(Web("Mark/RollOver_Now"), "");
  At(2030, 3, 1, 10, 0, 10);
  EXPECT_EQ(publish(), 1.0);
  EXPECT_FALSE(fs::exists(Web("Mark/RollOver_Now")));
  EXPECT_EQ(qztest::readFile(Web("Mark/Document_20300301_100010.HTML")), "<html><body><P>R</P></body></html>");
  // "NewBuild": the template is scanned again and the document starts afresh; the marker is gone.
  Make(Web("Mark/NewBuild"), "");
  At(2030, 3, 1, 10, 0, 20);
  EXPECT_EQ(publish(), 1.0);
  EXPECT_FALSE(fs::exists(Web("Mark/NewBuild")));
  EXPECT_EQ(qztest::readFile(Web("Mark/Document_20300301_100020.HTML")), "<html><body><P>R</P></body></html>");
  // A template newer than its scan: rescanned, a fresh copy from the new text.
  At(2030, 3, 1, 10, 0, 30);
  Make(Web("Mark/Document.html"), "<html><body><h1>New</h1><WGVRECORD><p>n</p></WGVRECORD></body></html>");
  const platform::FileTime later = platform::fileTimeNow() + 10000000;
  ASSERT_TRUE(platform::setFileTimes(folder + u"Document.html", nullptr, nullptr, &later));
  At(2030, 3, 1, 10, 0, 40);
  EXPECT_EQ(publish(), 1.0);
  EXPECT_EQ(qztest::readFile(Web("Mark/Document_20300301_100040.HTML")), "<html><body><h1>New</h1><P>N</P></body></html>");
  // Two copies kept.
  NameList names = Names(Web("Mark"));
  std::erase_if(names, [](const std::string& n) { return n.rfind("Document_", 0) != 0; });
  EXPECT_EQ(names, (NameList{"Document_20300301_100020.HTML", "Document_20300301_100040.HTML"}));
}

// The publication fails and leaves the document as it was when its temporary file cannot be written, and
// when its offsets lie past the document's end (edited by hand): a failed read, at once, never a wait.
TEST_F(PublishingTest, AnOutputThatCannotBeWrittenOrAnOffsetPastTheEndFailsTheCall) {
  Make(Web("Doc/Document.html"), "<html><body><WGVRECORD><p>r</p></WGVRECORD></body></html>");
  EXPECT_EQ(Publish(u"Doc", u"", u"", 1), 1.0);
  const std::string before = qztest::readFile(Web("Doc/Document_qz.HTML"));
  fs::create_directories(Web("Doc/TempOutput.txt"));
  EXPECT_EQ(Publish(u"Doc", u"", u"", 1), 0.0);
  EXPECT_EQ(qztest::readFile(Web("Doc/Document_qz.HTML")), before);
  fs::remove(Web("Doc/TempOutput.txt"));

  EXPECT_EQ(Publish(u"Doc", u"", u"", 1), 1.0);  // the failure had the template scanned again
  const std::string after = qztest::readFile(Web("Doc/Document_qz.HTML"));
  std::string offsets = morvane::SeekOffsetHead(0);
  morvane::AppendSeekRecord(offsets, {1000000, 1000000, "<WGVRECORD><P>R</P></WGVRECORD>"});
  Make(Web("Doc/SeekOffsetCurrent.txt"), offsets);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Publish(u"Doc", u"", u"", 1), 0.0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(qztest::readFile(Web("Doc/Document_qz.HTML")), after);
  EXPECT_FALSE(fs::exists(Web("Doc/TempOutput.txt")));
  EXPECT_FALSE(fs::exists(Web("Doc/SeekOffsetTemplate.txt")));  // rescanned next time
}

TEST_F(PublishingTest, PublishDirectoryWalksEveryFolderAndTheIndexListsOnlyDocumentFolders) {
  const fs::path tree = Web("DataDocuments/Hour");
  Make(tree / "Index_source.html", "<html><body><WGVINDEX></body></html>");
  Make(tree / "A1/document.html", "<html><body><TCPValue variable=\"Level\"></TCPValue></body></html>");
  Make(tree / "A1/CopiesToKeep_3", "");
  Make(tree / "A1/RollOver_Hour", "");
  Make(tree / "A1/EnableDeletion", "");
  Make(tree / "B2/Document.html", "<html><WGVNAME value=\"open\"");  // never closed
  Make(tree / "C3 x/Document.html", "<html><body><p>c</p></body></html>");
  Make(tree / "History/alarms.xml", "<alarms/>");
  Make(tree / "Gone/SeekOffsetTemplate.txt", "0");
  Make(tree / "Gone/Document_qz.HTML", "old");
  tags_["LEVEL"] = {1, 42.5};
  EXPECT_EQ(Run(&morvane::PublishDirectory, {Text(u"DataDocuments\\Hour")}), 1.0);
  EXPECT_EQ(qztest::readFile(tree / "A1/Document_20300301_100000.HTML"), "<html><body>42.50</body></html>");
  EXPECT_TRUE(Parses(tree / "A1/Document_20300301_100000.HTML"));
  EXPECT_FALSE(fs::exists(tree / "B2/SeekOffsetTemplate.txt"));
  EXPECT_EQ(qztest::readFile(tree / "C3 x/Document_qz.HTML"), "<html><body><p>c</p></body></html>");
  const std::vector<Record> errors = Messages(hmi::WMR_LOGSYSERROR);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].text.find(">"), std::string::npos);
  EXPECT_NE(errors[0].text.find("B2"), std::string::npos);

  // The index: A1 with its dated copy and the deletion entry, C3 x with its link encoded; History stays,
  // without a row; Gone, the publisher's own folder whose template has gone, is removed.
  const std::string index = qztest::readFile(tree / "Index.html");
  EXPECT_TRUE(Parses(tree / "Index.html"));
  EXPECT_NE(index.find("<H2>A1</H2>"), std::string::npos) << index;
  EXPECT_NE(index.find("<A HREF=\"A1/Document_20300301_100000.HTML\">Friday, March 1, 2030-10:00:00 AM</A>"),
            std::string::npos) << index;
  EXPECT_NE(index.find("name=\"\\Flash Storage\\qzVantorRuntime\\Project\\WebRoot\\DataDocuments\\Hour\\A1\\Document.html\""),
            std::string::npos) << index;
  EXPECT_NE(index.find("<A HREF = \"C3%20x/Document_qz.HTML\">C3 x</A>"), std::string::npos) << index;
  EXPECT_EQ(index.find("History"), std::string::npos) << index;
  EXPECT_NE(index.find("<H2>B2</H2>"), std::string::npos) << index;  // listed, without a document
  EXPECT_EQ(Names(tree / "History"), (NameList{"alarms.xml"}));
  EXPECT_FALSE(fs::exists(tree / "Gone"));

  // Nothing to walk: 1.0; no storage folder: 0.0 with nothing touched.
  EXPECT_EQ(Run(&morvane::PublishDirectory, {Text(u"Nowhere")}), 1.0);
  platform::RegKey key;
  ASSERT_EQ(key.create(platform::RegKey(platform::RegRoot::LocalMachine), platform::kPanelSysKey), 0u);
  ASSERT_EQ(key.setString(platform::folderNameValue(platform::kStorageFolderId), u"\\Missing"), 0u);
  EXPECT_EQ(Run(&morvane::PublishDirectory, {Text(u"DataDocuments\\Hour")}), 0.0);
  EXPECT_EQ(Run(&morvane::RollOverDocument, {Text(u"Shift")}), 0.0);
  EXPECT_EQ(Publish(u"DataDocuments\\Hour\\A1", u"", u"", 1), 0.0);
}

// The project's web folder is copied into the served web root at the document's first publication and then
// cleared but for its templates; when the HMI's project is the served one, nothing is copied or cleared.
TEST_F(PublishingTest, TheProjectsWebFolderIsDeployedOnceAndClearedOnlyWhenItIsAnotherFolder) {
  const fs::path project = panel_.root() / "Flash Storage" / "Proj" / "WebRoot";
  Make(project / "Index_source.html", "<html><body><WGVINDEX></body></html>");
  Make(project / "Index.html", "old index");
  Make(project / "Shift/Document.html", "<html><body><p><WGVNAME value=\"s\"></p></body></html>");
  Make(project / "Shift/logo.png", "png");
  fake_.projectFolder = u"\\Flash Storage\\Proj\\";
  EXPECT_EQ(Publish(u"Shift", u"", u"", 1), 1.0);
  EXPECT_EQ(qztest::readFile(Web("Shift/Document_qz.HTML")), "<html><body><p>S</p></body></html>");
  EXPECT_EQ(qztest::readFile(Web("Shift/logo.png")), "png");
  EXPECT_EQ(Names(project), (NameList{"Index_source.html", "Shift"}));
  EXPECT_EQ(Names(project / "Shift"), (NameList{"Document.html"}));
  EXPECT_TRUE(Parses(Web("Index.html")));

  // The served project as the HMI's own: its web folder is never cleared.
  morvane::CachedProjectFolder().clear();
  morvane::ResetPublishing();
  fake_.projectFolder = u"\\flash storage\\QZVANTORRUNTIME\\Project\\";
  Make(Web("Index.html"), "index");
  Make(Web("Other/Document.html"), "<p>o</p>");
  EXPECT_EQ(Publish(u"Other", u"", u"", 1), 1.0);
  EXPECT_EQ(qztest::readFile(Web("Shift/logo.png")), "png");
  EXPECT_TRUE(fs::exists(Web("Other/Document_qz.HTML")));
  EXPECT_TRUE(morvane::SameFolder(u"\\Flash Storage\\qzVantorRuntime\\Project\\WEBROOT\\",
                                  u"\\flash storage\\QzVantorRuntime\\project\\Webroot"));
}

TEST_F(PublishingTest, RollOverDocumentLeavesItsMarkerForTheNextPublication) {
  fs::create_directories(Web());
  EXPECT_EQ(Run(&morvane::RollOverDocument, {Text(u"Shift A")}), 1.0);
  EXPECT_TRUE(fs::exists(Web("CustomDocuments/Shift A/RollOver_Now")));
  Make(Web("CustomDocuments/Shift A/Document.html"), "<p>a</p>");
  EXPECT_EQ(Publish(u"CustomDocuments\\Shift A", u"", u"", 1), 1.0);
  EXPECT_FALSE(fs::exists(Web("CustomDocuments/Shift A/RollOver_Now")));
  // The periods: 1 and 7 never roll over, 6 always; a minute passed rolls a minute period over.
  const std::u16string folder = platform::toPanelPath(Web("CustomDocuments/Shift A")) + u"\\";
  At(2030, 3, 1, 10, 1, 0);
  for (const auto& [period, due] : std::vector<std::pair<int32_t, bool>>{{1, false}, {7, false}, {6, true},
                                                                          {2, true}, {3, false}, {5, false}}) {
    EXPECT_EQ(morvane::IsRollOverDue(folder, u"Document_qz.HTML", period), due) << period;
  }
}

// A publication of a folder that is being published (here from the HMI's handling of a tag read of the
// first, as a script of another thread would meet it) answers 0.0 at once and leaves the files alone; the
// first goes on.
TEST_F(PublishingTest, AFolderIsPublishedByOneCallAtATime) {
  Make(Web("Busy/Document.html"), "<html><body><WGVRECORD><p><WGVVALUE variable=\"Level\"></p></WGVRECORD></body></html>");
  tags_["LEVEL"] = {1, 5};
  std::optional<double> inner;
  auto respond = fake_.respond;
  fake_.respond = [&](Record& r) -> std::optional<intptr_t> {
    if (r.message == hmi::WMR_READNAMESTATUS && !inner) inner = Publish(u"Busy", u"", u"", 1);
    return respond(r);
  };
  EXPECT_EQ(Publish(u"Busy", u"", u"", 1), 1.0);
  EXPECT_EQ(inner, 0.0);
  EXPECT_EQ(qztest::readFile(Web("Busy/Document_qz.HTML")), "<html><body><P>5.00</P></body></html>");
  EXPECT_EQ(Publish(u"Busy", u"", u"", 1), 1.0);  // free again
}

// The three functions through the plug-in, as a host calls them.
TEST_F(PublishingTest, TheExportsAreBuilt) {
  Make(Web("Plug/Document.html"), "<p>p</p>");
  for (const char* name : {"PublishDocument", "PublishDirectory", "RollOverDocument"}) {
    double result = -1;
    const std::vector<ScriptArg> args =
        std::string(name) == "PublishDocument"
            ? std::vector<ScriptArg>{Text(u"Plug"), Text(u""), Text(u""), Number(1)}
            : std::vector<ScriptArg>{Text(u"Plug")};
    EXPECT_EQ(Call(name, args, &result), 1) << name;
    EXPECT_EQ(result, 1.0) << name;
  }
  EXPECT_EQ(qztest::readFile(Web("Plug/Document_qz.HTML")), "<p>p</p>");
}

}  // namespace
}  // namespace morvane_functions_test
