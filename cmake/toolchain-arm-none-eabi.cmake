# Cross toolchain for the XMC4200 image (Debian packages gcc-arm-none-eabi,
# libnewlib-arm-none-eabi, libstdc++-arm-none-eabi-newlib).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "")

include(${CMAKE_CURRENT_LIST_DIR}/cortex-m4f.cmake)
set(CMAKE_C_FLAGS_INIT "${TOVANE_CPU_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${TOVANE_CPU_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "${TOVANE_CPU_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${TOVANE_CPU_FLAGS} -specs=nano.specs -specs=nosys.specs")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
