"""What `import settings` costs a fresh interpreter, for bench/run: wall-clock
times and callgrind instruction counts, written as RESULTS/<label>.process.json
for summarize.py.

  whole_process.py RESULTS PURE_DIR ROUNDS LOAD_BENCH...

Each interpreter (as `load_bench --where` names it) runs
`python -S -B -c CODE` in a deployment's folder, which is sys.path[0] as the
tool's folder is, with PYTHONPATH naming the folder of a copy of one of:
  bare    nothing imported (`pass`; the empty module's folder)
  empty   the empty extension module
  python  the pure-Python settings.py from PURE_DIR
  module  the module
in two deployments: no local_settings, and one that sets two names. Every
.pyc is written beforehand, as an installed tool has them; -B keeps the runs
from writing any. PYTHONHASHSEED is fixed, so that instruction counts repeat.
"""
import collections
import concurrent.futures
import glob
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

CONFIGS = ('bare', 'empty', 'python', 'module')
# The folder each names on PYTHONPATH: as long for each, so that the paths
# the interpreter handles (and, on 3.6, converts through the locale) are too.
FOLDERS = {'bare': 'e', 'empty': 'e', 'python': 'p', 'module': 'm'}
DEPLOYMENTS = {
    'none': None,
    'two': "SERVER_URL = 'https://updates.example.net'\nAUTH_PWD = 'c2VjcmV0LXBhc3N3b3JkIQ=='\n",
}


def command(interpreter, home, config):
    code = 'pass' if config == 'bare' else 'import settings'
    env = {'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'PYTHONPATH': os.path.join(home, FOLDERS[config]),
           'PYTHONHASHSEED': '0'}
    return [interpreter, '-S', '-B', '-c', code], env


def install(home, module, empty, pure):
    """Copies of the module, the empty module and settings.py into `home`."""
    for config, files in (('module', os.path.join(module, 'settings*.so')),
                          ('empty', os.path.join(empty, 'settings*.so')), ('python', os.path.join(pure, 'settings.py'))):
        folder = os.path.join(home, FOLDERS[config])
        os.makedirs(folder)
        for path in glob.glob(files):
            shutil.copy(path, folder)


def spawn(argv, env):
    """The wall-clock time of one run, in seconds."""
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, env)
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - start
    if status:
        sys.exit('whole_process: %s failed in %s' % (' '.join(argv), os.getcwd()))
    return elapsed


def wall_clock(interpreter, home, cwd, rounds, rng):
    """`rounds` rounds of the four runs, in a new random order each round, so
    that a round's runs share the machine's state and can be compared."""
    runs = dict((config, command(interpreter, home, config)) for config in CONFIGS)
    previous = os.getcwd()
    os.chdir(cwd)  # posix_spawn cannot set it
    try:
        for config in CONFIGS:  # warms the page cache
            spawn(*runs[config])
        times = dict((config, []) for config in CONFIGS)
        order = list(CONFIGS)
        for _ in range(rounds):
            rng.shuffle(order)
            for config in order:
                times[config].append(spawn(*runs[config]))
        return times
    finally:
        os.chdir(previous)


