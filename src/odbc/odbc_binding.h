// Driver-manager binding: unixODBC opened at run time, the entry table, the one
// environment, and the thin call layer.
#pragma once

#include <cstdint>

namespace quill {

// Loads the driver manager (name: item 1 of list 11780), resolves the entry
// points and allocates the environment. 1, or -102 when the library failed to
// load (reported as error 1043 when `reportErrors`).
std::int32_t EnsureOdbc(bool reportErrors);
bool OdbcReady();

// Shut-down steps: close every connection with its statements and contexts and
// release the three ID tables; free the environment; unload the library.
void FreeAllConnections();
void FreeOdbcEnvironment();
void UnloadDriverManager();

}  // namespace quill
