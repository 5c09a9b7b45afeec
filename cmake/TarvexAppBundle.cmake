# Assembles build/Tarvex.app: the relocatable application folder, holding the executable and, beside it,
# the resources folder that Resources::directory() looks for next to the executable. It is assembled again
# only when the executable or one of the bundled resources (TARVEX_BUNDLED_RESOURCES) changes.
set(TARVEX_APP_BUNDLE ${CMAKE_BINARY_DIR}/Tarvex.app)
set(bundle_outputs ${TARVEX_APP_BUNDLE}/tarvex)
foreach(resource ${TARVEX_BUNDLED_RESOURCES})
  get_filename_component(resource_name ${resource} NAME)
  list(APPEND bundle_outputs ${TARVEX_APP_BUNDLE}/resources/${resource_name})
endforeach()
add_custom_command(OUTPUT ${bundle_outputs}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${TARVEX_APP_BUNDLE}/resources
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TARVEX_APP_BUNDLE}/resources
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:tarvex> ${TARVEX_APP_BUNDLE}/
  COMMAND ${CMAKE_COMMAND} -E copy ${TARVEX_BUNDLED_RESOURCES} ${TARVEX_APP_BUNDLE}/resources/
  DEPENDS tarvex ${TARVEX_BUNDLED_RESOURCES}
  COMMENT "Assembling Tarvex.app"
  VERBATIM)
add_custom_target(tarvex_app ALL DEPENDS ${bundle_outputs})
