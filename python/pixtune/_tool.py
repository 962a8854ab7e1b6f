# SPDX-License-Identifier: MIT
"""The `pixtune` command of a pip-installed package: the tool the wheel
carries in pixtune/bin, run in place of this process with the same
arguments, so that its exit status, signals and standard streams are its
own. tool_path() finds the tool for the distributed batch too."""

import os
import shutil
import sys

ENVIRONMENT_VARIABLE = "PIXTUNE_TOOL"


def _carried():
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), "bin", "pixtune")


def tool_path():
    """The pixtune tool: the file PIXTUNE_TOOL names (a build tree's), else
    the one this package carries (a wheel's), else pixtune on PATH (Debian's
    package); None when there is none."""
    named = os.environ.get(ENVIRONMENT_VARIABLE)
    if named:
        return named if os.access(named, os.X_OK) else None
    if os.access(_carried(), os.X_OK):
        return _carried()
    return shutil.which("pixtune")


def where_looked():
    return "%s, %s and PATH" % (ENVIRONMENT_VARIABLE, _carried())


def main():
    tool = _carried()
    if not os.access(tool, os.X_OK):
        sys.exit("pixtune: the tool is not in this package (%s): install the wheel, or Debian's pixtune" % tool)
    os.execv(tool, ["pixtune"] + sys.argv[1:])


if __name__ == "__main__":
    main()
