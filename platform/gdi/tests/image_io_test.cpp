// BMP, JPEG and PNG files.
#include "platform/gdi/image_io.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/gdi/tests/gdi_test_util.h"
#include "platform/testing/test_support.h"

namespace gditest {
namespace {

// The colours that testdata/make_images.py gives its pictures.
ColorRef paletteColour(int i) { return rgb((i * 37) & 255, (i * 91) & 255, (i * 13 + 50) & 255); }
// Each channel wraps at 256, so large coordinates stay valid: (24, 8) gives 960 % 256 = 192, 400 %
// 256 = 144 and 640 % 256 = 128.
ColorRef directColour(int x, int y) { return rgb((x * 40) % 256, (y * 50) % 256, ((x + y) * 20) % 256); }

// A file that cannot be opened gives an empty vector and no error, so the failure shows up in
// whatever check uses the bytes next.
std::vector<uint8_t> readBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(GdiBmpReader, ReadsEveryDepthTheFilesUse) {
  struct Case {
    const char* file;
    int width, height, bpp;
    int colours;   // palette size of the picture's indexes; 0: direct colours
    int quantise;  // direct colours: bits per channel kept (5 for 16-bit files)
    bool is565;
  } cases[] = {
      {"bmp_1bpp.bmp", 9, 5, 1, 2, 8, false},           {"bmp_4bpp.bmp", 7, 3, 4, 16, 8, false},
      {"bmp_8bpp.bmp", 5, 4, 8, 6, 8, false},           {"bmp_16bpp_555.bmp", 6, 3, 16, 0, 5, false},
      {"bmp_16bpp_565.bmp", 6, 3, 16, 0, 5, true},      {"bmp_24bpp.bmp", 5, 4, 24, 0, 8, false},
      {"bmp_24bpp_topdown.bmp", 5, 4, 24, 0, 8, false}, {"bmp_32bpp.bmp", 4, 3, 32, 0, 8, false},
      {"bmp_core_8bpp.bmp", 5, 3, 8, 256, 8, false},    {"bmp_v5_32bpp.bmp", 4, 3, 32, 0, 8, false},
  };
  // A failed ASSERT ends the whole test, so the files after it in the table are not tried; a
  // failed EXPECT lets the loop go on.
  for (const auto& c : cases) {
    std::string error;
    BitmapPtr b = loadImageFile(testData() / c.file, &error);
    ASSERT_TRUE(b) << c.file << ": " << error;
    EXPECT_EQ(b->width(), c.width) << c.file;
    EXPECT_EQ(b->height(), c.height) << c.file;
    EXPECT_EQ(b->bitsPerPixel(), c.bpp) << c.file;
    if (c.bpp == 16) {
      EXPECT_EQ(b->is565(), c.is565) << c.file;
    }
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        ColorRef want;
        if (c.colours) {
          // The pictures repeat their palette along both axes. With 6 colours the pixel (2, 1) has
          // index (6 + 5) % 6 = 5, which is the colour (185, 199, 115).
          want = paletteColour((x * 3 + y * 5) % c.colours);
        } else {
          const ColorRef d = directColour(x, y);
          // Keeps the top bits of a channel and fills the low ones with copies of the highest, so
          // that full intensity stays 255. With 5 bits, 200 becomes 25, then 200 | 6 = 206; with 6
          // bits it becomes 50, then 200 | 3 = 203.
          auto q = [&](int v, int bits) {
            if (bits == 8) return v;
            const int top = v >> (8 - bits);
            return (top << (8 - bits)) | (top >> (2 * bits - 8));
          };
          // A 565 file has one more bit for green than its quantise column says, which holds the
          // red and blue depth.
          const int greenBits = c.is565 ? 6 : c.quantise;
          want = rgb(q(redOf(d), c.quantise), q(greenOf(d), greenBits), q(blueOf(d), c.quantise));
        }
        ASSERT_EQ(b->pixel(x, y), want) << c.file << " at " << x << "," << y;
      }
  }
}

TEST(GdiBmpReader, RefusesBrokenFilesWithAReason) {
  const auto good = readBytes(testData() / "bmp_24bpp.bmp");
  // Overwrites bytes of a copy, so every case starts from the same good file. The copy does not
  // grow: offset and length must lie inside the file. Header numbers are little-endian, so {0,
  // 0x80, 0, 0} at offset 18 is a width of 32768, and {0xFF, 0xFF, 0, 0} at offset 10 is a pixel
  // offset of 65535.
  auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
    auto f = good;
    std::copy(bytes.begin(), bytes.end(), f.begin() + long(at));
    return f;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    const char* words;
  } cases[] = {
      {"empty", {}, "too short"},
      {"no signature", patched(0, {'X', 'M'}), "signature"},
      {"offset past the end", patched(10, {0xFF, 0xFF, 0, 0}), "pixel offset"},
      {"pixels cut short", std::vector<uint8_t>(good.begin(), good.end() - 5), "cut short"},
      {"zero width", patched(18, {0, 0, 0, 0}), "out of range"},
      {"huge", patched(18, {0, 0x80, 0, 0}), "out of range"},
      {"bit count", patched(28, {3, 0}), "bit count 3"},
      {"header size", patched(14, {20, 0, 0, 0}), "header size 20"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(decodeBmp(c.file, &error)) << c.name;
    // Checks the reason as well as the refusal; otherwise a case could pass because the reader
    // stumbled over something other than the patched field.
    EXPECT_NE(error.find(c.words), std::string::npos) << c.name << ": " << error;
  }
  // Errors from loadImageFile must name the file too, which decodeBmp cannot do as it gets bytes
  // alone.
  std::string error;
  EXPECT_FALSE(loadImageFile(testData() / "bmp_rle8.bmp", &error));
  EXPECT_NE(error.find("bmp_rle8.bmp"), std::string::npos) << error;
  EXPECT_NE(error.find("RLE8"), std::string::npos) << error;
  EXPECT_FALSE(loadImageFile(testData() / "no_such_file.bmp", &error));
  EXPECT_NE(error.find("no_such_file.bmp"), std::string::npos) << error;
}

TEST(GdiBmpWriter, RoundTripsEveryDepth) {
  const auto dir = scratchFolder("bmp");
  for (int bpp : {1, 4, 8, 16, 24, 32}) {
    std::vector<uint32_t> table;
    // Depths up to 8 bits get a full table of 2, 16 or 256 entries; the deeper ones store colours
    // directly and leave the table empty.
    for (int i = 0; i < (bpp <= 8 ? (1 << bpp) : 0); ++i) table.push_back(rgbQuad(paletteColour(i)));
    auto b = Bitmap::createDib(7, 5, bpp, table);
    auto dc = DeviceContext::createCompatible(nullptr);
    dc->selectBitmap(b);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) dc->setPixel(x, y, bpp <= 8 ? paletteColour(x + y) : directColour(x, y));
    const auto path = dir / ("round" + std::to_string(bpp) + ".bmp");
    std::string error;
    ASSERT_TRUE(saveBmp(*b, path, &error)) << error;
    auto back = loadImageFile(path, &error);
    ASSERT_TRUE(back) << error;
    // Compares with what the bitmap holds, not with the colour passed to setPixel. The two can
    // differ: x + y reaches 10, but the 1-bit table has 2 entries, and 16-bit pixels drop low
    // bits.
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x)
        ASSERT_EQ(back->pixel(x, y), b->pixel(x, y)) << bpp << " at " << x << "," << y;
  }
  // A 16-bit picture of 10 x 10 pixels: 14 + 40 header bytes and rows of 20 bytes.
  auto b16 = Bitmap::createDib(10, 10, 16);
  const auto path = dir / "ten.bmp";
  ASSERT_TRUE(saveBmp(*b16, path));
  EXPECT_EQ(std::filesystem::file_size(path), 14u + 40u + 200u);
  // Device bitmaps are written as DIBs.
  auto mono = Bitmap::create(9, 2, 1);
  // The highest bit of a byte is its leftmost pixel, so 0x80 makes pixel 0 white and pixels 1 to 7
  // black.
  mono->bits()[0] = 0x80;
  ASSERT_TRUE(saveBmp(*mono, dir / "mono.bmp"));
  auto monoBack = loadImageFile(dir / "mono.bmp");
  ASSERT_TRUE(monoBack);
  EXPECT_EQ(monoBack->pixel(0, 0), rgb(255, 255, 255));
  EXPECT_EQ(monoBack->pixel(1, 0), rgb(0, 0, 0));
  // A failed ASSERT returns before this line, which leaves the written files in place to look at.
  std::filesystem::remove_all(dir);
}

