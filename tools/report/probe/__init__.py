# settings-report's probe: the package that settings-report runs in the
# interpreter it inspects (Python 2.7 or 3), to load the settings as the tool
# does and say what came of it. The report starts it by a loader of a few
# lines (kProbe, in tools/report/config.h.in), which imports main from the
# package's folder alone and runs it; the build adds the protocol's module
# (protocol.py, exported from tools/report/protocol.h) and compiles the
# package with every interpreter it is built for.
#
# The package is named settings-report-probe, a name that no import
# statement can spell, so that no module of a deployment's is ever taken for
# it, nor it for one of theirs.
