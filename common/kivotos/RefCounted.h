#pragma once
// The reference count of the COM objects the program and the platform implement themselves
// (the compute system, the display client's event receiver, the platform's dialogs and
// connection points), in standard C++ so that it builds with every SDK.
#include <atomic>

#include <minwindef.h>

namespace kivotos {

// Derive, answer AddRef and Release with these and list the interfaces in QueryInterface; an
// object starts with one reference.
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
    RefCounted() = default;
    virtual ~RefCounted() = default;

private:
    std::atomic<ULONG> references_{1};
};

}  // namespace kivotos
