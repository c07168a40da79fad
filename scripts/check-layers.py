#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The layering rule, checked.

    scripts/check-layers.py [--probes BUILD_DIR]

Every quoted include in src/ must name a header of its own layer or of a
layer the layer may use (LAYERS below), by its layer's name, and no two
folders may include each other, directly or round a circle. With --probes,
one line including a header of a forbidden layer is compiled with the real
compile command of a source of each layer (from BUILD_DIR's
compile_commands.json), and every probe must fail to build: the include
roots, not only this script, keep the layers apart.
Exit status 0 when the rule holds, 1 with the faults listed otherwise.
"""
import json
import os
import re
import shlex
import subprocess
import sys

# What each layer may include, its own headers aside. The windows (gui) do
# not see the PTP library: core holds it privately.
LAYERS = {
    'ptp': set(),
    'vcam': set(),
    'platform': {'vcam'},
    'core': {'ptp', 'platform', 'vcam'},
    'service': {'core', 'platform', 'vcam'},
    'gui': {'service', 'core', 'platform', 'vcam'},
    'main': {'gui', 'service', 'core', 'platform', 'vcam'},
}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SRC = os.path.join(ROOT, 'src')


def sources():
    for dirpath, _, names in os.walk(SRC):
        for name in sorted(names):
            if name.endswith(('.h', '.cpp', '.h.in')):
                yield os.path.join(dirpath, name)


def folder_of(rel):
    """"core/camera/capture.h" -> "core/camera"; "ptp/ptp.h" -> "ptp"."""
    parts = rel.split('/')
    return '/'.join(parts[:2]) if len(parts) > 2 else parts[0]


def check_includes():
    faults = []
    edges = {}
    for path in sources():
        rel = os.path.relpath(path, SRC).replace(os.sep, '/')
        layer = rel.split('/')[0]
        with open(path, encoding='utf-8') as f:
            text = f.read()
        for inc in INCLUDE.findall(text):
            if inc.endswith('.moc'):
                continue
            target = inc.split('/')[0]
            if target not in LAYERS:
                faults.append('%s: "%s" does not name its layer' % (rel, inc))
                continue
            if target != layer and target not in LAYERS[layer]:
                faults.append('%s: %s may not include %s ("%s")' % (rel, layer, target, inc))
            a, b = folder_of(rel), folder_of(inc)
            if a != b:
                edges.setdefault(a, set()).add(b)
    return faults + circles(edges)


def circles(edges):
    """One fault per folder circle found (depth-first search)."""
    faults, state, stack = [], {}, []

    def visit(node):
        state[node] = 'open'
        stack.append(node)
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == 'open':
                faults.append('include circle: ' + ' -> '.join(stack[stack.index(nxt):] + [nxt]))
            elif nxt not in state:
                visit(nxt)
        stack.pop()
        state[node] = 'done'

    for node in sorted(edges):
        if node not in state:
            visit(node)
    return faults


def a_header_of(layer):
    for path in sources():
        rel = os.path.relpath(path, SRC).replace(os.sep, '/')
        if rel.startswith(layer + '/') and rel.endswith('.h'):
            return rel
    return None


def check_probes(build):
    with open(os.path.join(build, 'compile_commands.json'), encoding='utf-8') as f:
        commands = json.load(f)
    faults = []
    for layer, allowed in LAYERS.items():
        entry = next((c for c in commands
                      if os.path.relpath(c['file'], SRC).replace(os.sep, '/').startswith(layer + '/')), None)
        if not entry:
            faults.append('no compile command for a source of %s' % layer)
            continue
        args = shlex.split(entry['command']) if 'command' in entry else entry['arguments']
        if 'ccache' in os.path.basename(args[0]):
            args = args[1:]
        flags, rest = [], iter(args[1:])
        for a in rest:
            if a in ('-isystem', '-I'):  # the directory follows
                flags += [a, next(rest, '')]
            elif a.startswith(('-I', '-isystem', '-std', '-D')):
                flags.append(a)
        for other in LAYERS:
            if other == layer or other in allowed:
                continue
            header = a_header_of(other)
            if not header:
                continue
            probe = '#include "%s"\n' % header
            run = subprocess.run([args[0], *flags, '-fsyntax-only', '-x', 'c++', '-'], input=probe,
                                 capture_output=True, text=True, cwd=entry['directory'])
            if run.returncode == 0:
                faults.append('%s can include %s ("%s" builds)' % (layer, other, header))
    return faults


def main(argv):
    faults = check_includes()
    if '--probes' in argv:
        i = argv.index('--probes')
        if i + 1 >= len(argv):
            sys.stderr.write(__doc__)
            return 2
        faults += check_probes(argv[i + 1])
    for f in faults:
        print(f)
    print('layers: %s' % ('%d fault(s)' % len(faults) if faults else 'every include keeps the rule'))
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
