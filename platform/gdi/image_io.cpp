/*
 * Turns BMP, JPEG and PNG bytes into bitmaps and writes bitmaps back to files. On loading, BMP and
 * JPEG data first become a DibImage, a header block plus pixel bytes, from which bitmapFromDib
 * makes the bitmap; PNG data goes through a cairo surface and snapshot instead. On saving, the
 * picture is encoded into a temporary file that replaces the target only on success. Failures come
 * back as null, nullopt or false, with a reason in the optional error string. The libjpeg code
 * depends on a strict order: error handlers, then setjmp, then the first library call.
 */
#include "platform/gdi/image_io.h"

#include <cairo.h>
#include <jpeglib.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>

#include "platform/gdi/device_context.h"
#include "platform/gdi/dib.h"
#include "platform/gdi/pixels.h"
#include "platform/text/ustring.h"

namespace platform {

using gdi_detail::DibLayout;
using gdi_detail::viewOf;

namespace {

// Reading stops with an error once a file passes this size, 536870912 bytes; a file of exactly
// that size is still accepted.
constexpr size_t kMaxFileBytes = size_t(512) << 20;
// JPEG pictures above this many pixels are refused (the decoder's own buffers
// for progressive files grow with the picture).
constexpr uint64_t kMaxJpegPixels = 50'000'000;
constexpr int kMaxJpegScans = 1000;

// Builds the value byte by byte, so the pointer needs no alignment and the host's byte order does
// not matter. The bytes 36 04 00 00 give 0x436, which is 1078.
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Returns false in every case so that a bool function can report and fail in one return statement.
// A null error pointer means that the caller does not want the text.
bool setError(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

std::optional<std::vector<uint8_t>> readFile(const std::filesystem::path& path, std::string* error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    setError(error, path.string() + ": cannot open: " + std::strerror(errno));
    return std::nullopt;
  }
  std::vector<uint8_t> data;
  uint8_t buffer[16384];
  size_t n;
  // The size is checked before each append, so the buffer never grows past the limit, even for a
  // source whose length is not known beforehand.
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    if (data.size() + n > kMaxFileBytes) {
      std::fclose(f);
      setError(error, path.string() + ": file is larger than " + std::to_string(kMaxFileBytes) + " bytes");
      return std::nullopt;
    }
    data.insert(data.end(), buffer, buffer + n);
  }
  // A read count of 0 means either end of file or an error; only ferror tells them apart, and it
  // must be asked before fclose ends the stream.
  const bool failed = std::ferror(f);
  std::fclose(f);
  if (failed) {
    setError(error, path.string() + ": read error");
    return std::nullopt;
  }
  return data;
}

// Writes through `write` into a temporary file beside `path` and renames it
// over `path` only when everything was written.
bool writeFileAtomically(const std::filesystem::path& path,
                         const std::function<bool(std::FILE*, std::string*)>& write, std::string* error) {
  // The temporary file lies in the target's own directory because a rename works only within one
  // file system. The process id keeps two processes that save to the same path from sharing a
  // temporary file.
  const std::filesystem::path temp = path.string() + ".tmp" + std::to_string(::getpid());
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return setError(error, path.string() + ": cannot create: " + std::strerror(errno));
  std::string why;
  bool ok = write(f, &why);
  // Output is buffered, so a full disk may show up only at this flush or at the close below. The
  // reason is replaced only while ok still holds, which keeps the first failure's text.
  if (std::fflush(f) != 0 || std::ferror(f)) {
    if (ok) why = std::string("write error: ") + std::strerror(errno);
    ok = false;
  }
  if (std::fclose(f) != 0 && ok) {
    why = std::string("write error: ") + std::strerror(errno);
    ok = false;
  }
  std::error_code ec;
  if (!ok) {
    std::filesystem::remove(temp, ec);
    return setError(error, path.string() + ": " + why);
  }
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    return setError(error, path.string() + ": cannot replace: " + ec.message());
  }
  return true;
}

