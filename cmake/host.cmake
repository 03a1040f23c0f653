# The host side: the firmware on the chip model (library tovane_host), its tests,
# the simulator and the tools.
if(TOVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Profile-guided optimisation of the simulator (scripts/build-fast-sim.sh):
# "generate" builds it to record which paths a run takes, "use" builds it
# again laid out for them. The arithmetic is the same either way (no fast-math,
# no fused multiply-add), so are the results; the script checks that.
set(TOVANE_PROFILE "" CACHE STRING "profile-guided optimisation: empty, generate or use")
set_property(CACHE TOVANE_PROFILE PROPERTY STRINGS "" generate use)
set(TOVANE_PROFILE_DIR "${CMAKE_BINARY_DIR}/profile")
if(TOVANE_PROFILE STREQUAL "generate")
  add_compile_options(-fprofile-generate=${TOVANE_PROFILE_DIR} -fprofile-update=single)
  add_link_options(-fprofile-generate=${TOVANE_PROFILE_DIR})
elseif(TOVANE_PROFILE STREQUAL "use")
  # Code the training runs never reach stays optimised as usual (partial
  # training). GCC 12 warns of a maybe-uninitialized buffer inside
  # libstdc++'s char_traits once the profile reshapes its inlining: a false
  # alarm there, kept as a warning here.
  add_compile_options(-fprofile-use=${TOVANE_PROFILE_DIR} -fprofile-partial-training -Wno-missing-profile
                      -Wno-error=maybe-uninitialized)
elseif(NOT TOVANE_PROFILE STREQUAL "")
  message(FATAL_ERROR "TOVANE_PROFILE is '${TOVANE_PROFILE}': use generate, use or leave it empty")
endif()

# What the command-line programs do alike (Tools/cli/program_cli.h).
find_package(CLI11 CONFIG REQUIRED)
add_library(tovane_program_cli INTERFACE)
target_include_directories(tovane_program_cli INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/Tools/cli)
target_link_libraries(tovane_program_cli INTERFACE CLI11::CLI11)
target_compile_definitions(tovane_program_cli INTERFACE TOVANE_VERSION="${PROJECT_VERSION}")

add_subdirectory(Host)

enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

foreach(dir Tests Sim/plant Tests/Sim/plant Sim Emu Tools)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endforeach()
