# Writes a C++ source holding the built-in language tables (resources/locales/en.json and
# de.json) as byte arrays. Run as a build step: cmake -DDIR=<locales> -DOUT=<file> -P ...
set(body "// Generated from resources/locales; do not edit.\n#include <string_view>\n\nnamespace korvel::i18n::detail {\n")
foreach(code en de)
  file(READ ${DIR}/${code}.json hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(LENGTH "${hex}" hex_len)
  math(EXPR len "${hex_len} / 2")
  string(APPEND body "static const char k_${code}[] = {${bytes} 0};\n")
  string(APPEND body "extern const std::string_view kBuiltin_${code}{k_${code}, ${len}};\n")
endforeach()
string(APPEND body "}  // namespace korvel::i18n::detail\n")
file(WRITE ${OUT}.tmp "${body}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
