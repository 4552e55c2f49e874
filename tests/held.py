"""What the end-to-end tests share about a program that the system holds up."""
import os
import time


def held_in_a_write(pid, wait):
    """Waits up to `wait` seconds until a thread of `pid` is held in a write
    to a pipe; false if none is."""
    deadline = time.monotonic() + wait
    while time.monotonic() < deadline:
        try:
            for task in os.listdir("/proc/%d/task" % pid):
                with open("/proc/%d/task/%s/wchan" % (pid, task)) as f:
                    if "pipe_write" in f.read():
                        return True
        except OSError:
            return False
        time.sleep(0.05)
    return False
