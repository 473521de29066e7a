/*
 * Holds a picture as two blocks, a DIB header with its colour table and the pixel bits, filled
 * from a project stream, a picture file, a resource or a drawing capture. The blocks are the
 * lasting copy; the DIB section and the memory context that has it selected are built from them on
 * demand, and ReleaseBitmap drops both when the blocks change. Reading a record takes the shared
 * picture part first, then the image's own fields, then loads the named file from the project
 * folder. A failed load there marks the object, and drawing then shows a crossed red box.
 * BeginCapture and EndCapture must be paired, because only EndCapture copies the drawn pixels back
 * into the block.
 */
#include "hmi/objects/image_object.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "hmi/base/memory_pool.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_file.h"
#include "hmi/base/string_table.h"
#include "hmi/objects/coordinate_mapping.h"
#include "hmi/objects/graphic_brush.h"
#include "hmi/objects/graphic_color.h"
#include "hmi/objects/graphic_pen.h"
#include "hmi/objects/group_object.h"
#include "hmi/objects/object_factory.h"
#include "hmi/objects/shape_objects.h"
#include "platform/controls/dialog.h"
#include "platform/fs/file.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/image_io.h"
#include "platform/resource/resource.h"
#include "platform/text/ustring.h"

namespace hmi {

namespace {

// While set, Allocate creates no mapping, so blocks of kImageMappingThreshold bytes or more run
// into the fatal memory error; smaller pool blocks are unaffected.
bool g_failMappings = false;
// Called by LoadImageFile with the path and the reason of a failed load; while null, failures show
// only in the return value.
PictureReport g_pictureReport = nullptr;

// Files larger than this are not pictures a panel can show (the DIB limit is 256 MiB of pixels).
constexpr uint64_t kMaxImageFileBytes = uint64_t(512) << 20;
// Upper limit of a single read call, not of the file.
constexpr size_t kReadPiece = 16384;

// Assembles the value byte by byte, so p needs no alignment and the host's byte order does not
// matter.
uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Reads an object of class T where the record of `ownerType` expects one; another class fails the read.
template <class T>
T* ReadMember(CProjectFile& stream, int32_t ownerType, const char* field) {
  CGraphicItem* item = CGraphicObjectFactory::CreateFromStream(stream);
  // Null goes back without a report from here; a returned object belongs to the caller.
  if (item == nullptr) return nullptr;
  auto* member = dynamic_cast<T*>(item);
  if (member == nullptr) {
    // The type has to be fetched before the delete, because the error report still needs it.
    const int32_t type = item->GetType();
    delete item;
    FailObjectRead(stream, ObjectReadError::kWrongKind, ownerType, field, type);
  }
  return member;
}

// The whole file, read in pieces; nothing, with the reason, when it cannot be opened or read.
bool ReadWholeFile(std::u16string_view path, std::vector<uint8_t>& out, std::string* why) {
  platform::File file;
  if (!file.open(path, platform::FileAccess::Read, platform::Disposition::OpenExisting)) {
    *why = "the file cannot be opened";
    return false;
  }
  uint64_t size = 0;
  if (!file.size(&size)) {
    *why = "the file's size cannot be had";
    return false;
  }
  // Checked before the resize, so an oversized file never causes an allocation.
  if (size > kMaxImageFileBytes) {
    *why = "the file of " + std::to_string(size) + " bytes is larger than a picture may be";
    return false;
  }
  out.resize(size_t(size));
  size_t done = 0;
  // Reads may return less than asked, so the loop counts what arrived. A file of 40000 bytes takes
  // at least three calls: 16384, 16384 and 7232. A read of zero bytes counts as a failure, since
  // the loop would otherwise never end on a file that became shorter.
  while (done < out.size()) {
    size_t got = 0;
    if (!file.read(out.data() + done, std::min(kReadPiece, out.size() - done), &got) || got == 0) {
      *why = "the file cannot be read";
      return false;
    }
    done += got;
  }
  return true;
}

// "JPG" or "JPEG" after the last '.', in any case.
bool HasJpegExtension(std::u16string_view path) {
  // Only the name decides which decoder LoadImageBytes uses; the file's content is not looked at
  // here.
  const size_t dot = path.rfind(u'.');
  if (dot == std::u16string_view::npos) return false;
  const std::u16string_view ext = path.substr(dot + 1);
  return platform::equalsNoCase(ext, u"jpg") || platform::equalsNoCase(ext, u"jpeg");
}

// A DIB header of 40 bytes or more at the front of a block (a zero header otherwise).
platform::DibHeader HeaderOf(const CImageBlock& block) {
  platform::DibHeader h;
  h.size = 0;
  if (block.Size() >= sizeof h) std::memcpy(&h, block.Data(), sizeof h);
  return h;
}


}  // namespace

// Hands back the earlier callback, so a caller can put it back later.
PictureReport SetPictureReport(PictureReport report) {
  const PictureReport previous = g_pictureReport;
  g_pictureReport = report;
  return previous;
}

// Maps a pen's raster operation number to a blit code: 4 gives kRopSrcInvert, for example, while
// 0, 1, negative numbers and those above 8 give a plain copy.
uint32_t ImageRasterOperation(int32_t index) {
  switch (index) {
    case 2:
      return platform::kRopSrcAnd;
    case 3:
      return platform::kRopSrcPaint;
    case 4:
      return platform::kRopSrcInvert;
    case 5:
      return platform::kRopDstInvert;
    case 6:
      return platform::kRopSrcNand;
    case 7:
      return platform::kRopNotSrcErase;
    case 8:
      return platform::kRopSrcXnor;
    default:
      return platform::kRopSrcCopy;
  }
}

void FailImageMappingsForTests(bool fail) { g_failMappings = fail; }

// ---- CImageBlock ----------------------------------------------------------------------------------------

void CImageBlock::Allocate(size_t size) {
  Release();
  if (size == 0) return;
  if (size < kImageMappingThreshold) {
    data_ = static_cast<uint8_t*>(CMemoryPool::Alloc(size));
    std::memset(data_, 0, size);
  } else {
    platform::FileMapping mapping;
    if (!g_failMappings) mapping = platform::FileMapping::create(size);
    if (!mapping) FatalMemoryErrorId(kTextImageBufferFailed);
    mapping_ = std::move(mapping);
    data_ = static_cast<uint8_t*>(mapping_.data());
  }
  size_ = size;
}

// The source must lie outside this block, since Allocate releases the old storage before the copy
// is made.
void CImageBlock::Assign(const uint8_t* data, size_t size) {
  Allocate(size);
  if (size != 0) std::memcpy(data_, data, size);
}

void CImageBlock::Release() {
  // With a mapping, data_ is only a view into it and must not go to the pool; the mapping's state
  // therefore decides how the storage is given back.
  if (mapping_.valid()) {
    mapping_.close();
  } else if (data_ != nullptr) {
    CMemoryPool::Free(data_);
  }
  data_ = nullptr;
  size_ = 0;
}

// ---- CPictureObject -------------------------------------------------------------------------------------

CPictureObject::CPictureObject(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t noAttributes)
    : CGraphicObject(left, top, right, bottom), mapping_(new CCoordinateMapping(5, 1)) {
  if (noAttributes == 0) {
    AdoptPen(new CGraphicPen());
    AdoptBrush(new CGraphicBrush());
  }
}

CPictureObject::~CPictureObject() {
  delete mapping_;
  delete clip_;
}

// A plain picture cannot be cloned, so callers holding this class must expect null; CImageObject
// overrides it with a real copy.
CGraphicItem* CPictureObject::Clone() const { return nullptr; }

CProjectFile& CPictureObject::Read(CProjectFile& stream) { return ReadPicturePart(stream); }

CProjectFile& CPictureObject::ReadPicturePart(CProjectFile& stream) {
  // The order of the reads is the record's layout and must not change. Each flag is checked right
  // after it is read, because a failed read must not choose whether an object follows. On failure
  // the method returns early with the members read so far already replaced, so callers have to
  // test the stream.
  const int32_t type = GetType();
  CGraphicObject::Read(stream);
  int32_t version = 0;
  stream.ReadInt(version);
  stream.ReadInt(width_);
  stream.ReadInt(height_);
  stream.ReadInt(color_);
  int32_t clipFlag = 0;
  stream.ReadInt(clipFlag);
  if (!CheckRecordRead(stream, type, "clip flag", clipFlag)) return stream;
  if (clipFlag != 0) {
    CGraphicRect* clip = ReadMember<CGraphicRect>(stream, type, "clip rectangle");
    if (clip == nullptr) return stream;
    // The old clip goes only after the new one has been read in full, so a failed read leaves the
    // object with a valid pointer. The mapping below follows the same order.
    delete clip_;
    clip_ = clip;
  }
  // The mapping has no flag and must be present in every record, which fits the rule that mapping_
  // is used elsewhere without a null check.
  CCoordinateMapping* mapping = ReadMember<CCoordinateMapping>(stream, type, "mapping");
  if (mapping == nullptr) return stream;
  delete mapping_;
  mapping_ = mapping;
  int32_t penFlag = 0;
  stream.ReadInt(penFlag);
  if (!CheckRecordRead(stream, type, "pen flag", penFlag)) return stream;
  if (penFlag != 0) {
    CGraphicPen* pen = ReadMember<CGraphicPen>(stream, type, "pen");
    if (pen == nullptr) return stream;
    AdoptPen(pen);
  } else {
    // A zero flag means the object has no pen, so the one made by the constructor is dropped too;
    // the brush is treated likewise.
    AdoptPen(nullptr);
  }
  int32_t brushFlag = 0;
  stream.ReadInt(brushFlag);
  if (!CheckRecordRead(stream, type, "brush flag", brushFlag)) return stream;
  if (brushFlag != 0) {
    CGraphicBrush* brush = ReadMember<CGraphicBrush>(stream, type, "brush");
    if (brush == nullptr) return stream;
    AdoptBrush(brush);
  } else {
    AdoptBrush(nullptr);
  }
  return stream;
}

void CPictureObject::DumpPicture(ObjectDump& dump) const {
  DumpDrawable(dump);
  dump.Item("clip", clip_);
  dump.Field("color", color_);
  dump.Field("height", height_);
  dump.Field("width", width_);
  dump.Item("mapping", mapping_);
}

void CPictureObject::DumpTo(ObjectDump& dump) const { DumpPicture(dump); }

void CPictureObject::GetBounds(CGraphicRect& out) const {
  out.SetRect(GetLeft(), GetTop(), GetRight(), GetBottom());
  out.Normalize();
  if (clip_ == nullptr) return;
  // Normalized on a copy, so the stored clip keeps its own corner order.
  CGraphicRect clip(*clip_);
  clip.Normalize();
  const int32_t left = std::max(out.GetLeft(), clip.GetLeft());
  const int32_t top = std::max(out.GetTop(), clip.GetTop());
  const int32_t right = std::min(out.GetRight(), clip.GetRight());
  const int32_t bottom = std::min(out.GetBottom(), clip.GetBottom());
  // An object at 0,0 to 100,50 with a clip at 80,10 to 200,40 gives 80,10 to 100,40. If the two do
  // not overlap, as with a clip starting at x 150, the full unclipped rectangle stays as the
  // result.
  if (left < right && top < bottom) out.SetRect(left, top, right, bottom);
}

void CPictureObject::OffsetBy(const CGraphicPoint* delta) {
  CGraphicObject::OffsetBy(delta);
  // The clip uses the same coordinates as the object, so it has to move along or it would cut out
  // another part.
  if (clip_ != nullptr) clip_->OffsetBy(delta);
}

// The group receives a rectangle with the picture's clipped bounds, not the picture itself.
void CPictureObject::CopyInto(CGroupObject& group) const {
  CGraphicRect bounds;
  GetBounds(bounds);
  group.Add(new CRectangleObject(bounds.GetLeft(), bounds.GetTop(), bounds.GetRight(), bounds.GetBottom(), 1));
}

void CPictureObject::SetPen(const CGraphicPen* pen) { ReplacePen(pen); }
void CPictureObject::SetBrush(const CGraphicBrush* brush) { ReplaceBrush(brush); }

// Derives width_ and height_ from the object's own rectangle by way of the mapping; PrepareFromDC
// uses the result as the pixel size of a new DIB.
void CPictureObject::UpdateTemplateSize() {
  const CGraphicPoint size(GetWidth(), GetHeight());
  CGraphicPoint out;
  mapping_->TemplateToLogical(&size, out);
  width_ = out.GetX();
  height_ = out.GetY();
}

// Keeps its own copy of the rectangle; null removes the clip.
void CPictureObject::SetClipRect(const CGraphicRect* rect) {
  delete clip_;
  clip_ = rect != nullptr ? new CGraphicRect(*rect) : nullptr;
}

void CPictureObject::SetMapping(const CCoordinateMapping* mapping) {
  // Null leaves the present mapping in place, which keeps mapping_ set, and passing the object's
  // own mapping does nothing.
  if (mapping == nullptr || mapping == mapping_) return;
  CCoordinateMapping* copy = mapping->Clone();
  delete mapping_;
  mapping_ = copy;
}

void CPictureObject::CopyFrom(const CPictureObject* other) {
  if (other == nullptr) return;
  CGraphicObject::CopyFrom(other);
  SetClipRect(other->clip_);
  SetMapping(other->mapping_);
  color_ = other->color_;
  height_ = other->height_;
  width_ = other->width_;
}

// ---- CImageObject ---------------------------------------------------------------------------------------

CImageObject::CImageObject(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t noAttributes)
    : CPictureObject(left, top, right, bottom, noAttributes) {
  // A picture without a header counts as coloured, so BeginCapture takes its format from the
  // display.
  color_ = 1;
}

CImageObject::~CImageObject() {
  header_.Release();
  pixels_.Release();
  delete transparent_;
  ReleaseBitmap();
}

CGraphicItem* CImageObject::Clone() const {
  // The last argument of 1 keeps the constructor from making a pen and brush of its own before the
  // copy.
  auto* copy = new CImageObject(0, 0, 0, 0, 1);
  copy->CopyFrom(this);
  return copy;
}

CProjectFile& CImageObject::Read(CProjectFile& stream) {
  ReadPicturePart(stream);
  // ReadPicturePart returns the stream whether it succeeded or not, so its state has to be tested
  // before more is read.
  if (ObjectStreamFailed(stream)) return stream;
  int32_t unused = 0;
  stream.ReadInt(unused);
  if (!CheckRecordRead(stream, type_id::kImage, "reserved", unused)) return stream;
  if (!ReadRecordString(stream, type_id::kImage, "file name", fileName_)) return stream;
  int32_t transparentFlag = 0;
  stream.ReadInt(transparentFlag);
  if (!CheckRecordRead(stream, type_id::kImage, "transparent flag", transparentFlag)) return stream;
  if (transparentFlag != 0 && !ReadColorInto(stream, &transparent_, type_id::kImage, "transparent colour")) {
    return stream;
  }
  // Nothing is put between folder and name, so the separator must already be part of one of them.
  std::u16string path = GetProjectFolder();
  path += fileName_;
  // A file that cannot be loaded does not fail the stream; the object is only marked, and the rest
  // of the project can still be read. The null mapping keeps the rectangle from the record,
  // whatever the picture's own size.
  if (LoadImageFile(path, nullptr) == 0) missing_ = 1;
  rebuildPerDraw_ = 0;
  previousBitmap_.reset();
  return stream;
}

void CImageObject::DumpTo(ObjectDump& dump) const {
  DumpPicture(dump);
  dump.Field("bitsPerPixel", bitsPerPixel_);
  dump.Field("headerSize", header_.Size());
  dump.Field("bitsSize", pixels_.Size());
  dump.Field("jpeg", jpeg_);
  dump.Field("missing", missing_);
  dump.Field("fileName", std::u16string_view(fileName_));
  dump.Item("transparent", transparent_);
}

// ---- Loading --------------------------------------------------------------------------------------------

void CImageObject::TakeDib(const uint8_t* header, size_t headerSize, const uint8_t* bits, size_t bitsSize) {
  // The order matters: the section mirrors the old blocks and goes first, the header then sets
  // width, height and depth, and only after that can GetBitsSize tell how large the pixel block
  // must be.
  ReleaseBitmap();
  header_.Assign(header, headerSize);
  SetFromInfoHeader(HeaderOf(header_));
  // The pixel block is as large as the header says; the decoders hand over exactly that much.
  pixels_.Allocate(GetBitsSize());
  // The smaller of the two sizes limits the copy, so neither the source nor the block is overrun.
  std::memcpy(pixels_.Data(), bits, std::min(bitsSize, pixels_.Size()));
}

void CImageObject::FinishLoad(const CCoordinateMapping* mapping) {
  // Needs the colour table that TakeDib has just stored, so it cannot run before the load.
  if (bitsPerPixel_ == 1) ApplyMonochromeColors();
  if (mapping == nullptr) return;
  SetMapping(mapping);
  // A top-down picture has a negative height; the object grows downwards all the same.
  const CGraphicPoint size(width_, Abs32(height_));
  CGraphicPoint logical;
  mapping_->TemplateToLogical(&size, logical);
  // Left and top stay fixed while the size follows the picture; without a mapping the method has
  // already returned and the rectangle is unchanged.
  SetRight(GetLeft() + logical.GetX());
  SetBottom(GetTop() + logical.GetY());
}

int32_t CImageObject::LoadImageFile(std::u16string_view path, const CCoordinateMapping* mapping) {
  std::string why;
  if (LoadImageBytes(path, &why)) {
    FinishLoad(mapping);
    missing_ = 0;
    return 1;
  }
  // A failure leaves missing_ as it was; Read sets it itself from the result.
  if (g_pictureReport != nullptr) g_pictureReport(path, why);
  return 0;
}

bool CImageObject::LoadImageBytes(std::u16string_view path, std::string* why) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, bytes, why)) return false;
  if (HasJpegExtension(path)) {
    jpeg_ = 1;
    const auto space = platform::jpegColorSpace(bytes, why);
    if (!space) return false;
    if (*space != platform::JpegColorSpace::YCbCr && *space != platform::JpegColorSpace::Rgb) {
      // The picture would not come out in colour.
      *why = "JPEG: the picture is not in colour";
      // The user sees a message here, in addition to the reason that LoadImageFile passes to the
      // report callback.
      ShowMessageBox(platform::kNoWindow, CStringTable::Get(kTextJpegNotColour),
                     CStringTable::Get(kTextJpegNotColourCaption), platform::kMessageBoxOk | platform::kMessageBoxIconStop,
                     true);
      return false;
    }
    auto dib = platform::decodeJpeg(bytes, why);
    if (!dib) return false;
    TakeDib(dib->headerBlock.data(), dib->headerBlock.size(), dib->bits.data(), dib->bits.size());
  } else {
    // The old picture goes before decoding, so a BMP that cannot be decoded leaves the object with
    // empty blocks. The JPEG branch keeps the old blocks until TakeDib replaces them.
    ReleaseBitmap();
    header_.Release();
    pixels_.Release();
    auto dib = platform::decodeBmp(bytes, why);
    if (!dib) return false;
    TakeDib(dib->headerBlock.data(), dib->headerBlock.size(), dib->bits.data(), dib->bits.size());
  }
  return true;
}

