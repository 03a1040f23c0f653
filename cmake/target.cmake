# The firmware for the XMC4200: freestanding C++ (no exceptions, no RTTI, no
# static constructors), one object per module, stack usage per function.
enable_language(ASM)

set(TOVANE_TARGET_OPTIONS
  ${TOVANE_FIRMWARE_WARNINGS}
  -ffunction-sections -fdata-sections -fstack-usage
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit>)

add_library(tovane_firmware OBJECT ${TOVANE_FIRMWARE_SOURCES})
target_include_directories(tovane_firmware PUBLIC ${TOVANE_FIRMWARE_INCLUDES})
target_compile_options(tovane_firmware PRIVATE ${TOVANE_TARGET_OPTIONS})

# Object sizes per module, printed after every build of the objects.
add_custom_target(firmware-sizes ALL
  COMMAND ${CMAKE_SIZE} $<TARGET_OBJECTS:tovane_firmware>
  DEPENDS tovane_firmware
  COMMAND_EXPAND_LISTS
  COMMENT "Firmware object sizes")

if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/Startup/CMakeLists.txt)
  add_subdirectory(Startup)
endif()
