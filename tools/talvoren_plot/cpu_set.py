"""A set of CPU numbers kept as sorted, disjoint ranges, as CPU lists are
written ('0-3,8'): membership, count, union and equality cost by ranges,
never by CPUs, so '0-1048575' is read and compared as fast as '0'."""

import bisect

from .whole_numbers import whole_or_none

# (cpu, PAST_ANY_CPU) sorts after every range that starts at cpu.
PAST_ANY_CPU = float("inf")


class CpuSet:
    """CPU numbers as ranges (first, last), both included, sorted, neither
    overlapping nor touching: equal sets have equal ranges."""

    __slots__ = ("ranges",)

    def __init__(self, ranges=()):
        merged = []
        for first, last in sorted(ranges):
            if merged and first <= merged[-1][1] + 1:
                merged[-1] = (merged[-1][0], max(merged[-1][1], last))
            else:
                merged.append((first, last))
        self.ranges = tuple(merged)

    @classmethod
    def of(cls, cpus):
        """The set of CPU numbers given one by one."""
        return cls((c, c) for c in cpus)

    def __contains__(self, cpu):
        k = bisect.bisect_right(self.ranges, (cpu, PAST_ANY_CPU)) - 1
        return k >= 0 and cpu <= self.ranges[k][1]

    def __len__(self):
        return sum(last - first + 1 for first, last in self.ranges)

    def __bool__(self):
        return bool(self.ranges)

    def __iter__(self):
        for first, last in self.ranges:
            yield from range(first, last + 1)

    def __or__(self, other):
        return CpuSet(self.ranges + other.ranges)

    def __eq__(self, other):
        if not isinstance(other, CpuSet):
            return NotImplemented
        return self.ranges == other.ranges

    def __hash__(self):
        return hash(self.ranges)

    def __str__(self):
        return ",".join(str(first) if first == last else
                        "%d-%d" % (first, last) for first, last in self.ranges)

    def __repr__(self):
        return "CpuSet(%r)" % str(self)


def parse_cpu_list(text, most):
    """'0-3,8' -> CpuSet (empty parts passed over); raises ValueError for a
    part that is not a CPU number from 0 to most nor a range of two in
    order."""
    ranges = []
    for part in text.split(","):
        if part:
            a, dash, b = part.partition("-")
            first = whole_or_none(a, most)
            last = whole_or_none(b, most) if dash else first
            if first is None or last is None or last < first:
                raise ValueError(part)
            ranges.append((first, last))
    return CpuSet(ranges)