TEST(GdiJpegReader, DecodesColourGreyAndProgressiveFiles) {
  for (const char* name : {"jpeg_rgb.jpg", "jpeg_progressive.jpg", "jpeg_gray.jpg"}) {
    std::string error;
    const auto bytes = readBytes(testData() / name);
    auto dib = decodeJpeg(bytes, &error);
    ASSERT_TRUE(dib) << name << ": " << error;
    const DibHeader h = dib->header();
    EXPECT_EQ(h.width, 32) << name;
    EXPECT_EQ(h.height, 16) << name;  // bottom-up
    EXPECT_EQ(h.bitCount, 24) << name;
    // A row takes 32 * 3 = 96 bytes, already a multiple of 4, so no padding is added and 16 rows
    // make 1536 bytes.
    EXPECT_EQ(dib->bits.size(), size_t(32 * 3 * 16)) << name;
    auto b = bitmapFromDib(*dib, &error);
    ASSERT_TRUE(b) << error;
    const bool grey = std::string(name) == "jpeg_gray.jpg";
    // Blocks of one colour come back close to it.
    for (int y = 4; y < 16; y += 8)
      for (int x = 4; x < 32; x += 8) {
        // The loops visit the middle of each 8 x 8 block, and dividing then multiplying by 8 goes
        // back to its corner, which sets the colour. For (12, 4) that is directColour(8, 0) = (64,
        // 0, 160).
        const ColorRef want = directColour(x / 8 * 8, y / 8 * 8), got = b->pixel(x, y);
        if (grey) {
          // For the grey file equal red and blue are enough here; its brightness is not compared
          // with the source colour.
          EXPECT_EQ(redOf(got), blueOf(got)) << name;
          continue;
        }
        EXPECT_NEAR(redOf(got), redOf(want), 12) << name << " at " << x << "," << y;
        EXPECT_NEAR(greenOf(got), greenOf(want), 12) << name << " at " << x << "," << y;
        EXPECT_NEAR(blueOf(got), blueOf(want), 12) << name << " at " << x << "," << y;
      }
  }
  // Broken files fail with a reason, a cut file still decodes what it holds.
  const auto good = readBytes(testData() / "jpeg_rgb.jpg");
  std::string error;
  EXPECT_FALSE(decodeJpeg(std::span<const uint8_t>(), &error));
  EXPECT_NE(error.find("JPEG"), std::string::npos);
  EXPECT_FALSE(decodeJpeg(std::vector<uint8_t>(good.begin(), good.begin() + 100), &error));
  auto cut = decodeJpeg(std::vector<uint8_t>(good.begin(), good.end() - 60), &error);
  EXPECT_TRUE(cut) << error;
}

