/*
 * Turns the asynchronous calls of the Host Compute System API into plain ones that return a status
 * with its document, and builds the machine they act on. A TestSystem request converts its text to
 * UTF-16, passes the object's one operation handle to the service, and goes through Finish, which
 * returns a refusal at once or blocks in Wait until the outcome is there. Because that handle is
 * shared by the object's requests, they must run one after another. ComputeTest::MachineDocument
 * first prepares and grants the machine's files and makes its network endpoint, so the JSON it
 * returns can go straight to Create. Collected stands apart: it hands values from another thread
 * to the waiting test.
 */
#pragma once
// A fixture for tests of the compute service: a host of its own, a folder with the files of
// one machine (a disk, its guest and runtime state, all granted), and calls made synchronous.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <combaseapi.h>
#include <computecore.h>
#include <computenetwork.h>
#include <winbase.h>
#include <winerror.h>

#include "host/compute/ComputeText.h"
#include "kernel/UtfText.h"
#include "platform/testing/HostCallLog.h"
#include "platform/host/HostState.h"
#include "platform/host/network/NetworkService.h"

namespace computetest {

using nlohmann::json;

// The code starts as E_FAIL, so a result that nobody filled in cannot pass for a success.
struct HcsResult {
    HRESULT code = E_FAIL;
    std::string document;  // empty when the service gave none
    // json::parse throws on an empty string, so call this only when a document came back; Message
    // makes that check itself.
    json Parsed() const { return json::parse(document); }
    // Gives an empty string both when there is no document and when the document has no
    // ErrorMessage member, so a test can search the result without checking first.
    std::string Message() const { return document.empty() ? std::string() : Parsed().value("ErrorMessage", ""); }
};

inline std::wstring Wide(const std::string& text) { return platform::Utf8ToWide(text); }

// Blocks the calling thread until the operation ends; with the default timeout it has no limit.
// The service allocates the document and the caller owns it, so it is copied to UTF-8 and then
// released here. LocalFree ignores a null pointer, which covers an operation that ended without a
// document.
inline HcsResult Wait(HCS_OPERATION operation, DWORD timeout = INFINITE) {
    PWSTR document = nullptr;
    HcsResult result;
    result.code = HcsWaitForOperationResult(operation, timeout, &document);
    if (document) result.document = platform::WideToUtf8(document);
    LocalFree(document);
    return result;
}

// A request's status, or, when the service took the request, the outcome of its operation.
inline HcsResult Finish(HRESULT accepted, HCS_OPERATION operation) {
    // A refused request started nothing on the operation, so waiting on it here could block for an
    // outcome that is not coming. The status is returned with an empty document instead.
    if (FAILED(accepted)) return {accepted, {}};
    return Wait(operation);
}

// One compute system handle with its operation handle, closed at the end.
class TestSystem {
public:
    // The operation is made without context or callback: outcomes are fetched by waiting in
    // Finish, not delivered to a function.
    TestSystem() : operation(HcsCreateOperation(nullptr, nullptr)) {}
    // The system is closed before the operation its requests were tracked with. This runs also
    // when a failed ASSERT leaves the test early, so no handle outlives the test body.
    ~TestSystem() {
        Close();
        HcsCloseOperation(operation);
    }
    // Both handles are owned by one object; a copy would close them a second time.
    TestSystem(const TestSystem&) = delete;
    TestSystem& operator=(const TestSystem&) = delete;

