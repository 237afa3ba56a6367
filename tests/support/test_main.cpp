// The main of every test binary: the standard library is installed as the program does at
// start-up, then GoogleTest runs.
#include <gtest/gtest.h>

#include "engine/stdlib/standard_library.hpp"

int main(int argc, char** argv) {
    yolt::install_standard_library();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