TEST(GdiJpegReader, ColourSpaceOfTheHeader) {
  // YCbCr is how the file stores its colours; it is expected even for jpeg_rgb.jpg, whose pixels
  // decode to RGB.
  const struct {
    const char* name;
    JpegColorSpace space;
  } cases[] = {{"jpeg_rgb.jpg", JpegColorSpace::YCbCr},
               {"jpeg_progressive.jpg", JpegColorSpace::YCbCr},
               {"jpeg_gray.jpg", JpegColorSpace::Grayscale}};
  for (const auto& c : cases) {
    std::string error;
    const auto space = jpegColorSpace(readBytes(testData() / c.name), &error);
    ASSERT_TRUE(space) << c.name << ": " << error;
    EXPECT_EQ(*space, c.space) << c.name;
  }
  // A file whose header cannot be read has no colour space; a BMP is no JPEG.
  std::string error;
  EXPECT_FALSE(jpegColorSpace(std::span<const uint8_t>(), &error));
  EXPECT_NE(error.find("JPEG"), std::string::npos);
  EXPECT_FALSE(jpegColorSpace(readBytes(testData() / "bmp_24bpp.bmp")));
}

TEST(GdiImageFiles, ExtensionChoosesTheReader) {
  const auto dir = scratchFolder("ext");
  const auto jpeg = readBytes(testData() / "jpeg_rgb.jpg");
  const auto bmp = readBytes(testData() / "bmp_24bpp.bmp");
  // The stream is a temporary that closes at the end of its statement, so the bytes are on disk
  // before the returned path is opened by the reader.
  auto write = [&](const char* name, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    return dir / name;
  };
  // The same JPEG bytes load or fail depending on the name alone, so the content is not used to
  // pick the reader. Upper and lower case make no difference to the extension.
  EXPECT_TRUE(loadImageFile(write("logo.jpeg", jpeg)));
  EXPECT_TRUE(loadImageFile(write("logo.Jpg", jpeg)));
  EXPECT_FALSE(loadImageFile(write("logo.jpe", jpeg)));  // read as BMP
  EXPECT_FALSE(loadImageFile(write("logo", jpeg)));
  EXPECT_TRUE(loadImageFile(write("picture", bmp)));
  EXPECT_TRUE(loadImageFile(write("PICTURE.BMP", bmp)));
  std::filesystem::remove_all(dir);
}