    // Stores the new handle in `system`, overwriting what was there, so call Close before creating
    // again with the same object. The temporary wide strings live until the whole return
    // expression ends, which is after Finish has waited, so the service can read them throughout
    // the operation.
    HcsResult Create(const std::string& id, const std::string& document) {
        return Finish(HcsCreateComputeSystem(Wide(id).c_str(), Wide(document).c_str(), operation, nullptr, &system),
                      operation);
    }
    // Without this overload a string literal would be ambiguous, since it converts equally well to
    // std::string and to json.
    HcsResult Create(const std::string& id, const char* document) { return Create(id, std::string(document)); }
    HcsResult Create(const std::string& id, const json& document) { return Create(id, document.dump(2)); }
    HcsResult Start() { return Finish(HcsStartComputeSystem(system, operation, nullptr), operation); }
    HcsResult Pause() { return Finish(HcsPauseComputeSystem(system, operation, nullptr), operation); }
    HcsResult Resume() { return Finish(HcsResumeComputeSystem(system, operation, nullptr), operation); }
    HcsResult Terminate() { return Finish(HcsTerminateComputeSystem(system, operation, nullptr), operation); }
    // Empty options are passed as a null pointer, not as an empty string, so that a plain Save()
    // with "" asks for the service's defaults. The wide text is a named local because its pointer
    // is taken inside a conditional.
    HcsResult Save(const std::string& options) {
        auto text = Wide(options);
        return Finish(HcsSaveComputeSystem(system, operation, options.empty() ? nullptr : text.c_str()), operation);
    }
    HcsResult Modify(const std::string& request) {
        return Finish(HcsModifyComputeSystem(system, operation, Wide(request).c_str(), nullptr), operation);
    }
    HcsResult Modify(const json& request) { return Modify(request.dump()); }
    // As in Save, an empty query becomes null, which asks for the basic properties; State depends
    // on that.
    HcsResult Properties(const std::string& query = {}) {
        auto text = Wide(query);
        return Finish(HcsGetComputeSystemProperties(system, operation, query.empty() ? nullptr : text.c_str()),
                      operation);
    }
    // Three outcomes can be told apart in a failed comparison: the state's name, an empty string
    // when the properties lack a State member, and "(no properties)" when the query itself failed.
    std::string State() {
        auto properties = Properties();
        return properties.code == S_OK ? properties.Parsed().value("State", "") : "(no properties)";
    }
    // May be called more than once, as the handle is set to null after closing. The operation
    // stays open, so the object can go on to Create or to be destroyed.
    void Close() {
        if (system) HcsCloseComputeSystem(system);
        system = nullptr;
    }

    HCS_OPERATION operation = nullptr;
    HCS_SYSTEM system = nullptr;
};

// Collects what arrives on another thread; waits are bounded so that a missing event fails
// the test instead of hanging it.
template <class T>
class Collected {
public:
    // Takes the value by copy or move and stores it under the lock; callers may be on any thread.
    void Add(T value) {
        // Notified under the lock: once a waiter sees the value, Add no longer touches this.
        std::lock_guard lock(mutex_);
        values_.push_back(std::move(value));
        changed_.notify_all();
    }
    // Returns true as soon as some collected value satisfies the predicate, including one that
    // arrived before the call, and false after ten seconds. The predicate runs with the mutex
    // held, so it must not call Add or Values on the same object: that would deadlock.
    template <class Predicate>
    bool WaitFor(Predicate predicate) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
            // The whole list is searched at each wakeup, so the order of arrival does not matter
            // and nothing is consumed: a later WaitFor can match the same value again.
            for (const auto& value : values_)
                if (predicate(value)) return true;
            return false;
        });
    }
    // Returns a copy, so the test can walk through it while more values arrive.
    std::vector<T> Values() {
        std::lock_guard lock(mutex_);
        return values_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<T> values_;
};

// Each test gets a new fixture object, and with it its own host state folder and a "machine"
// folder inside it.
class ComputeTest : public ::testing::Test {
protected:
    ComputeTest() {
        folder = host.path() / "machine";
        std::filesystem::create_directories(folder);
        // Injected failures and the log of received calls are global to the process. Clearing them
        // here keeps what one test left from changing the next one's outcome or its count of
        // calls.
        platform::host::ClearInjectedFailures();
        platform::host::ClearReceivedCalls();
    }
    // The body of a destructor runs before the members are destroyed, so the failures are gone
    // before `host` is torn down.
    ~ComputeTest() override { platform::host::ClearInjectedFailures(); }

    std::string PathOf(const std::string& name) const { return (folder / name).string(); }

    // Replaces a file that already exists. The stream is a temporary, closed at the end of its
    // statement, so the bytes are in the file before the path is returned; binary mode keeps them
    // exact.
    std::string WriteFile(const std::string& name, const std::string& content) {
        std::ofstream(folder / name, std::ios::binary) << content;
        return PathOf(name);
    }

