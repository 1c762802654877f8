// Connect timelines end to end in Debian's Chromium against the service
// double (strict mode): three accounts; Bob and Cy connect to Ada and never
// to each other. Ada posts a caption with a photo; Bob sees it with the
// photo, comments and likes; Cy reads Bob's comment and likes too; Ada sees
// the comment and two likes with who gave them; Bob saves a copy of the
// photo into his files. Ada's third post in a day turns comments off and
// closes the cap: the button is disabled and says when the next post can
// go; after reloads all of it is still there.
// Usage: node connect-timelines.mjs <dist> <web-dir>
import { connectSuite, connectToOwner, WAIT } from "./connect-suite.mjs";

const [dist, webDir] = process.argv.slice(2);
const { unlockIfAsked, visit } = await import(new URL("./admit.mjs", import.meta.url));
const suite = await connectSuite(dist, webDir);
const { web, check } = suite;

// A 2 × 2 PNG, enough for the browser to decode and size.
const PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP4z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==", "base64");
const CAP_TITLE = "Up to 3 posts every 24 hours — the cap is what keeps the feed calm";

const openTimelines = async (page) => {
  await visit(page, web.url + "/connect?tab=timelines");
  await page.waitForSelector("[data-form=post]", WAIT);
};
const post = (caption) => `[data-post]:has(.connect-caption:text-is("${caption}"))`;
const comments = (page, caption) => page.$$eval(`${post(caption)} [data-comment] p`, (els) => els.map((e) => e.textContent));
const likes = (page, caption) => page.textContent(`${post(caption)} [data-like-count]`);
const until = (page, fn, arg) => page.waitForFunction(fn, arg, WAIT);
// Waits until the element `inner` names inside the post of `caption` has
// the text (or the attribute value) asked; "loaded" waits for an image
// decoded at 2 pixels wide.
const untilIn = (page, caption, inner, want) => page.waitForFunction(([c, sel, w]) => {
  const el = [...document.querySelectorAll("[data-post]")].find((p) => p.querySelector(".connect-caption")?.textContent === c)?.querySelector(sel);
  if (!el) return false;
  if (w.loaded) return el.complete && el.naturalWidth === 2;
  return w.attribute ? el.getAttribute(w.attribute) === w.value : el.textContent === w.text;
}, [caption, inner, want], WAIT);

async function publish(page, caption, options = {}) {
  await page.fill("[data-form=post] textarea[name=caption]", caption);
  if (options.photo) await page.setInputFiles("[data-form=post] input[name=attachments]", { name: "dawn.png", mimeType: "image/png", buffer: PNG });
  if (options.who) await page.selectOption("[data-form=post] select[name=who]", options.who);
  await page.click("[data-form=post] button[data-post-button]");
  await page.waitForSelector(post(caption), WAIT);
}

