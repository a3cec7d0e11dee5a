// One guest state file, one running machine: a second one is refused while the first runs.
#include <winerror.h>

#include "ComputeTestSupport.h"

using namespace computetest;

namespace {

class GuestStateHold : public ComputeTest {};

TEST_F(GuestStateHold, ASecondMachineOnTheSameFileIsRefusedUntilTheFirstStops) {
    TestSystem first;
    ASSERT_EQ(first.Create("First", MachineDocument("First")).code, S_OK);
    ASSERT_EQ(first.Start().code, S_OK);

    auto borrowing = MachineDocument("Second");
    std::string taken = PathOf("First.vmgs");
    Grant("Second", taken);
    // Through a path of another spelling, as a configuration elsewhere would name it.
    std::filesystem::create_directories(folder / "elsewhere");
    borrowing["VirtualMachine"]["GuestState"]["GuestStateFilePath"] = PathOf("elsewhere/../First.vmgs");
    {
        TestSystem second;
        auto refused = second.Create("Second", borrowing);
        EXPECT_EQ(refused.code, HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)) << refused.document;
        EXPECT_NE(refused.document.find("'" + taken + "' is in use"), std::string::npos) << refused.document;
    }
    {
        // Its own file is free: the refusal held nothing.
        TestSystem second;
        EXPECT_EQ(second.Create("Second", MachineDocument("Second")).code, S_OK);
    }

    ASSERT_EQ(first.Terminate().code, S_OK);
    TestSystem second;
    auto result = second.Create("Second", borrowing);
    EXPECT_EQ(result.code, S_OK) << "a stopped machine holds its file no longer: " << result.document;
}

}  // namespace
