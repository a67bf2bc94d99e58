sheetcast_add_benchmark(db_bench SOURCES db_bench.cpp LIBS sheetcast_db)

# The growing table through the embedded spreadsheet host, with a template made by
# Debian's python3 and openpyxl.
if(TARGET sheetcast_spreadsheet)
    find_program(SHEETCAST_BENCH_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
    sheetcast_add_benchmark(db_table_bench SOURCES db_table_bench.cpp LIBS sheetcast sheetcast_spreadsheet)
    target_compile_definitions(db_table_bench PRIVATE SHEETCAST_PYTHON="${SHEETCAST_BENCH_PYTHON}")
endif()

# One whole fill run per process, for the side-by-side benchmark (run_fill_bench.py).
if(TARGET sheetcast_spreadsheet)
    add_executable(sheetcast_fill_run sheetcast_fill_run.cpp)
    target_link_libraries(sheetcast_fill_run PRIVATE sheetcast sheetcast_spreadsheet)
endif()

# One load and walk of a stored table per process, for the memory figures.
add_executable(db_load_run db_load_run.cpp)
target_link_libraries(db_load_run PRIVATE sheetcast_db)
