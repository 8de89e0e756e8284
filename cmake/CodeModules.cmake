# Modules loaded from code files: C sources compiled with the MinGW compiler
# and linked into a code file (.kmc) and a symbol file (.kms) by the host
# tool modlink. C headers for the boot image's modules (veltrane/Kernel.h
# and so on) and for every C module are generated from the declaration
# lists by modgen.

if(NOT VT_MODLINK)
  message(FATAL_ERROR "VT_MODLINK must name the host tool modlink")
endif()

set(VT_C_INCLUDE ${CMAKE_BINARY_DIR}/sdk/include)
set(VT_CODE_DIR ${CMAKE_BINARY_DIR}/Code)
file(MAKE_DIRECTORY ${VT_C_INCLUDE}/veltrane ${VT_CODE_DIR})

include(${CMAKE_CURRENT_LIST_DIR}/VeltraneModuleFlags.cmake)
set(VT_C_MODULE_FLAGS ${VT_C_MODULE_CODE_FLAGS} -Wall -Wextra)

execute_process(COMMAND ${CMAKE_C_COMPILER} -print-libgcc-file-name
  OUTPUT_VARIABLE VT_LIBGCC OUTPUT_STRIP_TRAILING_WHITESPACE)

# The compiler's memory primitives, linked into the modules that call them.
add_library(vt_module_runtime STATIC ${CMAKE_SOURCE_DIR}/sdk/runtime/memory.c)
target_compile_options(vt_module_runtime PRIVATE ${VT_C_MODULE_FLAGS})

vt_decls_of(VT_BOOT_DECLS ${VT_BOOT_MODULES})
set(VT_BOOT_C_HEADERS)
foreach(m ${VT_BOOT_MODULES})
  set(h ${VT_C_INCLUDE}/veltrane/${m}.h)
  add_custom_command(OUTPUT ${h}
    COMMAND ${VT_MODGEN} cheader ${VT_BOOT_DECLS} --module ${m} -o ${h}
    DEPENDS ${VT_BOOT_DECLS} ${VT_MODGEN}
    COMMENT "C header of ${m}" VERBATIM)
  list(APPEND VT_BOOT_C_HEADERS ${h})
endforeach()
add_custom_target(vt_c_headers DEPENDS ${VT_BOOT_C_HEADERS})

# vt_code_module(NAME DECL decl SOURCES src... [USES module...] [TARGET t DIR dir] [FLAGS flag...])
# Makes ${VT_CODE_DIR}/NAME.kmc and the symbol file NAME.kms. USES names the
# C modules, made before, that this one imports. TARGET and DIR make a
# further module of a name that exists already (a test's own Init, a
# module in another version) under the target t_code into dir, with its
# header and symbol file there too; USES then names targets. FLAGS are
# compiler options after the usual ones (-g, -O0).
function(vt_code_module name)
  cmake_parse_arguments(A "" "DECL;TARGET;DIR" "SOURCES;USES;FLAGS" ${ARGN})
  set(target ${name})
  set(include ${VT_C_INCLUDE})
  set(code_dir ${VT_CODE_DIR})
  set(symbol_dir ${VT_SYMBOLS})
  if(A_TARGET)
    set(target ${A_TARGET})
    set(code_dir ${A_DIR})
    set(symbol_dir ${A_DIR})
    set(include ${CMAKE_CURRENT_BINARY_DIR}/${target}_include)
    file(MAKE_DIRECTORY ${include}/veltrane ${code_dir})
  else()
    set_property(GLOBAL PROPERTY VT_DECL_${name} ${A_DECL})
  endif()
  set_property(GLOBAL PROPERTY VT_SYMDIR_${target} ${symbol_dir})
  vt_decls_of(uses ${A_USES})
  set(symbol_dirs -S ${VT_SYMBOLS})
  foreach(u ${A_USES})
    get_property(d GLOBAL PROPERTY VT_SYMDIR_${u})
    get_property(u_decl GLOBAL PROPERTY VT_DECLFILE_${u})
    list(APPEND uses ${u_decl})
    list(PREPEND symbol_dirs -S ${d})
  endforeach()
  list(REMOVE_DUPLICATES uses)
  set_property(GLOBAL PROPERTY VT_DECLFILE_${target} ${A_DECL})
  set(decls ${VT_BOOT_DECLS} ${uses} ${A_DECL})
  set(header ${include}/veltrane/${name}.h)
  add_custom_command(OUTPUT ${header}
    COMMAND ${VT_MODGEN} cheader ${decls} --module ${name} -o ${header}
    DEPENDS ${decls} ${VT_MODGEN}
    COMMENT "C header of ${name}" VERBATIM)

  add_library(${target}_cobjects OBJECT ${A_SOURCES} ${header})
  target_include_directories(${target}_cobjects PRIVATE ${CMAKE_SOURCE_DIR}/sdk/include ${include} ${VT_C_INCLUDE})
  foreach(u ${A_USES})
    target_include_directories(${target}_cobjects PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${u}_include)
  endforeach()
  target_compile_options(${target}_cobjects PRIVATE ${VT_C_MODULE_FLAGS} ${A_FLAGS})
  target_compile_definitions(${target}_cobjects PRIVATE VT_IMPLEMENTS_${name})
  add_dependencies(${target}_cobjects vt_c_headers)
  foreach(u ${A_USES})
    add_dependencies(${target}_cobjects ${u}_code)
  endforeach()

  set(kmc ${code_dir}/${name}.kmc)
  set(kms ${symbol_dir}/${name}.kms)
  add_custom_command(OUTPUT ${kmc} ${kms}
    COMMAND ${VT_MODLINK} ${A_DECL} $<TARGET_OBJECTS:${target}_cobjects>
      -a $<TARGET_FILE:vt_module_runtime> -a ${VT_LIBGCC} ${symbol_dirs} -o ${kmc} -s ${kms}
    DEPENDS ${target}_cobjects $<TARGET_OBJECTS:${target}_cobjects> vt_module_runtime ${A_DECL} ${VT_MODLINK}
    COMMAND_EXPAND_LISTS VERBATIM
    COMMENT "Code file of ${name}")
  add_custom_target(${target}_code ALL DEPENDS ${kmc} ${kms})
  # The symbol files of the boot image's modules come with their targets.
  foreach(m ${VT_BOOT_MODULES})
    add_dependencies(${target}_code ${m}_module)
  endforeach()
endfunction()
