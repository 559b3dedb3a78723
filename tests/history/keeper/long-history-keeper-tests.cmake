# Read by ctest in this directory once GoogleTest's discovered tests are
# defined: the cases that take many seconds (the store's own wait for a held
# lock, twenty keepers killed, a 100 MiB paste) get a COST, so that a fresh
# tree without ctest's timing record starts them first.
foreach(_vesk_test IN LISTS history_keeper_tests_TESTS)
  if(_vesk_test MATCHES "KeeperHistoryLoadTest\\.(AKeeperAskedToStop|AKeeperKilled|APasteIsAnswered)")
    set_tests_properties("${_vesk_test}" PROPERTIES COST 60)
  endif()
endforeach()
