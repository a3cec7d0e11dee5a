/*
 * Checks the life of a compute system from creation to stop: which requests fit which state, what
 * the properties report, and how results and failures reach the caller. The state test runs a
 * table: BringTo takes a new system to a starting state, a lambda sends one request, and the
 * outcome is compared with the entry for that state. Most requests have two steps, a call that
 * accepts or refuses at once and an operation that carries the outcome. TestSystem joins the two,
 * and the tests of operations call the Hcs functions directly to see them apart.
 */
#include <algorithm>
#include <functional>
#include <thread>

#include "ComputeTestSupport.h"
#include "kernel/UtfText.h"
#include "platform/host/compute/ComputeHost.h"

using namespace computetest;

namespace {

// The order is also the index into expected, after and stepNames, and the test casts 0 to 4 to
// this type. A change of order must be made in all of them.
enum class Step { Created, Running, Paused, Saved, Stopped };

struct LifecycleCase {
    const char* request;
    // The save options are passed to each request so that the table needs one signature; the save
    // case is the one that uses them.
    std::function<HcsResult(TestSystem&, const std::string& saveOptions)> send;
    // Expected outcome in Created, Running, Paused, Saved, Stopped.
    HRESULT expected[5];
    // The state a successful request leaves, per starting state ("" when it fails there).
    const char* after[5];
};

// Short names that keep the table readable. A stopped system has its own code, apart from the one
// for a request that comes in the wrong state.
constexpr HRESULT OK = S_OK, BAD = HCS_E_INVALID_STATE, STOPPED = HCS_E_SYSTEM_ALREADY_STOPPED;

class ComputeLifecycle : public ComputeTest {
protected:
    std::string SaveOptions(const std::string& name) {
        return json{{"SaveStateFilePath", PathOf(name)}, {"SaveType", "ToFile"}}.dump();
    }

