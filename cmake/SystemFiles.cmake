# SPDX-License-Identifier: MIT
# Install rules for the manual pages and the udev rule; the Debian packages (debian/) are made from
# what cmake --install puts under /usr. Components name the package each file goes to.

# The programs are optional (box-detect needs OpenCV): a manual page goes with its program.
# Entries are target:component:section.
foreach(_pruss_page led-command:pruss-tools:1 pru-runner:pruss-tools:1 pru-debug:pruss-tools:1 pruss-check:pruss-tools:1
                    box-detect:box-detect:1 pruss-sim:pruss-sim:1 pruss-asm:pruss-sim:1
                    prussdrv:libprussdrv-dev:3)
  string(REPLACE ":" ";" _pruss_page "${_pruss_page}")
  list(GET _pruss_page 0 _pruss_program)
  list(GET _pruss_page 1 _pruss_component)
  list(GET _pruss_page 2 _pruss_section)
  if(TARGET ${_pruss_program})
    install(FILES ${PROJECT_SOURCE_DIR}/man/${_pruss_program}.${_pruss_section}
      DESTINATION ${CMAKE_INSTALL_MANDIR}/man${_pruss_section} COMPONENT ${_pruss_component})
  endif()
endforeach()

# udev's own directory under /usr; a prefix of its own gets one of its own.
configure_file(${PROJECT_SOURCE_DIR}/packaging/60-pruss-uio.rules.in
  ${PROJECT_BINARY_DIR}/packaging/${PRUSS_UDEV_RULE_NAME} @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/${PRUSS_UDEV_RULE_NAME}
  DESTINATION lib/udev/rules.d COMPONENT pruss-tools)
