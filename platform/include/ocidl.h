/*
 * Links a source of notifications to its listeners. A client asks the container for the point that
 * serves one interface id, hands its sink to that point, and keeps the cookie it gets back to end
 * the subscription later.
 */
#pragma once
// Connection points: how a control's notifications reach their subscribers.
#include <oaidl.h>

struct IConnectionPointContainer;

struct IConnectionPoint : IUnknown {
    virtual HRESULT GetConnectionInterface(IID* iid) noexcept = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) noexcept = 0;
    virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) noexcept = 0;
    // Takes the cookie that Advise gave out, so a subscriber has to store it for as long as it
    // listens.
    virtual HRESULT Unadvise(DWORD cookie) noexcept = 0;

protected:
    ~IConnectionPoint() = default;
};
__CRT_UUID_DECL(IConnectionPoint, 0xB196B286, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);

struct IConnectionPointContainer : IUnknown {
    virtual HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) noexcept = 0;

protected:
    ~IConnectionPointContainer() = default;
};
__CRT_UUID_DECL(IConnectionPointContainer, 0xB196B284, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);

#define CONNECT_E_NOCONNECTION static_cast<HRESULT>(0x80040200)
#define CONNECT_E_CANNOTCONNECT static_cast<HRESULT>(0x80040202)
