# Writes IN as a C++ byte array (wyk::tray::kTrayIconPng) into OUT.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" n)
math(EXPR bytes "${n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
file(WRITE ${OUT} "#include <cstddef>\nnamespace wyk::tray {\nextern const unsigned char kTrayIconPng[] = {${body}};\nextern const std::size_t kTrayIconPngSize = ${bytes};\n}\n")
