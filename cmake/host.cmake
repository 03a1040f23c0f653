# The host side: the firmware on the chip model (library tovane_host), its tests,
# the simulator and the tools.
if(TOVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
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
