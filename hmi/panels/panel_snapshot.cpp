// Panel snapshots: the panel window draws its panel into an image object and writes it as a JPEG or BMP
// file (panel_window.h, panel_snapshot.h).
#include "hmi/panels/panel_snapshot.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "hmi/base/paths.h"
#include "hmi/objects/attribute_set.h"
#include "hmi/objects/group_object.h"
#include "hmi/objects/image_object.h"
#include "hmi/panels/panel.h"
#include "hmi/panels/panel_view.h"
#include "hmi/panels/panel_window.h"
#include "platform/fs/panel_path.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/gdi_objects.h"
#include "platform/gdi/image_io.h"

namespace hmi {

// Named, not anonymous: the folder is built in unity batches.
namespace panel_snapshot_detail {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Compares whole parts, split at either kind of slash: `a\..\b` is refused, while `a..b` passes as
// an ordinary name.
bool HasParentPart(std::u16string_view name) {
  size_t start = 0;
  // With `<=` the empty part after a trailing separator is visited too, where substr is still
  // valid. The last part sets `start` to size + 1, which ends the loop.
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    if (name.substr(start, end - start) == u"..") return true;
    start = end + 1;
  }
  return false;
}

// The components of a path without the empty one that a trailing separator leaves.
std::vector<std::filesystem::path> Components(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> parts(path.begin(), path.end());
  while (!parts.empty() && parts.back().empty()) parts.pop_back();
  return parts;
}

// True when `inner` lies strictly below `outer`, both taken component by component.
bool LiesBelow(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  const std::vector<std::filesystem::path> in = Components(inner), out = Components(outer);
  // The size test must come first, since std::equal reads as many parts of `in` as `out` has. It
  // also makes the test strict: a folder does not lie below itself. Comparing whole parts keeps
  // /p/ab from counting as below /p/a.
  return in.size() > out.size() && std::equal(out.begin(), out.end(), in.begin());
}

bool IsUnderFolder(const std::filesystem::path& file, std::u16string_view folder) {
  if (folder.empty()) return false;
  const std::filesystem::path root = platform::resolvePanelPath(folder);
  if (root.empty() || !LiesBelow(file.lexically_normal(), root.lexically_normal())) return false;
  // A symbolic link on the way must not lead elsewhere.
  std::error_code error;
  // weakly_canonical resolves the links in the part of the path that exists and accepts a missing
  // rest, which is needed because the snapshot file may not have been written yet. The root is
  // resolved the same way below, so that a root reached through a link still matches.
  const std::filesystem::path realFile = std::filesystem::weakly_canonical(file, error);
  if (error) return false;
  const std::filesystem::path realRoot = std::filesystem::weakly_canonical(root, error);
  return !error && LiesBelow(realFile, realRoot);
}

// Pixels of blue, green, red and `Step` - 3 further bytes.
template <size_t Step>
int32_t ConvertBgrRow(uint8_t* out, const uint8_t* row, int32_t width) {
  // Blue and red change places because the output is red, green, blue. With a Step of 4 the fourth
  // byte of each pixel is skipped.
  for (int32_t x = 0; x < width; ++x, out += 3, row += Step) {
    out[0] = row[2];
    out[1] = row[1];
    out[2] = row[0];
  }
  return 1;
}

void MarkOne(CGraphicObject* object, void*) { CPanelView::MarkForRedraw(object); }

platform::DibHeader HeaderOf(const CImageObject& image) {
  platform::DibHeader header;
  const CImageBlock& block = image.HeaderBlock();
  // The bytes are copied out rather than cast, so the block needs no particular alignment. A
  // missing or short block returns the header as it was constructed.
  if (block && block.Size() >= sizeof header) std::memcpy(&header, block.Data(), sizeof header);
  return header;
}

}  // namespace panel_snapshot_detail

using namespace panel_snapshot_detail;

// ---------------------------------------------------------------------------------------------------
// Row converters

