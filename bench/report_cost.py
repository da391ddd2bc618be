"""What settings-report costs against the load it reports on, for bench/run:
the report on a deployment, side by side with a bare `python -c "import
settings"` of the same interpreter in the same folder, for the report as
built, as `cmake --install` puts it in a tool's folder, and as pip installs
it into a venv. Prints one table (median milliseconds and the ratio).

  report_cost.py BUILD_DIR PYTHON ROUNDS [SECONDS]

PYTHON is an interpreter the build made a module for (its X.Y picks the
module and the report's --python). The deployments: none (no
local_settings); busy (a local_settings doing about a second of pure-Python
work at load that binds no secret, which the watch passes by); and three that
set AUTH_PWD in the module doing the work, each about a second bare,
calibrated on this machine: loop (a module-level loop), calls (many calls of
a small function) and secret loop (a loop whose every pass reads the
secret); SECONDS (1 unless given) sets how long that is. Each busy deployment is also imported under a do-nothing tracer
(sys.settrace and threading.settrace of a function that returns itself, so
that it gets every call and line event): the floor of a watch by tracing.
Each round runs every pair in a new random order; the pip route needs a wheel built from the source
tree, without a package index, which takes a minute (Python 3.7 on: 2.7
and 3.6 build no wheel, and have no pip route).
"""
from __future__ import print_function

import glob
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# What each busy deployment's local_settings does, for a count that takes
# about a second, measured before the run.
SECRET = 'AUTH_PWD = "c2VjcmV0LXBhc3N3b3JkIQ=="\n'
WORK = {
    'busy': '''
total = 0
for i in range(%d):
    total += i * i %% 7
''',
    'loop': SECRET + '''
total = 0
for i in range(%d):
    total += i * i %% 7
''',
    'calls': SECRET + '''
def step(x):
    return x + 1
total = 0
for i in range(%d):
    total = step(total)
''',
    'secret loop': SECRET + '''
total = 0
for i in range(%d):
    total += len(AUTH_PWD) + i %% 7
''',
}
TRACED_IMPORT = '''
import sys, threading
def nothing(frame, event, argument):
    return nothing
sys.settrace(nothing)
threading.settrace(nothing)
import settings
'''


def elapsed(argv, env, cwd):
    start = time.perf_counter()
    finished = subprocess.run(argv, env=env, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if finished.returncode:
        sys.exit('report_cost: %s failed (%d): %s' % (' '.join(argv), finished.returncode, finished.stderr.decode()))
    return seconds


def calibrated(python, work, seconds):
    """The count that takes the interpreter about seconds through work."""
    count = 1000000
    # Python 2.7 has no perf_counter.
    timed = ('import time\nclock = getattr(time, "perf_counter", time.time)\nstart = clock()\n%s\n'
             'print(clock() - start)' % (work % count))
    return int(seconds * count / float(subprocess.check_output([python, '-c', timed])))


def pip_route(python, scratch):
    """A venv with the wheel installed: its Python and its settings-report."""
    env = dict(os.environ, PIP_NO_INDEX='1', PIP_NO_CACHE_DIR='1', PIP_DISABLE_PIP_VERSION_CHECK='1')
    env.pop('PYTHONPATH', None)
    wheels = os.path.join(scratch, 'wheels')
    subprocess.run([python, '-m', 'pip', 'wheel', '-q', '-w', wheels, SOURCE], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    venv = os.path.join(scratch, 'venv')
    subprocess.run([python, '-m', 'venv', venv], check=True)
    subprocess.run([os.path.join(venv, 'bin', 'python'), '-m', 'pip', 'install', '-q'] +
                   glob.glob(os.path.join(wheels, '*.whl')), env=env, check=True, stdout=subprocess.DEVNULL)
    return os.path.join(venv, 'bin', 'python'), [os.path.join(venv, 'bin', 'settings-report')], None


def routes(build, python, version, scratch):
    """(name, interpreter, report command, PYTHONPATH of the bare import)."""
    tool = os.path.join(scratch, 'tool')
    subprocess.run(['cmake', '--install', build, '--prefix', tool, '--component', 'tool'], check=True,
                   stdout=subprocess.DEVNULL)
    yield 'built', python, [os.path.join(build, 'settings-report'), '--python', version], \
        os.path.join(build, 'python' + version)
    yield 'installed', python, [os.path.join(tool, 'bin', 'settings-report'), '--python', version], tool
    if version not in ('2.7', '3.6'):
        venv_python, report, path = pip_route(python, scratch)
        yield 'pip', venv_python, report, path


def measure(pairs, rounds, rng):
    """Median seconds of each command of each pair, run in turns."""
    times = dict((key, []) for key in pairs)
    order = list(pairs)
    for key in order:  # warms the page cache and the bytecode
        for argv, env, cwd in pairs[key]:
            elapsed(argv, env, cwd)
    for _ in range(rounds):
        rng.shuffle(order)
        for key in order:
            times[key].append([elapsed(argv, env, cwd) for argv, env, cwd in pairs[key]])
    return dict((key, [statistics.median(run[i] for run in runs) for i in range(len(runs[0]))])
                for key, runs in times.items())


def main(build, python, rounds, seconds):
    version = subprocess.check_output([python, '-c', 'import sys; print("%d.%d" % sys.version_info[:2])']).decode()
    version = version.strip()
    scratch = tempfile.mkdtemp(prefix='report-cost-')
    try:
        deployments = dict((name, os.path.join(scratch, name.replace(' ', '-'))) for name in ['none'] + list(WORK))
        for folder in deployments.values():
            os.mkdir(folder)
        for name, work in WORK.items():
            with open(os.path.join(deployments[name], 'local_settings.py'), 'w') as out:
                out.write(work % calibrated(python, work, seconds))
        pairs = {}
        for route, interpreter, report, path in routes(build, python, version, scratch):
            env = dict(os.environ)
            env.pop('PYTHONPATH', None)
            bare_env = dict(env, PYTHONPATH=path) if path else env
            for name, folder in deployments.items():
                # A watched busy deployment may take longer than the report's own deadline.
                pairs[(route, name)] = [(report + ['--timeout', '3600', folder], env, folder),
                                        ([interpreter, '-c', 'import settings'], bare_env, folder)]
                if name != 'none':
                    pairs[(route, name)].append(([interpreter, '-c', TRACED_IMPORT], bare_env, folder))
        medians = {}
        for name in deployments:
            wanted = dict((key, pair) for key, pair in pairs.items() if key[1] == name)
            medians.update(measure(wanted, rounds if name == 'none' else max(3, rounds // 10), random.Random(0)))
        print('| Python %s | deployment | report (ms) | `import settings` (ms) | traced import (ms) | '
              'report / import | report / traced |' % version)
        print('| --- | --- | ---: | ---: | ---: | ---: | ---: |')
        for (route, name), times in sorted(medians.items()):
            report, bare, traced = (times + [None])[:3]
            print('| %s | %s | %.1f | %.1f | %s | %.2f | %s |' % (
                route, name, report * 1000, bare * 1000, '%.1f' % (traced * 1000) if traced else '',
                report / bare, '%.2f' % (report / traced) if traced else ''))
    finally:
        shutil.rmtree(scratch)


if __name__ == '__main__':
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    main(os.path.abspath(sys.argv[1]), sys.argv[2], int(sys.argv[3]), float((sys.argv[4:] or [1])[0]))
