# SPDX-License-Identifier: MIT
# One switch for AddressSanitizer and UndefinedBehaviorSanitizer over the whole build.
option(PRUSS_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(PRUSS_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()
