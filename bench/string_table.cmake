# The workbook's string table: adding a million distinct and a million repeated texts, and
# writing the shared-strings part of a million texts.
if(TARGET sheetcast_spreadsheet)
    sheetcast_add_benchmark(string_table_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/string_table_bench.cpp
                            LIBS sheetcast_spreadsheet)
endif()
