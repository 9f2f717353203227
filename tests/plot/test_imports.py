"""talvoren-plot's modules import one another one way: read from their
sources, the imports within the package form no cycle."""

import ast
import os
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE = os.path.join(HERE, os.pardir, os.pardir, "tools", "talvoren_plot")


def imported(tree, modules):
    """The package's modules a module's tree imports (from . import x, from
    .x import y)."""
    found = set()
    for node in ast.walk(tree):
        if not isinstance(node, ast.ImportFrom) or node.level != 1:
            continue
        if node.module:
            found.add(node.module.split(".")[0])
        else:
            found.update(a.name for a in node.names if a.name in modules)
    return found


def import_graph(folder):
    """{module: the package's modules it imports}, the package's own
    __init__ aside (it only hands the command its main)."""
    names = [f[:-3] for f in os.listdir(folder)
             if f.endswith(".py") and f != "__init__.py"]
    graph = {}
    for name in names:
        with open(os.path.join(folder, name + ".py"), encoding="utf-8") as f:
            graph[name] = imported(ast.parse(f.read()), names)
    return graph


def cycle(graph):
    """One import cycle as a list of modules, or None."""
    state = {}  # module: "open" while its imports are walked, then "done"

    def walk(name, path):
        state[name] = "open"
        for other in sorted(graph.get(name, ())):
            if state.get(other) == "open":
                return path[path.index(other):] + [other]
            if other not in state:
                found = walk(other, path + [other])
                if found:
                    return found
        state[name] = "done"
        return None

    for name in sorted(graph):
        if name not in state:
            found = walk(name, [name])
            if found:
                return found
    return None


class ImportsTest(unittest.TestCase):
    def test_the_package_imports_one_way(self):
        graph = import_graph(PACKAGE)
        self.assertIn("json_fields", graph["read_json"])
        self.assertIn("conditions", graph["pair_json"])  # from . import x
        self.assertIsNone(cycle(graph))

    def test_a_cycle_is_found(self):
        cases = [({"a": {"b"}, "b": {"a"}}, ["a", "b", "a"]),
                 ({"a": {"b"}, "b": {"c"}, "c": {"b"}}, ["b", "c", "b"]),
                 ({"a": {"a"}}, ["a", "a"]),
                 ({"a": {"b", "c"}, "b": {"c"}, "c": set()}, None)]
        for graph, found in cases:
            with self.subTest(graph=graph):
                self.assertEqual(cycle(graph), found)


if __name__ == "__main__":
    unittest.main()