SnapshotPalette SnapshotPalette::FromColorTable(const uint8_t* entries, size_t count) {
  SnapshotPalette palette;
  if (entries == nullptr) return palette;
  // Entries take four bytes each, blue first, and the fourth is ignored. At most 256 are read, as
  // many as a one-byte index can reach; entries that are not listed keep their initial values.
  for (size_t i = 0; i < count && i < 256; ++i) {
    palette.blue[i] = entries[4 * i];
    palette.green[i] = entries[4 * i + 1];
    palette.red[i] = entries[4 * i + 2];
  }
  return palette;
}

int32_t ConvertRow8(uint8_t* out, const uint8_t* row, int32_t width, const SnapshotPalette& palette) {
  for (int32_t x = 0; x < width; ++x, out += 3) {
    const uint8_t index = row[x];
    out[0] = palette.red[index];
    out[1] = palette.green[index];
    out[2] = palette.blue[index];
  }
  return 1;
}

int32_t ConvertRow16(uint8_t* out, const uint8_t* row, int32_t width) {
  for (int32_t x = 0; x < width; ++x, out += 3, row += 2) {
    // The word is low byte first with five bits per component, red in bits 10 to 14, and the top
    // bit is unused. Shifting left by 3 scales to eight bits, so 0x7C00 becomes red 248, green 0,
    // blue 0 and full intensity is 248, not 255.
    const uint32_t word = uint32_t(row[0]) | uint32_t(row[1]) << 8;
    out[0] = uint8_t(((word >> 10) & 0x1F) << 3);
    out[1] = uint8_t(((word >> 5) & 0x1F) << 3);
    out[2] = uint8_t((word & 0x1F) << 3);
  }
  return 1;
}

int32_t ConvertRow24(uint8_t* out, const uint8_t* row, int32_t width) {
  return ConvertBgrRow<3>(out, row, width);
}

int32_t ConvertRow32(uint8_t* out, const uint8_t* row, int32_t width) {
  return ConvertBgrRow<4>(out, row, width);
}

// ---------------------------------------------------------------------------------------------------
// File names

std::u16string ResolveSnapshotPath(std::u16string_view name, std::u16string_view projectFolder,
                                   std::u16string_view storageFolder) {
  if (name.empty() || HasParentPart(name)) return {};
  std::u16string path;
  // Only a backslash marks a name as a path. `shot.jpg` goes into the project folder, so with
  // `\Proj` it becomes `\Proj\shot.jpg`; `Proj\shot.jpg` just gets the leading backslash it lacks.
  if (name.find(u'\\') == std::u16string_view::npos) {
    if (projectFolder.empty()) return {};
    path.assign(projectFolder);
    if (!IsSeparator(path.back())) path += u'\\';
    path += name;
  } else {
    if (!IsSeparator(name.front())) path = u"\\";
    path += name;
  }
  const std::filesystem::path file = platform::resolvePanelPath(path);
  if (file.empty()) return {};
  // The folder test uses the resolved file, but the panel path is what the caller gets back. Lying
  // below either folder is enough, and an empty folder name matches nothing.
  if (!IsUnderFolder(file, projectFolder) && !IsUnderFolder(file, storageFolder)) return {};
  return path;
}

// ---------------------------------------------------------------------------------------------------
// The panel window's snapshots

void CPanelWnd::RenderToSurface(platform::DeviceContext& surface) {
  const platform::Rect& client = view_->GetClientRect();
  const platform::Region area(platform::Rect{0, 0, client.width() - 1, client.height() - 1});
  // The objects are marked before RenderPanel runs, because it is given RedrawFilter to decide
  // what is drawn.
  if (CGroupObject* root = panel_->RootGroup()) root->ForEach(&MarkOne, nullptr);
  view_->RenderPanel(surface, &area, &CPanelView::RedrawFilter, view_.get());
  view_->DrawChildWindows(surface, false);
  // The markers come last so that they lie on top of the objects and the child windows.
  if (view_->QualityMarksShown() != 0)
    view_->QualityMarkerList().DrawChildrenUnless(surface, nullptr, nullptr);
}