// Each failure returns before the object is touched, so the earlier picture stays.
int32_t CImageObject::LoadFromResource(uint32_t id, const CCoordinateMapping* mapping) {
  platform::ResourceModulePtr module = platform::loadResourceModule(kTextLibraryName);
  if (!module) return 0;
  platform::BitmapPtr bitmap = module->bitmap(platform::ResourceId(id));
  if (!bitmap) return 0;
  const platform::DibImage dib = platform::dibFromBitmap(*bitmap);
  TakeDib(dib.headerBlock.data(), dib.headerBlock.size(), dib.bits.data(), dib.bits.size());
  FinishLoad(mapping);
  missing_ = 0;
  return 1;
}

int32_t CImageObject::SaveBitmapFile(std::u16string_view path) {
  if (!header_ || !pixels_ || path.empty()) return 0;
  platform::DibImage dib;
  dib.headerBlock.assign(header_.Data(), header_.Data() + header_.Size());
  const size_t bitsSize = std::min(GetBitsSize(), pixels_.Size());
  dib.bits.assign(pixels_.Data(), pixels_.Data() + bitsSize);
  const std::vector<uint8_t> bytes = platform::encodeBmp(dib);
  platform::File file;
  if (!file.open(path, platform::FileAccess::Write, platform::Disposition::CreateAlways)) return 0;
  size_t done = 0;
  // Success needs every byte written and a close without error. The close is a statement of its
  // own, so it also runs after a failed write.
  const bool written = file.write(bytes.data(), bytes.size(), &done) && done == bytes.size();
  const bool closed = file.close();
  return written && closed ? 1 : 0;
}

