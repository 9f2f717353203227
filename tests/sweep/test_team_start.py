"""A team whose threads cannot be started, end to end: one line naming the
thread and the reason, status 1, and nothing written."""

import os
import resource
import subprocess
import unittest

SWEEP = os.environ.get("TALVOREN_SWEEP", "talvoren-sweep")
# A new thread's stack is as large as the stack limit; with that limit
# above the address-space limit no thread can be given one, while the
# program itself, whose own stack grows as it needs, runs as usual.
STACK_BYTES = 4 << 30
ADDRESS_SPACE_BYTES = 1 << 30


def no_room_for_threads():
    resource.setrlimit(resource.RLIMIT_STACK,
                       (STACK_BYTES, resource.getrlimit(
                           resource.RLIMIT_STACK)[1]))
    resource.setrlimit(resource.RLIMIT_AS,
                       (ADDRESS_SPACE_BYTES, ADDRESS_SPACE_BYTES))


class TeamStartTest(unittest.TestCase):
    def test_a_thread_that_cannot_start_is_one_line_and_status_one(self):
        hard = resource.getrlimit(resource.RLIMIT_STACK)[1]
        if hard != resource.RLIM_INFINITY and hard < STACK_BYTES:
            self.skipTest("the stack limit cannot be raised that far")
        if len(os.sched_getaffinity(0)) < 2:
            self.skipTest("needs two usable CPUs")
        if os.environ.get("TALVOREN_EMULATED"):
            self.skipTest("the emulator itself aborts where the system "
                          "refuses it a thread, before the program sees it")
        r = subprocess.run([SWEEP, "--threads", "1,2", "--sizes", "16k-16k",
                            "--strides", "1", "--quiet"],
                           capture_output=True, text=True, timeout=120,
                           preexec_fn=no_room_for_threads)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertRegex(r.stderr, r"^talvoren-sweep: cannot start a thread "
                                   r"for CPU \d+: [^\n]+\n$")
        self.assertEqual(r.stdout, "")


if __name__ == "__main__":
    unittest.main()
