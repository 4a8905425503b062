# Warning and sanitizer flags shared by every target of the project.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
                    -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wformat=2)
if(VELVIX_WERROR)
  add_compile_options(-Werror)
endif()
if(VELVIX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# velvix_test(NAME SOURCES... LIBS ...): one GoogleTest executable, its cases registered with CTest.
# The repository and the shared folder beside it are compiled in (VELVIX_SOURCE_DIR,
# VELVIX_SHARED_DIR) and also set in the environment of the test (gtest_discover_tests passes
# only a single ENVIRONMENT entry through, so one is all it gets).
function(velvix_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE VELVIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                             VELVIX_SHARED_DIR="${PROJECT_SOURCE_DIR}/../shared")
  gtest_discover_tests(${name}
    PROPERTIES ENVIRONMENT "VELVIX_SHARED_DIR=${PROJECT_SOURCE_DIR}/../shared"
    DISCOVERY_TIMEOUT 60)
endfunction()