int32_t CPanelWnd::WriteJpegFile(const CImageObject& image, const std::filesystem::path& file) {
  const platform::DibHeader header = HeaderOf(image);
  const int32_t width = header.width;
  // The height is widened before it is negated, since the lowest int32_t value has no positive
  // counterpart. Its sign only tells the row order and is used again for `bottomUp`.
  const int64_t height = header.height < 0 ? -int64_t{header.height} : int64_t{header.height};
  const int32_t bpp = header.bitCount;
  if (width < 1 || height < 1 || header.compression != platform::kDibCompressionNone) return 0;
  if (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return 0;
  // The rows of the image's bits as they lie: padded to 4 bytes.
  const size_t stride = size_t((int64_t{width} * bpp + 31) / 32) * 4;
  const CImageBlock& bits = image.PixelBlock();
  // The row lambda reads without checks of its own, so the whole picture must be present here.
  if (!bits || bits.Size() < stride * size_t(height)) return 0;
  SnapshotPalette palette;
  if (bpp == 8) {
    const CImageBlock& block = image.HeaderBlock();
    // A count of 0 in the header means a full table of 256 colours. The number is then cut to what
    // the block really holds after the header: 1064 bytes with a 40-byte header leave room for 256
    // entries.
    const size_t listed = header.clrUsed != 0 ? header.clrUsed : 256;
    const size_t available = block.Size() > header.size ? (block.Size() - header.size) / 4 : 0;
    palette = SnapshotPalette::FromColorTable(block.Data() + header.size, std::min(listed, available));
  }
  const bool bottomUp = header.height > 0;
  const auto row = [&](int y, uint8_t* rgb) {
    // JPEG rows are asked for from the top down, so a bottom-up image is read from its end: with
    // 599 rows, row 0 is stored at index 598.
    const size_t index = bottomUp ? size_t(height - 1 - y) : size_t(y);
    const uint8_t* source = bits.Data() + index * stride;
    switch (bpp) {
      case 8:
        return ConvertRow8(rgb, source, width, palette) == 1;
      case 16:
        return ConvertRow16(rgb, source, width) == 1;
      case 24:
        return ConvertRow24(rgb, source, width) == 1;
      default:
        return ConvertRow32(rgb, source, width) == 1;
    }
  };
  return platform::saveJpegRows(width, int(height), row, file, kSnapshotJpegQuality) ? 1 : 0;
}

namespace panel_snapshot_detail {

// Draws the panel of `wnd` into a new image of its client area less the last column and row and hands
// the image and the file's panel path to `write`; 0 when the name is refused or no image can be made.
template <typename Write>
int32_t SaveSnapshot(CPanelWnd& wnd, std::u16string_view fileName, Write write) {
  // The name is settled before any drawing, so a refused one leaves the view and the panel's
  // attributes untouched.
  const std::u16string path =
      ResolveSnapshotPath(fileName, wnd.Host().ProjectFolder(), GetSpecialFolderName());
  if (path.empty()) return 0;
  CPanelView& view = wnd.View();
  const platform::Rect& client = view.GetClientRect();
  CImageObject image(0, 0, client.width() - 1, client.height() - 1, 0);
  CPanelAttributes* attributes = wnd.Panel().Attributes();
  if (attributes == nullptr || attributes->BeginObjectDC(&image, nullptr) == 0) return 0;
  // The snapshot flag covers just the drawing, and there is no return between setting and clearing
  // it. Keep it that way, or the view would go on drawing in snapshot mode.
  view.SetSnapshotDrawing(1);
  if (platform::DeviceContext* surface = attributes->GetDeviceContext()) wnd.RenderToSurface(*surface);
  view.SetSnapshotDrawing(0);
  // Ends the drawing begun by BeginObjectDC before `write` reads the image.
  attributes->EndObjectDC();
  return write(image, path);
}

}  // namespace panel_snapshot_detail

int32_t CPanelWnd::SaveSnapshotJpeg(std::u16string_view fileName) {
  return SaveSnapshot(*this, fileName, [](const CImageObject& image, const std::u16string& path) {
    return WriteJpegFile(image, platform::resolvePanelPath(path));
  });
}

// Passes the panel path on as it is, whereas the JPEG variant resolves it to a file path first.
int32_t CPanelWnd::SaveSnapshotBitmap(std::u16string_view fileName) {
  return SaveSnapshot(*this, fileName, [](CImageObject& image, const std::u16string& path) {
    return image.SaveBitmapFile(path);
  });
}

}  // namespace hmi
