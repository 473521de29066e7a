// Data transfer interfaces: IDataObject with its advise connections (DAdvise/DUnadvise), the
// IAdviseSink that receives data changes, the FORMATETC and STGMEDIUM records (HGLOBAL media), and
// IPersistFile; and DataAdviseHolder, the reusable DAdvise/DUnadvise of a data object.
#pragma once

#include <cstdint>

#include "platform/com/connection_points.h"
#include "platform/com/global_memory.h"
#include "platform/com/unknown.h"

namespace platform::com {

using CLIPFORMAT = uint16_t;

inline constexpr uint32_t TYMED_NULL = 0;
inline constexpr uint32_t TYMED_HGLOBAL = 1;
inline constexpr uint32_t DVASPECT_CONTENT = 1;
inline constexpr uint32_t ADVF_NODATA = 1;
inline constexpr uint32_t ADVF_PRIMEFIRST = 2;
inline constexpr uint32_t ADVF_ONLYONCE = 4;

inline constexpr HRESULT DV_E_FORMATETC = hresultOf(0x80040064u);
inline constexpr HRESULT DV_E_TYMED = hresultOf(0x80040069u);
inline constexpr HRESULT OLE_E_ADVISENOTSUPPORTED = hresultOf(0x80040003u);
inline constexpr HRESULT OLE_E_NOCONNECTION = hresultOf(0x80040004u);

struct FORMATETC {
  CLIPFORMAT cfFormat = 0;
  void* ptd = nullptr;  // target device: always null here
  uint32_t dwAspect = DVASPECT_CONTENT;
  int32_t lindex = -1;
  uint32_t tymed = TYMED_HGLOBAL;
};

struct STGMEDIUM {
  uint32_t tymed = TYMED_NULL;
  union {
    HGLOBAL hGlobal = nullptr;
    void* other;
  };
  IUnknown* pUnkForRelease = nullptr;
};

// Frees what a medium holds: the HGLOBAL block (unless pUnkForRelease is set, which is released
// instead), and sets TYMED_NULL.
void ReleaseStgMedium(STGMEDIUM* medium);

// {0000010F-0000-0000-C000-000000000046}
inline constexpr IID IID_IAdviseSink{0x0000010F, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// {0000010E-0000-0000-C000-000000000046}
inline constexpr IID IID_IDataObject{0x0000010E, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// {0000010C-0000-0000-C000-000000000046}
inline constexpr IID IID_IPersist{0x0000010C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// {0000010B-0000-0000-C000-000000000046}
inline constexpr IID IID_IPersistFile{0x0000010B, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

class IAdviseSink : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IAdviseSink;
  // The medium belongs to the caller: the sink reads it and does not free it.
  virtual void OnDataChange(FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual void OnViewChange(uint32_t aspect, int32_t index) = 0;
  virtual void OnRename(void* moniker) = 0;
  virtual void OnSave() = 0;
  virtual void OnClose() = 0;

 protected:
  ~IAdviseSink() = default;
};

class IDataObject : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IDataObject;
  virtual HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT QueryGetData(FORMATETC* format) = 0;
  virtual HRESULT GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) = 0;
  virtual HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, int release) = 0;
  virtual HRESULT EnumFormatEtc(uint32_t direction, void** formats) = 0;
  // A connection for changes of `format`; *connection is its cookie.
  virtual HRESULT DAdvise(FORMATETC* format, uint32_t flags, IAdviseSink* sink, uint32_t* connection) = 0;
  virtual HRESULT DUnadvise(uint32_t connection) = 0;  // OLE_E_NOCONNECTION for an unknown one
  virtual HRESULT EnumDAdvise(void** advises) = 0;

 protected:
  ~IDataObject() = default;
};

class IPersist : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IPersist;
  virtual HRESULT GetClassID(CLSID* clsid) = 0;

 protected:
  ~IPersist() = default;
};

class IPersistFile : public IPersist {
 public:
  static constexpr const IID& kIid = IID_IPersistFile;
  using Base = IPersist;
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Load(const char16_t* fileName, uint32_t mode) = 0;
  virtual HRESULT Save(const char16_t* fileName, int remember) = 0;
  virtual HRESULT SaveCompleted(const char16_t* fileName) = 0;
  virtual HRESULT GetCurFile(char16_t** fileName) = 0;  // CoTaskMemAlloc'ed

 protected:
  ~IPersistFile() = default;
};

// The advise connections of a data object: what its DAdvise and DUnadvise do, and the firing of
// data changes to the sinks that asked for a format (to a snapshot, as EventSource fires: safe
// against connections made and ended on other threads meanwhile).
class DataAdviseHolder {
 public:
  explicit DataAdviseHolder(size_t limit = 0) : sinks_(limit) {}
  // S_OK with the connection's cookie; E_INVALIDARG for a null format, sink or cookie;
  // DV_E_TYMED for a medium other than HGLOBAL; CONNECT_E_ADVISELIMIT when the limit is reached.
  HRESULT advise(const FORMATETC* format, uint32_t flags, IAdviseSink* sink, uint32_t* connection);
  HRESULT unadvise(uint32_t connection);  // OLE_E_NOCONNECTION for an unknown one
  // OnDataChange of each sink advised for `format`, with `medium` (which stays the caller's);
  // the count of sinks called.
  size_t fire(CLIPFORMAT format, STGMEDIUM* medium);
  size_t connections() const { return sinks_.size(); }
  void setLimit(size_t limit) { sinks_.setLimit(limit); }
  void unadviseAll() { sinks_.releaseAll(); }

 private:
  SinkList sinks_;
};

}  // namespace platform::com
