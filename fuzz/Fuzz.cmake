# The libFuzzer targets: one executable per fuzz/*Fuzzer.cpp, each linked with the core, which is
# instrumented for coverage here so that the fuzzer sees into the code it drives. Clang only: the
# preset "fuzz" configures it.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "The fuzz targets need clang and libclang-rt (cmake --preset fuzz)")
endif()

set(EXCHANGE_FILTER_FUZZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

target_compile_options(exchange-filter-core PRIVATE -fsanitize=fuzzer-no-link ${EXCHANGE_FILTER_FUZZ_SANITIZERS})
# Clang, unlike gcc, reports the byte arithmetic of the compile-time Cp1251 conversion as a sign change;
# here it stays a warning for every target of the project, the gcc builds keep it an error.
get_property(EXCHANGE_FILTER_TARGETS DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
foreach(target IN LISTS EXCHANGE_FILTER_TARGETS)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "EXECUTABLE")
    target_compile_options(${target} PRIVATE -Wno-error=sign-conversion)
  endif()
endforeach()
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
