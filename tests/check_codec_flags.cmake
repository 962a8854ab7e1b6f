# SPDX-License-Identifier: MIT
# Fails unless every compilation of each listed source (there may be
# several: the library's and the tests' builds of a unit) has the exact
# arithmetic's flags: -ffp-contract=off as the last -ffp-contract (a later
# one wins), and none of -mfma, -ffast-math, -Ofast,
# -funsafe-math-optimizations, -fassociative-math or -freciprocal-math,
# which would let the compiler fuse, reorder or replace floating-point
# steps and change the codecs' bytes.
#   cmake -DCOMMANDS=build/compile_commands.json -DFILES="/abs/a.cpp;/abs/b.c" -P check_codec_flags.cmake
cmake_minimum_required(VERSION 3.19)  # string(JSON), IN_LIST
if(NOT EXISTS "${COMMANDS}")
  message(FATAL_ERROR "no compilation database at '${COMMANDS}'")
endif()
file(READ "${COMMANDS}" database)
string(JSON entries LENGTH "${database}")
set(failures "")
foreach(source IN LISTS FILES)
  set(seen 0)
  math(EXPR last "${entries} - 1")
  foreach(k RANGE ${last})
    string(JSON file GET "${database}" ${k} file)
    if(NOT file STREQUAL source)
      continue()
    endif()
    math(EXPR seen "${seen} + 1")
    string(JSON command GET "${database}" ${k} command)
    separate_arguments(words UNIX_COMMAND "${command}")
    set(contract "")
    foreach(word IN LISTS words)
      if(word MATCHES "^-ffp-contract=")
        set(contract "${word}")
      endif()
    endforeach()
    if(contract STREQUAL "")
      list(APPEND failures "${source}: compiled without -ffp-contract=off")
    elseif(NOT contract STREQUAL "-ffp-contract=off")
      list(APPEND failures "${source}: compiled with ${contract} after -ffp-contract=off")
    endif()
    foreach(forbidden -mfma -ffast-math -Ofast -funsafe-math-optimizations -fassociative-math -freciprocal-math)
      if(forbidden IN_LIST words)
        list(APPEND failures "${source}: compiled with ${forbidden}")
      endif()
    endforeach()
  endforeach()
  if(seen EQUAL 0)
    list(APPEND failures "${source}: not compiled at all")
  endif()
endforeach()
if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
list(LENGTH FILES count)
message(STATUS "${count} codec sources, every compilation with the exact arithmetic's flags")
