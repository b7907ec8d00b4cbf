#pragma once
// The alternate stack on which the fault handlers run, so that they run after a stack overflow too.

// Gives the calling thread an alternate signal stack unless it has one. Returns the stack made, to
// be handed to dropSignalStack when the thread ends, or null when none was made.
void* addSignalStack();
void dropSignalStack(void* stack);
