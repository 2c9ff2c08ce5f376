# The benchmark of the data file reader, writer and filters against a plain copy, and of the whole run
# against unpacking and repacking the same archives: `exchange-bench`.
set(BENCH_SOURCES ${CMAKE_CURRENT_LIST_DIR}/BenchMain.cpp)
if(WIN32)
  list(APPEND BENCH_SOURCES ${CMAKE_CURRENT_LIST_DIR}/ChildProcessWindows.cpp)
else()
  list(APPEND BENCH_SOURCES ${CMAKE_CURRENT_LIST_DIR}/ChildProcessPosix.cpp)
endif()
add_executable(exchange-bench ${BENCH_SOURCES})
target_compile_options(exchange-bench PRIVATE ${EXCHANGE_FILTER_WARNINGS})
target_link_libraries(exchange-bench PRIVATE exchange-filter-generator)
if(WIN32)
  target_link_libraries(exchange-bench PRIVATE psapi)
endif()
# The program whose whole run is timed, unless --program names another.
target_compile_definitions(exchange-bench PRIVATE EXCHANGE_FILTER_PROGRAM="$<TARGET_FILE:exchange-filter>")
add_dependencies(exchange-bench exchange-filter)
