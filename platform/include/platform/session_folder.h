#pragma once
// What a user's sessions leave in the user's runtime folder: each session's folder of named
// objects and window endpoints (SessionRuntimeFolder).

namespace platform {

// Removes the folders of the user's sessions that are no longer in the session table, this
// process's own among them: a session number is never used again, so nothing in such a folder is
// reached any more. The folder of a live session stays, since another program of the session may
// hold a mutex or a window in it; without a session table nothing is removed. A program of the
// session calls it as it ends.
void RemoveEndedSessionFolders();

}  // namespace platform
