/*
 * Checks how an adapter's network endpoint is created and deleted through the host's network
 * service. CreateNetworkEndpoint takes the adapter by reference and writes the identity and
 * address back into it, so the tests compare three views: the adapter, the endpoints the host
 * holds, and the log of calls it received. Failures are injected by function name, which shows
 * what is closed and what the adapter keeps when a call in the middle of the sequence fails.
 * Deletion is held to a different rule: it never throws.
 */
#include <gtest/gtest.h>

#include <regex>

#include <nlohmann/json.hpp>

#include <winerror.h>
#include <winrt/base.h>

#include "hcs/NetworkEndpoint.h"
#include "platform/testing/HostCallLog.h"
#include "platform/host/HostState.h"
#include "platform/host/network/NetworkService.h"

using platform::host::ReceivedCalls;

namespace {

// -2147024891 is 0x80070005, E_ACCESSDENIED, as a signed 32-bit number.
constexpr const char* AccessDeniedRecord = R"({"ErrorCode": -2147024891, "Error": "Access is denied."})";

class NetworkEndpoints : public ::testing::Test {
protected:
    void SetUp() override {
        platform::host::ClearInjectedFailures();
        platform::host::ClearReceivedCalls();
    }
    // An injected failure that a test did not use up must not reach the next test in this process.
    void TearDown() override { platform::host::ClearInjectedFailures(); }

    // Function names in the order received, so a test can check the sequence as well as the number
    // of calls.
    static std::vector<std::string> CallNames() {
        std::vector<std::string> names;
        for (const auto& call : ReceivedCalls()) names.push_back(call.function);
        return names;
    }

    platform::host::ScopedHostStateFolder host_;
};

}  // namespace

TEST_F(NetworkEndpoints, ANewAdapterGetsAnIdentityAndTheServicesAddress) {
    NetworkAdapterSettings adapter{true, "", ""};
    CreateNetworkEndpoint("Arona", adapter);

    // The generated form is lower case without braces, 36 characters in groups of 8-4-4-4-12.
    EXPECT_TRUE(std::regex_match(adapter.EndpointId, std::regex("[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}")))
        << adapter.EndpointId;
    auto endpoints = platform::host::NetworkEndpoints();
    ASSERT_EQ(endpoints.size(), 1u);
    EXPECT_EQ(endpoints[0].id, adapter.EndpointId);
    EXPECT_EQ(endpoints[0].owner, "Arona");
    EXPECT_EQ(adapter.MacAddress, endpoints[0].macAddress);
    EXPECT_FALSE(adapter.MacAddress.empty());

    // The address is chosen by the service during creation, so it has to be queried afterwards.
    // The handles are closed in the reverse of the order they were opened.
    EXPECT_EQ(CallNames(),
              (std::vector<std::string>{"HcnOpenNetwork", "HcnCreateEndpoint", "HcnQueryEndpointProperties",
                                        "HcnCloseEndpoint", "HcnCloseNetwork"}));
    auto create = ReceivedCalls("HcnCreateEndpoint");
    EXPECT_EQ(create[0].arguments["id"], adapter.EndpointId);
    // The settings are logged as a string that itself holds JSON, hence the second parse. Leaving
    // MacAddress out, rather than sending it empty, leaves the choice to the service.
    EXPECT_FALSE(nlohmann::json::parse(create[0].arguments["settings"].get<std::string>()).contains("MacAddress"));
    EXPECT_EQ(ReceivedCalls("HcnQueryEndpointProperties")[0].arguments["query"], "");
}

TEST_F(NetworkEndpoints, AnExistingIdentityIsKeptAsWritten) {
    NetworkAdapterSettings adapter{true, "00-15-5D-12-34-56", "{5F0C2B1E-9A4D-4C3B-8E2F-1A2B3C4D5E6F}"};
    CreateNetworkEndpoint("Arona", adapter);

    EXPECT_EQ(adapter.EndpointId, "{5F0C2B1E-9A4D-4C3B-8E2F-1A2B3C4D5E6F}");
    EXPECT_EQ(adapter.MacAddress, "00-15-5D-12-34-56");
    auto endpoints = platform::host::NetworkEndpoints();
    ASSERT_EQ(endpoints.size(), 1u);
    // The service sees the parsed GUID, so braces and upper case are gone here while the adapter's
    // own text is unchanged.
    EXPECT_EQ(endpoints[0].id, "5f0c2b1e-9a4d-4c3b-8e2f-1a2b3c4d5e6f");
    auto settings = nlohmann::json::parse(
        ReceivedCalls("HcnCreateEndpoint")[0].arguments["settings"].get<std::string>());
    EXPECT_EQ(settings["MacAddress"], "00-15-5D-12-34-56");

    // The next start deletes and recreates it under the same id.
    DeleteNetworkEndpoint(adapter);
    EXPECT_TRUE(platform::host::NetworkEndpoints().empty());
    CreateNetworkEndpoint("Arona", adapter);
    EXPECT_EQ(platform::host::NetworkEndpoints().size(), 1u);
}

