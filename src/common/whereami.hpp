#pragma once
// Fills `out` (capacity `capacity`, may be null) with the real path of the running executable
// (no terminating zero); stores the index of its last '/' in *dirname_length when given.
// Returns the path's length, or -1 when it cannot be found.
int wai_getExecutablePath(char* out, int capacity, int* dirname_length);
