// The alarm display object's record in configuration versions 300, 301 and 302, in the text, binary and
// UTF-16 forms, against the fields that tools/projgen wrote beside each record; the factory and the clone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "hmi/base/gui_thread.h"
#include "hmi/base/project_file.h"
#include "hmi/base/string_table.h"
#include "hmi/objects/graphic_font.h"
#include "hmi/objects/object_factory.h"
#include "hmi/objects/alarm_display_object.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace hmi {
namespace {

namespace fs = std::filesystem;
const fs::path kSamples = QZ_ALARM_DISPLAY_SAMPLES;

// The text is compared whole with a .fields file, so the order of the lines, the separators and
// the final newline all matter.
std::string Fields(const CAlarmDisplayObject& o) {
  const CAlarmDisplayConfig& c = o.Config();
  std::ostringstream s;
  // The comma goes in front of each value but the first, so 1, 2, 3 becomes "1,2,3" with nothing
  // trailing.
  auto list = [&](const auto& values) {
    std::string out;
    for (auto v : values) out += (out.empty() ? "" : ",") + std::to_string(v);
    return out;
  };
  // The fontRead line is 1 only for a CGraphicFontEx; the plain CGraphicFont that a configuration
  // starts with gives 0.
  s << "name=" << platform::toUtf8(c.Window.name) << "\n"
    << "group=" << platform::toUtf8(c.GroupName) << "\n"
    << "back=" << c.BackColour << "\n"
    << "priority=" << c.PriorityLimit << "\n"
    << "access=" << c.FilterAccess << "," << c.ClearAllAccess << "," << c.ClearAccess << "," << c.AckAccess << "\n"
    << "listMode=" << c.AlarmListMode << "\n"
    << "showTitles=" << c.ShowTitles << "\n"
    << "askComment=" << (c.AskComment ? 1 : 0) << "\n"
    << "widths=" << list(c.ColumnWidth) << "\n"
    << "order=" << list(c.ColumnOrder) << "\n"
    << "browserOnTouch=" << (c.BrowserOnTouch ? 1 : 0) << "\n"
    << "fontRead=" << (dynamic_cast<const CGraphicFontEx*>(c.Font.get()) != nullptr ? 1 : 0) << "\n"
    << "formats=" << c.DateFormat << "," << c.TimeFormat << "\n"
    << "rowLines=" << c.RowLines << "\n"
    << "colours=";
  // Semicolons part the four states and commas the words inside one. The default first state
  // prints as 255,0,65535,0.
  for (size_t i = 0; i < c.StateColours.size(); ++i) {
    const AlarmStateColour& k = c.StateColours[i];
    s << (i ? ";" : "") << k.textColour << "," << k.textBlinks << "," << k.backColour << "," << k.backBlinks;
  }
  s << "\nhorizontalScroll=" << (c.HorizontalScroll ? 1 : 0) << "\n"
    << "browserArea=" << c.BrowserArea.left << "," << c.BrowserArea.top << "," << c.BrowserArea.right << ","
    << c.BrowserArea.bottom << "\n";
  return s.str();
}

// A file that can't be opened gives an empty string, which is why callers check the result before
// using it.
std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class AlarmDisplayObjectTest : public ::testing::Test {
 protected:
  // The factory list is shared by the whole process, so it is emptied before the two factories are
  // registered and again after each test.
  void SetUp() override {
    SetGuiThread();
    ClearObjectFactories();
    RegisterObjectFactory(&CreateNewerGraphicObject);
    RegisterObjectFactory(&CreateAlarmDisplayObject);
  }
  void TearDown() override { ClearObjectFactories(); }

  // Copies the sample into the temporary panel, where the stream looks for it, and picks the
  // encoding from "-u16" in the name. Returns null when the object read is not an alarm display.
  std::unique_ptr<CAlarmDisplayObject> ReadSample(const std::string& file) {
    fs::copy_file(kSamples / file, root_.root() / file, fs::copy_options::overwrite_existing);
    const bool utf16 = file.find("-u16") != std::string::npos;
    CProjectFile stream(u"\\" + platform::fromUtf8(file), kOpenRead | kOpenExisting, 3,
                        utf16 ? kEncodingUtf16 : kEncodingAnsi);
    EXPECT_TRUE(stream.IsOpen()) << file;
    std::unique_ptr<CGraphicItem> item(CGraphicObjectFactory::CreateFromStream(stream));
    // EXPECT is used because the ASSERT macros return without a value and don't compile in a
    // function that returns one.
    EXPECT_FALSE(ObjectStreamFailed(stream)) << file;
    auto* display = dynamic_cast<CAlarmDisplayObject*>(item.get());
    if (display == nullptr) return nullptr;
    // Ownership moves only after the cast has succeeded; on the early return above, item still
    // deletes the object.
    item.release();
    return std::unique_ptr<CAlarmDisplayObject>(display);
  }

  qztest::TempPanel root_;
};

// Three samples in three forms make nine reads. The forms of one sample share a single expected
// text, so they must agree with each other as well.
TEST_F(AlarmDisplayObjectTest, EveryVersionAndFormReadsAsTheGeneratorWroteIt) {
  for (const char* sample : {"alarm_display_300", "alarm_display_301_nofont", "alarm_display_302"}) {
    const std::string expected = ReadText(kSamples / (std::string(sample) + ".fields"));
    // Stops on a missing or empty .fields file, before any record is compared with nothing.
    ASSERT_FALSE(expected.empty()) << sample;
    for (const char* form : {".txt", ".bin", "-u16.bin"}) {
      auto display = ReadSample(std::string(sample) + form);
      ASSERT_NE(display, nullptr) << sample << form;
      EXPECT_EQ(Fields(*display), expected) << sample << form;
      EXPECT_EQ(display->GetType(), 10237);
    }
  }
}

// Covers both conditions of a shown width, the bit and the number, and the largest width the mask
// lets through, 0x0FFF = 4095.
TEST_F(AlarmDisplayObjectTest, ColumnWordsShowOnlyShownColumnsWithAWidth) {
  auto display = ReadSample("alarm_display_300.bin");
  ASSERT_NE(display, nullptr);
  const CAlarmDisplayConfig& c = display->Config();
  EXPECT_EQ(c.ShownWidth(0), 9);
  EXPECT_EQ(c.ShownWidth(1), 0);     // bit 15 with width 0
  EXPECT_EQ(c.ShownWidth(2), 0);     // width 7 without bit 15
  EXPECT_EQ(c.ShownWidth(3), 4095);  // 0xFFFF: bits 12-14 do not count
  EXPECT_EQ(c.ShownWidth(4), 4095);
  // The last column is 11, so 12 is the first index past the end and must give 0 without touching
  // the array.
  EXPECT_EQ(c.ShownWidth(12), 0);
}

TEST_F(AlarmDisplayObjectTest, TheFactoryMakesOnlyDisplaysAndACloneKeepsItsOwnLaterFields) {
  // Held in a unique_ptr so that an object made by mistake is freed when the check fails.
  std::unique_ptr<CGraphicItem> none(CreateAlarmDisplayObject(10238));
  EXPECT_EQ(none, nullptr);
  std::unique_ptr<CGraphicItem> fresh(CreateAlarmDisplayObject(10237));
  ASSERT_NE(dynamic_cast<CAlarmDisplayObject*>(fresh.get()), nullptr);
  EXPECT_EQ(dynamic_cast<CAlarmDisplayObject&>(*fresh).Config().BackColour, 0x808080u);

  // A version 302 record reaches the fields a clone leaves out; with version 300 the source would
  // hold defaults there itself, and the checks below would prove nothing.
  auto display = ReadSample("alarm_display_302.bin");
  ASSERT_NE(display, nullptr);
  std::unique_ptr<CGraphicItem> copy(display->Clone());
  auto& clone = dynamic_cast<CAlarmDisplayObject&>(*copy);
  const CAlarmDisplayConfig& c = clone.Config();
  EXPECT_EQ(platform::toUtf8(c.GroupName), "Tanks.Zone");
  EXPECT_EQ(platform::toUtf8(c.Window.name), "Main \"A\" & <B>");
  // The position comes from the CGraphicObject part of the copy, not from the configuration.
  EXPECT_EQ(clone.GetLeft(), 5);
  EXPECT_EQ(clone.GetRight(), 405);
  // Not copied: the clone keeps its default colours, font, row lines and browser area.
  EXPECT_EQ(c.StateColours[0].textBlinks, 0);
  EXPECT_EQ(c.StateColours[1].textColour, 0xFF0000u);
  EXPECT_EQ(c.RowLines, 1);
  EXPECT_EQ(c.BrowserArea.right, 0);
  // A null cast means the clone has the plain default font and not one read from the record.
  EXPECT_EQ(dynamic_cast<const CGraphicFontEx*>(c.Font.get()), nullptr);
}

TEST_F(AlarmDisplayObjectTest, ACutRecordFailsTheRead) {
  const std::string bytes = ReadText(kSamples / "alarm_display_302.bin");
  // Guards the subtraction below: with fewer than 8 bytes the unsigned size would wrap.
  ASSERT_GT(bytes.size(), 40u);
  {
    // The scope closes the file, so the shortened bytes are on disk before the stream opens it.
    std::ofstream out(root_.root() / "cut.bin", std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size() - 8));
  }
  CProjectFile stream(u"\\cut.bin");
  ASSERT_TRUE(stream.IsOpen());
  // Whether an object comes back is left open; item frees it if so, and the stream's failed state
  // is what counts.
  std::unique_ptr<CGraphicItem> item(CGraphicObjectFactory::CreateFromStream(stream));
  EXPECT_TRUE(ObjectStreamFailed(stream));
}

}  // namespace
}  // namespace hmi
