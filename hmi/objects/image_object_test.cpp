// Image objects: BMP files of every depth and JPEG files made by cjpeg load to the pixels that their writers
// put in (the BMP pictures and their pixel lists come from tools/projgen's BMP writer; the JPEG pixels are
// what djpeg decodes), a grey JPEG is refused with its message, a capture is saved as a BMP file that the
// generator's reader reads back, large blocks live in shared memory, and files that the platform's readers
// refuse never reach the screen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hmi/base/memory_pool.h"
#include "hmi/base/paths.h"
#include "hmi/base/string_table.h"
#include "hmi/objects/coordinate_mapping.h"
#include "hmi/objects/graphic_brush.h"
#include "hmi/objects/graphic_color.h"
#include "hmi/objects/graphic_pen.h"
#include "hmi/objects/image_object.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/image_io.h"
#include "platform/testing/test_support.h"

namespace hmi {
namespace {

namespace fs = std::filesystem;
const fs::path kPictures = QZ_PICTURES_DIR;
constexpr platform::ColorRef kCanvas = platform::rgb(1, 2, 3);

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

struct Canvas {
  platform::BitmapPtr bitmap;
  std::unique_ptr<platform::DeviceContext> dc;
  platform::ColorRef at(int x, int y) const { return bitmap->pixel(x, y); }
};
Canvas MakeCanvas(int width, int height) {
  Canvas c;
  c.bitmap = platform::Bitmap::createDib(width, -height, 32);
  c.dc = platform::DeviceContext::createCompatible(nullptr);
  c.dc->selectBitmap(c.bitmap);
  c.dc->fillRect(platform::Rect{0, 0, width, height}, *platform::Brush::createSolid(kCanvas));
  return c;
}

// A picture as djpeg decodes it (binary PPM).
struct Ppm {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  platform::ColorRef at(int x, int y) const {
    const uint8_t* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
    return platform::rgb(p[0], p[1], p[2]);
  }
};
Ppm ReadPpm(const std::string& bytes) {
  Ppm ppm;
  std::istringstream in(bytes);
  std::string magic;
  int maxValue = 0;
  in >> magic >> ppm.width >> ppm.height >> maxValue;
  in.get();
  ppm.rgb.resize(size_t(ppm.width) * size_t(ppm.height) * 3);
  in.read(reinterpret_cast<char*>(ppm.rgb.data()), std::streamsize(ppm.rgb.size()));
  if (magic != "P6" || maxValue != 255 || !in) ppm.width = 0;
  return ppm;
}

std::vector<std::string> g_logged;
void LogMessage(std::u16string_view text, const void*, int32_t, int32_t) {
  g_logged.push_back(std::string(text.begin(), text.end()));
}

class ImageObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousSuppression_ = SetMessageBoxSuppression([]() -> int32_t { return 1; });
    previousLogger_ = SetSystemErrorLogger(&LogMessage);
    g_logged.clear();
    CStringTable::Load();
    ReadProjectFolder(u"\\");
  }
  void TearDown() override {
    SetSystemErrorLogger(previousLogger_);
    SetMessageBoxSuppression(previousSuppression_);
    FailImageMappingsForTests(false);
  }
  fs::path Root() const { return panel_.root(); }
  // Runs a program of the host and expects it to succeed.
  std::string Run(const std::string& program, const std::vector<std::string>& args) {
    const qztest::ProgramRun run = qztest::runProgram(qztest::findProgram(program).string(), args);
    EXPECT_EQ(run.code, 0) << program << ": " << run.err;
    return run.out;
  }

  qztest::TempPanel panel_;
  MessageBoxSuppression previousSuppression_ = nullptr;
  SystemErrorLogger previousLogger_ = nullptr;
};

