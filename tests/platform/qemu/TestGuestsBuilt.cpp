// The test guests come from ctest's fixture, not the default build: a run by hand says so first.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

namespace {

class TestGuestsBuilt final : public ::testing::Environment {
public:
    void SetUp() override {
        for (const char* image : {"guest/guest.vhdx", "linuxguest/linux.vhdx"}) {
            if (std::filesystem::exists(std::filesystem::path(KIVOTOS_BINARY_DIR) / image)) continue;
            std::fprintf(stderr,
                         "qemu tests: %s/%s is not built; cmake --build %s --target kivotos_test_guests builds it\n",
                         KIVOTOS_BINARY_DIR, image, KIVOTOS_BINARY_DIR);
            // A failed set-up would only skip the tests, which counts as passing: it ends the run.
            std::_Exit(1);
        }
    }
};

::testing::Environment* const testGuestsBuilt = ::testing::AddGlobalTestEnvironment(new TestGuestsBuilt);

}  // namespace