    // The bytes of the smallest files the host takes as a disk (a raw disk with an MBR, `tag` at
    // its start) and as an optical image (an ISO 9660 volume descriptor at sector 16).
    static std::string RawDisk(const std::string& tag = "disk") {
        std::string sector(512, '\0');
        // Replacing as many bytes as the tag has keeps the sector at 512. The tag must be at most
        // 510 bytes long, or the signature written next would overwrite its end.
        sector.replace(0, tag.size(), tag);
        // An MBR is recognised by the bytes 55 AA at the end of its 512-byte sector, offsets 510
        // and 511.
        sector[510] = '\x55';
        sector[511] = '\xAA';
        return sector;
    }
    static std::string IsoImage() {
        // ISO 9660 sectors are 2048 bytes, so sector 16 starts at 32768, and 17 sectors, 34816
        // bytes, are just enough to hold the descriptor.
        std::string image(17 * 2048, '\0');
        // The literal is in two pieces because a hex escape takes every hex digit that follows: in
        // "\x01CD001" the letters and digits after 01 would join the escape. Joined after parsing,
        // they give the six bytes 01 'C' 'D' '0' '0' '1'.
        image.replace(16 * 2048, 6,
                      "\x01"
                      "CD001");
        return image;
    }

    // An ASSERT returns only from the function it stands in, so after a failed grant the test is
    // marked failed but its caller goes on.
    static void Grant(const std::string& id, const std::string& path) {
        ASSERT_EQ(HcsGrantVmAccess(Wide(id).c_str(), Wide(path).c_str()), S_OK) << path;
    }

    // An endpoint on the host's default network, as the program makes one for each adapter.
    static void CreateEndpoint(const std::string& id) {
        // Makes the call repeatable: MachineDocument may run many times in one test, each time
        // with the same AdapterId.
        for (const auto& held : platform::host::NetworkEndpoints())
            if (held.id == id) return;
        GUID guid{};
        unsigned parts[11];
        // Splits the text form of a GUID into eleven numbers: 8, 4 and 4 hex digits, then eight
        // pairs. For AdapterId these are 3f2a8d4e, 59b1, 4c7e and the bytes 9a 0d 6b 2e 1f 4c 8a
        // 77. `parts` is not initialised, so anything short of eleven must stop here.
        ASSERT_EQ(std::sscanf(id.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &parts[0], &parts[1], &parts[2],
                              &parts[3], &parts[4], &parts[5], &parts[6], &parts[7], &parts[8], &parts[9], &parts[10]),
                  11);
        guid.Data1 = parts[0];
        guid.Data2 = static_cast<std::uint16_t>(parts[1]);
        guid.Data3 = static_cast<std::uint16_t>(parts[2]);
        // The eight pairs begin at parts[3], after the three fields already copied.
        for (int i = 0; i < 8; ++i) guid.Data4[i] = static_cast<std::uint8_t>(parts[3 + i]);
        HCN_NETWORK network = nullptr;
        HCN_ENDPOINT endpoint = nullptr;
        PWSTR error = nullptr;
        ASSERT_EQ(HcnOpenNetwork(platform::host::DefaultSwitchNetworkGuid, &network, &error), S_OK);
        CoTaskMemFree(error);
        // Reset so that the second CoTaskMemFree cannot release the first call's text again.
        error = nullptr;
        json settings = {{"SchemaVersion", {{"Major", 2}, {"Minor", 0}}},
                         {"Owner", "test"},
                         {"HostComputeNetwork", "c08cb7b8-9b3c-408e-8e30-5e16a3aeb444"}};
        // EXPECT, not ASSERT: after a failed creation the network handle still has to be closed
        // below.
        EXPECT_EQ(HcnCreateEndpoint(network, guid, Wide(settings.dump()).c_str(), &endpoint, &error), S_OK);
        CoTaskMemFree(error);
        if (endpoint) HcnCloseEndpoint(endpoint);
        HcnCloseNetwork(network);
    }

    // The files of machine `id`, made and granted as the program does before it creates it.
    void PrepareFiles(const std::string& id) {
        // The disk is written anew at each call, so a test always starts from the same MBR sector.
        Grant(id, WriteFile(id + ".vhdx", RawDisk()));
        auto guestState = PathOf(id + ".vmgs"), runtimeState = PathOf(id + ".vmrs");
        // The two state files are made only when missing, so what an earlier run of the same
        // machine stored in them survives a second call. Both must exist before they are granted
        // below.
        if (!std::filesystem::exists(guestState)) {
            ASSERT_EQ(HcsCreateEmptyGuestStateFile(Wide(guestState).c_str()), S_OK);
        }
        if (!std::filesystem::exists(runtimeState)) {
            ASSERT_EQ(HcsCreateEmptyRuntimeStateFile(Wide(runtimeState).c_str()), S_OK);
        }
        Grant(id, guestState);
        Grant(id, runtimeState);
    }

