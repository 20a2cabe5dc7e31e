#pragma once
// How the process's heap treats large blocks. The program spends nearly all
// its life idle beside the game, so memory that a job used for a moment (a
// scan read for its backup, a downloaded plan) must go back to the system
// when the job is done, not stay with the thread that used it.

namespace vrn {

// Called once, first thing at start-up.
void returnLargeBlocksPromptly();

}  // namespace vrn