// Null selects the whole bitmap. Otherwise the corners are put in order and the area is clipped:
// for a 100 x 50 bitmap, (90, 60, -10, 10) becomes (0, 10, 90, 50). An area wholly outside gives
// the empty rectangle, which savePng and saveJpeg refuse.
Rect areaOf(const Bitmap& bitmap, const Rect* area) {
  const Rect all{0, 0, bitmap.width(), bitmap.height()};
  return area ? area->normalized().intersect(all) : all;
}

// -- libjpeg error handling: errors jump back to the caller's setjmp.

struct JpegError {
  // Must stay the first member: libjpeg holds only a pointer to the manager, and the callbacks
  // cast that pointer back to JpegError.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Takes the place of libjpeg's default handler, which ends the process. libjpeg does not expect
// error_exit to return, so this jumps to the setjmp of the function that owns cinfo, where the
// object is destroyed. The message is formatted before the jump, into the caller's JpegError, and
// so is still there afterwards.
[[noreturn]] void jpegErrorExit(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  std::longjmp(e->jump, 1);
}

// libjpeg passes warnings about damaged data and trace messages here. Ignoring them keeps stderr
// quiet and lets a picture with damage that the library can work around still decode.
void jpegQuiet(j_common_ptr, int) {}

// Errors of the (de)compressor jump back to the caller's setjmp on err.jump; warnings are dropped.
void installJpegErrors(j_common_ptr cinfo, JpegError& err) {
  // jpeg_std_error fills in every handler with its default, so the two replacements must follow
  // it.
  cinfo->err = jpeg_std_error(&err.manager);
  err.manager.error_exit = jpegErrorExit;
  err.manager.emit_message = jpegQuiet;
  err.message[0] = 0;
}

// libjpeg calls this from time to time while it works. A progressive file can hold a great many
// tiny scans, each of which may cost a pass over the whole picture, so the count is limited: scan
// 1000 is still read, scan 1001 ends decoding through the same jump as any other error.
void jpegProgress(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxJpegScans) {
    auto* e = reinterpret_cast<JpegError*>(cinfo->err);
    std::snprintf(e->message, sizeof e->message, "more than %d scans", kMaxJpegScans);
    std::longjmp(e->jump, 1);
  }
}

std::optional<DibImage> decodeJpegImpl(std::span<const uint8_t> file, std::string* error) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  jpeg_progress_mgr progress{};
  // Zeroed first so that the setjmp branch may call jpeg_destroy_decompress even when
  // jpeg_create_decompress itself fails; destroying does nothing while the memory manager pointer
  // is null.
  std::memset(&cinfo, 0, sizeof cinfo);
  // The objects with destructors that live across library calls are declared ahead of setjmp. A
  // longjmp runs no destructors, so one declared after it and still alive at the jump would be
  // undefined behaviour.
  std::vector<uint8_t> bits;
  std::vector<uint8_t> row;
  DibLayout layout;
  installJpegErrors(reinterpret_cast<j_common_ptr>(&cinfo), err);
  // Reached a second time, with a nonzero value, when a library call below fails. Everything
  // allocated by libjpeg belongs to cinfo and is released by this one call.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    setError(error, std::string("JPEG: ") + err.message);
    return std::nullopt;
  }
  jpeg_create_decompress(&cinfo);
  // Set only now because jpeg_create_decompress clears the structure, apart from the error pointer
  // and client data; a hook installed earlier would be lost.
  progress.progress_monitor = jpegProgress;
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&cinfo, TRUE);
  // Greyscale, YCbCr and RGB files are all delivered as RGB, so a single 24-bit path serves them.
  // libjpeg has no conversion from CMYK or YCCK to RGB, hence the refusal. The output space must
  // be chosen after the header is read and before decompression starts.
  switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB:
      cinfo.out_color_space = JCS_RGB;
      break;
    default:
      jpeg_destroy_decompress(&cinfo);
      setError(error, "JPEG: colour space " + std::to_string(int(cinfo.jpeg_color_space)) +
                          " (CMYK or YCCK) is not supported");
      return std::nullopt;
  }
  // Checked before jpeg_start_decompress, which allocates the working buffers. Both limits are
  // needed: 10000 x 5000 is exactly 50 million pixels and passes, while 30000 x 30000 has
  // acceptable sides but far too many pixels.
  if (cinfo.image_width == 0 || cinfo.image_height == 0 || cinfo.image_width > unsigned(Bitmap::kMaxSide) ||
      cinfo.image_height > unsigned(Bitmap::kMaxSide) ||
      uint64_t(cinfo.image_width) * cinfo.image_height > kMaxJpegPixels) {
    const std::string size = std::to_string(cinfo.image_width) + " x " + std::to_string(cinfo.image_height);
    jpeg_destroy_decompress(&cinfo);
    setError(error, "JPEG: picture of " + size + " pixels is too large");
    return std::nullopt;
  }
  jpeg_start_decompress(&cinfo);
  layout.width = int32_t(cinfo.output_width);
  layout.height = int32_t(cinfo.output_height);
  layout.bitsPerPixel = 24;
  // Density unit 2 means dots per centimetre, so the factor 100 gives dots per metre: 118 becomes
  // 11800.
  if (cinfo.density_unit == 2) {
    layout.xPelsPerMeter = int32_t(cinfo.X_density) * 100;
    layout.yPelsPerMeter = int32_t(cinfo.Y_density) * 100;
  }
  const size_t stride = layout.stride();
  bits.assign(layout.bitsSize(), 0);
  // The output sizes are settled by jpeg_start_decompress, so this cannot move above it.
  row.resize(size_t(cinfo.output_width) * size_t(cinfo.output_components));
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[1] = {row.data()};
    const JDIMENSION y = cinfo.output_scanline;
    if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) break;
    // JPEG rows arrive top row first, while a positive DIB height means bottom-up storage. In a
    // picture of 3 rows, scanline 0 goes to stored row 2 and scanline 2 to stored row 0.
    uint8_t* out = bits.data() + size_t(cinfo.output_height - 1 - y) * stride;
    for (size_t x = 0; x < cinfo.output_width; ++x) {
      // libjpeg hands out red, green, blue; a 24-bit DIB stores blue, green, red.
      out[3 * x + 0] = row[3 * x + 2];
      out[3 * x + 1] = row[3 * x + 1];
      out[3 * x + 2] = row[3 * x + 0];
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  DibImage image;
  image.headerBlock = gdi_detail::headerBlockOf(layout);
  image.bits = std::move(bits);
  return image;
}

