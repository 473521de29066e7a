// Pictures on panels: CPictureObject, the base of objects that show a raster picture, and CImageObject, a
// BMP or JPEG file of the project held as a device-independent bitmap (DIB).
//
// A picture owns a coordinate mapping (picture pixels to logical units), an optional clip rectangle and its
// own pen and brush. The pen's raster-operation index (0-8) chooses how a BMP picture combines with what is
// under it; for a one-bit picture the pen's line colour paints the 0 pixels and the brush's fill colour the
// 1 pixels (the shared default pen or brush leaves the file's own colour).
//
// Reading. Files are read through platform/gdi/image_io, which checks every size of a BMP against the file
// and refuses compressed rows, and decodes JPEG through libjpeg-turbo; the object has no reader of its own.
// A JPEG whose header declares anything but colour (a grey or a CMYK picture) is refused with message 20047
// (caption 20048, stop icon), each time it is loaded. A record whose file cannot be loaded marks the image
// missing: it draws a red placeholder and the panel still opens. The path and the reason of every file that
// cannot be loaded go to the picture report when a program installed one (SetPictureReport: qzpanelshot
// prints them; Runtime installs none).
//
// Memory. The DIB header block and the pixel block come from the memory pool below 200,000 bytes and from
// anonymous shared memory from that size on; when the system refuses such a mapping, the program ends with
// the fatal message 32780.
//
// Drawing. The DIB section is made from the blocks on the first draw and kept, with a copy of its pixels
// converted once for copying and the memory context it is copied from, until the pixels, the header or
// the colours change (SetRebuildPerDraw(1) makes it anew for every draw instead; both draw the same).
// A JPEG picture is stretched into the object's rectangle; a BMP picture is copied unscaled from its
// top-left pixel with the pen's raster operation; a picture with a transparent colour is stretched leaving
// out the pixels of that colour.
//
// Capture. An image is also a capture target of attribute sets (kind 2): BeginCapture lends a memory
// context over the image's DIB section (made in the display's depth for a colour image) and EndCapture
// copies what was drawn back into the pixel block, which SaveBitmapFile writes as a BMP file.
//
// Everything runs on the GUI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "hmi/objects/attribute_set.h"
#include "hmi/objects/graphic_object.h"
#include "platform/gdi/gdi_objects.h"
#include "platform/kernel/kernel.h"

namespace platform {
class DeviceContext;
}

namespace hmi {

class CCoordinateMapping;
class CGraphicColor;

// Texts of the image loader.
inline constexpr uint32_t kTextJpegNotColour = 20047;         // a JPEG that does not decode to colour
inline constexpr uint32_t kTextJpegNotColourCaption = 20048;  // its caption
// Blocks of this size and more live in anonymous shared memory instead of the pool.
inline constexpr size_t kImageMappingThreshold = 200000;

// Hears of each picture file that cannot be loaded: its panel path and why (the file cannot be read, or
// what the decoder refused).
using PictureReport = void (*)(std::u16string_view path, std::string_view reason);
// Installs the report (null: none); returns the previous one. GUI thread.
PictureReport SetPictureReport(PictureReport report);

// The ROP3 code with which a BMP picture is drawn, by the pen's raster-operation index (0, 1 and indexes
// outside 0-8: copy).
uint32_t ImageRasterOperation(int32_t index);

// A block of an image: pool memory below kImageMappingThreshold bytes, else an anonymous shared mapping.
class CImageBlock {
 public:
  CImageBlock() = default;
  ~CImageBlock() { Release(); }
  CImageBlock(const CImageBlock&) = delete;
  CImageBlock& operator=(const CImageBlock&) = delete;

  // Releases the current block and takes one of `size` bytes (0: none). A mapping that the system refuses
  // ends the program with message 32780.
  void Allocate(size_t size);
  // The same, filled with a copy of the bytes.
  void Assign(const uint8_t* data, size_t size);
  void Release();

