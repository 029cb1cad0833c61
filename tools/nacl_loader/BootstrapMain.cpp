// nacl_helper_bootstrap: the engine starts the sandbox loader through it as
//   nacl_helper_bootstrap <loader> --r_debug=0xXXXXXXXXXXXXXXXX --reserved_at_zero=0xXXXXXXXXXXXXXXXX <loader
//   args...>
// The two address arguments are templates that a bootstrap reserving a
// low address range would fill in; this loader needs no such reservation,
// so they are checked and dropped, and the loader runs with the rest.

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

int Usage(const char* why) {
    fmt::print(stderr,
               "nacl_helper_bootstrap: {}\nusage: nacl_helper_bootstrap <loader> --r_debug=0x<hex> "
               "--reserved_at_zero=0x<hex> [loader args...]\n",
               why);
    return 1;
}

bool IsAddressArgument(std::string_view word, std::string_view name) {
    if (word.substr(0, name.size()) != name) {
        return false;
    }
    std::string_view value = word.substr(name.size());
    return value.size() == 18 && value.substr(0, 2) == "0x";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        return Usage("missing arguments");
    }
    if (!IsAddressArgument(argv[2], "--r_debug=") || !IsAddressArgument(argv[3], "--reserved_at_zero=")) {
        return Usage("the second and third arguments must be --r_debug= and --reserved_at_zero=");
    }
    std::vector<char*> loaderArgs;
    loaderArgs.push_back(argv[1]);
    for (int i = 4; i < argc; i++) {
        loaderArgs.push_back(argv[i]);
    }
    loaderArgs.push_back(nullptr);
    execv(argv[1], loaderArgs.data());
    fmt::print(stderr, "nacl_helper_bootstrap: cannot run {}: {}\n", argv[1], std::strerror(errno));
    return 1;
}
