#pragma once
// The control's connection point for its notification interface: the subscribers, each
// asked for the notification interface when it subscribes.
#include <vector>

#include <ocidl.h>
#include <winrt/base.h>

#include "kivotos/RefCounted.h"

namespace platform::rdp {

class EventConnectionPoint final : public IConnectionPoint, public kivotos::RefCounted {
public:
    explicit EventConnectionPoint(IConnectionPointContainer* owner) noexcept : owner_(owner) {}

    HRESULT QueryInterface(REFIID iid, void** object) noexcept override;
    ULONG AddRef() noexcept override { return AddRefImpl(); }
    ULONG Release() noexcept override { return ReleaseImpl(this); }

    HRESULT GetConnectionInterface(IID* iid) noexcept override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) noexcept override;
    HRESULT Advise(IUnknown* sink, DWORD* cookie) noexcept override;
    HRESULT Unadvise(DWORD cookie) noexcept override;

    // The subscribers now, in the order they subscribed; each kept alive by the copy.
    std::vector<winrt::com_ptr<IDispatch>> Subscribers() const;
    std::size_t Count() const noexcept { return sinks_.size(); }
    // The control is going away: the point no longer leads back to it.
    void OwnerGone() noexcept { owner_ = nullptr; }

private:
    struct Sink {
        DWORD cookie;
        winrt::com_ptr<IDispatch> sink;
    };
    IConnectionPointContainer* owner_;
    std::vector<Sink> sinks_;
    DWORD nextCookie_ = 1;
};

}  // namespace platform::rdp
