# Warning and sanitizer flags shared by every target of the project.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
                    -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wformat=2)
if(VELVIX_WERROR)
  add_compile_options(-Werror)
endif()
if(VELVIX_SANITIZE)
  # No vptr check: the program exports its instrumented copies of libstdc++'s shared-pointer code,
  # the dynamic linker binds WebKit's calls to them, and WebKit's objects carry no type information
  # for the check to find (a false "invalid vptr" that ended the process when the script engine's
  # VM was torn down).
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# velvix_test(NAME SOURCES... LIBS ...): one GoogleTest executable, its cases registered with CTest.
# The repository's folder is compiled in (VELVIX_SOURCE_DIR).
function(velvix_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE VELVIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()

# A lean program for the release and bench presets: code generated for the whole program at link
# time (LTO), every function and object in a section of its own so the linker drops what nothing
# reaches, inline functions not exported, and no library linked that nothing uses. Optimised for
# size: the program's own code is under 1% of the processor time of a page call (the engine's
# messages are the rest), while every page of it is memory each start pays for.
option(VELVIX_LEAN "Release builds: link-time optimisation and unreferenced code dropped" OFF)
if(VELVIX_LEAN)
  if(VELVIX_SANITIZE)
    message(FATAL_ERROR "VELVIX_LEAN is for release builds, not with VELVIX_SANITIZE")
  endif()
  include(CheckIPOSupported)
  check_ipo_supported(RESULT velvix_ipo OUTPUT velvix_ipo_output LANGUAGES C CXX)
  if(NOT velvix_ipo)
    message(FATAL_ERROR "VELVIX_LEAN needs link-time optimisation: ${velvix_ipo_output}")
  endif()
  set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
  set(CMAKE_C_FLAGS_RELEASE "-Os -DNDEBUG")
  set(CMAKE_CXX_FLAGS_RELEASE "-Os -DNDEBUG")
  add_compile_options(-ffunction-sections -fdata-sections -fvisibility=hidden -fvisibility-inlines-hidden)
  add_link_options(-Wl,--gc-sections -Wl,--as-needed -Wl,-O1)
endif()