// Compresses `height` rows of `width` RGB triples that `row` hands out top row first.
bool writeJpegRows(std::FILE* f, int width, int height, const JpegRowSource& row, int quality,
                   std::string* why) {
  jpeg_compress_struct cinfo;
  JpegError err;
  std::memset(&cinfo, 0, sizeof cinfo);
  // One row is all that is held here, and it is declared before setjmp so that a jump back skips
  // no destructor.
  std::vector<uint8_t> line(size_t(width) * 3);
  installJpegErrors(reinterpret_cast<j_common_ptr>(&cinfo), err);
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    *why = std::string("JPEG: ") + err.message;
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, f);
  cinfo.image_width = JDIMENSION(width);
  cinfo.image_height = JDIMENSION(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // Derives the file's colour space and sampling from in_color_space, so that field must be set
  // first. It also resets the quality, which is why jpeg_set_quality follows.
  jpeg_set_defaults(&cinfo);
  // Values outside 1 to 100 are pulled to the nearest end, so 0 becomes 1 and 250 becomes 100.
  // TRUE keeps the quantisation tables within the 8-bit range of baseline JPEG, which every reader
  // understands.
  jpeg_set_quality(&cinfo, std::clamp(quality, 1, 100), TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  for (int y = 0; y < height; ++y) {
    // A source that cannot supply a row ends the whole picture. The false result makes
    // writeFileAtomically delete the temporary file, so a previous file at the target path stays
    // as it was.
    if (!row(y, line.data())) {
      jpeg_abort_compress(&cinfo);
      jpeg_destroy_compress(&cinfo);
      *why = "JPEG: row " + std::to_string(y) + " cannot be had";
      return false;
    }
    JSAMPROW rows[1] = {line.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

// Serves the rows of a bitmap to writeJpegRows. Row numbers there start at 0, so the area's top is
// added back. Pixels read as 0x00RRGGBB words: 0x00112233 is handed over as the bytes 11, 22, 33.
bool writeJpeg(std::FILE* f, const Bitmap& bitmap, const Rect& area, int quality, std::string* why) {
  const auto view = viewOf(bitmap);
  return writeJpegRows(
      f, area.width(), area.height(),
      [&](int y, uint8_t* rgb) {
        for (int x = area.left; x < area.right; ++x) {
          const uint32_t v = view.read(x, area.top + y);
          uint8_t* p = &rgb[size_t(x - area.left) * 3];
          p[0] = uint8_t(v >> 16);
          p[1] = uint8_t(v >> 8);
          p[2] = uint8_t(v);
        }
        return true;
      },
      quality, why);
}

// A short write is reported as an error, which makes cairo stop; savePng turns the status into the
// message.
cairo_status_t pngWrite(void* closure, const unsigned char* data, unsigned int length) {
  return std::fwrite(data, 1, length, static_cast<std::FILE*>(closure)) == length ? CAIRO_STATUS_SUCCESS
                                                                                  : CAIRO_STATUS_WRITE_ERROR;
}

// A read position in bytes owned elsewhere, which must outlive the reader. pos never exceeds the
// data's size, so the subtraction in pngRead cannot wrap.
struct ByteReader {
  const std::vector<uint8_t>* data;
  size_t pos;
};

// Delivers exactly the requested length or nothing: a file that ends early gives a read error
// instead of a partly filled buffer.
cairo_status_t pngRead(void* closure, unsigned char* out, unsigned int length) {
  auto* r = static_cast<ByteReader*>(closure);
  if (r->data->size() - r->pos < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(out, r->data->data() + r->pos, length);
  r->pos += length;
  return CAIRO_STATUS_SUCCESS;
}

// "photo.JPG" gives "jpg"; a name without an extension gives an empty string.
std::string extensionLower(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  return toLowerAscii(ext);
}

}  // namespace

// A block shorter than 40 bytes yields the default header, with width, height and bit count 0.
// Copying the bytes avoids any alignment demand on the block.
DibHeader DibImage::header() const {
  DibHeader h;
  if (headerBlock.size() < 40) return h;
  std::memcpy(&h, headerBlock.data(), 40);
  return h;
}

std::optional<DibImage> decodeBmp(std::span<const uint8_t> file, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<DibImage> {
    setError(error, "BMP: " + why);
    return std::nullopt;
  };
  if (file.size() < 14)
    return fail("file of " + std::to_string(file.size()) + " bytes is too short for a header");
  if (file[0] != 'B' || file[1] != 'M') return fail("no BM signature");
  const uint32_t offset = le32(file.data() + 10);
  // The lower bound leaves at least 12 bytes for a header after the 14-byte file header, so offset
  // - 14 below cannot wrap. The upper bound does the same for file.size() - offset.
  if (offset < 14 + 12 || offset > file.size())
    return fail("pixel offset " + std::to_string(offset) + " lies outside the file of " +
                std::to_string(file.size()) + " bytes");
  std::string why;
  // The parser sees only the bytes between the file header and the pixels, so a colour table
  // cannot be read out of the pixel data.
  auto layout = gdi_detail::parseDibHeader(file.subspan(14, offset - 14), DibColors::Rgb, nullptr, &why);
  if (!layout) return fail(why);
  const size_t need = layout->bitsSize();
  // Only missing bytes are an error; anything after the pixels is ignored, since exactly the
  // needed count is copied.
  if (file.size() - offset < need)
    return fail("pixel data is cut short: " + std::to_string(file.size() - offset) + " of " +
                std::to_string(need) + " bytes");
  DibImage image;
  // Written anew from the parsed layout, not copied from the file. The JPEG reader and
  // dibFromBitmap build their blocks with the same function.
  image.headerBlock = gdi_detail::headerBlockOf(*layout);
  image.bits.assign(file.begin() + offset, file.begin() + offset + need);
  return image;
}

// Puts the 14-byte file header before the block and the pixels. Bytes 2 to 5 hold the total size
// and 10 to 13 the pixel offset; bytes 6 to 9 stay 0. With a 40-byte block and a 2 x 2 picture of
// 24 bits, whose rows are padded to 8 bytes, the offset is 54 and the size 70.
std::vector<uint8_t> encodeBmp(const DibImage& image) {
  std::vector<uint8_t> out(14);
  out[0] = 'B';
  out[1] = 'M';
  put32(&out[2], uint32_t(14 + image.headerBlock.size() + image.bits.size()));
  put32(&out[10], uint32_t(14 + image.headerBlock.size()));
  out.insert(out.end(), image.headerBlock.begin(), image.headerBlock.end());
  out.insert(out.end(), image.bits.begin(), image.bits.end());
  return out;
}

std::optional<DibImage> decodeJpeg(std::span<const uint8_t> file, std::string* error) {
  return decodeJpegImpl(file, error);
}

// Reads the header and decodes no pixels, so it also answers for CMYK and YCCK files and for sizes
// that decodeJpeg refuses. Unknown means a readable header with a colour space not listed here;
// nullopt means that the header could not be read.
std::optional<JpegColorSpace> jpegColorSpace(std::span<const uint8_t> file, std::string* error) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  std::memset(&cinfo, 0, sizeof cinfo);
  installJpegErrors(reinterpret_cast<j_common_ptr>(&cinfo), err);
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    setError(error, std::string("JPEG: ") + err.message);
    return std::nullopt;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&cinfo, TRUE);
  JpegColorSpace space = JpegColorSpace::Unknown;
  switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
      space = JpegColorSpace::Grayscale;
      break;
    case JCS_RGB:
      space = JpegColorSpace::Rgb;
      break;
    case JCS_YCbCr:
      space = JpegColorSpace::YCbCr;
      break;
    case JCS_CMYK:
      space = JpegColorSpace::Cmyk;
      break;
    case JCS_YCCK:
      space = JpegColorSpace::Ycck;
      break;
    default:
      break;
  }
  jpeg_destroy_decompress(&cinfo);
  return space;
}

BitmapPtr bitmapFromDib(const DibImage& image, std::string* error) {
  std::string why;
  auto layout = gdi_detail::parseDibHeader(image.headerBlock, DibColors::Rgb, nullptr, &why);
  // Creation is skipped when parsing fails, so why comes from the step that went wrong.
  BitmapPtr bitmap = layout ? gdi_detail::createDib(*layout, &why) : nullptr;
  if (!bitmap) {
    setError(error, "DIB: " + why);
    return nullptr;
  }
  // The block and the pixels are separate vectors that may disagree. Without this check the copy
  // below would read past the end of image.bits; surplus bytes are ignored.
  if (image.bits.size() < bitmap->bitsSize()) {
    setError(error, "DIB: pixel data of " + std::to_string(image.bits.size()) +
                        " bytes is shorter than the " + std::to_string(bitmap->bitsSize()) +
                        " bytes of the picture");
    return nullptr;
  }
  std::memcpy(bitmap->bits(), image.bits.data(), bitmap->bitsSize());
  return bitmap;
}

// A DIB section keeps its row order, colour table and pixel bytes. A device bitmap is described as
// a top-down DIB and its rows are copied one at a time, since its padding can differ.
DibImage dibFromBitmap(const Bitmap& bitmap) {
  DibLayout layout;
  layout.width = bitmap.width();
  layout.bitsPerPixel = bitmap.bitsPerPixel();
  DibImage image;
  if (bitmap.isDib()) {
    layout.height = bitmap.topDown() ? -bitmap.height() : bitmap.height();
    layout.colors = bitmap.colorTable();
    // 16-bit pixels count as 5-5-5 unless masks say otherwise, so only 5-6-5 has to be spelled
    // out.
    if (bitmap.is565()) {
      layout.hasMasks = true;
      layout.masks[0] = 0xF800;
      layout.masks[1] = 0x07E0;
      layout.masks[2] = 0x001F;
    }
    image.bits.assign(bitmap.bits(), bitmap.bits() + bitmap.bitsSize());
  } else {
    layout.height = -bitmap.height();
    // Monochrome device bitmaps show 0 as black and 1 as white; the table states the same for the
    // DIB.
    if (bitmap.bitsPerPixel() == 1) layout.colors = {0x000000, 0xFFFFFF};
    const size_t stride = layout.stride();
    image.bits.assign(layout.bitsSize(), 0);
    // 1-bit device rows are padded to 2 bytes, DIB rows to 4. For a width of 10 that is 2 bytes
    // against 4: two are copied and the other two stay 0 from the assign above.
    const size_t rowBytes = std::min<size_t>(stride, size_t(bitmap.stride()));
    for (int y = 0; y < bitmap.height(); ++y)
      std::memcpy(&image.bits[size_t(y) * stride], bitmap.bits() + size_t(y) * size_t(bitmap.stride()),
                  rowBytes);
  }
  image.headerBlock = gdi_detail::headerBlockOf(layout);
  return image;
}

BitmapPtr loadPng(const std::filesystem::path& path, std::string* error) {
  auto data = readFile(path, error);
  if (!data) return nullptr;
  ByteReader reader{&*data, 0};
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(pngRead, &reader);
  // cairo reports failure through the status of the surface it returns, not through a null
  // pointer, and a failed surface may be destroyed like any other.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    setError(error, path.string() + ": PNG: " + cairo_status_to_string(cairo_surface_status(s)));
    cairo_surface_destroy(s);
    return nullptr;
  }
  // The pixels are copied, so the surface can be destroyed at once.
  BitmapPtr bitmap = snapshot(s, nullptr);
  cairo_surface_destroy(s);
  if (!bitmap) setError(error, path.string() + ": PNG: picture cannot be held");
  return bitmap;
}

