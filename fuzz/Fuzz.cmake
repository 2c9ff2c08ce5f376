# The libFuzzer targets: one executable per fuzz/*Fuzzer.cpp, each linked with the core, which is
# instrumented for coverage here so that the fuzzer sees into the code it drives. Clang only: the
# preset "fuzz" configures it.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "The fuzz targets need clang and libclang-rt (cmake --preset fuzz)")
endif()

set(EXCHANGE_FILTER_FUZZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

target_compile_options(exchange-filter-core PRIVATE -fsanitize=fuzzer-no-link ${EXCHANGE_FILTER_FUZZ_SANITIZERS})
# Whatever links the instrumented core needs the sanitizer runtimes as well.
target_link_options(exchange-filter-core INTERFACE -fsanitize=address,undefined)

file(GLOB FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*Fuzzer.cpp)
foreach(source IN LISTS FUZZ_SOURCES)
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source})
  target_compile_options(${name} PRIVATE ${EXCHANGE_FILTER_WARNINGS} -fsanitize=fuzzer ${EXCHANGE_FILTER_FUZZ_SANITIZERS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE exchange-filter-core)
endforeach()
