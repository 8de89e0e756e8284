# Linked modules and the images made of them.
#
# A linked module is compiled, partially linked into one object whose code
# section holds all its code (body first) and whose data section is its
# variable block, and renamed so that the final link keeps every module's
# code and variables contiguous and in link order (GNU ld sorts the grouped
# sections .text$X and .data$X by X). Its tables are generated from its
# declaration list by modgen, which reads the partial object to learn where
# each procedure and variable lies.

if(NOT VT_MODGEN)
  message(FATAL_ERROR "VT_MODGEN must name the host tool modgen")
endif()

set(VT_GENERATED ${CMAKE_BINARY_DIR}/generated)
set(VT_SYMBOLS ${CMAKE_BINARY_DIR}/symbols)
file(MAKE_DIRECTORY ${VT_GENERATED} ${VT_SYMBOLS})

# Kernel code runs where the C runtime cannot: no exceptions, no RTTI, no
# unwind tables, no static constructors (the partial link refuses them).
# Frame pointers stay, so that trap reports can walk the call chain. -g
# gives modgen the line information of the reference blocks (it changes no
# code); the object linked into the image leaves the debug sections out.
set(VT_MODULE_FLAGS -g -Wall -Wextra -fno-exceptions $<$<COMPILE_LANGUAGE:CXX>:-fno-rtti> -fno-asynchronous-unwind-tables
    -fno-ident -fno-reorder-blocks-and-partition -fno-stack-protector $<$<COMPILE_LANGUAGE:CXX>:-fno-threadsafe-statics>
    -fno-omit-frame-pointer)

# The declaration lists of the boot image's modules, in link order; every
# generation step reads them all so that types can be named across modules.
include(${CMAKE_CURRENT_LIST_DIR}/BootModules.cmake)
set_property(GLOBAL PROPERTY VT_DECL_National ${CMAKE_SOURCE_DIR}/national/National.decl)
set_property(GLOBAL PROPERTY VT_DECL_Kernel ${CMAKE_SOURCE_DIR}/kernel/Kernel.decl)
set_property(GLOBAL PROPERTY VT_DECL_Files ${CMAKE_SOURCE_DIR}/files/Files.decl)
set_property(GLOBAL PROPERTY VT_DECL_HostFiles ${CMAKE_SOURCE_DIR}/files/HostFiles.decl)
set_property(GLOBAL PROPERTY VT_DECL_StdLoader ${CMAKE_SOURCE_DIR}/loader/StdLoader.decl)
set_property(GLOBAL PROPERTY VT_LINK_INDEX 0)

function(vt_decls_of out)
  set(decls)
  foreach(m ${ARGN})
    get_property(d GLOBAL PROPERTY VT_DECL_${m})
    list(APPEND decls ${d})
  endforeach()
  set(${out} ${decls} PARENT_SCOPE)
endfunction()

