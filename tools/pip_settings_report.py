#!python
"""settings-report as a wheel installs it. The report's own program lies
beside the module, in the site-packages of the Python that pip installed
them for, in a folder of its own that is no package: from there it finds
the module in the folder above. This script, on PATH, runs it for the Python
that runs the script (pip writes that Python's path into the first line)."""
import os
import sys

PROGRAM = os.path.join('settings-report', 'settings-report')


def main():
    # Past the script's own folder, which holds no module.
    for folder in sys.path[1:]:
        program = os.path.join(folder, PROGRAM)
        if folder and os.path.isfile(program) and os.access(program, os.X_OK):
            # A --python of the operator's comes later and wins.
            os.execv(program, [program, '--python', sys.executable] + sys.argv[1:])
    sys.stderr.write('settings-report: %s is in no folder of sys.path of %s: reinstall the settings module with pip\n'
                     % (PROGRAM, sys.executable))
    return 3


if __name__ == '__main__':
    sys.exit(main())
