# The walk the include checks share: the .h and .cpp files below folders of the tree VX_ROOT,
# and what each one includes.

# The .h and .cpp files below each folder given after `out`, relative to VX_ROOT.
function(vx_source_files out)
  set(files "")
  foreach(folder IN LISTS ARGN)
    file(GLOB_RECURSE found RELATIVE "${VX_ROOT}" "${VX_ROOT}/${folder}/*.h" "${VX_ROOT}/${folder}/*.cpp")
    list(APPEND files ${found})
  endforeach()
  set(${out} "${files}" PARENT_SCOPE)
endfunction()

# What `file` (relative to VX_ROOT) includes in one form: QUOTED ("x.h") or ANGLED (<x.h>).
function(vx_includes_of file form out)
  if(form STREQUAL "QUOTED")
    set(opening "\"")
    set(closing "\"")
  elseif(form STREQUAL "ANGLED")
    set(opening "<")
    set(closing ">")
  else()
    message(FATAL_ERROR "vx_includes_of: the form is QUOTED or ANGLED, not '${form}'")
  endif()
  file(STRINGS "${VX_ROOT}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*${opening}")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*${opening}([^${closing}]+)${closing}.*" "\\1"
           included "${line}")
    list(APPEND names "${included}")
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()
