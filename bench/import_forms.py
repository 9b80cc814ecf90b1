"""Writes a generated call.grp in the forms recur-import reads, for timing it.

Each form is laid out as its tool writes it, for a program whose functions
are spread over UNITS source files (a function's file by a hash of its name):

  gcc    one -fcallgraph-info=su file a unit: a node for each function
         defined there, with its frame, an edge for each of its calls;
  cflow  cflow's default layout as `cflow --all --all --depth=2` writes it:
         each function a tree of its own, its calls one level beneath it,
         every line with the function's definition;
  dot    LLVM's -dot-callgraph: record nodes named by address, labelled
         {name}, and an edge for each call.

  python3 bench/import_forms.py CALL_GRP DIRECTORY
"""

import os
import sys
import zlib

UNITS = 64


def read_calls(path):
    """The calls of a generated file (names never hold a separator there)."""
    with open(path, "rb") as f:
        words = f.read().split()
    calls = []
    for i in range(0, len(words) - 2, 3):
        if words[i + 1] != b"->":
            sys.exit(f"{path}: not a generated call graph")
        calls.append((words[i].decode(), words[i + 2].decode()))
    return calls


def unit_of(name):
    return zlib.crc32(name.encode()) % UNITS


def by_caller(calls):
    callees = {}
    for caller, callee in calls:
        callees.setdefault(caller, []).append(callee)
        callees.setdefault(callee, [])
    return callees


def write_gcc(calls, directory):
    callees = by_caller(calls)
    units = [[] for _ in range(UNITS)]
    for name in callees:
        units[unit_of(name)].append(name)
    paths = []
    for unit, names in enumerate(units):
        source = f"u{unit}.c"
        path = os.path.join(directory, f"u{unit}.ci")
        with open(path, "w") as out:
            out.write(f'graph: {{ title: "{source}"\n')
            for line, name in enumerate(names, 1):
                frame = 16 + 8 * (zlib.crc32(name.encode()) % 64)
                out.write(f'node: {{ title: "{name}" label: "{name}\\n{source}:{line}:5'
                          f'\\n{frame} bytes (static)" }}\n')
                for column, callee in enumerate(callees[name], 1):
                    out.write(f'edge: {{ sourcename: "{name}" targetname: "{callee}" '
                              f'label: "{source}:{line}:{column}" }}\n')
            out.write("}\n")
        paths.append(path)
    return paths


def write_cflow(calls, directory):
    callees = by_caller(calls)
    place = {name: (f"u{unit_of(name)}.c", line)
             for line, name in enumerate(callees, 1)}

    def shown(name):
        source, line = place[name]
        return f"{name}() <int {name} (void) at {source}:{line}>"

    path = os.path.join(directory, "program.cflow")
    with open(path, "w") as out:
        for name, called in callees.items():
            out.write(shown(name) + (":\n" if called else "\n"))
            for callee in called:
                out.write("    " + shown(callee) + "\n")
    return [path]


def write_dot(calls, directory):
    callees = by_caller(calls)
    node = {name: f"Node0x{0x55d0c0000000 + 48 * i:x}" for i, name in enumerate(callees)}
    path = os.path.join(directory, "program.bc.callgraph.dot")
    with open(path, "w") as out:
        out.write("digraph \"Call graph: program.bc\" {\n"
                  "\tlabel=\"Call graph: program.bc\";\n\n")
        for name, called in callees.items():
            out.write(f"\t{node[name]} [shape=record,label=\"{{{name}}}\"];\n")
            for callee in called:
                out.write(f"\t{node[name]} -> {node[callee]};\n")
        out.write("}\n")
    return [path]


WRITERS = {"gcc": write_gcc, "cflow": write_cflow, "dot": write_dot}


def write_forms(call_grp, directory):
    """Writes every form under directory once; gives {format: [files]}."""
    done = os.path.join(directory, "done")
    forms = {}
    calls = None
    for form, writer in WRITERS.items():
        place = os.path.join(directory, form)
        os.makedirs(place, exist_ok=True)
        if os.path.exists(done):
            forms[form] = sorted(os.path.join(place, f) for f in os.listdir(place))
            continue
        if calls is None:
            calls = read_calls(call_grp)
        forms[form] = writer(calls, place)
    open(done, "w").close()
    forms["calls"] = [call_grp]
    return forms


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    for form, files in write_forms(sys.argv[1], sys.argv[2]).items():
        print(form, *files)
