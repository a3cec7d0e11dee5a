/*
 * Checks the host-wide bookkeeping behind compute systems and the test hooks of the host. An id is
 * claimed for the whole host through a state file keyed by the folded id, plus a claim tied to the
 * process that holds the machine; the tests create machines here and in a forked child and compare
 * the results with the file. The other tests make single HCS calls fail through InjectFailure and
 * read back the calls the host has recorded. Injected failures and recorded calls are shared by
 * the process, so tests clear them where a leftover would matter.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include <errhandlingapi.h>

#include "ComputeTestSupport.h"
#include "host/compute/ComputeSystemRegistry.h"
#include "platform/host/compute/ComputeHost.h"
#include "platform/host/HostState.h"

using namespace computetest;

namespace {

class ComputeHostState : public ComputeTest {
protected:
    // Writes an entry straight into the state file with no claim behind it, which is how a test
    // forges a running machine.
    void Record(const std::string& id, long pid, const std::string& runtimeId) {
        platform::host::HostStateLock lock;
        platform::host::WriteHostStateFile(platform::host::ComputeSystemsStateFile,
                                           {{platform::host::FoldCase(id),
                                             {{"Id", id}, {"RuntimeId", runtimeId}, {"Pid", pid}}}});
    }
    // Takes the same lock as the writers, so the entries are read whole and not halfway through a
    // change.
    json Recorded() {
        platform::host::HostStateLock lock;
        return platform::host::ReadHostStateFile(platform::host::ComputeSystemsStateFile);
    }
};

TEST_F(ComputeHostState, OneIdRunsOnceOnTheWholeHost) {
    TestSystem first;
    ASSERT_EQ(first.Create("Single", MachineDocument("Single")).code, S_OK);
    auto runtimeId = first.Properties().Parsed()["RuntimeId"];
    // The file's key is the folded id: "Single" is found under "single".
    EXPECT_EQ(Recorded()["single"]["Pid"], ::getpid());
    EXPECT_EQ(Recorded()["single"]["RuntimeId"], runtimeId);

    TestSystem second;
    auto refused = second.Create("SINGLE", MachineDocument("Single"));
    EXPECT_EQ(refused.code, HCS_E_SYSTEM_ALREADY_EXISTS);
    // The message quotes the id as the caller wrote it, not the spelling of the machine that holds
    // it.
    EXPECT_NE(refused.Message().find("'SINGLE'"), std::string::npos);

    // A restart creates the next system while the stopped one's handle is still open.
    ASSERT_EQ(first.Terminate().code, S_OK);
    // Stopping the machine gives the id up; closing the handle is not needed for that.
    EXPECT_FALSE(Recorded().contains("single"));
    TestSystem next;
    EXPECT_EQ(next.Create("Single", MachineDocument("Single")).code, S_OK);
    EXPECT_EQ(first.State(), "Stopped");
    EXPECT_EQ(platform::host::FindComputeSystem("Single")->State, platform::host::ComputeSystemState::Created)
        << "the live machine is found before the stopped one";
}

// An entry counts while its process holds the machine, however that process ends; a number
// written into the host state (a forged "runs in process 1") holds nothing.
TEST_F(ComputeHostState, AnIdCountsOnlyWhileItsProcessHoldsTheMachine) {
    const std::string runtimeId = "0c0ffee0-1234-4abc-8def-0123456789ab";
    // The child reports through `ready` whether it got the id. Nothing is ever written to `never`,
    // which serves to keep the child waiting.
    int ready[2], never[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(never), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char done = 'n';
        // No exception may leave this block, or the child would carry on as a second copy of the
        // test run. A failure is reported as 'n' instead.
        try {
            platform::host::ReserveComputeSystemId("Elsewhere", runtimeId);
            done = 'y';
        } catch (...) {
        }
        (void)!::write(ready[1], &done, 1);
        // Blocks until the child is killed: no byte ever comes, and the child's own copy of the
        // write end rules out an end of file.
        char wait;
        (void)!::read(never[0], &wait, 1);
        // Leaves without running the exit handlers and destructors the child inherited from the
        // test process.
        _exit(0);
    }
    char done = 0;
    // Waits for the child's answer, so the creation below is tried only once the id is held
    // elsewhere.
    ASSERT_EQ(::read(ready[0], &done, 1), 1);
    ASSERT_EQ(done, 'y');
    TestSystem refused;
    EXPECT_EQ(refused.Create("Elsewhere", MachineDocument("Elsewhere")).code, HCS_E_SYSTEM_ALREADY_EXISTS);
    EXPECT_EQ(Recorded()["elsewhere"]["Pid"], child);

    ::kill(child, SIGKILL);
    // SIGKILL leaves the child no chance to release anything itself. Waiting for it makes sure the
    // process is gone before the id is tried again.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    TestSystem taken;
    EXPECT_EQ(taken.Create("Elsewhere", MachineDocument("Elsewhere")).code, S_OK);
    EXPECT_EQ(Recorded()["elsewhere"]["Pid"], ::getpid());
    EXPECT_FALSE(std::filesystem::exists(platform::host::HostStateFolder() / ("machine-" + runtimeId + ".lock")))
        << "the killed process's claim is cleaned up";

    // Process 1 exists on a running system, so merely asking whether the recorded process is alive
    // would wrongly refuse this id.
    Record("Forged", 1, "0c0ffee0-0000-4abc-8def-0123456789ab");
    TestSystem forged;
    EXPECT_EQ(forged.Create("Forged", MachineDocument("Forged")).code, S_OK);
    EXPECT_EQ(Recorded()["forged"]["Pid"], ::getpid());
    for (int end : {ready[0], ready[1], never[0], never[1]}) ::close(end);
}

TEST_F(ComputeHostState, InjectedFailuresComeBackAsTheServiceWouldGiveThem) {
    using platform::host::InjectFailure;
    auto document = MachineDocument("Injected");
    TestSystem system;
    ASSERT_EQ(system.Create("Injected", document).code, S_OK);

    // With a document, the request's operation fails with it.
    const std::string error = R"({"Error":-2147024891,"ErrorMessage":"Injected denial"})";
    InjectFailure("HcsStartComputeSystem", E_ACCESSDENIED, error);
    auto start = system.Start();
    EXPECT_EQ(start.code, E_ACCESSDENIED);
    EXPECT_EQ(start.document, error);
    EXPECT_EQ(system.State(), "Created");

    // Without one, the call itself refuses the request.
    InjectFailure("HcsStartComputeSystem", HCS_E_SERVICE_NOT_AVAILABLE);
    // Called directly because the refusal is the return value of the call itself, with no
    // operation result to wait for.
    EXPECT_EQ(HcsStartComputeSystem(system.system, system.operation, nullptr), HCS_E_SERVICE_NOT_AVAILABLE);
    EXPECT_EQ(system.Start().code, S_OK) << "the failure was for one call";

    // Only the wait fails here, so the caller sees an error and no document although the machine
    // did pause.
    InjectFailure("HcsWaitForOperationResult", E_FAIL);
    auto waited = system.Pause();
    EXPECT_EQ(waited.code, E_FAIL);
    EXPECT_TRUE(waited.document.empty());
    EXPECT_EQ(system.State(), "Paused") << "the request itself went through";

    // This function returns a handle, not an HRESULT, so the failure shows as null and the Win32
    // code inside the HRESULT becomes the last error.
    InjectFailure("HcsCreateOperation", HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(HcsCreateOperation(nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));

    // A count of -1 keeps the failure in place until it is cleared, as the second call shows; the
    // default is one call.
    InjectFailure("HcsGrantVmAccess", E_ACCESSDENIED, {}, -1);
    EXPECT_EQ(HcsGrantVmAccess(L"Injected", Wide(PathOf("Injected.vhdx")).c_str()), E_ACCESSDENIED);
    EXPECT_EQ(HcsGrantVmAccess(L"Injected", Wide(PathOf("Injected.vhdx")).c_str()), E_ACCESSDENIED);
    platform::host::ClearInjectedFailures();

    InjectFailure("HcsCreateComputeSystem", HCS_E_SYSTEM_ALREADY_EXISTS,
                  "{\"Error\":-2143878897,\"ErrorMessage\":\"taken\"}");
    TestSystem failed;
    EXPECT_EQ(failed.Create("Other", MachineDocument("Other")).code, HCS_E_SYSTEM_ALREADY_EXISTS);
    EXPECT_NE(failed.system, nullptr) << "the handle exists; the creation failed in its operation";
}

TEST_F(ComputeHostState, EveryCallIsRecordedWithItsArguments) {
    TestSystem system;
    // Indented text differs from a compact dump, so the comparison below proves that the
    // configuration is recorded as it was passed and not parsed and written anew.
    auto document = MachineDocument("Recorded").dump(2);
    // Drops the calls made so far, so that the counts below cover this test's three requests
    // alone.
    platform::host::ClearReceivedCalls();
    ASSERT_EQ(system.Create("Recorded", document).code, S_OK);
    ASSERT_EQ(system.Start().code, S_OK);
    const std::string request =
        R"({"RequestType":"Update","ResourcePath":"VirtualMachine/ComputeTopology/Memory/SizeInMB","Settings":4096})";
    ASSERT_EQ(system.Modify(request).code, S_OK);

    auto created = platform::host::ReceivedCalls("HcsCreateComputeSystem");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].arguments["id"], "Recorded");
    EXPECT_EQ(created[0].arguments["configuration"], document);
    auto started = platform::host::ReceivedCalls("HcsStartComputeSystem");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_TRUE(started[0].arguments["options"].is_null());
    auto modified = platform::host::ReceivedCalls("HcsModifyComputeSystem");
    ASSERT_EQ(modified.size(), 1u);
    EXPECT_EQ(modified[0].arguments["configuration"], request);
    EXPECT_EQ(modified[0].arguments["identity"], 0);
    // One wait each for create, start and modify.
    EXPECT_EQ(platform::host::ReceivedCalls("HcsWaitForOperationResult").size(), 3u);
}

}  // namespace
