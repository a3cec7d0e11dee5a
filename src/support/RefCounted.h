#pragma once
// The reference count of the program's own COM objects (the compute system, the display
// client's event receiver), in standard C++ so that it builds with every SDK.
#include <atomic>

#include <minwindef.h>

// Derive, answer AddRef and Release with these; an object starts with one reference.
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
