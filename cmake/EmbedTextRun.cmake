file(READ "${IN}" text)
set(delim "EMBED_7f3a")
file(WRITE "${OUT}" "#include <string_view>\nnamespace ${NS} {\nextern const std::string_view ${SYMBOL};\nconst std::string_view ${SYMBOL} = R\"${delim}(${text})${delim}\";\n}\n")
