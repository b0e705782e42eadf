# Checks that the slowest headers to compile stay inside few .cpp files:
#   - no header of the tree includes libtorch, OpenCV or cpp-httplib, so they never spread to
#     the files that include it;
#   - libtorch's headers (torch/, ATen/, c10/, caffe2/) are included by the model runtime's program
#     and the compiled-model writer alone: everything else reaches libtorch through them.
#
# usage: cmake -DVX_ROOT=<tree> -P check_heavy_includes.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/include_walk.cmake)

if(NOT VX_ROOT)
  message(FATAL_ERROR "check_heavy_includes: give -DVX_ROOT=<source tree>")
endif()

set(vx_torch_files
  platform/coreml/torch/torch_program.cpp
  tools/compiled_model/compiled_model_writer.cpp)
set(vx_torch_pattern "^(torch|ATen|c10|caffe2)/")
set(vx_heavy_pattern "^(torch|ATen|c10|caffe2|opencv2)/|^httplib\\.h$")

set(violations "")
set(checked 0)
vx_source_files(files platform services pipeline app editing onboarding tests tools bench)
foreach(file IN LISTS files)
  math(EXPR checked "${checked} + 1")
  vx_includes_of("${file}" ANGLED includes)
  foreach(included IN LISTS includes)
    if(file MATCHES "\\.h$" AND included MATCHES "${vx_heavy_pattern}")
      string(APPEND violations "  ${file} includes <${included}> (a header)\n")
    elseif(included MATCHES "${vx_torch_pattern}" AND NOT file IN_LIST vx_torch_files)
      string(APPEND violations "  ${file} includes <${included}> (libtorch outside its files)\n")
    endif()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "check_heavy_includes: no sources under ${VX_ROOT}")
endif()
if(violations)
  message(FATAL_ERROR "Heavy headers outside the few files that may include them:\n${violations}")
endif()
message(STATUS "check_heavy_includes: ${checked} files, heavy headers only where they belong")
