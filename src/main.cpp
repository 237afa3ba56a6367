#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("yolt %s\n", YOLT_VERSION);
        return 0;
    }
    std::fprintf(stderr, "error: evaluation is not available yet\n");
    return 1;
}
