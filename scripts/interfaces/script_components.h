// The script components' classes and the interfaces their users call: the active script host that
// runs a script engine, the script-function manager ("Vantor") and the tag objects (a tag, a
// container of dotted names' parts, an array of indexed names). The HMI creates them by class id
// in process; each lives in its own component library (OTXScriptHost, Orrisel, Pallact), which
// reaches the HMI only through the host's window calls (scripts/Morvane/contract/script_host_calls.h).
//
// The dispatch interfaces that scripts call are declared by the components themselves; here are
// only their ids, which a parent asks a child for before it stores the child.
#pragma once

#include <cstdint>

#include "platform/com/bstr.h"
#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"

namespace scriptcomp {

using platform::com::BSTR;
using platform::com::CLSID;
using platform::com::HRESULT;
using platform::com::IDispatch;
using platform::com::IID;
using platform::com::IUnknown;
using platform::com::hresultOf;

// ---- The components' error codes: what their operations answer and the script host shows.
inline constexpr HRESULT kErrTypeMismatch = hresultOf(0x80047000u);     // "Variable data type mismatch."
inline constexpr HRESULT kErrCreateVariable = hresultOf(0x80047001u);   // cannot create a variable
inline constexpr HRESULT kErrUpdateVariable = hresultOf(0x80047002u);   // a write the HMI did not accept
inline constexpr HRESULT kErrParameterType = hresultOf(0x80047003u);    // an argument of the wrong type
inline constexpr HRESULT kErrFunctionFailed = hresultOf(0x80047004u);   // a script function not there or failed
inline constexpr HRESULT kErrNoElement = hresultOf(0x80047005u);        // no such element in a container
inline constexpr HRESULT kErrNoIndex = hresultOf(0x80047006u);          // no such index in an array
inline constexpr HRESULT kErrVariableNotFound = hresultOf(0x80047007u);  // a read of a tag not found
inline constexpr HRESULT kErrBitPosition = hresultOf(0x80047008u);      // bit, byte or word access refused

// ---- The active script host (OTXScriptHost).
// {5F8514E1-AB3D-4074-97D6-4B5CA0D824D6}
inline constexpr CLSID CLSID_ActiveScriptHost{0x5F8514E1, 0xAB3D, 0x4074,
                                              {0x97, 0xD6, 0x4B, 0x5C, 0xA0, 0xD8, 0x24, 0xD6}};
// {A99A53F0-32E9-4602-B6C6-4947F6B62044}
inline constexpr IID IID_IZXF_ActiveScriptHost{0xA99A53F0, 0x32E9, 0x4602,
                                               {0xB6, 0xC6, 0x49, 0x47, 0xF6, 0xB6, 0x20, 0x44}};
// {E230ED60-F2E6-4F29-AFF7-AF3EB1953EA2}
inline constexpr IID LIBID_SCRIPTHOSTLib{0xE230ED60, 0xF2E6, 0x4F29, {0xAF, 0xF7, 0xAF, 0x3E, 0xB1, 0x95, 0x3E, 0xA2}};

// The script languages a host runs.
inline constexpr uint32_t kLanguageVBScript = 1;
inline constexpr uint32_t kLanguageJScript = 2;

class IZXF_ActiveScriptHost : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IZXF_ActiveScriptHost;
  // Creates the engine of `language`; `parent` owns the error dialog (the host's window). The
  // window argument is pointer-sized: it holds a window of the host's window layer.
  virtual HRESULT Initialize(uintptr_t parent, uint32_t language) = 0;
  virtual HRESULT AddObject(BSTR name, IUnknown* object) = 0;
  virtual HRESULT SetErrorSource(BSTR errorSource) = 0;
  // `flags` go to the engine's parse call unchanged (SCRIPTTEXT_*).
  virtual HRESULT RunScript(BSTR script, int32_t displayError, BSTR scriptName, uint32_t flags) = 0;
  virtual HRESULT Shutdown() = 0;

 protected:
  ~IZXF_ActiveScriptHost() = default;
};

// {675CF8C0-F054-4430-B5EB-678D8E97C78C}: what a host answers besides IZXF_ActiveScriptHost so that its
// client can end a script that does not end (the client's worker is stuck inside RunScript).
inline constexpr IID IID_IZXF_ScriptHostInterrupt{0x675CF8C0, 0xF054, 0x4430,
                                                  {0xB5, 0xEB, 0x67, 0x8D, 0x8E, 0x97, 0xC7, 0x8C}};

class IZXF_ScriptHostInterrupt : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IZXF_ScriptHostInterrupt;
  // Called on any thread while another may be inside RunScript: asks the engine to end the script
  // that runs now, quietly (the engine's InterruptScriptThread for every script thread, no exception
  // record), so that RunScript returns. S_OK also when no script runs.
  virtual HRESULT InterruptScript() = 0;

 protected:
  ~IZXF_ScriptHostInterrupt() = default;
};

// ---- The script-function manager (Orrisel).
// {4FA1319F-060E-4C77-82A8-909BD5455C1D}
inline constexpr CLSID CLSID_FunctionMgr{0x4FA1319F, 0x060E, 0x4C77, {0x82, 0xA8, 0x90, 0x9B, 0xD5, 0x45, 0x5C, 0x1D}};
// {DB404503-2D03-4AF6-BE89-6D0DE43AEAA3}
inline constexpr IID IID_IZXF_VantorFunctionMgr{0xDB404503, 0x2D03, 0x4AF6,
                                                {0xBE, 0x89, 0x6D, 0x0D, 0xE4, 0x3A, 0xEA, 0xA3}};