void CImageObject::CopyFrom(const CImageObject* other) {
  if (other == nullptr) return;
  CPictureObject::CopyFrom(other);
  // The cached section shows the old picture; the copy builds its own from the blocks when it is
  // first drawn.
  ReleaseBitmap();
  bitsPerPixel_ = other->bitsPerPixel_;
  jpeg_ = other->jpeg_;
  if (other->pixels_) {
    pixels_.Assign(other->pixels_.Data(), other->pixels_.Size());
  } else {
    pixels_.Release();
  }
  // A header is kept only together with pixels, so the copy never ends up describing bits it does
  // not have.
  if (other->header_ && pixels_) {
    header_.Assign(other->header_.Data(), other->header_.Size());
  } else {
    header_.Release();
  }
  SetTransparentColor(other->transparent_);
  missing_ = other->missing_;
  fileName_ = other->fileName_;
}

void CImageObject::SetTransparentColor(const CGraphicColor* color) {
  // Cloned before the delete, so passing the object's own colour works; null turns transparent
  // drawing off.
  CGraphicColor* copy = color != nullptr ? color->Clone() : nullptr;
  delete transparent_;
  transparent_ = copy;
}

// ---- The DIB --------------------------------------------------------------------------------------------

platform::DibHeader CImageObject::Header() const { return HeaderOf(header_); }