    // A document of the form the program builds, for machine `id` with its files prepared.
    json MachineDocument(const std::string& id) {
        PrepareFiles(id);
        // Made before the document is returned, because the document's adapter names this endpoint
        // by its id.
        CreateEndpoint(AdapterId);
        // One connection is shared by the basic and the enhanced video device, so both name the
        // same pipe and admit the same SID.
        json connection = {{"NamedPipe", "\\\\.\\pipe\\" + id + ".BasicSession"},
                           {"AccessSids", {"S-1-5-21-1-2-3-1001"}}};
        // The owner, pipes and files all follow from `id`: "Hostile" gives Hostile.vhdx,
        // Hostile.vmgs, Hostile.vmrs and the serial pipe Hostile-com1. Mind the braces when
        // editing: the JSON library makes an object of a list whose items are all pairs that start
        // with a string, and an array of any other, which is why each Shares list has one more
        // level.
        return {
            {"SchemaVersion", {{"Major", 2}, {"Minor", 1}}},
            {"Owner", id},
            {"ShouldTerminateOnLastHandleClosed", true},
            {"VirtualMachine",
             {{"Chipset",
               {{"Uefi",
                 {{"Console", "Default"},
                  {"ApplySecureBootTemplate", "Apply"},
                  {"SecureBootTemplateId", "1734c6e8-3154-4dda-ba5f-a874cc483422"}}},
                {"SystemInformation", nullptr}}},
              {"ComputeTopology",
               {{"Memory", {{"SizeInMB", 4096u}, {"AllowOvercommit", true}}},
                {"Processor", {{"Count", 2u}, {"ExposeVirtualizationExtensions", true}}}}},
              {"Devices",
               {{"VideoMonitor",
                 {{"ResolutionType", 4},
                  {"HorizontalResolution", 1024},
                  {"VerticalResolution", 768},
                  {"ConnectionOptions", connection}}},
                {"EnhancedModeVideo", {{"ConnectionOptions", connection}}},
                {"Keyboard", json::object()},
                {"Mouse", json::object()},
                {"ComPorts", {{"0", {{"NamedPipe", "\\\\.\\pipe\\" + id + "-com1"}}}}},
                {"NetworkAdapters", {{AdapterId, {{"EndpointId", AdapterId}, {"MacAddress", "00-15-5D-00-00-01"}}}}},
                {"Scsi",
                 {{ControllerName,
                   {{"Attachments",
                     {{"0", {{"Type", "VirtualDisk"}, {"Path", PathOf(id + ".vhdx")}}},
                      {"1", {{"Type", "Iso"}, {"Path", ""}}},
                      {"2", {{"Type", "PassThru"}, {"Path", "/dev/kivotos-no-such-device"}}}}}}}}},
                {"VirtualSmb",
                 {{"Shares",
                   {{{"Name", "HostDriverStore"},
                     {"Path", "C:\\Windows\\System32\\DriverStore"},
                     {"Options",
                      {{"ReadOnly", true},
                       {"PseudoOplocks", true},
                       {"PseudoDirnotify", true},
                       {"SupportCloudFiles", true}}}}}}}},
                {"Plan9",
                 {{"Shares",
                   {{{"Name", "HostDriverStore"},
                     {"AccessName", "HostDriverStore"},
                     {"Path", "C:\\Windows\\System32\\DriverStore"},
                     {"Port", 50001u},
                     {"Flags", 1u}}}}}}}},
              {"SecuritySettings", {{"EnableTpm", true}, {"Isolation", {{"IsolationType", "GuestStateOnly"}}}}},
              {"GuestState",
               {{"GuestStateFilePath", PathOf(id + ".vmgs")}, {"RuntimeStateFilePath", PathOf(id + ".vmrs")}}}}},
        };
    }

    // Used three times for one adapter: as its key in the document, as its EndpointId and as the
    // GUID of the endpoint. It must stay in the 8-4-4-4-12 form without braces, which
    // CreateEndpoint parses.
    static constexpr const char* AdapterId = "3f2a8d4e-59b1-4c7e-9a0d-6b2e1f4c8a77";
    // Tests that change an attachment look the controller up by this constant; under another name,
    // json's operator[] would quietly add a second controller.
    static constexpr const char* ControllerName = "Kivotos Scsi Controller";

    // Declared before `folder` so that it is constructed first: the constructor derives the folder
    // from host.path().
    platform::host::ScopedHostStateFolder host;
    std::filesystem::path folder;
};

}  // namespace computetest
