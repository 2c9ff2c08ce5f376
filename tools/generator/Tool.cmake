# The generator of exchange data files: a library for tests and the benchmark, and `exchange-gen`.
add_library(exchange-filter-generator STATIC ${CMAKE_CURRENT_LIST_DIR}/DataFileGenerator.cpp)
target_include_directories(exchange-filter-generator PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(exchange-filter-generator PRIVATE ${EXCHANGE_FILTER_WARNINGS})
target_link_libraries(exchange-filter-generator PUBLIC exchange-filter-core)

add_executable(exchange-gen ${CMAKE_CURRENT_LIST_DIR}/GeneratorMain.cpp)
target_compile_options(exchange-gen PRIVATE ${EXCHANGE_FILTER_WARNINGS})
target_link_libraries(exchange-gen PRIVATE exchange-filter-generator)

# The unit tests read and write generated files; their target is made after the tools.
function(exchange_filter_link_generator_to_tests)
  if(TARGET exchange-filter-tests)
    target_link_libraries(exchange-filter-tests PRIVATE exchange-filter-generator)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL exchange_filter_link_generator_to_tests)
