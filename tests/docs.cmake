# SPDX-License-Identifier: MIT
# The manual page and the bash completion (cmake/docs.cmake) checked against
# the built tool: every adjustment and batch option in both, the page free of
# groff warnings, the completion driven in bash; and the examples of the README
# and docs/*.md run (the Python ones on the extension's interpreter, when it is
# built).
# Left out of sanitizer builds, where they would only check the same generated
# text again.
if(TARGET make_docs AND NOT PIXTUNE_SANITIZE)
  find_program(PIXTUNE_GROFF groff)
  find_program(PIXTUNE_BASH bash)
  if(NOT Python3_Interpreter_FOUND OR NOT PIXTUNE_GROFF OR NOT PIXTUNE_BASH)
    message(WARNING "python3, groff (groff-base) or bash missing: the manual page and completion tests are left out")
  else()
    set(pixtune_docs_env
      "PIXTUNE_CLI=$<TARGET_FILE:pixtune_cli>" "PIXTUNE_MAKE_DOCS=$<TARGET_FILE:make_docs>"
      "PIXTUNE_MANUAL=${PROJECT_BINARY_DIR}/pixtune.1" "PIXTUNE_COMPLETION=${PROJECT_BINARY_DIR}/pixtune.bash"
      "PYTHONDONTWRITEBYTECODE=1" "PIXTUNE_README=${PROJECT_SOURCE_DIR}/README.md"
      "PIXTUNE_LIBRARY=$<TARGET_FILE:pixtune>" "PIXTUNE_PYTHON_DIR=${PROJECT_SOURCE_DIR}/python")
    if(TARGET pixtune_native)
      list(APPEND pixtune_docs_env "PIXTUNE_NATIVE=$<TARGET_FILE:pixtune_native>"
        "PIXTUNE_EXAMPLE_PYTHON=${PIXTUNE_PYTHON}")
    endif()
    foreach(part manual completion examples)
      if(part STREQUAL manual)
        set(pixtune_docs_case ManualTest ManualExamplesTest)
      elseif(part STREQUAL examples)
        set(pixtune_docs_case DocsExamplesTest)
      else()
        set(pixtune_docs_case CompletionTest)
      endif()
      add_test(NAME docs_${part}
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/docs_check.py -v ${pixtune_docs_case})
      set_tests_properties(docs_${part} PROPERTIES ENVIRONMENT "${pixtune_docs_env}" TIMEOUT 300)
    endforeach()
  endif()
endif()

# The places that list the adjustments apart from the library's table
# (src/adjustments.def) held to it: the header, the Python module and its
# type-checking blocks, the Debian symbols file, the README's table, the
# demo and the benchmarks' lists.
if(TARGET make_docs AND NOT PIXTUNE_SANITIZE)
  if(Python3_Interpreter_FOUND)
    # With the extension, on its interpreter, so that its table is held to
    # the library's too.
    if(TARGET pixtune_native)
      set(pixtune_registry_python ${PIXTUNE_PYTHON})
      set(pixtune_registry_native ";PIXTUNE_NATIVE=$<TARGET_FILE:pixtune_native>")
    else()
      set(pixtune_registry_python ${Python3_EXECUTABLE})
      set(pixtune_registry_native "")
    endif()
    add_test(NAME registry_hosts COMMAND ${pixtune_registry_python} ${CMAKE_CURRENT_SOURCE_DIR}/registry_check.py -v)
    set_tests_properties(registry_hosts PROPERTIES ENVIRONMENT
      "PIXTUNE_MAKE_DOCS=$<TARGET_FILE:make_docs>;PYTHONPATH=${PROJECT_SOURCE_DIR}/python;PYTHONDONTWRITEBYTECODE=1${pixtune_registry_native}"
      TIMEOUT 60)
  endif()
endif()
