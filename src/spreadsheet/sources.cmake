# Sources of the workbook model, the .xlsx reader and writer and the engine.
list(APPEND SHEET_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/model.cpp
)
