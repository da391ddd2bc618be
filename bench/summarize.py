"""Turns bench/run's raw results (Google Benchmark JSON per interpreter, and
whole_process.py's times and instruction counts) into the Markdown tables of
bench/README.md."""
from __future__ import print_function

import glob
import json
import os
import re
import sys

CASES = [('none', 'a: no local_settings'), ('SERVER_URL', 'b: SERVER_URL only'),
         ('all_ten', 'c: all ten'), ('failing', 'd: fails to load')]
DEPLOYMENTS = [('none', 'none'), ('two', 'two names')]
# The host functions through which the per-load floor's calls go (the
# imports, the attribute reads, dropping their failures, the bindings, the
# call of `type`), and those that make the load's texts.
FLOOR = ('PyObject_CallFunctionObjArgs', 'PyObject_GetAttr', 'PyErr_Clear', 'PyDict_SetItem', 'PyObject_Call')
TEXTS = re.compile(r'Py(Unicode|String)_(FromStringAndSize|InternInPlace)$|PyObject_Hash$')


def load(path):
    with open(path) as source:
        return json.load(source)


def version_key(label):
    return int(label[2]), int(label[3:])


def medians(path):
    runs = load(path)['benchmarks']
    return dict((run['run_name'], run['real_time']) for run in runs if run.get('aggregate_name') == 'median')


def python_name(label):
    return '%s.%s' % (label[2], label[3:])


def main(folder):
    labels = sorted(set(os.path.basename(p).split('.')[0] for p in glob.glob(os.path.join(folder, 'py*.json'))),
                    key=version_key)
    print('Per load, µs (median of 5), the load rerun on the imported module:\n')
    print('| Python | case | module | pure Python | floor | module / pure Python | module / floor |')
    print('|---|---|---:|---:|---:|---:|---:|')
    for label in labels:
        times = medians(os.path.join(folder, label + '.json'))
        for case, title in CASES:
            module, python, floor = (times['%s/%s' % (kind, case)] for kind in ('module', 'python', 'floor'))
            print('| %s | %s | %.1f | %.1f | %.1f | %.2f | %.2f |' % (
                python_name(label), title, module, python, floor, module / python, module / floor))
    print('\nCase a as the module search path grows, µs per load (module / floor):\n')
    print('| Python | 1 entry | 10 entries | 100 entries |')
    print('|---|---:|---:|---:|')
    for label in labels:
        times = medians(os.path.join(folder, label + '.json'))
        cells = ['%.0f (%.2f)' % (times['module/path/%d' % n], times['module/path/%d' % n] / times['floor/path/%d' % n])
                 for n in (1, 10, 100)]
        print('| %s | %s |' % (python_name(label), ' | '.join(cells)))
    processes = dict((label, load(os.path.join(folder, label + '.process.json'))) for label in labels)
    wall_clock(processes)
    instructions(processes)


def quartiles(values):
    values = sorted(values)

    def at(fraction):
        position = fraction * (len(values) - 1)
        low = int(position)
        high = min(low + 1, len(values) - 1)
        return values[low] + (values[high] - values[low]) * (position - low)

    return at(0.25), at(0.5), at(0.75)


def wall_clock(processes):
    rounds = len(processes[sorted(processes)[0]]['wall_clock']['none']['bare'])
    print('\nWhole process, wall-clock, ms: the bare start (`python -S -B -c pass`) and what '
          '`import settings` adds to it, median of %d rounds (interquartile range):\n' % rounds)
    print('| Python | local_settings | bare start | empty module | pure Python | module | module less empty |')
    print('|---|---|---:|---:|---:|---:|---:|')
    for label in sorted(processes, key=version_key):
        for deployment, title in DEPLOYMENTS:
            times = processes[label]['wall_clock'][deployment]
            low, median, high = quartiles([t * 1e3 for t in times['bare']])
            cells = ['%.2f (%.2f…%.2f)' % (median, low, high)]
            for config, base in (('empty', 'bare'), ('python', 'bare'), ('module', 'bare'), ('module', 'empty')):
                low, median, high = quartiles([(t - b) * 1e3 for t, b in zip(times[config], times[base])])
                cells.append('%+.2f (%+.2f…%+.2f)' % (median, low, high))
            print('| %s | %s | %s |' % (python_name(label), title, ' | '.join(cells)))


def instructions(processes):
    print('\nWhole process, instructions (callgrind): the bare start and what `import settings` adds to it; '
          'floor: what the module spends in the host calls a load cannot avoid:\n')
    print('| Python | local_settings | bare start | empty module | pure Python | module | module / pure Python '
          '| empty + floor | module / (empty + floor) |')
    print('|---|---|---:|---:|---:|---:|---:|---:|---:|')
    parts = []
    for label in sorted(processes, key=version_key):
        for deployment, title in DEPLOYMENTS:
            counts = processes[label]['instructions'][deployment]
            bare = counts['bare']['total']
            empty, python, module = (counts[config]['total'] - bare for config in ('empty', 'python', 'module'))
            split = split_module(counts['module'], counts['empty'])
            expected = empty + split['floor']
            print('| %s | %s | %s | %.2f | %s | %.2f |' % (
                python_name(label), title, ' | '.join(number(n) for n in (bare, empty, python, module)),
                float(module) / python, number(expected), float(module) / expected))
            parts.append((label, title, module - empty, split))
    print('\nWhere the module\'s instructions go, beyond the empty module\'s:\n')
    print('| Python | local_settings | module less empty | floor | loading the larger object (relocating it) '
          '| making texts | other host calls | own code | teardown | elsewhere |')
    print('|---|---|---:|---:|---:|---:|---:|---:|---:|---:|')
    for label, title, extra, split in parts:
        print('| %s | %s | %s | %s | %s (%s) | %s |' % (
            python_name(label), title, number(extra), number(split['floor']), number(split['loading']),
            number(split['relocation']),
            ' | '.join(number(split[part]) for part in ('texts', 'other', 'own', 'teardown', 'elsewhere'))))


def number(count):
    return '{:,}'.format(count)



def split_module(module, empty):
    """The module's whole-process instructions beyond the empty module's, by
    where they run."""
    host = dict((callee, cost - empty['host'].get(callee, 0)) for callee, cost in module['host'].items())
    split = {'floor': sum(cost for callee, cost in host.items() if callee in FLOOR),
             'texts': sum(cost for callee, cost in host.items() if TEXTS.match(callee)),
             'loading': module['dlopen'] - empty['dlopen'],
             'relocation': module['relocation'] - empty['relocation'],  # part of loading
             'teardown': module['teardown'] - empty['teardown']}
    split['other'] = sum(host.values()) - split['floor'] - split['texts']
    split['own'] = module['entered'] - empty['entered'] - sum(host.values())
    split['elsewhere'] = (module['total'] - empty['total'] -
                          sum(split[part] for part in ('floor', 'texts', 'other', 'own', 'loading', 'teardown')))
    return split


if __name__ == '__main__':
    main(sys.argv[1])
