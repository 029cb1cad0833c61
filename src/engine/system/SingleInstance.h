#pragma once

// The single-instance channel: one engine per home path. A later start
// with the same home path hands its command text to the running one over a
// Unix-domain socket and exits; the running one holds a lock file in the
// home path and queues what it receives on its command buffer.
//
// The socket lives in a directory of its own under the temporary directory
// (TMPDIR or /tmp), named after the home path. Because that name can be
// guessed, the directory must be a real directory of this user with mode
// 0700 (anything else is a fatal error), and only peers of this user are
// listened to.

#include <string>

namespace Sys {

// Start-up, main thread, right after the file system starts: forwards the
// command text to a running instance and exits (status 0, or 1 when the
// text could not be sent), or takes the lock file and listens.
void SingleInstanceCheck(const std::string& commandText);
// Starts the detached listener thread that queues forwarded command text.
void StartSingleInstanceListener();
// Shutdown: unlinks the socket and removes its directory and the lock file,
// when this process created them.
void RemoveSingleInstanceChannel();

}  // namespace Sys
