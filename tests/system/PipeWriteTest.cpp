// The tests' writes to a child's input: a child that is gone makes the
// write fail, and the test program goes on.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "support/PipeWrite.h"

namespace {

TEST(PipeWrite, AGoneReaderFailsTheWriteAndLeavesNoSignal) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_TRUE(TestSupport::WriteToPipe(fds[1], "echo one\n"));
    close(fds[0]);
    // With the default action, a SIGPIPE here would end the program.
    signal(SIGPIPE, SIG_DFL);
    EXPECT_FALSE(TestSupport::WriteToPipe(fds[1], "quit\n"));
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    EXPECT_EQ(sigismember(&mask, SIGPIPE), 0) << "the mask is as it was";
    close(fds[1]);
    EXPECT_FALSE(TestSupport::WriteToPipe(-1, "quit\n"));
}

}  // namespace
