# Assembles build/Tarvex.app: the relocatable application folder, holding the executable and, beside it,
# the resources folder that Resources::directory() looks for next to the executable. It is rebuilt on
# every build, so that files added to or removed from bin/resources show up in it.
set(TARVEX_APP_BUNDLE ${CMAKE_BINARY_DIR}/Tarvex.app)
add_custom_target(tarvex_app ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/bin/resources
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${TARVEX_APP_BUNDLE}/resources
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TARVEX_APP_BUNDLE}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:tarvex> ${TARVEX_APP_BUNDLE}/
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_BINARY_DIR}/bin/resources ${TARVEX_APP_BUNDLE}/resources
  COMMENT "Assembling Tarvex.app"
  VERBATIM)
add_dependencies(tarvex_app tarvex)
