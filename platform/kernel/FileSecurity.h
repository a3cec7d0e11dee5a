#pragma once
// What the file functions need of security descriptors.

namespace platform {

// Whether `descriptor` is the one that gives a new file to its owner alone.
bool IsOwnerOnlyDescriptor(const void* descriptor) noexcept;

}  // namespace platform