    // Takes the shortest way the service allows: Saved is reached through Running and Paused,
    // because a save fits only a paused system, while Stopped comes straight from Created. A
    // failed ASSERT leaves this function but not its caller, which has to check for it.
    void BringTo(TestSystem& system, Step step) {
        ASSERT_EQ(system.Create("Lifecycle", MachineDocument("Lifecycle")).code, S_OK);
        if (step == Step::Created) return;
        if (step == Step::Stopped) {
            ASSERT_EQ(system.Terminate().code, S_OK);
            return;
        }
        ASSERT_EQ(system.Start().code, S_OK);
        if (step == Step::Running) return;
        ASSERT_EQ(system.Pause().code, S_OK);
        if (step == Step::Paused) return;
        ASSERT_EQ(system.Save(SaveOptions("setup.SaveState.vmrs")).code, S_OK);
    }
};

TEST_F(ComputeLifecycle, EachRequestFitsOnlyTheStatesTheServiceAllows) {
    // The modify case captures this by reference, so it has to stay in scope for as long as the
    // table is used.
    const json memory = {{"ResourcePath", "VirtualMachine/ComputeTopology/Memory/SizeInMB"},
                         {"RequestType", "Update"},
                         {"Settings", 2048}};
    // One row reads across the states. For "save", index 2 is Paused, where OK and "Saved" are
    // expected; index 1 is Running, where BAD is expected and the name is empty because no success
    // state exists.
    const LifecycleCase cases[] = {
        {"start",
         [](TestSystem& s, const std::string&) { return s.Start(); },
         {OK, BAD, BAD, BAD, STOPPED},
         {"Running", "", "", "", ""}},
        {"pause",
         [](TestSystem& s, const std::string&) { return s.Pause(); },
         {BAD, OK, BAD, BAD, STOPPED},
         {"", "Paused", "", "", ""}},
        {"resume",
         [](TestSystem& s, const std::string&) { return s.Resume(); },
         {BAD, BAD, OK, BAD, STOPPED},
         {"", "", "Running", "", ""}},
        {"save",
         [](TestSystem& s, const std::string& options) { return s.Save(options); },
         {BAD, BAD, OK, BAD, STOPPED},
         {"", "", "Saved", "", ""}},
        {"terminate",
         [](TestSystem& s, const std::string&) { return s.Terminate(); },
         {OK, OK, OK, OK, STOPPED},
         {"Stopped", "Stopped", "Stopped", "Stopped", ""}},
        {"modify",
         [&](TestSystem& s, const std::string&) { return s.Modify(memory); },
         {BAD, OK, OK, BAD, STOPPED},
         {"", "Running", "Paused", "", ""}},
        {"properties",
         [](TestSystem& s, const std::string&) { return s.Properties(); },
         {OK, OK, OK, OK, OK},
         {"Created", "Running", "Paused", "Saved", "Stopped"}},
    };
    const char* stepNames[] = {"created", "running", "paused", "saved", "stopped"};
    for (const auto& testCase : cases) {
        for (int step = 0; step < 5; ++step) {
            SCOPED_TRACE(std::string(testCase.request) + " when " + stepNames[step]);
            // A new system for each of the 35 pairs of 7 requests and 5 states. It closes at the
            // end of the pass, which frees the id "Lifecycle" for the next.
            TestSystem system;
            BringTo(system, static_cast<Step>(step));
            // Stops the whole test when the setup failed, since the request would then be judged
            // against a state the system is not in.
            if (HasFatalFailure()) return;
            // Saves to another file than BringTo does, so a file left by the setup cannot affect
            // the request under test.
            auto result = testCase.send(system, SaveOptions("case.SaveState.vmrs"));
            EXPECT_EQ(result.code, testCase.expected[step]) << result.document;
            if (FAILED(result.code)) {
                auto error = result.Parsed();
                EXPECT_EQ(error["Error"].get<std::int32_t>(), result.code);
                EXPECT_NE(error["ErrorMessage"].get<std::string>().find("'Lifecycle'"), std::string::npos);
            } else {
                // The state comes from a properties request, which the last row of the table
                // expects to succeed in all five states, so asking for it cannot fail on its own.
                EXPECT_EQ(system.State(), testCase.after[step]);
            }
        }
    }
}

TEST_F(ComputeLifecycle, PropertiesGiveTheIdentityFixedAtCreation) {
    TestSystem system;
    ASSERT_EQ(system.Create("Props", MachineDocument("Props")).code, S_OK);
    auto first = system.Properties().Parsed();
    EXPECT_EQ(first["Id"], "Props");
    EXPECT_EQ(first["Name"], "Props");
    EXPECT_EQ(first["Owner"], "Props");
    EXPECT_EQ(first["State"], "Created");
    ASSERT_TRUE(first["RuntimeId"].is_string());
    // The runtime id is not part of what the test passes in. Its form is checked here, and after
    // the start it must still be the same.
    EXPECT_TRUE(platform::host::IsGuidText(first["RuntimeId"].get<std::string>()));
    ASSERT_EQ(system.Start().code, S_OK);
    auto second = system.Properties().Parsed();
    EXPECT_EQ(second["RuntimeId"], first["RuntimeId"]);
    EXPECT_EQ(second["State"], "Running");

    auto memory = system.Properties(R"({"PropertyTypes":["Memory"]})");
    ASSERT_EQ(memory.code, S_OK);
    EXPECT_EQ(memory.Parsed()["Memory"]["SizeInMB"], 4096);
    // Well-formed JSON with an unknown property name gives E_INVALIDARG, and text that does not
    // parse gives HCS_E_INVALID_JSON.
    EXPECT_EQ(system.Properties(R"({"PropertyTypes":["Telemetry"]})").code, E_INVALIDARG);
    EXPECT_EQ(system.Properties("{").code, HCS_E_INVALID_JSON);

    auto found = platform::host::FindComputeSystemByRuntimeId(first["RuntimeId"].get<std::string>());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->Id, "Props");
    EXPECT_EQ(found->State, platform::host::ComputeSystemState::Running);
}

TEST_F(ComputeLifecycle, OperationHandlesCarryOneRequestAtATime) {
    HCS_OPERATION operation = HcsCreateOperation(nullptr, nullptr);
    ASSERT_NE(operation, nullptr);
    // A new operation has no request to wait for, and the wait says so with its own code instead
    // of blocking.
    EXPECT_EQ(Wait(operation).code, HCS_E_OPERATION_NOT_STARTED);

    auto document = MachineDocument("Busy").dump();
    HCS_SYSTEM system = nullptr;
    {
        // The request needs the host state; holding its lock keeps the request in progress.
        platform::host::HostStateLock hold;
        // Returns S_OK although the creation cannot finish while the lock is held. Acceptance and
        // completion are separate, and the second is learned from the operation.
        ASSERT_EQ(HcsCreateComputeSystem(L"Busy", Wide(document).c_str(), operation, nullptr, &system), S_OK);
        EXPECT_NE(system, nullptr) << "the handle is given at once, before the creation completes";
        EXPECT_EQ(HcsStartComputeSystem(system, operation, nullptr), HCS_E_OPERATION_PENDING);
        // The short limit is needed, as the creation cannot end inside this block. A wait that
        // times out does not drop the request: the next one, after the lock is released, gets its
        // S_OK.
        EXPECT_EQ(Wait(operation, 20).code, HCS_E_OPERATION_TIMEOUT);
    }
    EXPECT_EQ(Wait(operation).code, S_OK);
    EXPECT_EQ(Wait(operation).code, S_OK) << "the result stays until the next request";
    // An operation whose request has finished can carry another, and this replaces the stored
    // result.
    EXPECT_EQ(Finish(HcsStartComputeSystem(system, operation, nullptr), operation).code, S_OK);

    HCS_OPERATION closed = HcsCreateOperation(nullptr, nullptr);
    HcsCloseOperation(closed);
    // A closed handle and the made-up value 0x4242 below both give E_HANDLE, so handle values have
    // to be checked before they are followed.
    EXPECT_EQ(HcsStartComputeSystem(system, closed, nullptr), E_HANDLE);
    EXPECT_EQ(Wait(closed).code, E_HANDLE);
    EXPECT_EQ(HcsStartComputeSystem(reinterpret_cast<HCS_SYSTEM>(0x4242), operation, nullptr), E_HANDLE);
    EXPECT_EQ(HcsModifyComputeSystem(system, operation, nullptr, nullptr), E_INVALIDARG);
    HcsCloseComputeSystem(system);
    HcsCloseOperation(operation);
}

