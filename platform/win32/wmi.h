// A minimal COM and WMI: exactly what reading the raw SMBIOS class needs.
// COM is initialised per thread; the one class object that can be created is
// the WMI locator; the one namespace is "root\wmi" and the one class there is
// "MSSmBios_RawSMBiosTables", whose single instance carries the structure
// table in its property "SMBiosData" (a one-dimensional array of bytes).
// A machine without that source answers the enumeration with no instance.
#pragma once

#include "platform/win32/types.h"

// ---------------------------------------------------------------- results
// Those of COM and WMI alone; the common ones are in types.h.
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106L)
#define RPC_E_TOO_LATE ((HRESULT)0x80010119L)
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0L)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154L)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110L)
#define DISP_E_BADINDEX ((HRESULT)0x8002000BL)
#define WBEM_S_NO_ERROR ((HRESULT)0L)
#define WBEM_S_FALSE ((HRESULT)1L)
#define WBEM_S_TIMEDOUT ((HRESULT)0x40004L)
#define WBEM_E_NOT_FOUND ((HRESULT)0x80041002L)
#define WBEM_E_INVALID_NAMESPACE ((HRESULT)0x8004100EL)
#define WBEM_E_INVALID_CLASS ((HRESULT)0x80041010L)

// ---------------------------------------------------------------- COM set-up
#define COINIT_MULTITHREADED 0x0u
#define COINIT_APARTMENTTHREADED 0x2u
#define CLSCTX_INPROC_SERVER 0x1u
#define RPC_C_AUTHN_LEVEL_DEFAULT 0u
#define RPC_C_AUTHN_LEVEL_PKT_PRIVACY 6u
#define RPC_C_IMP_LEVEL_IMPERSONATE 3u
#define EOAC_NONE 0x0u
#define EOAC_SECURE_REFS 0x2u

// S_OK the first time on a thread, S_FALSE when already initialised there
// (each success wants its CoUninitialize), RPC_E_CHANGED_MODE for another
// threading model.
HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
void CoUninitialize();
// Once per process: later calls answer RPC_E_TOO_LATE. CO_E_NOTINITIALIZED
// before CoInitializeEx on the calling thread.
HRESULT CoInitializeSecurity(PVOID securityDescriptor, LONG authServiceCount, PVOID authServices, PVOID reserved1,
                             DWORD authnLevel, DWORD impLevel, PVOID authList, DWORD capabilities, PVOID reserved3);
HRESULT CoCreateInstance(const GUID& clsid, void* outer, DWORD context, const GUID& iid, void** object);

inline bool operator==(const GUID& a, const GUID& b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           a.Data4[0] == b.Data4[0] && a.Data4[1] == b.Data4[1] && a.Data4[2] == b.Data4[2] &&
           a.Data4[3] == b.Data4[3] && a.Data4[4] == b.Data4[4] && a.Data4[5] == b.Data4[5] &&
           a.Data4[6] == b.Data4[6] && a.Data4[7] == b.Data4[7];
}

constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID CLSID_WbemLocator = {0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
constexpr GUID IID_IWbemLocator = {0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};

// ---------------------------------------------------------------- strings and variants
using BSTR = WCHAR*;
using OLECHAR = WCHAR;
using LPCOLESTR = const WCHAR*;
BSTR SysAllocString(const OLECHAR* text);
void SysFreeString(BSTR text);

using VARTYPE = USHORT;
#define VT_EMPTY 0
#define VT_I4 3
#define VT_BSTR 8
#define VT_UI1 17
#define VT_ARRAY 0x2000

struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};
struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    PVOID pvData;
    SAFEARRAYBOUND rgsabound[1];
};

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1, wReserved2, wReserved3;
    union {
        LONG lVal;
        BYTE bVal;
        BSTR bstrVal;
        SAFEARRAY* parray;
        LONGLONG llVal;
    };
};

void VariantInit(VARIANT* value);
HRESULT VariantClear(VARIANT* value);
// One-dimensional arrays only (dimension 1).
SAFEARRAY* SafeArrayCreateVector(VARTYPE type, LONG lowerBound, ULONG count);
HRESULT SafeArrayDestroy(SAFEARRAY* array);
UINT SafeArrayGetDim(SAFEARRAY* array);
HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dimension, LONG* bound);
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dimension, LONG* bound);
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);

// ---------------------------------------------------------------- interfaces
struct IUnknown {
    virtual HRESULT QueryInterface(const GUID& iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~IUnknown() = default;
};

struct IWbemContext;
using CIMTYPE = LONG;

struct IWbemClassObject : IUnknown {
    // flags 0; type and flavor may be null. WBEM_E_NOT_FOUND for an unknown property.
    virtual HRESULT Get(LPCWSTR name, LONG flags, VARIANT* value, CIMTYPE* type, LONG* flavor) = 0;
};

struct IEnumWbemClassObject : IUnknown {
    // Up to `count` objects; S_OK when all came back, WBEM_S_FALSE when fewer.
    virtual HRESULT Next(LONG timeoutMs, ULONG count, IWbemClassObject** objects, ULONG* returned) = 0;
};

struct IWbemServices : IUnknown {
    virtual HRESULT CreateInstanceEnum(const BSTR className, LONG flags, IWbemContext* context,
                                       IEnumWbemClassObject** instances) = 0;
};

struct IWbemLocator : IUnknown {
    virtual HRESULT ConnectServer(const BSTR networkResource, const BSTR user, const BSTR password, const BSTR locale,
                                  LONG securityFlags, const BSTR authority, IWbemContext* context,
                                  IWbemServices** services) = 0;
};
