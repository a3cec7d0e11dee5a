#pragma once
// The component object model as the program uses it: IUnknown, interface ids bound to types,
// automation strings and variants, dispatch and connection points.
#include <type_traits>

#include <minwindef.h>
#include <winerror.h>

// Interface ids bound to types, under the names the SDK gives them with the GNU compilers:
// __CRT_UUID_DECL(IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, ...) binds, __uuidof(IUnknown)
// or __uuidof(pointer) reads.
template <class Interface>
struct InterfaceId;

#define __CRT_UUID_DECL(Interface, d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7)     \
    template <>                                                                    \
    struct InterfaceId<Interface> {                                                \
        static constexpr GUID value{d1, d2, d3, {b0, b1, b2, b3, b4, b5, b6, b7}}; \
    }

#define __uuidof(type) (InterfaceId<std::remove_cv_t<std::remove_pointer_t<__typeof__(type)>>>::value)

#define IID_PPV_ARGS(pointer) __uuidof(**(pointer)), reinterpret_cast<void**>(pointer)

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID iid, void** object) noexcept = 0;
    virtual ULONG AddRef() noexcept = 0;
    virtual ULONG Release() noexcept = 0;

protected:
    ~IUnknown() = default;
};
__CRT_UUID_DECL(IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
