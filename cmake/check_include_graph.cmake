# Checks that includes between the top-level folders point one way:
#   platform -> services -> pipeline -> app -> editing, onboarding -> shell
# A file may include its own folder and the folders below it, never one above. app holds what the
# features share (the design system, the app's services, settings); editing and onboarding are
# peers that do not include each other; shell, the entry, main view and composition root, builds
# them all, and nothing includes from it. Within platform the libraries keep their own order
# (vx_platform_libraries): each includes only those before it. A header under a folder named
# internal/ is private to the folder that holds that internal/: only its files and their tests
# include it; it is the one way a private header is marked, so no header is named *_internal.h.
# Tests are held to the rule of the folder they test.
#
# usage: cmake -DVX_ROOT=<tree> -P check_include_graph.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/include_walk.cmake)

if(NOT VX_ROOT)
  message(FATAL_ERROR "check_include_graph: give -DVX_ROOT=<source tree>")
endif()

set(vx_layers platform services pipeline app editing onboarding shell)
set(vx_rank_platform 0)
set(vx_rank_services 1)
set(vx_rank_pipeline 2)
set(vx_rank_app 3)
set(vx_rank_editing 4)
set(vx_rank_onboarding 4)
set(vx_rank_shell 5)

set(vx_platform_libraries concurrency combine foundation coreimage coreml metal photos backend cloudkit
                          analytics ui)

# The inpainting chain's tests put the app's pieces together: they read settings through the
# app's user defaults.
set(vx_test_exceptions_pipeline "app/services/")
# Test folders that, like shell, put the whole app together (the browser host's end-to-end
# server shows the app's own screens).
set(vx_composing_tests "tests/platform/ui/browser/")

# The layer a path ("pipeline/photos/x.h", "tests/app/y.cpp") belongs to, or "" for none.
function(vx_layer_of path out)
  string(REGEX REPLACE "^tests/" "" path "${path}")
  string(REGEX MATCH "^[a-z_]+" top "${path}")
  if(top IN_LIST vx_layers)
    set(${out} "${top}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# The index in vx_platform_libraries of the platform library a path belongs to, or -1.
function(vx_platform_rank_of path out)
  string(REGEX REPLACE "^tests/" "" path "${path}")
  set(rank -1)
  if(path MATCHES "^platform/([a-z_]+)/")
    list(FIND vx_platform_libraries "${CMAKE_MATCH_1}" rank)
  endif()
  set(${out} ${rank} PARENT_SCOPE)
endfunction()

# Whether `file` may include `included` as far as private headers go.
function(vx_private_include_allowed file included out)
  set(allowed TRUE)
  if(included MATCHES "^(.*)/internal/")
    set(owner "${CMAKE_MATCH_1}/")
    string(FIND "${file}" "${owner}" at)
    string(FIND "${file}" "tests/${owner}" at_test)
    if(NOT at EQUAL 0 AND NOT at_test EQUAL 0)
      set(allowed FALSE)
    endif()
  endif()
  set(${out} ${allowed} PARENT_SCOPE)
endfunction()

set(violations "")
set(checked 0)
foreach(layer IN LISTS vx_layers)
  vx_source_files(files ${layer} tests/${layer})
  foreach(file IN LISTS files)
    math(EXPR checked "${checked} + 1")
    if(file MATCHES "_internal\\.h$")
      string(APPEND violations "  ${file} is named *_internal.h (a private header lives in internal/)\n")
    endif()
    vx_includes_of("${file}" QUOTED includes)
    foreach(included IN LISTS includes)
      # A path up from the file would hide which folder it reaches.
      if(included MATCHES "^\\.\\./")
        string(APPEND violations "  ${file} includes \"${included}\" (a path from the root, please)\n")
        continue()
      endif()
      vx_private_include_allowed("${file}" "${included}" private_ok)
      if(NOT private_ok)
        string(APPEND violations "  ${file} includes \"${included}\" (private to its folder)\n")
        continue()
      endif()
      vx_layer_of("${included}" target)
      if(target STREQUAL "platform" AND layer STREQUAL "platform")
        vx_platform_rank_of("${file}" from)
        vx_platform_rank_of("${included}" to)
        set(composing FALSE)
        foreach(prefix IN LISTS vx_composing_tests)
          string(FIND "${file}" "${prefix}" at)
          if(at EQUAL 0)
            set(composing TRUE)
          endif()
        endforeach()
        if(from GREATER_EQUAL 0 AND to GREATER from AND NOT composing)
          string(APPEND violations
                 "  ${file} includes \"${included}\" (platform libraries out of order)\n")
        endif()
        continue()
      endif()
      if(target STREQUAL "" OR target STREQUAL layer)
        continue()
      endif()
      set(allowed TRUE)
      if(vx_rank_${target} GREATER vx_rank_${layer})
        set(allowed FALSE)
      elseif(vx_rank_${target} EQUAL vx_rank_${layer})
        set(allowed FALSE) # peers
      endif()
      foreach(prefix IN LISTS vx_composing_tests)
        string(FIND "${file}" "${prefix}" at)
        if(at EQUAL 0)
          set(allowed TRUE)
        endif()
      endforeach()
      if(NOT allowed AND file MATCHES "^tests/")
        foreach(prefix IN LISTS vx_test_exceptions_${layer})
          string(FIND "${included}" "${prefix}" at)
          if(at EQUAL 0)
            set(allowed TRUE)
          endif()
        endforeach()
      endif()
      if(NOT allowed)
        string(APPEND violations "  ${file} includes \"${included}\" (${layer} -> ${target})\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "check_include_graph: no sources under ${VX_ROOT}")
endif()
if(violations)
  message(FATAL_ERROR "Includes that point up the layers "
                      "(platform -> services -> pipeline -> app -> editing, onboarding -> shell), "
                      "out of the platform libraries' order or into another folder's internal/:\n"
                      "${violations}")
endif()
message(STATUS "check_include_graph: ${checked} files, every include points down the layers")
