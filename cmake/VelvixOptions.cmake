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
