# The benchmark of the data file reader and writer against a plain copy: `exchange-bench`.
add_executable(exchange-bench ${CMAKE_CURRENT_LIST_DIR}/BenchMain.cpp)
target_compile_options(exchange-bench PRIVATE ${EXCHANGE_FILTER_WARNINGS})
target_link_libraries(exchange-bench PRIVATE exchange-filter-generator)
