# Subsystem 12: the public Qt API (QVeldra namespace), folded into libQVeldra.
vdr_engine_library(vdr_qt
  DIRS qt
  DEPENDS vdr_style vdr_storage Qt6::Gui)
target_include_directories(vdr_qt PUBLIC ${VELDRA_ROOT}/qt/include)
target_compile_definitions(vdr_qt PRIVATE QVELDRA_LIBRARY)
set_target_properties(vdr_qt PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
vdr_test(qt SUPPORT GUI LIBS vdr_qt)
if(TARGET test_qt)
  target_include_directories(test_qt PRIVATE ${VELDRA_ROOT}/qt)
endif()
