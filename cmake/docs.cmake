# SPDX-License-Identifier: MIT
# The manual page pixtune(1) and the bash completion, generated at build time
# by tools/make_docs.cpp from the tool's own tables (the adjustments, the help
# texts, the batch options), so that neither can fall behind the tool. The
# generator links the tool's objects but for main.cpp (pixtune_cli_units),
# and the library's objects as the tool does.
option(PIXTUNE_BUILD_DOCS "Generate and install the manual page and the bash completion" ON)
if(PIXTUNE_BUILD_DOCS)
  # A cross build has it already, built for the build machine (CMakeLists.txt).
  if(NOT TARGET make_docs)
    add_executable(make_docs ${PROJECT_SOURCE_DIR}/tools/make_docs.cpp)
    target_compile_options(make_docs PRIVATE ${PIXTUNE_WARNINGS})
    target_link_libraries(make_docs PRIVATE pixtune_cli_units)
  endif()

  set(PIXTUNE_MANUAL ${PROJECT_BINARY_DIR}/pixtune.1)
  set(PIXTUNE_COMPLETION ${PROJECT_BINARY_DIR}/pixtune.bash)
  add_custom_command(OUTPUT ${PIXTUNE_MANUAL} ${PIXTUNE_COMPLETION}
    COMMAND make_docs ${PIXTUNE_MANUAL} ${PIXTUNE_COMPLETION}
    DEPENDS make_docs
    COMMENT "Generating pixtune.1 and pixtune.bash from the tool's tables"
    VERBATIM)
  add_custom_target(pixtune_docs ALL DEPENDS ${PIXTUNE_MANUAL} ${PIXTUNE_COMPLETION})

  install(FILES ${PIXTUNE_MANUAL} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # bash-completion loads a command's completion on first use from a file
  # named after the command.
  install(FILES ${PIXTUNE_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME pixtune)
endif()
