# Sources of the workbook model, the .xlsx reader and writer and the engine.
list(APPEND SHEET_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/engine.cpp
    ${CMAKE_CURRENT_LIST_DIR}/model.cpp
    ${CMAKE_CURRENT_LIST_DIR}/row_insert.cpp
    ${CMAKE_CURRENT_LIST_DIR}/row_store.cpp
    ${CMAKE_CURRENT_LIST_DIR}/show.cpp
    ${CMAKE_CURRENT_LIST_DIR}/valid_names.cpp
    ${CMAKE_CURRENT_LIST_DIR}/workbook_file.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xlsx/content_types.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xlsx/package_crypto.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xlsx/packager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xlsx/relationships.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xlsx/shared_strings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xlsx/styles.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xlsx/workbook.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xlsx/worksheet.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xlsx/xml_pull.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xlsx/xml_reader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xlsx/xml_writer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xlsx/zip_archive.cpp
)
