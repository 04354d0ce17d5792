/*
 * Serves one WMI query in-process: the raw SMBIOS table of the current machine. A thread first
 * calls CoInitializeEx, then gets a locator from CoCreateInstance, connects to the root\wmi
 * namespace, enumerates the class and reads the table from the object as a byte SAFEARRAY. Each
 * step returns a new reference-counted object that the caller must release. Initialization is
 * counted per thread, while the security setting is shared by the process. The string, variant and
 * array functions manage the memory passed across these calls.
 */
#include "platform/win32/wmi.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/win32/modules.h"

namespace {

// The machine serves the table behind the raw SMBIOS class under this
// private provider code of its firmware facility; the firmware-table call
// does not expose it. A machine without it has no instance of the class.
constexpr uint32_t kWmiRawSmbiosSource = 0x574D4953;  // 'WMIS'

// Initialization depth of this thread; t_comModel has meaning only while it is above 0.
thread_local int t_comInits = 0;
thread_local DWORD t_comModel = 0;
// Guards g_securitySet, which any initialized thread may set.
std::mutex g_securityLock;
bool g_securitySet = false;

std::u16string Text(const WCHAR* s) { return s ? std::u16string(s) : std::u16string(); }

// Folds ASCII letters only, which is enough for the fixed names it is compared with.
bool EqualsNoCase(const std::u16string& a, const char16_t* b) {
    size_t n = std::char_traits<char16_t>::length(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
        if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// Reference counting shared by the stand-in objects.
template <class Interface>
class ComObject : public Interface {
public:
    // Knows IUnknown only; a class that answers to its own interface overrides this and falls back
    // here. Success adds a reference for the caller, failure nulls the output.
    HRESULT QueryInterface(const GUID& iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown) {
            *object = this;
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // The count is kept in a local because refs_ no longer exists after the delete.
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

private:
    // Starts at 1: whoever creates the object owns the first reference.
    std::atomic<ULONG> refs_{1};
};

class RawSmbiosObject : public ComObject<IWbemClassObject> {
public:
    explicit RawSmbiosObject(std::vector<uint8_t> table) : table_(std::move(table)) {}
    // Serves the single property SMBiosData, in any letter case. A null value asks only for type
    // and flavor. Otherwise the caller receives its own copy of the table and frees it with
    // VariantClear; the previous content of value is overwritten without being released.
    HRESULT Get(LPCWSTR name, LONG, VARIANT* value, CIMTYPE* type, LONG* flavor) override {
        if (!name || !EqualsNoCase(Text(name), u"SMBiosData")) return WBEM_E_NOT_FOUND;
        if (type) *type = VT_ARRAY | VT_UI1;
        if (flavor) *flavor = 0;
        if (!value) return S_OK;
        SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(table_.size()));
        if (!array) return E_OUTOFMEMORY;
        if (!table_.empty()) memcpy(array->pvData, table_.data(), table_.size());
        value->vt = VT_ARRAY | VT_UI1;
        value->parray = array;
        return S_OK;
    }

private:
    std::vector<uint8_t> table_;
};

class InstanceEnum : public ComObject<IEnumWbemClassObject> {
public:
    explicit InstanceEnum(std::vector<std::vector<uint8_t>> tables) : tables_(std::move(tables)) {}
    // Ignores the timeout, since the tables are already in memory. With one table, a request for 5
    // returns 1 object and WBEM_S_FALSE; a request for 1 returns S_OK, and the next call returns 0
    // objects and WBEM_S_FALSE.
    HRESULT Next(LONG, ULONG count, IWbemClassObject** objects, ULONG* returned) override {
        if (!objects || !returned) return E_INVALIDARG;
        ULONG n = 0;
        while (n < count && next_ < tables_.size()) objects[n++] = new RawSmbiosObject(tables_[next_++]);
        *returned = n;
        return n == count ? S_OK : WBEM_S_FALSE;
    }

private:
    std::vector<std::vector<uint8_t>> tables_;
    size_t next_ = 0;
};

class Services : public ComObject<IWbemServices> {
public:
    HRESULT CreateInstanceEnum(const BSTR className, LONG, IWbemContext*, IEnumWbemClassObject** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!EqualsNoCase(Text(className), u"MSSmBios_RawSMBiosTables")) return WBEM_E_INVALID_CLASS;
        std::vector<std::vector<uint8_t>> tables;
        std::vector<uint8_t> table;
        machine::FirmwareFacility* firmware = machine::Current().firmware.get();
        // An absent or empty table still yields a valid enumerator and S_OK; the caller learns
        // that there is no instance from the first Next.
        if (firmware && firmware->Get(kWmiRawSmbiosSource, 0, &table) && !table.empty())
            tables.push_back(std::move(table));
        *out = new InstanceEnum(std::move(tables));
        return S_OK;
    }
};

class Locator : public ComObject<IWbemLocator> {
public:
    HRESULT ConnectServer(const BSTR resource, const BSTR, const BSTR, const BSTR, LONG, const BSTR, IWbemContext*,
                          IWbemServices** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        std::u16string ns = Text(resource);
        if (!EqualsNoCase(ns, u"root\\wmi") && !EqualsNoCase(ns, u"\\\\.\\root\\wmi")) return WBEM_E_INVALID_NAMESPACE;
        *out = new Services;
        return S_OK;
    }
    HRESULT QueryInterface(const GUID& iid, void** object) override {
        if (object && iid == IID_IWbemLocator) {
            *object = static_cast<IWbemLocator*>(this);
            AddRef();
            return S_OK;
        }
        return ComObject<IWbemLocator>::QueryInterface(iid, object);
    }
};

}  // namespace

// A repeated call with the same flags returns S_FALSE but still counts, so it needs its own
// CoUninitialize. Different flags give RPC_E_CHANGED_MODE and do not count; a CoUninitialize for
// that call would undo someone else's.
HRESULT CoInitializeEx(LPVOID, DWORD coInit) {
    if (t_comInits > 0) {
        if (t_comModel != coInit) return RPC_E_CHANGED_MODE;
        ++t_comInits;
        return S_FALSE;
    }
    t_comModel = coInit;
    t_comInits = 1;
    return S_OK;
}

void CoUninitialize() {
    // Surplus calls are ignored, so the depth cannot go negative. At 0 the stored model is stale,
    // and the next CoInitializeEx replaces it.
    if (t_comInits > 0) --t_comInits;
}

// Succeeds once per process; later calls, from whichever thread, get RPC_E_TOO_LATE.
HRESULT CoInitializeSecurity(PVOID, LONG, PVOID, PVOID, DWORD, DWORD, PVOID, DWORD, PVOID) {
    if (t_comInits == 0) return CO_E_NOTINITIALIZED;
    std::lock_guard<std::mutex> guard(g_securityLock);
    if (g_securitySet) return RPC_E_TOO_LATE;
    g_securitySet = true;
    return S_OK;
}

HRESULT CoCreateInstance(const GUID& clsid, void* outer, DWORD context, const GUID& iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (t_comInits == 0) return CO_E_NOTINITIALIZED;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (!(clsid == CLSID_WbemLocator) || !(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    auto* locator = new Locator;
    // The locator starts with one reference and a successful query adds the caller's. The Release
    // then leaves 1, or destroys the locator if iid was not supported.
    HRESULT hr = locator->QueryInterface(iid, object);
    locator->Release();
    return hr;
}

// Strings carry their byte length in the four bytes before the text, as
// callers of the real allocator may rely on.
BSTR SysAllocString(const OLECHAR* text) {
    if (!text) return nullptr;
    size_t n = std::char_traits<char16_t>::length(text);
    // For "ab" this is 4 + 6 = 10 bytes: the prefix, two characters and the terminator. The prefix
    // holds 4, as the terminator is not counted.
    auto* block = new uint8_t[4 + (n + 1) * sizeof(WCHAR)];
    uint32_t bytes = static_cast<uint32_t>(n * sizeof(WCHAR));
    memcpy(block, &bytes, 4);
    BSTR s = reinterpret_cast<BSTR>(block + 4);
    memcpy(s, text, (n + 1) * sizeof(WCHAR));
    return s;
}

// Steps back over the length prefix to the start of the allocation, so only pointers from
// SysAllocString may be passed.
void SysFreeString(BSTR text) {
    if (text) delete[] (reinterpret_cast<uint8_t*>(text) - 4);
}

void VariantInit(VARIANT* value) {
    if (value) memset(value, 0, sizeof *value);
}

// vt decides what is freed, so the variant must have been initialized. Zeroing it afterwards means
// a second call finds nothing to free.
HRESULT VariantClear(VARIANT* value) {
    if (!value) return E_INVALIDARG;
    if (value->vt & VT_ARRAY)
        SafeArrayDestroy(value->parray);
    else if (value->vt == VT_BSTR)
        SysFreeString(value->bstrVal);
    memset(value, 0, sizeof *value);
    return S_OK;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE type, LONG lowerBound, ULONG count) {
    if (type != VT_UI1) return nullptr;  // the only element type served here
    auto* array = new SAFEARRAY{};
    array->cDims = 1;
    array->cbElements = 1;
    array->rgsabound[0].cElements = count;
    array->rgsabound[0].lLbound = lowerBound;
    // An empty array still gets one byte, so pvData is never null, while cElements stays 0. The
    // trailing parentheses zero the bytes.
    array->pvData = new uint8_t[count ? count : 1]();
    return array;
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
    if (!array) return S_OK;
    // A caller still holds the data pointer, so nothing is freed until SafeArrayUnaccessData has
    // brought the lock count to 0.
    if (array->cLocks) return static_cast<HRESULT>(0x8002000DL);  // DISP_E_ARRAYISLOCKED
    delete[] static_cast<uint8_t*>(array->pvData);
    delete array;
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array) { return array ? array->cDims : 0; }

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dimension, LONG* bound) {
    if (!array || !bound) return E_INVALIDARG;
    // Dimensions are numbered from 1, and these arrays have just one.
    if (dimension != 1) return DISP_E_BADINDEX;
    *bound = array->rgsabound[0].lLbound;
    return S_OK;
}

// The bound is inclusive: lower bound 0 with 100 elements gives 99, and an empty array gives -1,
// so upper - lower + 1 is the element count in both cases.
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dimension, LONG* bound) {
    if (!array || !bound) return E_INVALIDARG;
    if (dimension != 1) return DISP_E_BADINDEX;
    *bound = array->rgsabound[0].lLbound + static_cast<LONG>(array->rgsabound[0].cElements) - 1;
    return S_OK;
}

// Hands out the array's own storage, not a copy, and takes a lock. Each call needs a matching
// SafeArrayUnaccessData before SafeArrayDestroy will succeed.
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
    if (!array || !data) return E_INVALIDARG;
    ++array->cLocks;
    *data = array->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) {
    // Refusing at 0 keeps an unmatched call from wrapping the lock count.
    if (!array || array->cLocks == 0) return E_INVALIDARG;
    --array->cLocks;
    return S_OK;
}

// Appends the COM and string functions to the export table. The variant and SAFEARRAY functions
// get no row here, so callers reach them by linking directly.
void win32::exports::Wmi(ExportTable& table) {
    //              module      name                    function                       since
    table.push_back({"ole32", "CoInitializeEx", KELO_PROC(CoInitializeEx), {4, 0}, true});
    table.push_back({"ole32", "CoUninitialize", KELO_PROC(CoUninitialize), kAnyVersion, true});
    table.push_back({"ole32", "CoInitializeSecurity", KELO_PROC(CoInitializeSecurity), {4, 0}, true});
    table.push_back({"ole32", "CoCreateInstance", KELO_PROC(CoCreateInstance), kAnyVersion, true});
    table.push_back({"oleaut32", "SysAllocString", KELO_PROC(SysAllocString), kAnyVersion, true});
    table.push_back({"oleaut32", "SysFreeString", KELO_PROC(SysFreeString), kAnyVersion, true});
}
