# The GLSL texts of renderer/glsl are compiled into the renderer as one
# generated table, so the renderer needs no data files to build programs.
file(GLOB korvan_glsl_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/glsl/*.glsl)
set(korvan_glsl_table ${CMAKE_CURRENT_BINARY_DIR}/GLSLEmbeddedSources.cpp)
add_custom_command(
  OUTPUT ${korvan_glsl_table}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${korvan_glsl_table} -DGLSL_DIR=${CMAKE_CURRENT_SOURCE_DIR}/glsl
          -P ${CMAKE_CURRENT_SOURCE_DIR}/programs/EmbedGLSL.cmake
  DEPENDS ${korvan_glsl_files} ${CMAKE_CURRENT_SOURCE_DIR}/programs/EmbedGLSL.cmake
  COMMENT "Embedding GLSL sources"
  VERBATIM)
target_sources(korvan_renderer PRIVATE ${korvan_glsl_table})
