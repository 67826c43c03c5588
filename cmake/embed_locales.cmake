# Turns locales/*.json into a table of (language tag, catalog text) compiled into the library.
file(GLOB files "${DIR}/*.json")
list(SORT files)
set(arrays "")
set(entries "")
set(i 0)
foreach(f ${files})
  get_filename_component(lang ${f} NAME_WE)
  file(READ ${f} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "static const unsigned char CATALOG_${i}[] = {${bytes} 0};\n")
  string(APPEND entries "  {\"${lang}\", std::string_view(reinterpret_cast<const char*>(CATALOG_${i}), sizeof(CATALOG_${i}) - 1)},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE ${OUT} "// Generated from locales/*.json; do not edit.\n#include <string_view>\n#include <utility>\n#include <vector>\n"
  "namespace mossglint::utils::i18n {\n${arrays}\n"
  "const std::vector<std::pair<std::string_view, std::string_view>>& embedded_catalogs() {\n"
  "  static const std::vector<std::pair<std::string_view, std::string_view>> table = {\n${entries}  };\n  return table;\n}\n}\n")
