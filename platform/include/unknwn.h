#pragma once
// The component object model as the program uses it: IUnknown, interface ids bound to types,
// automation strings and variants, dispatch and connection points.
#include <atomic>
#include <type_traits>

#include <winerror.h>
#include <minwindef.h>

// Binds an interface id to a type: KIVOTOS_INTERFACE_ID(IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, ...).
template <class Interface>
struct InterfaceId;

#define KIVOTOS_INTERFACE_ID(Interface, d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7)  \
    template <>                                                                     \
    struct InterfaceId<Interface> {                                                 \
        static constexpr GUID value{d1, d2, d3, {b0, b1, b2, b3, b4, b5, b6, b7}}; \
    }

template <class Interface>
constexpr const GUID& uuidof() noexcept {
    return InterfaceId<Interface>::value;
}

#define IID_PPV_ARGS(pointer) uuidof<std::remove_pointer_t<std::remove_reference_t<decltype(*(pointer))>>>(), \
                              reinterpret_cast<void**>(pointer)

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID iid, void** object) noexcept = 0;
    virtual ULONG AddRef() noexcept = 0;
    virtual ULONG Release() noexcept = 0;

protected:
    ~IUnknown() = default;
};
KIVOTOS_INTERFACE_ID(IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

namespace platform::com {

// Reference counting for implementations: derive, list the interfaces in QueryInterface.
class RefCounted {
public:
    ULONG AddRefImpl() noexcept { return ++references_; }
    template <class Self>
    ULONG ReleaseImpl(Self* self) noexcept {
        ULONG left = --references_;
        if (left == 0) delete self;
        return left;
    }

protected:
    virtual ~RefCounted() = default;

private:
    std::atomic<ULONG> references_{1};
};

}  // namespace platform::com