// {6E359F0A-86F3-474A-9494-67C3C0123B65}: the dual interface of the script functions.
inline constexpr IID IID_IZXF_VantorFunctions{0x6E359F0A, 0x86F3, 0x474A,
                                              {0x94, 0x94, 0x67, 0xC3, 0xC0, 0x12, 0x3B, 0x65}};
// {91AE1C20-6986-41C5-A132-E32A7D597754}
inline constexpr IID LIBID_ORRISELLib{0x91AE1C20, 0x6986, 0x41C5, {0xA1, 0x32, 0xE3, 0x2A, 0x7D, 0x59, 0x77, 0x54}};

class IZXF_VantorFunctionMgr : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IZXF_VantorFunctionMgr;
  // Sets the host window (32-bit, as script functions take it) and (re)binds every library.
  virtual HRESULT Initialize(uint32_t window) = 0;

 protected:
  ~IZXF_VantorFunctionMgr() = default;
};

// ---- The tag objects (Pallact).
// {B32B8415-C733-44B7-8EDA-71753AD31D85}
inline constexpr CLSID CLSID_Variable{0xB32B8415, 0xC733, 0x44B7, {0x8E, 0xDA, 0x71, 0x75, 0x3A, 0xD3, 0x1D, 0x85}};
// {1E76C826-839D-4FF2-A414-697AE66FD13A}
inline constexpr CLSID CLSID_VariableContainer{0x1E76C826, 0x839D, 0x4FF2,
                                               {0xA4, 0x14, 0x69, 0x7A, 0xE6, 0x6F, 0xD1, 0x3A}};
// {8E845335-06E2-4308-8F93-730C2AF840DE}
inline constexpr CLSID CLSID_VariableArray{0x8E845335, 0x06E2, 0x4308, {0x8F, 0x93, 0x73, 0x0C, 0x2A, 0xF8, 0x40, 0xDE}};
// {4F2F2D54-279A-4D9E-8F23-5941A80B406D}
inline constexpr IID IID_IZXF_Pallact{0x4F2F2D54, 0x279A, 0x4D9E, {0x8F, 0x23, 0x59, 0x41, 0xA8, 0x0B, 0x40, 0x6D}};
// {A5987131-FCC2-4FC3-BDEA-38619684AFAD}
inline constexpr IID IID_IZXF_DualPallact{0xA5987131, 0xFCC2, 0x4FC3, {0xBD, 0xEA, 0x38, 0x61, 0x96, 0x84, 0xAF, 0xAD}};
// {86604936-6972-480C-A210-D1BC936F7EDC}
inline constexpr IID IID_IZXF_VariableContainer{0x86604936, 0x6972, 0x480C,
                                                {0xA2, 0x10, 0xD1, 0xBC, 0x93, 0x6F, 0x7E, 0xDC}};
// {902F493E-278B-40B7-B22E-D61837B1D0D7}
inline constexpr IID IID_IZXF_DualVariableContainer{0x902F493E, 0x278B, 0x40B7,
                                                    {0xB2, 0x2E, 0xD6, 0x18, 0x37, 0xB1, 0xD0, 0xD7}};
// {B8FA2B03-383E-4316-A2DE-63F6ED623F91}
inline constexpr IID IID_IZXF_VariableArray{0xB8FA2B03, 0x383E, 0x4316, {0xA2, 0xDE, 0x63, 0xF6, 0xED, 0x62, 0x3F, 0x91}};
// {4A57EDDE-28DD-41D4-82BA-DD25451A4179}
inline constexpr IID IID_IZXF_DualVariableArray{0x4A57EDDE, 0x28DD, 0x41D4,
                                                {0x82, 0xBA, 0xDD, 0x25, 0x45, 0x1A, 0x41, 0x79}};
// {B48ADD54-5EEA-4539-B33F-3D08AF1B28A7}
inline constexpr IID LIBID_PALLACTLib{0xB48ADD54, 0x5EEA, 0x4539, {0xB3, 0x3F, 0x3D, 0x08, 0xAF, 0x1B, 0x28, 0xA7}};

class IZXF_Pallact : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IZXF_Pallact;
  // The tag's full name, its id, data type (0 digital, 1 analog, 2 text), whether it is a network
  // tag, whether it holds whole numbers, and the host window.
  virtual HRESULT Initialize(BSTR name, uint32_t index, uint32_t type, int32_t isNetworkTag, int32_t isFakeInteger,
                             uint32_t window) = 0;

 protected:
  ~IZXF_Pallact() = default;
};

class IZXF_VariableContainer : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IZXF_VariableContainer;
  virtual HRESULT AddElement(BSTR elementName, IDispatch* element) = 0;

 protected:
  ~IZXF_VariableContainer() = default;
};

class IZXF_VariableArray : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IZXF_VariableArray;
  virtual HRESULT AddIndex(BSTR index, IDispatch* element) = 0;

 protected:
  ~IZXF_VariableArray() = default;
};

}  // namespace scriptcomp
