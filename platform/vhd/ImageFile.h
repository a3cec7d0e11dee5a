#pragma once
// Where an image writer puts its bytes. Ranges never written read as zero, so writers leave
// zero-filled structures unwritten and the file stays sparse.
#include <minwindef.h>
#include <cstdint>
#include <span>

#include "kernel/ServiceFailure.h"

namespace platform::vhd {

// A step of writing an image failed with this Win32 code: a ServiceFailure with its HRESULT.
[[noreturn]] void ThrowImageWriteError(DWORD code);

class ImageFile {
public:
    virtual ~ImageFile() = default;
    // Each throws ServiceFailure (ThrowImageWriteError).
    virtual void Write(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
    virtual void Fill(std::uint64_t offset, std::uint64_t length, std::uint8_t value) = 0;
    // Sets the file's length; growing it adds zeros without storing them.
    virtual void SetLength(std::uint64_t length) = 0;
};

}  // namespace platform::vhd
