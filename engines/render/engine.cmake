# What only the render engine needs beyond its folder: the support library's
# ASCII helpers, which the wasm32 build of the JSON layer leaves out.
if(FG_ENGINE_SIDE STREQUAL "wasm")
  target_sources(fg_render_core PRIVATE ${_support}/src/ascii.cpp)
endif()
