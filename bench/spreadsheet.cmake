# The spreadsheet engine: growing a table on a styled template and saving it, against
# two references run by bench/run_spreadsheet_bench.sh (python3-openpyxl doing the same
# fill, and a small C program on libxlsxwriter writing the same final sheet from scratch).
if(TARGET sheetcast_spreadsheet)
    sheetcast_add_benchmark(spreadsheet_fill_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/spreadsheet_fill.cpp
                            LIBS sheetcast_spreadsheet)
    find_package(PkgConfig QUIET)
    if(PkgConfig_FOUND)
        pkg_check_modules(XLSXWRITER QUIET IMPORTED_TARGET xlsxwriter)
        if(XLSXWRITER_FOUND)
            add_executable(spreadsheet_xlsxwriter_floor ${CMAKE_CURRENT_LIST_DIR}/spreadsheet_xlsxwriter_floor.c)
            target_link_libraries(spreadsheet_xlsxwriter_floor PRIVATE PkgConfig::XLSXWRITER)
        endif()
    endif()
endif()
