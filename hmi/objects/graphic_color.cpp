/*
 * Keeps a colour as separate components plus one packed value, and provides the copying and record
 * reading that owners of colours share. Changes to components or flags pass through
 * UpdateColorRef, while Clone and CopyFrom carry the packed value over as it is. ReadColorInto has
 * the object factory build an object and puts it into the owner's slot only after its class is
 * confirmed. The text readers check the stream after reading and report failures under the owner's
 * type and field name.
 */
#include "hmi/objects/graphic_color.h"

#include <algorithm>
#include <string_view>

#include "hmi/base/project_file.h"
#include "hmi/objects/object_factory.h"

namespace hmi {

// ---- CGraphicAttribute ----------------------------------------------------------------------------------

CGraphicItem* CGraphicAttribute::Clone() const { return nullptr; }

// CGraphicColor::Read calls this first, so the one int32 taken here keeps the colour's own fields
// in place.
CProjectFile& CGraphicAttribute::Read(CProjectFile& stream) {
  int32_t version = 0;
  stream.ReadInt(version);
  return stream;
}

void CGraphicAttribute::DumpTo(ObjectDump&) const {}

// Leaves the three arguments as they were, so a caller has to set them beforehand.
void CGraphicAttribute::GetRGB(int32_t&, int32_t&, int32_t&) const {}

void CGraphicAttribute::Reserved() {}

void CGraphicAttribute::SetRGB(int32_t, int32_t, int32_t) {}

// ---- CGraphicColor --------------------------------------------------------------------------------------

CGraphicColor::CGraphicColor(int32_t paletteIndex) {
  const PaletteColor& c =
      kDefaultPalette[(paletteIndex >= 0 && paletteIndex < int32_t(kDefaultPalette.size())) ? paletteIndex
                                                                                            : 0];
  red_ = c.red;
  green_ = c.green;
  blue_ = c.blue;
  UpdateColorRef();
}

CGraphicColor::CGraphicColor(int32_t red, int32_t green, int32_t blue)
    : blue_(blue), green_(green), red_(red) {
  UpdateColorRef();
}

CGraphicColor::CGraphicColor(int32_t red, int32_t green, int32_t blue, uint8_t flags, uint32_t colorRef)
    : colorRef_(colorRef), blue_(blue), flags_(flags), green_(green), red_(red) {}

CGraphicColor* CGraphicColor::Clone() const {
  return new CGraphicColor(red_, green_, blue_, flags_, colorRef_);
}

CProjectFile& CGraphicColor::Read(CProjectFile& stream) {
  CGraphicAttribute::Read(stream);  // the attribute version
  int32_t version = 0;
  int32_t flags = 0;
  stream.ReadInt(version);
  stream.ReadInt(red_);
  // Blue comes before green in the record; swapping these two reads would exchange the components.
  stream.ReadInt(blue_);
  stream.ReadInt(green_);
  stream.ReadInt(flags);
  flags_ = static_cast<uint8_t>(flags & 0xFF);
  UpdateColorRef();
  CheckRecordRead(stream, type_id::kColor, "flags", flags);
  return stream;
}

void CGraphicColor::DumpTo(ObjectDump& dump) const {
  dump.Field("red", red_);
  dump.Field("green", green_);
  dump.Field("blue", blue_);
  dump.Field("flags", flags_);
  dump.Field("colorRef", colorRef_);
}

void CGraphicColor::GetRGB(int32_t& red, int32_t& green, int32_t& blue) const {
  red = red_;
  green = green_;
  blue = blue_;
}

void CGraphicColor::SetRGB(int32_t red, int32_t green, int32_t blue) {
  red_ = red;
  green_ = green;
  blue_ = blue;
  UpdateColorRef();
}

// Red 1, green 2, blue 3 and flags 1 give 0x01030201; a red of 300 adds 44 here but stays 300 in
// red_. The flags are widened to uint32_t first, because shifting 0x80 by 24 as an int would run
// into the sign bit.
void CGraphicColor::UpdateColorRef() {
  // Every component is cut to its byte, red too: a red above 255 must not spill into green.
  colorRef_ = uint32_t(flags_) << 24 | (uint32_t(blue_) & 0xFF) << 16 | (uint32_t(green_) & 0xFF) << 8 |
              (uint32_t(red_) & 0xFF);
}

void CGraphicColor::CopyFrom(const CGraphicColor* other) {
  if (other == nullptr) return;
  // Copied rather than recomputed, since the five-argument constructor accepts a value that
  // differs from the components.
  colorRef_ = other->colorRef_;
  blue_ = other->blue_;
  flags_ = other->flags_;
  green_ = other->green_;
  red_ = other->red_;
}

void CGraphicColor::SetFlags(int32_t flags) {
  flags_ = static_cast<uint8_t>(flags & 0xFF);
  UpdateColorRef();
}

// ---- Colours owned by pens, brushes and fonts ----------------------------------------------------------

CGraphicColor* CloneColorOr(const CGraphicColor* color, int32_t paletteIndex) {
  return color != nullptr ? color->Clone() : new CGraphicColor(paletteIndex);
}

void ReplaceColorCopy(CGraphicColor*& slot, const CGraphicColor& color) {
  // If the allocation throws, the slot still holds its old colour.
  CGraphicColor* copy = color.Clone();
  delete slot;
  slot = copy;
}

// ---- Colour slots of records ----------------------------------------------------------------------------

bool ReadColorInto(CProjectFile& stream, CGraphicColor** slot, int32_t ownerType, const char* field) {
  CGraphicItem* item = CGraphicObjectFactory::CreateFromStream(stream);
  if (item == nullptr) return false;  // the factory has failed the read
  auto* color = dynamic_cast<CGraphicColor*>(item);
  if (color == nullptr) {
    const int32_t type = item->GetType();
    delete item;
    FailObjectRead(stream, ObjectReadError::kWrongKind, ownerType, field, type);
    return false;
  }
  // The old colour goes only now, which keeps *slot usable after either failure above.
  delete *slot;
  *slot = color;
  return true;
}

EncodedTextRead ReadEncodedText(CProjectFile& stream, int32_t ownerType, bool withEncoding,
                                const char* encodingField, const char* field, std::u16string& value) {
  uint8_t encoding = 0;
  // Text mode has no encoding byte, so encoding stays 0 and the text is read as an ordinary
  // string.
  if (withEncoding && !stream.IsTextMode()) {
    if (!stream.ReadBytes(&encoding, 1)) {
      FailObjectRead(stream, ObjectReadError::kEndsEarly, ownerType, encodingField, 0);
      return EncodedTextRead::kFailed;
    }
    // A byte of 2 or more has been consumed, but no failure is reported here; the caller has to
    // handle this result.
    if (encoding > 1) return EncodedTextRead::kUnknownEncoding;
  }
  return ReadTextInEncoding(stream, ownerType, encoding, field, value) ? EncodedTextRead::kRead
                                                                       : EncodedTextRead::kFailed;
}

bool ReadTextInEncoding(CProjectFile& stream, int32_t ownerType, uint8_t encoding, const char* field,
                        std::u16string& value) {
  value.clear();
  if (encoding == 0) {
    stream.ReadString(value);
  } else {
    const int32_t n = stream.GetByteStringLength();
    // At least one character is reserved, so a length of 0 or less still gives a usable buffer.
    value.assign(static_cast<size_t>(std::max(n, 1)), u'\0');
    stream.ReadByteString(value.data(), value.size());
    // Cuts the text at its first zero: a buffer of 6 units with abc and three zeros ends up with
    // size 3.
    value.resize(std::u16string_view(value.c_str()).size());
  }
  return CheckRecordRead(stream, ownerType, field);
}

bool ReadRecordString(CProjectFile& stream, int32_t ownerType, const char* field, std::u16string& value) {
  value.clear();
  const int32_t length = stream.GetStringLength();  // characters, the terminator included
  bool tooLarge = (stream.State() & kStateFormatError) != 0;
  if (!tooLarge && !stream.IsTextMode()) {
    // The count and the characters must fit into what is left of the file. A file that ends before the
    // count is cut off, which the read below reports.
    const uint64_t left = stream.RemainingBytes();
    // The 4 is the count itself. Five UTF-16 characters need 4 + 10 = 14 bytes; with 12 left, the
    // read fails before ReadString is called. The length is widened before it is doubled, so a
    // huge one cannot overflow.
    const uint64_t bytes =
        4 + (length > 1 ? uint64_t(length) * (stream.Encoding() == kEncodingUtf16 ? 2 : 1) : 0);
    tooLarge = left >= 4 && bytes > left;
  }
  if (tooLarge) {
    FailObjectRead(stream, ObjectReadError::kCountTooLarge, ownerType, field, length);
    return false;
  }
  stream.ReadString(value);
  return CheckRecordRead(stream, ownerType, field, length);
}

}  // namespace hmi
