/*
 * Rearranges the process's descriptor table with dup2 and close so that the module starts with its
 * mapped descriptors and three usable standard streams. The mappings have to be applied first,
 * while their sources are still open. The standard numbers are filled next, and closing the rest
 * comes last because it also closes sources that are not targets. The two steps that can fail
 * return a message, while closing reports nothing.
 */
#include "Descriptors.h"

#include "common/UniqueFd.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace NaClLoader {
namespace {

void CloseRange(unsigned first, unsigned last) {
    if (first > last) {
        return;
    }
    if (close_range(first, last, 0) == 0) {
        return;
    }
    // Kernels before 5.9: close one by one up to the descriptor limit.
    struct rlimit limit;
    unsigned top = last;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < top) {
        top = static_cast<unsigned>(limit.rlim_cur);
    }
    // Without a finite limit, `last` may be UINT_MAX, so the cap keeps this loop to about a
    // million calls; close just fails on numbers that are not open.
    top = std::min(top, 1u << 20);
    for (unsigned fd = first; fd <= top; fd++) {
        close(static_cast<int>(fd));
    }
}

}  // namespace

std::string ApplyDescriptorMappings(const std::vector<DescriptorMapping>& mappings) {
    // Copy every source out of the way first: a target may be a source too.
    std::vector<Tools::UniqueFd> copies;
    for (const DescriptorMapping& m : mappings) {
        int copy = fcntl(m.source, F_DUPFD_CLOEXEC, 3);
        if (copy < 0) {
            return fmt::format("descriptor {} (for -i {}:{}) is not open: {}", m.source, m.target, m.source,
                               std::strerror(errno));
        }
        copies.emplace_back(copy);
    }
    for (size_t i = 0; i < mappings.size(); i++) {
        if (dup2(copies[i].Get(), mappings[i].target) < 0) {
            return fmt::format("cannot move descriptor {} to {}: {}", mappings[i].source, mappings[i].target,
                               std::strerror(errno));
        }
    }
    return {};
}

std::string GiveStandardStreams(bool keepLog) {
    // Above the standard numbers, so that it does not take one of them.
    Tools::UniqueFd opened(open("/dev/null", O_RDWR | O_CLOEXEC));
    Tools::UniqueFd null(opened ? fcntl(opened.Get(), F_DUPFD_CLOEXEC, 3) : -1);
    if (!null) {
        return fmt::format("cannot open /dev/null: {}", std::strerror(errno));
    }
    // If descriptor 0 was closed, open() has just taken it. It must be released before the loop,
    // or the F_GETFD test would see 0 as open and leave it without a lasting stream.
    opened.Reset();
    for (int fd = 0; fd <= 2; fd++) {
        bool closed = fcntl(fd, F_GETFD) == -1;
        if ((closed || (fd == 2 && !keepLog)) && dup2(null.Get(), fd) < 0) {
            return fmt::format("cannot put /dev/null on descriptor {}: {}", fd, std::strerror(errno));
        }
    }
    return {};
}

void CloseOtherDescriptors(const std::vector<DescriptorMapping>& mappings) {
    std::vector<unsigned> keep;
    for (const DescriptorMapping& m : mappings) {
        keep.push_back(static_cast<unsigned>(m.target));
    }
    // The walk closes the gaps between targets, so it needs them ascending. With the single target
    // 100 it closes 3 to 99, then 101 and up.
    std::sort(keep.begin(), keep.end());
    unsigned next = 3;
    for (unsigned fd : keep) {
        if (fd > next) {
            CloseRange(next, fd - 1);
        }
        next = fd + 1;
    }
    CloseRange(next, UINT_MAX);
}

}  // namespace NaClLoader
