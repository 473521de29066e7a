/*
 * Implements memory handles as pointers to a small heap header that points to the separately
 * allocated data, and passes such blocks between data sources and sinks. Each handle call goes
 * through blockOf first, so null or a wrong check value yields that call's failure result. The
 * advise holder below keeps one reference per connected sink and uses the clipboard format as the
 * tag that decides which sinks a fire reaches.
 */
#include "platform/com/global_memory.h"

#include <cstdlib>
#include <cstring>

#include "platform/com/data_object.h"
#include "platform/text/ustring.h"

namespace platform::com {
namespace {

constexpr uint64_t kBlockCheck = 0x474C4F42414C2121ull;

struct Block {
  uint64_t check;
  size_t size;
  uint32_t locks;
  void* data;
};

Block* blockOf(HGLOBAL handle) {
  auto* block = static_cast<Block*>(handle);
  return block != nullptr && block->check == kBlockCheck ? block : nullptr;
}

}  // namespace

HGLOBAL GlobalAlloc(uint32_t flags, size_t size) {
  auto* block = static_cast<Block*>(std::malloc(sizeof(Block)));
  if (block == nullptr) return nullptr;
  // A size of 0 still allocates one byte, so a null result means failure alone; the recorded size
  // stays 0.
  block->data = (flags & GMEM_ZEROINIT) ? std::calloc(size == 0 ? 1 : size, 1) : std::malloc(size == 0 ? 1 : size);
  if (block->data == nullptr) {
    std::free(block);
    return nullptr;
  }
  block->check = kBlockCheck;
  block->size = size;
  block->locks = 0;
  return block;
}

HGLOBAL GlobalFree(HGLOBAL handle) {
  Block* block = blockOf(handle);
  if (block == nullptr) return handle;
  block->check = 0;
  std::free(block->data);
  std::free(block);
  return nullptr;
}

void* GlobalLock(HGLOBAL handle) {
  Block* block = blockOf(handle);
  if (block == nullptr) return nullptr;
  ++block->locks;
  return block->data;
}

int GlobalUnlock(HGLOBAL handle) {
  Block* block = blockOf(handle);
  // Unlocking at zero must stop here, or the unsigned count would wrap to a huge value.
  if (block == nullptr || block->locks == 0) return 0;
  return --block->locks != 0 ? 1 : 0;
}

size_t GlobalSize(HGLOBAL handle) {
  const Block* block = blockOf(handle);
  return block == nullptr ? 0 : block->size;
}

HGLOBAL GlobalReAlloc(HGLOBAL handle, size_t size, uint32_t flags) {
  Block* block = blockOf(handle);
  if (block == nullptr) return nullptr;
  // Only the data may move; the header, and so the handle, stays. On failure realloc keeps the old
  // data, and the header has not been touched yet.
  void* data = std::realloc(block->data, size == 0 ? 1 : size);
  if (data == nullptr) return nullptr;
  // This needs the old size, so it runs before the size is updated: growing from 16 to 32 clears
  // bytes 16 to 31.
  if ((flags & GMEM_ZEROINIT) && size > block->size) std::memset(static_cast<char*>(data) + block->size, 0, size - block->size);
  block->data = data;
  block->size = size;
  return handle;
}

uint32_t RegisterClipboardFormat(std::u16string_view name) {
  if (name.empty()) return 0;
  uint32_t hash = 2166136261u;  // FNV-1a over the folded units
  for (char16_t c : name) {
    const char16_t folded = foldCase(c);
    hash = (hash ^ (folded & 0xFF)) * 16777619u;
    hash = (hash ^ (folded >> 8)) * 16777619u;
  }
  // The remainder is at most 0x3FFE, so results run from 0xC000 to 0xFFFE and never meet the 0
  // given for an empty name.
  return 0xC000u + hash % 0x3FFFu;
}

}  // namespace platform::com

namespace platform::com {

void ReleaseStgMedium(STGMEDIUM* medium) {
  if (medium == nullptr) return;
  // An owner object, when present, takes precedence: it is released and the handle is not freed
  // here.
  if (medium->pUnkForRelease != nullptr) {
    medium->pUnkForRelease->Release();
  } else if (medium->tymed == TYMED_HGLOBAL) {
    GlobalFree(medium->hGlobal);
  }
  medium->tymed = TYMED_NULL;
  medium->hGlobal = nullptr;
  medium->pUnkForRelease = nullptr;
}

HRESULT DataAdviseHolder::advise(const FORMATETC* format, uint32_t, IAdviseSink* sink, uint32_t* connection) {
  if (connection != nullptr) *connection = 0;
  if (format == nullptr || sink == nullptr || connection == nullptr) return E_INVALIDARG;
  if (!(format->tymed & TYMED_HGLOBAL)) return DV_E_TYMED;
  sink->AddRef();
  // On success the list holds the reference just taken, until unadvise releases it; a refused add
  // gives it back below.
  const HRESULT hr = sinks_.add(sink, format->cfFormat, connection);
  if (FAILED(hr)) sink->Release();
  return hr;
}

HRESULT DataAdviseHolder::unadvise(uint32_t connection) {
  IUnknown* sink = sinks_.remove(connection);
  if (sink == nullptr) return OLE_E_NOCONNECTION;
  sink->Release();
  return S_OK;
}

size_t DataAdviseHolder::fire(CLIPFORMAT format, STGMEDIUM* medium) {
  size_t called = 0;
  for (const SinkList::Entry& entry : sinks_.snapshot()) {
    if (entry.tag == format) {
      FORMATETC asked;
      asked.cfFormat = format;
      static_cast<IAdviseSink*>(entry.sink)->OnDataChange(&asked, medium);
      ++called;
    }
    // Released whether or not the format matched, so snapshot() must hand over one reference per
    // entry.
    entry.sink->Release();
  }
  return called;
}

}  // namespace platform::com
