# SPDX-License-Identifier: MIT
"""Runs the distributed batch's tests, or skips them loudly without Dask.

CTest's python_distributed runs this with /usr/bin/python3; exit 77 is its
skip code.
"""
import os
import sys
import unittest
import warnings


def main():
    try:
        import distributed  # noqa: F401
    except ImportError as error:
        sys.stderr.write("SKIPPED: python3-distributed cannot be imported (%s)\n" % error)
        return 77
    # Dask's own use of tornado, not ours.
    warnings.filterwarnings("ignore", category=DeprecationWarning, module="tornado")
    warnings.filterwarnings("ignore", category=DeprecationWarning, module="distributed")
    here = os.path.dirname(os.path.abspath(__file__))
    suite = unittest.defaultTestLoader.discover(here, top_level_dir=here)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


# Dask's worker processes are spawned: each imports this file again, as
# __mp_main__, and must not run the tests.
if __name__ == "__main__":
    sys.exit(main())
