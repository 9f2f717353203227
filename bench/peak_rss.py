#!/usr/bin/python3
"""Prints the peak resident memory of one whole run of the program.

Usage: bench/peak_rss.py [path/to/talvoren]"""

import resource
import subprocess

import benchlib



def main():
    (program,) = benchlib.arguments(__doc__, [("build/talvoren", str)])
    benchlib.run([program], stdout=subprocess.DEVNULL)
    # The largest resident set of any child waited for: the run's alone.
    kib = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    print(f"peak resident memory: {kib / 1024:.1f} MiB")


if __name__ == "__main__":
    main()
