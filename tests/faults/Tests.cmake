# Fault injection and interrupted runs (Linux): the whole job with the n-th system call failing, and
# the real executable killed at many points of a run over a large archive.
if(NOT WIN32)
  add_executable(exchange-filter-faults ${CMAKE_CURRENT_LIST_DIR}/FaultInjectionTest.cpp)
  target_compile_options(exchange-filter-faults PRIVATE ${EXCHANGE_FILTER_WARNINGS})
  target_compile_definitions(exchange-filter-faults PRIVATE FAULTS_EXAMPLE_FOLDER="${CMAKE_CURRENT_LIST_DIR}/example")
  target_link_libraries(exchange-filter-faults PRIVATE exchange-filter-core GTest::gtest_main)
  add_test(NAME faults COMMAND exchange-filter-faults)

  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_FOUND)
    add_test(NAME interrupted-runs
             COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/interrupted_runs.py $<TARGET_FILE:exchange-filter>)
    set_tests_properties(interrupted-runs PROPERTIES TIMEOUT 600)
  endif()
endif()
