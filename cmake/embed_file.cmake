# Writes a C++ source that holds one file's bytes as a std::string_view. Run as a build step:
# cmake -DIN=<file> -DOUT=<source> -DNAMESPACE=<ns> -DNAME=<variable> -P embed_file.cmake
file(READ ${IN} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(LENGTH "${hex}" hex_len)
math(EXPR len "${hex_len} / 2")
set(body "// Generated from ${IN}; do not edit.\n#include <string_view>\n\nnamespace ${NAMESPACE} {\n")
string(APPEND body "static const char k_bytes[] = {${bytes} 0};\n")
string(APPEND body "extern const std::string_view ${NAME}{k_bytes, ${len}};\n")
string(APPEND body "}  // namespace ${NAMESPACE}\n")
file(WRITE ${OUT}.tmp "${body}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
