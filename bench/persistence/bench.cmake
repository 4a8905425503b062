# Saving a store holding 1 MiB of JSON against `cat > file && sync -f` (see bench/README.md).
# Included from src/persistence/logic.cmake when VELVIX_BENCH is on.
add_executable(bench_store_save ${CMAKE_CURRENT_LIST_DIR}/store_save_bench.cpp)
target_link_libraries(bench_store_save PRIVATE velvix_persistence)