size_t CImageObject::GetBitsSize() const {
  const platform::DibHeader h = Header();
  // The size of compressed bits cannot be worked out from the dimensions, so the header's figure
  // is used.
  if (h.compression != 0) return h.sizeImage;
  // Rows are padded to whole groups of 32 bits. At 24 bits and a width of 5, 120 bits round up to
  // 4 groups, or 16 bytes, and a height of -3 gives 48 bytes in total. The 64-bit arithmetic keeps
  // the product of depth and width from overflowing.
  const int64_t stride = ((int64_t(bitsPerPixel_) * width_ + 31) / 32) * 4;
  const int64_t rows = Abs32(height_);
  return stride > 0 ? size_t(stride * rows) : 0;
}

int32_t CImageObject::GetColorCount() const {
  if (bitsPerPixel_ > 8) return 0;
  const platform::DibHeader h = Header();
  // A count of zero in the header means the full table for the depth, such as 16 entries at 4
  // bits; a stated count is capped at 256.
  if (h.clrUsed != 0) return int32_t(std::min<uint32_t>(h.clrUsed, 256));
  return 1 << bitsPerPixel_;
}

// The height keeps its sign, negative for a top-down picture, so code that needs a row count takes
// Abs32 of it.
void CImageObject::SetFromInfoHeader(const platform::DibHeader& header) {
  width_ = header.width;
  height_ = header.height;
  bitsPerPixel_ = int16_t(header.bitCount);
  color_ = bitsPerPixel_ > 1 ? 1 : 0;
}

