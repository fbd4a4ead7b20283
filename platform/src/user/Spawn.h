// Starting desktop programs with an argument vector of their own: never through a shell, so no
// character of a path or a text can change what runs.
#pragma once
#include <string>
#include <vector>

namespace platform {

// The program itself when it names a path (has a '/') that can be run, else the first executable
// of that name on PATH; empty when there is none.
std::string FindProgram(const std::string& name);

// Runs program with argv[0] = program and then arguments, in a process that outlives the caller
// and is not its child (no zombie is left). Returns 0 once the program runs, else the errno of the
// failed start. removeWhenDone, when given, is removed (with everything in it) once the program
// has ended, and removeDelaySeconds more have passed; after a failed start it is the caller's.
int SpawnDetached(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& removeWhenDone = {}, unsigned removeDelaySeconds = 0);

// Runs program and waits for it; returns its exit status, or -1 when it could not run.
int RunAndWait(const std::string& program, const std::vector<std::string>& arguments);

} // namespace platform
