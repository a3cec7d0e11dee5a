// The entry point of every test program: the same defaults by hand as under ctest.
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef KIVOTOS_TEST_ENGINE
#error "KIVOTOS_TEST_ENGINE names the engine this test program runs its machines on"
#endif

namespace {

// An empty value counts as unset, as the engine's own choice reads it.
void SetUnlessNamed(const char* name, const char* value) {
    const char* current = std::getenv(name);
    if (current == nullptr || *current == '\0') ::setenv(name, value, 1);
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything starts: the host chooses its engine once, on first use, and the programs
    // the tests start inherit both. A developer who names an engine gets that one.
    SetUnlessNamed("KIVOTOS_HOST_ENGINE", KIVOTOS_TEST_ENGINE);
    SetUnlessNamed("KIVOTOS_TEST", "1");
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
