"""Turns bench/run's raw results (Google Benchmark JSON per interpreter, and
callgrind counts) into the Markdown tables of bench/README.md."""
from __future__ import print_function

import glob
import json
import os
import sys

CASES = [('none', 'a: no local_settings'), ('SERVER_URL', 'b: SERVER_URL only'),
         ('all_ten', 'c: all ten'), ('failing', 'd: fails to load')]


def version_key(label):
    return int(label[2]), int(label[3:])


def medians(path):
    with open(path) as source:
        runs = json.load(source)['benchmarks']
    return dict((run['run_name'], run['real_time']) for run in runs if run.get('aggregate_name') == 'median')


def python_name(label):
    return '%s.%s' % (label[2], label[3:])


def main(folder):
    labels = sorted((os.path.basename(p)[:-5] for p in glob.glob(os.path.join(folder, 'py*.json'))
                     if not p.endswith('.callgrind.json')), key=version_key)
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
    print('\nWhole process, instructions of `python -S -c \'import settings\'` less `python -S -c pass` (callgrind):\n')
    print('| Python | module | pure Python | module / pure Python |')
    print('|---|---:|---:|---:|')
    for label in labels:
        with open(os.path.join(folder, label + '.callgrind.json')) as source:
            counts = json.load(source)
        module, python = counts['module'] - counts['base'], counts['python'] - counts['base']
        print('| %s | %d | %d | %.2f |' % (python_name(label), module, python, float(module) / python))


if __name__ == '__main__':
    main(sys.argv[1])
