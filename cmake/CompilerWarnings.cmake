# SPDX-License-Identifier: MIT
# Warnings are on for every target of the project; CI turns them into errors.
option(PRUSS_WERROR "Treat compiler warnings as errors" OFF)

add_compile_options(-Wall -Wextra)
if(PRUSS_WERROR)
  add_compile_options(-Werror)
endif()