void CImageObject::ApplyMonochromeColors() { ColorMonochrome(GetPen(), GetBrush()); }

void CImageObject::ColorMonochrome(const CGraphicPen* pen, const CGraphicBrush* brush) {
  if (!header_) return;
  // The table starts right after the header, whose length is the one it states itself: with 40
  // bytes, entry 0 lies at offset 40 and entry 1 at 44.
  const size_t tableOffset = HeaderOf(header_).size;
  bool changed = false;
  auto setEntry = [&](size_t index, uint32_t colorRef) {
    const size_t at = tableOffset + index * 4;
    if (at + 4 > header_.Size()) return;
    const uint32_t quad = platform::rgbQuad(colorRef & 0xFFFFFF);
    // An equal colour does not count as a change, so repeated drawing with the same pen and brush
    // keeps the cached section.
    if (Le32(header_.Data() + at) == quad) return;
    Put32(header_.Data() + at, quad);
    changed = true;
  };
  // The pen's colour goes to entry 0 and the brush's foreground colour to entry 1. Shared default
  // attributes are skipped, so they leave the picture's own colours alone.
  if (pen != nullptr && !IsDefaultPen(pen) && pen->GetColor() != nullptr) setEntry(0, pen->GetColor()->GetColorRef());
  if (brush != nullptr && !IsDefaultBrush(brush) && brush->GetForeColor() != nullptr) {
    setEntry(1, brush->GetForeColor()->GetColorRef());
  }
  // The colours are part of the DIB section.
  if (changed) ReleaseBitmap();
}