def read_profile(path, target):
    """Instruction counts from a callgrind profile: the total; the calls of
    the interpreter into the shared object `target` and each host function
    that object calls; and a few functions of the interpreter and of the
    dynamic loader. A call's count is of everything it runs."""
    names = {'ob': {}, 'fn': {}}  # callgrind writes a name once, then its number
    table = {'ob': 'ob', 'cob': 'ob', 'fn': 'fn', 'cfn': 'fn'}
    total = 0
    calls = collections.Counter()  # (caller object, caller, callee object, callee): instructions
    at = {'ob': None, 'fn': None, 'cob': None, 'cfn': None}
    call_follows = False
    with open(path) as profile:
        for line in profile:
            if line[0].isdigit() or line[0] in '+-*':
                fields = line.split()
                cost = int(fields[1]) if len(fields) > 1 else 0
                if call_follows:  # the cost of the call, everything it ran included
                    calls[(at['ob'], at['fn'], at['cob'] or at['ob'], at['cfn'])] += cost
                    call_follows, at['cob'] = False, None
                else:
                    total += cost
                continue
            key, _, value = line.rstrip('\n').partition('=')
            if key == 'calls':
                call_follows = True
            elif key in table:
                compressed = re.match(r'\((\d+)\)(?: (.*))?$', value)
                if compressed:
                    index, name = compressed.groups()
                    if name is not None:
                        names[table[key]][index] = name
                    value = names[table[key]][index]
                if table[key] == 'ob':
                    at[key] = os.path.realpath(value)
                elif table[key] == 'fn':
                    at[key] = re.sub(r"'\d+$", '', value)  # callgrind's mark of a recursive call

    def inclusive(pattern):
        # The largest: Py_Finalize calls Py_FinalizeEx on some versions.
        costs = collections.Counter()
        for (_, caller, _, callee), cost in calls.items():
            if re.match(pattern, callee) and caller != callee:
                costs[callee] += cost
        return max(costs.values()) if costs else 0

    host = collections.Counter()
    entered = 0  # by the interpreter; the dynamic loader runs the object's constructors
    for (caller_ob, _, callee_ob, callee), cost in calls.items():
        if caller_ob == target and callee_ob != target:
            host[callee] += cost
        elif callee_ob == target and caller_ob != target and not os.path.basename(caller_ob).startswith(('ld-', 'libc.')):
            entered += cost
    return {'total': total, 'entered': entered, 'host': host, 'dlopen': inclusive(r'dlopen\b'),
            'relocation': inclusive(r'_dl_relocate_object$'), 'teardown': inclusive(r'Py_Finalize(Ex)?$')}


def profile(interpreter, home, cwd, config, out):
    argv, env = command(interpreter, home, config)
    subprocess.run(['valgrind', '--tool=callgrind', '--callgrind-out-file=' + out] + argv, env=env, cwd=cwd,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    objects = glob.glob(os.path.join(home, FOLDERS[config], 'settings*.so'))
    counts = read_profile(out, os.path.realpath(objects[0]) if objects else None)
    os.remove(out)
    return counts


def main(results, pure, rounds, benches):
    scratch = tempfile.mkdtemp()
    try:
        deployments = {}
        for name, source in DEPLOYMENTS.items():
            deployments[name] = os.path.join(scratch, name)
            os.mkdir(deployments[name])
            if source:
                with open(os.path.join(deployments[name], 'local_settings.py'), 'w') as out:
                    out.write(source)
        pythons = []
        for bench in benches:
            interpreter, module, empty = subprocess.check_output([bench, '--where']).decode().split()
            label = os.path.basename(bench)[len('load_bench_'):]
            home = os.path.join(scratch, label)
            install(home, module, empty, pure)
            # The compiled files an installed tool has: settings.py's and local_settings.py's.
            subprocess.check_call([interpreter, '-S', '-m', 'compileall', '-q', os.path.join(home, FOLDERS['python'])] +
                                  list(deployments.values()))
            pythons.append((label, interpreter, home))

        # On one processor, so that no run waits for or moves to another.
        rng = random.Random(0)
        measured = dict((label, {'wall_clock': {}, 'instructions': {}}) for label, _, _ in pythons)
        processors = os.sched_getaffinity(0)
        os.sched_setaffinity(0, [max(processors)])
        for label, interpreter, home in pythons:
            for name, cwd in deployments.items():
                measured[label]['wall_clock'][name] = wall_clock(interpreter, home, cwd, rounds, rng)
        os.sched_setaffinity(0, processors)

        with concurrent.futures.ProcessPoolExecutor(max_workers=min(8, os.cpu_count() or 1)) as pool:
            jobs = dict(((label, name, config),
                         pool.submit(profile, interpreter, home, cwd, config,
                                     os.path.join(scratch, '%s.%s.%s.callgrind' % (label, name, config))))
                        for label, interpreter, home in pythons for name, cwd in deployments.items()
                        for config in CONFIGS)
            for (label, name, config), job in jobs.items():
                measured[label]['instructions'].setdefault(name, {})[config] = job.result()

        for label, figures in measured.items():
            with open(os.path.join(results, label + '.process.json'), 'w') as out:
                json.dump(figures, out)
    finally:
        shutil.rmtree(scratch)

if __name__ == '__main__':
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:])
