// Child processes for the benchmarks: the stand-in TX, the command line and
// srec_cat, started through the tests' child runner, and what they cost when
// they end.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

struct Child {
    ChildProcess process;
    std::string firstLine;  // the sim's port path, when asked for
};

// Starts argv[0] with stdout on a pipe (read up to the first line when
// wantLine is set, else sent to /dev/null) and stderr on /dev/null. False when
// the program can't be started or doesn't say its first line within 10 s.
bool StartChild(const std::vector<std::string>& argv, bool wantLine, Child* child);

// Sends `sig` (none when 0) and waits for the child: its exit status and CPU time.
ChildEnd EndChild(Child* child, int sig);

// The stand-in TX on a fresh pseudo-terminal; args come after the fixed ones.
bool StartSim(const std::vector<std::string>& args, Child* sim);

// One run of a PC side (pelmora-cli, the reference, the web edition).
struct SideRun {
    bool ok = false;
    double wall = 0;
    double cpu = 0;
};

// A side's runs, taken in turns with another side's.
struct Side {
    std::vector<double> wall, cpu;
    bool ok = true;
};

// Runs argv to its end against a fresh sim started with simArgs, its "PORT"
// replaced by the sim's port; the sim's start isn't timed. ok: exit status 0.
SideRun RunAgainstSim(std::vector<std::string> argv, const std::vector<std::string>& simArgs);

// Runs two sides in turns, `rounds` times each, each going first in every
// other round, until a run fails (a side's ok goes false). run(true) makes
// a's run, run(false) b's. a and b start with ok set if they may run at all.
void TakeTurns(int rounds, Side* a, Side* b, const std::function<SideRun(bool a)>& run);

// The same for any number of sides: each round starts one side later than
// the round before. run(i) makes sides[i]'s run.
void TakeTurns(int rounds, const std::vector<Side*>& sides,
               const std::function<SideRun(std::size_t side)>& run);

// User + system time of this process, all threads.
double SelfCpuSeconds();

// The program's path in $PATH; "" when it isn't there.
std::string Which(const char* program);
