# SPDX-License-Identifier: MIT
"""The `pixtune` command of a pip-installed package: the tool the wheel
carries in pixtune/bin, run in place of this process with the same
arguments, so that its exit status, signals and standard streams are its
own."""

import os
import sys


def main():
    tool = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bin", "pixtune")
    if not os.access(tool, os.X_OK):
        sys.exit("pixtune: the tool is not in this package (%s): install the wheel, or Debian's pixtune" % tool)
    os.execv(tool, ["pixtune"] + sys.argv[1:])


if __name__ == "__main__":
    main()
