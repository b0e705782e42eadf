# Helpers shared by every folder: one static library per folder, one test executable per library.

# vx_unity(<target> <switch> [alone...]): compiles <target>'s sources a few to a unit when the
# option <switch> is on; the sources listed after it compile on their own.
function(vx_unity target switch)
  if(${switch})
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VX_UNITY_BATCH})
    if(ARGN)
      set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endif()
endfunction()

# vx_library(<target> SOURCES ... [ALONE ...] [DEPS ...] [PRIVATE_DEPS ...])
# The sources are compiled a few at a time in one unit (VX_UNITY_LIBRARIES), which parses the
# headers they share once; ALONE names those of SOURCES whose file-local names would meet another
# file's in one unit, compiled on their own.
function(vx_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;ALONE;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  vx_unity(${target} VX_UNITY_LIBRARIES ${ARG_ALONE})
endfunction()

# vx_test_timeout(<out> <seconds>): a test's timeout for this build. The sanitizer build runs
# instrumented, several times slower than the others (a process that links libtorch spends
# seconds of CPU in its static set-up alone, every allocation checked), so its tests are given
# four times as long before they count as hung.
function(vx_test_timeout out seconds)
  if(VX_SANITIZE)
    math(EXPR seconds "${seconds} * 4")
  endif()
  set(${out} ${seconds} PARENT_SCOPE)
endfunction()

# vx_test(<target> SOURCES ... [ALONE ...] [DEPS ...] [LABELS <label>] [TIMEOUT <seconds per case, 300>]
#         [COST <seconds a case may take>])
# Each test case is its own CTest test, so a crash names the case and cases run in parallel.
# One label only: gtest_discover_tests would split a list into separate properties.
# The sources are compiled a few at a time in one unit (VX_UNITY_TESTS), which parses the test
# framework's templates once for all of them; ALONE names those of SOURCES whose file-local
# helpers share a name with another file's, compiled on their own. COST starts a target's long
# cases first: on a machine of two cores the suite would otherwise end waiting for one of them.
function(vx_test target)
  cmake_parse_arguments(ARG "" "TIMEOUT;COST" "SOURCES;ALONE;DEPS;LABELS" ${ARGN})
  if(NOT ARG_COST)
    set(ARG_COST 0)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  vx_test_timeout(ARG_TIMEOUT ${ARG_TIMEOUT})
  list(LENGTH ARG_LABELS label_count)
  if(label_count GREATER 1)
    message(FATAL_ERROR "vx_test(${target}): give one label, not ${ARG_LABELS}")
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} vx_test_support GTest::gmock GTest::gtest_main)
  target_precompile_headers(${target} REUSE_FROM vx_test_pch)
  vx_unity(${target} VX_UNITY_TESTS ${ARG_ALONE})
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT} COST ${ARG_COST})
  # The tests run side by side (ctest -j): libtorch's OpenMP threads, spinning while they wait
  # as they do by default, would then starve each other and slow every model run many times over;
  # a dozen test processes each starting a thread per core do the same, so each gets two. The
  # environment is a list, which gtest_discover_tests's PROPERTIES would cut after its first
  # entry, so it is set on the discovered cases by a script CTest reads after their list.
  set(environment "${CMAKE_CURRENT_BINARY_DIR}/${target}_environment.cmake")
  file(WRITE "${environment}"
    "if(${target}_TESTS)\n"
    "  set_tests_properties(\${${target}_TESTS} PROPERTIES ENVIRONMENT "
    "[==[VX_SAMPLE_PHOTOS=${VX_SAMPLE_PHOTOS_DIR};OMP_WAIT_POLICY=PASSIVE;OMP_NUM_THREADS=2]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${environment}")
endfunction()

# The platform's heaviest headers, by the time they take to parse and the number of files that
# include them: the UI layer (a few seconds in every view, model and screen test), Core Image's
# image and its properties (which carry nlohmann's JSON), and <filesystem>. The tests' shared
# precompiled header holds them too; vx_use_app_pch gives them to a library above the platform.
set(VX_PLATFORM_PCH_HEADERS
  <filesystem> <functional> <map> <memory> <optional> <string> <variant> <vector>
  <nlohmann/json.hpp>
  "${PROJECT_SOURCE_DIR}/platform/coreimage/ci_image.h"
  "${PROJECT_SOURCE_DIR}/platform/ui/ui.h")

