/*
 * Restarts the crashed program: RelaunchArguments builds the argument vector from the path and the
 * split parameters, and RelaunchApplication converts it to narrow text and spawns the program
 * detached, without a shell and without waiting.
 */
#include "Relaunch.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>

#include "platform/Process.h"
#include "platform/Root.h"
#include "platform/Text.h"

extern char** environ;

namespace oxbrel {

std::vector<wxString> RelaunchArguments(const wxString& programPath, const wxString& parameters)
{
    std::vector<wxString> arguments = {platform::NativePath(programPath)};
    if (parameters.empty())
        return arguments;
    // The splitter takes the first token as a program name; only what follows is ours.
    const std::vector<wxString> split = platform::SplitCommandLine("\"\" " + parameters);
    // The empty leading token is skipped; the emptiness check keeps begin() + 1 from passing
    // end().
    arguments.insert(arguments.end(), split.begin() + (split.empty() ? 0 : 1), split.end());
    return arguments;
}

}  // namespace oxbrel

bool RelaunchApplication(const wxString& programPath, const wxString& parameters)
{
    const std::vector<wxString> arguments = oxbrel::RelaunchArguments(programPath, parameters);
    std::vector<std::string> text;
    for (const wxString& argument : arguments)
        text.push_back(platform::ToAnsi(argument));
    // An empty program path fails here rather than in posix_spawn.
    if (text.empty() || text[0].empty())
        return false;
    // These pointers point into text, which must stay alive until posix_spawn has returned.
    std::vector<char*> argv;
    for (std::string& argument : text)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // Standard input is opened read-only and output and error write-only, all on /dev/null.
    for (int fd = 0; fd < 3; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    // Nothing of ours (the FTP connection, the display) is handed to the program.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // A new session detaches the program from the sender's terminal; it starts with no blocked
    // signals and every signal at its default action.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);

    pid_t pid = -1;
    // The path is used as given, without a PATH search; rc is an error number, not errno.
    const int rc = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0)
        return false;
    platform::ReleaseProcess(pid);  // reaped in the background should the sender outlive it
    return true;
}
