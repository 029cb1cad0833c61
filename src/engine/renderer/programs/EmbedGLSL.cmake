# cmake -DOUTPUT=<file.cpp> -DGLSL_DIR=<dir> -P EmbedGLSL.cmake
# Writes the table of every .glsl file of the folder, name and exact bytes.
file(GLOB files ${GLSL_DIR}/*.glsl)
list(SORT files)
set(out "// Generated from the renderer's glsl folder; do not edit.\n#include <cstddef>\n\n")
string(APPEND out "struct GLSLEmbeddedFile {\n    const char* name;\n    const char* text;\n    size_t length;\n};\n\n")
set(entries "")
set(index 0)
foreach(f ${files})
  get_filename_component(name ${f} NAME)
  file(READ ${f} hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR length "${hexLength} / 2")
  # Bytes as octal-free hexadecimal escapes, cut into literal pieces so that
  # no escape runs into the next character.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1\"\"" body "${hex}")
  string(APPEND out "static const char glsl_${index}[] = \"${body}\";\n")
  string(APPEND entries "    {\"${name}\", glsl_${index}, ${length}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND out "\nextern const GLSLEmbeddedFile glslEmbeddedFiles[];\nextern const size_t glslEmbeddedFileCount;\n")
string(APPEND out "const GLSLEmbeddedFile glslEmbeddedFiles[] = {\n${entries}};\n")
string(APPEND out "const size_t glslEmbeddedFileCount = ${index};\n")
file(WRITE ${OUTPUT} "${out}")
