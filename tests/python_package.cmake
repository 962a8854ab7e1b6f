# SPDX-License-Identifier: MIT
# The Python package as pip builds it: offline, from this source tree, into a
# fresh virtual environment of Debian's interpreter, whose system packages
# give pip its setuptools and wheel (scripts/check-pip.sh). The package builds
# its own library, without sanitizers, so a sanitizer build has nothing to
# add. Labelled "packages", with the other checks of what the project ships.
if(PIXTUNE_SANITIZE)
  message(STATUS "PIXTUNE_SANITIZE=${PIXTUNE_SANITIZE}: the pip package's test is left out")
elseif(NOT EXISTS /usr/bin/python3)
  message(STATUS "/usr/bin/python3 not found: the pip package's test is left out")
else()
  add_test(NAME python_package COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/check-pip.sh)
  set_tests_properties(python_package PROPERTIES TIMEOUT 600 LABELS packages)
endif()