TEST_F(ComputeLifecycle, CompletionCallbacksRunOnAServiceThreadWithTheirContext) {
    struct Seen {
        Collected<std::thread::id> threads;
        HCS_OPERATION operation = nullptr;
    } seen;
    HCS_OPERATION operation = HcsCreateOperation(&seen, [](HCS_OPERATION op, void* context) {
        auto* target = static_cast<Seen*>(context);
        // Set before the thread id is added. Add is what wakes the waiting test, so in the other
        // order the test could read the member before it is written.
        target->operation = op;
        target->threads.Add(std::this_thread::get_id());
    });
    HCS_SYSTEM system = nullptr;
    auto document = MachineDocument("Callback").dump();
    ASSERT_EQ(HcsCreateComputeSystem(L"Callback", Wide(document).c_str(), operation, nullptr, &system), S_OK);
    // Any entry will do, as the arrival of the callback is the event waited for.
    ASSERT_TRUE(seen.threads.WaitFor([](const std::thread::id&) { return true; }));
    EXPECT_EQ(seen.operation, operation);
    EXPECT_NE(seen.threads.Values().front(), std::this_thread::get_id());
    // The callback does not use up the result; it can still be fetched by waiting afterwards.
    EXPECT_EQ(Wait(operation).code, S_OK);
    HcsCloseComputeSystem(system);
    HcsCloseOperation(operation);
}

TEST_F(ComputeLifecycle, ARequestOnAFailedCreationFindsNoSystem) {
    TestSystem system;
    auto created = system.Create("Broken", "{}");
    ASSERT_EQ(created.code, HCS_E_INVALID_JSON);
    // The handle is given out before the document is judged, so it exists even after a failed
    // creation. Requests on it are accepted as calls and fail in their operation with
    // HCS_E_SYSTEM_NOT_FOUND, not with E_HANDLE.
    ASSERT_NE(system.system, nullptr);
    auto start = system.Start();
    EXPECT_EQ(start.code, HCS_E_SYSTEM_NOT_FOUND);
    EXPECT_EQ(start.Parsed()["Error"].get<std::int32_t>(), HCS_E_SYSTEM_NOT_FOUND);
}

TEST_F(ComputeLifecycle, ServicePropertiesNameTheSchemaVersions) {
    // The function allocates the text and the caller owns it, so each result below is freed with
    // LocalFree once it has been read.
    PWSTR result = nullptr;
    ASSERT_EQ(HcsGetServiceProperties(nullptr, &result), S_OK);
    auto properties = json::parse(platform::WideToUtf8(result));
    LocalFree(result);
    const auto& versions = properties["SupportedSchemaVersions"];
    // Looks for one version in the list, so the service may name others beside 2.1.
    EXPECT_NE(std::find(versions.begin(), versions.end(), json{{"Major", 2}, {"Minor", 1}}), versions.end());

    ASSERT_EQ(HcsGetServiceProperties(LR"({"PropertyTypes":["Basic"]})", &result), S_OK);
    LocalFree(result);
    struct BadQuery {
        const wchar_t* query;
        HRESULT code;
    } bad[] = {{L"not json", HCS_E_INVALID_JSON}, {LR"({"PropertyTypes":["Everything"]})", E_INVALIDARG}};
    for (const auto& query : bad) {
        // There is no operation for this call, so the error document comes back through the result
        // pointer. It has to be freed after a failure just as after a success.
        ASSERT_EQ(HcsGetServiceProperties(query.query, &result), query.code);
        ASSERT_NE(result, nullptr) << "a failure comes with its error document";
        EXPECT_EQ(json::parse(platform::WideToUtf8(result))["Error"].get<std::int32_t>(), query.code);
        LocalFree(result);
    }
    // Without a place for the result the call can deliver neither properties nor an error
    // document, so the return value is all there is.
    EXPECT_EQ(HcsGetServiceProperties(nullptr, nullptr), E_POINTER);
}

}  // namespace
