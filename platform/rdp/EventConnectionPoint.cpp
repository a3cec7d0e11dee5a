/*
 * Keeps the list of subscribers to the control's notifications, following the COM connection point
 * protocol. Advise asks a subscriber for the notification interface and returns a cookie, Unadvise
 * removes the entry with that cookie, and Subscribers gives the sender a copy of the list to walk.
 * The list has no lock, so calls must not overlap on different threads. The owner is held without
 * a reference and has to call OwnerGone before it is destroyed.
 */
#include "rdp/EventConnectionPoint.h"

#include <algorithm>
#include <new>

#include <mstscax.h>

namespace platform::rdp {

HRESULT EventConnectionPoint::QueryInterface(REFIID iid, void** object) noexcept {
    if (!object) return E_POINTER;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IConnectionPoint)) {
        *object = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT EventConnectionPoint::GetConnectionInterface(IID* iid) noexcept {
    if (!iid) return E_POINTER;
    *iid = DIID_IMsTscAxEvents;
    return S_OK;
}

HRESULT EventConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container) noexcept {
    if (!container) return E_POINTER;
    *container = nullptr;
    if (!owner_) return E_UNEXPECTED;
    return owner_->QueryInterface(__uuidof(IConnectionPointContainer), reinterpret_cast<void**>(container));
}

HRESULT EventConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) noexcept {
    // The cookie is cleared first, so each failure with a valid pointer leaves 0, a value the
    // numbering does not start with.
    if (cookie) *cookie = 0;
    if (!sink || !cookie) return E_POINTER;
    winrt::com_ptr<IDispatch> events;
    if (FAILED(sink->QueryInterface(DIID_IMsTscAxEvents, events.put_void())) || !events) return CONNECT_E_CANNOTCONNECT;
    try {
        // The number is used up only once the entry is stored; a failed allocation leaves the list
        // and the next cookie unchanged.
        sinks_.push_back({nextCookie_, std::move(events)});
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    *cookie = nextCookie_++;
    return S_OK;
}

HRESULT EventConnectionPoint::Unadvise(DWORD cookie) noexcept {
    auto found = std::find_if(sinks_.begin(), sinks_.end(), [&](const Sink& s) { return s.cookie == cookie; });
    if (found == sinks_.end()) return CONNECT_E_NOCONNECTION;
    // The subscriber may be released by this: take it out of the list first.
    auto sink = std::move(found->sink);
    sinks_.erase(found);
    return S_OK;
}

// Because this is a copy, a subscriber may subscribe or unsubscribe while being notified without
// disturbing the sender's loop. One removed during a round can still receive that notification.
std::vector<winrt::com_ptr<IDispatch>> EventConnectionPoint::Subscribers() const {
    std::vector<winrt::com_ptr<IDispatch>> result;
    result.reserve(sinks_.size());
    for (const auto& s : sinks_) result.push_back(s.sink);
    return result;
}

}  // namespace platform::rdp
