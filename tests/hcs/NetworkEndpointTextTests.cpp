/*
 * Checks the text side of network endpoints without calling a service: the exact settings
 * document, the spellings in which an endpoint id is read, and the error for each kind of
 * malformed id.
 */
#include <gtest/gtest.h>

#include "hcs/NetworkEndpoint.h"
#include "support/Text.h"

TEST(NetworkEndpoint, SettingsDocumentNamesTheDefaultNetwork) {
    // MacAddress appears only when an address is given. The network id is spelled out in the
    // expected text, and the last check ties it to DefaultSwitchNetworkId.
    EXPECT_EQ(BuildEndpointSettingsDocument("Arona", ""),
              R"({"HostComputeNetwork":"c08cb7b8-9b3c-408e-8e30-5e16a3aeb444","Owner":"Arona",)"
              R"("SchemaVersion":{"Major":2,"Minor":0}})");
    EXPECT_EQ(BuildEndpointSettingsDocument("Arona", "00-15-5D-AA-BB-CC"),
              R"({"HostComputeNetwork":"c08cb7b8-9b3c-408e-8e30-5e16a3aeb444","MacAddress":"00-15-5D-AA-BB-CC",)"
              R"("Owner":"Arona","SchemaVersion":{"Major":2,"Minor":0}})");
    EXPECT_EQ(WideToUtf8(GuidToString(DefaultSwitchNetworkId)), "c08cb7b8-9b3c-408e-8e30-5e16a3aeb444");
}

TEST(NetworkEndpoint, EndpointIdsReadInTheAcceptedForms) {
    // Letter case and one matching pair of braces or parentheses make no difference: all four give
    // the same GUID.
    const char* valid[] = {
        "5f0c2b1e-9a4d-4c3b-8e2f-1a2b3c4d5e6f",
        "5F0C2B1E-9A4D-4C3B-8E2F-1A2B3C4D5E6F",
        "{5f0c2b1e-9a4d-4c3b-8e2f-1a2b3c4d5e6f}",
        "(5f0c2b1e-9A4D-4c3b-8e2f-1a2b3c4d5e6f)",
    };
    for (const char* text : valid) {
        SCOPED_TRACE(text);
        EXPECT_EQ(WideToUtf8(GuidToString(ParseEndpointId(text))), "5f0c2b1e-9a4d-4c3b-8e2f-1a2b3c4d5e6f");
    }

    // The message tells which check failed. A wrong length, bracket or separator means the value
    // is no GUID string. With the right shape, a bad character such as "g", or a hyphen in a
    // digit's place, is reported as a non-hexadecimal digit.
    struct Invalid {
        const char* text;
        const wchar_t* message;
    } invalid[] = {
        {"", L"value is not a valid GUID string"},
        {"5f0c2b1e-9a4d-4c3b-8e2f-1a2b3c4d5e6", L"value is not a valid GUID string"},
        {"5f0c2b1e-9a4d-4c3b-8e2f-1a2b3c4d5e6f0", L"value is not a valid GUID string"},
        {"[5f0c2b1e-9a4d-4c3b-8e2f-1a2b3c4d5e6f]", L"value is not a valid GUID string"},
        {"{5f0c2b1e-9a4d-4c3b-8e2f-1a2b3c4d5e6f)", L"value is not a valid GUID string"},
        {"5f0c2b1e09a4d-4c3b-8e2f-1a2b3c4d5e6f", L"value is not a valid GUID string"},
        {"5f0c2b1e-9a4d-4c3b-8e2f+1a2b3c4d5e6f", L"value is not a valid GUID string"},
        {"5f0c2b1e-9a4d-4c3b-8e2f-1a2b3c4d5e6g", L"Character is not a hexadecimal digit"},
        {"{5f0c2b1e-9a4d-4c3b-8e2f-1a2b3c4d5e-f}", L"Character is not a hexadecimal digit"},
    };
    for (const Invalid& c : invalid) {
        SCOPED_TRACE(c.text);
        try {
            ParseEndpointId(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const winrt::hresult_invalid_argument& error) {
            EXPECT_EQ(error.code(), E_INVALIDARG);
            EXPECT_EQ(error.message(), c.message);
        }
    }
}
