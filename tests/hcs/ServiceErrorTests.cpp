/*
 * Checks how a failing status and the service's JSON error document become one exception. A usable
 * document supplies both code and message; otherwise the status is kept and the document's whole
 * text becomes the message. Compute and network records use different member names, so the tests
 * cover the shared decoder and the network check separately.
 */
#include <gtest/gtest.h>

#include <functional>

#include <winerror.h>

#include "hcs/HcsCalls.h"

namespace {

// Differs from the code expected of every readable document below, so it shows when the fallback
// was taken.
constexpr HRESULT WaitStatus = static_cast<HRESULT>(0x80370100);

// Returns a copy of the exception so that the caller can check code and message. If nothing is
// thrown, the failure is recorded and an S_OK error returned, which lets the test go on.
winrt::hresult_error Thrown(const std::function<void()>& call) {
    try {
        call();
    } catch (const winrt::hresult_error& error) {
        return error;
    }
    ADD_FAILURE() << "nothing thrown";
    return winrt::hresult_error(S_OK, L"");
}

}  // namespace

TEST(ServiceErrors, ErrorDocumentsGiveTheirCodeAndMessageOrAreReportedWhole) {
    // Numbers are reduced to 32 bits: 2147942405 is 0x80070005 and gives E_ACCESSDENIED, and
    // 4294967296, or 2 to the power of 32, gives 0. Fractions are cut towards zero, and true
    // counts as 1. A missing member, a code in quotes, a message that isn't text, an array or
    // trailing characters all lead to the fallback.
    struct Case {
        const wchar_t* document;
        HRESULT code;
        const wchar_t* message;
    } cases[] = {
        {LR"({"Error": -2147024891, "ErrorMessage": "Access is denied."})", E_ACCESSDENIED, L"Access is denied."},
        {LR"({"Error": 2147942405, "ErrorMessage": "unsigned"})", E_ACCESSDENIED, L"unsigned"},
        {LR"({"Error": 4294967296, "ErrorMessage": "wide"})", 0, L"wide"},
        {LR"({"Error": 3.9, "ErrorMessage": "fraction"})", 3, L"fraction"},
        {LR"({"Error": -3.9, "ErrorMessage": "negative fraction"})", -3, L"negative fraction"},
        {LR"({"Error": true, "ErrorMessage": "flag"})", 1, L"flag"},
        {LR"({"Error": 5, "ErrorMessage": "caf\u00e9"})", 5, L"caf\u00e9"},
        {LR"({"Error": 5})", WaitStatus, LR"({"Error": 5})"},
        {LR"({"Error": 5, "ErrorMessage": 7})", WaitStatus, LR"({"Error": 5, "ErrorMessage": 7})"},
        {LR"({"Error": "5", "ErrorMessage": "text"})", WaitStatus, LR"({"Error": "5", "ErrorMessage": "text"})"},
        {LR"({"ErrorMessage": "no code"})", WaitStatus, LR"({"ErrorMessage": "no code"})"},
        {LR"([-2147024891, "x"])", WaitStatus, LR"([-2147024891, "x"])"},
        {L"not json", WaitStatus, L"not json"},
        {LR"({"Error": 5, "ErrorMessage": "a"} trailing)", WaitStatus,
         LR"({"Error": 5, "ErrorMessage": "a"} trailing)"},
        {L"", WaitStatus, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        auto error = ServiceErrorFromDocument(WaitStatus, c.document, "Error", "ErrorMessage");
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.message(), c.message);
    }
}

TEST(ServiceErrors, NetworkRecordsUseTheirOwnMemberNames) {
    constexpr HRESULT status = static_cast<HRESULT>(0x803B0001);
    // Success returns without using the record, and S_FALSE counts as success; a throw here would
    // fail the test.
    CheckHcnResult(S_OK, LR"({"ErrorCode": -2147024891, "Error": "ignored on success"})");
    CheckHcnResult(S_FALSE, nullptr);

    auto decoded = Thrown(
        [] { CheckHcnResult(status, LR"({"ErrorCode": -2147024891, "Error": "Access is denied."})"); });
    EXPECT_EQ(decoded.code(), E_ACCESSDENIED);
    EXPECT_EQ(decoded.message(), L"Access is denied.");

    // The compute service's member names mean nothing in a network record.
    const wchar_t* computeShaped = LR"({"Error": -2147024891, "ErrorMessage": "x"})";
    auto whole = Thrown([&] { CheckHcnResult(status, computeShaped); });
    EXPECT_EQ(whole.code(), status);
    EXPECT_EQ(whole.message(), computeShaped);

    // A null record is accepted and gives the bare status with an empty message.
    auto none = Thrown([] { CheckHcnResult(status, nullptr); });
    EXPECT_EQ(none.code(), status);
    EXPECT_EQ(none.message(), L"");
}
