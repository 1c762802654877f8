# The engines, one line each (cmake/engine.cmake tells what a line builds
# from its folder). Both the wasm32 build and the outer build read this list.
fg_engine(crypto SODIUM TEST_MODULES crypto_vectors)
fg_engine(store SODIUM)
fg_engine(oru SODIUM)
fg_engine(render)
fg_engine(merge)
fg_engine(stream)
fg_engine(image)
fg_engine(reader SODIUM)