# The compiled, partially linked and renamed object of module `module`,
# made under the name `name` (the module's own, or a variant's). Its sources
# see the generated interfaces of the modules in `interfaces`.
function(vt_module_object name module index sources defines interfaces)
  add_library(${name}_objects OBJECT ${sources})
  foreach(i ${interfaces})
    add_dependencies(${name}_objects ${i}_interface)
  endforeach()
  target_include_directories(${name}_objects PRIVATE ${VT_GENERATED} ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/sdk)
  # Every source sees the module's generated interface, so that each
  # definition of an export is compiled against its declaration; a C
  # linkage declaration that differs from it is an error (-pedantic-errors).
  target_compile_options(${name}_objects PRIVATE ${VT_MODULE_FLAGS}
    $<$<COMPILE_LANGUAGE:CXX>:-pedantic-errors -include ${VT_GENERATED}/${module}_decl.h>)
  target_compile_definitions(${name}_objects PRIVATE ${defines})

  # The section names sort by link index, two digits: V01 National, V02 Kernel, ...
  if(index GREATER 99)
    message(FATAL_ERROR "at most 99 linked modules")
  endif()
  if(index LESS 10)
    set(key 0${index})
  else()
    set(key ${index})
  endif()
  set(partial ${VT_GENERATED}/${name}.partial.o)
  set(object ${VT_GENERATED}/${name}.o)
  add_custom_command(OUTPUT ${partial}
    COMMAND ${CMAKE_LINKER} -r -T ${CMAKE_SOURCE_DIR}/boot/partial_link.ld -o ${partial} $<TARGET_OBJECTS:${name}_objects>
    DEPENDS ${name}_objects $<TARGET_OBJECTS:${name}_objects> ${CMAKE_SOURCE_DIR}/boot/partial_link.ld
    COMMAND_EXPAND_LISTS VERBATIM
    COMMENT "Partial link of ${name}")
  add_custom_command(OUTPUT ${object}
    COMMAND ${CMAKE_OBJCOPY} --strip-debug
      --rename-section .text=.text$V${key}${module}
      --rename-section .data=.data$V${key}${module}
      --add-symbol _${module}_code=.text$V${key}${module}:0,global
      --add-symbol _${module}_data=.data$V${key}${module}:0,global
      ${partial} ${object}
    DEPENDS ${partial}
    COMMENT "Code and variable ranges of ${name}" VERBATIM)
endfunction()

# vt_module_variant(NAME OF module DEFINES def...)
# The module compiled once more with further definitions, in the directory
# that declared it; an image lists NAME in the module's place.
function(vt_module_variant name)
  cmake_parse_arguments(A "" "OF" "DEFINES" ${ARGN})
  get_property(decl GLOBAL PROPERTY VT_DECL_${A_OF})
  get_property(index GLOBAL PROPERTY VT_INDEX_${A_OF})
  get_property(sources GLOBAL PROPERTY VT_SOURCES_${A_OF})
  get_property(interfaces GLOBAL PROPERTY VT_INTERFACES_${A_OF})
  set_property(GLOBAL PROPERTY VT_DECL_${name} ${decl})
  set_property(GLOBAL PROPERTY VT_INDEX_${name} ${index})
  vt_module_object(${name} ${A_OF} ${index} "${sources}" "${A_DEFINES}" "${interfaces}")
  add_custom_target(${name}_module DEPENDS ${VT_GENERATED}/${name}.o ${A_OF}_module)
endfunction()

# vt_linked_module(NAME DECL decl [LAYOUTS list] SOURCES src... [USES module...])
# USES names the further modules, beyond the boot image's, whose
# declarations this one refers to. LAYOUTS binds records of the module to
# their C++ layouts in its generated interface (sdk/tools/cxx_interface.h).
function(vt_linked_module name)
  cmake_parse_arguments(A "" "DECL;LAYOUTS" "SOURCES;USES" ${ARGN})
  set_property(GLOBAL PROPERTY VT_DECL_${name} ${A_DECL})
  get_property(index GLOBAL PROPERTY VT_LINK_INDEX)
  math(EXPR index "${index} + 1")
  set_property(GLOBAL PROPERTY VT_LINK_INDEX ${index})
  set_property(GLOBAL PROPERTY VT_INDEX_${name} ${index})
  vt_decls_of(decls ${VT_BOOT_MODULES} ${A_USES} ${name})
  list(REMOVE_DUPLICATES decls)

  # The module's interface for C++, made by a target of its own that the
  # sources of every module that may import it wait for.
  set(header ${VT_GENERATED}/${name}_decl.h)
  set(layouts)
  if(A_LAYOUTS)
    set(layouts --layouts ${A_LAYOUTS})
  endif()
  add_custom_command(OUTPUT ${header}
    COMMAND ${VT_MODGEN} header ${decls} --module ${name} ${layouts} -o ${header}
    DEPENDS ${decls} ${A_LAYOUTS} ${VT_MODGEN}
    COMMENT "Declarations of ${name}" VERBATIM)
  add_custom_target(${name}_interface DEPENDS ${header})
  set(interfaces ${VT_BOOT_MODULES} ${A_USES} ${name})
  list(REMOVE_DUPLICATES interfaces)
  set_property(GLOBAL PROPERTY VT_INTERFACES_${name} ${interfaces})
  add_custom_command(OUTPUT ${VT_SYMBOLS}/${name}.kms
    COMMAND ${VT_MODGEN} symbols ${decls} --module ${name} -o ${VT_SYMBOLS}/${name}.kms
    DEPENDS ${decls} ${VT_MODGEN}
    COMMENT "Symbol file of ${name}" VERBATIM)

  set_property(GLOBAL PROPERTY VT_SOURCES_${name} ${A_SOURCES})
  vt_module_object(${name} ${name} ${index} "${A_SOURCES}" "" "${interfaces}")
  add_custom_target(${name}_module DEPENDS ${VT_GENERATED}/${name}.o ${VT_SYMBOLS}/${name}.kms)
