// Random Yjs update sets, made by real documents (Node only: the suite's
// oracle is Y.mergeUpdates itself): several devices edit text (with
// astral characters and formats), arrays of any values, maps, XML and
// subdocuments, hear some of each other's updates, and the sets mix
// single updates, merged ones and repeats.
export function randomUpdateSets(Y, count, seed = 7) {
  const rand = (n) => ((seed = (seed * 1103515245 + 12345) % 2147483648) >>> 8) % n;
  const pick = (xs) => xs[rand(xs.length)];
  const values = () => pick([
    () => rand(1000) - 500, () => rand(1 << 30) * 4, () => 1.5, () => 0.1, () => -0, () => 2 ** 40, () => null,
    () => true, () => "text 😀", () => ({ b: 1, a: [1, "x"], 3: "three", 1: null }), () => new Uint8Array([1, 2, 3]),
  ])();
  const sets = [];
  for (let round = 0; round < count; round++) {
    const docs = [1, 2, 3].map(() => new Y.Doc());
    docs.forEach((d, i) => { d.clientID = 1000 * (round + 1) + i * 7 + 1; });
    const updates = [];
    docs.forEach((d) => d.on("update", (u) => updates.push(u)));
    for (let step = 0; step < 60; step++) {
      const d = pick(docs);
      const text = d.getText("t");
      const kind = rand(9);
      if (kind === 0 && text.length) text.delete(rand(text.length), 1 + rand(Math.min(3, text.length)));
      else if (kind === 1) text.insert(rand(text.length + 1), pick(["a", "bc", "😀", "x😀y", "\n"]), rand(2) ? { bold: true } : undefined);
      else if (kind === 2) d.getArray("a").push([values(), values()]);
      else if (kind === 3 && d.getArray("a").length) d.getArray("a").delete(0, 1);
      else if (kind === 4) d.getMap("m").set(pick(["k", "j", "__proto__", "7"]), rand(8) ? values() : undefined);
      else if (kind === 5) d.getXmlFragment("x").push([new Y.XmlElement("p")]);
      else if (kind === 6) d.getArray("a").push([new Y.Doc({ guid: `sub-${round}-${step}` })]);
      else if (kind === 7) text.format(0, Math.min(2, text.length), { italic: rand(2) ? true : null });
      else {
        // One device hears another's state.
        const from = pick(docs);
        if (from !== d) Y.applyUpdate(d, Y.encodeStateAsUpdate(from, Y.encodeStateVector(d)));
      }
    }
    for (let k = 0; k < 4; k++) {
      const set = Array.from({ length: rand(6) }, () => pick(updates.length ? updates : [Y.encodeStateAsUpdate(docs[0])]));
      if (rand(2) && updates.length > 1) set.push(Y.mergeUpdates(updates.slice(0, 1 + rand(updates.length))));
      if (rand(2)) set.push(Y.encodeStateAsUpdate(pick(docs)));
      sets.push(set);
    }
  }
  return sets;
}
