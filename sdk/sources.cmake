# The sources of the SDK's libraries, for this build and for the fuzzers' (tests/fuzz).
set(VT_SDK_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VT_SDK_SOURCES
  ${VT_SDK_DIR}/tools/coff.cpp
  ${VT_SDK_DIR}/tools/declarations.cpp
  ${VT_SDK_DIR}/tools/fingerprint.cpp
  ${VT_SDK_DIR}/tools/image_tables.cpp
  ${VT_SDK_DIR}/tools/module_tables.cpp
  ${VT_SDK_DIR}/tools/ref_block_writer.cpp
  ${VT_SDK_DIR}/tools/code_file_reader.cpp
  ${VT_SDK_DIR}/tools/code_file_dump.cpp
  ${VT_SDK_DIR}/tools/source_lines_dump.cpp
  ${VT_SDK_DIR}/tools/c_header.cpp
  ${VT_SDK_DIR}/tools/cxx_interface.cpp
  ${VT_SDK_DIR}/tools/link_cures.cpp)
set(VT_LINKER_SOURCES
  ${VT_SDK_DIR}/tools/archive.cpp
  ${VT_SDK_DIR}/linker/module_linker.cpp
  ${VT_SDK_DIR}/linker/debug_section.cpp
  ${VT_SDK_DIR}/linker/debug_lines.cpp
  ${VT_SDK_DIR}/linker/debug_variables.cpp
  ${VT_SDK_DIR}/linker/debug_positions.cpp)
