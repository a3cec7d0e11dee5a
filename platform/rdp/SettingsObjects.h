#pragma once
// The objects the control hands out besides itself: the secured and advanced settings, the
// objects a container only holds, and the drive and device collections.
#include <memory>

#include <mstscax.h>
#include <winrt/base.h>

#include "kivotos/RefCounted.h"
#include "rdp/ControlCore.h"

namespace platform::rdp {

// An object with one interface besides IUnknown (and IDispatch, when the interface is one).
template <class Interface>
class SingleInterfaceObject : public Interface, public kivotos::RefCounted {
public:
    HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
        if (!object) return E_POINTER;
        bool dispatch = false;
        if constexpr (std::is_base_of_v<IDispatch, Interface>) dispatch = iid == __uuidof(IDispatch);
        if (iid == __uuidof(IUnknown) || iid == __uuidof(Interface) || dispatch) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() noexcept override { return AddRefImpl(); }
    ULONG Release() noexcept override { return ReleaseImpl(this); }
};

// Automation answers for the settings objects: they are driven through their interfaces.
template <class Interface>
class DispatchObject : public SingleInterfaceObject<Interface> {
public:
    HRESULT GetTypeInfoCount(UINT* count) noexcept override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) noexcept override {
        return DISP_E_MEMBERNOTFOUND;
    }
};

// Each returns a new object with one reference, or null when there is no memory for it.
IMsRdpClientSecuredSettings* NewSecuredSettings(std::shared_ptr<ControlCore> core) noexcept;
IMsRdpClientAdvancedSettings* NewAdvancedSettings(std::shared_ptr<ControlCore> core) noexcept;
IMsRdpClientTransportSettings* NewTransportSettings() noexcept;
IMsRdpClientRemoteProgram* NewRemoteProgram() noexcept;
IMsRdpClientShell* NewClientShell() noexcept;
IMsRdpDriveCollection* NewDriveCollection(std::shared_ptr<ControlCore> core) noexcept;
IMsRdpDeviceCollection* NewDeviceCollection(std::shared_ptr<ControlCore> core) noexcept;
IMsRdpCameraRedirConfigCollection* NewCameraCollection() noexcept;
IMsRdpClipboardRedirectionSettings* NewClipboardSettings() noexcept;

}  // namespace platform::rdp
