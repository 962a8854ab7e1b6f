# SPDX-License-Identifier: MIT
# Runs at install time (from the install rules of the top-level CMakeLists):
# writes a .pc file (pixtune.pc, pixtune-mem.pc) for the prefix being installed into. Expects
# PIXTUNE_PC_TEMPLATE, PIXTUNE_PC_OUTPUT, PIXTUNE_PC_LIBDIR,
# PIXTUNE_PC_INCLUDEDIR and PIXTUNE_PC_VERSION.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${PIXTUNE_PC_${dir}}")
    set(PIXTUNE_PC_${dir}_PATH "${PIXTUNE_PC_${dir}}")
  else()
    set(PIXTUNE_PC_${dir}_PATH "\${prefix}/${PIXTUNE_PC_${dir}}")
  endif()
endforeach()
configure_file("${PIXTUNE_PC_TEMPLATE}" "${PIXTUNE_PC_OUTPUT}" @ONLY)