TEST_F(ImageObjectTest, BmpFilesOfEveryDepthShowTheirKnownPixels) {
  const struct {
    const char* name;
    int32_t bpp;
  } files[] = {{"pic_1", 1},  {"pic_4", 4},  {"pic_8", 8},          {"pic_16", 16},
               {"pic_16_565", 16}, {"pic_24", 24}, {"pic_24_topdown", 24}, {"pic_32", 32}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    fs::copy_file(kPictures / (std::string(f.name) + ".bmp"), Root() / (std::string(f.name) + ".bmp"));
    CImageObject image(5, 6, 5, 6, 1);
    CCoordinateMapping pixels(5, 1);
    ASSERT_EQ(image.LoadImageFile(u"\\" + std::u16string(f.name, f.name + std::strlen(f.name)) + u".bmp", &pixels), 1);
    EXPECT_EQ(image.GetBitsPerPixel(), f.bpp);
    EXPECT_EQ(image.GetColor(), f.bpp > 1 ? 1 : 0);
    EXPECT_EQ(image.IsJpeg(), 0);
    // The object takes the picture's size.
    EXPECT_EQ(image.GetRight(), 5 + 13);
    EXPECT_EQ(image.GetBottom(), 6 + 7);
    Canvas c = MakeCanvas(30, 20);
    image.Draw(*c.dc);
    std::ifstream list(kPictures / (std::string(f.name) + ".pixels"));
    int x = 0, y = 0, checked = 0;
    std::string hex;
    while (list >> x >> y >> hex) {
      const unsigned v = unsigned(std::stoul(hex, nullptr, 16));
      ASSERT_EQ(c.at(5 + x, 6 + y), platform::rgb(int(v >> 16), int((v >> 8) & 255), int(v & 255)))
          << x << "," << y;
      ++checked;
    }
    EXPECT_EQ(checked, 13 * 7);
    EXPECT_EQ(c.at(5 + 13, 6), kCanvas) << "nothing right of the picture";
    EXPECT_EQ(c.at(5, 6 + 7), kCanvas) << "nothing below the picture";
  }
}

TEST_F(ImageObjectTest, JpegsMadeByCjpegDecodeAsDjpegDoes) {
  const struct {
    const char* source;
    std::vector<std::string> options;
  } cases[] = {{"pic_24", {"-quality", "90"}},
               {"pic_24", {"-progressive", "-quality", "75"}},
               {"pic_8", {"-quality", "95", "-optimize"}},
               {"pic_32", {"-progressive", "-sample", "1x1"}}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "photo" + std::to_string(n++) + ".jpg";
    SCOPED_TRACE(name);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-outfile", (Root() / name).string(), (kPictures / (std::string(c.source) + ".bmp")).string()});
    Run("cjpeg", args);
    const Ppm expected = ReadPpm(Run("djpeg", {"-ppm", (Root() / name).string()}));
    ASSERT_EQ(expected.width, 13);
    CImageObject image(0, 0, 13, 7, 1);
    ASSERT_EQ(image.LoadImageFile(u"\\" + std::u16string(name.begin(), name.end()), nullptr), 1);
    EXPECT_EQ(image.IsJpeg(), 1);
    EXPECT_EQ(image.GetBitsPerPixel(), 24);
    EXPECT_EQ(image.GetPictureWidth(), 13);
    EXPECT_EQ(image.GetPictureHeight(), 7);
    Canvas canvas = MakeCanvas(13, 7);
    image.Draw(*canvas.dc);
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 13; ++x) ASSERT_EQ(canvas.at(x, y), expected.at(x, y)) << x << "," << y;
  }
  EXPECT_TRUE(g_logged.empty());
}

TEST_F(ImageObjectTest, AGreyJpegShowsItsMessageEachTimeAndFails) {
  Run("cjpeg", {"-grayscale", "-outfile", (Root() / "grey.JPEG").string(), (kPictures / "grey.pgm").string()});
  CImageObject image(0, 0, 10, 10, 1);
  const std::u16string expected = CStringTable::Get(kTextJpegNotColour);
  ASSERT_FALSE(expected.empty());
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(image.LoadImageFile(u"\\grey.JPEG", nullptr), 0);
    ASSERT_EQ(g_logged.size(), size_t(i));
    EXPECT_EQ(g_logged.back(), std::string(expected.begin(), expected.end()));
  }
  EXPECT_EQ(image.IsMissing(), 0) << "a failed load of its own does not mark the image missing";
  EXPECT_FALSE(image.PixelBlock());
  EXPECT_FALSE(CStringTable::Get(kTextJpegNotColourCaption)[0] == 0);
}

