// The emoji the picker offers, the words a search finds them by, the
// skin tone chosen for those that take one, and the recently used ones.
// The catalogue is small on purpose: the emoji people react and chat with,
// not the whole standard.

export const RECENTS_KEY = "fg_emoji_recents";
export const SKIN_KEY = "fg_emoji_skin";
export const MAX_RECENTS = 30;

export const SKINS = [
  { label: "Default", modifier: "" },
  { label: "Light", modifier: "\u{1F3FB}" },
  { label: "Medium-Light", modifier: "\u{1F3FC}" },
  { label: "Medium", modifier: "\u{1F3FD}" },
  { label: "Medium-Dark", modifier: "\u{1F3FE}" },
  { label: "Dark", modifier: "\u{1F3FF}" },
] as const;

export interface Emoji {
  char: string;
  words: string;
  skin: boolean;
  group: string;
}

// char | search words | "s" when it takes a skin tone
const TABLE: [string, string[]][] = [
  ["Smileys", [
    "😀|grin smile happy", "😃|smile happy joy", "😄|laugh smile happy", "😁|beam grin", "😆|laugh squint", "😅|sweat relief laugh",
    "😂|joy tears laugh lol", "🤣|rofl rolling laugh", "🙂|slight smile", "🙃|upside down silly", "😉|wink", "😊|blush smile",
    "😇|innocent halo angel", "🥰|love hearts adore", "😍|heart eyes love", "🤩|star struck wow", "😘|kiss blow", "😋|yum tasty",
    "😛|tongue playful", "😜|wink tongue crazy", "🤪|zany crazy", "🤔|thinking hmm", "🤨|raised eyebrow doubt", "😐|neutral meh",
    "😑|expressionless", "😶|no mouth quiet", "🙄|eye roll", "😏|smirk", "😬|grimace awkward", "😌|relieved calm", "😔|pensive sad",
    "😴|sleep tired zzz", "🤒|sick fever ill", "🤯|mind blown exploding", "🥳|party celebrate", "😎|cool sunglasses", "🤓|nerd geek",
    "😕|confused", "😟|worried", "😮|open mouth wow surprised", "😲|astonished shocked", "🥺|pleading puppy", "😢|cry sad tear",
    "😭|sob crying", "😱|scream fear", "😤|triumph huff", "😡|angry mad rage", "🤬|swearing cursing", "💀|skull dead",
  ]],
  ["People", [
    "👍|thumbs up yes like agree|s", "👎|thumbs down no dislike|s", "👌|ok okay perfect|s", "✌️|victory peace|s", "🤞|fingers crossed luck|s",
    "🤙|call me shaka|s", "👋|wave hello hi bye|s", "👏|clap applause bravo|s", "🙌|raised hands hooray|s", "🙏|pray please thanks|s",
    "🤝|handshake deal", "💪|muscle strong flex|s", "👀|eyes look", "🫶|heart hands love|s", "🤷|shrug dunno|s", "🤦|facepalm|s",
    "🙋|raising hand question|s", "🙇|bow sorry|s", "👶|baby|s", "🧑‍💻|technologist coder laptop|s",
  ]],
  ["Hearts", [
    "❤️|red heart love", "🧡|orange heart", "💛|yellow heart", "💚|green heart", "💙|blue heart", "💜|purple heart",
    "🖤|black heart", "🤍|white heart", "💔|broken heart", "💕|two hearts", "💯|hundred perfect", "✨|sparkles shine",
  ]],
  ["Nature", [
    "🐶|dog puppy", "🐱|cat kitten", "🦊|fox", "🐻|bear", "🐼|panda", "🐸|frog", "🐝|bee", "🦋|butterfly", "🌸|blossom flower spring",
    "🌻|sunflower", "🌿|herb leaf fern", "🌳|tree", "🌞|sun sunny", "🌧️|rain", "❄️|snow cold", "🔥|fire hot lit", "🌈|rainbow",
  ]],
  ["Food", [
    "☕|coffee tea hot", "🍵|tea", "🍺|beer", "🍷|wine", "🍕|pizza", "🍔|burger", "🍰|cake", "🎂|birthday cake", "🍎|apple", "🍓|strawberry",
    "🥑|avocado", "🍪|cookie",
  ]],
  ["Activities", [
    "🎉|tada party celebrate congratulations", "🎊|confetti", "🎁|gift present", "🏆|trophy win", "⚽|soccer football", "🎮|game controller",
    "🎵|music note", "🎨|art palette", "🏃|run running|s", "🚴|cycling bike|s",
  ]],
  ["Travel", ["🚀|rocket launch ship", "✈️|plane flight travel", "🚗|car", "🏠|home house", "🏖️|beach holiday", "⛰️|mountain", "🗺️|map"]],
  ["Objects", [
    "💡|idea bulb", "📅|calendar date", "📌|pin", "📎|paperclip attach", "📝|memo note write", "📚|books read", "💻|laptop computer",
    "📱|phone mobile", "⏰|alarm clock time", "🔑|key", "🔒|lock secure", "📷|camera photo", "🎤|microphone voice",
  ]],
  ["Symbols", [
    "✅|check done yes", "❌|cross no wrong", "❓|question", "❗|exclamation important", "⚠️|warning", "➕|plus add", "👉|point right|s",
    "⭐|star", "🆗|ok button", "🔔|bell notification",
  ]],
];

