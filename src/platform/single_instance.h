// One running copy of the program per working folder. The first copy started in a folder claims
// it; a later launch there finds the claim held, rings the copy that holds it (which is then
// asked to come forward) and does not run. The claim is the system's own, named after the
// folder's real path, so two paths to one folder are one claim, and the system frees it when
// the process ends, however it ends: a claim is never left behind by a copy that died.
//
// Linux: a Unix-domain socket in the abstract namespace, named after the user and the folder;
// a ring is a connection to it. Windows: a named mutex of the session, and a ring is a message
// to a hidden window of the holder, found by the folder's name. (single_instance_posix.cpp,
// single_instance_win32.cpp.)
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tolvex::platform {

// The claim of the working folder, held while it exists (destroying it gives the folder up).
class InstanceClaim {
public:
    virtual ~InstanceClaim() = default;
    // What a later launch's ring runs, on a thread of the claim's own, once per ring; a ring
    // that comes before the first handler is set is answered and dropped. Any thread.
    virtual void setRingHandler(std::function<void()> handler) = 0;
};

struct ClaimResult {
    // The claim; nullptr when another running copy holds the folder (it has been rung). Where
    // the system refuses a claim altogether it is a claim that holds nothing, and the program
    // runs as it would without one.
    std::unique_ptr<InstanceClaim> claim;
    // The working folder's real path, UTF-8, for a message that names it.
    std::string folder;
};

// Claims the working folder for this process. A copy that holds it but is ending (a crash
// handler that has given it up, a process on its way out) is waited for, a few seconds at
// most, so that the copy a crash starts takes the folder over. Main thread, at start-up.
ClaimResult claimWorkingFolder();

// For the crash handler: gives the claim up at once, so that the copy it starts next can claim
// the folder before this process has ended. Signal-safe.
void releaseInstanceClaimForCrash();

// The name part of a folder's claim: 16 hexadecimal digits of a 64-bit FNV-1a hash of the
// folder's real path (as the system spells it; Windows lower-cases it first, its names being
// case-blind), short enough for any system's names whatever the path's length. Pure.
std::string workingFolderKey(std::string_view realPath);

}  // namespace tolvex::platform
