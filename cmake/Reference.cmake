# The HTML reference of the catalogue, written by the generator from the same
# model as the C++ sources: build/reference/html, installed under
# share/doc/kel/html (the doc component, the kel-doc Debian package).
file(GLOB_RECURSE KEL_REFERENCE_SCHEMA_FILES CONFIGURE_DEPENDS "${KEL_SCHEMA_DIR}/*.kel")
set(KEL_REFERENCE_DIR "${CMAKE_BINARY_DIR}/reference/html")
# kelgen rewrites only the pages that changed; the stamp records the run.
add_custom_command(
  OUTPUT "${CMAKE_BINARY_DIR}/reference/html.stamp"
  COMMAND kelgen --schema "${KEL_SCHEMA_DIR}" --html "${KEL_REFERENCE_DIR}"
  COMMAND ${CMAKE_COMMAND} -E touch "${CMAKE_BINARY_DIR}/reference/html.stamp"
  DEPENDS kelgen ${KEL_REFERENCE_SCHEMA_FILES}
  COMMENT "Generating the HTML reference"
  VERBATIM)
add_custom_target(kel_reference ALL DEPENDS "${CMAKE_BINARY_DIR}/reference/html.stamp")
install(DIRECTORY "${KEL_REFERENCE_DIR}/" DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kel/html
  COMPONENT doc)

# The JSON Schema of the catalogue's documents, for editors: written by the
# kel tool from the type registry (`kel schema`), one definition per type,
# installed beside the HTML reference as share/doc/kel/kel.schema.json.
set(KEL_JSON_SCHEMA "${CMAKE_BINARY_DIR}/reference/kel.schema.json")
add_custom_command(
  OUTPUT "${KEL_JSON_SCHEMA}"
  COMMAND kel schema -o "${KEL_JSON_SCHEMA}"
  DEPENDS kel
  COMMENT "Writing the JSON Schema of the catalogue"
  VERBATIM)
add_custom_target(kel_json_schema ALL DEPENDS "${KEL_JSON_SCHEMA}")
install(FILES "${KEL_JSON_SCHEMA}" DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kel COMPONENT doc)
