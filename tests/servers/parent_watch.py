# A test server ends with the test that started it: when its parent goes without stopping it (a test process that
# aborted), the server would keep the test runner's output pipe open, and the runner would wait for it until its
# time-out.
import os
import threading
import time


def end_with_parent(interval=0.5):
    parent = os.getppid()

    def watch():
        while os.getppid() == parent:
            time.sleep(interval)
        os._exit(0)

    threading.Thread(target=watch, daemon=True).start()
