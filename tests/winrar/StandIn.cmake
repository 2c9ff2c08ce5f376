# winrar.exe for the Windows tests: a stand-in for WinRAR built with the Windows executable.
# It goes into a folder of its own, not next to exchange-filter.exe, so that the tests decide
# where the program finds it (App Paths, PATH, or a copy beside the program).
add_executable(winrar-standin ${CMAKE_CURRENT_LIST_DIR}/WinrarStandIn.cpp)
set_target_properties(winrar-standin PROPERTIES
  OUTPUT_NAME winrar
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/winrar-standin)
target_compile_options(winrar-standin PRIVATE ${EXCHANGE_FILTER_WARNINGS})
target_include_directories(winrar-standin PRIVATE ${CMAKE_SOURCE_DIR})