// The file's extension chooses the reader: "JPG" or "JPEG" in any case; ".jpe" and no extension read as BMP.
TEST_F(ImageObjectTest, TheExtensionChoosesTheReader) {
  Run("cjpeg", {"-outfile", (Root() / "a.jpg").string(), (kPictures / "pic_24.bmp").string()});
  const std::vector<uint8_t> jpeg = ReadBytes(Root() / "a.jpg");
  const std::vector<uint8_t> bmp = ReadBytes(kPictures / "pic_24.bmp");
  const struct {
    const char16_t* name;
    bool isJpeg;
    int32_t loaded;
    int32_t jpegFlag;
  } cases[] = {{u"logo.jpeg", true, 1, 1}, {u"logo.Jpg", true, 1, 1}, {u"logo.jpe", true, 0, 0},
               {u"logo", true, 0, 0},      {u"picture", false, 1, 0}, {u"PICTURE.BMP", false, 1, 0},
               {u"bmp.jpg", false, 0, 1}};
  for (const auto& c : cases) {
    const std::u16string name = c.name;
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    WriteBytes(Root() / std::string(name.begin(), name.end()), c.isJpeg ? jpeg : bmp);
    CImageObject image(0, 0, 1, 1, 1);
    EXPECT_EQ(image.LoadImageFile(u"\\" + name, nullptr), c.loaded);
    EXPECT_EQ(image.IsJpeg(), c.jpegFlag);
  }
  CImageObject none(0, 0, 1, 1, 1);
  EXPECT_EQ(none.LoadImageFile(u"\\no such file.bmp", nullptr), 0);
}

// What the platform's BMP reader refuses never becomes a picture: pixel data shorter than the header says,
// compressed rows, a header that is no bitmap. A record naming such a file shows the placeholder.
TEST_F(ImageObjectTest, FilesThatThePlatformRefusesAreNotShown) {
  std::vector<uint8_t> cut = ReadBytes(kPictures / "pic_24.bmp");
  cut.resize(cut.size() - 40);
  WriteBytes(Root() / "cut.bmp", cut);
  fs::copy_file(qztest::sourceDir() / "platform/gdi/testdata/bmp_rle8.bmp", Root() / "rle.bmp");
  std::vector<uint8_t> huge = ReadBytes(kPictures / "pic_24.bmp");
  huge[18] = 0xFF;  // width 0x7FFF00xx in the header: far beyond the file
  huge[21] = 0x7F;
  WriteBytes(Root() / "huge.bmp", huge);
  for (const char16_t* name : {u"\\cut.bmp", u"\\rle.bmp", u"\\huge.bmp"}) {
    CImageObject image(0, 0, 1, 1, 1);
    EXPECT_EQ(image.LoadImageFile(name, nullptr), 0);
    EXPECT_FALSE(image.PixelBlock());
    EXPECT_FALSE(image.HeaderBlock());
  }
}

TEST_F(ImageObjectTest, ACaptureIsSavedAsABmpFileThatTheGeneratorReads) {
  const platform::DisplayInfo display = platform::displayInfo();
  platform::DisplayInfo sixteen = display;
  sixteen.bitsPerPixel = 16;
  platform::setDisplayInfo(sixteen);
  CImageObject image(0, 0, 10, 10, 1);
  platform::DeviceContext* dc = image.BeginCapture();
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(image.GetBitsPerPixel(), 16);
  EXPECT_EQ(dc->getPixel(9, 9), platform::rgb(255, 255, 255)) << "a fresh capture starts white";
  dc->fillRect(platform::Rect{0, 0, 4, 10}, *platform::Brush::createSolid(platform::rgb(255, 0, 0)));
  dc->fillRect(platform::Rect{4, 0, 10, 3}, *platform::Brush::createSolid(platform::rgb(0, 0, 255)));
  image.EndCapture(dc);
  platform::setDisplayInfo(display);
  ASSERT_EQ(image.SaveBitmapFile(u"\\capture.bmp"), 1);
  EXPECT_EQ(fs::file_size(Root() / "capture.bmp"), 14u + 40u + 200u);

  const std::string out = Run("python3", {(qztest::sourceDir() / "tools/projgen/gen_project.py").string(), "bmp-read",
                                          (Root() / "capture.bmp").string()});
  std::istringstream lines(out);
  std::string header;
  std::getline(lines, header);
  EXPECT_EQ(header, "size 254 width 10 height 10 bpp 16 header 40 offset 54 compression 0");
  int x = 0, y = 0, pixels = 0;
  std::string hex;
  while (lines >> x >> y >> hex) {
    const char* want = x < 4 ? "FF0000" : y < 3 ? "0000FF" : "FFFFFF";
    EXPECT_EQ(hex, want) << x << "," << y;
    ++pixels;
  }
  EXPECT_EQ(pixels, 100);
}