# vx_use_app_pch(<target>): the target's sources reuse one precompiled header of
# VX_PLATFORM_PCH_HEADERS, built once for every library of the app, its screens and flows (all of
# which sit above both the UI layer and Core Image). Without the timestamp ccache can hand the
# header back from its cache, as it does the tests' one.
function(vx_use_app_pch target)
  if(NOT TARGET vx_app_pch)
    set(anchor "${CMAKE_BINARY_DIR}/vx_app_pch.cpp")
    if(NOT EXISTS "${anchor}")
      file(WRITE "${anchor}" "// The object of the app libraries' precompiled header; it holds nothing itself.\n")
    endif()
    add_library(vx_app_pch STATIC "${anchor}")
    target_link_libraries(vx_app_pch PUBLIC platform_ui platform_coreimage)
    target_precompile_headers(vx_app_pch PRIVATE ${VX_PLATFORM_PCH_HEADERS})
    target_compile_options(vx_app_pch PRIVATE -Xclang -fno-pch-timestamp)
  endif()
  target_precompile_headers(${target} REUSE_FROM vx_app_pch)
endfunction()

# libtorch's headers compile under clang only as C++17 and are slow: they are reached through this
# target alone, by the few .cpp files that need them.
function(vx_torch_target)
  if(TARGET vx_libtorch)
    return()
  endif()
  add_library(vx_libtorch INTERFACE)
  target_include_directories(vx_libtorch SYSTEM INTERFACE /usr/include /usr/include/torch/csrc/api/include)
  target_link_libraries(vx_libtorch INTERFACE torch torch_cpu c10)
endfunction()

# vx_libfuzzer_available(<out>): whether the compiler builds libFuzzer targets (-fsanitize=fuzzer),
# checked once per build tree; warns when it does not, as VX_FUZZ asked for them.
function(vx_libfuzzer_available out)
  if(NOT DEFINED CACHE{VX_HAVE_LIBFUZZER})
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_FLAGS "-fsanitize=fuzzer")
    check_cxx_source_compiles([[
      #include <cstddef>
      #include <cstdint>
      extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }
    ]] VX_HAVE_LIBFUZZER)
  endif()
  if(NOT VX_HAVE_LIBFUZZER)
    message(WARNING "VX_FUZZ is on but the compiler does not support -fsanitize=fuzzer")
  endif()
  set(${out} ${VX_HAVE_LIBFUZZER} PARENT_SCOPE)
endfunction()

# vx_fuzz_target(<target> SOURCES ... [DEPS ...] [DICTIONARY <file>] [SEEDS <file or folder>...])
# A libFuzzer target (with VX_FUZZ, best in the asan preset) and a bounded run of it as a CTest
# test: a fixed number of runs with a fixed seed from the seeds given. A crash, a sanitizer
# report or a leak fails the test and leaves the input in the target's folder of the build tree.
function(vx_fuzz_target target)
  cmake_parse_arguments(ARG "" "DICTIONARY" "SOURCES;DEPS;SEEDS" ${ARGN})
  if(NOT VX_FUZZ)
    return()
  endif()
  vx_libfuzzer_available(available)
  if(NOT available)
    return()
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}.run")
  file(MAKE_DIRECTORY "${dir}/corpus")
  set(dictionary "")
  if(ARG_DICTIONARY)
    set(dictionary "-dict=${ARG_DICTIONARY}")
  endif()
  add_test(NAME ${target}_bounded_run
    COMMAND ${target} -runs=20000 -seed=1 -max_len=8192 -timeout=60 -max_total_time=300
            -rss_limit_mb=2048 -print_final_stats=1 ${dictionary} "-artifact_prefix=${dir}/"
            "${dir}/corpus" ${ARG_SEEDS})
  set_tests_properties(${target}_bounded_run PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()
