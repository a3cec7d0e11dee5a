#pragma once
// Reference counting for the platform's own COM objects.
#include <atomic>

#include <minwindef.h>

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