platform::BitmapPtr CImageObject::GetBitmap(const platform::DeviceContext& dc) {
  if (!header_ || !pixels_) {
    ReleaseBitmap();
    return nullptr;
  }
  // The section is normally made once and then reused; with rebuildPerDraw_ set, each call makes a
  // new one from the blocks.
  if (rebuildPerDraw_ != 0 || !dib_) {
    ReleaseBitmap();
    dib_ = dc.createDibSection(std::span<const uint8_t>(header_.Data(), header_.Size()),
                               colorUsage_ != 0 ? platform::DibColors::PaletteIndexes : platform::DibColors::Rgb);
    if (!dib_) {
      // From the next draw on, the placeholder appears instead of another attempt to create the
      // section.
      missing_ = 1;
      return nullptr;
    }
    ++bitmapsMade_;
    std::memcpy(dib_->bits(), pixels_.Data(), std::min(dib_->bitsSize(), pixels_.Size()));
    // Converted once; the draws copy from the kept copy until the section is made anew.
    if (rebuildPerDraw_ == 0) dib_->keepRgbCopy();
  }
  return dib_;
}

void CImageObject::ReleaseBitmap() {
  // The context has the section selected, so it goes before the section does.
  source_.reset();
  dib_.reset();
}

platform::DeviceContext* CImageObject::SourceContext(platform::DeviceContext& dc) {
  platform::BitmapPtr bitmap = GetBitmap(dc);
  if (!bitmap) return nullptr;
  // An existing context always holds the current section, because GetBitmap drops both before
  // making a new one. The object keeps ownership, and the returned pointer is valid only until the
  // next ReleaseBitmap.
  if (!source_) {
    source_ = platform::DeviceContext::createCompatible(&dc);
    if (!source_) return nullptr;
    source_->selectBitmap(bitmap);
  }
  return source_.get();
}

