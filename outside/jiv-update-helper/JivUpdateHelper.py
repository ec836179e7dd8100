#!/usr/bin/python3
# Stand-in of the self-update helper "JivUpdateHelper.exe" in the tool folder.
#   JivUpdateHelper.exe -update <pid> "<new executable>" "<target executable>" <old version> [flags]
# Waits (at most 60 s) for the process <pid> to end, copies the new executable over the
# target (through a temporary file and a rename, keeping it runnable), then starts the
# target with "-selfupdate -oldvyx <old version>" in its own folder, detached. Both paths
# must lie inside the platform root. Each step is written to the root's journal (kind
# "jiv_update_helper": the arguments, "ended", "copied" (the temporary copy made),
# "replaced", "started"); the exit code is 0 on success.
# When the executable cannot be replaced (a full disk, a file that cannot be replaced) the
# temporary copy is removed, the target is left as it was, and the old version is started
# again (plain, as the user would start it), so that the user is never left without a
# manager; the manager itself tells the user, from the attempt it recorded before it ended.
# ZARNU_KILL_AT_JOURNAL ("jiv_update_helper<TAB><entry>") kills it right after that entry.
import fcntl
import os
import shutil
import signal
import subprocess
import sys
import time


def root():
    return os.environ.get("ZARNU_PLATFORM_ROOT", "")


def journal(text):
    if not root():
        return
    escaped = text.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r").replace("\t", "\\t")
    try:
        with open(os.path.join(root(), "journal.lock"), "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            with open(os.path.join(root(), "journal.log"), "a", encoding="utf-8") as log:
                log.write("jiv_update_helper\t" + escaped + "\n")
    except OSError:
        pass
    # Tests end the helper right after one of its steps, as a crash or a power cut would.
    if os.environ.get("ZARNU_KILL_AT_JOURNAL") == "jiv_update_helper\t" + escaped:
        os.kill(os.getpid(), signal.SIGKILL)


def inside_root(path):
    base = os.path.realpath(root())
    real = os.path.realpath(path)
    return bool(root()) and real.startswith(base + os.sep)


def running(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            # The state follows the name in parentheses; a zombie has ended.
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def executable_of(pid):
    try:
        return os.readlink("/proc/%d/exe" % pid)
    except OSError:
        return ""


def start_detached(program, arguments, folder):
    subprocess.Popen([program] + arguments, cwd=folder,
                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                     start_new_session=True, close_fds=True)


def restart_old(old_executable, target):
    # The manager that asked for the update (as it ran), else the target left unchanged.
    for program in (old_executable, target):
        if program and os.path.isfile(program) and os.access(program, os.X_OK) and inside_root(program):
            try:
                start_detached(program, [], os.path.dirname(program))
                journal("restarted old\t" + program)
                return
            except OSError as e:
                journal("error\trestart\t" + str(e))
    journal("error\tno old version to start")


def main(argv):
    journal("\t".join(argv))
    if len(argv) < 5 or argv[0] != "-update":
        journal("error\tusage")
        return 1
    try:
        pid = int(argv[1])
    except ValueError:
        journal("error\tbad process id")
        return 1
    new, target, old_version = argv[2], argv[3], argv[4]
    if not os.path.isfile(new) or not inside_root(new) or not inside_root(os.path.dirname(target) or "."):
        journal("error\tpaths")
        return 2
    # Read while the manager still runs: the program to start again should the update fail.
    old_executable = executable_of(pid) if pid > 0 else ""
    deadline = time.monotonic() + 60
    while pid > 0 and running(pid):
        if time.monotonic() > deadline:
            journal("error\tthe manager did not end")
            return 3
        time.sleep(0.05)
    journal("ended\t%d" % pid)
    folder = os.path.dirname(target)
    os.makedirs(folder, exist_ok=True)
    temp = target + ".update-tmp"
    try:
        shutil.copyfile(new, temp)
        os.chmod(temp, 0o755)
        journal("copied\t" + temp)
        os.replace(temp, target)
    except OSError as e:
        journal("error\treplace\t" + str(e))
        try:
            os.remove(temp)  # on a full disk it would keep the disk full
        except OSError:
            pass
        restart_old(old_executable, target)
        return 4
    journal("replaced\t" + target)
    start_detached(target, ["-selfupdate", "-oldvyx", old_version], folder)
    journal("started\t" + target + "\t-selfupdate -oldvyx " + old_version)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
