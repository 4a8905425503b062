# velvix_embed_text(TARGET NAMESPACE SYMBOL FILE): compiles FILE's text into TARGET as
# `extern const std::string_view NAMESPACE::SYMBOL`.
function(velvix_embed_text target ns symbol file)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded_${symbol}.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DNS=${ns} -DSYMBOL=${symbol}
            -P "${PROJECT_SOURCE_DIR}/cmake/EmbedTextRun.cmake"
    DEPENDS "${file}" "${PROJECT_SOURCE_DIR}/cmake/EmbedTextRun.cmake"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