TEST(GdiSnapshots, PngRoundTripsAndJpegDecodesWithDjpeg) {
  const auto dir = scratchFolder("snap");
  Canvas c = makeCanvas(kSceneWidth, kSceneHeight);
  drawScene(*c.dc);
  std::string error;
  // The whole picture and a part of it as PNG, read back exactly.
  ASSERT_TRUE(savePng(*c.bitmap, nullptr, dir / "all.png", &error)) << error;
  auto back = loadPng(dir / "all.png", &error);
  ASSERT_TRUE(back) << error;
  ASSERT_EQ(back->width(), kSceneWidth);
  // Every third pixel in both directions is enough to find a shifted or swapped picture, and saves
  // most of the 480000 comparisons.
  for (int y = 0; y < kSceneHeight; y += 3)
    for (int x = 0; x < kSceneWidth; x += 3) ASSERT_EQ(back->pixel(x, y), c.at(x, y)) << x << "," << y;
  // The edges are left, top, right and bottom, so the part is 200 x 100 pixels. Its pixel (10, 20)
  // is (110, 170) in the whole picture.
  const Rect part{100, 150, 300, 250};
  ASSERT_TRUE(savePng(*c.bitmap, &part, dir / "part.png", &error)) << error;
  auto partBack = loadImageFile(dir / "part.png");
  ASSERT_TRUE(partBack);
  EXPECT_EQ(partBack->width(), 200);
  EXPECT_EQ(partBack->pixel(10, 20), c.at(110, 170));
  // A snapshot of a context area is the same picture.
  auto shot = snapshot(*c.dc, part);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->pixel(50, 50), c.at(150, 200));
  // JPEG: djpeg, a decoder apart from this code, reads the file.
  ASSERT_TRUE(saveJpeg(*c.bitmap, nullptr, dir / "scene.jpg", 95, &error)) << error;
  const auto ppm = dir / "scene.ppm";
  // The test depends on djpeg being installed at this path. With -pnm it writes a colour picture
  // as binary PPM, a short text header followed by plain RGB bytes.
  auto child = qztest::spawnProgram("/usr/bin/djpeg",
                                    {"-pnm", "-outfile", ppm.string(), (dir / "scene.jpg").string()});
  auto rc = child.wait(std::chrono::seconds(60));
  ASSERT_TRUE(rc.has_value());
  ASSERT_EQ(*rc, 0);
  const auto p = readBytes(ppm);
  // The header "P6\n800 600\n255\n" is exactly 15 bytes long; the check below covers the 11 that
  // hold the format and size.
  const std::string head(p.begin(), p.begin() + 15);
  EXPECT_EQ(head.substr(0, 11), "P6\n800 600\n");
  // The orange rectangle of the brushes row: the decoded pixel is close.
  const size_t headerLength = std::string(p.begin(), p.begin() + 20).find("255\n") + 4;
  // Rows are stored top first with 3 bytes per pixel and no padding. Pixel (40, 110) therefore
  // starts at 15 + (110 * 800 + 40) * 3 = 264135.
  const size_t at = headerLength + (size_t(110) * 800 + 40) * 3;
  EXPECT_NEAR(p[at], 255, 10);
  EXPECT_NEAR(p[at + 1], 140, 10);
  EXPECT_NEAR(p[at + 2], 0, 10);
  // Lower quality gives a smaller file.
  ASSERT_TRUE(saveJpeg(*c.bitmap, nullptr, dir / "low.jpg", 20));
  EXPECT_LT(std::filesystem::file_size(dir / "low.jpg"), std::filesystem::file_size(dir / "scene.jpg"));
  // Writing into a missing folder fails, naming the file, and leaves nothing behind.
  EXPECT_FALSE(saveJpeg(*c.bitmap, nullptr, dir / "missing" / "x.jpg", 90, &error));
  EXPECT_NE(error.find("x.jpg"), std::string::npos);
  EXPECT_FALSE(savePng(*c.bitmap, nullptr, dir / "missing" / "x.png", &error));
  // Counts leftovers of unfinished writes, recognised by ".tmp" in the path, after both the
  // successful and the failed saves above.
  size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir))
    files += e.path().string().find(".tmp") != std::string::npos;
  EXPECT_EQ(files, 0u);
  std::filesystem::remove_all(dir);
}

