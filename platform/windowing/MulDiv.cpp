/*
 * Multiplies in 64 bits and rounds the quotient to nearest, halves away from zero: 5 * 1 / 2 gives
 * 3, -5 * 1 / 2 gives -3.
 */
#include <cstdint>

#include <winbase.h>

int MulDiv(int number, int numerator, int denominator) noexcept {
    if (denominator == 0) return -1;
    std::int64_t product = static_cast<std::int64_t>(number) * numerator;
    std::int64_t half = (denominator < 0 ? -static_cast<std::int64_t>(denominator) : denominator) / 2;
    bool negative = (product < 0) != (denominator < 0);
    std::int64_t magnitude = (product < 0 ? -product : product) + half;
    std::int64_t result = magnitude / (denominator < 0 ? -static_cast<std::int64_t>(denominator) : denominator);
    // Tested before the sign is applied, so -2147483648 also gives -1.
    if (result > INT32_MAX) return -1;
    return static_cast<int>(negative ? -result : result);
}