// The extension alone picks the decoder. Anything other than png, jpg or jpeg, including no
// extension, is read as BMP, where a missing BM signature is then reported.
BitmapPtr loadImageFile(const std::filesystem::path& path, std::string* error) {
  const std::string ext = extensionLower(path);
  if (ext == "png") return loadPng(path, error);
  auto data = readFile(path, error);
  if (!data) return nullptr;
  std::string why;
  std::optional<DibImage> dib =
      (ext == "jpg" || ext == "jpeg") ? decodeJpeg(*data, &why) : decodeBmp(*data, &why);
  BitmapPtr bitmap = dib ? bitmapFromDib(*dib, &why) : nullptr;
  if (!bitmap) setError(error, path.string() + ": " + why);
  return bitmap;
}

bool saveBmp(const Bitmap& bitmap, const std::filesystem::path& path, std::string* error) {
  // The complete file is built in memory before the temporary file is opened.
  const std::vector<uint8_t> bytes = encodeBmp(dibFromBitmap(bitmap));
  return writeFileAtomically(
      path,
      [&](std::FILE* f, std::string*) {
        return std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
      },
      error);
}

bool savePng(const Bitmap& bitmap, const Rect* area, const std::filesystem::path& path, std::string* error) {
  const Rect r = areaOf(bitmap, area);
  if (r.isEmpty()) return setError(error, path.string() + ": nothing to write (empty area)");
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, r.width(), r.height());
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return setError(error, path.string() + ": picture too large");
  }
  const auto view = viewOf(bitmap);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = r.top; y < r.bottom; ++y) {
    auto* out = reinterpret_cast<uint32_t*>(data + size_t(y - r.top) * size_t(stride));
    // view.read takes bitmap coordinates, while the surface starts at 0, so the area's corner is
    // subtracted for the output. RGB24 surfaces use 32-bit words whose top byte carries no colour;
    // it is filled with FF.
    for (int x = r.left; x < r.right; ++x) out[x - r.left] = 0xFF000000u | view.read(x, y);
  }
  // Tells cairo that the pixels were changed directly, so that it does not rely on anything it
  // kept from before.
  cairo_surface_mark_dirty(s);
  const bool ok = writeFileAtomically(
      path,
      [&](std::FILE* f, std::string* why) {
        cairo_status_t st = cairo_surface_write_to_png_stream(s, pngWrite, f);
        if (st != CAIRO_STATUS_SUCCESS) *why = std::string("PNG: ") + cairo_status_to_string(st);
        return st == CAIRO_STATUS_SUCCESS;
      },
      error);
  cairo_surface_destroy(s);
  return ok;
}

