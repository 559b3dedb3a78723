# Read by ctest in this directory once GoogleTest's discovered tests are
# defined: the keeper's tests that take half a minute or more get a COST, so
# that a fresh tree without ctest's timing record starts them first.
foreach(_vesk_test IN LISTS keep_hostile_tests_TESTS)
  if(_vesk_test MATCHES "KeeperChurnTest\\.")
    set_tests_properties("${_vesk_test}" PROPERTIES COST 300)
  endif()
endforeach()
