# Cross-compiling for 32-bit Windows (VB6 programs, 32-bit Office).
set(TARNEL_MINGW_ARCH i686)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)
