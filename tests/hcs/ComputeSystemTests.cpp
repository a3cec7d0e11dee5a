/*
 * Drives ComputeSystem and its helper functions against a compute service that runs inside the
 * test process, which logs the calls it receives and can be told to fail one. A test makes a
 * request, then compares the log, the machine's state at the service and the error thrown with
 * what it expects. The log and the injected failures are shared by the whole process, so the
 * fixture clears them before a test, and a failure has to be injected ahead of the request it is
 * meant for. Notifications from the service reach the test through Signal, except where a test
 * calls the callback itself.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include <winerror.h>

#include "hcs/ComputeSystem.h"
#include "hcs/ComputeSystemDocument.h"
#include "hcs/HcsCalls.h"
#include "hcs/ModificationRequests.h"
#include "platform/host/compute/ComputeHost.h"
#include "platform/testing/HostCallLog.h"
#include "platform/host/HostState.h"
#include "support/Text.h"

using platform::host::ReceivedCalls;

namespace {

// -2147024891 is 0x80070005, E_ACCESSDENIED, as a signed decimal. It differs from Refused on
// purpose of the checks: the code in a thrown error shows whether it came from the document or
// from the call.
constexpr const char* AccessDeniedDocument = R"({"Error": -2147024891, "ErrorMessage": "Access is denied."})";
// The literal does not fit a signed 32-bit HRESULT, hence the cast; its top bit is set, so the
// value is negative and counts as a failure.
constexpr HRESULT Refused = static_cast<HRESULT>(0x8037011F);

// Has to give the same text for the same name, because a test builds the document a second time to
// compare it with what the service received.
std::wstring Document(const std::string& name) {
    VmConfig config;
    config.GuestType = GuestKind::Windows;
    config.Name = name;
    config.ProcessorCount = 2;
    config.MemorySize = 2048;
    return Utf8ToWide(BuildComputeSystemDocument(config, ComputeSystemHost{true, "S-1-5-21-1000"}));
}

// Waits, without a time limit that a slow machine could hit, for a notification of the
// service's thread.
class Signal {
public:
    // Data and flag change under one lock, so a waiter that sees the flag also sees the data. The
    // flag is not reset: a later Set replaces the data, and a later Wait returns at once.
    void Set(std::wstring data) {
        std::lock_guard guard(lock_);
        data_ = std::move(data);
        set_ = true;
        changed_.notify_all();
    }
    // Returns false when 30 seconds pass without a Set. The predicate covers a Set that came
    // before the wait, as well as spurious wakeups.
    bool Wait() {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(30), [&] { return set_; });
    }
    // Returns a copy taken under the lock, since the notifying thread may still write; the text is
    // empty until the first Set.
    std::wstring Data() {
        std::lock_guard guard(lock_);
        return data_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool set_ = false;
    std::wstring data_;
};

// Runs the call and hands back its error for inspection. If nothing is thrown, the failure is
// recorded and an S_OK error returned, so the caller's checks still run; an exception of another
// type passes through to the test framework.
winrt::hresult_error Thrown(const std::function<void()>& call) {
    try {
        call();
    } catch (const winrt::hresult_error& error) {
        return error;
    }
    ADD_FAILURE() << "nothing thrown";
    return winrt::hresult_error(S_OK, L"");
}

// The request's own error, which names what failed beside what the user is shown.
ServiceError ThrownServiceError(const std::function<void()>& call) {
    // The handler for the more specific type stands first. A plain hresult_error is recorded as a
    // failure but still converted, so that the caller can go on to compare its code and message.
    try {
        call();
    } catch (const ServiceError& error) {
        return error;
    } catch (const winrt::hresult_error& error) {
        ADD_FAILURE() << "not a ServiceError";
        return ServiceError(error, L"");
    }
    ADD_FAILURE() << "nothing thrown";
    return ServiceError(winrt::hresult_error(S_OK, L""), L"");
}

// Function names in the order the service logged them, counted from the last ClearReceivedCalls;
// comparing the whole list therefore also catches an extra call.
std::vector<std::string> CallNames() {
    std::vector<std::string> names;
    for (const auto& call : ReceivedCalls()) names.push_back(call.function);
    return names;
}

class ComputeSystems : public ::testing::Test {
protected:
    void SetUp() override {
        platform::host::ClearInjectedFailures();
        platform::host::ClearReceivedCalls();
    }
    // A failure that was injected but not used up would otherwise hit a later test.
    void TearDown() override { platform::host::ClearInjectedFailures(); }

    // An unknown id is recorded as a failure before Stopped is returned, so a missing machine
    // cannot pass for a stopped one. EXPECT is used because ASSERT works only in functions that
    // return void.
    static platform::host::ComputeSystemState State(const char* id) {
        auto info = platform::host::FindComputeSystem(id);
        EXPECT_TRUE(info.has_value()) << id;
        return info ? info->State : platform::host::ComputeSystemState::Stopped;
    }

    // As a member it exists from before SetUp until after TearDown, and each test gets its own
    // because the framework builds a new fixture object for it.
    platform::host::ScopedHostStateFolder host_;
};

}  // namespace

TEST_F(ComputeSystems, RequestsFollowTheMachinesLife) {
    using platform::host::ComputeSystemState;
    auto system = ComputeSystem::Create(L"Arona", Document("Arona"));
    // The callback is set after the wait, once the creation has succeeded.
    EXPECT_EQ(CallNames(), (std::vector<std::string>{"HcsCreateOperation", "HcsCreateComputeSystem",
                                                     "HcsWaitForOperationResult", "HcsSetComputeSystemCallback"}));
    auto create = ReceivedCalls("HcsCreateComputeSystem")[0].arguments;
    EXPECT_EQ(create["id"], "Arona");
    EXPECT_EQ(create["configuration"], WideToUtf8(Document("Arona")));
    EXPECT_EQ(create["securityDescriptor"], 0);
    auto callback = ReceivedCalls("HcsSetComputeSystemCallback")[0].arguments;
    EXPECT_EQ(callback["callbackOptions"], 0);
    // The context is the object's own address, which the static callback needs to find the object
    // whose events it raises.
    EXPECT_EQ(callback["context"], reinterpret_cast<std::uintptr_t>(system.get()));
    EXPECT_EQ(ReceivedCalls("HcsCreateOperation")[0].arguments["context"], 0);
    // The operation carries no completion callback; results are collected by
    // HcsWaitForOperationResult instead.
    EXPECT_EQ(ReceivedCalls("HcsCreateOperation")[0].arguments["callback"], false);
    EXPECT_EQ(State("Arona"), ComputeSystemState::Created);

    system->Start();
    EXPECT_EQ(State("Arona"), ComputeSystemState::Running);
    system->Pause(L"");
    EXPECT_EQ(State("Arona"), ComputeSystemState::Paused);
    // An empty options text reaches the service as null here, unlike Modify, which passes an empty
    // text on as it is.
    EXPECT_TRUE(ReceivedCalls("HcsPauseComputeSystem")[0].arguments["options"].is_null());
    system->Resume();
    EXPECT_EQ(State("Arona"), ComputeSystemState::Running);

    auto properties = nlohmann::json::parse(WideToUtf8(system->GetProperties()));
    EXPECT_EQ(properties["RuntimeId"], platform::host::FindComputeSystem("Arona")->RuntimeId);
    EXPECT_TRUE(ReceivedCalls("HcsGetComputeSystemProperties")[0].arguments["propertyQuery"].is_null());

    UpdateMemorySize(*system, 4096);
    auto modify = ReceivedCalls("HcsModifyComputeSystem")[0].arguments;
    EXPECT_EQ(modify["configuration"], BuildUpdateMemorySizeRequest(4096));
    EXPECT_EQ(modify["identity"], 0);
    // Shows that the request took effect and was not merely received: the document started with
    // 2048.
    EXPECT_EQ(platform::host::FindComputeSystem("Arona")
                  ->Configuration["VirtualMachine"]["ComputeTopology"]["Memory"]["SizeInMB"],
              4096);

    // Every request used the one operation of the machine.
    auto operation = create["operation"];
    for (const char* function : {"HcsStartComputeSystem", "HcsPauseComputeSystem", "HcsModifyComputeSystem"})
        EXPECT_EQ(ReceivedCalls(function)[0].arguments["operation"], operation) << function;

    Signal exited;
    // Added before Terminate, so the notification cannot arrive while nobody listens.
    system->SystemExited.Add([&](const std::wstring& data) { exited.Set(data); });
    system->Terminate();
    EXPECT_TRUE(exited.Wait());
    EXPECT_EQ(State("Arona"), ComputeSystemState::Stopped);

    platform::host::ClearReceivedCalls();
    // Drops the last reference, which runs the closing calls; the log was cleared just before, so
    // it holds nothing else. The system is closed before the operation it used.
    system = nullptr;
    EXPECT_EQ(CallNames(), (std::vector<std::string>{"HcsCloseComputeSystem", "HcsCloseOperation"}));
}

TEST_F(ComputeSystems, RefusedRequestsCarryTheServicesError) {
    auto system = ComputeSystem::Create(L"Arona", Document("Arona"));
    // Pairs the service function that is made to fail with the operation name the resulting error
    // must carry.
    struct Case {
        const char* function;
        const wchar_t* operation;
        std::function<void()> request;
    } cases[] = {
        {"HcsStartComputeSystem", L"Start", [&] { system->Start(); }},
        {"HcsPauseComputeSystem", L"Pause", [&] { system->Pause(L""); }},
        {"HcsResumeComputeSystem", L"Resume", [&] { system->Resume(); }},
        {"HcsSaveComputeSystem", L"Save", [&] { system->Save(LR"({"SaveType":"ToFile"})"); }},
        {"HcsTerminateComputeSystem", L"Terminate", [&] { system->Terminate(); }},
        {"HcsModifyComputeSystem", L"Modify", [&] { system->Modify(L""); }},
        {"HcsGetComputeSystemProperties", L"GetProperties", [&] { system->GetProperties(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        // With an error document the operation fails with it; without, the call refuses.
        platform::host::InjectFailure(c.function, Refused, AccessDeniedDocument);
        auto failed = ThrownServiceError(c.request);
        // The injected status was Refused, so this code can only have come from the document's
        // Error field.
        EXPECT_EQ(failed.code(), E_ACCESSDENIED);
        EXPECT_EQ(failed.message(), L"Access is denied.");
        EXPECT_EQ(failed.Operation(), c.operation);
        EXPECT_EQ(failed.SystemId(), L"Arona");
        EXPECT_EQ(failed.Document(), Utf8ToWide(AccessDeniedDocument));

        // A refused call has no document; what the user sees is the platform's text for the code.
        platform::host::InjectFailure(c.function, Refused);
        auto refused = ThrownServiceError(c.request);
        EXPECT_EQ(refused.code(), Refused);
        // Compared with a fresh error for the same code, so the test does not depend on the
        // platform's wording.
        EXPECT_EQ(refused.message(), winrt::hresult_error(Refused).message());
        EXPECT_EQ(refused.Operation(), c.operation);
        EXPECT_TRUE(refused.Document().empty());
    }
    // The refused requests, Start and Terminate among them, left the machine as it was created.
    EXPECT_EQ(State("Arona"), platform::host::ComputeSystemState::Created);

    // A request that does not fit the machine's state is the service's to refuse.
    EXPECT_LT(Thrown([&] { system->Pause(L""); }).code(), 0);

    // Options go as given; an empty request goes as an empty text, not as none.
    EXPECT_EQ(ReceivedCalls("HcsSaveComputeSystem")[0].arguments["options"], R"({"SaveType":"ToFile"})");
    // Both Modify calls in this test were made to fail, so the log keeps refused calls too; index
    // 0 is the first of them.
    EXPECT_EQ(ReceivedCalls("HcsModifyComputeSystem")[0].arguments["configuration"], "");
}

TEST_F(ComputeSystems, AFailedCreationClosesWhatItOpened) {
    struct Case {
        const char* function;
        const char* document;
        HRESULT code;
        // The closing calls expected, in order. A creation refused outright leaves only the
        // operation to close, while one that fails in its wait already has a system handle as
        // well.
        std::vector<std::string> closes;
    } cases[] = {
        {"HcsCreateOperation", "", HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY), {}},
        {"HcsCreateComputeSystem", "", Refused, {"HcsCloseOperation"}},
        {"HcsCreateComputeSystem",
         AccessDeniedDocument,
         E_ACCESSDENIED,
         {"HcsCloseComputeSystem", "HcsCloseOperation"}},
        {"HcsSetComputeSystemCallback", "", Refused, {"HcsCloseComputeSystem", "HcsCloseOperation"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.function << " " << c.document);
        platform::host::ClearReceivedCalls();
        // HcsCreateOperation returns a handle, not an HRESULT, so its failure is a plain Win32
        // error: 8 goes in, and HRESULT_FROM_WIN32 makes the expected 0x80070008 of it.
        HRESULT injected = std::string_view(c.function) == "HcsCreateOperation"
                               ? static_cast<HRESULT>(ERROR_NOT_ENOUGH_MEMORY)
                               : Refused;
        platform::host::InjectFailure(c.function, injected, c.document);
        EXPECT_EQ(Thrown([] { ComputeSystem::Create(L"Arona", Document("Arona")); }).code(), c.code);
        std::vector<std::string> closes;
        for (const auto& name : CallNames())
            if (name == "HcsCloseComputeSystem" || name == "HcsCloseOperation") closes.push_back(name);
        EXPECT_EQ(closes, c.closes);
    }
    // A document the service rejects fails in the wait, with the service's own error.
    auto rejected = ThrownServiceError([] { ComputeSystem::Create(L"Arona", L"{\"SchemaVersion\": 3}"); });
    EXPECT_LT(rejected.code(), 0);
    EXPECT_FALSE(rejected.message().empty());
    EXPECT_EQ(rejected.Operation(), L"Create");
    EXPECT_EQ(rejected.SystemId(), L"Arona");
    EXPECT_FALSE(rejected.Document().empty());
}

TEST_F(ComputeSystems, AGuestThatShutsDownRaisesSystemExited) {
    auto system = ComputeSystem::Create(L"Arona", Document("Arona"));
    system->Start();
    Signal second;
    // An exception from one handler must neither keep the next from running nor escape into the
    // service's thread.
    system->SystemExited.Add([](const std::wstring&) { throw std::runtime_error("first handler fails"); });
    system->SystemExited.Add([&](const std::wstring& data) { second.Set(data); });
    ASSERT_TRUE(platform::host::ShutDownGuest("Arona"));
    ASSERT_TRUE(second.Wait());
    EXPECT_FALSE(second.Data().empty());
    EXPECT_EQ(State("Arona"), platform::host::ComputeSystemState::Stopped);
}

TEST_F(ComputeSystems, NotificationsRaiseOnlyTheirEvents) {
    auto system = ComputeSystem::Create(L"Arona", Document("Arona"));
    std::vector<std::wstring> exits;
    int enhanced = 0;
    system->SystemExited.Add([&](const std::wstring& data) { exits.push_back(data); });
    system->SystemRdpEnhancedModeStateChanged.Add([&] { ++enhanced; });

    HCS_EVENT crash{HcsEventSystemCrashInitiated, L"{}", nullptr};
    HCS_EVENT closed{HcsEventSystemGuestConnectionClosed, nullptr, nullptr};
    HCS_EVENT mode{HcsEventSystemRdpEnhancedModeStateChanged, nullptr, nullptr};
    HCS_EVENT exitWithoutData{HcsEventSystemExited, nullptr, nullptr};
    HCS_EVENT exit{HcsEventSystemExited, LR"({"ExitType":"GracefulExit"})", nullptr};
    // The callback is called directly and so runs on this thread, which is why the plain counter
    // and vector need no lock or wait. The crash and the closed connection must change neither.
    for (HCS_EVENT* event : {&crash, &closed, &mode, &exitWithoutData, &exit})
        ComputeSystem::ComputeSystemCallback(event, system.get());
    ComputeSystem::ComputeSystemCallback(nullptr, system.get());

    EXPECT_EQ(enhanced, 1);
    // An exit without data arrives as an empty text; its null pointer must not be made into a
    // string unchecked.
    EXPECT_EQ(exits, (std::vector<std::wstring>{L"", LR"({"ExitType":"GracefulExit"})"}));
}

TEST_F(ComputeSystems, ServicePropertiesAndWaits) {
    auto properties = nlohmann::json::parse(WideToUtf8(GetServiceProperties(L"")));
    EXPECT_TRUE(properties.contains("SupportedSchemaVersions"));
    EXPECT_TRUE(ReceivedCalls("HcsGetServiceProperties")[0].arguments["propertyQuery"].is_null());

    platform::host::InjectFailure("HcsGetServiceProperties", Refused, AccessDeniedDocument);
    auto failed = Thrown([] { GetServiceProperties(L""); });
    EXPECT_EQ(failed.code(), E_ACCESSDENIED);
    EXPECT_EQ(failed.message(), L"Access is denied.");

    // The wait's own answer: success without a document is empty text; a failure without one
    // keeps the wait's status and has no message.
    auto system = ComputeSystem::Create(L"Arona", Document("Arona"));
    // Injecting S_OK makes the wait succeed without a result document.
    platform::host::InjectFailure("HcsWaitForOperationResult", S_OK);
    EXPECT_EQ(system->GetProperties(), L"");
    platform::host::InjectFailure("HcsWaitForOperationResult", Refused);
    auto empty = Thrown([&] { system->GetProperties(); });
    EXPECT_EQ(empty.code(), Refused);
    // Unlike a refused call, whose message is the platform's text for the code.
    EXPECT_EQ(empty.message(), L"");
    EXPECT_EQ(ReceivedCalls("HcsWaitForOperationResult").back().arguments["timeoutMs"], OperationDeadlineMs);
}

// A wait past its deadline says so, and the machine can still be asked (to turn off) on an
// operation of its own: the timed-out request may still hold the first.
TEST_F(ComputeSystems, ARequestPastItsDeadlineFailsAsATimeoutAndTheNextGetsItsOwnOperation) {
    auto system = ComputeSystem::Create(L"Arona", Document("Arona"));
    // Stands in for the real delay, and must be spent on the Save: the Terminate below needs a
    // wait that succeeds.
    platform::host::InjectFailure("HcsWaitForOperationResult", HCS_E_OPERATION_TIMEOUT);
    auto late = Thrown(
        [&] { system->Save(LR"({"SaveType":"ToFile","SaveStateFilePath":"/tmp/kivotos-never-written.vmrs"})"); });
    EXPECT_EQ(late.code(), HCS_E_OPERATION_TIMEOUT);
    EXPECT_EQ(late.message(), L"The request did not finish within 30 minutes; the machine may still be busy with it.");
    // The creation waited too, so the last entry is the one that belongs to the Save.
    auto timedOut = ReceivedCalls("HcsWaitForOperationResult").back().arguments["operation"];
    system->Terminate();
    EXPECT_NE(ReceivedCalls("HcsTerminateComputeSystem").back().arguments["operation"], timedOut);
}
