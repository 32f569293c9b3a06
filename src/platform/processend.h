#pragma once

// Ends the process with `exitCode` once the program has closed everything: the table, the log,
// kdm.ini and the central forwarder, and every object of main() is destroyed.
//
// On Windows the process is ended without the runtime libraries' unload phase. That phase has
// been seen to hang for good under Wine after the PostgreSQL driver was used (in the C++ runtime
// library's unload, with every thread of the program ended), and a process left hanging keeps
// the "KDM_mutex" that refuses the next start. Nothing of the program's data waits for it.
// Elsewhere the process ends as usual.
[[noreturn]] void endProcess(int exitCode);
