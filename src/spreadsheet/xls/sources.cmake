# The legacy binary workbook reader: compound file container, BIFF8 records,
# formula decompiler and the mapping into the workbook model.
list(APPEND SHEET_XLS_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/read_error.cpp
    ${CMAKE_CURRENT_LIST_DIR}/compound_file.cpp
    ${CMAKE_CURRENT_LIST_DIR}/code_page.cpp
    ${CMAKE_CURRENT_LIST_DIR}/record_reader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/biff_crypto.cpp
    ${CMAKE_CURRENT_LIST_DIR}/function_table.cpp
    ${CMAKE_CURRENT_LIST_DIR}/formula_decompiler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/drawing.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cell_rules.cpp
    ${CMAKE_CURRENT_LIST_DIR}/extended_rules.cpp
    ${CMAKE_CURRENT_LIST_DIR}/page_setup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pictures.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shapes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/charts.cpp
)
list(APPEND SHEET_XLS_SOURCES ${CMAKE_CURRENT_LIST_DIR}/xls_reader.cpp)
