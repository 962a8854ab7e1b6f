# SPDX-License-Identifier: MIT
"""A scheduler or a worker of a cluster in a process of its own, for the
tests that kill one: prints its address on a line once it is up, then
runs until it is killed.

    cluster_process.py scheduler
    cluster_process.py worker ADDRESS
"""
import asyncio
import sys


async def main(role, address=None):
    import distributed
    if role == "scheduler":
        server = distributed.Scheduler(host="127.0.0.1", port=0, dashboard_address=":0")
    else:
        server = distributed.Worker(address, nthreads=1, host="127.0.0.1")
    async with server:
        print(server.address, flush=True)
        await server.finished()


if __name__ == "__main__":
    asyncio.run(main(*sys.argv[1:]))
