# The 32-bit Windows target: Debian's MinGW-w64 cross compiler.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VT_TARGET_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${VT_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VT_TARGET_TRIPLE}-g++)
set(CMAKE_ASM_COMPILER ${VT_TARGET_TRIPLE}-gcc)
set(CMAKE_RC_COMPILER ${VT_TARGET_TRIPLE}-windres)
set(CMAKE_LINKER ${VT_TARGET_TRIPLE}-ld)
set(CMAKE_OBJCOPY ${VT_TARGET_TRIPLE}-objcopy)
set(CMAKE_FIND_ROOT_PATH /usr/${VT_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# The optimisation level comes from the build type alone; a release build
# makes modules at -O2, at which the trap reports and the collector's
# conservative scan of frames are tried (the compiler's own default for a
# release would add -O3 after it).
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Compile flags of a release build")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Compile flags of a release build")
