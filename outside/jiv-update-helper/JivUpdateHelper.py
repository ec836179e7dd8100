#!/usr/bin/python3
# Stand-in of the self-update helper "JivUpdateHelper.exe" in the tool folder.
#   JivUpdateHelper.exe -update <pid> "<new executable>" "<target executable>" <old version> [flags]
# Waits (at most 60 s) for the process <pid> to end, copies the new executable over the
# target (through a temporary file and a rename, keeping it runnable), then starts the
# target with "-selfupdate -oldvyx <old version>" in its own folder, detached. Both paths
# must lie inside the platform root. Each step is written to the root's journal (kind
# "jiv_update_helper"); the exit code is 0 on success.
import fcntl
import os
import shutil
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
        os.replace(temp, target)
    except OSError as e:
        journal("error\treplace\t" + str(e))
        return 4
    journal("replaced\t" + target)
    subprocess.Popen([target, "-selfupdate", "-oldvyx", old_version], cwd=folder,
                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                     start_new_session=True, close_fds=True)
    journal("started\t" + target + "\t-selfupdate -oldvyx " + old_version)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