bool saveJpeg(const Bitmap& bitmap, const Rect* area, const std::filesystem::path& path, int quality,
              std::string* error) {
  const Rect r = areaOf(bitmap, area);
  if (r.isEmpty()) return setError(error, path.string() + ": nothing to write (empty area)");
  return writeFileAtomically(
      path, [&](std::FILE* f, std::string* why) { return writeJpeg(f, bitmap, r, quality, why); }, error);
}

// For pictures that need not exist as a bitmap: the source is asked for one row at a time, from
// row 0 down, and only that row is held here.
bool saveJpegRows(int width, int height, const JpegRowSource& row, const std::filesystem::path& path,
                  int quality, std::string* error) {
  if (width < 1 || height < 1 || width > Bitmap::kMaxSide || height > Bitmap::kMaxSide)
    return setError(error, path.string() + ": no picture of " + std::to_string(width) + " x " +
                               std::to_string(height) + " pixels to write");
  return writeFileAtomically(
      path,
      [&](std::FILE* f, std::string* why) { return writeJpegRows(f, width, height, row, quality, why); },
      error);
}

BitmapPtr snapshot(const DeviceContext& dc, const Rect& area) {
  const Rect r = area.normalized();
  // The sides are measured in 64 bits because the corners may be anywhere in the 32-bit range:
  // from -2000000000 to 2000000000 is 4000000000, which would overflow int32_t.
  if (r.isEmpty() || int64_t(r.right) - r.left > Bitmap::kMaxSide ||
      int64_t(r.bottom) - r.top > Bitmap::kMaxSide)
    return nullptr;
  if (dc.kind() == DeviceContext::Kind::Information) return nullptr;
  // The negative height asks for top-down rows, so the first stored row is the top one.
  BitmapPtr bitmap = Bitmap::createDib(r.width(), -r.height(), 32);
  if (!bitmap) return nullptr;
  auto memory = DeviceContext::createCompatible(nullptr);
  // The bitmap is shared, so it outlives the memory context that is dropped on return.
  memory->selectBitmap(bitmap);
  memory->bitBlt(0, 0, r.width(), r.height(), &dc, r.left, r.top, kRopSrcCopy);
  return bitmap;
}

