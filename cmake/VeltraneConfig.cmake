# The installed module SDK, for a project of its own:
#
#   cmake -S . -B build -DCMAKE_TOOLCHAIN_FILE=PREFIX/lib/cmake/Veltrane/i686-mingw.cmake -DCMAKE_PREFIX_PATH=PREFIX
#
#   find_package(Veltrane REQUIRED)
#   veltrane_add_module(Hello SOURCES hello.c DECL Hello.decl [USES Base...])
#
# veltrane_add_module generates the header veltrane/Hello.h from the
# declaration list, compiles the sources with the flags a module needs (the
# project's own warning flags apply too), and links the code file into the
# place below the build folder where the loader looks for it (HelloWorld
# goes to Hello/Code/World.kmc, a name without a subsystem prefix such as
# Hello to Code/Hello.kmc), so that the build
# folder can be given to the image as /USE (make run USE=...). The symbol
# file goes to symbols/Hello.kms. USES names modules of the same project
# that this one imports. The target is Hello_module; a compile-commands
# file is written for editors.
get_filename_component(VELTRANE_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(VELTRANE_MODGEN ${VELTRANE_PREFIX}/bin/modgen)
set(VELTRANE_MODLINK ${VELTRANE_PREFIX}/bin/modlink)
set(VELTRANE_MODDUMP ${VELTRANE_PREFIX}/bin/moddump)
set(VELTRANE_INCLUDE ${VELTRANE_PREFIX}/include)
set(VELTRANE_RUNTIME ${VELTRANE_PREFIX}/lib/libvt_module_runtime.a)
set(VELTRANE_SYMBOLS ${VELTRANE_PREFIX}/share/veltrane/symbols)
include(${CMAKE_CURRENT_LIST_DIR}/VeltraneModuleFlags.cmake)

if(NOT CMAKE_C_COMPILER_ID STREQUAL "GNU" OR NOT CMAKE_C_COMPILER MATCHES "i686-w64-mingw32")
  message(FATAL_ERROR "Veltrane: modules are compiled with the i686 MinGW-w64 compiler; configure the project with "
    "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_LIST_DIR}/i686-mingw.cmake (the compiler now is ${CMAKE_C_COMPILER})")
endif()
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-libgcc-file-name
  OUTPUT_VARIABLE VELTRANE_LIBGCC OUTPUT_STRIP_TRAILING_WHITESPACE)

function(veltrane_add_module name)
  cmake_parse_arguments(A "" "DECL" "SOURCES;USES" ${ARGN})
  if(NOT A_DECL OR NOT A_SOURCES)
    message(FATAL_ERROR "veltrane_add_module(${name}): give SOURCES and DECL")
  endif()
  get_filename_component(decl ${A_DECL} ABSOLUTE)
  set(symbols ${CMAKE_BINARY_DIR}/symbols)
  set(include ${CMAKE_BINARY_DIR}/veltrane_include)
  file(MAKE_DIRECTORY ${symbols} ${include}/veltrane)
  set(used_symbols)
  foreach(u ${A_USES})
    list(APPEND used_symbols ${symbols}/${u}.kms)
  endforeach()
  set(header ${include}/veltrane/${name}.h)
  add_custom_command(OUTPUT ${header}
    COMMAND ${VELTRANE_MODGEN} cheader ${decl} -S ${symbols} -S ${VELTRANE_SYMBOLS} --module ${name} -o ${header}
    DEPENDS ${decl} ${used_symbols}
    COMMENT "C header of ${name}" VERBATIM)

  add_library(${name}_objects OBJECT ${A_SOURCES} ${header})
  target_include_directories(${name}_objects PRIVATE ${VELTRANE_INCLUDE} ${include})
  target_compile_options(${name}_objects PRIVATE ${VT_C_MODULE_CODE_FLAGS})
  target_compile_definitions(${name}_objects PRIVATE VT_IMPLEMENTS_${name})

  vt_code_file_place(${name} folder file)
  set(kmc ${CMAKE_BINARY_DIR}/${folder}/${file})
  set(kms ${symbols}/${name}.kms)
  add_custom_command(OUTPUT ${kmc} ${kms}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/${folder}
    COMMAND ${VELTRANE_MODLINK} ${decl} $<TARGET_OBJECTS:${name}_objects>
      -a ${VELTRANE_RUNTIME} -a ${VELTRANE_LIBGCC} -S ${symbols} -S ${VELTRANE_SYMBOLS} -o ${kmc} -s ${kms}
    DEPENDS ${name}_objects $<TARGET_OBJECTS:${name}_objects> ${decl} ${used_symbols}
    COMMAND_EXPAND_LISTS VERBATIM
    COMMENT "Code file of ${name}: ${folder}/${file}")
  add_custom_target(${name}_module ALL DEPENDS ${kmc} ${kms})
  foreach(u ${A_USES})
    add_dependencies(${name}_objects ${u}_module)
  endforeach()
endfunction()
