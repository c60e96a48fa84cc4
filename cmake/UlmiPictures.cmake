# The kit's pictures are drawn at build time by tools/picgen and embedded in
# a library as resources at ":/" + file name. The library must call
# Q_INIT_RESOURCE(ulmi_pictures) once (a static library has no automatic
# resource registration).
function(ulmi_embed_pictures target)
  set(_dir ${PROJECT_BINARY_DIR}/pictures)
  set(_cpp ${_dir}/qrc_ulmi_pictures.cpp)
  add_custom_command(
    OUTPUT ${_cpp}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
            $<TARGET_FILE:ulmi_picgen> ${_dir}
    COMMAND Qt5::rcc --name ulmi_pictures --output ${_cpp} ${_dir}/pictures.qrc
    DEPENDS ulmi_picgen
    COMMENT "Drawing and embedding the kit's pictures"
    VERBATIM)
  set_source_files_properties(${_cpp} PROPERTIES GENERATED TRUE SKIP_AUTOMOC ON SKIP_AUTOUIC ON SKIP_AUTORCC ON)
  target_sources(${target} PRIVATE ${_cpp})
endfunction()
