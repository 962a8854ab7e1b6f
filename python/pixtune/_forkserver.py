# SPDX-License-Identifier: MIT
"""Imported once in the process that a local cluster's workers fork from
(the command starts it early, beside its own import of Dask), so that each
worker starts with what it needs already imported: Dask, pixtune and its
extension, and every package whose version a worker reports to the
scheduler as it registers (Dask imports them all for that, pandas among
them, a fifth of a second in each worker otherwise)."""

import gc

import distributed.versions

distributed.versions.get_versions()

import pixtune.distributed  # noqa: E402,F401

# What is imported here lives as long as the process: frozen, the collector
# leaves it alone, in this process and in every worker forked from it (whose
# pages of it then stay shared), and the exit skips a last pass over it that
# takes a third of a second.
gc.freeze()