// ---- Drawing --------------------------------------------------------------------------------------------

void CImageObject::Draw(platform::DeviceContext& dc) { DrawShape(dc); }

void CImageObject::DrawPlaceholder(platform::DeviceContext& dc) {
  const int32_t left = GetLeft();
  const int32_t top = GetTop();
  const int32_t right = left + GetWidth();
  const int32_t bottom = top + GetHeight();
  platform::PenPtr old = dc.selectPen(platform::Pen::create(platform::PenStyle::Solid, 2, platform::rgb(255, 0, 0)));
  dc.rectangle(left, top, right, bottom);
  dc.moveTo(left, top);
  dc.lineTo(right, bottom);
  dc.moveTo(right, top);
  dc.lineTo(left, bottom);
  // Puts the caller's pen back, so later drawing on this context is not red.
  dc.selectPen(old);
}

void CImageObject::DrawBitmap(platform::DeviceContext& dc) {
  platform::DeviceContext* memory = SourceContext(dc);
  if (memory == nullptr) return;
  if (jpeg_ != 0) {
    // A JPEG is scaled to the object's rectangle, while other pictures are copied pixel for pixel
    // with the pen's raster operation.
    dc.stretchBlt(GetLeft(), GetTop(), GetWidth(), GetHeight(), memory, 0, 0, width_, Abs32(height_),
                  platform::kRopSrcCopy);
  } else {
    const int32_t index = GetPen() != nullptr ? GetPen()->GetRasterOp() : kDefaultRasterOp;
    dc.bitBlt(GetLeft(), GetTop(), GetWidth(), GetHeight(), memory, 0, 0, ImageRasterOperation(index));
  }
  // Ends the life of the memory context fetched above, so it must come after the blit.
  if (rebuildPerDraw_ != 0) ReleaseBitmap();
}

void CImageObject::DrawShape(platform::DeviceContext& dc) {
  if (IsHidden() != 0) return;
  // A marked object never reaches SourceContext, so the blocks are not needed for the placeholder.
  if (missing_ != 0) {
    DrawPlaceholder(dc);
    return;
  }
  if (transparent_ != nullptr) {
    platform::DeviceContext* memory = SourceContext(dc);
    if (memory == nullptr) return;
    // This path takes precedence over DrawBitmap, so the pen's raster operation has no effect on a
    // picture with a transparent colour. The mask keeps only the three colour bytes.
    dc.transparentBlt(GetLeft(), GetTop(), GetWidth(), GetHeight(), memory, 0, 0, width_, Abs32(height_),
                      transparent_->GetColorRef() & 0xFFFFFF);
    if (rebuildPerDraw_ != 0) ReleaseBitmap();
    return;
  }
  DrawBitmap(dc);
}

void CImageObject::RenderShape(CAttributeSet* set, void*) {
  if (set == nullptr || IsHidden() != 0) return;
  if (platform::DeviceContext* dc = set->GetDeviceContext()) DrawShape(*dc);
}

void CImageObject::Render(CAttributeSet* set, void* arg) {
  if (set == nullptr || set->IsObjectVisible(this, arg) == 0) return;
  const CGraphicPen* pen = GetPen();
  const CGraphicBrush* brush = GetBrush();
  // Has to come before RenderShape, because a changed table drops the section and the draw then
  // builds it with the new colours.
  if (bitsPerPixel_ == 1 && (IsDefaultPen(pen) || IsDefaultBrush(brush))) {
    // The set's pen and brush stand in for the shared defaults while the picture is coloured.
    ColorMonochrome(IsDefaultPen(pen) ? set->GetPen() : pen, IsDefaultBrush(brush) ? set->GetBrush() : brush);
  }
  if (platform::DeviceContext* dc = set->GetDeviceContext()) {
    if (pen != nullptr && pen->GetColor() != nullptr) dc->setTextColor(pen->GetColor()->GetColorRef());
    if (brush != nullptr && brush->GetForeColor() != nullptr) dc->setBkColor(brush->GetForeColor()->GetColorRef());
  }
  RenderShape(set, arg);
}

void CImageObject::SetPen(const CGraphicPen* pen) {
  // The base call comes first, because ApplyMonochromeColors reads the pen back through GetPen;
  // SetBrush depends on the same order.
  CPictureObject::SetPen(pen);
  if (bitsPerPixel_ == 1) ApplyMonochromeColors();
}

void CImageObject::SetBrush(const CGraphicBrush* brush) {
  CPictureObject::SetBrush(brush);
  if (bitsPerPixel_ == 1) ApplyMonochromeColors();
}