TEST_F(NetworkEndpoints, ServiceFailuresCarryTheRecordAndCloseWhatWasOpened) {
    // Each row lists the closes expected when that function fails: handles obtained before it, and
    // none for the call that failed.
    struct Case {
        const char* function;
        std::vector<std::string> closes;
    } cases[] = {
        {"HcnOpenNetwork", {}},
        {"HcnCreateEndpoint", {"HcnCloseNetwork"}},
        {"HcnQueryEndpointProperties", {"HcnCloseEndpoint", "HcnCloseNetwork"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        // Without this the closes of the previous row would be counted again.
        platform::host::ClearReceivedCalls();
        // The returned code differs from the one in the record on purpose: getting E_ACCESSDENIED
        // below proves that the error is taken from the record.
        platform::host::InjectFailure(c.function, static_cast<HRESULT>(0x803B0001), AccessDeniedRecord);
        NetworkAdapterSettings adapter{true, "", ""};
        try {
            CreateNetworkEndpoint("Arona", adapter);
            ADD_FAILURE() << "nothing thrown";
        } catch (const winrt::hresult_error& error) {
            EXPECT_EQ(error.code(), E_ACCESSDENIED);
            EXPECT_EQ(error.message(), L"Access is denied.");
        }
        // Holds even when opening the network fails, so the identity is assigned before the first
        // service call.
        EXPECT_EQ(adapter.EndpointId.size(), 36u) << "a generated id is kept";
        EXPECT_TRUE(adapter.MacAddress.empty());
        std::vector<std::string> closes;
        for (const auto& name : CallNames())
            if (name == "HcnCloseEndpoint" || name == "HcnCloseNetwork") closes.push_back(name);
        EXPECT_EQ(closes, c.closes);
        // In the last row the endpoint was already created when the query failed; the kept id is
        // what allows it to be deleted.
        DeleteNetworkEndpoint(adapter);
    }
}

TEST_F(NetworkEndpoints, PropertiesThatAreNotAnAddressFail) {
    // Accepted without properties: the empty answer is not JSON.
    platform::host::InjectFailure("HcnQueryEndpointProperties", S_OK, AccessDeniedRecord);
    NetworkAdapterSettings adapter{true, "", ""};
    EXPECT_THROW(CreateNetworkEndpoint("Arona", adapter), nlohmann::json::parse_error);
    EXPECT_EQ(ReceivedCalls("HcnCloseEndpoint").size(), 1u);
    EXPECT_EQ(ReceivedCalls("HcnCloseNetwork").size(), 1u);
}

TEST_F(NetworkEndpoints, AMalformedIdentityCreatesNothing) {
    NetworkAdapterSettings adapter{true, "", "not-a-guid"};
    // The identity is parsed before any service call, so there is nothing to close or undo.
    EXPECT_THROW(CreateNetworkEndpoint("Arona", adapter), winrt::hresult_invalid_argument);
    EXPECT_EQ(adapter.EndpointId, "not-a-guid");
    EXPECT_TRUE(ReceivedCalls().empty());
}

TEST_F(NetworkEndpoints, DeletingNeverFails) {
    DeleteNetworkEndpoint(NetworkAdapterSettings{true, "", ""});
    DeleteNetworkEndpoint(NetworkAdapterSettings{true, "", "garbage"});
    EXPECT_TRUE(ReceivedCalls().empty());

    // Well formed but unknown to the host: the call is made, and its failure is swallowed.
    DeleteNetworkEndpoint(NetworkAdapterSettings{true, "", "5f0c2b1e-9a4d-4c3b-8e2f-1a2b3c4d5e6f"});
    EXPECT_EQ(ReceivedCalls("HcnDeleteEndpoint").size(), 1u);

    NetworkAdapterSettings adapter{false, "", ""};
    CreateNetworkEndpoint("Arona", adapter);
    // The failure is used up by one call: the first delete leaves the endpoint in place and the
    // second removes it.
    platform::host::InjectFailure("HcnDeleteEndpoint", E_FAIL, AccessDeniedRecord);
    DeleteNetworkEndpoint(adapter);
    EXPECT_EQ(platform::host::NetworkEndpoints().size(), 1u);
    DeleteNetworkEndpoint(adapter);
    EXPECT_TRUE(platform::host::NetworkEndpoints().empty());
}
