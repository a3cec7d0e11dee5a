/*
 * Drives the host's compute network calls against a state folder made for the test. The fixture
 * opens the default network, and the tests create endpoints on it and compare the HRESULT, the
 * JSON error record handed back and the list from NetworkEndpoints. Endpoints are shared state
 * that outlasts the handles to them, so counts and address clashes within a test depend on what it
 * created earlier. One test forks a second process to show what becomes of an endpoint when its
 * creator dies, and another replaces the service's answers with injected ones and reads the call
 * log.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <set>

#include <nlohmann/json.hpp>

#include <combaseapi.h>
#include <computenetwork.h>
#include <winerror.h>

#include "host/compute/ComputeSystemRegistry.h"
#include "kernel/UtfText.h"
#include "platform/testing/HostCallLog.h"
#include "platform/host/HostState.h"
#include "platform/host/network/NetworkService.h"

using namespace platform::host;

namespace {

// A string the service handed out, freed as the caller must.
struct ServiceText {
    PWSTR text = nullptr;
    ~ServiceText() { CoTaskMemFree(text); }
    // Lets a ServiceText stand where a call expects a PWSTR*. It does not free what the slot
    // already holds, so use a fresh object for a call that follows one which handed out text.
    PWSTR* operator&() { return &text; }
    std::string Utf8() const { return text ? platform::WideToUtf8(text) : std::string(); }
    // Parsing throws on empty text, so call this only where the service must have handed out a
    // document.
    nlohmann::json Json() const { return nlohmann::json::parse(Utf8()); }
};

// Uses EXPECT_EQ because the ASSERT macros return without a value and cannot be used in a function
// that returns one.
GUID NewGuid() {
    GUID id{};
    EXPECT_EQ(CoCreateGuid(&id), S_OK);
    return id;
}

// The lower-case form without braces in which the service reports ids. It has 8+4+4+4+12 digits
// and 4 dashes, 36 characters, and the array adds one for the terminator.
std::string Lower(const GUID& id) {
    char text[37];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", id.Data1, id.Data2, id.Data3,
                  id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6],
                  id.Data4[7]);
    return text;
}

// Leaves the MacAddress key out when no address is given, which makes the service pick one. The
// network named here is the one the fixture opens, so the settings and the handle agree.
std::wstring Settings(const std::string& owner, const std::string& mac = {}) {
    nlohmann::json settings = {{"SchemaVersion", {{"Major", 2}, {"Minor", 0}}},
                               {"Owner", owner},
                               {"HostComputeNetwork", "c08cb7b8-9b3c-408e-8e30-5e16a3aeb444"}};
    if (!mac.empty()) settings["MacAddress"] = mac;
    return platform::Utf8ToWide(settings.dump());
}

// Holds the open network that the tests create endpoints on. The state folder is a member, so it
// is in place before SetUp makes the first call and goes away only after TearDown has closed the
// network.
class NetworkService : public ::testing::Test {
protected:
    void SetUp() override {
        ClearInjectedFailures();
        // Must come before the network is opened: the injection test expects that HcnOpenNetwork
        // call to be the first one in the log.
        ClearReceivedCalls();
        ASSERT_EQ(HcnOpenNetwork(DefaultSwitchNetworkGuid, &network_, &record_), S_OK);
        EXPECT_EQ(record_.text, nullptr);
    }
    void TearDown() override {
        // TearDown also runs when the ASSERT in SetUp failed, and then there is no handle to
        // close.
        if (network_) {
            EXPECT_EQ(HcnCloseNetwork(network_), S_OK);
        }
        // An injected failure that no call used up would otherwise answer a call in the next test.
        ClearInjectedFailures();
    }

    // Creates and closes an endpoint; the result of the call and its error record.
    HRESULT Create(const GUID& id, const std::wstring& settings, nlohmann::json* record = nullptr) {
        // Also checks the contract of the out parameters: success gives a handle and no error
        // text, failure gives no handle. The record is written on failure only, and is JSON null
        // when the service handed out no text.
        HCN_ENDPOINT endpoint = nullptr;
        ServiceText error;
        HRESULT result = HcnCreateEndpoint(network_, id, settings.c_str(), &endpoint, &error);
        if (SUCCEEDED(result)) {
            EXPECT_NE(endpoint, nullptr);
            EXPECT_EQ(error.text, nullptr);
            // Closing gives back the handle only. The endpoint itself stays, which is why callers
            // can still find it with MacOf afterwards.
            EXPECT_EQ(HcnCloseEndpoint(endpoint), S_OK);
        } else {
            EXPECT_EQ(endpoint, nullptr);
            if (record) {
                *record = error.text ? error.Json() : nlohmann::json(nullptr);
            }
        }
        return result;
    }

    // Reads the shared list rather than a handle, so it also sees endpoints made by another
    // process. An empty string means that no endpoint with this id exists.
    std::string MacOf(const GUID& id) {
        for (const auto& endpoint : NetworkEndpoints())
            if (endpoint.id == Lower(id)) return endpoint.macAddress;
        return {};
    }

    ScopedHostStateFolder host_;
    HCN_NETWORK network_ = nullptr;
    ServiceText record_;
};

// 00-15-5D-XX-XX-XX, upper-case hexadecimal.
bool IsGeneratedMac(const std::string& text) {
    // The prefix takes up the first 9 of 17 characters, so the loop checks only the last three
    // pairs.
    if (text.size() != 17 || text.compare(0, 9, "00-15-5D-") != 0) return false;
    for (std::size_t i = 9; i < 17; ++i) {
        // From index 9 on, dashes belong at 11 and 14, where i % 3 is 2. The digits are at 9, 10,
        // 12, 13, 15 and 16.
        bool dash = i % 3 == 2;
        char c = text[i];
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

TEST_F(NetworkService, EndpointLivesFromCreationUntilDeletion) {
    GUID id = NewGuid();
    HCN_ENDPOINT endpoint = nullptr;
    ServiceText error, properties;
    ASSERT_EQ(HcnCreateEndpoint(network_, id, Settings("Test Machine").c_str(), &endpoint, &error), S_OK);
    ASSERT_EQ(HcnQueryEndpointProperties(endpoint, L"", &properties, &error), S_OK);
    auto document = properties.Json();
    EXPECT_EQ(document["ID"], Lower(id));
    EXPECT_EQ(document["Owner"], "Test Machine");
    EXPECT_EQ(document["HostComputeNetwork"], "c08cb7b8-9b3c-408e-8e30-5e16a3aeb444");
    EXPECT_TRUE(IsGeneratedMac(document["MacAddress"].get<std::string>())) << document;
    // Closed before the list is read, to show that the endpoint does not depend on an open handle.
    EXPECT_EQ(HcnCloseEndpoint(endpoint), S_OK);

    auto held = NetworkEndpoints();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].owner, "Test Machine");
    EXPECT_EQ(held[0].macAddress, document["MacAddress"]);

    EXPECT_EQ(HcnDeleteEndpoint(id, &error), S_OK);
    EXPECT_TRUE(NetworkEndpoints().empty());
    ServiceText again;
    EXPECT_EQ(HcnDeleteEndpoint(id, &again), HCN_E_ENDPOINT_NOT_FOUND);
    auto refusal = again.Json();
    // The record carries the HRESULT as a signed 32-bit number, so the constant is cast to the
    // same type before comparing. 0x80070005, for example, appears as -2147024891.
    EXPECT_EQ(refusal["ErrorCode"].get<std::int64_t>(), static_cast<std::int32_t>(HCN_E_ENDPOINT_NOT_FOUND));
    EXPECT_NE(refusal["Error"].get<std::string>().find(Lower(id)), std::string::npos) << refusal;
}

// An endpoint stays while the process that made it lives or a live machine holds it. One that
// neither holds (its creator was killed before any configuration could name it) is reclaimed
// with its address; one a machine holds cannot be deleted from under it.
TEST_F(NetworkService, AnEndpointStaysWhileItsCreatorOrAMachineHoldsIt) {
    GUID orphan = NewGuid(), attached = NewGuid();
    // The child reports over the first pipe with one byte. Nothing is ever written to the second,
    // so the child's read on it blocks and keeps the creator alive until it is killed.
    int ready[2], never[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(never), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A failed expectation in the child is recorded in the child's copy of the test state,
        // where the parent cannot see it. The byte sent back carries the result across instead.
        char made = Create(orphan, Settings("killed start", "00-15-5D-11-22-33")) == S_OK &&
                            Create(attached, Settings("handed over", "00-15-5D-44-55-66")) == S_OK
                        ? 'y'
                        : 'n';
        (void)!::write(ready[1], &made, 1);
        char wait;
        (void)!::read(never[0], &wait, 1);
        // Leaves without running TearDown or the rest of the test program a second time in the
        // child.
        _exit(0);
    }
    char made = 0;
    ASSERT_EQ(::read(ready[0], &made, 1), 1);
    ASSERT_EQ(made, 'y');

    // While its creator lives, an endpoint and its address are taken, from every process.
    EXPECT_EQ(MacOf(orphan), "00-15-5D-11-22-33");
    nlohmann::json record;
    EXPECT_EQ(Create(orphan, Settings("again")), HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
    // The address is given in lower case and still clashes with the child's, so addresses are
    // compared in their normalised form, which is also the form the error names.
    EXPECT_EQ(Create(NewGuid(), Settings("same address", "00-15-5d-11-22-33"), &record),
              HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
    EXPECT_NE(record["Error"].get<std::string>().find("00-15-5D-11-22-33"), std::string::npos) << record;
    const std::string runtimeId = "0c0ffee0-1234-4abc-8def-0123456789ab";
    // Has to happen while the child lives. Once the creator is gone, this reservation is all that
    // keeps the attached endpoint from being reclaimed like the orphan.
    ReserveComputeSystemId("Holder", runtimeId, {Lower(attached)});

    ::kill(child, SIGKILL);
    // Waits until the child is really gone, since kill only sends the signal and the checks below
    // depend on the creator no longer existing.
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    EXPECT_EQ(MacOf(orphan), "") << "nothing holds it any more";
    EXPECT_EQ(Create(NewGuid(), Settings("reuses the freed address", "00-15-5D-11-22-33")), S_OK);
    EXPECT_EQ(MacOf(attached), "00-15-5D-44-55-66") << "the machine holds it";
    ServiceText refusal;
    EXPECT_EQ(HcnDeleteEndpoint(attached, &refusal), HCN_E_ENDPOINT_ALREADY_ATTACHED);
    EXPECT_NE(refusal.Json()["Error"].get<std::string>().find("'Holder'"), std::string::npos) << refusal.Utf8();
    EXPECT_EQ(MacOf(attached), "00-15-5D-44-55-66");

    // The creator is already dead, so giving up the reservation removes the last holder and the
    // endpoint goes without a delete call.
    ReleaseComputeSystemId("Holder", runtimeId);
    EXPECT_EQ(MacOf(attached), "");
    for (int end : {ready[0], ready[1], never[0], never[1]}) ::close(end);

    // The endpoint that reused the freed address is still held by this process in the first
    // folder, so an empty list here can only come from the new folder.
    ScopedHostStateFolder otherHost;
    EXPECT_TRUE(NetworkEndpoints().empty()) << "every test host starts empty";
}

TEST_F(NetworkService, GivenMacAddressesAreCheckedAndNormalised) {
    // Either separator and either letter case are accepted, but not a mix of separators; what is
    // stored has dashes and capitals. The last three rows are well formed but cannot belong to one
    // adapter: a multicast address, the broadcast address and all zeros.
    struct Case {
        const char* given;
        HRESULT result;
        const char* stored;
    } cases[] = {
        {"00-15-5D-0A-0B-0C", S_OK, "00-15-5D-0A-0B-0C"}, {"00-15-5d-0a-0b-0d", S_OK, "00-15-5D-0A-0B-0D"},
        {"02:00:00:ab:cd:ef", S_OK, "02-00-00-AB-CD-EF"}, {"00-15-5D-0A-0B", E_INVALIDARG, nullptr},
        {"00-15-5D-0A-0B-0C-0D", E_INVALIDARG, nullptr},  {"00-15-5D-0A-0B-0G", E_INVALIDARG, nullptr},
        {"00-15:5D-0A-0B-0C", E_INVALIDARG, nullptr},     {"00155D0A0B0C", E_INVALIDARG, nullptr},
        {"01-00-5E-00-00-01", E_INVALIDARG, nullptr},     {"FF-FF-FF-FF-FF-FF", E_INVALIDARG, nullptr},
        {"00-00-00-00-00-00", E_INVALIDARG, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        // Accepted endpoints stay until the test ends, so the accepted rows need different
        // addresses as well as different ids, or a later one would fail with ERROR_ALREADY_EXISTS.
        GUID id = NewGuid();
        nlohmann::json record;
        EXPECT_EQ(Create(id, Settings("m", c.given), &record), c.result);
        // A refused request must leave nothing behind, so for those rows the lookup has to come
        // back empty.
        EXPECT_EQ(MacOf(id), c.stored ? c.stored : "");
        if (FAILED(c.result)) {
            EXPECT_EQ(record["ErrorCode"].get<std::int64_t>(), static_cast<std::int32_t>(c.result));
        }
    }
}

// None of the 64 endpoints is deleted, so each new pick has to differ from the addresses still in
// use.
TEST_F(NetworkService, PickedMacAddressesAreDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        GUID id = NewGuid();
        ASSERT_EQ(Create(id, Settings("m")), S_OK);
        std::string mac = MacOf(id);
        EXPECT_TRUE(IsGeneratedMac(mac)) << mac;
        EXPECT_TRUE(seen.insert(mac).second) << mac;
    }
}

TEST_F(NetworkService, BadSettingsAreRefusedWithAnErrorRecord) {
    // Writes the schema version and nothing else. With major version 2 it is accepted, which shows
    // that owner, network and address are optional.
    auto withVersion = [](int major) {
        return platform::Utf8ToWide(nlohmann::json{{"SchemaVersion", {{"Major", major}, {"Minor", 0}}}}.dump());
    };
    struct Case {
        const char* name;
        std::wstring settings;
        HRESULT result;
    } cases[] = {
        {"not JSON", L"{\"SchemaVersion\":", HCN_E_INVALID_JSON},
        {"not an object", L"[1,2]", HCN_E_INVALID_JSON},
        {"no schema version", L"{\"Owner\":\"m\"}", HCN_E_INVALID_JSON},
        {"schema version 1", withVersion(1), HCN_E_INVALID_JSON},
        {"owner not text", L"{\"SchemaVersion\":{\"Major\":2,\"Minor\":0},\"Owner\":5}", HCN_E_INVALID_JSON},
        {"MAC not text", L"{\"SchemaVersion\":{\"Major\":2,\"Minor\":0},\"MacAddress\":7}", HCN_E_INVALID_JSON},
        {"another network",
         L"{\"SchemaVersion\":{\"Major\":2,\"Minor\":0},\"HostComputeNetwork\":\"00000000-0000-0000-0000-"
         L"000000000001\"}",
         HCN_E_NETWORK_NOT_FOUND},
        {"minimal", withVersion(2), S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json record;
        EXPECT_EQ(Create(NewGuid(), c.settings, &record), c.result);
        if (FAILED(c.result)) {
            EXPECT_EQ(record["ErrorCode"].get<std::int64_t>(), static_cast<std::int32_t>(c.result));
            EXPECT_FALSE(record["Error"].get<std::string>().empty());
        }
    }
    EXPECT_EQ(NetworkEndpoints().size(), 1u) << "only the valid request made an endpoint";

    HCN_ENDPOINT endpoint = nullptr;
    // Both calls below fail and may fill their error text, so each gets an object of its own.
    ServiceText noSettings, nullId;
    EXPECT_EQ(HcnCreateEndpoint(network_, NewGuid(), nullptr, &endpoint, &noSettings), E_POINTER);
    EXPECT_EQ(HcnCreateEndpoint(network_, GUID{}, Settings("m").c_str(), &endpoint, &nullId), E_INVALIDARG);
}

TEST_F(NetworkService, UnknownNetworksHandlesAndQueriesAreRefused) {
    // Starts as a non-null value so that the check below proves the failing call cleared it.
    HCN_NETWORK other = reinterpret_cast<HCN_NETWORK>(1);
    ServiceText error;
    EXPECT_EQ(HcnOpenNetwork(NewGuid(), &other, &error), HCN_E_NETWORK_NOT_FOUND);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(error.Json()["ErrorCode"].get<std::int64_t>(), static_cast<std::int32_t>(HCN_E_NETWORK_NOT_FOUND));

    HCN_ENDPOINT endpoint = nullptr;
    ServiceText createError;
    EXPECT_EQ(HcnCreateEndpoint(reinterpret_cast<HCN_NETWORK>(0x1234), NewGuid(), Settings("m").c_str(), &endpoint,
                                &createError),
              E_HANDLE);
    EXPECT_EQ(HcnCloseEndpoint(network_), E_HANDLE) << "a network handle is not an endpoint handle";
    EXPECT_EQ(HcnCloseNetwork(nullptr), E_HANDLE);

    GUID id = NewGuid();
    ServiceText created;
    ASSERT_EQ(HcnCreateEndpoint(network_, id, Settings("m").c_str(), &endpoint, &created), S_OK);
    // A null query is an error, while an empty object is a valid query, as the empty text is in
    // the calls above and below.
    struct Query {
        const wchar_t* text;
        HRESULT result;
    } queries[] = {{nullptr, E_POINTER}, {L"not json", HCN_E_INVALID_JSON}, {L"{}", S_OK}};
    for (const auto& q : queries) {
        ServiceText properties, queryError;
        EXPECT_EQ(HcnQueryEndpointProperties(endpoint, q.text, &properties, &queryError), q.result);
        // Exactly one of the two texts is handed out: the properties on success, the error record
        // on failure.
        EXPECT_EQ(properties.text != nullptr, SUCCEEDED(q.result));
        EXPECT_EQ(queryError.text != nullptr, FAILED(q.result));
    }
    ServiceText deleted, properties, queryError;
    ASSERT_EQ(HcnDeleteEndpoint(id, &deleted), S_OK);
    EXPECT_EQ(HcnQueryEndpointProperties(endpoint, L"", &properties, &queryError), HCN_E_ENDPOINT_NOT_FOUND)
        << "an open handle does not keep a deleted endpoint alive";
    // The handle outlives its endpoint and still has to be closed. The first close ends it, so the
    // second is refused.
    EXPECT_EQ(HcnCloseEndpoint(endpoint), S_OK);
    EXPECT_EQ(HcnCloseEndpoint(endpoint), E_HANDLE);
}

TEST_F(NetworkService, InjectedFailuresAnswerInsteadOfTheService) {
    GUID id = NewGuid();
    InjectFailure("HcnCreateEndpoint", static_cast<HRESULT>(0x80070005), R"({"ErrorCode":-2147024891,"Error":"no"})");
    // Failures are kept by function name, so this one waits through both create calls below until
    // the delete.
    InjectFailure("HcnDeleteEndpoint", E_FAIL);
    HCN_ENDPOINT endpoint = reinterpret_cast<HCN_ENDPOINT>(1);
    ServiceText error;
    EXPECT_EQ(HcnCreateEndpoint(network_, id, Settings("m").c_str(), &endpoint, &error),
              static_cast<HRESULT>(0x80070005));
    EXPECT_EQ(endpoint, nullptr);
    EXPECT_EQ(error.Utf8(), R"({"ErrorCode":-2147024891,"Error":"no"})");
    // An injected answer replaces the call entirely: no endpoint is made, and the text comes back
    // exactly as it was given.
    EXPECT_TRUE(NetworkEndpoints().empty());

    EXPECT_EQ(Create(id, Settings("m")), S_OK) << "the failure was for one call";
    ServiceText deleteError;
    EXPECT_EQ(HcnDeleteEndpoint(id, &deleteError), E_FAIL);
    EXPECT_EQ(deleteError.text, nullptr) << "no document was injected";
    EXPECT_EQ(NetworkEndpoints().size(), 1u);

    auto calls = ReceivedCalls("HcnCreateEndpoint");
    // The call that was answered by the injected failure is logged too, ahead of the one that
    // succeeded.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].arguments["id"], Lower(id));
    EXPECT_EQ(calls[0].arguments["network"], "c08cb7b8-9b3c-408e-8e30-5e16a3aeb444");
    // The log keeps the settings as the text that was passed in, so they need a parse of their
    // own.
    EXPECT_EQ(nlohmann::json::parse(calls[1].arguments["settings"].get<std::string>())["Owner"], "m");
    EXPECT_EQ(ReceivedCalls("HcnOpenNetwork").at(0).arguments["id"], "c08cb7b8-9b3c-408e-8e30-5e16a3aeb444");
}

}  // namespace
