/*
 * Lays out, in movable global memory, the blocks that a version 1.0 group hands to its client.
 * Both builders assemble the bytes in a vector: room for the headers first, then, for data, the
 * values appended behind them. The group header is filled in last, because the total size and the
 * overall status are known only then. The vector is copied into a block that belongs to the
 * caller. The stream kind picks the registered format and, for data, the item header with or
 * without a time stamp.
 */
#include "platform/com/testing/fake_opc_streams.h"

#include <cstring>

#include "platform/text/utf.h"

namespace fakeopc::detail {
namespace {

// Indexed by the number of a StreamKind, so the names must stay in the order of its enumerators.
constexpr const char16_t* kNames[] = {u"OPCSTMFORMATDATA", u"OPCSTMFORMATDATATIME",
                                      u"OPCSTMFORMATWRITECOMPLETE"};

// The bytes of a value in the VARIANT's 16 data bytes.
size_t valueWidth(VARTYPE vt) {
  // Zero means that the type is not carried as plain bytes; VT_BSTR lands there too and is handled
  // apart by buildDataStream.
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
      return 8;
    default:
      return 0;
  }
}

// memcpy because the offset may be unaligned: a text of one character adds 4 + 2 + 2 = 8 bytes,
// one of two characters 10.
void put32(std::vector<uint8_t>& out, size_t at, uint32_t v) { std::memcpy(out.data() + at, &v, 4); }

}  // namespace

CLIPFORMAT streamFormat(StreamKind kind) {
  return static_cast<CLIPFORMAT>(RegisterClipboardFormat(kNames[static_cast<int>(kind)]));
}

std::string formatName(CLIPFORMAT format) {
  for (StreamKind kind : {StreamKind::Data, StreamKind::DataTime, StreamKind::WriteComplete})
    if (format == streamFormat(kind)) return platform::toUtf8(kNames[static_cast<int>(kind)]);
  return "";
}

HGLOBAL buildDataStream(StreamKind kind, OPCHANDLE clientGroup, DWORD transactionId,
                        const std::vector<StreamValue>& values) {
  const bool timed = kind == StreamKind::DataTime;
  const size_t itemHeader = timed ? sizeof(OPCITEMHEADER1) : sizeof(OPCITEMHEADER2);
  // The whole header table is reserved first, so the values can be appended while the headers
  // before them are filled in.
  std::vector<uint8_t> out(sizeof(OPCGROUPHEADER) + itemHeader * values.size(), 0);
  bool allGood = true;
  for (size_t i = 0; i < values.size(); ++i) {
    const StreamValue& v = values[i];
    allGood = allGood && (v.quality & 0xC0) == OPC_QUALITY_GOOD;
    const size_t at = sizeof(OPCGROUPHEADER) + itemHeader * i;
    put32(out, at, v.client);
    // The value's offset from the start of the block, which is the size reached so far; it must be
    // taken before the resize below.
    put32(out, at + 4, static_cast<uint32_t>(out.size()));
    std::memcpy(out.data() + at + 8, &v.quality, 2);
    if (timed) {
      put32(out, at + 12, v.stamp.dwLowDateTime);
      put32(out, at + 16, v.stamp.dwHighDateTime);
    }
    // The VARIANT: its type, zero reserved words, the value in the first data bytes.
    const size_t variant = out.size();
    out.resize(variant + sizeof(VARIANT), 0);
    // A type that cannot be carried goes out as VT_EMPTY, with its data bytes left zero.
    const VARTYPE vt =
        v.value->vt == VT_BSTR || valueWidth(v.value->vt) != 0 ? v.value->vt : VARTYPE{VT_EMPTY};
    std::memcpy(out.data() + variant, &vt, 2);
    // The width of a text is 0, so no pointer of this process gets into the block.
    std::memcpy(out.data() + variant + 8, &v.value->llVal, valueWidth(vt));
    if (vt == VT_BSTR) {
      const std::u16string_view text = bstrView(v.value->bstrVal);
      const size_t length = out.size();
      // A byte count, the text and a zero terminator that the count leaves out: "AB" gives 4 + 4 +
      // 2 bytes and a count of 4.
      out.resize(length + 4 + text.size() * 2 + 2, 0);
      put32(out, length, static_cast<uint32_t>(text.size() * 2));
      std::memcpy(out.data() + length + 4, text.data(), text.size() * 2);
    }
  }
  put32(out, 0, static_cast<uint32_t>(out.size()));
  put32(out, 4, static_cast<uint32_t>(values.size()));
  put32(out, 8, clientGroup);
  put32(out, 12, transactionId);
  // One value that is not good turns the status into S_FALSE; a block without values says S_OK.
  put32(out, 16, static_cast<uint32_t>(allGood ? S_OK : S_FALSE));
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, out.size());
  std::memcpy(GlobalLock(block), out.data(), out.size());
  GlobalUnlock(block);
  return block;
}

HGLOBAL buildWriteStream(OPCHANDLE clientGroup, DWORD transactionId,
                         const std::vector<std::pair<OPCHANDLE, HRESULT>>& results) {
  std::vector<uint8_t> out(sizeof(OPCGROUPHEADERWRITE) + sizeof(OPCITEMHEADERWRITE) * results.size(), 0);
  bool allOk = true;
  for (size_t i = 0; i < results.size(); ++i) {
    allOk = allOk && results[i].second == S_OK;
    put32(out, sizeof(OPCGROUPHEADERWRITE) + 8 * i, results[i].first);
    put32(out, sizeof(OPCGROUPHEADERWRITE) + 8 * i + 4, static_cast<uint32_t>(results[i].second));
  }
  put32(out, 0, static_cast<uint32_t>(results.size()));
  put32(out, 4, clientGroup);
  put32(out, 8, transactionId);
  put32(out, 12, static_cast<uint32_t>(allOk ? S_OK : S_FALSE));
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, out.size());
  std::memcpy(GlobalLock(block), out.data(), out.size());
  GlobalUnlock(block);
  return block;
}

}  // namespace fakeopc::detail
