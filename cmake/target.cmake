# The firmware for the XMC4200: freestanding C++ (no exceptions, no RTTI, no
# static constructors), one object per module, stack usage per function.
enable_language(ASM)

# Built for speed: -O2 with link-time optimisation across the five modules and
# the start-up. The handlers and the main-loop pass take fewer cycles than at
# -Os (tovane-sim --image ... --cycles), for about 150 bytes more code.
# Link-time optimisation puts all globals in one unit, so the compiler reaches
# them from one anchor register instead of one literal per global, and inlines
# what the main-loop services call into them. -ffp-contract=off travels with
# every function into the link, so no multiply-add is fused there either.
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")
set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)

set(TOVANE_TARGET_OPTIONS
  ${TOVANE_FIRMWARE_WARNINGS}
  -ffunction-sections -fdata-sections -fstack-usage
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit>)

add_library(tovane_firmware OBJECT ${TOVANE_FIRMWARE_SOURCES})
target_include_directories(tovane_firmware PUBLIC ${TOVANE_FIRMWARE_INCLUDES})
target_compile_options(tovane_firmware PRIVATE ${TOVANE_TARGET_OPTIONS})

if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/Startup/CMakeLists.txt)
  add_subdirectory(Startup)
endif()
