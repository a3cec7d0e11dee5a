/*
 * Carries calls whose types are only known at run time. A caller has IDispatch turn a member's
 * name into a DISPID, packs its arguments as tagged VARIANT values into DISPPARAMS, and passes
 * both to Invoke, which answers through another VARIANT or an EXCEPINFO. Text inside these records
 * is a BSTR, which has its own allocation and release functions.
 */
#pragma once
// Automation: system strings, variants, dispatch interfaces.
#include <unknwn.h>

using OLECHAR = wchar_t;
using BSTR = OLECHAR*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using VARTYPE = USHORT;
using VARIANT_BOOL = SHORT;
using DISPID = LONG;
using LCID = DWORD;
using SCODE = LONG;

// All 16 bits are set, so a comparison with TRUE (1) fails; compare with VARIANT_FALSE instead.
#define VARIANT_TRUE static_cast<VARIANT_BOOL>(-1)
#define VARIANT_FALSE static_cast<VARIANT_BOOL>(0)

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    // A flag combined with a base type: VT_BYREF | VT_I4 is 0x4003, and the value is then reached
    // through plVal.
    VT_BYREF = 0x4000,
};

struct IDispatch;

// vt alone says which union member is valid; reading another one reinterprets the same bytes.
struct VARIANT {
    VARTYPE vt;
    WORD wReserved1, wReserved2, wReserved3;
    union {
        LONGLONG llVal;
        ULONGLONG ullVal;
        LONG lVal;
        ULONG ulVal;
        SHORT iVal;
        USHORT uiVal;
        INT intVal;
        UINT uintVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        LONG* plVal;
        VARIANT_BOOL* pboolVal;
        BSTR* pbstrVal;
        VARIANT* pvarVal;
        void* byref;
    };
};
using VARIANTARG = VARIANT;

struct DISPPARAMS {
    // For a call f(a, b), cArgs is 2, rgvarg[1] holds a and rgvarg[0] holds b.
    VARIANTARG* rgvarg;  // arguments in reverse order
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    PVOID pvReserved;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
    SCODE scode;
};

struct ITypeInfo;

#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4
#define DISP_E_MEMBERNOTFOUND static_cast<HRESULT>(0x80020003)
#define DISP_E_BADPARAMCOUNT static_cast<HRESULT>(0x8002000E)
#define DISP_E_TYPEMISMATCH static_cast<HRESULT>(0x80020005)

struct IDispatch : IUnknown {
    virtual HRESULT GetTypeInfoCount(UINT* count) noexcept = 0;
    virtual HRESULT GetTypeInfo(UINT index, LCID locale, ITypeInfo** typeInfo) noexcept = 0;
    virtual HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) noexcept = 0;
    virtual HRESULT Invoke(DISPID member, REFIID iid, LCID locale, WORD flags, DISPPARAMS* parameters, VARIANT* result,
                           EXCEPINFO* exception, UINT* argumentError) noexcept = 0;

protected:
    // Protected and not virtual, so deleting through the interface does not compile; Release ends
    // an object's life.
    ~IDispatch() = default;
};
__CRT_UUID_DECL(IDispatch, 0x00020400, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

BSTR SysAllocString(const OLECHAR* text) noexcept;
BSTR SysAllocStringLen(const OLECHAR* text, UINT length) noexcept;
void SysFreeString(BSTR text) noexcept;
UINT SysStringLen(BSTR text) noexcept;

// Needed before a fresh variant goes to VariantClear or VariantCopy, since both first release
// whatever vt claims is held.
void VariantInit(VARIANT* variant) noexcept;
HRESULT VariantClear(VARIANT* variant) noexcept;
HRESULT VariantCopy(VARIANT* destination, const VARIANT* source) noexcept;
