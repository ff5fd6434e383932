"""The CPU time of the web processes a bench script started, read from /proc."""
import os


def descends(pid):
    """Whether the process is a descendant of this program."""
    while pid > 1:
        try:
            pid = int(open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[1])
        except OSError:
            return False
        if pid == os.getpid():
            return True
    return False


def web_process_cpu():
    """utime + stime of this program's web processes and their main threads' run time
    (schedstat), in ms."""
    total = main = 0.0
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if not descends(int(pid)) or not open(f"/proc/{pid}/comm").read().startswith("WebKitWebProces"):
                continue
            stat = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
            total += (int(stat[11]) + int(stat[12])) * 1000 / os.sysconf("SC_CLK_TCK")
            main += int(open(f"/proc/{pid}/task/{pid}/schedstat").read().split()[0]) / 1e6
        except OSError:
            pass
    return total, main