// Saving reports success only when the whole file was written.
TEST_F(ImageObjectTest, SavingFailsWithoutAPictureOrWhenTheFileCannotBeWritten) {
  CImageObject empty(0, 0, 10, 10, 1);
  EXPECT_EQ(empty.SaveBitmapFile(u"\\empty.bmp"), 0);
  EXPECT_FALSE(fs::exists(Root() / "empty.bmp"));
  fs::copy_file(kPictures / "pic_24.bmp", Root() / "pic_24.bmp");
  CImageObject image(0, 0, 10, 10, 1);
  ASSERT_EQ(image.LoadImageFile(u"\\pic_24.bmp", nullptr), 1);
  EXPECT_EQ(image.SaveBitmapFile(u""), 0);
  EXPECT_EQ(image.SaveBitmapFile(u"\\no folder\\x.bmp"), 0);
  fs::create_symlink("/dev/full", Root() / "full.bmp");
  EXPECT_EQ(image.SaveBitmapFile(u"\\full.bmp"), 0) << "a disk that is full";
  ASSERT_EQ(image.SaveBitmapFile(u"\\copy.bmp"), 1);
  EXPECT_EQ(ReadBytes(Root() / "copy.bmp"), ReadBytes(kPictures / "pic_24.bmp"));
}

TEST_F(ImageObjectTest, BlocksOfTwoHundredThousandBytesLiveInSharedMemory) {
  CImageBlock block;
  block.Allocate(kImageMappingThreshold - 1);
  EXPECT_FALSE(block.IsMapped());
  block.Allocate(kImageMappingThreshold);
  EXPECT_TRUE(block.IsMapped());
  block.Data()[kImageMappingThreshold - 1] = 7;
  block.Release();
  EXPECT_FALSE(block);

  // A picture of 300 x 223 at 24 bits has 900 x 223 = 200,700 bytes of pixels; one row less stays below.
  for (const int rows : {223, 222}) {
    platform::DibImage dib;
    auto bitmap = platform::Bitmap::createDib(300, rows, 24);
    WriteBytes(Root() / "big.bmp", platform::encodeBmp(platform::dibFromBitmap(*bitmap)));
    CImageObject image(0, 0, 1, 1, 1);
    ASSERT_EQ(image.LoadImageFile(u"\\big.bmp", nullptr), 1);
    EXPECT_EQ(image.PixelBlock().Size(), size_t(900) * size_t(rows));
    EXPECT_EQ(image.PixelBlock().IsMapped(), rows == 223);
    std::unique_ptr<CImageObject> copy(static_cast<CImageObject*>(image.Clone()));
    EXPECT_EQ(copy->PixelBlock().IsMapped(), rows == 223);
    EXPECT_NE(copy->PixelBlock().Data(), image.PixelBlock().Data());
  }
}

TEST(ImageObjectDeathTest, ARefusedMappingEndsTheProgramWithItsMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetMessageBoxSuppression([]() -> int32_t { return 1; });
        FailImageMappingsForTests(true);
        CImageBlock block;
        block.Allocate(kImageMappingThreshold);
      },
      ::testing::ExitedWithCode(kFatalMemoryExitStatus), "");
  // Below the threshold the pool serves the block: no mapping is asked for.
  FailImageMappingsForTests(true);
  CImageBlock small;
  small.Allocate(kImageMappingThreshold - 1);
  EXPECT_TRUE(small);
  FailImageMappingsForTests(false);
}