  uint8_t* Data() const { return data_; }
  size_t Size() const { return size_; }
  bool IsMapped() const { return mapping_.valid(); }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  platform::FileMapping mapping_;
};

// Tests: makes every request for an anonymous mapping fail as if the system refused it (the fatal path).
void FailImageMappingsForTests(bool fail);

class CPictureObject : public CGraphicObject {
 public:
  // noAttributes 0: a pen and a brush of its own with default colours; else the shared defaults. The
  // mapping is made from template 5; no clip rectangle; colour, width and height 0.
  CPictureObject(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t noAttributes);
  ~CPictureObject() override;

  // Null: the picture alone is no object of its own.
  CGraphicItem* Clone() const override;
  int32_t GetType() const override { return type_id::kPicture; }
  // Record: the drawable part, int32 version (not used), width, height, colour, clip flag [rectangle
  // object], mapping object, pen flag [pen object], brush flag [brush object].
  CProjectFile& Read(CProjectFile& stream) override;
  void DumpTo(ObjectDump& dump) const override;

  // The normalised corners, cut to the clip rectangle when there is one and they meet it.
  void GetBounds(CGraphicRect& out) const override;
  // Moves the rectangle and the clip rectangle.
  void OffsetBy(const CGraphicPoint* delta) override;
  // Adds a rectangle shape without attributes covering GetBounds.
  void CopyInto(CGroupObject& group) const override;
  void SetPen(const CGraphicPen* pen) override;
  void SetBrush(const CGraphicBrush* brush) override;

  // (width, height) = the object's (GetWidth, GetHeight) through the mapping's template-to-logical
  // conversion.
  void UpdateTemplateSize();
  // Stores a copy of the rectangle (null: none).
  void SetClipRect(const CGraphicRect* rect);
  // Null or the own mapping: nothing; else the mapping becomes a copy.
  void SetMapping(const CCoordinateMapping* mapping);
  // The drawable part, the clip rectangle, the mapping, colour, height and width. Nothing for null.
  void CopyFrom(const CPictureObject* other);

  const CGraphicRect* GetClipRect() const { return clip_; }
  const CCoordinateMapping* GetMapping() const { return mapping_; }
  int32_t GetColor() const { return color_; }
  int32_t GetPictureWidth() const { return width_; }
  int32_t GetPictureHeight() const { return height_; }

 protected:
  // The picture part of a record (after the type id).
  CProjectFile& ReadPicturePart(CProjectFile& stream);
  void DumpPicture(ObjectDump& dump) const;

  CGraphicRect* clip_ = nullptr;
  int32_t color_ = 0;
  int32_t height_ = 0;
  int32_t width_ = 0;
  CCoordinateMapping* mapping_ = nullptr;
};

class CImageObject : public CPictureObject, public CCaptureTarget {
 public:
  // As the picture; one bit per pixel, colour 1, rebuild per draw 0.
  CImageObject(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t noAttributes);
  ~CImageObject() override;

  CGraphicItem* Clone() const override;
  int32_t GetType() const override { return type_id::kImage; }
  // Record: the picture part, int32 (not used), the file name relative to the project folder (string),
  // transparent flag [colour object]. Then the file is loaded; when that fails the image is missing.
  CProjectFile& Read(CProjectFile& stream) override;
  void DumpTo(ObjectDump& dump) const override;

  // DrawShape: an image selects no attributes of its own.
  void Draw(platform::DeviceContext& dc) override;
  // Draws into an attribute set (see the file comment): a one-bit image without a pen or brush of its own
  // takes the set's colours for this draw.
  void Render(CAttributeSet* set, void* arg) override;
  // Hidden: nothing; missing: the placeholder; else the picture.
  void DrawShape(platform::DeviceContext& dc) override;
  void RenderShape(CAttributeSet* set, void* arg) override;
  // As the picture, then for a one-bit image ApplyMonochromeColors.
  void SetPen(const CGraphicPen* pen) override;
  void SetBrush(const CGraphicBrush* brush) override;

  // -- Loading. 1 when loaded, else 0 (the image is not marked missing).
  // By extension: .jpg and .jpeg (any case) read as JPEG, anything else as BMP. With a mapping, the
  // object takes the picture's size converted to logical units and the mapping becomes its own.
  int32_t LoadImageFile(std::u16string_view path, const CCoordinateMapping* mapping);
  // A bitmap of the text library's resources (Textpack_VEZEV).
  int32_t LoadFromResource(uint32_t id, const CCoordinateMapping* mapping);
  // Writes the header block and the pixels as a BMP file (replacing it). 1 when the whole file was
  // written; 0 without a picture, a path, or when the file cannot be created or written.
  int32_t SaveBitmapFile(std::u16string_view path);
  void CopyFrom(const CImageObject* other);

