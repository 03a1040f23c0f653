# The firmware for the XMC4200: freestanding C++ (no exceptions, no RTTI, no
# static constructors), one object per module, stack usage per function.
enable_language(ASM)

# Built for speed: -O2 with link-time optimisation across the five modules and
# the start-up. Longest control tick / conversion interrupt / running
# main-loop pass in cycles, and code bytes (tovane-sim --image ... --cycles;
# -O3 saves a few cycles of the pass for 316 bytes):
#   -O2 with link-time optimisation     256 / 40 / 445   6288
#   -Os with it                         272 / 42 / 521   5936
#   -O2 without                         288 / 40 / 563   6880
#   -Os without                         305 / 42 / 697   6288
#   -O3 with it                         256 / 40 / 436   6604
# Link-time optimisation puts all globals in one unit, so the compiler reaches
# them from one anchor register instead of one literal per global, and lets
# main take in the main-loop services from their modules. -ffp-contract=off
# travels with every function into the link, so no multiply-add is fused
# there either.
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
