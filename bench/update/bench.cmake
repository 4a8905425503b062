# The updater's download benchmark (see download_bench.cpp); included from src/update/logic.cmake
# when benchmarks are built.
add_executable(bench_update_download ${CMAKE_CURRENT_LIST_DIR}/download_bench.cpp)
target_link_libraries(bench_update_download PRIVATE velvix_update support_base64)