  // -- The DIB.
  // The header's image size for a compressed header, else the rows padded to 4 bytes times |height|.
  size_t GetBitsSize() const;
  int32_t GetColorCount() const;
  size_t GetColorTableSize() const { return size_t(GetColorCount()) * 4; }
  // Width, height and bits per pixel from the DIB header; colour = bits per pixel above 1.
  void SetFromInfoHeader(const platform::DibHeader& header);
  // Colour-table entry 0 takes the pen's line colour and entry 1 the brush's fill colour, each unless the
  // attribute is the shared default.
  void ApplyMonochromeColors();
  // The DIB section of the blocks (made when there is none or the image is rebuilt per draw); null without
  // blocks. A section that cannot be made marks the image missing. A section that is kept keeps a
  // converted copy of its pixels (platform::Bitmap::keepRgbCopy) that the draws copy from.
  platform::BitmapPtr GetBitmap(const platform::DeviceContext& dc);
  // Drops the section, its converted copy and the memory context the draws copy it from.
  void ReleaseBitmap();

  // -- Capture (CCaptureTarget). The caller draws on the context that BeginCapture returns (null when no
  // section can be made) and gives it back to EndCapture, which deletes it.
  platform::DeviceContext* BeginCapture() override;
  void EndCapture(platform::DeviceContext* dc) override;
  // A header of the device's depth and of the object's size in template units, and a pixel block.
  void PrepareFromDC(const platform::DeviceContext& dc);

  int32_t GetBitsPerPixel() const { return bitsPerPixel_; }
  int32_t IsMissing() const { return missing_; }
  void SetMissing(int32_t flag) { missing_ = flag; }
  int32_t IsJpeg() const { return jpeg_; }
  int32_t GetRebuildPerDraw() const { return rebuildPerDraw_; }
  void SetRebuildPerDraw(int32_t flag) { rebuildPerDraw_ = flag; }
  const CGraphicColor* GetTransparentColor() const { return transparent_; }
  void SetTransparentColor(const CGraphicColor* color);
  const CImageBlock& HeaderBlock() const { return header_; }
  const CImageBlock& PixelBlock() const { return pixels_; }
  const std::u16string& GetFileName() const { return fileName_; }
  // How many DIB sections were made so far (tests and benchmarks).
  uint64_t BitmapsMade() const { return bitmapsMade_; }

 private:
  platform::DibHeader Header() const;
  void DrawPlaceholder(platform::DeviceContext& dc);
  void DrawBitmap(platform::DeviceContext& dc);
  // A memory context with the DIB section selected, kept with the section; null without one.
  platform::DeviceContext* SourceContext(platform::DeviceContext& dc);
  void TakeDib(const uint8_t* header, size_t headerSize, const uint8_t* bits, size_t bitsSize);
  // The one-bit colouring and the mapping steps after a successful load.
  void FinishLoad(const CCoordinateMapping* mapping);
  // Reads and decodes the file into the blocks; false, with the reason, when it cannot.
  bool LoadImageBytes(std::u16string_view path, std::string* why);
  // Entry 0 from the pen, entry 1 from the brush, each unless it is the shared default; the DIB section
  // is made anew only when a colour changed.
  void ColorMonochrome(const CGraphicPen* pen, const CGraphicBrush* brush);

  int16_t bitsPerPixel_ = 1;
  CImageBlock header_;
  platform::BitmapPtr dib_;
  std::unique_ptr<platform::DeviceContext> source_;
  CImageBlock pixels_;
  int32_t rebuildPerDraw_ = 0;
  CGraphicColor* transparent_ = nullptr;
  int32_t colorUsage_ = 0;
  platform::BitmapPtr previousBitmap_;
  int32_t jpeg_ = 0;
  int32_t missing_ = 0;
  std::u16string fileName_;
  uint64_t bitmapsMade_ = 0;
  bool freshCapture_ = false;
};

}  // namespace hmi
