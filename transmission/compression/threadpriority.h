#pragma once

// Lowers the calling thread's scheduling priority, so that work in the background leaves the
// dialog and the rest of the machine responsive. Best effort: false when the system refused, and
// the thread then runs on at its priority.
bool lowerCurrentThreadPriority();
