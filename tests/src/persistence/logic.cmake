velvix_test(window_state_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_state_test.cpp
  LIBS velvix_persistence)
