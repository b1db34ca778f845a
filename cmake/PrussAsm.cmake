# SPDX-License-Identifier: MIT
# The pruss-asm that assembles firmware at build time. Firmware images are the same for every
# architecture, so a cross build must not run the pruss-asm it builds for the target:
#   -DPRUSS_ASM=/path/to/pruss-asm   use this one (a host build of pruss_asm/);
#   native build                     the pruss-asm target of this build;
#   cross build without PRUSS_ASM    pruss_asm/ configured and built again on its own for the
#                                    build machine, in <build>/host-pruss-asm/.
set(PRUSS_ASM "" CACHE FILEPATH "pruss-asm for the build machine, used to assemble firmware (empty: build one)")

if(PRUSS_ASM)
  if(NOT EXISTS "${PRUSS_ASM}")
    message(FATAL_ERROR "PRUSS_ASM=${PRUSS_ASM} does not exist: give the path of a host build of pruss-asm")
  endif()
  set(PRUSS_ASM_COMMAND "${PRUSS_ASM}")
  set(PRUSS_ASM_DEPENDS "${PRUSS_ASM}")
elseif(NOT CMAKE_CROSSCOMPILING)
  set(PRUSS_ASM_COMMAND $<TARGET_FILE:pruss-asm>)
  set(PRUSS_ASM_DEPENDS pruss-asm)
else()
  include(ExternalProject)
  set(_host_asm_dir ${PROJECT_BINARY_DIR}/host-pruss-asm)
  # The nested configure gets no toolchain file, so it finds the build machine's compiler.
  # BUILD_ALWAYS: the sub-build itself notices changed sources and is quick when there are none.
  ExternalProject_Add(host-pruss-asm
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/pruss_asm
    BINARY_DIR ${_host_asm_dir}
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${_host_asm_dir}/pruss-asm)
  set(PRUSS_ASM_COMMAND ${_host_asm_dir}/pruss-asm)
  set(PRUSS_ASM_DEPENDS host-pruss-asm ${_host_asm_dir}/pruss-asm)
endif()

# pruss_assemble_firmware(TARGET SOURCE NAME): text.bin and data.bin from SOURCE, in the current
# binary directory, built by default; installed as share/pruss-tools/firmware/NAME/.
function(pruss_assemble_firmware target source name)
  set(text ${CMAKE_CURRENT_BINARY_DIR}/text.bin)
  set(data ${CMAKE_CURRENT_BINARY_DIR}/data.bin)
  add_custom_command(OUTPUT ${text} ${data}
    COMMAND ${PRUSS_ASM_COMMAND} ${CMAKE_CURRENT_SOURCE_DIR}/${source} -o ${text} --data ${data}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${source} ${PRUSS_ASM_DEPENDS}
    COMMENT "Assembling ${source}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${text} ${data})
  install(FILES ${text} ${data} DESTINATION ${CMAKE_INSTALL_DATADIR}/pruss-tools/firmware/${name}
    COMPONENT pruss-firmware)
endfunction()
