// How the user files a person they know; a contact without one is
// "Unclassified".
export const RELATIONSHIPS = ["Family", "Friends", "Colleagues", "Other", "Unclassified"] as const;
export type Relationship = (typeof RELATIONSHIPS)[number];

export function relationshipOf(contact: Record<string, unknown> | null | undefined): Relationship {
  const details = contact?.details as Record<string, unknown> | undefined;
  const r = typeof details?.relationship === "string" ? details.relationship : "";
  return (RELATIONSHIPS as readonly string[]).includes(r) ? (r as Relationship) : "Unclassified";
}