BitmapPtr snapshot(cairo_surface_t* surface, const Rect* area) {
  // Only image surfaces give direct access to their pixels; other kinds and a null surface yield
  // null.
  if (!surface || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) return nullptr;
  const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  const cairo_format_t format = cairo_image_surface_get_format(surface);
  const Rect all{0, 0, w, h};
  const Rect r = area ? area->normalized().intersect(all) : all;
  if (r.isEmpty()) return nullptr;
  BitmapPtr bitmap = Bitmap::createDib(r.width(), -r.height(), 32);
  if (!bitmap) return nullptr;
  // Drawing that cairo still holds back must reach the pixels before they are read directly.
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = r.top; y < r.bottom; ++y) {
    const auto* in = reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride));
    auto* out = reinterpret_cast<uint32_t*>(bitmap->bits() + size_t(y - r.top) * size_t(bitmap->stride()));
    for (int x = r.left; x < r.right; ++x) {
      uint32_t v = in[x];
      if (format == CAIRO_FORMAT_ARGB32) {
        // Premultiplied: back to plain colour.
        const uint32_t a = v >> 24;
        // ARGB32 colours are stored multiplied by alpha. Fully transparent pixels hold no colour
        // to recover and become black, which also avoids dividing by 0; at alpha 255 the stored
        // value is already the plain colour.
        if (a == 0) {
          v = 0;
        } else if (a < 255) {
          auto un = [&](int shift) {
            // Adding half of alpha rounds to nearest: a stored 64 at alpha 128 gives (16320 + 64)
            // / 128 = 128. The limit of 255 catches a component larger than its alpha, which would
            // otherwise spill into the neighbouring colour.
            return std::min<uint32_t>(255, (((v >> shift) & 0xFF) * 255 + a / 2) / a);
          };
          v = un(16) << 16 | un(8) << 8 | un(0);
        }
      } else if (format != CAIRO_FORMAT_RGB24) {
        v = 0;
      }
      // Clears alpha, or the undefined top byte of an RGB24 pixel, leaving a plain 0x00RRGGBB
      // word.
      out[x - r.left] = v & 0x00FFFFFFu;
    }
  }
  return bitmap;
}

}  // namespace platform
