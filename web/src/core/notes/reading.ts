// Reading time from a note's word count (which the store engine counts).
export function readingMinutes(words: number): number {
  return Math.max(1, Math.ceil(words / 200));
}

export const wordsLabel = (n: number) => `${n} words`;
export const readingLabel = (n: number) => `~${readingMinutes(n)} min read`;
