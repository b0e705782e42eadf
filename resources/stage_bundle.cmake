# Stages the build's resources bundle (cmake -P, at build time):
#   - every file of the repository's resources/ as a symbolic link, so edits show at once;
#   - the default model as the "file" asset of record RECORD in the on-disk records container
#     CloudKit/CONTAINER, the layout the records client reads for a folder endpoint;
#   - ModelDownload.json: the container, the record name and the model's SHA-256 digest, which
#     is computed here from the very file the record serves (or DIGEST, when given, for a model
#     hosted elsewhere).
# The record and ModelDownload.json are written by DESCRIBE (write_model_download).
# Arguments: SOURCE (resources/), BUNDLE (the bundle folder), MODEL, CONTAINER, RECORD, DIGEST,
# DESCRIBE.
foreach(argument SOURCE BUNDLE MODEL CONTAINER RECORD DESCRIBE)
  if(NOT DEFINED ${argument})
    message(FATAL_ERROR "stage_bundle.cmake needs -D${argument}=...")
  endif()
endforeach()
if(NOT EXISTS "${MODEL}")
  message(FATAL_ERROR "The inpainting model ${MODEL} does not exist")
endif()

file(MAKE_DIRECTORY "${BUNDLE}")

# Links for the repository's resources; links whose target went away are dropped.
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${BUNDLE}/*")
foreach(path IN LISTS staged)
  if(IS_SYMLINK "${path}" AND NOT EXISTS "${path}")
    file(REMOVE "${path}")
  endif()
endforeach()
file(GLOB_RECURSE sources LIST_DIRECTORIES false RELATIVE "${SOURCE}" "${SOURCE}/*")
# The build's own files here are no resources.
list(REMOVE_ITEM sources CMakeLists.txt stage_bundle.cmake)
foreach(relative IN LISTS sources)
  # What this script writes is never a link: writing through one would change resources/.
  string(FIND "${relative}" "CloudKit/${CONTAINER}/" generated)
  if(relative STREQUAL "ModelDownload.json" OR generated EQUAL 0)
    message(WARNING "resources/${relative} is ignored: the build writes that part of the bundle")
    continue()
  endif()
  set(link "${BUNDLE}/${relative}")
  if(NOT IS_SYMLINK "${link}")
    get_filename_component(folder "${link}" DIRECTORY)
    file(MAKE_DIRECTORY "${folder}")
    file(REMOVE "${link}")
    file(CREATE_LINK "${SOURCE}/${relative}" "${link}" SYMBOLIC)
  endif()
endforeach()

# The records container: public/records/<record>.json names public/assets/inpainting.ptl.
set(container "${BUNDLE}/CloudKit/${CONTAINER}/public")
file(MAKE_DIRECTORY "${container}/records" "${container}/assets")
if(IS_SYMLINK "${container}/assets/inpainting.ptl")
  file(REMOVE "${container}/assets/inpainting.ptl")
endif()
file(COPY_FILE "${MODEL}" "${container}/assets/inpainting.ptl" ONLY_IF_DIFFERENT)
file(SIZE "${MODEL}" size)
file(SHA256 "${MODEL}" digest)
if(DIGEST)
  string(TOLOWER "${DIGEST}" digest)
endif()
execute_process(
  COMMAND "${DESCRIBE}" "${BUNDLE}" "${CONTAINER}" "${RECORD}" "${size}" "${digest}"
  RESULT_VARIABLE described)
if(NOT described EQUAL 0)
  message(FATAL_ERROR "The model's description could not be written (${described})")
endif()
