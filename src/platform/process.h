// Starting other programs: stands in for ShellExecuteEx and the module-file-name lookup. Programs
// are started from an argument vector (posix_spawn), never from a command line quoted by hand, so
// no argument can turn into two. Not supported: verbs ("runas" elevation), show commands.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Full path of the running executable; empty when the system does not say.
std::string ExecutablePath();
// The folder part of a path, without the trailing "/"; "." for a bare name.
std::string FolderOfPath(const std::string& path);

bool IsExecutableFile(const std::string& path);

// Starts `path` with `arguments` (argument 0 included). The descriptors in `inherited` become
// descriptors 3, 4, ... of the new process, in order; nothing else of ours is inherited (ours are
// close-on-exec). The child starts in its own process group, so a terminal's interrupt reaches
// only the game, which decides what its helper does, and in working_folder when one is given
// (else in ours). Returns the process id, or -1 with the reason in *error.
int SpawnProcess(const std::string& path, const std::vector<std::string>& arguments,
                 const std::vector<int>& inherited, std::string* error, const std::string& working_folder = "");

// Waits for a started process to end; false when it has not ended within the time-out
// (negative: no limit). *exit_code gets the exit status, or 128 + the signal that ended it.
bool WaitForProcess(int pid, double timeout_seconds, int* exit_code);

// Sends the termination signal (tests and the update installer).
void TerminateProcess(int pid);

// Stops this process, every thread of it, until another process continues it (SIGSTOP, SIGCONT):
// how the game holds still for a test that reads its window.
void StopUntilContinued();

}  // namespace platform
