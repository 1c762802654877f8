// Without its module (the front end's tests map none for it) the image
// engine's handle fails with the text that names the engine, and sniffing
// cannot tell.
import { describe, expect, it } from "vitest";
import { guessImageMime, IMAGE_ENGINE_UNAVAILABLE, requireImageEngine } from "./image";

describe("the image engine's handle", () => {
  it("says the engine must be built when it cannot load, and guesses nothing", async () => {
    await expect(requireImageEngine()).rejects.toThrow(IMAGE_ENGINE_UNAVAILABLE);
    await expect(guessImageMime(new Uint8Array([0xff, 0xd8, 0xff]))).resolves.toBeNull();
  });
});
