/*
 * Checks how exceptions and system error codes become HRESULT errors. The conversion functions
 * take no argument and work on the exception being handled, so the helpers here throw, catch
 * everything and call them inside the handler.
 */
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <utility>

#include <errhandlingapi.h>
#include <winerror.h>

#include "support/Errors.h"

namespace {

template <class Raise>
winrt::hresult_error Convert(Raise raise) {
    try {
        raise();
    } catch (...) {
        return ToHResultError();
    }
    // Reached only when raise returns normally, so a function that should have thrown fails the
    // test.
    ADD_FAILURE() << "nothing was thrown";
    return {};
}

}  // namespace

TEST(Errors, ClassifiesStandardExceptions) {
    auto own = Convert([] { throw winrt::hresult_error(static_cast<HRESULT>(0x80070005), L"denied"); });
    EXPECT_EQ(own.code(), static_cast<HRESULT>(0x80070005));
    EXPECT_EQ(own.message(), L"denied");
    EXPECT_EQ(Convert([] { throw std::bad_alloc(); }).code(), E_OUTOFMEMORY);
    auto range = Convert([] { throw std::out_of_range("key 'Name' not found"); });
    EXPECT_EQ(range.code(), E_BOUNDS);
    EXPECT_EQ(range.message(), L"key 'Name' not found");
    // The two bytes are the UTF-8 form of U+00E9: the text of a standard exception is read as
    // UTF-8.
    auto argument = Convert([] { throw std::invalid_argument("bad \xC3\xA9"); });
    EXPECT_EQ(argument.code(), E_INVALIDARG);
    EXPECT_EQ(argument.message(), L"bad \u00E9");
    auto other = Convert([] { throw std::runtime_error("Invalid Version"); });
    EXPECT_EQ(other.code(), E_FAIL);
    EXPECT_EQ(other.message(), L"Invalid Version");
    // ToHResultError lets what is not a standard exception go on as it was, whereas
    // ErrorOfCurrentException turns it into E_UNEXPECTED.
    EXPECT_THROW(Convert([] { throw 42; }), int);
}

TEST(Errors, StatusAndLastErrorCodes) {
    ThrowIfFailed(S_OK);
    // S_FALSE is a success code, so it must not throw.
    ThrowIfFailed(S_FALSE);
    auto failed = Convert([] { ThrowIfFailed(E_INVALIDARG); });
    EXPECT_EQ(failed.code(), E_INVALIDARG);
    EXPECT_EQ(failed.message(), winrt::hresult_error(E_INVALIDARG).message());

    // Codes without the top bit keep their low 16 bits under 0x8007, so 0x12345 becomes
    // 0x80072345. 0xC03A001F is a failure code already and stays. Zero is thrown as zero.
    struct Case {
        DWORD lastError;
        HRESULT code;
    } cases[] = {
        {ERROR_ACCESS_DENIED, static_cast<HRESULT>(0x80070005)},
        {0x12345, static_cast<HRESULT>(0x80072345)},
        {0xC03A001F, static_cast<HRESULT>(0xC03A001F)},
        {0, 0},
    };
    for (const Case& c : cases) {
        SetLastError(c.lastError);
        EXPECT_EQ(Convert([] { ThrowLastError(); }).code(), c.code) << c.lastError;
    }
}

TEST(Errors, WhatIsNotAStandardExceptionIsUnexpected) {
    // Both functions are asked about the same exception in one handler, to show that they agree.
    auto codes = [](auto raise) {
        try {
            raise();
        } catch (...) {
            return std::pair(ErrorOfCurrentException().code(), HResultOfCurrentException());
        }
        return std::pair(S_OK, S_OK);
    };
    EXPECT_EQ(codes([] { throw 42; }), std::pair(E_UNEXPECTED, E_UNEXPECTED));
    EXPECT_EQ(codes([] { throw std::runtime_error("Invalid Version"); }), std::pair(E_FAIL, E_FAIL));
    EXPECT_EQ(codes([] { throw winrt::hresult_error(E_ACCESSDENIED); }), std::pair(E_ACCESSDENIED, E_ACCESSDENIED));
}
