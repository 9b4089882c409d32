// Seams for tests of the code that starts workers; nothing else calls them.
#pragma once

// While set, XferStart fails as it does when the system can't make a thread
// (a process limit reached), so a window's handling of that can be driven
// without exhausting the machine.
void XferRefuseThreadsForTest(bool refuse);
