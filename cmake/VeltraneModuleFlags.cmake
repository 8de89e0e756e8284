# How the code of a C module is compiled, for the build's own modules and
# for those of an installed SDK: no C runtime, no unwind tables, no stack
# protector, no common symbols (every variable has its place in the
# variable block), frame pointers kept so that trap reports can follow the
# chain of calls.
set(VT_C_MODULE_CODE_FLAGS -ffreestanding -fno-asynchronous-unwind-tables -fno-ident
    -fno-stack-protector -fno-common -fno-omit-frame-pointer)

# The folder and the file name below which the loader looks for a module's
# code file: HelloWorld as Hello/Code/World.kmc (the subsystem prefix ends
# before the first capital that follows a letter that is not one), a name
# without a prefix as Code/Name.kmc.
function(vt_code_file_place name out_folder out_file)
  if(name MATCHES "^([A-Z]*[^A-Z]+)([A-Z].*)$")
    set(${out_folder} ${CMAKE_MATCH_1}/Code PARENT_SCOPE)
    set(${out_file} ${CMAKE_MATCH_2}.kmc PARENT_SCOPE)
  else()
    set(${out_folder} Code PARENT_SCOPE)
    set(${out_file} ${name}.kmc PARENT_SCOPE)
  endif()
endfunction()