// ---- Capture --------------------------------------------------------------------------------------------

void CImageObject::PrepareFromDC(const platform::DeviceContext& dc) {
  header_.Release();
  UpdateTemplateSize();
  bitsPerPixel_ = int16_t(dc.deviceCaps(platform::DeviceCap::BitsPixel));
  color_ = bitsPerPixel_ > 1 ? 1 : 0;
  // Only depths up to 8 bits carry a table: 1 bit makes a block of 48 bytes, 8 bits one of 1064,
  // and 24 or 32 bits just the 40-byte header.
  const size_t colors = bitsPerPixel_ <= 8 ? (size_t(1) << bitsPerPixel_) : 0;
  header_.Allocate(40 + 4 * colors);
  platform::DibHeader h;
  h.size = 40;
  h.width = width_;
  h.height = height_;
  h.planes = 1;
  h.bitCount = uint16_t(bitsPerPixel_);
  h.compression = platform::kDibCompressionNone;
  h.clrUsed = bitsPerPixel_ == 1 ? 2 : 0;
  std::memcpy(header_.Data(), &h, sizeof h);
  // sizeImage after the header is in place (GetBitsSize reads the header).
  h.sizeImage = uint32_t(GetBitsSize());
  std::memcpy(header_.Data(), &h, sizeof h);
  if (colors != 0) {
    // The system palette's colours as an RGB table (1 bit: its first and last entry, black and white).
    const std::vector<platform::PaletteEntry>& system = platform::defaultPalette()->entries();
    for (size_t i = 0; i < colors; ++i) {
      size_t from = i;
      if (bitsPerPixel_ == 1 && i == 1 && !system.empty()) from = system.size() - 1;
      platform::PaletteEntry e;
      if (from < system.size()) e = system[from];
      // Table entries are stored as blue, green, red and a zero byte, the reverse of the usual
      // red-first order.
      uint8_t* p = header_.Data() + 40 + 4 * i;
      p[0] = e.blue;
      p[1] = e.green;
      p[2] = e.red;
      p[3] = 0;
    }
  }
  // The table holds real colours, not palette indexes, so GetBitmap must create the section in RGB
  // mode.
  colorUsage_ = 0;
  pixels_.Allocate(GetBitsSize());
}

platform::DeviceContext* CImageObject::BeginCapture() {
  std::unique_ptr<platform::DeviceContext> memory = platform::DeviceContext::createCompatible(nullptr);
  if (!memory) return nullptr;
  // Frees the section from the drawing context, since GDI allows a bitmap to be selected into only
  // one context at a time; GetBitmap then builds a new one from the blocks.
  ReleaseBitmap();
  // Taken before PrepareFromDC fills the header. Only a new picture is cleared to white further
  // down; an existing one is drawn over.
  const bool fresh = !header_;
  platform::BitmapPtr bitmap;
  if (color_ != 0) {
    std::unique_ptr<platform::DeviceContext> display = platform::DeviceContext::createDisplay();
    if (fresh) PrepareFromDC(*display);
    bitmap = GetBitmap(*display);
  } else {
    if (fresh) PrepareFromDC(*memory);
    bitmap = GetBitmap(*memory);
  }
  if (!bitmap) return nullptr;
  // The object has room for one previous bitmap, so a second capture must not begin before
  // EndCapture has run.
  previousBitmap_ = memory->selectBitmap(bitmap);
  if (fresh) {
    const platform::Rect all{0, 0, bitmap->width(), bitmap->height()};
    platform::BrushPtr white = platform::stockBrush(platform::StockObject::WhiteBrush);
    memory->fillRect(all, *white);
  }
  // The caller now owns the context and must pass it to EndCapture, which deletes it.
  return memory.release();
}

void CImageObject::EndCapture(platform::DeviceContext* dc) {
  if (dc == nullptr) return;
  // Selecting the earlier bitmap back yields the section that was drawn on, whose pixels are still
  // needed below.
  platform::BitmapPtr section = dc->selectBitmap(previousBitmap_);
  previousBitmap_.reset();
  if (header_ && section && pixels_) {
    // The section is dropped at the end, so without this copy everything drawn during the capture
    // would be lost.
    std::memcpy(pixels_.Data(), section->bits(), std::min(section->bitsSize(), pixels_.Size()));
    if (bitsPerPixel_ == 1) ApplyMonochromeColors();
  }
  delete dc;
  // The next draw builds a new section from the updated pixels instead of using one made before
  // the capture.
  ReleaseBitmap();
}

}  // namespace hmi
