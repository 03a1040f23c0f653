# The host side: the firmware on the chip model (library tovane_host), its tests,
# the simulator and the tools.
if(TOVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

add_subdirectory(Host)

enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

foreach(dir Tests Sim/plant Tests/Sim/plant Sim Emu Tools)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endforeach()
