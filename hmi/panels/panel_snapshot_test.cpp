// The snapshot writer's pieces without a window: the row converters of every pixel format, and the JPEG
// file of an image of every depth (the BMP pictures of testdata/make_snapshot_pictures.py, loaded into
// image objects), decoded by djpeg and read by testdata/snapshot_pixels.py.
#include "hmi/panels/panel_snapshot.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "hmi/objects/image_object.h"
#include "hmi/panels/panel_window.h"
#include "platform/testing/test_support.h"

namespace hmi {
namespace panel_snapshot_test {

namespace fs = std::filesystem;
using Rgb = std::array<int, 3>;

// Reads whole triples only: the `i + 3 <= out.size()` bound drops a tail of one or two bytes, so 7
// bytes give 2 triples and an empty vector gives none.
std::vector<Rgb> Triples(const std::vector<uint8_t>& out) {
  std::vector<Rgb> triples;
  for (size_t i = 0; i + 3 <= out.size(); i += 3) triples.push_back({out[i], out[i + 1], out[i + 2]});
  return triples;
}

// Runs each converter on a short hand-written row. In the 16-bit rows the bytes 0x10, 0x42 form
// the word 0x4210, whose three 5-bit parts are 16 each, and 16 << 3 gives 128. The largest part,
// 31, gives 248, so white comes out as 248 and not 255.
TEST(SnapshotRowConverters, GiveRedGreenBlueForEveryPixelFormat) {
  // Only the first and the last entry are set, so the 8-bit row exercises both ends of the index
  // range.
  SnapshotPalette palette;
  palette.red[0] = 10, palette.green[0] = 20, palette.blue[0] = 30;
  palette.red[255] = 200, palette.green[255] = 150, palette.blue[255] = 100;
  struct Case {
    const char* what;
    int bpp;
    std::vector<uint8_t> row;
    std::vector<Rgb> expected;
  };
  const Case cases[] = {
      // 5-5-5 words, little-endian: red 0x7C00, green 0x03E0, blue 0x001F; the top bit is not a colour.
      {"16: red, green, blue",
       16,
       {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00},
       {{248, 0, 0}, {0, 248, 0}, {0, 0, 248}}},
      {"16: white, the top bit, a mid grey",
       16,
       {0xFF, 0x7F, 0x00, 0x80, 0x10, 0x42},
       {{248, 248, 248}, {0, 0, 0}, {128, 128, 128}}},
      {"24: blue, green, red bytes", 24, {1, 2, 3, 30, 20, 10}, {{3, 2, 1}, {10, 20, 30}}},
      {"32: the fourth byte is skipped", 32, {1, 2, 3, 99, 30, 20, 10, 99}, {{3, 2, 1}, {10, 20, 30}}},
      {"8: the colour table's entries", 8, {255, 0, 255}, {{200, 150, 100}, {10, 20, 30}, {200, 150, 100}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The pixel count comes from the expected triples, so a new case must list exactly the pixels
    // its row holds; a longer list would make the converter read past the row.
    const int32_t width = int32_t(c.expected.size());
    std::vector<uint8_t> out(size_t(width) * 3 + 3, 0xEE);  // one triple more: left alone
    int32_t result = 0;
    switch (c.bpp) {
      case 8:
        result = ConvertRow8(out.data(), c.row.data(), width, palette);
        break;
      case 16:
        result = ConvertRow16(out.data(), c.row.data(), width);
        break;
      case 24:
        result = ConvertRow24(out.data(), c.row.data(), width);
        break;
      // The 32-bit case runs through the default branch, so a case of a further depth needs its
      // own label here.
      default:
        result = ConvertRow32(out.data(), c.row.data(), width);
        break;
    }
    EXPECT_EQ(result, 1);
    std::vector<Rgb> expected = c.expected;
    // The spare triple must still hold the fill value, so a converter that writes more than width
    // * 3 bytes fails the comparison below.
    expected.push_back({0xEE, 0xEE, 0xEE});
    EXPECT_EQ(Triples(out), expected);
  }
}

// Entry 1 starts at byte 4 of the table: blue 100, green 150, red 200, which must come out as 200,
// 150, 100. Entry 2 lies past the count of 2 and checks that nothing beyond the given entries is
// taken over.
TEST(SnapshotRowConverters, ThePaletteComesFromTheColourTable) {
  const uint8_t table[] = {30, 20, 10, 0, 100, 150, 200, 0};  // blue, green, red, reserved
  const SnapshotPalette palette = SnapshotPalette::FromColorTable(table, 2);
  EXPECT_EQ((Rgb{palette.red[1], palette.green[1], palette.blue[1]}), (Rgb{200, 150, 100}));
  EXPECT_EQ((Rgb{palette.red[0], palette.green[0], palette.blue[0]}), (Rgb{10, 20, 30}));
  EXPECT_EQ((Rgb{palette.red[2], palette.green[2], palette.blue[2]}), (Rgb{0, 0, 0}));  // not in the table
}

// A picture as djpeg and the Python reader see it.
struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<std::string> rows;  // RRGGBB per pixel
  // Cuts the six hex digits of pixel x out of row y: "0A141E" gives 10, 20, 30. Nothing checks y
  // against the number of rows, so the caller compares the picture's size first.
  Rgb at(int x, int y) const {
    const unsigned v = unsigned(std::stoul(rows[size_t(y)].substr(size_t(x) * 6, 6), nullptr, 16));
    return {int(v >> 16), int((v >> 8) & 255), int(v & 255)};
  }
};

// Turns the JPEG file into pixels in two steps: djpeg writes a PPM file beside it, then the script
// prints that file as text, one line with width and height and then one line per pixel row. ASSERT
// macros need a void function, so failures here do not stop the test; the picture may then be
// empty.
Decoded DecodeJpeg(const fs::path& file) {
  const fs::path ppm = file.string() + ".ppm";
  const qztest::ProgramRun djpeg = qztest::runProgram(qztest::findProgram("djpeg").string(),
                                                      {"-ppm", "-outfile", ppm.string(), file.string()});
  EXPECT_EQ(djpeg.code, 0) << djpeg.err;
  const fs::path script = qztest::sourceDir() / "hmi" / "panels" / "testdata" / "snapshot_pixels.py";
  const qztest::ProgramRun python =
      qztest::runProgram(qztest::findProgram("python3").string(), {"-B", script.string(), ppm.string()});
  EXPECT_EQ(python.code, 0) << python.err;
  Decoded picture;
  std::istringstream in(python.out);
  in >> picture.width >> picture.height;
  std::string row;
  // The `>>` reads stop before the end of the size line. This call consumes the rest of it;
  // without it the first row would be an empty string and the picture one row too tall.
  std::getline(in, row);
  while (std::getline(in, row)) picture.rows.push_back(row);
  return picture;
}

// At 37 pixels a BMP row of 8, 16 or 24 bits needs padding to a multiple of 4 bytes: 24 bits take
// 111 bytes, stored as 112. A wrong row step would therefore shift the blocks, and an upside-down
// image would swap their colours. The 4-bit picture has no row converter and must be turned down.
TEST(SnapshotJpegFile, ImagesOfEveryDepthAreWrittenRowByRowAtTheirOwnStride) {
  qztest::TempPanel panel;
  struct Case {
    const char* name;
    int32_t written;
  };
  const Case cases[] = {{"blocks_8", 1},          {"blocks_16", 1}, {"blocks_24", 1},
                        {"blocks_24_topdown", 1}, {"blocks_32", 1}, {"blocks_4", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bmp = std::string(c.name) + ".bmp";
    // The loader below gets a panel path with a leading backslash, which counts from the panel
    // root, so the picture has to lie there.
    fs::copy_file(fs::path(QZ_SNAPSHOT_PICTURES_DIR) / bmp, panel.root() / bmp);
    CImageObject image(0, 0, 0, 0, 0);
    ASSERT_EQ(image.LoadImageFile(u"\\" + std::u16string(bmp.begin(), bmp.end()), nullptr), 1);
    const fs::path jpeg = panel.root() / (std::string(c.name) + ".jpg");
    EXPECT_EQ(CPanelWnd::WriteJpegFile(image, jpeg), c.written);
    if (c.written == 0) {
      EXPECT_FALSE(fs::exists(jpeg));
      continue;
    }
    const Decoded picture = DecodeJpeg(jpeg);
    ASSERT_EQ(picture.width, 37);
    ASSERT_EQ(picture.height, 21);
    // Ends the test before `at` can index rows that were not read.
    ASSERT_EQ(picture.rows.size(), 21u);
    // The middle of each block (the layout of make_snapshot_pictures.py), top rows first.
    const struct {
      int x, y;
      Rgb colour;
    } blocks[] = {{8, 4, {248, 0, 0}},  {24, 4, {0, 0, 248}},    {34, 4, {248, 248, 248}},
                  {8, 17, {0, 248, 0}}, {24, 17, {248, 248, 0}}, {34, 17, {0, 0, 0}}};
    // JPEG is lossy, so each channel may be off by up to 16. The sample points keep away from the
    // block edges, where compression mixes neighbouring colours.
    for (const auto& block : blocks) {
      const Rgb got = picture.at(block.x, block.y);
      for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(got[size_t(i)], block.colour[size_t(i)], 16) << block.x << "," << block.y;
    }
  }
}

// No picture is loaded into the object, so there are no rows to write; the call must return 0 and
// leave no empty file behind.
TEST(SnapshotJpegFile, AnImageWithoutPixelsIsNotWritten) {
  qztest::TempPanel panel;
  CImageObject image(0, 0, 10, 10, 0);
  EXPECT_EQ(CPanelWnd::WriteJpegFile(image, panel.root() / "empty.jpg"), 0);
  EXPECT_FALSE(fs::exists(panel.root() / "empty.jpg"));
}

TEST(SnapshotFileNames, LeadOnlyIntoTheProjectOrTheStorageFolder) {
  qztest::TempPanel panel;
  fs::create_directories(panel.root() / "Flash Storage" / "Project");
  fs::create_directories(panel.root() / "Storage Card");
  fs::create_directories(panel.root() / "Elsewhere");
  // By its text the path through this link lies below the project folder, but it leads to
  // Elsewhere. The case is refused only because links are followed before the folders are
  // compared.
  fs::create_directory_symlink(panel.root() / "Elsewhere",
                               panel.root() / "Flash Storage" / "Project" / "Link");
  // The trailing backslash matters: a bare name is put directly behind this string.
  const std::u16string project = u"\\Flash Storage\\Project\\";
  struct Case {
    const char16_t* name;
    const char16_t* storage;
    const char16_t* expected;  // empty: refused
  };
  const Case cases[] = {
      {u"a.jpg", u"", u"\\Flash Storage\\Project\\a.jpg"},
      {u"sub/a.jpg", u"", u"\\Flash Storage\\Project\\sub/a.jpg"},
      {u"\\Flash Storage\\Project\\b.bmp", u"", u"\\Flash Storage\\Project\\b.bmp"},
      {u"Flash Storage\\Project\\c.bmp", u"", u"\\Flash Storage\\Project\\c.bmp"},
      {u"\\flash storage\\PROJECT\\d.jpg", u"", u"\\flash storage\\PROJECT\\d.jpg"},
      // The storage folder, only when there is one.
      {u"\\Storage Card\\e.jpg", u"\\Storage Card", u"\\Storage Card\\e.jpg"},
      {u"\\Storage Card\\e.jpg", u"", u""},
      {u"\\Flash Storage\\f.jpg", u"", u""},
      // Neither the folders themselves, nor above or beside them.
      {u"\\Flash Storage\\Project", u"", u""},
      {u"\\Storage Card", u"\\Storage Card", u""},
      {u"..\\g.jpg", u"", u""},
      {u"sub/../g.jpg", u"", u""},
      {u"\\Flash Storage\\Project\\..\\Project\\g.jpg", u"", u""},
      {u"\\Flash Storage\\Project\\Link\\g.jpg", u"", u""},
      {u"\\Elsewhere\\g.jpg", u"\\Storage Card", u""},
      {u"C:\\g.jpg", u"", u""},
      {u"", u"", u""},
  };
  for (const Case& c : cases) {
    const std::u16string name(c.name);
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    // An accepted name keeps its own spelling: `\flash storage\PROJECT\d.jpg` matches the project
    // folder regardless of case and comes back with its letters unchanged.
    EXPECT_EQ(ResolveSnapshotPath(name, project, c.storage), std::u16string(c.expected));
  }
  // Without a project folder a bare name has nowhere to go.
  EXPECT_EQ(ResolveSnapshotPath(u"a.jpg", u"", u"\\Storage Card"), u"");
}

}  // namespace panel_snapshot_test
}  // namespace hmi