await suite.run(async () => {
  const ada = await suite.person("ada@example.test");
  const bob = await suite.person("bob@example.test");
  const cy = await suite.person("cy@example.test");
  await connectToOwner(web.url, ada, ["Ada", "Lovelace"], [{ page: bob, names: ["Bob", "Builder"] }, { page: cy, names: ["Cy", "Young"] }]);

  await openTimelines(ada);
  await ada.waitForSelector("[data-empty=timelines]", WAIT);
  check("an empty timeline says so", true);
  await publish(ada, "First light over the bay", { photo: true });
  // The feed can show the post before the composer's publish has
  // returned, while the button still reads "Posting…".
  const free = await ada.waitForFunction(() => document.querySelector("[data-post-button]")?.textContent === "Post", null, WAIT).then(() => true, () => false);
  check("the post button is free after one post", free, await ada.textContent("[data-post-button]"));

  // Bob sees the post with its photo, comments on it and likes it.
  await openTimelines(bob);
  await bob.waitForSelector(post("First light over the bay"), WAIT);
  await untilIn(bob, "First light over the bay", "img", { loaded: true });
  check("Bob sees Ada's photo, opened from its sealed upload", true);
  await bob.fill(`${post("First light over the bay")} input[name=comment]`, "What a view");
  await bob.press(`${post("First light over the bay")} input[name=comment]`, "Enter");
  await bob.waitForSelector(`${post("First light over the bay")} [data-comment] >> text=What a view`, WAIT);
  await bob.click(`${post("First light over the bay")} [data-like]`);
  await untilIn(bob, "First light over the bay", "[data-like]", { attribute: "aria-pressed", value: "true" });
  check("Bob's like button reads Unlike", (await bob.textContent(`${post("First light over the bay")} [data-like]`)).trim() === "Unlike");

  // Cy, who is not connected to Bob, reads his comment and likes too.
  await openTimelines(cy);
  await cy.waitForSelector(`${post("First light over the bay")} [data-comment] >> text=What a view`, WAIT);
  check("Cy reads Bob's comment", true);
  await cy.click(`${post("First light over the bay")} [data-like]`);
  await untilIn(cy, "First light over the bay", "[data-like-count]", { text: "2 likes" });

  // Ada sees both: the comment and the two likes, and who gave them.
  await untilIn(ada, "First light over the bay", "[data-like-count]", { text: "2 likes" });
  check("Ada reads Bob's comment", (await comments(ada, "First light over the bay")).join("|") === "What a view", JSON.stringify(await comments(ada, "First light over the bay")));
  await ada.click(`${post("First light over the bay")} button:has-text("See who liked")`);
  const likers = await ada.$$eval(`${post("First light over the bay")} .connect-likers li`, (els) => els.map((e) => e.textContent).sort());
  check("See who liked names Bob and Cy", likers.join(",") === "Bob Builder,Cy Young", JSON.stringify(likers));

  // Bob saves a copy of the photo into his files.
  await bob.click(`${post("First light over the bay")} [data-save-copy]`);
  await bob.waitForSelector("text=Image saved on this device; cloud upload is still pending.", WAIT);
  check("a saved copy opens as a note with the photo", await bob.click(`${post("First light over the bay")} .connect-notice a`)
    .then(() => bob.waitForURL(/\/notes\//, WAIT)).then(() => true, () => false));

  // Two more posts fill the day: the third takes no comments, and the
  // button then waits for the first post to turn 24 hours old.
  await publish(ada, "Second of the day");
  await publish(ada, "Third of the day", { who: "nobody" });
  const capped = async (page) => page.$eval("[data-post-button]", (b) => ({ disabled: b.disabled, text: b.textContent, title: b.title }));
  await until(ada, () => document.querySelector("[data-post-button]")?.disabled === true);
  let state = await capped(ada);
  check("after three posts the button is disabled with the time left",
    state.disabled && /^Next post in (23h 5\dm|24h)$/.test(state.text) && state.title === CAP_TITLE, JSON.stringify(state));
  check("its feed is newest first", (await ada.$$eval("[data-post] .connect-caption", (els) => els.map((e) => e.textContent))).join("|")
    === "Third of the day|Second of the day|First light over the bay");

  await ada.reload();
  await unlockIfAsked(ada);
  await ada.waitForSelector(post("First light over the bay"), WAIT);
  await until(ada, () => document.querySelector("[data-post-button]")?.disabled === true);
  state = await capped(ada);
  check("after a reload the cap still holds", /^Next post in /.test(state.text), JSON.stringify(state));
  check("and the comment and likes are kept", (await comments(ada, "First light over the bay")).join("|") === "What a view"
    && (await likes(ada, "First light over the bay")) === "2 likes");

  await openTimelines(bob);
  await bob.waitForSelector(post("Third of the day"), WAIT);
  check("a post with comments off offers no comment box",
    !(await bob.$(`${post("Third of the day")} input[name=comment]`)) && !!(await bob.$(`${post("Third of the day")} >> text=Comments are off for this post.`)));
  check("Bob's like is kept over a reload", (await bob.getAttribute(`${post("First light over the bay")} [data-like]`, "aria-pressed")) === "true");
});
