# SPDX-License-Identifier: MIT
# The distributed batch (python/pixtune/distributed.py) on a local Dask
# cluster, against the tool's batch mode. Dask is Debian's
# python3-distributed, packaged for the system's interpreter only, hence
# /usr/bin/python3 rather than the first python3 on PATH; the batch plans
# with the tool's planner in the extension, which must be built for that
# interpreter. The workers are plain interpreters, so a sanitized library
# cannot run in them.
if(NOT PIXTUNE_SANITIZE AND EXISTS /usr/bin/python3 AND TARGET pixtune_native
   AND PIXTUNE_PYTHON STREQUAL "/usr/bin/python3")
  add_test(NAME python_distributed
    COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/python/tests_distributed/run.py)
  set_tests_properties(python_distributed PROPERTIES
    ENVIRONMENT "PIXTUNE_LIBRARY=$<TARGET_FILE:pixtune>;PIXTUNE_TOOL=$<TARGET_FILE:pixtune_cli>;PIXTUNE_NATIVE=$<TARGET_FILE:pixtune_native>;PYTHONPATH=${PROJECT_SOURCE_DIR}/python;PYTHONDONTWRITEBYTECODE=1"
    TIMEOUT 900
    SKIP_RETURN_CODE 77
    # The longest test (half a minute, much of it waiting on the workers):
    # started first, beside the others, not last and alone.
    COST 1000)
endif()