// The DIB section is made once and kept while the picture stays the same; rebuilt per draw it looks the
// same. A colour change of a one-bit picture makes it anew.
TEST_F(ImageObjectTest, TheSectionIsKeptBetweenDrawsUntilThePictureChanges) {
  fs::copy_file(kPictures / "pic_1.bmp", Root() / "pic_1.bmp");
  CImageObject image(0, 0, 13, 7, 1);
  ASSERT_EQ(image.LoadImageFile(u"\\pic_1.bmp", nullptr), 1);
  Canvas kept = MakeCanvas(13, 7);
  for (int i = 0; i < 3; ++i) image.Draw(*kept.dc);
  EXPECT_EQ(image.BitmapsMade(), 1u);
  image.SetRebuildPerDraw(1);
  Canvas rebuilt = MakeCanvas(13, 7);
  for (int i = 0; i < 3; ++i) image.Draw(*rebuilt.dc);
  EXPECT_EQ(image.BitmapsMade(), 4u);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 13; ++x) ASSERT_EQ(kept.at(x, y), rebuilt.at(x, y));
  image.SetRebuildPerDraw(0);

  // pic_1's pixel (0, 0) is a 0 bit, (1, 0) a 1 bit (colour table (20, 40, 60), (200, 150, 100)).
  EXPECT_EQ(kept.at(0, 0), platform::rgb(20, 40, 60));
  EXPECT_EQ(kept.at(1, 0), platform::rgb(200, 150, 100));
  CGraphicColor red(255, 0, 0);
  CGraphicPen pen(&red);
  image.SetPen(&pen);
  const uint64_t before = image.BitmapsMade();
  image.Draw(*kept.dc);
  EXPECT_EQ(image.BitmapsMade(), before + 1);
  EXPECT_EQ(kept.at(0, 0), platform::rgb(255, 0, 0)) << "the pen's colour paints the 0 bits";
  EXPECT_EQ(kept.at(1, 0), platform::rgb(200, 150, 100)) << "the default brush keeps the file's colour";
  image.SetPen(&pen);  // the same colour again: nothing to make anew
  image.Draw(*kept.dc);
  EXPECT_EQ(image.BitmapsMade(), before + 1);
}

// A picture is converted once and painted from what is kept; new file content, drawing on the picture
// and a new transparent colour or raster operation are painted as they are now, and what was kept goes
// with the picture it was made for.
TEST_F(ImageObjectTest, AChangedPictureIsPaintedAnewAndWhatWasKeptGoesWithIt) {
  const platform::ColorRef blue = platform::rgb(0, 0, 200), green = platform::rgb(0, 160, 0),
                           red = platform::rgb(220, 0, 0), yellow = platform::rgb(250, 240, 0);
  // 8 x 4 pixels of one colour, the top-left one of another.
  auto writeBmp = [&](platform::ColorRef colour, platform::ColorRef corner) {
    auto bitmap = platform::Bitmap::createDib(8, 4, 24);
    auto dc = platform::DeviceContext::createCompatible(nullptr);
    dc->selectBitmap(bitmap);
    dc->fillRect(platform::Rect{0, 0, 8, 4}, *platform::Brush::createSolid(colour));
    dc->setPixel(0, 0, corner);
    WriteBytes(Root() / "plain.bmp", platform::encodeBmp(platform::dibFromBitmap(*bitmap)));
  };
  auto image = std::make_unique<CImageObject>(2, 2, 10, 6, 1);
  auto paint = [&] {
    Canvas c = MakeCanvas(12, 8);
    image->Draw(*c.dc);
    return c;
  };
  writeBmp(blue, blue);
  ASSERT_EQ(image->LoadImageFile(u"\\plain.bmp", nullptr), 1);
  EXPECT_EQ(paint().at(5, 3), blue);
  EXPECT_EQ(paint().at(5, 3), blue);
  EXPECT_EQ(image->BitmapsMade(), 1u) << "converted once, painted twice";
  Canvas c = paint();
  std::weak_ptr<platform::Bitmap> first = image->GetBitmap(*c.dc);
  ASSERT_FALSE(first.expired());
  EXPECT_NE(first.lock()->rgbCopy(), nullptr) << "the section keeps its converted pixels";

  // New content of the same size in the same file.
  writeBmp(green, red);
  ASSERT_EQ(image->LoadImageFile(u"\\plain.bmp", nullptr), 1);
  EXPECT_TRUE(first.expired()) << "the old picture's section went with it";
  c = paint();
  EXPECT_EQ(c.at(5, 3), green);
  EXPECT_EQ(c.at(2, 2), red);

  // Transparent colours set after the picture was painted.
  CGraphicColor greenKey(0, 160, 0), redKey(220, 0, 0);
  image->SetTransparentColor(&greenKey);
  c = paint();
  EXPECT_EQ(c.at(5, 3), kCanvas) << "the new key is left out";
  EXPECT_EQ(c.at(2, 2), red);
  image->SetTransparentColor(&redKey);
  c = paint();
  EXPECT_EQ(c.at(5, 3), green);
  EXPECT_EQ(c.at(2, 2), kCanvas) << "the other key is left out";
  image->SetTransparentColor(nullptr);

  // Another raster operation of the pen: 5 inverts what is under the picture.
  CGraphicPen invert;
  invert.SetRasterOp(5);
  image->SetPen(&invert);
  c = paint();
  EXPECT_EQ(c.at(5, 3), platform::rgb(254, 253, 252));
  CGraphicPen copy;
  image->SetPen(&copy);
  EXPECT_EQ(paint().at(5, 3), green);

  // Drawing on the picture: painted as drawn so far while the capture lasts, and after it.
  platform::DeviceContext* capture = image->BeginCapture();
  ASSERT_NE(capture, nullptr);
  EXPECT_EQ(paint().at(5, 3), green);
  capture->fillRect(platform::Rect{0, 0, 8, 4}, *platform::Brush::createSolid(yellow));
  EXPECT_EQ(paint().at(5, 3), yellow) << "painted from the picture as it is now, not from a kept copy";
  image->EndCapture(capture);
  c = paint();
  EXPECT_EQ(c.at(5, 3), yellow);
  EXPECT_EQ(c.at(2, 2), yellow);

  std::weak_ptr<platform::Bitmap> last = image->GetBitmap(*c.dc);
  ASSERT_FALSE(last.expired());
  image.reset();
  EXPECT_TRUE(last.expired()) << "the section and its copy go with the object";
}

