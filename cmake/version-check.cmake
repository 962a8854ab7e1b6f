# SPDX-License-Identifier: MIT
# Checks that every file stating the version states PROJECT_VERSION.
function(pixtune_check_version file regex what)
  set(path "${PROJECT_SOURCE_DIR}/${file}")
  if(NOT EXISTS "${path}")
    return()
  endif()
  file(STRINGS "${path}" lines REGEX "${regex}")
  list(LENGTH lines count)
  if(count EQUAL 0)
    message(FATAL_ERROR "${file}: no ${what} found")
  endif()
  list(GET lines 0 line)
  string(REGEX MATCH "${regex}" unused "${line}")
  if(NOT "${CMAKE_MATCH_1}" STREQUAL "${ARGN}")
    message(FATAL_ERROR "${file}: ${what} is '${CMAKE_MATCH_1}', the project's is '${ARGN}' "
                        "(CMakeLists.txt declares the version; change it there and here together)")
  endif()
endfunction()

# Each public header's version macros, PREFIX_VERSION_MAJOR and the rest.
function(pixtune_check_header_version header prefix)
  foreach(part MAJOR MINOR PATCH)
    pixtune_check_version(${header} "#define ${prefix}_VERSION_${part} ([0-9]+)"
                          "${prefix}_VERSION_${part}" ${PROJECT_VERSION_${part}})
  endforeach()
  pixtune_check_version(${header} "#define ${prefix}_VERSION_STRING \"([^\"]*)\""
                        "${prefix}_VERSION_STRING" ${PROJECT_VERSION})
endfunction()
pixtune_check_header_version(include/pixtune.h PIXTUNE)
pixtune_check_header_version(include/pixtune_mem.h PIXTUNE_MEM)
pixtune_check_version(python/pixtune/__init__.py "^__version__ = \"([^\"]*)\""
                      "__version__" ${PROJECT_VERSION})
# debian/changelog's first line: "pixtune (VERSION-REVISION) ...".
pixtune_check_version(debian/changelog "^pixtune \\(([^-)]*)[-)]" "the package version" ${PROJECT_VERSION})
