# Install rules for the manual pages and the udev rule, and the Debian packages (CPack DEB) made
# from them and from the components that the library and the programs install into. Packages,
# split the way a board is set up:
#   libprussdrv1     the runtime library
#   libprussdrv-dev  its headers, pkg-config file and .so link
#   pruss-tools      led-command, pru-runner, pruss-check, the udev rule and the pruss group
#   box-detect       on its own, so a board without OpenCV can take the PRU tools alone
#   pruss-sim        the simulated board for developing on a PC: pruss-sim and the simulation
#                    build of libprussdrv, in a directory of its own for LD_LIBRARY_PATH
# Configure with -DCMAKE_INSTALL_PREFIX=/usr for packages (scripts/check-packages does):
# GNUInstallDirs picks the multiarch library directory only for that prefix.

set(PRUSS_UDEV_RULES_DIR lib/udev/rules.d)  # /usr/lib/udev/rules.d under the /usr prefix

# Debian wants manual pages compressed, reproducibly (-n: no name or time stamp in the file).
set(_pruss_manpages)
function(pruss_install_manpage name component)
  set(source ${PROJECT_SOURCE_DIR}/man/${name}.1)
  set(compressed ${PROJECT_BINARY_DIR}/man/${name}.1.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND gzip -9 -n -c ${source} > ${compressed}
    DEPENDS ${source} VERBATIM)
  set(_pruss_manpages ${_pruss_manpages} ${compressed} PARENT_SCOPE)
  install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()

# The programs install themselves into these components; their manual pages go with them.
foreach(tool led-command pru-runner pruss-check)
  if(TARGET ${tool})
    pruss_install_manpage(${tool} pruss-tools)
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/packaging/60-pruss-uio.rules.in
  ${PROJECT_BINARY_DIR}/packaging/${PRUSS_UDEV_RULE_NAME} @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/${PRUSS_UDEV_RULE_NAME}
  DESTINATION ${PRUSS_UDEV_RULES_DIR} COMPONENT pruss-tools)
configure_file(${PROJECT_SOURCE_DIR}/packaging/pruss-tools.postinst.in
  ${PROJECT_BINARY_DIR}/packaging/pruss-tools/postinst @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                   WORLD_READ WORLD_EXECUTE)

if(TARGET box-detect)
  pruss_install_manpage(box-detect box-detect)
endif()
if(TARGET pruss-sim)
  pruss_install_manpage(pruss-sim pruss-sim)
endif()
if(TARGET pruss-asm)
  pruss_install_manpage(pruss-asm pruss-sim)
endif()

add_custom_target(manpages ALL DEPENDS ${_pruss_manpages})

# Debian architecture of the target: armhf in the cross build, not the build machine's.
if(CMAKE_LIBRARY_ARCHITECTURE)
  execute_process(COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
    OUTPUT_VARIABLE PRUSS_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT PRUSS_DEB_ARCH)
  execute_process(COMMAND dpkg --print-architecture
    OUTPUT_VARIABLE PRUSS_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pruss-tools)
set(CPACK_PACKAGE_VENDOR "pruss-tools")
set(CPACK_PACKAGE_CONTACT "pruss-tools maintainers <maintainers@users.noreply.c-seed-085da9c5.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL libprussdrv1 libprussdrv-dev pruss-tools)
if(TARGET box-detect)
  list(APPEND CPACK_COMPONENTS_ALL box-detect)
endif()
if(TARGET pruss-sim)
  list(APPEND CPACK_COMPONENTS_ALL pruss-sim)
endif()

set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${PRUSS_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Our own library is in no installed package yet: dpkg-shlibdeps finds it here, and the tools'
# dependency on it is the exact-version one below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/prussdrv)
# The tools, the headers and the library must come from one build: libprussdrv1 (= version).
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_LIBPRUSSDRV1_PACKAGE_NAME libprussdrv1)
set(CPACK_DEBIAN_LIBPRUSSDRV1_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_LIBPRUSSDRV1_DESCRIPTION
  "PRU-ICSS userspace driver library for AM335x (prussdrv API)
 libprussdrv implements the C API of TI's prussdrv over the kernel's uio_pruss
 driver: it maps the PRU-ICSS memories, programs the interrupt controller and
 loads and starts PRU firmware.")

set(CPACK_DEBIAN_LIBPRUSSDRV-DEV_PACKAGE_NAME libprussdrv-dev)
set(CPACK_DEBIAN_LIBPRUSSDRV-DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_LIBPRUSSDRV-DEV_DEPENDS libprussdrv1)
set(CPACK_COMPONENT_LIBPRUSSDRV-DEV_DESCRIPTION
  "PRU-ICSS userspace driver library for AM335x (development files)
 Headers (prussdrv.h, pruss_intc_mapping.h, prussdrv_status.h), the pkg-config
 file libprussdrv.pc and the link library for building programs against
 libprussdrv.")

set(CPACK_DEBIAN_PRUSS-TOOLS_PACKAGE_NAME pruss-tools)
set(CPACK_DEBIAN_PRUSS-TOOLS_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_PRUSS-TOOLS_DEPENDS libprussdrv1)
set(CPACK_DEBIAN_PRUSS-TOOLS_PACKAGE_DEPENDS adduser)  # addgroup in postinst
set(CPACK_DEBIAN_PRUSS-TOOLS_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/pruss-tools/postinst)
set(CPACK_DEBIAN_PRUSS-TOOLS_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_PRUSS-TOOLS_DESCRIPTION
  "PRU tools for AM335x boards: led-command, pru-runner, pruss-check
 pru-runner loads PRU firmware into PRU1, starts it and reports its trace
 markers; led-command posts a colour, time and animation to running LED
 firmware; pruss-check tells why the PRU-ICSS cannot be opened. A udev rule
 gives the PRU UIO devices to group ${PRUSS_GROUP}, created on install, so
 members run the tools without root.")

set(CPACK_DEBIAN_BOX-DETECT_PACKAGE_NAME box-detect)
set(CPACK_DEBIAN_BOX-DETECT_PACKAGE_SECTION graphics)
set(CPACK_COMPONENT_BOX-DETECT_DESCRIPTION
  "finds the largest hue-selected box in an image (OpenCV)
 box-detect reads one image, isolates the pixels of high hue, picks the largest
 contour clear of the image edges and prints its rotated rectangle as JSON;
 it can also write images of each stage.")

set(CPACK_DEBIAN_PRUSS-SIM_PACKAGE_NAME pruss-sim)
set(CPACK_DEBIAN_PRUSS-SIM_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_PRUSS-SIM_DESCRIPTION
  "simulated PRU-ICSS board for developing PRU host programs on a PC
 pruss-sim creates, reads, writes and shows simulated AM335x PRU boards.
 Programs linked with libprussdrv run against such a board with
 LD_LIBRARY_PATH set to the simulation library's directory and
 PRUSS_SIM_ROOT set to the board.")

include(CPack)