endfunction()

# vt_image(NAME MODULES module... [SOURCES src...] [LIBRARIES lib...] [WITH_RUNTIME])
# The modules are given in link order; the last is the head of the list.
# Without WITH_RUNTIME the image links no C runtime and starts at the entry
# stub; with it, the C runtime starts first and main() calls the entry stub.
function(vt_image name)
  cmake_parse_arguments(A "WITH_RUNTIME" "" "MODULES;SOURCES;LIBRARIES" ${ARGN})
  set(pairs)
  set(objects)
  set(previous 0)
  foreach(m ${A_MODULES})
    get_property(index GLOBAL PROPERTY VT_INDEX_${m})
    if(NOT index GREATER previous)
      message(FATAL_ERROR "${name}: the modules must be listed in the order they were declared (${m})")
    endif()
    set(previous ${index})
    vt_decls_of(d ${m})
    list(APPEND pairs ${d}=${VT_GENERATED}/${m}.partial.o)
    list(APPEND objects ${VT_GENERATED}/${m}.o)
  endforeach()
  vt_decls_of(linked ${A_MODULES})
  set(tables ${VT_GENERATED}/${name}_tables.s)
  add_custom_command(OUTPUT ${tables}
    COMMAND ${VT_MODGEN} tables ${pairs} -o ${tables}
    DEPENDS ${VT_MODGEN} ${objects} ${linked}
    COMMENT "Tables of the modules of ${name}" VERBATIM)
  set_source_files_properties(${objects} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  add_executable(${name} ${CMAKE_SOURCE_DIR}/boot/entry.S ${tables} ${objects} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES LINKER_LANGUAGE CXX)
  foreach(m ${A_MODULES})
    add_dependencies(${name} ${m}_module)
  endforeach()
  if(A_WITH_RUNTIME)
    target_link_options(${name} PRIVATE -static)
  else()
    target_link_options(${name} PRIVATE -nostdlib -nostartfiles -Wl,-e,_BootEntry -Wl,--subsystem,windows -static)
    target_link_libraries(${name} PRIVATE kernel32 user32 gdi32 ole32 gcc)
  endif()
  target_link_libraries(${name} PRIVATE ${A_LIBRARIES})
  # Every image of the Kernel has a counting twin, built on demand
  # (bench/counting.sh): the same modules with KernelCounting in its place.
  list(FIND A_MODULES Kernel kernel)
  if(kernel GREATER -1 AND TARGET KernelCounting_module)
    list(REMOVE_AT A_MODULES ${kernel})
    list(INSERT A_MODULES ${kernel} KernelCounting)
    set(runtime)
    if(A_WITH_RUNTIME)
      set(runtime WITH_RUNTIME)
    endif()
    vt_image(${name}-counting ${runtime} MODULES ${A_MODULES} SOURCES ${A_SOURCES} LIBRARIES ${A_LIBRARIES})
    set_target_properties(${name}-counting PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
endfunction()
