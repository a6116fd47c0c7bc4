// How the process's heap gives memory back; called once, first thing in main(), before any thread.
#pragma once

namespace velmor {

// Large blocks (128 KiB and up: the temporary arrays of a view rebuild or a sort over a whole
// library) are mapped on their own and returned to the system when freed. glibc would otherwise
// raise that limit after the first such block is freed, and the later ones would stay in the
// heap as resident memory the server keeps for good. Does nothing with another C library.
void ReturnLargeBlocksToTheSystem();

// Gives the free pages inside the heap back to the system: what the threads of a library load or
// a scan freed (their own heaps stay with the process) and what a rebuild of the views freed. A
// few milliseconds; call it after such work, not in a loop. Any thread.
void ReturnFreeMemoryToTheSystem();

} // namespace velmor
