# Fault injection, interrupted and overlapping runs (Linux): the whole job with the n-th system call
# failing, the real executable killed at many points of a run over a large archive, and two runs
# started at once on one settings folder and on two that share an output folder.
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
    add_test(NAME overlapping-runs
             COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/overlapping_runs.py $<TARGET_FILE:exchange-filter>)
    set_tests_properties(overlapping-runs PROPERTIES TIMEOUT 300)
  endif()
endif()