export const CATALOGUE: Emoji[] = TABLE.flatMap(([group, rows]) => rows.map((row) => {
  const [char, words, skin] = row.split("|");
  return { char, words, skin: skin === "s", group };
}));

export const QUICK_REACTIONS = ["👍", "❤️", "😂", "😮", "😢", "🙏"];

// An emoji in the chosen tone: the modifier goes after the first code
// point, before any variation selector or joined part, so "🧑‍💻" becomes
// "🧑🏽‍💻".
export function withSkin(e: Emoji, skin: number): string {
  const modifier = SKINS[skin]?.modifier ?? "";
  if (!e.skin || !modifier) return e.char;
  const [first, ...rest] = [...e.char];
  const tail = rest.join("").replace(/^\uFE0F/, "");
  return first + modifier + tail;
}

export function searchEmoji(query: string): Emoji[] {
  const words = query.trim().toLowerCase().split(/\s+/).filter(Boolean);
  if (!words.length) return CATALOGUE;
  return CATALOGUE.filter((e) => words.every((w) => e.words.split(" ").some((x) => x.startsWith(w))));
}

// Recents, most recent first, without repeats, at most 30; anything else
// in the stored value is dropped.
export function readRecents(storage: Pick<Storage, "getItem"> = localStorage): string[] {
  try {
    const v = JSON.parse(storage.getItem(RECENTS_KEY) ?? "[]") as unknown;
    if (!Array.isArray(v)) return [];
    return [...new Set(v.filter((x): x is string => typeof x === "string" && x.length > 0 && x.length <= 32))].slice(0, MAX_RECENTS);
  } catch {
    return [];
  }
}

export function useEmoji(emoji: string, storage: Pick<Storage, "getItem" | "setItem"> = localStorage): string[] {
  const next = [emoji, ...readRecents(storage).filter((x) => x !== emoji)].slice(0, MAX_RECENTS);
  try { storage.setItem(RECENTS_KEY, JSON.stringify(next)); } catch { /* a full storage keeps the old list */ }
  return next;
}

export function readSkin(storage: Pick<Storage, "getItem"> = localStorage): number {
  const n = Number(storage.getItem(SKIN_KEY));
  return Number.isInteger(n) && n >= 0 && n < SKINS.length ? n : 0;
}

export function saveSkin(skin: number, storage: Pick<Storage, "setItem"> = localStorage): void {
  try { storage.setItem(SKIN_KEY, String(skin)); } catch { /* kept for this page only */ }
}