// A JPEG is stretched into its object; a BMP is copied unscaled from its top-left pixel.
TEST_F(ImageObjectTest, AJpegIsStretchedIntoItsObject) {
  auto bitmap = platform::Bitmap::createDib(100, 50, 24);
  auto dc = platform::DeviceContext::createCompatible(nullptr);
  dc->selectBitmap(bitmap);
  dc->fillRect(platform::Rect{0, 0, 50, 50}, *platform::Brush::createSolid(platform::rgb(0, 160, 0)));
  dc->fillRect(platform::Rect{50, 0, 100, 50}, *platform::Brush::createSolid(platform::rgb(255, 0, 0)));
  WriteBytes(Root() / "halves.bmp", platform::encodeBmp(platform::dibFromBitmap(*bitmap)));
  Run("cjpeg", {"-quality", "95", "-outfile", (Root() / "halves.jpg").string(), (Root() / "halves.bmp").string()});
  for (const char16_t* name : {u"\\halves.jpg", u"\\halves.bmp"}) {
    CImageObject image(0, 0, 60, 60, 1);
    ASSERT_EQ(image.LoadImageFile(name, nullptr), 1);
    Canvas c = MakeCanvas(70, 70);
    image.Draw(*c.dc);
    const bool jpeg = image.IsJpeg() != 0;
    EXPECT_NEAR(platform::greenOf(c.at(10, 25)), 160, 12);
    if (jpeg) {
      // 100 columns into 60: the green half ends at column 30.
      EXPECT_NEAR(platform::greenOf(c.at(27, 25)), 160, 12);
      EXPECT_NEAR(platform::redOf(c.at(33, 25)), 255, 12) << "stretched: the red half from column 30 on";
      EXPECT_NEAR(platform::redOf(c.at(59, 58)), 255, 12) << "stretched: 50 rows into 60";
    } else {
      EXPECT_EQ(c.at(45, 25), platform::rgb(0, 160, 0));
      EXPECT_EQ(c.at(55, 25), platform::rgb(255, 0, 0)) << "unscaled: the picture's columns 50-59 are red";
      EXPECT_EQ(c.at(59, 25), platform::rgb(255, 0, 0));
      EXPECT_EQ(c.at(10, 55), kCanvas) << "unscaled: below the picture's 50 rows nothing is drawn";
    }
    EXPECT_EQ(c.at(60, 30), kCanvas);
  }
}

}  // namespace
}  // namespace hmi