TEST(GdiJpegWriter, RowsFromASourceAreWrittenTopFirstOrNotAtAll) {
  const auto dir = scratchFolder("jpeg-rows");
  // 20 x 10: the top half red, the bottom half blue.
  const JpegRowSource rows = [](int y, uint8_t* rgb) {
    // Fills one row as red, green, blue bytes. Row 0 is the top one, and returning true says that
    // the row was delivered.
    for (int x = 0; x < 20; ++x) {
      rgb[x * 3] = y < 5 ? 255 : 0;
      rgb[x * 3 + 1] = 0;
      rgb[x * 3 + 2] = y < 5 ? 0 : 255;
    }
    return true;
  };
  std::string error;
  ASSERT_TRUE(saveJpegRows(20, 10, rows, dir / "rows.jpg", 95, &error)) << error;
  const auto bytes = readBytes(dir / "rows.jpg");
  auto dib = decodeJpeg(bytes, &error);
  ASSERT_TRUE(dib) << error;
  BitmapPtr back = bitmapFromDib(*dib);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width(), 20);
  EXPECT_EQ(back->height(), 10);
  // Rows 1 and 8 lie away from the edge between rows 4 and 5, where JPEG compression mixes red and
  // blue.
  EXPECT_NEAR(redOf(back->pixel(10, 1)), 255, 12);
  EXPECT_NEAR(blueOf(back->pixel(10, 8)), 255, 12);
  // A source that runs out of rows, or a size without pixels, leaves the file as it was.
  const JpegRowSource failing = [&](int y, uint8_t* rgb) { return y < 4 && rows(y, rgb); };
  // The source delivers rows 0 to 3 and returns false for y = 4, so the error must give the row
  // number counted from 0.
  EXPECT_FALSE(saveJpegRows(20, 10, failing, dir / "rows.jpg", 95, &error));
  EXPECT_NE(error.find("row 4"), std::string::npos) << error;
  EXPECT_FALSE(saveJpegRows(0, 10, rows, dir / "rows.jpg", 95, &error));
  // Both failed calls aimed at the path of the good file, so equal bytes show that neither
  // truncated nor replaced it.
  EXPECT_EQ(readBytes(dir / "rows.jpg"), bytes);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace gditest
