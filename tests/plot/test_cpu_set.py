"""CpuSet, CPU numbers kept as ranges: against Python's own sets on random
lists, read from lists and ranges alike, and refusing what is no CPU
list."""

import random
import unittest

import test_plot  # noqa: F401  (puts the package on the path)
from talvoren_plot.bounds import MAX_CPU, cpu_list
from talvoren_plot.cpu_set import CpuSet

SEED = 11
TRIES = 300
SPAN = 40  # CPU numbers drawn from 0 to SPAN, so that ranges meet


def random_ranges(rng):
    ranges = []
    for _ in range(rng.randrange(5)):
        first = rng.randrange(SPAN)
        ranges.append((first, first + rng.randrange(6)))
    return ranges


def as_set(ranges):
    return {c for first, last in ranges for c in range(first, last + 1)}


class CpuSetTest(unittest.TestCase):
    def test_it_behaves_as_the_set_of_its_cpus(self):
        rng = random.Random(SEED)
        for _ in range(TRIES):
            a, b = random_ranges(rng), random_ranges(rng)
            ca, cb = CpuSet(a), CpuSet(b)
            with self.subTest(a=a, b=b):
                self.assertEqual([c for c in range(SPAN + 8) if c in ca],
                                 sorted(as_set(a)))
                self.assertEqual(len(ca), len(as_set(a)))
                self.assertEqual(sorted(ca | cb), sorted(as_set(a + b)))
                self.assertEqual(ca == cb, as_set(a) == as_set(b))
                # Equal however made, and one value in a set.
                alike = CpuSet.of(as_set(a))
                self.assertEqual(alike, ca)
                self.assertEqual(len({alike, ca}), 1)
                # Printed as the sweep writes a list, and read back.
                self.assertEqual(cpu_list(str(ca)), ca)

    def test_lists_and_ranges_read_alike(self):
        cases = [("0-3,8", "0,1,2,3,8"), ("8,0-3", "3,2,1,0,8"),
                 ("0-1,2-3", "0-3"), ("5", "5-5"), ("", "")]
        for ranges, listed in cases:
            with self.subTest(ranges):
                self.assertEqual(cpu_list(ranges), cpu_list(listed))
        self.assertEqual(str(cpu_list("8,3,2,1,0")), "0-3,8")

    def test_a_range_of_every_cpu_stays_one_range(self):
        every = cpu_list("0-%d" % MAX_CPU)
        self.assertEqual(every.ranges, ((0, MAX_CPU),))
        self.assertEqual(len(every), MAX_CPU + 1)
        self.assertIn(MAX_CPU, every)
        self.assertNotIn(MAX_CPU + 1, every)

    def test_what_is_no_cpu_list_is_refused(self):
        for text in ("3-", "-3", "3-1", "1-2-3", "%d" % (MAX_CPU + 1),
                     "0-%d" % (MAX_CPU + 1), "9" * 5000, "\u0663", "+1",
                     " 1", "1_0", "a"):
            with self.subTest(text[:20]), self.assertRaises(ValueError):
                cpu_list(text)


if __name__ == "__main__":
    unittest.main()
