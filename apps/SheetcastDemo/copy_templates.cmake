# Copies the demo's template workbooks (SOURCE/*.xls) into DESTINATION at build time, so
# that templates made after the project was configured are picked up too.
file(MAKE_DIRECTORY "${DESTINATION}")
file(GLOB templates "${SOURCE}/*.xls")
foreach(t ${templates})
    file(COPY "${t}" DESTINATION "${DESTINATION}")
endforeach()
