# Tests of the workbook model, the .xlsx reader and writer and the engine.
list(APPEND SPREADSHEET_TEST_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/sheet_test_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/automation_host_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/corpus_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/engine_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fuzz_replay_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hostile_input_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/odd_input_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/odd_package_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/row_insert_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/row_store_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/show_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/string_table_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xlsx_package_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/zip_writer_test.cpp
)
